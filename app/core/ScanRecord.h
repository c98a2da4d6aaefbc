#pragma once
// Scan-record files: an XML property list that keeps which disk was scanned, how, how
// far, and the engine record of every file found, so that the results can be opened
// again and an interrupted deep scan continued.
//
//   root:     "Version" "300", "DiskInfo" (dictionary), "ScanData" (array of entries)
//   DiskInfo: "VolumeKind", "MediaName", "getGBSizeFormatString" (media size in bytes),
//             "RecoveryType" (E_Scan_File / E_Scan_Depth / E_Scan_Form), "ScanFileType"
//             (category words), "ScanCurrentPost" (position reached, counted from
//             "StartScanPoint"), "StartScanPoint", "EndScanPoint"
//   entries:  "Type" "DeepScanFile" (FileName, ScanBlock, Base, Offset, FileSize,
//             ReadBlockSize, Extname) or "DeletedFile" (FileName, Path, WriteTime,
//             FileSize, StartCluster, PerRecoverSuccess, FileRecord, DeleteMark)
//
// Every scalar is text, read as numbers by TextIntegerValue and TextBoolValue. Records
// may hold any number of entries: they are written and read as streams, entry by entry,
// never as one tree. Records come back from users' folders, so the reader checks each
// value's type, range and size: a bad entry is skipped with a log line, an entry larger
// than any written or a record of a newer version is refused, an import stops before
// its memory budget, and no name read from a record becomes a path component.
#include <QString>
#include <QStringList>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/core/FileParts.h"
#include "app/core/NSDiskModel.h"
#include "app/core/NSFileData.h"
#include "app/core/NSTreeListNode.h"
#include "app/core/ScanSession.h"
#include "platform/plist/PropertyList.h"
#include "platform/system/ConsoleUser.h"
#include "platform/system/SystemInfo.h"

namespace tovrel {

namespace scan_record {

constexpr int64_t kVersion = 300;
// The extension of the records users export and import; the file dialogs name the type.
constexpr char kFileSuffix[] = "dat";

// The most each value of an entry holds, as the file systems and the program's own
// formats bound it. The writers keep to it (RecordPath, RecordName, RecordTime) and the
// reader skips an entry beyond it, so every record the program writes reads back whole
// and no entry costs more than its fields can.
constexpr size_t kMaxPathBytes = 4096;   // PATH_MAX
constexpr size_t kMaxNameUnits = 255;    // UTF-16 units of a name in NTFS, FAT, exFAT and HFS+
constexpr size_t kMaxTimeBytes = 26;     // "%Y-%m-%d %H:%M:%S" with the longest year strftime writes
constexpr size_t kMaxNumberBytes = 20;   // "-9223372036854775808", "18446744073709551615"
constexpr size_t kMaxExtnameBytes = 32;  // the carving classes' extensions take 20
// An entry the stream reader hands over is at most this many bytes of text: every
// value above at its most, with room for the keys of older layouts. A larger one is
// none the program wrote, and the record is refused.
constexpr size_t kMaxEntryBytes = size_t(16) << 10;

// A folder path as a record keeps it: a longer one keeps its innermost folders that fit,
// under a first folder "…".
std::string RecordPath(std::string_view path);
// A name as a record keeps it: a longer one is cut before its extension, at a character.
std::string RecordName(std::string_view name);
// A time text as a record keeps it: one longer than any the engine writes is dropped.
std::string RecordTime(std::string_view time);
// UTF-16 units of a UTF-8 text.
size_t Utf16Units(std::string_view text);

// What the items and trees of an import or of a live scan take, estimated before each
// entry is built, so that either stops before it passes its budget. An entry costs its
// item and engine record, the texts they keep and a place in each tree node it is filed
// under; a folder, day or extension costs its nodes once, the first time an entry names it.
// The costs are measured ones with room to spare: an import of plain deleted-file
// entries took about 790 bytes an entry, one of entries with folders of their own about
// 95 bytes a folder (bench/record_hostile.sh); on the heap (mallinfo2), a live scan's
// deleted file took 660 to 790 bytes, and each folder of its own 440 to 1,000 more (the
// most just after its parent's index of many sub-folders grew).
class MemoryEstimate {
 public:
  // Item, engine record, their shared pointers, and places in the list, the type
  // tree's three levels, the time tree's three and the path tree's root.
  static constexpr int64_t kEntryCost = 1024;
  static constexpr int64_t kPlaceCost = 24;  // in each further folder's list
  // A tree node with its name and lists, its place in its parent's index by name
  // (about 56 bytes among 100,000 sibling folders), and the key the estimate keeps of it.
  static constexpr int64_t kNodeCost = 320;
  // A folder's node: a tree node with its path text, its own index of its sub-folders by
  // name, and its place in its parent's.
  static constexpr int64_t kFolderCost = 768;

