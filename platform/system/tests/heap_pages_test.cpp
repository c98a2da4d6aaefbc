// Pictures' blocks kept in touched pages: counted by the page faults a thread takes as it
// writes each new block, in a child (the allocator's settings are the process's).
#include "platform/system/HeapPages.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ChildSupport.h"
#include "tests/fixtures/ProcStatus.h"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace tovrel::sys {
namespace {

constexpr size_t kBlock = size_t(4) << 20;

long Faults() {
  rusage use{};
  ::getrusage(RUSAGE_THREAD, &use);
  return use.ru_minflt;
}

// A new block of kBlock, written page by page; the faults it took are added to `faults`.
volatile unsigned char* WrittenBlock(long& faults) {
  const long before = Faults();
  auto* block = static_cast<volatile unsigned char*>(std::malloc(kBlock));
  if (block)
    for (size_t at = 0; at < kBlock; at += 4096) block[at] = 1;
  faults += Faults() - before;
  return block;
}

TEST(HeapPagesTest, BlocksWithinTheWarmedHeapTakeNoFaults) {
  // The sanitizers' allocators take no settings from mallopt: only glibc's is judged.
  if (fixtures::kSanitized) GTEST_SKIP() << fixtures::kSanitizedMemoryNote;
  if (tests::ReadFile("/sys/kernel/mm/transparent_hugepage/enabled").find("[always]") != std::string::npos)
    GTEST_SKIP() << "huge pages fault a block in a few faults, warmed or not";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    // A thread of its own: an arena no earlier block has touched.
    std::thread([&code] {
      KeepLargeBlocksInHeap();
      WarmHeap(3 * kBlock + 64 * 1024);
      long warm = 0, beyond = 0, again = 0;
      std::vector<volatile unsigned char*> blocks;
      for (int i = 0; i < 3; ++i) blocks.push_back(WrittenBlock(warm));
      // A fourth beside them lies past what was touched: the count sees its faults.
      blocks.push_back(WrittenBlock(beyond));
      for (auto* block : blocks) std::free(const_cast<unsigned char*>(block));
      // Freed, the four stay in the heap for the next four.
      blocks.clear();
      for (int i = 0; i < 4; ++i) blocks.push_back(WrittenBlock(again));
      for (auto* block : blocks) std::free(const_cast<unsigned char*>(block));
      if (warm > 16) code |= 1;
      if (beyond < long(kBlock / 4096 / 2)) code |= 2;
      if (again > 16) code |= 4;
    }).join();
    ::_exit(code);
  }
  // 1: the warmed blocks faulted; 2: the count missed a fresh block's faults; 4: freed
  // blocks were given back.
  EXPECT_EQ(tests::ExitCode(child), 0);
}

// This process's resident bytes.
long Resident() {
  std::istringstream statm(tests::ReadFile("/proc/self/statm"));
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Holds overlap: the heap keeps its blocks while one lives, and gives them back once the
// last has ended (the free blocks at once, a heap's top as its next large block is freed).
TEST(HeapPagesTest, TheHeapGivesItsBlocksBackOnceTheLastHoldEnds) {
  if (fixtures::kSanitized) GTEST_SKIP() << fixtures::kSanitizedMemoryNote;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    std::thread([&code] {
      auto first = std::make_unique<LargeBlocksHold>();
      auto second = std::make_unique<LargeBlocksHold>();
      WarmHeap(4 * kBlock);
      long faults = 0;
      volatile unsigned char* low = WrittenBlock(faults);
      volatile unsigned char* high = WrittenBlock(faults);
      // A block below the top, freed while held: kept.
      std::free(const_cast<unsigned char*>(low));
      const long held = Resident();
      second.reset();
      const long oneHold = Resident();
      first.reset();
      const long ended = Resident();
      // The heap's last large block: its top goes with it.
      std::free(const_cast<unsigned char*>(high));
      const long freed = Resident();
      if (held - oneHold > long(kBlock) / 2) code |= 1;
      if (oneHold - ended < long(kBlock) / 2) code |= 2;
      if (ended - freed < long(2 * kBlock)) code |= 4;
    }).join();
    ::_exit(code);
  }
  // 1: given back while a hold lived; 2: the free block was kept once none did; 4: the
  // heap's top was kept once its last block was freed.
  EXPECT_EQ(tests::ExitCode(child), 0);
}

}  // namespace
}  // namespace tovrel::sys
