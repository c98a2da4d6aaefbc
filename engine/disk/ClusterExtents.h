#pragma once
// Runs of clusters a scan already knows the use of (the data of files it listed, the
// clusters of folders it read). A search for the lost clusters of a deleted folder
// steps over them without reading them.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>

namespace tovrel {

class ClusterExtents {
 public:
  // Adds clusters first .. first + count - 1, merged with the runs they touch.
  void Add(uint64_t first, uint64_t count) {
    if (count == 0) return;
    uint64_t begin = first;
    uint64_t end = first + count;
    auto it = m_runs.upper_bound(begin);
    if (it != m_runs.begin()) {
      auto before = std::prev(it);
      if (before->second >= begin) {
        begin = before->first;
        end = std::max(end, before->second);
        it = m_runs.erase(before);
      }
    }
    while (it != m_runs.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = m_runs.erase(it);
    }
    m_runs.emplace(begin, end);
  }

  // The first cluster at or after `cluster` that no run holds.
  uint64_t NextOutside(uint64_t cluster) const {
    auto it = m_runs.upper_bound(cluster);
    if (it == m_runs.begin()) return cluster;
    --it;
    return cluster < it->second ? it->second : cluster;
  }

  bool Contains(uint64_t cluster) const { return NextOutside(cluster) != cluster; }
  void Clear() { m_runs.clear(); }

 private:
  std::map<uint64_t, uint64_t> m_runs;  // first cluster -> one past the last
};

// How far a search for the next cluster of a deleted folder reads through clusters
// that are not folder clusters before it gives up, and how much all such searches
// of one scan read at most.
inline constexpr uint64_t kFolderGapSearchBytes = 64ull << 20;
inline constexpr uint64_t kFolderSearchScanBytes = 1ull << 30;

}  // namespace tovrel
