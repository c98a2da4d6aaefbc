#pragma once
// Image operations: view snapshots, JPEG compression at a rate, three ways of resizing,
// images joined side by side, saving to a file and the flip of one conversion. Images
// are QImage; sizes are in pixels.
#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace tovrel {

struct ZLImage {
  static QImage imageFromView(QWidget* view);
  // JPEG when the path's extension is exactly "jpg" (quality 85), PNG otherwise; written
  // atomically.
  static bool saveImage(const QImage& image, const QString& fileName);
  // JPEG bytes at `rate` (0 to 1); nullopt for a null image.
  static std::optional<QByteArray> compressedImageDataWithImg(const QImage& image, double rate);
  // Stretched to the size.
  static QImage resizeImage(const QImage& image, const QSizeF& size);
  // Filled and centre-cropped; the input itself for a null image or a size not positive.
  static QImage resizeImage1(const QImage& image, const QSizeF& size);
  // Scaled up to cover the size (sides rounded up) and centred on a canvas of the size.
  static QImage resizeImage2(const QImage& image, const QSizeF& size);
  // Side by side, bottoms aligned; as wide as all, as high as the highest.
  static QImage jointedImageWithImages(const std::vector<QImage>& images);
  // Flipped about y = 64: (x, y) goes to (x, 128 − y) in bottom-up coordinates.
  static QImage getCIImageWithNSImage(const QImage& image);
  static QImage imageWithNSView(QWidget* view);
  // The source rectangle resizeImage1 draws from.
  static QRectF CropRect(const QSizeF& image, const QSizeF& size);
};

}  // namespace tovrel
