#pragma once
// Image operations on QImage: JPEG compression at a rate and the fill-and-centre-crop
// resize. Stateless; any thread.
#include <QByteArray>
#include <QImage>
#include <QSizeF>

namespace tovrel {

class ZLImage {
 public:
  // JPEG bytes of the image at `rate` (0 worst … 1 best quality); empty for a null image.
  static QByteArray compressedImageDataWithImg(const QImage& image, double rate);
  // A new `size` image showing the largest centred part of the image with the target's
  // aspect, scaled to fill it. The input itself for a null image or a size that is not
  // positive.
  static QImage resizeImage1(const QImage& image, const QSizeF& size);
};

}  // namespace tovrel
