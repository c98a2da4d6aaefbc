#include "engine/ntfs/ScanNTFS.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "engine/disk/TextConvert.h"

namespace tovrel {

using namespace ntfs;

namespace {

constexpr int kNameCapacity = 256;
constexpr unsigned kMaxFolderDepth = 1024;  // parent climbs; real trees are far shallower
constexpr uint64_t kFormattedGapLimit = 1024;  // records that are not file records

std::wstring RecordName(const CFileRecord& record) {
  wchar_t buffer[kNameCapacity];
  const int n = record.GetFileName(buffer, kNameCapacity);
  return n > 0 ? std::wstring(buffer, size_t(n)) : std::wstring();
}

// The folders above `record`, outermost first, each name followed by a backslash.
// `atEnd(p)` ends the climb before folder record p; `read(p, sequence)` reads folder
// record p into `parent` and says whether it is the folder the reference names (a
// folder record reused since no longer fits the sequence number, and its name would
// file the file under a stranger). A loop, an over-deep chain, a stop request or a
// parent that is no named folder end the climb with the path built so far.
template <class AtEnd, class Read>
std::wstring ClimbFolders(const CVolumeScanner& scanner, const CFileRecord& record, const CFileRecord& parent,
                          AtEnd&& atEnd, Read&& read) {
  std::wstring path;
  std::unordered_set<uint64_t> visited;
  uint64_t p = record.GetParentRef();
  uint16_t sequence = record.GetParentSequence();
  for (unsigned depth = 0; depth < kMaxFolderDepth; ++depth) {
    if (scanner.isStop() || atEnd(p) || !visited.insert(p).second || !read(p, sequence)) break;
    const std::wstring parentName = RecordName(parent);
    if (parentName.empty() || !parent.IsDirectory()) break;
    path = parentName + L"\\" + path;
    p = parent.GetParentRef();
    sequence = parent.GetParentSequence();
  }
  return path;
}

}  // namespace

std::string NtfsNameText(const std::wstring& name) {
  // Names are UTF-16 units; w2a handles text without surrogates, the unit decoder
  // joins pairs and marks lone surrogates.
  if (auto text = w2a(name); text && !text->empty()) return *text;
  return Utf16UnitsToUtf8(name);
}

// ---------------------------------------------------------------- RecycleParse

bool RecycleParse::IsRecycleFile(std::wstring& text) const {
  for (auto& c : text) c = NtfsUpper(c);
  return text.find(L"$RECYCLE.BIN") == 3;
}

std::optional<std::wstring> RecycleFormerPath(ByteReader content) {
  // Version 1: a fixed 520-byte path field from byte 24 (544 bytes in all).
  // Version 2: the path's length in UTF-16 units (its terminator included) at 24,
  // the path from 28.
  uint64_t start = 24, units = 0;
  if (content.u64le_or(0) == 2) {
    const uint32_t length = content.u32le_or(24);
    if (length == 0 || !content.has(28, uint64_t(length) * 2)) return std::nullopt;
    start = 28;
    units = length;
  } else if (content.size() == kRecycleInfoV1Size) {
    units = (kRecycleInfoV1Size - start) / 2;
  } else {
    return std::nullopt;
  }
  std::wstring path;
  for (uint64_t i = 0; i < units; ++i) {
    const uint16_t unit = content.u16le_or(start + 2 * i);
    if (unit == 0) break;
    path += wchar_t(unit);
  }
  return path;
}

bool RecycleParse::setName(std::wstring& name, CAttrBase* attr) {
  if (!attr || name.size() < 2) return false;
  const size_t at = name.find(L"$I");
  if (at == std::wstring::npos) return false;
  name.replace(at, 2, L"$R");
  std::vector<uint8_t> content(size_t(std::min<uint64_t>(attr->GetDataSize(), kRecycleInfoMaxSize)));
  uint32_t got = 0;
  if (content.empty() || !attr->ReadData(0, content.data(), uint32_t(content.size()), &got)) return false;
  const auto former = RecycleFormerPath(ByteReader(content.data(), got));
  if (!former) return false;
  // The $I record keeps a Windows path: its name follows the last separator.
  const size_t slash = former->find_last_of(L"/\\");
  if (slash == std::wstring::npos) return false;
  m_RecycleName[name] = former->substr(slash + 1);
  return true;
}

void RecycleParse::addFile(const NSDeletedFileModelPtr& model) { m_RecycleFiles.push_back(model); }

void RecycleParse::updateName() {
  for (const auto& model : m_RecycleFiles) {
    const std::wstring& value = m_RecycleName[s2ws(model->FileName())];
    if (!value.empty()) {
      model->setFileName(NtfsNameText(value));
      model->setPath(std::string("回收站"));
    }
  }
}

NSDeletedFileModelPtr RecycleParse::getFile(size_t index) const {
  return index < m_RecycleFiles.size() ? m_RecycleFiles[index] : nullptr;
}

void RecycleParse::clear() {
  m_RecycleFiles.clear();
  m_RecycleName.clear();
}

// ---------------------------------------------------------------- ScanNTFS

ScanNTFS::ScanNTFS() {
  setIsStop(false);
  setIsPause(false);
}

void ScanNTFS::ResetScanState() {
  m_RecycleParse.clear();
  m_FileRecordCount = 0;
  m_FindFileCount = 0;
  m_IgnoreFileCount = 0;
}

void ScanNTFS::setProgress(uint64_t current, uint64_t Total, const std::string& CurrentDir) {
  if (m_delegate) m_delegate->ScanProgress(current, Total, CurrentDir);
}

NSDeletedFileModelPtr ScanNTFS::MakeModel(const std::string& name, const std::string& path, const std::string& time,
                                          uint64_t size, uint64_t record, int64_t percentage) const {
  auto model = std::make_shared<NSDeletedFileModel>();
  model->setFileName(name);
  model->setPath(path);
  model->setWriteTime(time);
  model->setFileSize(size);
  model->setFileRecord(record);
  model->setPerRecoverSuccess(percentage);
  return model;
}

void ScanNTFS::scan(const std::string& BSDName, const std::string& ScanPath, const std::string& RootDir) {
  ResetScanState();
  const std::wstring root = getWStringFromString(RootDir);
  CNTFSVolume volume(BSDName.c_str(), root);
  if (!volume.IsVolumeOK()) {
    if (m_delegate) m_delegate->ScanFailure(std::string(kScanFailureNoAccess));
    return;
  }
  const uint64_t count = volume.GetRecordsCount();
  m_FileRecordCount = count;

  const uint64_t folder = ScanFolderRecord(volume, ScanPath, RootDir);
  const uint64_t first = folder == kNoRecord ? kFirstUserRecord : std::max<uint64_t>(folder + 1, kFirstUserRecord);

  CFileRecord record(&volume);
  record.SetAttrMask(kMaskFile);
  CFileRecord parent(&volume);
  parent.SetAttrMask(kMaskFile);

  for (uint64_t n = first; n < count; ++n) {
    Pause();
    if (isStop()) break;
    if (!record.ParseFileRecord(n) || !record.ParseAttrs()) continue;
    const std::wstring name = RecordName(record);
    if (name.empty()) continue;
    const std::string nameText = NtfsNameText(name);
    setProgress(n - 15, count - 16, nameText);
    // Extension records carry attributes of their base record, which is the file.
    if (!(record.IsDeleted() || isScanNoDelete()) || record.IsDirectory() || record.IsExtension()) continue;

    // A scan of one folder keeps the files the climb passes it on.
    bool below = false;
    const std::wstring path = ClimbFolders(
        *this, record, parent,
        [&](uint64_t p) {
          const bool end = p == kNoRecord || p == kRecordRoot || p >= count;
          if (end && p == folder) below = true;
          return end;
        },
        [&](uint64_t p, uint16_t sequence) {
          if (!parent.ParseFileRecord(p) || !parent.ParseAttrs() || !parent.MatchesReference(sequence)) return false;
          if (p == folder) below = true;
          return true;
        });
    if (folder != kNoRecord && !below) continue;
    ReportDeleted(volume, record, n, name, nameText, path, RootDir);
  }
  ReportRecycled();
  EndRun(volume.CutShort());
}

uint64_t ScanNTFS::ScanFolderRecord(CNTFSVolume& volume, const std::string& ScanPath, const std::string& RootDir) {
  std::error_code ec;
  if (ScanPath.empty() || ScanPath == RootDir || !std::filesystem::exists(ScanPath, ec)) return kNoRecord;
  const std::wstring wide = getWStringFromString(ScanPath);
  return volume.GetMFTIndexFromPathNTFS(wide.c_str());
}

void ScanNTFS::ReportDeleted(CNTFSVolume& volume, CFileRecord& record, uint64_t n, const std::wstring& name,
                             const std::string& nameText, const std::wstring& path, const std::string& RootDir) {
  const std::string time = getTimeFormat(record.GetAlterTime());
  CAttrBase* data = record.FindStream(nullptr);
  if (!data) return;

  bool heldBack = false;
  if (name[0] == L'$') {
    std::wstring where = L"C:\\" + path + name;
    if (m_RecycleParse.IsRecycleFile(where)) {
      if (name.compare(0, 2, L"$I") == 0) {
        std::wstring copy = name;
        m_RecycleParse.setName(copy, data);
        return;
      }
      heldBack = true;
    }
  }

  const uint64_t size = data->GetDataSize();
  if (size == 0) {
    ++m_IgnoreFileCount;
    return;
  }
  const uint32_t percentage = m_BitmapDataManager.ReadBitmapNTFS(&volume, data);
  if (!m_delegate) return;
  auto model = MakeModel(nameText, RootDir + NtfsNameText(path), time, size, n, percentage);
  if (heldBack) {
    m_RecycleParse.addFile(model);
  } else {
    ++m_FindFileCount;
    m_delegate->ScanDeleteFileData(model);
  }
}

// Files of the recycle bin go out last, under the names their $I records keep.
void ScanNTFS::ReportRecycled() {
  m_RecycleParse.updateName();
  if (m_delegate) {
    for (size_t i = 0; i < m_RecycleParse.getCount(); ++i) {
      ++m_FindFileCount;
      m_delegate->ScanDeleteFileData(m_RecycleParse.getFile(i));
    }
  }
}

void ScanNTFS::formattedScan(const std::string& BSDName, const std::string&) {
  ResetScanState();
  CNTFSVolume volume(BSDName.c_str(), L"/");
  if (!volume.IsVolumeOK()) {
    if (m_delegate) m_delegate->ScanFailure(std::string(kScanFailureNoAccess));
    return;
  }
  // The earlier table continues behind the current one. A formatter zeroes the
  // unused records of the new table's last allocation, so a short gap of other
  // records is passed over; the walk ends at the volume's end or after a long gap.
  uint64_t gap = 0;
  for (uint64_t n = volume.GetRecordsCount(); gap < kFormattedGapLimit; ++n) {
    Pause();
    if (isStop()) break;
    const std::vector<uint8_t> buffer = volume.ReadFileRecordNTFS(n);
    if (buffer.empty()) break;
    if (!ByteReader(buffer.data(), buffer.size()).equals(0, "FILE", 4)) {
      ++gap;
      continue;
    }
    gap = 0;
    parseFileRecord(volume, n, buffer);
  }
  EndRun(volume.CutShort());
}

uint64_t ScanNTFS::parseFileRecord(CNTFSVolume& volume, uint64_t FileRecord,
                                   std::span<const uint8_t> FileRecordHeader) {
  CFileRecord record(&volume);
  record.SetAttrMask(kMaskFile);
  if (!record.ParseFileRecord(FileRecord, FileRecordHeader) || !record.ParseAttrs()) return 0;
  const std::wstring name = RecordName(record);
  if (name.empty()) return 0;
  ++m_FileRecordCount;
  if (record.IsDirectory() || record.IsDeleted() || record.IsExtension()) return 0;
  const std::string nameText = NtfsNameText(name);

  const uint64_t count = volume.GetRecordsCount();
  CFileRecord parent(&volume);
  parent.SetAttrMask(kMaskFile);
  const std::wstring path = ClimbFolders(
      *this, record, parent,
      // Numbers inside the current table belong to the new file system.
      [&](uint64_t p) { return p == kRecordRoot || p == kNoRecord || p < count; },
      [&](uint64_t p, uint16_t sequence) {
        const std::vector<uint8_t> buffer = volume.ReadFileRecordNTFS(p);
        if (buffer.size() < 4 || !ByteReader(buffer.data(), buffer.size()).equals(0, "FILE", 4)) return false;
        return parent.ParseFileRecord(p, buffer) && parent.ParseAttrs() && parent.MatchesReference(sequence) &&
               !parent.IsDeleted();
      });

  record.GetFileTime();
  const std::string time = getTimeFormat(record.GetAlterTime());
  CAttrBase* data = record.FindStream(nullptr);
  if (!data) return 0;
  const uint64_t size = data->GetDataSize();
  if (size == 0) return 0;
  if (m_delegate) {
    auto model =
        MakeModel(nameText, "/" + NtfsNameText(path), time, size, FileRecord, NSDeletedFileModel::kNoRecoverability);
    ++m_FindFileCount;
    m_delegate->ScanDeleteFileData(model);
    setProgress(m_FindFileCount % 20000, 20000, nameText);
  }
  return 1;
}

std::unique_ptr<CVolumeScanner> MakeScanNTFS() { return std::make_unique<ScanNTFS>(); }

}  // namespace tovrel
