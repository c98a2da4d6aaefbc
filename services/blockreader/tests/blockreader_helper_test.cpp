// The block-reader helper: what it agrees to open, and the raw reader falling back to it
// (as root, over a loop device).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <vector>

#include "LoopDevice.h"
#include "Steps.h"
#include "ProcStatus.h"
#include "TempDir.h"
#include "engine/disk/BlockReaderProtocol.h"
#include "engine/disk/CDiskMappingPointer.h"
#include "engine/volumes/NSFileRecovery.h"
#include "engine/disk/NSKextManager.h"
#include "services/blockreader/BlockReaderService.h"

namespace tovrel {
namespace {

// Exercises the block reader at two levels: BlockReaderDisk called directly in the test process,
// and a started helper process reached through NSKextManager and CDiskMappingPointer. Both levels
// read a loop device over a generated image, so the expected bytes can be taken from the image
// file. The process-level tests share the manager singleton and the forced-helper switch: SetUp
// installs a backend, loads it, then forces helper reads, and TearDown puts both back. Readers
// built with the switch off give the direct reads that the helper's are compared with.
constexpr int64_t W = CDiskMappingPointer::kDefaultWindowBytes;
constexpr int64_t kSlack = CDiskMappingPointer::kSlackBytes;
constexpr uint64_t kImageBytes = 24ull << 20;

// A read-only loop device over an image of varied bytes.
class LoopImage {
 public:
  LoopImage() {
    if (m_dir.path().empty()) return;
    m_image = m_dir.file("disk.img");
    std::vector<uint8_t> bytes(kImageBytes);
    // A fixed nonzero seed: this xorshift would stay at zero if it started there. Every run, and
    // every LoopImage, gets the same bytes, so the content tells offsets apart but not two images.
    uint64_t x = 0x243F6A8885A308D3ull;
    for (auto& b : bytes) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      b = uint8_t(x >> 24);
    }
    // The temporary stream is closed at the end of this statement, so the whole image is in the
    // file before the loop device is attached to it.
    std::ofstream(m_image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    m_loop = std::make_unique<fixtures::LoopDevice>(m_image);
  }
  // The empty string is static because a reference is returned and must outlive the call.
  const std::string& loop() const {
    static const std::string none;
    return m_loop ? m_loop->path() : none;
  }
  const std::string& image() const { return m_image; }
  // Tests check this before they use loop(), which is an empty path when no device was made.
  fixtures::Outcome outcome() const {
    return m_loop ? m_loop->outcome() : fixtures::Outcome{{}, "no temporary folder for the image"};
  }

