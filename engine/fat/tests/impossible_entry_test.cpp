// Entries no volume of the size scanned could hold: a first cluster outside its data
// area, or more bytes than it has. They are never listed; they come from bytes that
// only look like entries (file contents read as folder clusters by the formatted scan)
// or from damaged folders.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/fat/ScanFAT.h"
#include "Steps.h"
#include "fat_image_support.h"

using namespace tovrel;
using namespace tovrel::fattest;

namespace {

const std::string kRoot = "/Volumes/Tovrel/";

// A 32-byte short entry with plausible dates and times.
std::vector<uint8_t> ShortEntry(const char name83[11], uint32_t cluster, uint32_t size) {
  std::vector<uint8_t> e(32, 0);
  std::memcpy(e.data(), name83, 11);
  e[11] = 0x20;
  auto put16 = [&](size_t at, uint16_t v) {
    e[at] = uint8_t(v);
    e[at + 1] = uint8_t(v >> 8);
  };
  const uint16_t date = uint16_t((44 << 9) | (3 << 5) | 15), time = uint16_t((10 << 11) | (20 << 5));
  put16(14, time);
  put16(16, date);
  put16(18, date);
  put16(20, uint16_t(cluster >> 16));
  put16(22, time);
  put16(24, date);
  put16(26, uint16_t(cluster));
  for (int i = 0; i < 4; ++i) e[28 + i] = uint8_t(size >> (8 * i));
  return e;
}

// A quick-formatted FAT32 volume (mkfs.vfat over one filled through mtools) whose old
// data holds a file of folder-like records, one 512-byte cluster each: a possible entry,
// then one no volume of this size could hold: larger than the volume (3,255,698,952
// bytes, as a real quick-formatted volume showed), with no first cluster at all, or
// starting far past the volume.
TEST(ImpossibleEntry, QuickFormattedFat32ListsNoFileItCannotHold) {
  const std::string dir = ScratchDir();
  const std::string image = MakeImage("formatted", 36, {"-F", "32", "-s", "1"});
  TOVREL_NEEDS_FIXTURE(!image.empty(), "the image");
  std::vector<uint8_t> records;
  const std::pair<uint32_t, uint32_t> impossible[] = {{300, 3255698952u}, {0, 1382351616u}, {262151, 3255698952u}};
  for (int k = 0; k < 12; ++k) {
    std::vector<uint8_t> cluster = ShortEntry("POSSIBLETXT", 100 + k, 1000);
    const auto [first, size] = impossible[k % 3];
    const auto bad = ShortEntry("\r\v\x03\x01    BIN", first, size);
    cluster.insert(cluster.end(), bad.begin(), bad.end());
    cluster.resize(512, 0);
    records.insert(records.end(), cluster.begin(), cluster.end());
  }
  const std::string data = dir + "/RECORDS.DAT";
  std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char*>(records.data()), std::streamsize(records.size()));
  ASSERT_TRUE(McopyIn(image, data, "RECORDS.DAT"));
  ASSERT_TRUE(fattest::Run({"mkfs.vfat", "-F", "32", "-s", "1", image}));

  CFAT32Volume volume(image, L"/");
  ASSERT_TRUE(volume.m_bOpened);
  const uint64_t volumeBytes = uint64_t(volume.m_TotalSectors) * volume.m_SectorSize;
  Recorder d;
  ScanFAT32 scanner;
  scanner.setDelegate(&d);
  scanner.formattedScan(image, kRoot);
  EXPECT_EQ(d.completes, 1);
  size_t possible = 0;
  for (const auto& f : d.files) {
    EXPECT_LE(f->FileSize(), volumeBytes) << f->FileName();
    if (f->FileSize() != 0) {
      EXPECT_GE(f->StartCluster(), 2u) << f->FileName();
      EXPECT_LT(f->StartCluster(), uint64_t(volume.m_DataClusters) + 2) << f->FileName();
    }
    if (f->FileName() == "POSSIBLE.TXT") ++possible;
  }
  // The records in front of an impossible one are still read.
  EXPECT_GE(possible, 1u);
}

// A deleted entry of the deleted-file scan whose first cluster or size was damaged.
struct Damage {
  const char* name;
  bool fat32;
  uint16_t high;    // first cluster, high word (FAT32)
  uint16_t low;     // first cluster, low word
  uint32_t size;
};

class ImpossibleDeletedEntry : public ::testing::TestWithParam<Damage> {};

TEST_P(ImpossibleDeletedEntry, IsNotListed) {
  const Damage& c = GetParam();
  const std::string dir = ScratchDir();
  const std::string image = MakeImage(c.name, c.fat32 ? 36 : 16, {"-F", c.fat32 ? "32" : "16", "-s", "1"});
  TOVREL_NEEDS_FIXTURE(!image.empty(), "the image");
  ASSERT_TRUE(McopyIn(image, WriteSample(dir, "GONE.BIN", 3000, 3), "GONE.BIN"));
  ASSERT_TRUE(McopyIn(image, WriteSample(dir, "KEEP.BIN", 4000, 4), "KEEP.BIN"));
  ASSERT_TRUE(Mdel(image, "GONE.BIN"));
  ASSERT_TRUE(Mdel(image, "KEEP.BIN"));
  {
    auto volume = OpenFATVolume(c.fat32 ? FATType::FAT32 : FATType::FAT16, image, L"/");
    ASSERT_TRUE(volume->m_bOpened);
    const auto at = FindEntry(*volume, c.fat32 ? volume->m_RootCluster : 0, "\xE5ONE    BIN");
    ASSERT_TRUE(at);
    PatchU16(image, *at + 20, c.high);
    PatchU16(image, *at + 26, c.low);
    PatchU32(image, *at + 28, c.size);
  }
  Recorder d;
  std::unique_ptr<CVolumeScanner> scanner;
  if (c.fat32) scanner = std::make_unique<ScanFAT32>();
  else scanner = std::make_unique<ScanFAT16>();
  scanner->setDelegate(&d);
  scanner->scan(image, kRoot, kRoot);
  EXPECT_EQ(d.completes, 1);
  ASSERT_EQ(d.files.size(), 1u);
  EXPECT_EQ(d.files[0]->FileSize(), 4000u) << "only the undamaged entry";
}

INSTANTIATE_TEST_SUITE_P(Mtools, ImpossibleDeletedEntry,
                         ::testing::Values(Damage{"fat16_cluster_past_the_end", false, 0, 0xFFF0, 3000},
                                           Damage{"fat16_cluster_zero", false, 0, 0, 3000},
                                           Damage{"fat16_larger_than_the_volume", false, 0, 5, 0x7FFFFFFF},
                                           Damage{"fat32_cluster_past_the_end", true, 4, 7, 3000},
                                           Damage{"fat32_larger_than_the_volume", true, 0, 5, 3255698952u}),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
