// The document, compound-document, video and audio modules: for each, a file it takes
// (with its end where the module knows it) and the header faults it refuses; the walks
// whose answers matter across data checks; the file checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "engine/carving/AudioModules.h"
#include "engine/carving/CarvingFollow.h"
#include "engine/carving/CarvingHints.h"
#include "engine/carving/DocumentModules.h"
#include "engine/carving/VideoModules.h"
#include "engine/carving/tests/picture_support.h"
#include "tests/fixtures/Programs.h"
#include "tests/fixtures/Steps.h"
#include "tests/fixtures/TestFiles.h"

namespace tovrel {
namespace {

using namespace std::string_literals;
using test::Bytes;
using test::Cat;
using test::PutAt;
using test::Str;
using test::U16;
using test::U32;

// These are the byte-order arguments of U16, U32 and U64: kBe puts the high byte first, kLe the
// low byte first.
constexpr bool kBe = true, kLe = false;

// Zeros put after a sample belong to no record of it. They are left out of the expected size, so a
// walk that runs past the true end shows up as a wrong size.
Bytes Zeros(size_t n) { return Bytes(n, 0); }
Bytes Fill(size_t n) { return Bytes(n, 0x55); }
Bytes U64(uint64_t v, bool big) {
  // The value is cut into two 32-bit halves, and the order of the halves must match the order of
  // the bytes inside them. With big set, 3000 becomes four zero bytes, then 00 00 0B B8.
  return big ? Cat({U32(uint32_t(v >> 32), kBe), U32(uint32_t(v), kBe)})
             : Cat({U32(uint32_t(v), kLe), U32(uint32_t(v >> 32), kLe)});
}
// Builds a sample of a fixed size by writing the parts over a filled buffer in list order, so a
// later part wins where two overlap. Bytes that no part covers hold 0x55, not zero. A header field
// that a module needs to be zero must therefore be listed, or the fill set to 0 as Ole does.
Bytes At(size_t size, std::initializer_list<std::pair<size_t, Bytes>> parts, uint8_t fill = 0x55) {
  Bytes b(size, fill);
  for (const auto& [at, v] : parts) PutAt(b, at, v);
  return b;
}
Bytes Utf16(const std::string& s) {
  Bytes b;
  // Each character gets a zero high byte, low byte first, which is right for ASCII text only. No
  // terminating zero is added, and Ole counts one itself when it states a name's length.
  for (char c : s) b.insert(b.end(), {uint8_t(c), 0});
  return b;
}

// The size a module's file check gives over exactly these bytes.
uint64_t FileCheck(const test::Carved& carved, const Bytes& bytes) {
  // The check changes the state it is given, so it runs on a copy. The carved state stays as it
  // was, and one carved result can be checked against several byte strings, as the OLE size test
  // does.
  file_recovery_state s = carved.state;
  FILE* stream = test::MemoryStream(bytes);
  s.output_stream = stream;
  // The check starts from the full length and lowers it to the end it finds, or to 0 when it
  // rejects the file. An unchanged value means that the whole input was accepted.
  s.current_size = bytes.size();
  s.file_check(&s);
  fclose(stream);
  return s.current_size;
}

// One row of the tables below. When ext is null the test looks at the refusal alone, so size and
// checked have no effect in such a row.
struct ModuleCase {
  const char* name;
  const file_hint* hint;
  Bytes file;
  const char* ext;  // null: refused
  uint64_t size = 0;  // the followed size; 0: the module finds no end
  // An empty value means that no file check is run, while a stated 0 means that the check must run
  // and reject the file. PdfLinearizedPastByte511 uses the stated 0.
  std::optional<uint64_t> checked = {};  // what the file check says of the file alone
  // A smaller value limits how much of the file the header check sees. GSM frames are 33 bytes, so
  // 66 shows two frames and is refused, while 99 shows three and is taken.
  unsigned int bufferSize = kCarvingBlockBytes;
};

// googletest finds this by its name and argument types. Without it, a failing case would be
// printed as raw bytes instead of its name.
void PrintTo(const ModuleCase& c, std::ostream* out) { *out << c.name; }

class Modules : public testing::TestWithParam<ModuleCase> {};

// Runs one row through CarveWith, which gives the header's answer, the extension and the followed
// size. Where the row asks for it, the file check then runs separately over the same bytes.
TEST_P(Modules, TakeOrRefuse) {
  const ModuleCase& c = GetParam();
  const test::Carved carved = test::CarveWith(c.hint, c.file, nullptr, c.bufferSize);
  // A refused row ends here, because the extension, size and checks mean nothing without an
  // accepted header.
  if (c.ext == nullptr) {
    EXPECT_FALSE(carved.accepted);
    return;
  }
  ASSERT_TRUE(carved.accepted);
  EXPECT_EQ(carved.ext, c.ext);
  EXPECT_EQ(carved.size, c.size);
  if (c.checked) {
    // This must be fatal: FileCheck calls through the pointer, and a module that set no file check
    // would crash the whole test program instead of failing one case.
    ASSERT_NE(carved.state.file_check, nullptr);
    EXPECT_EQ(FileCheck(carved, c.file), *c.checked);
  }
}

// googletest takes this as part of the test's name, so a row's name must be letters and digits and
// must not occur twice within one table.
std::string CaseName(const testing::TestParamInfo<ModuleCase>& info) { return info.param.name; }

// ---- Documents ------------------------------------------------------------------------------

Bytes Text(const std::string& s, size_t size = 0) {
  Bytes b = Str(s);
  // The text is padded with blanks up to size and never cut, so a size below the text's length,
  // such as the default 0, leaves the text as it is.
  if (b.size() < size) b.resize(size, ' ');
  return b;
}

// A linearized PDF of `length` bytes whose dictionary states /L `stated`.
Bytes LinearizedPdf(size_t length, uint64_t stated) {
  // length and stated are separate so that the dictionary can be made to disagree with the file.
  // Both equal to 3000 gives a followed size of 3000. A stated 2500 points into the blanks, where
  // no marker ends, and gives 0.
  Bytes b = Text("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n8 0 obj\n<</Linearized 1/L " + std::to_string(stated) +
                     "/H[ 600 140]/O 10/E 900/N 2/T 2000>>\nendobj\n",
                 length);
  // The marker and its line end fill the last six bytes, 2994 to 2999 for a length of 3000, so a
  // true stated length ends right behind them.
  PutAt(b, length - 6, Str("%%EOF\n"));
  return b;
}

// An InDesign file's two master pages (sequence numbers and page counts).
Bytes Indd(uint64_t seq0, uint32_t pages0, uint64_t seq1, uint32_t pages1) {
  // Both pages need the signature to count as master pages. They begin at 0 and 4096, each with
  // its sequence number at offset 264 and its page count at 280, low byte first.
  static const Bytes sig = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5, 0xBD, 0x31, 0xEF, 0xE7,
                            0xFE, 0x74, 0xB7, 0x1D, 'D',  'O',  'C',  'U',  'M',  'E',  'N',  'T'};
  return At(9000, {{0, sig}, {24, {1}}, {264, U64(seq0, kLe)}, {280, U32(pages0, kLe)},
                   {4096, sig}, {4096 + 24, {2}}, {4096 + 264, U64(seq1, kLe)}, {4096 + 280, U32(pages1, kLe)}});
}

Bytes Wpd(uint8_t type, uint8_t major, uint8_t minor, uint32_t pointer, uint32_t size = 0) {
  // The type, major and minor version stand at bytes 9 to 11, the pointer at 4 and the total size
  // at 20. A size that is given must not lie below the pointer: 2800 with pointer 24 is taken, 30
  // with pointer 40 is refused.
  return At(3000, {{0, Str("\xFFWPC")}, {4, U32(pointer, kLe)}, {8, {1, type, major, minor}}, {20, U32(size, kLe)}});
}

// The expected PostScript sizes are computed from where "%%EOF" stands in this text. They count
// its five characters and leave out the line end after it.
const std::string kPs = "%!PS-Adobe-3.0\n%%Pages: 1\nnewpath 72 72 moveto 200 200 lineto stroke\nshowpage\n%%EOF\n";
// The text holds zero bytes, so it needs the s suffix; a plain literal would end at the first of
// them. It is 58 bytes long, 36 for the first record and 22 for the second, which is the 58 in the
// MobiFooter row.
const std::string kMobiFooter =
    "FLIS\0\0\0\x08\0\x41\0\0\0\0\0\0\xFF\xFF\xFF\xFF\0\x01\0\x03\0\0\0\x03\0\0\0\x01\xFF\xFF\xFF\xFF"
    "FCIS\0\0\0\x14\0\0\0\x10\0\0\0\x01\0\0\0\0\0\0"s;

// Footer rows put extra bytes behind the marker to show where the file check cuts. NJX ends right
// after its four-byte marker, 400 + 4 = 404, and drops ten bytes. CWK keeps four bytes after its
// marker, 300 + 4 + 4 = 308, and drops nine. A PDF keeps the line end: 900 + 7 = 907. EPSF makes a
// file "eps" when it is on the first line; on the second line, 24 bytes of prefix are simply added
// to the "ps" size.
INSTANTIATE_TEST_SUITE_P(
    Documents, Modules,
    testing::Values(
        ModuleCase{"PsEndsAtEof", &file_hint_ps, Text(kPs), "ps", kPs.find("%%EOF") + 5},
        ModuleCase{"EpsHasNoEnd", &file_hint_ps, Text("%!PS-Adobe-3.0 EPSF-3.0\n" + kPs), "eps"},
        ModuleCase{"EpsfAfterLineEndIsPs", &file_hint_ps, Text("%!PS-Adobe-2.0\nEPSF-3.0\n" + kPs), "ps",
                   24 + kPs.find("%%EOF") + 5},
        ModuleCase{"LinearizedPdf", &file_hint_pdf, LinearizedPdf(3000, 3000), "pdf", 3000},
        ModuleCase{"LinearizedPdfWithoutEof", &file_hint_pdf, LinearizedPdf(3000, 2500), "pdf", 0},
        ModuleCase{"PdfLinearizedPastByte511", &file_hint_pdf,
                   At(2000, {{0, Str("%PDF-1.4\n")}, {495, Str("Linearized")}, {515, Str("/L 2000")}}), "pdf", 0,
                   0},
        ModuleCase{"PdfWithFooter", &file_hint_pdf, Cat({Text("%PDF-1.4\n1 0 obj\n", 900), Str("%%EOF\r\n")}),
                   "pdf", 0, 907},
        ModuleCase{"PdfLineEndAtByte6", &file_hint_pdf, Text("%PDF-1\n1 0 obj\n", 600), nullptr},
        ModuleCase{"Illustrator", &file_hint_pdf, Text("%PDF-1.5\n<</Illustrator 1>>\n", 600), "ai"},
        ModuleCase{"WpdVersion5", &file_hint_wpd, Wpd(',', 5, 0, 100), nullptr},
        ModuleCase{"WpdVersion2", &file_hint_wpd, Wpd(',', 2, 0, 100), "wpd"},
        ModuleCase{"WpdSized", &file_hint_wpd, Wpd('\n', 2, 1, 24, 2800), "wpd", 2800},
        ModuleCase{"WpdSizeBelowPointer", &file_hint_wpd, Wpd('\n', 2, 1, 40, 30), nullptr},
        ModuleCase{"Fh5", &file_hint_fh5, At(5000, {{0, Str("AGD1\xBE\xB8\xBB\xCE")}, {8, U32(5000, kBe)}}), "fh5",
                   0, 5000},
        ModuleCase{"One", &file_hint_one,
                   At(3000, {{0, {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29,
                                  0x96, 0xD3}},
                             {196, U32(3000, kLe)}}),
                   "one", 3000},
        ModuleCase{"Chm", &file_hint_chm,
                   At(2000, {{0, Cat({Str("ITSF"), U32(3, kLe), U32(0x60, kLe), U32(1, kLe)})}, {104, U32(2000, kLe)}}),
                   "chm", 2000},
        ModuleCase{"ChmTooShort", &file_hint_chm,
                   At(2000, {{0, Cat({Str("ITSF"), U32(3, kLe), U32(0x60, kLe), U32(1, kLe)})}, {104, U32(100, kLe)}}),
                   nullptr},
        ModuleCase{"Dvi", &file_hint_dvi, At(300, {{0, {0xF7, 2, 1, 0x83, 0x92, 0xC0, 0x1C, 0x3B, 0, 0, 0, 0, 0, 0, 27}}}),
                   "dvi"},
        ModuleCase{"Wks", &file_hint_wks, At(300, {{0, {0, 0, 2, 0, 4, 4, 6, 0, 8, 0}}}), "wks"},
        ModuleCase{"Wk4", &file_hint_wks, At(300, {{0, {0, 0, 0x1A, 0, 2, 0x10, 4, 0}}}), "wk4"},
        ModuleCase{"Qxd", &file_hint_qxd, At(300, {{0, Str("XPR3")}}), "qxd"},
        ModuleCase{"Qxp", &file_hint_qxd, At(300, {{2, Str("MMXPR3")}}), "qxp"},
        ModuleCase{"Fh10", &file_hint_fh10,
                   At(300, {{0, Cat({{0x1C, 1, 0, 0, 2, 0, 4, 0x1C, 1, 0x14, 0, 2, 0, 0x14, 0x1C, 1, 0x16, 0, 2, 0, 8,
                                      0x1C, 1, 0x1E, 0, 0x0A},
                                     Str("FreeHand10")})}}),
                   "fh1"},
        ModuleCase{"Apa", &file_hint_apa, At(300, {{8, Str("com.apa.Document")}}), "apa"},
        ModuleCase{"NjxFooter", &file_hint_njx,
                   Cat({At(400, {{0, Str("\x04Nj\x0F\x00\x00NJStar"s)}}), Str("NJ*\x04"), Fill(10)}), "njx", 0, 404},
        ModuleCase{"Gp2Footer", &file_hint_gp2,
                   Cat({At(400, {{0, Str("GOBE SCOTT/01/02DOC!")}}), Str("\0\0\0\x01" "END!"s), Fill(7)}), "gp2", 0,
                   408},
        ModuleCase{"MobiFooter", &file_hint_mobi, Cat({At(600, {{60, Str("BOOKMOBI")}}), Str(kMobiFooter), Fill(26)}),
                   "mobi", 0, 600 + 58 + 26},
        ModuleCase{"CwkFooter", &file_hint_cwk,
                   Cat({At(300, {{4, Str("BOBO")}, {12, Zeros(8)}, {20, U16(0x100, kLe)}}), {0xF0, 0xF1, 0xF2, 0xF3},
                        Fill(4), Fill(9)}),
                   "cwk", 0, 308}),
    CaseName);

TEST(DocumentModules, InDesignTakesItsPageCountFromTheNewerMasterPage) {
  // In the first file 5 beats 1, so the second page's count of 4 holds, giving 16384. In the
  // second file 6 beats 5, so the first page's 3 holds, giving 12288. Both sizes exceed the 9000
  // bytes present, since the header check takes them from the page alone.
  for (const auto& [file, pages] : {std::pair{Indd(1, 3, 5, 4), 4u}, std::pair{Indd(6, 3, 5, 4), 3u}}) {
    const test::Carved carved = test::CarveWith(&file_hint_indd, file);
    ASSERT_TRUE(carved.accepted);
    EXPECT_EQ(carved.ext, "ind");
    EXPECT_EQ(carved.state.expected_size, pages * 4096u);
  }
  // The linearization dictionary's length, as stated, and its data check.
  const test::Carved pdf = test::CarveWith(&file_hint_pdf, LinearizedPdf(600, 123456));
  // The sample has just 600 bytes. The header check passes the stated number on as it stands, and
  // it is compared with the data later.
  EXPECT_EQ(pdf.state.expected_size, 123456u);
  EXPECT_EQ(pdf.state.data_check, data_check_size);
  // The title is a counted string, not a terminated one. The first call skips the leading blank
  // and drops the extension. The second reads hex digits as UTF-16 behind the FEFF mark, and the
  // single 00 byte left at the end adds no character.
  EXPECT_EQ(pdf_title(reinterpret_cast<const unsigned char*>(" (Report.docx)"), 14), "Report");
  EXPECT_EQ(pdf_title(reinterpret_cast<const unsigned char*>("<FEFF0041004200>"), 16), "AB");
}

// A PostScript file made by groff, shifted by a comment line after its first line so
// that its "%%EOF" begins 1 to 4 bytes before the middle of the data check's buffer:
// the marker straddles the buffer's halves there and is found whole one step later.
TEST(DocumentModules, PostScriptEndStraddlingTheBufferHalvesGivesTheExactSize) {
  const std::string dir = fixtures::ScratchDir("ps");
  const std::string letter = dir + "/letter.txt";
  std::ofstream(letter) << "Quarterly figures are in.\n";
  std::string bytes;
  // Without groff's output there is nothing to shift, so the test ends here when the step gives
  // false.
  if (!fixtures::Step({"/usr/bin/groff", "-Tps", letter}, &bytes)) return;
  // Searching backwards from position 0 can match at the very start only, so this is a prefix
  // test.
  ASSERT_EQ(bytes.rfind("%!PS-Adobe-", 0), 0u);
  const size_t eof = bytes.find("%%EOF");
  ASSERT_NE(eof, std::string::npos);
  // The expected size is measured from one marker. A second one in groff's output would leave it
  // unclear which of them ends the file.
  ASSERT_EQ(bytes.find("%%EOF", eof + 1), std::string::npos);
  const size_t firstLine = bytes.find('\n') + 1;
  // The marker is five bytes long, so 1 to 4 covers each way of splitting it. With before at 3,
  // the first half ends in "%%E" and the second begins with "OF".
  for (size_t before = 1; before <= 4; ++before) {
    const size_t target = 2 * kCarvingFollowStep - before;
    // The inserted line needs at least its percent sign and its line end. This keeps pad above 2,
    // so that pad - 2 below cannot wrap around.
    ASSERT_GT(target, eof + 2);
    const size_t pad = target - eof;
    // The inserted comment is one percent sign, pad - 2 letters and a line end, exactly pad bytes,
    // so the marker moves from eof to target. It goes after the first line because the header
    // check needs "%!PS-Adobe-" at offset 0.
    const std::string shifted =
        bytes.substr(0, firstLine) + "%" + std::string(pad - 2, 'x') + "\n" + bytes.substr(firstLine);
    ASSERT_EQ(shifted.find("%%EOF"), target);
    const test::Carved carved = test::CarveWith(&file_hint_ps, Str(shifted));
    ASSERT_TRUE(carved.accepted) << before;
    EXPECT_EQ(carved.ext, "ps");
    EXPECT_EQ(carved.size, target + 5) << "\"%%EOF\" " << before << " bytes before the half";
  }
}

// ---- Compound documents -----------------------------------------------------------------------

// A version-3 compound file of 512-byte sectors: the FAT in sector 0 (128 entries, the
// first `used` in use), the directory in sector 1, and `size` bytes in all.
Bytes Ole(uint32_t used, const std::vector<std::pair<std::string, uint32_t>>& streams, size_t size,
          uint16_t version = 3, uint16_t shift = 9, uint32_t directorySectors = 0) {
  // The fill is 0 here, so header fields that are not listed read as zero. The sectors stay at 512
  // bytes even when shift says 12, so the version 4 rows test the header fields and the default
  // name, not a directory at its 4096-byte place.
  Bytes b = At(size, {{0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}},
                      {24, U16(0x3E, kLe)},
                      {26, U16(version, kLe)},
                      {28, U16(0xFFFE, kLe)},
                      {30, U16(shift, kLe)},
                      {32, U16(6, kLe)},
                      {34, Zeros(6)},
                      {40, U32(directorySectors, kLe)},
                      {44, U32(1, kLe)},
                      {48, U32(1, kLe)},
                      {56, U32(4096, kLe)},
                      {60, U32(0xFFFFFFFE, kLe)},
                      {68, U32(0xFFFFFFFE, kLe)},
                      {72, U32(0, kLe)},
                      {76, U32(0, kLe)}},
              0);
  // The header's list of FAT sectors has 109 entries and fills bytes 76 to 511. Entry 0 names
  // sector 0, and the other 108 must be marked free, since a zero would name sector 0 again.
  for (unsigned int i = 1; i < 109; ++i) PutAt(b, 76 + 4 * i, U32(0xFFFFFFFF, kLe));
  // Entry 0 marks the FAT's own sector, entry 1 ends the directory's chain, and the sectors from 2
  // on form one chain. With used at 12 that chain runs from 2 to 11, where the end mark stands,
  // and entries 12 to 127 are free.
  for (uint32_t i = 0; i < 128; ++i)
    PutAt(b, 512 + 4 * i,
          U32(i >= used ? 0xFFFFFFFF : i == 0 ? 0xFFFFFFFD : i == 1 || i + 1 == used ? 0xFFFFFFFE : i + 1, kLe));
  // Sector 1 begins after the 512-byte header and sector 0. It has room for four entries of 128
  // bytes, the root and three streams; a further one would run into sector 2.
  size_t at = 1024;
  auto entry = [&](const std::string& name, uint8_t type, uint32_t start, uint32_t length) {
    PutAt(b, at, Utf16(name));
    // The stored name length is in bytes and includes the terminating zero character: "Workbook"
    // gives 2 * 8 + 2 = 18.
    PutAt(b, at + 64, U16(uint16_t(2 * name.size() + 2), kLe));
    b[at + 66] = type;
    PutAt(b, at + 116, Cat({U32(start, kLe), U32(length, kLe)}));
    at += 128;
  };
  entry("Root Entry", 5, 0xFFFFFFFE, 0);
  // Every stream is given sector 2 as its start, so several streams would share one chain. The
  // tests here use at most one.
  for (const auto& [name, length] : streams) entry(name, 2, 2, length);
  return b;
}

