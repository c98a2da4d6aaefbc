/*
 * Shows the start of a block of data as a hex dump in one shared window, with an offset, hex pairs
 * and plain text in each table row. ShowData has the data cut into strings of 32 hex digits, 16
 * bytes each, and fills the cells from them. The text column turns its digits back into bytes, so
 * these strings are the single source for both columns. Each call replaces what was shown before.
 */
#include "app/preview/NSHexWindow.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QVBoxLayout>

#include "app/core/MyExtensions.h"
#include "app/kit/KitGui.h"
#include "app/kit/RMSecondaryScroller.h"

namespace tovrel {

// Built on the first call and never deleted; being a widget, it needs the QApplication to exist by
// then.
NSHexWindow* NSHexWindow::shareInstance() {
  static NSHexWindow* instance = new NSHexWindow;
  return instance;
}

NSHexWindow::NSHexWindow() : QWidget(nullptr, gui::CloseOnlyFlags(Qt::Window)) {
  resize(760, 520);
  m_tableView = new QTableWidget(0, 3, this);
  m_tableView->setObjectName(QStringLiteral("TableView"));
  m_tableView->setHorizontalHeaderLabels({QStringLiteral("line"), QStringLiteral("hex"), QStringLiteral("data")});
  m_tableView->horizontalHeader()->hide();
  m_tableView->verticalHeader()->hide();
  m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_tableView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  SetSecondaryScrollers(m_tableView);
  m_tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->addWidget(m_tableView);
  UpdateWindowsBt();
}

// The title gives the size of all the data, though the rows stop at kMaxBytes.
void NSHexWindow::ShowData(const QString& name, const QByteArray& data) {
  show();
  m_arrHex.clear();
  setWindowTitle(QStringLiteral("%1     (%2)").arg(name, NSString::byte(uint64_t(data.size()))));
  m_arrHex = Rows(data);
  // The row count must be set first, as setItem needs an existing row. The table owns the items
  // and deletes those it replaces.
  m_tableView->setRowCount(int(m_arrHex.size()));
  for (int row = 0; row < m_arrHex.size(); ++row) {
    m_tableView->setItem(row, 0, new QTableWidgetItem(LineText(row)));
    m_tableView->setItem(row, 1, new QTableWidgetItem(HexText(m_arrHex[row])));
    m_tableView->setItem(row, 2, new QTableWidgetItem(DataText(m_arrHex[row])));
  }
  m_tableView->scrollToTop();
}

QString NSHexWindow::hexStringFromData(const QByteArray& data) { return QString::fromLatin1(data.toHex()); }

// Ignores case and spaces: "4a 4B" gives the bytes 0x4A and 0x4B. Empty text, an odd number of
// digits or any other character gives nullopt, never a partial result.
std::optional<QByteArray> NSHexWindow::dataFormHexString(const QString& text) {
  QString digits = text.toUpper();
  digits.remove(QLatin1Char(' '));
  if (digits.isEmpty() || digits.size() % 2) return std::nullopt;
  QByteArray bytes;
  bytes.reserve(digits.size() / 2);
  const auto value = [](QChar c) -> int {
    if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
    if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
    return -1;
  };
  for (qsizetype i = 0; i < digits.size(); i += 2) {
    const int hi = value(digits[i]), lo = value(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.append(char(hi << 4 | lo));
  }
  return bytes;
}

// Cuts before converting, so large data is not turned into hex in full. For example, 20 bytes make
// 40 digits: one row of 32 and one of 8.
QStringList NSHexWindow::Rows(const QByteArray& data) {
  const QString hex = hexStringFromData(data.left(kMaxBytes)).toUpper();
  QStringList rows;
  for (qsizetype i = 0; i < hex.size(); i += 32) rows.append(hex.mid(i, 32));
  return rows;
}

// The offset is decimal, padded to eight digits: row 3 gives "00000048".
QString NSHexWindow::LineText(int row) { return QStringLiteral("%1").arg(qint64(row) * 16, 8, 10, QLatin1Char('0')); }

// A second space follows every fourth byte: "0011223344" becomes "00 11 22 33  44 ".
QString NSHexWindow::HexText(const QString& entry) {
  QString text;
  for (qsizetype i = 0, pair = 1; i + 1 < entry.size(); i += 2, ++pair) {
    text += entry.mid(i, 2) + QLatin1Char(' ');
    if (pair % 4 == 0) text += QLatin1Char(' ');
  }
  return text;
}

// Zero bytes become dots, so 48 69 00 reads "Hi."; a single byte above 127 leaves the whole row's
// text empty.
QString NSHexWindow::DataText(const QString& entry) {
  const auto bytes = dataFormHexString(entry);
  if (!bytes) return {};
  QString text;
  for (const char c : *bytes) {
    if (uchar(c) > 127) return {};
    text += c ? QChar::fromLatin1(c) : QLatin1Char('.');
  }
  return text;
}

}  // namespace tovrel
