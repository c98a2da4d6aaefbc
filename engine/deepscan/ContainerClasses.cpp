// Compound documents (OLE2) and ZIP containers: size from the container's own
// structure, document type from the names inside it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/deepscan/CFileSupport.h"
#include "engine/deepscan/FileCursor.h"

namespace tovrel {

// ---- Compound document ---------------------------------------------------------

namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint64_t kMaxFatBytes = 41943040;  // F × 2^s must stay below 41,943,041
constexpr uint64_t kMaxSummary = 1048576;
constexpr int kMaxSummaries = 4;
constexpr uint32_t kDirEntry = 128;

// Values as the header states them. Sector numbers in here are not checked when parsed;
// OleFile::Sector tests each one when it is used.
struct OleHeader {
  uint32_t sectorShift = 0;
  uint64_t sectorSize = 0;
  uint32_t miniShift = 0;
  uint32_t fatSectors = 0;
  uint32_t firstDirectory = 0;
  uint32_t miniCutoff = 0;
  uint32_t firstMiniFat = 0;
  uint32_t miniFatSectors = 0;
  uint32_t firstDifat = 0;
  uint32_t difatSectors = 0;
  uint32_t headerFat[109] = {};
};

std::optional<OleHeader> ParseOleHeader(ByteReader h) {
  if (!h.has(0, 512) || h.u16le_or(28) != 0xFFFE) return std::nullopt;
  OleHeader o;
  const uint16_t major = h.u16le_or(26);
  o.sectorShift = h.u16le_or(30);
  const uint32_t directorySectors = h.u32le_or(40);
  // The version and the sector size must agree: version 3 goes with shift 9 (512 bytes) and no
  // directory sector count, version 4 with shift 12 (4096 bytes) and a nonzero count. Other
  // mixtures are refused, so later code meets just these two sector sizes.
  const bool v3 = major == 3 && o.sectorShift == 9 && directorySectors == 0;
  const bool v4 = major == 4 && o.sectorShift == 12 && directorySectors != 0;
  if (!(v3 || v4)) return std::nullopt;
  o.miniShift = h.u16le_or(32);
  if (o.miniShift != 6 || h.u16le_or(34) != 0 || h.u32le_or(36) != 0) return std::nullopt;
  o.sectorSize = uint64_t(1) << o.sectorShift;
  o.fatSectors = h.u32le_or(44);
  o.firstDirectory = h.u32le_or(48);
  o.miniCutoff = h.u32le_or(56);
  o.firstMiniFat = h.u32le_or(60);
  o.miniFatSectors = h.u32le_or(64);
  o.firstDifat = h.u32le_or(68);
  o.difatSectors = h.u32le_or(72);
  // At least one FAT sector is required, and the DIFAT chain is capped at 50 sectors, which bounds
  // the reads LoadFat makes for it.
  if (o.fatSectors == 0 || o.difatSectors > 50) return std::nullopt;
  if (uint64_t(o.difatSectors) * (o.sectorSize - 1) + 109 < o.fatSectors) return std::nullopt;
  for (int i = 0; i < 109; ++i) o.headerFat[i] = h.u32le_or(76 + 4 * uint64_t(i));
  return o;
}

// The compound file under the reader: its sectors are read only from the first half
// of the reader's window from the file start.
class OleFile {
 public:
  // A negative block size becomes a limit of 0, so each later Sector call yields an empty reader.
  // The span is reserved once here; the accessors call Load for the range they need before they
  // hand it out or read it.
  OleFile(CDiskMappingPointer& reader, const OleHeader& header)
      : m_file(reader), m_h(header),
        m_limit(uint64_t(std::max<int64_t>(reader.m_ReadBlockBytes / 2, 0))),
        m_span(m_file.Reserve(0, m_limit)) {}

  // Sector n (nullopt-like empty span when it lies outside the half window).
  ByteReader Sector(uint64_t n) {
    // The header takes up one whole sector, so sector 0 starts at 512 in version 3 and at 4096 in
    // version 4.
    const uint64_t at = (n + 1) * m_h.sectorSize;
    if (n >= (uint64_t(1) << 32) || !RangeInside(at, m_h.sectorSize, m_span.size())) return {};
    m_file.Load(m_span, at, at + m_h.sectorSize);
    return m_span.sub(at, m_h.sectorSize);
  }
  // The first `length` bytes of the file, as far as the half window holds them.
  ByteReader Head(uint64_t length) {
    length = std::min<uint64_t>(length, m_span.size());
    m_file.Load(m_span, 0, length);
    return m_span.sub(0, length);
  }

