#pragma once
// Read-only FAT16 (CFATVolume) and FAT32 (CFAT32Volume) volume parsers: geometry from
// the boot sector, single FAT entries through one cached page, clusters, chains,
// short and long names, entry times, recoverability and folder lookup by path.
// Each object opens its own descriptor on the device and closes it when destroyed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coding/ByteReader.h"
#include "engine/disk/DeletedClusters.h"
#include "engine/disk/Result.h"
#include "engine/disk/TextConvert.h"
#include "engine/fat/FATLayout.h"

namespace tovrel {

inline constexpr uint32_t kFATClusterNone = 0xFFFFFFFF;
// Recoverability shown at most for a deleted file whose beginning may be another
// file's.
inline constexpr uint32_t kFATTakenStartCeiling = 50;

enum class FATType { FAT16, FAT32 };

// Geometry of an accepted boot sector; all offsets are bytes from the volume start.
struct FATGeometry {
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t reservedSectors = 0;
  uint32_t fatCount = 0;
  uint32_t rootEntryCount = 0;  // FAT16 fixed root table
  uint32_t totalSectors = 0;
  uint32_t sectorsPerFat = 0;
  uint32_t rootCluster = 0;  // FAT32
  uint32_t clusterSize = 0;
  uint32_t totalClusters = 0;  // total sectors / sectors per cluster, whole volume
  uint64_t fatOffset = 0;
  uint64_t fat2Offset = 0;
  uint64_t rootDirOffset = 0;  // FAT16
  uint64_t dataOffset = 0;     // cluster 2
};

// Checks and decodes a 512-byte boot sector of the given type; nullopt when refused.
Result<FATGeometry> ParseFATBootSector(const ByteReader& sector, FATType type);

// Long name spelled by the run of long-name entries in front of entry `index` of an
// entry array, nearest first; empty when there is none. Surrogate pairs are joined;
// a unit of a pair that lacks its other half reads as U+FFFD.
std::wstring FATLongFileName(const ByteReader& entries, int64_t index);

// Plausibility of an entry's dates and times, as the formatted scan tests them.
bool FATEntryTimesPlausible(const _FAT32DirEntry& e);

// What a cluster holds when read as a folder cluster: the first cluster of a folder
// (its "." entry names the cluster itself), a further cluster of a folder (nothing but
// well-formed entries, no dot entries), or anything else. `ended` when its entries
// end inside it (an end entry followed by zeros only).
struct FATFolderCluster {
  enum Kind { Other, FolderStart, Continuation } kind = Other;
  bool ended = false;
};
FATFolderCluster ClassifyFATFolderCluster(const ByteReader& cluster, uint32_t clusterNumber, uint32_t totalClusters,
                                          FATType type);

class CFATVolumeBase {
 public:
  CFATVolumeBase(const CFATVolumeBase&) = delete;
  CFATVolumeBase& operator=(const CFATVolumeBase&) = delete;
  virtual ~CFATVolumeBase();

  FATType Type() const { return m_Type; }
  bool Is32() const { return m_Type == FATType::FAT32; }

  // Opens the device and checks its boot sector; false (and nothing open) when refused
  // or when a descriptor is open already.
  bool OpenVolume(const std::string& BSDName);
  virtual uint64_t GetVolumeOffset() const { return 0; }

  // FAT entry of a cluster (FAT32 entries unmasked).
  bool ReadFAT(uint32_t cluster, uint32_t& entry);
  // Reads byteCount bytes from the start of a cluster (>= 2); false unless all arrive.
  bool ReadCluster(uint64_t cluster, void* buffer, uint32_t byteCount);
  // Follows the chain from `first`; fileSize bounds it (0 = bounded by the volume's
  // cluster count only). false (list emptied) on a broken chain or a loop.
  bool GetFileClusterList(uint32_t first, std::vector<uint32_t>& list, uint64_t fileSize);
  // How many of the clusters first .. first + count - 1 are free (FAT entry 0).
  uint64_t FreeClustersFrom(uint64_t first, uint64_t count);
  // Where the `count` clusters of a deleted file from `first` on lie: the free clusters
  // from there, passing over those in use (its chain is gone); see PlaceDeletedData.
  DeletedClusters DeletedData(uint64_t first, uint64_t count, bool wantRuns = true);
  // Recoverability in percent of a deleted file's `count` clusters from `first` on (see
  // DeletedFigure), `claimed` of them taken by other deleted entries too. A first
  // cluster in use is another file's now: the file's beginning is lost, and it is shown
  // at most at kFATTakenStartCeiling.
  uint32_t DeletedFileFigure(uint64_t first, uint64_t count, uint64_t claimed, uint32_t whole);
  // Recoverability of an entry in percent; for a deleted entry see DeletedFileFigure (no
  // other entry's clusters counted: the scan knows those).
  uint32_t ParsePerRecoverSuccess(const _FAT32DirEntry& e);
  // 8.3 name as stored (bytes unconverted), in lower case where the entry's case flags
  // say so, deleted mark shown as '_'. Only shown for an entry without a long name.
  std::string GetShortFileName(const _FAT32DirEntry& e) const;
  std::wstring GetLongFileName(const ByteReader& entries, int64_t index) const { return FATLongFileName(entries, index); }
  // The entry's long name, else its short name.
  std::wstring GetEntryName(const ByteReader& entries, int64_t index, const _FAT32DirEntry& e) const {
    std::wstring name = FATLongFileName(entries, index);
    return name.empty() ? s2ws(GetShortFileName(e)) : name;
  }
  std::string GetFileDateTime(uint16_t date, uint16_t time) const { return FATFileDateTime(date, time); }
  // First cluster of the folder a path below m_RootDir names; kFATClusterNone when none.
  uint32_t GetClusterIndexFromPath(const wchar_t* path);

