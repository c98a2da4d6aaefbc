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
// four such blocks freed at its top rather than give their pages back.
void KeepLargeBlocksInHeap();

// Touches `bytes` of the calling thread's heap (less than kMaxHeapBlock) and frees them:
// the blocks that thread makes next, up to that much in all, find their pages in place.
// Worth it only once KeepLargeBlocksInHeap has been called.
void WarmHeap(size_t bytes);

}  // namespace tovrel::sys
