#pragma once
#include <memory>
#include <string>

#include "engine/disk/VolumeScanner.h"

namespace tovrel {

enum class FileSystem { None, NTFS, FAT16, FAT32, ExFAT, HFS };

// The file system of a volume kind: "ntfs", "exfat", "hfs", "msdos" with
// "MS-DOS (FAT32)" for FAT32 and any other type for FAT16; None for other kinds.
FileSystem FileSystemOf(const std::string& kind, const std::string& volumeType);

// The scanner for a volume kind (FileSystemOf); nullptr for kinds without one (an
// HFS+ volume is scanned only when asked for by its scanner's own factory).
std::unique_ptr<CVolumeScanner> MakeVolumeScanner(const std::string& kind, const std::string& volumeType);

}  // namespace tovrel
