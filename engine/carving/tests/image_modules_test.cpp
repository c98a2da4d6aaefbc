// The image, raw-photo and graphics modules: for each, a file it takes (with its end
// where the module knows it) and the header faults it refuses; the walks that go on
// across data checks; the file checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/carving/CarvingHints.h"
#include "engine/carving/ImageModules.h"
#include "engine/carving/tests/picture_support.h"
#include "tests/fixtures/TestFiles.h"

namespace tovrel {
namespace {

using test::Bytes;
using test::Cat;
using test::PutAt;
using test::Str;
using test::U16;
using test::U32;

constexpr bool kBe = true, kLe = false;

// `n` bytes that hold none of the signatures.
Bytes Fill(size_t n) { return Bytes(n, 0x55); }

// Bytes of `size` with `parts` placed at their offsets.
Bytes At(size_t size, std::initializer_list<std::pair<size_t, Bytes>> parts) {
  // Bytes that no part names stay 0x55, and some cases rely on it: IccReservedBytesSet is refused
  // because bytes 100 to 127 keep the fill, where the accepted file has zeros. Parts are placed in
  // list order.
  Bytes b = Fill(size);
  for (const auto& [at, v] : parts) PutAt(b, at, v);
  return b;
}

// The taken and the refused file differ in the version byte alone. The picture window runs from 0
// to 9 in both directions.
Bytes Pcx(uint8_t version) {
  return At(900, {{0, {0x0A, version, 1, 8}}, {4, U16(0, kLe)}, {6, U16(0, kLe)}, {8, U16(9, kLe)},
                  {10, U16(9, kLe)}, {62, {0}}, {64, U16(10, kLe)}, {72, {0, 0}}, {126, {0, 0}}});
}

// Offsets and lengths stand in pairs from byte 84. The first part ends at 500 + 1000 = 1500, the
// second pair is zero, and the last ends at 1200 + 1300 = 2500. The largest end, 2500, is the
// file's size, and the remaining 500 bytes show that the module stops there.
Bytes Raf(uint32_t firstOffset, const std::string& version) {
  return At(3000, {{0, Str("FUJIFILMCCD-RAW ")}, {60, Str(version)}, {84, U32(firstOffset, kBe)},
                   {88, U32(1000, kBe)}, {92, U32(0, kBe)}, {96, U32(0, kBe)}, {100, U32(1200, kBe)},
                   {104, U32(1300, kBe)}});
}

// An ABR of two 8BIM blocks (112 and 200 bytes), or a chain that breaks at the second.
Bytes Abr(bool broken) {
  // The chain starts at 4. The first block has 12 bytes of header and 100 of data and ends at 116,
  // where the second begins. That one ends at 116 + 12 + 188 = 316, the size expected for the
  // whole chain.
  Bytes b = At(700, {{0, {0, 2}}, {2, Cat({{0, 2}, Str("8BIMsamp")})}, {12, U32(100, kBe)}});
  PutAt(b, 116, Cat({Str(broken ? "8BIX" : "8BIM"), Str("patt"), U32(188, kBe)}));
  return b;
}

// The header record takes 108 bytes. A second record of 172 bytes leads to 280, where the closing
// record of 20 bytes brings the end to 300, the size the header states. With any other value the
// walk does not arrive at the closing record.
Bytes Emf(uint32_t secondRecord) {
  Bytes b = At(300, {{0, U32(1, kLe)}, {4, U32(108, kLe)}, {40, Str(" EMF")}, {48, U32(300, kLe)}, {58, {0, 0}}});
  PutAt(b, 108, Cat({U32(27, kLe), U32(secondRecord, kLe)}));
  PutAt(b, 108 + 172, Cat({U32(14, kLe), U32(20, kLe)}));  // the end-of-file record
  return b;
}

// The single element fills the file: 8 bytes of file header and 3992 of element make 4000. Only
// its type changes between the taken and the refused case.
Bytes Icns(const std::string& type) {
  return At(4000, {{0, Str("icns")}, {4, U32(4000, kBe)}, {8, Str(type)}, {12, U32(3992, kBe)}});
}

Bytes Psp(uint16_t major) {
  // The signature text has 27 bytes and the zeros bring it to 32, where the major version stands.
  // The first block starts at 36.
  Bytes b = At(500, {{0, Cat({Str("Paint Shop Pro Image File\n\x1A"), Bytes(5, 0)})}, {32, U16(major, kLe)},
                     {36, Cat({Str("~BK"), {0}, U16(0, kLe), U32(40, kLe)})}});
  // The first block takes a header of 10 bytes and 40 of data, which puts this one at 86.
  PutAt(b, 36 + 50, Cat({Str("~BK"), {0}, U16(1, kLe), U32(100, kLe)}));
  return b;  // the block after ends at 36 + 50 + 110 = 196
}

Bytes Oci() {
  // The signature holds the first chunk's length, 0x30 ("0").
  Bytes b = Cat({Str("OPIM"), U32(48, kLe), Fill(48)});
  // Each chunk has 8 bytes of name and length before its data. The first ends at 8 + 48 = 56, the
  // second at 56 + 8 + 12 = 76, and the empty last one at 84.
  b = Cat({b, Str("OINF"), U32(12, kLe), Fill(12), Str("OEND"), U32(0, kLe)});
  return Cat({b, Str("junk")});  // a chunk name that ends the file at 84
}

// Answers the cards alone, without filling the header to its block of 2880 bytes. A caller that
// puts data behind the header adds the fill itself, 2880 - 480 for six cards.
Bytes Fits(const std::vector<std::string>& cards) {
  Bytes b;
  for (const std::string& c : cards) {
    std::string card = c;
    // A card is 80 columns wide and padded with blanks; without the padding, the next card would
    // not start at a multiple of 80.
    card.resize(80, ' ');
    b = Cat({b, Str(card)});
  }
  return b;
}

// The version text decides whether the module takes the file, the number at 16 is the size it
// follows to, and the text at 136 gives the file's time.
Bytes Dpx(const std::string& version) {
  return At(2100, {{0, Str("SDPX")}, {8, Str(version)}, {16, U32(2100, kBe)}, {136, Str("2020:02:03:04:05:06")}});
}

// Sizes are written in groups of seven bits, with the high bit set on all but the last byte: 0x81
// 0x00 is 1 * 128 + 0. A length below 128 fits in one byte, so the header ends at 10 and a length
// of 100 gives a file of 110 bytes.
Bytes Bpg(uint8_t length) {
  return At(300, {{0, Str("BPG\xFB")}, {4, {0, 0}}, {6, {0x81, 0x00, 0x40, length}}});  // 128 x 64
}

// The size at 6 counts 16-bit words, so 500 stands for 1000 bytes.
Bytes WmfStandard(uint16_t objects) {
  return At(1000, {{0, {1, 0, 9, 0, 0, 3}}, {6, U32(500, kLe)}, {10, U16(objects, kLe)}, {12, U32(40, kLe)}});
}

// The followed size is 4100 bytes of header plus 10 * 20 * 2 * 2 = 800, which makes 4900 of the
// 5000 bytes. The accepted mark 0x5555 equals the fill, so the refused case has to write a
// different value.
Bytes Spe(uint16_t mark) {
  return At(5000, {{42, U16(10, kLe)}, {108, U16(3, kLe)}, {656, U16(20, kLe)}, {1446, U32(2, kLe)},
                   {2996, {0x67, 0x45, 0x23, 0x01}}, {4098, U16(mark, kLe)}});
}

struct ModuleCase {
  const char* name;
  const file_hint* hint;
  Bytes file;
  const char* ext;  // null: refused
  uint64_t size = 0;  // the followed size; 0: the module knows no end
  // What the header check is told it may read. The two Dsc cases use the same file: it is refused
  // with the default and taken with 1024.
  unsigned int bufferSize = kCarvingBlockBytes;
};

// Without this, GoogleTest would print a failing parameter as raw bytes.
void PrintTo(const ModuleCase& c, std::ostream* out) { *out << c.name; }

class ImageModules : public testing::TestWithParam<ModuleCase> {};

TEST_P(ImageModules, TakeOrRefuse) {
  const ModuleCase& c = GetParam();
  EXPECT_TRUE(test::Outcome(test::CarveWith(c.hint, c.file, nullptr, c.bufferSize), c.ext, c.size));
}

// Most expected sizes add a header to a length the file states: Djvu is 12 + 700 = 712. For Mrw
// the picture takes 30 * 20 * 12 / 8 = 900 bytes, after 100 + 8 bytes of header. FitsData holds
// 100 * 10 values of 4 bytes; these 4000 bytes fill two blocks of 2880, so the file ends at 2880 +
// 5760 = 8640. Where a refused case stands beside a taken one, the pair usually differs in a
// single field, so a change there points to the rule that broke.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageModules,
    testing::Values(
        ModuleCase{"Pcx", &file_hint_pcx, Pcx(5), "pcx"},
        ModuleCase{"PcxVersion1", &file_hint_pcx, Pcx(1), nullptr},
        ModuleCase{"Bpg", &file_hint_bpg, Bpg(100), "bpg", 10 + 100},
        ModuleCase{"BpgWidth0", &file_hint_bpg, At(300, {{0, Str("BPG\xFB")}, {6, {0x00, 0x40, 0x10}}}), nullptr},
        ModuleCase{"Dcm", &file_hint_dcm, At(300, {{128, Cat({Str("DICM"), {2, 0, 0, 0}, Str("UL")})}}), "dcm"},
        ModuleCase{"X3f", &file_hint_x3f, At(300, {{0, Str("FOVb")}, {28, U32(1, kLe)}, {32, U32(1, kLe)},
                                                   {36, U32(90, kLe)}}), "x3f"},
        ModuleCase{"X3fRotation45", &file_hint_x3f, At(300, {{0, Str("FOVb")}, {28, U32(1, kLe)},
                                                             {32, U32(1, kLe)}, {36, U32(45, kLe)}}), nullptr},
        ModuleCase{"X3i", &file_hint_x3i, At(300, {{0, Cat({Str("FOVi"), {0, 0, 1, 0}})}}), "x3i"},
        ModuleCase{"ContaxRaw", &file_hint_raw, At(300, {{25, Str("ARECOYK")}}), "raw"},
        ModuleCase{"RafEndsAtItsLastPart", &file_hint_raf, Raf(500, "01"), "raf", 2500},
        ModuleCase{"RafPartInsideTheHeader", &file_hint_raf, Raf(50, "01"), nullptr},
        ModuleCase{"RafAllOffsetsZero", &file_hint_raf,
                   At(300, {{0, Str("FUJIFILMCCD-RAW ")}, {84, Bytes(24, 0)}}), nullptr},
        ModuleCase{"DscNeedsAKilobyte", &file_hint_dsc, At(1100, {{588, Str("MLT")}}), nullptr},
        ModuleCase{"Dsc", &file_hint_dsc, At(1100, {{588, Str("MLT")}}), "dsc", 0, 1024},
        ModuleCase{"AbrFollowsItsChain", &file_hint_abr, Abr(false), "abr", 316},
        ModuleCase{"AbrChainBrokenEarly", &file_hint_abr, Abr(true), nullptr},
        ModuleCase{"Rdc", &file_hint_rdc, At(300, {{0, Str("DSC-Image")}}), "rdc"},
        ModuleCase{"Psf", &file_hint_psf, At(1000, {{12, Str("PSD5RDOC")}, {28, U32(600, kBe)}}), "psf", 872},
        ModuleCase{"Tpl", &file_hint_tpl, At(300, {{0, Cat({Str("8BTP"), {0, 0, 0}})}}), "tpl"},
        ModuleCase{"Xcf", &file_hint_xcf, At(300, {{0, Str("gimp xcf v002")}, {13, {0}}, {14, U32(40, kBe)},
                                                   {18, U32(30, kBe)}, {22, U32(1, kBe)}}), "xcf"},
        ModuleCase{"XcfColourMode3", &file_hint_xcf, At(300, {{0, Str("gimp xcf file")}, {13, {0}},
                                                              {22, U32(3, kBe)}}), nullptr},
        ModuleCase{"Ado", &file_hint_ado, At(300, {{0, {0, 1}}, {44, Cat({{5}, Str("Black"), {0, 0}})}}), "ado"},
        ModuleCase{"AdoSecondByte", &file_hint_ado, At(300, {{0, {0, 2}}, {44, Cat({{5}, Str("Black"), {0, 0}})}}),
                   nullptr},
        ModuleCase{"Cam", &file_hint_cam, At(300, {{0, {7, 0x20, 'M', 'M'}}}), "cam"},
        ModuleCase{"Djvu", &file_hint_djv, At(900, {{0, Str("AT&TFORM")}, {8, U32(700, kBe)}}), "djv", 712},
        ModuleCase{"DjvuEmpty", &file_hint_djv, At(900, {{0, Str("AT&TFORM")}, {8, U32(0, kBe)}}), nullptr},
        ModuleCase{"Pgm", &file_hint_pnm, Str("P5\n# made by hand\n4 4\n255\n" + std::string(16, 'x')), "pgm"},
        ModuleCase{"Pbm", &file_hint_pnm, Str("P4\n# by hand\n8 1\nx"), "pbm"},
        ModuleCase{"PpmCommentUnprintable", &file_hint_pnm, Str("P6\n# \x01\x02\n1 1\n255\nxyz"), nullptr},
        ModuleCase{"Sit", &file_hint_sit, At(300, {{0, Str("7100 3.3D 7100")}}), "sit"},
        ModuleCase{"Afdesign", &file_hint_afdesign, At(300, {{0, {0, 0xFF, 0x4B, 0x41}}, {8, Str("nsrP")}}),
                   "afdesign"},
        ModuleCase{"Qkt", &file_hint_qkt, At(300, {{0, Cat({Str("qktk"), {0, 0, 0, 8}})}}), "qkt"},
        ModuleCase{"Ctg", &file_hint_ctg, At(300, {{1, Str(":\\DCIM\\")}}), "ctg"},
        ModuleCase{"EmfToItsEndRecord", &file_hint_emf, Emf(172), "emf", 300},
        ModuleCase{"EmfRecordOf6EndsAfterTheHeader", &file_hint_emf, Emf(6), "emf", 108},
        ModuleCase{"EmfHeaderSizeNotAMultipleOf4", &file_hint_emf,
                   At(300, {{0, U32(1, kLe)}, {4, U32(106, kLe)}, {40, Str(" EMF")}, {48, U32(300, kLe)}}), nullptr},
        ModuleCase{"Icns", &file_hint_icns, Icns("ic07"), "icns", 4000},
        ModuleCase{"IcnsUnknownElement", &file_hint_icns, Icns("xx07"), nullptr},
        ModuleCase{"PictBeyondTheBlock", &file_hint_pct,
                   At(1000, {{512, U16(600, kBe)}, {514, Bytes(4, 0)}, {518, U16(40, kBe)}, {520, U16(60, kBe)},
                             {522, {0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00}}, {540, Bytes(8, 0)}}),
                   "pct", 0},
        ModuleCase{"Wpb", &file_hint_wpb, At(300, {{0, Cat({Str("WPB2"), Bytes(4, 0)})}}), "wpb"},
        ModuleCase{"PspBlocks", &file_hint_psp, Psp(5), "psp", 196},
        ModuleCase{"PspVersion3HasNoWalk", &file_hint_psp, Psp(3), "psp", 0},
        ModuleCase{"OciChunks", &file_hint_oci, Oci(), "oci", 84},
        ModuleCase{"CrwFooterCheck", &file_hint_crw, At(300, {{0, Str("II")}, {6, Str("HEAPCCDR")}}), "crw"},
        ModuleCase{"CrwMixedOrder", &file_hint_crw, At(300, {{0, Str("IM")}, {6, Str("HEAPCCDR")}}), nullptr},
        ModuleCase{"Info", &file_hint_info,
                   At(300, {{0, Cat({Str("zbex"), {4, 0, 0, 0x4C, 0, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0}})}}), "info"},
        ModuleCase{"Spe", &file_hint_spe, Spe(0x5555), "spe", 10 * 20 * 2 * 2 + 4100},
        ModuleCase{"SpeWithoutItsMark", &file_hint_spe, Spe(0x5554), nullptr},
        ModuleCase{"DpxVersion1", &file_hint_dpx, Dpx("V1.0"), "dpx", 2100},
        ModuleCase{"DpxVersion2", &file_hint_dpx, Dpx("V2.0"), nullptr},
        ModuleCase{"Xv", &file_hint_xv, Str("P7 332\n#XVVERSION:Version 2.28\n"), "xv"},
        ModuleCase{"Csh", &file_hint_csh, At(300, {{0, Cat({Str("cush"), {0, 0, 0, 2, 0, 0}})}}), "csh"},
        ModuleCase{"Acb", &file_hint_acb, At(300, {{0, Cat({Str("8BCB"), {0, 1, 0x0B}})}}), "acb"},
        ModuleCase{"Asl", &file_hint_asl, At(300, {{0, Cat({{0, 2}, Str("8BSL"), {0, 3, 0}})}}), "asl"},
        ModuleCase{"Icc", &file_hint_icc,
                   At(600, {{0, U32(560, kBe)}, {8, {2, 0x10, 0, 0}}, {36, Str("acsp")}, {100, Bytes(28, 0)}}),
                   "icc", 560},
        ModuleCase{"IccReservedBytesSet", &file_hint_icc,
                   At(600, {{0, U32(560, kBe)}, {8, {2, 0x10, 0, 0}}, {36, Str("acsp")}}), nullptr},
        ModuleCase{"Nd2", &file_hint_nd2, At(300, {{16, Str("ND2 FILE SIGNATURE CHUNK NAME01!Ver3")}}), "nd2"},
        ModuleCase{"FitsWithoutAxesIsItsHeader", &file_hint_fits, Fits({"SIMPLE  = T", "BITPIX  = 8", "END"}),
                   "fts", 2880},
        ModuleCase{"FitsData", &file_hint_fits,
                   Cat({Fits({"SIMPLE  = T", "BITPIX  = -32", "NAXIS   = 2", "NAXIS1  = 100", "NAXIS2  = 10",
                              "END"}),
                        Fill(2880 - 480 + 4000)}),
                   "fts", 2880 + 5760},
        ModuleCase{"FitsNoAxesAtAll", &file_hint_fits, Fits({"SIMPLE  = T", "NAXIS   = 0", "END"}), "fts", 0},
        ModuleCase{"WmfStandard", &file_hint_wmf, WmfStandard(3), "wmf", 1000},
        ModuleCase{"WmfWithoutObjects", &file_hint_wmf, WmfStandard(0), nullptr},
        ModuleCase{"WmfPlaceable", &file_hint_wmf, At(300, {{0, {0xD7, 0xCD, 0xC6, 0x9A, 0, 0}}, {16, {0, 0}}}),
                   "wmf"},
        ModuleCase{"Mrw", &file_hint_mrw,
                   At(4000, {{0, Cat({{0}, Str("MRM")})}, {4, U32(100, kBe)}, {8, Cat({{0}, Str("PRD")})},
                             {24, U16(30, kBe)}, {26, U16(20, kBe)}, {32, {12}}}),
                   "mrw", 100 + 8 + 900}),
    [](const testing::TestParamInfo<ModuleCase>& info) { return std::string(info.param.name); });

TEST(ImageModuleParts, SizesTheHeaderAloneGives) {
  // A BPG whose picture data length is 0 gets 8 MiB.
  EXPECT_EQ(test::CarveWith(&file_hint_bpg, Bpg(0)).state.expected_size, 8388608u);
  // A RAF whose version is not "01" is checked only for its smallest size.
  const test::Carved raf = test::CarveWith(&file_hint_raf, Raf(500, "02"));
  // Without a data check nothing stops the file at 2500 while it is followed; the size from the
  // header serves only as a lower limit in the file check.
  EXPECT_EQ(raf.state.data_check, nullptr);
  EXPECT_EQ(raf.state.file_check, file_check_size_min);
  EXPECT_EQ(raf.state.expected_size, 2500u);
  // A DPX takes its time from the header, an afdesign its smallest size.
  EXPECT_NE(test::CarveWith(&file_hint_dpx, Dpx("V1.0")).state.file_time, 0);
  // The smallest size is the little-endian number at offset 32.
  EXPECT_EQ(test::CarveWith(&file_hint_afdesign, At(300, {{0, {0, 0xFF, 0x4B, 0x41}}, {8, Str("nsrP")},
                                                        {32, U32(4444, kLe)}}))
                .state.min_size,
            4444u);

  // An EMF record of 6 bytes contradicts the format.
  const Bytes emf = Emf(6);
  // A data check looks at new bytes in the upper half of its buffer, so the file's first byte is
  // placed at 4096 for a current_size of 0. The record at file offset 108 then lies at 4204.
  Bytes buffer(8192, 0);
  std::memcpy(buffer.data() + 4096, emf.data(), emf.size());
  file_recovery_state walk{};
  walk.expected_size = 108;
  // The walk itself reports an error, while the table's EmfRecordOf6EndsAfterTheHeader still
  // carves the same file, with the 108 bytes that came before the bad record.
  EXPECT_EQ(emf_data_check(buffer.data(), unsigned(buffer.size()), &walk), DC_ERROR);

  // PICT: the size is trimmed to min_size plus whole 64 KiB steps.
  file_recovery_state pct{};
  pct.current_size = 70000;
  pct.min_size = 1000;
  pct_file_check(&pct);
  // 70000 holds min_size and one step, 1000 + 65536 = 66536; a second step would need 132072
  // bytes.
  EXPECT_EQ(pct.current_size, 66536u);
  pct.current_size = 527;
  pct.min_size = 0;
  pct_file_check(&pct);
  // 527 bytes over a min_size of 0 make no whole step, so nothing remains and the file is
  // rejected.
  EXPECT_EQ(pct.current_size, 0u);

  // A FITS extension after the primary header is walked; one without data ends the checks.
  const Bytes primary = Cat({Fits({"SIMPLE  = T", "BITPIX  = 8", "NAXIS   = 1", "NAXIS1  = 10", "END"}),
                             Fill(2880 - 400 + 2880)});
  // The primary part ends at 5760: a header block of 2880 and 10 bytes of data rounded up to
  // another 2880. In the extension, 2000 values of 2 bytes are 4000 bytes, which take two blocks.
  const Bytes extension =
      Cat({Fits({"XTENSION= 'IMAGE   '", "BITPIX  = 16", "NAXIS   = 1", "NAXIS1  = 2000", "END"}),
           Fill(2880 - 400 + 5760)});
  // The extension adds 2880 + 5760 = 8640 to the primary part, so the walk must reach 14400.
  // Stopping at 5760 would mean that the second header was not read.
  EXPECT_EQ(test::CarveWith(&file_hint_fits, Cat({primary, extension})).size, 5760u + 8640);
}

TEST(ImageModuleParts, RegisteredModulesAndTheirSignatures) {
  // rw2 has its routines and record, and no list registers it.
  for (size_t i = 0; list_file_enable[i]; ++i) EXPECT_NE(list_file_enable[i], &file_hint_rw2);
  // A little-endian TIFF with a single tag is enough: 256, the image width, as one 16-bit value of
  // 8.
  const Bytes rw2 = test::Tiff(false, {{256, 3, 1, U16(8, kLe)}});
  Bytes panasonic = rw2;
  // Byte 2 holds the TIFF number 42. Replacing it with 'U' gives the mark of the Panasonic variant
  // and leaves the rest of the structure as it was.
  panasonic[2] = 'U';
  const test::Carved carved = test::CarveWith(&file_hint_rw2, panasonic);
  ASSERT_TRUE(carved.accepted);
  // An accepted file shares the TIFF file check, since only the mark in the header differs.
  EXPECT_EQ(carved.state.file_check, file_check_tiff);
}

struct RealCase {
  const char* file;
  const char* options;  // ImageMagick's, before the output ("\\ " keeps a comment's leading blank)
  const file_hint* hint;
  const char* ext;  // null: refused
  // Decides which size Outcome gets: the true file size, or 0 for a module that cannot tell the
  // end.
  bool wholeFile;   // followed to exactly its size; else the module knows no end
};

// Pictures ImageMagick writes, judged by their module alone.
TEST(ImageModulesOnRealFiles, WhatImageMagickWrites) {
  const std::string convert = "/usr/bin/convert-im6.q16";
  // The test fails, and is not skipped, when this ImageMagick 6 program is not installed.
  ASSERT_EQ(access(convert.c_str(), X_OK), 0) << convert;
  const std::string dir = fixtures::ScratchDir("pictures");
  // The comments begin with a blank because ImageMagick would otherwise drop it, and the pnm
  // signature wants "# " on the second line. The file name's extension selects the output format,
  // so the names matter.
  const RealCase cases[] = {
      {"a.jpg", "-quality 85", &file_hint_jpg, "jpg", true},
      {"b.jpg", "-interlace JPEG", &file_hint_jpg, "jpg", true},
      {"a.pcx", "", &file_hint_pcx, "pcx", false},
      {"a.ppm", "-set comment '\\ made by ImageMagick'", &file_hint_pnm, "ppm", false},
      {"a.pgm", "-colorspace gray -set comment '\\ gray'", &file_hint_pnm, "pgm", false},
      {"a.pbm", "-monochrome -set comment '\\ mono'", &file_hint_pnm, "pbm", false},
      {"b.ppm", "", &file_hint_pnm, nullptr, false},  // no comment line: the signature needs one
      {"a.pct", "", &file_hint_pct, "pct", false},
      {"a.dpx", "", &file_hint_dpx, nullptr, false},  // version 2.0; the module knows 1.0
      {"a.fits", "-colorspace gray -depth 8", &file_hint_fits, "fts", true},
      {"le.tif", "", &file_hint_tiff, "tif", false},
      {"be.tif", "-endian MSB", &file_hint_tiff, "tif", false},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir + "/" + c.file;
    // The fixed seed makes the random plasma picture the same in each run. The options go to the
    // shell unquoted, so a row has to bring its own quotes.
    const std::string command =
        convert + " -seed 3 -size 60x40 plasma:fractal " + c.options + " '" + path + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    // An empty or cut-off output would make the checks below say nothing about the module.
    ASSERT_GT(bytes.size(), 200u);
    // The PICT signature lies at 522: its check reads the bytes past the block.
    const test::Carved carved = test::CarveWith(c.hint, bytes, nullptr, c.hint == &file_hint_pct ? 1024 : 256);
    EXPECT_TRUE(test::Outcome(carved, c.ext, c.wholeFile ? bytes.size() : 0u));
    // The state is meaningful only for an accepted file, so a refusal, already reported above,
    // does not lead to a second failure here.
    if (c.hint == &file_hint_tiff && carved.accepted) {
      // libtiff's IFD and strips end where the file ends.
      file_recovery_state state = carved.state;
      // The header functions read the directory through output_stream, so the whole picture is
      // offered there as if it had been carved already.
      FILE* stream = test::MemoryStream(bytes);
      state.output_stream = stream;
      // A TIFF starts with "MM" for big-endian and "II" for little-endian numbers, so the first
      // byte is enough to tell them apart.
      const bool big = bytes[0] == 'M';
      // The offset of the first directory stands at byte 4 in the file's own byte order. Read in
      // the other order, it would point far outside the picture.
      const uint64_t ifd = big ? walk::be32(bytes.data() + 4) : walk::le32(bytes.data() + 4);
      // The answer is the furthest end reached by the directory and the data it points to, which
      // for these files has to equal the file's size.
      EXPECT_EQ(big ? header_check_tiff_be(&state, ifd, 0, 0) : header_check_tiff_le(&state, ifd, 0, 0),
                bytes.size());
      fclose(stream);
    }
  }
}

}  // namespace
}  // namespace tovrel
