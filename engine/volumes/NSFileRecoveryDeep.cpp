// Saving a carved file: the bytes from Base + Offset on, straight from the device.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

#include "engine/disk/CDiskMappingPointer.h"
#include "engine/volumes/NSFileRecovery.h"
#include "platform/device/Device.h"
#include "platform/system/UserIdentity.h"

namespace tovrel {
namespace {

// From this size on a save reads whole windows: large pages for its reader.
constexpr uint64_t kLargeFileBytes = 4u << 20;

void Report(const SaveCompletionHandler& handler, const char* error) {
  if (handler) handler(error ? std::optional<std::string>(error) : std::nullopt);
}

// The copy loop of a carved-file save; `isStopSave` is read after each piece.
void WriteSavedFile(CDiskMappingPointer& reader, uint64_t DataSize, const std::string& SavePath,
                    const SaveProgressHandler& handlerProgress, const SaveCompletionHandler& handler,
                    const std::atomic<bool>& isStopSave);

}  // namespace

std::unique_ptr<CDiskMappingPointer> OpenDeepFileReader(const NSDeepScanFileModel& model) {
  // Values outside the reader's ranges make it refuse the source (error 1001).
  const uint64_t base = model.Base(), offset = model.Offset();
  uint64_t start = 0;
  if (__builtin_add_overflow(base, offset, &start) || start > uint64_t(std::numeric_limits<int64_t>::max()))
    return nullptr;
  const uint64_t readBlock = model.ReadBlockSize();
  const uint64_t scanBlock = model.ScanBlockSize();
  const int64_t readBlockArg = readBlock <= uint64_t(CDiskMappingPointer::kMaxReadBlockBytes) ? int64_t(readBlock) : -1;
  const uint32_t scanBlockArg = scanBlock <= CDiskMappingPointer::kMaxScanBlockSize ? uint32_t(scanBlock) : 0;
  const std::string volume = model.VolumeName();
  // Only the file's own bytes are read (not the whole first window of a small file).
  auto reader = std::make_unique<CDiskMappingPointer>(volume.c_str(), int64_t(start), 0, 0, readBlockArg,
                                                      scanBlockArg, /*fillOnDemand=*/true);
  if (model.FileSize() >= kLargeFileBytes) reader->AdviseLargePages();
  if (reader->m_nError != 0) return nullptr;
  return reader;
}

ReaderCopy CopyReaderBytes(CDiskMappingPointer& reader, uint64_t total, const ReaderSpanSink& sink) {
  if (reader.m_nError != 0 || !reader.m_pBuf || reader.ReadFailed()) return ReaderCopy::ReadFailed;
  const int64_t window = reader.m_ReadBlockBytes;
  // A reader filling on demand reads only the piece taken; one of whole windows has read
  // the window already, and smaller pieces would make it read each window twice.
  const uint64_t piece = reader.FillsOnDemand() ? kCopyPieceBytes : uint64_t(window);
  uint64_t done = 0;
  while (done < total) {
    // Each step takes only what the window holds from the current position and what
    // lies before the device end; bytes beyond either are not the file's.
    const int64_t pos = reader.m_CurPos;
    if (pos < 0 || pos >= window) return ReaderCopy::ReadFailed;
    int64_t device;
    if (__builtin_add_overflow(reader.m_Base, pos, &device) || device >= reader.m_DiskSize)
      return ReaderCopy::ReadFailed;
    const uint64_t step =
        std::min<uint64_t>({total - done, uint64_t(window - pos), uint64_t(reader.m_DiskSize - device), piece});
    reader.Fill(pos, pos + int64_t(step));  // nothing to do for a reader of whole windows
    if (reader.ReadFailed()) return ReaderCopy::ReadFailed;
    done += step;
    if (!sink(reader.m_pBuf + pos, step, done)) return ReaderCopy::Stopped;
    if (done == total) break;
    // Move on by the step: from a saved origin, else directly.
    reader.m_OriginBase = reader.m_Base;
    reader.m_OriginPos = reader.m_CurPos;
    reader.m_OriginSeekPos = reader.m_SeekPos;
    if (!reader.SeekFromOrigin(int64_t(step)) && !reader.SetDiskPointer(device + int64_t(step)))
      return ReaderCopy::ReadFailed;
    if (reader.ReadFailed()) return ReaderCopy::ReadFailed;
  }
  return ReaderCopy::Done;
}

void NSFileRecovery::SaveDeepFile(const NSDeepScanFileModelPtr& file, const std::string& SavePath,
                                  SaveProgressHandler handlerProgress, SaveCompletionHandler handler) {
  // The global queue: each save runs on a worker of its own, which keeps the stop flag
  // it reads alive itself.
  NSDeepScanFileModelPtr model = file;
  // The worker creates the file with the rights of the writer that started it.
  std::optional<sys::UserAccount> writer;
  if (const sys::UserAccount* w = sys::CurrentWriter()) writer = *w;
  std::thread([stop = isStopSave.shared(), model, SavePath, handlerProgress = std::move(handlerProgress),
               handler = std::move(handler), writer = std::move(writer)]() mutable {
    sys::WriterScope as(std::move(writer));
    if (!model) {
      Report(handler, recovery_text::kReadFailed);
      return;
    }
    auto reader = OpenDeepFileReader(*model);
    if (!reader) {
      Report(handler, recovery_text::kReadFailed);
      return;
    }
    WriteSavedFile(*reader, model->FileSize(), SavePath, handlerProgress, handler, *stop);
  }).detach();
}

void NSFileRecovery::WriteFileData(CDiskMappingPointer& reader, uint64_t DataSize, const std::string& SavePath,
                                   const SaveProgressHandler& handlerProgress, const SaveCompletionHandler& handler) {
  WriteSavedFile(reader, DataSize, SavePath, handlerProgress, handler, *isStopSave.shared());
}

namespace {

void WriteSavedFile(CDiskMappingPointer& reader, uint64_t DataSize, const std::string& SavePath,
                    const SaveProgressHandler& handlerProgress, const SaveCompletionHandler& handler,
                    const std::atomic<bool>& isStopSave) {
  const int fd = device::CreateExclusive(SavePath);
  if (fd < 0) {
    Report(handler, recovery_text::kOpenFailed);
    return;
  }
  auto fail = [&](const char* text) {
    ::close(fd);
    Report(handler, text);
  };
  const uint64_t total = DataSize;
  if (handlerProgress) handlerProgress(total, 0);
  if (reader.m_nError != 0 || !reader.m_pBuf || reader.ReadFailed()) return fail(recovery_text::kReadFailed);

  bool writeFailed = false;
  const ReaderCopy copied = CopyReaderBytes(reader, total, [&](const uint8_t* data, uint64_t length, uint64_t done) {
    if (!WriteSavedBytes(fd, data, length, done - length)) {
      writeFailed = true;
      return false;
    }
    if (done == total) return true;
    if (handlerProgress) handlerProgress(total, done);
    return !isStopSave;
  });
  if (copied != ReaderCopy::Done) {
    if (writeFailed) return fail(recovery_text::kWriteFailed);
    return fail(copied == ReaderCopy::Stopped && isStopSave ? recovery_text::kStopped : recovery_text::kReadFailed);
  }
  if (handlerProgress) handlerProgress(total, total);
  ::close(fd);
  Report(handler, nullptr);
}

}  // namespace

}  // namespace tovrel
