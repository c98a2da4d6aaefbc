#pragma once
// Read-only parser of an exFAT volume: geometry from the boot sector, FAT entries
// through a one-page cache, clusters, cluster chains, and the decoding of file entry
// sets. Opens its device itself (read-only) and closes it when destroyed; made on
// the stack by the scan or read that uses it.
//
// A "set" is a ByteReader that starts at the file entry of an entry set and ends
// where the caller's read window ends, so nothing of a set is read past the bytes
// the caller holds.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/disk/DeletedClusters.h"
#include "engine/disk/Result.h"
#include "platform/coding/ByteReader.h"

namespace tovrel {

// Entry kinds of GetEntryType.
namespace exfat_kind {
inline constexpr uint32_t kEnd = 0;
inline constexpr uint32_t kUnused = 1;
inline constexpr uint32_t kAllocationBitmap = 257;
inline constexpr uint32_t kUpcaseTable = 258;
inline constexpr uint32_t kVolumeLabel = 259;
inline constexpr uint32_t kFolder = 260;
inline constexpr uint32_t kDeletedFolder = 261;
inline constexpr uint32_t kFile = 287;
inline constexpr uint32_t kDeletedFile = 288;
inline constexpr uint32_t kNone = 0xFFFFFFFF;
}  // namespace exfat_kind

class CExFATVolume {
 public:
  static constexpr uint32_t kNoCluster = 0xFFFFFFFF;
  static constexpr uint32_t kNoFatPage = 0xFFFFFFFF;

  CExFATVolume(const std::string& BSDName, const std::wstring& RootDir);
  virtual ~CExFATVolume();
  CExFATVolume(const CExFATVolume&) = delete;
  CExFATVolume& operator=(const CExFATVolume&) = delete;

  bool OpenVolume(const std::string& BSDName);
  virtual uint64_t GetVolumeOffset() const { return 0; }

  bool ReadFAT(uint32_t cluster, uint32_t& entry);
  bool ReadCluster(uint32_t cluster, void* buffer, uint64_t byteCount);
  // Follows the FAT chain from `first`; size 0 = no size bound. The walk is always
  // bounded by the volume's cluster count.
  bool GetFileClusterList(uint32_t first, std::vector<uint32_t>& list, uint64_t size);
  // Clusters a size needs (rounded up); 0 for size 0.
  uint64_t ClustersForSize(uint64_t size) const;
  // True for a cluster number of the heap (2 .. cluster count + 1).
  bool IsHeapCluster(uint64_t cluster) const;

  uint32_t ParsePerRecoverSuccess(const ByteReader& set);
  // Recoverability of a deleted file's data (see DeletedFigure): along its chain while
  // the chain holds, else from the free clusters after its first one. Data whose entry
  // says it had a chain (`chained`: it was not one run) read without that chain is
  // never whole. `assumed`: the clusters the deleted entries of the volume take; those
  // other entries take too count half (SharedFigure).
  uint32_t DeletedDataFigure(uint32_t first, uint64_t size, bool chained, AssumedClusters& assumed);
  // Adds to `assumed` the clusters a deleted entry takes: its chain while that holds
  // (unless its entry says it had none), else the free clusters in a row from its first.
  void AddAssumedClusters(AssumedClusters& assumed, uint32_t first, uint64_t size, bool noFatChain);
  // Whether an entry's data can lie in the cluster heap the boot sector describes: a
  // first cluster inside it (any, for empty data) and no more clusters than it has.
  bool PossibleData(uint64_t first, uint64_t size) const;
  // Whether the boot sector describes a heap longer than the device holds.
  bool CutShort() const { return m_VolumeClusterCount > m_ClusterCount; }

  // Finds the allocation bitmap's clusters from the root folder's bitmap entry, once;
  // the answer (a failure with its reason) stays for the volume's life.
  const Status& LocateBitmap();
  // Whether the allocation bitmap marks a heap cluster free. False also when the
  // bitmap cannot be found or read: nothing is then known to be free.
  bool IsClusterFree(uint64_t cluster);
  // The FAT chain of deleted data, when it still holds: every link in the heap and
  // free in the bitmap, exactly as many clusters as `size` needs. False (list
  // emptied) otherwise.
  bool GetFreeChain(uint32_t first, uint64_t size, std::vector<uint32_t>& list);
  // Where deleted data whose chain is gone lies: from `first` on, the clusters the
  // allocation bitmap marks free (the FAT entry 0 when the bitmap cannot be used),
  // passing over those in use, until `size` is reached; see PlaceDeletedData.
  DeletedClusters DeletedData(uint32_t first, uint64_t size, bool wantRuns = true);

  // Decoding of entries and sets; a set reader that is too short gives the null result.
  static uint32_t GetEntryType(const ByteReader& entry);
  static uint8_t GetFileMetaNums(const ByteReader& set);
  static uint64_t GetFileSize(const ByteReader& set);
  static uint8_t GetFileFlag(const ByteReader& set);
  static uint32_t GetFileClu0(const ByteReader& set);
  static uint8_t GetStreamType(const ByteReader& set);
  static std::wstring GetFileName(const ByteReader& set, uint32_t secondaryCount);
  static std::string GetFileDateTime(const ByteReader& set, int timestamp);

  // Whether a cluster read from free space holds folder entries: entry sets of known
  // kinds (at least one file or folder set), a set begun in the cluster before allowed
  // at its start. `ended` when the entries end inside it (an end entry, zeros after).
  struct FolderCluster {
    bool folder = false;
    bool ended = false;
  };
  static FolderCluster ClassifyFolderCluster(const ByteReader& cluster);

  uint32_t GetClusterIndexFromPath(const std::wstring* path) const;

  std::string m_DevicePath;
  std::wstring m_RootDir;
  bool m_bOpened = false;
  int m_fd = -1;
  uint16_t m_SectorSize = 0;
  uint32_t m_ClusterSize = 4096;
  uint32_t m_ClusterCount = 0;        // clusters of the heap the device holds
  uint32_t m_VolumeClusterCount = 0;  // clusters of the heap the boot sector describes
  uint32_t m_RootCluster = 0;
  uint32_t m_FatLength = 0;
  uint64_t m_FatOffset = 0;
  uint64_t m_HeapOffset = 0;
  std::array<uint8_t, 4096> m_FatPage{};
  uint32_t m_FatPageIndex = kNoFatPage;
  // Why the volume did not open (code None once it did).
  const EngineError& OpenError() const { return m_OpenError; }
  EngineError m_OpenError;

 private:
  void Close();
  Status FindBitmap();

  // Allocation bitmap: whether it was found (empty until first use), its clusters in
  // order, and one cached cluster of it.
  std::optional<Status> m_Bitmap;
  std::vector<uint32_t> m_BitmapClusters;
  uint64_t m_BitmapLength = 0;
  std::vector<uint8_t> m_BitmapPage;
  uint64_t m_BitmapPageIndex = UINT64_MAX;
};

struct ExFATGeometry {
  uint16_t sectorSize = 0;
  uint32_t clusterSize = 0;
  uint32_t clusterCount = 0;        // the heap's clusters that lie on the device
  uint32_t volumeClusterCount = 0;  // as the boot sector gives it
  uint32_t rootCluster = 0;
  uint32_t fatLength = 0;
  uint64_t fatOffset = 0;
  uint64_t heapOffset = 0;
};
// Checks a boot sector against a device of `deviceSize` bytes (0: unknown) and gives
// its geometry, or the reason for refusing it. Pure, for the tests and the fuzzer.
Result<ExFATGeometry> ParseExFATBootSector(const ByteReader& boot, uint64_t deviceSize);

}  // namespace tovrel
