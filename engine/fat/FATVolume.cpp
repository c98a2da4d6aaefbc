/*
 * Reads FAT16 and FAT32 volumes straight from a device: it checks the boot sector, follows cluster
 * chains, resolves paths and rates how recoverable a file's data is. Opening a volume comes first,
 * because it turns the boot sector into the byte offsets and cluster counts that the other volume
 * methods compute with. Chain walks and free-cluster tests go through ReadFAT, which keeps one
 * page of the FAT cached in the object, so even a plain lookup changes shared state. Path lookup
 * alternates between collecting a folder's chain and searching its entries for the next name. The
 * free functions work only on the bytes handed to them and need no open volume.
 */
#include "engine/fat/FATVolume.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/disk/EngineLog.h"
#include "engine/disk/TextConvert.h"
#include "engine/disk/TwoClusterBuffer.h"
#include "platform/device/Device.h"

namespace tovrel {
namespace {

// A multiple of both entry widths, 2 and 4 bytes, so no FAT entry straddles two pages.
constexpr uint32_t kFatPageSize = 4096;

// v & (v - 1) clears the lowest set bit, leaving 0 only when there was just one; 0 itself has to
// be excluded separately.
bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Upper case as the C locale's toupper: ASCII letters only.
std::wstring UpperAscii(std::wstring text) {
  for (auto& c : text)
    if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
  return text;
}

// Rounds up: 10000 bytes in 4096-byte clusters take 3. An empty file takes none, and a zero
// cluster size gives 0 instead of dividing by it.
uint64_t ClustersFor(uint64_t size, uint32_t clusterSize) {
  return clusterSize ? (size + clusterSize - 1) / clusterSize : 0;
}

}  // namespace

// Turns a boot sector into a geometry whose offsets count from the start of the volume.
// NotThisFileSystem means the sector is not of the wanted type; BadField means it carries the
// right marks but values that cannot be laid out.
Result<FATGeometry> ParseFATBootSector(const ByteReader& sector, FATType type) {
  using R = Result<FATGeometry>;
  if (!sector.has(0, sizeof(FAT16BootSector))) return R::Fail(ErrorCode::NotThisFileSystem, "boot sector cut short");
  if (sector.u16le_or(offsetof(FAT16BootSector, signature)) != kFATBootSignature)
    return R::Fail(ErrorCode::NotThisFileSystem, "no boot signature");
  const bool is32 = type == FATType::FAT32;
  const uint64_t typeText =
      is32 ? offsetof(FAT32BootSector, label.typeText) : offsetof(FAT16BootSector, label.typeText);
  // Only the five letters are compared, so the blanks that pad the field do not matter.
  if (!sector.equals(typeText, is32 ? "FAT32" : "FAT16", 5))
    return R::Fail(ErrorCode::NotThisFileSystem, is32 ? "no FAT32 type text" : "no FAT16 type text");

  FATGeometry g;
  g.bytesPerSector = sector.u16le_or(offsetof(FATBootCommon, bytesPerSector));
  g.sectorsPerCluster = sector.u8or(offsetof(FATBootCommon, sectorsPerCluster));
  g.reservedSectors = sector.u16le_or(offsetof(FATBootCommon, reservedSectors));
  g.fatCount = sector.u8or(offsetof(FATBootCommon, fatCount));
  // Anything else cannot be laid out: a zero or odd sector size, a cluster that is not
  // a power of two of sectors, or no FAT at all.
  if (!PowerOfTwo(g.bytesPerSector) || g.bytesPerSector < 512 || g.bytesPerSector > 4096)
    return R::Fail(ErrorCode::BadField, "bytes per sector " + std::to_string(g.bytesPerSector) + " rejected");
  if (!PowerOfTwo(g.sectorsPerCluster))
    return R::Fail(ErrorCode::BadField, "sectors per cluster " + std::to_string(g.sectorsPerCluster) + " rejected");
  if (g.fatCount == 0) return R::Fail(ErrorCode::BadField, "no FAT");

  // The two forms keep their FAT size in different places, and only FAT32 has a root cluster;
  // FAT16 has a root table of fixed size instead.
  if (is32) {
    g.totalSectors = sector.u32le_or(offsetof(FATBootCommon, totalSectors32));
    g.sectorsPerFat = sector.u32le_or(offsetof(FAT32BootSector, sectorsPerFat));
    g.rootCluster = sector.u32le_or(offsetof(FAT32BootSector, rootCluster));
  } else {
    g.rootEntryCount = sector.u16le_or(offsetof(FATBootCommon, rootEntryCount));
    g.totalSectors = sector.u32le_or(offsetof(FATBootCommon, totalSectors32));
    // The 32-bit count is taken first; the 16-bit one counts only when that is 0.
    if (g.totalSectors == 0) g.totalSectors = sector.u16le_or(offsetof(FATBootCommon, totalSectors16));
    g.sectorsPerFat = sector.u16le_or(offsetof(FATBootCommon, sectorsPerFat16));
  }
  // Cannot overflow: at most 4096 bytes times 128 sectors, the largest power of two a byte holds.
  // The same checks keep the division below away from zero.
  g.clusterSize = g.bytesPerSector * g.sectorsPerCluster;
  g.totalClusters = g.totalSectors / g.sectorsPerCluster;
  const uint64_t bps = g.bytesPerSector;
  const uint64_t fatBytes = uint64_t(g.sectorsPerFat) * bps;
  g.fatOffset = uint64_t(g.reservedSectors) * bps;
  g.fat2Offset = g.fatOffset + fatBytes;
  // The areas lie in the order reserved sectors, FATs, FAT16 root table, data. With 512-byte
  // sectors, 1 reserved sector, 2 FATs of 250 sectors and 512 root entries, the first FAT is at
  // 512, the root table at 256512 and the data at 272896.
  const uint64_t afterFats = g.fatOffset + uint64_t(g.fatCount) * fatBytes;
  if (is32) {
    g.dataOffset = afterFats;
  } else {
    g.rootDirOffset = afterFats;
    // The root table occupies whole sectors.
    const uint64_t rootBytes = uint64_t(g.rootEntryCount) * kFATDirEntrySize;
    // Rounds the table up to a sector: 100 entries are 3200 bytes and take 3584.
    g.dataOffset = g.rootDirOffset + (rootBytes + bps - 1) / bps * bps;
  }
  return g;
}

// Gathers the long name belonging to the short entry at `index`. Long entries precede their short
// entry with the first part of the name nearest to it, so walking backwards yields the units in
// reading order. The result is empty when no long entry stands directly before.
std::wstring FATLongFileName(const ByteReader& entries, int64_t index) {
  if (index <= 0) return {};
  const int64_t count = int64_t(entries.size() / kFATDirEntrySize);
  // `index` may equal the count, in which case the walk starts at the last entry; anything larger
  // is pulled back to that.
  if (index > count) index = count;
  std::u16string units;
  for (int64_t i = index - 1; i >= 0; --i) {
    const uint64_t base = uint64_t(i) * kFATDirEntrySize;
    if (entries.u8or(base + 11) != fat_attr::kLongName) break;
    bool ended = false;
    for (uint8_t off : kFATLongNameUnitOffsets) {
      const uint16_t u = entries.u16le_or(base + off);
      // A name that does not fill its last entry ends with 0x0000 and is padded with 0xFFFF. A
      // name of 20 units takes 13 from the nearest entry and 7 from the one before it, then stops
      // here.
      if (u == 0x0000 || u == 0xFFFF) {
        ended = true;
        break;
      }
      units.push_back(char16_t(u));
    }
    if (ended) break;
  }
  std::wstring name;
  name.reserve(units.size());
  for (size_t i = 0; i < units.size();) {
    // Advances i past one unit, or past two for a surrogate pair. A surrogate left without its
    // partner becomes U+FFFD, so the name holds no half characters.
    const uint32_t c = NextUtf16Scalar(units, i);
    name.push_back(IsSurrogate(c) ? wchar_t(0xFFFD) : wchar_t(c));
  }
  return name;
}

namespace {

bool ShortNameByteOk(uint8_t b, size_t position) {
  // In the first byte 0xE5 marks a deleted entry, and 0x05 stands for a name that really begins
  // with 0xE5. Both would be judged differently further in.
  if (position == 0 && (b == kFATDeletedMark || b == 0x05)) return true;
  // Short names are stored in upper case; lower case shows in flags elsewhere.
  if (b < 0x20 || (b >= 'a' && b <= 'z')) return false;
  static constexpr char kForbidden[] = "\"*+,./:;<=>?[\\]|";
  for (const char* f = kForbidden; *f; ++f)
    if (b == uint8_t(*f)) return false;
  return true;
}

// A short or long entry (no dot entry, no volume label) as the tools write them: a
// short entry always with a write date.
bool FATEntryWellFormed(const ByteReader& bytes, uint64_t offset, uint32_t totalClusters, FATType type) {
  const uint8_t first = bytes.u8or(offset);
  const uint8_t attr = bytes.u8or(offset + 11);
  if (attr == fat_attr::kLongName) {
    const uint8_t order = first & 0x1F;
    // Bit 0x40 marks the last part of a name and is allowed; bits 0x80 and 0x20 are not. 0x43 is
    // part 3 and the last one. Twenty parts of 13 units are enough for the 255 units a long name
    // may have. A deleted entry has lost its number to the 0xE5 mark, so it passes without one.
    const bool orderOk = first == kFATDeletedMark || ((first & 0xA0) == 0 && order >= 1 && order <= 20);
    return orderOk && bytes.u8or(offset + 12) == 0 && bytes.u16le_or(offset + 26) == 0;
  }
  if ((attr & 0xC0) != 0 || (attr & fat_attr::kVolumeLabel)) return false;
  // Names are padded at the end only, so a leading blank is no name, although blanks pass the byte
  // check below.
  if (first == ' ') return false;
  for (size_t i = 0; i < 11; ++i)
    if (!ShortNameByteOk(bytes.u8or(offset + i), i)) return false;
  auto e = DecodeFATDirEntry(bytes, offset);
  if (!e) return false;
  // The high word belongs to the cluster number on FAT32 only, so it is left out on FAT16.
  const uint32_t cluster = type == FATType::FAT32 ? FATEntryCluster(*e) : e->FstClusLO;
  // 0 is allowed, as an empty file has no first cluster; 1 is never a data cluster.
  if (cluster == 1 || cluster >= totalClusters) return false;
  // A write date of 0x5A21 gives month 1 and day 1 and passes; a date of 0 fails.
  const unsigned month = (e->WrtDate >> 5) & 15;
  if (month < 1 || month > 12 || (e->WrtDate & 31) == 0) return false;
  return (e->WrtTime >> 11) < 24 && ((e->WrtTime >> 5) & 63) < 60;
}

}  // namespace

// Tells from the contents alone whether a cluster holds folder entries. A single malformed entry
// rejects the whole cluster, which keeps file data that happens to contain a few plausible entries
// from being taken for a folder. `ended` reports that the entries stop inside this cluster; a
// completely filled cluster leaves it false.
FATFolderCluster ClassifyFATFolderCluster(const ByteReader& cluster, uint32_t clusterNumber, uint32_t totalClusters,
                                          FATType type) {
  FATFolderCluster result;
  const uint64_t count = cluster.size() / kFATDirEntrySize;
  if (count < 2) return result;
  uint64_t i = 0;
  auto dotEntry = [&](uint64_t index, bool twoDots) {
    const uint64_t at = index * kFATDirEntrySize;
    if (!cluster.equals(at, twoDots ? "..         " : ".          ", 11)) return false;
    return (cluster.u8or(at + 11) & fat_attr::kFolder) != 0;
  };
  bool start = false;
  if (dotEntry(0, false)) {
    auto dot = DecodeFATDirEntry(cluster, 0);
    // The dot entry names the folder's own first cluster. If it names another, this is a copy or
    // stale data at another place, and the cluster is not accepted as a folder start.
    const uint32_t named = type == FATType::FAT32 ? FATEntryCluster(*dot) : dot->FstClusLO;
    if (named != clusterNumber || !dotEntry(1, true)) return result;
    start = true;
    i = 2;
  }
  uint64_t entries = 0;
  for (; i < count; ++i) {
    const uint64_t at = i * kFATDirEntrySize;
    // A zero first byte ends the entries of a folder.
    if (cluster.u8or(at) == 0) {
      // The end of the entries: nothing but zeros may follow.
      for (uint64_t b = at; b < cluster.size(); ++b)
        if (cluster.u8or(b) != 0) return result;
      result.ended = true;
      break;
    }
    if (!FATEntryWellFormed(cluster, at, totalClusters, type)) return result;
    ++entries;
  }
  // A folder start counts even with nothing after its two dot entries. A continuation needs at
  // least one real entry, because a cluster of zeros says nothing about folders; for that case
  // `ended` is taken back too.
  if (start) result.kind = FATFolderCluster::FolderStart;
  else if (entries > 0) result.kind = FATFolderCluster::Continuation;
  else result.ended = false;
  return result;
}

bool FATEntryTimesPlausible(const _FAT32DirEntry& e) {
  // The first test refuses 60 and 62 seconds (field values 30 and 31), the second hours above 23,
  // since 0xBFFF is the last value with hour 23, and the third minutes 60 to 63.
  auto timeOk = [](uint16_t v) { return (v & 0x1E) != 0x1E && v <= 0xBFFF && (v & 0x780) != 0x780; };
  auto dateOk = [](uint16_t v) {
    const unsigned month = (v >> 5) & 15;
    // The year is held from bit 9 up, so 0x200 is the first value of 1981: dates in 1980 are
    // refused, as is an unset date of 0.
    return (v & 0x1F) != 0 && month >= 1 && month <= 12 && v >= 0x200;
  };
  return timeOk(e.CrtTime) && timeOk(e.WrtTime) && dateOk(e.CrtDate) && dateOk(e.LstAccDate) && dateOk(e.WrtDate);
}

// ---------------------------------------------------------------- CFATVolumeBase

CFATVolumeBase::CFATVolumeBase(FATType type, const std::string& BSDName, const std::wstring& RootDir)
    : m_RootDir(RootDir), m_Type(type) {
  // A failed open does not throw. The object remains with m_fd negative and the reason in
  // m_OpenError, and its reads then return false.
  if (OpenVolume(BSDName)) std::memset(m_FatPage, 0, sizeof m_FatPage);
}

CFATVolumeBase::~CFATVolumeBase() { Close(); }

// Can be called repeatedly: m_fd becomes -1, which makes a second close do nothing and lets the
// read methods refuse.
void CFATVolumeBase::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// Opens the device, parses the boot sector and only then fills in the members, so a refused sector
// leaves no half-set geometry. Returns false without touching anything when a device is already
// open.
bool CFATVolumeBase::OpenVolume(const std::string& BSDName) {
  if (m_fd >= 0) return false;
  m_DevicePath = device::DevicePath(BSDName).value_or(std::string());
  m_fd = device::OpenReadOnly(BSDName);
  const char* volume = Is32() ? "CFAT32Volume" : "CFATVolume";
  if (m_fd < 0) {
    m_OpenError = {ErrorCode::NoAccess, "cannot open " + BSDName};
    LogVolumeRefusal(volume, BSDName, m_OpenError);
    return false;
  }
  uint8_t sector[sizeof(FAT16BootSector)];
  const Result<FATGeometry> g = device::ReadAt(m_fd, sector, sizeof sector, 0) == int64_t(sizeof sector)
                                    ? ParseFATBootSector(ByteReader(sector, sizeof sector), m_Type)
                                    : Result<FATGeometry>::Fail(ErrorCode::NoAccess, "boot sector unreadable");
  if (!g) {
    m_OpenError = g.error();
    LogVolumeRefusal(volume, m_DevicePath, m_OpenError);
    Close();
    return false;
  }
  m_SectorSize = g->bytesPerSector;
  m_SectorsPerCluster = g->sectorsPerCluster;
  m_ReservedSectors = g->reservedSectors;
  m_FatCount = uint8_t(g->fatCount);
  m_RootEntryCount = g->rootEntryCount;
  m_TotalSectors = g->totalSectors;
  m_SectorsPerFat = g->sectorsPerFat;
  m_RootCluster = g->rootCluster;
  m_ClusterSize = g->clusterSize;
  m_TotalClusters = g->totalClusters;
  m_FatOffset = g->fatOffset;
  m_Fat2Offset = g->fat2Offset;
  m_RootDirOffset = g->rootDirOffset;
  m_DataOffset = g->dataOffset;
  const uint64_t volumeBytes = uint64_t(m_TotalSectors) * m_SectorSize;
  // Clusters in the data area itself. Numbering starts at 2, so the valid numbers run from 2 to
  // m_DataClusters + 1.
  m_DataClusters = volumeBytes > m_DataOffset ? uint32_t((volumeBytes - m_DataOffset) / m_ClusterSize) : 0;
  m_CutShort = false;
  // Clusters past the end of the device do not exist, whatever the boot sector says:
  // counting them would only send the walks over unreadable numbers.
  if (auto geometry = device::QueryGeometry(m_fd); geometry && geometry->size > GetVolumeOffset() + m_DataOffset) {
    // The 2 turns a count into a bound on cluster numbers: if 1000 clusters fit on the device, the
    // last is number 1001 and the bound is 1002. When the device size cannot be queried, the boot
    // sector's figures stand.
    const uint64_t fitting = (geometry->size - GetVolumeOffset() - m_DataOffset) / m_ClusterSize + 2;
    if (fitting < m_TotalClusters) m_TotalClusters = uint32_t(fitting);
    m_CutShort = fitting < uint64_t(m_DataClusters) + 2;
  } else if (geometry) {
    // The device ends before the data begins. A bound of 2 leaves no valid cluster number.
    m_TotalClusters = std::min<uint32_t>(m_TotalClusters, 2);
    m_CutShort = true;
  }
  if (m_CutShort) EngineLog("【日志】%s: the volume runs past the end of the device\n", m_DevicePath.c_str());
  // A page cached during an earlier open must not answer for this volume.
  m_FatPageValid = false;
  m_bOpened = true;
  m_OpenError = {};
  return true;
}

// Fetches one entry of the first FAT through the cached page. On FAT32, cluster 5000 is at byte
// 20000, which is page 4, offset 3616. The page is overwritten without a lock, so threads must not
// share a volume object unguarded. `entry` is set only on success.
bool CFATVolumeBase::ReadFAT(uint32_t cluster, uint32_t& entry) {
  if (m_fd < 0) return false;
  const uint32_t width = Is32() ? 4 : 2;
  const uint64_t byteOffset = uint64_t(cluster) * width;
  const auto page = uint32_t(byteOffset / kFatPageSize);
  const auto inPage = uint32_t(byteOffset % kFatPageSize);
  if (!m_FatPageValid || m_FatPageIndex != page) {
    // A page that does not read leaves no page cached: its zeros must never pass
    // for free clusters.
    m_FatPageValid = false;
    std::memset(m_FatPage, 0, sizeof m_FatPage);
    const int64_t n = device::ReadAt(m_fd, m_FatPage, kFatPageSize, GetVolumeOffset() + m_FatOffset + uint64_t(page) * kFatPageSize);
    if (n <= 0) return false;
    m_FatPageIndex = page;
    m_FatPageLength = uint32_t(n);
    m_FatPageValid = true;
  }
  // A page at the end of the device may come back short. The reader covers just the bytes
  // received, so an entry beyond them fails instead of reading as the zeros of a free cluster.
  ByteReader r(m_FatPage, m_FatPageLength);
  if (Is32()) {
    auto v = r.u32le(inPage);
    if (!v) return false;
    entry = *v;
  } else {
    auto v = r.u16le(inPage);
    if (!v) return false;
    entry = *v;
  }
  return true;
}

// Reads from the start of a cluster, number 2 being the first in the data area. Anything less than
// the full byteCount is a failure, though the buffer may then be partly written.
bool CFATVolumeBase::ReadCluster(uint64_t cluster, void* buffer, uint32_t byteCount) {
  if (cluster < 2 || !buffer || byteCount == 0 || m_fd < 0) return false;
  const uint64_t offset = GetVolumeOffset() + m_DataOffset + (cluster - 2) * uint64_t(m_ClusterSize);
  return device::ReadAt(m_fd, buffer, byteCount, offset) == int64_t(byteCount);
}

// Collects the chain from `first`, which is itself the first item. A chain found broken gives
// false and an empty list. A fileSize of 0 means the length is unknown, as for folders, and then
// only the volume's own limit bounds the walk.
bool CFATVolumeBase::GetFileClusterList(uint32_t first, std::vector<uint32_t>& list, uint64_t fileSize) {
  list.clear();
  const uint64_t expected = ClustersFor(fileSize, m_ClusterSize);
  const bool is32 = Is32();
  list.push_back(first);
  uint32_t current = first;
  for (;;) {
    uint32_t v = 0;
    if (!ReadFAT(current, v)) return !list.empty();
    if (is32) {
      // The top eight values end a chain. The values just below them are reserved or mark a bad
      // cluster and, like 0 and 1, cannot be links.
      if (v >= 0x0FFFFFF8 && v <= 0x0FFFFFFF) return true;
      if (v < 2 || v > 0x0FFFFFEF) {
        if (v < 2) EngineLog("CFAT32Volume::GetFileClusterList error . FAT = %d.\n", int(v));
        list.clear();
        return false;
      }
    } else {
      if (v >= 0xFFF8 && v <= 0xFFFF) return true;
      if (v < 2 || v > 0xFFEF) {
        list.clear();
        return false;
      }
    }
    // A link to itself, a chain longer than the file, or longer than the volume has
    // clusters (a loop through several clusters) is broken.
    if (v == current) {
      list.clear();
      return false;
    }
    list.push_back(v);
    // A 10000-byte file in 4096-byte clusters may have 3 clusters, so a fourth breaks the chain. A
    // chain that is too short is not noticed here; callers compare the list's size.
    if ((fileSize != 0 && list.size() > expected) || list.size() > uint64_t(ChainLimit()) + 1) {
      list.clear();
      return false;
    }
    current = v;
  }
}

// An empty file passes with any first cluster, as it has no data to place.
bool CFATVolumeBase::PossibleData(uint64_t first, uint64_t size) const {
  const uint64_t n = ClustersFor(size, m_ClusterSize);
  if (n > m_DataClusters) return false;
  return n == 0 || (first >= 2 && first < uint64_t(m_DataClusters) + 2);
}

// Counts free clusters in the run. One whose FAT entry cannot be read is not counted.
uint64_t CFATVolumeBase::FreeClustersFrom(uint64_t first, uint64_t count) {
  uint64_t freeCount = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t c = first + i;
    if (c >= m_TotalClusters) break;  // outside the volume's clusters: nothing there is free
    uint32_t v = 0;
    if (ReadFAT(uint32_t(c), v) && v == 0) ++freeCount;
  }
  return freeCount;
}

