// The raw block reader over a patterned image file and over a loop device of it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "engine/disk/CDiskMappingPointer.h"
#include "Steps.h"
#include "engine/disk/tests/rawreader_support.h"

namespace tovrel {
namespace {

using namespace rawreader_test;

constexpr int64_t W = CDiskMappingPointer::kDefaultWindowBytes;
// The reader moves its window once the position reaches this mark, so a position set within the
// device normally has at least half a window of bytes after it.
constexpr int64_t kHalf = W / 2;
// Bytes held beyond the window's end, so that a read starting near the end can run on without a
// new window.
constexpr int64_t kSlack = CDiskMappingPointer::kSlackBytes;
constexpr int64_t kSize = int64_t(kSharedImageBytes);

// The bytes in memory from m_pBuf + m_CurPos on are the device's bytes from the position on.
void ExpectAtPosition(const CDiskMappingPointer& r, int64_t length) {
  // A fatal assertion in a helper leaves only the helper, so the calling test goes on with its
  // next check.
  ASSERT_GE(r.m_CurPos, 0);
  const int64_t pos = r.m_Base + r.m_CurPos;
  EXPECT_EQ(FirstPatternMismatch(r.m_pBuf + r.m_CurPos, uint64_t(length), uint64_t(pos)), -1)
      << "window at " << r.m_Base << " position " << r.m_CurPos;
}

// Each test runs on the image as a regular file and again on the loop device, which must give the
// same positions and bytes.
class RawReaderSource : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(SharedImagePath().empty());
    m_path = std::string(GetParam()) == "loop" ? SharedLoopPath() : SharedImagePath();
    if (m_path.empty()) fixtures::Report(SharedLoopOutcome());
  }
  std::string m_path;
};

TEST_P(RawReaderSource, WindowLengthFollowsReadBlockSize) {
  // The window is the largest multiple of the read block that fits in 52428800, but at least one
  // block. For 3000000 that is 17 blocks or 51000000 bytes; 60000000 does not fit even once and
  // becomes the window itself.
  const struct {
    int64_t readBlock;
    int64_t window;
  } table[] = {{0, 52428800},        {512, 52428800},      {4096, 52428800},     {65536, 52428800},
               {1048576, 52428800},  {1000000, 52000000},  {3000000, 51000000},  {4194304, 50331648},
               {60000000, 60000000}, {CDiskMappingPointer::kMaxReadBlockBytes, CDiskMappingPointer::kMaxReadBlockBytes}};
  for (const auto& row : table) {
    CDiskMappingPointer r(m_path.c_str(), 4096, 0, 0, row.readBlock, 512);
    ASSERT_EQ(r.m_nError, 0u) << row.readBlock;
    EXPECT_EQ(r.m_ReadBlockBytes, row.window) << row.readBlock;
    EXPECT_EQ(r.m_DiskSize, kSize);
    EXPECT_EQ(r.m_Base, 4096);
    EXPECT_EQ(r.m_CurPos, 0);
    // The whole window and its slack hold the device's bytes (zeros past its end).
    const int64_t inside = std::min(row.window + kSlack, kSize - 4096);
    EXPECT_EQ(FirstPatternMismatch(r.m_pBuf, uint64_t(inside), 4096), -1) << row.readBlock;
    // The odd stride samples the zero tail at changing offsets within a sector without testing
    // each byte.
    for (int64_t i = inside; i < row.window + kSlack; i += 4099) ASSERT_EQ(r.m_pBuf[i], 0) << i;
  }
}

