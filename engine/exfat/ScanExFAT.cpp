#include "engine/exfat/ScanExFAT.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "engine/exfat/CExFATVolume.h"
#include "engine/exfat/ExFATLayout.h"
#include "engine/disk/EngineLog.h"
#include "engine/disk/NSDeletedFileModel.h"
#include "engine/disk/TextConvert.h"
#include "engine/disk/TwoClusterBuffer.h"

namespace tovrel {

using namespace exfat;

std::unique_ptr<CVolumeScanner> MakeScanExFAT() { return std::make_unique<ScanExFAT>(); }

namespace {

// Without its allocation bitmap a volume knows no cluster to be free: a scan says
// why, once.
void LogMissingBitmap(CExFATVolume& volume) {
  if (const Status& bitmap = volume.LocateBitmap(); !bitmap)
    EngineLog("CExFATVolume: %s allocation bitmap not used: %s\n", volume.m_DevicePath.c_str(), bitmap.text().c_str());
}

enum class SetAction { Next, EndCluster, EndWalk };

struct ParseResult {
  uint32_t carry = 0;  // entries of the next cluster taken by a set that began in this one
  SetAction action = SetAction::Next;
};

// Entries that follow a primary entry as part of its set. Byte 1 counts them only
// for primaries that have secondaries: in a label it is the character count, in the
// bitmap and up-case entries a flag byte, and secondaries have none of their own.
uint32_t SecondaryCount(const ByteReader& entry) {
  const uint8_t type = entry.u8or(0);
  if (type & 0x40) return 0;
  if (type == kTypeAllocationBitmap || type == kTypeUpcaseTable || (type | kInUse) == kTypeVolumeLabel) return 0;
  return CExFATVolume::GetFileMetaNums(entry);
}

// Takes the entry sets that begin in the first cluster of `window` (one cluster, or
// two when the next one is held too), from entry `start` on. A set that would run
// past the window ends the cluster. `onSet` sees each set as a reader of exactly its
// own entries. A set crossing into the next cluster hands its entries there on as
// the carry when `carryIf` accepts it.
template <typename OnSet, typename CarryIf>
ParseResult ParseSets(const ByteReader& window, uint32_t clusterSize, uint32_t start, unsigned maxSecondary,
                      OnSet&& onSet, CarryIf&& carryIf) {
  ParseResult result;
  const uint64_t entriesPerCluster = clusterSize / kEntrySize;
  uint64_t pos = start;
  while (pos < entriesPerCluster) {
    const ByteReader first = window.sub(pos * kEntrySize, kEntrySize);
    if (first.size() == 0) break;
    const uint32_t n = SecondaryCount(first);
    if (n > maxSecondary) {
      result.action = SetAction::EndWalk;
      return result;
    }
    const uint64_t entries = 1 + uint64_t(n);
    const ByteReader set = window.sub(pos * kEntrySize, entries * kEntrySize);
    if (set.size() == 0) break;  // runs past the window
    const SetAction action = onSet(set);
    if (action != SetAction::Next) {
      result.action = action;
      return result;
    }
    if (pos + entries > entriesPerCluster && carryIf(set))
      result.carry = static_cast<uint32_t>(pos + entries - entriesPerCluster);
    pos += entries;
  }
  return result;
}

// True when an end entry (type 0) lies in the cluster: the entries go no further.
bool EntriesEnd(const ByteReader& cluster) {
  for (uint64_t at = 0; at + kEntrySize <= cluster.size(); at += kEntrySize)
    if (cluster.u8or(at) == 0) return true;
  return false;
}

bool IsFileSet(const ByteReader& set) { return (set.u8or(0) & ~kInUse) == (kTypeFile & ~kInUse); }

std::string RecordText(const std::wstring& text) {
  auto converted = w2a(text);
  if (converted && !converted->empty()) return *converted;
  return getStringFromWChar(text);
}

bool IsSecondary(uint8_t type) {
  const uint8_t inUse = type | kInUse;
  return inUse == kTypeStream || inUse == kTypeFileName || inUse == 0xE0 || inUse == 0xE1;
}

// The checksum of an entry set as the file system wrote it (every entry in use).
uint16_t SetChecksum(const std::vector<uint8_t>& set) {
  uint16_t sum = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    if (i == 2 || i == 3) continue;
    const uint8_t byte = i % kEntrySize == 0 ? uint8_t(set[i] | kInUse) : set[i];
    sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + byte);
  }
  return sum;
}

