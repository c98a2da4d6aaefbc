// The archive, database, CAD/code and system module families: what each header check
// accepts and names, the sizes it gives, and its record walks, through the process
// index as the deep scan's bridge calls it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/carving/CarvingFollow.h"
#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingIndex.h"

namespace tovrel {

// Builds small byte images from sparse patches and compares what the carving modules make of them
// with expected names and sizes. The table cases go through carving_match, which fills a candidate
// state, and then through carving_follow, which reads the same bytes again to walk the records.
// The remaining tests enter at one stage: a header check picked out of a one-module index, a file
// check reading a memory stream, or a data check handed a window. Tests that match through the
// process index need carving_load to succeed first. The candidate state carries everything between
// stages, so a later stage works only on a state that a header check has already filled.
int header_check_tar(const unsigned char* buffer, unsigned int buffer_size, unsigned int safe_only,
                     const file_recovery_state* current, file_recovery_state* candidate);

namespace {

using namespace std::string_literals;

// The parameter is 32 bits wide and the casts drop the high bits, which lets LE32 pass v and then
// v >> 16. The braces build the string from a list of characters, so zero bytes are kept:
// LE16(0x0100) is the two bytes 00 01.
std::string LE16(uint32_t v) { return {char(v), char(v >> 8)}; }
std::string LE32(uint32_t v) { return LE16(v) + LE16(v >> 16); }
std::string LE64(uint64_t v) { return LE32(uint32_t(v)) + LE32(uint32_t(v >> 32)); }
// Big-endian twin of LE16, so the wider forms must emit their high half first: BE32(4096) is 00 00
// 10 00.
std::string BE16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string BE32(uint32_t v) { return BE16(v >> 16) + BE16(v); }
std::string BE64(uint64_t v) { return BE32(uint32_t(v >> 32)) + BE32(uint32_t(v)); }

// One run of bytes laid over a zeroed image. A plain literal ends at its first NUL when it becomes
// a std::string, so patches containing zero bytes need the s suffix or one of the integer helpers.
struct Patch {
  size_t at;
  std::string bytes;
};

// Patches are applied in order, so a later one overwrites an earlier one. The PAR2 refusal case
// relies on this: it lays down a valid 64-byte packet and then replaces its length at offset 8
// with 66.
std::vector<uint8_t> Bytes(const std::vector<Patch>& patches, size_t size = kCarvingHeaderReadable) {
  std::vector<uint8_t> b(size, 0);
  for (const Patch& p : patches) {
    // A patch reaching past the requested size grows the image instead of writing out of bounds;
    // the gap is zero-filled.
    if (b.size() < p.at + p.bytes.size()) b.resize(p.at + p.bytes.size(), 0);
    std::memcpy(b.data() + p.at, p.bytes.data(), p.bytes.size());
  }
  // Carving_match receives only a pointer and no length, so even an image asked to be shorter is
  // padded to the readable minimum.
  if (b.size() < kCarvingHeaderReadable) b.resize(kCarvingHeaderReadable, 0);
  return b;
}

// Lets carving_follow read the test image as if it were a device, so a record walk can go beyond
// the header bytes.
class MemorySource : public CarvingSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  bool Read(uint64_t at, uint8_t* out, size_t n) override {
    // Bytes past the end read as zero and the read still succeeds. A walk that runs off the image
    // therefore meets zeros, not a read failure, and has to stop because zeros are no valid record
    // or because of OnDevice.
    for (size_t i = 0; i < n; ++i) out[i] = at + i < m_bytes.size() ? m_bytes[at + i] : 0;
    return true;
  }
  uint64_t OnDevice() const override { return m_bytes.size(); }

