// NTFS volume: boot-sector geometry, data runs, fixups, records and the folder lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "Fixtures.h"
#include "engine/ntfs/NTFSIndex.h"
#include "engine/ntfs/NTFSVolume.h"
#include "Steps.h"
#include "engine/ntfs/tests/ntfs_support.h"

using namespace tovrel;

namespace {

// ---------------------------------------------------------------- boot sector

struct BootCase {
  const char* name;
  uint16_t bytesPerSector;
  uint8_t sectorsPerCluster;
  // Signed: a positive value counts clusters, a negative one is a power of two in bytes, so -10
  // means 2^10 = 1024 bytes whatever the cluster size. The index field below follows the same
  // rule.
  int8_t clustersPerRecord;
  int8_t clustersPerIndex;
  // Decides which of the later fields count: valid rows are compared with the two sizes, refused
  // rows with the reason. A refused row must set a reason, because the test hands it to
  // std::string::find, which cannot take a null pointer.
  bool valid;
  uint32_t recordSize;
  uint32_t indexSize;
  const char* reason = nullptr;  // part of the refusal's text
};

// gtest picks this overload up by argument-dependent lookup and prints the row's name instead of a
// dump of its bytes.
void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

// Fills in just the fields the geometry depends on and leaves the rest zero. Multi-byte values are
// little-endian: 4096 is 0x1000, so byte 11 gets 0x00 and byte 12 gets 0x10. The expected sizes
// and the valid flag of the row are not used here.
std::vector<uint8_t> BootSector(const BootCase& c) {
  std::vector<uint8_t> s(512, 0);
  std::memcpy(s.data() + 3, "NTFS    ", 8);
  s[11] = uint8_t(c.bytesPerSector);
  s[12] = uint8_t(c.bytesPerSector >> 8);
  s[13] = c.sectorsPerCluster;
  s[48] = 4;  // MFT at cluster 4
  s[64] = uint8_t(c.clustersPerRecord);
  s[68] = uint8_t(c.clustersPerIndex);
  return s;
}

class BootSectorTest : public ::testing::TestWithParam<BootCase> {};

// Runs once per table row. A refused sector has no geometry to look at, so that branch checks the
// error text and returns before any field is read.
TEST_P(BootSectorTest, GeometryIsTakenOrRejected) {
  const BootCase& c = GetParam();
  const auto sector = BootSector(c);
  auto g = ParseBootSector(ByteReader(sector.data(), sector.size()));
  ASSERT_EQ(g.has_value(), c.valid);
  if (!g) {
    EXPECT_NE(g.text().find(c.reason), std::string::npos) << g.text();
    return;
  }
  EXPECT_EQ(g->sectorSize, c.bytesPerSector);
  EXPECT_EQ(g->clusterSize, uint32_t(c.bytesPerSector) * c.sectorsPerCluster);
  EXPECT_EQ(g->fileRecordSize, c.recordSize);
  EXPECT_EQ(g->indexBlockSize, c.indexSize);
  // The sector puts the MFT at cluster 4, so with 4096-byte clusters the expected byte offset is
  // 16384.
  EXPECT_EQ(g->mftOffset, 4ull * g->clusterSize);
}

// TwoClusterRecords gives 2 x 8 x 512 = 8192 bytes. Sectors256 has 1024-byte clusters, yet its
// index blocks are 4096 bytes because -12 means 2^12. RecordSizeTooSmall asks for 2^8 = 256 bytes,
// and RecordOfManyClusters for 64 clusters of 512 KiB, which is 32 MiB; both are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, BootSectorTest,
    ::testing::Values(BootCase{"Records1024From0xF6", 512, 8, -10, 1, true, 1024, 4096},
                      BootCase{"TwoClusterRecords", 512, 8, 2, 1, true, 8192, 4096},
                      BootCase{"Sectors4096", 4096, 1, 1, 1, true, 4096, 4096},
                      BootCase{"Sectors256", 256, 4, -10, -12, true, 1024, 4096},
                      BootCase{"ZeroBytesPerSector", 0, 8, -10, 1, false, 0, 0, "bytes per sector 0"},
                      BootCase{"BytesPerSectorNotPowerOfTwo", 1000, 8, -10, 1, false, 0, 0, "bytes per sector 1000"},
                      BootCase{"BytesPerSectorTooLarge", 8192, 1, -10, 1, false, 0, 0, "bytes per sector 8192"},
                      BootCase{"BytesPerSectorTooSmall", 128, 8, -10, 1, false, 0, 0, "bytes per sector 128"},
                      BootCase{"ZeroSectorsPerCluster", 512, 0, -10, 1, false, 0, 0, "sectors per cluster byte 0"},
                      BootCase{"SectorsPerClusterNotPowerOfTwo", 512, 3, -10, 1, false, 0, 0, "sectors per cluster byte 3"},
                      BootCase{"ZeroRecordSize", 512, 8, 0, 1, false, 0, 0, "file record or index block size"},
                      BootCase{"RecordSizeTooSmall", 512, 8, -8, 1, false, 0, 0, "file record or index block size"},
                      BootCase{"RecordSizeHuge", 512, 8, -40, 1, false, 0, 0, "file record or index block size"},
                      BootCase{"RecordOfManyClusters", 4096, 128, 64, 1, false, 0, 0, "file record or index block size"},
                      BootCase{"ZeroIndexSize", 512, 8, -10, 0, false, 0, 0, "file record or index block size"}));

