// Real files made by ImageMagick, sox and ffmpeg, placed at known offsets of an image:
// the probe's deep scan lists each with its offset, size and extension, and the probe's
// deep-record recovery writes each byte for byte.
#include <gtest/gtest.h>

#include <map>

#include "engine/deepscan/tests/deepscan_support.h"

namespace tovrel {
namespace {

constexpr uint64_t kWindow = 52428800;  // the reader's window for read blocks of 512
constexpr uint64_t kUnalignedStart = 3146728;  // 3 MiB + 1000: not a multiple of 512
constexpr uint64_t kScanStart = 3146240;       // where a scan from kUnalignedStart begins

struct Placed {
  std::string file;  // made in the work folder
  std::string ext;
  uint64_t offset;
};

using Found = test::DeepFound;

class CarveImage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    const std::string convert = test::RequireTool("/usr/bin/convert-im6.q16");
    const std::string sox = test::RequireTool("/usr/bin/sox");
    const std::string ffmpeg = test::RequireTool("/usr/bin/ffmpeg");
    auto at = [](const std::string& name) { return dir->file(name); };
    const std::vector<std::vector<std::string>> makers = {
        {convert, "-seed", "42", "-size", "96x64", "plasma:fractal", at("a.png")},
        {convert, "-seed", "43", "-size", "120x90", "plasma:fractal", at("a.jpg")},
        {convert, "-seed", "44", "-size", "320x240", "plasma:fractal", "-quality", "90", at("big.jpg")},
        {convert, "-seed", "45", "-size", "40x30", "plasma:fractal", at("a.bmp")},
        {convert, "-seed", "46", "-size", "50x40", "plasma:fractal", at("a.psd")},
        {convert, "-seed", "47", "-size", "32x32", "plasma:fractal", at("a.ico")},
        {convert, "-seed", "48", "-size", "200x100", "plasma:fractal", at("b.png")},
        {sox, "-n", "-r", "8000", "-c", "1", "-t", "amr-nb", at("a.amr"), "synth", "1.5", "sine", "440"},
        {sox, "-n", "-r", "8000", "-c", "1", "-b", "16", at("a.wav"), "synth", "0.5", "sine", "660"},
        {sox, "-n", "-r", "22050", "-c", "1", at("b.wav"), "synth", "0.3", "sine", "330"},
        {sox, "-n", "-r", "44100", "-c", "1", at("a.ogg"), "synth", "1", "sine", "550"},
        {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
         "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3", at("a.mp3")},
    };
    for (const auto& argv : makers) ASSERT_EQ(test::RunArgv(argv), 0) << argv[0] << " " << argv.back();

    image = at("disk.img");
    test::MakeSparse(image, kWindow + (4 << 20));
    // Scanned from 0: 512-aligned offsets, one file across the first window's end.
    aligned = {{"a.png", "png", 4096},       {"a.jpg", "jpg", 65536},  {"a.bmp", "bmp", 131072},
               {"a.psd", "psd", 196608},     {"a.ico", "ico", 327680}, {"a.amr", "amr", 393216},
               {"a.wav", "wav", 458752},     {"a.ogg", "ogg", 524288}, {"a.mp3", "mp3", 655360},
               {"big.jpg", "jpg", kWindow - 8192}, {"b.png", "png", kWindow + 65536}};
    // Scanned from kUnalignedStart, rounded down to the scan block: offsets kScanStart +
    // k * 512, one file across that scan's window end.
    const uint64_t b = kScanStart + 2048;
    unaligned = {{"a.jpg", "jpg", b},           {"a.png", "png", b + 65536},   {"a.ogg", "ogg", b + 131072},
                 {"a.mp3", "mp3", b + 196608},  {"a.amr", "amr", b + 262144},  {"a.ico", "ico", b + 327680},
                 {"a.psd", "psd", b + 393216},  {"a.bmp", "bmp", b + 458752},
                 {"b.wav", "wav", kScanStart + kWindow - 4096}};
    for (const auto* set : {&aligned, &unaligned})
      for (const Placed& p : *set) test::WriteAt(image, p.offset, test::ReadFile(at(p.file)));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static std::vector<Found> Scan(const std::vector<std::string>& options) { return test::ProbeScanDeep(image, options); }

