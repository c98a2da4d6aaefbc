// The pictures the service sends: decoded planes of the layouts decoders give (made by
// ffmpeg from its test picture), converted and scaled to the size asked for, show what
// ffmpeg shows of the same picture at that size, and what QImage makes of them.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <QVideoFrame>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Programs.h"
#include "services/player/server/VideoPixels.h"
#include "services/player/tests/GuiApplication.h"
#include "services/thumbnail/PixelFrame.h"

namespace tovrel {
namespace {

struct Layout {
  const char* name;
  const char* ffmpeg;  // its -pix_fmt
  QVideoFrameFormat::PixelFormat format;
  int width, height;
  QSize bounds;
  bool direct;  // converted here, not through QImage (scaled pictures are not)
};

void PrintTo(const Layout& c, std::ostream* out) { *out << c.name; }

const Layout kLayouts[] = {
    {"I420", "yuv420p", QVideoFrameFormat::Format_YUV420P, 320, 180, {320, 180}, true},
    {"I420UnevenRows", "yuv420p", QVideoFrameFormat::Format_YUV420P, 330, 186, {400, 400}, true},
    {"I420Scaled", "yuv420p", QVideoFrameFormat::Format_YUV420P, 640, 360, {320, 320}, false},
    {"I420ScaledByHeight", "yuv420p", QVideoFrameFormat::Format_YUV420P, 640, 360, {600, 90}, false},
    {"NV12", "nv12", QVideoFrameFormat::Format_NV12, 320, 180, {320, 180}, true},
    {"YUYV", "yuyv422", QVideoFrameFormat::Format_YUYV, 320, 180, {320, 180}, true},
    {"UYVY", "uyvy422", QVideoFrameFormat::Format_UYVY, 320, 180, {320, 180}, true},
    {"BGRX", "bgr0", QVideoFrameFormat::Format_BGRX8888, 320, 180, {320, 180}, true},
    {"ARGBThroughQImage", "argb", QVideoFrameFormat::Format_ARGB8888, 320, 180, {160, 90}, false},
};

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ffmpeg's test picture at `size`, as raw pixels of `pixFmt` (its YUV by BT.601 in the
// video range, as the frame format below says). `scale` scales the picture first.
std::vector<uint8_t> Picture(const QTemporaryDir& dir, int width, int height, const std::string& pixFmt,
                             const std::string& scale = {}) {
  const std::string out = dir.filePath(QString::fromStdString(pixFmt + scale + ".raw")).toStdString();
  std::string filters = scale.empty() ? std::string() : "scale=" + scale + ":flags=bilinear,";
  filters += "scale=out_color_matrix=bt601:out_range=tv,format=" + pixFmt;
  const int status = fixtures::RunArgv({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                            ":rate=1:duration=1",
                                        "-frames:v", "1", "-vf", filters, "-f", "rawvideo", out});
  EXPECT_EQ(status, 0) << "ffmpeg made no " << pixFmt << " picture";
  return ReadAll(out);
}

// The raw pixels of `layout` (planes one after another, rows unpadded) as a decoded frame.
QVideoFrame FrameOf(const Layout& layout, const std::vector<uint8_t>& raw) {
  QVideoFrameFormat format(QSize(layout.width, layout.height), layout.format);
  format.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
  format.setColorRange(QVideoFrameFormat::ColorRange_Video);
  QVideoFrame frame(format);
  if (!frame.map(QVideoFrame::WriteOnly)) return {};
  const int w = layout.width, h = layout.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<std::pair<int, int>> planes;  // bytes of a row, rows
  switch (layout.format) {
    case QVideoFrameFormat::Format_YUV420P: planes = {{w, h}, {cw, ch}, {cw, ch}}; break;
    case QVideoFrameFormat::Format_NV12: planes = {{w, h}, {2 * cw, ch}}; break;
    case QVideoFrameFormat::Format_YUYV:
    case QVideoFrameFormat::Format_UYVY: planes = {{2 * w, h}}; break;
    default: planes = {{4 * w, h}}; break;
  }
  size_t at = 0;
  for (size_t p = 0; p < planes.size(); ++p) {
    const auto [row, rows] = planes[p];
    if (frame.planeCount() <= int(p) || frame.bytesPerLine(int(p)) < row) return {};
    for (int y = 0; y < rows; ++y, at += size_t(row)) {
      if (at + size_t(row) > raw.size()) return {};
      std::memcpy(frame.bits(int(p)) + size_t(y) * size_t(frame.bytesPerLine(int(p))), raw.data() + at, size_t(row));
    }
  }
  frame.unmap();
  return at == raw.size() ? frame : QVideoFrame();
}

// The mean difference of the red, green and blue of `image` from `bgra` (raw pixels).
double MeanDifference(const QImage& image, const std::vector<uint8_t>& bgra) {
  if (size_t(image.width()) * size_t(image.height()) * 4 != bgra.size()) return 1e9;
  double sum = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      const uint8_t* b = bgra.data() + (size_t(y) * size_t(image.width()) + size_t(x)) * 4;
      sum += std::abs(qBlue(pixel) - b[0]) + std::abs(qGreen(pixel) - b[1]) + std::abs(qRed(pixel) - b[2]);
    }
  return sum / (3.0 * image.width() * image.height());
}

class VideoPixelsTest : public testing::TestWithParam<Layout> {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    // QImage of a decoded picture asks the platform how it may draw.
    test::EnsureGuiApplication();
  }
};

