#pragma once
// The hex view window: the first 1920 bytes of a file's data as a hex dump, 16 bytes
// a row in three columns: offset, hexadecimal pairs, ASCII text.
#include <QByteArray>
#include <QStringList>
#include <QTableWidget>
#include <QWidget>

#include <optional>

namespace tovrel {

class NSHexWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxBytes = 1920;

  static NSHexWindow* shareInstance();

  // Titles the window with the name and the data's size and fills the table.
  void ShowData(const QString& name, const QByteArray& data);

  static QString hexStringFromData(const QByteArray& data);
  // Upper-cased, blanks removed; nullopt for an empty or odd text or a non-hex digit.
  static std::optional<QByteArray> dataFormHexString(const QString& text);
  // The rows of `data` (cut to kMaxBytes): 32 upper-case digits each, fewer in the last.
  static QStringList Rows(const QByteArray& data);
  // The three cells of row n.
  static QString LineText(int row);
  static QString HexText(const QString& entry);
  static QString DataText(const QString& entry);

  // The window manager places the title-bar buttons on Linux: nothing to do.
  void UpdateWindowsBt() {}
  const QStringList& ArrHex() const { return m_arrHex; }
  QTableWidget* TableView() const { return m_tableView; }

 private:
  NSHexWindow();
  QStringList m_arrHex;
  QTableWidget* m_tableView;
};

}  // namespace tovrel
