/*
 * Turns a file's bytes into a preview picture. The image readers try first, and the PDF renderer
 * only when they give nothing and the caller allows it; the result is then shrunk to the bounds
 * asked for. A failure travels through as a null image. A small built-in document can be rendered
 * ahead to start the PDF engine.
 */
#include "services/thumbnail/server/PreviewRender.h"

#include <QBuffer>
#include <QByteArray>
#include <QEventLoop>
#include <QPainter>
#include <QPdfDocument>

#include <algorithm>
#include <cstring>
#include <limits>

#include "services/thumbnail/ThumbnailGenerator.h"

namespace tovrel {

QImage RenderPdfPage(std::span<const uint8_t> pdf) {
  if (pdf.size() < 4 || std::memcmp(pdf.data(), "%PDF", 4) != 0 ||
      pdf.size() > size_t(std::numeric_limits<int>::max()))
    return {};
  // Declared before the document, which reads from it while rendering, so that it outlives the
  // document.
  QBuffer buffer;
  buffer.setData(reinterpret_cast<const char*>(pdf.data()), qsizetype(pdf.size()));
  buffer.open(QIODevice::ReadOnly);
  QPdfDocument document;
  document.load(&buffer);
  // Loading may go on after load returns, so a local event loop waits for it. The status is read
  // again once connected: a change made before then would send no signal to end the loop.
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
  // The long side becomes 1000 pixels: a page of 595 × 842 points is scaled by about 1.188 and
  // drawn at 707 × 1000. The empty-size test above keeps the divisor from being 0.
  const double scale = 1000.0 / std::max(points.width(), points.height());
  const QImage page = document.render(0, (points * scale).toSize());
  if (page.isNull()) return page;
  // Pages are drawn transparent; a preview shows them on paper.
  QImage paper(page.size(), QImage::Format_RGB32);
  paper.fill(Qt::white);
  QPainter(&paper).drawImage(0, 0, page);
  return paper;
}

QImage FitPreview(const QImage& image, QSize bounds) {
  if (image.isNull()) return image;
  // Sides of 0 or less are raised to 1 and large ones cut to the maximum, so the scaling below has
  // a valid target.
  bounds = bounds.boundedTo(QSize(kMaxPreviewSide, kMaxPreviewSide)).expandedTo(QSize(1, 1));
  // One side over its bound is enough: 4000 × 3000 in 1000 × 1000 becomes 1000 × 750, while 200 ×
  // 100 is returned as it is.
  if (image.width() > bounds.width() || image.height() > bounds.height())
    return image.scaled(bounds, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

QImage PreviewPicture(std::span<const uint8_t> bytes, bool pdf, QSize bounds) {
  QImage picture = ThumbnailGenerator::ImageFromData(bytes);
  if (picture.isNull() && pdf) picture = RenderPdfPage(bytes);
  return FitPreview(picture, bounds);
}

void LoadPdfEngine() {
  // One page with a line of text in a standard font: loading and drawing it starts the
  // engine and reads the font list it keeps.
  static const char kPdf[] =
      "%PDF-1.4\n"
      "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
      "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 60 20]/Contents 4 0 R"
      "/Resources<</Font<</F1 5 0 R>>>>>>endobj\n"
      "4 0 obj<</Length 35>>stream\nBT /F1 10 Tf 2 5 Td (Tovrel) Tj ET\nendstream endobj\n"
      "5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\n"
      "trailer<</Root 1 0 R>>\n%%EOF\n";
  // The picture is dropped, as only the engine's start matters. One byte is taken off for the
  // literal's closing zero.
  RenderPdfPage(std::span(reinterpret_cast<const uint8_t*>(kPdf), sizeof kPdf - 1));
}

}  // namespace tovrel
