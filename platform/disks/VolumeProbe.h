#pragma once
// Volume kind and type of a source, from libblkid, in the words the scanners take:
// ntfs, exfat, msdos (with "MS-DOS (FAT32)", "MS-DOS (FAT16)" or "MS-DOS (FAT12)"),
// hfs, apfs, or blkid's own word for other file systems.
#include <optional>
#include <string>

namespace tovrel::disks {

struct VolumeInfo {
  std::string kind;   // DAVolumeKind word; empty when no file system was recognised
  std::string type;   // DAVolumeType text
  std::string label;
  std::string uuid;
  std::string blkidType;     // blkid TYPE as it is
  std::string blkidVersion;  // blkid VERSION as it is
  std::string partEntryName;  // PART_ENTRY_NAME: the partition's name in its table (GPT)
  std::string partEntryType;  // PART_ENTRY_TYPE: type GUID or MBR type code
  std::string partEntryUuid;  // PART_ENTRY_UUID
  std::string ptType;         // PTTYPE of a disk that holds a partition table (gpt, dos, ...)
};

// Maps blkid's TYPE and VERSION to the kind and type words.
void MapBlkidType(const std::string& blkidType, const std::string& version, std::string& kind, std::string& type);

// Probes a device name or path (as the device layer accepts it): file system and,
// for partitions and partitioned disks, partition entry and table. nullopt when it
// cannot be opened.
std::optional<VolumeInfo> ProbeVolume(const std::string& name);

}  // namespace tovrel::disks
