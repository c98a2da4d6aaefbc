// The image, drawing and audio classes on hand-made files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "engine/deepscan/CFileSupport.h"
#include "engine/deepscan/tests/deepscan_support.h"

namespace tovrel {
namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, size_t at, const Bytes& v) {
  if (b.size() < at + v.size()) b.resize(at + v.size());
  std::copy(v.begin(), v.end(), b.begin() + long(at));
}
void PutText(Bytes& b, size_t at, const std::string& s) { Put(b, at, Bytes(s.begin(), s.end())); }
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes Be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

Bytes PngChunk(const std::string& type, uint32_t length) {
  Bytes c = Be32(length);
  c.insert(c.end(), type.begin(), type.end());
  c.resize(c.size() + length + 4, 0x11);
  return c;
}

Bytes Png(const std::string& secondType) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (auto chunk : {PngChunk("IHDR", 13), PngChunk(secondType, 100), PngChunk("IEND", 0)})
    b.insert(b.end(), chunk.begin(), chunk.end());
  return b;
}

Bytes Jpeg(uint16_t height, uint16_t width, bool withEnd, size_t size = 5002) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
             0x01, 0x00, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00};
  Bytes dqt = {0xFF, 0xDB, 0x00, 0x43};
  dqt.resize(4 + 65, 0x01);
  Put(b, 20, dqt);  // to 89
  Bytes sof = {0xFF, 0xC0, 0x00, 0x11, 0x08};
  for (auto v : {Be16(height), Be16(width)}) sof.insert(sof.end(), v.begin(), v.end());
  sof.resize(2 + 17, 0x01);
  Put(b, 89, sof);  // to 108
  Bytes dht = {0xFF, 0xC4, 0x00, 31, 0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  dht.resize(2 + 31, 0x02);
  Put(b, 108, dht);  // to 141
  Bytes com = {0xFF, 0xFE};
  for (auto v : Be16(457)) com.push_back(v);
  com.resize(2 + 457, 'c');
  Put(b, 141, com);  // to 600
  Put(b, 600, {0xFF, 0xDA, 0x00, 0x08});
  b.resize(size - 2, 0x33);
  if (withEnd) Put(b, size - 2, {0xFF, 0xD9});
  else b.resize(size, 0x33);
  return b;
}

Bytes Bmp(uint32_t size, uint32_t dataOffset, uint8_t infoSize) {
  Bytes b = {'B', 'M'};
  Put(b, 2, Le32(size));
  Put(b, 6, Le32(0));
  Put(b, 10, Le32(dataOffset));
  Put(b, 14, Le32(infoSize));
  b.resize(64, 0);
  return b;
}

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

Bytes Ico(uint32_t offset, uint32_t size) {
  Bytes b = {0, 0, 1, 0, 1, 0, 32, 32, 0, 0};
  Put(b, 10, Le16(1));
  Put(b, 12, Le16(32));
  Put(b, 14, Le32(size));
  Put(b, 18, Le32(offset));
  b.resize(64, 0x55);
  return b;
}

Bytes Amr(int frames) {
  Bytes b = {'#', '!', 'A', 'M', 'R', '\n'};
  for (int i = 0; i < frames; ++i) {
    b.push_back(0x3C);
    b.resize(b.size() + 31, 0x5A);
  }
  return b;
}

Bytes Mp3(uint8_t version) {
  Bytes b = {'I', 'D', '3', version, 0, 0, 0, 0, 0x07, 0x68};  // 1000, synchsafe
  b.resize(1010, 0);
  for (int i = 0; i < 10; ++i) {
    Bytes frame = {0xFF, 0xFB, 0x90, 0x64};
    frame.resize(417, 0x77);
    b.insert(b.end(), frame.begin(), frame.end());
  }
  Bytes tag = {'T', 'A', 'G'};
  tag.resize(128, 0x20);
  b.insert(b.end(), tag.begin(), tag.end());
  return b;
}

Bytes Riff(const std::string& form, uint32_t length) {
  Bytes b;
  PutText(b, 0, "RIFF");
  Put(b, 4, Le32(length));
  PutText(b, 8, form);
  b.resize(8 + length, 0x01);
  return b;
}

Bytes OggPage(uint8_t headerType, const Bytes& packet) {
  Bytes p = {'O', 'g', 'g', 'S', 0, headerType};
  p.resize(26, 0);
  p.push_back(1);  // one segment
  p.push_back(uint8_t(packet.size()));
  p.insert(p.end(), packet.begin(), packet.end());
  return p;
}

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

// A drawing whose content ends at `contentEnd`, followed by zeros.
Bytes Dwg(size_t contentEnd, size_t total) {
  Bytes b(total, 0);
  for (size_t i = 0; i < contentEnd; ++i) b[i] = 0x11;
  PutText(b, 0, "AC1015");
  return b;
}

struct Outcome {
  bool answer;
  int64_t size;     // -1: no size flag
  std::string ext;  // empty: no extension flag
  bool intact;
};