TEST_P(RawReaderSource, ConstructorAlignsTheStartAndKeepsTheFields) {
  // With a scan block of 512, the start 5000000 splits into the aligned base 9765 * 512 = 4999680
  // and a position of 320. The end is rounded down in the same way, from 90000001 to 89999872.
  CDiskMappingPointer r(m_path.c_str(), 5000000, 90000001, 0, 0, 512);
  ASSERT_EQ(r.m_nError, 0u);
  EXPECT_EQ(r.m_StartPoint, 5000000);
  EXPECT_EQ(r.m_ScanBlockSize, 512);
  EXPECT_EQ(r.m_nAlignBytes, 512u);
  EXPECT_EQ(r.m_EndPoint, 90000001 - 90000001 % 512);
  EXPECT_EQ(r.m_Base, 4999680);
  EXPECT_EQ(r.m_CurPos, 320);
  EXPECT_EQ(r.m_SeekPos, 0);
  EXPECT_FALSE(r.m_bKextRead);
  EXPECT_TRUE(r.m_bFirstHalf);
  EXPECT_GE(r.m_fd, 0);
  EXPECT_EQ(r.m_OriginBase, r.m_Base);
  EXPECT_EQ(r.m_OriginPos, r.m_CurPos);
  EXPECT_EQ(r.m_pBufBegin, r.m_pBuf);
  EXPECT_FALSE(r.ReadFailed());
  ExpectAtPosition(r, 4096);

  // An interrupted scan's covered distance moves the base on.
  CDiskMappingPointer resumed(m_path.c_str(), 5000000, 0, 1 << 20, 0, 4096);
  ASSERT_EQ(resumed.m_nError, 0u);
  // The start aligns to 4096 first, giving 4997120 and a position of 2880, and then the covered
  // 1048576 is added to the base alone. Base plus position is therefore 6048576, exactly the start
  // plus the covered distance.
  EXPECT_EQ(resumed.m_Base, 4997120 + (1 << 20));
  EXPECT_EQ(resumed.m_CurPos, 5000000 - 4997120);
  ExpectAtPosition(resumed, 4096);
}

TEST_P(RawReaderSource, SetDiskPointerStaysInTheWindowBelowHalf) {
  CDiskMappingPointer r(m_path.c_str(), 0, 0, 0, 0, 512);
  ASSERT_EQ(r.m_nError, 0u);
  // Remembered to show that moving the window refills the same half of the buffer; only SwapBuf
  // changes halves.
  uint8_t* const firstHalf = r.m_pBuf;

  EXPECT_TRUE(r.SetDiskPointer(1000));
  EXPECT_EQ(r.m_Base, 0);
  EXPECT_EQ(r.m_CurPos, 1000);
  EXPECT_EQ(r.m_SeekPos, 1000);
  ExpectAtPosition(r, 4096);

  // The last sector below the half mark: the window stays, and half a window of bytes is still
  // there after the position.
  EXPECT_TRUE(r.SetDiskPointer(kHalf - 512));
  EXPECT_EQ(r.m_Base, 0);
  EXPECT_EQ(r.m_CurPos, kHalf - 512);
  ExpectAtPosition(r, kHalf);

  EXPECT_TRUE(r.SetDiskPointer(kHalf));
  // Reaching the half mark exactly is enough to read a new window, which then begins at the
  // target, so the position drops back to 0.
  EXPECT_EQ(r.m_Base, kHalf);
  EXPECT_EQ(r.m_CurPos, 0);
  EXPECT_EQ(r.m_pBuf, firstHalf);
  ExpectAtPosition(r, W + kSlack);

  // Backwards before the window reads again, at the aligned offset.
  EXPECT_TRUE(r.SetDiskPointer(777));
  EXPECT_EQ(r.m_Base, 512);
  EXPECT_EQ(r.m_CurPos, 265);
  ExpectAtPosition(r, kHalf);

  // A larger scan block aligns with it.
  CDiskMappingPointer big(m_path.c_str(), 0, 0, 0, 0, 65536);
  EXPECT_TRUE(big.SetDiskPointer(kHalf + 70000));
  // Half a window is itself a multiple of 65536, so only the 70000 is split: 65536 goes to the
  // base and 4464 to the position.
  EXPECT_EQ(big.m_Base, kHalf + 65536);
  EXPECT_EQ(big.m_CurPos, 70000 - 65536);
  ExpectAtPosition(big, kHalf);
}

