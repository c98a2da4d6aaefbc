#pragma once
// The size of the program's thumbnails, which the thumbnail service draws and its cache
// keeps.
#include <cstdint>

namespace tovrel {

// A thumbnail fits 150 × 150 (ThumbnailGenerator).
inline constexpr uint32_t kThumbnailSide = 150;
// Its pixel frame (PixelFrame.h): an 8-byte header and 4 bytes a pixel.
inline constexpr uint32_t kThumbnailFrameBytes = 8 + 4 * kThumbnailSide * kThumbnailSide;

}  // namespace tovrel
