// The JPEG module: headers it takes and refuses, the marker and scan-data walks with
// their ends, progressive files, Huffman tables, MPF lengths, and the file check with
// its EXIF thumbnail.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/carving/CarvingHints.h"
#include "engine/carving/ImageModules.h"
#include "engine/carving/tests/picture_support.h"
#include "tests/fixtures/TestFiles.h"

namespace tovrel {
namespace {

using test::Bytes;
using test::Cat;
using test::Segment;
using test::Str;

// Scan data with stuffed bytes and restart markers.
const Bytes kScan = {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD3, 0x78, 0x9A};

// Where the last FF `marker` stands.
size_t MarkerAt(const Bytes& b, uint8_t marker) {
  for (size_t i = b.size() - 1; i-- > 2;)
    if (b[i] == 0xFF && b[i + 1] == marker) return i;
  return 0;
}

Bytes Big(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 37 + seed) % 255);  // never FF
  return b;
}

// A TIFF header holding DateTimeOriginal and, when given, a thumbnail at its end.
Bytes Exif(const Bytes& thumbnail) {
  const bool big = false;
  std::vector<test::TiffEntry> entries = {test::Ascii(36867, "2021:05:04 03:02:01")};
  // Thumbnail after the IFD and the date text (20 bytes).
  const uint32_t thumbAt = 8 + 2 + 12 * 3 + 4 + 20;
  if (!thumbnail.empty()) {
    entries.push_back(test::Long(513, thumbAt, big));
    entries.push_back(test::Long(514, uint32_t(thumbnail.size()), big));
  }
  return Cat({Str("Exif"), {0, 0}, test::Tiff(big, entries, 8, {}, thumbnail)});
}

struct JpegCase {
  const char* name;
  Bytes file;
  const char* ext;  // null: refused
  uint64_t size;    // the followed size (0: rejected)
};

void PrintTo(const JpegCase& c, std::ostream* out) { *out << c.name; }

class JpegFiles : public testing::TestWithParam<JpegCase> {};

TEST_P(JpegFiles, AreFollowedToTheirEnd) {
  const JpegCase& c = GetParam();
  EXPECT_TRUE(test::Outcome(test::CarveWith(&file_hint_jpg, c.file), c.ext, c.size));
}

const Bytes kBaseline = test::Jpeg(320, 200, {}, kScan);
const Bytes kLong = test::Jpeg(640, 480, {}, Big(20000, 3));
// A progressive file: a second table and scan follow the first scan's data.
const Bytes kProgressive = [] {
  Bytes first = test::Jpeg(320, 200, {}, kScan);
  first.resize(first.size() - 2);  // no EOI yet
  first[MarkerAt(first, 0xC0) + 1] = 0xC2;
  return Cat({first, test::Dht(), Segment(0xDA, {1, 1, 0x00, 1, 5, 0}), Big(9000, 7), {0xFF, 0xD9}});
}();
// Tables past the first 256 bytes: the start of scan still follows them within the block.
const Bytes kLateScan = test::Jpeg(100, 100, Segment(0xFE, Str(std::string(400, 'c'))), kScan);
const Bytes kExif = test::Jpeg(200, 150, Segment(0xE1, Exif(test::Jpeg(64, 48, {}, kScan))), Big(5000, 1));

INSTANTIATE_TEST_SUITE_P(
    Cases, JpegFiles,
    testing::Values(
        JpegCase{"BaselineEndsAfterD9", kBaseline, "jpg", kBaseline.size()},
        JpegCase{"ScanDataAcrossBuffers", kLong, "jpg", kLong.size()},
        JpegCase{"ProgressiveScansAreAllWalked", kProgressive, "jpg", kProgressive.size()},
        JpegCase{"TablesPastTheBlocksFirst256Bytes", kLateScan, "jpg", kLateScan.size()},
        JpegCase{"ExifWithThumbnail", kExif, "jpg", kExif.size()},
        JpegCase{"ForeignMarkerInScanData",
                 [] {
                   Bytes b = kBaseline;
                   b[b.size() - 5] = 0xFF;  // FF 12 in the scan data
                   b[b.size() - 4] = 0x12;
                   return b;
                 }(),
                 "jpg", 0},
        JpegCase{"NoStartOfScanAfterTheHeaders",
                 [] {
                   Bytes b = kBaseline;
                   b[MarkerAt(b, 0xDA) + 1] = 0xDC;  // SOS becomes another marker
                   return b;
                 }(),
                 nullptr, 0},
        JpegCase{"DamagedHuffmanTable",
                 [] {
                   Bytes b = kBaseline;
                   b[MarkerAt(b, 0xC4) + 4] = 0x14;  // a table class bit that must be clear
                   return b;
                 }(),
                 nullptr, 0}),
    [](const testing::TestParamInfo<JpegCase>& info) { return std::string(info.param.name); });