 private:
  fixtures::TempDir m_dir{"tovrel-blockreader"};
  std::string m_image;
  std::unique_ptr<fixtures::LoopDevice> m_loop;  // detached before the folder goes
};

// Builds the fixed-size record Open takes: "sda" fills bytes 0 to 2 and the rest stay zero. A name
// longer than the record is cut, and one that fills it leaves no closing zero.
std::vector<uint8_t> NameRecord(const std::string& name) {
  std::vector<uint8_t> record(kKextDiskNameBytes, 0);
  std::memcpy(record.data(), name.data(), std::min(name.size(), record.size()));
  return record;
}

TEST(BlockReaderHelper, OpensOnlyBlockDevicesByKernelName) {
  EXPECT_EQ(BlockReaderDisk::DevicePathFor("sdb1"), std::optional<std::string>("/dev/sdb1"));
  EXPECT_EQ(BlockReaderDisk::DevicePathFor("/dev/loop3"), std::optional<std::string>("/dev/loop3"));
  for (const char* name : {"/etc/shadow", "../sda", "/dev/../etc/x", "/dev/disk/by-id", "a/b", ".", "..", ""})
    EXPECT_FALSE(BlockReaderDisk::DevicePathFor(name)) << name;

  BlockReaderDisk disk;
  // Character devices, links, regular files and missing nodes are refused.
  for (const char* name : {"null", "zero", "/dev/null", "stdin", "core", "tovrel-no-such-disk", "/etc/shadow"})
    EXPECT_FALSE(disk.Open(NameRecord(name))) << name;
  // The name ends at byte 3, so the 'x' at byte 20 lies behind its closing zero: the padding has
  // to be zero too.
  auto junk = NameRecord("sda");
  junk[20] = 'x';
  EXPECT_FALSE(disk.Open(junk));
  // A record of full length with no closing zero, then one of the wrong length.
  EXPECT_FALSE(disk.Open(std::vector<uint8_t>(kKextDiskNameBytes, 'a')));
  EXPECT_FALSE(disk.Open(std::vector<uint8_t>(5, 0)));
  // Nothing open: no reads.
  EXPECT_FALSE(disk.Read(EncodeKextReadRequest(0)));
}

TEST(BlockReaderHelper, ReadsBlocksOfTheOpenDisk) {
  LoopImage image;
  if (!fixtures::Report(image.outcome())) return;
  std::ifstream in(image.image(), std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration; the empty braces
  // are the end-of-stream iterator.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  BlockReaderDisk disk;
  // Opened by the bare kernel name here and by the full /dev path below: both spellings must lead
  // to the same device, and naming it twice is allowed.
  auto size = disk.Open(NameRecord(std::filesystem::path(image.loop()).filename()));
  ASSERT_TRUE(size);
  EXPECT_EQ(DecodeKextMediaSize(*size), kImageBytes);
  ASSERT_TRUE(disk.Open(NameRecord(image.loop())));
  // Offsets need not be aligned: 123457 is 65 bytes into a 512-byte sector, and its block crosses
  // a 4096-byte boundary. The last offset is that of the final whole block.
  for (uint64_t offset : {uint64_t(0), uint64_t(1), uint64_t(123457), kImageBytes - 4096}) {
    auto block = disk.Read(EncodeKextReadRequest(offset));
    ASSERT_TRUE(block) << offset;
    EXPECT_EQ(std::memcmp(block->data(), bytes.data() + offset, 4096), 0) << offset;
  }
  // The last, partial block: the disk's bytes, then zeros; nothing at or past the end.
  auto tail = disk.Read(EncodeKextReadRequest(kImageBytes - 100));
  // The block starts 100 bytes before the end, so 100 bytes come from the disk and the other 3996
  // must be zero.
  ASSERT_TRUE(tail);
  EXPECT_EQ(std::memcmp(tail->data(), bytes.data() + kImageBytes - 100, 100), 0);
  for (size_t i = 100; i < tail->size(); ++i) ASSERT_EQ((*tail)[i], 0) << i;
  EXPECT_FALSE(disk.Read(EncodeKextReadRequest(kImageBytes)));
  // Adding 4096 to this offset wraps round to 4095, so a range check made on the sum would let it
  // pass.
  EXPECT_FALSE(disk.Read(EncodeKextReadRequest(UINT64_MAX)));
  auto flagged = EncodeKextReadRequest(0);
  // Offset 0 is served above, so it is the changed first byte alone that gets this request
  // refused.
  flagged[0] = 1;
  EXPECT_FALSE(disk.Read(flagged));
}

TEST(BlockReaderHelper, ServesOnlyTheDeviceItOpenedFirst) {
  // Both images hold identical bytes, so reading could not show which device is served; the test
  // relies on what Open refuses.
  LoopImage first, second;
  if (!fixtures::Report(first.outcome()) || !fixtures::Report(second.outcome())) return;
  BlockReaderDisk disk;
  ASSERT_TRUE(disk.Open(NameRecord(std::filesystem::path(first.loop()).filename())));
  EXPECT_FALSE(disk.Open(NameRecord(second.loop())));
  EXPECT_FALSE(disk.Open(NameRecord(std::filesystem::path(second.loop()).filename())));
  // The device served stays open and may be named again.
  EXPECT_TRUE(disk.Read(EncodeKextReadRequest(0)));
  EXPECT_TRUE(disk.Open(NameRecord(first.loop())));
  // Sealed, as the helper is once it has given up root: the same device by either name
  // still answers its size, nothing else is opened.
  disk.Seal();
  EXPECT_EQ(DecodeKextMediaSize(*disk.Open(NameRecord(first.loop()))), kImageBytes);
  EXPECT_TRUE(disk.Open(NameRecord(std::filesystem::path(first.loop()).filename())));
  // Seal only sets a flag and this process keeps its own rights, so the refusal does not come from
  // a lack of permission.
  EXPECT_FALSE(disk.Open(NameRecord(second.loop())));
  EXPECT_TRUE(disk.Read(EncodeKextReadRequest(0)));
}

// Runs each test twice, with the helper started directly (false) and through a launcher (true).
class RealHelper : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!fixtures::Report(m_image.outcome())) return;
    BlockReaderBackendOptions options;
    options.executableDir = TOVREL_BIN_DIR;
    options.loadWhenRoot = true;
    // The elevating path, with a launcher that, like pkexec, runs the helper's path.
    if (GetParam()) {
      options.elevate = true;
      options.elevator = "/usr/bin/env";
    }
    NSKextManager::shareInstance().setBackend(MakeBlockReaderBackend(options));
    ASSERT_TRUE(NSKextManager::shareInstance().LoadKext());
    CDiskMappingPointer::ForceHelperReadForTesting(true);
  }
  void TearDown() override {
    CDiskMappingPointer::ForceHelperReadForTesting(false);
    NSKextManager::shareInstance().setBackend(MakeBlockReaderBackend());
  }
  // Built before SetUp and destroyed after TearDown, so the loop device stays attached until the
  // test's backend has been replaced.
  LoopImage m_image;
};

