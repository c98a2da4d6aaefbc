#pragma once
// What the recover flow checks of a target folder: the volume that holds it (its file
// system, its device and free room), whether that volume is NTFS, and whether it is
// the very volume being scanned.
#include <cstdint>
#include <optional>
#include <string>

#include "app/core/NSDiskModel.h"
#include "platform/disks/BlockDevices.h"
#include "platform/disks/MountTable.h"
#include "platform/system/ConsoleUser.h"

namespace tovrel {

struct RecoveryTarget {
  bool known = false;          // the mount holding the folder was found
  std::string mountPoint;
  std::string fsType;          // the kernel's word (ext4, vfat, ntfs3, fuseblk, tmpfs, ...)
  std::string kind;            // the volume kind word of the device (ntfs, exfat, msdos ...), else fsType
  std::string device;          // kernel name of the device, empty for mounts of no block device
  std::string wholeDevice;     // kernel name of the whole disk holding it
  std::optional<uint64_t> freeBytes;  // room an ordinary user may fill
};

// The volume of `path` (an existing folder): the mount whose point is the longest
// leading part of the folder's real path.
RecoveryTarget InspectRecoveryTarget(const std::string& path, const std::string& mountInfo = disks::kMountInfoPath,
                                     const std::string& sysRoot = disks::kSysRoot);

// NTFS in any letter case, the kernel's ntfs and ntfs3 drivers included.
bool IsNTFSTarget(const RecoveryTarget& target);

// The target lies on the scanned volume, or on a partition of the scanned whole disk.
bool IsOnScannedVolume(const RecoveryTarget& target, const NSDiskModel& scanned,
                       const std::string& sysRoot = disks::kSysRoot);

// `user` may make files in `path`, or, when it does not exist yet, in the nearest
// folder above it that does: asked with the user's own rights, so a system folder or
// another user's private folder is refused before a run starts.
bool UserMayWriteTarget(const std::string& path, const sys::UserAccount& user);

}  // namespace tovrel
