// The raw block reader falling back to the block-reader manager (in-memory backend).
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

#include "engine/disk/CDiskMappingPointer.h"
#include "engine/volumes/NSFileRecovery.h"
#include "engine/disk/NSKextManager.h"
#include "engine/disk/tests/kext_fake_support.h"
#include "tests/fixtures/TempDir.h"

namespace tovrel {
namespace {

using namespace kext_test;

// Reads a made-up disk through CDiskMappingPointer while direct reading is switched off, so its
// bytes come from the shared NSKextManager and the fake backend. SetUp installs the backend, loads
// it and then forces the helper path; TearDown undoes this, since the manager and the switch are
// shared by the whole process. The tests compare windows, copies and a saved file with FakeByte,
// which gives the expected byte for a disk name and offset. They also change m_state in mid-test
// to make blocks fail.
constexpr int64_t W = CDiskMappingPointer::kDefaultWindowBytes;
constexpr int64_t kSlack = CDiskMappingPointer::kSlackBytes;
constexpr uint64_t kFakeSize = (80ull << 20) + 1234;  // ends inside a block

class ReaderThroughHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    m_state->disks = {{"fake0", kFakeSize}, {"sdz9", 1 << 20}};
    NSKextManager::shareInstance().setBackend(std::make_unique<FakeKextBackend>(m_state));
    ASSERT_TRUE(NSKextManager::shareInstance().LoadKext());
    CDiskMappingPointer::ForceHelperReadForTesting(true);
  }
  void TearDown() override {
    CDiskMappingPointer::ForceHelperReadForTesting(false);
    NSKextManager::shareInstance().setBackend(MakeBlockReaderBackend());
  }
  // Compares from the reader's current position, m_Base + m_CurPos on the disk. Bytes at or past
  // kFakeSize are expected to be zero.
  void ExpectFake(const CDiskMappingPointer& r, int64_t length) {
    const int64_t pos = r.m_Base + r.m_CurPos;
    for (int64_t i = 0; i < length; ++i)
      ASSERT_EQ(r.m_pBuf[r.m_CurPos + i], uint64_t(pos + i) < kFakeSize ? FakeByte("fake0", uint64_t(pos + i)) : 0)
          << "at " << pos + i;
  }
  std::shared_ptr<FakeState> m_state = std::make_shared<FakeState>();
};

TEST_F(ReaderThroughHelper, WindowsComeFromTheHelper) {
  CDiskMappingPointer r("fake0", 1000001, 0, 0, 0, 512);
  ASSERT_EQ(r.m_nError, 0u);
  EXPECT_TRUE(r.m_bKextRead);
  EXPECT_EQ(r.m_fd, -1);
  EXPECT_EQ(r.m_DiskSize, int64_t(kFakeSize));
  // The base is rounded down to the 512-byte sector: 1000001 is 65 past a boundary, so the window
  // begins at 999936.
  EXPECT_EQ(r.m_Base, 1000001 - 1000001 % 512);
  ExpectFake(r, 70000);
  // Every block call lies inside the disk: the window is cut at its end, not read past it.
  for (auto& [disk, offset] : m_state->reads) EXPECT_LT(offset, kFakeSize);

  // Only 5000 disk bytes are left from here, so the comparison runs on into the zeros past the
  // end.
  EXPECT_TRUE(r.SetDiskPointer(int64_t(kFakeSize) - 5000));
  ExpectFake(r, W / 2);
  // SwapBuf relies on these two fields, so they are set by hand first. The window it brings in
  // lies wholly past the end: it reads as zeros and does not count as a failed read.
  r.m_bFirstHalf = true;
  r.m_pBufBegin = r.m_pBuf;
  r.SwapBuf();
  EXPECT_FALSE(r.ReadFailed());
  for (int64_t i = 0; i < W + kSlack; i += 4093) ASSERT_EQ(r.m_pBuf[i], 0);
  // Puts the pointer back to the start of the buffer before the reader is copied.
  r.m_pBuf = r.m_pBufBegin;

  // A copy reads through the same helper disk.
  CDiskMappingPointer copy(r);
  EXPECT_TRUE(copy.m_bKextRead);
  EXPECT_TRUE(copy.SetDiskPointer(4096 * 3 + 17));
  ExpectFake(copy, 9000);
  EXPECT_FALSE(copy.ReadFailed());
}

