#pragma once
// The file view of the Quick Look window: shows one file by path with the renderer its
// content asks for (a picture, a PDF's first page, plain text) or, for anything else, a
// file card with the name, size and type and a hex dump of the first bytes. It reads
// the file itself (never through a link) and never starts another program.
#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QString>

namespace tovrel {

// The first page of a PDF document drawn at about 1000 pixels on its long side; null
// when the bytes are not a PDF that renders.
QImage RenderPdfPage(const QByteArray& pdf);

// `image` for a view of `view`: scaled with its aspect when wider or taller, as it is
// otherwise.
QImage FittedImage(const QImage& image, const QSize& view);

// A classic hex dump of up to the hex view's byte limit: offset, hex pairs, text.
QString HexDump(const QByteArray& data);

class NSPreView : public QStackedWidget {
  Q_OBJECT
 public:
  enum class Shown { Nothing, Image, Text, Card };
  // The largest file read whole (pictures and PDFs); text shows at most kTextBytes.
  static constexpr qint64 kTextBytes = 1 << 20;

  explicit NSPreView(QWidget* parent = nullptr);
  // Shows the file at `path`; an empty path leaves the view as it was.
  void ShowResources(const QString& path);

  Shown shown() const { return m_shown; }
  QLabel* ImageView() const { return m_image; }
  QPlainTextEdit* TextView() const { return m_text; }
  QLabel* CardView() const { return m_card; }
  QPlainTextEdit* HexView() const { return m_hex; }
  const QImage& Image() const { return m_picture; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitImage();
  QLabel* m_image;
  QPlainTextEdit* m_text;
  QLabel* m_card;
  QPlainTextEdit* m_hex;
  QImage m_picture;
  Shown m_shown = Shown::Nothing;
};

}  // namespace tovrel
