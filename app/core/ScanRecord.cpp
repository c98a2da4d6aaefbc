/*
 * Saves scan results as XML property-list records, reads them back into file items, and keeps a
 * running record during a scan. RecordWriter fills a locked temporary file beside the target and
 * renames it into place only when Commit succeeds. ImportRecord builds items in one pass, assuming
 * the current layout, and reads again through BuildItems when the end of the file says otherwise.
 * ItemBuilder checks each entry, charges it to a memory budget and hands its item to a Filer,
 * whose thread builds the trees. ScanRecordAutosave gathers changes under one mutex and writes
 * snapshots under another, so adding a file does not wait for the disk.
 */
#include "app/core/ScanRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <iterator>
#include <random>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/core/AppLog.h"
#include "app/core/MyExtensions.h"
#include "engine/disk/CDiskMappingPointer.h"
#include "engine/disk/TextConvert.h"
#include "platform/plist/PropertyListStream.h"
#include "platform/system/SystemInfo.h"
#include "platform/system/UserIdentity.h"

namespace tovrel {

namespace scan_record {

namespace {

using plist::Value;

const std::string kFileNameKey = "FileName";
constexpr int64_t kOldestMaxReadBlock = 0x3200000;  // one reader window

Value Text(const std::string& s) { return Value::MakeString(s); }
Value Text(const QString& s) { return Value::MakeString(s.toStdString()); }
Value Number(int64_t v) { return Value::MakeString(std::to_string(v)); }
Value Unsigned(uint64_t v) { return Value::MakeString(std::to_string(v)); }

// A dictionary entry that must be text when present. nullopt: absent; false in `ok`
// when present with another type.
std::optional<std::string> TextOf(const Value& dict, const std::string& key, bool& ok) {
  // `ok` is only ever cleared here, never set, so a caller can pass one flag through many reads
  // and test it once at the end. An absent key leaves it alone.
  const Value* v = dict.find(key);
  if (!v) return std::nullopt;
  if (v->type != Value::Type::String) {
    ok = false;
    return std::nullopt;
  }
  return v->text;
}

// Gives 0 both for an absent key and for a value that is not text; only `ok` tells the two apart.
int64_t IntegerOf(const Value& dict, const std::string& key, bool& ok) {
  const auto text = TextOf(dict, key, ok);
  return text ? TextIntegerValue(*text) : 0;
}

// A name that may become a file name when the item is recovered.
bool SafeName(std::string_view name) {
  // "." and ".." are refused because they name folders, '/' because it would lead into another
  // folder, and NUL because it would end the name early in a system call. A backslash passes.
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

void LogSkipped(size_t index, const char* why) {
  AppLog(QStringLiteral("【日志】扫描记录: 跳过第 %1 项 (%2)").arg(index).arg(QString::fromLatin1(why)));
}

// An entry of the list as it is read: a value tree (older layouts, hand-made records)
// or the flat values the stream reader hands over for a dictionary of scalars.
class Entry {
 public:
  // Exactly one of the two pointers is set, and the entry owns neither: it is meant for the length
  // of one Add call, while the tree or the fields it points to still exist.
  explicit Entry(const Value& dict) : m_dict(&dict) {}
  explicit Entry(const plist::Fields& fields) : m_fields(&fields) {}

  bool Has(std::string_view key) const {
    return m_fields ? m_fields->find(key) != nullptr : m_dict->find(std::string(key)) != nullptr;
  }
  // The text under `key`: nullopt when absent; false in `ok` when present with another
  // type. Valid as long as the entry.
  std::optional<std::string_view> Text(std::string_view key, bool& ok) const {
    // `m_fields` decides the source for every lookup. Both branches keep the same contract, so the
    // item makers need not know which kind of entry they were given.
    if (m_fields) {
      const plist::Field* f = m_fields->find(key);
      if (!f) return std::nullopt;
      if (f->type != Value::Type::String) {
        ok = false;
        return std::nullopt;
      }
      return std::string_view(f->text);
    }
    const Value* v = m_dict->find(std::string(key));
    if (!v) return std::nullopt;
    if (v->type != Value::Type::String) {
      ok = false;
      return std::nullopt;
    }
    return std::string_view(v->text);
  }
  // A number or flag: its text is no longer than the longest number.
  std::optional<std::string_view> NumberText(std::string_view key, bool& ok) const {
    const auto text = Text(key, ok);
    // An overlong number is only noted, and its text is still returned. The caller therefore reads
    // all its values first and asks LongNumber once before using any of them.
    if (text && text->size() > kMaxNumberBytes) m_longNumber = true;
    return text;
  }
  int64_t Integer(std::string_view key, bool& ok) const {
    const auto text = NumberText(key, ok);
    return text ? TextIntegerValue(*text) : 0;
  }
  // A number or flag was longer than any number.
  bool LongNumber() const { return m_longNumber; }

 private:
  const Value* m_dict = nullptr;
  const plist::Fields* m_fields = nullptr;
  // Mutable because the reading methods are const but still have to leave this note behind. It is
  // never cleared, so it speaks for the entry as a whole.
  mutable bool m_longNumber = false;
};

std::optional<std::string> Owned(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// The oldest layout stores no block sizes: the scan block follows the volume kind and
// the read block is the file's size in whole disk blocks, at most one window.
void OldestLayoutBlocks(const Entry& entry, bool& ok, int64_t fileSize, int64_t diskBlock, int64_t& scanBlock,
                        int64_t& readBlock) {
  const auto apfs = entry.NumberText("isAPFS", ok);
  scanBlock = apfs && TextBoolValue(*apfs) ? 4096 : 512;
  const int64_t B = diskBlock > 0 ? diskBlock : 512;
  // With a disk block of 4096, a file of 10,000 bytes gives 10,000 - 10,000 % 4096 = 8192. A file
  // no longer than one block gives the block itself, so the result is never 0, and an unknown
  // block size counts as 512.
  readBlock = fileSize > B ? std::min<int64_t>(fileSize - fileSize % B, kOldestMaxReadBlock) : B;
}

// Whether carved entries are read with their own block sizes (a current record), not as the older layouts.
bool CurrentLayout(const RecordHeader& header) {
  // Either sign is enough: a root version of at least kVersion, or a DiskInfo version of "2.0".
  // ImportRecord sets the root version by hand in its provisional header so that this answers true
  // before the real version has been read.
  return (header.hasRootVersion && header.rootVersion >= kVersion) ||
         (header.diskVersion && *header.diskVersion == "2.0");
}

// The folder of carved items by extension: one text per extension, shared by its items.
class DeepFolders {
 public:
  explicit DeepFolders(bool international) : m_international(international) {}
  const QString& Of(std::string_view extname) {
    // A run of entries with the same extension costs one string comparison each. Only a change of
    // extension goes to the map, whose transparent comparison takes the view without making a
    // string.
    if (!m_last || m_lastExtname != extname) {
      auto found = m_folders.find(extname);
      if (found == m_folders.end())
        found = m_folders
                    .emplace(std::string(extname),
                             NSFileData::DeepFilePath(QString::fromUtf8(extname.data(), qsizetype(extname.size())),
                                                      m_international))
                    .first;
      // The pointer stays good when more folders are added, because a std::map does not move its
      // nodes on insertion. A container that relocates its elements would leave this pointer, and
      // the reference returned, dangling.
      m_last = &found->second;
      m_lastExtname.assign(extname);
    }
    return *m_last;
  }

 private:
  bool m_international;
  std::map<std::string, QString, std::less<>> m_folders;
  const QString* m_last = nullptr;
  std::string m_lastExtname;
};

// The item of a carved entry; nullptr for an entry skipped, or (with `overBudget`) one
// the budget has no room for.
NSFileDataPtr DeepItem(const Entry& entry, size_t index, const RecordHeader& header, const RecordDisk& disk,
                       DeepFolders& folders, MemoryEstimate& estimate, bool& overBudget) {
  // Gathers type errors from all the reads below. Nothing is built until it has been tested, so a
  // single value of the wrong type drops the whole entry.
  bool ok = true;
  const auto name = entry.Text(kFileNameKey, ok);
  const auto extname = entry.Text("Extname", ok);
  const int64_t base = entry.Integer("Base", ok);
  const int64_t offset = entry.Integer("Offset", ok);
  const int64_t size = entry.Integer("FileSize", ok);
  int64_t scanBlock = 0, readBlock = 0;
  // Three cases: a current record supplies its own block sizes, a record with no DiskInfo version
  // gets them derived from the file size, and a record with some other DiskInfo version keeps both
  // at 0.
  if (CurrentLayout(header)) {
    if (entry.Has("ScanBlock")) {
      // Read in 32 bits, as the writer wrote it.
      const auto text = entry.NumberText("ScanBlock", ok);
      scanBlock = TextIntValue(text.value_or(""));
    }
    if (entry.Has("ReadBlockSize")) readBlock = entry.Integer("ReadBlockSize", ok);
  } else if (!header.diskVersion) {
    OldestLayoutBlocks(entry, ok, size, disk.blockSize, scanBlock, readBlock);
  }
  // The comma runs the log call and then returns nullptr. `overBudget` stays false, which is how
  // the builder tells a skipped entry from one that must end the import.
  if (!ok) return LogSkipped(index, "a value is not text"), nullptr;
  if (entry.LongNumber()) return LogSkipped(index, "number too long"), nullptr;
  if (!name || !SafeName(*name) || Utf16Units(*name) > kMaxNameUnits) return LogSkipped(index, "bad file name"), nullptr;
  if (extname && extname->size() > kMaxExtnameBytes) return LogSkipped(index, "bad extension"), nullptr;
  if (extname && !extname->empty() && !SafeName(*extname)) return LogSkipped(index, "bad extension"), nullptr;
  int64_t end = 0;
  // The sum is built in two checked steps because each value may fit in 64 bits while base +
  // offset + size does not. `end` serves only this check; the conversions to unsigned below depend
  // on the three values being non-negative.
  if (base < 0 || offset < 0 || size < 0 || __builtin_add_overflow(base, offset, &end) ||
      __builtin_add_overflow(end, size, &end))
    return LogSkipped(index, "position out of range"), nullptr;
  // The read block has an upper bound as well as a lower one, taken from the disk reader's own
  // maximum, so a record cannot ask for a larger read than that.
  if (scanBlock < 0 || readBlock < 0 || readBlock > CDiskMappingPointer::kMaxReadBlockBytes)
    return LogSkipped(index, "block size out of range"), nullptr;
  // Filed under "/<all files>/<extension>"; the item keeps its name (as UTF-16), the
  // record its extension and the disk's name.
  const std::string_view ext = extname.value_or(std::string_view());
  const std::string folder = "/*/" + std::string(ext);
  // Charged before anything is made, so an entry with no room costs no allocation for its item.
  // The factor 2 covers UTF-16: a name of n UTF-8 bytes has at most n units of two bytes. A
  // 10-byte name with extension "jpg" on disk "sda1" adds 20 + 3 + 4 = 27 bytes.
  if (!estimate.Add(*name, folder, {}, 2 * name->size() + ext.size() + disk.bsdName.size())) {
    overBudget = true;
    return nullptr;
  }

  auto model = std::make_shared<NSDeepScanFileModel>();
  model->setBase(uint64_t(base));
  model->setOffset(uint64_t(offset));
  model->setFileSize(uint64_t(size));
  model->setScanBlockSize(uint64_t(scanBlock));
  model->setReadBlockSize(uint64_t(readBlock));
  model->setExtname(Owned(extname));
  model->setVolumeName(disk.bsdName);
  auto item = NSFileData::CreateDeep(model, folders.Of(extname.value_or(std::string_view())));
  item->setFileName(QString::fromUtf8(name->data(), qsizetype(name->size())));
  return item;
}

// The item of a deleted-file entry; nullptr as DeepItem gives it.
NSFileDataPtr DeletedItem(const Entry& entry, size_t index, int64_t mode, MemoryEstimate& estimate,
                          bool& overBudget) {
  // The same plan as DeepItem: read everything, test the gathered flags, check the ranges, charge
  // the budget, and only then make the item. The order of the checks decides which reason is
  // logged when several apply.
  bool ok = true;
  const auto name = entry.Text(kFileNameKey, ok);
  const auto path = entry.Text("Path", ok);
  const auto time = entry.Text("WriteTime", ok);
  const int64_t size = entry.Integer("FileSize", ok);
  const int64_t cluster = entry.Integer("StartCluster", ok);
  const int64_t percent = entry.Integer("PerRecoverSuccess", ok);
  const int64_t record = entry.Integer("FileRecord", ok);
  const auto mark = entry.NumberText("DeleteMark", ok);
  if (!ok) return LogSkipped(index, "a value is not text"), nullptr;
  if (entry.LongNumber()) return LogSkipped(index, "number too long"), nullptr;
  if (!name || !SafeName(*name) || Utf16Units(*name) > kMaxNameUnits) return LogSkipped(index, "bad file name"), nullptr;
  if (path && (path->size() > kMaxPathBytes || path->find('\0') != std::string_view::npos))
    return LogSkipped(index, "bad path"), nullptr;
  if (time && time->size() > kMaxTimeBytes) return LogSkipped(index, "bad time"), nullptr;
  // The recovery percentage may be -1 while the other numbers start at 0. It is also the only one
  // of the four kept signed in the model; the rest are converted to unsigned, where a negative
  // value would turn into a huge one.
  if (size < 0 || cluster < 0 || record < 0 || percent < -1)
    return LogSkipped(index, "number out of range"), nullptr;
  // The record keeps name, path and time, the item its name and folder as UTF-16.
  const std::string_view folder = path.value_or(std::string_view());
  const std::string_view when = time.value_or(std::string_view());
  // Name and folder count three times: once for the UTF-8 copy in the record and twice for the
  // UTF-16 copy in the item. A 10-byte name in a 20-byte folder with a 19-byte time adds 3 * 30 +
  // 19 = 109 bytes.
  if (!estimate.Add(*name, folder, when, 3 * (name->size() + folder.size()) + when.size())) {
    overBudget = true;
    return nullptr;
  }

  auto model = std::make_shared<NSDeletedFileModel>();
  model->setFileName(Owned(name));
  model->setPath(Owned(path));
  model->setWriteTime(Owned(time));
  model->setFileSize(uint64_t(size));
  model->setStartCluster(uint64_t(cluster));
  model->setPerRecoverSuccess(percent);
  model->setFileRecord(uint64_t(record));
  model->setDeleteMark(mark && TextBoolValue(*mark));
  // The entry itself does not say which kind of deleted-file item it was. The mode from the header
  // decides, so the same entry becomes a form item under mode 2 and a delete item under any other
  // mode.
  return mode == 2 ? NSFileData::CreateForm(model) : NSFileData::CreateDelete(model);
}

// errno is read here, so any call made between the failure and this one can change the message.
std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// ---- Writing as the platform's property-list writer writes ------------------------------

const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n";
const char kTail[] = "</dict>\n</plist>\n";
const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 sequence at `at` that XML 1.0 may hold, 0 when there is none.
size_t XmlCharLength(std::string_view s, size_t at) {
  // AppendEscaped and XmlSafe both take their decision from this function. They must agree, since
  // the length limits in RecordPath, RecordName and RecordTime are measured on XmlSafe's result
  // and have to match what a reader gets back.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(at);
  if (c < 0x80) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
  // Tests the bound before the byte, so a sequence cut off by the end of the text gives 0 instead
  // of a read past it.
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Lead bytes start at 0xC2, because 0xC0 and 0xC1 could only begin overlong forms of ASCII.
  // Stray continuation bytes, 0x80 to 0xBF, match none of the ranges and reach the final 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(at + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(at + 1) || !cont(at + 2)) return 0;
    const unsigned cp = ((c & 0x0F) << 12) | ((b(at + 1) & 0x3F) << 6) | (b(at + 2) & 0x3F);
    // Refuses overlong forms, surrogates and the two code points XML 1.0 leaves out. E2 80 A6
    // gives 0x2000 | 0 | 0x26 = 0x2026 and passes, while ED A0 80 gives 0xD800 and does not.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(at + 1) || !cont(at + 2) || !cont(at + 3)) return 0;
    const unsigned cp = ((c & 0x07) << 18) | ((b(at + 1) & 0x3F) << 12) | ((b(at + 2) & 0x3F) << 6) | (b(at + 3) & 0x3F);
    // The lead byte alone is not enough: F0 can still begin an overlong form below 0x10000, and F4
    // can reach beyond 0x10FFFF.
    return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
  }
  return 0;
}

void AppendEscaped(std::string& out, std::string_view s) {
  // Printable ASCII other than markup is written as it is: most texts are only that.
  size_t plain = 0;
  // Stops at the first byte that might need care. Tabs, line feeds, DEL and non-ASCII text end
  // this run too, but the loop below then copies them unchanged when XML can hold them.
  while (plain < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[plain]);
    if (c < 0x20 || c >= 0x7F || c == '&' || c == '<' || c == '>') break;
    ++plain;
  }
  out.append(s.data(), plain);
  for (size_t at = plain; at < s.size();) {
    const char c = s[at];
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '\r') out += "&#13;";  // a raw one would read back as a line feed
    else if (const size_t n = XmlCharLength(s, at); n > 0) {
      out.append(s.data() + at, n);
      at += n;
      // Skips the single step at the end of the loop, since `at` has already moved past the whole
      // sequence. A byte that is not part of a valid sequence advances by one and gets its own
      // U+FFFD, so the three bytes ED A0 80 become three of them, nine bytes in all.
      continue;
    } else out += kReplacement;
    ++at;
  }
}

void Indent(std::string& out, int depth) { out.append(size_t(depth), '\t'); }

void AppendKey(std::string& out, int depth, std::string_view key) {
  Indent(out, depth);
  out += "<key>";
  AppendEscaped(out, key);
  out += "</key>\n";
}

void AppendString(std::string& out, int depth, std::string_view text) {
  Indent(out, depth);
  out += "<string>";
  AppendEscaped(out, text);
  out += "</string>\n";
}

void AppendKeyString(std::string& out, int depth, std::string_view key, std::string_view text) {
  AppendKey(out, depth, key);
  AppendString(out, depth, text);
}

// A number as decimal text, as std::to_string writes it.
template <typename Integer>
void AppendKeyNumber(std::string& out, int depth, std::string_view key, Integer v) {
  // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
  // room and `ec` needs no test.
  char text[24];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  AppendKeyString(out, depth, key, std::string_view(text, size_t(end - text)));
}

// Calls itself for nested lists and dictionaries, one tab deeper each time. `depth` is the
// indentation of the value's own opening tag, and the closing tag returns to it.
void AppendValue(std::string& out, int depth, const Value& v) {
  switch (v.type) {
    case Value::Type::String: return AppendString(out, depth, v.text);
    case Value::Type::Integer:
      Indent(out, depth);
      out += "<integer>" + std::to_string(v.integer) + "</integer>\n";
      return;
    case Value::Type::Boolean:
      Indent(out, depth);
      out += v.boolean ? "<true/>\n" : "<false/>\n";
      return;
    case Value::Type::Array:
      Indent(out, depth);
      // A list with no storage and an empty one are written alike, as the short form. The test
      // also guards the dereference in the loop below; dictionaries are handled the same way.
      if (!v.array || v.array->empty()) {
        out += "<array/>\n";
        return;
      }
      out += "<array>\n";
      for (const Value& item : *v.array) AppendValue(out, depth + 1, item);
      Indent(out, depth);
      out += "</array>\n";
      return;
    case Value::Type::Dictionary:
      Indent(out, depth);
      if (!v.dictionary || v.dictionary->empty()) {
        out += "<dict/>\n";
        return;
      }
      out += "<dict>\n";
      // Keys come out in the dictionary's own iteration order; nothing is sorted here.
      for (const auto& [key, item] : *v.dictionary) {
        AppendKey(out, depth + 1, key);
        AppendValue(out, depth + 1, item);
      }
      Indent(out, depth);
      out += "</dict>\n";
      return;
    default:
      // Records hold texts, lists and dictionaries only.
      return AppendString(out, depth, v.text);
  }
}

// An entry as MakeEntry builds it, keys in the order the platform's writer gives them.
void AppendEntry(std::string& out, const NSFileData& file) {
  // An entry's keys sit inside the root dictionary, the ScanData list and the entry itself, hence
  // three tabs. The literal tags around them carry two.
  constexpr int d = 3;
  if (const auto& deep = file.DeepScanFile()) {
    out += "\t\t<dict>\n";
    // Keys run in byte order, Base to Type, and the deleted-file branch keeps the same rule. This
    // writes text directly instead of building a value tree, so a key added or renamed here has to
    // change in MakeEntry, and in DeepItem or DeletedItem, as well.
    AppendKeyNumber(out, d, "Base", deep->Base());
    AppendKeyString(out, d, "Extname", deep->Extname());
    // A carved item's name comes from the item, because its model holds only the extension. A
    // deleted item's name comes from its model.
    AppendKeyString(out, d, kFileNameKey, RecordName(file.FileName().toStdString()));
    AppendKeyNumber(out, d, "FileSize", deep->FileSize());
    AppendKeyNumber(out, d, "Offset", deep->Offset());
    AppendKeyNumber(out, d, "ReadBlockSize", deep->ReadBlockSize());
    AppendKeyNumber(out, d, "ScanBlock", deep->ScanBlockSize());
    AppendKeyString(out, d, "Type", "DeepScanFile");
    out += "\t\t</dict>\n";
  } else if (const auto& deleted = file.DeletedFile()) {
    out += "\t\t<dict>\n";
    AppendKeyString(out, d, "DeleteMark", deleted->DeleteMark() ? "1" : "0");
    AppendKeyString(out, d, kFileNameKey, RecordName(deleted->FileName()));
    AppendKeyNumber(out, d, "FileRecord", deleted->FileRecord());
    AppendKeyNumber(out, d, "FileSize", deleted->FileSize());
    AppendKeyString(out, d, "Path", RecordPath(deleted->Path()));
    AppendKeyNumber(out, d, "PerRecoverSuccess", deleted->PerRecoverSuccess());
    AppendKeyNumber(out, d, "StartCluster", deleted->StartCluster());
    AppendKeyString(out, d, "Type", "DeletedFile");
    AppendKeyString(out, d, "WriteTime", RecordTime(deleted->WriteTime()));
    out += "\t\t</dict>\n";
  }
}

// write may take only part of the text, so the loop continues from what was done. An interrupted
// call is repeated, and a write that takes nothing counts as failure, which keeps the loop from
// spinning.
bool WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

constexpr size_t kFlushBytes = size_t(1) << 20;

// ---- Reading ---------------------------------------------------------------------------------

constexpr int kRecordDepth = 8;  // <plist>, root, ScanData, entry, value, with room for old layouts
// The largest DiskInfo or Version value that is read whole: RecordLimits passes it on as the limit
// for one value. Entries have their own limit, kMaxEntryBytes.
constexpr size_t kMaxHeaderBytes = size_t(1) << 20;

ReadFailure FailureOf(plist::StreamStatus status) {
  switch (status) {
    case plist::StreamStatus::Ok: return ReadFailure::None;
    case plist::StreamStatus::NotWellFormed: return ReadFailure::NotWellFormed;
    case plist::StreamStatus::Truncated: return ReadFailure::Truncated;
    case plist::StreamStatus::Unreadable: return ReadFailure::Unreadable;
    case plist::StreamStatus::Stopped: return ReadFailure::Stopped;
    // The reader's limits are reported as "not a record": a file nested deeper than kRecordDepth,
    // or holding a value larger than allowed, is refused rather than read in part.
    case plist::StreamStatus::NotAList:
    case plist::StreamStatus::TooDeep:
    case plist::StreamStatus::ValueTooLarge: return ReadFailure::NotARecord;
  }
  return ReadFailure::NotARecord;
}

int64_t EntryLimit(const ReadOptions& options) {
  // Zero is a real limit that admits no entry; only a negative value asks for the limit worked out
  // from memory. MemoryBudget follows the same rule.
  return options.maxEntries >= 0 ? options.maxEntries : MaxImportEntries();
}

int64_t MemoryBudget(const ReadOptions& options) {
  return options.memoryBudget >= 0 ? options.memoryBudget : ImportMemoryBudget();
}

}  // namespace

QString RecoveryTypeWord(int64_t mode) {
  if (mode == 0) return QStringLiteral("E_Scan_File");
  if (mode == 1) return QStringLiteral("E_Scan_Depth");
  return QStringLiteral("E_Scan_Form");
}

int64_t ModeOfRecoveryType(const QString& word) {
  if (word == QLatin1String("E_Scan_Depth")) return 1;
  if (word == QLatin1String("E_Scan_File")) return 0;
  // Any other word, including an empty or absent one, counts as mode 2. That also turns the
  // record's deleted-file entries into form items, because DeletedItem looks at this mode.
  return 2;
}

DiskIdentity DiskIdentity::Of(const NSDiskModel& disk) {
  DiskIdentity id;
  id.volumeKind = disk.DAVolumeKind();
  id.name = disk.Name();
  id.mediaSize = disk.DAMediaSize();
  return id;
}

plist::Dictionary MakeDiskInfo(const DiskIdentity& disk, int64_t mode, const QStringList& words) {
  plist::Dictionary info;
  if (disk.volumeKind) info["VolumeKind"] = Text(*disk.volumeKind);
  if (!disk.name.empty()) info["MediaName"] = Text(disk.name);
  // The value under this key is the plain byte count in decimal, with no unit or rounding. The key
  // is written even when the size is unknown, then with an empty text.
  info["getGBSizeFormatString"] = disk.mediaSize ? Unsigned(*disk.mediaSize) : Text(std::string());
  info["RecoveryType"] = Text(RecoveryTypeWord(mode));
  plist::Array list;
  for (const QString& w : words) list.push_back(Text(w));
  info["ScanFileType"] = Value::MakeArray(std::move(list));
  return info;
}

// `current` counts from `start`, not from the beginning of the disk. A scan from 1000 to 5000 that
// has finished is stored as 4000, 1000, 5000, and ReadHeader checks `current` against end - start
// accordingly.
void SetPositions(plist::Dictionary& diskInfo, uint64_t current, uint64_t start, uint64_t end) {
  diskInfo["ScanCurrentPost"] = Unsigned(current);
  diskInfo["StartScanPoint"] = Unsigned(start);
  diskInfo["EndScanPoint"] = Unsigned(end);
}

// The tree form of what AppendEntry writes directly. Numbers are stored as text, since the readers
// accept only text values, and an item with neither model gives no entry.
std::optional<plist::Value> MakeEntry(const NSFileData& file) {
  plist::Dictionary entry;
  if (const auto& deep = file.DeepScanFile()) {
    entry["Type"] = Text(std::string("DeepScanFile"));
    entry[kFileNameKey] = Text(RecordName(file.FileName().toStdString()));
    entry["ScanBlock"] = Unsigned(deep->ScanBlockSize());
    entry["Base"] = Unsigned(deep->Base());
    entry["Offset"] = Unsigned(deep->Offset());
    entry["FileSize"] = Unsigned(deep->FileSize());
    entry["ReadBlockSize"] = Unsigned(deep->ReadBlockSize());
    entry["Extname"] = Text(deep->Extname());
  } else if (const auto& deleted = file.DeletedFile()) {
    entry["Type"] = Text(std::string("DeletedFile"));
    entry[kFileNameKey] = Text(RecordName(deleted->FileName()));
    entry["Path"] = Text(RecordPath(deleted->Path()));
    entry["WriteTime"] = Text(RecordTime(deleted->WriteTime()));
    entry["FileSize"] = Unsigned(deleted->FileSize());
    entry["StartCluster"] = Unsigned(deleted->StartCluster());
    entry["PerRecoverSuccess"] = Number(deleted->PerRecoverSuccess());
    entry["FileRecord"] = Unsigned(deleted->FileRecord());
    entry["DeleteMark"] = Text(std::string(deleted->DeleteMark() ? "1" : "0"));
  } else {
    return std::nullopt;
  }
  return Value::MakeDictionary(std::move(entry));
}

plist::Value MakeRecord(plist::Dictionary diskInfo, plist::Array entries) {
  plist::Dictionary root;
  root["Version"] = Number(kVersion);
  root["DiskInfo"] = Value::MakeDictionary(std::move(diskInfo));
  root["ScanData"] = Value::MakeArray(std::move(entries));
  return Value::MakeDictionary(std::move(root));
}

const char* const kNoFileToSave = "no file was found to save";

namespace {

// The text as the writer puts it and the reader gets it back: what XML cannot hold
// becomes U+FFFD (up to three bytes for one).
std::string XmlSafe(std::string_view text) {
  // Replaces what XML cannot hold but leaves '&', '<' and '>' alone: their escapes exist only in
  // the file, and the length limits apply to the text after reading.
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    if (const size_t n = XmlCharLength(text, at); n > 0) {
      out.append(text.data() + at, n);
      at += n;
    } else {
      out += kReplacement;
      ++at;
    }
  }
  return out;
}

}  // namespace

