// TIFF structures: tag search and dates in both byte orders, the length walk with its
// limits, the file check, and the names the TIFF module gives raw-photo variants.
#include <gtest/gtest.h>

#include <ostream>

#include "engine/carving/CarvingHints.h"
#include "engine/carving/ImageModules.h"
#include "engine/carving/tests/picture_support.h"

namespace tovrel {
namespace {

using test::Ascii;
using test::Bytes;
using test::Long;
using test::Tiff;
using test::TiffEntry;

TiffEntry Short(uint16_t tag, uint16_t value, bool big) { return {tag, 3, 1, test::U16(value, big)}; }

struct HeaderCase {
  const char* name;
  Bytes file;
  const char* ext;  // null: refused
};

void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class TiffHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(TiffHeaders, NameTheVariant) {
  const HeaderCase& c = GetParam();
  const test::Carved carved = test::CarveWith(&file_hint_tiff, c.file);
  // No data check: the deep scan never yields a TIFF through this module.
  EXPECT_TRUE(test::Outcome(carved, c.ext, 0));
  if (carved.accepted) EXPECT_EQ(carved.state.file_check, file_check_tiff);
}

Bytes FirstIfdAt4(bool big) {
  Bytes file = Tiff(big, {Short(256, 64, big)});
  test::PutAt(file, 4, test::U32(4, big));
  return file;
}

Bytes WithMake(bool big, const std::string& make) {
  return Tiff(big, {Short(256, 64, big), Ascii(271, make), Ascii(306, "2020:01:02 03:04:05")});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TiffHeaders,
    testing::Values(
        HeaderCase{"LittleEndian", Tiff(false, {Short(256, 64, false)}), "tif"},
        HeaderCase{"BigEndian", Tiff(true, {Short(256, 64, true)}), "tif"},
        HeaderCase{"Cr2", Tiff(false, {Short(256, 64, false)}, 16, test::Cat({test::Str("CR"), {2, 0}})), "cr2"},
        HeaderCase{"DngLittle", Tiff(false, {Short(256, 64, false), {50706, 1, 4, {1, 4, 0, 0}}}), "dng"},
        HeaderCase{"DngBig", Tiff(true, {Short(256, 64, true), {50706, 1, 4, {1, 4, 0, 0}}}), "dng"},
        HeaderCase{"Sr2", WithMake(false, "SONY"), "sr2"},
        HeaderCase{"Arw", WithMake(false, "SONY DSC"), "arw"},
        HeaderCase{"NikonLittleEndianStaysTif", WithMake(false, "NIKON CORPORATION"), "tif"},
        HeaderCase{"Pef", WithMake(true, "PENTAX Corporation "), "pef"},
        HeaderCase{"PefBlanks", WithMake(true, "PENTAX             "), "pef"},
        HeaderCase{"Nef", WithMake(true, "NIKON CORPORATION"), "nef"},
        HeaderCase{"Dcr", WithMake(true, "Kodak"), "dcr"},
        HeaderCase{"KodakWithMoreIsTif", WithMake(true, "Kodak Co"), "tif"},
        HeaderCase{"FirstIfdBelow8Little", FirstIfdAt4(false), nullptr},
        HeaderCase{"FirstIfdBelow8Big", FirstIfdAt4(true), nullptr}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(TiffHeader, DateAndRefusalsInsideRafAndJpeg) {
  const test::Carved nef = test::CarveWith(&file_hint_tiff, WithMake(true, "NIKON CORPORATION"));
  EXPECT_NE(nef.state.file_time, 0);

  file_stats_entry raf{&file_hint_raf}, jpg{&file_hint_jpg};
  file_recovery_state current{};
  current.stats_entry = &raf;
  Bytes inRaf = {'I', 'I', '*', 0, 8, 0, 0, 0, 1, 0, 0, 0xF0, 0x0D, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_FALSE(test::CarveWith(&file_hint_tiff, inRaf, &current).accepted);
  EXPECT_TRUE(test::CarveWith(&file_hint_tiff, inRaf).accepted);
  // Inside a JPEG with a file check (and no output open) a TIFF header is no new file.
  current.stats_entry = &jpg;
  current.file_check = jpg_file_check;
  EXPECT_FALSE(test::CarveWith(&file_hint_tiff, Tiff(true, {Short(256, 64, true)}), &current).accepted);
}

TEST(TiffRoutines, TypeSizesTagSearchAndDates) {
  EXPECT_EQ(tiff_type2size(0), 1u);
  EXPECT_EQ(tiff_type2size(19), 1u);
  EXPECT_EQ(tiff_type2size(3), 2u);
  EXPECT_EQ(tiff_type2size(12), 8u);
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big" : "little");
    // IFD0 names an EXIF IFD (placed in the tail) and a second IFD.
    const uint32_t exifAt = 8 + 2 + 12 * 2 + 4;
    const Bytes exif = Tiff(big, {Ascii(36867, "2019:12:31 23:59:58")}, 8);
    Bytes file = Tiff(big, {Short(256, 64, big), Long(34665, exifAt, big)}, 8, {});
    // The EXIF IFD with its text, moved to exifAt (its offsets shift by exifAt - 8).
    Bytes moved(exif.begin() + 8, exif.end());
    test::PutAt(moved, 2 + 8, test::U32(exifAt + 2 + 12 + 4, big));
    test::PutAt(file, exifAt, moved);
    uint64_t potential = 0;
    const int64_t date = find_tag_from_tiff_header(file.data(), unsigned(file.size()), 36867, &potential);
    ASSERT_EQ(date, int64_t(exifAt + 2 + 12 + 4));
    EXPECT_EQ(potential, 0u);
    EXPECT_NE(get_date_from_tiff_header(file.data(), unsigned(file.size())), 0);
    EXPECT_EQ(find_tag_from_tiff_header(file.data(), unsigned(file.size()), 305, &potential), -1);
    // A date that ends less than 19 bytes before the data's end is not read.
    EXPECT_EQ(get_date_from_tiff_header(file.data(), unsigned(date + 18)), 0);
    // An entry of an unknown type is noted where its type stands.
    Bytes odd = Tiff(big, {{256, 20, 1, {0, 0, 0, 0}}, Short(257, 1, big)});
    EXPECT_NE(find_tag_from_tiff_header(odd.data(), unsigned(odd.size()), 257, &potential), -1);
    EXPECT_EQ(potential, 8u + 2 + 3);
  }
  // DateTimeOriginal too near the end: DateTime is taken instead.
  Bytes both = Tiff(false, {Ascii(306, "2020:01:02 03:04:05"), Ascii(36867, "2019:12:31 23:59:58")});
  test::PutAt(both, 8 + 2 + 12 + 8, test::U32(uint32_t(both.size() - 10), false));
  const Bytes only306 = Tiff(false, {Ascii(306, "2020:01:02 03:04:05")});
  EXPECT_EQ(get_date_from_tiff_header(both.data(), unsigned(both.size())),
            get_date_from_tiff_header(only306.data(), unsigned(only306.size())));
}

// The length walk through the file check, with the extension the header gave.
uint64_t Checked(const Bytes& file, const char* ext, uint64_t currentSize) {
  file_recovery_state state{};
  state.ext_name = ext;
  state.current_size = currentSize;
  FILE* stream = test::MemoryStream(file);
  state.output_stream = stream;
  file_check_tiff(&state);
  fclose(stream);
  return state.current_size;
}

// IFDs nested through EXIF pointers, `levels` deep below IFD0.
Bytes Nested(int levels) {
  Bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0};
  for (int k = 0; k <= levels; ++k) {
    const uint32_t at = 8 + 18 * uint32_t(k);
    const TiffEntry e = k < levels ? Long(34665, at + 18, false) : Short(256, 1, false);
    test::PutAt(file, at, test::Cat({{1, 0}, test::U16(e.tag, false), test::U16(e.type, false),
                                     test::U32(1, false), e.data, test::U32(0, false)}));
  }
  return file;
}

TEST(TiffLength, StripsArraysOrderAndLimits) {
  const bool big = true;
  // One strip of 3000 bytes at 200.
  const Bytes one = Tiff(big, {Short(256, 64, big), Long(273, 200, big), Long(279, 3000, big)});
  EXPECT_EQ(Checked(one, "nef", 5000), 3200u);  // a raw variant is cut to the length
  EXPECT_EQ(Checked(one, "tif", 5000), 5000u);  // a plain TIFF keeps what it has
  EXPECT_EQ(Checked(one, "nef", 3199), 0u);     // shorter than its strips: rejected
  EXPECT_EQ(tiff_last_length(), 3200u);

  // Two strips as arrays: the largest offset + count.
  const Bytes offsets = test::Cat({test::U32(300, big), test::U32(9000, big)});
  const Bytes counts = test::Cat({test::U32(8000, big), test::U32(500, big)});
  const Bytes two = Tiff(big, {{273, 4, 2, offsets}, {279, 4, 2, counts}});
  EXPECT_EQ(Checked(two, "pef", 20000), 9500u);
  const Bytes mismatched = Tiff(big, {{273, 4, 2, offsets}, {279, 4, 3, test::Cat({counts, test::U32(1, big)})}});
  EXPECT_EQ(Checked(mismatched, "pef", 20000), 0u);

  // Tags may descend once.
  const Bytes onceDown = Tiff(big, {Short(256, 1, big), Short(300, 1, big), Long(273, 100, big), Long(279, 50, big)});
  EXPECT_EQ(Checked(onceDown, "dcr", 1000), 150u);
  const Bytes twiceDown = Tiff(big, {Short(300, 1, big), Short(256, 1, big), Short(400, 1, big), Short(257, 1, big)});
  EXPECT_EQ(Checked(twiceDown, "dcr", 1000), 0u);

  // Nested IFDs: four levels below IFD0 are walked, five are an error.
  EXPECT_EQ(Checked(Nested(4), "cr2", 1000), 8u + 18 * 5);
  EXPECT_EQ(Checked(Nested(5), "cr2", 1000), 0u);
  // Neither byte order: nothing.
  Bytes other = one;
  other[0] = 'X';
  EXPECT_EQ(Checked(other, "nef", 5000), 0u);
}

}  // namespace
}  // namespace tovrel