  MemoryEstimate(int64_t budget, std::string rootDir) : m_budget(budget), m_rootDir(std::move(rootDir)) {}

  // Adds an entry named `name` (its extension files it by type), filed under the folder
  // `path` (the disk's root folder when empty) and the day of `time`, whose item and
  // record keep `textBytes` of text. False, and nothing added, when the budget would
  // be passed.
  bool Add(std::string_view name, std::string_view path, std::string_view time, size_t textBytes) {
    m_new.clear();
    int64_t cost = kEntryCost + int64_t(textBytes);
    // Folders: each component keyed by the whole path up to it, as the tree nests them.
    if (path.empty()) path = m_rootDir;
    uint64_t folder = 0x9E3779B97F4A7C15ull;
    bool first = true;
    for (size_t at = 0; at < path.size();) {
      const size_t end = std::min(path.find_first_of("/\\", at), path.size());
      if (end > at) {
        const std::string_view component = path.substr(at, end - at);
        folder = Mix(folder, std::hash<std::string_view>()(component));
        if (!first) cost += kPlaceCost;
        first = false;
        if (!m_folders.count(folder)) {
          m_new.push_back({&m_folders, folder});
          cost += kFolderCost + 2 * int64_t(component.size());
        }
      }
      at = end + 1;
    }
    // The year and day nodes of a time that reads as one ("yyyy-MM-dd HH:mm:ss"),
    // else those of the day of the import.
    const uint64_t day = std::hash<std::string_view>()(time.size() == 19 ? time.substr(0, 10) : std::string_view());
    if (!m_days.count(day)) {
      m_new.push_back({&m_days, day});
      cost += 2 * kNodeCost;
    }
    // The category and extension nodes.
    const size_t dot = name.rfind('.');
    std::string extension(dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1));
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    const uint64_t type = std::hash<std::string>()(extension);
    if (!m_types.count(type)) {
      m_new.push_back({&m_types, type});
      cost += 2 * kNodeCost + 2 * int64_t(extension.size());
    }
    if (cost > m_budget - m_spent) return false;
    m_spent += cost;
    for (const auto& [set, key] : m_new) set->insert(key);
    return true;
  }
  int64_t Spent() const { return m_spent; }
  // Counts `bytes` held already (what a resumed scan takes over).
  void Charge(int64_t bytes) { m_spent += bytes; }

 private:
  static uint64_t Mix(uint64_t a, uint64_t b) { return (a ^ b) * 0x100000001B3ull + (a >> 29); }

