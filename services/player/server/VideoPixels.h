#pragma once
// The pixel frame of a decoded picture at the size the program shows it. One shown at its
// own size is converted from the decoder's planes straight into the frame's bytes.
#include <QSize>
#include <QVideoFrame>

#include <cstdint>
#include <memory>
#include <vector>

namespace tovrel {

class VideoPixels {
 public:
  VideoPixels();
  ~VideoPixels();
  VideoPixels(const VideoPixels&) = delete;
  VideoPixels& operator=(const VideoPixels&) = delete;

  // The picture as a pixel frame, no larger than `bounds` (its shape kept); empty when
  // it has none. Pictures scaled down, and planes of a layout not converted here, go
  // through QImage.
  std::vector<uint8_t> Frame(const QVideoFrame& picture, QSize bounds);

  // Whether the last picture went the direct way (for the tests).
  bool LastDirect() const { return m_lastDirect; }

 private:
  struct Converter;
  std::unique_ptr<Converter> m_converter;  // kept while the pictures' layout and size stay
  bool m_lastDirect = false;
};

}  // namespace tovrel
