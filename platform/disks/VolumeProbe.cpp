/*
 * Identifies the file system and partition data of a device with libblkid and translates them into
 * kind and type words. ProbeVolume collects the raw values in one probe, then passes TYPE and
 * VERSION to MapBlkidType. A device that opens but yields no result gives a VolumeInfo with empty
 * fields, not nullopt.
 */
#include "platform/disks/VolumeProbe.h"

#include <blkid/blkid.h>
#include <unistd.h>

#include "platform/device/Device.h"

namespace tovrel::disks {

void MapBlkidType(const std::string& blkidType, const std::string& version, std::string& kind, std::string& type) {
  kind.clear();
  type.clear();
  if (blkidType == "ntfs") {
    kind = "ntfs";
    type = "Windows NT File System (NTFS)";
  } else if (blkidType == "exfat") {
    kind = "exfat";
    type = "ExFAT";
  } else if (blkidType == "vfat" || blkidType == "msdos") {
    kind = "msdos";
    // Any version but FAT32 and FAT12, an empty one included, becomes FAT16.
    if (version == "FAT32") type = "MS-DOS (FAT32)";
    else if (version == "FAT12") type = "MS-DOS (FAT12)";
    else type = "MS-DOS (FAT16)";
  } else if (blkidType == "hfsplus" || blkidType == "hfs") {
    kind = "hfs";
    type = "Mac OS Extended";
  } else if (blkidType == "apfs") {
    kind = "apfs";
    type = "APFS";
  } else {
    kind = blkidType;
    type = blkidType;
  }
}

std::optional<VolumeInfo> ProbeVolume(const std::string& name) {
  int fd = device::OpenReadOnly(name);
  if (fd < 0) return std::nullopt;
  VolumeInfo info;
  blkid_probe pr = blkid_new_probe();
  // Offset 0 and size 0 select the whole device.
  if (pr && blkid_probe_set_device(pr, fd, 0, 0) == 0) {
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION | BLKID_SUBLKS_LABEL |
                                              BLKID_SUBLKS_UUID);
    blkid_probe_enable_partitions(pr, 1);
    blkid_probe_set_partitions_flags(pr, BLKID_PARTS_ENTRY_DETAILS);
    // Zero means one clear result; 1 (nothing found) and negative values (ambiguous or failed)
    // leave the fields empty.
    if (blkid_do_safeprobe(pr) == 0) {
      const char* value = nullptr;
      size_t len = 0;
      auto get = [&](const char* key) -> std::string {
        // The value belongs to the probe, so it is copied before the probe is freed.
        return blkid_probe_lookup_value(pr, key, &value, &len) == 0 && value ? std::string(value) : std::string();
      };
      info.blkidType = get("TYPE");
      info.blkidVersion = get("VERSION");
      info.label = get("LABEL");
      info.uuid = get("UUID");
      info.partEntryName = get("PART_ENTRY_NAME");
      info.partEntryType = get("PART_ENTRY_TYPE");
      info.partEntryUuid = get("PART_ENTRY_UUID");
      info.ptType = get("PTTYPE");
      MapBlkidType(info.blkidType, info.blkidVersion, info.kind, info.type);
    }
  }
  // The probe only borrows fd, which is closed separately.
  if (pr) blkid_free_probe(pr);
  ::close(fd);
  return info;
}

}  // namespace tovrel::disks
