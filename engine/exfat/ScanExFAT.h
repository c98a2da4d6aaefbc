#pragma once
// Deleted-file scan and formatted scan of an exFAT volume. The deleted-file scan
// walks the folder tree from the root, into deleted folders too; the formatted scan
// sweeps every cluster as a folder cluster and walks every folder it meets there.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/coding/ByteReader.h"
#include "engine/disk/ClusterExtents.h"
#include "engine/disk/LostFolderChains.h"
#include "engine/disk/NSDeletedFileModel.h"
#include "engine/disk/VolumeScanner.h"

namespace tovrel {

class CExFATVolume;

class ScanExFAT : public CVolumeScanner {
 public:
  void scan(const std::string& BSDName, const std::string& ScanPath, const std::string& RootDir) override;
  void formattedScan(const std::string& BSDName, const std::string& RootDir) override;

  uint64_t FileRecordCount() const { return m_FileRecordCount; }
  uint64_t FindFileCount() const { return m_FindFileCount; }
  uint64_t IgnoreFileCount() const { return m_IgnoreFileCount; }

  // Walks one folder and, after it, its sub-folders. The result is not used.
  // Deleted: the folder's own entry is deleted (its chain, if any, is freed).
  bool intoDir(CExFATVolume& volume, uint32_t Cluster, std::wstring StartDir, bool IsRootDir, bool ParentDirIsDel,
               uint64_t FileSize, bool Contiguous, bool Formated, unsigned depth = 0, bool Deleted = false);

  void setProgress(uint64_t value, const std::wstring& CurrentDir);
  void setProgress(uint64_t value, uint64_t Total, const std::wstring& CurrentDir);

  // Deepest folder nesting a walk follows.
  static constexpr unsigned kMaxDepth = 1024;

 private:
  struct SubFolder {
    uint32_t cluster;
    std::wstring text;
    bool parentDeleted;
    uint64_t size;
    bool contiguous;
    bool deleted;
  };
  // How a deleted folder goes on past the clusters known at the start: its size may
  // have shrunk as its files were deleted before it, and its chain may be gone.
  enum class LostClusters {
    None,    // it does not
    Run,     // the clusters right after its run, while they hold its entries
    Search,  // its chain is gone: each further cluster is looked for among the free ones
  };
  // The clusters of a folder as the walk reads them.
  std::vector<uint32_t> FolderClusters(CExFATVolume& volume, uint32_t first, uint64_t size, bool contiguous,
                                       bool formatted, bool deleted, LostClusters& lost);
  // The next cluster of the deleted folder that begins at `start`, whose chain is gone,
  // after `after`: a free cluster past it that holds folder entries and that no other
  // such folder has a better claim on. 0 when none is found within the search's reach.
  uint32_t NextLostFolderCluster(CExFATVolume& volume, uint32_t start, uint32_t after);
  // Makes a deleted folder's set known to that search before any folder is walked: its
  // first cluster is no further cluster of another folder, a chain it still has is its
  // own, and a folder whose chain is gone takes further clusters.
  void NoteFolderSet(CExFATVolume& volume, const ByteReader& set);
  // Before a lost folder is searched further: walks the sub-folders whose sets lie in
  // the cluster just read and notes the data of its deleted files. True when the
  // folder's entries end in that cluster.
  bool PrewalkLostFolderCluster(CExFATVolume& volume, const ByteReader& cluster, uint32_t start,
                                const std::wstring& folderText, bool parentDeleted, unsigned depth);
  // A free cluster the scan knows no use of, holding folder entries.
  bool IsLostFolderCluster(CExFATVolume& volume, uint64_t cluster);
  // Notes the clusters of a deleted file set's data as known.
  void NoteDeletedData(CExFATVolume& volume, const ByteReader& set);
  // True when the set passes the tests every reported or entered set must pass.
  bool Plausible(CExFATVolume& volume, const ByteReader& set, const std::wstring& name) const;
  // The name of a file or folder set (deleted or not) that is Plausible; empty for any other.
  std::wstring PlausibleName(CExFATVolume& volume, const ByteReader& set, uint32_t kind) const;
  void Report(CExFATVolume& volume, const ByteReader& set, const std::wstring& name, const std::wstring& folderText,
              bool deleted, bool formatted);
  void Send(const NSDeletedFileModelPtr& model, uint32_t firstCluster, const std::wstring& folderText, bool formatted);
  // The deleted files held back until every deleted entry of the volume is known go
  // out, their figures counting the clusters other deleted entries take.
  void SendHeldFiles(CExFATVolume& volume);
  void ResetRun();

  uint64_t m_FileRecordCount = 0;
  uint64_t m_FindFileCount = 0;
  uint64_t m_IgnoreFileCount = 0;
  // Clusters reached by folder walks of a formatted scan: every folder cluster read
  // and the first cluster of every set reported or entered. Emptied at each scan.
  std::unordered_set<uint32_t> m_FindClusterList;
  // First clusters of the folders walked in this scan; a folder is walked once.
  std::unordered_set<uint32_t> m_VisitedFolders;
  // Clusters whose use this scan knows: folder clusters read, data of deleted files,
  // free clusters a search found to hold no folder entries.
  ClusterExtents m_KnownClusters;
  // Bytes the searches for lost folder clusters read in this scan.
  uint64_t m_LostSearchBytes = 0;
  // Which deleted folder each free folder cluster met belongs to.
  LostFolderChains m_LostChains;
  // Deleted files with a figure, held back in the deleted-file scan until the walk ends.
  struct HeldFile {
    NSDeletedFileModelPtr model;
    uint32_t first = 0;
    uint64_t size = 0;
    bool chained = false;
    std::wstring folderText;
  };
  std::vector<HeldFile> m_HeldFiles;
  // The deleted entries the deleted-file scan met: first cluster, size and whether
  // their entry says they had no chain.
  struct DeletedEntry {
    uint32_t first = 0;
    uint64_t size = 0;
    bool noFatChain = false;
  };
  std::vector<DeletedEntry> m_DeletedEntries;
};

std::unique_ptr<CVolumeScanner> MakeScanExFAT();

}  // namespace tovrel
