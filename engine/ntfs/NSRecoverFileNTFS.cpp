/*
 * Copies the contents of one NTFS file, found by the record number in the model, either into a
 * newly created file or into a byte vector. Both entry points open a volume, let LoadRecord parse
 * the record, take its unnamed stream and read it in order in blocks of at most 64 KiB; only a
 * request for a leading part is read in one go. Volume and record are locals, so nothing is kept
 * between calls.
 */
#include "engine/ntfs/NSRecoverFileNTFS.h"

#include <unistd.h>

#include <algorithm>

#include "engine/disk/TextConvert.h"
#include "platform/device/Device.h"

namespace tovrel {

namespace {

constexpr uint32_t kChunk = 65536;

}  // namespace

std::vector<uint8_t> NSRecoverFileNTFS::ReadFileRecordNTFS(const CNTFSVolume& volume, uint64_t FileRef) const {
  return volume.ReadFileRecordNTFS(FileRef);
}

// Tries the record by number first and falls back to the raw read only if that fails. The mask has
// to be set before ParseAttrs, which is the step that builds the attributes FindStream later looks
// through.
bool NSRecoverFileNTFS::LoadRecord(CNTFSVolume& volume, uint64_t number, CFileRecord& record) const {
  if (!volume.IsVolumeOK()) return false;
  if (!record.ParseFileRecord(number)) {
    const std::vector<uint8_t> buffer = ReadFileRecordNTFS(volume, number);
    if (buffer.empty() || !record.ParseFileRecord(number, buffer)) return false;
  }
  record.SetAttrMask(ntfs::kMaskData);
  return record.ParseAttrs();
}

void NSRecoverFileNTFS::RecvoeryFile(const NSDeletedFileModelPtr& model, const std::string& BSDName,
                                     const std::string& RootDir, uint64_t, const std::string& SavePath,
                                     const SaveProgressHandler& handlerProgress,
                                     const SaveCompletionHandler& handler) {
  // A null error means success and reaches the handler as nullopt. The handler may be empty.
  auto finish = [&handler](const char* error) {
    if (handler) handler(error ? std::optional<std::string>(error) : std::nullopt);
  };
  if (!model || BSDName.empty() || RootDir.empty()) return finish(recovery_text::kNoInfo);
  const int fd = device::CreateExclusive(SavePath);
  if (fd < 0) return finish(recovery_text::kOpenFailed);

  CNTFSVolume volume(BSDName.c_str(), getWStringFromString(RootDir));
  CFileRecord record(&volume);
  CAttrBase* data = nullptr;
  if (LoadRecord(volume, model->FileRecord(), record)) data = record.FindStream(nullptr);
  if (!data) {
    // A record without an unnamed data stream has nothing to save.
    ::close(fd);
    return finish(recovery_text::kReadFailed);
  }
  const uint64_t size = data->GetDataSize();
  // An empty stream is a success here: the file just created stays, with no bytes in it.
  if (size == 0) {
    ::close(fd);
    return finish(nullptr);
  }
  std::vector<uint8_t> chunk(kChunk);
  uint64_t offset = 0;
  while (offset < size) {
    // Polled once per chunk, so a stop request takes effect after at most one more 64 KiB block.
    if (isStopSave()) {
      ::close(fd);
      return finish(recovery_text::kStopped);
    }
    // The minimum is taken in 64 bits before narrowing. A 150000-byte stream gives 65536, 65536
    // and then 18928.
    const uint32_t want = uint32_t(std::min<uint64_t>(kChunk, size - offset));
    uint32_t got = 0;
    if (!data->ReadData(offset, chunk.data(), want, &got) || got != want || !WriteSavedBytes(fd, chunk.data(), got, offset)) {
      ::close(fd);
      return finish(recovery_text::kReadFailed);
    }
    offset += got;
    if (handlerProgress) handlerProgress(size, offset);
  }
  ::close(fd);
  finish(nullptr);
}

std::optional<std::vector<uint8_t>> NSRecoverFileNTFS::GetData(const NSDeletedFileModelPtr& model,
                                                               const std::string& BSDName,
                                                               const std::string& RootDir, uint64_t FileSize) {
  if (!model || BSDName.empty() || RootDir.empty()) return std::nullopt;
  CNTFSVolume volume(BSDName.c_str(), getWStringFromString(RootDir));
  CFileRecord record(&volume);
  if (!LoadRecord(volume, model->FileRecord(), record)) return std::nullopt;
  CAttrBase* data = record.FindStream(nullptr);
  if (!data) return std::nullopt;
  const uint64_t size = data->GetDataSize();
  if (size == 0) return std::nullopt;
  if (FileSize != 0) {
    // ReadData takes a 32-bit count, so the request is capped by the stream's size and by
    // UINT32_MAX. Fewer bytes than asked for are accepted and the vector is trimmed to them.
    const uint32_t want = uint32_t(std::min<uint64_t>({FileSize, size, UINT32_MAX}));
    std::vector<uint8_t> bytes(want);
    uint32_t got = 0;
    if (!data->ReadData(0, bytes.data(), want, &got)) return std::vector<uint8_t>();
    bytes.resize(got);
    return bytes;
  }
  std::vector<uint8_t> bytes;
  // Grows with what is actually read: a damaged record may claim any size.
  bytes.reserve(size_t(std::min<uint64_t>(size, 16ull << 20)));
  std::vector<uint8_t> chunk(kChunk);
  uint64_t offset = 0;
  while (offset < size) {
    const uint32_t want = uint32_t(std::min<uint64_t>(kChunk, size - offset));
    uint32_t got = 0;
    // Unlike the leading-part read above, a short chunk here discards everything gathered so far.
    if (!data->ReadData(offset, chunk.data(), want, &got) || got != want) return std::nullopt;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    offset += got;
  }
  return bytes;
}

std::shared_ptr<NSRecoverFileReader> MakeRecoverFileNTFS() { return std::make_shared<NSRecoverFileNTFS>(); }

}  // namespace tovrel
