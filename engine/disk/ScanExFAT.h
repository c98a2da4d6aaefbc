#pragma once
// Deleted-file scan and formatted scan of an exFAT volume. The deleted-file scan
// walks the folder tree from the root, into deleted folders too; the formatted scan
// sweeps every cluster as a folder cluster and walks every folder it meets there.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/disk/ByteReader.h"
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
  bool intoDir(CExFATVolume& volume, uint32_t Cluster, std::wstring StartDir, bool IsRootDir, bool ParentDirIsDel,
               uint64_t FileSize, bool Contiguous, bool Formated, unsigned depth = 0);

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
  };
  // The clusters of a folder as the walk reads them.
  std::vector<uint32_t> FolderClusters(CExFATVolume& volume, uint32_t first, uint64_t size, bool contiguous,
                                       bool formatted);
  // True when the set passes the tests every reported or entered set must pass.
  bool Plausible(CExFATVolume& volume, const ByteReader& set, const std::wstring& name) const;
  void Report(CExFATVolume& volume, const ByteReader& set, const std::wstring& name, const std::wstring& folderText,
              bool deleted, bool formatted);
  void ResetRun();

  uint64_t m_FileRecordCount = 0;
  uint64_t m_FindFileCount = 0;
  uint64_t m_IgnoreFileCount = 0;
  // Clusters reached by folder walks of a formatted scan: every folder cluster read
  // and the first cluster of every set reported or entered. Emptied at each scan.
  std::unordered_set<uint32_t> m_FindClusterList;
  // First clusters of the folders walked in this scan; a folder is walked once.
  std::unordered_set<uint32_t> m_VisitedFolders;
};

}  // namespace tovrel