TEST_P(RealHelper, FallbackReadsTheSameBytes) {
  // The switch counts when a reader is built: direct keeps reading the device itself after the
  // switch is turned on again, as the m_bKextRead checks below confirm.
  CDiskMappingPointer::ForceHelperReadForTesting(false);
  CDiskMappingPointer direct(m_image.loop().c_str(), 777777, 0, 0, 0, 512);
  CDiskMappingPointer::ForceHelperReadForTesting(true);
  CDiskMappingPointer helper(m_image.loop().c_str(), 777777, 0, 0, 0, 512);
  ASSERT_EQ(direct.m_nError, 0u);
  ASSERT_EQ(helper.m_nError, 0u);
  EXPECT_FALSE(direct.m_bKextRead);
  EXPECT_TRUE(helper.m_bKextRead);
  EXPECT_EQ(helper.m_DiskSize, int64_t(kImageBytes));
  EXPECT_EQ(helper.m_Base, direct.m_Base);
  EXPECT_EQ(helper.m_CurPos, direct.m_CurPos);
  EXPECT_EQ(std::memcmp(helper.m_pBuf, direct.m_pBuf, size_t(W + kSlack)), 0);
  for (int64_t target : {int64_t(5), int64_t(kImageBytes / 2 + 3), int64_t(kImageBytes - 10)}) {
    ASSERT_TRUE(helper.SetDiskPointer(target));
    ASSERT_TRUE(direct.SetDiskPointer(target));
    EXPECT_EQ(std::memcmp(helper.m_pBuf, direct.m_pBuf, size_t(W + kSlack)), 0) << target;
  }
  // SetDiskPointer can return true although the read behind it failed, so failure has to be asked
  // for separately.
  EXPECT_FALSE(helper.ReadFailed());

  // A carved-file save through the helper.
  auto record = std::make_shared<NSDeepScanFileModel>();
  record->setVolumeName(m_image.loop());
  // The file starts at base plus offset, 1048576 + 4097 = 1052673, which is no sector boundary,
  // and its 5000000 bytes end 2880 bytes into a 4096-byte block.
  record->setBase(1 << 20);
  record->setOffset(4097);
  record->setFileSize(5000000);
  record->setScanBlockSize(4096);
  const std::string target = m_image.image() + ".carved";
  NSFileRecovery recovery;
  std::promise<std::optional<std::string>> done;
  recovery.SaveDeepFile(record, target, nullptr, [&](const std::optional<std::string>& e) { done.set_value(e); });
  // The future may be taken after the save has started: a result set earlier is kept in the
  // promise's shared state.
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  EXPECT_EQ(future.get(), std::nullopt);
  std::ifstream saved(target, std::ios::binary), source(m_image.image(), std::ios::binary);
  std::vector<uint8_t> a((std::istreambuf_iterator<char>(saved)), {});
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(source)), {});
  // The size is asserted first because the comparison below walks the source by the length of the
  // saved file.
  ASSERT_EQ(a.size(), 5000000u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin() + (1 << 20) + 4097));
}