 private:
  std::vector<uint8_t> m_bytes;
};

// Marks an expectation that is not checked. Zero cannot serve for this, because zero is itself an
// expected answer in many cases, such as a format whose header gives no size.
constexpr uint64_t kAny = ~uint64_t(0);

// The tables fill this by position, so the order of the fields matters, and kAny has to be written
// out to skip one. In "cab", 5000, kAny, 5000 the minimum size is left unchecked while the
// expected and followed sizes are both compared.
struct Case {
  const char* name;
  std::vector<Patch> bytes;
  const char* ext;                 // null: no module accepts
  uint64_t expected = kAny;        // expected_size after the header check
  uint64_t min = kAny;             // min_size
  // Zero here means that the follow yields no size, as with the dynamic VDI image; that is a
  // checked result, unlike kAny.
  uint64_t followed = kAny;        // the size the bridge's follow gives
  size_t size = kCarvingHeaderReadable;  // the carved bytes' length
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a raw
// dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ModuleFamilies : public testing::TestWithParam<Case> {
 protected:
  // Runs ahead of the parameterized tests, whose carving_match calls depend on the loaded index. A
  // failed load is reported here once and not as a mismatch in every case.
  static void SetUpTestSuite() { ASSERT_NE(carving_load(), nullptr); }
};

// The three stages build on each other: the match must succeed before the name and sizes mean
// anything, and the follow starts from the candidate that the match filled.
TEST_P(ModuleFamilies, NameSizeAndFollow) {
  const Case& c = GetParam();
  const std::vector<uint8_t> block = Bytes(c.bytes, c.size);
  file_recovery_state current{}, candidate{};
  candidate.block_size = 4096;
  const bool matched = carving_match(block.data(), &current, &candidate);
  // A refusal case demands that no module at all accepts the bytes, not merely the one it was
  // written for. If something does match, its extension is printed to show which module claimed
  // them.
  if (c.ext == nullptr) {
    EXPECT_FALSE(matched) << (matched ? candidate.ext_name : "");
    return;
  }
  ASSERT_TRUE(matched);
  EXPECT_STREQ(candidate.ext_name, c.ext);
  if (c.expected != kAny) EXPECT_EQ(candidate.expected_size, c.expected);
  if (c.min != kAny) EXPECT_EQ(candidate.min_size, c.min);
  if (c.followed != kAny) {
    // The source gets a copy of the block that was matched, so header check and follow judge the
    // same bytes.
    MemorySource source(block);
    EXPECT_EQ(carving_follow(candidate, source), c.followed);
  }
}

// Blender blocks: code, length, then the rest of a header of `header` bytes.
std::string BlendBlock(const char* code, uint32_t length, bool big, unsigned int header) {
  // The result is header + length bytes long, so blocks can simply be concatenated: REND with
  // length 100 and a 24-byte header takes 124 bytes. The code must have at least four characters,
  // since exactly four are read.
  std::string h = std::string(code, 4) + (big ? BE32(length) : LE32(length));
  // Fills the rest of the header with a nonzero byte, after the code and length have taken the
  // first eight.
  h.resize(header, '\1');
  return h + std::string(length, 'x');
}

const std::string kPar2Type = "PAR 2.0\0FileDesc"s;

// The stored length counts the whole packet, including the 16 bytes of magic and length field.
// Keep it at 16 or more, as resize would otherwise cut those fields off.
std::string Par2Packet(uint64_t length) {
  std::string p = "PAR2\0PKT"s + LE64(length);
  p.resize(length, '\0');
  return p;
}

// Sizes come from header arithmetic or from a walk. The fixed VDI image is 4096 plus three blocks
// of 1 MiB. The WIM's furthest resource starts at 3000 and holds 50 bytes, giving 3050; the other
// ends at 1256 once the flag byte on top of its size is dropped. Bacula blocks of 100, 100 and 24
// bytes end at 224, where the next length field reads "junk". PAR2 packets of 64 and 128 bytes end
// at 192, because the third claims 102, which is not a multiple of four. EnCase segment 100
// carries into the letter and becomes F00.
INSTANTIATE_TEST_SUITE_P(
    Archives, ModuleFamilies,
    testing::Values(
        Case{"VdiFixedImageEndsAfterItsBlocks",
             {{64, "\x7F\x10\xDA\xBE"}, {68, LE32(0x00010001)}, {76, LE32(2)}, {344, LE32(4096)},
              {376, LE32(1 << 20)}, {384, LE32(3)}},
             "vdi", 4096 + 3 * (1 << 20)},
        Case{"VdiDynamicImageHasNoSize",
             {{64, "\x7F\x10\xDA\xBE"}, {68, LE32(0x00010001)}, {76, LE32(1)}, {344, LE32(4096)}},
             "vdi", 0, kAny, 0},
        Case{"InstallShieldCabinetIsNamedCabAndYieldsNoFile",
             {{0, "ISc("}, {6, LE16(0x0100)}, {20, LE32(512)}}, "cab", 0, kAny, 0},
        Case{"InstallShieldHeaderCarriesItsSize",
             {{0, "ISc("}, {6, LE16(0x0100)}, {16, LE16(1)}, {20, LE32(6000)}}, "hdr", 6000, kAny, 6000, 9000},
        Case{"EncaseSegmentOne", {{0, "EVF\x09\x0D\x0A\xFF\x00\x01"s}, {9, LE16(1)}}, "E01"},
        Case{"EncaseSegmentHundred", {{0, "EVF\x09\x0D\x0A\xFF\x00\x01"s}, {9, LE16(100)}}, "F00"},
        Case{"XfsInodeOfWrongKind", {{0, "IN"}, {4, "\x01"}, {2, "\x41\xED"}}, nullptr},
        Case{"XfsInode", {{0, "IN"}, {4, "\x02"}, {2, "\x41\xED"}}, "xfs", kAny, 512},
        Case{"XfsSuperblockIsOneBlock",
             {{0, "XFSB"}, {4, BE32(4096)}, {102, BE16(512)}, {104, BE16(256)}, {120, "\x0C\x09\x08"}},
             "xfs", 4096, kAny, 4096},
        Case{"BaculaBlocksWalkToTheFirstBadOne",
             {{4, BE32(100)}, {8, "\0\0\0\0BB02"s}, {104, BE32(100)}, {112, "BB02"}, {204, BE32(24)},
              {212, "BB02"}, {228, "junk"}},
             "bac", 0, 100, 224},
        Case{"CabinetSize", {{0, "MSCF"}, {8, LE32(5000)}, {24, LE16(0x0103)}}, "cab", 5000, kAny, 5000},
        Case{"CabinetOfOtherVersion", {{0, "MSCF"}, {8, LE32(5000)}, {24, LE16(0x0104)}}, nullptr},
        Case{"ArjWithArchiveSize",
             {{0, "\x60\xEA"}, {2, LE16(40)}, {5, "\x0B\x01"}, {8, "\x40"}, {10, "\x02"}, {20, LE32(3000)}},
             "arj", 3000, kAny, 3000},
        Case{"ArjVolumeIsRefused", {{0, "\x60\xEA"}, {2, LE16(40)}, {5, "\x0B\x01"}, {8, "\x41"}, {10, "\x02"}},
             nullptr},
        Case{"WimEndsAtItsLastResource",
             {{0, "MSWIM\0\0\0"s}, {8, LE32(208)}, {48, LE64(0x0A00000000000100)}, {56, LE64(1000)},
              {72, LE64(50)}, {80, LE64(3000)}},
             "wim", 3050, kAny, 3050},
        Case{"Par2PacketsWalkToTheFirstNonPacket",
             {{0, Par2Packet(64)}, {64, Par2Packet(128)}, {192, Par2Packet(102)}}, "par2", kAny, 128, 192},
        Case{"Par2LengthNotAMultipleOfFour", {{0, Par2Packet(64)}, {8, LE64(66)}}, nullptr},
        Case{"QemuVersion3SizeFromTheTables",
             {{0, "QFI\xFB\0\0\0\x03"s}, {8, BE64(0)}, {40, BE64(0x50000)}}, "cow", kAny, 0x50000},
        Case{"AcronisBlocksEndAtTheMarkedBlock",
             {{0, "\xCE\x24\xB9\xA2\x20\x00\x00"s}, {700, "data"}, {1017, "\x00\x00\x20\xA2\xB9\x24\xCE"s},
              {1500, "more"}},
             "tib", 0, kAny, 1024},
        Case{"Bzip2", {{0, "BZh91AY&SY"}}, "bz2"},
        Case{"Bzip2WithoutBlockMagic", {{0, "BZh91AY&SZ"}}, nullptr},
        Case{"DebianPackage", {{0, "!<arch>\ndebian-binary   "}, {66, "`\n"}}, "deb"},
        Case{"UnixArchive", {{0, "!<arch>\nfoo.o/          "}, {66, "`\n"}}, "a"},
        Case{"VmwareSparseExtent", {{0, "KDMV\x01\0\0\0"s}, {20, LE32(128)}, {44, LE32(16)}}, "vmd", kAny, 512},
        Case{"TapeBackupNeedsItsFooter", {{0, "TAPE"}, {8, LE16(52)}}, "bkf", kAny, 52, 0}));

// NAV text objects, SQL Server files and the sized databases.
INSTANTIATE_TEST_SUITE_P(
    Databases, ModuleFamilies,
    testing::Values(
        Case{"QuickBooksWithoutTypeTwoRecordIsRefused",
             {{0, "\x45\x86\x00\x00\x06\x00\x02\x00"s}, {14, "\x45\x86"}}, nullptr},
        Case{"QuickBooksSizeFromTheTypeTwoRecord",
             {{0, "\x45\x86\x00\x00\x06\x00\x02\x00"s}, {14, "\x45\x86"},
              {16, LE16(2)}, {18, LE16(40)}, {28, LE32(5000)}, {62, "\x99"}},
             "qbb", 62 + 5000},
        Case{"FlowCytometryAnalysisEndFromTheText",
             {{0, "FCS3.0    "}, {10, "      58"}, {18, "     200"}, {26, "     300"}, {34, "    1000"},
              {42, "       0"}, {50, "       0"}, {58, "/$ENDANALYSIS/2000/$BEGINDATA/300/"}},
             "fcs", 2009, 58},
        Case{"FlowCytometryEndBeforeBegin", {{0, "FCS3.0    "}, {10, "     100"}, {18, "      58"}}, nullptr},
        Case{"SqlitePageSizeOneMeans64KiB",
             {{0, "SQLite format 3\0"s}, {16, BE16(1)}, {24, BE32(7)}, {28, BE32(3)}, {92, BE32(7)}},
             "sql", 3 * 65536, 100},
        Case{"SqliteChangeCounterStaleGivesNoSize",
             {{0, "SQLite format 3\0"s}, {16, BE16(4096)}, {24, BE32(7)}, {28, BE32(3)}, {92, BE32(6)}},
             "sql", 0, 100},
        Case{"SqlitePageSizeNotAPowerOfTwo", {{0, "SQLite format 3\0"s}, {16, BE16(1000)}}, nullptr},
        Case{"NavTextObjectTakesTheLaterMark", {{0, "Table 18 Customer"}, {100, "NAVNL"}, {200, "NAVW17.00"}},
             "fob", kAny, 200},
        Case{"NavTextObjectWithoutMarks", {{0, "Table 18 Customer"}}, nullptr},
        Case{"SqlServerLogIsLdf", {{0, "\x01\x0F\0\0"s}, {22, "\x02\0\x63"s}}, "ldf"},
        Case{"SqlServerMaster", {{0, "\x01\x0F\0\0"s}, {22, "\x01\0\x63"s}}, "mdf"},
        Case{"DidsonVersion5OfWrongWidth", {{0, "DDF\x05"}, {16, LE32(80)}, {24, LE32(1024)}}, nullptr},
        Case{"DidsonVersion5", {{0, "DDF\x05"}, {16, LE32(64)}, {24, LE32(1024)}}, "ddf"},
        Case{"OneCSizeInPages", {{0, "1CDBMSV8\x08"}, {12, LE32(3)}}, "1cd", 3 * 4096},
        Case{"MyobSize", {{0, LE32(3000)}, {2510, "FC!DEF"}}, nullptr},  // beyond the bridge's offsets
        Case{"MatlabByteOrderMark", {{0, "MATLAB 5.0 MAT-file"}, {124, LE32(0x4D490100)}}, "mat"},
        Case{"PostgresDumpVersionByte", {{0, "PGDMP"}, {8, "\x40"}}, nullptr}));

// The Blender walk adds whole blocks to the 12-byte file header: 12 + 124 + 64 + 24 = 224 with
// 24-byte block headers, 12 + 120 + 20 = 152 with 20-byte ones. TrueType's range shift must be 12
// * 16 - 128 = 64, so 48 is refused; its last table ends at 300 + 1001 = 1301, rounded up to 1304.
// Binary STL is 84 bytes plus 50 for each triangle, so two give 184. The Tajima size is 512 + 3 *
// 120 = 872. For ELF the later table offset, 9000, is only a minimum size.
INSTANTIATE_TEST_SUITE_P(
    CadAndCode, ModuleFamilies,
    testing::Values(
        Case{"BlenderEightBytePointersBigEndian",
             {{0, "BLENDER-V279" + BlendBlock("REND", 100, true, 24) + BlendBlock("DNA1", 40, true, 24) +
                      BlendBlock("ENDB", 0, true, 24)}},
             "blend", 12, kAny, 12 + 124 + 64 + 24},
        Case{"BlenderFourBytePointersLittleEndian",
             {{0, "BLENDER_v279" + BlendBlock("REND", 100, false, 20) + BlendBlock("ENDB", 0, false, 20)}},
             "blend", 12, kAny, 12 + 120 + 20},
        Case{"BlenderOtherPointerMark", {{0, "BLENDER*v279"}}, nullptr},
        Case{"TrueTypeTwelveTables",
             {{0, "\0\x01\0\0"s + BE16(12) + BE16(128) + BE16(3) + BE16(64)}, {12 + 8, BE32(300)},
              {12 + 12, BE32(1001)}},
             "ttf", 1304},
        Case{"TrueTypeWrongRangeShift", {{0, "\0\x01\0\0"s + BE16(12) + BE16(128) + BE16(3) + BE16(48)}}, nullptr},
        Case{"StlNulAfterOffset64", {{0, "solid " + std::string(64, 'a')}, {80, LE32(2)}}, nullptr},
        Case{"StlHeaderPaddedWithSpaces", {{0, "solid x"}, {8, std::string(72, ' ')}, {80, LE32(2)}}, "stl", 184,
             kAny, 184},
        Case{"TerrariaWorldOfUnknownKind", {{1, "\0\0\0relogic"s}, {11, "\x04"}}, nullptr},
        Case{"TerrariaMap", {{1, "\0\0\0relogic"s}, {11, "\x01"}}, "map"},
        Case{"ElfOfUnknownEncoding", {{0, "\x7F" "ELF\x02\x03"}, {20, LE32(1)}}, nullptr},
        Case{"Elf64TablesGiveTheLeastSize",
             {{0, "\x7F" "ELF\x02\x01"}, {20, LE32(1)}, {32, LE64(64)}, {40, LE64(9000)}}, "elf", kAny, 9000},
        Case{"ClassFileMajorVersion", {{0, "\xCA\xFE\xBA\xBE\0\0\0\x37\0\x1D"s}}, "class"},
        Case{"FatBinaryIsNoClassFile", {{0, "\xCA\xFE\xBA\xBE\0\0\0\x02\0\0"s}}, nullptr},
        Case{"WoffLengthBelowHeader", {{0, "wOFF"}, {8, BE32(40)}}, nullptr},
        Case{"Woff", {{0, "wOFF"}, {8, BE32(3000)}}, "woff", 3000, kAny, 3000},
        Case{"TajimaStitchCount", {{0, "LA:x"}, {19, "\rST:    120\rCO:  1"}}, "dst", 872},
        Case{"GameMakerVersion", {{0, "\x91\xD5\x12\x00"s + LE32(600)}}, "gm6"},
        Case{"DalvikSize", {{0, "dex\n035\0"s}, {32, LE32(5000)}, {36, LE32(112)}}, "dex", 5000, kAny, 5000}));

// Writes an old-format OpenPGP packet with a one-byte length, so the tag byte's two low bits must
// be zero and the body must stay below 256 bytes. The key ring case starts with 0x99, which
// announces a two-byte length, and therefore spells out BE16(46) itself: 6 fixed bytes and 40 of
// filler from KeyBody.
std::string Pgp(unsigned char tagByte, const std::string& body) {
  return std::string(1, char(tagByte)) + char(body.size()) + body;
}

// A version-4 key packet body of an algorithm.
std::string KeyBody(unsigned char algorithm) { return "\x04\x5F\x00\x00\x00"s + char(algorithm) + std::string(40, 'k'); }

// The walks here end at the first record that does not fit. The event log goes from 48 over 100
// and 40 bytes to 188, where the marker is unknown. Zope transactions store a length that leaves
// out 8 trailing bytes, so 4 + 30 + 8 = 42 and 42 + 20 + 8 = 70, where a length of 3 is too small
// to be one. RT60 records are 48 bytes apart, and three of them give 144. The PKCS#12 size is the
// outer length 256 plus its 4-byte prefix, 260.
INSTANTIATE_TEST_SUITE_P(
    System, ModuleFamilies,
    testing::Values(
        Case{"PgpMarkerThenSymmetricKeyAndData",
             {{0, "\xA8\x03PGP"s + Pgp(0x8C, "\x04\x09\x03\x08xxxxxxxxx") + Pgp(0xA4, std::string(60, 'd'))}},
             "pgp", 0},
        Case{"PgpSymmetricKeyThenData",
             {{0, Pgp(0x8C, "\x04\x09\x03") + Pgp(0xA4, std::string(60, 'd'))}}, "gpg"},
        Case{"PgpDataFirst", {{0, Pgp(0xA4, std::string(60, 'd')) + Pgp(0x8C, "\x04\x09\x03")}}, nullptr},
        Case{"PgpKeyOfUnknownAlgorithm",
             {{0, Pgp(0x98, KeyBody(18)) + Pgp(0xB4, "someone") + Pgp(0x88, "\x04\x00\x01xxxxxx"s)}}, nullptr},
        Case{"PgpKeyRing",
             {{0, "\x99"s + BE16(46) + KeyBody(1) + Pgp(0xB4, "someone") + Pgp(0x88, "\x04\x00\x01xxxxxx"s) +
                      Pgp(0xB0, "\x00\x01"s)}},
             "gpg"},
        Case{"ECryptfsPlainSizeTooSmall", {{0, BE64(22)}, {8, LE32(0xF5B7813C)}}, nullptr},
        Case{"ECryptfs", {{0, BE64(5000)}, {8, LE32(0xF5B7813C)}}, "ecr", 5000, 5000},
        Case{"EventLogWalkStopsAtAnUnknownRecord",
             {{0, "\x30\0\0\0LfLe"s}, {48, LE32(100) + "LfLe"}, {148, LE32(40) + "\x11\x11\x11\x11"},
              {188, LE32(40) + "XXXX"}},
             "evt", 48, kAny, 188},
        Case{"Pkcs12OuterLength",
             {{0, "\x30\x82"s + BE16(0x0100) + "\x02\x01\x03\x30\x82\x00\x00\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01"s}},
             "pfx", 260, kAny, 260},
        Case{"AddressBookBlocks", {{0, "LJ\x1A\0"s + BE32(16)}, {16, "LJ\x0A\0"s + BE32(30)}, {46, "no"}}, "ab", 16,
             kAny, 46},
        Case{"ZopeTransactions",
             {{0, "FS21"}, {4, std::string(8, 'i') + BE64(30) + "c"}, {42, std::string(8, 'i') + BE64(20) + "p"},
              {70, std::string(8, 'i') + BE64(3) + "c"}},
             "fs", 4, kAny, 70},
        Case{"Rt60IndexRecords", {{0, "RT60"}, {24, "RT60"}, {48, "RT60"}, {96, "RT60"}}, "idx", kAny, 48, 144},
        Case{"RegistryHive", {{0, "regf"}, {28, LE32(1)}}, "reg", kAny, 4096},
        Case{"RegistryHiveOfUnknownFormat", {{0, "regf"}, {28, LE32(2)}}, nullptr},
        Case{"TimeZoneVersion2", {{0, "TZif2"}}, "tz"},
        Case{"Torrent", {{0, "d8:announce35:udp"}}, "torrent"}));

// Header checks called as other users of the module contract call them: with the
// safe-only flag, with buffers longer than the bridge's 256 bytes, and at signatures
// beyond the offsets the bridge tries.
TEST(ModuleDirectChecks, SafeOnlyLongBuffersAndFarSignatures) {
  // Adds to Case what carving_match does not let a caller choose: the module, the buffer length
  // reported to the check and the safe-only flag. As there, a null ext means the check must
  // refuse.
  struct DirectCase {
    const char* name;
    const file_hint* hint;
    uint32_t offset;  // of the signature
    std::vector<Patch> bytes;
    unsigned int size;
    unsigned int safeOnly;
    const char* ext;
    uint64_t expected = kAny;
    uint64_t min = kAny;
  };
  const std::string fp = "\x00\x01\x00\x00\x00\x02\x00\x01\x00\x05\x00\x02\x00\x02\xC0HBAM7"s;
  // Several entries repeat the same bytes with one input changed, so the answer can depend on
  // nothing else: the Sybase header is accepted with 4096 bytes and refused with 256, since its
  // second mark lies at 2170. MYOB's size is its first word plus one, 3001. InnoDB needs 49272
  // bytes because "supremum" at 49264 is 8 long. Presto's 10-byte signature at 2500 gives the
  // minimum 2510; its literal is split after \x01 so that the 8 is not read as part of the hex
  // escape.
  const std::vector<DirectCase> cases = {
      {"XfsInodeWhileSafeOnly", &file_hint_xfs, 0, {{0, "IN"}, {4, "\x02"}}, 256, 1, nullptr},
      {"XfsGroupHeaderWhileSafeOnly", &file_hint_xfs, 0, {{0, "XAGF\0\0\0\x01"s}}, 256, 1, nullptr},
      {"XfsGroupHeader", &file_hint_xfs, 0, {{0, "XAGF\0\0\0\x01"s}}, 256, 0, "xfs", kAny, 512},
      {"NavTextObjectMarksPast256", &file_hint_fob, 0, {{0, "Table 18 Customer"}, {200, "NAVNL"}, {300, "NAVW"}},
       8192, 0, "fob", kAny, 300},
      {"FileMaker12", &file_hint_fp7, 0, {{0, fp}, {525, "HBAM"}, {542, "Pro 12"}}, 8192, 0, "fp12", kAny, 4096},
      {"FileMakerInTheBridgesBuffer", &file_hint_fp7, 0, {{0, fp}, {525, "HBAM"}}, 256, 0, nullptr},
      {"QuickBooksSybaseHeader", &file_hint_qbb, 20, {{20, "\x5E\xBA\x7A\xDA"s}, {2170, "Sybase"}}, 4096, 0, "qbw"},
      {"QuickBooksSybaseInTheBridgesBuffer", &file_hint_qbb, 20, {{20, "\x5E\xBA\x7A\xDA"s}, {2170, "Sybase"}}, 256,
       0, nullptr},
      {"MyobSizeFromItsFirstWord", &file_hint_myo, 2510, {{0, LE32(3000)}, {2510, "FC!DEF"}}, 4096, 0, "myo", 3001},
      {"MyobTooShort", &file_hint_myo, 2510, {{0, LE32(2514)}, {2510, "FC!DEF"}}, 4096, 0, nullptr},
      {"InnoDbWithSupremum", &file_hint_ibd, 49251,
       {{24, LE16(0x0800)}, {49251, "infimum"}, {49264, "supremum"}}, 49272, 0, "ibd", kAny, 49272},
      {"InnoDbWithoutSupremum", &file_hint_ibd, 49251, {{24, LE16(0x0800)}, {49251, "infimum"}}, 49272, 0, nullptr},
      {"Presto", &file_hint_pzh, 2500, {{2500, "\0\0\x01" "8.0\0\x02\x05\x03"s}}, 4096, 0, "pzh", kAny, 2510},
  };
  for (const DirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The list ends with a null pointer, and holding a single hint it keeps other modules'
    // signatures out of the lookup below.
    const file_hint* list[] = {c.hint, nullptr};
    CarvingIndex index;
    ASSERT_NE(index.Build(list), nullptr);
    // The image may be longer than c.size. In the cases with a 256-byte buffer the far marks are
    // present in memory, so it is the size passed to the check that makes it refuse.
    const std::vector<uint8_t> bytes = Bytes(c.bytes, std::max<size_t>(c.size, kCarvingHeaderReadable));
    header_check_t check = nullptr;
    // Repeats the index lookup by hand: the node for the signature's offset, then the bucket for
    // the byte found there, then a comparison of the full signature. If several signatures match,
    // the last one wins.
    for (const auto& node : index.nodes())
      if (node->offset == c.offset)
        for (const signature_check* sc : node->buckets[bytes[c.offset]])
          if (std::memcmp(sc->value, bytes.data() + c.offset, sc->length) == 0) check = sc->header_check;
    // Without this a refusal case could not tell a check that said no from a signature that was
    // never found.
    ASSERT_NE(check, nullptr);
    file_recovery_state current{}, candidate{};
    candidate.block_size = 4096;
    // Any nonzero answer counts as acceptance; only zero is a refusal.
    const int answer = check(bytes.data(), c.size, c.safeOnly, &current, &candidate);
    if (c.ext == nullptr) {
      EXPECT_EQ(answer, 0);
      continue;
    }
    ASSERT_NE(answer, 0);
    EXPECT_STREQ(candidate.ext_name, c.ext);
    if (c.expected != kAny) EXPECT_EQ(candidate.expected_size, c.expected);
    if (c.min != kAny) EXPECT_EQ(candidate.min_size, c.min);
  }
}

// File checks over the carved bytes: where each module says its file ends.
TEST(ModuleFileChecks, EndsFromTheCarvedBytes) {
  // This test lies outside the ModuleFamilies fixture, so it cannot count on that fixture's set-up
  // having run.
  ASSERT_NE(carving_load(), nullptr);
  // The stream length and the handed-in current_size are separate because the check can use both.
  // An end of 0 means the check rejects the carved file.
  struct FileCase {
    const char* name;
    std::vector<Patch> bytes;
    size_t size;           // the carved bytes
    uint64_t current;      // current_size handed to the check
    uint64_t end;          // current_size it leaves
  };
  // A 16-byte identifier, then a section of length 21 and type 2, which puts the next section at
  // 16 + 21 = 37. The cases write a 13-byte section there holding the data length, so the data
  // starts at 50 and 500 bytes of it end at 550.
  const std::string ax = "\xC0\xB9\x07\x2E\x4F\x93\xF1\x46\xA0\x15\x79\x2C\xA1\xD9\xE8\x21\x15\x00\x00\x00\x02"s;
  // A symmetric session-key packet: two bytes of tag and length, then 13 of body, 15 in all. The
  // encrypted packet after it has 2 header bytes and 100 of body, which gives the 117 bytes of the
  // PGP cases.
  const std::string sym = "\x8C\x0D\x04\x09\x03\x08xxxxxxxxx"s;
  // The EnCase ends lie 76 bytes past the start of the section name: 1000 + 76 and 1500 + 76.
  // ShadowProtect works in 512-byte blocks, and the one at 1024 has data only in its first 8
  // bytes, so the file ends with it at 1536. Migration records take 24 bytes plus their length: 52
  // + 24 + 100 = 176, then 176 + 24 + 0 + 8 = 208. For eCryptfs the trailing data is cut to 1 MiB
  // when current_size exceeds the stated size by 3 MiB.
  const std::vector<FileCase> cases = {
      {"EncaseEndsAfterItsNextSection", {{0, "EVF\x09\x0D\x0A\xFF\x00\x01"s}, {1000, "next"}}, 2000, 2000, 1076},
      {"EncaseFallsBackToItsDoneSection", {{0, "EVF\x09\x0D\x0A\xFF\x00\x01"s}, {1500, "done"}}, 2000, 2000, 1576},
      {"ShadowProtectEndsAtTheFirstBlockOfAHeaderOnly",
       {{0, "SPFI\x00\x02\x00\x00\x41\x00\x00\x00"s}, {100, "data"}, {600, "data"}, {1024, "8 bytes!"}},
       4096, 4096, 1536},
      {"MigrationEndsEightPastItsLastRecord",
       {{0, "1giM\x02\x00\x00\x00"s}, {52, "MRTS"}, {60, LE32(100)}, {176, "MRTS"}, {184, LE32(0)}}, 4096, 4096, 208},
      {"AxCryptEndsAfterItsData", {{0, ax}, {37, LE32(13) + "\x3F" + LE64(500)}}, 4096, 4096, 550},
      {"AxCryptDataPastTheCarvedBytes", {{0, ax}, {37, LE32(13) + "\x3F" + LE64(5000)}}, 4096, 4096, 0},
      {"ECryptfsKeepsAtMostOneMiBPastItsSize", {{0, BE64(5000)}, {8, LE32(0xF5B7813C)}}, 8192, 5000 + (3 << 20),
       5000 + (1 << 20)},
      {"ECryptfsShorterThanItsSize", {{0, BE64(9000)}, {8, LE32(0xF5B7813C)}}, 8192, 8192, 0},
      {"PgpPacketsToTheEnd", {{0, sym + "\xD2\x64\x01" + std::string(99, 'e')}}, 117, 117, 117},
      {"PgpBadSessionKeyPacket", {{0, sym + "\xD2\x64\x01" + std::string(99, 'e')}, {2, "\x05"}}, 117, 117, 0},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Bytes(c.bytes);
    file_recovery_state current{}, candidate{};
    candidate.block_size = 4096;
    // Picks out the PGP case whose session-key version was patched to 5. Its file check is still
    // reached by matching a corrected copy, while the stream below serves the bad bytes.
    if (c.bytes[0].bytes[0] == '\x8C' && c.end == 0) {
      // The header check refuses it too: match the good form, check the bad one.
      std::vector<uint8_t> good = bytes;
      good[2] = 0x04;
      ASSERT_TRUE(carving_match(good.data(), &current, &candidate));
    } else {
      ASSERT_TRUE(carving_match(bytes.data(), &current, &candidate));
    }
    ASSERT_NE(candidate.file_check, nullptr);
    // The stream ends at c.size even though the vector may be longer, so the check meets end of
    // file where the carved bytes stop. Keep c.size within bytes.size(), and keep the vector alive
    // until fclose, because the stream reads straight from it.
    FILE* stream = fmemopen(bytes.data(), c.size, "r");
    ASSERT_NE(stream, nullptr);
    candidate.output_stream = stream;
    // Set after the match, since the header check works on the same state; the file check then
    // overwrites it with the end it finds.
    candidate.current_size = c.current;
    candidate.file_check(&candidate);
    fclose(stream);
    EXPECT_EQ(candidate.current_size, c.end);
  }
}

TEST(ModuleWalks, ShortBuffersAndWindows) {
  ASSERT_NE(carving_load(), nullptr);
  // Returns the filled state by value so that each walk changes its own copy. It uses EXPECT_TRUE
  // because GoogleTest's ASSERT macros work only in functions returning void.
  auto match = [](const std::vector<uint8_t>& block) {
    file_recovery_state current{}, candidate{};
    candidate.block_size = 4096;
    EXPECT_TRUE(carving_match(block.data(), &current, &candidate));
    return candidate;
  };
  // A Bacula walk handed fewer than 48 bytes takes its checks off and goes on.
  file_recovery_state bac = match(Bytes({{4, BE32(100)}, {8, "\0\0\0\0BB02"s}}));
  ASSERT_NE(bac.data_check, nullptr);
  std::vector<uint8_t> small(40, 0);
  // The state is passed by pointer so that the check can clear the callbacks stored in it. The
  // call goes through data_check itself, which is null afterwards and must not be called again.
  EXPECT_EQ(bac.data_check(small.data(), 40, &bac), DC_CONTINUE);
  EXPECT_EQ(bac.data_check, nullptr);
  EXPECT_EQ(bac.file_check, nullptr);

  // A DXF window holding LF "EOF" 100 bytes past its middle ends 104 bytes on.
  file_recovery_state dxf = match(Bytes({{0, "  0\nSECTION\n"}}));
  ASSERT_NE(dxf.data_check, nullptr);
  std::vector<uint8_t> window(8192, 'a');
  // Copies four bytes, leaving out the literal's terminating NUL, so the filler continues directly
  // after the mark.
  std::memcpy(window.data() + 4096 + 100, "\nEOF", 4);
  // This is the file position of the window's middle, not of its start: the mark's end comes out
  // as 20000 + 100 + 4 = 20104.
  dxf.current_size = 20000;
  EXPECT_EQ(dxf.data_check(window.data(), 8192, &dxf), DC_STOP);
  EXPECT_EQ(dxf.expected_size, 20104u);

  // The tar check (its signature lies past the bridge's offsets) wants an octal checksum.
  std::vector<uint8_t> tar = Bytes({{0, "a.txt"}, {148, "0012345\0"s}, {257, "ustar\0"s}});
  file_recovery_state current{}, candidate{};
  EXPECT_NE(header_check_tar(tar.data(), 512, 0, &current, &candidate), 0);
  EXPECT_EQ(candidate.min_size, 512u);
  // 8 is not an octal digit. Everything else in the block stays as accepted above, so the refusal
  // can only come from the checksum field.
  tar[148] = '8';
  EXPECT_EQ(header_check_tar(tar.data(), 512, 0, &current, &candidate), 0);
}

}  // namespace
}  // namespace tovrel
