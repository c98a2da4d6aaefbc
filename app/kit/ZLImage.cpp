/*
 * Draws widgets into images and scales, joins, flips and encodes images with QPainter and Qt's own
 * image writers. The methods are static and share no state, so they can be called in any order. A
 * null image or unusable size ends a call early, and failure shows in the return value: a null
 * image, the unchanged input, false or nullopt. The methods that paint start from a transparent
 * premultiplied canvas, so whatever the drawing leaves uncovered stays transparent.
 */
#include "app/kit/ZLImage.h"

#include <QBuffer>
#include <QPainter>
#include <QSaveFile>

#include <cmath>

#include "app/core/AppLog.h"

namespace tovrel {

QImage ZLImage::imageFromView(QWidget* view) { return view ? view->grab().toImage() : QImage(); }

// Unlike imageFromView, passes the snapshot through PNG in memory, so the result is a freshly
// decoded image that has lost the screen's device pixel ratio.
QImage ZLImage::imageWithNSView(QWidget* view) {
  if (!view) return {};
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  view->grab().toImage().save(&buffer, "PNG");
  return QImage::fromData(png, "PNG");
}

bool ZLImage::saveImage(const QImage& image, const QString& fileName) {
  // With no dot, section() returns the whole string, so a file named just "jpg" needs the second
  // test to become PNG.
  const bool jpeg = fileName.section(QLatin1Char('.'), -1) == u"jpg" && fileName.contains(QLatin1Char('.'));
  QSaveFile file(fileName);
  if (image.isNull() || !file.open(QIODevice::WriteOnly)) return false;
  // Returning before commit() drops the temporary file and leaves an existing target untouched.
  if (!image.save(&file, jpeg ? "JPEG" : "PNG", jpeg ? 85 : -1)) return false;
  return file.commit();
}

std::optional<QByteArray> ZLImage::compressedImageDataWithImg(const QImage& image, double rate) {
  if (image.isNull()) return std::nullopt;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const int quality = int(std::lround(std::clamp(float(rate), 0.0f, 1.0f) * 100));
  if (!image.save(&buffer, "JPEG", quality)) return std::nullopt;
  return bytes;
}

QImage ZLImage::resizeImage(const QImage& image, const QSizeF& size) {
  return image.scaled(size.toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The larger ratio wins, so the crop lies inside the image: 400x300 into 100x100 gives s = 1/3 and
// the rectangle (50, 0, 300, 300). Image sides must not be zero.
QRectF ZLImage::CropRect(const QSizeF& image, const QSizeF& size) {
  const double W = size.width(), H = size.height(), w = image.width(), h = image.height();
  const double s = std::max(W / w, H / h);
  const double x = H / h < W / w ? 0 : (w - W / s) / 2;
  const double y = W / w < H / h ? 0 : (h - H / s) / 2;
  return QRectF(x, y, W / s, H / s);
}

QImage ZLImage::resizeImage1(const QImage& image, const QSizeF& size) {
  if (image.isNull() || size.width() <= 0 || size.height() <= 0) return image;
  QImage result(size.toSize(), QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(QRectF(QPointF(0, 0), size), image, CropRect(image.size(), size));
  return result;
}

QImage ZLImage::resizeImage2(const QImage& image, const QSizeF& size) {
  if (image.isNull() || size.width() <= 0 || size.height() <= 0) return image;
  QImage result(size.toSize(), QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  if (QSizeF(image.size()) == size) {
    painter.drawImage(QRectF(QPointF(0, 0), size), image);
    return result;
  }
  const double sx = size.width() / image.width(), sy = size.height() / image.height(), s = std::max(sx, sy);
  // Rounding up avoids a partly covered edge. 300x200 into 100x100 gives 150x100 at x = -25, and
  // the canvas clips the overhang.
  const double sw = std::ceil(image.width() * s), sh = std::ceil(image.height() * s);
  const double x = sy > sx ? (size.width() - sw) / 2 : 0;
  const double y = sx > sy ? (size.height() - sh) / 2 : 0;
  painter.drawImage(QRectF(x, y, sw, sh), image);
  return result;
}

QImage ZLImage::jointedImageWithImages(const std::vector<QImage>& images) {
  int width = 0, height = 0;
  for (const QImage& image : images) {
    width += image.width();
    height = std::max(height, image.height());
  }
  AppLog(QStringLiteral("size : {%1, %2}").arg(width).arg(height));
  QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
  // An empty list gives a 0x0 image, which is null and cannot be painted on.
  if (result.isNull()) return result;
  result.fill(Qt::transparent);
  QPainter painter(&result);
  int x = 0;
  for (const QImage& image : images) {
    painter.drawImage(x, height - image.height(), image);
    x += image.width();
  }
  return result;
}

QImage ZLImage::getCIImageWithNSImage(const QImage& image) {
  if (image.isNull()) return image;
  // In top-down rows, bottom-up y = h − 1 − row; the flip sends it to 128 − y.
  QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  const int h = image.height();
  // At height 100, edge y goes to 72 − y: the lowest 28 source rows are clipped and the lowest 28
  // result rows stay transparent. Only height 128 flips in place.
  painter.setTransform(QTransform(1, 0, 0, -1, 0, 2 * h - 128));
  painter.drawImage(0, 0, image);
  return result;
}

}  // namespace tovrel