// The exFAT side of the search for the clusters of deleted folders: free clusters are
// those the allocation bitmap marks free. A folder's first cluster looks like any
// other: the scan names the known ones.
class ExFATLostSource final : public BoundedLostFolderSource {
 public:
  ExFATLostSource(CExFATVolume& volume, ClusterExtents& known, uint64_t& searchBytes, std::function<bool()> stopped)
      : BoundedLostFolderSource(volume.m_ClusterSize, known, searchBytes, std::move(stopped)), m_volume(volume) {}

  LostFolderCluster Read(uint64_t cluster) override {
    const uint32_t cs = m_volume.m_ClusterSize;
    LostFolderCluster info;
    std::vector<uint8_t> bytes = CountedCluster();
    if (!m_volume.ReadCluster(static_cast<uint32_t>(cluster), bytes.data(), cs)) return info;
    const ByteReader entries(bytes.data(), bytes.size());
    const CExFATVolume::FolderCluster kind = CExFATVolume::ClassifyFolderCluster(entries);
    if (!kind.folder) {
      NotAFolder(cluster);
      return info;
    }
    info.kind = LostFolderCluster::Continuation;
    info.ended = kind.ended;
    info.written = cluster;
    const uint64_t count = cs / kEntrySize;
    uint64_t i = 0;
    while (i < count && IsSecondary(entries.u8or(i * kEntrySize))) ++i;
    info.head.assign(bytes.begin(), bytes.begin() + int64_t(i * kEntrySize));
    while (i < count) {
      const uint64_t at = i * kEntrySize;
      const uint8_t type = entries.u8or(at);
      if (type == 0) break;
      const uint64_t n = entries.u8or(at + 1);
      if ((type | kInUse) == kTypeFile && i + 1 < count) {
        const uint32_t first = entries.u32le_or(at + kEntrySize + offsetof(StreamEntry, firstCluster));
        if (m_volume.IsHeapCluster(first)) info.written = std::max<uint64_t>(info.written, first);
      }
      if (i + 1 + n > count) {
        info.tail.assign(bytes.begin() + int64_t(at), bytes.end());
        break;
      }
      i += 1 + n;
    }
    return info;
  }

  // A set begun at the end of one cluster goes on at the start of the next with the
  // entries it still lacks, and the whole set gives the checksum its file entry holds.
  int Follows(const LostFolderCluster& last, const LostFolderCluster& next) override {
    if (last.tail.size() < kEntrySize) return next.head.empty() ? 0 : -1;
    const uint64_t entries = 1 + uint64_t(last.tail[1]);
    const uint64_t missing = entries - last.tail.size() / kEntrySize;
    if (next.head.size() != missing * kEntrySize) return -1;
    std::vector<uint8_t> set = last.tail;
    set.insert(set.end(), next.head.begin(), next.head.end());
    const uint16_t stored = uint16_t(last.tail[2] | (last.tail[3] << 8));
    return SetChecksum(set) == stored ? 1 : -1;
  }

 private:
  bool IsFree(uint64_t cluster) override { return m_volume.IsClusterFree(cluster); }

  CExFATVolume& m_volume;
};

}  // namespace

void ScanExFAT::ResetRun() {
  m_HeldFiles.clear();
  m_DeletedEntries.clear();
  m_FileRecordCount = 0;
  m_FindFileCount = 0;
  m_IgnoreFileCount = 0;
  m_FindClusterList.clear();
  m_VisitedFolders.clear();
  m_KnownClusters.Clear();
  m_LostSearchBytes = 0;
  m_LostChains.Clear();
}

void ScanExFAT::setProgress(uint64_t value, const std::wstring& CurrentDir) {
  if (m_delegate) m_delegate->ScanProgress(value, 20000, getStringFromWChar(CurrentDir));
}

