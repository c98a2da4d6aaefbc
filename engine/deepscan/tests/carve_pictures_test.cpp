// Pictures made by ImageMagick, exiftool, icnsutils, DjVuLibre and Ghostscript, placed
// at known offsets of an image of random data: the deep scan of IMAGE and OTHER lists
// each format it can size at its offset with its extension and exact size, and each
// recovers byte for byte; OTHER alone reaches the JPEGs through the carving modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "engine/deepscan/tests/builders.h"
#include "engine/deepscan/tests/deepscan_support.h"

namespace tovrel {
namespace {

constexpr uint64_t kImageSize = 4 << 20;

// What a scan shows of a planted file.
enum class Shown {
  Exact,      // at its offset, its extension, its size; recovers identical
  Covering,   // at its offset with its extension, the size covering it; recovers with its bytes first
  Absent,     // nothing at its offset
  Unchecked,  // another family's business
};

struct Planted {
  std::string file;
  std::string ext;
  Shown image;  // in the scan of IMAGE and OTHER
  Shown other;  // in the scan of OTHER alone
  uint64_t offset = 0;
};

class CarvePictures : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    auto at = [](const std::string& name) { return dir->file(name); };
    const std::string convert = test::RequireTool("/usr/bin/convert-im6.q16");
    const std::string exiftool = test::RequireTool("/usr/bin/exiftool");
    const std::string png2icns = test::RequireTool("/usr/bin/png2icns");
    const std::string c44 = test::RequireTool("/usr/bin/c44");
    const std::string gs = test::RequireTool("/usr/bin/gs");
    auto plasma = [&](int seed, const std::string& size, std::vector<std::string> options, const std::string& out) {
      std::vector<std::string> argv = {convert, "-seed", std::to_string(seed), "-size", size, "plasma:fractal"};
      argv.insert(argv.end(), options.begin(), options.end());
      argv.push_back(at(out));
      return argv;
    };
    const std::vector<std::vector<std::string>> makers = {
        plasma(1, "120x90", {"-quality", "85"}, "base.jpg"),
        plasma(2, "160x120", {"-interlace", "JPEG"}, "prog.jpg"),
        plasma(3, "200x150", {}, "exif.jpg"),
        plasma(4, "64x48", {}, "thumb.jpg"),
        {exiftool, "-q", "-overwrite_original", "-ThumbnailImage<=" + at("thumb.jpg"),
         "-DateTimeOriginal=2021:05:04 03:02:01", "-Make=Tovrel", at("exif.jpg")},
        plasma(5, "64x48", {}, "a.png"),
        plasma(6, "60x40", {}, "a.gif"),
        plasma(7, "60x40", {}, "a.webp"),
        plasma(8, "60x40", {}, "a.tga"),
        plasma(9, "60x40", {}, "a.pcx"),
        plasma(10, "50x40", {"-set", "comment", "\\ made by ImageMagick"}, "a.ppm"),
        plasma(11, "50x40", {"-colorspace", "gray", "-depth", "8"}, "a.pgm"),
        plasma(12, "50x40", {"-colorspace", "gray", "-depth", "8"}, "a.fits"),
        plasma(13, "40x30", {}, "a.dpx"),
        plasma(14, "60x40", {}, "a.pct"),
        plasma(15, "60x40", {}, "le.tif"),
        plasma(16, "60x40", {"-endian", "MSB"}, "be.tif"),
        plasma(17, "128x128", {}, "icon.png"),
        {png2icns, at("a.icns"), at("icon.png")},
        plasma(18, "128x96", {}, "page.ppm"),
        {c44, at("page.ppm"), at("a.djvu")},
        {gs, "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=eps2write", "-sOutputFile=" + at("a.eps"), "-c",
         "newpath 10 10 moveto 100 100 lineto stroke showpage"},
    };
    for (const auto& argv : makers) ASSERT_EQ(test::RunArgv(argv, nullptr), 0) << argv[0] << " " << argv.back();
    // A colour profile as Ghostscript's package ships it.
    test::WriteAt(at("a.icc"), 0, test::ReadFile("/usr/share/color/icc/ghostscript/srgb.icc"));
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                      "width=\"200\" height=\"200\">\n";
    for (int i = 0; i < 20; ++i)
      svg += "  <circle cx=\"" + std::to_string(10 * i) + "\" cy=\"50\" r=\"" + std::to_string(5 + i) + "\"/>\n";
    test::WriteAt(at("a.svg"), 0, test::Text(svg + "</svg>\n"));