DeletedClusters CFATVolumeBase::DeletedData(uint64_t first, uint64_t count, bool wantRuns) {
  return PlaceDeletedData(
      first, count, m_TotalClusters,
      [this](uint64_t c) {
        uint32_t v = 1;
        // Clusters 0 and 1 hold no data, and an unreadable entry is not taken as free, so doubt
        // lowers the result and never raises it.
        return c >= 2 && ReadFAT(uint32_t(c), v) && v == 0;
      },
      wantRuns);
}

uint32_t CFATVolumeBase::DeletedFileFigure(uint64_t first, uint64_t count, uint64_t claimed, uint32_t whole) {
  const uint32_t figure = DeletedFigure(DeletedData(first, count, false), claimed, whole);
  uint32_t v = 0;
  // The first cluster now belongs to something else, so the start of the file is probably
  // overwritten; the figure is capped however many of the other clusters are free.
  if (count != 0 && first >= 2 && first < m_TotalClusters && ReadFAT(uint32_t(first), v) && v != 0)
    return std::min(figure, kFATTakenStartCeiling);
  return figure;
}

// Gives a figure from 0 to `whole` for a deleted entry, judged by how many of its clusters are
// free. An existing file gets 100 or 0: its chain must be intact and exactly as long as its size
// requires.
uint32_t CFATVolumeBase::ParsePerRecoverSuccess(const _FAT32DirEntry& e) {
  const bool is32 = Is32();
  const uint32_t first = is32 ? FATEntryCluster(e) : e.FstClusLO;
  const uint64_t n = ClustersFor(e.FileSize, m_ClusterSize);
  // Applies to deleted entries only: on FAT32 a zero high word holds the best figure at 99.
  const uint32_t whole = (is32 && e.FstClusHI == 0) ? 99 : 100;
  if (FATEntryDeleted(e)) {
    if (n == 0) return whole;
    return DeletedFileFigure(first, n, 0, whole);
  }
  std::vector<uint32_t> list;
  return GetFileClusterList(first, list, e.FileSize) && list.size() == n ? 100 : 0;
}

