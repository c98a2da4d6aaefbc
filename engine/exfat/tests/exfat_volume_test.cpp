#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "TestFiles.h"
#include "engine/exfat/CExFATVolume.h"
#include "exfat_image_support.h"

using namespace tovrel;
using namespace tovrel::test;

namespace {

constexpr uint64_t kDeviceSize = 16 * 1024 * 1024;  // the volume the boot sector came from

std::vector<uint8_t> RealBootSector() {
  std::ifstream in(std::string(TOVREL_TEST_DATA_DIR) + "/exfat-boot-sector.bin", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct BootPatch {
  const char* name;
  size_t offset;
  std::vector<uint8_t> bytes;
  ErrorCode code;      // None: accepted
  const char* reason;  // part of the refusal's text
};

class ExFATBootSectorTest : public ::testing::TestWithParam<BootPatch> {};

TEST_P(ExFATBootSectorTest, AcceptsOrRefusesWithItsReason) {
  const BootPatch& p = GetParam();
  std::vector<uint8_t> boot = RealBootSector();
  ASSERT_EQ(boot.size(), 512u);
  for (size_t i = 0; i < p.bytes.size(); ++i) boot[p.offset + i] = p.bytes[i];

  const Result<ExFATGeometry> g = ParseExFATBootSector(ByteReader(boot.data(), boot.size()), kDeviceSize);
  EXPECT_EQ(g.has_value(), p.code == ErrorCode::None);
  EXPECT_EQ(g.code(), p.code) << g.text();
  if (p.reason) {
    EXPECT_NE(g.text().find(p.reason), std::string::npos) << g.text();
  }

  // The volume object agrees, and a refused volume keeps no descriptor.
  const std::string path = ScratchDir() + "/boot.img";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(boot.data()), std::streamsize(boot.size()));
  }
  ASSERT_EQ(::truncate(path.c_str(), kDeviceSize), 0);
  CExFATVolume volume(path, L"/mnt/");
  EXPECT_EQ(volume.m_bOpened, p.code == ErrorCode::None);
  EXPECT_EQ(volume.m_fd >= 0, p.code == ErrorCode::None);
  EXPECT_EQ(volume.OpenError().code, g.code());
  EXPECT_EQ(volume.OpenError().text, g.text());
}

std::vector<uint8_t> U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

INSTANTIATE_TEST_SUITE_P(
    Corruptions, ExFATBootSectorTest,
    ::testing::Values(
        BootPatch{"Valid", 0, {}, ErrorCode::None, nullptr},
        BootPatch{"DirtyFlagIsHarmless", 106, {0x02, 0x00}, ErrorCode::None, nullptr},
        BootPatch{"NameNotExfat", 3, {'N', 'T', 'F', 'S'}, ErrorCode::NotThisFileSystem, "name"},
        BootPatch{"NoSignature", 510, {0x55, 0xAB}, ErrorCode::NotThisFileSystem, "signature"},
        BootPatch{"TexFATTwoFats", 110, {2}, ErrorCode::BadField, "TexFAT"},
        BootPatch{"ZeroFats", 110, {0}, ErrorCode::BadField, "number of FATs"},
        BootPatch{"SectorShiftBelow9", 108, {8}, ErrorCode::BadField, "bytes-per-sector"},
        BootPatch{"SectorShiftAbove12", 108, {13}, ErrorCode::BadField, "bytes-per-sector"},
        // The geometry now exceeds 16 MiB.
        BootPatch{"SectorShiftMaximum", 108, {12, 0}, ErrorCode::BadRelation, "heap outside"},
        BootPatch{"ClusterAbove32MiB", 108, {12, 14}, ErrorCode::BadField, "32 MiB"},
        BootPatch{"ClusterCountZero", 92, U32(0), ErrorCode::BadField, "cluster count is 0"},
        BootPatch{"ClusterCountAll", 92, U32(0xFFFFFFFF), ErrorCode::BadField, "cluster count above"},
        BootPatch{"FatTooShort", 84, U32(1), ErrorCode::BadRelation, "FAT too short"},
        BootPatch{"FatOnBootSector", 80, U32(0), ErrorCode::BadRelation, "boot sector"},
        BootPatch{"FatPastDevice", 80, U32(0x10000000), ErrorCode::BadRelation, "FAT outside"},
        BootPatch{"FatOffsetOverflows", 80, U32(0xFFFFFFFF), ErrorCode::BadRelation, "FAT outside"},
        BootPatch{"HeapPastDevice", 88, U32(0x00100000), ErrorCode::BadRelation, "heap outside"},
        BootPatch{"HeapOnFat", 88, U32(0x00000810), ErrorCode::BadRelation, "overlaps"},
        // A volume longer than the device keeps what the device holds.
        BootPatch{"CountPastDeviceIsCut", 92, U32(4000), ErrorCode::None, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The allocation bitmap of the mkfs.exfat fixture, found through the root folder's
// bitmap entry or missing for the reason each patch gives.
struct BitmapPatch {
  const char* name;
  bool inEntry;  // the offset is in the root's bitmap entry; else in the boot sector
  size_t offset;
  std::vector<uint8_t> bytes;
  ErrorCode code;  // None: found
  const char* reason;
};

void PrintTo(const BitmapPatch& p, std::ostream* os) { *os << p.name; }

class ExFATBitmapTest : public ::testing::TestWithParam<BitmapPatch> {};

TEST_P(ExFATBitmapTest, FoundOrMissingWithItsReason) {
  const BitmapPatch& p = GetParam();
  std::vector<uint8_t> image = fixtures::FileBytes(FixtureImage("exfat"));
  const ByteReader r(image.data(), image.size());
  const unsigned sectorShift = r.u8or(108);
  const uint64_t clusterSize = uint64_t(1) << (sectorShift + r.u8or(109));
  const uint64_t root = (uint64_t(r.u32le_or(88)) << sectorShift) + (r.u32le_or(96) - 2) * clusterSize;
  uint64_t entry = root;
  while (entry < root + clusterSize && image.at(entry) != 0x81) entry += 32;
  ASSERT_LT(entry, root + clusterSize) << "no bitmap entry in the fixture's root";
  std::copy(p.bytes.begin(), p.bytes.end(), image.begin() + long((p.inEntry ? entry : 0) + p.offset));
  const std::string path = ScratchDir() + "/bitmap.img";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

  CExFATVolume volume(path, L"/");
  ASSERT_TRUE(volume.m_bOpened);
  const Status found = volume.LocateBitmap();
  EXPECT_EQ(found.code(), p.code) << found.text();
  EXPECT_EQ(found.text(), p.reason ? p.reason : "");
  // Free clusters are known only through the bitmap; the root is never free.
  uint32_t free = 0;
  for (uint32_t c = 2; c < volume.m_ClusterCount + 2; ++c) free += volume.IsClusterFree(c);
  EXPECT_EQ(free > 0, p.code == ErrorCode::None);
  EXPECT_FALSE(volume.IsClusterFree(volume.m_RootCluster));
  EXPECT_EQ(volume.LocateBitmap().text(), found.text()) << "the answer stays";
}

std::vector<uint8_t> U64(uint64_t v) {
  std::vector<uint8_t> out(8);
  for (auto& b : out) b = uint8_t(v), v >>= 8;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, ExFATBitmapTest,
    ::testing::Values(
        BitmapPatch{"Found", true, 0, {}, ErrorCode::None, nullptr},
        BitmapPatch{"EntryGone", true, 0, {0x01}, ErrorCode::Damaged, "no allocation bitmap in the root folder"},
        // A bitmap flagged as the second one belongs to TexFAT.
        BitmapPatch{"OnlySecondBitmap", true, 1, {0x01}, ErrorCode::Damaged, "no allocation bitmap in the root folder"},
        BitmapPatch{"LengthShort", true, 24, U64(1), ErrorCode::BadRelation,
                    "allocation bitmap shorter than the cluster count"},
        BitmapPatch{"FirstClusterOutsideHeap", true, 20, U32(0xFFFFFFF0), ErrorCode::BadRelation,
                    "allocation bitmap outside the cluster heap"},
        BitmapPatch{"RootOutsideHeap", false, 96, U32(0x7FFFFFFF), ErrorCode::Damaged, "root folder does not read"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExFATVolume, ShortAndMissingSourcesDoNotOpen) {
  const CExFATVolume missing("/nonexistent/exfat.img", L"/");
  EXPECT_FALSE(missing.m_bOpened);
  EXPECT_EQ(missing.OpenError().code, ErrorCode::NoAccess);
  EXPECT_EQ(missing.OpenError().text, "device does not open");
  EXPECT_FALSE(CExFATVolume("relative.img", L"/").m_bOpened);
  const std::string path = ScratchDir() + "/short.img";
  std::ofstream(path) << "EXFAT";
  CExFATVolume volume(path, L"/");
  EXPECT_FALSE(volume.m_bOpened);
  EXPECT_EQ(volume.m_fd, -1);
  EXPECT_EQ(volume.OpenError().code, ErrorCode::NoAccess);
  EXPECT_EQ(volume.OpenError().text, "boot sector does not read");
}

TEST(ExFATVolume, CutImageKeepsTheClustersItHolds) {
  ExFatImage image(64);
  image.bytes().resize(image.heapOffset() + 10 * image.clusterSize() + 100);
  CExFATVolume volume(image.Save("cut.img"), L"/");
  ASSERT_TRUE(volume.m_bOpened);
  EXPECT_EQ(volume.m_ClusterCount, 10u);
}

// Entry kinds by type byte and folder flag.
TEST(ExFATVolume, EntryKinds) {
  struct Row {
    uint8_t type;
    uint16_t attributes;
    uint32_t kind;
  } rows[] = {{0x00, 0, 0},      {0x01, 0, 1},      {0x7F, 0, 1},       {0x03, 0, 259},    {0x05, 0x10, 261},
              {0x05, 0x20, 288}, {0x40, 0, 516},    {0x41, 0, 517},     {0x80, 0, 2},      {0x81, 0, 257},
              {0x82, 0, 258},    {0x83, 0, 259},    {0x84, 0, 256},     {0x85, 0x10, 260}, {0x85, 0x20, 287},
              {0x86, 0, 256},    {0x9F, 0, 256},    {0xA0, 0, 1025},    {0xA1, 0, 1026},   {0xA2, 0, 1027},
              {0xA3, 0, 1024},   {0xBF, 0, 1024},   {0xC0, 0, 513},     {0xC1, 0, 514},    {0xC2, 0, 515},
              {0xC3, 0, 512},    {0xDF, 0, 512},    {0xE0, 0, 2048},    {0xFF, 0, 2048}};
  for (const Row& r : rows) {
    Entry e{};
    e[0] = r.type;
    e[4] = uint8_t(r.attributes);
    EXPECT_EQ(CExFATVolume::GetEntryType(ByteReader(e.data(), e.size())), r.kind) << int(r.type);
  }
  EXPECT_EQ(CExFATVolume::GetEntryType(ByteReader()), 0xFFFFFFFFu);
}

ByteReader SetReader(const std::vector<Entry>& set, std::vector<uint8_t>& storage) {
  storage.clear();
  for (const Entry& e : set) storage.insert(storage.end(), e.begin(), e.end());
  return ByteReader(storage.data(), storage.size());
}

TEST(ExFATVolume, NameSpreadOverThreeEntriesAndEmptyEntriesDoNotEndIt) {
  EntrySetLayout want;
  want.name = std::u16string(15, u'a') + std::u16string(15, u'b') + u"xyz";
  std::vector<Entry> set = MakeFileSet(want);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(CExFATVolume::GetFileName(SetReader(set, bytes), set[0][1]),
            std::wstring(15, L'a') + std::wstring(15, L'b') + L"xyz");

  // A name entry that starts with 0x0000 adds nothing; the next one is still read.
  set[3][2] = set[3][3] = 0;
  EXPECT_EQ(CExFATVolume::GetFileName(SetReader(set, bytes), set[0][1]), std::wstring(15, L'a') + L"xyz");

  // A set cut by the caller's window gives the name as far as the window holds it.
  SetReader(set, bytes);
  EXPECT_EQ(CExFATVolume::GetFileName(ByteReader(bytes.data(), 3 * 32), set[0][1]), std::wstring(15, L'a'));
  // Fewer than two secondaries: no name entries at all.
  EXPECT_EQ(CExFATVolume::GetFileName(ByteReader(bytes.data(), bytes.size()), 1), L"");
  // An entry that is not a name entry ends the name.
  set[2][0] = 0xC0;
  EXPECT_EQ(CExFATVolume::GetFileName(SetReader(set, bytes), set[0][1]), L"");
}

TEST(ExFATVolume, SurrogatePairsBecomeOneCharacter) {
  EntrySetLayout want;
  want.name = u"a\U0001F600.txt";
  std::vector<uint8_t> bytes;
  const auto set = MakeFileSet(want);
  EXPECT_EQ(CExFATVolume::GetFileName(SetReader(set, bytes), set[0][1]), L"a\U0001F600.txt");
}

TEST(ExFATVolume, DateTimeAndAccessorsOfASet) {
  EntrySetLayout want;
  want.size = 0x123456789ull;  // above 4 GiB
  want.firstCluster = 77;
  want.flags = 0x01;
  std::vector<uint8_t> bytes;
  const ByteReader set = SetReader(MakeFileSet(want), bytes);
  EXPECT_EQ(CExFATVolume::GetFileDateTime(set, 1), "2024-03-15 10:20:00");
  EXPECT_EQ(CExFATVolume::GetFileDateTime(set, 7), "1980-01-01 00:00:00");
  EXPECT_EQ(CExFATVolume::GetFileDateTime(ByteReader(), 1), "");
  EXPECT_EQ(CExFATVolume::GetFileSize(set), 0x123456789ull);
  EXPECT_EQ(CExFATVolume::GetFileClu0(set), 77u);
  EXPECT_EQ(CExFATVolume::GetFileFlag(set), 0x01);
  EXPECT_EQ(CExFATVolume::GetFileMetaNums(set), 2);
  EXPECT_EQ(CExFATVolume::GetFileSize(ByteReader(bytes.data(), 40)), 0u);  // stream cut off
}

TEST(ExFATVolume, RecoverabilityOfDeletedAndLiveSets) {
  ExFatImage image(64);  // 512-byte clusters
  const uint32_t cs = image.clusterSize();
  image.SetFat(12, 0x0D);  // 12 and 13 still look allocated
  image.SetFat(13, 0xFFFFFFFF);
  image.Chain({20, 21, 22});
  CExFATVolume volume(image.Save("v.img"), L"/mnt/");
  ASSERT_TRUE(volume.m_bOpened);
  std::vector<uint8_t> bytes;
  auto percent = [&](EntrySetLayout want) { return volume.ParsePerRecoverSuccess(SetReader(MakeFileSet(want), bytes)); };

  EntrySetLayout deleted;
  deleted.deleted = true;
  deleted.flags = 0x03;  // one run
  deleted.firstCluster = 30;
  deleted.size = 4 * cs;
  EXPECT_EQ(percent(deleted), 100u);  // all four free
  // Data that had a chain was in pieces: without the chain, four free clusters in a row
  // are not known to be its own.
  deleted.flags = 0x01;
  EXPECT_EQ(percent(deleted), 98u);
  // No bitmap here: the FAT tells the free clusters. 10, 11 free; 12, 13 taken and
  // passed over; 14, 15 free: a guess, counted as the run's share of free clusters.
  deleted.firstCluster = 10;
  EXPECT_EQ(percent(deleted), 50u);
  deleted.flags = 0x03;
  EXPECT_EQ(percent(deleted), 50u);
  deleted.flags = 0x01;
  deleted.firstCluster = 12;  // taken: the run from it, two of four free
  EXPECT_EQ(percent(deleted), 50u);
  deleted.firstCluster = 10;
  deleted.size = 0;
  EXPECT_EQ(percent(deleted), 100u);
  deleted.size = uint64_t(1) << 40;  // more clusters than the volume has
  EXPECT_EQ(percent(deleted), 0u);

  EntrySetLayout live;
  live.flags = 0x01;
  live.firstCluster = 20;
  live.size = 3 * cs;
  EXPECT_EQ(percent(live), 100u);
  live.size = 3 * cs - 1;
  EXPECT_EQ(percent(live), 100u);
  live.size = 4 * cs;  // chain one cluster short
  EXPECT_EQ(percent(live), 0u);
  live.size = 2 * cs;  // chain longer than the size
  EXPECT_EQ(percent(live), 0u);
  EXPECT_EQ(volume.ParsePerRecoverSuccess(ByteReader()), 0u);
}

// Two deleted files whose chains the FAT still holds: X in two pieces, 10 11 and 14 15,
// and Y, one run at 14 15 (where X's chain goes on, so Y reads along it too). Neither
// entry tells which of them 14 and 15 hold: each counts them half, and neither is whole.
TEST(ExFATVolume, ClustersTwoDeletedChainsTakeCountHalfForEach) {
  ExFatImage image(64);
  const uint32_t cs = image.clusterSize();
  image.Chain({10, 11, 14, 15});
  image.AddBitmap(3, {12, 13});
  CExFATVolume volume(image.Save("v.img"), L"/mnt/");
  ASSERT_TRUE(volume.m_bOpened);
  AssumedClusters assumed;
  volume.AddAssumedClusters(assumed, 10, 4 * cs, false);
  volume.AddAssumedClusters(assumed, 14, 2 * cs, true);
  EXPECT_EQ(volume.DeletedDataFigure(10, 4 * cs, true, assumed), 75u);
  EXPECT_EQ(volume.DeletedDataFigure(14, 2 * cs, false, assumed), 50u);
}

TEST(ExFATVolume, ChainsAreBoundedByTheVolume) {
  ExFatImage image(64);
  image.Chain({4, 9, 5});
  image.SetFat(6, 6);            // one-link loop
  image.SetFat(7, 8);            // longer loop 7 -> 8 -> 7
  image.SetFat(8, 7);
  image.SetFat(10, 1000);        // next cluster past the heap
  image.SetFat(11, 0xFFFFFFF7);  // bad cluster
  image.SetFat(12, 0);           // free
  CExFATVolume volume(image.Save("v.img"), L"/mnt/");
  ASSERT_TRUE(volume.m_bOpened);
  std::vector<uint32_t> list;
  EXPECT_TRUE(volume.GetFileClusterList(4, list, 0));
  EXPECT_EQ(list, (std::vector<uint32_t>{4, 9, 5}));
  EXPECT_TRUE(volume.GetFileClusterList(4, list, 3 * 512));
  EXPECT_FALSE(volume.GetFileClusterList(4, list, 2 * 512));  // longer than the size
  EXPECT_TRUE(list.empty());
  for (uint32_t first : {6u, 7u, 10u, 11u, 12u, 0u, 1u, 66u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(volume.GetFileClusterList(first, list, 0)) << first;
    EXPECT_TRUE(list.empty()) << first;
  }
  uint32_t entry = 0;
  EXPECT_TRUE(volume.ReadFAT(65, entry));   // last cluster of the heap
  EXPECT_FALSE(volume.ReadFAT(66, entry));  // past it
}

TEST(ExFATVolume, ClusterReadsStayInTheHeap) {
  ExFatImage image(8);
  image.Fill(9, 0x5A);
  CExFATVolume volume(image.Save("v.img"), L"/mnt/");
  ASSERT_TRUE(volume.m_bOpened);
  std::vector<uint8_t> buffer(512);
  EXPECT_TRUE(volume.ReadCluster(9, buffer.data(), buffer.size()));
  EXPECT_EQ(buffer[511], 0x5A);
  EXPECT_FALSE(volume.ReadCluster(10, buffer.data(), buffer.size()));
  EXPECT_FALSE(volume.ReadCluster(1, buffer.data(), buffer.size()));
  EXPECT_FALSE(volume.ReadCluster(9, nullptr, buffer.size()));
  EXPECT_FALSE(volume.ReadCluster(9, buffer.data(), 0));
}

TEST(ExFATVolume, PathLookupFindsOnlyTheMountFolder) {
  ExFatImage image(16);
  CExFATVolume volume(image.Save("v.img"), L"/mnt/usb/");
  ASSERT_TRUE(volume.m_bOpened);
  const std::wstring root = L"/mnt/usb/", sub = L"/mnt/usb/Docs", shorter = L"/mnt";
  EXPECT_EQ(volume.GetClusterIndexFromPath(&root), image.rootCluster());
  EXPECT_EQ(volume.GetClusterIndexFromPath(&sub), 0xFFFFFFFFu);
  EXPECT_EQ(volume.GetClusterIndexFromPath(&shorter), 0xFFFFFFFFu);
  EXPECT_EQ(volume.GetClusterIndexFromPath(nullptr), 0xFFFFFFFFu);
}

}  // namespace