TEST_P(VideoPixelsTest, ShowsWhatFfmpegShowsAtTheSizeAskedFor) {
  const Layout& layout = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QVideoFrame frame = FrameOf(layout, Picture(dir, layout.width, layout.height, layout.ffmpeg));
  ASSERT_TRUE(frame.isValid()) << "the decoded picture was not made";
  const QSize size = QSize(layout.width, layout.height).boundedTo(layout.bounds) == QSize(layout.width, layout.height)
                         ? QSize(layout.width, layout.height)
                         : QSize(layout.width, layout.height).scaled(layout.bounds, Qt::KeepAspectRatio);

  VideoPixels pixels;
  std::string why;
  const QImage shown = ImageFromPixelFrame(pixels.Frame(frame, layout.bounds), &why);
  ASSERT_FALSE(shown.isNull()) << why;
  EXPECT_EQ(pixels.LastDirect(), layout.direct);
  EXPECT_EQ(shown.size(), size);
  // The picture as ffmpeg converts and scales it itself, from its RGB original.
  const std::string scale = size == QSize(layout.width, layout.height)
                                ? std::string()
                                : std::to_string(size.width()) + ":" + std::to_string(size.height());
  const double fromFfmpeg = MeanDifference(shown, Picture(dir, layout.width, layout.height, "bgra", scale));
  EXPECT_LT(fromFfmpeg, 6.0);
  // A picture not scaled is as QImage has it.
  if (scale.empty()) {
    const QImage image = frame.toImage().convertToFormat(QImage::Format_ARGB32);
    std::vector<uint8_t> bgra;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        bgra.insert(bgra.end(), {uint8_t(qBlue(p)), uint8_t(qGreen(p)), uint8_t(qRed(p)), 255});
      }
    // QImage takes the nearest of each pair of colour samples, where these are filtered.
    EXPECT_LT(MeanDifference(shown, bgra), 4.0);
  }
  // Every pixel is opaque.
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) ASSERT_EQ(qAlpha(shown.pixel(x, y)), 255) << x << "," << y;

  // The next picture of the same kind takes the same way; one asked for smaller is scaled.
  EXPECT_FALSE(ImageFromPixelFrame(pixels.Frame(frame, layout.bounds)).isNull());
  EXPECT_EQ(pixels.LastDirect(), layout.direct);
  const QImage smaller = ImageFromPixelFrame(pixels.Frame(frame, QSize(layout.width / 2, layout.height / 2)));
  EXPECT_EQ(smaller.size(), QSize(layout.width, layout.height).scaled(QSize(layout.width / 2, layout.height / 2), Qt::KeepAspectRatio));
}

// Planes whose bytes do not hold the rows the layout reads, as Qt's own frames have them
// at these sizes: nothing is converted from them here (the converter would read past the
// plane, or across its rows).
struct Overrun {
  const char* name;
  QVideoFrameFormat::PixelFormat format;
  int width, height;
  bool shown;  // QImage makes a picture of it
};

void PrintTo(const Overrun& c, std::ostream* out) { *out << c.name; }

const Overrun kOverruns[] = {
    // The last of 181 rows has a colour row of its own, which Qt's frame leaves out: its
    // colour planes map 90 rows of 169 bytes, where 91 of 166 are read.
    {"ColourRowsShort", QVideoFrameFormat::Format_YUV420P, 331, 181, true},
    // Qt lays 10-bit samples out as 8-bit ones: rows of 336 bytes, where 662 are read.
    // Its frames map a plane's stride times its rows, so such a plane is short as well.
    {"StrideBelowARow", QVideoFrameFormat::Format_YUV420P10, 331, 180, false},
};

class VideoPixelsOverrun : public testing::TestWithParam<Overrun> {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    test::EnsureGuiApplication();
  }
};

TEST_P(VideoPixelsOverrun, IsNotConvertedHere) {
  const Overrun& c = GetParam();
  QVideoFrame frame(QVideoFrameFormat(QSize(c.width, c.height), c.format));
  ASSERT_TRUE(frame.isValid());
  VideoPixels pixels;
  const QImage shown = ImageFromPixelFrame(pixels.Frame(frame, QSize(4096, 4096)));
  EXPECT_FALSE(pixels.LastDirect());
  EXPECT_EQ(shown.isNull(), !c.shown);
  if (c.shown) {
    EXPECT_EQ(shown.size(), QSize(c.width, c.height));
  }
}

INSTANTIATE_TEST_SUITE_P(Planes, VideoPixelsOverrun, testing::ValuesIn(kOverruns),
                         [](const testing::TestParamInfo<Overrun>& info) { return std::string(info.param.name); });

TEST(VideoPixels, NoPictureGivesNoFrame) {
  VideoPixels pixels;
  EXPECT_TRUE(pixels.Frame(QVideoFrame(), QSize(100, 100)).empty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, VideoPixelsTest, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrel
