#include "engine/fat/ScanFAT.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <filesystem>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/disk/NSDeletedFileModel.h"
#include "engine/disk/TextConvert.h"
#include "engine/disk/TwoClusterBuffer.h"

namespace tovrel {
namespace {

constexpr uint64_t kProgressEnd = 20000;
constexpr uint64_t kProgressClusterStep = 300;
constexpr uint32_t kNoRecoverability = 0xFFFFFFFF;
constexpr size_t kMaxFolderText = 256;
// A folder holds at most 65536 entries.
constexpr uint64_t kMaxFolderBytes = 65536ull * kFATDirEntrySize;
// Recoverability shown at most for a file whose first cluster is a guess.
constexpr uint32_t kGuessedStartCeiling = 50;
// Recoverability shown at most for a deleted file another file's deleted entry begins
// at the same cluster as: either may have been written where the other had been, so
// neither file's beginning is known to be its own (kFATTakenStartCeiling). One whose
// times say it was written after every other gets more, though never near whole: a
// copy may carry an older time.
constexpr uint32_t kLaterSharedStartCeiling = 75;
// Attributes that never mark a plain file in the formatted scan's cluster pass.
constexpr uint8_t kNotAFile = fat_attr::kSystem | fat_attr::kVolumeLabel | fat_attr::kFolder | 0x40 | 0x80;

bool IsDotName(const std::wstring& name) { return name == L"." || name == L".."; }

// Short-name bytes as text. They carry no encoding: valid UTF-8 stays as it is, other
// bytes are taken one character each (Latin-1) unless only UTF-8 is accepted.
std::string ShortNameText(const std::string& raw, bool utf8Only) {
  const std::string bytes = raw.substr(0, raw.find('\0'));
  auto roundTrip = w2a(s2ws(bytes));
  if (roundTrip && *roundTrip == bytes) return bytes;
  if (utf8Only) return {};
  std::wstring wide;
  for (unsigned char c : bytes) wide.push_back(wchar_t(c));
  return w2a(wide).value_or(std::string());
}

size_t CharacterCount(const std::string& utf8) { return s2ws(utf8).size(); }

bool PathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

uint8_t ShortNameChecksum(const uint8_t* name) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name[i]);
  return sum;
}

// The FAT side of the search for the clusters of deleted folders: free clusters are
// those whose FAT entry is 0; a folder's first cluster begins with its dot entries.
class FATLostSource final : public BoundedLostFolderSource {
 public:
  FATLostSource(CFATVolumeBase& volume, FATType type, ClusterExtents& known, uint64_t& searchBytes,
                std::function<bool()> stopped)
      : BoundedLostFolderSource(volume.m_ClusterSize, known, searchBytes, std::move(stopped)),
        m_volume(volume),
        m_type(type) {}

  LostFolderCluster Read(uint64_t cluster) override {
    const uint32_t cs = m_volume.m_ClusterSize;
    LostFolderCluster info;
    std::vector<uint8_t> bytes = CountedCluster();
    if (!m_volume.ReadCluster(cluster, bytes.data(), cs)) return info;
    const ByteReader entries(bytes.data(), bytes.size());
    const FATFolderCluster kind =
        ClassifyFATFolderCluster(entries, uint32_t(cluster), m_volume.m_TotalClusters, m_type);
    if (kind.kind == FATFolderCluster::Other) {
      NotAFolder(cluster);
      return info;
    }
    info.kind = kind.kind == FATFolderCluster::FolderStart ? LostFolderCluster::Start : LostFolderCluster::Continuation;
    info.ended = kind.ended;
    info.written = cluster;
    const uint64_t per = cs / kFATDirEntrySize;
    uint64_t count = 0;
    int64_t firstShort = -1, lastShort = -1;
    for (; count < per; ++count) {
      const uint64_t at = count * kFATDirEntrySize;
      if (entries.u8or(at) == 0) break;
      if (entries.u8or(at + 11) == fat_attr::kLongName) continue;
      if (firstShort < 0) firstShort = int64_t(count);
      lastShort = int64_t(count);
      auto e = DecodeFATDirEntry(entries, at);
      if (!e || e->Name[0] == '.') continue;
      const uint32_t named = m_type == FATType::FAT32 ? FATEntryCluster(*e) : e->FstClusLO;
      if (named >= 2 && named < m_volume.m_TotalClusters) info.written = std::max<uint64_t>(info.written, named);
    }
    const uint64_t headEnd = firstShort < 0 ? count : uint64_t(firstShort) + 1;
    info.head.assign(bytes.begin(), bytes.begin() + int64_t(headEnd * kFATDirEntrySize));
    if (!info.ended && uint64_t(lastShort + 1) < count)
      info.tail.assign(bytes.begin() + (lastShort + 1) * int64_t(kFATDirEntrySize),
                       bytes.begin() + int64_t(count * kFATDirEntrySize));
    return info;
  }

  // A long name whose entries end a cluster goes on in the next one with long-name
  // entries of the same checksum, or ends there with the short entry it belongs to.
  int Follows(const LostFolderCluster& last, const LostFolderCluster& next) override {
    if (last.tail.size() < kFATDirEntrySize) return 0;
    if (next.head.size() < kFATDirEntrySize) return -1;
    const uint64_t nearest = last.tail.size() - kFATDirEntrySize;
    const uint8_t checksum = last.tail[nearest + 13];
    if (next.head[11] == fat_attr::kLongName) return next.head[13] == checksum ? 1 : -1;
    uint8_t name[11];
    std::copy(next.head.begin(), next.head.begin() + 11, name);
    if (name[0] == kFATDeletedMark) {
      // Its first letter is lost: short names begin with the long name's first letter.
      const unsigned unit = last.tail[nearest + 1] | (unsigned(last.tail[nearest + 2]) << 8);
      if (!std::isalnum(int(unit < 0x80 ? unit : 0))) return 0;
      name[0] = uint8_t(std::toupper(int(unit)));
    }
    return ShortNameChecksum(name) == checksum ? 1 : -1;
  }

 private:
  bool IsFree(uint64_t cluster) override {
    uint32_t v = 1;
    return m_volume.ReadFAT(uint32_t(cluster), v) && v == 0;
  }

  CFATVolumeBase& m_volume;
  FATType m_type;
};

}  // namespace

void ScanFATBase::ResetRun() {
  m_HeldFiles.clear();
  m_DeletedEntries.clear();
  m_FileRecordCount = 0;
  m_FindFileCount = 0;
  m_IgnoreFileCount = 0;
  m_VisitedFolders.clear();
  m_KnownClusters.Clear();
  m_LostSearchBytes = 0;
  m_LostChains.Clear();
}

void ScanFATBase::setProgress(uint64_t value, const std::wstring& currentDir) {
  setProgress(value, kProgressEnd, currentDir);
}

void ScanFATBase::setProgress(uint64_t value, uint64_t total, const std::wstring& currentDir) {
  if (!m_delegate) return;
  m_delegate->ScanProgress(value, total, getStringFromWChar(currentDir));
}

bool ScanFATBase::InFileTimeRange(const _FAT32DirEntry* entry) {
  return entry != nullptr && FATEntryTimesPlausible(*entry);
}

std::optional<std::string> ScanFATBase::ReportName(CFATVolumeBase& volume, const ByteReader& entries, int64_t index,
                                                   const _FAT32DirEntry& e, bool shortNameAsUtf8Only) const {
  const std::wstring longName = volume.GetLongFileName(entries, index);
  if (!longName.empty()) return w2a(longName);
  return ShortNameText(volume.GetShortFileName(e), shortNameAsUtf8Only);
}

void ScanFATBase::Report(const std::string& name, const std::wstring& dirText, const _FAT32DirEntry& e,
                         uint64_t startCluster, int64_t perRecoverSuccess) {
  Send(MakeModel(name, dirText, e, startCluster, perRecoverSuccess));
}

void ScanFATBase::Send(const NSDeletedFileModelPtr& model) {
  ++m_FindFileCount;
  if (m_delegate) m_delegate->ScanDeleteFileData(model);
}

NSDeletedFileModelPtr ScanFATBase::MakeModel(const std::string& name, const std::wstring& dirText,
                                             const _FAT32DirEntry& e, uint64_t startCluster,
                                             int64_t perRecoverSuccess) const {
  auto model = std::make_shared<NSDeletedFileModel>();
  model->setFileName(name);
  auto path = w2a(dirText);
  model->setPath(path && !path->empty() ? *path : getStringFromWChar(dirText));
  model->setWriteTime(FATFileDateTime(e.WrtDate, e.WrtTime));
  model->setFileSize(e.FileSize);
  model->setDeleteMark(FATEntryDeleted(e));
  model->setStartCluster(startCluster);
  model->setPerRecoverSuccess(perRecoverSuccess);
  return model;
}

ScanFATBase::DeletedEntry ScanFATBase::DeletedEntry::Of(const _FAT32DirEntry& e, uint64_t first, uint64_t clusters,
                                                       const std::wstring& name) {
  DeletedEntry d{first, clusters, e.FileSize, (uint32_t(e.WrtDate) << 16) | e.WrtTime, 0,
                 std::hash<std::wstring>()(name)};
  // A date of 0 is no date; the creation time's hundredths are left out, as the write
  // time has none.
  const uint32_t created = e.CrtDate != 0 ? (uint32_t(e.CrtDate) << 16) | e.CrtTime : 0;
  d.latest = std::max(e.WrtDate != 0 ? d.written : 0u, created);
  return d;
}

void ScanFATBase::SendHeldFiles(CFATVolumeBase& volume) {
  // A stop during the walk still delivers what the walk found; one while they go out
  // ends the reports there.
  const bool stoppedBefore = isStop();
  // Entries of one first cluster, size, write time and name are taken for one file
  // (moved to another folder); the entries of a folder are counted once.
  auto before = [](const DeletedEntry& a, const DeletedEntry& b) { return a.File() < b.File(); };
  std::sort(m_DeletedEntries.begin(), m_DeletedEntries.end(), before);
  m_DeletedEntries.erase(std::unique(m_DeletedEntries.begin(), m_DeletedEntries.end(),
                                     [](const DeletedEntry& a, const DeletedEntry& b) { return a.File() == b.File(); }),
                         m_DeletedEntries.end());
  // Each deleted entry takes the free clusters from its first one on, as far as it
  // needs and they are free in a row: past a cluster in use its run is no more than
  // the reading's guess. Entries that begin at one cluster do not count against each
  // other there: their ceiling below says what is known of them.
  // The entries of one first cluster are one owner there: only the longest of them (the
  // last in this order) adds what the others take too.
  AssumedClusters assumed;
  for (size_t i = 0; i < m_DeletedEntries.size(); ++i) {
    if (!stoppedBefore && isStop()) break;
    const DeletedEntry& entry = m_DeletedEntries[i];
    if (i + 1 < m_DeletedEntries.size() && m_DeletedEntries[i + 1].first == entry.first) continue;
    uint64_t length = 0;
    for (uint64_t c = entry.first; length < entry.clusters && c >= 2 && c < volume.m_TotalClusters; ++c, ++length) {
      uint32_t v = 1;
      if (!volume.ReadFAT(uint32_t(c), v) || v != 0) break;
    }
    assumed.Add(entry.first, entry.first, length);
  }
  // The files that begin at each first cluster (each file's entry is among them once):
  // how many, the latest time among them and how many have it, and whether one has none.
  struct StartGroup {
    size_t files = 0;
    uint32_t latest = 0;
    size_t atLatest = 0;
    bool undated = false;
  };
  std::unordered_map<uint64_t, StartGroup> starts;
  for (const DeletedEntry& entry : m_DeletedEntries) {
    StartGroup& g = starts[entry.first];
    ++g.files;
    if (entry.latest == 0) g.undated = true;
    else if (entry.latest > g.latest) g.latest = entry.latest, g.atLatest = 1;
    else if (entry.latest == g.latest) ++g.atLatest;
  }
  // The highest figure a file may show for the other files' entries that begin where
  // it begins (100: none does): more where its time is later than each of theirs.
  auto sharedStartCeiling = [&](const DeletedEntry& d) {
    const auto it = starts.find(d.first);
    if (it == starts.end() || it->second.files < 2) return 100u;
    const StartGroup& g = it->second;
    const bool latest = d.latest != 0 && !g.undated && d.latest == g.latest && g.atLatest == 1;
    return latest ? kLaterSharedStartCeiling : kFATTakenStartCeiling;
  };
  for (HeldFile& held : m_HeldFiles) {
    if (!stoppedBefore && isStop()) break;
    const DeletedEntry& d = held.entry;
    const uint64_t claimed = assumed.TakenByOthers(d.first, d.first, d.clusters);
    uint32_t figure = uint32_t(held.model->PerRecoverSuccess());
    if (claimed != 0) figure = volume.DeletedFileFigure(d.first, d.clusters, claimed, held.whole);
    held.model->setPerRecoverSuccess(std::min(figure, sharedStartCeiling(d)));
    Send(held.model);
  }
  m_HeldFiles.clear();
  m_DeletedEntries.clear();
}

// ---------------------------------------------------------------- deleted-file scan

void ScanFATBase::scan(const std::string& BSDName, const std::string& ScanPath, const std::string& RootDir) {
  auto volume = OpenFATVolume(m_Type, BSDName, getWStringFromString(RootDir));
  if (!volume->m_bOpened) {
    if (m_delegate) m_delegate->ScanFailure(std::string(kScanFailureNoAccess));
    return;
  }
  ResetRun();
  bool walked = false;
  if (!ScanPath.empty() && PathExists(ScanPath)) {
    const std::wstring start = getWStringFromString(ScanPath);
    const uint32_t cluster = volume->GetClusterIndexFromPath(start.c_str());
    const bool inRange = Is32() ? (cluster >= 2 && cluster <= 0x0FFFFFEF)
                                : ((cluster & 0xFFFF) >= 2 && (cluster & 0xFFFF) <= 0xFFEF);
    // The mount folder itself names the root, which the root walk below covers.
    if (inRange && !(Is32() && cluster == volume->m_RootCluster)) {
      intoDir(*volume, Is32() ? cluster : (cluster & 0xFFFF), start + L"/", false, false, 1);
      walked = true;
    }
  }
  if (!walked) {
    if (Is32()) intoDir(*volume, volume->m_RootCluster, volume->m_RootDir, true, false, 0);
    else intoFDT(static_cast<CFATVolume&>(*volume));
  }
  SendHeldFiles(*volume);
  EndRun(volume->CutShort());
}

bool ScanFATBase::intoFDT(CFATVolume& volume) {
  uint32_t count = 0;
  auto table = volume.ReadFDTData(count);
  if (!table) return false;
  const std::wstring dirText = volume.m_RootDir + L"/";
  const ByteReader entries(table->data(), table->size());
  RegisterLostFolders(volume, entries, 0, count);
  uint16_t rememberedHigh = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Pause();
    auto e = DecodeFATDirEntry(entries, uint64_t(i) * kFATDirEntrySize);
    if (isStop() || !e || e->Name[0] == 0) break;
    if (e->Attr == fat_attr::kVolumeLabel || e->Attr == fat_attr::kLongName) continue;
    if (!(e->Attr & fat_attr::kFolder)) {
      FileEntry(volume, entries, i, *e, dirText, false, rememberedHigh);
      continue;
    }
    std::wstring name = volume.GetEntryName(entries, i, *e);
    if (IsDotName(name)) continue;
    const std::wstring subText = dirText + name + L"/";
    setProgress(m_FileRecordCount % kProgressEnd, subText);
    if (e->FileSize == 0) {
      if (FATEntryDeleted(*e)) m_DeletedEntries.push_back(DeletedEntry::Of(*e, e->FstClusLO, 1, name));
      intoDir(volume, e->FstClusLO, subText, false, FATEntryDeleted(*e), 1);
    }
  }
  return true;
}

bool ScanFATBase::intoDir(CFATVolumeBase& volume, uint32_t cluster, const std::wstring& dirText, bool isRootDir,
                          bool parentDirIsDel, unsigned depth) {
  Pause();
  if (isStop()) return false;
  if (!Is32() && dirText.size() > kMaxFolderText) return false;
  if (depth > kMaxFolderDepth) return false;
  if (!m_VisitedFolders.insert(cluster).second) return false;

  std::vector<uint32_t> list;
  bool seekLost = false;
  if (!volume.GetFileClusterList(cluster, list, 0)) {
    list.assign(1, cluster);
    // A deleted folder keeps no chain: its further clusters lie among the free ones.
    uint32_t v = 1;
    seekLost = !isRootDir && volume.ReadFAT(cluster, v) && v == 0;
  }

  const uint32_t cs = volume.m_ClusterSize;
  const uint32_t per = cs / kFATDirEntrySize;
  const uint64_t maxClusters = std::max<uint64_t>(1, kMaxFolderBytes / cs);
  TwoClusterBuffer buffer(cs);
  uint16_t rememberedHigh = uint16_t(cluster >> 16);
  for (size_t k = 0; k < list.size(); ++k) {
    Pause();
    if (isStop()) return !Is32();
    if (!buffer.ShiftAndRead([&](uint8_t* to) { return volume.ReadCluster(list[k], to, cs); })) {
      // Without its first cluster nothing shows this is a folder at all.
      if (k == 0) return false;
      continue;
    }
    const ByteReader entries = buffer.reader();
    if (k == 0 && !isRootDir) {
      auto dot = DecodeFATDirEntry(entries, uint64_t(per) * kFATDirEntrySize);
      if (!dot || dot->Name[0] != '.') return false;
      if (Is32() && dot->FstClusLO != (cluster & 0xFFFF)) return false;
      if (seekLost) {
        FATLostSource source(volume, m_Type, m_KnownClusters, m_LostSearchBytes, [this] { return isStop(); });
        m_LostChains.Register(cluster, true, source);
      }
    }
    m_KnownClusters.Add(list[k], 1);
    RegisterLostFolders(volume, entries, per, per);
    bool ended = false;
    for (uint32_t j = 0; j < per; ++j) {
      Pause();
      if (isStop()) {
        if (Is32()) return false;
        break;
      }
      auto e = DecodeFATDirEntry(entries, uint64_t(per + j) * kFATDirEntrySize);
      if (!e || e->Name[0] == 0) {
        ended = true;
        break;
      }
      if (e->Attr == fat_attr::kLongName) continue;
      if (!(e->Attr & fat_attr::kFolder)) FileEntry(volume, entries, per + j, *e, dirText, parentDirIsDel, rememberedHigh);
      else FolderEntry(volume, entries, per + j, *e, dirText, parentDirIsDel, depth);
    }
    if (seekLost && !ended && k + 1 == list.size() && list.size() < maxClusters && !isStop()) {
      if (const uint32_t next = NextLostFolderCluster(volume, cluster, list.back())) list.push_back(next);
    }
  }
  if (seekLost) m_LostChains.Close(cluster);
  return true;
}

uint32_t ScanFATBase::NextLostFolderCluster(CFATVolumeBase& volume, uint32_t start, uint32_t after) {
  FATLostSource source(volume, m_Type, m_KnownClusters, m_LostSearchBytes, [this] { return isStop(); });
  return uint32_t(m_LostChains.Next(start, after, volume.m_TotalClusters, source));
}

void ScanFATBase::RegisterLostFolders(CFATVolumeBase& volume, const ByteReader& entries, uint64_t from,
                                      uint64_t count) {
  FATLostSource source(volume, m_Type, m_KnownClusters, m_LostSearchBytes, [this] { return isStop(); });
  for (uint64_t i = from; i < from + count; ++i) {
    auto e = DecodeFATDirEntry(entries, i * kFATDirEntrySize);
    if (!e || e->Name[0] == 0) break;
    if (e->Attr == fat_attr::kLongName || !(e->Attr & fat_attr::kFolder) || !FATEntryDeleted(*e)) continue;
    // A cleared high word leaves the first cluster unknown.
    if (Is32() && e->FstClusHI == 0) continue;
    const uint32_t first = Is32() ? FATEntryCluster(*e) : e->FstClusLO;
    uint32_t v = 1;
    if (first < 2 || first >= volume.m_TotalClusters || !volume.ReadFAT(first, v) || v != 0) continue;
    if (m_KnownClusters.Contains(first) || !source.MayRead()) continue;
    m_LostChains.Register(first, true, source);
  }
}

void ScanFATBase::FileEntry(CFATVolumeBase& volume, const ByteReader& entries, int64_t index, const _FAT32DirEntry& e,
                            const std::wstring& dirText, bool parentDirIsDel, uint16_t& rememberedHigh) {
  ++m_FileRecordCount;
  const bool deleted = FATEntryDeleted(e);
  // No file of the volume starts outside its data area or is larger than it.
  const uint64_t ownCluster = Is32() ? FATEntryCluster(e) : e.FstClusLO;
  if (e.FileSize == 0 || !volume.PossibleData(ownCluster, e.FileSize)) return;
  if (!(deleted || parentDirIsDel || isScanNoDelete())) return;
  const uint64_t n = (uint64_t(e.FileSize) + volume.m_ClusterSize - 1) / volume.m_ClusterSize;
  auto name = ReportName(volume, entries, index, e, false);
  if (!name || CharacterCount(*name) < (Is32() ? 1u : 3u)) {
    if (deleted) m_DeletedEntries.push_back(DeletedEntry::Of(e, ownCluster, n, volume.GetEntryName(entries, index, e)));
    return;
  }

  uint64_t startCluster = FATEntryCluster(e);
  uint32_t recoverability = volume.ParsePerRecoverSuccess(e);
  bool startBorrowed = false;
  if (Is32()) {
    // Some systems clear the high word when they delete a file, others keep it, and
    // then a 0 is the file's own. The entry's own cluster stands when its run is free;
    // the last high word met in this folder is borrowed only when its run is freer, and
    // such a guess is never shown as a sure recovery.
    if (e.FstClusHI != 0) {
      rememberedHigh = e.FstClusHI;
    } else if (deleted && rememberedHigh != 0) {
      const uint64_t ownFree = volume.FreeClustersFrom(e.FstClusLO, n);
      const uint64_t borrowed = (uint64_t(rememberedHigh) << 16) | e.FstClusLO;
      const uint64_t borrowedFree = ownFree < n ? volume.FreeClustersFrom(borrowed, n) : 0;
      if (borrowedFree > ownFree) {
        startCluster = borrowed;
        startBorrowed = true;
        const DeletedClusters data = volume.DeletedData(borrowed, n, false);
        recoverability = uint32_t(std::min<uint64_t>(kGuessedStartCeiling, data.freeCount * 100 / n));
      }
    }
  }
  if (deleted && !startBorrowed) {
    // The data of a deleted file whose clusters are all free is that file's: a search
    // for a deleted folder's lost clusters passes over it.
    const DeletedClusters data = volume.DeletedData(startCluster, n);
    if (data.whole())
      for (const ClusterRun& run : data.runs) m_KnownClusters.Add(run.first, run.count);
    m_DeletedEntries.push_back(DeletedEntry::Of(e, startCluster, n, volume.GetEntryName(entries, index, e)));
  }
  setProgress(m_FileRecordCount % kProgressEnd, dirText);
  if (deleted && !startBorrowed) {
    const uint32_t whole = (Is32() && e.FstClusHI == 0) ? 99 : 100;
    m_HeldFiles.push_back({MakeModel(*name, dirText, e, startCluster, recoverability), m_DeletedEntries.back(), whole});
    return;
  }
  Report(*name, dirText, e, startCluster, recoverability);
}

void ScanFATBase::FolderEntry(CFATVolumeBase& volume, const ByteReader& entries, int64_t index,
                              const _FAT32DirEntry& e, const std::wstring& dirText, bool parentDirIsDel,
                              unsigned depth) {
  std::wstring name = volume.GetEntryName(entries, index, e);
  if (IsDotName(name)) return;
  const std::wstring subText = dirText + name + L"/";
  setProgress(m_FileRecordCount % kProgressEnd, subText);
  const uint32_t subCluster = FATEntryCluster(e);
  const bool deleted = FATEntryDeleted(e);
  if (e.FileSize == 0) {
    const bool subDeleted = deleted ? !Is32() : parentDirIsDel;
    if (deleted) m_DeletedEntries.push_back(DeletedEntry::Of(e, subCluster, 1, name));
    intoDir(volume, subCluster, subText, false, subDeleted, depth + 1);
    return;
  }
  if (!(deleted || isScanNoDelete())) return;
  if (!Is32() || e.FstClusHI != 0) {
    if (deleted) m_DeletedEntries.push_back(DeletedEntry::Of(e, subCluster, 1, name));
    intoDir(volume, subCluster, subText, false, !Is32(), depth + 1);
    return;
  }
  // The high word was cleared: try each cluster with the same low word until one
  // starts like this folder.
  for (uint64_t candidate = e.FstClusLO; candidate <= volume.m_TotalClusters; candidate += 0x10000) {
    if (isStop()) return;
    if (intoDir(volume, uint32_t(candidate), subText, false, true, depth + 1)) {
      if (deleted) m_DeletedEntries.push_back(DeletedEntry::Of(e, candidate, 1, name));
      return;
    }
  }
}

// ---------------------------------------------------------------- formatted scan

void ScanFATBase::formattedScan(const std::string& BSDName, const std::string& RootDir) {
  auto volume = OpenFATVolume(m_Type, BSDName, getWStringFromString(RootDir));
  if (!volume->m_bOpened) {
    if (m_delegate) m_delegate->ScanFailure(std::string(kScanFailureNoAccess));
    return;
  }
  ResetRun();
  const std::wstring& mountDir = volume->m_RootDir;
  const uint32_t cs = volume->m_ClusterSize;
  const uint32_t per = cs / kFATDirEntrySize;
  const uint32_t total = volume->m_TotalClusters;
  TwoClusterBuffer buffer(cs);
  std::vector<uint32_t> lostRoots;

  // First pass: the current root folder's chain.
  const uint32_t rootFirst = Is32() ? volume->m_RootCluster : uint32_t(volume->m_RootDirOffset / cs);
  std::vector<uint32_t> rootList;
  volume->GetFileClusterList(rootFirst, rootList, 0);
  for (uint32_t c : rootList) {
    Pause();
    if (isStop()) break;
    setProgress(m_FileRecordCount % kProgressEnd, mountDir);
    volume->ReadCluster(c, buffer.second(), cs);
  }
  buffer.Clear();

  // Cluster pass: every cluster read as a folder cluster.
  for (uint64_t c = 1; total >= 2 && c < total; ++c) {
    Pause();
    if (isStop()) break;
    if (!buffer.ShiftAndRead([&](uint8_t* to) { return c >= 2 && volume->ReadCluster(c, to, cs); })) continue;
    const ByteReader entries = buffer.reader();

    std::wstring relative;
    const uint32_t top = LostFolderTop(*volume, entries, per, relative);
    size_t rootIndex = std::find(lostRoots.begin(), lostRoots.end(), top) - lostRoots.begin();
    if (rootIndex == lostRoots.size()) lostRoots.push_back(top);
    std::wstring folderText = mountDir + L"LostDir" + std::to_wstring(rootIndex + 1) + L"/" + relative;
    if (folderText.size() > kMaxFolderText) folderText.resize(kMaxFolderText);

    if (c % kProgressClusterStep == 0) setProgress(c, total, mountDir);

    ReportFormattedFiles(*volume, entries, per, folderText);
  }
  EndRun(volume->CutShort());
}

void ScanFATBase::ReportFormattedFiles(CFATVolumeBase& volume, const ByteReader& entries, uint32_t per,
                                       const std::wstring& folderText) {
  // The entries end at the first one no file system would have written.
  for (uint32_t i = 0; volume.m_ClusterSize >= kFATDirEntrySize && i < per; ++i) {
    if (Is32()) Pause();
    if (isStop()) break;
    auto e = DecodeFATDirEntry(entries, uint64_t(per + i) * kFATDirEntrySize);
    if (!e || e->Name[0] == 0) break;
    if (e->Attr == 0) continue;
    if (e->Attr == fat_attr::kLongName) {
      auto longEntry = DecodeFATLongEntry(entries, uint64_t(per + i) * kFATDirEntrySize);
      if (!longEntry || longEntry->Type != 0 || longEntry->FstClusLO != 0) break;
      continue;
    }
    if (e->Attr & kNotAFile) continue;
    const uint32_t cluster = FATEntryCluster(*e);
    // An entry no volume of this size could hold (its first cluster outside the data
    // area, or larger than the volume) is no entry: the cluster holds something else.
    if (cluster >= volume.m_TotalClusters || !volume.PossibleData(cluster, e->FileSize) || !InFileTimeRange(&*e))
      break;
    ++m_FileRecordCount;
    auto name = ReportName(volume, entries, per + i, *e, true);
    if (!name || name->empty()) continue;
    Report(*name, folderText, *e, cluster, kNoRecoverability);
  }
}

uint32_t ScanFATBase::LostFolderTop(CFATVolumeBase& volume, const ByteReader& entries, uint32_t per,
                                   std::wstring& relative) {
  // Which folder this cluster is: climb the ".." entries as far as they lead.
  auto first = DecodeFATDirEntry(entries, uint64_t(per) * kFATDirEntrySize);
  auto second = DecodeFATDirEntry(entries, uint64_t(per + 1) * kFATDirEntrySize);
  if (per < 2 || !first || !second || first->Name[0] != '.' || first->FileSize != 0 || second->Name[0] != '.' ||
      second->FileSize != 0)
    return 0;
  const uint32_t dot = FATEntryCluster(*first);
  const uint32_t dotdot = FATEntryCluster(*second);
  if (dotdot == 0) return dot;
  uint32_t sub = dot;
  uint32_t top = dotdot;
  std::unordered_set<uint32_t> climbed{dot};
  for (unsigned level = 0; level < kMaxFolderDepth && climbed.insert(top).second; ++level) {
    const uint32_t parent = FindParentDir(volume, top, sub, relative);
    if (parent == 0) break;
    sub = top;
    top = parent;
  }
  return top;
}

uint32_t ScanFATBase::FindParentDir(CFATVolumeBase& volume, uint32_t intoCluster, uint32_t subCluster,
                                    std::wstring& sourcePath) {
  const uint32_t cs = volume.m_ClusterSize;
  const uint32_t per = cs / kFATDirEntrySize;
  if (per < 3) return 0;
  TwoClusterBuffer buffer(cs);
  if (!volume.ReadCluster(intoCluster, buffer.second(), cs)) return 0;
  const ByteReader entries = buffer.reader();
  auto first = DecodeFATDirEntry(entries, uint64_t(per) * kFATDirEntrySize);
  auto second = DecodeFATDirEntry(entries, uint64_t(per + 1) * kFATDirEntrySize);
  if (!first || !second || first->Name[0] != '.' || first->FileSize != 0 || second->Name[0] != '.' ||
      second->FileSize != 0)
    return 0;
  if (FATEntryCluster(*first) != intoCluster || FATEntryCluster(*second) == FATEntryCluster(*first)) return 0;
  for (uint32_t j = 2; j < per; ++j) {
    if (isStop()) return 0;
    auto e = DecodeFATDirEntry(entries, uint64_t(per + j) * kFATDirEntrySize);
    if (!e || e->Name[0] == 0) return 0;
    if (!(e->Attr & fat_attr::kFolder) || FATEntryCluster(*e) != subCluster) continue;
    std::wstring name = volume.GetEntryName(entries, per + j, *e);
    sourcePath = name + L"/" + sourcePath;
    return FATEntryCluster(*second);
  }
  return 0;
}

// ---------------------------------------------------------------- factories

std::unique_ptr<CVolumeScanner> MakeScanFAT16() { return std::make_unique<ScanFAT16>(); }
std::unique_ptr<CVolumeScanner> MakeScanFAT32() { return std::make_unique<ScanFAT32>(); }

}  // namespace tovrel
