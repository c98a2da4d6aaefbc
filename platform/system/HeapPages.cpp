#include "platform/system/HeapPages.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace tovrel::sys {

void KeepLargeBlocksInHeap() {
  static const bool kept = [] {
    ::mallopt(M_MMAP_THRESHOLD, int(kMaxHeapBlock));
    ::mallopt(M_TRIM_THRESHOLD, int(4 * kMaxHeapBlock));
    return true;
  }();
  (void)kept;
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
