// Carving modules: OLE2 compound documents (doc, which no list registers). One row per
// module built: {&file_hint_<name>, register_<name>}.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"
#include "engine/carving/CarvingWalk.h"
#include "engine/carving/DocumentModules.h"

namespace tovrel {

using walk::le16;
using walk::le32;
using walk::read_at;
using walk::le64;

namespace {

// The two top values are marks, not sector numbers: a chain ends at 0xFFFFFFFE, and 0xFFFFFFFF
// stands in the FAT for an unused sector. A test such as next < kEndOfChain therefore stops at
// both.
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kSummaryLimit = 1048576;
// The mini stream is loaded into memory whole, so a root entry that claims more than 64 MiB makes
// the rename go on without summary data.
constexpr uint64_t kMiniStreamLimit = 64u << 20;

const unsigned char kOleSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// sectorSize is 1 << sectorShift, so 512 or 4096 once ParseHeader has passed. The other fields are
// copied from the file and still need range checks where they are used.
struct OleHeader {
  uint32_t sectorShift, sectorSize, fatSectors, firstDirectory, miniCutoff, firstMiniFat, miniFatSectors,
      firstDifat, difatSectors;
};

// The header's fields when it passes the tests every check shares.
bool ParseHeader(const unsigned char* h, OleHeader* out) {
  // The fixed fields are tested first: byte order mark 0xFFFE at 28, major version at 26, zeros
  // from 34 to 39, and a mini sector shift of 6, which is what lets ole_title_rename count in
  // 64-byte units.
  const uint16_t version = le16(h + 26), shift = le16(h + 30);
  if (le16(h + 28) != 0xFFFE || (version != 3 && version != 4) || le16(h + 34) != 0 || le32(h + 36) != 0 ||
      le16(h + 32) != 6)
    return false;
  // The version fixes the sector size. Version 3 has 512-byte sectors and must leave the directory
  // sector count at 40 zero; version 4 has 4096-byte sectors and must fill it in.
  if (!((version == 3 && shift == 9 && le32(h + 40) == 0) || (version == 4 && shift == 12 && le32(h + 40) != 0)))
    return false;
  OleHeader o{shift, 1u << shift, le32(h + 44), le32(h + 48), le32(h + 56), le32(h + 60), le32(h + 64),
              le32(h + 68), le32(h + 72)};
  // A file without a FAT can't be walked. The cap of 50 DIFAT sectors also bounds the reads and
  // the memory that ole_load_fat spends on a damaged header.
  if (o.fatSectors == 0 || o.difatSectors > 50 ||
      uint64_t(o.difatSectors) * (o.sectorSize - 1) + 109 < o.fatSectors)
    return false;
  *out = o;
  return true;
}

// The header takes the place of one sector, hence the + 1: with shift 9, sector 2 starts at 3 << 9
// = 1536. The sum is done in 64 bits because a damaged sector number may be close to 2^32.
uint64_t SectorOffset(const OleHeader& h, uint32_t sector) { return (uint64_t(sector) + 1) << h.sectorShift; }

// A directory entry's name equals `name` (ASCII), its terminating 0 included.
bool NameIs(const unsigned char* entry, const char* name) {
  // Entry names are UTF-16LE in a 64-byte field. Refusing 32 or more characters keeps the
  // comparison, which includes the terminator, inside that field.
  const size_t n = std::strlen(name);
  if (n >= 32) return false;
  for (size_t i = 0; i <= n; ++i)
    if (le16(entry + 2 * i) != static_cast<unsigned char>(name[i])) return false;
  return true;
}

// The terminator is left out of the comparison, so "Dgn" also matches longer names that begin with
// it. Prefixes must stay within the 32 units of the name field.
bool NameStarts(const unsigned char* entry, const char* prefix) {
  for (size_t i = 0; prefix[i] != 0; ++i)
    if (le16(entry + 2 * i) != static_cast<unsigned char>(prefix[i])) return false;
  return true;
}

struct DirectHit {
  const char* name;
  const char* ext;
};
// A match here settles the extension in SectorExt at once. "Workbook" is left out on purpose of
// the scan: both callers handle it as a weaker hint that another entry may override.
const DirectHit kDirectHits[] = {
    {".QDF", "qdf-backup"},       {"Scene", "max"},
    {"Licom", "amb"},             {"CONTENTS", "wps"},
    {"PageMaker", "p65"},         {"JNBVersion", "jnb"},
    {"RSeStorage", "ipt"},        {"ImagesStore", "albm"},
    {"ApproachDoc", "apr"},       {"WksSSWorkBook", "xlr"},
    {"VisioDocument", "vsd"},     {"swXmlContents", "sld"},
    {"RevitPreview4.0", "rvt"},   {"StarCalcDocument", "sdc"},
    {"StarDrawDocument3", "sda"}, {"NativeContent_MAIN", "qpw"},
    {"StarWriterDocument", "sdw"}, {"PowerPoint Document", "ppt"},
    {"__nameid_version1.0", "msg"}, {"ISolidWorksInformation", "sld"},
    {"WilcomDesignInformationDDD", "emb"},
};

const char* DirectExt(const unsigned char* entry) {
  for (const DirectHit& hit : kDirectHits)
    if (NameIs(entry, hit.name)) return hit.ext;
  return nullptr;
}

// The extension the entries of one directory sector give (its first `count` entries, up
// to an empty one), or null.
const char* SectorExt(const unsigned char* sector, unsigned int count) {
  // A workbook is noted and not returned at once, because a later entry of the same sector may
  // carry one of the decisive names.
  const char* noted = nullptr;
  bool first = false, second = false;
  for (unsigned int i = 0; i < count; ++i) {
    const unsigned char* entry = sector + 128 * i;
    // Byte 66 is the entry's object type, and 0 marks an unused entry, which ends the scan of this
    // sector.
    if (entry[66] == 0) break;
    if (const char* ext = DirectExt(entry)) return ext;
    if (i == 1 && NameStarts(entry, "Dgn")) return "dgn";
    if (NameIs(entry, "Workbook")) noted = "xls";
    // Entries named "1" and then "2" or "Catalog", at positions 1 and 2 of the sector, together
    // give "db". One of them alone is too weak to count.
    if (i == 1 && NameIs(entry, "1")) first = true;
    if (i == 2 && first && (NameIs(entry, "2") || NameIs(entry, "Catalog"))) second = true;
  }
  if (noted != nullptr) return noted;
  return second ? "db" : nullptr;
}

// The whole FAT, or empty.
std::vector<uint32_t> ole_load_fat(FILE* stream, const unsigned char* header, const OleHeader& h) {
  // The DIFAT lists the sectors that hold the FAT. Its first 109 slots fill the header from byte
  // 76 to 512, so the caller must pass a full 512-byte header.
  std::vector<uint32_t> difat;
  for (unsigned int i = 0; i < 109; ++i) difat.push_back(le32(header + 76 + 4 * i));
  std::vector<unsigned char> sector(h.sectorSize);
  uint32_t next = h.firstDifat;
  // The walk ends at an end mark, at the declared number of DIFAT sectors, or once enough slots
  // are known. The count also stops a chain that loops back on itself.
  for (uint32_t n = 0; next < kEndOfChain && n < h.difatSectors && difat.size() < h.fatSectors; ++n) {
    if (!read_at(stream, SectorOffset(h, next), sector.data(), sector.size())) return {};
    // The last four bytes of a DIFAT sector link to the next one, so a 512-byte sector yields 127
    // slots and not 128.
    for (unsigned int i = 0; i + 1 < h.sectorSize / 4; ++i) difat.push_back(le32(sector.data() + 4 * i));
    next = le32(sector.data() + h.sectorSize - 4);
  }
  if (difat.size() < h.fatSectors) return {};
  std::vector<uint32_t> fat;
  // FAT sectors are joined in DIFAT order, which makes fat[s] the successor of sector s. One
  // failed read drops the whole table, since a gap would shift every later index.
  for (uint32_t i = 0; i < h.fatSectors; ++i) {
    if (!read_at(stream, SectorOffset(h, difat[i]), sector.data(), sector.size())) return {};
    for (unsigned int k = 0; k < h.sectorSize / 4; ++k) fat.push_back(le32(sector.data() + 4 * k));
  }
  return fat;
}

// A stream of `size` bytes read along its chain in whole sectors; false when a sector
// number lies beyond the FAT, the chain ends early or a read fails.
bool ole_read_chain(FILE* stream, const std::vector<uint32_t>& fat, const OleHeader& h, uint32_t first,
                    uint64_t size, std::vector<unsigned char>* out) {
  // The result is rounded up to whole sectors: 600 bytes asked for with 512-byte sectors give
  // 1024, and the caller must trim. A size of zero succeeds with an empty result and doesn't look
  // at first.
  out->clear();
  uint32_t sector = first;
  for (uint64_t n = 0; out->size() < size; ++n) {
    // End and free marks are larger than any index of the table, so a chain that ends early fails
    // here as well. The step count catches loops.
    if (sector >= fat.size() || n > fat.size()) return false;
    const size_t at = out->size();
    out->resize(at + h.sectorSize);
    if (!read_at(stream, SectorOffset(h, sector), out->data() + at, h.sectorSize)) return false;
    sector = fat[sector];
  }
  return true;
}

// The size the FAT gives: the header and every sector up to the last used one.
uint64_t FatSize(const std::vector<uint32_t>& fat, const OleHeader& h) {
  // Unused entries are dropped from the tail only; free sectors in the middle still count. If
  // entry 9 is the last one in use, used is 10, and with the header that makes 11 * 512 = 5632
  // bytes.
  size_t used = fat.size();
  while (used > 0 && fat[used - 1] == kFree) --used;
  return (uint64_t(used) + 1) * h.sectorSize;
}

// The extension comes from the directory if the buffer reaches it, and from a text search
// otherwise. It is a first guess that ole_title_rename can replace after the file is saved.
int header_check_doc(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                     const file_recovery_state*, file_recovery_state* candidate) {
  OleHeader h;
  if (!ParseHeader(buffer, &h)) return 0;
  reset_file_recovery(candidate);
  candidate->file_check = ole_file_check;
  candidate->rename_hook = ole_title_rename;
  auto has = [&](const char* text) {
    return find_bytes(buffer, buffer_size, text, unsigned(std::strlen(text))) != nullptr;
  };
  const char* ext = ole_ext_from_directory(buffer, buffer_size);
  // Two directory answers are ambiguous, so text in the buffer refines them: "sda" becomes "sdd"
  // for StarImpress, and "wps" becomes "pub" for Publisher.
  if (ext != nullptr && std::strcmp(ext, "sda") == 0 && has("StarImpress")) ext = "sdd";
  else if (ext != nullptr && std::strcmp(ext, "wps") == 0 && has("Microsoft Publisher")) ext = "pub";
  if (ext == nullptr) {
    // The first hit wins, so order matters. "StarCalc" must stand before "Calc", which it
    // contains, or its documents would come out as xls.
    static const DirectHit kPlain[] = {
        {"WordDocument", "doc"}, {"StarDraw", "sda"},   {"StarCalc", "sdc"},          {"StarImpress", "sdd"},
        {"Worksheet", "xls"},    {"Book", "xls"},       {"Workbook", "xls"},          {"Calc", "xls"},
        {"Power", "ppt"},        {"AccessObjSiteData", "mdb"}, {"Visio", "vsd"},      {"SfxDocument", "sdw"},
        {"CPicPage", "fla"},     {"Microsoft Publisher", "pub"}, {"Microsoft Works Database", "wdb"},
        {"MSWorksDBDoc", "wdb"}, {"MetaStock", "mws"},
    };
    ext = file_hint_doc.ext_name;
    for (const DirectHit& hit : kPlain)
      if (has(hit.name)) {
        ext = hit.ext;
        break;
      }
  }
  candidate->ext_name = ext;
  return 1;
}

void register_doc(file_stats_entry* stats) {
  register_header_check(0, kOleSignature, sizeof kOleSignature, header_check_doc, stats);
}

// ---- Summary properties ----------------------------------------------------------------------

struct Summary {
  // A title of zero length and a time of 0 mean that the summary gave none.
  std::string title;
  int64_t time = 0;
};

// Applies the summary property set to the extension and the title.
void ReadSummary(const std::vector<unsigned char>& s, std::string* ext, Summary* out) {
  // The set starts with its byte order mark. The 48 bytes cover the header and the first section's
  // descriptor, whose last field, at 44, is the section's offset.
  if (s.size() < 48 || s[0] != 0xFE || s[1] != 0xFF) return;
  const uint64_t section = le32(s.data() + 44);
  if (section + 8 > s.size()) return;
  const uint32_t count = le32(s.data() + section + 4);
  bool titled = false;
  // count comes from the file, so the loop also demands that the whole 8-byte pair of id and
  // offset lies inside the data.
  for (uint64_t i = 0; i < count && section + 8 + 8 * (i + 1) <= s.size(); ++i) {
    const unsigned char* pair = s.data() + section + 8 + 8 * i;
    const uint32_t id = le32(pair);
    // Property offsets count from the start of the section. The sum is 64-bit, so a huge offset
    // fails the next test instead of wrapping, and just that property is skipped.
    const uint64_t at = section + le32(pair + 4);
    if (at + 8 > s.size()) continue;
    const uint32_t type = le32(s.data() + at);
    const uint64_t length = le32(s.data() + at + 4);
    if (type == 30 && at + 8 + length <= s.size()) {  // byte string
      std::string text(reinterpret_cast<const char*>(s.data() + at + 8), size_t(length));
      // The stored length may include the terminator and padding, so the text is cut at its first
      // zero byte.
      text.resize(std::strlen(text.c_str()));
      // Property 18 is the name of the creating application. It outranks the directory's guess,
      // and an unknown name leaves that guess alone.
      if (id == 18) {
        auto starts = [&](const char* p) { return text.rfind(p, 0) == 0; };
        if (starts("MicroStation")) *ext = "dgn";
        else if (starts("Microsoft Word")) *ext = "doc";
        else if (starts("Microsoft Excel") && *ext != "sldprt") *ext = "xls";
        else if (starts("Microsoft PowerPoint")) *ext = "ppt";
        else if (starts("Microsoft Office Word")) *ext = "doc";
        else if (starts("TurboCAD pour Windows") || starts("TurboCAD for Windows")) *ext = "tcw";
      } else if (id == 2 && !titled) {
        out->title = text;
        titled = true;
      }
    } else if (type == 31 && id == 18 && at + 8 + 2 * length <= s.size()) {  // UTF-16 string
      // Here length counts 16-bit units, hence the doubled size in the test. Keeping the low bytes
      // is enough to compare with ASCII names.
      std::string text;
      for (uint64_t k = 0; k < length && s[at + 8 + 2 * k] != 0; ++k) text += char(s[at + 8 + 2 * k]);
      // Unlike the byte string case, an unknown application clears the extension found so far, and
      // the rename then passes none.
      ext->clear();
      if (text.rfind("Microsoft Excel", 0) == 0) *ext = "et";
      else if (text.rfind("Delcam PowerSHAPE", 0) == 0) *ext = "psmodel";
    } else if (type == 64 && id == 13) {  // file time
      // File times count 100 ns steps from 1601, and 11644473600 is the number of seconds from
      // there to 1970. The smallest accepted value gives 1, so 0 stays free to mean "no date".
      const uint64_t ticks = le64(s.data() + at + 4);
      if (ticks > 116444736009999999ull) out->time = int64_t(ticks / 10000000 - 11644473600ull);
    }
  }
}

}  // namespace

const char* ole_ext_from_directory(const unsigned char* buffer, unsigned int length) {
  const uint16_t shift = le16(buffer + 30);
  if (length < 512 || (shift != 9 && shift != 12)) return nullptr;
  OleHeader h{};
  h.sectorShift = shift;
  h.sectorSize = 1u << shift;
  h.fatSectors = le32(buffer + 44);
  h.firstDirectory = le32(buffer + 48);
  const unsigned char* fat = buffer + 76;
  uint64_t entries = 109;
  // Only the first FAT sector is looked up, and the table is cut to what the buffer holds. With
  // 4096 bytes and the FAT at 512, min(896, 128) leaves 128 entries. A FAT past the buffer leaves
  // 0, so the walk doesn't start.
  if (h.fatSectors != 0) {
    const uint64_t at = SectorOffset(h, le32(buffer + 76));
    entries = at < length ? std::min<uint64_t>((length - at) / 4, uint64_t(h.fatSectors) * h.sectorSize / 4) : 0;
    fat = buffer + (at < length ? at : 0);
  }
  uint32_t sector = h.firstDirectory;
  for (uint64_t n = 0; n < entries && sector != kEndOfChain && sector < entries; ++n) {
    const uint64_t at = SectorOffset(h, sector);
    // length is at least 512 here, so the subtraction can't wrap. The test leaves room for the
    // four 128-byte entries that SectorExt reads; larger sectors aren't scanned further.
    if (at > length - 512) break;
    if (const char* ext = SectorExt(buffer + at, 4)) return ext;
    sector = le32(fat + 4 * uint64_t(sector));
  }
  return nullptr;
}

void ole_file_check(file_recovery_state* state) {
  const uint64_t covered = state->current_size;
  // The size is zeroed first and set again in the last line, so each early return rejects the
  // file.
  state->current_size = 0;
  unsigned char header[512];
  OleHeader h;
  if (!read_at(state->output_stream, 0, header, sizeof header) || !ParseHeader(header, &h)) return;
  const std::vector<uint32_t> fat = ole_load_fat(state->output_stream, header, h);
  if (fat.empty()) return;
  const uint64_t size = FatSize(fat, h);
  // Fewer bytes than the FAT accounts for means a truncated file. Extra bytes are fine and are cut
  // off at the end.
  if (covered < size) return;
  const uint64_t n = fat.size();
  std::vector<unsigned char> sector(h.sectorSize);
  uint32_t next = h.firstDirectory;
  // The directory chain must run through valid sectors. The step count ends the walk if the chain
  // loops.
  for (uint64_t walked = 0; next != kEndOfChain && walked < n; ++walked) {
    if (next >= n || !read_at(state->output_stream, SectorOffset(h, next), sector.data(), sector.size())) return;
    for (unsigned int i = 0; i < h.sectorSize / 128; ++i) {
      const unsigned char* entry = sector.data() + 128 * i;
      if (entry[66] == 0) break;
      const uint32_t start = le32(entry + 116), streamSize = le32(entry + 120);
      // Entries without a start sector or without data have nothing to verify.
      if (start == 0 || streamSize == 0) continue;
      // A start sector is compared with the FAT only from miniCutoff upwards, because smaller
      // streams count in mini sectors, which the FAT doesn't describe.
      if (streamSize > size || (streamSize >= h.miniCutoff && start > n)) return;
    }
    next = fat[next];
  }
  state->current_size = size;
}

void ole_title_rename(file_recovery_state* state) {
  FILE* file = std::fopen(state->target_name, "rbe");
  if (file == nullptr) return;
  unsigned char header[512];
  OleHeader h;
  std::vector<uint32_t> fat;
  if (!read_at(file, 0, header, sizeof header) || !ParseHeader(header, &h) ||
      (fat = ole_load_fat(file, header, h)).empty()) {
    std::fclose(file);
    return;
  }
  // The saved name may already carry "sdd", found from text in the header check. The directory
  // can't tell it from "sda", so it is kept here and protected below.
  std::string ext = std::strstr(state->target_name, ".sdd") != nullptr ? "sdd" : "";
  std::vector<unsigned char> sector(h.sectorSize);
  uint32_t rootStart = kEndOfChain, summaryStart = 0;
  uint64_t rootSize = 0, summarySize = 0;
  bool first = true, summary = false;
  uint32_t next = h.firstDirectory;
  for (uint64_t walked = 0; next < fat.size() && walked < fat.size(); ++walked) {
    if (!read_at(file, SectorOffset(h, next), sector.data(), sector.size())) break;
    for (unsigned int i = 0; i < h.sectorSize / 128; ++i) {
      const unsigned char* entry = sector.data() + 128 * i;
      if (entry[66] == 0) break;
      // The first entry is the root, and its start and size describe the mini stream that holds
      // the small streams.
      if (first) {
        rootStart = le32(entry + 116);
        rootSize = le32(entry + 120);
        first = false;
      }
      if (i == 1 && NameIs(entry, "doc.det")) ext = "psmodel";
      else if (i == 1 && NameIs(entry, "Version")) ext = "snt";
      else if (i == 1 && NameStarts(entry, "Dgn")) ext = "dgn";
      else if (NameIs(entry, "manifest.camxml")) ext = "camrec";
      else if (NameIs(entry, "file_COMPANY_FILE")) ext = "qbb";
      else if (NameIs(entry, "StarDrawDocument3")) {
        // This branch must come before DirectExt, whose table would turn "sdd" back into "sda".
        if (ext != "sdd") ext = "sda";
      } else if (NameIs(entry, "Workbook")) {
        if (ext.empty()) ext = "xls";
      } else if (const char* direct = DirectExt(entry)) {
        ext = direct;
      }
      // This is tested apart from the extension chain, so any entry can supply it. The byte 5 in
      // front is part of the stream's name.
      if (NameIs(entry, "\005SummaryInformation")) {
        summary = true;
        summaryStart = le32(entry + 116);
        summarySize = le32(entry + 120);
      }
    }
    next = fat[next];
  }
  Summary found;
  if (summary && summarySize >= 48 && summarySize <= kSummaryLimit) {
    std::vector<unsigned char> bytes;
    bool read = false;
    // Streams below the cutoff lie in the mini stream in 64-byte pieces, chained by the mini FAT.
    // Both are themselves ordinary FAT chains and are loaded first.
    if (summarySize < h.miniCutoff) {
      std::vector<unsigned char> miniFat, miniStream;
      if (rootSize <= kMiniStreamLimit &&
          ole_read_chain(file, fat, h, h.firstMiniFat, uint64_t(h.miniFatSectors) * h.sectorSize, &miniFat) &&
          ole_read_chain(file, fat, h, rootStart, rootSize, &miniStream)) {
        read = true;
        uint32_t mini = summaryStart;
        for (uint64_t n = 0; bytes.size() < summarySize; ++n) {
          // The piece and its link must both lie inside the loaded data, which also catches end
          // marks. The step count stops loops.
          if (uint64_t(mini) * 64 + 64 > miniStream.size() || uint64_t(mini) * 4 + 4 > miniFat.size() ||
              n > miniFat.size()) {
            read = false;
            break;
          }
          // Mini sector 3, for example, is bytes 192 to 255 of the mini stream.
          bytes.insert(bytes.end(), miniStream.begin() + long(mini) * 64, miniStream.begin() + long(mini) * 64 + 64);
          mini = le32(miniFat.data() + 4 * uint64_t(mini));
        }
      }
    } else {
      read = ole_read_chain(file, fat, h, summaryStart, summarySize, &bytes);
    }
    if (read) {
      // Both ways of reading return whole sectors, so the padding is cut off before the bounds
      // tests in ReadSummary rely on the size.
      bytes.resize(size_t(summarySize));
      ReadSummary(bytes, &ext, &found);
    }
  }
  // The file is closed before its date and name are changed by path.
  std::fclose(file);
  if (found.time != 0 && found.time != -1) set_date(state->target_name, found.time, found.time);
  file_rename(state->target_name, found.title.data(), int(found.title.size()), 0,
              ext.empty() ? nullptr : ext.c_str(), 1);
}

namespace {

const carving_module kModules[] = {{&file_hint_doc, register_doc}};

}  // namespace

const carving_family kCarvingFamilyOle2 = {"ole2", kModules, std::size(kModules)};

}  // namespace tovrel