TEST_F(ReaderThroughHelper, AFailedBlockZeroesTheWindow) {
  CDiskMappingPointer r("fake0", 0, 0, 0, 0, 4096);
  ASSERT_EQ(r.m_nError, 0u);
  // The failing block lies 8192 bytes into the window. The readable bytes before it must be zeroed
  // as well, and SetDiskPointer still answers true, so ReadFailed is what tells the caller.
  m_state->failingOffsets = {uint64_t(W) + 8192};
  ASSERT_TRUE(r.SetDiskPointer(W));
  EXPECT_TRUE(r.ReadFailed());
  for (int64_t i = 0; i < W + kSlack; i += 4093) ASSERT_EQ(r.m_pBuf[i], 0) << i;

  // An unreadable first window is error -1, as through a descriptor.
  m_state->failingOffsets = {0};
  CDiskMappingPointer first("fake0", 0, 0, 0, 0, 4096);
  EXPECT_EQ(first.m_nError, CDiskMappingPointer::kErrorFirstRead);
}

TEST_F(ReaderThroughHelper, ReadersOfTwoDisksKeepTheirOwnBytes) {
  CDiskMappingPointer a("fake0", 0, 0, 0, 0, 4096);
  CDiskMappingPointer b("sdz9", 0, 0, 0, 0, 4096);
  ASSERT_EQ(a.m_nError, 0u);
  ASSERT_EQ(b.m_nError, 0u);
  EXPECT_EQ(b.m_DiskSize, 1 << 20);
  ASSERT_TRUE(a.SetDiskPointer(W));  // reads fake0 again after sdz9 was opened
  ExpectFake(a, 8192);
  // The switch back to fake0 must not disturb the window already held for sdz9.
  for (int64_t i = 0; i < (1 << 20); i += 1021) ASSERT_EQ(b.m_pBuf[i], FakeByte("sdz9", uint64_t(i))) << i;
}

TEST_F(ReaderThroughHelper, NoHelperNoSource) {
  NSKextManager::shareInstance().UnLoadKext();
  CDiskMappingPointer r("fake0", 0, 0, 0, 0, 512);
  EXPECT_EQ(r.m_nError, CDiskMappingPointer::kErrorNoSource);
  EXPECT_EQ(r.m_pBuf, nullptr);
  // Loaded again so that the next error comes from the unknown disk name and not from the absent
  // helper.
  ASSERT_TRUE(NSKextManager::shareInstance().LoadKext());
  CDiskMappingPointer missing("nosuchdisk", 0, 0, 0, 0, 512);
  EXPECT_EQ(missing.m_nError, CDiskMappingPointer::kErrorNoSource);
}

TEST_F(ReaderThroughHelper, CarvedSaveThroughTheHelper) {
  auto record = std::make_shared<NSDeepScanFileModel>();
  record->setVolumeName(std::string("fake0"));
  // Base and offset add up: the file starts at 3145728 + 12345 = 3158073, and its 60 MiB end
  // before the disk does.
  record->setBase(3 << 20);
  record->setOffset(12345);
  record->setFileSize(60ull << 20);
  record->setScanBlockSize(512);
  fixtures::TempDir dir("tovrel-kext-save");
  ASSERT_FALSE(dir.path().empty());
  const std::string target = dir.file("carved.bin");
  NSFileRecovery recovery;
  // The save reports its end through a callback, so the test waits on a promise, with a time limit
  // in case no report comes. An empty optional means success.
  std::promise<std::optional<std::string>> done;
  recovery.SaveDeepFile(record, target, nullptr, [&](const std::optional<std::string>& e) { done.set_value(e); });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  EXPECT_EQ(future.get(), std::nullopt);
  std::ifstream in(target, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), 60ull << 20);
  const uint64_t start = (3 << 20) + 12345;
  for (uint64_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], FakeByte("fake0", start + i)) << i;
}

}  // namespace
}  // namespace tovrel