void ScanExFAT::setProgress(uint64_t value, uint64_t Total, const std::wstring& CurrentDir) {
  if (m_delegate) m_delegate->ScanProgress(value, Total, getStringFromWChar(CurrentDir));
}

void ScanExFAT::scan(const std::string& BSDName, const std::string& ScanPath, const std::string& RootDir) {
  ResetRun();
  const std::wstring root = s2ws(RootDir);
  CExFATVolume volume(BSDName, root);
  if (!volume.m_bOpened) {
    if (m_delegate) m_delegate->ScanFailure(std::string(kScanFailureNoAccess));
    return;
  }
  LogMissingBitmap(volume);
  // Folders are not looked up by name on exFAT: the only start found is the mount
  // folder itself, so every walk starts at the root.
  (void)ScanPath;
  intoDir(volume, volume.m_RootCluster, root, true, false, 0, false, false);
  SendHeldFiles(volume);
  EndRun(volume.CutShort());
}

std::vector<uint32_t> ScanExFAT::FolderClusters(CExFATVolume& volume, uint32_t first, uint64_t size, bool contiguous,
                                                bool formatted, bool deleted, LostClusters& lost) {
  // No folder is larger than 256 MiB: a damaged size or chain never turns one
  // folder walk into a read of the whole volume.
  const uint64_t maxClusters = std::max<uint64_t>(1, kMaxFolderBytes / volume.m_ClusterSize);
  std::vector<uint32_t> list;
  lost = LostClusters::None;
  auto run = [&](uint64_t count) {
    // A run never reaches past the heap; a size that claims more is cut there.
    for (uint64_t i = 0; i < std::min(count, maxClusters) && volume.IsHeapCluster(uint64_t(first) + i); ++i)
      list.push_back(static_cast<uint32_t>(first + i));
  };
  if (contiguous && size != 0) {
    run(std::max<uint64_t>(1, volume.ClustersForSize(size)));
    if (deleted && !formatted) lost = LostClusters::Run;
  } else if (formatted && first < 0x80) {
    if (size != 0) run(volume.ClustersForSize(size));
  } else if (deleted && !formatted && size != 0) {
    // A deleted folder's chain counts only while every link is still free; else its
    // clusters are looked for among the free ones, in order.
    if (!volume.GetFreeChain(first, size, list)) {
      list.assign(1, first);
      if (volume.IsClusterFree(first)) lost = LostClusters::Search;
    }
  } else if (!volume.GetFileClusterList(first, list, 0)) {
    list.assign(1, first);
  }
  if (list.size() > maxClusters) list.resize(static_cast<size_t>(maxClusters));
  return list;
}

uint32_t ScanExFAT::NextLostFolderCluster(CExFATVolume& volume, uint32_t start, uint32_t after) {
  ExFATLostSource source(volume, m_KnownClusters, m_LostSearchBytes, [this] { return isStop(); });
  return static_cast<uint32_t>(m_LostChains.Next(start, after, uint64_t(volume.m_ClusterCount) + kFirstCluster, source));
}

void ScanExFAT::NoteFolderSet(CExFATVolume& volume, const ByteReader& set) {
  const uint32_t first = CExFATVolume::GetFileClu0(set);
  const uint64_t size = CExFATVolume::GetFileSize(set);
  if (CExFATVolume::GetEntryType(set) != exfat_kind::kDeletedFolder || !volume.IsHeapCluster(first) ||
      !volume.IsClusterFree(first))
    return;
  ExFATLostSource source(volume, m_KnownClusters, m_LostSearchBytes, [this] { return isStop(); });
  std::vector<uint32_t> chain;
  if ((CExFATVolume::GetFileFlag(set) & kFlagNoFatChain) || size == 0) {
    m_LostChains.Register(first, false, source);
  } else if (volume.GetFreeChain(first, size, chain)) {
    for (uint32_t c : chain) m_KnownClusters.Add(c, 1);
  } else if (!m_KnownClusters.Contains(first) && source.MayRead()) {
    m_LostChains.Register(first, true, source);
  }
}