TEST(JpegHeader, MinSizeDateAndRefusalsInsideACurrentJpeg) {
  const test::Carved plain = test::CarveWith(&file_hint_jpg, kExif);
  ASSERT_TRUE(plain.accepted);
  EXPECT_EQ(plain.state.min_size, MarkerAt(kExif, 0xDA));  // the FF of the start of scan
  EXPECT_NE(plain.state.file_time, 0);
  EXPECT_EQ(plain.state.file_check, jpg_file_check);

  // The file found last is a JPEG that has a file check and no output open.
  file_stats_entry jpgEntry{&file_hint_jpg};
  file_recovery_state current{};
  current.stats_entry = &jpgEntry;
  current.file_check = jpg_file_check;
  current.block_size = 4096;
  const Bytes thumbnail = test::Jpeg(160, 120, {}, kScan);
  EXPECT_FALSE(test::CarveWith(&file_hint_jpg, thumbnail, &current).accepted);
  EXPECT_TRUE(test::CarveWith(&file_hint_jpg, thumbnail).accepted);
  EXPECT_TRUE(test::CarveWith(&file_hint_jpg, kLong, &current).accepted);  // 640 x 480 is no thumbnail

  // Blocks a current file makes suspect: DQT first, APP0 without JF, APP1 without Exif.
  Bytes dqtFirst = kBaseline;
  dqtFirst.erase(dqtFirst.begin() + 2, dqtFirst.begin() + 20);
  EXPECT_TRUE(test::CarveWith(&file_hint_jpg, dqtFirst).accepted);
  EXPECT_FALSE(test::CarveWith(&file_hint_jpg, dqtFirst, &current).accepted);
  Bytes notJfif = kLong;
  notJfif[6] = 'X';
  EXPECT_FALSE(test::CarveWith(&file_hint_jpg, notJfif, &current).accepted);
  Bytes notExif = Cat({{0xFF, 0xD8}, Segment(0xE1, Cat({Str("Exiv"), {0, 0}, Str("abcdefgh")})), Bytes(kLong.begin() + 20, kLong.end())});
  EXPECT_TRUE(test::CarveWith(&file_hint_jpg, notExif).accepted);
  EXPECT_FALSE(test::CarveWith(&file_hint_jpg, notExif, &current).accepted);
}

TEST(JpegParts, HuffmanTablesScanBytesAndMpfLengths) {
  const Bytes dht = test::Dht();
  EXPECT_EQ(jpg_dht_check(dht.data(), unsigned(dht.size()), 0, unsigned(dht.size())), 0);
  EXPECT_EQ(jpg_dht_check(dht.data(), unsigned(dht.size()), 0, 17), 2);
  Bytes full = dht;
  for (int k = 5; k < 21; ++k) full[k] = 16;  // 256 codes
  EXPECT_EQ(jpg_dht_check(full.data(), unsigned(full.size()), 0, unsigned(full.size())), 2);

  // Scan bytes from offset 100 of the file, seen in the second half of a buffer.
  auto scan = [](const Bytes& bytes, file_recovery_state* state) {
    Bytes buffer(8192, 0);
    std::memcpy(buffer.data() + 4096 + 100, bytes.data(), bytes.size());
    state->current_size = 0;
    state->expected_size = 100;
    state->data_check = jpg_scan_data_check;
    return jpg_scan_data_check(buffer.data(), unsigned(buffer.size()), state);
  };
  file_recovery_state state{};
  EXPECT_EQ(scan({0x01, 0xFF, 0x00, 0x02, 0xFF, 0xD3, 0x03, 0xFF, 0xD9, 0x44}, &state), DC_STOP);
  EXPECT_EQ(state.expected_size, 109u);  // the byte after D9
  state = {};
  EXPECT_EQ(scan({0x01, 0xFF, 0x12, 0x03}, &state), DC_STOP);
  EXPECT_EQ(state.bad_offset, 102u);  // at the 12

  // Two MPF images; the second at 40000 with 20000 bytes from a header at file offset 30.
  const bool big = true;
  Bytes entries(32, 0);
  test::PutAt(entries, 4, test::U32(1000, big));
  test::PutAt(entries, 16 + 4, test::U32(20000, big));
  test::PutAt(entries, 16 + 8, test::U32(40000, big));
  const Bytes mpf = test::Tiff(big, {{0xB000, 7, 4, Str("0100")}, {0xB001, 4, 1, test::U32(2, big)},
                                     {0xB002, 7, 32, entries}});
  EXPECT_EQ(mpf_end_offset(mpf.data(), 30, unsigned(mpf.size())), 60030u);
  EXPECT_EQ(mpf_end_offset(mpf.data(), 30, unsigned(mpf.size()) - 1), 0u);  // entries past the segment
  const Bytes wrongType = test::Tiff(big, {{0xB000, 3, 4, Str("0100")}});
  EXPECT_EQ(mpf_end_offset(wrongType.data(), 30, unsigned(wrongType.size())), 0u);
}

TEST(JpegFileCheck, AcceptsTheWholeFileAndWritesTheExifThumbnailBesideIt) {
  const std::filesystem::path dir = fixtures::ScratchDir("jpeg");
  file_recovery_state state = test::CarveWith(&file_hint_jpg, kExif).state;
  state.expected_size = kExif.size();
  state.current_size = kExif.size();
  state.block_size = 512;
  std::strcpy(state.target_name, (dir / "f0000123.jpg").c_str());
  FILE* stream = test::MemoryStream(kExif);
  state.output_stream = stream;
  jpg_file_check(&state);
  fclose(stream);
  EXPECT_EQ(state.current_size, kExif.size());
  EXPECT_EQ(state.flags, 1u);
  std::ifstream in(dir / "t0000123.jpg", std::ios::binary);
  const Bytes written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written, test::Jpeg(64, 48, {}, kScan));

  // A second JPEG start at a block boundary makes the file damaged.
  Bytes twice = kLong;
  test::PutAt(twice, 1024, {0xFF, 0xD8, 0xFF, 0xE1, 0, 10, 'E', 'x', 'i', 'f'});
  state = {};
  state.expected_size = state.current_size = twice.size();
  state.block_size = 512;
  stream = test::MemoryStream(twice);
  state.output_stream = stream;
  jpg_file_check(&state);
  fclose(stream);
  EXPECT_EQ(state.current_size, 0u);
  EXPECT_EQ(state.bad_offset, 1024u);
}

}  // namespace
}  // namespace tovrel