TEST(OleModule, HeaderDirectoryAndSizeFromTheFat) {
  struct Case {
    const char* name;
    Bytes file;
    unsigned int bufferSize;
    const char* ext;
  };
  // The three named streams each pick an extension, and a directory without streams still gives
  // "doc". A shift of 12 is refused for version 3 and taken for version 4, which also needs a
  // directory sector count other than zero.
  const Case cases[] = {
      {"Workbook", Ole(12, {{"Workbook", 4096}}, 6144), 4096, "xls"},
      {"PowerPoint", Ole(12, {{"PowerPoint Document", 4096}}, 6144), 4096, "ppt"},
      {"WordDocumentByDefault", Ole(12, {{"WordDocument", 4096}}, 6144), 4096, "doc"},
      {"Version3Shift12", Ole(12, {}, 6144, 3, 12), 4096, nullptr},
      {"Version4WithoutDirectorySectors", Ole(12, {}, 6144, 4, 12, 0), 4096, nullptr},
      {"Version4", Ole(12, {}, 6144, 4, 12, 1), 4096, "doc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Carved carved = test::CarveWith(&file_hint_doc, c.file, nullptr, c.bufferSize);
    ASSERT_EQ(carved.accepted, c.ext != nullptr);
    if (c.ext != nullptr) EXPECT_EQ(carved.ext, c.ext);
  }
  // A block under 512 bytes is named from its plain bytes only.
  Bytes plain = Ole(12, {{"Workbook", 4096}}, 6144);
  // The two words lie inside the first 256 bytes, in the header's list of FAT sectors. The
  // "Workbook" entry begins at 1152, out of reach of a 256-byte buffer, so it cannot give "xls".
  PutAt(plain, 200, Str("StarImpress StarDraw"));
  EXPECT_EQ(test::CarveWith(&file_hint_doc, plain, nullptr, 256).ext, "sda");
  // The buffer does hold a full file, but the length passed is one byte short of a sector, and the
  // directory lookup gives up on that length alone.
  EXPECT_EQ(ole_ext_from_directory(plain.data(), 511), nullptr);

  // Size: every sector up to the last used one, after the header.
  const test::Carved carved = test::CarveWith(&file_hint_doc, Ole(118, {{"Workbook", 5000}}, 60928), nullptr, 4096);
  // Of the 128 FAT entries 10 are free, which leaves 118 sectors, and one more counts for the
  // header: 119 * 512 = 60928, the exact length of the sample.
  EXPECT_EQ(FileCheck(carved, Ole(118, {{"Workbook", 5000}}, 60928)), (128u - 10 + 1) * 512);
  EXPECT_EQ(FileCheck(carved, Ole(118, {{"Workbook", 5000}}, 60000)), 0u);  // shorter than the FAT says
  // With 7 sectors in use the FAT gives (7 + 1) * 512 = 4096, which fits the file. The 5000-byte
  // stream is what rejects it, as the next line shows with 3000 bytes in the same layout.
  EXPECT_EQ(FileCheck(carved, Ole(7, {{"Workbook", 5000}}, 4096)), 0u);     // a stream larger than the file
  EXPECT_EQ(FileCheck(carved, Ole(7, {{"Workbook", 3000}}, 4096)), 4096u);
}

// ---- Video ------------------------------------------------------------------------------------

// EBML header of the document type, then a segment with an 8-byte size field.
Bytes Ebml(const std::string& docType, uint64_t segmentSize, size_t total) {
  // Lengths are single bytes with the top bit set, which holds for the short document types used
  // here. The header's content is 15 bytes plus the name. With the 17 bytes of identifiers and
  // size fields around it, the segment's data begins at 32 plus the name's length: 40 for
  // "matroska", 35 for "mka".
  Bytes header = Cat({{0x42, 0x86, 0x81, 0x01, 0x42, 0x82, uint8_t(0x80 | docType.size())}, Str(docType),
                      {0x42, 0x87, 0x81, 0x04, 0x42, 0x85, 0x81, 0x02}});
  const Bytes size = U64(segmentSize, kBe);
  // The leading 0x01 announces an eight-byte number and leaves seven bytes for the value, so the
  // top byte of the eight is dropped. A value of 56 one bits is the form for an unknown size, and
  // the WebM row expects no end from it.
  Bytes b = Cat({{0x1A, 0x45, 0xDF, 0xA3, uint8_t(0x80 | header.size())}, header, {0x18, 0x53, 0x80, 0x67, 0x01},
                 Bytes(size.begin() + 1, size.end())});
  b.resize(total, 0xEC);
  return b;
}

// Transport packets of 192 bytes (4-byte time code, sync byte), `marks` at 215 and 232.
Bytes M2ts(unsigned int packets, const std::string& mark215, const std::string& mark232, int badSync = -1) {
  Bytes b(192 * packets, 0xFF);
  // Only the first seven bytes of a packet are written, with the sync byte at offset 4. badSync
  // gives one packet a 0x48 there; the default of -1 matches no packet.
  for (unsigned int i = 0; i < packets; ++i) PutAt(b, 192 * i, {0, 0, 0, 0, uint8_t(int(i) == badSync ? 0x48 : 0x47), 0x41, 0x00});
  // Both marks lie in the second packet, at its offsets 23 and 40, so at least two packets are
  // needed. Two HDMV marks give "m2t", one gives "ts", and two SDVS marks give "tod".
  PutAt(b, 215, Str(mark215));
  PutAt(b, 232, Str(mark232));
  // The extra packet has no sync byte, which ends the walk at packets * 192.
  return Cat({b, Zeros(192)});
}

// An MPEG-2 pack (clock zero unless `clock`), two video packets and an end code.
Bytes Mpeg(uint8_t clock = 0) {
  // A video packet is 4 + 2 + 200 = 206 bytes, because its length field counts just what follows
  // it. The pack header takes 14 and the end code 4, so the file ends at 14 + 2 * 206 + 4 = 430,
  // before the zeros.
  Bytes pes = Cat({{0, 0, 1, 0xE0}, U16(200, kBe), Fill(200)});
  return Cat({{0, 0, 1, 0xBA, 0x44, clock, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8}, pes, pes,
              {0, 0, 1, 0xB9}, Zeros(16)});
}

// DIF frames: header bytes, and every 80-byte block's second byte 07.
Bytes Dv(bool pal, unsigned int frames) {
  const size_t frame = pal ? 144000 : 120000;
  Bytes b(frame * frames, 0);
  // The walk tests these bytes block by block. The 80 zero bytes added at the end have no 07
  // there, so two NTSC frames end at 240000.
  for (size_t i = 0; i < b.size(); i += 80) b[i + 1] = 0x07;
  // The top bit of the header's fourth byte tells the two systems apart: 0xBF for PAL with 144000
  // bytes a frame, 0x3F for NTSC with 120000.
  for (unsigned int f = 0; f < frames; ++f)
    PutAt(b, frame * f, {0x1F, 0x07, 0x00, uint8_t(pal ? 0xBF : 0x3F), 0xF8, 0x78, 0x78, 0x78});
  return Cat({b, Zeros(80)});
}

// An uncompressed Flash header whose frame rectangle has the four given fields.
Bytes Fws(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax) {
  // The rectangle is a bit string: five bits for the field width, then four fields of that width.
  // A width of 16 gives 5 + 4 * 16 = 69 bits, rounded up to 9 bytes. One bit of each field is the
  // sign, so values must stay below 32768.
  const unsigned int n = 16;
  std::vector<bool> bits;
  for (int i = 4; i >= 0; --i) bits.push_back((n >> i) & 1);
  for (int32_t v : {xmin, xmax, ymin, ymax}) {
    bits.push_back(v < 0);
    for (int i = int(n) - 2; i >= 0; --i) bits.push_back((std::abs(v) >> i) & 1);
  }
  Bytes rect((bits.size() + 7) / 8, 0);
  // Bits fill each byte from the top down, so a field may begin in the middle of a byte. The first
  // field starts at bit 5 of byte 0.
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) rect[i / 8] |= uint8_t(0x80 >> (i % 8));
  return At(3000, {{0, Str("FWS")}, {3, {10}}, {4, U32(3000, kLe)}, {8, rect}});
}