  int64_t m_budget;
  int64_t m_spent = 0;
  std::string m_rootDir;
  std::unordered_set<uint64_t> m_folders, m_days, m_types;
  std::vector<std::pair<std::unordered_set<uint64_t>*, uint64_t>> m_new;
};

// The memory an import may take for its items and trees: half of the memory available
// when it starts (MemAvailable: free memory and what the kernel can reclaim without
// swapping), so that the other half stays for the window that shows the results and
// for the rest of the machine; never more than half of the machine's memory or of the
// process's address-space or data limit. An import is refused before its estimate
// passes it.
int64_t ImportMemoryBudget();
// The same from a reading of /proc/meminfo (none: what sysinfo(2) calls free) and the
// process's limit.
int64_t ImportMemoryBudget(const std::optional<sys::MemoryInfo>& memory, uint64_t processLimit);
// The lower of the process's address-space and data limits; UINT64_MAX when neither is set.
uint64_t ProcessMemoryLimit();
// The entries an import may hold at most: the budget over the least an entry costs.
int64_t MaxImportEntries();

// "E_Scan_File" for mode 0, "E_Scan_Depth" for 1, "E_Scan_Form" for any other mode.
QString RecoveryTypeWord(int64_t mode);
// 1 for "E_Scan_Depth", 0 for "E_Scan_File", 2 for anything else.
int64_t ModeOfRecoveryType(const QString& word);

// ---- Writing -------------------------------------------------------------------------

// What a record keeps of its disk.
struct DiskIdentity {
  std::optional<std::string> volumeKind;
  std::string name;  // NSDiskModel::Name
  std::optional<uint64_t> mediaSize;
  static DiskIdentity Of(const NSDiskModel& disk);
};

// DiskInfo of a new record (without positions); a value the disk lacks is left out,
// an unknown media size is "".
plist::Dictionary MakeDiskInfo(const DiskIdentity& disk, int64_t mode, const QStringList& words);
// Sets "ScanCurrentPost", "StartScanPoint" and "EndScanPoint".
void SetPositions(plist::Dictionary& diskInfo, uint64_t current, uint64_t start, uint64_t end);
// The entry of an item: carved or deleted-file keys; nullopt for an item without record.
std::optional<plist::Value> MakeEntry(const NSFileData& file);
plist::Value MakeRecord(plist::Dictionary diskInfo, plist::Array entries);

// Writes a record entry by entry, never holding the whole text: into a new hidden file
// in the target's folder (mode 0600: records list a user's file names) that is synced
// and then renamed over the target, so a crash leaves the old file or the new one,
// never a part. With `owner` all of it is done with that user's rights (the file is
// theirs; a folder they may not write in takes nothing). The bytes are those of the
// platform's XML property-list writer; texts that XML cannot hold (control characters,
// bytes that are not UTF-8) are written as U+FFFD, and a carriage return as a
// character reference, so every written record reads back.
class RecordWriter {
 public:
  RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  ~RecordWriter();  // an uncommitted file is removed

  // Creates the hidden file and writes everything up to the entries. The error text,
  // empty on success.
  std::string Open(const std::string& path, const plist::Dictionary& diskInfo,
                   const sys::UserAccount* owner = nullptr);
  // One entry: carved or deleted-file keys; nothing for an item without record.
  void Add(const NSFileData& file);
  // A prepared value as one entry.
  void AddValue(const plist::Value& entry);
  // Ends the list, syncs and renames. The error text, empty on success.
  std::string Commit();
  // Removes the hidden file; the target is left as it was.
  void Abandon();

  struct State;  // the open file (also serves WriteRecordFile)