TEST_P(RawReaderSource, HandAdvancedPositionForcesARead) {
  CDiskMappingPointer r(m_path.c_str(), 0, 0, 0, 0, 512);
  ASSERT_EQ(r.m_nError, 0u);
  ASSERT_TRUE(r.SetDiskPointer(0));
  // The result is the number of bytes left before the half mark, not the position, and it stops at
  // 0 once the mark is passed.
  EXPECT_EQ(r.GetCurrentPosFromMen(), kHalf);
  // m_CurPos may be moved by hand between calls, so the reader has to work from its present value
  // and not from the last one it set.
  r.m_CurPos += 100;
  EXPECT_EQ(r.GetCurrentPosFromMen(), kHalf - 100);
  r.m_CurPos = kHalf + 5000;
  EXPECT_EQ(r.GetCurrentPosFromMen(), 0);  // never negative
  r.m_CurPos = W + 12345;
  EXPECT_EQ(r.GetCurrentPosFromMen(), 0);

  // A target inside the current window is read again once m_CurPos reached W / 2.
  r.m_CurPos = kHalf;
  EXPECT_TRUE(r.SetDiskPointer(2048));
  EXPECT_EQ(r.m_Base, 2048);
  EXPECT_EQ(r.m_CurPos, 0);
  EXPECT_EQ(r.GetCurrentPosFromMen(), kHalf);
  ExpectAtPosition(r, 4096);
}

TEST_P(RawReaderSource, DeviceEndBoundsPositioning) {
  CDiskMappingPointer r(m_path.c_str(), 0, 0, 0, 0, 512);
  ASSERT_EQ(r.m_nError, 0u);
  ASSERT_TRUE(r.SetDiskPointer(1000));
  // The device size itself is an accepted target, as the position just after the last byte; one
  // more is refused.
  EXPECT_TRUE(r.SetDiskPointer(r.m_DiskSize));
  // Kept to compare with the state after the refused call below.
  const int64_t seek = r.m_SeekPos;
  const int64_t base = r.m_Base;
  EXPECT_EQ(r.m_Base + r.m_CurPos, kSize);
  // The bytes at and after the device end read as zeros, never as older bytes.
  for (int64_t i = 0; i < kHalf; i += 4093) ASSERT_EQ(r.m_pBuf[r.m_CurPos + i], 0) << i;
  EXPECT_FALSE(r.SetDiskPointer(r.m_DiskSize + 1));
  EXPECT_EQ(r.m_SeekPos, seek);
  EXPECT_EQ(r.m_Base, base);
  // A refused target leaves the window and m_SeekPos alone but still sets m_CurPos to the target's
  // distance from the base, so the position must not be used after a false return.
  EXPECT_EQ(r.m_CurPos, kSize + 1 - base);
  EXPECT_FALSE(r.SetDiskPointer(-1));
  EXPECT_FALSE(r.SetDiskPointer(INT64_MAX));
  // A refused position is not a failed read; ReadFailed reports only on the latter.
  EXPECT_FALSE(r.ReadFailed());

  // The last bytes of the device, then zeros, in the window and its slack.
  ASSERT_TRUE(r.SetDiskPointer(kSize - 1000));
  ExpectAtPosition(r, 1000);
  // Past the device's last 1000 bytes the rest of the window and the slack must be zeros, which
  // the reader has to supply itself as the device has no more bytes.
  for (int64_t i = r.m_CurPos + 1000; i < W + kSlack; i += 511) ASSERT_EQ(r.m_pBuf[i], 0) << i;
}

