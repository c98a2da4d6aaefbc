// The image, drawing and audio classes on hand-made files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <set>

#include <zlib.h>

#include "engine/deepscan/CFileSupport.h"
#include "engine/deepscan/tests/builders.h"
#include "engine/deepscan/tests/deepscan_support.h"

namespace tovrel {
namespace {

using test::Bytes;
using test::Be16;
using test::Be32;
using test::Be64;
using test::Concat;
using test::Le16;
using test::Le32;
using test::Le64;
using test::Ole;
using test::Pe;
using test::Put;
using test::PutText;
using test::Rar;
using test::Swf;
using test::Text;

// One chunk takes 12 + length bytes: a big-endian length, the type, the data and four bytes in the
// place of the checksum. Data and checksum are both filled with 0x11, so no checksum here is a
// true one, and a class that verified them would refuse these pictures.
Bytes PngChunk(const std::string& type, uint32_t length) {
  Bytes c = Be32(length);
  c.insert(c.end(), type.begin(), type.end());
  c.resize(c.size() + length + 4, 0x11);
  return c;
}

// The signature takes 8 bytes and the chunks 13 + 12, 100 + 12 and 0 + 12, so the whole is 8 + 25
// + 112 + 12 = 157 bytes, the size the three-chunk case expects. Changing a chunk length here
// changes that expectation.
Bytes Png(const std::string& secondType) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (auto chunk : {PngChunk("IHDR", 13), PngChunk(secondType, 100), PngChunk("IEND", 0)})
    b.insert(b.end(), chunk.begin(), chunk.end());
  return b;
}

// Builds the marker segments one after another at fixed places, so a segment whose length changes
// shifts the place of the next one too. A segment's length field counts itself but not the two
// marker bytes: the first is 2 + 16 bytes after the two opening bytes, which puts the next at 20.
// Size must be large enough to keep the scan header at 600, or the resize would cut into the
// headers.
Bytes Jpeg(uint16_t height, uint16_t width, bool withEnd, size_t size = 5002) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
             0x01, 0x00, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00};
  // The stated length 0x43 is 67; with the marker that makes 69 bytes, written here as 4 + 65, and
  // 20 + 69 = 89 is where the frame header goes.
  Bytes dqt = {0xFF, 0xDB, 0x00, 0x43};
  dqt.resize(4 + 65, 0x01);
  Put(b, 20, dqt);  // to 89
  Bytes sof = {0xFF, 0xC0, 0x00, 0x11, 0x08};
  // Height comes before width in the frame header, both big-endian, which is why the function
  // takes them in that order too.
  for (auto v : {Be16(height), Be16(width)}) sof.insert(sof.end(), v.begin(), v.end());
  sof.resize(2 + 17, 0x01);
  Put(b, 89, sof);  // to 108
  // After the length and the table number come sixteen counts that add up to 12, followed by as
  // many values: 2 + 2 + 1 + 16 + 12 = 33 bytes, that is, the marker and the stated 31. The counts
  // have to agree with the length for the table to be well formed.
  Bytes dht = {0xFF, 0xC4, 0x00, 31, 0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  dht.resize(2 + 31, 0x02);
  Put(b, 108, dht);  // to 141
  Bytes com = {0xFF, 0xFE};
  // 457 is chosen to bring the headers to a round place: 141 + 2 + 457 = 600.
  for (auto v : Be16(457)) com.push_back(v);
  com.resize(2 + 457, 'c');
  Put(b, 141, com);  // to 600
  Put(b, 600, {0xFF, 0xDA, 0x00, 0x08});
  // The picture data is one repeated byte that is neither zero nor 0xFF, so the filler holds no
  // marker and no run of zeros that could be taken for an end.
  b.resize(size - 2, 0x33);
  if (withEnd) Put(b, size - 2, {0xFF, 0xD9});
  else b.resize(size, 0x33);
  return b;
}

// Writes the headers alone: the buffer is 64 bytes whatever size the header states, so a case may
// claim 1,000,000 bytes without making them. The expected results therefore rest on the header
// fields.
Bytes Bmp(uint32_t size, uint32_t dataOffset, uint8_t infoSize) {
  Bytes b = {'B', 'M'};
  Put(b, 2, Le32(size));
  Put(b, 6, Le32(0));
  Put(b, 10, Le32(dataOffset));
  Put(b, 14, Le32(infoSize));
  b.resize(64, 0);
  return b;
}

// The header, three empty sections and the two-byte compression field take 40 bytes. At depth 8
// the pixels take 100 × 100 × 3 = 30,000 bytes, which gives the 30,040 the good case expects; the
// buffer keeps this length for other depths too.
Bytes Psd(uint16_t depth) {
  Bytes b;
  PutText(b, 0, "8BPS");
  Put(b, 4, Be16(1));
  Put(b, 6, {0, 0, 0, 0, 0, 0});
  Put(b, 12, Be16(3));
  Put(b, 14, Be32(100));
  Put(b, 18, Be32(100));
  Put(b, 22, Be16(depth));
  Put(b, 24, Be16(3));
  Put(b, 26, Be32(0));
  Put(b, 30, Be32(0));
  Put(b, 34, Be32(0));
  Put(b, 38, Be16(0));
  b.resize(30040, 0x44);
  return b;
}

// A 6-byte directory header and one 16-byte entry, so 22 is the first place the image itself can
// start. With offset 22 and size 1128 the file ends at 1150; the buffer is 64 bytes long and the
// rest is only stated.
Bytes Ico(uint32_t offset, uint32_t size) {
  Bytes b = {0, 0, 1, 0, 1, 0, 32, 32, 0, 0};
  Put(b, 10, Le16(1));
  Put(b, 12, Le16(32));
  Put(b, 14, Le32(size));
  Put(b, 18, Le32(offset));
  b.resize(64, 0x55);
  return b;
}

// Six bytes of signature and 32 bytes a frame (the 0x3C header and 31 more): two frames end at 6 +
// 2 × 32 = 70. The zeros of the image after the last frame hold no further frame header.
Bytes Amr(int frames) {
  Bytes b = {'#', '!', 'A', 'M', 'R', '\n'};
  for (int i = 0; i < frames; ++i) {
    b.push_back(0x3C);
    b.resize(b.size() + 31, 0x5A);
  }
  return b;
}

// The tag's size is stored seven bits to a byte: 0x07 and 0x68 give 7 × 128 + 104 = 1000, not
// counting the 10-byte tag header, so the first frame starts at 1010. Ten frames of 417 bytes and
// the 128-byte closing tag bring the file to 1010 + 4170 + 128 = 5308.
Bytes Mp3(uint8_t version) {
  Bytes b = {'I', 'D', '3', version, 0, 0, 0, 0, 0x07, 0x68};  // 1000, synchsafe
  b.resize(1010, 0);
  for (int i = 0; i < 10; ++i) {
    // This header states 128 kbit/s at 44.1 kHz without padding, hence 144 × 128000 / 44100 = 417
    // bytes, rounded down. The frame must have just this length for the next header to lie where a
    // reader steps to.
    Bytes frame = {0xFF, 0xFB, 0x90, 0x64};
    frame.resize(417, 0x77);
    b.insert(b.end(), frame.begin(), frame.end());
  }
  Bytes tag = {'T', 'A', 'G'};
  tag.resize(128, 0x20);
  b.insert(b.end(), tag.begin(), tag.end());
  return b;
}

// The length counts what follows the first 8 bytes, the four letters of the form included, so a
// form of 1000 makes 1008 bytes. A second one of 500 put after it brings the end to 1008 + 508 =
// 1516.
Bytes Riff(const std::string& form, uint32_t length) {
  Bytes b;
  PutText(b, 0, "RIFF");
  Put(b, 4, Le32(length));
  PutText(b, 8, form);
  b.resize(8 + length, 0x01);
  return b;
}

// The header is 27 bytes and the table of segments one more, so a page takes 28 + packet bytes.
// The packet must stay below 255 bytes: its length has to fit the one table byte, and 255 there
// would mean that the packet goes on.
Bytes OggPage(uint8_t headerType, const Bytes& packet) {
  Bytes p = {'O', 'g', 'g', 'S', 0, headerType};
  p.resize(26, 0);
  p.push_back(1);  // one segment
  p.push_back(uint8_t(packet.size()));
  p.insert(p.end(), packet.begin(), packet.end());
  return p;
}

