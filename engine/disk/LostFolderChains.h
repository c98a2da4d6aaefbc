#pragma once
// The clusters of deleted folders whose chains are gone, found among the free ones.
// Several such folders may have grown at the same time (filled in turns), so a free
// cluster of folder entries that follows one of them may be another's. Every such
// cluster goes to one folder only, decided by what the volume still tells:
//   1. an entry set that runs on from the end of a folder's last cluster into the
//      start of this one (and a set that does not end where this one begins);
//   2. the order the clusters were claimed in: a folder asks for its next cluster
//      only after its last write (the last cluster its entries name), and folders that
//      were full together got their next clusters in the order their last ones were
//      claimed;
//   3. the nearer claim: a folder begun after another folder's last write was filled
//      while that one waited, so it comes first.
// The clusters are examined once, in ascending order, each free cluster read once.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "engine/disk/ClusterExtents.h"

namespace tovrel {

// A free cluster read as a cluster of a deleted folder.
struct LostFolderCluster {
  enum Kind { None, Start, Continuation } kind = None;
  bool ended = false;       // the folder's entries end in it
  uint64_t written = 0;     // the last cluster its entries name (or itself)
  std::vector<uint8_t> tail;  // the entries of a set begun at its end and not ended there
  std::vector<uint8_t> head;  // the entries at its start up to its first whole set
};

// What the resolver asks of the scan.
class LostFolderSource {
 public:
  virtual ~LostFolderSource() = default;
  // The first cluster at or after `cluster` that is free and whose use the scan does
  // not know; `end` when there is none.
  virtual uint64_t NextFree(uint64_t cluster, uint64_t end) = 0;
  // Whether the search may read one more cluster.
  virtual bool MayRead() = 0;
  // Reads a free cluster as a folder cluster (kind None: it holds no folder entries,
  // and the scan notes it as known).
  virtual LostFolderCluster Read(uint64_t cluster) = 0;
  // How well the start of `next` goes on from the end of `last`: 1 an entry set runs
  // on from one into the other, -1 they cannot follow each other, 0 nothing tells.
  virtual int Follows(const LostFolderCluster& last, const LostFolderCluster& next) = 0;
  virtual bool Stopped() = 0;
};

// What both file systems' sources share: clusters the scan knows are passed over, and
// one search reads at most kFolderGapSearchBytes of clusters, a whole scan at most
// kFolderSearchScanBytes (counted in `searchBytes`, the scan's own).
class BoundedLostFolderSource : public LostFolderSource {
 public:
  BoundedLostFolderSource(uint32_t clusterSize, ClusterExtents& known, uint64_t& searchBytes,
                          std::function<bool()> stopped);
  uint64_t NextFree(uint64_t cluster, uint64_t end) final;
  bool MayRead() final { return m_read < m_reach && m_searchBytes < kFolderSearchScanBytes; }
  bool Stopped() final { return m_stopped(); }

 protected:
  // Whether the volume's own records mark the cluster free.
  virtual bool IsFree(uint64_t cluster) = 0;
  // Counts one cluster read against the bounds: a buffer for it, zeroed.
  std::vector<uint8_t> CountedCluster();
  // A cluster that holds no folder entries: no later search reads it again.
  void NotAFolder(uint64_t cluster) { m_known.Add(cluster, 1); }

 private:
  const uint32_t m_clusterSize;
  ClusterExtents& m_known;
  uint64_t& m_searchBytes;
  std::function<bool()> m_stopped;
  const uint64_t m_reach;  // clusters one search may read
  uint64_t m_read = 0;
};

class LostFolderChains {
 public:
  // A deleted folder that begins at `start`. As `claimant`, its chain is gone and it
  // takes further clusters; otherwise `start` is only known to be no further cluster.
  void Register(uint64_t start, bool claimant, LostFolderSource& source);
  // The walk of the folder that begins at `start` is over: it takes no further cluster.
  void Close(uint64_t start);
  // The cluster that follows `after` in the folder that begins at `start` (registered
  // as a claimant); 0 when none is found below `end`.
  uint64_t Next(uint64_t start, uint64_t after, uint64_t end, LostFolderSource& source);
  void Clear();

 private:
  struct Folder {
    uint64_t start = 0;
    uint64_t last = 0;
    bool open = true;  // takes further clusters
    LostFolderCluster info;  // of `last`
  };
  const LostFolderCluster& Info(uint64_t cluster, LostFolderSource& source);
  // The folder that takes `cluster` among those waiting for one; nullptr for none.
  Folder* Choose(uint64_t cluster, const LostFolderCluster& info, LostFolderSource& source);

  std::map<uint64_t, Folder> m_folders;           // by first cluster
  std::map<uint64_t, LostFolderCluster> m_read;   // folder clusters read
  std::set<uint64_t> m_waiting;                   // of them, those no folder took yet
  std::map<uint64_t, uint64_t> m_next;            // cluster -> the next one of its folder
  std::map<uint64_t, uint64_t> m_owner;           // further cluster -> first cluster of its folder
  ClusterExtents m_examined;                      // clusters looked at (read or passed over)
};

}  // namespace tovrel