bool ScanExFAT::IsLostFolderCluster(CExFATVolume& volume, uint64_t cluster) {
  if (!volume.IsHeapCluster(cluster) || m_KnownClusters.Contains(cluster) || !volume.IsClusterFree(cluster)) return false;
  std::vector<uint8_t> bytes(volume.m_ClusterSize, 0);
  return volume.ReadCluster(static_cast<uint32_t>(cluster), bytes.data(), bytes.size()) &&
         CExFATVolume::ClassifyFolderCluster(ByteReader(bytes.data(), bytes.size())).folder;
}

void ScanExFAT::NoteDeletedData(CExFATVolume& volume, const ByteReader& set) {
  const uint32_t first = CExFATVolume::GetFileClu0(set);
  const uint64_t size = CExFATVolume::GetFileSize(set);
  const uint64_t n = volume.ClustersForSize(size);
  if (n == 0 || !volume.IsHeapCluster(first)) return;
  if (CExFATVolume::GetFileFlag(set) & kFlagNoFatChain) {
    m_KnownClusters.Add(first, n);
    return;
  }
  std::vector<uint32_t> chain;
  if (volume.GetFreeChain(first, size, chain)) {
    for (uint32_t c : chain) m_KnownClusters.Add(c, 1);
    return;
  }
  // Its chain is gone: read from the free clusters after its first one, known as its
  // own only when every cluster read is free.
  const DeletedClusters data = volume.DeletedData(first, size);
  if (!data.whole()) return;
  for (const ClusterRun& run : data.runs) m_KnownClusters.Add(run.first, run.count);
}

bool ScanExFAT::PrewalkLostFolderCluster(CExFATVolume& volume, const ByteReader& cluster, uint32_t start,
                                         const std::wstring& folderText, bool parentDeleted, unsigned depth) {
  bool ended = false;
  std::vector<SubFolder> subFolders;
  ParseSets(
      cluster, static_cast<uint32_t>(cluster.size()), start, kMaxFileSecondaryCount,
      [&](const ByteReader& set) {
        const uint32_t kind = CExFATVolume::GetEntryType(set);
        if (kind == exfat_kind::kEnd) {
          ended = true;
          return SetAction::EndCluster;
        }
        if (kind != exfat_kind::kFolder && kind != exfat_kind::kDeletedFolder && kind != exfat_kind::kDeletedFile)
          return SetAction::Next;
        const std::wstring name = CExFATVolume::GetFileName(set, CExFATVolume::GetFileMetaNums(set));
        if (!Plausible(volume, set, name)) return SetAction::Next;
        if (kind == exfat_kind::kDeletedFile) {
          NoteDeletedData(volume, set);
          return SetAction::Next;
        }
        NoteFolderSet(volume, set);
        subFolders.push_back({CExFATVolume::GetFileClu0(set), folderText + name + L"/",
                              kind == exfat_kind::kDeletedFolder || parentDeleted, CExFATVolume::GetFileSize(set),
                              bool(CExFATVolume::GetFileFlag(set) & kFlagNoFatChain),
                              kind == exfat_kind::kDeletedFolder});
        return SetAction::Next;
      },
      [](const ByteReader&) { return false; });
  for (const SubFolder& sub : subFolders) {
    if (isStop()) break;
    intoDir(volume, sub.cluster, sub.text, false, sub.parentDeleted, sub.size, sub.contiguous, false, depth + 1,
            sub.deleted);
  }
  return ended;
}

bool ScanExFAT::Plausible(CExFATVolume& volume, const ByteReader& set, const std::wstring& name) const {
  const uint8_t flags = CExFATVolume::GetFileFlag(set);
  // No file or folder of the volume starts outside its heap or is larger than it.
  return CExFATVolume::GetFileSize(set) != 0 && !name.empty() &&
         uint64_t(CExFATVolume::GetFileClu0(set)) <= uint64_t(volume.m_ClusterCount) + 1 &&
         volume.PossibleData(CExFATVolume::GetFileClu0(set), CExFATVolume::GetFileSize(set)) &&
         (flags == kFlagAllocationPossible || flags == (kFlagAllocationPossible | kFlagNoFatChain));
}

