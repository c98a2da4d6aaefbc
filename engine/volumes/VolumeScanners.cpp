/*
 * Turns a volume's kind and type strings into a file system, and that into a new scanner. The
 * choice of a save reader uses the same mapping.
 */
#include "engine/volumes/VolumeScanners.h"

#include "engine/exfat/ScanExFAT.h"
#include "engine/fat/ScanFAT.h"
#include "engine/ntfs/ScanNTFS.h"

namespace tovrel {

FileSystem FileSystemOf(const std::string& kind, const std::string& volumeType) {
  // Comparisons are exact and case-sensitive: "NTFS" gives None.
  if (kind == "ntfs") return FileSystem::NTFS;
  if (kind == "exfat") return FileSystem::ExFAT;
  if (kind == "msdos") return volumeType == "MS-DOS (FAT32)" ? FileSystem::FAT32 : FileSystem::FAT16;
  if (kind == "hfs") return FileSystem::HFS;
  return FileSystem::None;
}

std::unique_ptr<CVolumeScanner> MakeVolumeScanner(const std::string& kind, const std::string& volumeType) {
  switch (FileSystemOf(kind, volumeType)) {
    case FileSystem::NTFS: return MakeScanNTFS();
    case FileSystem::ExFAT: return MakeScanExFAT();
    case FileSystem::FAT32: return MakeScanFAT32();
    case FileSystem::FAT16: return MakeScanFAT16();
    // Without a default label, a compiler's switch warnings can point out an enumerator added
    // later.
    case FileSystem::HFS:
    case FileSystem::None: break;
  }
  return nullptr;
}

}  // namespace tovrel