// Builds the 8.3 name from the blank-padded fields: "README  " and "TXT" with both case flags set
// give "readme.txt".
std::string CFATVolumeBase::GetShortFileName(const _FAT32DirEntry& e) const {
  // The case flags are applied as the systems that set them show the name: to ASCII
  // letters only (the other bytes are in the writer's code page).
  auto cut = [](const uint8_t* bytes, size_t n, bool lower) {
    std::string s;
    for (size_t i = 0; i < n && bytes[i] != ' '; ++i)
      s.push_back(lower && bytes[i] >= 'A' && bytes[i] <= 'Z' ? char(bytes[i] - 'A' + 'a') : char(bytes[i]));
    return s;
  };
  std::string name = cut(e.Name, 8, e.Reserved & fat_case::kLowerBase);
  const bool folder = (e.Attr & fat_attr::kFolder) != 0;
  // Folders are shown without an extension, except on FAT32 when the folder bit is the only
  // attribute and the extension is not blank.
  if (!folder || (Is32() && e.Attr == fat_attr::kFolder && e.Ext[0] != ' '))
    name += "." + cut(e.Ext, 3, e.Reserved & fat_case::kLowerExtension);
  // The deleted mark has replaced the first character, which is lost, so an underscore takes its
  // place.
  if (e.Name[0] == kFATDeletedMark && !name.empty()) name[0] = '_';
  return name;
}