    using S = Shown;
    planted = {
        {"base.jpg", "jpg", S::Exact, S::Exact},    {"prog.jpg", "jpg", S::Exact, S::Exact},
        {"exif.jpg", "jpg", S::Exact, S::Exact},    {"a.png", "png", S::Exact, S::Absent},
        {"a.gif", "gif", S::Exact, S::Absent},      {"a.webp", "webp", S::Exact, S::Absent},
        {"a.fits", "fts", S::Exact, S::Exact},      {"a.icns", "icns", S::Exact, S::Exact},
        {"a.djvu", "djv", S::Exact, S::Exact},      {"a.icc", "icc", S::Exact, S::Exact},
        // The camera class sizes a TIFF by its own rule; the TIFF module knows no end.
        {"le.tif", "tif", S::Covering, S::Absent},  {"be.tif", "tif", S::Covering, S::Absent},
        // Their modules know no end (PICT's signature lies beyond the block); nothing
        // knows TGA; DPX 2.0 is not the version the module knows.
        {"a.pcx", "", S::Absent, S::Absent},        {"a.ppm", "", S::Absent, S::Absent},
        {"a.pgm", "", S::Absent, S::Absent},        {"a.pct", "", S::Absent, S::Absent},
        {"a.tga", "", S::Absent, S::Absent},        {"a.dpx", "", S::Absent, S::Absent},
        {"a.eps", "", S::Unchecked, S::Unchecked},  {"a.svg", "", S::Unchecked, S::Unchecked},
    };
    image = at("disk.img");
    std::mt19937_64 random(25);
    test::Bytes noise(kImageSize);
    for (auto& b : noise) b = uint8_t(random());
    test::WriteAt(image, 0, noise);
    // 512-aligned offsets with random data between the files.
    uint64_t offset = 32768;
    for (Planted& p : planted) {
      const test::Bytes bytes = test::ReadFile(at(p.file));
      ASSERT_GE(bytes.size(), 512u) << p.file;  // the deep scan's smallest file
      p.offset = offset;
      test::WriteAt(image, offset, bytes);
      offset = (offset + bytes.size() + 20000) / 512 * 512;
    }
    ASSERT_LT(offset, kImageSize);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static void Expect(const std::vector<test::DeepFound>& found, Shown Planted::*shown) {
    std::map<uint64_t, const test::DeepFound*> byOffset;
    std::string listing;
    for (const auto& f : found) {
      byOffset[f.offset] = &f;
      listing += f.json + "\n";
    }
    SCOPED_TRACE(listing);
    static int n = 0;  // recovered files are never overwritten: a new name each
    for (const Planted& p : planted) {
      SCOPED_TRACE(p.file);
      const auto it = byOffset.find(p.offset);
      const Shown how = p.*shown;
      if (how == Shown::Unchecked) continue;
      if (how == Shown::Absent) {
        EXPECT_EQ(it, byOffset.end());
        continue;
      }
      ASSERT_NE(it, byOffset.end());
      const test::DeepFound& f = *it->second;
      const test::Bytes original = test::ReadFile(dir->file(p.file));
      EXPECT_EQ(f.ext, p.ext);
      if (how == Shown::Exact)
        EXPECT_EQ(f.size, original.size());
      else
        EXPECT_GE(f.size, original.size());
      const std::string out = dir->file("recovered" + std::to_string(n++) + "." + f.ext);
      std::string text;
      ASSERT_EQ(test::ProbeRecover(image, f.json, out, &text), 0) << text;
      test::Bytes recovered = test::ReadFile(out);
      EXPECT_EQ(recovered.size(), f.size);
      recovered.resize(std::min(recovered.size(), original.size()));
      EXPECT_EQ(test::Md5Hex(recovered), test::Md5Hex(original));
    }
    // Nothing is found in the random data or inside a planted file (other families may
    // find text inside the files left to them).
    for (const auto& f : found)
      EXPECT_TRUE(std::any_of(planted.begin(), planted.end(), [&](const Planted& p) {
        return p.offset == f.offset || (p.*shown == Shown::Unchecked && f.offset > p.offset &&
                                        f.offset < p.offset + test::ReadFile(dir->file(p.file)).size());
      })) << f.json;
  }

  static test::TempDir* dir;
  static std::string image;
  static std::vector<Planted> planted;
};

test::TempDir* CarvePictures::dir = nullptr;
std::string CarvePictures::image;
std::vector<Planted> CarvePictures::planted;

TEST_F(CarvePictures, ImagesAndOtherFormats) {
  Expect(test::ProbeScanDeep(image, {"--categories", "IMAGE,OTHER"}), &Planted::image);
}

TEST_F(CarvePictures, OtherAloneThroughTheCarvingModules) {
  Expect(test::ProbeScanDeep(image, {"--categories", "OTHER"}), &Planted::other);
}

}  // namespace
}  // namespace tovrel