std::wstring ScanExFAT::PlausibleName(CExFATVolume& volume, const ByteReader& set, uint32_t kind) const {
  if (kind != exfat_kind::kFolder && kind != exfat_kind::kDeletedFolder && kind != exfat_kind::kFile &&
      kind != exfat_kind::kDeletedFile)
    return {};
  std::wstring name = CExFATVolume::GetFileName(set, CExFATVolume::GetFileMetaNums(set));
  return Plausible(volume, set, name) ? name : std::wstring();
}

void ScanExFAT::Report(CExFATVolume& volume, const ByteReader& set, const std::wstring& name,
                       const std::wstring& folderText, bool deleted, bool formatted) {
  if (!m_delegate) return;
  const uint8_t flags = CExFATVolume::GetFileFlag(set);
  const bool contiguous = flags & kFlagNoFatChain;
  auto model = std::make_shared<NSDeletedFileModel>();
  model->setFileName(RecordText(name));
  model->setPath(RecordText(folderText));
  model->setWriteTime(CExFATVolume::GetFileDateTime(set, 1));
  model->setFileSize(CExFATVolume::GetFileSize(set));
  model->setDeleteMark(deleted || contiguous);
  model->setStartCluster(CExFATVolume::GetFileClu0(set));
  if (deleted && !contiguous && !formatted) {
    // Its figure waits for the other deleted entries of the volume.
    m_HeldFiles.push_back(
        {model, CExFATVolume::GetFileClu0(set), CExFATVolume::GetFileSize(set), true, folderText});
    return;
  }
  model->setPerRecoverSuccess(contiguous ? NSDeletedFileModel::kNoRecoverability
                                         : int64_t(volume.ParsePerRecoverSuccess(set)));
  Send(model, CExFATVolume::GetFileClu0(set), folderText, formatted);
}

void ScanExFAT::Send(const NSDeletedFileModelPtr& model, uint32_t firstCluster, const std::wstring& folderText,
                     bool formatted) {
  ++m_FindFileCount;
  if (!formatted) setProgress(m_FindFileCount % 20000, folderText);
  else m_FindClusterList.insert(firstCluster);
  m_delegate->ScanDeleteFileData(model);
}

void ScanExFAT::SendHeldFiles(CExFATVolume& volume) {
  // A stop during the walk still delivers what the walk found; one while they go out
  // ends the reports there.
  const bool stoppedBefore = isStop();
  AssumedClusters assumed;
  for (const DeletedEntry& entry : m_DeletedEntries) {
    if (!stoppedBefore && isStop()) break;
    volume.AddAssumedClusters(assumed, entry.first, entry.size, entry.noFatChain);
  }
  for (const HeldFile& held : m_HeldFiles) {
    if (!stoppedBefore && isStop()) break;
    held.model->setPerRecoverSuccess(volume.DeletedDataFigure(held.first, held.size, held.chained, assumed));
    if (m_delegate) Send(held.model, held.first, held.folderText, false);
  }
  m_HeldFiles.clear();
  m_DeletedEntries.clear();
}