// Returns the whole table or nothing; `count` is set only on success. Volumes without a fixed root
// table get nullopt.
std::optional<std::vector<uint8_t>> CFATVolumeBase::ReadRootTable(uint32_t& count) {
  if (m_RootEntryCount == 0 || m_fd < 0) return std::nullopt;
  std::vector<uint8_t> table(size_t(m_RootEntryCount) * kFATDirEntrySize, 0);
  if (device::ReadAt(m_fd, table.data(), table.size(), GetVolumeOffset() + m_RootDirOffset) != int64_t(table.size()))
    return std::nullopt;
  count = m_RootEntryCount;
  return table;
}

uint32_t CFATVolumeBase::FindInRootTable(const std::wstring& name) {
  uint32_t count = 0;
  auto table = ReadRootTable(count);
  if (!table) return kFATClusterNone;
  ByteReader entries(table->data(), table->size());
  for (uint32_t i = 0; i < count; ++i) {
    auto e = DecodeFATDirEntry(entries, uint64_t(i) * kFATDirEntrySize);
    if (!e || e->Name[0] == 0) break;
    // Long entries are passed over here because their text is picked up with the short entry that
    // follows them.
    if (e->Attr == fat_attr::kVolumeLabel || e->Attr == fat_attr::kLongName) continue;
    std::wstring candidate = GetEntryName(entries, i, *e);
    if (candidate == name) return e->FstClusLO;
  }
  return kFATClusterNone;
}