// Holding its device, the helper serves without root, like the other services.
TEST_P(RealHelper, ServesWithoutRootOnceItHoldsItsDevice) {
  CDiskMappingPointer first(m_image.loop().c_str(), 4096, 0, 0, 0, 512);
  ASSERT_EQ(first.m_nError, 0u);
  ASSERT_TRUE(first.m_bKextRead);
  const int pid = BlockReaderBackendPid(*NSKextManager::shareInstance().backend());
  ASSERT_GT(pid, 0);
  // Checked only after a reader has been built, since the helper keeps root until it holds its
  // device.
  EXPECT_EQ(fixtures::RightsKept(pid), "");
  // It reads on, and the same device named again is served.
  CDiskMappingPointer::ForceHelperReadForTesting(false);
  CDiskMappingPointer direct(m_image.loop().c_str(), int64_t(kImageBytes / 3), 0, 0, 0, 512);
  CDiskMappingPointer::ForceHelperReadForTesting(true);
  CDiskMappingPointer second(m_image.loop().c_str(), int64_t(kImageBytes / 3), 0, 0, 0, 512);
  ASSERT_EQ(second.m_nError, 0u);
  EXPECT_EQ(std::memcmp(second.m_pBuf, direct.m_pBuf, size_t(W + kSlack)), 0);
  EXPECT_FALSE(second.ReadFailed());
  // The same process number shows that the second reader was served by the helper that had given
  // up root, not by a newly started one.
  EXPECT_EQ(BlockReaderBackendPid(*NSKextManager::shareInstance().backend()), pid);
}

TEST_P(RealHelper, KilledHelperFailsReadsWithoutHanging) {
  CDiskMappingPointer reader(m_image.loop().c_str(), 1 << 20, 0, 0, 0, 512);
  ASSERT_EQ(reader.m_nError, 0u);
  ASSERT_TRUE(reader.m_bKextRead);
  const int pid = BlockReaderBackendPid(*NSKextManager::shareInstance().backend());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const auto start = std::chrono::steady_clock::now();
  // The move itself succeeds; the lost helper shows in ReadFailed and in a buffer of zeros, not in
  // the return value.
  EXPECT_TRUE(reader.SetDiskPointer(4096));  // before the window: read again
  EXPECT_TRUE(reader.ReadFailed());
  // The step is just under 4096, so every 4096-byte stretch of the buffer is sampled, at a
  // shifting position.
  for (int64_t i = 0; i < W + kSlack; i += 4093) ASSERT_EQ(reader.m_pBuf[i], 0) << i;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(NSKextManager::shareInstance().isLoadKext());
  // New readers find no source until the helper is loaded again.
  CDiskMappingPointer after(m_image.loop().c_str(), 0, 0, 0, 0, 512);
  EXPECT_EQ(after.m_nError, CDiskMappingPointer::kErrorNoSource);
  // The backend set in SetUp is still installed, so loading again is enough to start a new helper.
  ASSERT_TRUE(NSKextManager::shareInstance().LoadKext());
  CDiskMappingPointer again(m_image.loop().c_str(), 0, 0, 0, 0, 512);
  EXPECT_EQ(again.m_nError, 0u);
  EXPECT_FALSE(again.ReadFailed());
}

INSTANTIATE_TEST_SUITE_P(Launch, RealHelper, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ThroughLauncher" : "Direct"; });

TEST(BlockReaderHelper, MissingHelperFailsTheLoadAtOnce) {
  BlockReaderBackendOptions options;
  options.executableDir = "/nonexistent";
  options.loadWhenRoot = true;
  // A manager of its own, so the failed load leaves the shared instance untouched.
  auto state = NSKextManager(MakeBlockReaderBackend(options), nullptr);
  EXPECT_FALSE(state.LoadKext());
  EXPECT_EQ(state.EKextLoadState(), NSKextManager::kLoadFailed);
}

}  // namespace
}  // namespace tovrel
