// The block-reader manager over an in-memory backend: records, load states, the
// reading turn and block splitting.
#include <gtest/gtest.h>
#include <pwd.h>

#include <atomic>
#include <thread>

#include "engine/disk/NSKextManager.h"
#include "engine/disk/tests/kext_fake_support.h"

namespace tovrel {
namespace {

using namespace kext_test;
using LoadResult = NSKextBackend::LoadResult;

// Drives NSKextManager through a fake backend and an in-memory settings store, and checks its
// answers against counters and call lists kept by the fake. Each Fixture hands one FakeState to
// the backend and keeps a reference, so a test can change results or break the reader after the
// manager is built. A test has to call LoadKext before OpenDisk or ReadDisk can succeed, because
// both are refused until the load state is 1. The record tests stand apart and check the byte
// layouts alone, and the last test covers the home folder lookup through environment variables.
class TestDefaults : public KextUserDefaults {
 public:
  std::optional<bool> boolForKey(const std::string& key) override {
    auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional<bool>(it->second);
  }
  void setBool(const std::string& key, bool value) override {
    values[key] = value;
    ++writes;
  }
  std::map<std::string, bool> values;
  int writes = 0;
};

// The manager is built in the constructor body, after the disks are filled in, and owns the
// backend. The state and the settings stay reachable from the test through shared pointers.
struct Fixture {
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  std::shared_ptr<TestDefaults> defaults = std::make_shared<TestDefaults>();
  std::unique_ptr<NSKextManager> manager;
  Fixture() {
    state->disks = {{"fake0", 40000}, {"sdb1", 1 << 20}, {"nvme0n1p12", 1 << 20}};
    manager = std::make_unique<NSKextManager>(std::make_unique<FakeKextBackend>(state), defaults);
  }
};

// A disk name needs room for a closing zero byte, so 23 characters fit and 24 do not. An empty
// name and one with a zero inside are refused too, since decoding could not give them back
// unchanged.
TEST(KextRecords, EncodeAndDecodeCheckEveryByte) {
  EXPECT_TRUE(EncodeKextDiskName(std::string(23, 'a')));
  EXPECT_FALSE(EncodeKextDiskName(std::string(24, 'a')));
  EXPECT_FALSE(EncodeKextDiskName(""));
  EXPECT_FALSE(EncodeKextDiskName(std::string("sd\0b", 4)));
  auto name = EncodeKextDiskName("disk2s1");
  ASSERT_TRUE(name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name->data())), "disk2s1");
  for (size_t i = 7; i < name->size(); ++i) EXPECT_EQ((*name)[i], 0) << i;
  EXPECT_EQ(DecodeKextDiskName(*name), std::optional<std::string>("disk2s1"));

  // Decoding is as strict as encoding: it wants a terminator, nothing but zeros after it, a name
  // that is not empty and the full record length.
  KextDiskName noNul;
  noNul.fill('x');
  KextDiskName junkAfterNul = *name;
  junkAfterNul[20] = 1;
  KextDiskName empty{};
  EXPECT_FALSE(DecodeKextDiskName(noNul));
  EXPECT_FALSE(DecodeKextDiskName(junkAfterNul));
  EXPECT_FALSE(DecodeKextDiskName(empty));
  EXPECT_FALSE(DecodeKextDiskName(std::span<const uint8_t>(name->data(), 23)));

  auto request = EncodeKextReadRequest(0x0102030405060708ull);
  // Eight zero bytes, then the offset with its lowest byte first: 0x0102030405060708 ends the
  // record as 8, 7, 6, 5, 4, 3, 2, 1.
  const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(request.data(), expected, 16), 0);
  EXPECT_EQ(DecodeKextReadRequest(request), 0x0102030405060708ull);
  // The leading eight bytes must be zero. Setting the first, second or last of them makes the
  // request invalid instead of being ignored.
  for (size_t i : {0u, 1u, 7u}) {
    auto bad = request;
    bad[i] = 1;
    EXPECT_FALSE(DecodeKextReadRequest(bad)) << i;
  }
  EXPECT_FALSE(DecodeKextReadRequest(std::span<const uint8_t>(request.data(), 15)));
  EXPECT_EQ(DecodeKextMediaSize(EncodeKextMediaSize(0xFEDCBA9876543210ull)), 0xFEDCBA9876543210ull);
  EXPECT_EQ(EncodeKextMediaSize(1)[0], 1);
}