// Searches a folder stored in clusters. `upperCase` is the FAT32 way: ASCII case is ignored and
// both cluster words are returned. Without it the name must match exactly and only the low word
// counts.
uint32_t CFATVolumeBase::FindInFolder(uint32_t cluster, const std::wstring& name, bool upperCase) {
  std::vector<uint32_t> list;
  if (!GetFileClusterList(cluster, list, 0)) return kFATClusterNone;
  const uint32_t cs = m_ClusterSize;
  const uint32_t per = cs / kFATDirEntrySize;
  TwoClusterBuffer buffer(cs);
  const std::wstring wanted = upperCase ? UpperAscii(name) : name;
  for (size_t k = 0; k < list.size(); ++k) {
    if (!buffer.ShiftAndRead([&](uint8_t* to) { return ReadCluster(list[k], to, cs); })) continue;
    const ByteReader entries = buffer.reader();
    for (uint32_t j = 0; j < per; ++j) {
      // The cluster just read is in the second half of the buffer; with 4096-byte clusters its
      // first entry is number 128. The half before it leaves room for long entries that began in
      // the preceding cluster.
      auto e = DecodeFATDirEntry(entries, uint64_t(per + j) * kFATDirEntrySize);
      if (!e || e->Name[0] == 0) break;
      if (e->Attr == fat_attr::kLongName) continue;
      std::wstring candidate = GetEntryName(entries, per + j, *e);
      if (upperCase) {
        if (candidate.empty()) continue;
        candidate = UpperAscii(candidate);
      }
      if (candidate == wanted) return upperCase ? FATEntryCluster(*e) : e->FstClusLO;
    }
  }
  return kFATClusterNone;
}