  // The FAT from the DIFAT (header's 109 numbers, then the DIFAT sector chain).
  bool LoadFat() {
    const uint64_t F = m_h.fatSectors;
    // Tested before the reserve below, so a header cannot ask for more than 41,943,040 bytes of
    // FAT, which is 10,485,760 entries.
    if (F * m_h.sectorSize >= kMaxFatBytes + 1) return false;
    std::vector<uint32_t> difat(m_h.headerFat, m_h.headerFat + 109);
    uint32_t next = m_h.firstDifat;
    // The last number of a DIFAT sector links to the next one. A 512-byte sector thus lists 127
    // FAT sectors, and the header plus one DIFAT sector gives 109 + 127 = 236.
    const uint64_t perSector = m_h.sectorSize / 4 - 1;
    for (uint32_t d = 0; d < m_h.difatSectors && difat.size() < F; ++d) {
      ByteReader s = Sector(next);
      if (!s.size()) return false;
      for (uint64_t i = 0; i < perSector; ++i) difat.push_back(s.u32le_or(4 * i));
      next = s.u32le_or(4 * perSector);
    }
    if (difat.size() < F) return false;
    m_fat.clear();
    m_fat.reserve(F * m_h.sectorSize / 4);
    // FAT sectors are joined in DIFAT order, which makes m_fat[n] the successor of sector n. With
    // 512-byte sectors, sector 300 is entry 44 of the third FAT sector, as 300 = 2 × 128 + 44. One
    // unreadable sector fails the whole load, since a gap would shift the entries after it.
    for (uint64_t f = 0; f < F; ++f) {
      ByteReader s = Sector(difat[f]);
      if (!s.size()) return false;
      for (uint64_t i = 0; i < m_h.sectorSize / 4; ++i) m_fat.push_back(s.u32le_or(4 * i));
    }
    return true;
  }
  const std::vector<uint32_t>& fat() const { return m_fat; }
  // A u32 at a file offset inside the half window.
  std::optional<uint32_t> U32At(uint64_t offset) {
    // Lets GetExt_Ole follow links straight from the file, without m_fat.
    if (!RangeInside(offset, 4, m_span.size())) return std::nullopt;
    m_file.Load(m_span, offset, offset + 4);
    return m_span.u32le(offset);
  }
  const OleHeader& header() const { return m_h; }
  uint64_t entriesPerSector() const { return m_h.sectorSize / kDirEntry; }
  // A sector chain longer than this can only go round in a loop: no more sectors lie
  // in the half window the sectors are read from.
  uint64_t sectorsHeld() const { return m_span.size() / m_h.sectorSize; }

  // Visits the directory chain's sectors; visit(sector bytes) → false stops. False
  // when a sector is unreadable or a link leaves the FAT.
  template <typename Visit>
  bool WalkDirectory(Visit visit) {
    const uint64_t E = m_fat.size();
    // The step limit is what ends a looping chain. Running into it returns true, so a loop by
    // itself does not make the walk fail.
    const uint64_t most = std::min<uint64_t>(E, sectorsHeld());
    uint64_t n = m_h.firstDirectory;
    for (uint64_t walked = 0; walked < most; ++walked) {
      if (n >= E) return false;
      ByteReader s = Sector(n);
      if (!s.size()) return false;
      // A stop asked for by the visitor also returns true. A visitor that stops because it found
      // an error has to record that itself, as CheckEntries does with its sound flag.
      if (!visit(s)) return true;
      n = m_fat[n];
      // This has to come before the n >= E test of the next pass, which would take the end marker
      // for a link out of the FAT.
      if (n == kEndOfChain) return true;
    }
    return true;
  }

  // A stream of regular sectors along the FAT chain.
  std::optional<std::vector<uint8_t>> GetStream(uint32_t first, uint64_t size) {
    // No stream is longer than the part of the file the sectors are read from.
    if (size > m_limit) return std::nullopt;
    std::vector<uint8_t> out;
    uint64_t n = first;
    const uint64_t E = m_fat.size();
    // The wanted size ends the loop, not the end marker: 1300 bytes in 512-byte sectors are taken
    // as 512, 512 and 276, and the link after the last sector is not examined. Each pass adds
    // bytes, so a looping chain ends too. Size 0 gives an empty stream without reading a sector.
    while (out.size() < size) {
      if (n >= E) return std::nullopt;
      ByteReader s = Sector(n);
      if (!s.size()) return std::nullopt;
      const uint64_t take = std::min<uint64_t>(s.size(), size - out.size());
      out.insert(out.end(), s.data(), s.data() + take);
      n = m_fat[n];
    }
    return out;
  }

