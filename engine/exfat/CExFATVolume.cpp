/*
 * Turns the boot sector of an exFAT device into a checked geometry, then answers questions about
 * clusters, chains and deleted data from it. Opening copies the geometry into the members, and the
 * cluster arithmetic and device reads depend on those values, so a successful open has to come
 * first. Chain walks go through the cached FAT page, and free-space tests go through the
 * allocation bitmap, which is located on first use and read one cluster at a time. The estimates
 * for deleted files combine both: the old chain if it is intact and free, otherwise the free
 * clusters from the first one on. Both caches change during lookups without any locking, so one
 * object must not be used by several threads at once.
 */
#include "engine/exfat/CExFATVolume.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/disk/EngineLog.h"
#include "engine/disk/TextConvert.h"
#include "engine/exfat/ExFATLayout.h"
#include "platform/device/Device.h"

namespace tovrel {

using namespace exfat;

// Identity is checked before anything else, so a foreign volume gives NotThisFileSystem, while
// BadField and BadRelation mean an exFAT volume with unusable values. Later code divides by the
// cluster size and indexes the FAT without repeating these checks.
Result<ExFATGeometry> ParseExFATBootSector(const ByteReader& boot, uint64_t deviceSize) {
  using R = Result<ExFATGeometry>;
  if (!boot.has(0, sizeof(BootSector)))
    return R::Fail(ErrorCode::NotThisFileSystem, "boot sector shorter than 512 bytes");
  if (!boot.equals(offsetof(BootSector, fileSystemName), kFileSystemName, sizeof(kFileSystemName)))
    return R::Fail(ErrorCode::NotThisFileSystem, "file-system name is not EXFAT");
  if (boot.u16le_or(offsetof(BootSector, bootSignature)) != kBootSignature)
    return R::Fail(ErrorCode::NotThisFileSystem, "boot signature is not 0xAA55");
  const uint8_t fats = boot.u8or(offsetof(BootSector, numberOfFats));
  if (fats != 1)
    return R::Fail(ErrorCode::BadField, fats == 2 ? "two FATs (TexFAT) are not supported" : "number of FATs is not 1");
  const unsigned sectorShift = boot.u8or(offsetof(BootSector, bytesPerSectorShift));
  const unsigned clusterShift = boot.u8or(offsetof(BootSector, sectorsPerClusterShift));
  if (sectorShift < kMinBytesPerSectorShift || sectorShift > kMaxBytesPerSectorShift)
    return R::Fail(ErrorCode::BadField, "bytes-per-sector shift outside 9..12");
  // The sum is the shift of the whole cluster: 9 + 16 = 25 gives 32 MiB. Checking it here also
  // keeps the shift that computes clusterSize within 64 bits.
  if (sectorShift + clusterShift > kMaxClusterShift) return R::Fail(ErrorCode::BadField, "cluster size above 32 MiB");
  const uint32_t clusterCount = boot.u32le_or(offsetof(BootSector, clusterCount));
  if (clusterCount == 0) return R::Fail(ErrorCode::BadField, "cluster count is 0");
  // Cluster numbers start at 2, so the highest one is clusterCount + 1, and that must not exceed
  // kFatLastNext.
  if (clusterCount > kFatLastNext - 1) return R::Fail(ErrorCode::BadField, "cluster count above the FAT's range");

  const uint64_t sectorSize = uint64_t(1) << sectorShift;
  const uint64_t clusterSize = sectorSize << clusterShift;
  // Sector counts are widened before multiplying: a 32-bit count times 4096 would overflow 32
  // bits.
  const uint64_t fatOffset = uint64_t(boot.u32le_or(offsetof(BootSector, fatOffset))) * sectorSize;
  const uint32_t fatLength = boot.u32le_or(offsetof(BootSector, fatLength));
  const uint64_t fatBytes = uint64_t(fatLength) * sectorSize;
  const uint64_t heapOffset = uint64_t(boot.u32le_or(offsetof(BootSector, clusterHeapOffset))) * sectorSize;
  if (fatOffset < sectorSize) return R::Fail(ErrorCode::BadRelation, "FAT overlaps the boot sector");
  // Each FAT entry takes 4 bytes and two entries precede the heap. A heap of 1000 clusters needs
  // 1002 entries, or 4008 bytes, which fit in 8 sectors of 512.
  if (fatBytes / 4 < uint64_t(clusterCount) + 2)
    return R::Fail(ErrorCode::BadRelation, "FAT too short for the cluster count");
  // Half-open range test, so a heap that starts exactly where the FAT ends passes, as does one
  // lying wholly before it.
  if (heapOffset < fatOffset + fatBytes && fatOffset < heapOffset + uint64_t(clusterCount) * clusterSize)
    return R::Fail(ErrorCode::BadRelation, "FAT overlaps the cluster heap");

  uint64_t usableClusters = clusterCount;
  if (deviceSize != 0) {
    if (!RangeInside(fatOffset, fatBytes, deviceSize)) return R::Fail(ErrorCode::BadRelation, "FAT outside the device");
    if (heapOffset >= deviceSize) return R::Fail(ErrorCode::BadRelation, "cluster heap outside the device");
    // A volume longer than its device (a cut-off image) keeps the clusters it holds.
    usableClusters = std::min<uint64_t>(usableClusters, (deviceSize - heapOffset) / clusterSize);
    if (usableClusters == 0) return R::Fail(ErrorCode::BadRelation, "no whole cluster on the device");
  }
  ExFATGeometry g;
  g.sectorSize = static_cast<uint16_t>(sectorSize);
  g.clusterSize = static_cast<uint32_t>(clusterSize);
  g.clusterCount = static_cast<uint32_t>(usableClusters);
  g.volumeClusterCount = clusterCount;
  g.rootCluster = boot.u32le_or(offsetof(BootSector, firstClusterOfRootDirectory));
  g.fatLength = fatLength;
  g.fatOffset = fatOffset;
  g.heapOffset = heapOffset;
  return g;
}

// A failed open does not throw; the object exists with m_bOpened false and the reason in
// OpenError.
CExFATVolume::CExFATVolume(const std::string& BSDName, const std::wstring& RootDir) : m_RootDir(RootDir) {
  if (OpenVolume(BSDName)) m_FatPage.fill(0);
}

CExFATVolume::~CExFATVolume() { Close(); }

void CExFATVolume::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool CExFATVolume::OpenVolume(const std::string& BSDName) {
  // A volume that is already open keeps its device and geometry; the second call just returns
  // false.
  if (m_fd >= 0) return false;
  m_DevicePath = device::DevicePath(BSDName).value_or(std::string());
  m_fd = device::OpenReadOnly(BSDName);
  if (m_fd < 0) {
    m_OpenError = {ErrorCode::NoAccess, "device does not open"};
    LogVolumeRefusal("CExFATVolume", BSDName, m_OpenError);
    return false;
  }
  uint8_t sector[sizeof(BootSector)];
  // An unknown geometry passes size 0, which skips the checks against the device's end but keeps
  // those between the fields.
  const auto geometry = device::QueryGeometry(m_fd);
  const Result<ExFATGeometry> g =
      device::ReadAt(m_fd, sector, sizeof(sector), 0) == int64_t(sizeof(sector))
          ? ParseExFATBootSector(ByteReader(sector, sizeof(sector)), geometry ? geometry->size : 0)
          : Result<ExFATGeometry>::Fail(ErrorCode::NoAccess, "boot sector does not read");
  if (!g) {
    m_OpenError = g.error();
    LogVolumeRefusal("CExFATVolume", m_DevicePath, m_OpenError);
    Close();
    m_bOpened = false;
    return false;
  }
  m_SectorSize = g->sectorSize;
  m_ClusterSize = g->clusterSize;
  m_ClusterCount = g->clusterCount;
  m_VolumeClusterCount = g->volumeClusterCount;
  if (CutShort()) EngineLog("【日志】%s: the volume runs past the end of the device\n", m_DevicePath.c_str());
  m_RootCluster = g->rootCluster;
  m_FatLength = g->fatLength;
  m_FatOffset = g->fatOffset;
  m_HeapOffset = g->heapOffset;
  // No page counts as cached after an open, so the first ReadFAT goes to the device.
  m_FatPageIndex = kNoFatPage;
  m_bOpened = true;
  m_OpenError = {};
  return true;
}

bool CExFATVolume::IsHeapCluster(uint64_t cluster) const {
  // The sum is taken in 64 bits so that it cannot wrap. A count of 100 admits clusters 2 to 101.
  return cluster >= kFirstCluster && cluster < uint64_t(m_ClusterCount) + kFirstCluster;
}

uint64_t CExFATVolume::ClustersForSize(uint64_t size) const {
  // Rounds up without adding to size first, which could overflow near UINT64_MAX. With 4096-byte
  // clusters, 4097 bytes need 2.
  return size / m_ClusterSize + (size % m_ClusterSize ? 1 : 0);
}

// One cached page of 4096 bytes holds 1024 entries. Cluster 5000 is entry 904 of page 4, at byte
// 3616 of that page. On failure entry keeps its old value, so callers must test the result before
// using it.
bool CExFATVolume::ReadFAT(uint32_t cluster, uint32_t& entry) {
  if (m_fd < 0 || !m_bOpened) return false;
  // Entries 0 and 1 are the media descriptor and a filler; the rest map the heap.
  if (uint64_t(cluster) >= uint64_t(m_ClusterCount) + kFirstCluster) return false;
  const uint32_t page = cluster / 1024;
  if (page != m_FatPageIndex) {
    const uint64_t fatBytes = uint64_t(m_FatLength) * m_SectorSize;
    const uint64_t pageStart = uint64_t(page) * m_FatPage.size();
    if (pageStart >= fatBytes) return false;
    // The FAT need not fill its last page: 9 sectors of 512 bytes leave 512 bytes for page 1.
    // Asking for a full page there would read past the FAT.
    const uint64_t want = std::min<uint64_t>(m_FatPage.size(), fatBytes - pageStart);
    m_FatPage.fill(0);
    if (device::ReadAt(m_fd, m_FatPage.data(), want, GetVolumeOffset() + m_FatOffset + pageStart) != int64_t(want)) {
      m_FatPageIndex = kNoFatPage;  // never leave a cleared page looking cached
      return false;
    }
    m_FatPageIndex = page;
  }
  const auto value = ByteReader(m_FatPage.data(), m_FatPage.size()).u32le((cluster % 1024) * 4);
  if (!value) return false;
  entry = *value;
  return true;
}

// The buffer must hold byteCount bytes, which may be less than a cluster when only its start is
// needed. A short read counts as failure, though the buffer may already have been partly written.
bool CExFATVolume::ReadCluster(uint32_t cluster, void* buffer, uint64_t byteCount) {
  if (cluster < kFirstCluster || !buffer || byteCount == 0 || m_fd < 0 || !m_bOpened) return false;
  if (!IsHeapCluster(cluster)) return false;
  // The heap's first cluster is number 2, so cluster 2 lies at m_HeapOffset itself.
  const uint64_t offset = GetVolumeOffset() + m_HeapOffset + uint64_t(cluster - kFirstCluster) * m_ClusterSize;
  return device::ReadAt(m_fd, buffer, byteCount, offset) == int64_t(byteCount);
}

// The list is replaced, not extended, and is empty whenever the result is false. True alone does
// not promise a full chain: the list can be shorter than size needs, so FindBitmap, GetFreeChain
// and ParsePerRecoverSuccess also compare its length.
bool CExFATVolume::GetFileClusterList(uint32_t first, std::vector<uint32_t>& list, uint64_t size) {
  list.clear();
  if (!IsHeapCluster(first)) return false;
  const uint64_t expected = size ? ClustersForSize(size) : 0;
  if (size && expected > m_ClusterCount) return false;
  list.push_back(first);
  uint32_t current = first;
  for (;;) {
    uint32_t v = 0;
    if (!ReadFAT(current, v)) return !list.empty();
    if (v == kFatEndOfChain) return true;
    // A next cluster outside the heap, a one-link loop, a chain longer than its size
    // or than the heap itself (a longer loop) are all broken chains.
    if (v < kFirstCluster || v > kFatLastNext || !IsHeapCluster(v) || v == current) {
      list.clear();
      return false;
    }
    list.push_back(v);
    // This is what ends longer loops: with 5 leading to 6 and back to 5, and a size that needs 3
    // clusters, the fourth link fails the walk. Without a size, the heap's cluster count is the
    // limit.
    if ((size && list.size() > expected) || list.size() > m_ClusterCount) {
      list.clear();
      return false;
    }
    current = v;
  }
}

const Status& CExFATVolume::LocateBitmap() {
  // Failures are kept too, so a call made before the volume is open would fix the answer as a
  // failure.
  if (!m_Bitmap) m_Bitmap = FindBitmap();
  return *m_Bitmap;
}

Status CExFATVolume::FindBitmap() {
  std::vector<uint8_t> root(m_ClusterSize);
  if (!ReadCluster(m_RootCluster, root.data(), root.size()))
    return Status::Fail(ErrorCode::Damaged, "root folder does not read");
  const ByteReader entries(root.data(), root.size());
  for (uint64_t at = 0; at + kEntrySize <= root.size(); at += kEntrySize) {
    const uint8_t type = entries.u8or(at);
    if (type == 0) break;
    // The first bitmap; a second one (flag bit 0) belongs to TexFAT, refused already.
    if (type != kTypeAllocationBitmap || (entries.u8or(at + 1) & 1)) continue;
    const uint32_t first = entries.u32le_or(at + offsetof(AllocationBitmapEntry, firstCluster));
    const uint64_t length = entries.u64le_or(at + offsetof(AllocationBitmapEntry, dataLength));
    // One bit per cluster, rounded up to whole bytes: 1001 clusters need 126 bytes.
    if (length < (uint64_t(m_ClusterCount) + 7) / 8)
      return Status::Fail(ErrorCode::BadRelation, "allocation bitmap shorter than the cluster count");
    const uint64_t n = ClustersForSize(length);
    std::vector<uint32_t> list;
    // When the FAT does not give a chain of the right length, the bitmap is taken as one
    // contiguous run from its first cluster. The run stops at the heap's end, so an absurd length
    // cannot grow the list beyond the heap.
    if (!GetFileClusterList(first, list, length) || list.size() != n) {
      list.clear();
      for (uint64_t i = 0; i < n && IsHeapCluster(uint64_t(first) + i); ++i) list.push_back(uint32_t(first + i));
      if (list.size() != n) return Status::Fail(ErrorCode::BadRelation, "allocation bitmap outside the cluster heap");
    }
    m_BitmapClusters = std::move(list);
    m_BitmapLength = length;
    // IsClusterFree reads whole clusters into this buffer, so it gets its size before success is
    // reported.
    m_BitmapPage.assign(m_ClusterSize, 0);
    return Done{};
  }
  return Status::Fail(ErrorCode::Damaged, "no allocation bitmap in the root folder");
}

// Cluster 20 is bit 18 of the bitmap, since cluster 2 is bit 0; that is bit 2 of byte 2. A set bit
// means in use.
bool CExFATVolume::IsClusterFree(uint64_t cluster) {
  if (!IsHeapCluster(cluster) || !LocateBitmap()) return false;
  const uint64_t bit = cluster - kFirstCluster;
  const uint64_t byte = bit / 8;
  const uint64_t page = byte / m_ClusterSize;
  if (byte >= m_BitmapLength || page >= m_BitmapClusters.size()) return false;
  if (page != m_BitmapPageIndex) {
    // Forgotten before the read, because a failed read may leave the buffer half overwritten while
    // the old index still matched.
    m_BitmapPageIndex = UINT64_MAX;
    if (!ReadCluster(m_BitmapClusters[page], m_BitmapPage.data(), m_BitmapPage.size())) return false;
    m_BitmapPageIndex = page;
  }
  return ((m_BitmapPage[byte % m_ClusterSize] >> (bit % 8)) & 1) == 0;
}

// One cluster in use is enough to reject the chain, since it then holds other data. Empty data has
// no chain and also gives false.
bool CExFATVolume::GetFreeChain(uint32_t first, uint64_t size, std::vector<uint32_t>& list) {
  const uint64_t n = ClustersForSize(size);
  if (n == 0 || !GetFileClusterList(first, list, size) || list.size() != n) {
    list.clear();
    return false;
  }
  for (uint32_t c : list) {
    if (!IsClusterFree(c)) {
      list.clear();
      return false;
    }
  }
  return true;
}

DeletedClusters CExFATVolume::DeletedData(uint32_t first, uint64_t size, bool wantRuns) {
  const bool bitmap = bool(LocateBitmap());
  return PlaceDeletedData(
      first, ClustersForSize(size), uint64_t(m_ClusterCount) + kFirstCluster,
      [&](uint64_t c) {
        // ReadFAT also answers for entries 0 and 1, which are not heap clusters, so they are
        // excluded here.
        if (c < kFirstCluster) return false;
        if (bitmap) return IsClusterFree(c);
        uint32_t v = 1;
        return ReadFAT(uint32_t(c), v) && v == 0;
      },
      wantRuns);
}

// Walks the cluster set by set and gives up at the first entry that does not fit, returning both
// flags false. For example, types 0x85 with a count of 2, 0xC0 and 0xC1, then zeros to the end,
// give folder and ended both true.
CExFATVolume::FolderCluster CExFATVolume::ClassifyFolderCluster(const ByteReader& cluster) {
  FolderCluster result;
  const uint64_t count = cluster.size() / kEntrySize;
  auto type = [&](uint64_t i) { return cluster.u8or(i * kEntrySize); };
  auto secondary = [](uint8_t t) {
    // Setting the in-use bit lets deleted entries match the live codes: 0x40 becomes 0xC0.
    const uint8_t inUse = t | kInUse;
    return inUse == kTypeStream || inUse == kTypeFileName || inUse == 0xE0 || inUse == 0xE1;
  };
  bool sawSet = false;
  bool sawPrimary = false;
  uint64_t i = 0;
  while (i < count) {
    const uint8_t t = type(i);
    if (t == 0) {
      // A zero type byte is common in arbitrary data, so it counts as the end only if nothing but
      // zeros follows.
      for (uint64_t b = i * kEntrySize; b < cluster.size(); ++b)
        if (cluster.u8or(b) != 0) return result;
      result.ended = true;
      break;
    }
    const uint8_t inUse = t | kInUse;
    if (secondary(t)) {
      if (sawPrimary) return result;  // only the tail of a set begun before may lead
      ++i;
      continue;
    }
    if (inUse != kTypeFile && inUse != 0xA0 && inUse != 0xA1 && inUse != 0xA2) return result;
    sawPrimary = true;
    const uint8_t n = cluster.u8or(i * kEntrySize + 1);
    // A file set needs a stream entry and at least one name entry, hence at least 2 secondaries.
    if (n > kMaxFileSecondaryCount || (inUse == kTypeFile && n < 2)) return result;
    // The set's own entries, as far as they lie in this cluster: same in-use state,
    // a stream entry first for a file set.
    for (uint64_t k = 1; k <= n && i + k < count; ++k) {
      const uint8_t s = type(i + k);
      if (!secondary(s) || (s & kInUse) != (t & kInUse)) return result;
      // Rejects both a first secondary that is not a stream entry and a stream entry at a later
      // place.
      if (inUse == kTypeFile && (k == 1) != ((s | kInUse) == kTypeStream)) return result;
    }
    sawSet |= inUse == kTypeFile;
    // May step past the cluster's end when a set continues in the next one; the loop then finishes
    // with ended still false.
    i += 1 + uint64_t(n);
  }
  result.folder = sawSet;
  // An all-zero cluster reaches the end branch at once; without a file set it must not be reported
  // as the end of a folder.
  if (!sawSet) result.ended = false;
  return result;
}

uint32_t CExFATVolume::ParsePerRecoverSuccess(const ByteReader& set) {
  // Both the file entry and the stream entry must lie in the window, as the fields below come from
  // the stream entry.
  if (!set.has(0, kFirstNameOffsetInSet)) return 0;
  const uint32_t first = GetFileClu0(set);
  const uint64_t size = GetFileSize(set);
  const uint64_t n = ClustersForSize(size);
  if (GetStreamType(set) == (kTypeStream & ~kInUse)) {
    // No other entries are known here, so overlap with other deleted files does not lower this
    // figure.
    AssumedClusters none;
    return DeletedDataFigure(first, size, !(GetFileFlag(set) & kFlagNoFatChain), none);
  }
  std::vector<uint32_t> list;
  return GetFileClusterList(first, list, size) && list.size() == n ? 100 : 0;
}

// Gives a percentage. AddAssumedClusters should have been called for the volume's deleted entries
// beforehand, because only claims already in assumed can lower the result.
uint32_t CExFATVolume::DeletedDataFigure(uint32_t first, uint64_t size, bool chained, AssumedClusters& assumed) {
  const uint64_t n = ClustersForSize(size);
  if (n == 0) return 100;
  std::vector<uint32_t> chain;
  if (GetFreeChain(first, size, chain)) {
    // A chain left behind in the FAT leads through clusters later files were written to.
    uint64_t claimed = 0;
    // Claims are looked up by run of consecutive clusters: a chain of 10, 11, 12, 20 asks about 3
    // clusters from 10 and 1 from 20.
    for (size_t i = 0; i < chain.size();) {
      size_t j = i + 1;
      while (j < chain.size() && chain[j] == chain[j - 1] + 1) ++j;
      claimed += assumed.TakenByOthers(first, chain[i], j - i);
      i = j;
    }
    if (claimed == 0) return 100;
    return SharedFigure(n, claimed, n);
  }
  if (n > m_ClusterCount) return 0;  // no such file fits the volume
  // The chain is gone (or leads into clusters in use): counted as it is read.
  const uint32_t figure = DeletedFigure(DeletedData(first, size, false), assumed.TakenByOthers(first, first, n), 100);
  // Data that had a chain was not one run: the free clusters after its first cluster
  // are its own only where the clusters between its pieces are still in use.
  return chained ? std::min(kGuessedFigureCeiling, figure) : figure;
}

// Chooses between chain and free run much as DeletedDataFigure does; keep the two in step, or
// claims are recorded for clusters the figure does not look at.
void CExFATVolume::AddAssumedClusters(AssumedClusters& assumed, uint32_t first, uint64_t size, bool noFatChain) {
  const uint64_t n = ClustersForSize(size);
  std::vector<uint32_t> chain;
  if (!noFatChain && GetFreeChain(first, size, chain)) {
    for (size_t i = 0; i < chain.size();) {
      size_t j = i + 1;
      while (j < chain.size() && chain[j] == chain[j - 1] + 1) ++j;
      assumed.Add(first, chain[i], j - i);
      i = j;
    }
    return;
  }
  // Free as DeletedData counts it.
  const bool bitmap = bool(LocateBitmap());
  auto isFree = [&](uint64_t c) {
    if (!IsHeapCluster(c)) return false;
    if (bitmap) return IsClusterFree(c);
    uint32_t v = 1;
    return ReadFAT(uint32_t(c), v) && v == 0;
  };
  // Stops at the first cluster in use, where DeletedData would pass over it. If 50 and 51 are
  // free, 52 is in use and 5 are needed, just 50 and 51 are claimed; if the first is in use, the
  // length is 0.
  uint64_t length = 0;
  while (length < n && isFree(uint64_t(first) + length)) ++length;
  assumed.Add(first, first, length);
}

// Uses the boot sector's count, not the device's, so an entry whose data lies past the end of a
// cut-off image still counts as plausible.
bool CExFATVolume::PossibleData(uint64_t first, uint64_t size) const {
  const uint64_t n = ClustersForSize(size);
  if (n > m_VolumeClusterCount) return false;
  return n == 0 || (first >= kFirstCluster && first < uint64_t(m_VolumeClusterCount) + kFirstCluster);
}

uint32_t CExFATVolume::GetEntryType(const ByteReader& entry) {
  const auto type = entry.u8(0);
  if (!type) return exfat_kind::kNone;
  // Read before the type is known; the value matters only for types 0x05 and 0x85.
  const bool folder = entry.u16le_or(offsetof(FileEntry, fileAttributes)) & kAttributeFolder;
  const uint8_t t = *type;
  switch (t) {
    case 0x00: return exfat_kind::kEnd;
    case 0x03: return exfat_kind::kVolumeLabel;
    case 0x05: return folder ? exfat_kind::kDeletedFolder : exfat_kind::kDeletedFile;
    case 0x40: return 516;
    case 0x41: return 517;
    case 0x80: return 2;
    case kTypeAllocationBitmap: return exfat_kind::kAllocationBitmap;
    case kTypeUpcaseTable: return exfat_kind::kUpcaseTable;
    case kTypeVolumeLabel: return exfat_kind::kVolumeLabel;
    case 0x84: return 256;
    case kTypeFile: return folder ? exfat_kind::kFolder : exfat_kind::kFile;
    case 0xA0: return 1025;
    case 0xA1: return 1026;
    case 0xA2: return 1027;
    case kTypeStream: return 513;
    case kTypeFileName: return 514;
    case 0xC2: return 515;
    default: break;
  }
  // Codes without a case of their own fall into ranges. Each test checks only an upper bound, so
  // the ascending order matters: 0x90 gives 256, 0xA5 gives 1024 and 0xC5 gives 512.
  if (t < 0x80) return exfat_kind::kUnused;
  if (t <= 0x9F) return 256;
  if (t <= 0xBF) return 1024;
  if (t <= 0xDF) return 512;
  return 2048;
}

uint8_t CExFATVolume::GetFileMetaNums(const ByteReader& set) { return set.u8or(offsetof(FileEntry, secondaryCount)); }

uint64_t CExFATVolume::GetFileSize(const ByteReader& set) {
  return set.u64le_or(kStreamOffsetInSet + offsetof(StreamEntry, validDataLength));
}

uint8_t CExFATVolume::GetFileFlag(const ByteReader& set) {
  return set.u8or(kStreamOffsetInSet + offsetof(StreamEntry, generalSecondaryFlags));
}

uint32_t CExFATVolume::GetFileClu0(const ByteReader& set) {
  return set.u32le_or(kStreamOffsetInSet + offsetof(StreamEntry, firstCluster));
}

uint8_t CExFATVolume::GetStreamType(const ByteReader& set) { return set.u8or(kStreamOffsetInSet, 0); }

// Secondary 1 is the stream entry, so names start at index 2. At 15 units per entry, a name of 20
// units needs two name entries and a secondaryCount of 3. A set cut off by the window yields the
// part of the name that was read.
std::wstring CExFATVolume::GetFileName(const ByteReader& set, uint32_t secondaryCount) {
  std::wstring name;
  if (set.size() == 0 || secondaryCount < 2) return name;
  std::u16string units;
  for (uint32_t i = 2; i <= secondaryCount; ++i) {
    const ByteReader entry = set.sub(uint64_t(i) * kEntrySize, kEntrySize);
    if (entry.size() == 0) break;  // the set runs past the caller's window
    if ((entry.u8or(0) | kInUse) != kTypeFileName) break;
    for (unsigned k = 0; k < kNameUnitsPerEntry; ++k) {
      const uint16_t unit = entry.u16le_or(offsetof(FileNameEntry, fileName) + 2 * k);
      if (unit == 0x0000 || unit == 0xFFFF) break;  // ends this entry only
      units.push_back(char16_t(unit));
    }
  }
  // Join surrogate pairs; a lone surrogate stays as it is (and fails conversion later).
  for (size_t i = 0; i < units.size();) name.push_back(wchar_t(NextUtf16Scalar(units, i)));
  return name;
}

std::string CExFATVolume::GetFileDateTime(const ByteReader& set, int timestamp) {
  if (!set.has(0, kEntrySize)) return {};
  // 0x21 is the packed FAT date 1 January 1980 (year 0, month 1, day 1), used when timestamp is
  // outside 0..2.
  uint16_t date = 0x21, time = 0;
  if (timestamp >= 0 && timestamp <= 2) {
    // The three timestamps follow each other 4 bytes apart: 0 is creation, 1 last modification and
    // 2 last access.
    time = set.u16le_or(offsetof(FileEntry, create) + 4 * timestamp + offsetof(Timestamp, time));
    date = set.u16le_or(offsetof(FileEntry, create) + 4 * timestamp + offsetof(Timestamp, date));
  }
  return FATFileDateTime(date, time);
}

uint32_t CExFATVolume::GetClusterIndexFromPath(const std::wstring* path) const {
  if (!path || path->size() < m_RootDir.size()) return kNoCluster;
  // exFAT folders are not searched by name: only the mount folder itself is found.
  return path->size() == m_RootDir.size() ? m_RootCluster : kNoCluster;
}

}  // namespace tovrel
