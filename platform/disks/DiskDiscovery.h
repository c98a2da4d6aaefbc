#pragma once
// Discovery: one description per offered block device (sysfs + libblkid +
// mountinfo), in DiskArbitration's keys with our kind and type words.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/disks/BlockDevices.h"
#include "platform/disks/DiskDescription.h"
#include "platform/disks/MountTable.h"
#include "platform/disks/VolumeProbe.h"

namespace tovrel::disks {

struct DiskEntry {
  std::string name;       // kernel name
  std::string wholeName;  // kernel name of the whole disk (equals name for a whole disk)
  DiskDescription description;
  std::optional<uint64_t> diskSequence;  // the whole disk's medium sequence number, when the kernel has one
};

// The description of one device from its sysfs facts, its probe (nullopt when the
// device could not be opened) and its mount (nullopt when not mounted). When the
// device could not be probed, a mounted one takes its kind from the mount.
DiskDescription DescribeDevice(const BlockDevice& device, const std::optional<VolumeInfo>& volume,
                               const std::optional<DeviceMount>& mount, double appearanceTime);

// Probes a device by kernel name (ProbeVolume for real devices).
using VolumeProber = std::function<std::optional<VolumeInfo>(const std::string& name)>;

// Every offered device now present, whole disks before their partitions. `mounts`
// maps kernel names to mounts (see DeviceMountPoints).
std::vector<DiskEntry> DiscoverDisks(const std::map<std::string, DeviceMount>& mounts,
                                     const std::string& sysRoot = kSysRoot, const VolumeProber& prober = ProbeVolume);

// Seconds since 1970, the appearance time of a description.
double NowSeconds();

}  // namespace tovrel::disks