// Walks the path one component at a time, each found cluster becoming the folder for the next. The
// root prefix is removed by length alone, so the path must begin with m_RootDir.
uint32_t CFATVolumeBase::GetClusterIndexFromPath(const wchar_t* path) {
  if (!path) return kFATClusterNone;
  const std::wstring full(path);
  if (full.size() < m_RootDir.size()) return kFATClusterNone;
  const std::wstring remainder = full.substr(m_RootDir.size(), 256);
  const bool is32 = Is32();
  // The FAT16 root is a table and has no cluster, so asking for it gives the same answer as a path
  // that is not found.
  if (remainder.empty()) return is32 ? m_RootCluster : kFATClusterNone;
  uint32_t current = 0;
  if (is32) {
    current = m_RootCluster;
    if (current < 2 || current > 0x0FFFFFEF) return kFATClusterNone;
  }
  bool inRootTable = !is32;
  const wchar_t* position = remainder.c_str();
  std::wstring component;
  while (NextPathComponent(position, component) != 0) {
    const uint32_t next = is32 ? FindInFolder(current, component, true)
                               : (inRootTable ? FindInRootTable(component) : FindInFolder(current, component, false));
    // Only the first component on FAT16 is looked up in the root table; deeper folders lie in
    // clusters.
    inRootTable = false;
    // Also stops at an entry with first cluster 0, such as an empty file, which has no cluster to
    // return.
    if (next < 2 || next > (is32 ? 0x0FFFFFEFu : 0xFFEFu)) return kFATClusterNone;
    current = next;
  }
  // Still true only when the remainder held no component, which on FAT16 means the root itself.
  return inRootTable ? kFATClusterNone : current;
}

