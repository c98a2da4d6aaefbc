/*
 * Writes bytes into a saved file and routes a deleted-file record to the reader of its file
 * system. The constructor makes one reader per file system; SaveDeleteFile picks one by Kind and
 * hands it the record, the path and both callbacks, and that reader does the actual saving.
 */
#include "engine/disk/NSFileRecovery.h"

#include <unistd.h>

#include <cerrno>

namespace tovrel {

bool WriteSavedBytes(int fd, const uint8_t* data, uint64_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(length), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, since repeating it could loop forever.
    if (n <= 0) return false;
    // After 4096 of 10000 bytes, the next round writes the remaining 5904 at offset + 4096.
    data += n;
    length -= uint64_t(n);
    offset += uint64_t(n);
  }
  return true;
}

NSFileRecovery::NSFileRecovery()
    : RecoverFileFAT16(MakeRecoverFileFAT16()),
      RecoverFileFAT32(MakeRecoverFileFAT32()),
      RecoverFileExFAT(MakeRecoverFileExFAT()),
      RecoverFileNTFS(MakeRecoverFileNTFS()),
      RecoverFileHFS(MakeRecoverFileHFS()) {}

void NSFileRecovery::SaveDeleteFile(const NSDeletedFileModelPtr& model, const std::string& SavePath,
                                    const std::string& BSDName, const std::string& RootDir, const std::string& Kind,
                                    const std::string& VolumeType, uint64_t ScanMode,
                                    const SaveProgressHandler& handlerProgress, const SaveCompletionHandler& handler) {
  std::shared_ptr<NSRecoverFileReader> reader;
  const char* missing = nullptr;
  if (Kind == "exfat") {
    reader = RecoverFileExFAT;
    missing = recovery_text::kNoExFAT;
  } else if (Kind == "msdos" && VolumeType == "MS-DOS (FAT32)") {
    reader = RecoverFileFAT32;
    missing = recovery_text::kNoFAT32;
  } else if (Kind == "msdos") {
    // FAT32 was tested first, so every other "msdos" volume type lands here.
    reader = RecoverFileFAT16;
    missing = recovery_text::kNoFAT16;
  } else if (Kind == "ntfs") {
    reader = RecoverFileNTFS;
    missing = recovery_text::kNoNTFS;
  } else if (Kind == "hfs") {
    reader = RecoverFileHFS;
    missing = recovery_text::kNoHFS;
  } else {
    return;  // deleted-file records come only from the file systems above
  }
  // The reader members are public and may be empty; `missing` was set in the same branch that
  // chose the reader.
  if (!reader) {
    if (handler) handler(std::string(missing));
    return;
  }
  reader->RecvoeryFile(model, BSDName, RootDir, ScanMode, SavePath, handlerProgress, handler);
}

}  // namespace tovrel
