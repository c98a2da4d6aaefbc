/*
 * Turns a decoded picture into the bytes of a pixel frame by one of two routes. Frame first tries
 * GStreamer's converter, which reads the mapped planes and writes straight into the returned
 * vector. When a valid picture fails a check on that way, it drops to the QImage route at the end.
 * The converter is kept in the object from call to call and made anew when the description of
 * input or output changes, so calls on one object share it and must not overlap.
 */
#include "services/player/server/VideoPixels.h"

#include <gst/video/video.h>

#include <QImage>
#include <QtEndian>

#include <algorithm>
#include <optional>

#include "services/thumbnail/PixelFrame.h"

namespace tovrel {
namespace {

// The pixel frame's pixels (QImage's ARGB32, one 32-bit word in machine order) as bytes.
constexpr GstVideoFormat kFramePixels =
    Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? GST_VIDEO_FORMAT_BGRA : GST_VIDEO_FORMAT_ARGB;

// The decoders' layouts taken here: those without an alpha of their own, whose pictures
// are opaque (the frame's premultiplied pixels are then its plain ones).
GstVideoFormat LayoutOf(QVideoFrameFormat::PixelFormat format) {
  switch (format) {
    case QVideoFrameFormat::Format_YUV420P: return GST_VIDEO_FORMAT_I420;
    case QVideoFrameFormat::Format_YV12: return GST_VIDEO_FORMAT_YV12;
    case QVideoFrameFormat::Format_YUV422P: return GST_VIDEO_FORMAT_Y42B;
    case QVideoFrameFormat::Format_NV12: return GST_VIDEO_FORMAT_NV12;
    case QVideoFrameFormat::Format_NV21: return GST_VIDEO_FORMAT_NV21;
    case QVideoFrameFormat::Format_UYVY: return GST_VIDEO_FORMAT_UYVY;
    case QVideoFrameFormat::Format_YUYV: return GST_VIDEO_FORMAT_YUY2;
    case QVideoFrameFormat::Format_YUV420P10: return GST_VIDEO_FORMAT_I420_10LE;
    case QVideoFrameFormat::Format_P010: return GST_VIDEO_FORMAT_P010_10LE;
    case QVideoFrameFormat::Format_P016: return GST_VIDEO_FORMAT_P016_LE;
    case QVideoFrameFormat::Format_Y8: return GST_VIDEO_FORMAT_GRAY8;
    case QVideoFrameFormat::Format_Y16: return GST_VIDEO_FORMAT_GRAY16_LE;
    case QVideoFrameFormat::Format_XRGB8888: return GST_VIDEO_FORMAT_xRGB;
    case QVideoFrameFormat::Format_BGRX8888: return GST_VIDEO_FORMAT_BGRx;
    case QVideoFrameFormat::Format_XBGR8888: return GST_VIDEO_FORMAT_xBGR;
    case QVideoFrameFormat::Format_RGBX8888: return GST_VIDEO_FORMAT_RGBx;
    // A layout not listed ends up unknown, which makes Frame take the QImage route.
    default: return GST_VIDEO_FORMAT_UNKNOWN;
  }
}

// The colours of the decoder's samples, as QImage would read them.
void SetColours(GstVideoInfo* info, const QVideoFrameFormat& format) {
  // RGB and grey layouts keep the colorimetry that gst_video_info_set_format gave them.
  if (!GST_VIDEO_INFO_IS_YUV(info)) return;
  switch (format.colorSpace()) {
    case QVideoFrameFormat::ColorSpace_BT601: info->colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT601; break;
    case QVideoFrameFormat::ColorSpace_BT2020: info->colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT2020; break;
    // An undefined colour space lands here too and is read as BT.709.
    default: info->colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT709; break;
  }
  // A range that isn't declared full, an unknown one included, counts as video range: luma 16 is
  // black and 235 white.
  info->colorimetry.range =
      format.colorRange() == QVideoFrameFormat::ColorRange_Full ? GST_VIDEO_COLOR_RANGE_0_255 : GST_VIDEO_COLOR_RANGE_16_235;
}

}  // namespace

// Keeps the two descriptions beside the converter made from them, so that the next picture can be
// compared with both.
struct VideoPixels::Converter {
  GstVideoInfo in, out;
  GstVideoConverter* convert = nullptr;
  ~Converter() {
    if (convert) gst_video_converter_free(convert);
  }
};

VideoPixels::VideoPixels() = default;
// Defined here, where Converter is complete, because the unique_ptr has to delete it.
VideoPixels::~VideoPixels() = default;

std::vector<uint8_t> VideoPixels::Frame(const QVideoFrame& picture, QSize bounds) {
  m_lastDirect = false;
  if (!picture.isValid() || picture.width() <= 0 || picture.height() <= 0) return {};
  const QSize size = picture.size();
  // A 1920x1080 picture in 1280x1280 gives 1280x720. A 4000x1 picture in 100x100 would give a
  // height of 0, which expandedTo raises to 1.
  const QSize target = size.width() > bounds.width() || size.height() > bounds.height()
                           ? size.scaled(bounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1))
                           : size;
  const QVideoFrameFormat format = picture.surfaceFormat();
  const GstVideoFormat layout = LayoutOf(format.pixelFormat());
  // Filled by the last condition of the `if` below, so it holds a description only inside that
  // branch.
  GstVideoInfo in;
  // A picture scaled down goes through QImage, whose smooth scaling costs half the
  // converter's; one shown at its own size is converted here at a third of QImage's cost.
  if (target == size && layout != GST_VIDEO_FORMAT_UNKNOWN && format.scanLineDirection() == QVideoFrameFormat::TopToBottom &&
      !format.isMirrored() && uint32_t(target.width()) <= kMaxPixelSide && uint32_t(target.height()) <= kMaxPixelSide &&
      gst_video_info_set_format(&in, layout, guint(size.width()), guint(size.height()))) {
    // Must come before the comparison with the kept converter: colorimetry is part of it, so a
    // change of colours alone makes a new one.
    SetColours(&in, format);
    // The copy shares the picture's buffer; it is needed because mapping changes the frame object
    // and `picture` is const.
    QVideoFrame mapped = picture;
    if (mapped.map(QVideoFrame::ReadOnly)) {
      GstVideoFrame source{};
      bool whole = mapped.planeCount() >= int(GST_VIDEO_INFO_N_PLANES(&in));
      // Each plane as mapped holds every row the layout reads of it.
      for (guint plane = 0; whole && plane < GST_VIDEO_INFO_N_PLANES(&in); ++plane) {
        const int stride = mapped.bytesPerLine(int(plane));
        int64_t row = 0, rows = 0;
        for (guint c = 0; c < GST_VIDEO_INFO_N_COMPONENTS(&in); ++c) {
          if (guint(GST_VIDEO_INFO_COMP_PLANE(&in, c)) != plane) continue;
          const int64_t width = GST_VIDEO_INFO_COMP_WIDTH(&in, c);
          // The bytes one row really uses, up to the end of its last sample. In NV12 at 1920 wide,
          // plane 1 holds 960 V samples from offset 1 in steps of 2: 1 + 959 * 2 + 1 = 1920. A
          // 10-bit sample rounds up to 2 bytes.
          row = std::max<int64_t>(row, GST_VIDEO_INFO_COMP_POFFSET(&in, c) + (width - 1) * GST_VIDEO_INFO_COMP_PSTRIDE(&in, c) +
                                           (GST_VIDEO_INFO_COMP_DEPTH(&in, c) + 7) / 8);
          rows = std::max<int64_t>(rows, GST_VIDEO_INFO_COMP_HEIGHT(&in, c));
        }
        // The last row may lack its padding, so it counts with `row` and not `stride`: 540 rows of
        // 1920 at stride 2048 need 2048 * 539 + 1920 = 1105792 bytes.
        whole = stride > 0 && row > 0 && rows > 0 && stride >= row && mapped.bits(int(plane)) &&
                int64_t(mapped.mappedBytes(int(plane))) >= int64_t(stride) * (rows - 1) + row;
        // The decoder's stride replaces the computed one, which may differ through padding. It
        // also takes part in the comparison below.
        GST_VIDEO_INFO_PLANE_STRIDE(&in, plane) = stride;
        source.data[plane] = const_cast<uchar*>(mapped.bits(int(plane)));
      }
      if (whole) {
        GstVideoInfo out;
        gst_video_info_set_format(&out, kFramePixels, guint(target.width()), guint(target.height()));
        if (!m_converter || !gst_video_info_is_equal(&m_converter->in, &in) || !gst_video_info_is_equal(&m_converter->out, &out)) {
          // Dropped before the new one is made, so that a failure leaves null and not a converter
          // for another layout.
          m_converter.reset();
          auto made = std::make_unique<Converter>();
          made->in = in;
          made->out = out;
          // 8-bit samples need no dither; the colour samples are filtered linearly.
          GstStructure* options = gst_structure_new(
              "options", GST_VIDEO_CONVERTER_OPT_CHROMA_RESAMPLER_METHOD,
              GST_TYPE_VIDEO_RESAMPLER_METHOD, GST_VIDEO_RESAMPLER_METHOD_LINEAR, GST_VIDEO_CONVERTER_OPT_DITHER_METHOD,
              GST_TYPE_VIDEO_DITHER_METHOD, GST_VIDEO_DITHER_NONE, GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1u,
              nullptr);
          // Takes ownership of `options`, so they aren't freed here.
          made->convert = gst_video_converter_new(&made->in, &made->out, options);
          if (made->convert) m_converter = std::move(made);
        }
        if (m_converter) {
          source.info = in;
          source.id = -1;
          // Four bytes a pixel without padding, the stride `out` has for this format.
          const size_t row = size_t(target.width()) * 4;
          std::vector<uint8_t> frame(kPixelFrameHeader + row * size_t(target.height()));
          qToLittleEndian(uint32_t(target.width()), frame.data());
          qToLittleEndian(uint32_t(target.height()), frame.data() + 4);
          GstVideoFrame pixels{};
          pixels.info = m_converter->out;
          pixels.id = -1;
          pixels.data[0] = frame.data() + kPixelFrameHeader;
          gst_video_converter_frame(m_converter->convert, &source, &pixels);
          // Only after the conversion, since `source` points into the mapping.
          mapped.unmap();
          m_lastDirect = true;
          return frame;
        }
      }
      mapped.unmap();
    }
  }
  QImage image = picture.toImage();
  // Measured on the image itself; a null image skips the scaling.
  if (!image.isNull() && (image.width() > bounds.width() || image.height() > bounds.height()))
    image = image.scaled(bounds, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return PixelFrameOf(image);
}

}  // namespace tovrel
