// FAT16 and FAT32 volumes: boot-sector checks (a corruption table over real images),
// names, times, FAT entries and chains, recoverability and folder lookup by path.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Fixtures.h"
#include "engine/fat/FATVolume.h"
#include "engine/fat/NSRecoverFileFAT.h"
#include "engine/fat/ScanFAT.h"
#include "fat_image_support.h"

namespace tovrel {
namespace {

using namespace fattest;

// ------------------------------------------------------------ boot-sector table

struct BootCase {
  const char* name;
  const char* image;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> patches;
  bool opens;
  const char* reason = nullptr;  // part of the refusal's text
  ErrorCode code = ErrorCode::None;
};

std::vector<uint8_t> Text(const char* t) { return std::vector<uint8_t>(t, t + std::strlen(t)); }

const BootCase kBootCases[] = {
    {"fat16_valid", "fat16", {}, true},
    {"fat16_bytes_per_sector_zero", "fat16", {{11, {0, 0}}}, false, "bytes per sector 0", ErrorCode::BadField},
    {"fat16_bytes_per_sector_256", "fat16", {{11, {0x00, 0x01}}}, false, "bytes per sector 256", ErrorCode::BadField},
    {"fat16_bytes_per_sector_1000", "fat16", {{11, {0xE8, 0x03}}}, false, "bytes per sector 1000", ErrorCode::BadField},
    {"fat16_bytes_per_sector_8192", "fat16", {{11, {0x00, 0x20}}}, false, "bytes per sector 8192", ErrorCode::BadField},
    {"fat16_sectors_per_cluster_zero", "fat16", {{13, {0}}}, false, "sectors per cluster 0", ErrorCode::BadField},
    {"fat16_sectors_per_cluster_3", "fat16", {{13, {3}}}, false, "sectors per cluster 3", ErrorCode::BadField},
    {"fat16_no_fat", "fat16", {{16, {0}}}, false, "no FAT", ErrorCode::BadField},
    {"fat16_signature_swapped", "fat16", {{510, {0xAA, 0x55}}}, false, "no boot signature",
     ErrorCode::NotThisFileSystem},
    {"fat16_type_fat12", "fat16", {{54, Text("FAT12")}}, false, "no FAT16 type text", ErrorCode::NotThisFileSystem},
    {"fat16_type_text_missing", "fat16", {{54, Text("     ")}}, false, "no FAT16 type text",
     ErrorCode::NotThisFileSystem},
    {"fat16_root_entries_zero", "fat16", {{17, {0, 0}}}, true},
    {"fat16_total_sectors_zero", "fat16", {{19, {0, 0}}, {32, {0, 0, 0, 0}}}, true},
    {"fat16_total_sectors_max", "fat16", {{32, {0xFF, 0xFF, 0xFF, 0xFF}}}, true},
    {"fat16_fat_size_max", "fat16", {{22, {0xFF, 0xFF}}}, true},
    {"fat16_reserved_max", "fat16", {{14, {0xFF, 0xFF}}}, true},
    {"fat16_cluster_128_sectors", "fat16", {{13, {128}}}, true},
    {"fat16_fat_count_255", "fat16", {{16, {255}}}, true},
    {"fat32_valid", "fat32", {}, true},
    {"fat32_bytes_per_sector_zero", "fat32", {{11, {0, 0}}}, false, "bytes per sector 0", ErrorCode::BadField},
    {"fat32_sectors_per_cluster_zero", "fat32", {{13, {0}}}, false, "sectors per cluster 0", ErrorCode::BadField},
    {"fat32_no_fat", "fat32", {{16, {0}}}, false, "no FAT", ErrorCode::BadField},
    {"fat32_type_text_missing", "fat32", {{82, Text("FAT16")}}, false, "no FAT32 type text",
     ErrorCode::NotThisFileSystem},
    {"fat32_root_cluster_zero", "fat32", {{44, {0, 0, 0, 0}}}, true},
    {"fat32_root_cluster_max", "fat32", {{44, {0xFF, 0xFF, 0xFF, 0xFF}}}, true},
    {"fat32_root_cluster_one_past_end", "fat32", {{44, {0xF0, 0xFF, 0x00, 0x00}}}, true},
    {"fat32_fat_size_max", "fat32", {{36, {0xFF, 0xFF, 0xFF, 0xFF}}}, true},
    {"fat32_total_sectors_max", "fat32", {{32, {0xFF, 0xFF, 0xFF, 0xFF}}}, true},
    {"fat32_bytes_per_sector_4096", "fat32", {{11, {0x00, 0x10}}}, true},
    // The type text is all that tells the two apart: the FAT32 parser refuses a FAT16
    // image, and one that claims FAT32 at 82 gets a nonsense layout that still ends cleanly.
    {"fat32_parser_on_fat16_image", "fat16", {}, false, "no FAT32 type text", ErrorCode::NotThisFileSystem},
    {"fat32_parser_on_fat16_image_claiming_fat32", "fat16", {{82, Text("FAT32")}}, true},
};

class FatBootSectorTable : public ::testing::TestWithParam<BootCase> {};

// Every patched boot sector is refused or accepted as the table says, and both scans
// of the patched volume end cleanly: one ScanComplete, or one ScanFailure alone (the
// volume refused, or described longer than the device).
TEST_P(FatBootSectorTable, OpensOrFailsCleanly) {
  const BootCase& c = GetParam();
  const std::string image = CopyFixture(c.image);
  for (const auto& [offset, bytes] : c.patches) Patch(image, offset, bytes);
  const bool fat32 = std::string(c.name).rfind("fat32", 0) == 0;
  const FATType type = fat32 ? FATType::FAT32 : FATType::FAT16;
  {
    auto volume = OpenFATVolume(type, image, L"/");
    EXPECT_EQ(volume->m_bOpened, c.opens);
    EXPECT_EQ(volume->m_fd >= 0, c.opens) << "a refused volume keeps no descriptor";
    EXPECT_EQ(volume->OpenError().code, c.code) << volume->OpenError().text;
    if (c.reason) EXPECT_NE(volume->OpenError().text.find(c.reason), std::string::npos) << volume->OpenError().text;
    else EXPECT_EQ(volume->OpenError().text, "");
  }
  std::unique_ptr<CVolumeScanner> scanner = fat32 ? MakeScanFAT32() : MakeScanFAT16();
  for (bool formatted : {false, true}) {
    Recorder r;
    scanner->setDelegate(&r);
    if (formatted) scanner->formattedScan(image, "/");
    else scanner->scan(image, "/", "/");
    // A boot sector that describes more than the device holds ends the scan of what the
    // device holds with the failure that says so.
    const bool cut = c.opens && OpenFATVolume(type, image, L"/")->CutShort();
    EXPECT_EQ(r.completes, c.opens && !cut ? 1 : 0) << (formatted ? "formatted" : "deleted");
    EXPECT_EQ(r.failures, c.opens && !cut ? 0 : 1);
    if (cut) EXPECT_EQ(r.failure.value_or(""), kScanFailureCutShort);
    if (!c.opens) {
      EXPECT_EQ(r.failure.value_or(""), kScanFailureNoAccess);
      EXPECT_TRUE(r.files.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fat, FatBootSectorTable, ::testing::ValuesIn(kBootCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatVolume, RefusesMissingDeviceAndOpensOnlyOnce) {
  CFATVolume missing("/nonexistent/fat16.img", L"/");
  EXPECT_FALSE(missing.m_bOpened);
  EXPECT_EQ(missing.m_fd, -1);
  EXPECT_EQ(missing.OpenError().code, ErrorCode::NoAccess);
  CFATVolume relative("not/a/device", L"/");
  EXPECT_FALSE(relative.m_bOpened);

  CFAT32Volume volume(FixtureImage("fat32"), L"/");
  ASSERT_TRUE(volume.m_bOpened);
  EXPECT_FALSE(volume.OpenVolume(FixtureImage("fat32"))) << "a second open is refused";
  EXPECT_EQ(volume.m_ClusterSize, 512u);
  EXPECT_EQ(volume.m_RootCluster, 2u);
  EXPECT_EQ(volume.GetVolumeOffset(), 0u);
}

TEST(FatVolume, GeometryFollowsTheBootSector) {
  CFATVolume fat16(FixtureImage("fat16"), L"/");
  ASSERT_TRUE(fat16.m_bOpened);
  EXPECT_EQ(fat16.m_ClusterSize, 2048u);
  EXPECT_EQ(fat16.m_FatCount, 2);
  EXPECT_EQ(fat16.m_FatOffset, uint64_t(fat16.m_ReservedSectors) * fat16.m_SectorSize);
  EXPECT_EQ(fat16.m_RootDirOffset, fat16.m_FatOffset + 2ull * fat16.m_SectorsPerFat * fat16.m_SectorSize);
  EXPECT_EQ(fat16.m_DataOffset, fat16.m_RootDirOffset + 32ull * fat16.m_RootEntryCount);
  // No cluster past the end of the 16 MiB image is counted.
  EXPECT_LE(fat16.m_DataOffset + uint64_t(fat16.m_TotalClusters - 2) * fat16.m_ClusterSize, 16ull << 20);
}

// ------------------------------------------------------------ one FAT copy

// A volume with a single FAT: the layout follows the boot sector's FAT count, so the
// root folder, the files and their data are where the tools put them.
TEST(FatVolume, OneFatVolumesAreLaidOutByTheirFatCount) {
  for (bool fat32 : {false, true}) {
    SCOPED_TRACE(fat32 ? "FAT32" : "FAT16");
    const std::string image = fat32 ? MakeImage("one32", 40, {"-F", "32", "-f", "1", "-s", "1"})
                                    : MakeImage("one16", 16, {"-F", "16", "-f", "1"});
    ASSERT_FALSE(image.empty()) << "mkfs.vfat";
    const std::string dir = ScratchDir();
    const std::string sample = WriteSample(dir, "letter.txt", 7000, 7);
    const std::string md5 = FileMd5(sample);
    ASSERT_TRUE(Mmd(image, "Mail"));
    ASSERT_TRUE(McopyIn(image, sample, "Mail/Letter to the editor.txt"));
    ASSERT_TRUE(Mdel(image, "Mail/Letter to the editor.txt"));

    auto volume = OpenFATVolume(fat32 ? FATType::FAT32 : FATType::FAT16, image, L"/");
    ASSERT_TRUE(volume->m_bOpened);
    EXPECT_EQ(volume->m_FatCount, 1);

    std::unique_ptr<CVolumeScanner> scanner = fat32 ? MakeScanFAT32() : MakeScanFAT16();
    Recorder r;
    scanner->setDelegate(&r);
    scanner->scan(image, "/", "/");
    ASSERT_EQ(r.completes, 1);
    auto found = r.Find(std::string(fat32 ? "/" : "//") + "Mail/Letter to the editor.txt");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->FileSize(), 7000u);
    EXPECT_GE(found->PerRecoverSuccess(), 99);

    std::unique_ptr<NSRecoverFileFATBase> reader;
    if (fat32) reader = std::make_unique<NSRecoverFileFAT32>();
    else reader = std::make_unique<NSRecoverFileFAT16>();
    auto data = reader->GetData(found, image, "/", 1, 0);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(Md5Hex(*data), md5);
  }
}

// ------------------------------------------------------------ names and times

std::vector<uint8_t> LongEntry(uint8_t order, const std::u16string& units13) {
  std::vector<uint8_t> e(32, 0);
  e[0] = order;
  e[11] = 0x0F;
  for (size_t i = 0; i < 13; ++i) {
    const char16_t u = i < units13.size() ? units13[i] : (i == units13.size() ? 0 : 0xFFFF);
    e[kFATLongNameUnitOffsets[i]] = uint8_t(u);
    e[kFATLongNameUnitOffsets[i] + 1] = uint8_t(u >> 8);
  }
  return e;
}

std::vector<uint8_t> ShortEntry(const char* name11, uint8_t attr) {
  std::vector<uint8_t> e(32, 0);
  std::memcpy(e.data(), name11, 11);
  e[11] = attr;
  return e;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(FatNames, LongNameRunsNearestFirstAndStopsAtTheEnd) {
  // Three long entries: nearest to the short entry holds the first 13 units.
  const auto three = Join({LongEntry(0x43, u"abcdefghijklm"), LongEntry(0x02, u"NOPQRSTUVWXYZ"),
                           LongEntry(0x01, u"0123456789ABC"), ShortEntry("LONGNA~1TXT", 0x20)});
  ByteReader r(three.data(), three.size());
  EXPECT_EQ(FATLongFileName(r, 3), L"0123456789ABCNOPQRSTUVWXYZabcdefghijklm");
  EXPECT_EQ(FATLongFileName(r, 0), L"");
  EXPECT_EQ(FATLongFileName(r, -4), L"");
  EXPECT_EQ(FATLongFileName(r, 99), L"") << "an index past the array starts at its last entry";

  // 13 characters, then 0x0000 in the next entry's first slot: the name ends there.
  const auto thirteen = Join({LongEntry(0x42, u""), LongEntry(0x01, u"thirteen.char"), ShortEntry("THIRTE~1CHA", 0x20)});
  ByteReader t(thirteen.data(), thirteen.size());
  EXPECT_EQ(FATLongFileName(t, 2), L"thirteen.char");

  // No long entry in front: no long name.
  const auto plain = Join({ShortEntry("README  TXT", 0x20), ShortEntry("OTHER   TXT", 0x20)});
  EXPECT_EQ(FATLongFileName(ByteReader(plain.data(), plain.size()), 1), L"");
}

TEST(FatNames, SurrogatePairsJoinAndLoneOnesReadAsReplacement) {
  const auto emoji = Join({LongEntry(0x41, std::u16string(u"a\xD83D\xDE00.txt")), ShortEntry("A~1     TXT", 0x20)});
  EXPECT_EQ(FATLongFileName(ByteReader(emoji.data(), emoji.size()), 1), std::wstring(L"a\U0001F600.txt"));
  const auto lone = Join({LongEntry(0x41, std::u16string(u"b\xD83D.txt")), ShortEntry("B~1     TXT", 0x20)});
  const std::wstring name = FATLongFileName(ByteReader(lone.data(), lone.size()), 1);
  ASSERT_EQ(name.size(), 6u);
  EXPECT_EQ(uint32_t(name[1]), 0xFFFDu);
}

_FAT32DirEntry Entry(const char* name11, uint8_t attr) {
  const auto bytes = ShortEntry(name11, attr);
  return *DecodeFATDirEntry(ByteReader(bytes.data(), bytes.size()), 0);
}

TEST(FatNames, ShortNames) {
  CFATVolume fat16("/nonexistent", L"/");
  CFAT32Volume fat32("/nonexistent", L"/");
  struct Row {
    const char* stored;
    uint8_t attr;
    const char* fat16;
    const char* fat32;
  };
  const Row rows[] = {
      {"FOO     TXT", 0x20, "FOO.TXT", "FOO.TXT"},
      {"NOEXT      ", 0x20, "NOEXT.", "NOEXT."},
      {"\xE5XAMPLE TXT", 0x20, "_XAMPLE.TXT", "_XAMPLE.TXT"},
      {"FOLDER     ", 0x10, "FOLDER", "FOLDER"},
      {"FOLDER  EXT", 0x10, "FOLDER", "FOLDER.EXT"},
      {"FOLDER  EXT", 0x12, "FOLDER", "FOLDER"},  // hidden folder: not exactly 0x10
      {"A B     C D", 0x20, "A.C", "A.C"},
  };
  for (const Row& row : rows) {
    const _FAT32DirEntry e = Entry(row.stored, row.attr);
    EXPECT_EQ(fat16.GetShortFileName(e), row.fat16) << row.stored;
    EXPECT_EQ(fat32.GetShortFileName(e), row.fat32) << row.stored;
  }
}

// A name written in one letter case is stored in upper case, its case in flags of the
// entry's reserved byte; they apply to ASCII letters only, and a long name wins.
TEST(FatNames, CaseFlagsOfShortNames) {
  CFATVolume fat16("/nonexistent", L"/");
  CFAT32Volume fat32("/nonexistent", L"/");
  struct Row {
    const char* stored;
    uint8_t attr;
    uint8_t flags;
    const char* fat16;
    const char* fat32;
  };
  const Row rows[] = {
      {"IMG2    PCX", 0x20, 0x18, "img2.pcx", "img2.pcx"},
      {"README  TXT", 0x20, 0x08, "readme.TXT", "readme.TXT"},
      {"NOTES   TXT", 0x20, 0x10, "NOTES.txt", "NOTES.txt"},
      {"\xE5MG2    PCX", 0x20, 0x18, "_mg2.pcx", "_mg2.pcx"},
      {"OLD        ", 0x10, 0x08, "old", "old"},
      {"FOLDER  EXT", 0x10, 0x18, "folder", "folder.ext"},
      {"CAF\x90    TXT", 0x20, 0x18, "caf\x90.txt", "caf\x90.txt"},  // not a letter in ASCII
      {"UPPER   TXT", 0x20, 0xE7, "UPPER.TXT", "UPPER.TXT"},  // other bits say nothing of case
  };
  for (const Row& row : rows) {
    auto bytes = ShortEntry(row.stored, row.attr);
    bytes[12] = row.flags;
    const _FAT32DirEntry e = *DecodeFATDirEntry(ByteReader(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(fat16.GetShortFileName(e), row.fat16) << row.stored;
    EXPECT_EQ(fat32.GetShortFileName(e), row.fat32) << row.stored;
  }

  auto withLong = Join({LongEntry(0x41, u"Img2.PCX"), ShortEntry("IMG2    PCX", 0x20)});
  withLong[32 + 12] = 0x18;
  const ByteReader entries(withLong.data(), withLong.size());
  const _FAT32DirEntry e = *DecodeFATDirEntry(entries, 32);
  EXPECT_EQ(fat16.GetEntryName(entries, 1, e), L"Img2.PCX");
}

TEST(FatTimes, TextAndPlausibility) {
  EXPECT_EQ(FATFileDateTime(0, 0), "1980-00-00 00:00:00");
  const uint16_t date = (44 << 9) | (3 << 5) | 22;  // 2024-03-22
  const uint16_t time = (10 << 11) | (20 << 5) | 22;  // 10:20:44
  EXPECT_EQ(FATFileDateTime(date, time), "2024-03-22 10:20:00") << "seconds are never shown";

  _FAT32DirEntry good{};
  good.CrtTime = good.WrtTime = time;
  good.CrtDate = good.LstAccDate = good.WrtDate = date;
  EXPECT_TRUE(FATEntryTimesPlausible(good));
  struct Row {
    const char* name;
    uint16_t _FAT32DirEntry::*field;
    uint16_t value;
  };
  const Row rejected[] = {
      {"month 13", &_FAT32DirEntry::WrtDate, uint16_t((44 << 9) | (13 << 5) | 1)},
      {"month 0", &_FAT32DirEntry::CrtDate, uint16_t((44 << 9) | (0 << 5) | 1)},
      {"day 0", &_FAT32DirEntry::LstAccDate, uint16_t((44 << 9) | (3 << 5) | 0)},
      {"year 1980", &_FAT32DirEntry::WrtDate, uint16_t((0 << 9) | (3 << 5) | 1)},
      {"hour 24", &_FAT32DirEntry::WrtTime, uint16_t((24 << 11) | (1 << 5))},
      {"minute 60", &_FAT32DirEntry::CrtTime, uint16_t((1 << 11) | (60 << 5))},
      {"seconds 60", &_FAT32DirEntry::WrtTime, uint16_t((1 << 11) | (1 << 5) | 30)},
  };
  for (const Row& row : rejected) {
    _FAT32DirEntry e = good;
    e.*row.field = row.value;
    EXPECT_FALSE(FATEntryTimesPlausible(e)) << row.name;
  }
}

// ------------------------------------------------------------ FAT entries and chains

// Offset of FAT entry `cluster` in the first FAT of an image.
uint64_t FatEntryOffset(const CFATVolumeBase& v, uint32_t cluster) {
  return v.m_FatOffset + uint64_t(cluster) * (v.Is32() ? 4 : 2);
}

void SetFat(const std::string& image, const CFATVolumeBase& v, uint32_t cluster, uint32_t value) {
  if (v.Is32()) PatchU32(image, FatEntryOffset(v, cluster), value);
  else PatchU16(image, FatEntryOffset(v, cluster), uint16_t(value));
}

TEST(FatChains, LoopsAndOverlongChainsAreBroken) {
  for (const char* name : {"fat16", "fat32"}) {
    SCOPED_TRACE(name);
    const std::string image = CopyFixture(name);
    uint32_t c = 0;
    {
      auto v = OpenFATVolume(std::string(name) == "fat32" ? FATType::FAT32 : FATType::FAT16, image, L"/");
      ASSERT_TRUE(v->m_bOpened);
      c = v->m_TotalClusters - 50;  // free space at the end of the volume
      const uint32_t end = v->Is32() ? 0x0FFFFFFF : 0xFFFF;
      SetFat(image, *v, c, c + 1);
      SetFat(image, *v, c + 1, c + 2);
      SetFat(image, *v, c + 2, end);
      SetFat(image, *v, c + 10, c + 10);      // points at itself
      SetFat(image, *v, c + 20, c + 21);      // two-cluster loop
      SetFat(image, *v, c + 21, c + 20);
      SetFat(image, *v, c + 30, v->Is32() ? 0x0FFFFFF7 : 0xFFF7);  // bad cluster
    }
    auto v = OpenFATVolume(std::string(name) == "fat32" ? FATType::FAT32 : FATType::FAT16, image, L"/");
    const uint32_t cs = v->m_ClusterSize;
    std::vector<uint32_t> list;
    EXPECT_TRUE(v->GetFileClusterList(c, list, 0));
    EXPECT_EQ(list, (std::vector<uint32_t>{c, c + 1, c + 2}));
    EXPECT_TRUE(v->GetFileClusterList(c, list, 3ull * cs));
    EXPECT_EQ(list.size(), 3u);
    EXPECT_FALSE(v->GetFileClusterList(c, list, 2ull * cs)) << "longer than the size allows";
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(v->GetFileClusterList(c + 10, list, 0));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(v->GetFileClusterList(c + 20, list, 0)) << "a loop without a size still ends";
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(v->GetFileClusterList(c + 30, list, 0));
    EXPECT_FALSE(v->GetFileClusterList(c + 40, list, 0)) << "a free cluster starts no chain";
  }
}

// A FAT page that fails to read must not leave the cache claiming a page of zeros.
TEST(FatChains, FailedPageReadDoesNotPoisonTheCache) {
  CFAT32Volume v(FixtureImage("fat32"), L"/");
  ASSERT_TRUE(v.m_bOpened);
  uint32_t root = 0;
  ASSERT_TRUE(v.ReadFAT(2, root));
  EXPECT_NE(root, 0u);
  uint32_t far = 0;
  EXPECT_FALSE(v.ReadFAT(0x0FFFFFF0, far)) << "that page lies past the end of the image";
  uint32_t again = 0;
  ASSERT_TRUE(v.ReadFAT(2, again));
  EXPECT_EQ(again, root);
  CFAT32Volume closed("/nonexistent", L"/");
  EXPECT_FALSE(closed.ReadFAT(2, again));
  std::vector<uint8_t> buffer(512);
  EXPECT_FALSE(v.ReadCluster(1, buffer.data(), 512));
  EXPECT_FALSE(v.ReadCluster(2, nullptr, 512));
  EXPECT_FALSE(v.ReadCluster(2, buffer.data(), 0));
  EXPECT_FALSE(v.ReadCluster(0xFFFFFFFFull, buffer.data(), 512));
  EXPECT_TRUE(v.ReadCluster(2, buffer.data(), 512));
}

// ------------------------------------------------------------ recoverability

TEST(FatRecoverability, CountsFreeClustersOfDeletedEntries) {
  {
    const std::string image = CopyFixture("fat16");
    uint32_t c = 0;
    {
      CFATVolume v(image, L"/");
      c = v.m_TotalClusters - 20;
      SetFat(image, v, c + 2, 5);
    }
    CFATVolume v(image, L"/");
    _FAT32DirEntry e = Entry("\xE5OST    TXT", 0x20);
    e.FstClusLO = uint16_t(c);
    // Three 2048-byte clusters: free, free, then in use: the third read is the next free
    // one, a guess, so the figure is the run's share of free clusters, two of three.
    e.FileSize = 6000;
    EXPECT_EQ(v.ParsePerRecoverSuccess(e), 66u);
    e.FileSize = 4000;
    EXPECT_EQ(v.ParsePerRecoverSuccess(e), 100u);
    e.FileSize = 0;
    EXPECT_EQ(v.ParsePerRecoverSuccess(e), 100u);
    // Twenty clusters: the free ones end with the volume, one short. The run from the
    // first cluster is read, one of its clusters in use.
    e.FileSize = 19 * 2048 + 1;
    EXPECT_EQ(v.ParsePerRecoverSuccess(e), 95u);
    e.FileSize = 0xFFFFFFFF;  // runs off the volume: those clusters are not free
    EXPECT_LT(v.ParsePerRecoverSuccess(e), 100u);
    // The first cluster in use: the run from it, two of three free, but its beginning
    // is another file's now.
    e.FstClusLO = uint16_t(c + 2);
    e.FileSize = 6000;
    EXPECT_EQ(v.ParsePerRecoverSuccess(e), 50u);
    // Eighteen clusters to the volume's end, the first one alone in use.
    e.FileSize = 18 * 2048;
    EXPECT_EQ(v.ParsePerRecoverSuccess(e), 50u);
  }
  CFAT32Volume v(FixtureImage("fat32"), L"/");
  ASSERT_GT(v.m_TotalClusters, 0x10000u + 100);
  _FAT32DirEntry e = Entry("\xE5OST    TXT", 0x20);
  e.FileSize = 10000;
  e.FstClusHI = 1;
  e.FstClusLO = 5;
  EXPECT_EQ(v.ParsePerRecoverSuccess(e), 100u);
  e.FstClusHI = 0;
  e.FstClusLO = uint16_t(v.m_TotalClusters - 0x10000 - 50);
  EXPECT_EQ(v.ParsePerRecoverSuccess(e), 99u) << "a cleared high word only earns 99";
}

// ------------------------------------------------------------ folder lookup by path

TEST(FatPaths, FoldersFoundByPath) {
  CFATVolume fat16(FixtureImage("fat16"), L"/mnt/usb/");
  CFAT32Volume fat32(FixtureImage("fat32"), L"/mnt/usb/");
  ASSERT_TRUE(fat16.m_bOpened && fat32.m_bOpened);
  EXPECT_EQ(fat16.GetClusterIndexFromPath(L"/mnt/usb/"), kFATClusterNone);
  EXPECT_EQ(fat32.GetClusterIndexFromPath(L"/mnt/usb/"), fat32.m_RootCluster);
  EXPECT_EQ(fat16.GetClusterIndexFromPath(nullptr), kFATClusterNone);
  EXPECT_EQ(fat16.GetClusterIndexFromPath(L"/mnt"), kFATClusterNone);

  for (CFATVolumeBase* v : {static_cast<CFATVolumeBase*>(&fat16), static_cast<CFATVolumeBase*>(&fat32)}) {
    const uint32_t work = v->GetClusterIndexFromPath(L"/mnt/usb/Docs/Work");
    ASSERT_NE(work, kFATClusterNone);
    EXPECT_EQ(v->GetClusterIndexFromPath(L"/mnt/usb/Docs//Work/"), work) << "doubled separators";
    const uint32_t year = v->GetClusterIndexFromPath(L"/mnt/usb/Docs/Work/2024");
    ASSERT_NE(year, kFATClusterNone);
    EXPECT_NE(year, work);
    EXPECT_EQ(v->GetClusterIndexFromPath(L"/mnt/usb/照片"), v->GetClusterIndexFromPath(L"/mnt/usb/照片/"));
    EXPECT_NE(v->GetClusterIndexFromPath(L"/mnt/usb/照片"), kFATClusterNone);
    EXPECT_EQ(v->GetClusterIndexFromPath(L"/mnt/usb/Docs/Nothing"), kFATClusterNone);
  }
  EXPECT_EQ(fat32.GetClusterIndexFromPath(L"/mnt/usb/docs/WORK"), fat32.GetClusterIndexFromPath(L"/mnt/usb/Docs/Work"));
  EXPECT_EQ(fat16.GetClusterIndexFromPath(L"/mnt/usb/docs/WORK"), kFATClusterNone) << "FAT16 compares exactly";
}

}  // namespace
}  // namespace tovrel