// FLV header and `tags` video tags of 20 data bytes, each followed by its size field.
Bytes Flv(unsigned int tags) {
  // The header takes 9 bytes and the first size field, zero as no tag comes before it, takes 4, so
  // the tags begin at 13.
  Bytes b = Cat({Str("FLV\x01\x05"), U32(9, kBe), U32(0, kBe)});
  // A tag is 11 header bytes and 20 data bytes, and the field behind it repeats that 31. One round
  // therefore adds 35 bytes, and five tags end at 13 + 5 * 35 = 188.
  for (unsigned int i = 0; i < tags; ++i)
    b = Cat({b, {9, 0, 0, 20, 0, 0, uint8_t(i), 0, 0, 0, 0}, Fill(20), U32(31, kBe)});
  return Cat({b, Zeros(16)});
}

// The key is 16 bytes, and kind, at byte 13 of it, tells the packs apart. The caller passes the
// encoded length and the value's size separately and must keep them equal, or a walk lands in the
// middle of the next item.
Bytes Klv(uint8_t kind, const Bytes& ber, size_t value) {
  return Cat({{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, kind, 0x04, 0x00}, ber,
              Fill(value)});
}

// Header partition (4-byte BER length), footer partition, a fill item of short-form
// length and a random-index pack of 0x81 form.
Bytes Mxf() {
  Bytes header = Klv(0x02, {0x83, 0, 0, 88}, 88);
  // The footer partition must start where the header item ends. With 16 + 4 + 88 = 108 bytes,
  // offset 44 holds 108, and the number is written after the item is built so that its real size
  // is used.
  PutAt(header, 44, U64(header.size(), kBe));  // footer partition offset
  // The items test three forms of length: 0x83 with three bytes behind it, 0x28 standing for
  // itself, and 0x81 with one byte. The last two take 16 + 1 + 40 = 57 and 16 + 2 + 16 = 34 bytes,
  // so the file ends at 307.
  return Cat({header, Klv(0x04, {0x83, 0, 0, 88}, 88), Klv(0x10, {0x28}, 0x28), Klv(0x11, {0x81, 0x10}, 16),
              Zeros(32)});
}