TEST(KextManager, SettingsAtStart) {
  {
    Fixture f;  // first start: KextScan is written as YES
    EXPECT_TRUE(f.manager->isKextScan());
    // Comparing the whole map also shows that AuthorizationKext is not written at start.
    EXPECT_EQ(f.defaults->values, (std::map<std::string, bool>{{"KextScan", true}}));
    EXPECT_FALSE(f.manager->isAuthorizationKext());
    EXPECT_EQ(f.manager->EKextLoadState(), 0);
  }
  auto defaults = std::make_shared<TestDefaults>();
  defaults->values = {{"KextScan", false}, {"AuthorizationKext", true}};
  NSKextManager manager(std::make_unique<FakeKextBackend>(std::make_shared<FakeState>()), defaults);
  EXPECT_FALSE(manager.isKextScan());
  EXPECT_TRUE(manager.isAuthorizationKext());
  // A stored value, even NO, is kept: the default is written only when the key is absent.
  EXPECT_EQ(defaults->writes, 0);
  manager.setIsKextScan(true);
  EXPECT_TRUE(defaults->values["KextScan"]);
}

TEST(KextManager, LoadStateMachine) {
  const struct {
    const char* name;
    LoadResult load;
    bool openService;
    bool answer;
    int64_t state;
  } table[] = {
      {"loaded", LoadResult::Loaded, true, true, 1},
      {"client refused", LoadResult::Loaded, false, false, 4},
      {"load failed", LoadResult::Failed, true, false, 2},
      {"not needed", LoadResult::NotNeeded, true, false, 0},
  };
  // Each row runs two loads on a new manager, the first with the row's backend results and the
  // second with everything working. A load that succeeds while the client is refused answers false
  // but ends in 4, not 2, so the second call can tell the two failures apart.
  for (const auto& row : table) {
    Fixture f;
    f.state->loadResult = row.load;
    f.state->openServiceOk = row.openService;
    EXPECT_EQ(f.manager->LoadKext(), row.answer) << row.name;
    EXPECT_EQ(f.manager->EKextLoadState(), row.state) << row.name;
    EXPECT_EQ(f.manager->isLoadKext(), row.state == 1) << row.name;
    EXPECT_EQ(f.manager->isAuthorizationKext(), row.answer) << row.name;
    // After a load that did not succeed the key is absent, not stored as NO.
    EXPECT_EQ(f.defaults->values.count("AuthorizationKext"), row.answer ? 1u : 0u) << row.name;
    EXPECT_EQ(f.manager->IO_Connect() != 0, row.answer) << row.name;

    // The next load: state 1 answers at once, 4 retries only the client, 0 and 2 load again.
    f.state->loadResult = LoadResult::Loaded;
    f.state->openServiceOk = true;
    // Counts taken before the second LoadKext, so the differences below cover that call alone. For
    // "client refused" they are 0 loads and 1 open; for "load failed" they are 1 and 1.
    const int loads = f.state->loads, opens = f.state->openServices;
    EXPECT_TRUE(f.manager->LoadKext()) << row.name;
    EXPECT_EQ(f.manager->EKextLoadState(), 1);
    EXPECT_EQ(f.state->loads - loads, row.state == 1 || row.state == 4 ? 0 : 1) << row.name;
    EXPECT_EQ(f.state->openServices - opens, row.state == 1 ? 0 : 1) << row.name;
  }
}

// The setting is checked before the backend is touched, so a refusal leaves the state at 0 and not
// at a failure state.
TEST(KextManager, LoadIsRefusedWhileTheSettingIsOff) {
  Fixture f;
  f.manager->setIsKextScan(false);
  EXPECT_FALSE(f.manager->LoadKext());
  EXPECT_EQ(f.state->loads, 0);
  EXPECT_EQ(f.state->openServices, 0);
  EXPECT_EQ(f.manager->EKextLoadState(), 0);
}

TEST(KextManager, UnloadOnlyWhatWasLoaded) {
  for (LoadResult load : {LoadResult::Failed, LoadResult::NotNeeded}) {
    Fixture f;
    f.state->loadResult = load;
    f.manager->LoadKext();
    f.manager->UnLoadKext();
    EXPECT_EQ(f.state->unloads, 0);
  }
  // State 4 also needs an unload: the load itself succeeded and only the client is absent. Both
  // cases must end in state 0 with the connection and the remembered disk cleared.
  for (bool client : {true, false}) {
    Fixture f;
    f.state->openServiceOk = client;
    f.manager->LoadKext();
    EXPECT_EQ(f.manager->EKextLoadState(), client ? 1 : 4);
    f.manager->UnLoadKext();
    EXPECT_EQ(f.state->unloads, 1);
    EXPECT_EQ(f.manager->EKextLoadState(), 0);
    EXPECT_EQ(f.manager->IO_Connect(), 0u);
    EXPECT_EQ(f.manager->MediaBSD(), "");
  }
}

