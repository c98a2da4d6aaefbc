/*
 * Scales an image to a target size at one of three qualities. Low stretches it over the whole
 * target; medium and high share one fitted rectangle and draw onto a transparent canvas, which
 * leaves the margins clear. High falls back to medium when a step of its own gives no image, and
 * the program's own thumbnail falls back to the picture it was given.
 */
#include "services/thumbnail/ThumbnailGenerator.h"

#include <QPainter>

namespace tovrel {
namespace {

// Fractions are cut off, so a side below 1 becomes 0 and the canvas is null; callers test for that
// before painting.
QImage Canvas(QSizeF size) {
  QImage canvas(int(size.width()), int(size.height()), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  return canvas;
}

QImage Fitted(const QImage& image, QSizeF size, bool smooth) {
  QImage canvas = Canvas(size);
  if (canvas.isNull()) return {};
  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  // Source mode writes the picture's pixels with their alpha instead of blending them into the
  // canvas.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(ThumbnailGenerator::calculateAspectFitRectForImageSize(image.size(), size), image,
                    QRectF(QPointF(0, 0), QSizeF(image.size())));
  return canvas;
}

}  // namespace

QImage ThumbnailGenerator::generateThumbnailFromImage(const QImage& image, QSizeF size, unsigned quality) {
  // Written as a negated comparison so that a NaN side is refused too.
  if (image.isNull() || !(size.width() > 0) || !(size.height() > 0) || quality > 2) return {};
  if (quality == 0) return lowQualityThumbnailFromImage(image, size);
  if (quality == 1) return mediumQualityThumbnailFromImage(image, size);
  return highQualityThumbnailFromImage(image, size);
}

QImage ThumbnailGenerator::lowQualityThumbnailFromImage(const QImage& image, QSizeF size) {
  return image.scaled(int(size.width()), int(size.height()), Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QImage ThumbnailGenerator::mediumQualityThumbnailFromImage(const QImage& image, QSizeF size) {
  return Fitted(image, size, true);
}

QImage ThumbnailGenerator::highQualityThumbnailFromImage(const QImage& image, QSizeF size) {
  // Scaled to the fitted size first with the smooth filter, then placed.
  const QRectF fit = calculateAspectFitRectForImageSize(image.size(), size);
  // Rounding can leave a very thin picture without a side: 1000 × 1 in 150 × 150 fits as 150 ×
  // 0.15, which rounds to 150 × 0 and scales to null, so the medium path draws it.
  const QImage scaled = image.scaled(fit.size().toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (scaled.isNull()) return mediumQualityThumbnailFromImage(image, size);
  QImage canvas = Canvas(size);
  if (canvas.isNull()) return mediumQualityThumbnailFromImage(image, size);
  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(fit, scaled);
  return canvas;
}

// The wider shape fills the width, the other the height, and the rest is split evenly. 300 × 200
// in 150 × 150 has a = 1.5 over t = 1, giving 150 × 100 at y = 25. Heights must not be 0, as both
// are divisors.
QRectF ThumbnailGenerator::calculateAspectFitRectForImageSize(QSizeF image, QSizeF target) {
  const double a = image.width() / image.height();
  const double t = target.width() / target.height();
  if (a > t) return QRectF(0, (target.height() - target.width() / a) * 0.5, target.width(), target.width() / a);
  return QRectF((target.width() - target.height() * a) * 0.5, 0, target.height() * a, target.height());
}

QImage ThumbnailGenerator::ThumbnailOf(const QImage& image) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return image;
  QImage thumbnail = generateThumbnailFromImage(image, QSizeF(kThumbnailSide, kThumbnailSide), kThumbnailQuality);
  return thumbnail.isNull() ? image : thumbnail;
}

}  // namespace tovrel