  // No chain holds more clusters than the volume has: a longer one loops.
  uint32_t ChainLimit() const { return m_TotalClusters; }

  // Whether an entry's data can lie in the data area the boot sector describes: a
  // first cluster inside it (any, for an empty file) and no more clusters than it has.
  bool PossibleData(uint64_t first, uint64_t size) const;
  // Whether the boot sector describes a data area longer than the device holds (a
  // cut-off image or a partition shorter than its volume): what lies past the device's
  // end cannot be read.
  bool CutShort() const { return m_CutShort; }

  // Why the volume did not open (code None once it did).
  const EngineError& OpenError() const { return m_OpenError; }

  std::string m_DevicePath;
  std::wstring m_RootDir;
  bool m_bOpened = false;
  int m_fd = -1;
  EngineError m_OpenError;
  uint32_t m_SectorSize = 0;
  uint32_t m_ReservedSectors = 0;
  uint32_t m_RootEntryCount = 0;
  uint32_t m_ClusterSize = 4096;
  uint32_t m_RootCluster = 0;
  uint32_t m_SectorsPerFat = 0;
  uint32_t m_SectorsPerCluster = 0;
  uint32_t m_TotalSectors = 0;
  uint32_t m_TotalClusters = 0;  // total sectors / sectors per cluster, at most what the device holds
  uint32_t m_DataClusters = 0;   // clusters of the data area as the boot sector describes it
  uint8_t m_FatCount = 0;
  uint64_t m_RootDirOffset = 0;
  uint64_t m_FatOffset = 0;
  uint64_t m_Fat2Offset = 0;
  uint64_t m_DataOffset = 0;

 protected:
  CFATVolumeBase(FATType type, const std::string& BSDName, const std::wstring& RootDir);
  // One path step: the first cluster of the entry named `name` in a folder.
  uint32_t FindInFolder(uint32_t cluster, const std::wstring& name, bool upperCase);
  // FAT16 root table: the raw entries, and one path step in it.
  std::optional<std::vector<uint8_t>> ReadRootTable(uint32_t& count);
  uint32_t FindInRootTable(const std::wstring& name);

 private:
  void Close();

  FATType m_Type;
  bool m_CutShort = false;
  // One cached page of the first FAT; m_FatPageValid says whether it holds one.
  uint8_t m_FatPage[4096] = {};
  uint32_t m_FatPageIndex = 0;
  uint32_t m_FatPageLength = 0;
  bool m_FatPageValid = false;
};

// FAT16: fixed root table between the FATs and cluster 2.
class CFATVolume : public CFATVolumeBase {
 public:
  CFATVolume(const std::string& BSDName, const std::wstring& RootDir);
  // The whole root table as raw entries; nullopt when it cannot be read.
  std::optional<std::vector<uint8_t>> ReadFDTData(uint32_t& count);
  // One path step in the root table (searchRoot) or in the folder at `cluster`.
  uint32_t FATFindSubDir(bool searchRoot, uint32_t cluster, const std::wstring& name);
};

// FAT32: the root folder is a cluster chain from m_RootCluster.
class CFAT32Volume : public CFATVolumeBase {
 public:
  CFAT32Volume(const std::string& BSDName, const std::wstring& RootDir);
  uint32_t FAT32FindSubDir(uint32_t cluster, const std::wstring& name);
};

std::unique_ptr<CFATVolumeBase> OpenFATVolume(FATType type, const std::string& BSDName, const std::wstring& RootDir);

}  // namespace tovrel