TEST(KextManager, OpenDiskRemembersTheLastDisk) {
  Fixture f;
  EXPECT_EQ(f.manager->OpenDisk("sdb1"), 0u);  // not loaded: no call
  EXPECT_TRUE(f.state->openDiskCalls.empty());
  ASSERT_TRUE(f.manager->LoadKext());
  EXPECT_EQ(f.manager->OpenDisk("sdb1"), 1u << 20);
  EXPECT_EQ(f.manager->OpenDisk("sdb1"), 1u << 20);
  // The second open of the same name is answered from the remembered size, without a backend call.
  EXPECT_EQ(f.state->openDiskCalls, std::vector<std::string>{"sdb1"});
  EXPECT_EQ(f.manager->OpenDisk("fake0"), 40000u);
  EXPECT_EQ(f.state->openDiskCalls.size(), 2u);
  EXPECT_EQ(f.manager->MediaBSD(), "fake0");
  // A failed open changes nothing.
  EXPECT_EQ(f.manager->OpenDisk("missing"), 0u);
  // Thirty characters exceed the 23 a name record can hold.
  EXPECT_EQ(f.manager->OpenDisk(std::string(30, 'x')), 0u);
  EXPECT_EQ(f.manager->OpenDisk(""), 0u);
  EXPECT_EQ(f.manager->MediaBSD(), "fake0");
  EXPECT_EQ(f.manager->lMediaSize(), 40000u);
}