// ---------------------------------------------------------------- FAT16 / FAT32

CFATVolume::CFATVolume(const std::string& BSDName, const std::wstring& RootDir)
    : CFATVolumeBase(FATType::FAT16, BSDName, RootDir) {}

std::optional<std::vector<uint8_t>> CFATVolume::ReadFDTData(uint32_t& count) { return ReadRootTable(count); }

// `cluster` is ignored when searchRoot is set.
uint32_t CFATVolume::FATFindSubDir(bool searchRoot, uint32_t cluster, const std::wstring& name) {
  return searchRoot ? FindInRootTable(name) : FindInFolder(cluster, name, false);
}

CFAT32Volume::CFAT32Volume(const std::string& BSDName, const std::wstring& RootDir)
    : CFATVolumeBase(FATType::FAT32, BSDName, RootDir) {}

uint32_t CFAT32Volume::FAT32FindSubDir(uint32_t cluster, const std::wstring& name) {
  return FindInFolder(cluster, name, true);
}

// The pointer is set even if the volume could not be opened, so callers must check the object's
// state before reading from it.
std::unique_ptr<CFATVolumeBase> OpenFATVolume(FATType type, const std::string& BSDName, const std::wstring& RootDir) {
  if (type == FATType::FAT32) return std::make_unique<CFAT32Volume>(BSDName, RootDir);
  return std::make_unique<CFATVolume>(BSDName, RootDir);
}

}  // namespace tovrel