// The first page carries the 42-byte identifying packet, 70 bytes with its header, and the later
// pages 100 bytes of filler, 128 each. Four pages therefore end at 70 + 3 × 128 = 454. Header type
// 2 marks the first page of a stream.
Bytes Ogg(bool theora, int pages) {
  Bytes b;
  Bytes first = theora ? Bytes{0x80, 't', 'h', 'e', 'o', 'r', 'a'} : Bytes{0x01, 'v', 'o', 'r', 'b', 'i', 's'};
  first.resize(42, 0x10);
  b = OggPage(2, first);
  for (int i = 1; i < pages; ++i) {
    auto p = OggPage(0, Bytes(100, 0x22));
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

// A drawing whose content ends at `contentEnd`, followed by zeros. Its header has the
// five zero bytes after the version that every drawing has.
Bytes Dwg(size_t contentEnd, size_t total) {
  // The filler is laid first and the version and its five zeros written over it; in the other
  // order the filler would wipe out the header. contentEnd must not exceed total, since the loop
  // writes without a check.
  Bytes b(total, 0);
  for (size_t i = 0; i < contentEnd; ++i) b[i] = 0x11;
  PutText(b, 0, "AC1015");
  Put(b, 6, Bytes(5, 0));
  return b;
}

// A drawing whose header tells how far it reaches, built by hand (no Debian tool writes
// drawings): of release 2000 (AC1015), with section locators, or of release 2004
// (AC1018), which has none. Its last section, or its preview area, ends at `reach`; its
// content ends at `contentEnd`. `inner` is written at `innerAt`: a block of its own that
// begins like a drawing.
Bytes DwgWithReach(const char* version, size_t reach, size_t contentEnd, size_t total, size_t innerAt,
                   const Bytes& inner) {
  // Starts from the plain drawing and overwrites its header fields; the filler would otherwise
  // stand in them as addresses. reach must exceed 0x1000 and 1000, or the unsigned subtractions
  // below would wrap.
  Bytes b = Dwg(contentEnd, total);
  PutText(b, 0, version);
  const uint32_t preview = uint32_t(reach - 1000);
  Put(b, 0x0D, Le32(preview));
  if (std::string(version) == "AC1015") {
    // Three section locators (number, address, size), their check and their sentinel.
    Put(b, 0x15, Le32(3));
    // The last section starts at 0x1000 and its size is what is left up to reach: for 60100 that
    // is 56004. The other two end far below, at 0x600 and 0x661, so the third decides how far the
    // sections reach.
    const uint32_t sections[3][2] = {{0x61, 0x400}, {0x461, 0x200}, {0x1000, uint32_t(reach - 0x1000)}};
    for (uint32_t i = 0; i < 3; ++i) {
      b[0x19 + 9 * i] = uint8_t(i);
      Put(b, 0x1A + 9 * i, Le32(sections[i][0]));
      Put(b, 0x1E + 9 * i, Le32(sections[i][1]));
    }
    // Three locators of nine bytes from 0x19 take 27 bytes and the check two, which puts the
    // sentinel at 0x36.
    Put(b, 0x19 + 27 + 2,
        {0x95, 0xA0, 0x4E, 0x28, 0x99, 0x82, 0x1A, 0xE5, 0x5E, 0x41, 0xE0, 0x5F, 0x9D, 0x3A, 0x4D, 0x00});
  } else {
    // The preview area: its sentinel, size and two entries (its header and a bitmap).
    Put(b, preview, {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28, 0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B});
    Put(b, preview + 16, Le32(1000 - 32));
    b[preview + 20] = 2;
    b[preview + 21] = 1;
    // The two entries end at 16 + 4 + 1 + 2 × 9 = 39 bytes into the area, so the first one's data
    // begins there; its 80 bytes end at 119, where the bitmap begins.
    Put(b, preview + 22, Le32(preview + 39));
    Put(b, preview + 26, Le32(80));
    b[preview + 30] = 2;
    Put(b, preview + 31, Le32(preview + 119));
    // The bitmap's size is what remains up to reach: 1000 - 119 = 881 bytes, so its end is exactly
    // reach.
    Put(b, preview + 35, Le32(uint32_t(reach - preview - 119)));
  }
  // Written last, so that neither the filler nor the header fields cover it. The cases that matter
  // put it at 10240, a multiple of 512, where a search going block by block for the next drawing
  // meets it.
  Put(b, innerAt, inner);
  return b;
}

// What a class must report for a case. When answer is false the other fields are not compared, so
// refusals give them placeholder values.
struct Outcome {
  bool answer;
  int64_t size;     // -1: no size flag, -2: a size of any value
  std::string ext;  // empty: no extension flag
  bool intact;
};

// A case's file is made as its test runs (some are tens of megabytes): a program that only
// lists its tests, or runs another, makes none of them.
struct ClassCase {
  const char* name;
  std::function<CFileSupportPtr()> make;
  // A plain function pointer, so the lambdas of the cases cannot capture anything; whatever they
  // need they must build themselves.
  Bytes (*file)();
  Outcome expected;
  uint64_t at = 4096;  // offset of the file in the image
};

// The test framework finds this by argument lookup and uses it when it prints a case; without it
// the parameter would be shown as raw bytes.
void PrintTo(const ClassCase& c, std::ostream* out) { *out << c.name; }

// Gives a factory rather than an object, so that each pass over a case gets a fresh instance and
// no state of the pass before can colour the answer.
template <typename T>
std::function<CFileSupportPtr()> Make() {
  return [] { return std::make_unique<T>(); };
}

// One parameterised body serves all the formats: a new format needs a builder and its cases, not a
// new test.
class ClassRules : public testing::TestWithParam<ClassCase> {};

// Puts the file into a sparse image, opens a reader at the file's offset and compares the reported
// flags and values. The 8192 spare bytes leave zeros after the file, which several cases depend on
// to find an end; a file that must be followed by something else has to carry those bytes itself.
TEST_P(ClassRules, SizeExtensionAndCompleteness) {
  const ClassCase& c = GetParam();
  const Bytes file = c.file();
  test::TempDir dir;
  const std::string image = dir.file("class.img");
  test::MakeSparse(image, c.at + file.size() + 8192);
  test::WriteAt(image, c.at, file);
  // A reader of whole windows and one that fills them on demand (as the scan's) agree.
  for (const bool onDemand : {false, true}) {
    SCOPED_TRACE(onDemand ? "filled on demand" : "whole windows");
    CDiskMappingPointer reader(image.c_str(), int64_t(c.at), 0, 0, 512, 512, onDemand);
    // Fatal, unlike the checks below: with a reader that failed to open, the answers would say
    // nothing of the class.
    ASSERT_EQ(reader.m_nError, 0u);
    SUPERREC_FILEINFO info{};
    // The structure is otherwise zeroed, so a flag seen afterwards was set by the class and not
    // left over from the pass before.
    info.InfoSize = sizeof info;
    auto support = c.make();
    const bool answer = support->GetRawFileInfo(reader, &info);
    EXPECT_EQ(answer, c.expected.answer);
    // A refusal ends this pass only; the second kind of reader is still tried.
    if (!answer) continue;
    if (c.expected.size >= 0) {
      EXPECT_TRUE(info.Flags & kInfoFileSize);
      EXPECT_EQ(info.FileSize, c.expected.size);
    } else if (c.expected.size == -2) {
      EXPECT_TRUE(info.Flags & kInfoFileSize);  // any size
    } else {
      // A size of -1 is an expectation of its own: the class accepts the file but must not claim
      // to know where it ends.
      EXPECT_FALSE(info.Flags & kInfoFileSize);
    }
    // Both the flag and the value count, so an expected false is met by a class that leaves the
    // flag unset as well as by one that reports the file as damaged.
    EXPECT_EQ(bool(info.Flags & kInfoIsIntact) && info.IsIntact, c.expected.intact);
    if (!c.expected.ext.empty()) {
      EXPECT_TRUE(info.Flags & kInfoExtName);
      EXPECT_STREQ(info.ExtName, c.expected.ext.c_str());
    }
  }
}

// Takes its bytes by value, so the caller's copy stays whole. Used to cut a file short; an n
// beyond the size would lengthen it with zeros instead.
Bytes Prefix(Bytes a, size_t n) {
  a.resize(n);
  return a;
}

// The bitmap cases expect no size here because that class gives it through GetFileSizeAtOnce,
// tested further down. The drawings show how an end is placed: content to 1100 leaves a long run
// of zeros in its block and ends at 1100, while content to 1530 leaves six and the end goes to the
// block's, 1536. Where another drawing follows, its start is the end: 1100 + 1460 = 2560. The
// picture without an end mark stops at 30 MiB + 2 bytes, short of its 32 MiB.
INSTANTIATE_TEST_SUITE_P(
    Formats, ClassRules,
    testing::Values(
        ClassCase{"png_three_chunks", Make<CFilePngSupport>(), [] { return Png("IDAT"); }, {true, 157, "png", true}},
        ClassCase{"png_unknown_chunk", Make<CFilePngSupport>(), [] { return Png("abcd"); }, {false, -1, "", false}},
        ClassCase{"png_cut_short", Make<CFilePngSupport>(), [] { return Prefix(Png("IDAT"), 60); },
                  {false, -1, "", false}, 0},
        ClassCase{"jpeg_640x480", Make<CFileJpgSupport>(),
                  [] { return Jpeg(480, 640, true); }, {true, 5002, "jpg", true}},
        ClassCase{"jpeg_40x40_thumbnail", Make<CFileJpgSupport>(),
                  [] { return Jpeg(40, 40, true); }, {false, -1, "", false}},
        ClassCase{"jpeg_without_end", Make<CFileJpgSupport>(), [] { return Jpeg(480, 640, false, 32 << 20); },
                  {true, 31457282, "jpg", true}},
        // The device ends at file offset 8 MiB: the four zero bytes past it at 508-byte
        // step 1033 of the second chunk (7,864,320 + 524,764) end the picture.
        ClassCase{"jpeg_past_the_device_end", Make<CFileJpgSupport>(),
                  [] { return Jpeg(480, 640, false, (8 << 20) - 8192); },
                  {true, 8389086, "jpg", true}},
        ClassCase{"bmp_from_header", Make<CFileBmpSupport>(),
                  [] { return Bmp(1000000, 54, 40); }, {true, -1, "bmp", true}},
        ClassCase{"bmp_odd_info_size", Make<CFileBmpSupport>(),
                  [] { return Bmp(1000000, 54, 20); }, {true, -1, "bmp", false}},
        ClassCase{"psd_100x100x3", Make<CFilePsdSupport>(), [] { return Psd(8); }, {true, 30040, "psd", true}},
        ClassCase{"psd_depth_4", Make<CFilePsdSupport>(), [] { return Psd(4); }, {false, -1, "", false}},
        ClassCase{"ico_one_image", Make<CFileICOSupport>(), [] { return Ico(22, 1128); }, {true, 1150, "ico", true}},
        ClassCase{"ico_too_large", Make<CFileICOSupport>(), [] { return Ico(1048000, 1000); }, {false, -1, "", false}},
        ClassCase{"amr_two_frames", Make<CFileAmrSupport>(), [] { return Amr(2); }, {true, 70, "amr", true}},
        ClassCase{"amr_one_frame", Make<CFileAmrSupport>(), [] { return Amr(1); }, {false, -1, "", false}},
        ClassCase{"mp3_id3v23", Make<CFileMP3Support>(), [] { return Mp3(3); }, {true, 5308, "mp3", true}},
        ClassCase{"mp3_id3v24", Make<CFileMP3Support>(), [] { return Mp3(4); }, {false, -1, "", false}},
        ClassCase{"riff_wave", Make<CFileRiffSupport>(), [] { return Riff("WAVE", 1000); }, {true, 1008, "wav", true}},
        ClassCase{"riff_avi_and_avix", Make<CFileRiffSupport>(),
                  [] { return Concat(Riff("AVI ", 1000), Riff("AVIX", 500)); },
                  {true, 1516, "avi", true}},
        ClassCase{"riff_unknown_form", Make<CFileRiffSupport>(),
                  [] { return Riff("XYZ1", 1000); }, {false, -1, "", false}},
        ClassCase{"riff_lower_case_form", Make<CFileRiffSupport>(),
                  [] { return Riff("wave", 1000); }, {false, -1, "", false}},
        ClassCase{"ogg_theora_first_packet", Make<CFileOGGSupport>(),
                  [] { return Ogg(true, 4); }, {true, 70 + 3 * 128, "ogm", true}},
        ClassCase{"ogg_vorbis", Make<CFileOGGSupport>(),
                  [] { return Ogg(false, 4); }, {true, 70 + 3 * 128, "ogg", true}},
        ClassCase{"ogg_too_short", Make<CFileOGGSupport>(), [] { return Ogg(false, 2); }, {false, -1, "", false}},
        ClassCase{"dwg_ends_inside_a_block", Make<CFileCADSupport>(),
                  [] { return Dwg(1100, 4096); }, {true, 1100, "dwg", true}},
        ClassCase{"dwg_block_used_to_its_end", Make<CFileCADSupport>(),
                  [] { return Dwg(1530, 4096); }, {true, 1536, "dwg", true}},
        ClassCase{"dwg_too_short", Make<CFileCADSupport>(), [] { return Dwg(400, 4096); }, {true, -1, "", false}},
        // The last block holds other bytes to its end and the next drawing follows.
        ClassCase{"dwg_ends_before_the_next_drawing", Make<CFileCADSupport>(),
                  [] { return Concat(Dwg(1536, 1536), Dwg(1100, 4096)); }, {true, 1536, "dwg", true}},
        ClassCase{"dwg_ends_before_a_drawing_after_other_bytes", Make<CFileCADSupport>(),
                  [] { return Concat(Concat(Dwg(1100, 1100), Bytes(1460, 0x5A)), Dwg(1100, 4096)); },
                  {true, 2560, "dwg", true}},
        // A block of the drawing's own that begins with the letters of a header.
        ClassCase{"dwg_block_beginning_like_a_header", Make<CFileCADSupport>(),
                  [] { return DwgWithReach("AC1015", 60100, 60100, 61440, 10240, Text("AC10 and more")); },
                  {true, 60100, "dwg", true}},
        // A whole header (an embedded drawing) before where the drawing's sections, or its
        // preview, reach; past there the next drawing still ends it.
        ClassCase{"dwg_header_within_its_sections", Make<CFileCADSupport>(),
                  [] { return DwgWithReach("AC1015", 60100, 60100, 61440, 10240, Dwg(512, 512)); },
                  {true, 60100, "dwg", true}},
        ClassCase{"dwg_header_within_its_preview", Make<CFileCADSupport>(),
                  [] { return DwgWithReach("AC1018", 60100, 60100, 61440, 10240, Dwg(512, 512)); },
                  {true, 60100, "dwg", true}},
        ClassCase{"dwg_with_sections_ends_before_the_next", Make<CFileCADSupport>(),
                  [] {
                    // The inner bytes equal the filler, so this drawing holds no second header.
                    // Its sections reach 60100 but its content runs to 60416 = 118 × 512, where
                    // the next drawing starts: past the reach, that header must count as the end.
                    return Concat(DwgWithReach("AC1015", 60100, 60416, 60416, 512, Bytes(8, 0x11)), Dwg(1100, 4096));
                  },
                  {true, 60416, "dwg", true}},
        ClassCase{"dwg_with_preview_ends_before_the_next", Make<CFileCADSupport>(),
                  [] {
                    // The same layout with the reach told by the preview area, so both ways of
                    // learning it are held to the same end.
                    return Concat(DwgWithReach("AC1018", 60100, 60416, 60416, 512, Bytes(8, 0x11)), Dwg(1100, 4096));
                  },
                  {true, 60416, "dwg", true}}),
    [](const testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

// ---- ZIP ----

Bytes ZipLocal(const std::string& name, const Bytes& data, uint16_t flags = 0) {
  // A local header of 30 bytes, the name and the data, stored without compression, so both sizes
  // are the same. The checksum is a fixed number that does not match the data; expectations built
  // on this must not depend on it.
  Bytes h = Text("PK\x03\x04");
  Put(h, 4, Le16(10));
  Put(h, 6, Le16(flags));
  Put(h, 8, Le16(0));
  Put(h, 14, Le32(0x12345678));
  Put(h, 18, Le32(uint32_t(data.size())));
  Put(h, 22, Le32(uint32_t(data.size())));
  Put(h, 26, Le16(uint16_t(name.size())));
  Put(h, 28, Le16(0));
  PutText(h, 30, name);
  h.insert(h.end(), data.begin(), data.end());
  return h;
}

// Fills in the signature, the name's length and the name. The sizes and the local header's offset
// stay zero, so this directory lists names but cannot lead a reader back to the members.
Bytes ZipCentral(const std::string& name) {
  Bytes h = Text("PK\x01\x02");
  h.resize(46, 0);
  Put(h, 28, Le16(uint16_t(name.size())));
  PutText(h, 46, name);
  return h;
}

// Local entries, then the directory, then a 22-byte end record whose counts and offsets are zero.
// For two members with 5-letter names and 100 bytes each: 2 × 135 + 2 × 51 + 22 = 394.
Bytes Zip(const std::vector<std::pair<std::string, Bytes>>& members, bool garbageAfterFirst = false) {
  Bytes b;
  for (const auto& [name, data] : members) {
    b = Concat(b, ZipLocal(name, data));
    // Leaves during the first member, so neither directory nor end record is written: the last
    // sound place is the end of that member, 30 + 5 + 100 = 135, and the case expects that size.
    if (garbageAfterFirst) return Concat(b, Bytes(64, 0xEE));
  }
  for (const auto& m : members) b = Concat(b, ZipCentral(m.first));
  Bytes end = Text("PK\x05\x06");
  end.resize(22, 0);
  return Concat(b, end);
}

// ---- ISO base media, GIF, Flash, TIFF, Outlook ----

Bytes AtomHead(uint32_t size, const std::string& type) { return Concat(Be32(size), Text(type)); }

// The first atom is 24 bytes: its 8-byte head, the brand, a version and two further brands. With a
// moov of 1000 the file ends at 24 + 1000 + 100,000 = 101,024.
Bytes Mp4(const std::string& brand, uint32_t moovSize) {
  Bytes b = Concat(AtomHead(24, "ftyp"), Text(brand));
  b = Concat(b, Concat(Be32(0), Text("isomiso2")));
  b = Concat(b, AtomHead(moovSize, "moov"));
  // At most 1000 bytes of the atom are really written, whatever it states. A stated 20,000,000
  // thus points far past the data, and the case expects the file to end at 24, before that atom.
  b.resize(24 + std::min<uint32_t>(moovSize, 1000), 0x11);
  b = Concat(b, AtomHead(100000, "mdat"));
  // The stated 100,000 includes the 8 bytes of the head just added, so they are taken off the
  // filler.
  b.resize(b.size() + 100000 - 8, 0x22);
  return b;
}

// The headers take 13 bytes, the image descriptor with its code size 11, and the single data block
// 1 + 20 + 1, so the picture ends at 46, or at 47 with the trailer. The 64 zeros after it make
// sure that, without a trailer, what follows cannot pass for one.
Bytes Gif(bool trailer) {
  Bytes b = Text("GIF89a");
  Put(b, 6, {10, 0, 10, 0, 0x00, 0, 0});  // 10 × 10, no global colour table
  Put(b, 13, {',', 0, 0, 0, 0, 10, 0, 10, 0, 0x00, 0x02});
  b.push_back(20);
  b.resize(b.size() + 20, 0x44);
  b.push_back(0);
  if (trailer) b.push_back(';');
  b.resize(b.size() + 64, 0);
  return b;
}

// A little-endian TIFF: IFD0 at 8 with Make (text at 200) and one strip.
Bytes Tiff(const std::string& make, uint32_t stripOffset, uint32_t stripBytes) {
  Bytes b = {'I', 'I', 0x2A, 0x00};
  Put(b, 4, Le32(8));
  // The count must match the entries written below, because the link to the next directory is
  // looked for right after that many entries of 12 bytes.
  const uint16_t entries = make.empty() ? 2 : 3;
  Put(b, 8, Le16(entries));
  size_t at = 10;
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Put(b, at, Le16(tag));
    Put(b, at + 2, Le16(type));
    Put(b, at + 4, Le32(count));
    Put(b, at + 8, Le32(value));
    at += 12;
  };
  // The entry goes first because tags stand in rising order. Its count includes the closing zero,
  // which the longer resize at the end supplies even for a text that reaches past 1100.
  if (!make.empty()) entry(271, 2, uint32_t(make.size() + 1), 200);
  entry(273, 4, 1, stripOffset);
  entry(279, 4, 1, stripBytes);
  Put(b, at, Le32(0));
  PutText(b, 200, make);
  // The strip is stated, not written: 1000 + 11,999,000 gives the 12,000,000 expected of the
  // camera case from a file of 1100 bytes. For the plain case the strip ends at 600 + 400 = 1000
  // and the expected size is 6120.
  b.resize(std::max<size_t>(b.size() + 1, 1100), 0x00);
  return b;
}

// A TIFF whose IFD0 names sixteen sub-IFDs, each IFD0 itself.
Bytes TiffSubIfdLoop() {
  // With no Make there are two entries, at 10 and 22, and the link to the next directory at 34.
  // The third entry is written over that link, and a new zero link goes after it at 46.
  Bytes b = Tiff("", 600, 400);
  Put(b, 8, Le16(3));
  Put(b, 34, Le16(330));
  Put(b, 36, Le16(4));
  Put(b, 38, Le32(16));
  Put(b, 42, Le32(300));
  Put(b, 46, Le32(0));
  // The sixteen addresses lie at 300 to 363, clear of the directory and of the strip at 600. A
  // walk that followed each of them without a limit would multiply by sixteen at every level and
  // never finish; the case expects the same answer as for the plain file.
  for (int i = 0; i < 16; ++i) Put(b, 300 + 4 * size_t(i), Le32(8));
  return b;
}

// A compound file whose directory chain comes back to its own sector.
Bytes OleLoopingDirectory() {
  // Sectors start at 512 and the table of chains is the first of them, so the four bytes at 512 +
  // 4 are the link of sector 1, here set to 1. A walk that only waits for the end of the chain
  // would not return; the case expects the type and size of the unlooped file.
  Bytes b = Ole({}, "Microsoft Word 8.0");
  Put(b, 512 + 4, Le32(1));
  return b;
}

// The size is read from the field at 124, not from the 512 bytes present, so a case can state
// 100,000 cheaply.
Bytes Dbx(uint32_t size) {
  Bytes b = {0xCF, 0xAD, 0x12, 0xFE};
  Put(b, 124, Le32(size));
  b.resize(512, 0);
  return b;
}

// ---- Archives, images, databases, documents, programs ----

Bytes Cab(uint32_t size, uint16_t flags, const std::vector<std::string>& names = {}) {
  // The 36-byte header and one 8-byte folder entry put the first file entry at 44. An entry is 16
  // bytes, the name and a zero; the listing has to step over these by the name's length, as the
  // names differ in length. The stated size is independent of the bytes written.
  Bytes b = Text("MSCF");
  Put(b, 8, Le32(size));
  Put(b, 16, Le32(44));  // first file entry
  Put(b, 24, {0x03, 0x01});
  Put(b, 28, Le16(uint16_t(names.size())));
  Put(b, 30, Le16(flags));
  b.resize(44, 0);
  for (const auto& name : names) {
    b.resize(b.size() + 16, 0x01);
    b = Concat(b, Text(name));
    b.push_back(0);
  }
  b.resize(std::max<size_t>(b.size(), 512), 0);
  return b;
}

// A primary volume descriptor; the image is found at it.
Bytes IsoDescriptor(uint32_t blocks, uint16_t blockSizeLe, uint16_t blockSizeBe) {
  // Both numbers are stored twice, little-endian and then big-endian. Taking the two block sizes
  // as separate arguments lets a case make the copies disagree. 1000 blocks of 2048 give the
  // expected 2,048,000 bytes.
  Bytes b = {0x01, 'C', 'D', '0', '0', '1', 0x01};
  Put(b, 80, Le32(blocks));
  Put(b, 84, Be32(blocks));
  Put(b, 128, Le16(blockSizeLe));
  Put(b, 130, Be16(blockSizeBe));
  b.resize(2048, 0);
  return b;
}

// Records have an even length: 33 bytes and the name, with one more zero when the name's length is
// even. README.TXT;1 has 12 characters and gives 46; SETUP.EXE;1 has 11 and gives 44. The total is
// kept in one byte, which limits the name.
Bytes IsoRecord(const std::string& name) {
  Bytes r(33, 0);
  r[0] = uint8_t(33 + name.size() + (name.size() % 2 == 0 ? 1 : 0));
  r[32] = uint8_t(name.size());
  r = Concat(r, Text(name));
  r.resize(r[0], 0);
  return r;
}

// A whole image: root directory at sector 20 with the given names.
Bytes IsoImage(const std::vector<std::string>& names) {
  // 21 sectors of 2048 bytes: the descriptor at 0x8000, which is sector 16, and the root directory
  // in the last one, at sector 20.
  Bytes b(21 * 2048, 0);
  Bytes pvd = IsoDescriptor(21, 2048, 2048);
  pvd[156] = 0x22;
  Put(pvd, 158, Le32(20));
  Put(b, 0x8000, pvd);
  // A directory begins with the records for itself and its parent, named by the single bytes 0 and
  // 1. The expected listings leave both out.
  Bytes dir = Concat(IsoRecord(std::string(1, '\0')), IsoRecord(std::string(1, '\1')));
  for (const auto& n : names) dir = Concat(dir, IsoRecord(n));
  Put(b, 20 * 2048, dir);
  return b;
}

Bytes GzipHeader(uint8_t flags) {
  Bytes b = {0x1F, 0x8B, 0x08, flags, 0, 0, 0, 0, 0, 3};
  b.resize(600, 0xFF);  // no deflate stream ends here
  return b;
}

// Makes a real stream, unlike the header above, so that its end can be found by unpacking it. The
// case computes its expected size with a second call on the same text, which holds because the
// same input and settings give the same bytes.
Bytes Gzip(const Bytes& data) {
  z_stream z{};
  // Adding 16 to the window bits asks zlib for the gzip header and trailer in place of its own.
  // The zeroed structure selects zlib's default allocators.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, uLong(data.size())) + 32);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  // One call is enough, because the output buffer is at least as large as deflateBound promises.
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The signature is 15 letters and a zero. The field holds the page size in two bytes, so 65536
// does not fit and is written as 1: two such pages make 131,072 bytes. A size of 1000 is no power
// of two and must be refused.
Bytes Sqlite(uint16_t pageSizeField, uint32_t pages) {
  Bytes b = Text("SQLite format 3");
  b.push_back(0);
  Put(b, 16, Be16(pageSizeField));
  Put(b, 28, Be32(pages));
  b.resize(100, 0);
  return b;
}

// No page count: pages of 512 bytes, a table leaf as the fourth page; the device ends
// after the file.
Bytes SqliteWalked() {
  // With a page count of zero the size has to come from the pages. The leaf (13) is the fourth
  // page, ending at 4 × 512 = 2048, and that is the expected size although the fifth page begins
  // with another page type, 2.
  Bytes b = Sqlite(512, 0);
  b.resize(6 * 512, 0);
  b[2 * 512] = 5;
  b[3 * 512] = 13;
  b[4 * 512] = 2;
  return b;
}

// The end mark starts exactly at eofAt, which must be at least 15 or the resize would cut the
// header. With a tail of one line feed the file ends at 10000 + 4 + 1 = 10005. The filler letter
// appears in no mark.
Bytes Pdf(const std::string& tail, size_t eofAt) {
  Bytes b = Text("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  b.resize(eofAt, 'x');
  return Concat(b, Text("%EOF" + tail));
}

// A body of "%" signs (each the first byte of an end mark) holding a false end.
Bytes PercentPdf() {
  Bytes b = Pdf("\n", 10000);
  // The filling begins at 15, just after the two header lines, and stops before the real mark at
  // 10000. The false mark at 5000 is followed by text, so the search has to go on past it, and do
  // so among thousands of bytes that each could begin a mark.
  std::fill(b.begin() + 15, b.begin() + 10000, '%');
  const Bytes decoy = Text("%EOF\nxyz");
  std::copy(decoy.begin(), decoy.end(), b.begin() + 5000);
  return Concat(b, {0});
}

// A document followed by other bytes up to the next sector and one more, then the next
// document, which ends with zeros.
Bytes PdfThenNext(Bytes first) {
  // Rounds up to a sector and adds another, so the next document starts on a boundary with no
  // zeros in between: 10015 bytes become 10240 + 512 = 10752. The first document must still end at
  // its own last mark and line break, 10000 + 4 + 2 = 10006, not where the next begins.
  first.resize((first.size() + 511) / 512 * 512 + 512, 'y');
  return Concat(Concat(first, Pdf("\n", 6000)), {0});
}

Bytes LinearizedPdf() {
  // The dictionary states the length of the whole document as 52340, and that is the size expected
  // although just 600 bytes are written and no end mark is among them.
  Bytes b = Text("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Linearized 1 /L 52340 /H [ 500 100 ] /O 3 >>\nendobj\n");
  b.resize(600, ' ');
  return b;
}

// Plain lines of less than 80 characters with varied letters and no semicolons, so it passes as
// text without looking like a table. Expected sizes are computed from it, so its wording can
// change as long as it keeps these traits.
std::string Prose() {
  return "It was a bright cold day in April, and the clocks were striking thirteen.\n"
         "Winston Smith, his chin nuzzled into his breast in an effort to escape the\n"
         "vile wind, slipped quickly through the glass doors of Victory Mansions,\n"
         "though not quickly enough to prevent a swirl of gritty dust from entering\n"
         "along with him. The hallway smelt of boiled cabbage and old rag mats.\n";
}

// Compound files made with nothing but other directory names keep one size, 5632, so these cases
// tell the types apart by names alone: a presentation wins over a workbook in either order, and a
// file with no known name is still accepted under a general extension.
INSTANTIATE_TEST_SUITE_P(
    Containers, ClassRules,
    testing::Values(
        ClassCase{"ole_word_summary", Make<CFileOfficeSupport>(),
                  [] { return Ole({}, "Microsoft Word 8.0"); }, {true, 5632, "doc", true}},
        ClassCase{"ole_difat_51", Make<CFileOfficeSupport>(), [] { return Ole({}, "", 51); }, {false, -1, "", false}},
        ClassCase{"ole_nothing_known", Make<CFileOfficeSupport>(),
                  [] { return Ole({"Contents1"}); }, {true, 5632, "ole", true}},
        ClassCase{"ole_workbook_then_powerpoint", Make<CFileOfficeSupport>(),
                  [] { return Ole({"Workbook", "PowerPoint Document"}); }, {true, 5632, "ppt", true}},
        ClassCase{"ole_powerpoint_then_workbook", Make<CFileOfficeSupport>(),
                  [] { return Ole({"PowerPoint Document", "Workbook"}); }, {true, 5632, "ppt", true}},
        ClassCase{"ole_directory_loops", Make<CFileOfficeSupport>(),
                  [] { return OleLoopingDirectory(); }, {true, 5632, "doc", true}},
        ClassCase{"ole_thumbnail_cache", Make<CFileOfficeSupport>(),
                  [] { return Ole({"1", "Catalog"}); }, {true, 5632, "db", true}},
        ClassCase{"zip_two_stored", Make<CFileZipSupport>(),
                  [] { return Zip({{"a.txt", Bytes(100, 'a')}, {"b.txt", Bytes(100, 'b')}}); },
                  {true, 394, "zip", true}},
        ClassCase{"zip_mimetype_odt", Make<CFileZipSupport>(),
                  [] {
                    // The type is stated by the first member, whose stored content can be read
                    // without unpacking. The size is left open, since this case is about the
                    // extension.
                    return Zip({{"mimetype", Text("application/vnd.oasis.opendocument.text")},
                                {"content.xml", Bytes(10, 'x')}});
                  },
                  {true, -2, "odt", true}},
        ClassCase{"zip_content_types_docx", Make<CFileZipSupport>(),
                  [] { return Zip({{"[Content_Types].xml", Text("<Override PartName=\"/word/document.xml\"/>")}}); },
                  {true, -2, "docx", true}},
        ClassCase{"zip_garbage_after_first", Make<CFileZipSupport>(),
                  [] { return Zip({{"a.txt", Bytes(100, 'a')}}, true); }, {true, 135, "zip", true}}),
    [](const testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

// The expected sizes come from the headers where the file states more than it holds, as the Flash
// files and the mailbox do. The looping directory must give the same answer as the plain picture.
INSTANTIATE_TEST_SUITE_P(
    ContentTested, ClassRules,
    testing::Values(
        ClassCase{"mp4_isom", Make<CFileMovSupport>(), [] { return Mp4("isom", 1000); }, {true, 101024, "mp4", true}},
        ClassCase{"mp4_unknown_brand", Make<CFileMovSupport>(),
                  [] { return Mp4("abcd", 1000); }, {false, -1, "", false}},
        ClassCase{"mp4_moov_too_large", Make<CFileMovSupport>(),
                  [] { return Mp4("isom", 20000000); }, {true, 24, "mp4", true}},
        ClassCase{"gif_one_image", Make<CFileGifSupport>(), [] { return Gif(true); }, {true, 47, "gif", true}},
        ClassCase{"gif_without_trailer", Make<CFileGifSupport>(), [] { return Gif(false); }, {true, 46, "gif", true}},
        ClassCase{"swf_plain", Make<CFileSwfSupport>(),
                  [] { return Swf('F', 10, 5000, 0); }, {true, 5000, "swf", true}},
        ClassCase{"swf_plain_xmin_10", Make<CFileSwfSupport>(),
                  [] { return Swf('F', 10, 5000, 10); }, {false, -1, "", false}},
        ClassCase{"swf_compressed", Make<CFileSwfSupport>(),
                  [] { return Swf('C', 10, 5000, 0); }, {true, 5000, "swf", true}},
        ClassCase{"swf_compressed_version_5", Make<CFileSwfSupport>(),
                  [] { return Swf('C', 5, 5000, 0); }, {false, -1, "", false}},
        ClassCase{"tiff_nikon", Make<CFileCameraSupport>(), [] { return Tiff("NIKON CORPORATION", 1000, 11999000); },
                  {true, 12000000, "nef", true}},
        ClassCase{"tiff_sony_model", Make<CFileCameraSupport>(), [] { return Tiff("SONY ILCE-7", 1000, 11999000); },
                  {false, -1, "", false}},
        ClassCase{"tiff_plain", Make<CFileCameraSupport>(),
                  [] { return Tiff("", 600, 400); }, {true, 6120, "tif", true}},
        ClassCase{"tiff_sub_ifds_loop", Make<CFileCameraSupport>(),
                  [] { return TiffSubIfdLoop(); }, {true, 6120, "tif", true}},
        ClassCase{"dbx_too_small", Make<CFileOutlookSupport>(), [] { return Dbx(100); }, {false, -1, "", false}},
        ClassCase{"dbx", Make<CFileOutlookSupport>(), [] { return Dbx(100000); }, {true, 100000, "dbx", true}}),
    [](const testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

// The disc images are placed 0x8000 further on because the descriptor lies that far into an image
// and the reader starts at the descriptor; at 4096 there is no room before it and the answer must
// be no. Sixteen blocks end at 32768, before the descriptor itself could lie within them. In the
// update case the last mark ends at 10000 + 4 + 8 + 5 + 1 = 10018.
INSTANTIATE_TEST_SUITE_P(
    Archives, ClassRules,
    testing::Values(
        ClassCase{"cab_1_3", Make<CFileCabSupport>(), [] { return Cab(70000, 0); }, {true, 70000, "cab", true}},
        ClassCase{"cab_flags_5", Make<CFileCabSupport>(), [] { return Cab(70000, 5); }, {false, -1, "", false}},
        ClassCase{"iso_2048000", Make<CFileISOSupport>(),
                  [] { return IsoDescriptor(1000, 2048, 2048); }, {true, 2048000, "iso", true},
                  0x8000 + 4096},
        ClassCase{"iso_block_sizes_differ", Make<CFileISOSupport>(), [] { return IsoDescriptor(1000, 2048, 512); },
                  {false, -1, "", false}, 0x8000 + 4096},
        ClassCase{"iso_too_small", Make<CFileISOSupport>(),
                  [] { return IsoDescriptor(16, 2048, 2048); }, {false, -1, "", false},
                  0x8000 + 4096},
        ClassCase{"iso_too_near_the_device_start", Make<CFileISOSupport>(),
                  [] { return IsoDescriptor(1000, 2048, 2048); },
                  {false, -1, "", false}, 4096},
        ClassCase{"rar_one_file", Make<CFileRarSupport>(), [] { return Rar({std::string(8, 'n')}, 1000, true); },
                  {true, 1067, "rar", true}},
        ClassCase{"rar_without_end", Make<CFileRarSupport>(), [] { return Rar({std::string(8, 'n')}, 1000, false); },
                  {false, -1, "", false}},
        ClassCase{"gzip_header_only", Make<CFileGZipSupport>(),
                  [] { return GzipHeader(0); }, {true, 1833906, "tgz", true}},
        ClassCase{"gzip_flags_32", Make<CFileGZipSupport>(), [] { return GzipHeader(32); }, {false, -1, "", false}},
        ClassCase{"gzip_whole_stream", Make<CFileGZipSupport>(), [] { return Gzip(Text(Prose() + Prose())); },
                  {true, int64_t(Gzip(Text(Prose() + Prose())).size()), "tgz", true}},
        ClassCase{"sqlite_page_count", Make<CFileSqlSupport>(),
                  [] { return Sqlite(4096, 25); }, {true, 102400, "db", true}},
        ClassCase{"sqlite_page_size_65536", Make<CFileSqlSupport>(),
                  [] { return Sqlite(1, 2); }, {true, 131072, "db", true}},
        ClassCase{"sqlite_page_size_1000", Make<CFileSqlSupport>(),
                  [] { return Sqlite(1000, 25); }, {false, -1, "", false}},
        ClassCase{"sqlite_walk_to_the_device_end", Make<CFileSqlSupport>(),
                  [] { return SqliteWalked(); }, {true, 2048, "db", true}},
        ClassCase{"pdf_eof_then_zero", Make<CFilePDFSupport>(),
                  [] { return Concat(Pdf("\n", 10000), {0}); }, {true, 10005, "pdf", true}},
        ClassCase{"pdf_eof_then_text", Make<CFilePDFSupport>(),
                  [] { return Concat(Pdf("\nmore text", 10000), Bytes(4096, 'y')); },
                  {true, -1, "pdf", false}},
        ClassCase{"pdf_end_among_percent_signs", Make<CFilePDFSupport>(),
                  [] { return PercentPdf(); }, {true, 10005, "pdf", true}},
        ClassCase{"pdf_linearized", Make<CFilePDFSupport>(),
                  [] { return LinearizedPdf(); }, {true, 52340, "pdf", true}},
        ClassCase{"pdf_ends_before_the_next_document", Make<CFilePDFSupport>(),
                  [] { return PdfThenNext(Pdf("\r\nold bytes", 10000)); }, {true, 10006, "pdf", true}},
        ClassCase{"pdf_update_ends_at_its_last_mark", Make<CFilePDFSupport>(),
                  [] { return PdfThenNext(Pdf("\nupdate\n%%EOF\nold bytes", 10000)); }, {true, 10018, "pdf", true}},
        ClassCase{"pe_program", Make<CFileExeSupport>(), [] { return Pe(0x0102); }, {true, 1536, "exe", true}},
        ClassCase{"pe_library", Make<CFileExeSupport>(), [] { return Pe(0x2102); }, {false, -1, "", false}}),
    [](const testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

// The first line decides before the content does: a script with prose below it is a script, and a
// line naming both perl and ruby gives ruby. The mail states 1234 bytes after its own 5-byte first
// line, hence 1239, more than is really there. Nine characters before the first control byte are
// too few to be text.
INSTANTIATE_TEST_SUITE_P(
    Text, ClassRules,
    testing::Values(
        ClassCase{"bash_header_wins", Make<CFileTextSupport>(), [] { return Text("#!/bin/bash\n" + Prose()); },
                  {true, int64_t(12 + Prose().size()), "sh", true}},
        ClassCase{"sh_then_zero", Make<CFileTextSupport>(),
                  [] { return Concat(Text("#!/bin/sh"), {0}); }, {false, -1, "", false}},
        ClassCase{"python_script", Make<CFileTextSupport>(), [] { return Text("#!/usr/bin/env python3\n" + Prose()); },
                  {true, -2, "py", true}},
        ClassCase{"perl_and_ruby", Make<CFileTextSupport>(), [] { return Text("#!/usr/bin/perl ruby\n" + Prose()); },
                  {true, -2, "rb", true}},
        ClassCase{"prose", Make<CFileTextSupport>(),
                  [] { return Text(Prose()); }, {true, int64_t(Prose().size()), "txt", true}},
        ClassCase{"one_letter", Make<CFileTextSupport>(),
                  [] {
                    // 26 lines of 80 bytes, 2080 in all: length and line feeds are those of a
                    // text, and the single letter throughout is what differs.
                    std::string s;
                    for (int i = 0; i < 26; ++i) s += std::string(79, 'a') + "\n";
                    return Text(s);
                  },
                  {false, -1, "", false}},
        ClassCase{"no_line_feed", Make<CFileTextSupport>(),
                  [] { return Text(std::string(600, 'x') + Prose()); }, {false, -1, "", false}},
        ClassCase{"semicolons", Make<CFileTextSupport>(),
                  [] {
                    // Lines such as name3;21;x, with two semicolons in each of the twelve: it is
                    // the steady count that makes a table of them.
                    std::string s;
                    for (int i = 0; i < 12; ++i) s += "name" + std::to_string(i) + ";" + std::to_string(i * 7) + ";x\n";
                    return Text(s);
                  },
                  {true, -2, "csv", true}},
        ClassCase{"mail_with_byte_count", Make<CFileTextSupport>(),
                  [] { return Text("1234\nReturn-Path: <a@b.c>\n" + Prose()); },
                  {true, 1239, "emlx", true}},
        ClassCase{"nine_characters", Make<CFileTextSupport>(),
                  [] { return Concat(Text("abc\ndefgh"), {0x01, 'x', 'y'}); },
                  {false, -1, "", false}}),
    [](const testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

// This call gets a header and no reader, so it has no way to refuse: 512 is the answer for a
// header that does not hold up, be it an odd info size or a stated size as small as 64.
TEST(BmpClass, SizeAtOnceFromTheHeader) {
  CFileBmpSupport bmp;
  Bytes good = Bmp(1000000, 54, 40), odd = Bmp(1000000, 54, 20), small = Bmp(64, 54, 40);
  EXPECT_EQ(bmp.GetFileSizeAtOnce(good.data()), 1000000);
  EXPECT_EQ(bmp.GetFileSizeAtOnce(odd.data()), 512);
  EXPECT_EQ(bmp.GetFileSizeAtOnce(small.data()), 512);
}

// The third byte holds the bit rate in its upper half, then two bits of sampling rate and the
// padding bit. 0x90 is 128 kbit/s at 44.1 kHz, 417 bytes, and 0x92 adds one of padding; 0xE4 is
// 320 kbit/s at 48 kHz, 144 × 320000 / 48000 = 960. 0xF0 and 0x9C use the reserved values of rate
// and sampling, and the answer 0 tells a walk over frames to stop.
TEST(Mp3Class, FrameLengths) {
  const uint8_t f128[] = {0xFF, 0xFB, 0x90, 0x64}, f128pad[] = {0xFF, 0xFB, 0x92, 0x64},
                f320_48k[] = {0xFF, 0xFB, 0xE4, 0x00}, bad[] = {0xFF, 0xFB, 0xF0, 0x00}, badRate[] = {0xFF, 0xFB, 0x9C, 0};
  EXPECT_EQ(CFileMP3Support::CalcFrameSize(f128), 417u);
  EXPECT_EQ(CFileMP3Support::CalcFrameSize(f128pad), 418u);
  EXPECT_EQ(CFileMP3Support::CalcFrameSize(f320_48k), 960u);
  EXPECT_EQ(CFileMP3Support::CalcFrameSize(bad), 0u);
  EXPECT_EQ(CFileMP3Support::CalcFrameSize(badRate), 0u);
}

// The header's address points 30 bytes before the bitmap's entry, so 70 is stored for an entry at
// 100. The entry is the type 2, the start and the length; the bit count goes into the first two
// bytes at start.
Bytes DwgWithPreview(int16_t bits, uint32_t start, uint32_t n, size_t total) {
  Bytes b(total, 0);
  PutText(b, 0, "AC1015");
  const uint32_t a = 100;
  Put(b, 13, Le32(a - 30));
  b[a] = 2;
  Put(b, a + 1, Le32(start));
  Put(b, a + 5, Le32(n));
  // Without this condition a start beyond the end, as in the case with 700 in 600 bytes, would
  // make the write lengthen the file and spoil what the case is for.
  if (start + 2 <= total) Put(b, start, Le16(uint16_t(bits)));
  // The bytes count upwards, so a copy taken from a shifted place would not compare equal.
  for (uint32_t i = start + 2; i < start + n && i < total; ++i) b[i] = uint8_t(i);
  return b;
}

TEST(CadClass, PreviewBitmapFromTheDrawing) {
  CFileCADSupport cad;
  Bytes file = DwgWithPreview(8, 200, 300, 600);
  unsigned char* out = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(cad.GetPreviewData(file.data(), int64_t(file.size()), &out, &length));
  // At 8 bits there is a palette of 256 entries of 4 bytes: 300 + 1024 + 54 = 1378 is the number
  // stored in the header, and the buffer is 14 bytes longer. The pixel offset checked below is 54
  // + 1024 = 1078.
  const uint32_t F = 300 + 4 * 256 + 54;
  EXPECT_EQ(length, F + 14);
  EXPECT_EQ(out[0], 'B');
  EXPECT_EQ(out[1], 'M');
  EXPECT_EQ(uint32_t(out[2] | out[3] << 8 | out[4] << 16 | out[5] << 24), F);
  EXPECT_EQ(uint32_t(out[10] | out[11] << 8), 1078u);
  EXPECT_EQ(std::memcmp(out + 14, file.data() + 200, 300), 0);
  // The buffer belongs to the caller and comes from the C allocator, so it has to be given back
  // with free and not delete.
  std::free(out);

  Bytes direct = DwgWithPreview(24, 200, 300, 600);
  ASSERT_TRUE(cad.GetPreviewData(direct.data(), int64_t(direct.size()), &out, &length));
  // 24-bit pixels carry their colours themselves, so no palette is counted: 300 + 54 + 14 = 368.
  EXPECT_EQ(length, 300u + 54 + 14);
  std::free(out);

  // Addresses that leave the file, negative bit counts and bad magic give nothing.
  struct Bad {
    const char* name;
    Bytes file;
  };
  Bytes badMagic = DwgWithPreview(8, 200, 300, 600);
  badMagic[0] = 'X';
  Bytes farAddress = DwgWithPreview(8, 200, 300, 600);
  // Thirty added to this address in 32 bits wraps to 14, which lies within the file; the sum must
  // be checked in a wider type or before adding.
  Put(farAddress, 13, Le32(0xFFFFFFF0u));
  // 401 bytes from 200 pass the end of the 600 by just one, which tests the exact bound. The
  // negative count would be a huge one if it were read as unsigned.
  for (const Bad& bad : {Bad{"start past end", DwgWithPreview(8, 700, 10, 600)},
                         Bad{"length past end", DwgWithPreview(8, 200, 401, 600)},
                         Bad{"zero length", DwgWithPreview(8, 200, 0, 600)},
                         Bad{"negative bits", DwgWithPreview(-3, 200, 300, 600)}, Bad{"magic", badMagic},
                         Bad{"address", farAddress}}) {
    SCOPED_TRACE(bad.name);
    // A value that is not null goes in, so the null found afterwards proves that a refusal clears
    // the pointer; a caller that frees it in any event then does no harm.
    out = reinterpret_cast<unsigned char*>(1);
    EXPECT_FALSE(cad.GetPreviewData(const_cast<uint8_t*>(bad.file.data()), int64_t(bad.file.size()), &out, &length));
    EXPECT_EQ(out, nullptr);
  }
}

// Listings of names, in memory (preview data) and through a reader (thumbnail data).
struct ListingCase {
  // The two expected listings are kept apart because the two ways of listing need not agree, as
  // the RAR case shows.
  const char* name;
  std::function<CFileSupportPtr()> make;
  Bytes file;
  const char* hint;
  std::string preview;    // empty: answers no
  std::string thumbnail;  // empty: answers no
};

void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.name; }

class Listings : public testing::TestWithParam<ListingCase> {};

// Runs one object through both ways, first over the bytes in memory and then through a reader on
// an image. Both listings are read as C strings, so they must end in a zero.
TEST_P(Listings, NamesOneALine) {
  const ListingCase& c = GetParam();
  auto support = c.make();
  // The hint must be in place before either call, since it can turn a listing off: the document
  // case expects none from an archive that would otherwise list. Copying 20 characters also clears
  // what a shorter hint leaves over.
  std::strncpy(support->ExtHint, c.hint, 20);
  Bytes file = c.file;
  unsigned char* out = nullptr;
  uint32_t length = 1;
  const bool answer = support->GetPreviewData(file.data(), int64_t(file.size()), &out, &length);
  EXPECT_EQ(answer, !c.preview.empty());
  if (answer) {
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), c.preview);
  }
  // Also reached after a refusal, so the pointer has to be null or a buffer to free by then.
  std::free(out);

  test::TempDir dir;
  const std::string image = dir.file("listing.img");
  test::MakeSparse(image, file.size() + 8192);
  test::WriteAt(image, 4096, file);
  CDiskMappingPointer reader(image.c_str(), 4096, 0, 0, 512, 512, true);
  // The pointer still holds the buffer just freed; left as it is, a refusal that did not touch it
  // would lead to freeing it twice.
  out = nullptr;
  length = 1;
  const bool thumb = support->GetThumbnailData(reader, int64_t(file.size()), &out, &length);
  EXPECT_EQ(thumb, !c.thumbnail.empty());
  if (thumb) {
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), c.thumbnail);
  }
  std::free(out);
}

// Each member sits in a folder of its own with a 60-letter name, and a listing shows the folder
// and a line feed, 61 characters. Eight make 488; a ninth would make 549, past the 510, so it is
// left out whole and not cut.
Bytes LongNamesZip() {
  std::vector<std::pair<std::string, Bytes>> members;
  for (int i = 0; i < 20; ++i) members.push_back({std::string(60, char('a' + i)) + "/x", Bytes(3, 'z')});
  return Zip(members);
}

// Members in a folder are listed by the folder's name. In the RAR case the listing from memory
// joins only neighbours, so dir comes back after c.txt, while the one through the reader names it
// once. The cabinet listing gives the name after the last backslash and ends its lines with a
// carriage return as well.
INSTANTIATE_TEST_SUITE_P(
    Formats, Listings,
    testing::Values(
        ListingCase{"cab", Make<CFileCabSupport>(), Cab(600, 0, {"a\\b.txt", "c.doc"}), "", "b.txt\r\nc.doc\r\n",
                    "b.txt\r\nc.doc\r\n"},
        ListingCase{"iso", Make<CFileISOSupport>(), IsoImage({"README.TXT;1", "SETUP.EXE;1"}), "",
                    "README.TXT;1\nSETUP.EXE;1\n", "README.TXT;1\nSETUP.EXE;1\n"},
        ListingCase{"rar", Make<CFileRarSupport>(), Rar({"dir\\a.txt", "dir\\b.txt", "c.txt", "dir\\d.txt"}, 10, true),
                    "", "dir\nc.txt\ndir\n", "dir\nc.txt\n"},
        ListingCase{"zip", Make<CFileZipSupport>(),
                    Zip({{"a/1.txt", Bytes(5, '1')}, {"a/2.txt", Bytes(5, '2')}, {"b.txt", Bytes(5, 'b')}}), "",
                    "a\nb.txt\n", "a\nb.txt\n"},
        ListingCase{"zip_document", Make<CFileZipSupport>(), Zip({{"word/document.xml", Bytes(5, '1')}}), "docx", "",
                    ""},
        // Eight 61-character names fill the 510 characters the listing holds.
        ListingCase{"zip_names_past_510_characters", Make<CFileZipSupport>(), LongNamesZip(), "",
                    [] {
                      std::string s;
                      for (int i = 0; i < 8; ++i) s += std::string(60, char('a' + i)) + "\n";
                      return s;
                    }(),
                    [] {
                      std::string s;
                      for (int i = 0; i < 8; ++i) s += std::string(60, char('a' + i)) + "\n";
                      return s;
                    }()}),
    [](const testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

// What one scan learns of where marks lie answers each question, forward or back, as a
// search of its own would, in sparse and crowded stretches alike, whatever the order of
// the places asked about after the floor (documents held in others ask about places
// before those asked last) or of the floors themselves, and examines the bytes about once.
TEST(KnownMarksTest, AnswersAsASearchOfItsOwn) {
  // A fixed seed makes the marks and questions the same in each run, so the question number in a
  // failure message is enough to meet it again.
  std::mt19937_64 rng(3);
  std::vector<int64_t> marks;
  for (int64_t at = 0; at < (8 << 20);) {
    // The kind of stretch is taken from the place before the step, so a long step may carry the
    // next mark into another stretch. The last mark may lie at or past 8 MiB.
    const bool crowded = (at >> 20) % 3 == 1;  // every third MiB holds a mark every few bytes
    at += crowded ? int64_t(1 + rng() % 16) : int64_t(1 + rng() % 400000);
    marks.push_back(at);
  }
  int64_t examined = 0, furthest = 0;
  // The search handed to the object under test: the first mark in the half-open range from a to b,
  // or -1. It charges the whole range even when the mark comes early, so questions that search a
  // stretch again show up in the total.
  const auto first = [&](int64_t a, int64_t b) {
    examined += b - a;
    const auto it = std::lower_bound(marks.begin(), marks.end(), a);
    return it != marks.end() && *it < b ? *it : int64_t(-1);
  };
  const auto last = [&](int64_t a, int64_t b) {
    const auto it = std::lower_bound(marks.begin(), marks.end(), b);
    const int64_t hit = it != marks.begin() && *std::prev(it) >= a ? *std::prev(it) : -1;
    // A search from the back stops at its mark, so only the bytes from there to b are charged, or
    // the whole range when there is none.
    examined += b - (hit >= 0 ? hit : a);
    return hit;
  };
  KnownMarks known;
  int64_t floor = 0;
  // The last questions come now and then from a document before the last one asked about
  // (out of the scan's order): answered still, what was learnt is searched again.
  int64_t examinedInOrder = 0, furthestInOrder = 0;
  for (int q = 0; q < 3000; ++q) {
    if (q == 2700) examinedInOrder = examined, furthestInOrder = furthest;
    // The floor rises by up to 2999 a question. From question 2700 on, every fiftieth halves it
    // instead, which happens six times, the first at 2749.
    floor = q >= 2700 && q % 50 == 49 ? floor / 2 : floor + int64_t(rng() % 3000);
    // The floor is told before the question, and the ranges below start at or above it; what lies
    // before it may be forgotten.
    known.Floor(floor);
    const int64_t from = floor + int64_t(rng() % (1 << 20)), to = from + int64_t(rng() % (3 << 20));
    furthest = std::max(furthest, to);
    // Forward and backward questions take turns on one object, so what one kind has learnt is put
    // to use, and to the test, by the other.
    if (q % 2 == 0) {
      const auto next = std::lower_bound(marks.begin(), marks.end(), from);
      const int64_t want = next != marks.end() && *next < to ? *next : -1;
      ASSERT_EQ(known.First(from, to, first), want) << "question " << q << " from " << from << " to " << to;
    } else {
      const auto next = std::lower_bound(marks.begin(), marks.end(), to);
      const int64_t want = next != marks.begin() && *std::prev(next) >= from ? *std::prev(next) : -1;
      ASSERT_EQ(known.Last(from, to, last), want) << "question " << q << " from " << from << " to " << to;
    }
  }
  // Each byte up to the furthest place may be charged about twice. The count was taken before the
  // floors began to jump back, since searching again is allowed there.
  EXPECT_LE(examinedInOrder, 2 * furthestInOrder);
}

// What one scan learns of the objects stating lengths answers each stream as a reading of
// its own would (the first object of the number after the data, however far, that ends
// the data at a stream end), whether documents ask in rising order or one held in
// another asks about a place before those asked about last, or documents come out of
// order, with the objects of one number and length coming in runs; and examines each byte
// about once.
TEST(StatedLengthsTest, AnswersAsAReadingOfItsOwn) {
  // The seed is fixed here as well. Objects and ends share one rising sequence of places, a third
  // of them ends, and the objects come out sorted, as the search in examine needs.
  std::mt19937_64 rng(5);
  constexpr int64_t kSize = 8 << 20;
  std::vector<StatedLengths::Object> objects;  // in order
  std::set<int64_t> ends;                      // where "endstream" starts
  for (int64_t at = 0; at < kSize; at += int64_t(1 + rng() % 3000)) {
    if (rng() % 3 == 0) {
      ends.insert(at);
    } else {
      // Few numbers and two generations make many objects compete for a question, and a quarter of
      // them state the same length of 7, which gives the runs of equal statements.
      const int64_t object = int64_t(rng() % 8), length = int64_t(rng() % 4 == 0 ? 7 : rng() % 200000);
      objects.push_back({at, object, int64_t(rng() % 2), length});
    }
  }
  // Up to two bytes may stand between the data and the end, room for a line break. With data at
  // 1000 and a length of 7, an end starting at 1007, 1008 or 1009 fits; one at 1010 does not.
  const auto endsAt = [&](int64_t data, int64_t length) {
    const auto it = ends.lower_bound(data + length);
    return it != ends.end() && *it <= data + length + 2;
  };
  int64_t examined = 0;
  // Adds the objects from a up to but not including b to the list without clearing it, in rising
  // order, and charges the whole range.
  const auto examine = [&](int64_t a, int64_t b, std::vector<StatedLengths::Object>& found) {
    examined += b - a;
    auto it = std::lower_bound(objects.begin(), objects.end(), a,
                               [](const StatedLengths::Object& o, int64_t at) { return o.at < at; });
    for (; it != objects.end() && it->at < b; ++it) found.push_back(*it);
  };
  // A stream whose data ends at one of the ends, asking for an object of its number.
  StatedLengths lengths;
  int64_t floor = 0;
  // The last questions come now and then from a document before the last one asked about
  // (out of the scan's order): answered still, what was learnt is examined again.
  int64_t examinedInOrder = 0;
  for (int q = 0; q < 4000; ++q) {
    if (q == 3600) examinedInOrder = examined;
    floor = q >= 3600 && q % 50 == 49 ? floor / 2 : floor + int64_t(rng() % 2000);
    lengths.Floor(floor);
    // Every fifth question looks up to 300,000 bytes ahead and the others stay within 3000, so a
    // question is often followed by one about an earlier place.
    const int64_t data = floor + int64_t(rng() % (q % 5 == 0 ? 300000 : 3000));
    const StatedLengths::Question question{data, kSize, int64_t(rng() % 8), int64_t(rng() % 2)};
    int64_t want = -1;
    for (const auto& o : objects) {
      if (o.at <= data || o.object != question.object || o.generation != question.generation) continue;
      // The plain reading that sets the expected answer: the object must lie past the data it
      // describes, the length must fit before the end of the scan, and an end must follow. The
      // first object to meet all three wins; one that fails is passed over, not taken as a reason
      // to give up.
      if (o.at > data + o.length && o.length < kSize - data && endsAt(data, o.length)) {
        want = o.length;
        break;
      }
    }
    ASSERT_EQ(lengths.Find(question, examine, endsAt), want) << "question " << q << " at " << data;
  }
  // Bounded by the size of the whole stretch, since a single question may have to read on to the
  // end to find its object or to learn that there is none.
  EXPECT_LE(examinedInOrder, 2 * kSize);
}

// The file is its 32-byte header, then the offset and the size stored at 12 and 20: 32 + 1000 +
// 100 = 1132. An unknown minor version gives the fallback of 512.
TEST(ArchiveClasses, SevenZipSizeFromTheHeader) {
  CFile7zSupport sevenZip;
  Bytes h = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 3};
  Put(h, 12, Le64(1000));
  Put(h, 20, Le64(100));
  h.resize(32, 0);
  EXPECT_EQ(sevenZip.GetFileSizeAtOnce(h.data()), 1132);
  Bytes v4 = h;
  v4[7] = 4;  // current 7-Zip
  EXPECT_EQ(sevenZip.GetFileSizeAtOnce(v4.data()), 1132);
  Bytes v5 = h;
  v5[7] = 5;
  EXPECT_EQ(sevenZip.GetFileSizeAtOnce(v5.data()), 512);
  Bytes huge = h;
  // The stored offset is 2^64 - 11; adding 132 to it would wrap to 121, a size that looks
  // harmless, so the fallback is expected instead.
  Put(huge, 12, Le64(~uint64_t(0) - 10));  // the sum would wrap
  EXPECT_EQ(sevenZip.GetFileSizeAtOnce(huge.data()), 512);
}

// Pairs each accepted opening with near misses. An atom of 7 bytes is shorter than its own 8-byte
// head, and one of size 1 keeps its real size in the next eight bytes, where 12 is less than the
// 16 bytes used so far.
TEST(ContentTests, ClaimTheirFormatsOnly) {
  struct Case {
    std::function<CFileSupportPtr()> make;
    Bytes bytes;
    bool claimed;
  };
  const std::vector<Case> cases = {
      {Make<CFileMovSupport>(), AtomHead(24, "ftyp"), true},
      {Make<CFileMovSupport>(), AtomHead(7, "ftyp"), false},
      {Make<CFileMovSupport>(), Concat(AtomHead(1, "ftyp"), Be64(12)), false},
      {Make<CFileGifSupport>(), Text("GIF87a"), true},
      {Make<CFileGifSupport>(), Text("GIF88a"), false},
      {Make<CFileSwfSupport>(), Text("CWS"), true},
      {Make<CFileCameraSupport>(), {0x4D, 0x4D, 0x00, 0x2A}, true},
      {Make<CFileCameraSupport>(), {0x4D, 0x4D, 0x2A, 0x00}, false},
      {Make<CFileOutlookSupport>(), Text("!BDN"), true},
      {Make<CFileTextSupport>(), Text("#EXTM3U\n"), true},
      {Make<CFileTextSupport>(), Concat(Text("#EXTM3U"), {0}), false},
      {Make<CFileTextSupport>(), Text("Plain words\n"), false},
  };
  for (const Case& c : cases) {
    Bytes bytes = c.bytes;
    // The call takes no length and may read this many bytes, so shorter openings are filled up.
    // The filler is a letter because zeros would themselves change the answer of the text class.
    bytes.resize(CFileSupport::kContentTestBytes, 'x');
    EXPECT_EQ(c.make()->GetComplexFileType(bytes.data()), c.claimed) << std::string(c.bytes.begin(), c.bytes.end());
  }
}

// The conversion also lowers the case. The result is the number of input bytes used, not of
// characters written: seven bytes become four. A character with no single-byte form stops it, so
// the third text gives ab and 2, and the c behind it is not reached.
TEST(TextClass, SingleByteText) {
  char out[16];
  const unsigned char e[] = {'C', 0xC3, 0xA9, 'Z', 0xE2, 0x80, 0x94, 0, 0, 0};
  EXPECT_EQ(UTF2Lat(out, e, 7), 7);
  EXPECT_STREQ(out, "c\xE9z\x97");
  const unsigned char chinese[] = {'a', 'b', 0xE4, 0xB8, 0xAD, 'c', 0, 0};
  EXPECT_EQ(UTF2Lat(out, chinese, 6), 2);
  EXPECT_STREQ(out, "ab");
  EXPECT_TRUE(is_ini("[Setup 1]\nx=1"));
  EXPECT_FALSE(is_ini("[ab]"));
  EXPECT_FALSE(is_ini("[abc"));
  std::string t = "  text  ";
  trim(t);
  EXPECT_EQ(t, "text");
}

// Here the caller owns the buffer and states its capacity, unlike the drawings and listings above,
// which return a buffer to be freed.
TEST(TextClass, PreviewCopiesIntoTheCallersBuffer) {
  CFileTextSupport text;
  struct Case {
    const char* name;
    std::string hint;
    std::string bytes;
    uint32_t capacity;
    std::string expected;  // the buffer's first `capacity` bytes
  };
  const std::vector<Case> cases = {
      {"rtf text, trimmed", "rtf", "{\\rtf1\\ansi   hello world  }", 16, "hello world"},
      {"rtf text cut at the capacity", "rtf", "{\\rtf1\\ansi hello world}", 5, "hello"},
      {"not rtf: the bytes", "rtf", "plain hello", 8, "plain he"},
      {"no hint: the bytes", "", "{\\rtf1 hello}", 8, "{\\rtf1 h"},
      {"utf-16 up to its first zero", "", std::string("\xFF\xFEh\0i\0", 6), 16, "\xFF\xFEh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte more than the capacity told to the class, and zero from the start, so the buffer
    // still ends in a zero when the class fills its capacity.
    std::vector<char> buffer(c.capacity + 1, 0);
    // The hint travels in the output buffer itself, so the class has to look at it before it
    // writes its text there.
    std::memcpy(buffer.data(), c.hint.data(), c.hint.size());
    unsigned char* out = reinterpret_cast<unsigned char*>(buffer.data());
    uint32_t capacity = c.capacity;
    std::string bytes = c.bytes;
    EXPECT_TRUE(text.GetPreviewData(bytes.data(), int64_t(bytes.size()), &out, &capacity));
    // The comparison stops at the capacity or at the first zero, whichever comes first. For the
    // UTF-16 bytes that is after three, the mark and the first letter.
    EXPECT_EQ(std::string(buffer.data(), strnlen(buffer.data(), c.capacity)), c.expected);
  }
  // With no room and no buffer the answer must be no, before anything is read from or written to
  // the null pointer.
  uint32_t none = 0;
  unsigned char* out = nullptr;
  std::string rtf = "{\\rtf1 x}";
  EXPECT_FALSE(text.GetPreviewData(rtf.data(), int64_t(rtf.size()), &out, &none));
}

}  // namespace
}  // namespace tovrel