// Blocks are 4096 bytes counted from the requested offset, not aligned on the disk: a read at 1000
// asks for 1000 and then 5096. For 6000 bytes the second block supplies only 1904. A read of size
// 0 succeeds without a backend call.
TEST(KextManager, ReadsSplitIntoBlocksAndCopyExactlyTheSize) {
  const struct {
    uint64_t size;
    std::vector<uint64_t> offsets;
  } table[] = {
      {8192, {1000, 5096}}, {6000, {1000, 5096}}, {4096, {1000}}, {100, {1000}}, {0, {}},
  };
  for (const auto& row : table) {
    Fixture f;
    ASSERT_TRUE(f.manager->LoadKext());
    // The 64 extra bytes show whether a short last block is copied whole: they must still hold
    // 0xEE afterwards.
    std::vector<uint8_t> buffer(row.size + 64, 0xEE);
    EXPECT_TRUE(f.manager->ReadDisk("fake0", 1000, row.size, buffer.data())) << row.size;
    std::vector<uint64_t> offsets;
    for (auto& [disk, offset] : f.state->reads) offsets.push_back(offset);
    EXPECT_EQ(offsets, row.offsets) << row.size;
    for (uint64_t i = 0; i < row.size; ++i) ASSERT_EQ(buffer[i], FakeByte("fake0", 1000 + i)) << i;
    for (uint64_t i = row.size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
    // The reading turn must be given back when the call returns, or the next reader would wait for
    // it.
    EXPECT_FALSE(f.manager->isReading());
    EXPECT_EQ(f.manager->ReadNum(), 0);
  }
}

TEST(KextManager, FailedBlocksAndMissingPiecesFailTheRead) {
  Fixture f;
  uint8_t buffer[3 * 4096];
  EXPECT_FALSE(f.manager->ReadDisk("fake0", 0, 4096, buffer));  // not loaded
  ASSERT_TRUE(f.manager->LoadKext());
  EXPECT_FALSE(f.manager->ReadDisk("fake0", 0, 4096, nullptr));
  EXPECT_FALSE(f.manager->ReadDisk("missing", 0, 4096, buffer));
  // Offset plus size passes the 64-bit limit here, so the range must be refused and not wrap round
  // to the disk's start.
  EXPECT_FALSE(f.manager->ReadDisk("fake0", UINT64_MAX - 100, 8192, buffer));
  f.state->failingOffsets = {8192};
  f.state->reads.clear();
  EXPECT_FALSE(f.manager->ReadDisk("fake0", 0, sizeof buffer, buffer));
  EXPECT_EQ(f.state->reads.size(), 3u);  // the read stops at the failed block
  // Offset 8192 still fails, but this read needs only the blocks at 0 and 4096. The failed block
  // before it left the manager loaded.
  EXPECT_TRUE(f.manager->ReadDisk("fake0", 0, 8192, buffer));
  EXPECT_EQ(f.manager->EKextLoadState(), 1);
}

TEST(KextManager, TwoDisksNeverReadEachOthersBytes) {
  Fixture f;
  ASSERT_TRUE(f.manager->LoadKext());
  // Slows the backend's reads so that the two threads' calls meet inside the manager.
  f.state->readDelay = std::chrono::microseconds(200);
  std::atomic<int> wrong{0}, failed{0};
  std::atomic<int> done[2] = {0, 0};
  auto reader = [&](const std::string& disk, int me) {
    std::vector<uint8_t> buffer(8192);
    for (int i = 0; i < 40; ++i) {
      // No reader runs more than one read ahead of the other, however the threads are
      // scheduled: the disks overlap.
      while (done[1 - me].load() < i) std::this_thread::yield();
      // The highest read ends at 39 * 4096 + 8192 = 167936, well inside both 1 MiB disks, so a
      // failure cannot come from the disk's end.
      const uint64_t offset = uint64_t(i) * 4096;
      if (!f.manager->ReadDisk(disk, offset, buffer.size(), buffer.data())) {
        ++failed;
      } else {
        for (size_t k = 0; k < buffer.size(); ++k)
          if (buffer[k] != FakeByte(disk, offset + k)) {
            ++wrong;
            break;
          }
      }
      ++done[me];
    }
  };
  std::thread a(reader, "sdb1", 0), b(reader, "nvme0n1p12", 1);
  a.join();
  b.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(failed, 0);
  // Two opens would mean that one disk was finished before the other began. More show that the
  // manager switched back and opened a disk again.
  EXPECT_GT(f.state->openDiskCalls.size(), 2u);  // the disks took turns
}

TEST(KextManager, AReaderThatWentAwayFailsReadsAndLoadsAgain) {
  Fixture f;
  ASSERT_TRUE(f.manager->LoadKext());
  uint8_t buffer[4096];
  ASSERT_TRUE(f.manager->ReadDisk("fake0", 0, sizeof buffer, buffer));
  // The loss is noticed by the next read, which drops the state from 1 to 0. The remembered disk
  // goes with it: OpenDisk below answers 0 for a name that was open a moment ago.
  f.state->alive = false;
  EXPECT_FALSE(f.manager->ReadDisk("fake0", 0, sizeof buffer, buffer));
  EXPECT_EQ(f.manager->EKextLoadState(), 0);
  EXPECT_FALSE(f.manager->isLoadKext());
  EXPECT_EQ(f.manager->OpenDisk("fake0"), 0u);
  EXPECT_TRUE(f.manager->LoadKext());
  // One load at the start and one now: from state 0 the whole load runs again, not just the
  // client's part.
  EXPECT_EQ(f.state->loads, 2);
  EXPECT_TRUE(f.manager->ReadDisk("fake0", 0, sizeof buffer, buffer));
}

}  // namespace
}  // namespace tovrel

namespace tovrel {
namespace {

TEST(KextManager, HomePathNamesThePersonBehindTheElevation) {
  struct passwd* root = ::getpwuid(0);
  ASSERT_NE(root, nullptr);
  // Copied at once, because getpwuid may reuse its storage on a later lookup.
  const std::string rootHome = root->pw_dir;
  ::unsetenv("SUDO_USER");
  ::setenv("PKEXEC_UID", "0", 1);
  ::setenv("SUDO_UID", "not a number", 1);
  EXPECT_EQ(NSKextManager::HomePath(), rootHome);
  ::setenv("PKEXEC_UID", "4294967295999", 1);  // refused: falls through to the next source
  ::setenv("SUDO_UID", "0", 1);
  EXPECT_EQ(NSKextManager::HomePath(), rootHome);
  ::unsetenv("PKEXEC_UID");
  ::unsetenv("SUDO_UID");
  ::setenv("SUDO_USER", "root", 1);
  EXPECT_EQ(NSKextManager::HomePath(), rootHome);
  ::unsetenv("SUDO_USER");
  // With none of the three variables set there must still be an absolute path.
  EXPECT_FALSE(NSKextManager::HomePath().empty());
  EXPECT_EQ(NSKextManager::HomePath().front(), '/');
}

}  // namespace
}  // namespace tovrel
