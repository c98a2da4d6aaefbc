#pragma once
#include <memory>
#include <string>

#include "engine/disk/VolumeScanner.h"

namespace tovrel {

// The scanner for a volume kind: "ntfs", "exfat", "msdos" with "MS-DOS (FAT32)" for
// FAT32 and any other type for FAT16. nullptr for kinds without a scanner.
std::unique_ptr<CVolumeScanner> MakeVolumeScanner(const std::string& kind, const std::string& volumeType);

}  // namespace tovrel