  std::optional<std::vector<uint32_t>> GetMiniFAT() {
    // The length comes from the header's sector count, so a chain that ends before that many
    // sectors gives no mini FAT at all.
    auto bytes = GetStream(m_h.firstMiniFat, uint64_t(m_h.miniFatSectors) * m_h.sectorSize);
    if (!bytes) return std::nullopt;
    std::vector<uint32_t> out(bytes->size() / 4);
    ByteReader b(bytes->data(), bytes->size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = b.u32le_or(4 * i);
    return out;
  }

  // A stream's mini sectors taken out of the mini stream along the mini FAT.
  static std::optional<std::vector<uint8_t>> GetMinistream(const std::vector<uint8_t>& mini,
                                                           const std::vector<uint32_t>& miniFat, uint32_t first,
                                                           uint64_t size, uint32_t miniShift) {
    const uint64_t unit = uint64_t(1) << miniShift;
    std::vector<uint8_t> out;
    uint64_t n = first;
    while (out.size() < size) {
      // A mini sector must lie wholly inside the mini stream. With 64-byte units and a mini stream
      // of 130 bytes, unit 1 ends at 128 and is accepted, while unit 2 would end at 192 and the
      // stream is refused.
      if (n >= miniFat.size() || (n + 1) * unit > mini.size()) return std::nullopt;
      const uint64_t take = std::min<uint64_t>(unit, size - out.size());
      out.insert(out.end(), mini.begin() + long(n * unit), mini.begin() + long(n * unit + take));
      n = miniFat[n];
    }
    return out;
  }

 private:
  // The declaration order matters: members are initialised in this order, and m_span is built from
  // both m_file and m_limit.
  FileCursor m_file;
  OleHeader m_h;
  uint64_t m_limit;
  ByteReader m_span;
  std::vector<uint32_t> m_fat;
};

// The size: header plus every sector up to the last one in use; checked against the
// streams the directory names.
bool CheckEntries(OleFile& ole, int64_t& size) {
  const auto& fat = ole.fat();
  const uint64_t E = fat.size();
  // Counts the free entries at the tail of the FAT; free entries before the last used sector still
  // belong to the size.
  uint64_t t = 0;
  while (t < E && fat[E - 1 - t] == kFreeSector) ++t;
  const uint64_t sectorSize = ole.header().sectorSize;
  // The added 1 is the header's sector. A FAT of 128 entries with 28 free ones at its end gives
  // (128 - 28 + 1) × 512 = 51,712 bytes.
  const uint64_t total = (E - t + 1) * sectorSize;
  bool sound = true;
  const bool walked = ole.WalkDirectory([&](ByteReader s) {
    for (uint64_t e = 0; e < ole.entriesPerSector(); ++e) {
      ByteReader entry = s.sub(e * kDirEntry, kDirEntry);
      // An unused entry ends the look at this sector only; the walk goes on to the next directory
      // sector.
      if (entry.u8or(66) == 0) break;
      const uint32_t m = entry.u32le_or(116), z = entry.u32le_or(120);
      if (m == 0 || z == 0) continue;
      // Streams of miniCutoff bytes or more start in a regular sector, so their start is compared
      // with the FAT size. Shorter ones hold a mini sector number, which the FAT says nothing
      // about. Whatever its kind, a stream cannot be longer than the file computed above.
      if ((z >= ole.header().miniCutoff && m > E) || z > total) {
        sound = false;
        return false;
      }
    }
    return true;
  });
  if (!walked || !sound) return false;
  size = int64_t(total);
  return true;
}

// A directory entry's name as UTF-16 with its terminator, compared with an ASCII name.
bool EntryNamed(ByteReader entry, std::string_view name) {
  const uint16_t length = entry.u16le_or(64);
  // The stored length is in bytes and includes the terminator, so "Book" needs 2 × 5 = 10. The
  // loop runs one step past the name to check that terminator as well.
  if (length != 2 * (name.size() + 1) || length > 64) return false;
  for (size_t i = 0; i <= name.size(); ++i)
    if (entry.u16le_or(2 * i) != (i < name.size() ? uint8_t(name[i]) : 0)) return false;
  return true;
}

bool EntryNameBegins(ByteReader entry, std::string_view prefix, size_t minChars) {
  const uint16_t length = entry.u16le_or(64);
  // minChars applies to the whole name without its terminator: 6 asks for a stored length of at
  // least 14. It must not be smaller than the prefix, or characters beyond the name's end would be
  // compared; both callers pass 3 or more for "Dgn".
  if (length > 64 || length < 2 || size_t(length / 2 - 1) < minChars) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (entry.u16le_or(2 * i) != uint8_t(prefix[i])) return false;
  return true;
}

// Shared by directory names, raw UTF-16 text and ZIP member names. The code that goes through a
// table decides whether a name must match whole, as a prefix or anywhere.
struct NameRule {
  std::string_view name;
  const char* ext;
};

// EntryNamed compares whole names, so the order of these rows does not affect the result. In a
// name with a \x05 prefix the next letter must not be a hex digit, or the compiler would read it
// as part of the escape.
constexpr NameRule kDirectoryNames[] = {
    {"Scene", "max"},
    {"Licom", "amb"},
    {"CONTENTS", "wps"},
    {"PageMaker", "p65"},
    {"JNBVersion", "jnb"},
    {"ImagesStore", "albm"},
    {"WksSSWorkBook", "xlr"},
    {"VisioDocument", "vsd"},
    {"swXmlContents", "sld"},
    {"StarCalcDocument", "sdc"},
    {"StarDrawDocument3", "sda"},
    {"NativeContent_MAIN", "qpw"},
    {"StarWriterDocument", "sdw"},
    {"PowerPoint Document", "ppt"},
    {"__nameid_version1.0", "msg"},
    {"ISolidWorksInformation", "sld"},
    {"\x05WilcomDesignInformationDDD", "emb"},
};
// Names only the full walk knows.
constexpr NameRule kFullWalkNames[] = {
    {"manifest.camxml", "camrec"},
    {"file_COMPANY_FILE", "qbb"},
};

const char* DirectoryExtension(ByteReader entry) {
  for (const auto& rule : kDirectoryNames)
    if (EntryNamed(entry, rule.name)) return rule.ext;
  return nullptr;
}

// The application name of a summary stream through the table of names.
void GetExtFromSummary(ByteReader summary, std::string& ext) {
  if (summary.u16le(0) != 0xFFFE) return;
  const uint64_t section = summary.u32le_or(44);
  // The section starts with its size and its property count, followed by pairs of property id and
  // offset, 8 bytes each. The whole table must fit in the stream before the loop reads from it.
  auto count = summary.u32le(section + 4);
  if (!count || *count == 0 || !summary.has(section + 8, uint64_t(*count) * 8)) return;
  for (uint32_t i = 0; i < *count; ++i) {
    // Property 18 is the application name. The first one found settles the matter, whatever its
    // type, because the block ends in a return.
    if (summary.u32le_or(section + 8 + 8 * uint64_t(i)) != 18) continue;
    // Property offsets count from the start of the section, not of the stream.
    const uint64_t at = section + summary.u32le_or(section + 12 + 8 * uint64_t(i));
    const uint32_t type = summary.u32le_or(at);
    const uint64_t length = summary.u32le_or(at + 4);
    // A type 31 string is UTF-16 and its length counts characters, hence the doubling; a type 30
    // length counts bytes.
    ByteReader text = summary.sub(at + 8, type == 31 ? 2 * length : length);
    if (!text.size()) return;
    if (type == 30) {
      // DirToExt: the name's start and length choose the extension.
      static constexpr struct {
        std::string_view start;
        size_t minLength, exactLength;
        const char* ext;
      } kApps[] = {{"MicroStation", 12, 0, "dgn"},          {"Microsoft Word", 14, 0, "doc"},
                   {"Microsoft Excel", 15, 0, "xls"},       {"Microsoft PowerPoint", 20, 0, "ppt"},
                   {"Microsoft Office Word", 21, 0, "doc"}, {"TurboCAD for Windows", 0, 21, "tcw"},
                   {"TurboCAD pour Windows", 0, 22, "tcw"}};
      for (const auto& app : kApps) {
        // The length includes the terminator. "TurboCAD for Windows" has 20 characters and must be
        // stored as exactly 21, so a longer name is not taken for it. The minLength rows act as
        // prefixes: "Microsoft Word 10.0" still gives doc.
        if (app.exactLength ? length != app.exactLength : length < app.minLength) continue;
        if (text.equals(0, app.start.data(), app.start.size())) {
          ext = app.ext;
          return;
        }
      }
    } else if (type == 31) {
      constexpr std::string_view kDelcam = "Delcam PowerSHAPE";
      bool delcam = length > 16;
      for (size_t c = 0; delcam && c < kDelcam.size(); ++c) delcam = text.u16le_or(2 * c) == uint8_t(kDelcam[c]);
      // Any other wide name empties ext, even if an earlier directory entry had set it. Unless a
      // later entry fills it again, GetExt then returns false and the caller goes on to its
      // fallbacks.
      ext = delcam ? "psmodel" : "";
    }
    return;
  }
}

void CheckSummary(OleFile& ole, uint32_t miniFirst, uint64_t miniSize, uint32_t first, uint64_t size,
                  std::string& ext) {
  std::optional<std::vector<uint8_t>> summary;
  // Below the cutoff, first is a mini sector number and is only meaningful with the mini FAT and
  // the root entry's mini stream. At or above it, the same field is a regular sector. If a read
  // fails, ext keeps its value.
  if (size < ole.header().miniCutoff) {
    if (miniSize < 1 || miniSize > 1048575 || ole.header().miniFatSectors == 0) return;
    auto miniFat = ole.GetMiniFAT();
    auto mini = ole.GetStream(miniFirst, miniSize);
    if (!miniFat || !mini) return;
    summary = OleFile::GetMinistream(*mini, *miniFat, first, size, ole.header().miniShift);
  } else {
    summary = ole.GetStream(first, size);
  }
  if (summary) GetExtFromSummary(ByteReader(summary->data(), summary->size()), ext);
}

// The full directory walk: the last match in the directory wins.
bool GetExt(OleFile& ole, std::string& ext) {
  uint32_t miniFirst = 0;
  uint64_t miniSize = 0;
  bool root = true;
  int summaries = 0;
  ole.WalkDirectory([&](ByteReader s) {
    for (uint64_t e = 0; e < ole.entriesPerSector() && e < 4096; ++e) {
      ByteReader entry = s.sub(e * kDirEntry, kDirEntry);
      // The first entry of the first directory sector is the root. Its start and size must be
      // saved before a summary entry is met, since CheckSummary needs them.
      if (root) {  // the root entry holds the mini stream
        miniFirst = entry.u32le_or(116);
        miniSize = entry.u32le_or(120);
        root = false;
      }
      // Unused entries are skipped here rather than ending the sector, so names behind a deleted
      // entry still count.
      if (entry.u8or(66) == 0) continue;
      // The index restarts with each sector, so this means the second entry of any directory
      // sector, not just of the directory.
      const bool second = e == 1;
      if (const char* found = DirectoryExtension(entry)) ext = found;
      for (const auto& rule : kFullWalkNames)
        if (EntryNamed(entry, rule.name)) ext = rule.ext;
      if (second && EntryNamed(entry, "doc.det")) ext = "psmodel";
      if (second && EntryNamed(entry, "Version")) ext = "snt";
      if (second && EntryNameBegins(entry, "Dgn", 6)) ext = "dgn";
      // Workbook is the weak case: it does not replace an earlier find, while a later match of
      // another rule still replaces it.
      if (EntryNamed(entry, "Workbook") && ext.empty()) ext = "xls";
      if (EntryNamed(entry, "\x05SummaryInformation")) {
        const uint64_t size = entry.u32le_or(120);
        // A directory holds one summary; repeats (a looping chain) are not read again and again.
        if (size >= 48 && size <= kMaxSummary && ++summaries <= kMaxSummaries)
          CheckSummary(ole, miniFirst, miniSize, entry.u32le_or(116), size, ext);
      }
    }
    return true;
  });
  return !ext.empty();
}

// The short directory pass over a FAT taken as one run of sectors.
const char* GetExt_Ole(OleFile& ole, int64_t window) {
  const OleHeader& h = ole.header();
  if (h.fatSectors == 0) return nullptr;
  // Treats the first FAT sector as the start of an unbroken table, so the link of sector n lies at
  // fatAt + 4n. If that FAT sector is number 0 and sectors have 512 bytes, fatAt is 512 and the
  // link of sector 1 is at 516.
  const uint64_t fatAt = (uint64_t(h.headerFat[0]) + 1) * h.sectorSize;
  if (fatAt >= uint64_t(window)) return nullptr;
  // As many entries as the window holds from there (read where the reader holds them).
  const uint64_t entries = (uint64_t(window) - fatAt) / 4;
  const uint64_t most = std::min<uint64_t>(entries, ole.sectorsHeld());
  uint64_t n = h.firstDirectory;
  for (uint64_t walked = 0; walked < most && n < entries; ++walked) {
    // The subtraction cannot wrap: window is greater than fatAt, and fatAt is at least one sector,
    // so 512 or more.
    if ((n + 1) * h.sectorSize + h.sectorSize > uint64_t(window) - 512) return nullptr;
    ByteReader s = ole.Sector(n);
    if (!s.size()) return nullptr;
    bool workbook = false;
    // Four entries fill a 512-byte sector; of a 4096-byte sector only the first four are looked
    // at.
    for (uint64_t e = 0; e < 4; ++e) {
      ByteReader entry = s.sub(e * kDirEntry, kDirEntry);
      if (entry.u8or(66) == 0) break;
      if (const char* found = DirectoryExtension(entry)) return found;
      if (e == 1 && EntryNameBegins(entry, "Dgn", 3)) return "dgn";
      if (EntryNamed(entry, "Workbook")) workbook = true;
    }
    // Answered after the entry loop, so a name from the directory table later in the same sector
    // takes precedence over Workbook.
    if (workbook) return "xls";
    if (EntryNamed(s.sub(kDirEntry, kDirEntry), "1") &&
        (EntryNamed(s.sub(2 * kDirEntry, kDirEntry), "2") || EntryNamed(s.sub(2 * kDirEntry, kDirEntry), "Catalog")))
      return "db";
    auto next = ole.U32At(fatAt + 4 * n);
    if (!next) return nullptr;
    n = *next;
  }
  return nullptr;
}

// UTF-16 needles searched in the file's first bytes, in order.
const char* TextTableExtension(ByteReader head) {
  static constexpr NameRule kTexts[] = {
      {"WordDocument", "doc"}, {"Workbook", "xls"}, {"Book", "xls"}, {"Worksheet", "xls"},
      {"Calc", "xls"},         {"Power", "ppt"},    {"StarDraw", "sda"}, {"StarCalc", "sdc"},
      {"StarImpress", "sdd"},  {"AccessObjSiteData", "mdb"}, {"Visio", "vsd"}, {"SfxDocument", "sdw"},
      {"CPicPage", "fla"},     {"Microsoft Publisher", "pub"}, {"Microsoft Works Database", "wdb"},
      {"MSWorksDBDoc", "wdb"}, {"MetaStock", "mws"}};
  // The order of the rules decides, not the position in the file: "WordDocument" anywhere in the
  // head beats a "Workbook" that stands before it.
  for (const auto& rule : kTexts) {
    // Each letter is followed by a zero byte to form UTF-16. No terminator is added, so a needle
    // also matches the start of a longer name, as "Visio" does in "VisioDocument".
    std::string wide;
    for (char c : rule.name) {
      wide.push_back(c);
      wide.push_back(0);
    }
    if (head.size() >= wide.size() && memmem(head.data(), head.size(), wide.data(), wide.size())) return rule.ext;
  }
  return "ole";
}

}  // namespace

bool CFileOfficeSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  FileCursor file(reader);
  auto header = ParseOleHeader(file.At(0, 512));
  if (!header) return false;
  OleFile ole(reader, *header);
  int64_t size = 0;
  // LoadFat has to run first, because CheckEntries measures the file from the loaded FAT and
  // follows the directory through it.
  if (!ole.LoadFat() || !CheckEntries(ole, size)) return false;
  info->FileSize = size;
  info->Flags |= kInfoFileSize;

