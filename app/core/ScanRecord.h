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
// Every scalar is text, read as numbers by TextIntegerValue and TextBoolValue. Records come back from users' folders, so the reader checks
// each value's type and range: a bad entry is skipped with a log line, a record of a
// newer version is refused, and no name read from a record becomes a path component.
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/NSDiskModel.h"
#include "app/core/NSFileData.h"
#include "app/core/NSTreeListNode.h"
#include "app/core/ScanSession.h"
#include "platform/plist/PropertyList.h"
#include "platform/system/ConsoleUser.h"

namespace tovrel {

namespace scan_record {

constexpr int64_t kVersion = 300;
// Records hold one entry per found file (a few hundred bytes each). A larger file is
// refused before it is parsed: the parser's tree takes many times the text's size.
constexpr size_t kMaxRecordBytes = size_t(64) << 20;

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

// The export of a session's results: positions (the session's OffsetPoint, StartPoint
// and EndPoint) and files read under the session's result lock, so they agree. Nullopt
// when the session holds no file.
std::optional<plist::Value> SessionRecord(const ScanSession& session, const DiskIdentity& disk, int64_t mode,
                                          const QStringList& words);

// Writes the record as XML to `path` through a new file in the same folder that is
// synced and then renamed over the target, so a crash leaves the old file or the new
// one, never a part. With `owner` all of it is done with that user's rights (the file
// is theirs; a folder they may not write in takes nothing). Answers the error text,
// empty on success.
std::string WriteRecordFile(const std::string& path, const plist::Value& record,
                            const sys::UserAccount* owner = nullptr);
// Removes the record file `path` (never through a link in its last folder), with
// `owner`'s rights when set. True when nothing is left under the name.
bool RemoveRecordFile(const std::string& path, const sys::UserAccount* owner = nullptr);

// ---- Autosave file -------------------------------------------------------------------

// The autosave file's name for a disk: one safe path component made from its display
// name, its media size and a digest of the name, so disks of the same name but another
// size never share a file and no label can name a path.
QString AutosaveFileName(const DiskIdentity& disk);
// <folder>/<AutosaveFileName>; empty when the folder is empty.
QString AutosaveFilePath(const QString& folder, const DiskIdentity& disk);

// ---- Reading -------------------------------------------------------------------------

// The root of a record file, or nullopt when the file is not an XML property list
// (regular files only, never through a final link) or is larger than kMaxRecordBytes.
std::optional<plist::Value> ReadRecordFile(const std::string& path);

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
};

enum class HeaderResult { Ok, Newer, NoDiskInfo };
// Reads the root version and DiskInfo. Newer: a root "Version" above 300. Positions
// that are negative or out of order are brought to "nothing left to scan".
HeaderResult ReadHeader(const plist::Value& root, RecordHeader& header);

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

// Builds the items of every entry in order and files them into three new trees
// (an empty path is filed under the disk's root folder). `stopped` is asked before each
// entry: false when it answered true. `progress` gets (done, total) after each entry.
bool BuildItems(const plist::Value& root, const RecordHeader& header, const RecordDisk& disk, bool international,
                ImportedScan& out, const std::function<bool()>& stopped = {},
                const std::function<void(int64_t, int64_t)>& progress = {});

}  // namespace scan_record

// The record a scan keeps while it runs (the autosave): begun at the scan's start,
// given positions and files from the reporting thread, written as a whole from any
// thread. All operations are safe from any thread; a write works on a copy taken under
// the record's lock, so files added meanwhile never spoil it.
class ScanRecordAutosave {
 public:
  // A new record for a fresh scan of the disk: it never takes over an older file, which
  // the first write replaces. `path` is the file to write (empty: writes fail).
  void Begin(const scan_record::DiskIdentity& disk, int64_t mode, const QStringList& words, const QString& path);
  // A resumed scan: the record starts from the scan's own files and positions.
  void BeginResume(const scan_record::DiskIdentity& disk, int64_t mode, const QStringList& words, const QString& path,
                   const std::vector<NSFileDataPtr>& files, uint64_t current, uint64_t start, uint64_t end);
  // Positions of the latest progress report; false when no record is held.
  bool Post(uint64_t current, uint64_t start, uint64_t end);
  // Appends the item's entry; nothing without a record.
  void AddFile(const NSFileData& file);
  // Drops the record (nothing is written any more).
  void Clear();

  bool HasRecord() const;
  QString Path() const;
  // A copy of the whole record; nullopt without one.
  std::optional<plist::Value> Snapshot() const;
  // Writes a snapshot to the path; the error text, empty on success ("no record" when
  // there is none). The file is given to `owner` when set.
  std::string Write(const sys::UserAccount* owner = nullptr) const;
  int64_t EntryCount() const;

 private:
  mutable std::mutex m_mutex;
  bool m_hasRecord = false;
  QString m_path;
  plist::Dictionary m_diskInfo;
  plist::Array m_entries;
};

}  // namespace tovrel