TEST(BootSector, WrongNameOrShortSectorIsNotNtfs) {
  auto sector = BootSector({"", 512, 8, -10, 1, true, 0, 0});
  // Overwrites the file system name alone and leaves the NTFS geometry intact, so the name must be
  // what decides the answer.
  std::memcpy(sector.data() + 3, "MSDOS5.0", 8);
  EXPECT_EQ(ParseBootSector(ByteReader(sector.data(), sector.size())).code(), ErrorCode::NotThisFileSystem);
  EXPECT_EQ(ParseBootSector(ByteReader(sector.data(), 40)).code(), ErrorCode::NotThisFileSystem);
}

// Above 0x80 the sectors-per-cluster byte is a negative power of two: 2^(256 - n)
// sectors, as Windows and mkntfs write clusters of more than 128 sectors.
TEST(BootSector, LargeClusterBytes) {
  struct Case {
    uint16_t bytesPerSector;
    uint8_t value;
    uint32_t clusterSize;  // 0: rejected
  };
  // 0x80 is still a plain count of 128 sectors. 0xF8 is 248, so 2^(256 - 248) = 256 sectors of 512
  // bytes make 131072. 0xF4 gives 4096 sectors, or 2 MiB, the largest size accepted here; 0xF3,
  // and 0xF6 with 4096-byte sectors, both reach 4 MiB and are refused.
  const Case cases[] = {{512, 0x80, 65536},   {512, 0xF8, 131072},  {512, 0xF7, 262144},
                        {512, 0xF4, 2 << 20}, {4096, 0xF7, 2 << 20}, {512, 0xF3, 0},
                        {4096, 0xF6, 0},      {512, 0x81, 0},        {512, 0xFF, 1024}};
  for (const Case& c : cases) {
    // The cast makes the trace show a number; a uint8_t would be printed as a character.
    SCOPED_TRACE(int(c.value));
    auto sector = BootSector({"", c.bytesPerSector, c.value, -10, -12, true, 0, 0});
    auto g = ParseBootSector(ByteReader(sector.data(), sector.size()));
    ASSERT_EQ(g.has_value(), c.clusterSize != 0);
    if (g) {
      EXPECT_EQ(g->clusterSize, c.clusterSize);
    }
  }
}

// ---------------------------------------------------------------- data runs

TEST(DataRuns, DecodesLengthsDeltasAndSparseRuns) {
  // 0x21: 1 length byte, 2 delta bytes; then a negative delta; then a sparse run.
  const uint8_t list[] = {0x21, 0x18, 0x34, 0x56, 0x11, 0x10, 0xF0, 0x01, 0x08, 0x00};
  std::vector<tagDataRun_Entry> runs;
  // The low half of a header counts length bytes and the high half delta bytes. The list is 0x18
  // clusters at 0x5634, then 0x10 clusters with delta 0xF0, then 8 clusters without a delta,
  // closed by a zero byte. The argument 100 is the VCN limit, and the 48 clusters stay below it.
  ASSERT_TRUE(DecodeDataRuns(ByteReader(list, sizeof list), 100, runs));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].LCN, 0x5634);
  EXPECT_EQ(runs[0].Clusters, 0x18u);
  EXPECT_EQ(runs[0].StartVCN, 0u);
  EXPECT_EQ(runs[0].LastVCN, 0x17u);
  // Deltas are signed and count from the previous run's LCN: 0xF0 is -16, which gives 0x5624.
  EXPECT_EQ(runs[1].LCN, 0x5634 - 16);
  EXPECT_EQ(runs[1].Clusters, 0x10u);
  EXPECT_EQ(runs[1].StartVCN, 0x18u);
  // A run without delta bytes has no place on disk, which LCN -1 marks. It still takes up VCNs,
  // here 0x28 to 0x2F.
  EXPECT_EQ(runs[2].LCN, -1);
  EXPECT_EQ(runs[2].Clusters, 8u);
  EXPECT_EQ(runs[2].LastVCN, 0x18u + 0x10 + 8 - 1);
}