TEST_P(RawReaderSource, SeekFromOriginAndAfterSeek) {
  CDiskMappingPointer r(m_path.c_str(), 3000, 0, 0, 0, 512);
  ASSERT_EQ(r.m_nError, 0u);
  // The caller records the origin by hand; SeekFromOrigin measures from these fields and AfterSeek
  // returns to them.
  r.m_OriginBase = r.m_Base;
  r.m_OriginPos = r.m_CurPos;
  r.m_OriginSeekPos = r.m_SeekPos;
  const int64_t base = r.m_Base, pos = r.m_CurPos;
  // False here means that the target lies in the present window, so nothing was read and nothing
  // moved.
  EXPECT_FALSE(r.SeekFromOrigin(0));
  EXPECT_EQ(r.m_Base, base);
  EXPECT_EQ(r.m_CurPos, pos);
  EXPECT_EQ(r.GetoCurrentPosFromMen(), kHalf - pos);

  // Far from the origin: a new window; then back to the origin.
  EXPECT_TRUE(r.SeekFromOrigin(W + 77));
  // The distance counts from the origin's position, 3000, and not from its aligned base of 2560.
  EXPECT_EQ(r.m_Base + r.m_CurPos, 3000 + W + 77);
  ExpectAtPosition(r, 4096);
  r.AfterSeek();
  EXPECT_EQ(r.m_Base, base);
  EXPECT_EQ(r.m_CurPos, pos);
  ExpectAtPosition(r, kHalf);

  // The stepping idiom: seek a window past the origin, over and over.
  int64_t at = r.m_Base + r.m_CurPos;
  for (int step = 0; step < 2; ++step) {
    r.m_OriginBase = r.m_Base;
    r.m_OriginPos = r.m_CurPos;
    r.m_OriginSeekPos = r.m_SeekPos;
    // A false return must leave the position where it was, because the fallback adds the same
    // distance to it again. Either way the step is kHalf - 1 bytes.
    if (!r.SeekFromOrigin(kHalf - 1)) {
      ASSERT_TRUE(r.SetDiskPointer(r.m_Base + r.m_CurPos + kHalf - 1));
    }
    at += kHalf - 1;
    EXPECT_EQ(r.m_Base + r.m_CurPos, at);
    ExpectAtPosition(r, kHalf);
  }
  EXPECT_FALSE(r.SeekFromOrigin(INT64_MAX));  // overflow is refused, not wrapped
}

TEST_P(RawReaderSource, SwapBufSlidesByExactlyOneWindow) {
  CDiskMappingPointer r(m_path.c_str(), 4096, 0, 0, 0, 512);
  ASSERT_EQ(r.m_nError, 0u);
  const int64_t x = r.m_Base;
  // SwapBuf goes by this flag and m_pBufBegin to pick the half it fills, so both are set before
  // the first swap.
  r.m_bFirstHalf = true;
  r.m_pBufBegin = r.m_pBuf;
  for (int i = 1; i <= 3; ++i) {
    r.SwapBuf();
    EXPECT_EQ(r.m_Base, x + i * W);
    // The halves take turns: odd swaps leave m_pBuf one window past the start of the buffer, even
    // ones at the start.
    EXPECT_EQ(r.m_pBuf, r.m_pBufBegin + (i % 2 ? W : 0));
    EXPECT_EQ(r.m_bFirstHalf, i % 2 == 0);
    EXPECT_EQ(r.m_CurPos, 0);
    // After the second swap the base is 104861696 and 29356032 device bytes remain; after the
    // third it is 157290496, past the end, so the clamp gives 0 and the whole window must be
    // zeros.
    const int64_t inside = std::clamp<int64_t>(kSize - r.m_Base, 0, W + kSlack);
    EXPECT_EQ(FirstPatternMismatch(r.m_pBuf, uint64_t(inside), uint64_t(r.m_Base)), -1) << i;
    for (int64_t k = inside; k < W + kSlack; k += 4093) ASSERT_EQ(r.m_pBuf[k], 0) << i << " " << k;
  }
  EXPECT_EQ(r.m_Base, x + 3 * W);
  EXPECT_EQ(r.m_pBuf, r.m_pBufBegin + W);
  EXPECT_FALSE(r.m_bFirstHalf);
  // Sliding past the end of the device fills zeros and does not count as a failure.
  EXPECT_FALSE(r.ReadFailed());
  // Puts the flag and the pointer back to the start of the buffer before the reader is destroyed.
  r.m_bFirstHalf = true;
  r.m_pBuf = r.m_pBufBegin;
}

