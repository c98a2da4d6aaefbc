/*
 * Reads the kernel's mount table and works out which block device each mount belongs to.
 * ReadMountInfo loads the text and ParseMountInfo turns it into entries; DeviceMountPoints then
 * reduces these to one mount per device, with MountDeviceName supplying the kernel name. A file
 * that can't be opened or a malformed line yields fewer entries, not an error. PathSpace stands
 * apart and asks a mounted file system for its sizes.
 */
#include "platform/disks/MountTable.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/device/Device.h"

namespace tovrel::disks {

namespace {

// mountinfo of a busy machine is a few hundred KiB at most.
constexpr size_t kMaxMountInfo = 16 * 1024 * 1024;

bool ParseInt(std::string_view text, int64_t& out) {
  // Eighteen digits always fit in an int64_t, so the loop needs no overflow check. Signs and
  // blanks are refused, and out is left alone on failure.
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Runs of blanks produce no empty fields. The views point into the caller's text, which must
// outlive them.
std::vector<std::string_view> SplitBlanks(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace

std::string UnescapeMountField(std::string_view field) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i >= 4 && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      // The kernel writes a blank in a path as \040: 0 * 64 + 4 * 8 + 0 = 32. Sequences that give
      // 0 or more than 255 are kept as written.
      const int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (v > 0 && v < 256) {
        out += static_cast<char>(v);
        // Skips the three digits; the loop's own step moves past the backslash.
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> entries;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;

    // id parent major:minor root mountpoint options [optional fields...] - fstype source superoptions
    auto f = SplitBlanks(line);
    // Six fixed fields, the dash and three fields after it make ten, the least a line has when it
    // carries no optional fields.
    if (f.size() < 10) continue;
    // The number of optional fields varies, so the dash has to be searched for. In "40 30 8:1 /
    // /data rw shared:5 - ext4 /dev/sda1 rw" it is field 7, which puts the type at 8 and the
    // source at 9.
    size_t sep = 6;
    while (sep < f.size() && f[sep] != "-") ++sep;
    if (sep + 2 >= f.size()) continue;
    MountEntry e;
    auto colon = f[2].find(':');
    if (colon == std::string_view::npos) continue;
    if (!ParseInt(f[0], e.mountId) || !ParseInt(f[1], e.parentId) || !ParseInt(f[2].substr(0, colon), e.major) ||
        !ParseInt(f[2].substr(colon + 1), e.minor))
      continue;
    // Unescaping comes after the split; done earlier, a blank inside a path would break the field
    // in two.
    e.root = UnescapeMountField(f[3]);
    e.mountPoint = UnescapeMountField(f[4]);
    e.fsType = UnescapeMountField(f[sep + 1]);
    e.source = UnescapeMountField(f[sep + 2]);
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<MountEntry> ReadMountInfo(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[65536];
  while (text.size() < kMaxMountInfo) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried; another error ends the loop, and what was read so far is
    // still parsed.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ParseMountInfo(text);
}

std::optional<std::string> MountDeviceName(const MountEntry& entry, const std::string& sysRoot) {
  // Major 0 marks an anonymous device number with no block device behind it.
  if (entry.major > 0) {
    if (auto name = KernelNameOfDevice(entry.major, entry.minor, sysRoot)) return name;
  }
  // Some file systems (FUSE ones such as ntfs-3g or exfat-fuse) carry an anonymous
  // device number; their source names the device.
  if (entry.source.rfind("/dev/", 0) == 0) {
    char buf[PATH_MAX];
    // Resolves links such as those under /dev/disk/by-uuid to the real node; if that fails, the
    // source is used as written.
    std::string path = ::realpath(entry.source.c_str(), buf) ? std::string(buf) : entry.source;
    if (path.rfind("/dev/", 0) == 0) {
      std::string name = path.substr(5);
      if (device::IsKernelDeviceName(name)) return name;
    }
  }
  return std::nullopt;
}

std::map<std::string, DeviceMount> DeviceMountPoints(const std::vector<MountEntry>& entries,
                                                     const std::string& sysRoot) {
  std::map<std::string, DeviceMount> points;
  for (const auto& e : entries) {
    // Bind mounts of a subfolder show a root other than "/" and don't count as the device's own
    // mount point.
    if (e.root != "/") continue;
    auto name = MountDeviceName(e, sysRoot);
    if (!name) continue;
    points.emplace(*name, DeviceMount{e.mountPoint, e.fsType});  // the first mount wins
  }
  return points;
}

std::optional<SpaceInfo> PathSpace(const std::string& path) {
  struct statvfs st {};
  if (path.empty() || ::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // The block counts are in units of f_frsize; f_bsize stands in when that is zero.
  const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  SpaceInfo info;
  info.freeBytes = unit * static_cast<uint64_t>(st.f_bfree);
  // Leaves out the blocks reserved for privileged users, which freeBytes includes.
  info.availableBytes = unit * static_cast<uint64_t>(st.f_bavail);
  info.totalBytes = unit * static_cast<uint64_t>(st.f_blocks);
  return info;
}

}  // namespace tovrel::disks
