#pragma once
// Block devices as sysfs shows them (/sys/class/block). Every function takes the
// sysfs root, so tests can lay out a tree of their own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrel::disks {

inline constexpr const char* kSysRoot = "/sys";

struct BlockDevice {
  std::string name;       // kernel name, e.g. sda1, loop0p2, nvme0n1
  std::string wholeName;  // kernel name of the whole disk; equals name for a whole disk
  bool whole = true;      // false when the device has a "partition" file
  int64_t partitionNumber = 0;
  uint64_t size = 0;               // bytes ("size" counts 512-byte sectors whatever the block size)
  uint32_t logicalBlockSize = 512;  // the whole disk's queue/logical_block_size
  bool removable = false;           // the whole disk's "removable"
  bool readOnly = false;            // the device's own "ro"
  std::optional<int64_t> major, minor;
  std::string sysPath;   // resolved /sys/devices/... folder
  std::string model;     // the whole disk's device/model, trimmed
  std::string vendor;    // the whole disk's device/vendor, trimmed
  std::string revision;  // the whole disk's device/rev, trimmed
  bool isLoop = false;
  std::optional<std::string> loopBackingFile;  // loop devices with an attached file
  bool hasPartitions = false;                  // a whole disk with partition children
  bool usb = false;                            // on a USB bus
  // The whole disk's "diskseq": the kernel counts up at each new medium (an image
  // attached to a loop device anew), so two media under one name never share it.
  std::optional<uint64_t> diskSequence;
};

// Kernel names listed in <sysRoot>/class/block (valid kernel device names only).
std::vector<std::string> ListBlockDeviceNames(const std::string& sysRoot = kSysRoot);

// Reads one device; nullopt when it is not there or its name is not a kernel name.
std::optional<BlockDevice> ReadBlockDevice(const std::string& name, const std::string& sysRoot = kSysRoot);

// Devices worth offering: not ram*, not zram*, not a loop device without a backing
// file, and not empty (no medium).
bool IsOfferedDevice(const BlockDevice& device);

// Every offered device, whole disks before their partitions, in natural name order
// (loop2 before loop10, sda before sda1 before sda2).
std::vector<BlockDevice> ListOfferedDevices(const std::string& sysRoot = kSysRoot);

// Natural order of kernel names (digit runs compare as numbers).
bool NaturalLess(const std::string& a, const std::string& b);

// The kernel name of the block device with this device number, from
// <sysRoot>/dev/block/<major>:<minor>; nullopt when there is none.
std::optional<std::string> KernelNameOfDevice(int64_t major, int64_t minor, const std::string& sysRoot = kSysRoot);

// The device's transport as a protocol word: "USB", "PCI-Express", "SATA", "SCSI",
// "Virtio", "Loop", or empty when unknown.
std::string DeviceProtocol(const BlockDevice& device);

}  // namespace tovrel::disks
