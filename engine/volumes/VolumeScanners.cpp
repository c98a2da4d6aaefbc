#include "engine/volumes/VolumeScanners.h"

#include "engine/exfat/ScanExFAT.h"
#include "engine/fat/ScanFAT.h"
#include "engine/ntfs/ScanNTFS.h"

namespace tovrel {

std::unique_ptr<CVolumeScanner> MakeVolumeScanner(const std::string& kind, const std::string& volumeType) {
  if (kind == "ntfs") return MakeScanNTFS();
  if (kind == "exfat") return MakeScanExFAT();
  if (kind == "msdos") return volumeType == "MS-DOS (FAT32)" ? MakeScanFAT32() : MakeScanFAT16();
  return nullptr;
}

}  // namespace tovrel
