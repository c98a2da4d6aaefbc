/*
 * Finds the mount that holds a folder and answers what the recover flow asks about it.
 * InspectRecoveryTarget fills a RecoveryTarget from the mount table, the block device data and a
 * probe of the volume; IsNTFSTarget and IsOnScannedVolume then judge that record.
 * UserMayWriteTarget needs no record and works from the path alone, under the user's identity. A
 * failed lookup shows as known being false, an empty string or an empty optional.
 */
#include "app/results/RecoveryTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/disks/VolumeProbe.h"
#include "platform/system/UserIdentity.h"

namespace tovrel {
namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// `mountPoint` is `path` or one of its leading folders, compared by whole components.
bool Holds(const std::string& mountPoint, const std::string& path) {
  // The root needs its own case: the test below would look for a slash at index 1 and refuse
  // "/home".
  if (mountPoint == "/") return true;
  if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  // Makes "/mnt/a" hold "/mnt/a/b" but not "/mnt/ab".
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

std::string WholeOf(const std::string& name, const std::string& sysRoot) {
  if (name.empty()) return {};
  if (auto device = disks::ReadBlockDevice(name, sysRoot)) return device->wholeName;
  return name;
}

}  // namespace

RecoveryTarget InspectRecoveryTarget(const std::string& path, const std::string& mountInfo,
                                     const std::string& sysRoot) {
  RecoveryTarget target;
  // Symbolic links are resolved first, so the folder is judged by where it really lies. A folder
  // that doesn't exist fails here and leaves the target unknown.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return target;
  const std::string folder = real.get();
  const auto entries = disks::ReadMountInfo(mountInfo);
  const disks::MountEntry* best = nullptr;
  // The longest mount point wins. On equal length the later entry does, since a mount listed later
  // covers an earlier one on the same point.
  for (const auto& e : entries)
    if (Holds(e.mountPoint, folder) && (!best || e.mountPoint.size() >= best->mountPoint.size())) best = &e;
  if (!best) return target;
  target.known = true;
  target.mountPoint = best->mountPoint;
  target.fsType = best->fsType;
  target.kind = best->fsType;
  if (auto name = disks::MountDeviceName(*best, sysRoot)) {
    target.device = *name;
    target.wholeDevice = WholeOf(*name, sysRoot);
    // A FUSE mount (ntfs-3g, exfat-fuse) says only "fuseblk": the device tells.
    if (auto volume = disks::ProbeVolume(*name); volume && !volume->kind.empty()) target.kind = volume->kind;
  } else if (best->fsType.rfind("fuse", 0) == 0 && !best->source.empty() && best->source[0] == '/') {
    // ntfs-3g straight on an image file: the source is the file.
    if (auto volume = disks::ProbeVolume(best->source); volume && !volume->kind.empty()) target.kind = volume->kind;
  }
  if (auto space = disks::PathSpace(folder)) target.freeBytes = space->availableBytes;
  return target;
}

bool IsNTFSTarget(const RecoveryTarget& target) {
  const std::string kind = Upper(target.kind), fs = Upper(target.fsType);
  return kind == "NTFS" || fs == "NTFS" || fs == "NTFS3";
}

bool IsOnScannedVolume(const RecoveryTarget& target, const NSDiskModel& scanned, const std::string& sysRoot) {
  if (target.device.empty()) return false;
  const std::string name = scanned.DAMediaBSDName().value_or(std::string());
  if (name.empty() || name.find('/') != std::string::npos) return false;  // an image file is not overwritten
  if (target.device == name) return true;
  // A scanned whole disk holds all of its partitions.
  const std::string whole = target.wholeDevice.empty() ? WholeOf(target.device, sysRoot) : target.wholeDevice;
  // With sda scanned, a target on sda1 matches; with sda1 scanned, a target on sda2 does not.
  return whole == name;
}

bool UserMayWriteTarget(const std::string& path, const sys::UserAccount& user) {
  if (path.empty()) return false;
  sys::UserIdentity as(user);
  if (!as.active()) return false;
  std::string folder = path;
  struct stat st {};
  // Climbs only while the folder is missing: "/a/b" becomes "/a", then "/". Any other error, such
  // as a parent the user can't search, refuses at once.
  while (::stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) folder = ".";
    else folder = slash == 0 ? "/" : folder.substr(0, slash);
  }
  // AT_EACCESS: the thread's file-system identity, not the process's real one.
  return S_ISDIR(st.st_mode) && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace tovrel
