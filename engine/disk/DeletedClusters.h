#pragma once
// Where the data of a deleted file whose cluster chain is gone lies. The file was
// written into free clusters from its first cluster on, passing over clusters other
// files held at the time; it is read the same way: the free clusters from its first
// one, in order, until its size is reached. When its first cluster is in use again,
// or the free clusters end first, later files took part of it: it is then read as the
// run from its first cluster as that stands, and only the free clusters of that run
// still hold its bytes.
//
// Such a reading is a reconstruction wherever it passed over clusters in use: another
// file's data may lie among the free clusters it takes. Its recoverability figure
// then counts only what is known (DeletedFigure).
#include <algorithm>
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
  uint64_t passedOver = 0;       // clusters in use the reading stepped over
  uint64_t runFree = 0;          // free clusters in the run first .. first + count - 1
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
    uint64_t taken = 0, passed = 0, runFree = 0;
    for (uint64_t c = first; c < end && taken < n; ++c) {
      if (!isFree(c)) {
        ++passed;
        continue;
      }
      ++taken;
      if (c - first < n) ++runFree;
      if (!wantRuns) continue;
      if (!out.runs.empty() && out.runs.back().first + out.runs.back().count == c) ++out.runs.back().count;
      else out.runs.push_back({c, 1});
    }
    if (taken == n) {
      out.freeCount = n;
      out.passedOver = passed;
      out.runFree = runFree;
      return out;
    }
  }
  out.runs.assign(1, ClusterRun{first, n});
  for (uint64_t i = 0; i < n && first + i < end; ++i)
    if (isFree(first + i)) ++out.freeCount;
  out.runFree = out.freeCount;
  return out;
}

// The clusters the deleted entries of a volume are taken to hold: each its first cluster
// and as many of the free clusters right after it as it needs (or, where the FAT still
// holds it, its chain). Where two entries take the same cluster, at most one of them
// can be right, and neither is known to be: each counts it as half its own. The entries
// of one file share an owner and never count against each other (a file moved to
// another folder leaves two entries, both right).
//
// Where two files begin at one cluster, the later one was written where the earlier one
// had been deleted: where their times tell which is later, the clusters both take need
// not count against the later one; the earlier one counts them as ever.
class AssumedClusters {
 public:
  // Entry `owner` takes clusters first .. first + count - 1; all of them free.
  // `written` orders the entries by when they were written (0: not known).
  void Add(uint64_t owner, uint64_t first, uint64_t count, uint64_t written = 0) {
    if (count == 0) return;
    m_pieces.push_back({first, first + count, owner, written});
    m_ready = false;
  }

  // How many of clusters first .. first + count - 1 entries other than `owner` take.
  // With `written` (not 0), pieces that begin at `first` of entries written before it
  // are left out.
  uint64_t TakenByOthers(uint64_t owner, uint64_t first, uint64_t count, uint64_t written = 0) {
    if (count == 0 || m_pieces.empty()) return 0;
    Prepare();
    const uint64_t last = first + count;
    auto it = std::lower_bound(m_pieces.begin(), m_pieces.end(), first,
                               [](const Piece& p, uint64_t c) { return p.first < c; });
    // Pieces that begin before the range and reach into it cover it from its start.
    uint64_t reach = first;
    if (it != m_pieces.begin()) {
      const Reach& r = m_reach[size_t(it - m_pieces.begin()) - 1];
      reach = std::max(reach, std::min(last, r.owner != owner ? r.end : r.otherEnd));
    }
    uint64_t taken = reach - first;
    for (; it != m_pieces.end() && it->first < last; ++it) {
      if (it->owner == owner) continue;
      if (written != 0 && it->first == first && it->written != 0 && it->written < written) continue;
      const uint64_t from = std::max(it->first, reach);
      const uint64_t to = std::min(it->end, last);
      if (to > from) {
        taken += to - from;
        reach = to;
      }
    }
    return taken;
  }

  void Clear() {
    m_pieces.clear();
    m_reach.clear();
    m_ready = false;
  }

 private:
  struct Piece {
    uint64_t first, end, owner, written;
  };
  // Over the pieces up to one: the farthest end, its owner, and the farthest end of
  // any other owner's piece.
  struct Reach {
    uint64_t end = 0, owner = 0, otherEnd = 0;
  };

  void Prepare() {
    if (m_ready) return;
    std::sort(m_pieces.begin(), m_pieces.end(), [](const Piece& a, const Piece& b) { return a.first < b.first; });
    m_reach.resize(m_pieces.size());
    Reach r;
    bool any = false;
    for (size_t i = 0; i < m_pieces.size(); ++i) {
      const Piece& p = m_pieces[i];
      if (!any || p.owner == r.owner) {
        r.end = std::max(r.end, p.end);
        r.owner = p.owner;
      } else if (p.end > r.end) {
        r = Reach{p.end, p.owner, r.end};
      } else {
        r.otherEnd = std::max(r.otherEnd, p.end);
      }
      any = true;
      m_reach[i] = r;
    }
    m_ready = true;
  }

  std::vector<Piece> m_pieces;
  std::vector<Reach> m_reach;
  bool m_ready = false;
};

// The highest figure a deleted file is given when its bytes are not known to be its own.
inline constexpr uint32_t kGuessedFigureCeiling = 98;

// Percent of a file's `count` clusters that are its own: `own` clusters that may hold
// its bytes, of which `claimed` another deleted entry takes too. The entries cannot
// tell which of the two a contested cluster belongs to, so it counts half for each:
// an exact file must not read as lost, and neither figure may claim it whole. Never
// above kGuessedFigureCeiling; `count` is not 0.
inline uint32_t SharedFigure(uint64_t own, uint64_t claimed, uint64_t count) {
  const uint64_t halves = 2 * own - std::min(claimed, own);
  return uint32_t(std::min<uint64_t>(kGuessedFigureCeiling, halves * 50 / count));
}

// Recoverability in percent of deleted data placed as above. `whole` (100, or what the
// file system shows for a whole file) only when every cluster read is free, the
// reading passed over none in use and no other deleted entry takes any of them
// (`claimed`: free clusters of the run that other deleted entries take, see
// AssumedClusters). Otherwise the share of the run from the first cluster that is
// free, a claimed cluster counting half (SharedFigure).
inline uint32_t DeletedFigure(const DeletedClusters& data, uint64_t claimed, uint32_t whole) {
  if (data.count == 0) return whole;
  if (data.whole() && data.passedOver == 0 && claimed == 0) return whole;
  return SharedFigure(data.runFree, claimed, data.count);
}

}  // namespace tovrel