  std::string ext;
  // Three attempts, from strict to loose: the full directory walk, the short pass, then a text
  // search that ends in "ole" if nothing matches. The type is therefore set on each of these
  // paths.
  if (GetExt(ole, ext)) {
    SetExtName(info, ext.c_str());
  } else if (const char* found = GetExt_Ole(ole, reader.m_ReadBlockBytes)) {
    SetExtName(info, found);
  } else {
    const uint64_t window = uint64_t(std::max<int64_t>(reader.m_ReadBlockBytes, 0));
    // The search stops at the computed document size, so bytes stored behind the document do not
    // influence its type.
    SetExtName(info, TextTableExtension(ole.Head(std::min(window, uint64_t(size)))));
  }
  if (size == 0) return false;
  info->IsIntact = true;
  info->Flags |= kInfoIsIntact;
  return true;
}

// ---- ZIP --------------------------------------------------------------------------

namespace {

// Signatures as little-endian numbers: the bytes P, K, 3, 4 read as 0x04034B50.
constexpr uint32_t kLocal = 0x04034B50, kCentral = 0x02014B50, kEnd = 0x06054B50;
constexpr uint8_t kDescriptor[4] = {'P', 'K', 7, 8};
constexpr uint64_t kMaxDescriptorSearch = 0x9FFFFC;
constexpr uint64_t kZipLimit = 0x80000000;

const char* CentralNameExtension(ByteReader name) {
  static constexpr NameRule kCentralNames[] = {
      {"word/", "docx"},          {"ppt/", "pptx"},
      {"Index/Tables/", "numbers"}, {"Metadata/DocumentIdentifier", "pages"},
      {"Data/mt", "key"},         {"xl/", "xlsx"},
      {"META-INF/MANIFEST.MF", "jar"}, {"META-INF/manifest.xml", "xmind"},
      {"QuickLook/", "pages"},    {"chrome.manifest", "xpi"},
      {"imsmanifest.xml", "notebook"}, {"links.xml", "cdr"},
      {"user.json", "sketch"},    {"xsd/", "mmap"}};
  // A prefix match: "word/document.xml" gives docx through "word/".
  for (const auto& rule : kCentralNames)
    if (name.equals(0, rule.name.data(), rule.name.size())) return rule.ext;
  return nullptr;
}

const char* MimetypeExtension(ByteReader header) {
  static constexpr NameRule kTypes[] = {
      {"image/openraster", "ora"},
      {"application/vnd.sun.xml.calc", "sxc"},
      {"application/vnd.sun.xml.draw", "sxd"},
      {"application/vnd.sun.xml.writer", "sxw"},
      {"application/vnd.sun.xml.impress", "sxi"},
      {"application/vnd.oasis.opendocument.text", "odt"},
      {"application/vnd.oasis.opendocument.formula", "odf"},
      {"application/vnd.oasis.opendocument.graphics", "odg"},
      {"application/vnd.adobe.sparkler.project+dcxucf", "xd"},
      {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
      {"application/vnd.oasis.opendocument.presentation", "odp"},
      {"application/vnd.oasis.opendocument.text-template", "ott"},
      {"application/vnd.oasis.opendocument.graphics-template", "otg"},
      {"application/vnd.oasis.opendocument.presentation-template", "otp"}};
  // The member's data starts at 38 when no extra field is present: 30 header bytes and the 8
  // letters of "mimetype". Comparing the size as well separates opendocument.text (39 bytes) from
  // opendocument.text-template (48), which begins with the same text.
  const uint32_t size = header.u32le_or(18);
  for (const auto& rule : kTypes)
    if (size == rule.name.size() && header.equals(38, rule.name.data(), rule.name.size())) return rule.ext;
  auto starts = [&](std::string_view text) { return header.equals(38, text.data(), text.size()); };
  if (starts("application/x-krita")) return "kra";
  if (starts("application/x-vnd.corel.draw.document+zip") || starts("application/x-vnd.corel.zcf.draw.document"))
    return "cdr";
  if (starts("application/epub")) return "epub";
  // Any other mimetype text ends up as sxw.
  return "sxw";
}

// The extension a local header's member name gives (header: its bytes in memory).
const char* MemberExtension(ByteReader header) {
  const uint16_t length = header.u16le_or(26);
  auto named = [&](std::string_view name) { return length == name.size() && header.equals(30, name.data(), length); };
  if (named("Home")) return "sh3d";
  if (named("Song.xml")) return "xrns";
  if (named("mimetype")) return MimetypeExtension(header);
  if (named("[Content_Types].xml")) {
    // Looks past this member into the headers that follow it in the first 2000 bytes, where folder
    // names such as "xl/" show up. Without a hit, nullptr leaves the decision to later members.
    ByteReader near = header.sub(0, std::min<uint64_t>(2000, header.size()));
    for (const NameRule& rule : {NameRule{"word/", "docx"}, NameRule{"xl/", "xlsx"}, NameRule{"Documents/", "xps"},
                                 NameRule{"ppt/", "pptx"}})
      if (memmem(near.data(), near.size(), rule.name.data(), rule.name.size())) return rule.ext;
    return nullptr;
  }
  if (named("META-INF/manifest.xml")) return "xmind";
  return nullptr;
}

// Offset of the first data descriptor in `bytes` (searched up to `limit` bytes).
std::optional<uint64_t> FindDescriptor(ByteReader bytes, uint64_t limit) {
  const uint64_t n = std::min<uint64_t>(bytes.size(), limit);
  if (n < 4) return std::nullopt;
  const void* hit = memmem(bytes.data(), n, kDescriptor, 4);
  if (!hit) return std::nullopt;
  return uint64_t(static_cast<const uint8_t*>(hit) - bytes.data());
}

// The same through a reader: a descriptor that starts within `limit` bytes of file
// offset `at` and among the bytes one read holds from there less 4; read piece by piece.
std::optional<uint64_t> FindDescriptor(FileCursor& file, uint64_t at, uint64_t limit) {
  constexpr uint64_t kPiece = 65536;
  ByteReader held = file.Reserve(at, std::min<uint64_t>(file.MaxRead(), limit + 4));
  if (held.size() < 4) return std::nullopt;
  const uint64_t n = std::min<uint64_t>(held.size() - 4, limit);
  for (uint64_t p = 0; p < n; p += kPiece) {
    const uint64_t end = std::min(n, p + kPiece);
    // Loads 3 bytes beyond the piece so that a signature across the boundary is found: one
    // starting at 65535 ends at 65538, and the first piece reaches up to 65539. The result is
    // relative to at, not to the piece.
    file.Load(held, p, end + 3);
    if (auto k = FindDescriptor(held.sub(p, end + 3 - p), end + 3 - p)) return p + *k;
  }
  return std::nullopt;
}

// Lists the top-level member names of an archive: fetch(offset, length) gives bytes or
// an empty span; find(offset, limit) the descriptor after a member's header.
template <typename Fetch, typename Find>
bool ListZip(Fetch fetch, Find find, uint64_t size, ListingText& listing) {
  uint64_t walked = 0;
  int names = 0;
  bool anyLocal = false;
  std::string last;
  while (walked < size) {
    ByteReader r = fetch(walked, 46);
    const uint32_t sig = r.u32le_or(0);
    uint64_t length;
    if (sig == kCentral) {
      length = 46 + uint64_t(r.u16le_or(28)) + r.u16le_or(30) + r.u16le_or(32);
    } else if (sig == kLocal) {
      anyLocal = true;
      length = 30 + uint64_t(r.u16le_or(26)) + r.u16le_or(28) + r.u32le_or(18);
      // Descriptors are searched for only within the first 10,485,760 bytes of the archive. The 16
      // added to a hit is the descriptor itself: signature, CRC and two sizes of 4 bytes each.
      const uint64_t bound = std::min<uint64_t>(size, 10 << 20);
      // A member followed by a data descriptor (the flag may come with others, such as
      // UTF-8 names, as JAR tools write it).
      if ((r.u16le_or(6) & 8) && r.u32le_or(18) == 0 && r.u32le_or(14) == 0 && walked < bound)
        if (auto k = find(walked, bound - walked)) length = *k + 16;
      // At most 11 names are listed; the walk ends at the next local header after that.
      if (names == 11) break;
      // A name cut short by the end of the bytes lists what is there.
      ByteReader name = fetch(walked + 30, r.u16le_or(26));
      if (name.size()) {
        std::string_view full(reinterpret_cast<const char*>(name.data()), name.size());
        const std::string entry(full.substr(0, full.find('/')));
        // Only neighbours are compared, so docs/a, docs/b, src/c, docs/d lists docs, src, docs.
        if (entry != last) {
          if (!listing.Append(entry.data(), entry.size(), "\n")) break;
          last = entry;
          ++names;
        }
      }
    } else {
      break;
    }
    if (length >= (uint64_t(1) << 31)) break;
    walked += length;
  }
  return anyLocal;
}

bool ListingExcluded(const char* hint, std::initializer_list<const char*> excluded) {
  // The limit of 21 exceeds the length of the listed extensions, so the terminator is compared too
  // and "doc" does not match "docx".
  for (const char* e : excluded)
    if (std::strncmp(hint, e, 21) == 0) return true;
  return false;
}

constexpr uint32_t kZipListingBytes = 512;

}  // namespace

bool CFileZipSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  FileCursor file(reader);
  uint64_t total = 0;
  bool naming = true;
  while (!file.Beyond(total)) {
    ByteReader r = file.At(total, 46);
    const uint32_t sig = r.u32le_or(0);
    uint64_t length = 0;
    if (sig == kCentral) {
      length = 46 + uint64_t(r.u16le_or(28)) + r.u16le_or(30) + r.u16le_or(32);
      // The first name that gives an extension wins. Local headers normally precede the central
      // directory, so central names matter when no member has settled the type.
      if (naming)
        if (const char* ext = CentralNameExtension(file.At(total + 46, r.u16le_or(28)))) {
          SetExtName(info, ext);
          naming = false;
        }
    } else if (sig == kLocal) {
      if (naming)
        if (const char* ext = MemberExtension(file.At(total, 2000))) {
          SetExtName(info, ext);
          naming = false;
        }
      if (r.u32le_or(18) == 0 && (r.u16le_or(6) & 8) && r.u32le_or(14) == 0) {
        auto k = FindDescriptor(file, total, kMaxDescriptorSearch);
        if (!k) break;
        if (*k > 2147483631u) {
          total = 0;
          break;
        }
        length = *k + 16;
      } else {
        length = 30 + uint64_t(r.u16le_or(26)) + r.u16le_or(28) + r.u32le_or(18);
        // A member too long for a signed 32-bit size clears the total, so no file size is
        // reported, though an extension already found stays.
        if (length > 2147483647u) {
          total = 0;
          break;
        }
      }
    } else if (sig == kEnd) {
      // The end record is 22 bytes plus its comment, and it completes the size.
      total += 22 + uint64_t(r.u16le_or(20));
      break;
    } else {
      break;
    }
    total += length;
    if (length == 0 || total > kZipLimit) break;
  }
  if (!(info->Flags & kInfoExtName) || info->ExtName[0] == 0) SetExtName(info, "zip");
  // A total of 0 leaves the size and the intact flag unset, yet the call still returns true with
  // an extension.
  if (total != 0) {
    info->FileSize = int64_t(total);
    info->IsIntact = true;
    info->Flags |= kInfoFileSize | kInfoIsIntact;
  }
  return true;
}

