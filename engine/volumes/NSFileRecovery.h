#pragma once
// Writes a found file's data into a new file: carved files straight from the raw
// device, deleted-file records through the reader of their file system. Every
// result is one completion call with an error text ("[恢复失败] ...") or nullopt.
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/disk/NSDeepScanFileModel.h"
#include "engine/disk/NSDeletedFileModel.h"
#include "engine/disk/RecoverFileReader.h"

namespace tovrel {

class CDiskMappingPointer;

// Hands `total` bytes from the reader's position to `sink`, one piece at a time: each
// piece is what the current window holds from the position and lies before the device
// end, so nothing beyond either is ever taken. A reader filling on demand reads each
// piece as it is taken, at most kCopyPieceBytes, so a sink that stops the copy is asked
// again before long even on a slow device. `done` counts the bytes handed over with
// this piece. A sink answering false stops the copy (Stopped) before another read.
inline constexpr uint64_t kCopyPieceBytes = 256 * 1024;
enum class ReaderCopy { Done, ReadFailed, Stopped };
using ReaderSpanSink = std::function<bool(const uint8_t* data, uint64_t length, uint64_t done)>;
ReaderCopy CopyReaderBytes(CDiskMappingPointer& reader, uint64_t total, const ReaderSpanSink& sink);

// A reader positioned on a carved file's first byte (Base + Offset of the record's
// volume), filling its windows on demand; null when the values are out of the reader's
// ranges or the source does not open.
std::unique_ptr<CDiskMappingPointer> OpenDeepFileReader(const NSDeepScanFileModel& model);

// A flag shared with the save workers, which may outlive the object that holds it.
class SharedStopFlag {
 public:
  SharedStopFlag& operator=(bool value) {
    m_flag->store(value);
    return *this;
  }
  operator bool() const { return m_flag->load(); }
  std::shared_ptr<const std::atomic<bool>> shared() const { return m_flag; }

 private:
  std::shared_ptr<std::atomic<bool>> m_flag = std::make_shared<std::atomic<bool>>(false);
};

class NSFileRecovery {
 public:
  NSFileRecovery();

  // Stop request, read between pieces of a carved file and between pieces of a deleted
  // one (the readers' stop hook).
  SharedStopFlag isStopSave;

  std::shared_ptr<NSRecoverFileReader> RecoverFileFAT16;
  std::shared_ptr<NSRecoverFileReader> RecoverFileFAT32;
  std::shared_ptr<NSRecoverFileReader> RecoverFileExFAT;
  std::shared_ptr<NSRecoverFileReader> RecoverFileNTFS;
  // Files of the HFS+ journal scan (kind "hfs"), which only the developer probe runs.
  std::shared_ptr<NSRecoverFileReader> RecoverFileHFS;

  // Copies a carved file; returns at once, the work and the blocks run on a worker thread
  // that holds what it uses (not this object).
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