TEST(DataRuns, DamagedListsEndOrFail) {
  // The vector is reused without being cleared, so the size checks below hold only if each decode
  // drops the previous result first.
  std::vector<tagDataRun_Entry> runs;
  // A run passing the attribute's VCN range empties the list.
  const uint8_t tooLong[] = {0x11, 0x04, 0x10, 0x11, 0x08, 0x10, 0x00};
  // The runs cover 4 + 8 = 12 clusters, more than the 10 allowed.
  EXPECT_EQ(DecodeDataRuns(ByteReader(tooLong, sizeof tooLong), 10, runs).code(), ErrorCode::BadRelation);
  EXPECT_TRUE(runs.empty());
  // A negative LCN fails but keeps the runs before it.
  const uint8_t negative[] = {0x11, 0x04, 0x10, 0x11, 0x04, 0xE0, 0x00};
  // The second delta, 0xE0, is -32, and 0x10 - 32 falls below zero.
  EXPECT_FALSE(DecodeDataRuns(ByteReader(negative, sizeof negative), 100, runs));
  EXPECT_EQ(runs.size(), 1u);
  // A header above 0x8F, or one without length bytes, is damage: the list fails,
  // keeping what came before. A negative length ends the list.
  const uint8_t wide[] = {0x11, 0x04, 0x10, 0x91, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Status bad = DecodeDataRuns(ByteReader(wide, sizeof wide), 100, runs);
  EXPECT_EQ(bad.code(), ErrorCode::Damaged);
  EXPECT_EQ(bad.text(), "bad data-run header 0x91");
  EXPECT_EQ(runs.size(), 1u);
  const uint8_t noLength[] = {0x10, 0x04, 0x00};
  EXPECT_EQ(DecodeDataRuns(ByteReader(noLength, sizeof noLength), 100, runs).text(), "bad data-run header 0x10");
  const uint8_t negLength[] = {0x18, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00};
  // Eight length bytes ending in 0x80 set the sign bit. The limit of ~0ull keeps the range check
  // from being what stops this list, and ending this way counts as success with no runs.
  EXPECT_TRUE(DecodeDataRuns(ByteReader(negLength, sizeof negLength), ~0ull, runs));
  EXPECT_TRUE(runs.empty());
  // A list cut off by the attribute's end stops there.
  const uint8_t cut[] = {0x31, 0x04, 0x10};
  // Header 0x31 announces one length byte and three delta bytes, but two bytes remain. The
  // incomplete run is dropped without an error.
  EXPECT_TRUE(DecodeDataRuns(ByteReader(cut, sizeof cut), 100, runs));
  EXPECT_TRUE(runs.empty());
  // An LCN overflowing 64 bits fails.
  const uint8_t overflow[] = {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,
                              0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00};
  // The first delta is already the largest signed 64-bit value, so adding the second one cannot be
  // represented.
  EXPECT_FALSE(DecodeDataRuns(ByteReader(overflow, sizeof overflow), 100, runs));
}

// ---------------------------------------------------------------- fixups

TEST(Fixups, EveryStrideEndMustCarryTheCheckValue) {
  // A 1024-byte record has two 512-byte strides, so its fixup array at offset 48 holds the check
  // value and two originals, six bytes in all. The 0xAB filler differs from all of them, so a
  // stride end that was not set up would show.
  std::vector<uint8_t> record(1024, 0xAB);
  record[48] = 0x07, record[49] = 0x00;  // check value
  record[50] = 0x11, record[51] = 0x22;  // original end of stride 1
  record[52] = 0x33, record[53] = 0x44;  // original end of stride 2
  // As on disk, the last two bytes of both strides carry the check value in place of their real
  // content.
  record[510] = 0x07, record[511] = 0x00;
  record[1022] = 0x07, record[1023] = 0x00;
  auto copy = record;
  ASSERT_TRUE(ApplyFixups(copy.data(), copy.size(), 48));
  EXPECT_EQ(copy[510], 0x11);
  EXPECT_EQ(copy[1023], 0x44);

  // ApplyFixups works in place, so each case starts from a fresh copy of the stored form.
  copy = record;
  copy[1022] = 0x08;  // second stride does not end in the check value
  EXPECT_FALSE(ApplyFixups(copy.data(), copy.size(), 48));
  copy = record;
  // Six bytes from offset 1020 would end at 1026, past the 1024-byte record.
  EXPECT_FALSE(ApplyFixups(copy.data(), copy.size(), 1020));  // array outside the record
}

// ---------------------------------------------------------------- volumes

TEST(NtfsVolume, OpensTheFixtureImages) {
  for (const char* name : {"ntfs", "ntfs-512", "ntfs-formatted"}) {
    SCOPED_TRACE(name);
    CNTFSVolume volume(FixtureImage(name).c_str(), L"/");
    ASSERT_TRUE(volume.IsVolumeOK());
    // The major version is in the high byte, so version 3.1 is stored as 0x0301.
    EXPECT_GE(volume.m_Version >> 8, 3);
    EXPECT_EQ(volume.m_FileRecordSize, 1024u);
    EXPECT_EQ(volume.m_SectorSize, 512u);
    EXPECT_GT(volume.GetRecordsCount(), 16u);

    CFileRecord root(&volume);
    // The mask is set before parsing because it selects the attributes to take in; the second
    // record below, parsed for data alone, has no file name to give a parent.
    root.SetAttrMask(ntfs::kMaskFile);
    ASSERT_TRUE(root.ParseFileRecord(ntfs::kRecordRoot));
    ASSERT_TRUE(root.ParseAttrs());
    EXPECT_TRUE(root.IsDirectory());
    EXPECT_FALSE(root.IsDeleted());
    wchar_t buffer[256];
    EXPECT_EQ(root.GetFileName(buffer, 256), 1);
    EXPECT_EQ(std::wstring(buffer), L".");
    // The root folder is its own parent, so code that climbs parent references must stop here
    // rather than wait for kNoRecord.
    EXPECT_EQ(root.GetParentRef(), ntfs::kRecordRoot);
    // The name "." needs two characters with its terminator, so a capacity of 1 is refused rather
    // than cut short.
    EXPECT_EQ(root.GetFileName(buffer, 1), -1);  // capacity too small

    // A record without $FILE_NAME (parsed without it) has no parent.
    CFileRecord data(&volume);
    data.SetAttrMask(ntfs::kMaskData);
    ASSERT_TRUE(data.ParseFileRecord(ntfs::kRecordRoot) && data.ParseAttrs());
    EXPECT_EQ(data.GetParentRef(), ntfs::kNoRecord);
  }
}

TEST(NtfsVolume, SourcesThatAreNotNtfsDoNotOpen) {
  const std::string dir = ntfs_test::ScratchDir("notntfs");
  const std::string zero = dir + "/zero.img";
  ntfs_test::WriteAll(zero, std::vector<uint8_t>(1 << 20, 0));
  // Covers another file system, a blank image, a file that does not exist and a path whose folders
  // do not exist. In each case the constructor must return normally and leave the volume marked as
  // not OK.
  for (const std::string& source : {FixtureImage("fat32"), zero, dir + "/missing.img", std::string("not/a/name")}) {
    CNTFSVolume volume(source.c_str(), L"/");
    EXPECT_FALSE(volume.IsVolumeOK()) << source;
  }
  std::filesystem::remove_all(dir);
}

TEST(NtfsVolume, OldVolumeVersionIsRefused) {
  const std::string dir = ntfs_test::ScratchDir("version");
  auto image = ntfs_test::ReadAll(FixtureImage("ntfs"));
  // Record 3 is $Volume, and its attribute 0x70, $VOLUME_INFORMATION, holds the NTFS version.
  auto rec = ntfs_test::RecordOffset(image, 3);
  ASSERT_TRUE(rec);
  auto info = ntfs_test::AttributeOffset(image, *rec, 0x70);
  ASSERT_TRUE(info);
  // Bytes 20 and 21 of a resident attribute give the offset of its value, counted from the
  // attribute's own start.
  const uint16_t valueOffset = uint16_t(image[*info + 20] | image[*info + 21] << 8);
  for (uint8_t major : {1, 2, 3}) {
    // The major version is byte 8 of the value. Each pass overwrites the same byte, so the three
    // images differ in nothing else.
    image[*info + valueOffset + 8] = major;
    const std::string path = dir + "/v.img";
    ntfs_test::WriteAll(path, image);
    CNTFSVolume volume(path.c_str(), L"/");
    EXPECT_EQ(volume.IsVolumeOK(), major >= 3) << int(major);
  }
  std::filesystem::remove_all(dir);
}

TEST(NtfsVolume, ReadFileRecordStraightFromTheMftStart) {
  CNTFSVolume volume(FixtureImage("ntfs").c_str(), L"/");
  ASSERT_TRUE(volume.IsVolumeOK());
  auto record = volume.ReadFileRecordNTFS(5);
  ASSERT_EQ(record.size(), 1024u);
  EXPECT_EQ(std::memcmp(record.data(), "FILE", 4), 0);
  // With 1024-byte records, number 2^40 lies at 2^50 bytes, far beyond the image. For ~0ull the
  // multiplication itself would overflow 64 bits, and that too has to come back empty.
  EXPECT_TRUE(volume.ReadFileRecordNTFS(1ull << 40).empty());
  EXPECT_TRUE(volume.ReadFileRecordNTFS(~0ull).empty());
}

// ---------------------------------------------------------------- folder lookup

uint64_t RecordOfChild(CNTFSVolume& volume, uint64_t folder, const wchar_t* name) {
  CFileRecord record(&volume);
  // FindSubEntry searches the folder's index, so the index attributes must be selected before the
  // record is parsed.
  record.SetAttrMask(ntfs::kMaskIndex);
  if (!record.ParseFileRecord(folder) || !record.ParseAttrs()) return ntfs::kNoRecord;
  CIndexEntry entry;
  if (!record.FindSubEntry(name, entry)) return ntfs::kNoRecord;
  // A file reference carries a sequence number in its upper 16 bits; masking it off leaves a
  // record number that can be compared with the path lookup's result.
  return entry.GetFileReference() & ntfs::kRecordNumberMask;
}

TEST(FolderLookup, FindsFoldersCaseInsensitivelyAndRefusesFiles) {
  for (const char* image : {"ntfs", "ntfs-512"}) {
    SCOPED_TRACE(image);
    CNTFSVolume volume(FixtureImage(image).c_str(), L"/Volumes/DATA/");
    ASSERT_TRUE(volume.IsVolumeOK());
    // The expected numbers come from walking the folders one index at a time, so the path lookup
    // is checked against a result that does not depend on its path splitting.
    const uint64_t docs = RecordOfChild(volume, ntfs::kRecordRoot, L"Docs");
    const uint64_t work = RecordOfChild(volume, docs, L"Work");
    const uint64_t y2024 = RecordOfChild(volume, work, L"2024");
    ASSERT_NE(y2024, ntfs::kNoRecord);

    // Paths start with the mount name given to the constructor; that prefix alone stands for the
    // root folder.
    EXPECT_EQ(volume.GetMFTIndexFromPathNTFS(L"/Volumes/DATA/"), ntfs::kRecordRoot);
    EXPECT_EQ(volume.GetMFTIndexFromPathNTFS(L"/Volumes/DATA/Docs/Work/2024"), y2024);
    // Neither letter case nor a trailing slash may change the result, and the next check expects
    // the same of a doubled slash.
    EXPECT_EQ(volume.GetMFTIndexFromPathNTFS(L"/Volumes/DATA/docs/WORK/2024/"), y2024);
    EXPECT_EQ(volume.GetMFTIndexFromPathNTFS(L"/Volumes/DATA/Docs//Work"), work);
    // The name exists but belongs to a file, and this lookup answers for folders only.
    EXPECT_EQ(volume.GetMFTIndexFromPathNTFS(L"/Volumes/DATA/readme.txt"), ntfs::kNoRecord);
    EXPECT_EQ(volume.GetMFTIndexFromPathNTFS(L"/Volumes/DATA/Docs/Nowhere"), ntfs::kNoRecord);
    EXPECT_EQ(volume.GetMFTIndexFromPathNTFS(L"/Volumes/DATA/AAA"), ntfs::kNoRecord);  // before every entry
    // Shorter than the mount prefix, so the comparison with it must not run past the end of the
    // path.
    EXPECT_EQ(volume.GetMFTIndexFromPathNTFS(L"/Vol"), ntfs::kNoRecord);
    EXPECT_EQ(volume.GetMFTIndexFromPathNTFS(nullptr), ntfs::kNoRecord);
    // Non-ASCII folder names are found as stored.
    EXPECT_NE(volume.GetMFTIndexFromPathNTFS(L"/Volumes/DATA/\u7167\u7247"), ntfs::kNoRecord);
  }
}

// A folder with hundreds of entries keeps them in index blocks below the root: the
// lookup has to follow sub-nodes, on 4096- and 512-byte clusters alike.
TEST(FolderLookup, FollowsIndexBlocksOfLargeFolders) {
  for (const char* cluster : {"4096", "512"}) {
    SCOPED_TRACE(cluster);
    const std::string dir = ntfs_test::ScratchDir("bigdir");
    const std::string image = dir + "/big.img";
    tovrel::fixtures::Outcome why;
    const bool made = ntfs_test::MakeNtfsImage(image, {"-c", cluster}, [](const std::string& mount) {
      std::filesystem::create_directories(mount + "/Big");
      for (int i = 0; i < 400; ++i) {
        std::filesystem::create_directories(mount + "/Big/folder_" + std::to_string(i));
      }
    }, &why);
    // Runs before the assertion on made, so that missing tools or rights are handled by Report
    // rather than failing there as a broken image.
    if (!tovrel::fixtures::Report(why)) return;
    ASSERT_TRUE(made);
    CNTFSVolume volume(image.c_str(), L"/r/");
    ASSERT_TRUE(volume.IsVolumeOK());
    const uint64_t big = volume.GetMFTIndexFromPathNTFS(L"/r/Big");
    ASSERT_NE(big, ntfs::kNoRecord);
    // Names sort as text, so folder_57 comes after folder_399. The picks therefore land in
    // different parts of the index, including both ends of the numbering.
    for (int i : {0, 1, 57, 199, 200, 333, 399}) {
      const std::wstring path = L"/r/Big/FOLDER_" + std::to_wstring(i);
      const uint64_t n = volume.GetMFTIndexFromPathNTFS(path.c_str());
      EXPECT_NE(n, ntfs::kNoRecord) << i;
      // The children are created after Big on a newly formatted volume, so they are expected to
      // have higher record numbers.
      EXPECT_GT(n, big);
    }
    // One past the last folder created: the search must also end properly when it goes down the
    // tree and finds nothing.
    EXPECT_EQ(volume.GetMFTIndexFromPathNTFS(L"/r/Big/folder_400"), ntfs::kNoRecord);
    std::filesystem::remove_all(dir);
  }
}

// ---------------------------------------------------------------- bitmap

TEST(Bitmap, ShareOfFreeClusters) {
  CNTFSVolume volume(FixtureImage("ntfs").c_str(), L"/");
  ASSERT_TRUE(volume.IsVolumeOK());
  // ReadBitmapNTFS takes a first cluster and a count and returns the free share in percent: 0 when
  // all are in use, 100 when all are free.
  CBitmapDataManager bitmap;
  // The boot sector and the MFT sit in the first clusters; the volume's far end
  // is free in a volume filled to a fraction.
  EXPECT_EQ(bitmap.ReadBitmapNTFS(&volume, 0, 4), 0u);
  EXPECT_EQ(bitmap.ReadBitmapNTFS(&volume, 3000, 16), 100u);
  // uint64_t(-1) is the LCN -1 that the run decoder gives to sparse runs. They occupy no clusters,
  // so nothing can have overwritten them.
  EXPECT_EQ(bitmap.ReadBitmapNTFS(&volume, uint64_t(-1), 8), 100u);  // sparse run
  // The count is 2^63 - 1, so adding the start of 8 still fits in 64 bits, while the range ends
  // far beyond the volume.
  EXPECT_EQ(bitmap.ReadBitmapNTFS(&volume, 8, ~0ull >> 1), 0u);      // passes the bitmap: a short read
}

}  // namespace