TEST_P(RawReaderSource, CopySharesTheSourceAndCopiesTheWindow) {
  auto original = std::make_unique<CDiskMappingPointer>(m_path.c_str(), 12345, 0, 0, 0, 512);
  ASSERT_EQ(original->m_nError, 0u);
  original->m_bFirstHalf = true;
  original->m_pBufBegin = original->m_pBuf;
  original->SwapBuf();  // the copy takes the window from the second half
  CDiskMappingPointer copy(*original);
  EXPECT_EQ(copy.m_nError, 0u);
  // The same descriptor number shows that the source is shared and not opened or duplicated again.
  EXPECT_EQ(copy.m_fd, original->m_fd);
  EXPECT_EQ(copy.m_Base, original->m_Base);
  EXPECT_EQ(copy.m_CurPos, original->m_CurPos);
  EXPECT_EQ(copy.m_DiskSize, original->m_DiskSize);
  // The copy keeps its window at the start of its own buffer, although the original's window was
  // in its second half.
  EXPECT_EQ(copy.m_pBuf, copy.m_pBufBegin);
  ExpectAtPosition(copy, W - copy.m_CurPos + kSlack);
  // Saved because the original is gone when it is checked. F_GETFD gives -1 for a closed
  // descriptor, so the comparison proves that it is open and also marked close-on-exec.
  const int fd = original->m_fd;
  original->m_pBuf = original->m_pBufBegin;
  original.reset();
  // The descriptor stays open for the copy.
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
  // The copied window begins at 52441088, so this target is 17558912 bytes into it, below the half
  // mark, and the copied bytes can serve it.
  EXPECT_TRUE(copy.SetDiskPointer(70000000));
  ExpectAtPosition(copy, kHalf);
  EXPECT_FALSE(copy.ReadFailed());
}

TEST_P(RawReaderSource, FirstPositionBeyondTheDeviceIsAnError) {
  CDiskMappingPointer r(m_path.c_str(), kSize + 512, 0, 0, 0, 512);
  EXPECT_EQ(r.m_nError, CDiskMappingPointer::kErrorFirstRead);
  // The error field is unsigned, so -1 is stored as the largest 32-bit value.
  EXPECT_EQ(int32_t(r.m_nError), -1);
  // After a failed first read the reader refuses even offsets that lie on the device.
  EXPECT_FALSE(r.SetDiskPointer(0));
  CDiskMappingPointer negative(m_path.c_str(), -4096, 0, 0, 0, 512);
  EXPECT_EQ(negative.m_nError, CDiskMappingPointer::kErrorFirstRead);
  // Start plus covered distance would exceed INT64_MAX; the sum has to be refused, not wrapped to
  // a negative offset.
  CDiskMappingPointer overflow(m_path.c_str(), 4096, 0, INT64_MAX, 0, 512);
  EXPECT_EQ(overflow.m_nError, CDiskMappingPointer::kErrorFirstRead);

  // At the very end the window falls back to the window-aligned offset before it.
  CDiskMappingPointer atEnd(m_path.c_str(), kSize, 0, 0, 0, 512);
  EXPECT_EQ(atEnd.m_nError, 0u);
  // 134217728 rounds down to two windows, 104857600, and the position is the remaining 29360128.
  EXPECT_EQ(atEnd.m_Base, kSize - kSize % W);
  EXPECT_EQ(atEnd.m_Base + atEnd.m_CurPos, kSize);
}

INSTANTIATE_TEST_SUITE_P(Sources, RawReaderSource, ::testing::Values("image", "loop"));

TEST(RawReader, KernelDeviceNameOpensUnderDev) {
  const std::string& loop = SharedLoopPath();
  if (loop.empty()) return (void)fixtures::Report(SharedLoopOutcome());
  // Only the last path component is passed, so the reader itself has to look for the name in /dev.
  const std::string name = std::filesystem::path(loop).filename();
  CDiskMappingPointer r(name.c_str(), 0, 0, 0, 4096, 4096);
  ASSERT_EQ(r.m_nError, 0u);
  EXPECT_EQ(r.m_DiskSize, kSize);
  ExpectAtPosition(r, 65536);
}

