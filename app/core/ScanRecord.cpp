#include "app/core/ScanRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <random>

#include "app/core/AppLog.h"
#include "app/core/MyExtensions.h"
#include "engine/disk/CDiskMappingPointer.h"
#include "engine/disk/TextConvert.h"
#include "platform/system/UserIdentity.h"

namespace tovrel {

namespace scan_record {

namespace {

using plist::Value;

const std::string kFileNameKey = "FileName";
constexpr int64_t kOldestMaxReadBlock = 0x3200000;  // one reader window
constexpr size_t kMaxNameBytes = 1024;
constexpr size_t kMaxExtnameBytes = 32;

Value Text(const std::string& s) { return Value::MakeString(s); }
Value Text(const QString& s) { return Value::MakeString(s.toStdString()); }
Value Number(int64_t v) { return Value::MakeString(std::to_string(v)); }
Value Unsigned(uint64_t v) { return Value::MakeString(std::to_string(v)); }

// A dictionary entry that must be text when present. nullopt: absent; false in `ok`
// when present with another type.
std::optional<std::string> TextOf(const Value& dict, const std::string& key, bool& ok) {
  const Value* v = dict.find(key);
  if (!v) return std::nullopt;
  if (v->type != Value::Type::String) {
    ok = false;
    return std::nullopt;
  }
  return v->text;
}

int64_t IntegerOf(const Value& dict, const std::string& key, bool& ok) {
  const auto text = TextOf(dict, key, ok);
  return text ? TextIntegerValue(*text) : 0;
}

// A name that may become a file name when the item is recovered.
bool SafeName(const std::string& name, size_t maxBytes) {
  if (name.empty() || name.size() > maxBytes || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

void LogSkipped(size_t index, const char* why) {
  AppLog(QStringLiteral("【日志】扫描记录: 跳过第 %1 项 (%2)").arg(index).arg(QString::fromLatin1(why)));
}

// The oldest layout stores no block sizes: the scan block follows the volume kind and
// the read block is the file's size in whole disk blocks, at most one window.
void OldestLayoutBlocks(const Value& entry, bool& ok, int64_t fileSize, int64_t diskBlock, int64_t& scanBlock,
                        int64_t& readBlock) {
  const auto apfs = TextOf(entry, "isAPFS", ok);
  scanBlock = apfs && TextBoolValue(*apfs) ? 4096 : 512;
  const int64_t B = diskBlock > 0 ? diskBlock : 512;
  readBlock = fileSize > B ? std::min<int64_t>(fileSize - fileSize % B, kOldestMaxReadBlock) : B;
}

NSFileDataPtr DeepItem(const Value& entry, size_t index, const RecordHeader& header, const RecordDisk& disk,
                       bool international) {
  bool ok = true;
  const auto name = TextOf(entry, kFileNameKey, ok);
  const auto extname = TextOf(entry, "Extname", ok);
  const int64_t base = IntegerOf(entry, "Base", ok);
  const int64_t offset = IntegerOf(entry, "Offset", ok);
  const int64_t size = IntegerOf(entry, "FileSize", ok);
  int64_t scanBlock = 0, readBlock = 0;
  const bool current = (header.hasRootVersion && header.rootVersion >= kVersion) ||
                       (header.diskVersion && *header.diskVersion == "2.0");
  if (current) {
    if (entry.find("ScanBlock")) {
      // Read in 32 bits, as the writer wrote it.
      const auto text = TextOf(entry, "ScanBlock", ok);
      scanBlock = TextIntValue(text.value_or(""));
    }
    if (entry.find("ReadBlockSize")) readBlock = IntegerOf(entry, "ReadBlockSize", ok);
  } else if (!header.diskVersion) {
    OldestLayoutBlocks(entry, ok, size, disk.blockSize, scanBlock, readBlock);
  }
  if (!ok) return LogSkipped(index, "a value is not text"), nullptr;
  if (!name || !SafeName(*name, kMaxNameBytes)) return LogSkipped(index, "bad file name"), nullptr;
  if (extname && extname->size() > kMaxExtnameBytes) return LogSkipped(index, "bad extension"), nullptr;
  if (extname && !extname->empty() && !SafeName(*extname, kMaxExtnameBytes))
    return LogSkipped(index, "bad extension"), nullptr;
  int64_t end = 0;
  if (base < 0 || offset < 0 || size < 0 || __builtin_add_overflow(base, offset, &end) ||
      __builtin_add_overflow(end, size, &end))
    return LogSkipped(index, "position out of range"), nullptr;
  if (scanBlock < 0 || readBlock < 0 || readBlock > CDiskMappingPointer::kMaxReadBlockBytes)
    return LogSkipped(index, "block size out of range"), nullptr;

  auto model = std::make_shared<NSDeepScanFileModel>();
  model->setBase(uint64_t(base));
  model->setOffset(uint64_t(offset));
  model->setFileSize(uint64_t(size));
  model->setScanBlockSize(uint64_t(scanBlock));
  model->setReadBlockSize(uint64_t(readBlock));
  model->setExtname(extname);
  model->setVolumeName(disk.bsdName);
  auto item = NSFileData::CreateDeep(model, NSFileData::DeepFilePath(QString::fromStdString(extname.value_or("")),
                                                                     international));
  item->setFileName(QString::fromStdString(*name));
  return item;
}

NSFileDataPtr DeletedItem(const Value& entry, size_t index, int64_t mode) {
  bool ok = true;
  const auto name = TextOf(entry, kFileNameKey, ok);
  const auto path = TextOf(entry, "Path", ok);
  const auto time = TextOf(entry, "WriteTime", ok);
  const int64_t size = IntegerOf(entry, "FileSize", ok);
  const int64_t cluster = IntegerOf(entry, "StartCluster", ok);
  const int64_t percent = IntegerOf(entry, "PerRecoverSuccess", ok);
  const int64_t record = IntegerOf(entry, "FileRecord", ok);
  const auto mark = TextOf(entry, "DeleteMark", ok);
  if (!ok) return LogSkipped(index, "a value is not text"), nullptr;
  if (!name || !SafeName(*name, kMaxNameBytes)) return LogSkipped(index, "bad file name"), nullptr;
  if (path && (path->size() > 64 * kMaxNameBytes || path->find('\0') != std::string::npos))
    return LogSkipped(index, "bad path"), nullptr;
  if (size < 0 || cluster < 0 || record < 0 || percent < -1)
    return LogSkipped(index, "number out of range"), nullptr;

  auto model = std::make_shared<NSDeletedFileModel>();
  model->setFileName(name);
  model->setPath(path);
  model->setWriteTime(time);
  model->setFileSize(uint64_t(size));
  model->setStartCluster(uint64_t(cluster));
  model->setPerRecoverSuccess(percent);
  model->setFileRecord(uint64_t(record));
  model->setDeleteMark(mark && TextBoolValue(*mark));
  return mode == 2 ? NSFileData::CreateForm(model) : NSFileData::CreateDelete(model);
}

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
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
  info["getGBSizeFormatString"] = disk.mediaSize ? Unsigned(*disk.mediaSize) : Text(std::string());
  info["RecoveryType"] = Text(RecoveryTypeWord(mode));
  plist::Array list;
  for (const QString& w : words) list.push_back(Text(w));
  info["ScanFileType"] = Value::MakeArray(std::move(list));
  return info;
}

void SetPositions(plist::Dictionary& diskInfo, uint64_t current, uint64_t start, uint64_t end) {
  diskInfo["ScanCurrentPost"] = Unsigned(current);
  diskInfo["StartScanPoint"] = Unsigned(start);
  diskInfo["EndScanPoint"] = Unsigned(end);
}

std::optional<plist::Value> MakeEntry(const NSFileData& file) {
  plist::Dictionary entry;
  if (const auto& deep = file.DeepScanFile()) {
    entry["Type"] = Text(std::string("DeepScanFile"));
    entry[kFileNameKey] = Text(file.FileName());
    entry["ScanBlock"] = Unsigned(deep->ScanBlockSize());
    entry["Base"] = Unsigned(deep->Base());
    entry["Offset"] = Unsigned(deep->Offset());
    entry["FileSize"] = Unsigned(deep->FileSize());
    entry["ReadBlockSize"] = Unsigned(deep->ReadBlockSize());
    entry["Extname"] = Text(deep->Extname());
  } else if (const auto& deleted = file.DeletedFile()) {
    entry["Type"] = Text(std::string("DeletedFile"));
    entry[kFileNameKey] = Text(deleted->FileName());
    entry["Path"] = Text(deleted->Path());
    entry["WriteTime"] = Text(deleted->WriteTime());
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

std::optional<plist::Value> SessionRecord(const ScanSession& session, const DiskIdentity& disk, int64_t mode,
                                          const QStringList& words) {
  const ResultLockPtr resultLock = session.ResultLock();
  std::unique_lock<ResultMutex> lock;
  if (resultLock) lock = std::unique_lock<ResultMutex>(*resultLock);
  // The position first: every file it stands for is in the list read after it.
  const uint64_t current = session.OffsetPoint(), start = session.StartPoint(), end = session.EndPoint();
  const auto files = session.AllScanFileList();
  lock = {};
  if (files.empty()) return std::nullopt;
  plist::Dictionary info = MakeDiskInfo(disk, mode, words);
  SetPositions(info, current, start, end);
  plist::Array entries;
  entries.reserve(files.size());
  for (const auto& file : files)
    if (file)
      if (auto entry = MakeEntry(*file)) entries.push_back(std::move(*entry));
  return MakeRecord(std::move(info), std::move(entries));
}

std::string WriteRecordFile(const std::string& path, const plist::Value& record, const sys::UserAccount* owner) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "no file name";
  const std::string xml = plist::ToXml(record);
  if (xml.empty()) return "the record could not be written as a property list";

  // Everything from the folder on is done with the owner's rights: a folder swapped for
  // a link to one the owner may not write in takes nothing.
  std::optional<sys::UserIdentity> as;
  if (owner && !as.emplace(*owner).active()) return "cannot act as the file's owner";
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return ErrnoText(dir.c_str());
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = "." + name.substr(0, 200) + "." + std::to_string(random()) + ".tmp";
    fd = ::openat(dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const std::string error = ErrnoText(dir.c_str());
    ::close(dfd);
    return error;
  }
  std::string error;
  if (!WriteAll(fd, xml)) error = ErrnoText(path.c_str());
  else if (::fsync(fd) != 0) error = ErrnoText(path.c_str());
  if (::close(fd) != 0 && error.empty()) error = ErrnoText(path.c_str());
  if (error.empty() && ::renameat(dfd, temp.c_str(), dfd, name.c_str()) != 0) error = ErrnoText(path.c_str());
  if (!error.empty()) ::unlinkat(dfd, temp.c_str(), 0);
  else ::fsync(dfd);
  ::close(dfd);
  return error;
}

bool RemoveRecordFile(const std::string& path, const sys::UserAccount* owner) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  std::optional<sys::UserIdentity> as;
  if (owner && !as.emplace(*owner).active()) return false;
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return false;
  const bool removed = ::unlinkat(dfd, name.c_str(), 0) == 0 || errno == ENOENT;
  ::close(dfd);
  return removed;
}

QString AutosaveFileName(const DiskIdentity& disk) {
  const QString name = QString::fromStdString(disk.name);
  QString safe;
  for (const QChar c : name) {
    if (safe.size() >= 64) break;
    const bool plain = c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u' ';
    safe += plain ? c : QChar(u'_');
  }
  const QString size = QString::number(disk.mediaSize.value_or(0));
  return safe + u'-' + size + u'-' + NSString::md5(name).left(8);
}

QString AutosaveFilePath(const QString& folder, const DiskIdentity& disk) {
  if (folder.isEmpty()) return {};
  return folder + u'/' + AutosaveFileName(disk);
}

std::optional<plist::Value> ReadRecordFile(const std::string& path) {
  return plist::ReadFile(path, kMaxRecordBytes);
}

HeaderResult ReadHeader(const plist::Value& root, RecordHeader& h) {
  h = RecordHeader();
  if (const Value* v = root.find("Version"); v && v->type == Value::Type::String) {
    h.hasRootVersion = true;
    h.rootVersion = TextIntegerValue(v->text);
    if (h.rootVersion > kVersion) return HeaderResult::Newer;
  }
  const Value* info = root.find("DiskInfo");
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
  if (!ok) AppLog(QStringLiteral("【日志】扫描记录: DiskInfo 中有非文本的值"));
  if (h.start < 0 || h.end < h.start || h.current < 0 || h.current > h.end - h.start) {
    AppLog(QStringLiteral("【日志】扫描记录: 扫描位置无效 [%1, %2, %3]").arg(h.current).arg(h.start).arg(h.end));
    h.start = std::max<int64_t>(0, h.start);
    h.end = std::max(h.end, h.start);
    h.current = h.end - h.start;
  }
  return HeaderResult::Ok;
}

bool BuildItems(const plist::Value& root, const RecordHeader& header, const RecordDisk& disk, bool international,
                ImportedScan& out, const std::function<bool()>& stopped,
                const std::function<void(int64_t, int64_t)>& progress) {
  out = ImportedScan();
  ScanResults results;
  const QString rootDir = QString::fromStdString(disk.rootDir);
  const Value* data = root.find("ScanData");
  const plist::Array empty;
  const plist::Array& entries = data && data->type == Value::Type::Array && data->array ? *data->array : empty;
  const int64_t total = int64_t(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (stopped && stopped()) return false;
    const Value& entry = entries[i];
    NSFileDataPtr item;
    if (!entry.isDictionary()) {
      LogSkipped(i, "not a dictionary");
    } else if (const Value* type = entry.find("Type"); type && type->type == Value::Type::String) {
      if (type->text == "DeepScanFile") item = DeepItem(entry, i, header, disk, international);
      else if (type->text == "DeletedFile") item = DeletedItem(entry, i, header.mode);
    }
    if (item) results.AddFile(item, rootDir);
    else ++out.skipped;
    if (progress) progress(int64_t(i) + 1, total);
  }
  out.files = results.AllScanFileList();
  out.typeList = results.TypeList();
  out.pathList = results.PathList();
  out.timeList = results.TimeList();
  return true;
}

}  // namespace scan_record

// ---- Autosave ----------------------------------------------------------------------------

void ScanRecordAutosave::Begin(const scan_record::DiskIdentity& disk, int64_t mode, const QStringList& words, const QString& path) {
  std::lock_guard lock(m_mutex);
  m_hasRecord = true;
  m_path = path;
  m_diskInfo = scan_record::MakeDiskInfo(disk, mode, words);
  m_entries.clear();
}

void ScanRecordAutosave::BeginResume(const scan_record::DiskIdentity& disk, int64_t mode, const QStringList& words,
                                     const QString& path, const std::vector<NSFileDataPtr>& files, uint64_t current,
                                     uint64_t start, uint64_t end) {
  plist::Array entries;
  entries.reserve(files.size());
  for (const auto& file : files)
    if (file)
      if (auto entry = scan_record::MakeEntry(*file)) entries.push_back(std::move(*entry));
  std::lock_guard lock(m_mutex);
  m_hasRecord = true;
  m_path = path;
  m_diskInfo = scan_record::MakeDiskInfo(disk, mode, words);
  scan_record::SetPositions(m_diskInfo, current, start, end);
  m_entries = std::move(entries);
}

bool ScanRecordAutosave::Post(uint64_t current, uint64_t start, uint64_t end) {
  std::lock_guard lock(m_mutex);
  if (!m_hasRecord) return false;
  scan_record::SetPositions(m_diskInfo, current, start, end);
  return true;
}

void ScanRecordAutosave::AddFile(const NSFileData& file) {
  auto entry = scan_record::MakeEntry(file);
  if (!entry) return;
  std::lock_guard lock(m_mutex);
  if (m_hasRecord) m_entries.push_back(std::move(*entry));
}

void ScanRecordAutosave::Clear() {
  std::lock_guard lock(m_mutex);
  m_hasRecord = false;
  m_path.clear();
  m_diskInfo.clear();
  m_entries.clear();
}

bool ScanRecordAutosave::HasRecord() const {
  std::lock_guard lock(m_mutex);
  return m_hasRecord;
}

QString ScanRecordAutosave::Path() const {
  std::lock_guard lock(m_mutex);
  return m_path;
}

int64_t ScanRecordAutosave::EntryCount() const {
  std::lock_guard lock(m_mutex);
  return int64_t(m_entries.size());
}

std::optional<plist::Value> ScanRecordAutosave::Snapshot() const {
  std::lock_guard lock(m_mutex);
  if (!m_hasRecord) return std::nullopt;
  // Entries are never changed once appended: the copy shares them.
  return scan_record::MakeRecord(m_diskInfo, m_entries);
}

std::string ScanRecordAutosave::Write(const sys::UserAccount* owner) const {
  // One write at a time, so an older snapshot never lands after a newer one.
  static std::mutex writeMutex;
  std::lock_guard writing(writeMutex);
  const auto record = Snapshot();
  if (!record) return "no record";
  const QString path = Path();
  if (path.isEmpty()) return "no record folder";
  return scan_record::WriteRecordFile(path.toStdString(), *record, owner);
}

}  // namespace tovrel