std::string RecordPath(std::string_view text) {
  // Replacement can at worst turn one byte into three, so a text of a third of the limit or less
  // fits whatever it holds and needs no scan. The original is returned here, with any replacing
  // left to the writer.
  if (text.size() <= kMaxPathBytes / 3) return std::string(text);
  std::string safe = XmlSafe(text);
  if (safe.size() <= kMaxPathBytes) return safe;
  const std::string_view path = safe;
  // The engine joins folders with '/' and (NTFS) '\\'; a folder chain deeper than a
  // record holds keeps its innermost folders, as a recovery files them.
  static constexpr std::string_view kCut = "\xE2\x80\xA6/";  // "…/"
  // Starts at the earliest byte whose tail still fits behind the four-byte mark, then moves
  // forward to just after a separator. With a limit of 100 and a path of 150 bytes, it starts at
  // 150 - 96 = 54 and goes on from there, so the result never exceeds 100.
  size_t from = path.size() - (kMaxPathBytes - kCut.size());
  while (from < path.size() && path[from - 1] != '/' && path[from - 1] != '\\') ++from;
  // Also reached when the only separator in the tail is the very last byte, because the loop ends
  // before looking at it. The tail is then taken again from the same start and moved on only past
  // continuation bytes.
  if (from == path.size()) {
    // One name longer than the room: cut at a character.
    from = path.size() - (kMaxPathBytes - kCut.size());
    while (from < path.size() && (static_cast<unsigned char>(path[from]) & 0xC0) == 0x80) ++from;
  }
  return std::string(kCut) + std::string(path.substr(from));
}

std::string RecordName(std::string_view text) {
  // The limit is in UTF-16 units, but counting bytes is enough here: no UTF-8 character has more
  // units than bytes, and a byte that XML cannot hold becomes one U+FFFD, which is a single unit.
  if (text.size() <= kMaxNameUnits) return std::string(text);
  const std::string safe = XmlSafe(text);
  const std::string_view name = safe;
  if (Utf16Units(name) <= kMaxNameUnits) return safe;
  // The first characters that fit in `units`, never half of one.
  const auto head = [](std::string_view text, size_t units) {
    size_t at = 0, taken = 0;
    while (at < text.size()) {
      const auto b = static_cast<unsigned char>(text[at]);
      const size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      const size_t need = b >= 0xF0 ? 2 : 1;
      // Stops before the character that would pass the limit, so one that needs two units is
      // dropped when a single unit is left. The second test keeps a sequence cut short by the end
      // of the text from being taken.
      if (taken + need > units || at + length > text.size()) break;
      taken += need;
      at += length;
    }
    return text.substr(0, at);
  };
  const size_t dot = name.rfind('.');
  // A dot at the very start marks a hidden name, not an extension, so ".bashrc" is cut as a whole.
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view extension = name.substr(dot);
    const size_t units = Utf16Units(extension);
    // The extension is kept whole, dot included, and the base gives way. With a limit of 255
    // units, ".jpg" takes 4 and leaves 251 for the base. An extension too long to count as one
    // falls through to a plain cut.
    if (units <= kMaxExtnameBytes) return std::string(head(name.substr(0, dot), kMaxNameUnits - units)) + std::string(extension);
  }
  return std::string(head(name, kMaxNameUnits));
}

std::string RecordTime(std::string_view text) {
  if (text.size() <= kMaxTimeBytes / 3) return std::string(text);
  std::string safe = XmlSafe(text);
  // A time that is too long is dropped, not cut, since part of a time could read as a different
  // one.
  return safe.size() <= kMaxTimeBytes ? safe : std::string();
}

uint64_t ProcessMemoryLimit() {
  uint64_t room = UINT64_MAX;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    // Takes the smaller of the two soft limits. A limit that is unlimited or cannot be read leaves
    // the value as it was, so UINT64_MAX means that neither restricts the process.
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) room = std::min<uint64_t>(room, limit.rlim_cur);
  }
  return room;
}

int64_t ImportMemoryBudget(const std::optional<sys::MemoryInfo>& memory, uint64_t processLimit) {
  // Without a reading of /proc/meminfo: the free memory sysinfo(2) gives, which leaves
  // the page cache out; without that either, a gigabyte.
  uint64_t room = uint64_t(1) << 30;
  // sysconf answers -1 for a value it cannot give, which is why both results are tested before
  // being multiplied. The page count is not asked for when a memory reading was passed in.
  const long pages = memory ? 0 : ::sysconf(_SC_AVPHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  if (memory) room = std::min(memory->free, memory->total);
  else if (pages > 0 && pageSize > 0) room = uint64_t(pages) * uint64_t(pageSize);
  // Half of whichever is smaller, the free memory or the process limit: 8 GiB free under a 4 GiB
  // limit gives a budget of 2 GiB. The last bound keeps the result from turning negative in the
  // signed type.
  return int64_t(std::min<uint64_t>(std::min(room, processLimit) / 2, uint64_t(std::numeric_limits<int64_t>::max())));
}

int64_t ImportMemoryBudget() { return ImportMemoryBudget(sys::ReadMemoryInfo(), ProcessMemoryLimit()); }

// The memory budget over the estimated cost of one entry. It changes with the memory free at the
// moment of the call, so two calls may give different limits.
int64_t MaxImportEntries() { return ImportMemoryBudget() / MemoryEstimate::kEntryCost; }

size_t Utf16Units(std::string_view text) {
  // Of UTF-8 text: every byte but a continuation byte starts a character; one of four
  // bytes takes two units.
  size_t units = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // A two-byte character counts 1 for its first byte and 0 for its second. A four-byte one
    // counts 1 here and 1 more on the next line, then 0 for its other three bytes, giving the 2
    // units of a surrogate pair.
    units += (b & 0xC0) != 0x80;
    units += b >= 0xF0;
  }
  return units;
}

// ---- RecordWriter ------------------------------------------------------------------------

namespace {
std::string TemporaryName(const std::string& target, unsigned number) {
  // At its longest this is 1 + 200 + 1 + 10 + 4 = 216 bytes, within the usual 255 for a file name.
  // IsRecordTemporaryName recognises exactly this shape, so the two have to change together or
  // leftover files will no longer be found.
  return "." + target.substr(0, 200) + "." + std::to_string(number) + ".tmp";
}
}  // namespace

// Everything an open record holds: the borrowed identity, the folder and file descriptors, the
// temporary name and the unwritten text. Destroying it before Finish has succeeded removes the
// temporary file and leaves the target as it was.
struct RecordWriter::State {
  std::optional<sys::UserIdentity> as;
  int dfd = -1, fd = -1;
  std::string path, name, temp;
  std::string buffer;
  // Holds the first failure. Once set, Flush writes nothing more and Finish skips the rename, so a
  // write error met halfway through Add surfaces at Commit and the old record stays in place.
  std::string error;
  bool anyEntry = false;

  ~State() { Abandon(); }

  // The target may be replaced only when it is a regular file (or absent).
  bool TargetReplaceable() {
    struct stat st {};
    // The link itself is looked at, not what it points to, so a symbolic link at the target is
    // refused. An error other than "no such file" also counts as not replaceable.
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
  }

  std::string Create(const std::string& target, const sys::UserAccount* owner) {
    path = target;
    const size_t slash = path.rfind('/');
    // "/data/a" gives folder "/data", "/a" gives "/", and a bare "a" gives ".". The root needs its
    // own case because cutting at the slash would leave an empty folder name.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return error = "no file name";
    // Everything from the folder on is done with the owner's rights: a folder swapped
    // for a link to one the owner may not write in takes nothing.
    if (owner && !as.emplace(*owner).active()) return error = "cannot act as the file's owner";
    // The later steps on the files use names relative to this descriptor. Renaming the folder, or
    // putting another in its place during a long write, therefore cannot separate the temporary
    // file from its target.
    dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return error = ErrnoText(dir.c_str());
    if (!TargetReplaceable()) return error = path + ": not a regular file";
    std::random_device random;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      temp = TemporaryName(name, random());
      fd = ::openat(dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      // Only a name that is already taken is worth another random number; a different error would
      // come back on each attempt.
      if (fd < 0 && errno != EEXIST) break;
      if (fd < 0) continue;
      // Held until the file is renamed or removed: the start's clean-up of files left by
      // a killed writer passes over it. One removed before the lock was taken is made anew.
      struct stat st {};
      const bool locked = ::flock(fd, LOCK_EX) == 0;
      const bool linked = ::fstat(fd, &st) == 0 && st.st_nlink > 0;
      if (!locked || !linked) {
        // If the file still has a name but the lock failed, it is removed here. If it has no name
        // left, the clean-up took it first, and removing by name could hit a file someone else has
        // since made.
        if (linked) ::unlinkat(dfd, temp.c_str(), 0);
        ::close(fd);
        fd = -1;
      }
    }
    if (fd < 0) {
      temp.clear();
      return error = ErrnoText(dir.c_str());
    }
    // A flush happens only after an entry has carried the buffer past kFlushBytes, so the extra 64
    // KiB takes that overshoot without moving a megabyte of text.
    buffer.reserve(kFlushBytes + (64 << 10));
    return {};
  }

  void Flush() {
    if (!error.empty() || buffer.empty()) return;
    if (!WriteAll(fd, buffer)) error = ErrnoText(path.c_str());
    buffer.clear();
  }
  void MaybeFlush() {
    if (buffer.size() >= kFlushBytes) Flush();
  }

  std::string Finish() {
    // The order matters: the remaining text is written and synced before the rename, so the final
    // name never points to contents that have not reached the disk. The target is checked a second
    // time because a long write may lie between Create and here.
    Flush();
    if (error.empty() && ::fsync(fd) != 0) error = ErrnoText(path.c_str());
    // Renamed while still open, so its lock holds until it has its name.
    if (error.empty() && !TargetReplaceable()) error = path + ": not a regular file";
    if (error.empty() && ::renameat(dfd, temp.c_str(), dfd, name.c_str()) != 0) error = ErrnoText(path.c_str());
    if (error.empty()) {
      // Marks the temporary name as used up, so that Abandon below does not try to remove it. The
      // sync of the folder then makes the rename itself last, and its result does not undo the
      // success.
      temp.clear();
      ::fsync(dfd);
    }
    const std::string result = error;
    Abandon();
    return result;
  }

  // May run several times: Finish calls it and the destructor calls it again. Each descriptor and
  // the name are reset after use, which makes the later runs do nothing.
  void Abandon() {
    // Removed before it is closed, while its lock still holds.
    if (dfd >= 0 && !temp.empty()) ::unlinkat(dfd, temp.c_str(), 0);
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (dfd >= 0) ::close(dfd);
    dfd = -1;
    temp.clear();
    // Given back last, so that the removal above still happens with the owner's rights.
    as.reset();
  }
};

RecordWriter::RecordWriter() = default;
// Defined here and not inline because destroying the owned State needs its full definition, which
// only this file has.
RecordWriter::~RecordWriter() = default;

std::string RecordWriter::Open(const std::string& path, const plist::Dictionary& diskInfo,
                               const sys::UserAccount* owner) {
  // Opening a second record on the same writer destroys the earlier State, which abandons a file
  // that was not committed.
  m_state = std::make_unique<State>();
  if (std::string error = m_state->Create(path, owner); !error.empty()) {
    m_state.reset();
    return error;
  }
  std::string& out = m_state->buffer;
  out += kHead;
  AppendKey(out, 1, "DiskInfo");
  AppendValue(out, 1, Value::MakeDictionary(diskInfo));
  // The key is written without its value. Whether a list or the empty form follows is known only
  // at the first Add or at Commit, so a record stopped between the two would not be well-formed.
  AppendKey(out, 1, "ScanData");
  return {};
}

