#pragma once
// Mount points from /proc/self/mountinfo, matched to disks by kernel device name,
// and free space from statvfs.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disks/BlockDevices.h"

namespace tovrel::disks {

inline constexpr const char* kMountInfoPath = "/proc/self/mountinfo";

struct MountEntry {
  int64_t mountId = 0;
  int64_t parentId = 0;
  int64_t major = 0;
  int64_t minor = 0;
  std::string root;        // the mounted folder within the file system ("/" for the whole)
  std::string mountPoint;  // unescaped
  std::string fsType;
  std::string source;      // unescaped mount source, e.g. /dev/loop0
};

// Undoes mountinfo's octal escapes (\040 blank, \011 tab, \012 newline, \134
// backslash); anything else is kept as it is.
std::string UnescapeMountField(std::string_view field);

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// Reads and parses a mountinfo file; empty when it cannot be read.
std::vector<MountEntry> ReadMountInfo(const std::string& path = kMountInfoPath);

// The kernel device name a mount belongs to: through its device number in sysfs,
// else through a /dev/... source (resolved, so /dev/disk/by-... links work);
// nullopt for mounts of no block device (proc, tmpfs, ...).
std::optional<std::string> MountDeviceName(const MountEntry& entry, const std::string& sysRoot = kSysRoot);

struct DeviceMount {
  std::string path;    // mount point
  std::string fsType;  // the kernel's file-system type (ext4, vfat, ntfs3, fuseblk, ...)
  bool operator==(const DeviceMount&) const = default;
};

// Kernel device name → its mount: the first mount of the device's whole file
// system (root "/") in mountinfo order. Bind mounts of sub-folders do not count.
std::map<std::string, DeviceMount> DeviceMountPoints(const std::vector<MountEntry>& entries,
                                                     const std::string& sysRoot = kSysRoot);

struct SpaceInfo {
  uint64_t freeBytes = 0;       // all free blocks, those reserved for root included
  uint64_t availableBytes = 0;  // free blocks an ordinary user may use
  uint64_t totalBytes = 0;
};

// statvfs of a path; nullopt when it cannot be read.
std::optional<SpaceInfo> PathSpace(const std::string& path);

}  // namespace tovrel::disks