  static std::vector<Found> Expected(const std::vector<Placed>& placed) {
    std::vector<Found> out;
    for (const Placed& p : placed) out.push_back({p.offset, test::ReadFile(dir->file(p.file)).size(), p.ext, ""});
    std::sort(out.begin(), out.end());
    return out;
  }

  static void ExpectListing(const std::vector<Found>& found, const std::vector<Found>& expected) {
    std::string listing;
    for (const Found& f : found) listing += f.json + "\n";
    ASSERT_EQ(found.size(), expected.size()) << listing;
    for (size_t i = 0; i < found.size(); ++i) {
      SCOPED_TRACE(found[i].json);
      EXPECT_EQ(found[i].offset, expected[i].offset);
      EXPECT_EQ(found[i].size, expected[i].size);
      EXPECT_EQ(found[i].ext, expected[i].ext);
    }
  }

  static void ExpectRecovered(const std::vector<Found>& found, const std::vector<Placed>& placed, const char* tag) {
    std::map<uint64_t, std::string> byOffset;
    for (const Placed& p : placed) byOffset[p.offset] = p.file;
    int n = 0;
    for (const Found& f : found) {
      SCOPED_TRACE(f.json);
      const std::string out = dir->file(std::string(tag) + std::to_string(n++) + "." + f.ext);
      std::string text;
      ASSERT_EQ(test::ProbeRecover(image, f.json, out, &text), 0) << text;
      EXPECT_EQ(test::Md5Hex(test::ReadFile(out)), test::Md5Hex(test::ReadFile(dir->file(byOffset[f.offset]))));
    }
  }

  static test::TempDir* dir;
  static std::string image;
  static std::vector<Placed> aligned, unaligned;
};

test::TempDir* CarveImage::dir = nullptr;
std::string CarveImage::image;
std::vector<Placed> CarveImage::aligned, CarveImage::unaligned;

// Every file placed: the scan from 0 meets those placed for the scan from
// kUnalignedStart too, since that start is rounded down to a block.
std::vector<Placed> AllPlaced(const std::vector<Placed>& aligned, const std::vector<Placed>& unaligned) {
  std::vector<Placed> all = aligned;
  all.insert(all.end(), unaligned.begin(), unaligned.end());
  return all;
}

TEST_F(CarveImage, AlignedFilesAndOneAcrossTheWindowEnd) {
  auto found = Scan({});
  const std::vector<Placed> all = AllPlaced(aligned, unaligned);
  ExpectListing(found, Expected(all));
  ExpectRecovered(found, all, "aligned");
}

TEST_F(CarveImage, UnalignedScanStartAndOneAcrossItsWindowEnd) {
  auto found = Scan({"--start", std::to_string(kUnalignedStart), "--types",
                     "FILE_TYPE_PNG,FILE_TYPE_JPG,FILE_TYPE_BMP,FILE_TYPE_PSD,FILE_TYPE_ICON,FILE_TYPE_CAD,"
                     "FILE_TYPE_AMR,FILE_TYPE_MP3,FILE_TYPE_RIFF,FILE_TYPE_OGG"});
  // The scan starts at the block before kUnalignedStart: the files placed for it, and
  // those of the first scan that lie beyond.
  std::vector<Placed> fromStart = unaligned;
  for (const Placed& p : aligned)
    if (p.offset >= kScanStart) fromStart.push_back(p);
  ExpectListing(found, Expected(fromStart));
  ExpectRecovered(found, fromStart, "unaligned");
}

TEST_F(CarveImage, CategoriesChooseTheirFormats) {
  // AUDIO holds MP3, AMR and Ogg; RIFF (WAVE) belongs to IMAGE, as in the application.
  std::vector<Placed> audio;
  for (const Placed& p : AllPlaced(aligned, unaligned))
    if (p.ext == "mp3" || p.ext == "amr" || p.ext == "ogg") audio.push_back(p);
  ExpectListing(Scan({"--categories", "AUDIO"}), Expected(audio));
  std::vector<Placed> window;
  for (const Placed& p : aligned)
    if (p.offset < 300000) window.push_back(p);
  ExpectListing(Scan({"--end", "300000"}), Expected(window));
}

}  // namespace
}  // namespace tovrel