 private:
  std::unique_ptr<State> m_state;
};

// The export of a session's results, written as RecordWriter writes: positions (the
// session's OffsetPoint, StartPoint and EndPoint) and files read under the session's
// result lock, so they agree. The error text, empty on success; "no file" (and nothing
// written) when the session holds no file.
std::string WriteSessionRecord(const std::string& path, const ScanSession& session, const DiskIdentity& disk,
                               int64_t mode, const QStringList& words, const sys::UserAccount* owner = nullptr);
extern const char* const kNoFileToSave;

// A record given as a value tree (small records: tests, hand-made records), written as
// RecordWriter writes. The error text, empty on success.
std::string WriteRecordFile(const std::string& path, const plist::Value& record,
                            const sys::UserAccount* owner = nullptr);
// Removes the record file `path` (never through a link in its last folder), with
// `owner`'s rights when set. True when nothing is left under the name.
bool RemoveRecordFile(const std::string& path, const sys::UserAccount* owner = nullptr);

// The hidden file a write goes into before it replaces its target: "." + the target's
// name + "." + digits + ".tmp". Its writer holds a lock on it until it is renamed or
// removed, so a file of that name that no one holds was left by a writer that ended
// under it (a killed program).
bool IsRecordTemporaryName(std::string_view name);
// Removes such left-over files from `folder`: regular files of the temporary pattern
// that no writer holds; links, other kinds of file and other names are left alone.
// With `owner`'s rights when set. The number removed.
int RemoveStaleRecordTemporaries(const std::string& folder, const sys::UserAccount* owner = nullptr);

// ---- Autosave file -------------------------------------------------------------------

// The autosave file's name for a disk: one safe path component made from its display
// name, its media size and a digest of the name, so disks of the same name but another
// size never share a file and no label can name a path.
QString AutosaveFileName(const DiskIdentity& disk);
// <folder>/<AutosaveFileName>; empty when the folder is empty.
QString AutosaveFilePath(const QString& folder, const DiskIdentity& disk);

// ---- Reading -------------------------------------------------------------------------
//
// Records are read as a stream, entry by entry, never holding more of the file than one
// entry. ImportRecord reads a record once: its DiskInfo comes before the entries, so the
// disk is known when they are read. ReadRecordHeader checks a whole file and takes its
// DiskInfo, root version and entry count; BuildItems reads it (again) making the items.

// Why a record could not be read.
enum class ReadFailure { None, NotWellFormed, NotARecord, Truncated, Unreadable, TooManyEntries, Stopped };
// The key of the language tables' text for the reason.
QString ReadFailureKey(ReadFailure failure);
const char* ReadFailureText(ReadFailure failure);

struct RecordHeader {
  bool hasDiskInfo = false;
  bool hasRootVersion = false;
  int64_t rootVersion = 0;
  std::optional<std::string> diskVersion;  // "DiskInfo"/"Version", when a text
  QString volumeKind;                      // empty when absent
  bool hasVolumeKind = false;
  QString mediaName;
  bool hasMediaName = false;
  uint64_t mediaSize = 0;
  QString recoveryType;
  int64_t mode = 2;
  QStringList words;
  int64_t current = 0, start = 0, end = 0;
  int64_t entries = 0;  // items of "ScanData"
};

enum class HeaderResult { Ok, Newer, NoDiskInfo };
// Reads the root version and DiskInfo (either may be null). Newer: a root "Version"
// above 300. Positions that are negative or out of order are brought to "nothing left
// to scan".
HeaderResult ReadHeader(const plist::Value* rootVersion, const plist::Value* diskInfo, RecordHeader& header);
// The same from a whole record.
HeaderResult ReadHeader(const plist::Value& root, RecordHeader& header);

struct ReadOptions {
  int64_t maxEntries = -1;    // -1: MaxImportEntries()
  int64_t memoryBudget = -1;  // bytes the items and trees may take; -1: ImportMemoryBudget()
  std::function<bool()> stopped;                  // asked as the file is read
  std::function<void(int64_t, int64_t)> progress;  // (done, total)
  // Opens the file with this user's rights (UserIdentity), so the kernel applies the
  // user's access to every folder on the way and to the file itself: what the user may
  // not read is Unreadable. Unset: the thread's own rights.
  std::optional<sys::UserAccount> reader;
};

// Reads and checks the whole file: NotWellFormed, NotARecord (no property-list
// dictionary, or no DiskInfo, or an entry larger than kMaxEntryBytes), Truncated,
// Unreadable (missing, not a regular file, a link, or not the reader's to read),
// TooManyEntries (more than maxEntries, found as it reads; when building, more than the
// memory budget), Stopped. `result` tells a record of a newer version. Progress is in
// bytes of the file.
ReadFailure ReadRecordHeader(const std::string& path, RecordHeader& header, HeaderResult& result,
                             const ReadOptions& options = {});
// Reads the file only as far as its DiskInfo (the resume offer's look at a record):
// None with `header` filled, or why not. With `reader`'s rights when set (as
// ReadOptions::reader).
ReadFailure PeekRecordHeader(const std::string& path, RecordHeader& header,
                             const sys::UserAccount* reader = nullptr);

// The whole record as one tree, for checks of small records (tests); the program reads
// records with ReadRecordHeader and BuildItems. Nullopt when it does not read.
std::optional<plist::Value> ReadRecordFile(const std::string& path);

// The items and trees of a read record.
struct ImportedScan {
  std::vector<NSFileDataPtr> files;
  std::vector<NSFileTypeNodePtr> typeList;
  std::vector<NSFilePathNodePtr> pathList;
  std::vector<NSFileTimeNodePtr> timeList;
  int64_t skipped = 0;  // entries refused for bad values
};

// What building needs of the record's disk.
struct RecordDisk {
  std::string bsdName;
  std::string rootDir;
  int64_t blockSize = 512;
};

// Reads the record file again and builds the item of every entry in order, filing them
// into three new trees (an empty path is filed under the disk's root folder). Nothing
// is handed over unless the whole file reads: `out` is filled only on None. Progress
// is in entries, of header.entries.
ReadFailure BuildItems(const std::string& path, const RecordHeader& header, const RecordDisk& disk,
                       bool international, ImportedScan& out, const ReadOptions& options = {});

// The disk the entries of a record are built for, given what its DiskInfo says (the
// root version is not known yet); nullopt when the record's disk is not here.
using DiskOfRecord = std::function<std::optional<RecordDisk>(const RecordHeader&)>;

// Reads the record once, checking it and building its items as ReadRecordHeader and
// BuildItems do: `diskOf` is asked as soon as the DiskInfo is read (again at the end if
// the file holds a second one), and the entries after it are built for that disk.
// Only a file of an older layout (entries before DiskInfo, carved entries without block
// sizes) is read twice. Returns what ReadRecordHeader returns, with `header` and
// `result` as it gives them; `out` is filled only when the whole file reads, is not
// newer, and `diskOf` gave a disk. Progress is in bytes of the file.
ReadFailure ImportRecord(const std::string& path, const DiskOfRecord& diskOf, bool international,
                         RecordHeader& header, HeaderResult& result, ImportedScan& out, const ReadOptions& options = {});

}  // namespace scan_record

