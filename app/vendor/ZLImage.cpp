#include "app/vendor/ZLImage.h"

#include <QBuffer>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tovrel {

QByteArray ZLImage::compressedImageDataWithImg(const QImage& image, double rate) {
  if (image.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Qt's quality runs 0..100 where the rate runs 0..1.
  const int quality = std::clamp(static_cast<int>(std::lround(static_cast<float>(rate) * 100.0)), 0, 100);
  if (!image.save(&buffer, "JPEG", quality)) return {};
  return bytes;
}

QImage ZLImage::resizeImage1(const QImage& image, const QSizeF& size) {
  const double W = size.width(), H = size.height();
  if (image.isNull() || W <= 0 || H <= 0) return image;
  const double w = image.width(), h = image.height();
  const double s = std::max(W / w, H / h);
  QRectF source(0, 0, W / s, H / s);
  if (!(H / h < W / w)) source.moveLeft((w - W / s) / 2);
  if (!(W / w < H / h)) source.moveTop((h - H / s) / 2);
  QImage out(QSize(static_cast<int>(std::lround(W)), static_cast<int>(std::lround(H))), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(0, 0, out.width(), out.height()), image, source);
  return out;
}

}  // namespace tovrel
