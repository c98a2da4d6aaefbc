#include "app/preview/NSPreView.h"

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPdfDocument>
#include <QVBoxLayout>

#include "app/core/MyExtensions.h"
#include "app/preview/NSHexWindow.h"
#include "engine/deepscan/NSFilePreview.h"

namespace tovrel {

QImage RenderPdfPage(const QByteArray& pdf) {
  if (!pdf.startsWith("%PDF")) return {};
  QBuffer buffer;
  buffer.setData(pdf);
  buffer.open(QIODevice::ReadOnly);
  QPdfDocument document;
  document.load(&buffer);
  if (document.status() == QPdfDocument::Status::Loading) {
    QEventLoop loop;
    QObject::connect(&document, &QPdfDocument::statusChanged, &loop, [&](QPdfDocument::Status status) {
      if (status != QPdfDocument::Status::Loading) loop.quit();
    });
    if (document.status() == QPdfDocument::Status::Loading) loop.exec();
  }
  if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) return {};
  const QSizeF points = document.pagePointSize(0);
  if (points.isEmpty()) return {};
  const double scale = 1000.0 / std::max(points.width(), points.height());
  const QImage page = document.render(0, (points * scale).toSize());
  if (page.isNull()) return page;
  // Pages are drawn transparent; a preview shows them on paper.
  QImage paper(page.size(), QImage::Format_RGB32);
  paper.fill(Qt::white);
  QPainter(&paper).drawImage(0, 0, page);
  return paper;
}

QImage FittedImage(const QImage& image, const QSize& view) {
  if (image.width() > view.width() || image.height() > view.height())
    return image.scaled(view, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

QString HexDump(const QByteArray& data) {
  const QStringList rows = NSHexWindow::Rows(data);
  QString dump;
  for (int row = 0; row < rows.size(); ++row) {
    const QByteArray bytes = QByteArray::fromHex(rows[row].toLatin1());
    QString text;
    for (const char c : bytes) text += (uchar(c) >= 0x20 && uchar(c) < 0x7f) ? QChar::fromLatin1(c) : QLatin1Char('.');
    dump += QStringLiteral("%1  %2 |%3|\n")
                .arg(NSHexWindow::LineText(row), NSHexWindow::HexText(rows[row]).leftJustified(56), text);
  }
  return dump;
}

namespace {

// Up to `limit` bytes of the file, opened without following a link.
std::optional<QByteArray> ReadNoFollow(const QString& path, qint64 limit) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return std::nullopt;
  }
  return file.read(limit);
}

}  // namespace

NSPreView::NSPreView(QWidget* parent) : QStackedWidget(parent) {
  m_image = new QLabel(this);
  m_image->setObjectName(QStringLiteral("QuickLookImage"));
  m_image->setAlignment(Qt::AlignCenter);
  m_text = new QPlainTextEdit(this);
  m_text->setObjectName(QStringLiteral("QuickLookText"));
  m_text->setReadOnly(true);
  m_text->setFrameShape(QFrame::NoFrame);
  auto* card = new QWidget(this);
  m_card = new QLabel(card);
  m_card->setObjectName(QStringLiteral("QuickLookCard"));
  m_card->setTextFormat(Qt::PlainText);
  m_card->setWordWrap(true);
  QFont big = m_card->font();
  big.setPixelSize(16);
  m_card->setFont(big);
  m_hex = new QPlainTextEdit(card);
  m_hex->setObjectName(QStringLiteral("QuickLookHex"));
  m_hex->setReadOnly(true);
  m_hex->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_hex->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(12, 40, 12, 12);
  layout->addWidget(m_card);
  layout->addWidget(m_hex, 1);
  addWidget(new QWidget(this));
  addWidget(m_image);
  addWidget(m_text);
  addWidget(card);
}

void NSPreView::ShowResources(const QString& path) {
  if (path.isEmpty()) return;
  const auto head = ReadNoFollow(path, NSFilePreview::kMaxPreviewBytes);
  if (!head) return;
  const QByteArray& bytes = *head;
  const QMimeType mime = QMimeDatabase().mimeTypeForData(bytes.left(4096));
  m_picture = QImage();
  if (mime.name().startsWith(u"image/")) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    m_picture = reader.read();
  } else if (mime.name() == u"application/pdf") {
    m_picture = RenderPdfPage(bytes);
  }
  if (!m_picture.isNull()) {
    m_shown = Shown::Image;
    setCurrentWidget(m_image);
    FitImage();
  } else if (!bytes.isEmpty() && mime.inherits(QStringLiteral("text/plain"))) {
    m_shown = Shown::Text;
    m_text->setPlainText(QString::fromUtf8(bytes.left(kTextBytes)));
    setCurrentWidget(m_text);
  } else {
    m_shown = Shown::Card;
    // The copy is hidden ("." first): the card names the file as found.
    const QString name = QFileInfo(path).fileName().mid(1);
    m_card->setText(QStringLiteral("%1\n%2 · %3").arg(name, NSString::byte(uint64_t(bytes.size())), mime.comment()));
    m_hex->setPlainText(HexDump(bytes));
    setCurrentWidget(m_hex->parentWidget());
  }
  show();
}

void NSPreView::resizeEvent(QResizeEvent* event) {
  QStackedWidget::resizeEvent(event);
  FitImage();
}

void NSPreView::FitImage() {
  if (m_picture.isNull()) return;
  m_image->setPixmap(QPixmap::fromImage(FittedImage(m_picture, m_image->size())));
}

}  // namespace tovrel