bool ScanExFAT::intoDir(CExFATVolume& volume, uint32_t Cluster, std::wstring StartDir, bool IsRootDir,
                        bool ParentDirIsDel, uint64_t FileSize, bool Contiguous, bool Formated, unsigned depth,
                        bool Deleted) {
  Pause();
  if (isStop()) return false;
  // Each folder once per scan: a folder entry that points at an ancestor (or at
  // itself) must not start the walk over.
  if (depth > kMaxDepth || !m_VisitedFolders.insert(Cluster).second) return false;
  const uint32_t cs = volume.m_ClusterSize;
  if (cs < kEntrySize) return false;

  LostClusters lost = LostClusters::None;
  std::vector<uint32_t> clusters = FolderClusters(volume, Cluster, FileSize, Contiguous, Formated, Deleted, lost);
  if (lost == LostClusters::Search) {
    ExFATLostSource source(volume, m_KnownClusters, m_LostSearchBytes, [this] { return isStop(); });
    m_LostChains.Register(Cluster, true, source);
  }
  // A lost folder is read until its entries end: the size in its entry may have
  // shrunk as its files were deleted one by one before it.
  const uint64_t wanted = std::max<uint64_t>(1, kMaxFolderBytes / cs);
  std::vector<SubFolder> subFolders;
  {
    TwoClusterBuffer buffer(cs);
    uint32_t carry = 0;
    bool endWalk = false;
    for (size_t k = 0; k < clusters.size() && !endWalk; ++k) {
      Pause();
      if (isStop()) break;
      if (Formated) m_FindClusterList.insert(clusters[k]);
      const uint32_t start = carry;
      carry = 0;
      if (!volume.ReadCluster(clusters[k], buffer.first(), cs)) continue;
      if (!Formated) m_KnownClusters.Add(clusters[k], 1);
      if (lost != LostClusters::None && k + 1 == clusters.size() && clusters.size() < wanted &&
          !(IsRootDir && k == 0)) {
        const ByteReader read = buffer.reader(cs);
        if (lost == LostClusters::Run) {
          if (const uint32_t next = clusters[k] + 1; !EntriesEnd(read) && IsLostFolderCluster(volume, next))
            clusters.push_back(next);
        } else if (!PrewalkLostFolderCluster(volume, read, start, StartDir, ParentDirIsDel, depth)) {
          // The sub-folders and files this cluster lists came first, so that the search
          // for the folder's next cluster passes over their clusters.
          if (const uint32_t next = NextLostFolderCluster(volume, Cluster, clusters[k])) clusters.push_back(next);
        }
      }
      uint64_t windowSize = cs;
      if (k + 1 < clusters.size()) {
        if (!volume.ReadCluster(clusters[k + 1], buffer.second(), cs)) continue;
        windowSize = uint64_t(cs) * 2;
      }
      const ByteReader window = buffer.reader(static_cast<size_t>(windowSize));
      uint32_t first = start;
      if (IsRootDir && k == 0) {
        // The root begins with the volume label, the allocation bitmap and the up-case table.
        if (CExFATVolume::GetEntryType(window.sub(0, kEntrySize)) != exfat_kind::kVolumeLabel ||
            CExFATVolume::GetEntryType(window.sub(kEntrySize, kEntrySize)) != exfat_kind::kAllocationBitmap ||
            CExFATVolume::GetEntryType(window.sub(2 * kEntrySize, kEntrySize)) != exfat_kind::kUpcaseTable)
          break;
        first = 3;
      }
      const ParseResult parsed = ParseSets(
          window, cs, first, kMaxFileSecondaryCount,
          [&](const ByteReader& set) {
            Pause();
            if (isStop()) return SetAction::EndWalk;
            const uint32_t kind = CExFATVolume::GetEntryType(set);
            const std::wstring name = PlausibleName(volume, set, kind);
            if (name.empty()) return SetAction::Next;
            const uint32_t firstCluster = CExFATVolume::GetFileClu0(set);
            if (Formated && m_FindClusterList.count(firstCluster)) return SetAction::Next;
            if (!Formated && (kind == exfat_kind::kDeletedFile || kind == exfat_kind::kDeletedFolder))
              m_DeletedEntries.push_back({firstCluster, CExFATVolume::GetFileSize(set),
                                          bool(CExFATVolume::GetFileFlag(set) & kFlagNoFatChain)});
            if (kind == exfat_kind::kFolder || kind == exfat_kind::kDeletedFolder) {
              if (Formated) m_FindClusterList.insert(firstCluster);
              else NoteFolderSet(volume, set);
              subFolders.push_back({firstCluster, StartDir + name + L"/",
                                    kind == exfat_kind::kDeletedFolder || ParentDirIsDel,
                                    CExFATVolume::GetFileSize(set),
                                    bool(CExFATVolume::GetFileFlag(set) & kFlagNoFatChain),
                                    kind == exfat_kind::kDeletedFolder});
            } else {
              ++m_FileRecordCount;
              const bool deleted = kind == exfat_kind::kDeletedFile;
              if (deleted && !Formated) NoteDeletedData(volume, set);
              if (deleted || ParentDirIsDel || isScanNoDelete())
                Report(volume, set, name, StartDir, deleted, Formated);
            }
            return SetAction::Next;
          },
          [](const ByteReader&) { return true; });
      carry = parsed.carry;
      if (parsed.action == SetAction::EndWalk) endWalk = true;
    }
  }
  if (lost == LostClusters::Search) m_LostChains.Close(Cluster);
  for (const SubFolder& sub : subFolders) {
    if (isStop()) break;
    intoDir(volume, sub.cluster, sub.text, false, sub.parentDeleted, sub.size, sub.contiguous, Formated, depth + 1,
            sub.deleted);
  }
  return true;
}