TEST(RawReader, RefusedSourcesAndSizesGiveError1001WithoutBuffer) {
  const std::string& image = SharedImagePath();
  // The refused scan blocks are 0, one below 512, two that are not multiples of 512 and one above
  // 1048576. The refused read blocks are negative or above the maximum.
  const struct {
    const char* path;
    int64_t readBlock;
    uint32_t scanBlock;
  } table[] = {
      {"/nonexistent/tovrel.img", 0, 512},
      {"no/such", 0, 512},
      {"tovrel-no-such-device", 0, 512},
      {image.c_str(), 0, 0},
      {image.c_str(), 0, 256},
      {image.c_str(), 0, 513},
      {image.c_str(), 0, 3000},
      {image.c_str(), 0, 2 * 1048576},
      {image.c_str(), -1, 512},
      {image.c_str(), CDiskMappingPointer::kMaxReadBlockBytes + 1, 512},
      {image.c_str(), INT64_MAX, 512},
      {nullptr, 0, 512},
  };
  for (const auto& row : table) {
    CDiskMappingPointer r(row.path, 0, 0, 0, row.readBlock, row.scanBlock);
    EXPECT_EQ(r.m_nError, CDiskMappingPointer::kErrorNoSource) << (row.path ? row.path : "null") << " " << row.readBlock
                                                               << " " << row.scanBlock;
    EXPECT_EQ(r.m_pBuf, nullptr);
    EXPECT_EQ(r.m_fd, -1);
    // Calls on a reader that never opened must do nothing and leave the buffer pointer null.
    EXPECT_FALSE(r.SetDiskPointer(0));
    r.SwapBuf();
    r.AfterSeek();
    EXPECT_EQ(r.m_pBuf, nullptr);
  }
  // The extremes of the accepted scan block sizes open.
  for (uint32_t b : {512u, 1048576u}) {
    CDiskMappingPointer r(image.c_str(), 0, 0, 0, 0, b);
    EXPECT_EQ(r.m_nError, 0u) << b;
  }
}

TEST(RawReader, FailedReadNeverServesOlderBytes) {
  TempDir dir;
  const std::string path = dir.file("shrinking.img");
  // Larger than a window, so the target used below lies well inside the size recorded at the open.
  ASSERT_TRUE(WritePatternFile(path, 96ull << 20));
  CDiskMappingPointer r(path.c_str(), 0, 0, 0, 0, 512);
  ASSERT_EQ(r.m_nError, 0u);
  ASSERT_FALSE(r.ReadFailed());
  // The source loses its tail after the open: reads there come back short.
  ASSERT_EQ(::truncate(path.c_str(), 40ll << 20), 0);
  // The call returns true because the target is checked against the size found at the open.
  // Success here means only that the position was accepted; ReadFailed tells whether its bytes
  // arrived.
  ASSERT_TRUE(r.SetDiskPointer(60ll << 20));
  EXPECT_TRUE(r.ReadFailed());
  // The window starts at 60 MiB, beyond the 40 MiB that are left, so all of it must be zeros and
  // nothing of the first window may remain.
  for (int64_t i = 0; i < W + kSlack; i += 997) ASSERT_EQ(r.m_pBuf[i], 0) << i;
  // A copy carries the failure with the window it copies.
  CDiskMappingPointer copy(r);
  EXPECT_TRUE(copy.ReadFailed());

  // An empty image opens with size 0: every target above 0 is refused.
  const std::string empty = dir.file("empty.img");
  ASSERT_TRUE(WritePatternFile(empty, 0));
  CDiskMappingPointer e(empty.c_str(), 0, 0, 0, 0, 512);
  EXPECT_EQ(e.m_nError, 0u);
  EXPECT_EQ(e.m_DiskSize, 0);
  EXPECT_TRUE(e.SetDiskPointer(0));
  EXPECT_FALSE(e.SetDiskPointer(1));
}

}  // namespace
}  // namespace tovrel
