#pragma once
// Writes a found file's data into a new file: carved files straight from the raw
// device, deleted-file records through the reader of their file system. Every
// result is one completion call with an error text ("[恢复失败] ...") or nullopt.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/disk/NSDeepScanFileModel.h"
#include "engine/disk/NSDeletedFileModel.h"

namespace tovrel {

class CDiskMappingPointer;

using SaveProgressHandler = std::function<void(uint64_t total, uint64_t written)>;
using SaveCompletionHandler = std::function<void(const std::optional<std::string>& error)>;

namespace recovery_text {
inline constexpr const char* kOpenFailed = "[恢复失败] 文件打开失败";
inline constexpr const char* kReadFailed = "[恢复失败] 数据读取失败";
inline constexpr const char* kStopped = "[恢复失败] 停止保存";
inline constexpr const char* kNoInfo = "[恢复失败] 找不到恢复相关信息";
inline constexpr const char* kNoExFAT = "[恢复失败] ExFAT恢复API未找到";
inline constexpr const char* kNoFAT32 = "[恢复失败] FAT32恢复API未找到";
inline constexpr const char* kNoFAT16 = "[恢复失败] FAT16恢复API未找到";
inline constexpr const char* kNoNTFS = "[恢复失败] NTFS恢复API未找到";
inline constexpr const char* kNoHFS = "[恢复失败] HFS恢复API未找到";
}  // namespace recovery_text

// Writes all `length` bytes at `offset` of a saved file, retrying short writes;
// false when the file takes no more.
bool WriteSavedBytes(int fd, const uint8_t* data, uint64_t length, uint64_t offset);

// Hands `total` bytes from the reader's position to `sink`, one piece at a time: each
// piece is what the current window holds from the position and lies before the device
// end, so nothing beyond either is ever taken. `done` counts the bytes handed over with
// this piece. A sink answering false stops the copy (Stopped).
enum class ReaderCopy { Done, ReadFailed, Stopped };
using ReaderSpanSink = std::function<bool(const uint8_t* data, uint64_t length, uint64_t done)>;
ReaderCopy CopyReaderBytes(CDiskMappingPointer& reader, uint64_t total, const ReaderSpanSink& sink);

// A reader positioned on a carved file's first byte (Base + Offset of the record's
// volume), filling its windows on demand; null when the values are out of the reader's
// ranges or the source does not open.
std::unique_ptr<CDiskMappingPointer> OpenDeepFileReader(const NSDeepScanFileModel& model);

// The shape every file-system reader answers.
class NSRecoverFileReader {
 public:
  virtual ~NSRecoverFileReader() = default;
  // Writes the file to SavePath; synchronous, blocks called on this thread.
  virtual void RecvoeryFile(const NSDeletedFileModelPtr& model, const std::string& BSDName, const std::string& RootDir,
                            uint64_t ScanModel, const std::string& SavePath, const SaveProgressHandler& handlerProgress,
                            const SaveCompletionHandler& handler) = 0;
};

// Reader factories, one per file system; each lives beside its reader.
std::shared_ptr<NSRecoverFileReader> MakeRecoverFileNTFS();
std::shared_ptr<NSRecoverFileReader> MakeRecoverFileFAT16();
std::shared_ptr<NSRecoverFileReader> MakeRecoverFileFAT32();
std::shared_ptr<NSRecoverFileReader> MakeRecoverFileExFAT();
std::shared_ptr<NSRecoverFileReader> MakeRecoverFileHFS();

class NSFileRecovery {
 public:
  NSFileRecovery();

  // Stop request for carved-file saves, read between windows.
  std::atomic<bool> isStopSave{false};

  std::shared_ptr<NSRecoverFileReader> RecoverFileFAT16;
  std::shared_ptr<NSRecoverFileReader> RecoverFileFAT32;
  std::shared_ptr<NSRecoverFileReader> RecoverFileExFAT;
  std::shared_ptr<NSRecoverFileReader> RecoverFileNTFS;
  // Files of the HFS+ journal scan (kind "hfs"), which only the developer probe runs.
  std::shared_ptr<NSRecoverFileReader> RecoverFileHFS;

  // Copies a carved file; returns at once, the work and the blocks run on a worker thread.
  void SaveDeepFile(const NSDeepScanFileModelPtr& file, const std::string& SavePath,
                    SaveProgressHandler handlerProgress, SaveCompletionHandler handler);
  // The copy loop of SaveDeepFile: `reader` is positioned on the file's first byte.
  void WriteFileData(CDiskMappingPointer& reader, uint64_t DataSize, const std::string& SavePath,
                     const SaveProgressHandler& handlerProgress, const SaveCompletionHandler& handler);
  // Chooses the reader by Kind (and VolumeType for "msdos"); synchronous.
  void SaveDeleteFile(const NSDeletedFileModelPtr& model, const std::string& SavePath, const std::string& BSDName,
                      const std::string& RootDir, const std::string& Kind, const std::string& VolumeType,
                      uint64_t ScanMode, const SaveProgressHandler& handlerProgress,
                      const SaveCompletionHandler& handler);
};

}  // namespace tovrel