// The record a scan keeps while it runs (the autosave): begun at the scan's start,
// given positions and files from the reporting thread, written as a whole from any
// thread. It keeps the scan's own items (their records are never changed once found),
// so it costs a pointer per file; a write takes the list as it stands under the
// record's lock and writes it entry by entry, so files added meanwhile never spoil it.
class ScanRecordAutosave {
 public:
  // A new record for a fresh scan of the disk: it never takes over an older file, which
  // the first write replaces. `path` is the file to write (empty: writes fail).
  void Begin(const scan_record::DiskIdentity& disk, int64_t mode, const QStringList& words, const QString& path);
  // A resumed scan: the record starts from the scan's own files and positions.
  void BeginResume(const scan_record::DiskIdentity& disk, int64_t mode, const QStringList& words, const QString& path,
                   const std::vector<NSFileDataPtr>& files, uint64_t current, uint64_t start, uint64_t end);
  // Positions of the latest progress report; false when no record is held. Ignored
  // once the scan has ended (Finish).
  bool Post(uint64_t current, uint64_t start, uint64_t end);
  // The scan ran to its end: the record says so, whatever progress report comes late.
  void Finish(uint64_t start, uint64_t end);
  // Appends the item; nothing without a record, or for an item without engine record.
  void AddFile(const NSFileDataPtr& file);
  // Drops the record (nothing is written any more).
  void Clear();

  bool HasRecord() const;
  QString Path() const;
  // Writes the record as it stands to the path; the error text, empty on success ("no
  // record" when there is none). The file is given to `owner` when set. One write at a
  // time, so an older state never lands after a newer one.
  std::string Write(const sys::UserAccount* owner = nullptr);
  // The program's end: waits for a write in progress, writes the record unless its file
  // already holds it as it stands, and lets no write start afterwards, so nothing is left
  // half written when the process goes. The error text, empty on success or when there
  // was nothing to write. Write, and WriteLast again, do nothing afterwards.
  std::string WriteLast(const sys::UserAccount* owner = nullptr);
  bool Ended() const { return m_ended.load(); }
  // The file holds the record as it stands, or there is no record to write.
  bool Saved() const;
  int64_t EntryCount() const;

 private:
  std::string WriteLocked(const sys::UserAccount* owner);

  std::mutex m_writeMutex;          // held by a write; taken before m_mutex
  std::atomic<bool> m_ended{false};  // WriteLast ran
  mutable std::mutex m_mutex;
  bool m_hasRecord = false;
  bool m_finished = false;
  // Every change counts up; the count the file holds is the one of the last good write.
  uint64_t m_changes = 0;
  uint64_t m_savedChanges = 0;
  uint64_t m_positions[3] = {};  // the positions last set, to tell a repeated report
  bool m_hasPositions = false;
  QString m_path;
  plist::Dictionary m_diskInfo;
  // Parts that never move: a write takes them under the mutex in time proportional to
  // their number and reads the files after releasing it, and an append never moves the
  // whole list under it.
  FileParts m_files;
};

}  // namespace tovrel
