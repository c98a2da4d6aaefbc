#pragma once
// Blocks of megabytes made and freed again and again (a video's pictures), kept in pages
// the process has already touched: in a virtual machine the first touch of each page
// costs more than the copy into it, and a fresh block is touched page by page.
#include <cstddef>

namespace tovrel::sys {

// The largest block taken from the heap rather than mapped of its own (the most the
// allocator allows): a picture of 2048 × 2048 and below.
inline constexpr size_t kMaxHeapBlock = size_t(32) << 20;

// From now on blocks below kMaxHeapBlock come from the heap, and the heap keeps up to
// four such blocks freed at its top rather than give their pages back. For a process
// whose life is that work (a player's service).
void KeepLargeBlocksInHeap();

// The same for a process that lives on after the work: while any hold lives (holds may
// overlap, on any thread). When the last one ends, the allocator takes fixed thresholds
// at glibc's starting values (a block of 128 KiB or more mapped of its own and unmapped
// when freed, a heap's top given back past 128 KiB; glibc's sliding mmap threshold stays
// off for the process's life from the first hold on) and gives back what its heaps keep
// free; each heap's top goes back as that heap's next large block is freed. Nothing is
// given back once KeepLargeBlocksInHeap has been called.
class LargeBlocksHold {
 public:
  LargeBlocksHold();
  ~LargeBlocksHold();
  LargeBlocksHold(const LargeBlocksHold&) = delete;
  LargeBlocksHold& operator=(const LargeBlocksHold&) = delete;
};

// Gives the pages of the heaps' free blocks back to the system, unless the heap keeps
// large blocks now (a hold lives, or KeepLargeBlocksInHeap was called): for the blocks
// freed after the last hold ended.
void GiveBackFreeHeap();

// Touches `bytes` of the calling thread's heap (less than kMaxHeapBlock) and frees them:
// the blocks that thread makes next, up to that much in all, find their pages in place.
// Worth it only while large blocks are kept in the heap.
void WarmHeap(size_t bytes);

}  // namespace tovrel::sys
