// The raw reader that fills its windows on demand: what it hands out equals what a
// reader of whole windows holds, and it reads only the granules asked for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "engine/disk/CDiskMappingPointer.h"
#include "engine/disk/tests/rawreader_support.h"

namespace tovrel {
namespace {

using namespace rawreader_test;

constexpr int64_t W = CDiskMappingPointer::kDefaultWindowBytes;
constexpr int64_t kHalf = W / 2;
constexpr int64_t kSlack = CDiskMappingPointer::kSlackBytes;
constexpr int64_t kGranule = CDiskMappingPointer::kFillGranule;
constexpr int64_t kSize = int64_t(kSharedImageBytes);

// Bytes read since `before`, less the reading of /proc/self/io itself (a few hundred).
int64_t ReadSince(int64_t before) {
  const int64_t delta = BytesRead() - before;
  return delta < 4096 ? 0 : delta - delta % 4096;
}

// Ranges of a window (offsets from m_pBuf) compared after each step: the start, a run
// across granules, the middle, the end of the window and the slack.
const std::pair<int64_t, int64_t> kRanges[] = {
    {0, 600}, {kGranule - 100, kGranule + 300}, {kHalf - 512, kHalf + 4096}, {W - 256, W + kSlack}};

void ExpectSameWindow(CDiskMappingPointer& lazy, const CDiskMappingPointer& whole, const std::string& step) {
  ASSERT_EQ(lazy.m_Base, whole.m_Base) << step;
  ASSERT_EQ(lazy.m_CurPos, whole.m_CurPos) << step;
  ASSERT_EQ(lazy.m_SeekPos, whole.m_SeekPos) << step;
  for (auto [from, to] : kRanges) {
    lazy.Fill(from, to);
    EXPECT_EQ(std::memcmp(lazy.m_pBuf + from, whole.m_pBuf + from, size_t(to - from)), 0)
        << step << ": bytes " << from << " to " << to;
  }
}

TEST(RawReaderOnDemand, HandsOutWhatWholeWindowsHold) {
  const std::string& image = SharedImagePath();
  ASSERT_FALSE(image.empty());
  CDiskMappingPointer whole(image.c_str(), 5000000, 0, 0, 0, 512);
  CDiskMappingPointer lazy(image.c_str(), 5000000, 0, 0, 0, 512, /*fillOnDemand=*/true);
  ASSERT_EQ(lazy.m_nError, 0u);
  EXPECT_TRUE(lazy.FillsOnDemand());
  EXPECT_FALSE(whole.FillsOnDemand());
  ExpectSameWindow(lazy, whole, "constructor");

  // The same moves on both readers, each followed by a comparison; the device end
  // (128 MiB) lies inside the later windows, whose tails read as zeros.
  const struct {
    const char* name;
    std::function<void(CDiskMappingPointer&)> move;
  } steps[] = {
      {"inside the window", [](CDiskMappingPointer& r) { r.SetDiskPointer(5000000 + 1000); }},
      {"new window", [](CDiskMappingPointer& r) { r.SetDiskPointer(70000000); }},
      {"backwards", [](CDiskMappingPointer& r) { r.SetDiskPointer(777); }},
      {"seek from origin",
       [](CDiskMappingPointer& r) {
         r.m_OriginBase = r.m_Base;
         r.m_OriginPos = r.m_CurPos;
         r.m_OriginSeekPos = r.m_SeekPos;
         r.SeekFromOrigin(W + 77);
       }},
      {"back to the origin", [](CDiskMappingPointer& r) { r.AfterSeek(); }},
      {"near the device end", [](CDiskMappingPointer& r) { r.SetDiskPointer(kSize - 1000); }},
      {"beyond the device", [](CDiskMappingPointer& r) { r.SetDiskPointer(kSize + 1); }},
      {"slide start",
       [](CDiskMappingPointer& r) {
         r.SetDiskPointer(4096);
         r.m_bFirstHalf = true;
         r.m_pBufBegin = r.m_pBuf;
       }},
      {"swap 1", [](CDiskMappingPointer& r) { r.SwapBuf(); }},
      {"swap 2", [](CDiskMappingPointer& r) { r.SwapBuf(); }},
      {"swap 3 (past the end)", [](CDiskMappingPointer& r) { r.SwapBuf(); }},
  };
  for (const auto& step : steps) {
    step.move(whole);
    step.move(lazy);
    ExpectSameWindow(lazy, whole, step.name);
  }
  // A copy holds the part read so far and reads the rest itself.
  whole.SetDiskPointer(3 * kGranule);
  lazy.SetDiskPointer(3 * kGranule);
  lazy.Fill(lazy.m_CurPos, lazy.m_CurPos + 100);
  CDiskMappingPointer lazyCopy(lazy), wholeCopy(whole);
  EXPECT_TRUE(lazyCopy.FillsOnDemand());
  ExpectSameWindow(lazyCopy, wholeCopy, "copy");
  EXPECT_FALSE(lazy.ReadFailed());
  EXPECT_FALSE(lazyCopy.ReadFailed());
  whole.m_pBuf = whole.m_pBufBegin;
  lazy.m_pBuf = lazy.m_pBufBegin;
}

TEST(RawReaderOnDemand, ReadsOnlyTheGranulesAskedForOnce) {
  const std::string& image = SharedImagePath();
  ASSERT_FALSE(image.empty());
  ASSERT_GE(BytesRead(), 0);
  int64_t before = BytesRead();
  CDiskMappingPointer r(image.c_str(), 0, 0, 0, 0, 512, /*fillOnDemand=*/true);
  ASSERT_EQ(r.m_nError, 0u);
  EXPECT_EQ(ReadSince(before), kGranule) << "the constructor reads the first granule only";

  before = BytesRead();
  ASSERT_TRUE(r.SetDiskPointer(60000000));
  CDiskMappingPointer copy(r);
  EXPECT_EQ(ReadSince(before), 0) << "positioning and copying read nothing";

  r.Fill(r.m_CurPos, r.m_CurPos + 10);
  r.Fill(r.m_CurPos + 5, r.m_CurPos + 20);
  EXPECT_EQ(ReadSince(before), kGranule);
  EXPECT_EQ(FirstPatternMismatch(r.m_pBuf + r.m_CurPos, 20, 60000000), -1);

  // Two granules apart, then the gap between them in one read.
  before = BytesRead();
  r.Fill(4 * kGranule, 4 * kGranule + 1);
  r.Fill(2 * kGranule, 5 * kGranule);
  EXPECT_EQ(ReadSince(before), 3 * kGranule);

  // Past the device end nothing is read: the bytes read as zeros.
  before = BytesRead();
  ASSERT_TRUE(r.SetDiskPointer(kSize - 100));
  r.Fill(r.m_CurPos, r.m_CurPos + 3 * kGranule);
  EXPECT_EQ(FirstPatternMismatch(r.m_pBuf + r.m_CurPos, 100, uint64_t(kSize - 100)), -1);
  for (int64_t i = 100; i < 3 * kGranule - kGranule; i += 97) ASSERT_EQ(r.m_pBuf[r.m_CurPos + i], 0) << i;
  EXPECT_LE(ReadSince(before), kGranule);
  EXPECT_FALSE(r.ReadFailed());
}

TEST(RawReaderOnDemand, FailedFillReadsAsZerosAndIsRecorded) {
  TempDir dir;
  const std::string path = dir.file("shrinking.img");
  ASSERT_TRUE(WritePatternFile(path, 96ull << 20));
  CDiskMappingPointer r(path.c_str(), 0, 0, 0, 0, 512, /*fillOnDemand=*/true);
  ASSERT_EQ(r.m_nError, 0u);
  ASSERT_TRUE(r.SetDiskPointer(60ll << 20));
  ASSERT_EQ(::truncate(path.c_str(), 40ll << 20), 0);
  std::memset(r.m_pBuf, 0xAB, 2 * kGranule);  // what an older window left
  r.Fill(0, 2 * kGranule);
  EXPECT_TRUE(r.ReadFailed());
  for (int64_t i = 0; i < 2 * kGranule; i += 97) ASSERT_EQ(r.m_pBuf[i], 0) << i;
}

TEST(RawReaderOnDemand, ReusedBuffersHoldNoEarlierBytes) {
  const std::string& image = SharedImagePath();
  ASSERT_FALSE(image.empty());
  const uint8_t* previous = nullptr;
  {
    CDiskMappingPointer whole(image.c_str(), 0, 0, 0, 0, 512);
    whole.m_bFirstHalf = true;
    whole.m_pBufBegin = whole.m_pBuf;
    whole.SwapBuf();  // both halves hold device bytes now
    whole.m_pBuf = whole.m_pBufBegin;
    previous = whole.m_pBufBegin;
  }
  // The next readers of that size may get the buffer back: beyond what they read
  // themselves it holds zeros.
  CDiskMappingPointer lazy(image.c_str(), 0, 0, 0, 0, 512, /*fillOnDemand=*/true);
  CDiskMappingPointer copy(lazy);
  for (const CDiskMappingPointer* r : {&lazy, &copy}) {
    for (int64_t i = kGranule; i < 2 * W + kSlack; i += 4093) ASSERT_EQ(r->m_pBuf[i], 0) << i;
    EXPECT_EQ(FirstPatternMismatch(r->m_pBuf, uint64_t(kGranule), 0), -1);
  }
  EXPECT_TRUE(lazy.m_pBuf == previous || copy.m_pBuf == previous) << "the buffer was not reused";
}

}  // namespace
}  // namespace tovrel
