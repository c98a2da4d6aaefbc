// The deep scan's reader reading ahead: the scan positions see the device's bytes with
// their overlap on either side of every piece boundary, copies of the reader get the
// same bytes whether the ring holds them or not, and each byte is read once.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/disk/CDiskMappingPointer.h"
#include "engine/disk/tests/rawreader_support.h"

namespace tovrel {
namespace {

using namespace rawreader_test;

constexpr int64_t P = CDiskMappingPointer::kPieceBytes;
constexpr int64_t kOverlap = 8192;

// Expects `length` bytes at `data` to be the device's from `offset` on (zeros past `size`).
void ExpectDevice(const uint8_t* data, int64_t length, int64_t offset, int64_t size, const std::string& what) {
  ASSERT_NE(data, nullptr) << what;
  const int64_t inDevice = std::max<int64_t>(0, std::min(length, size - offset));
  EXPECT_EQ(FirstPatternMismatch(data, uint64_t(inDevice), uint64_t(offset)), -1) << what;
  for (int64_t i = inDevice; i < length; ++i)
    if (data[i] != 0) {
      ADD_FAILURE() << what << ": byte " << i << " past the device is not zero";
      break;
    }
}

TEST(RawReaderReadAhead, PositionsAndCopiesSeeTheDeviceAcrossPieces) {
  TempDir dir;
  const std::string image = dir.path() + "/pattern.img";
  const int64_t size = 3 * P + 12800;  // the last piece is short
  ASSERT_TRUE(WritePatternFile(image, uint64_t(size)));
  struct Case {
    int64_t start;  // the first scan position
    int64_t end;    // the range end, 0: the device end
  };
  for (const Case& c : {Case{0, 0}, Case{1536, 0}, Case{P - 512, 2 * P + 4096}}) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " end " + std::to_string(c.end));
    CDiskMappingPointer reader(image.c_str(), c.start, c.end, 0, 512, 512, /*fillOnDemand=*/true);
    ASSERT_EQ(reader.m_nError, 0u);
    CDiskMappingPointer copy(reader);
    const int64_t last = c.end ? c.end : size;
    const int64_t before = BytesRead();
    reader.StartReadAhead(last + 1 + kOverlap, kOverlap);
    // Positions on both sides of each piece boundary, the last one of the range too.
    std::vector<int64_t> positions;
    for (int64_t x = c.start; x <= last; x += 512) {
      const int64_t inPiece = (x - c.start) % P;
      if (x == c.start || inPiece < 1024 || inPiece >= P - 1024 || x + 512 > last) positions.push_back(x);
    }
    for (int64_t x : positions) ExpectDevice(reader.ScanBytes(x), kOverlap, x, size, "position " + std::to_string(x));
    // The scan stands on its last piece: a copy reads spans the ring holds (the last
    // piece and what follows it) and spans it no longer holds (before it).
    for (int64_t at : {last - 3000, c.start + 100, c.start + P - 50}) {
      if (at < 0 || at >= size) continue;
      ASSERT_TRUE(copy.SetDiskPointer(at));
      const int64_t n = std::min<int64_t>(20000, CDiskMappingPointer::kSlackBytes);
      copy.Fill(copy.m_CurPos, copy.m_CurPos + n);
      ExpectDevice(copy.m_pBuf + copy.m_CurPos, n, at, size, "copy at " + std::to_string(at));
    }
    reader.StopReadAhead();
    EXPECT_FALSE(reader.ReadFailed());
    EXPECT_FALSE(copy.ReadFailed());
    if (c.start == 0 && c.end == 0) {
      // The ring read the device once; the copy read again only what the ring had
      // let go (two spans of a granule or two each).
      const int64_t read = BytesRead() - before;
      EXPECT_GE(read, size - CDiskMappingPointer::kFillGranule);
      EXPECT_LE(read, size + 6 * CDiskMappingPointer::kFillGranule);
    }
  }
}

// A stop while the ring is full and the scan stands still ends the reader thread.
TEST(RawReaderReadAhead, StopsWhileTheScanStandsStill) {
  const std::string& image = SharedImagePath();
  ASSERT_FALSE(image.empty());
  CDiskMappingPointer reader(image.c_str(), 0, 0, 0, 512, 512, true);
  reader.StartReadAhead(int64_t(kSharedImageBytes) + 1 + kOverlap, kOverlap);
  ExpectDevice(reader.ScanBytes(0), kOverlap, 0, int64_t(kSharedImageBytes), "first position");
  reader.StopReadAhead();
  EXPECT_EQ(reader.ScanBytes(512), nullptr);
}

}  // namespace
}  // namespace tovrel