void ScanExFAT::formattedScan(const std::string& BSDName, const std::string& RootDir) {
  ResetRun();
  const std::wstring root = s2ws(RootDir);
  CExFATVolume volume(BSDName, root);
  if (!volume.m_bOpened) {
    if (m_delegate) m_delegate->ScanFailure(std::string(kScanFailureNoAccess));
    return;
  }
  LogMissingBitmap(volume);
  const uint32_t cs = volume.m_ClusterSize;
  const uint64_t lastCluster = uint64_t(volume.m_ClusterCount) + 1;
  TwoClusterBuffer buffer(cs);
  uint64_t held = 0;  // cluster number held in the second half of the buffer, 0 for none
  uint32_t carry = 0;
  for (uint64_t c = kFirstCluster; c <= lastCluster; ++c) {
    Pause();
    if (isStop()) break;
    const uint32_t start = carry;
    carry = 0;
    // Clusters the folder walks have read already are folder clusters whose sets
    // were seen with their folder's path.
    if (m_FindClusterList.count(static_cast<uint32_t>(c))) continue;
    if (held == c) {
      buffer.ShiftBack();
    } else if (!volume.ReadCluster(static_cast<uint32_t>(c), buffer.first(), cs)) {
      held = 0;
      continue;
    }
    held = 0;
    uint64_t windowSize = cs;
    if (c + 1 <= lastCluster) {
      if (!volume.ReadCluster(static_cast<uint32_t>(c + 1), buffer.second(), cs)) continue;
      held = c + 1;
      windowSize = uint64_t(cs) * 2;
    }
    std::wstring progressText;
    if (cs >= kEntrySize) {
      const ByteReader window = buffer.reader(static_cast<size_t>(windowSize));
      const ParseResult parsed = ParseSets(
          window, cs, start, 255,
          [&](const ByteReader& set) {
            if (isStop()) return SetAction::EndCluster;
            const uint32_t kind = CExFATVolume::GetEntryType(set);
            const std::wstring name = PlausibleName(volume, set, kind);
            if (name.empty()) return SetAction::Next;
            const uint32_t firstCluster = CExFATVolume::GetFileClu0(set);
            if (kind == exfat_kind::kFolder || kind == exfat_kind::kDeletedFolder) {
              const std::wstring text = root + name + L"/";
              progressText = text;
              m_FindClusterList.insert(firstCluster);
              intoDir(volume, firstCluster, text, false, true, CExFATVolume::GetFileSize(set),
                      CExFATVolume::GetFileFlag(set) & kFlagNoFatChain, true);
            } else {
              // A file met by a walk already was reported there with its folder.
              if (m_FindClusterList.count(firstCluster)) return SetAction::Next;
              ++m_FileRecordCount;
              progressText = root + name;
              Report(volume, set, name, root, kind == exfat_kind::kDeletedFile, true);
            }
            return SetAction::Next;
          },
          // Outside folders the bytes need not be entries: only a file set hands
          // entries on, so stray bytes never hide the next cluster's first sets.
          [](const ByteReader& set) { return IsFileSet(set); });
      carry = parsed.carry;
    }
    setProgress(c, volume.m_ClusterCount, progressText);
  }
  EndRun(volume.CutShort());
}

}  // namespace tovrel
