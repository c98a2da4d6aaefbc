/*
 * Packs an image into a flat byte frame and rebuilds an image from one. Both readers first pass
 * the bytes through the same check of header and exact length, so the row copies and the borrowed
 * pointer after it stay within the frame without tests of their own. The span reader copies the
 * rows out; the vector reader keeps the bytes alive on the heap and lets the image use them in
 * place. A refusal gives a null image and, when asked, a reason.
 */
#include "services/thumbnail/PixelFrame.h"

#include <cstring>
#include <optional>

namespace tovrel {
namespace {

// Built byte by byte, so it works at any alignment and machine order: 2C 01 00 00 in hex reads as
// 300. Each byte is widened before its shift, as a plain int would overflow at 24 bits.
uint32_t U32le(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void PutU32le(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

QImage Refuse(std::string* why, const char* reason) {
  if (why) *why = reason;
  return {};
}

// The frame's sides, when it is exactly as described.
std::optional<QSize> FrameSides(std::span<const uint8_t> frame, std::string* why) {
  const auto refuse = [why](const char* reason) -> std::optional<QSize> {
    Refuse(why, reason);
    return std::nullopt;
  };
  // Must come before the sides are read, since that takes the first 8 bytes.
  if (frame.size() < kPixelFrameHeader) return refuse("shorter than its header");
  const uint32_t width = U32le(frame.data()), height = U32le(frame.data() + 4);
  if (width == 0 || height == 0) return refuse("a side of 0");
  if (width > kMaxPixelSide || height > kMaxPixelSide) return refuse("a side beyond the largest picture taken");
  // Both sides are at most 2^14, so the product cannot overflow.
  const uint64_t expected = kPixelFrameHeader + uint64_t(width) * 4 * height;
  // The length has to match exactly: 150 × 150 needs 8 + 4 × 22500 = 90008 bytes, and 90007 or
  // 90009 is refused.
  if (frame.size() != expected) return refuse(frame.size() < expected ? "shorter than its header says" : "longer than its header says");
  return QSize(int(width), int(height));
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
  // A frame has no row padding, so the pixels go in one piece only when the image has none either;
  // otherwise each row is taken without its tail.
  if (size_t(pixels.bytesPerLine()) == row) {
    frame.insert(frame.end(), pixels.constBits(), pixels.constBits() + row * size_t(pixels.height()));
  } else {
    for (int y = 0; y < pixels.height(); ++y) frame.insert(frame.end(), pixels.constScanLine(y), pixels.constScanLine(y) + row);
  }
  return frame;
}

QImage ImageFromPixelFrame(std::span<const uint8_t> frame, std::string* why) {
  const auto sides = FrameSides(frame, why);
  if (!sides) return {};
  QImage image(*sides, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return Refuse(why, "no memory for the picture");
  const size_t row = size_t(sides->width()) * 4;
  for (int y = 0; y < sides->height(); ++y)
    std::memcpy(image.scanLine(y), frame.data() + kPixelFrameHeader + row * size_t(y), row);
  return image;
}

// The vector is moved from only after the check passes, so a refused frame is still the caller's,
// unchanged.
QImage ImageFromPixelFrame(std::vector<uint8_t>&& frame, std::string* why) {
  const auto sides = FrameSides(frame, why);
  if (!sides) return {};
  // The rows start 8 bytes into an allocation: aligned for 32-bit pixels.
  auto* kept = new std::vector<uint8_t>(std::move(frame));
  // The image borrows the heap vector's bytes, and the cleanup function deletes that vector once
  // the last image sharing them is gone.
  QImage image(
      kept->data() + kPixelFrameHeader, sides->width(), sides->height(), qsizetype(sides->width()) * 4,
      QImage::Format_ARGB32_Premultiplied, [](void* bytes) { delete static_cast<std::vector<uint8_t>*>(bytes); },
      kept);
  if (image.isNull()) {
    delete kept;
    return Refuse(why, "no memory for the picture");
  }
  return image;
}

}  // namespace tovrel