// The size counts the eight bytes of size and type, so it must be at least 8 plus the body; resize
// would cut off a longer body without notice.
Bytes Atom(const std::string& type, uint32_t size, const Bytes& body = {}) {
  Bytes b = Cat({U32(size, kBe), Str(type), body});
  b.resize(size, 0x11);
  return b;
}

Bytes Guid(std::initializer_list<uint8_t> g) { return Bytes(g); }
const Bytes kAsfHeaderGuid = Guid({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62,
                                   0xCE, 0x6C});

// An ASF header of a file-properties and a video stream-properties object.
Bytes Asf(uint64_t firstObjectSize) {
  const Bytes fileProps = Guid({0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20,
                                0x53, 0x65});
  const Bytes streamProps = Guid({0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20,
                                  0x53, 0x65});
  const Bytes video = Guid({0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44,
                            0x2B});
  // The first object begins at 30, and its size must lead to the second at 134, which 104 does.
  // The second is 78 bytes and ends at 212, the header size at offset 16. A first size of 20 is
  // less than an object's own 24 bytes of identifier and size, and is refused. The 3000 inside the
  // file properties is the file's size.
  return At(3000, {{0, kAsfHeaderGuid},
                   {16, U64(212, kLe)},
                   {24, U32(4, kLe)},
                   {30, Cat({fileProps, U64(firstObjectSize, kLe), Fill(16), U64(3000, kLe),
                             U64(132000000000000000ull, kLe)})},
                   {134, Cat({streamProps, U64(78, kLe), video})}});
}

