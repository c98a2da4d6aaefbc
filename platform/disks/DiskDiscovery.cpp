/*
 * Joins what sysfs, a probe of the medium and the mount table say about a device into one keyed
 * description. DiscoverDisks walks the offered devices, finds the probe result and the mount by
 * kernel name, and passes them to DescribeDevice. Text that is empty leaves its key out, so a
 * reader must take a missing key as unknown. The entries of one pass share a single appearance
 * time.
 */
#include "platform/disks/DiskDiscovery.h"

#include <chrono>

namespace tovrel::disks {

namespace {

// "/images/disk.img" gives "disk.img"; a path without a slash comes back whole.
std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void PutText(DiskDescription& d, const char* key, const std::string& value) {
  if (!value.empty()) d[key] = value;
}

}  // namespace

// Wall clock time, which can jump when the clock is set, so differences between two calls are not
// reliable durations.
double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

DiskDescription DescribeDevice(const BlockDevice& dev, const std::optional<VolumeInfo>& volume,
                               const std::optional<DeviceMount>& mount, double appearanceTime) {
  DiskDescription d;
  d["DAAppearanceTime"] = appearanceTime;
  d["DAMediaBSDName"] = dev.name;
  d["DAMediaSize"] = dev.size;
  // The cast picks the variant's alternative: a uint32_t converts equally well to int64_t and
  // uint64_t, which would make the assignment ambiguous.
  d["DAMediaBlockSize"] = static_cast<uint64_t>(dev.logicalBlockSize);
  d["DAMediaWhole"] = dev.whole;
  d["DAMediaLeaf"] = !dev.hasPartitions;
  d["DAMediaRemovable"] = dev.removable;
  // Wider than removable: a USB disk that reports itself as fixed, or a loop device, still counts
  // as ejectable.
  d["DAMediaEjectable"] = dev.removable || dev.usb || dev.isLoop;
  d["DAMediaWritable"] = !dev.readOnly;
  d["DAMediaKind"] = std::string("IOMedia");
  PutText(d, "DAMediaPath", dev.sysPath);
  if (dev.major && dev.minor) {
    d["DAMediaBSDMajor"] = *dev.major;
    d["DAMediaBSDMinor"] = *dev.minor;
  }
  if (!dev.whole) d["DAMediaBSDUnit"] = dev.partitionNumber;

  // The media name: a partition's name in its table (GPT names such as "EFI System
  // Partition"), a disk's model, or the image file behind a loop device.
  std::string mediaName;
  // A partition that was not probed gets no media name; it does not fall back to the disk's model.
  if (!dev.whole) {
    if (volume) mediaName = volume->partEntryName;
  } else if (dev.loopBackingFile) {
    mediaName = BaseName(*dev.loopBackingFile);
  } else if (!dev.model.empty()) {
    mediaName = dev.vendor.empty() ? dev.model : dev.vendor + " " + dev.model;
  }
  PutText(d, "DAMediaName", mediaName);

  PutText(d, "DADeviceModel", dev.model);
  PutText(d, "DADeviceVendor", dev.vendor);
  PutText(d, "DADeviceRevision", dev.revision);
  PutText(d, "DADeviceProtocol", DeviceProtocol(dev));
  d["DADeviceInternal"] = !dev.removable && !dev.usb && !dev.isLoop;
  if (!dev.sysPath.empty()) {
    auto slash = dev.sysPath.find_last_of('/');
    // A partition's sysfs folder lies inside its disk's, so cutting the last part turns
    // .../block/sda/sda1 into .../block/sda.
    d["DADevicePath"] = dev.whole || slash == std::string::npos ? dev.sysPath : dev.sysPath.substr(0, slash);
  }

  // A probe result wins over the mount even when it found no file system; the mount's type is
  // consulted only when there is no probe result at all.
  if (volume) {
    // A whole disk holds a partition table only when no file system sits on it.
    if (!dev.whole) PutText(d, "DAMediaContent", volume->partEntryType);
    else if (volume->kind.empty()) PutText(d, "DAMediaContent", volume->ptType);
    PutText(d, "DAMediaUUID", volume->partEntryUuid);
    if (!volume->kind.empty()) {
      d["DAVolumeKind"] = volume->kind;
      PutText(d, "DAVolumeType", volume->type);
      d["DAVolumeMountable"] = true;
      d["DAVolumeNetwork"] = false;
    }
    PutText(d, "DAVolumeName", volume->label);
    PutText(d, "DAVolumeUUID", volume->uuid);
    // Set to true or false whenever there is a probe result; the key stays absent without one,
    // since nothing is known then.
    const bool encrypted = volume->blkidType == "crypto_LUKS" || volume->blkidType == "BitLocker";
    d["DAMediaEncrypted"] = encrypted;
  } else if (mount) {
    // Unreadable here (no rights), but the kernel knows what it mounted.
    std::string kind, type;
    std::string fs = mount->fsType;
    if (fs == "ntfs3") fs = "ntfs";
    // FUSE types name the mechanism, not the file system behind it, so no kind is derived from
    // them.
    if (fs != "fuseblk" && fs != "fuse") MapBlkidType(fs, "", kind, type);
    if (!kind.empty()) {
      d["DAVolumeKind"] = kind;
      if (kind != "msdos") PutText(d, "DAVolumeType", type);  // the FAT width is not known
      d["DAVolumeMountable"] = true;
      d["DAVolumeNetwork"] = false;
    }
  }
  if (mount) d["DAVolumePath"] = mount->path;
  return d;
}

std::vector<DiskEntry> DiscoverDisks(const std::map<std::string, DeviceMount>& mounts, const std::string& sysRoot,
                                     const VolumeProber& prober) {
  std::vector<DiskEntry> entries;
  const double now = NowSeconds();
  for (const auto& dev : ListOfferedDevices(sysRoot)) {
    // An empty prober means no probing; calling an empty std::function would throw.
    std::optional<VolumeInfo> volume = prober ? prober(dev.name) : std::nullopt;
    std::optional<DeviceMount> mount;
    if (auto it = mounts.find(dev.name); it != mounts.end()) mount = it->second;
    entries.push_back({dev.name, dev.wholeName, DescribeDevice(dev, volume, mount, now), dev.diskSequence});
  }
  return entries;
}

}  // namespace tovrel::disks
