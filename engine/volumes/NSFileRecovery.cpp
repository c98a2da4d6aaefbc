/*
 * Saves a deleted file through the reader of the file system it was found on. The constructor
 * fills one reader slot per file system; SaveDeleteFile picks a slot with FileSystemOf, gives that
 * reader the shared stop flag and leaves the copying and reporting to it.
 */
#include "engine/volumes/NSFileRecovery.h"

#include "engine/exfat/NSRecoverFileExFAT.h"
#include "engine/fat/NSRecoverFileFAT.h"
#include "engine/hfs/NSRecoverFileHFS.h"
#include "engine/ntfs/NSRecoverFileNTFS.h"
#include "engine/volumes/VolumeScanners.h"

namespace tovrel {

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
  // Set together with the reader, so that an empty slot is reported with the text of its own file
  // system.
  const char* missing = nullptr;
  switch (FileSystemOf(Kind, VolumeType)) {
    case FileSystem::ExFAT: reader = RecoverFileExFAT; missing = recovery_text::kNoExFAT; break;
    case FileSystem::FAT32: reader = RecoverFileFAT32; missing = recovery_text::kNoFAT32; break;
    case FileSystem::FAT16: reader = RecoverFileFAT16; missing = recovery_text::kNoFAT16; break;
    case FileSystem::NTFS: reader = RecoverFileNTFS; missing = recovery_text::kNoNTFS; break;
    case FileSystem::HFS: reader = RecoverFileHFS; missing = recovery_text::kNoHFS; break;
    case FileSystem::None: return;  // deleted-file records come only from the file systems above
  }
  if (!reader) {
    if (handler) handler(std::string(missing));
    return;
  }
  // Has to come before the copy starts. The reader gets the flag object, not its present value, so
  // setting isStopSave from the progress handler still reaches the running copy.
  reader->setStopSave(isStopSave.shared());
  reader->RecvoeryFile(model, BSDName, RootDir, ScanMode, SavePath, handlerProgress, handler);
}

}  // namespace tovrel
