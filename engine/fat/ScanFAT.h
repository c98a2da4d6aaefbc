#pragma once
// Deleted-file and formatted scans of FAT16 (ScanFAT16) and FAT32 (ScanFAT32) volumes.
// The deleted-file scan walks the folder tree from the root, deleted folders included;
// the formatted scan reads every cluster as a folder cluster and files what it finds
// under "LostDir" folders of the mount folder.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "engine/disk/ClusterExtents.h"
#include "engine/disk/LostFolderChains.h"
#include "engine/fat/FATVolume.h"
#include "engine/disk/VolumeScanner.h"

namespace tovrel {

class ScanFATBase : public CVolumeScanner {
 public:
  void scan(const std::string& BSDName, const std::string& ScanPath, const std::string& RootDir) override;
  void formattedScan(const std::string& BSDName, const std::string& RootDir) override;

  // Counters of the last run: entries examined, files reported, and one never raised.
  uint64_t FileRecordCount() const { return m_FileRecordCount.load(); }
  uint64_t FindFileCount() const { return m_FindFileCount.load(); }
  uint64_t IgnoreFileCount() const { return m_IgnoreFileCount.load(); }

  // Deepest folder level the walk enters; deeper folders (or a loop) are not read.
  static constexpr unsigned kMaxFolderDepth = 128;

 protected:
  explicit ScanFATBase(FATType type) : m_Type(type) {}

 private:
  bool Is32() const { return m_Type == FATType::FAT32; }
  void ResetRun();
  bool intoFDT(CFATVolume& volume);
  bool intoDir(CFATVolumeBase& volume, uint32_t cluster, const std::wstring& dirText, bool isRootDir,
               bool parentDirIsDel, unsigned depth);
  // The next cluster of the deleted folder that begins at `start`, whose chain is gone,
  // after `after`: a free cluster past it that holds further entries of a folder and
  // that no other such folder has a better claim on. 0 when none is found within the
  // search's reach.
  uint32_t NextLostFolderCluster(CFATVolumeBase& volume, uint32_t start, uint32_t after);
  // Makes the deleted folders whose first entries `entries` (count of them from
  // `from`) lists known to the search for lost folder clusters before any is walked.
  void RegisterLostFolders(CFATVolumeBase& volume, const ByteReader& entries, uint64_t from, uint64_t count);
  // Reports the files a formatted folder cluster (the second half of `entries`) lists.
  void ReportFormattedFiles(CFATVolumeBase& volume, const ByteReader& entries, uint32_t per,
                            const std::wstring& folderText);
  // The first cluster of the topmost folder a formatted folder cluster climbs to by its
  // ".." entries (0 when it has none), the names passed on the way put before `relative`.
  uint32_t LostFolderTop(CFATVolumeBase& volume, const ByteReader& entries, uint32_t per, std::wstring& relative);
  uint32_t FindParentDir(CFATVolumeBase& volume, uint32_t intoCluster, uint32_t subCluster, std::wstring& sourcePath);
  static bool InFileTimeRange(const _FAT32DirEntry* entry);
  void setProgress(uint64_t value, const std::wstring& currentDir);
  void setProgress(uint64_t value, uint64_t total, const std::wstring& currentDir);

  // The deleted-file scan's handling of one file entry and one folder entry.
  void FileEntry(CFATVolumeBase& volume, const ByteReader& entries, int64_t index, const _FAT32DirEntry& e,
                 const std::wstring& dirText, bool parentDirIsDel, uint16_t& rememberedHigh);
  void FolderEntry(CFATVolumeBase& volume, const ByteReader& entries, int64_t index, const _FAT32DirEntry& e,
                   const std::wstring& dirText, bool parentDirIsDel, unsigned depth);
  // Name shown for an entry: the long name, else the short name; nullopt when the
  // name does not convert.
  std::optional<std::string> ReportName(CFATVolumeBase& volume, const ByteReader& entries, int64_t index,
                                        const _FAT32DirEntry& e, bool shortNameAsUtf8Only) const;
  NSDeletedFileModelPtr MakeModel(const std::string& name, const std::wstring& dirText, const _FAT32DirEntry& e,
                                  uint64_t startCluster, int64_t perRecoverSuccess) const;
  void Send(const NSDeletedFileModelPtr& model);
  void Report(const std::string& name, const std::wstring& dirText, const _FAT32DirEntry& e, uint64_t startCluster,
              int64_t perRecoverSuccess);
  // The deleted files held back until every deleted entry of the volume is known go
  // out, their figures counting the clusters other deleted entries take.
  void SendHeldFiles(CFATVolumeBase& volume);

  const FATType m_Type;
  std::atomic<uint64_t> m_FileRecordCount{0};
  std::atomic<uint64_t> m_FindFileCount{0};
  std::atomic<uint64_t> m_IgnoreFileCount{0};
  // Folder clusters walked in this run: each is read once, so a folder entry that
  // points back at an ancestor (or anywhere already read) ends there.
  std::unordered_set<uint32_t> m_VisitedFolders;
  // Clusters whose use this run knows: folder clusters read, data of deleted files
  // listed with all their clusters free, free clusters a search found to hold no
  // folder entries.
  ClusterExtents m_KnownClusters;
  // Bytes the searches for lost folder clusters read in this run.
  uint64_t m_LostSearchBytes = 0;
  // Which deleted folder each free folder cluster met belongs to.
  LostFolderChains m_LostChains;
  // A deleted entry met (file or folder): its first cluster, the clusters it needs (a
  // folder's first one alone: its size is not kept), its size, write time and name as
  // stored (the same in each entry of a file moved to another folder), and the later of
  // its creation and write times, which tells which of two entries was written later.
  struct DeletedEntry {
    uint64_t first = 0;
    uint64_t clusters = 0;
    uint32_t size = 0;
    uint32_t written = 0;  // write date << 16 | write time
    uint32_t latest = 0;   // 0: no time stored
    size_t name = 0;       // hash of the name shown (long, else short)
    static DeletedEntry Of(const _FAT32DirEntry& e, uint64_t first, uint64_t clusters, const std::wstring& name);
    auto File() const { return std::tuple(first, clusters, size, written, name); }
  };
  std::vector<DeletedEntry> m_DeletedEntries;
  // Deleted files read from the free clusters after their first one: held back until
  // the walk ends, when all deleted entries and the clusters they take are known.
  struct HeldFile {
    NSDeletedFileModelPtr model;
    DeletedEntry entry;
    uint32_t whole = 100;
  };
  std::vector<HeldFile> m_HeldFiles;
};

class ScanFAT16 final : public ScanFATBase {
 public:
  ScanFAT16() : ScanFATBase(FATType::FAT16) {}
};

class ScanFAT32 final : public ScanFATBase {
 public:
  ScanFAT32() : ScanFATBase(FATType::FAT32) {}
};

std::unique_ptr<CVolumeScanner> MakeScanFAT16();
std::unique_ptr<CVolumeScanner> MakeScanFAT32();

}  // namespace tovrel