struct ClassCase {
  const char* name;
  std::function<CFileSupportPtr()> make;
  Bytes file;
  Outcome expected;
  uint64_t at = 4096;  // offset of the file in the image
};

template <typename T>
std::function<CFileSupportPtr()> Make() {
  return [] { return std::make_unique<T>(); };
}

class ClassRules : public testing::TestWithParam<ClassCase> {};

TEST_P(ClassRules, SizeExtensionAndCompleteness) {
  const ClassCase& c = GetParam();
  test::TempDir dir;
  const std::string image = dir.file("class.img");
  test::MakeSparse(image, c.at + c.file.size() + 8192);
  test::WriteAt(image, c.at, c.file);
  // A reader of whole windows and one that fills them on demand (as the scan's) agree.
  for (const bool onDemand : {false, true}) {
    SCOPED_TRACE(onDemand ? "filled on demand" : "whole windows");
    CDiskMappingPointer reader(image.c_str(), int64_t(c.at), 0, 0, 512, 512, onDemand);
    ASSERT_EQ(reader.m_nError, 0u);
    SUPERREC_FILEINFO info{};
    info.InfoSize = sizeof info;
    auto support = c.make();
    const bool answer = support->GetRawFileInfo(reader, &info);
    EXPECT_EQ(answer, c.expected.answer);
    if (!answer) continue;
    if (c.expected.size >= 0) {
      EXPECT_TRUE(info.Flags & kInfoFileSize);
      EXPECT_EQ(info.FileSize, c.expected.size);
    } else {
      EXPECT_FALSE(info.Flags & kInfoFileSize);
    }
    EXPECT_EQ(bool(info.Flags & kInfoIsIntact) && info.IsIntact, c.expected.intact);
    if (!c.expected.ext.empty()) {
      EXPECT_TRUE(info.Flags & kInfoExtName);
      EXPECT_STREQ(info.ExtName, c.expected.ext.c_str());
    }
  }
}