Bytes Axp() {
  const Bytes head = Cat({{0xFF, 0xFE},
                          Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<VFNGDocument>")});
  // More than 5000 bytes lie between the start and the closing tag, so the end has to be found by
  // following the data. The line end after the tag belongs to the file; the last 40 bytes do not.
  return Cat({head, Utf16("<Clip/>"), Fill(5000), Utf16("</VFNGDocument>\r\n"), Fill(40)});
}

Bytes Dhav(unsigned int frames) {
  Bytes b;
  // Each frame states its full length of 64 at offset 12, so three frames end at 192, where the
  // zeros have no "DHAV".
  for (unsigned int i = 0; i < frames; ++i) b = Cat({b, At(64, {{0, Str("DHAV")}, {12, U32(64, kLe)}})});
  return Cat({b, Zeros(32)});
}

Bytes Mlv(uint16_t fileNum, uint16_t fileCount) {
  // The block sizes include their own headers: 80 + 100 + 48 = 228. The part number is at 24 and
  // the part count at 26. Part 2 of 2 is refused, while part 1 with a count of 0 is taken and
  // followed for its 80-byte header alone.
  return Cat({At(80, {{0, Str("MLVI")}, {4, U32(80, kLe)}, {24, U16(fileNum, kLe)}, {26, U16(fileCount, kLe)}}),
              At(100, {{0, Str("VIDF")}, {4, U32(100, kLe)}}), At(48, {{0, Str("AUDF")}, {4, U32(48, kLe)}}),
              Zeros(32)});
}

// Sizes show whether a format's length field includes its own header. RIFF leaves out the first 8
// bytes, so 1000 gives 1008. BVR leaves out a 32-byte block header, so 100 and 0 give 132 + 32 =
// 164. In MovUnknownAtomEnds the walk stops before the unknown atom, at 20 + 100 = 120. A size of
// 0, as for JP2, means that the file is taken although its end stays unknown.
INSTANTIATE_TEST_SUITE_P(
    Video, Modules,
    testing::Values(
        ModuleCase{"Matroska", &file_hint_mkv, Ebml("matroska", 3000, 6000), "mkv", 40 + 3000},
        ModuleCase{"WebmOfUnknownSize", &file_hint_mkv, Ebml("webm", 0xFFFFFFFFFFFFFF, 6000), "webm", 0},
        ModuleCase{"OtherEbml", &file_hint_mkv, Ebml("mka", 1000, 3000), "ebml", 35 + 1000},
        ModuleCase{"EbmlWithoutSegment", &file_hint_mkv, Cat({{0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x82, 0x81, 'x'},
                                                              Fill(300)}),
                   nullptr},
        ModuleCase{"M2tsHdmv", &file_hint_m2ts, M2ts(20, "HDMV", "HDMV"), "m2t", 20 * 192},
        ModuleCase{"M2tsOneMark", &file_hint_m2ts, M2ts(20, "HDMV", "xxxx"), "ts", 20 * 192},
        ModuleCase{"M2tsSdvs", &file_hint_m2ts, M2ts(3, "SDVS", "SDVS"), "tod", 3 * 192},
        ModuleCase{"M2tsSecondPacketOutOfSync", &file_hint_m2ts, M2ts(20, "HDMV", "HDMV", 1), nullptr},
        ModuleCase{"MpegPack", &file_hint_mpg, Mpeg(), "mpg", 14 + 2 * 206 + 4},
        ModuleCase{"DvPal", &file_hint_dv, Dv(true, 1), "dv", 144000},
        ModuleCase{"DvNtsc", &file_hint_dv, Dv(false, 2), "dv", 240000},
        ModuleCase{"Fws", &file_hint_swf, Fws(0, 11000, 0, 8000), "swf", 3000},
        ModuleCase{"FwsXminNonZero", &file_hint_swf, Fws(20, 11000, 0, 8000), nullptr},
        ModuleCase{"Cws", &file_hint_swf, At(5000, {{0, Str("CWS")}, {3, {10}}, {4, U32(5000, kLe)}, {8, {0x78}}}),
                   "swc", 5000},
        ModuleCase{"Flv", &file_hint_flv, Flv(5), "flv", 13 + 5 * 35},
        ModuleCase{"Mxf", &file_hint_mxf, Mxf(), "mxf", 108 + 108 + 57 + 34},
        ModuleCase{"MovFreeThenQuickTime", &file_hint_mov,
                   Cat({Atom("free", 16), Atom("ftyp", 20, Str("qt  ")), Atom("moov", 100), Atom("mdat", 200),
                        Zeros(16)}),
                   "mov", 336},
        ModuleCase{"MovUnknownAtomEnds", &file_hint_mov,
                   Cat({Atom("ftyp", 20, Str("isom")), Atom("moov", 100), Atom("abcd", 200)}), "mp4", 120},
        ModuleCase{"Jp2", &file_hint_mov, Cat({Atom("ftyp", 20, Str("jp2 ")), Atom("jp2h", 100)}), "jp2", 0},
        ModuleCase{"RiffWave", &file_hint_riff, At(1500, {{0, Str("RIFF")}, {4, U32(1000, kLe)}, {8, Str("WAVE")}}),
                   "wav", 1008},
        ModuleCase{"RiffAconTooShort", &file_hint_riff,
                   At(1500, {{0, Str("RIFF")}, {4, U32(8, kLe)}, {8, Str("ACON")}}), nullptr},
        ModuleCase{"AsfInASmallBuffer", &file_hint_asf, At(300, {{0, kAsfHeaderGuid}, {16, U64(50, kLe)}, {24, U32(4, kLe)}}),
                   "asf", 0, std::nullopt, 64},
        ModuleCase{"Wmv", &file_hint_asf, Asf(104), "wmv", 3000},
        ModuleCase{"AsfObjectTooSmall", &file_hint_asf, Asf(20), nullptr},
        ModuleCase{"Axp", &file_hint_axp, Axp(), "axp", Axp().size() - 40},
        ModuleCase{"Bvr", &file_hint_bvr,
                   Cat({At(132, {{0, Str("BLUE \x00\x10\x00"s)}, {12, U32(100, kLe)}}),
                        At(32, {{0, Str("BLUE")}, {12, U32(0, kLe)}}), Fill(100)}),
                   "bvr", 164},
        ModuleCase{"Dhav", &file_hint_dad, Dhav(3), "dad", 192},
        ModuleCase{"MlvSplitPart", &file_hint_mlv, Mlv(1, 0), "mlv", 80},
        ModuleCase{"MlvBlocks", &file_hint_mlv, Mlv(0, 1), "mlv", 228, 228},
        ModuleCase{"MlvPartBeyondCount", &file_hint_mlv, Mlv(2, 2), nullptr},
        ModuleCase{"R3dEndRecord", &file_hint_r3d,
                   Cat({At(64, {{0, U32(64, kBe)}, {4, Str("RED1")}, {10, Str("R1")}}),
                        At(32, {{0, U32(32, kBe)}, {4, Str("REOB")}}), Fill(200)}),
                   "r3d", 96},
        ModuleCase{"Ifo", &file_hint_ifo, At(5000, {{0, Str("DVDVIDEO-VTS")}, {28, U32(1, kBe)}}), "ifo", 4096},
        ModuleCase{"Veg", &file_hint_veg, At(3500, {{0, Str("riff.")}, {16, U32(3000, kLe)}}), "veg", 3000},
        ModuleCase{"Wtv", &file_hint_wtv,
                   At(5000, {{0, {0xB7, 0xD8, 0x00, 0x20, 0x37, 0x49, 0xDA, 0x11, 0xA6, 0x4E, 0x00, 0x07, 0xE9, 0x5E,
                                  0xAD, 0x8D}},
                             {92, U32(1, kLe)}}),
                   "wtv", 4096},
        ModuleCase{"Ari", &file_hint_ari,
                   At(5000, {{0, Str("ARRI\x12\x34\x56\x78\x00\x10\x00\x00"s)}, {12, U32(1, kLe)}, {20, U32(1, kLe)},
                             {24, U32(1, kLe)}}),
                   "ari"},
        ModuleCase{"Cpi", &file_hint_cpi, At(300, {{0, Str("HDMV0100")}}), "cpi"}),
    CaseName);

TEST(VideoModules, WalkAnswers) {
  // The window's second half holds the file from current_size on.
  auto window = [](const Bytes& file) {
    Bytes w(8192, 0);
    // The state starts with a current_size of 0, so file offset 0 belongs at 4096. At most one
    // half of the buffer is copied, which keeps a longer sample from writing past it.
    std::memcpy(w.data() + 4096, file.data(), std::min<size_t>(file.size(), 4096));
    return w;
  };
  // FLV: a size field that disagrees with the tag before answers 3; a bad tag 2, past its field.
  Bytes flv = Flv(2);
  // The first tag starts at 13 and is 31 bytes long, so the field at 44 should say 31.
  PutAt(flv, 13 + 31, U32(99, kBe));
  file_recovery_state s{};
  // The walk starts on the zero size field at 9, not on the first tag, so one step covers a field
  // and the tag behind it: 4 + 31 = 35. The faulty field at 44 is therefore where the walk stands
  // when it gives up.
  s.expected_size = 9;
  // The reset takes no state, so what it clears is kept outside file_recovery_state and would
  // carry over from one walk to the next. It has to come before each new walk.
  flv_reset();
  EXPECT_EQ(flv_data_check(window(flv).data(), 8192, &s), DC_ERROR);
  EXPECT_EQ(s.expected_size, 9u + 35);
  flv = Flv(2);
  // The second tag begins at 48, behind the size field at 44, and its stream identifier at 48 + 8
  // = 56. The field itself is correct, so the walk passes it and stops at 48.
  flv[9 + 35 + 12] = 1;  // the second tag's stream identifier
  s.expected_size = 9;
  flv_reset();
  EXPECT_EQ(flv_data_check(window(flv).data(), 8192, &s), DC_STOP);
  EXPECT_EQ(s.expected_size, 9u + 35 + 4);

  // MPEG: a pack with a clock of zero begins a new file inside a followed MPEG file; a
  // later pack does not.
  const test::Carved first = test::CarveWith(&file_hint_mpg, Mpeg());
  ASSERT_TRUE(first.accepted);
  EXPECT_TRUE(test::CarveWith(&file_hint_mpg, Mpeg(0), &first.state).accepted);
  EXPECT_FALSE(test::CarveWith(&file_hint_mpg, Mpeg(0x10), &first.state).accepted);
  // The same bytes are taken when no MPEG file is being followed, so the refusal above comes from
  // the current state and not from the header.
  EXPECT_TRUE(test::CarveWith(&file_hint_mpg, Mpeg(0x10)).accepted);

  // Matroska numbers: lengths from the leading zero bits; 0 and overlong are invalid.
  uint64_t v = 0;
  // The first set bit gives the length and is not part of the value. 0x81 is one byte with value
  // 1, 0x40 0x02 is two bytes with value 2, and 0x01 opens eight bytes whose last two, 0x0B 0xB8,
  // make 3000.
  const unsigned char n1[] = {0x81}, n2[] = {0x40, 0x02}, n8[] = {0x01, 0, 0, 0, 0, 0, 0x0B, 0xB8};
  EXPECT_EQ(ebml_read_number(n1, 1, &v), 1u);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(ebml_read_number(n2, 2, &v), 2u);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(ebml_read_number(n8, 8, &v), 8u);
  EXPECT_EQ(v, 3000u);
  // The number needs eight bytes and is offered seven. The reader answers 0 bytes used, which a
  // caller must treat as a failure and not step over.
  EXPECT_EQ(ebml_read_number(n8, 7, &v), 0u);
  const unsigned char zero[] = {0};
  EXPECT_EQ(ebml_read_number(zero, 1, &v), 0u);

  // The DV frame size follows the 625-line flag.
  EXPECT_NE(test::CarveWith(&file_hint_dv, Dv(true, 1)).state.data_check,
            test::CarveWith(&file_hint_dv, Dv(false, 1)).state.data_check);
}

// ---- Audio ------------------------------------------------------------------------------------

Bytes Amr(uint8_t frameHeader, unsigned int frames, uint8_t last = 0) {
  // A frame is its header byte and 31 data bytes, so ten frames behind the 6-byte signature end at
  // 326. The byte in last stands where the next frame header would be. Both 0 and 0x3D end the
  // walk there, the latter differing from the good 0x3C in its lowest bit alone.
  Bytes b = Str("#!AMR\n");
  for (unsigned int i = 0; i < frames; ++i) b = Cat({b, {frameHeader}, Fill(31)});
  return Cat({b, {last}, Zeros(40)});
}

Bytes Au(uint32_t size) {
  // The data size does not include the 24 header bytes, so 2000 gives 2024. A size of all one bits
  // is the form for an unknown length: the file is taken with no end. A size of 50 is refused.
  return At(3000, {{0, Str(".snd")}, {4, U32(24, kBe)}, {8, U32(size, kBe)}, {12, U32(3, kBe)},
                   {16, U32(8000, kBe)}, {20, U32(1, kBe)}});
}

Bytes Caf(int64_t dataSize) {
  // The file header takes 8 bytes, the description chunk 12 + 32 = 44 and the data chunk 12 + 500
  // = 512, so the end is at 564. A dataSize of -1 is written as eight FF bytes.
  return Cat({Str("caff\x00\x01\x00\x00"s), Str("desc"), U64(32, kBe), Fill(32), Str("data"),
              U64(uint64_t(dataSize), kBe), Fill(500), Zeros(32)});
}

Bytes Wv() {
  // The size field leaves out the first 8 bytes of the block, so a block of 1000 bytes states 992.
  // Two blocks and the tag, which is a 32-byte header and the 1000 bytes it states, end at 3032.
  auto block = [](uint32_t size) { return At(size, {{0, Str("wvpk")}, {4, U32(size - 8, kLe)}, {16, U32(0, kLe)}}); };
  return Cat({block(1000), block(1000), At(1032, {{0, Str("APETAGEX")}, {12, U32(1000, kLe)}}), Zeros(40)});
}

Bytes Gsm(unsigned int frames) {
  Bytes b;
  // The high half of a frame's first byte is always D while the low half varies, so the walk
  // cannot rely on one fixed value. Five frames of 33 bytes give 165.
  for (unsigned int i = 0; i < frames; ++i) b = Cat({b, {uint8_t(0xD0 + i % 16)}, Fill(32)});
  return Cat({b, Zeros(300)});
}

Bytes Midi(uint16_t tracks) {
  Bytes b = Cat({Str("MThd"), U32(6, kBe), U16(1, kBe), U16(tracks, kBe), U16(96, kBe)});
  // A track is 8 header bytes and 100 data bytes. With the 14-byte file header, two tracks end at
  // 14 + 2 * 108 = 230, which the walk and the file check must both give.
  for (uint16_t i = 0; i < tracks; ++i) b = Cat({b, Str("MTrk"), U32(100, kBe), Fill(100)});
  return Cat({b, Zeros(16)});
}

Bytes Ape(uint16_t version, uint16_t channels) {
  // From 3980 on, the channel count moves behind a 52-byte descriptor, to 52 + 18 = 70; before
  // that it stands at 10. The rows with 3990 and 3970 test one layout each.
  if (version >= 3980)
    return At(400, {{0, Str("MAC ")}, {4, U16(version, kLe)}, {8, U32(52, kLe)}, {20, U32(24, kLe)},
                    {52 + 18, U16(channels, kLe)}});
  return At(400, {{0, Str("MAC ")}, {4, U16(version, kLe)}, {10, U16(channels, kLe)}, {12, U32(1, kLe)},
                  {24, U32(1, kLe)}});
}

// The literal is split after \x02 because the d of "dss" is a hex digit and would otherwise become
// part of the escape. All 24 characters from offset 38 count: a letter in the last place alone
// makes the header refused.
Bytes Dss(const std::string& digits) { return At(1000, {{0, Str("\x02" "dss")}, {38, Str(digits)}}); }

// FLP reaches 1000 from a length of 978 because 22 bytes come before its data: 14 of header, 4 of
// "FLdt" and 4 of length. REX2 adds 8 to its 992. The Finale footer is kept and the nine bytes
// behind it are dropped, 300 + 5 = 305.
INSTANTIATE_TEST_SUITE_P(
    Audio, Modules,
    testing::Values(
        ModuleCase{"AmrMode7", &file_hint_amr, Amr(0x3C, 10), "amr", 6 + 320},
        ModuleCase{"AmrStopsAtBadHeader", &file_hint_amr, Amr(0x3C, 3, 0x3D), "amr", 6 + 96},
        ModuleCase{"AmrFirstHeaderBad", &file_hint_amr, Amr(0x3D, 3), nullptr},
        ModuleCase{"AuSized", &file_hint_au, Au(2000), "au", 2024},
        ModuleCase{"AuOpenSize", &file_hint_au, Au(0xFFFFFFFF), "au", 0},
        ModuleCase{"AuTooSmall", &file_hint_au, Au(50), nullptr},
        ModuleCase{"Aiff", &file_hint_aif, At(1500, {{0, Str("FORM")}, {4, U32(1000, kBe)}, {8, Str("AIFF")}}), "aif",
                   1008},
        ModuleCase{"Iff", &file_hint_aif, At(1500, {{0, Str("FORM")}, {4, U32(1000, kBe)}, {8, Str("ILBMBMHD")}}),
                   "iff", 1008},
        ModuleCase{"FormOfAnotherKind", &file_hint_aif,
                   At(1500, {{0, Str("FORM")}, {4, U32(1000, kBe)}, {8, Str("TEST")}}), nullptr},
        ModuleCase{"Caf", &file_hint_caf, Caf(500), "caf", 8 + 44 + 512},
        ModuleCase{"WavPackWithApeTag", &file_hint_wv, Wv(), "wv", 3032},
        ModuleCase{"Gsm", &file_hint_gsm, Gsm(5), "gsm", 165},
        ModuleCase{"GsmTwoFramesExamined", &file_hint_gsm, Gsm(5), nullptr, 0, std::nullopt, 66},
        ModuleCase{"GsmThreeFramesExamined", &file_hint_gsm, Gsm(5), "gsm", 165, std::nullopt, 99},
        ModuleCase{"RealAudio3", &file_hint_ra,
                   At(1500, {{0, {0x2E, 0x72, 0x61, 0xFD, 0, 3}}, {6, U16(20, kBe)}, {18, U32(1000, kBe)}}), "ra",
                   1028},
        ModuleCase{"RealAudio5", &file_hint_ra, At(1500, {{0, {0x2E, 0x72, 0x61, 0xFD, 0, 5}}}), nullptr},
        ModuleCase{"FlacHasNoEnd", &file_hint_flac, At(300, {{0, Str("fLaC\x00\x00\x00\x22"s)}}), "flc", 0},
        ModuleCase{"Midi", &file_hint_mid, Midi(2), "mid", 14 + 2 * 108, 14 + 2 * 108},
        ModuleCase{"MidiWithoutTracks", &file_hint_mid, Midi(0), nullptr},
        ModuleCase{"ApeNew", &file_hint_ape, Ape(3990, 2), "ape"},
        ModuleCase{"ApeOld", &file_hint_ape, Ape(3970, 1), "ape"},
        ModuleCase{"ApeThreeChannels", &file_hint_ape, Ape(3990, 3), nullptr},
        ModuleCase{"Rex2", &file_hint_rx2, At(1500, {{0, Str("CAT ")}, {4, U32(992, kBe)}, {8, Str("REX2HEAD")}}),
                   "rx2", 1000},
        ModuleCase{"FruityLoop", &file_hint_flp,
                   At(1500, {{0, Str("FLhd\x06\x00\x00\x00"s)}, {14, Str("FLdt")}, {18, U32(978, kLe)}}), "flp", 1000},
        ModuleCase{"Dss", &file_hint_dss, Dss("991231235959991231235959"), "dss"},
        ModuleCase{"DssWithoutDigits", &file_hint_dss, Dss("99123123595999123123595x"), nullptr},
        ModuleCase{"YamahaSong", &file_hint_x4a, At(600, {{6, Str("SONG")}, {16, Str("Ver 01.0")},
                                                          {48, Str("YSFC\xFF\xFF\xFF\xFF")}}),
                   "x4s"},
        ModuleCase{"ProToolsPtx", &file_hint_ptf,
                   At(300, {{0, Str("\x03" "0010111100101011\x00"s)}, {18, {5}}, {45, Str("Pro Tools")}}), "ptx"},
        ModuleCase{"GuitarPro5", &file_hint_gp5, At(300, {{0, Str("\x18" "FICHIER GUITAR PRO v5.00")}}), "gp5"},
        ModuleCase{"GuitarPro3", &file_hint_gp5, At(300, {{0, Str("\x18" "FICHIER GUITAR PRO v3.00")}}), nullptr},
        ModuleCase{"AbletonLive", &file_hint_als, At(300, {{0, Str("\xAB\x1E\x56\x78\x03")}, {11, Str("\x0CLiveDocument")}}),
                   "als"},
        ModuleCase{"Finale", &file_hint_mus, Cat({At(300, {{0, Str("ENIGMA BINARY FILE")}}), Str("-^end"), Fill(9)}),
                   "mus", 0, 305},
        ModuleCase{"ImpulseTracker", &file_hint_it, At(300, {{0, Str("IMPM")}, {58, U32(0, kLe)}}), "it"}),
    CaseName);

TEST(AudioModules, CafOfOpenLengthLeavesNoChecks) {
  const test::Carved carved = test::CarveWith(&file_hint_caf, Caf(-1));
  ASSERT_TRUE(carved.accepted);
  // The data check is called directly on a copy, because the test is about what it does to the
  // state's two check pointers.
  file_recovery_state s = carved.state;
  Bytes w(8192, 0);
  const Bytes caf = Caf(-1);
  std::memcpy(w.data() + 4096, caf.data(), caf.size());
  EXPECT_EQ(caf_data_check(w.data(), 8192, &s), DC_STOP);
  // An open data length gives no end to follow or to verify, so both checks must be gone after the
  // stop. A file check left in place would compare the file with a size nobody knows.
  EXPECT_EQ(s.data_check, nullptr);
  EXPECT_EQ(s.file_check, nullptr);
  // The walk has passed the 8-byte header and the 44-byte description chunk, and stands at 52,
  // where the data chunk begins.
  EXPECT_EQ(s.expected_size, 8u + 44);
}

}  // namespace
}  // namespace tovrel
