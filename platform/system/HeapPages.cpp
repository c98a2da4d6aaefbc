#include "platform/system/HeapPages.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace tovrel::sys {

namespace {

// The mmap and trim thresholds a hold's end sets: the values glibc starts with. They stay
// fixed there: setting either threshold (as the first hold did) turns glibc's sliding
// mmap threshold off for the rest of the process's life, so a block of 128 KiB or more is
// mapped of its own however often such blocks are made and freed.
constexpr int kUsualThreshold = 128 * 1024;

std::mutex g_mutex;
int g_holds = 0;       // under g_mutex
bool g_kept = false;   // for good; under g_mutex

void Keep() {
  ::mallopt(M_MMAP_THRESHOLD, int(kMaxHeapBlock));
  ::mallopt(M_TRIM_THRESHOLD, int(4 * kMaxHeapBlock));
}

}  // namespace

void KeepLargeBlocksInHeap() {
  std::lock_guard lock(g_mutex);
  if (g_kept) return;
  g_kept = true;
  if (g_holds == 0) Keep();
}

LargeBlocksHold::LargeBlocksHold() {
  std::lock_guard lock(g_mutex);
  if (g_holds++ == 0 && !g_kept) Keep();
}

LargeBlocksHold::~LargeBlocksHold() {
  std::lock_guard lock(g_mutex);
  if (--g_holds > 0 || g_kept) return;
  // The trim threshold first: a large block freed from here on gives its heap's top back.
  ::mallopt(M_TRIM_THRESHOLD, kUsualThreshold);
  ::mallopt(M_MMAP_THRESHOLD, kUsualThreshold);
  ::malloc_trim(0);
}

void GiveBackFreeHeap() {
  std::lock_guard lock(g_mutex);
  if (g_holds == 0 && !g_kept) ::malloc_trim(0);
}

void WarmHeap(size_t bytes) {
  // Below the threshold with the allocator's own header and rounding.
  bytes = std::min(bytes, kMaxHeapBlock - 64 * 1024);
  auto* block = static_cast<volatile unsigned char*>(std::malloc(bytes));
  if (!block) return;
  const long page = ::sysconf(_SC_PAGESIZE);
  for (size_t at = 0; at < bytes; at += size_t(page > 0 ? page : 4096)) block[at] = 0;
  std::free(const_cast<unsigned char*>(block));
}

}  // namespace tovrel::sys
