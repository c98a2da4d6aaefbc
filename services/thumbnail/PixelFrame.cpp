#include "services/thumbnail/PixelFrame.h"

#include <cstring>

namespace tovrel {
namespace {

uint32_t U32le(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void PutU32le(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

QImage Refuse(std::string* why, const char* reason) {
  if (why) *why = reason;
  return {};
}

}  // namespace

std::vector<uint8_t> PixelFrameOf(const QImage& image) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0 || uint32_t(image.width()) > kMaxPixelSide ||
      uint32_t(image.height()) > kMaxPixelSide)
    return {};
  const QImage pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (pixels.isNull()) return {};
  const size_t row = size_t(pixels.width()) * 4;
  // The rows are appended, never written over zeros first.
  std::vector<uint8_t> frame(kPixelFrameHeader);
  frame.reserve(kPixelFrameHeader + row * size_t(pixels.height()));
  PutU32le(frame.data(), uint32_t(pixels.width()));
  PutU32le(frame.data() + 4, uint32_t(pixels.height()));
  if (size_t(pixels.bytesPerLine()) == row) {
    frame.insert(frame.end(), pixels.constBits(), pixels.constBits() + row * size_t(pixels.height()));
  } else {
    for (int y = 0; y < pixels.height(); ++y) frame.insert(frame.end(), pixels.constScanLine(y), pixels.constScanLine(y) + row);
  }
  return frame;
}

QImage ImageFromPixelFrame(std::span<const uint8_t> frame, std::string* why) {
  if (frame.size() < kPixelFrameHeader) return Refuse(why, "shorter than its header");
  const uint32_t width = U32le(frame.data()), height = U32le(frame.data() + 4);
  if (width == 0 || height == 0) return Refuse(why, "a side of 0");
  if (width > kMaxPixelSide || height > kMaxPixelSide) return Refuse(why, "a side beyond the largest picture taken");
  // Both sides are at most 2^14, so the product cannot overflow.
  const uint64_t row = uint64_t(width) * 4, expected = kPixelFrameHeader + row * height;
  if (frame.size() != expected) return Refuse(why, frame.size() < expected ? "shorter than its header says" : "longer than its header says");
  QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return Refuse(why, "no memory for the picture");
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(image.scanLine(int(y)), frame.data() + kPixelFrameHeader + row * y, size_t(row));
  return image;
}

}  // namespace tovrel