Bytes Prefix(Bytes a, size_t n) {
  a.resize(n);
  return a;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ClassRules,
    testing::Values(
        ClassCase{"png_three_chunks", Make<CFilePngSupport>(), Png("IDAT"), {true, 157, "png", true}},
        ClassCase{"png_unknown_chunk", Make<CFilePngSupport>(), Png("abcd"), {false, -1, "", false}},
        ClassCase{"png_cut_short", Make<CFilePngSupport>(), Prefix(Png("IDAT"), 60),
                  {false, -1, "", false}, 0},
        ClassCase{"jpeg_640x480", Make<CFileJpgSupport>(), Jpeg(480, 640, true), {true, 5002, "jpg", true}},
        ClassCase{"jpeg_40x40_thumbnail", Make<CFileJpgSupport>(), Jpeg(40, 40, true), {false, -1, "", false}},
        ClassCase{"jpeg_without_end", Make<CFileJpgSupport>(), Jpeg(480, 640, false, 32 << 20),
                  {true, 31457282, "jpg", true}},
        // The device ends at file offset 8 MiB: the four zero bytes past it at 508-byte
        // step 1033 of the second chunk (7,864,320 + 524,764) end the picture.
        ClassCase{"jpeg_past_the_device_end", Make<CFileJpgSupport>(), Jpeg(480, 640, false, (8 << 20) - 8192),
                  {true, 8389086, "jpg", true}},
        ClassCase{"bmp_from_header", Make<CFileBmpSupport>(), Bmp(1000000, 54, 40), {true, -1, "bmp", true}},
        ClassCase{"bmp_odd_info_size", Make<CFileBmpSupport>(), Bmp(1000000, 54, 20), {true, -1, "bmp", false}},
        ClassCase{"psd_100x100x3", Make<CFilePsdSupport>(), Psd(8), {true, 30040, "psd", true}},
        ClassCase{"psd_depth_4", Make<CFilePsdSupport>(), Psd(4), {false, -1, "", false}},
        ClassCase{"ico_one_image", Make<CFileICOSupport>(), Ico(22, 1128), {true, 1150, "ico", true}},
        ClassCase{"ico_too_large", Make<CFileICOSupport>(), Ico(1048000, 1000), {false, -1, "", false}},
        ClassCase{"amr_two_frames", Make<CFileAmrSupport>(), Amr(2), {true, 70, "amr", true}},
        ClassCase{"amr_one_frame", Make<CFileAmrSupport>(), Amr(1), {false, -1, "", false}},
        ClassCase{"mp3_id3v23", Make<CFileMP3Support>(), Mp3(3), {true, 5308, "mp3", true}},
        ClassCase{"mp3_id3v24", Make<CFileMP3Support>(), Mp3(4), {false, -1, "", false}},
        ClassCase{"riff_wave", Make<CFileRiffSupport>(), Riff("WAVE", 1000), {true, 1008, "wav", true}},
        ClassCase{"riff_avi_and_avix", Make<CFileRiffSupport>(), Concat(Riff("AVI ", 1000), Riff("AVIX", 500)),
                  {true, 1516, "avi", true}},
        ClassCase{"riff_unknown_form", Make<CFileRiffSupport>(), Riff("XYZ1", 1000), {false, -1, "", false}},
        ClassCase{"riff_lower_case_form", Make<CFileRiffSupport>(), Riff("wave", 1000), {false, -1, "", false}},
        ClassCase{"ogg_theora_first_packet", Make<CFileOGGSupport>(), Ogg(true, 4), {true, 70 + 3 * 128, "ogm", true}},
        ClassCase{"ogg_vorbis", Make<CFileOGGSupport>(), Ogg(false, 4), {true, 70 + 3 * 128, "ogg", true}},
        ClassCase{"ogg_too_short", Make<CFileOGGSupport>(), Ogg(false, 2), {false, -1, "", false}},
        ClassCase{"dwg_ends_inside_a_block", Make<CFileCADSupport>(), Dwg(1100, 4096), {true, 1100, "dwg", true}},
        ClassCase{"dwg_block_used_to_its_end", Make<CFileCADSupport>(), Dwg(1530, 4096), {true, 1536, "dwg", true}},
        ClassCase{"dwg_too_short", Make<CFileCADSupport>(), Dwg(400, 4096), {true, -1, "", false}}),
    [](const testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

TEST(BmpClass, SizeAtOnceFromTheHeader) {
  CFileBmpSupport bmp;
  Bytes good = Bmp(1000000, 54, 40), odd = Bmp(1000000, 54, 20), small = Bmp(64, 54, 40);
  EXPECT_EQ(bmp.GetFileSizeAtOnce(good.data()), 1000000);
  EXPECT_EQ(bmp.GetFileSizeAtOnce(odd.data()), 512);
  EXPECT_EQ(bmp.GetFileSizeAtOnce(small.data()), 512);
}

TEST(Mp3Class, FrameLengths) {
  const uint8_t f128[] = {0xFF, 0xFB, 0x90, 0x64}, f128pad[] = {0xFF, 0xFB, 0x92, 0x64},
                f320_48k[] = {0xFF, 0xFB, 0xE4, 0x00}, bad[] = {0xFF, 0xFB, 0xF0, 0x00}, badRate[] = {0xFF, 0xFB, 0x9C, 0};
  EXPECT_EQ(CFileMP3Support::CalcFrameSize(f128), 417u);
  EXPECT_EQ(CFileMP3Support::CalcFrameSize(f128pad), 418u);
  EXPECT_EQ(CFileMP3Support::CalcFrameSize(f320_48k), 960u);
  EXPECT_EQ(CFileMP3Support::CalcFrameSize(bad), 0u);
  EXPECT_EQ(CFileMP3Support::CalcFrameSize(badRate), 0u);
}

Bytes DwgWithPreview(int16_t bits, uint32_t start, uint32_t n, size_t total) {
  Bytes b(total, 0);
  PutText(b, 0, "AC1015");
  const uint32_t a = 100;
  Put(b, 13, Le32(a - 30));
  b[a] = 2;
  Put(b, a + 1, Le32(start));
  Put(b, a + 5, Le32(n));
  if (start + 2 <= total) Put(b, start, Le16(uint16_t(bits)));
  for (uint32_t i = start + 2; i < start + n && i < total; ++i) b[i] = uint8_t(i);
  return b;
}

TEST(CadClass, PreviewBitmapFromTheDrawing) {
  CFileCADSupport cad;
  Bytes file = DwgWithPreview(8, 200, 300, 600);
  unsigned char* out = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(cad.GetPreviewData(file.data(), int64_t(file.size()), &out, &length));
  const uint32_t F = 300 + 4 * 256 + 54;
  EXPECT_EQ(length, F + 14);
  EXPECT_EQ(out[0], 'B');
  EXPECT_EQ(out[1], 'M');
  EXPECT_EQ(uint32_t(out[2] | out[3] << 8 | out[4] << 16 | out[5] << 24), F);
  EXPECT_EQ(uint32_t(out[10] | out[11] << 8), 1078u);
  EXPECT_EQ(std::memcmp(out + 14, file.data() + 200, 300), 0);
  std::free(out);

  Bytes direct = DwgWithPreview(24, 200, 300, 600);
  ASSERT_TRUE(cad.GetPreviewData(direct.data(), int64_t(direct.size()), &out, &length));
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
  Put(farAddress, 13, Le32(0xFFFFFFF0u));
  for (const Bad& bad : {Bad{"start past end", DwgWithPreview(8, 700, 10, 600)},
                         Bad{"length past end", DwgWithPreview(8, 200, 401, 600)},
                         Bad{"zero length", DwgWithPreview(8, 200, 0, 600)},
                         Bad{"negative bits", DwgWithPreview(-3, 200, 300, 600)}, Bad{"magic", badMagic},
                         Bad{"address", farAddress}}) {
    SCOPED_TRACE(bad.name);
    out = reinterpret_cast<unsigned char*>(1);
    EXPECT_FALSE(cad.GetPreviewData(const_cast<uint8_t*>(bad.file.data()), int64_t(bad.file.size()), &out, &length));
    EXPECT_EQ(out, nullptr);
  }
}

}  // namespace
}  // namespace tovrel
