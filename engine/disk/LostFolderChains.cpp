#include "engine/disk/LostFolderChains.h"

#include <algorithm>
#include <utility>

namespace tovrel {

BoundedLostFolderSource::BoundedLostFolderSource(uint32_t clusterSize, ClusterExtents& known, uint64_t& searchBytes,
                                                 std::function<bool()> stopped)
    : m_clusterSize(clusterSize),
      m_known(known),
      m_searchBytes(searchBytes),
      m_stopped(std::move(stopped)),
      m_reach(std::max<uint64_t>(1, kFolderGapSearchBytes / std::max<uint32_t>(clusterSize, 1))) {}

uint64_t BoundedLostFolderSource::NextFree(uint64_t cluster, uint64_t end) {
  for (uint64_t c = m_known.NextOutside(cluster); c < end; c = m_known.NextOutside(c + 1)) {
    if (m_stopped()) return end;
    if (IsFree(c)) return c;
  }
  return end;
}

std::vector<uint8_t> BoundedLostFolderSource::CountedCluster() {
  ++m_read;
  m_searchBytes += m_clusterSize;
  return std::vector<uint8_t>(m_clusterSize, 0);
}

void LostFolderChains::Clear() {
  m_folders.clear();
  m_read.clear();
  m_waiting.clear();
  m_next.clear();
  m_owner.clear();
  m_examined.Clear();
}

const LostFolderCluster& LostFolderChains::Info(uint64_t cluster, LostFolderSource& source) {
  static const LostFolderCluster kNone;
  if (auto it = m_read.find(cluster); it != m_read.end()) return it->second;
  if (m_examined.Contains(cluster)) return kNone;
  LostFolderCluster info = source.Read(cluster);
  m_examined.Add(cluster, 1);
  if (info.kind == LostFolderCluster::None) return kNone;
  m_waiting.insert(cluster);
  return m_read.emplace(cluster, std::move(info)).first->second;
}

void LostFolderChains::Register(uint64_t start, bool claimant, LostFolderSource& source) {
  auto [it, added] = m_folders.try_emplace(start);
  Folder& folder = it->second;
  if (!added) {
    // Known as a start before its chain was known to be gone: it takes clusters now.
    if (claimant && !folder.open && folder.last == start && !m_next.count(start)) {
      folder.info = Info(start, source);
      folder.open = folder.info.kind != LostFolderCluster::None;
    }
    return;
  }
  m_waiting.erase(start);
  folder.start = start;
  folder.last = start;
  if (claimant) folder.info = Info(start, source);
  // A first cluster that holds no folder entries any more takes nothing.
  folder.open = claimant && folder.info.kind != LostFolderCluster::None;
}

void LostFolderChains::Close(uint64_t start) {
  if (auto it = m_folders.find(start); it != m_folders.end()) it->second.open = false;
}

LostFolderChains::Folder* LostFolderChains::Choose(uint64_t cluster, const LostFolderCluster& info,
                                                   LostFolderSource& source) {
  std::vector<Folder*> waiting;
  for (auto& [start, folder] : m_folders)
    if (folder.open && !folder.info.ended && folder.last < cluster) waiting.push_back(&folder);
  if (waiting.size() <= 1) return waiting.empty() ? nullptr : waiting.front();

  // 1. An entry set that runs on across the edge, or cannot.
  std::vector<std::pair<int, Folder*>> scored;
  int best = -1;
  for (Folder* folder : waiting) {
    const int score = source.Follows(folder->info, info);
    scored.emplace_back(score, folder);
    best = std::max(best, score);
  }
  std::vector<Folder*> kept;
  for (const auto& [score, folder] : scored)
    if (score == best) kept.push_back(folder);
  // 2. A folder asks for a further cluster only after its last write.
  std::vector<Folder*> asked;
  for (Folder* folder : kept)
    if (folder->info.written < cluster) asked.push_back(folder);
  if (!asked.empty()) kept = std::move(asked);
  // 3. Those full together in the order they were written; one begun after another's
  // last write before that one.
  std::sort(kept.begin(), kept.end(), [](const Folder* a, const Folder* b) {
    return a->info.written != b->info.written ? a->info.written < b->info.written : a->last < b->last;
  });
  Folder* pick = kept.front();
  for (Folder* folder : kept)
    if (folder != pick && folder->start >= pick->info.written) pick = folder;
  return pick;
}

uint64_t LostFolderChains::Next(uint64_t start, uint64_t after, uint64_t end, LostFolderSource& source) {
  if (auto it = m_next.find(after); it != m_next.end()) return it->second;
  auto self = m_folders.find(start);
  if (self == m_folders.end() || !self->second.open || self->second.last != after || self->second.info.ended) return 0;

  // Every folder still waiting takes its clusters in turn from the lowest one on.
  uint64_t from = after;
  for (const auto& [first, folder] : m_folders)
    if (folder.open && !folder.info.ended) from = std::min(from, folder.last);

  // Gives a folder cluster met on the way to its folder; true when that is ours.
  auto take = [&](uint64_t cluster, const LostFolderCluster& info) {
    if (m_owner.count(cluster) || m_folders.count(cluster)) {  // taken, or a known folder's first
      m_waiting.erase(cluster);
      return false;
    }
    if (info.kind == LostFolderCluster::Start) {
      m_waiting.erase(cluster);
      m_folders[cluster] = {cluster, cluster, true, info};
      return false;
    }
    Folder* folder = Choose(cluster, info, source);
    if (!folder) return false;
    m_waiting.erase(cluster);
    m_next[folder->last] = cluster;
    m_owner[cluster] = folder->start;
    folder->last = cluster;
    folder->info = info;
    return folder->start == start;
  };

  for (uint64_t c = from + 1; c < end;) {
    if (source.Stopped()) return 0;
    if (m_examined.Contains(c)) {
      const uint64_t runEnd = std::min<uint64_t>(m_examined.NextOutside(c), end);
      // Only the folder clusters no folder took yet can go to one now.
      for (auto it = m_waiting.lower_bound(c); it != m_waiting.end() && *it < runEnd;) {
        const uint64_t cluster = *it++;
        if (take(cluster, m_read.at(cluster))) return cluster;
      }
      c = runEnd;
      continue;
    }
    const uint64_t next = std::min(source.NextFree(c, end), end);
    // What lies in between is in use or of known use: no cluster of a lost folder.
    if (next > c) m_examined.Add(c, next - c);
    if (next >= end || !source.MayRead()) break;
    const LostFolderCluster& info = Info(next, source);
    if (info.kind != LostFolderCluster::None && take(next, info)) return next;
    c = next + 1;
  }
  return 0;
}

}  // namespace tovrel