void RecordWriter::Add(const NSFileData& file) {
  // Items with no model are turned away before the list tag is written; otherwise a list made up
  // only of them would be opened with nothing inside.
  if (!m_state || (!file.DeepScanFile() && !file.DeletedFile())) return;
  if (!m_state->anyEntry) m_state->buffer += "\t<array>\n";
  m_state->anyEntry = true;
  AppendEntry(m_state->buffer, file);
  m_state->MaybeFlush();
}

void RecordWriter::AddValue(const plist::Value& entry) {
  if (!m_state) return;
  if (!m_state->anyEntry) m_state->buffer += "\t<array>\n";
  m_state->anyEntry = true;
  AppendValue(m_state->buffer, 2, entry);
  m_state->MaybeFlush();
}

std::string RecordWriter::Commit() {
  if (!m_state) return "the record file is not open";
  std::string& out = m_state->buffer;
  out += m_state->anyEntry ? "\t</array>\n" : "\t<array/>\n";
  // The version follows the list because root keys are written in byte order: DiskInfo, ScanData,
  // Version. A reader therefore meets the version last, which is why ImportRecord has to assume
  // one while it builds items.
  AppendKeyString(out, 1, "Version", std::to_string(kVersion));
  out += kTail;
  const std::string error = m_state->Finish();
  // The writer is closed whether or not the write succeeded. A second Commit answers that the file
  // is not open instead of writing again.
  m_state.reset();
  return error;
}

void RecordWriter::Abandon() { m_state.reset(); }

std::string WriteSessionRecord(const std::string& path, const ScanSession& session, const DiskIdentity& disk,
                               int64_t mode, const QStringList& words, const sys::UserAccount* owner) {
  // The lock covers only the reading of the positions and the copying of the list. It is released
  // before any file is opened, so a scan adding results does not wait for the disk. A session
  // without a lock is read without one.
  const ResultLockPtr resultLock = session.ResultLock();
  std::unique_lock<ResultMutex> lock;
  if (resultLock) lock = std::unique_lock<ResultMutex>(*resultLock);
  // The position first: every file it stands for is in the list read after it.
  const uint64_t current = session.OffsetPoint(), start = session.StartPoint(), end = session.EndPoint();
  const auto files = session.AllScanFileList();
  lock = {};
  // Answered before the writer is opened, so an empty scan leaves an existing record untouched.
  if (files.empty()) return kNoFileToSave;
  plist::Dictionary info = MakeDiskInfo(disk, mode, words);
  SetPositions(info, current, start, end);
  RecordWriter writer;
  if (std::string error = writer.Open(path, info, owner); !error.empty()) return error;
  for (const auto& file : files)
    if (file) writer.Add(*file);
  return writer.Commit();
}

std::string WriteRecordFile(const std::string& path, const plist::Value& record, const sys::UserAccount* owner) {
  RecordWriter::State state;
  if (std::string error = state.Create(path, owner); !error.empty()) return error;
  std::string& out = state.buffer;
  // Leaves out the terminating NUL and the head's own "<dict>" line, because AppendValue writes
  // the root dictionary's tag itself.
  out += std::string_view(kHead, sizeof kHead - 1 - std::strlen("<dict>\n"));
  AppendValue(out, 0, record);
  out += "</plist>\n";
  return state.Finish();
}

bool RemoveRecordFile(const std::string& path, const sys::UserAccount* owner) {
  const size_t slash = path.rfind('/');
  // A path without a folder is refused here, unlike in State::Create, where it means the current
  // folder.
  if (slash == std::string::npos) return false;
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  std::optional<sys::UserIdentity> as;
  if (owner && !as.emplace(*owner).active()) return false;
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return false;
  // A file that is already gone counts as removed, so calling this twice succeeds both times.
  const bool removed = ::unlinkat(dfd, name.c_str(), 0) == 0 || errno == ENOENT;
  ::close(dfd);
  return removed;
}