int64_t CFileZipSupport::GetFileSizeAtOnce(unsigned char* header) {
  // Only the header bytes the scan guarantees are walked: a record that runs past
  // them cannot be measured.
  if (!header) return 512;
  ByteReader h(header, size_t(kSizeAtOnceBytes));
  uint64_t total = 0;
  for (;;) {
    const uint32_t sig = h.u32le_or(total);
    // An empty archive with no comment is just this record and gives 22.
    if (sig == kEnd && h.has(total, 22)) return int64_t(total + 22 + h.u16le_or(total + 20));
    if (sig == kCentral && h.has(total, 46)) {
      total += 46 + uint64_t(h.u16le_or(total + 28)) + h.u16le_or(total + 30) + h.u16le_or(total + 32);
    } else if (sig == kLocal && h.has(total, 30)) {
      const uint64_t rest = uint64_t(h.u16le_or(total + 26)) + h.u16le_or(total + 28) + h.u32le_or(total + 18);
      // Together with the 30 header bytes this limit is 2147483647, the largest signed 32-bit
      // value.
      if (rest > 2147483617u) return 512;
      total += 30 + rest;
    } else {
      return 512;
    }
  }
}

bool CFileZipSupport::GetPreviewData(void* data, int64_t size, unsigned char** out, uint32_t* outLength) {
  if (!out || !data || !outLength) return false;
  if (ListingExcluded(ExtHint, {"docx", "xlsx", "xltx", "xlam", "pptx", "xps"})) return false;
  // The buffer is handed to the caller before the remaining checks, so a false result from here on
  // can still come with memory the caller has to release.
  auto* buffer = static_cast<char*>(std::calloc(kZipListingBytes, 1));
  *out = reinterpret_cast<unsigned char*>(buffer);
  *outLength = kZipListingBytes;
  if (!buffer || size <= 0) return false;
  ByteReader zip(data, size_t(size));
  // The text stays within 510 characters and its terminator.
  ListingText listing(buffer, 511);
  // The fetch clips each request to the bytes left after its offset, which is how ListZip gets a
  // shortened name at the end of the data.
  return ListZip([&](uint64_t at, uint64_t length) { return zip.sub(at, std::min<uint64_t>(length, size - std::min<uint64_t>(at, size))); },
                 [&](uint64_t at, uint64_t limit) { return FindDescriptor(zip.sub(at, uint64_t(size) - at), limit); },
                 uint64_t(size), listing);
}

bool CFileZipSupport::GetThumbnailData(CDiskMappingPointer& reader, int64_t size, unsigned char** out,
                                       uint32_t* outLength) {
  if (!out || !outLength) return false;
  if (ListingExcluded(ExtHint, {"docx", "xlsx", "xltx", "pptx", "xps"})) return false;
  auto* buffer = static_cast<char*>(std::calloc(kZipListingBytes, 1));
  *out = reinterpret_cast<unsigned char*>(buffer);
  *outLength = kZipListingBytes;
  if (!buffer || size <= 0) return false;
  FileCursor file(reader);
  ListingText listing(buffer, 511);
  // The same walk as in GetPreviewData, but with bytes and descriptors fetched through the reader
  // instead of from memory.
  return ListZip([&](uint64_t at, uint64_t length) { return file.At(at, length); },
                 [&](uint64_t at, uint64_t limit) { return FindDescriptor(file, at, limit); },
                 uint64_t(size), listing);
}

}  // namespace tovrel
