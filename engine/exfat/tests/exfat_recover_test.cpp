// NSRecoverFileExFAT: which clusters a file is read from, and how failures end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/exfat/NSRecoverFileExFAT.h"
#include "exfat_image_support.h"

using namespace tovrel;
using namespace tovrel::test;

namespace {

constexpr uint32_t kCs = 512;

NSDeletedFileModelPtr Record(uint64_t start, uint64_t size, bool deleteMark, int64_t percent) {
  auto m = std::make_shared<NSDeletedFileModel>();
  m->setFileName(std::string("f.bin"));
  m->setPath(std::string("/mnt/"));
  m->setStartCluster(start);
  m->setFileSize(size);
  m->setDeleteMark(deleteMark);
  m->setPerRecoverSuccess(percent);
  return m;
}

// Clusters 2..65; every cluster c from 4 on is filled with the byte c. The bitmap
// (cluster 3) marks `used` in use, every cluster from 4 on free otherwise.
ExFatImage PatternImage(const std::vector<uint32_t>& used = {}) {
  ExFatImage image(64);
  for (uint32_t c = 4; c <= 65; ++c) image.Fill(c, uint8_t(c));
  image.Chain({10, 5, 20});  // a scattered file in use
  image.AddBitmap(3, used);
  return image;
}

std::vector<uint8_t> Expected(std::initializer_list<uint32_t> clusters, uint64_t size) {
  std::vector<uint8_t> out;
  for (uint32_t c : clusters) out.insert(out.end(), kCs, uint8_t(c));
  out.resize(size);
  return out;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Outcome {
  std::optional<std::string> error;
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  std::string target;
  int completions = 0;
};

Outcome Save(const std::string& image, const NSDeletedFileModelPtr& record, uint64_t mode,
             const std::string& root = "/mnt/") {
  Outcome o;
  o.target = ScratchDir() + "/saved";
  NSRecoverFileExFAT reader;
  reader.RecvoeryFile(
      record, image, root, mode, o.target, [&](uint64_t total, uint64_t written) { o.progress.push_back({total, written}); },
      [&](const std::optional<std::string>& e) {
        o.error = e;
        ++o.completions;
      });
  return o;
}

struct ClusterCase {
  const char* name;
  uint64_t start, size;
  bool deleteMark;
  int64_t percent;
  uint64_t mode;
  std::vector<uint32_t> clusters;  // empty: the save fails with the read-failure text
  std::vector<uint32_t> used = {};  // clusters the bitmap marks in use
};

class ExFATReaderClusters : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(ExFATReaderClusters, ReadsTheRightClustersOrFails) {
  const ClusterCase& c = GetParam();
  const std::string image = PatternImage(c.used).Save("pattern.img");
  const Outcome o = Save(image, Record(c.start, c.size, c.deleteMark, c.percent), c.mode);
  EXPECT_EQ(o.completions, 1);
  if (c.clusters.empty()) {
    EXPECT_EQ(o.error, std::optional<std::string>(recovery_text::kReadFailed));
    return;
  }
  ASSERT_EQ(o.error, std::nullopt);
  std::vector<uint8_t> expected;
  for (uint32_t cl : c.clusters) expected.insert(expected.end(), kCs, uint8_t(cl));
  expected.resize(c.size);
  EXPECT_EQ(ReadFile(o.target), expected);
}

constexpr int64_t kNone = NSDeletedFileModel::kNoRecoverability;

INSTANTIATE_TEST_SUITE_P(
    Cases, ExFATReaderClusters,
    ::testing::Values(
        ClusterCase{"ContiguousDeleted", 30, 3 * kCs - 7, true, kNone, 1, {30, 31, 32}},
        ClusterCase{"ChainInUseScattered", 10, 3 * kCs, false, 100, 1, {10, 5, 20}},
        // A deleted file that used a FAT chain still standing is read along it.
        ClusterCase{"DeletedWithIntactChain", 10, 3 * kCs - 1, true, 0, 1, {10, 5, 20}},
        // ... but not when a link is in use again (another file's now), nor when the
        // chain is longer than the size: then as one run.
        ClusterCase{"DeletedChainLinkInUseReadsARun", 10, 3 * kCs - 1, true, 0, 1, {10, 11, 12}, {5}},
        ClusterCase{"DeletedChainTooLongReadsARun", 10, 2 * kCs, true, 100, 1, {10, 11}},
        ClusterCase{"DeletedWithFreedChain", 40, 2 * kCs, true, 100, 1, {40, 41}},
        ClusterCase{"PercentZeroReadsARun", 40, 2 * kCs, false, 0, 1, {40, 41}},
        ClusterCase{"FormattedAlwaysARun", 10, 3 * kCs, false, 0, 2, {10, 11, 12}},
        ClusterCase{"FormattedLowClusterRun", 6, kCs + 1, false, 100, 2, {6, 7}},
        // Broken chain, not deleted, a percentage: the file cannot be placed.
        ClusterCase{"BrokenChainFails", 40, 2 * kCs, false, 100, 1, {}},
        ClusterCase{"ChainLongerThanSizeFails", 10, 2 * kCs, false, 100, 1, {}},
        // A run past the heap is never filled with stale or shifted bytes.
        ClusterCase{"RunPastTheHeapFails", 64, 3 * kCs, true, kNone, 1, {}},
        ClusterCase{"StartPastTheHeapFails", 70, 10, true, kNone, 1, {}},
        ClusterCase{"StartBelowTwoFails", 1, 10, true, kNone, 2, {}},
        // More than 4 GiB is counted whole, never cut to 32 bits (and does not fit here).
        ClusterCase{"AboveFourGiBFails", 30, (uint64_t(1) << 32) + 100, true, kNone, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExFATReader, EmptyFileIsSavedEmpty) {
  const std::string image = PatternImage().Save("pattern.img");
  const Outcome o = Save(image, Record(30, 0, true, kNone), 1);
  EXPECT_EQ(o.error, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(o.target));
  EXPECT_EQ(std::filesystem::file_size(o.target), 0u);
}

TEST(ExFATReader, ProgressPerClusterAndTheLastPiece) {
  ExFatImage image(64, 9, 3);  // 4096-byte clusters
  const Outcome o = Save(image.Save("big.img"), Record(10, 10000, true, kNone), 1);
  EXPECT_EQ(o.error, std::nullopt);
  EXPECT_EQ(o.progress, (std::vector<std::pair<uint64_t, uint64_t>>{{10000, 4096}, {10000, 8192}, {10000, 10000}}));
  EXPECT_EQ(std::filesystem::file_size(o.target), 10000u);
}

TEST(ExFATReader, FailuresEndWithTheirTexts) {
  const std::string image = PatternImage().Save("pattern.img");
  EXPECT_EQ(Save(image, nullptr, 1).error, std::optional<std::string>(recovery_text::kNoInfo));
  EXPECT_EQ(Save("", Record(30, 10, true, kNone), 1).error, std::optional<std::string>(recovery_text::kNoInfo));
  EXPECT_EQ(Save(image, Record(30, 10, true, kNone), 1, "").error, std::optional<std::string>(recovery_text::kNoInfo));

  // A volume that does not open is a failure, not an empty file reported as saved.
  const std::string notExfat = ScratchDir() + "/zeros.img";
  std::ofstream(notExfat) << std::string(4096, '\0');
  EXPECT_EQ(Save(notExfat, Record(30, 10, true, kNone), 1).error, std::optional<std::string>(recovery_text::kReadFailed));

  // An existing target is never overwritten.
  const std::string existing = ScratchDir() + "/existing";
  std::ofstream(existing) << "keep";
  NSRecoverFileExFAT reader;
  std::optional<std::string> error;
  reader.RecvoeryFile(Record(30, 10, true, kNone), image, "/mnt/", 1, existing, nullptr,
                      [&](const std::optional<std::string>& e) { error = e; });
  EXPECT_EQ(error, std::optional<std::string>(recovery_text::kOpenFailed));
  EXPECT_EQ(ReadFile(existing), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  // Blocks may be absent.
  reader.RecvoeryFile(Record(30, 10, true, kNone), image, "/mnt/", 1, ScratchDir() + "/quiet", nullptr, nullptr);
}

TEST(ExFATReader, GetDataHonoursTheLimit) {
  const std::string image = PatternImage().Save("pattern.img");
  NSRecoverFileExFAT reader;
  const auto record = Record(10, 3 * kCs - 5, false, 100);
  const auto whole = Expected({10, 5, 20}, 3 * kCs - 5);
  EXPECT_EQ(reader.GetData(record, image, "/mnt/", 1, 0), whole);
  EXPECT_EQ(reader.GetData(record, image, "/mnt/", 1, 1 << 20), whole);
  EXPECT_EQ(reader.GetData(record, image, "/mnt/", 1, 100), std::vector<uint8_t>(100, 10));
  EXPECT_EQ(reader.GetData(record, image, "/mnt/", 1, kCs + 1), Expected({10, 5}, kCs + 1));
  EXPECT_EQ(reader.GetData(nullptr, image, "/mnt/", 1, 0), std::nullopt);
  EXPECT_EQ(reader.GetData(record, "/nonexistent.img", "/mnt/", 1, 0), std::nullopt);
  EXPECT_EQ(reader.GetData(Record(64, 3 * kCs, true, kNone), image, "/mnt/", 1, 0), std::nullopt);
}

}  // namespace
