/*
 * Builds a picture of the machine's disks and partitions from sysfs, without opening the devices
 * themselves. Names come from the class/block directory; each is resolved to its real sysfs
 * directory, whose files and parent directory supply the details. The list is then filtered to
 * devices worth offering and sorted so partitions follow their disk. The sysfs root is a parameter
 * throughout, so the same code can read a prepared directory tree.
 */
#include "platform/disks/BlockDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/device/Device.h"

namespace tovrel::disks {

namespace {

// sysfs attributes are small; anything longer is not one we read.
constexpr size_t kMaxAttribute = 4096;

// An unreadable file gives nullopt, an empty one an empty string. A read error partway keeps what
// was read so far.
std::optional<std::string> ReadAttribute(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(kMaxAttribute, '\0');
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(done);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\0'))
    text.pop_back();
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  return text.substr(start);
}

std::optional<uint64_t> ParseUnsigned(const std::string& text) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer text is refused, even
  // if it only has leading zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. After 1844674407370955161, a last digit of 5 still
    // fits, since (max - 5) / 10 equals that value; a 6 lowers the limit by one and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<uint64_t> ReadUnsigned(const std::string& path) {
  auto text = ReadAttribute(path);
  if (!text) return std::nullopt;
  return ParseUnsigned(*text);
}

// lstat, so a link counts as present even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::vector<std::string> ListBlockDeviceNames(const std::string& sysRoot) {
  std::vector<std::string> names;
  DIR* dir = ::opendir((sysRoot + "/class/block").c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (device::IsKernelDeviceName(name)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

std::optional<BlockDevice> ReadBlockDevice(const std::string& name, const std::string& sysRoot) {
  if (!device::IsKernelDeviceName(name)) return std::nullopt;
  const std::string classDir = sysRoot + "/class/block/" + name;
  // Entries in class/block are links. The real path is needed because the checks below read its
  // parent directory and the bus names in it.
  auto resolved = RealPath(classDir);
  if (!resolved) return std::nullopt;

  BlockDevice dev;
  dev.name = name;
  dev.sysPath = *resolved;
  // The kernel puts a "partition" file, holding the number, only in a partition's directory.
  dev.whole = !Exists(*resolved + "/partition");
  dev.wholeName = name;
  if (!dev.whole) {
    // A partition's directory lies inside its disk's: .../block/sda/sda1 gives "sda".
    dev.wholeName = BaseName(DirName(*resolved));
    if (!device::IsKernelDeviceName(dev.wholeName)) return std::nullopt;
    if (auto n = ReadUnsigned(*resolved + "/partition")) dev.partitionNumber = static_cast<int64_t>(*n);
  }
  // Queue, removable, model and loop details belong to the disk, so a partition reads them from
  // its parent.
  const std::string wholeDir = dev.whole ? *resolved : DirName(*resolved);

  // sysfs counts size in 512-byte units whatever the logical block size: 2048 means 1048576 bytes.
  // A count that would overflow is ignored.
  if (auto sectors = ReadUnsigned(*resolved + "/size"); sectors && *sectors <= UINT64_MAX / 512)
    dev.size = *sectors * 512;
  if (auto bs = ReadUnsigned(wholeDir + "/queue/logical_block_size"); bs && *bs >= 512 && *bs <= 65536)
    dev.logicalBlockSize = static_cast<uint32_t>(*bs);
  if (auto r = ReadUnsigned(wholeDir + "/removable")) dev.removable = *r != 0;
  if (auto ro = ReadUnsigned(*resolved + "/ro")) dev.readOnly = *ro != 0;
  // The text has the form "8:1". Both halves must parse, or neither number is set.
  if (auto numbers = ReadAttribute(*resolved + "/dev")) {
    auto colon = numbers->find(':');
    if (colon != std::string::npos) {
      auto maj = ParseUnsigned(numbers->substr(0, colon));
      auto min = ParseUnsigned(numbers->substr(colon + 1));
      if (maj && min && *maj <= INT32_MAX && *min <= INT32_MAX) {
        dev.major = static_cast<int64_t>(*maj);
        dev.minor = static_cast<int64_t>(*min);
      }
    }
  }
  dev.model = ReadAttribute(wholeDir + "/device/model").value_or("");
  dev.vendor = ReadAttribute(wholeDir + "/device/vendor").value_or("");
  dev.revision = ReadAttribute(wholeDir + "/device/rev").value_or("");
  dev.isLoop = StartsWith(dev.wholeName, "loop");
  if (dev.isLoop) {
    auto backing = ReadAttribute(wholeDir + "/loop/backing_file");
    if (backing && !backing->empty()) dev.loopBackingFile = *backing;
  }
  dev.usb = resolved->find("/usb") != std::string::npos;
  dev.diskSequence = ReadUnsigned(wholeDir + "/diskseq");
  if (dev.whole) {
    // One partition directory is enough to answer, so the scan stops at the first.
    if (DIR* dir = ::opendir(resolved->c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        std::string child = entry->d_name;
        if (child == "." || child == "..") continue;
        if (Exists(*resolved + "/" + child + "/partition")) {
          dev.hasPartitions = true;
          break;
        }
      }
      ::closedir(dir);
    }
  }
  return dev;
}

bool IsOfferedDevice(const BlockDevice& device) {
  if (StartsWith(device.wholeName, "ram") || StartsWith(device.wholeName, "zram")) return false;
  // A loop device with no backing file has nothing attached.
  if (device.isLoop && !device.loopBackingFile) return false;
  return device.size > 0;
}

std::vector<BlockDevice> ListOfferedDevices(const std::string& sysRoot) {
  std::vector<BlockDevice> devices;
  for (const auto& name : ListBlockDeviceNames(sysRoot)) {
    auto dev = ReadBlockDevice(name, sysRoot);
    // A device can vanish between listing and reading; it then yields nullopt and is left out.
    if (dev && IsOfferedDevice(*dev)) devices.push_back(std::move(*dev));
  }
  // Disks in natural order, each ahead of its own partitions, which go by number rather than by
  // name.
  std::stable_sort(devices.begin(), devices.end(), [](const BlockDevice& a, const BlockDevice& b) {
    if (a.wholeName != b.wholeName) return NaturalLess(a.wholeName, b.wholeName);
    if (a.whole != b.whole) return a.whole;
    if (a.partitionNumber != b.partitionNumber) return a.partitionNumber < b.partitionNumber;
    return NaturalLess(a.name, b.name);
  });
  return devices;
}

// Compares runs of digits as numbers and other characters as bytes, so "sda2" comes before
// "sda10". Numbers are never converted, so their length cannot overflow anything.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t i0 = i, j0 = j;
      while (i0 < a.size() && a[i0] == '0') ++i0;
      while (j0 < b.size() && b[j0] == '0') ++j0;
      size_t i1 = i0, j1 = j0;
      while (i1 < a.size() && digit(a[i1])) ++i1;
      while (j1 < b.size() && digit(b[j1])) ++j1;
      // With leading zeros skipped, the longer run is the larger number; runs of equal length
      // compare digit by digit.
      if (i1 - i0 != j1 - j0) return i1 - i0 < j1 - j0;
      int c = a.compare(i0, i1 - i0, b, j0, j1 - j0);
      if (c != 0) return c < 0;
      i = i1;
      j = j1;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  // One name has run out: the one with less left comes first, so "sda" precedes "sda1". "a01" and
  // "a1" both end here and count as equal.
  return (a.size() - i) < (b.size() - j);
}

std::optional<std::string> KernelNameOfDevice(int64_t major, int64_t minor, const std::string& sysRoot) {
  if (major < 0 || minor < 0) return std::nullopt;
  // dev/block holds links named "major:minor"; the last part of the resolved path is the kernel
  // name.
  auto resolved = RealPath(sysRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
  if (!resolved) return std::nullopt;
  std::string name = BaseName(*resolved);
  if (!device::IsKernelDeviceName(name)) return std::nullopt;
  return name;
}

std::string DeviceProtocol(const BlockDevice& device) {
  const std::string& p = device.sysPath;
  // Order matters: USB and ATA disks also have "/host" and "/target" in their paths, so the SCSI
  // test must come last.
  if (device.usb) return "USB";
  if (device.isLoop) return "Loop";
  if (StartsWith(device.wholeName, "nvme")) return "PCI-Express";
  if (p.find("/virtio") != std::string::npos) return "Virtio";
  if (p.find("/ata") != std::string::npos) return "SATA";
  if (p.find("/host") != std::string::npos && p.find("/target") != std::string::npos) return "SCSI";
  return "";
}

}  // namespace tovrel::disks
