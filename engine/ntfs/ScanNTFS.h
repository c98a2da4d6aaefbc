#pragma once
// NTFS deleted-file scan (MFT records 16 and up that are no longer in use) and
// formatted scan (records behind the current MFT, left by an earlier file system).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/disk/NSDeletedFileModel.h"
#include "engine/ntfs/NTFSVolume.h"
#include "engine/disk/VolumeScanner.h"

namespace tovrel {

// The former path a recycle-bin "$I..." file records (both layouts), or nullopt.
inline constexpr uint64_t kRecycleInfoV1Size = 544;
inline constexpr uint64_t kRecycleInfoMaxSize = 28 + 2 * 32768;
std::optional<std::wstring> RecycleFormerPath(ByteReader content);

// Recycle-bin files: "$R..." data files are held back until the end of the scan and
// then reported under the name their "$I..." companion records.
class RecycleParse {
 public:
  // Upper-cases `text` in place; YES when "$RECYCLE.BIN" first occurs at position 3
  // (after a drive prefix such as "C:\").
  bool IsRecycleFile(std::wstring& text) const;
  // Turns the "$I" name into its "$R" name in place and records the former file
  // name read from the $I data (RecycleFormerPath).
  bool setName(std::wstring& name, CAttrBase* attr);
  void addFile(const NSDeletedFileModelPtr& model);
  void updateName();
  size_t getCount() const { return m_RecycleFiles.size(); }
  NSDeletedFileModelPtr getFile(size_t index) const;
  void clear();

 private:
  std::vector<NSDeletedFileModelPtr> m_RecycleFiles;
  std::map<std::wstring, std::wstring> m_RecycleName;
};

class ScanNTFS : public CVolumeScanner {
 public:
  ScanNTFS();

  void scan(const std::string& BSDName, const std::string& ScanPath, const std::string& RootDir) override;
  // The earlier file system's table is read from the volume itself; RootDir is not used.
  void formattedScan(const std::string& BSDName, const std::string& RootDir) override;

  // One record of the formatted scan; 1 when a report was attempted.
  uint64_t parseFileRecord(CNTFSVolume& volume, uint64_t FileRecord, std::span<const uint8_t> FileRecordHeader);
  void setProgress(uint64_t current, uint64_t Total, const std::string& CurrentDir);

  uint64_t FileRecordCount() const { return m_FileRecordCount; }
  uint64_t FindFileCount() const { return m_FindFileCount; }
  uint64_t IgnoreFileCount() const { return m_IgnoreFileCount; }
  const RecycleParse& recycleParse() const { return m_RecycleParse; }

 private:
  void ResetScanState();
  // The record of the folder a scan is limited to; kNoRecord for the whole volume.
  uint64_t ScanFolderRecord(CNTFSVolume& volume, const std::string& ScanPath, const std::string& RootDir);
  // Reports one deleted file (a recycle-bin file is held back for ReportRecycled).
  void ReportDeleted(CNTFSVolume& volume, CFileRecord& record, uint64_t n, const std::wstring& name,
                     const std::string& nameText, const std::wstring& path, const std::string& RootDir);
  void ReportRecycled();
  NSDeletedFileModelPtr MakeModel(const std::string& name, const std::string& path, const std::string& time,
                                  uint64_t size, uint64_t record, int64_t percentage) const;

  RecycleParse m_RecycleParse;
  CBitmapDataManager m_BitmapDataManager;
  uint64_t m_FileRecordCount = 0;
  uint64_t m_FindFileCount = 0;
  uint64_t m_IgnoreFileCount = 0;
};

// The text of an NTFS name for records: UTF-8, surrogate pairs joined.
std::string NtfsNameText(const std::wstring& name);

std::unique_ptr<CVolumeScanner> MakeScanNTFS();

}  // namespace tovrel
