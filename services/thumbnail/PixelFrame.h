#pragma once
// Pictures as they cross from a decoding service to the program: plain pixels, so that
// the side that receives them runs no decoder at all.
//
//   frame: width (u32, little-endian), height (u32, little-endian), then width × height
//          pixels, row after row with no padding, 4 bytes each in QImage's
//          Format_ARGB32_Premultiplied (one 32-bit word per pixel, machine order).
//
// A frame is taken only when both sides are between 1 and kMaxPixelSide and its length
// is exactly 8 + 4 × width × height; anything else is refused with its reason.
#include <QImage>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tovrel {

inline constexpr uint32_t kMaxPixelSide = 16384;
inline constexpr size_t kPixelFrameHeader = 8;

// The frame of an image (converted to the frame's pixel format); empty for a null image
// or one with a side beyond kMaxPixelSide.
std::vector<uint8_t> PixelFrameOf(const QImage& image);

// The image of a frame, copied out of it; null, with the reason in `why` when given,
// for a frame that is not exactly as described above.
QImage ImageFromPixelFrame(std::span<const uint8_t> frame, std::string* why = nullptr);
// The same, drawn from the frame's own bytes, which the image keeps: no copy.
QImage ImageFromPixelFrame(std::vector<uint8_t>&& frame, std::string* why = nullptr);

}  // namespace tovrel
