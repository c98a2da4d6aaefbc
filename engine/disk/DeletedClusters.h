#pragma once
// Where the data of a deleted file whose cluster chain is gone lies. The file was
// written into free clusters from its first cluster on, passing over clusters other
// files held at the time; it is read the same way: the free clusters from its first
// one, in order, until its size is reached. When its first cluster is in use again,
// or the free clusters end first, later files took part of it: it is then read as the
// run from its first cluster as that stands, and only the free clusters of that run
// still hold its bytes.
#include <cstdint>
#include <vector>

namespace tovrel {

struct ClusterRun {
  uint64_t first = 0;
  uint64_t count = 0;
};

struct DeletedClusters {
  std::vector<ClusterRun> runs;  // in the file's order
  uint64_t count = 0;            // clusters in the runs: those the size needs
  uint64_t freeCount = 0;        // of them, free ones
  bool whole() const { return freeCount == count; }
};

// `n` clusters from `first` on; `end` is one past the last cluster of the volume and
// `isFree(c)` tells whether cluster c (< end) is free. The walk over clusters in use
// never leaves the volume. Without `wantRuns` only the counts are made (a scan's
// recoverability figure).
template <class IsFree>
DeletedClusters PlaceDeletedData(uint64_t first, uint64_t n, uint64_t end, IsFree&& isFree, bool wantRuns = true) {
  DeletedClusters out;
  if (n == 0) return out;
  out.count = n;
  if (first < end && isFree(first)) {
    uint64_t taken = 0;
    for (uint64_t c = first; c < end && taken < n; ++c) {
      if (!isFree(c)) continue;
      ++taken;
      if (!wantRuns) continue;
      if (!out.runs.empty() && out.runs.back().first + out.runs.back().count == c) ++out.runs.back().count;
      else out.runs.push_back({c, 1});
    }
    if (taken == n) {
      out.freeCount = n;
      return out;
    }
  }
  out.runs.assign(1, ClusterRun{first, n});
  for (uint64_t i = 0; i < n && first + i < end; ++i)
    if (isFree(first + i)) ++out.freeCount;
  return out;
}

}  // namespace tovrel