bool IsRecordTemporaryName(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  // The shortest possible name is a dot, one character, a dot, one digit and ".tmp", which makes 8
  // characters, as in ".a.7.tmp".
  if (name.size() < 1 + 1 + 1 + 1 + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix)) return false;
  name.remove_suffix(kSuffix.size());
  const size_t dot = name.rfind('.');
  // With the suffix removed, ".a.7" has its last dot at 2. A smaller position would mean that no
  // target name stands between the two dots, and a dot at the end that the number is missing.
  if (dot == std::string_view::npos || dot < 2 || dot + 1 == name.size()) return false;
  return std::all_of(name.begin() + dot + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int RemoveStaleRecordTemporaries(const std::string& folder, const sys::UserAccount* owner) {
  std::optional<sys::UserIdentity> as;
  if (owner && !as.emplace(*owner).active()) return 0;
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return 0;
  std::vector<std::string> names;
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
  // listed and `dfd` stays open for the calls below. The names are collected first, so nothing is
  // removed while the folder is being read.
  if (const int listing = ::dup(dfd); listing >= 0) {
    if (DIR* dir = ::fdopendir(listing)) {
      while (const dirent* entry = ::readdir(dir))
        if (IsRecordTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
      ::closedir(dir);
    } else {
      ::close(listing);
    }
  }
  int removed = 0;
  for (const std::string& name : names) {
    // Only a regular file is opened (never a link, a FIFO or a device), and removed only
    // while its lock shows that no writer has it and the name still names it.
    struct stat before {}, opened {}, now {};
    // Checked before opening, because merely opening a device can have an effect. The comparison
    // after the open then catches a file swapped in between these two steps.
    if (::fstatat(dfd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode)) continue;
    const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    const bool same = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == before.st_ino &&
                      opened.st_dev == before.st_dev;
    // A writer still at work holds the lock, and LOCK_NB makes that an immediate no instead of a
    // wait. The name is compared once more after locking, since it may have passed to another file
    // in the meantime; one that fails any test is left for a later run.
    if (same && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == opened.st_ino &&
        now.st_dev == opened.st_dev && ::unlinkat(dfd, name.c_str(), 0) == 0) {
      AppLog(QStringLiteral("【日志】删除中断写入的临时文件 [%1/%2]")
                 .arg(QString::fromStdString(folder), QString::fromStdString(name)));
      ++removed;
    }
    ::close(fd);
  }
  ::close(dfd);
  return removed;
}

QString AutosaveFileName(const DiskIdentity& disk) {
  const QString name = QString::fromStdString(disk.name);
  QString safe;
  for (const QChar c : name) {
    if (safe.size() >= 64) break;
    // Whatever is not a letter, digit, hyphen, underscore or space becomes '_', which also removes
    // slashes. A disk called "My/Disk" of 1000 bytes gives "My_Disk-1000-" followed by eight
    // characters of the hash.
    const bool plain = c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u' ';
    safe += plain ? c : QChar(u'_');
  }
  const QString size = QString::number(disk.mediaSize.value_or(0));
  // The hash is taken from the full name, before replacing and cutting, so that "a/b" and "a:b",
  // which both read "a_b", still get different file names. An unknown size is written as 0.
  return safe + u'-' + size + u'-' + NSString::md5(name).left(8);
}

QString AutosaveFilePath(const QString& folder, const DiskIdentity& disk) {
  // An empty folder gives an empty path, which the autosave later reports as having no record
  // folder rather than writing to the root.
  if (folder.isEmpty()) return {};
  return folder + u'/' + AutosaveFileName(disk);
}

// The language tables' keys of the reasons, in the order of ReadFailure.
const char* const kReadFailureKeys[] = {nullptr, "扫描记录格式错误", "该文件不是扫描记录", "扫描记录不完整",
                                        "无法读取扫描记录文件", "扫描记录的文件太多", nullptr};
// The table is indexed by the enum's value, so a reason added to ReadFailure without a key stops
// the build here. None and Stopped have no key and give an empty text.
static_assert(std::size(kReadFailureKeys) == size_t(ReadFailure::Stopped) + 1);

QString ReadFailureKey(ReadFailure failure) {
  const char* key = kReadFailureKeys[size_t(failure)];
  return key ? QString::fromUtf8(key) : QString();
}

const char* ReadFailureText(ReadFailure failure) {
  switch (failure) {
    case ReadFailure::None: return "read";
    case ReadFailure::NotWellFormed: return "not well-formed";
    case ReadFailure::NotARecord: return "not a scan record";
    case ReadFailure::Truncated: return "truncated";
    case ReadFailure::Unreadable: return "unreadable";
    case ReadFailure::TooManyEntries: return "more entries than this computer can hold";
    case ReadFailure::Stopped: return "stopped";
  }
  return "?";
}

namespace {

plist::StreamLimits RecordLimits() {
  plist::StreamLimits limits;
  limits.maxDepth = kRecordDepth;
  limits.maxValueBytes = kMaxHeaderBytes;
  limits.maxItemBytes = kMaxEntryBytes;
  return limits;
}

// The first pass: DiskInfo and the root version kept, entries counted.
class HeaderVisitor : public plist::RootVisitor {
 public:
  HeaderVisitor(int64_t limit, const std::function<bool()>& stopped, bool peek)
      : m_limit(limit), m_stopped(stopped), m_peek(peek) {}
  Take OnKey(const std::string& key) override {
    if (key == "DiskInfo" || key == "Version") return Take::Whole;
    if (key == "ScanData" && !m_peek) return Take::Count;
    return Take::Skip;
  }
  bool OnValue(const std::string& key, Value value) override {
    if (key == "DiskInfo") {
      diskInfo = std::move(value);
      // The resume offer needs no more than this.
      return !m_peek;
    }
    version = std::move(value);
    return true;
  }
  bool OnItem(const std::string&, Value) override {
    // With a limit of 10, the eleventh entry ends the reading. The flag separates this from a stop
    // asked for by the caller, since both return false to the stream.
    if (++entries > m_limit) {
      tooMany = true;
      return false;
    }
    // The caller is asked only at each 4096th entry, when the low twelve bits are 0, to keep a
    // fast count from being slowed by the call.
    return !(m_stopped && (entries & 0xFFF) == 0 && m_stopped());
  }
  std::optional<Value> diskInfo, version;
  int64_t entries = 0;
  bool tooMany = false;

 private:
  int64_t m_limit;
  const std::function<bool()>& m_stopped;
  bool m_peek;
};

// The file's size as the total of a reading's progress (at least 1).
int64_t ProgressTotal(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  // At least 1 so that a caller may divide by it. `st` starts zeroed, so a failed fstat ends up at
  // 1 as well.
  return std::max<int64_t>(1, st.st_size);
}

// The record opened as OpenRegularFile opens it, with `reader`'s rights when set; -1
// when it is no regular file or the reader may not read it.
int OpenRecord(const std::string& path, const sys::UserAccount* reader) {
  std::optional<sys::UserIdentity> as;
  if (reader) {
    as.emplace(*reader);
    // The borrowed identity lasts only until this function returns. That is enough, because the
    // right to read is checked when the file is opened and the descriptor keeps it.
    if (!as->active()) return -1;
  }
  return plist::OpenRegularFile(path);
}

int OpenRecord(const std::string& path, const ReadOptions& options) {
  return OpenRecord(path, options.reader ? &*options.reader : nullptr);
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : m_fd(fd) {}
  ~FileCloser() {
    if (m_fd >= 0) ::close(m_fd);
  }

 private:
  int m_fd;
};

}  // namespace

ReadFailure ReadRecordHeader(const std::string& path, RecordHeader& header, HeaderResult& result,
                             const ReadOptions& options) {
  header = RecordHeader();
  result = HeaderResult::NoDiskInfo;
  const int fd = OpenRecord(path, options);
  if (fd < 0) return ReadFailure::Unreadable;
  FileCloser closer(fd);
  const int64_t size = ProgressTotal(fd);
  HeaderVisitor visitor(EntryLimit(options), options.stopped, false);
  std::function<void(uint64_t)> bytes;
  if (options.progress) bytes = [&](uint64_t done) { options.progress(int64_t(done), size); };
  const plist::StreamStatus status = plist::StreamRead(fd, visitor, RecordLimits(), bytes);
  // Asked before the status, because the visitor ended the reading itself and the status alone
  // would not say why.
  if (visitor.tooMany) return ReadFailure::TooManyEntries;
  if (status != plist::StreamStatus::Ok) return FailureOf(status);
  result = ReadHeader(visitor.version ? &*visitor.version : nullptr, visitor.diskInfo ? &*visitor.diskInfo : nullptr,
                      header);
  header.entries = visitor.entries;
  // A record from a newer version also answers None, with `result` set to Newer and little else in
  // the header. The caller has to look at both answers.
  if (result == HeaderResult::NoDiskInfo) return ReadFailure::NotARecord;
  return ReadFailure::None;
}

ReadFailure PeekRecordHeader(const std::string& path, RecordHeader& header, const sys::UserAccount* reader) {
  header = RecordHeader();
  const int fd = OpenRecord(path, reader);
  if (fd < 0) return ReadFailure::Unreadable;
  FileCloser closer(fd);
  const std::function<bool()> never;
  HeaderVisitor visitor(std::numeric_limits<int64_t>::max(), never, true);
  const plist::StreamStatus status = plist::StreamRead(fd, visitor, RecordLimits());
  // Finding DiskInfo ends the stream early, so the status is not Ok even when the peek succeeds.
  // What was found decides, and the status only explains why nothing was.
  if (!visitor.diskInfo) return status == plist::StreamStatus::Ok ? ReadFailure::NotARecord : FailureOf(status);
  // A record written here has its version after the list, so the peek ends before seeing it and
  // `version` is empty. The check for a newer version applies only where the version comes first.
  ReadHeader(visitor.version ? &*visitor.version : nullptr, &*visitor.diskInfo, header);
  return ReadFailure::None;
}

std::optional<plist::Value> ReadRecordFile(const std::string& path) {
  class TreeVisitor : public plist::RootVisitor {
   public:
    Take OnKey(const std::string& key) override {
      if (key == "ScanData") {
        // The list is made as soon as its key is seen, so that OnItem has somewhere to append and
        // an empty ScanData still appears in the result.
        root[key] = Value::MakeArray();
        return Take::Items;
      }
      return Take::Whole;
    }
    bool OnValue(const std::string& key, Value value) override {
      root[key] = std::move(value);
      return true;
    }
    bool OnItem(const std::string& key, Value item) override {
      root[key].array->push_back(std::move(item));
      return true;
    }
    plist::Dictionary root;
  } visitor;
  const int fd = plist::OpenRegularFile(path);
  if (fd < 0) return std::nullopt;
  FileCloser closer(fd);
  // A damaged file gives nothing at all, even though part of the tree may already have been read.
  if (plist::StreamRead(fd, visitor, RecordLimits()) != plist::StreamStatus::Ok) return std::nullopt;
  return Value::MakeDictionary(std::move(visitor.root));
}

HeaderResult ReadHeader(const plist::Value& root, RecordHeader& h) {
  return ReadHeader(root.find("Version"), root.find("DiskInfo"), h);
}

HeaderResult ReadHeader(const plist::Value* version, const plist::Value* info, RecordHeader& h) {
  h = RecordHeader();
  if (const Value* v = version; v && v->type == Value::Type::String) {
    h.hasRootVersion = true;
    h.rootVersion = TextIntegerValue(v->text);
    // Leaves before DiskInfo is looked at, since a newer version may give its keys another
    // meaning. The header then holds only the root version.
    if (h.rootVersion > kVersion) return HeaderResult::Newer;
  }
  if (!info || !info->isDictionary()) return HeaderResult::NoDiskInfo;
  h.hasDiskInfo = true;
  bool ok = true;
  if (auto v = TextOf(*info, "Version", ok)) h.diskVersion = *v;
  if (auto v = TextOf(*info, "VolumeKind", ok)) {
    h.volumeKind = QString::fromStdString(*v);
    h.hasVolumeKind = true;
  }
  if (auto v = TextOf(*info, "MediaName", ok)) {
    h.mediaName = QString::fromStdString(*v);
    h.hasMediaName = true;
  }
  // A negative size becomes 0 before the conversion, which would otherwise turn it into an
  // enormous one.
  h.mediaSize = uint64_t(std::max<int64_t>(0, IntegerOf(*info, "getGBSizeFormatString", ok)));
  if (auto v = TextOf(*info, "RecoveryType", ok)) h.recoveryType = QString::fromStdString(*v);
  h.mode = ModeOfRecoveryType(h.recoveryType);
  if (const Value* words = info->find("ScanFileType"); words && words->type == Value::Type::Array && words->array) {
    for (const Value& w : *words->array)
      if (w.type == Value::Type::String && w.text.size() <= 32) h.words << QString::fromStdString(w.text);
  }
  h.current = IntegerOf(*info, "ScanCurrentPost", ok);
  h.start = IntegerOf(*info, "StartScanPoint", ok);
  h.end = IntegerOf(*info, "EndScanPoint", ok);
  // Values of the wrong type are only logged here. Their fields keep their defaults and the record
  // stays usable, unlike an entry, which is skipped for the same reason.
  if (!ok) AppLog(QStringLiteral("【日志】扫描记录: DiskInfo 中有非文本的值"));
  // The tests run from left to right: `start` and `end` are known to be in order and not negative
  // by the time end - start is taken, so it cannot overflow.
  if (h.start < 0 || h.end < h.start || h.current < 0 || h.current > h.end - h.start) {
    AppLog(QStringLiteral("【日志】扫描记录: 扫描位置无效 [%1, %2, %3]").arg(h.current).arg(h.start).arg(h.end));
    h.start = std::max<int64_t>(0, h.start);
    h.end = std::max(h.end, h.start);
    // An invalid position is treated as a finished scan. Start 100, end 500, current 900 becomes
    // current 400; start 1000, end 500 becomes the empty range 1000 to 1000 with current 0.
    h.current = h.end - h.start;
  }
  return HeaderResult::Ok;
}

namespace {

// Files items into trees of its own, in the order given, on a thread of its own while
// the record is read (filing costs about as much as reading, and nobody sees the trees
// before the hand-over); in the caller's thread when no thread can be started.
class Filer {
 public:
  explicit Filer(QString rootDir) : m_rootDir(std::move(rootDir)) {
    try {
      // The thread uses the queue, mutex and conditions at once. They are declared before
      // `m_thread`, so they exist when it starts.
      m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
    }
  }
  Filer(const Filer&) = delete;
  Filer& operator=(const Filer&) = delete;
  ~Filer() { Finish(false); }

  void Add(const NSFileDataPtr& item) {
    // Without a thread the item is filed at once by the caller. The trees are thus touched by one
    // thread only, either the filer's or the caller's.
    if (!m_thread.joinable()) return FileOne(item);
    m_batch.push_back(item);
    if (m_batch.size() < kBatch) return;
    std::unique_lock lock(m_mutex);
    // Holds the reader back when filing falls behind: at most 64 batches of 4096, or 262,144
    // items, wait in the queue.
    m_room.wait(lock, [&] { return m_queue.size() < kMaxBatches; });
    m_queue.push_back(std::move(m_batch));
    m_batch = {};
    m_batch.reserve(kBatch);
    m_work.notify_one();
  }
  // Waits until every item is filed (or, with `fileRest` false, drops what is left).
  void Finish(bool fileRest) {
    // A second call finds the thread already joined and does nothing, so the destructor can call
    // this after a normal end.
    if (!m_thread.joinable()) return;
    {
      std::lock_guard lock(m_mutex);
      if (fileRest && !m_batch.empty()) m_queue.push_back(std::move(m_batch));
      if (!fileRest) m_queue.clear();
      // Set under the mutex, so that the thread cannot test the flag, miss the change and then
      // sleep through the notification.
      m_ending = true;
      m_work.notify_one();
    }
    m_thread.join();
    m_batch.clear();
  }
  // To be read only after Finish: until then the other thread may be changing the trees, and no
  // lock protects them.
  const ScanResults& Results() const { return m_results; }

 private:
  static constexpr size_t kBatch = 4096, kMaxBatches = 64;

  void FileOne(const NSFileDataPtr& item) {
    // As ScanResults::AddFile files it; new trees have no handlers to call.
    m_results.AddTypeList(item, m_notices);
    m_results.AddTimeList(item, m_notices);
    m_results.AddPathList(item, m_rootDir, m_notices);
    if (m_notices.size()) m_notices.deliver();
  }
  void Run() {
    for (;;) {
      std::vector<NSFileDataPtr> batch;
      {
        std::unique_lock lock(m_mutex);
        m_work.wait(lock, [&] { return m_ending || !m_queue.empty(); });
        // Leaves only when the queue is empty, so batches still waiting at the end are filed
        // first. Finish empties the queue itself when they are to be dropped.
        if (m_queue.empty()) return;
        batch = std::move(m_queue.front());
        m_queue.pop_front();
        m_room.notify_one();
      }
      // Filed with the mutex released, so the reader can go on queueing meanwhile. A single thread
      // taking batches from the front keeps the items in the order they were read.
      for (const auto& item : batch) FileOne(item);
    }
  }

  QString m_rootDir;
  ScanResults m_results;
  FilingNotices m_notices;
  std::vector<NSFileDataPtr> m_batch;
  std::mutex m_mutex;
  std::condition_variable m_work, m_room;
  std::deque<std::vector<NSFileDataPtr>> m_queue;
  bool m_ending = false;
  std::thread m_thread;
};

// Makes the item of each entry as it is read and files it into trees of its own.
class ItemBuilder {
 public:
  // `expected`: the entries the file may hold, for the list's room; `budget`: the bytes
  // the items and trees may take.
  ItemBuilder(const RecordHeader& header, const RecordDisk& disk, bool international, int64_t budget,
              size_t expected = 0)
      : m_header(header),
        m_disk(disk),
        m_folders(international),
        m_estimate(budget, disk.rootDir),
        m_filer(QString::fromStdString(disk.rootDir)) {
    m_files.reserve(expected);
  }
  // False when the entry would take the import past its budget (nothing of it is kept).
  bool Add(const Value& entry, size_t index) {
    if (!entry.isDictionary()) {
      // Skipped entries still return true, because the import goes on without them; false is kept
      // for running out of budget.
      LogSkipped(index, "not a dictionary");
      ++m_skipped;
      return true;
    }
    return Add(Entry(entry), index);
  }
  bool Add(const plist::Fields& fields, size_t index) { return Add(Entry(fields), index); }
  void HandOver(ImportedScan& out) {
    // Must come first: it files the last, partly filled batch and joins the thread, after which
    // the trees can be read without a lock.
    m_filer.Finish(true);
    out.files = std::move(m_files);
    out.typeList = m_filer.Results().TypeList();
    out.pathList = m_filer.Results().PathList();
    out.timeList = m_filer.Results().TimeList();
    out.skipped = m_skipped;
  }
  int64_t deepEntries = 0;  // entries read as carved files (their layout follows the header)

 private:
  bool Add(const Entry& entry, size_t index) {
    NSFileDataPtr item;
    bool ok = true, overBudget = false;
    if (const auto type = entry.Text("Type", ok)) {
      if (*type == "DeepScanFile") {
        item = DeepItem(entry, index, m_header, m_disk, m_folders, m_estimate, overBudget);
        // Counted even when the entry was skipped, since a carved entry read with the wrong layout
        // may be skipped for that very reason. ImportRecord uses the count to decide on a second
        // reading.
        ++deepEntries;
      } else if (*type == "DeletedFile") {
        item = DeletedItem(entry, index, m_header.mode, m_estimate, overBudget);
      }
    }
    // Tested before the null check, because an entry over budget also has no item and would
    // otherwise be counted as merely skipped.
    if (overBudget) {
      AppLog(QStringLiteral("【日志】扫描记录: 第 %1 项超出导入的内存预算 (%2 字节)").arg(index).arg(m_estimate.Spent()));
      return false;
    }
    if (!item) {
      ++m_skipped;
      return true;
    }
    // The list is kept here, so that it is handed over without a copy.
    m_files.push_back(item);
    m_filer.Add(item);
    return true;
  }

  const RecordHeader& m_header;
  RecordDisk m_disk;
  DeepFolders m_folders;
  MemoryEstimate m_estimate;
  std::vector<NSFileDataPtr> m_files;
  int64_t m_skipped = 0;
  Filer m_filer;  // last: its thread ends before the rest goes
};

// Room for the entries a record of `bytes` may hold: even the shortest entry the
// program writes takes more than this many bytes.
constexpr int64_t kMinEntryBytes = 256;
size_t ExpectedEntries(int64_t bytes, int64_t limit) {
  // A file of 1 MiB reserves room for 4096 entries. The inner max keeps the upper bound from
  // falling below the lower one, which std::clamp does not allow. The result is only a
  // reservation, and the list can still grow.
  return size_t(std::clamp<int64_t>(bytes / kMinEntryBytes, 0, std::max<int64_t>(0, limit)));
}

}  // namespace

ReadFailure BuildItems(const std::string& path, const RecordHeader& header, const RecordDisk& disk,
                       bool international, ImportedScan& out, const ReadOptions& options) {
  out = ImportedScan();
  class EntryVisitor : public plist::RootVisitor {
   public:
    EntryVisitor(const RecordHeader& header, const RecordDisk& disk, bool international, const ReadOptions& options)
        : builder(header, disk, international, MemoryBudget(options),
                  size_t(std::clamp<int64_t>(header.entries, 0, EntryLimit(options)))),
          m_header(header),
          m_options(options),
          m_limit(EntryLimit(options)) {}
    // Entries made of plain values arrive flat through OnFields, which saves building a tree for
    // each. Others come as values through OnItem, and both go through Next.
    Take OnKey(const std::string& key) override { return key == "ScanData" ? Take::Fields : Take::Skip; }
    bool OnValue(const std::string&, Value) override { return true; }
    bool OnItem(const std::string&, Value entry) override { return Next([&](size_t i) { return builder.Add(entry, i); }); }
    bool OnFields(const std::string&, const plist::Fields& entry) override {
      return Next([&](size_t i) { return builder.Add(entry, i); });
    }
    bool Next(const std::function<bool(size_t)>& build) {
      // Sets no flag, so the reading ends with the stream's own status and is not reported as too
      // many entries.
      if (m_options.stopped && m_options.stopped()) return false;
      if (++m_index > m_limit) {
        tooMany = true;
        return false;
      }
      if (!build(size_t(m_index - 1))) {
        // Running out of memory budget is reported the same way as passing the entry limit, as
        // TooManyEntries.
        tooMany = true;
        return false;
      }
      // Progress counts entries here, while ReadRecordHeader and ImportRecord count bytes. The
      // total rises with the index if the header's count was too low, so the share done never
      // passes the whole.
      if (m_options.progress) m_options.progress(m_index, std::max(m_index, m_header.entries));
      return true;
    }
    ItemBuilder builder;
    bool tooMany = false;

   private:
    const RecordHeader& m_header;
    const ReadOptions& m_options;
    int64_t m_limit;
    int64_t m_index = 0;
  };
  const int fd = OpenRecord(path, options);
  if (fd < 0) return ReadFailure::Unreadable;
  FileCloser closer(fd);
  auto visitor = std::make_unique<EntryVisitor>(header, disk, international, options);
  const plist::StreamStatus status = plist::StreamRead(fd, *visitor, RecordLimits());
  if (visitor->tooMany) return ReadFailure::TooManyEntries;
  if (status != plist::StreamStatus::Ok) return FailureOf(status);
  // Only a reading that went through to the end hands anything over; after a failure `out` stays
  // empty.
  visitor->builder.HandOver(out);
  return ReadFailure::None;
}

ReadFailure ImportRecord(const std::string& path, const DiskOfRecord& diskOf, bool international,
                         RecordHeader& header, HeaderResult& result, ImportedScan& out, const ReadOptions& options) {
  header = RecordHeader();
  result = HeaderResult::NoDiskInfo;
  out = ImportedScan();
  // Entries are built once the disk is known, read as the program writes them (with
  // their block sizes, root version 300 after the list); the file tells at its end
  // whether that held.
  class ImportVisitor : public plist::RootVisitor {
   public:
    ImportVisitor(const DiskOfRecord& diskOf, bool international, const ReadOptions& options, int64_t bytes)
        : m_diskOf(diskOf),
          m_international(international),
          m_options(options),
          m_limit(EntryLimit(options)),
          m_expected(ExpectedEntries(bytes, m_limit)) {}
    Take OnKey(const std::string& key) override {
      if (key == "DiskInfo" || key == "Version") return Take::Whole;
      if (key != "ScanData") return Take::Skip;
      // Settled when the list begins: a builder exists only if DiskInfo came earlier and the
      // caller found its disk. Otherwise the entries are only counted, and the count still goes
      // into the header.
      m_building = builder.has_value();
      if (!m_building) countedOnly = true;
      return m_building ? Take::Fields : Take::Count;
    }
    bool OnValue(const std::string& key, Value value) override {
      if (key != "DiskInfo") {
        version = std::move(value);
        return true;
      }
      diskInfoAgain = diskInfo.has_value();
      diskInfo = std::move(value);
      // The builder keeps working from the first DiskInfo. What it made is dropped afterwards,
      // because the flag leads to a second reading.
      if (diskInfoAgain) return true;  // settled at the end
      // The version is passed as absent because it normally follows the list. The two lines after
      // this fill in the current one, so that CurrentLayout lets the entries be read with their
      // own block sizes.
      if (ReadHeader(nullptr, &*diskInfo, m_buildHeader) == HeaderResult::NoDiskInfo) return true;
      m_buildHeader.hasRootVersion = true;
      m_buildHeader.rootVersion = kVersion;
      // The caller is asked for the disk in the middle of the reading, between DiskInfo and the
      // list. Without an answer no builder is made and the rest of the file is only counted.
      disk = m_diskOf(m_buildHeader);
      if (disk) builder.emplace(m_buildHeader, *disk, m_international, MemoryBudget(m_options), m_expected);
      return !(m_options.stopped && m_options.stopped());
    }
    bool OnItem(const std::string&, Value entry) override {
      if (++entries > m_limit) {
        tooMany = true;
        return false;
      }
      // Items reach this method in both modes: as whole values when building, or one by one when
      // only counting. The builder exists only in the first case.
      if (m_building) {
        if (!builder->Add(entry, size_t(entries - 1))) {
          tooMany = true;
          return false;
        }
        return !(m_options.stopped && m_options.stopped());
      }
      return !(m_options.stopped && (entries & 0xFFF) == 0 && m_options.stopped());
    }
    bool OnFields(const std::string&, const plist::Fields& entry) override {
      if (++entries > m_limit) {
        tooMany = true;
        return false;
      }
      // Used without a check, because flat fields are asked for only when OnKey found a builder.
      if (!builder->Add(entry, size_t(entries - 1))) {
        tooMany = true;
        return false;
      }
      return !(m_options.stopped && m_options.stopped());
    }
    std::optional<Value> diskInfo, version;
    std::optional<RecordDisk> disk;
    std::optional<ItemBuilder> builder;
    int64_t entries = 0;
    bool tooMany = false, countedOnly = false, diskInfoAgain = false;

   private:
    const DiskOfRecord& m_diskOf;
    bool m_international;
    const ReadOptions& m_options;
    int64_t m_limit;
    size_t m_expected;
    RecordHeader m_buildHeader;
    bool m_building = false;
  };
  const int fd = OpenRecord(path, options);
  if (fd < 0) return ReadFailure::Unreadable;
  FileCloser closer(fd);
  const int64_t size = ProgressTotal(fd);
  std::function<void(uint64_t)> bytes;
  if (options.progress) bytes = [&](uint64_t done) { options.progress(int64_t(done), size); };
  auto visitor = std::make_unique<ImportVisitor>(diskOf, international, options, size);
  const plist::StreamStatus status = plist::StreamRead(fd, *visitor, RecordLimits(), bytes);
  if (visitor->tooMany) return ReadFailure::TooManyEntries;
  if (status != plist::StreamStatus::Ok) return FailureOf(status);
  result = ReadHeader(visitor->version ? &*visitor->version : nullptr,
                      visitor->diskInfo ? &*visitor->diskInfo : nullptr, header);
  header.entries = visitor->entries;
  if (result == HeaderResult::NoDiskInfo) return ReadFailure::NotARecord;
  // A newer record is not a failure to read. The caller learns of it from `result`, and nothing is
  // handed over.
  if (result == HeaderResult::Newer) return ReadFailure::None;
  // A second DiskInfo replaces the first, as in the two readings.
  std::optional<RecordDisk> disk = visitor->diskInfoAgain ? diskOf(header) : visitor->disk;
  // No disk was chosen for this record: the header with its entry count is the whole answer, and
  // `out` stays empty.
  if (!disk) return ReadFailure::None;
  // Older layouts (a list before its DiskInfo, carved entries without block sizes) are
  // read again with what the whole file says.
  if (visitor->diskInfoAgain || visitor->countedOnly ||
      (visitor->builder->deepEntries > 0 && !CurrentLayout(header))) {
    // Frees the first set of items and trees before the second reading begins, so the two do not
    // take memory together, each with a full budget.
    visitor.reset();
    // The options are copied without `progress`: BuildItems counts entries while the first pass
    // counted bytes up to the end, so passing it on would make the display jump back.
    ReadOptions again;
    again.maxEntries = options.maxEntries;
    again.memoryBudget = options.memoryBudget;
    again.stopped = options.stopped;
    again.reader = options.reader;
    return BuildItems(path, header, *disk, international, out, again);
  }
  visitor->builder->HandOver(out);
  return ReadFailure::None;
}

}  // namespace scan_record

// ---- Autosave ----------------------------------------------------------------------------

void ScanRecordAutosave::Begin(const scan_record::DiskIdentity& disk, int64_t mode, const QStringList& words,
                               const QString& path) {
  // Declared before the lock, so it is destroyed after it. Releasing a long list of old items then
  // does not keep other threads waiting.
  FileParts dropped;
  std::lock_guard lock(m_mutex);
  m_hasRecord = true;
  m_finished = false;
  m_hasPositions = false;
  // Each change to the record raises this count. Comparing it with the count of the last
  // successful write is how Saved knows that the file is behind.
  ++m_changes;
  m_path = path;
  m_diskInfo = scan_record::MakeDiskInfo(disk, mode, words);
  std::swap(dropped, m_files);
}

void ScanRecordAutosave::BeginResume(const scan_record::DiskIdentity& disk, int64_t mode, const QStringList& words,
                                     const QString& path, const std::vector<NSFileDataPtr>& files, uint64_t current,
                                     uint64_t start, uint64_t end) {
  // Filled before the lock is taken, because walking a long list may take a while. Items without a
  // model are left out, as AddFile does.
  FileParts kept;
  for (const auto& file : files)
    if (file && (file->DeepScanFile() || file->DeletedFile())) kept.push_back(file);
  std::lock_guard lock(m_mutex);
  m_hasRecord = true;
  m_finished = false;
  m_path = path;
  m_diskInfo = scan_record::MakeDiskInfo(disk, mode, words);
  scan_record::SetPositions(m_diskInfo, current, start, end);
  m_positions[0] = current, m_positions[1] = start, m_positions[2] = end;
  m_hasPositions = true;
  ++m_changes;
  std::swap(m_files, kept);  // the old list goes after the lock
}

bool ScanRecordAutosave::Post(uint64_t current, uint64_t start, uint64_t end) {
  std::lock_guard lock(m_mutex);
  if (!m_hasRecord) return false;
  // A paused scan repeats its position: that changes nothing the file holds.
  const bool moved = !m_hasPositions || m_positions[0] != current || m_positions[1] != start || m_positions[2] != end;
  // After Finish, a late position from the scan is ignored; it would make a completed record look
  // unfinished. The return value tells only whether there is a record, not whether anything
  // changed.
  if (!m_finished && moved) {
    scan_record::SetPositions(m_diskInfo, current, start, end);
    m_positions[0] = current, m_positions[1] = start, m_positions[2] = end;
    m_hasPositions = true;
    ++m_changes;
  }
  return true;
}

void ScanRecordAutosave::Finish(uint64_t start, uint64_t end) {
  std::lock_guard lock(m_mutex);
  // A reversed range is ignored, since the unsigned end - start below would wrap round to a huge
  // position.
  if (!m_hasRecord || end < start) return;
  scan_record::SetPositions(m_diskInfo, end - start, start, end);
  m_positions[0] = end - start, m_positions[1] = start, m_positions[2] = end;
  m_hasPositions = true;
  m_finished = true;
  ++m_changes;
}

void ScanRecordAutosave::AddFile(const NSFileDataPtr& file) {
  // Keeps null pointers and items without a model out of the list. WriteLocked dereferences each
  // item without a test, and EntryCount matches the entries written, both because of this.
  if (!file || (!file->DeepScanFile() && !file->DeletedFile())) return;
  std::lock_guard lock(m_mutex);
  if (!m_hasRecord) return;
  m_files.push_back(file);
  ++m_changes;
}

void ScanRecordAutosave::Clear() {
  FileParts dropped;
  std::lock_guard lock(m_mutex);
  m_hasRecord = false;
  m_finished = false;
  m_hasPositions = false;
  // The count goes up here too and is never reset, so a write that began before the clearing
  // cannot make a later record look saved.
  ++m_changes;
  m_path.clear();
  m_diskInfo.clear();
  std::swap(dropped, m_files);
}

bool ScanRecordAutosave::HasRecord() const {
  std::lock_guard lock(m_mutex);
  return m_hasRecord;
}

bool ScanRecordAutosave::Saved() const {
  std::lock_guard lock(m_mutex);
  // With no record there is nothing left to write, which also counts as saved.
  return !m_hasRecord || m_savedChanges == m_changes;
}

QString ScanRecordAutosave::Path() const {
  std::lock_guard lock(m_mutex);
  return m_path;
}

int64_t ScanRecordAutosave::EntryCount() const {
  std::lock_guard lock(m_mutex);
  return int64_t(m_files.size());
}

std::string ScanRecordAutosave::Write(const sys::UserAccount* owner) {
  // Held for the whole write, so two writes to the file cannot overlap. It is always taken before
  // `m_mutex`; taking the two the other way round could deadlock.
  std::lock_guard writing(m_writeMutex);
  // After the last write the process may go at any moment: no file is begun (that write
  // already held everything it needs).
  if (m_ended) return {};
  return WriteLocked(owner);
}

std::string ScanRecordAutosave::WriteLast(const sys::UserAccount* owner) {
  std::lock_guard writing(m_writeMutex);
  // The exchange comes first, so that even when everything is already saved, later calls to Write
  // do nothing. A second WriteLast also returns at once.
  if (m_ended.exchange(true) || Saved()) return {};
  return WriteLocked(owner);
}

std::string ScanRecordAutosave::WriteLocked(const sys::UserAccount* owner) {
  plist::Dictionary info;
  std::vector<FileSpan> files;
  QString path;
  uint64_t changes = 0;
  {
    std::lock_guard lock(m_mutex);
    if (!m_hasRecord) return "no record";
    info = m_diskInfo;
    // Takes the list as spans under the lock, in the same moment as the positions and the change
    // count, so the three belong together. The slow writing follows without the lock.
    m_files.Share(0, m_files.size(), files);
    path = m_path;
    changes = m_changes;
  }
  if (path.isEmpty()) return "no record folder";
  scan_record::RecordWriter writer;
  if (std::string error = writer.Open(path.toStdString(), info, owner); !error.empty()) return error;
  for (const FileSpan& span : files)
    for (size_t i = 0; i < span.count; ++i) writer.Add(*span.first[i]);
  std::string error = writer.Commit();
  if (error.empty()) {
    std::lock_guard lock(m_mutex);
    // Stores the count taken with the snapshot, not the present one. If the snapshot was taken at
    // 7 and a file arrived during the write, the count is 8, and Saved rightly answers false.
    // After a failed write the old value stays, so the record remains unsaved.
    m_savedChanges = changes;
  }
  return error;
}

}  // namespace tovrel
