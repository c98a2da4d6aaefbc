#include "platform/disks/DiskMonitor.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/disks/MountTable.h"

namespace tovrel::disks {

namespace {

// The kernel's own uevent multicast group (udev re-broadcasts on group 2).
constexpr unsigned kKernelUeventGroup = 1;
constexpr int kUeventBufferBytes = 4 * 1024 * 1024;

// The description without what changes on its own (appearance time, mount point,
// whether partitions were found yet), with the medium's sequence number: a disk whose
// signature changes went away and came back as another disk. An image attached anew
// under the same loop device is another disk, even when it reads the same as the last.
std::string Signature(const DiskEntry& entry) {
  DiskDescription copy = entry.description;
  copy.erase("DAAppearanceTime");
  copy.erase("DAVolumePath");
  copy.erase("DAMediaLeaf");
  std::string signature = DescriptionJson(copy);
  if (entry.diskSequence) signature += "#" + std::to_string(*entry.diskSequence);
  return signature;
}

// True when the uevent message concerns a block device. Message: "action@devpath\0"
// followed by "KEY=value\0" pairs.
bool IsBlockUevent(const char* data, size_t length) {
  size_t pos = 0;
  while (pos < length) {
    const char* item = data + pos;
    size_t itemLength = strnlen(item, length - pos);
    if (itemLength == 15 && std::memcmp(item, "SUBSYSTEM=block", 15) == 0) return true;
    pos += itemLength + 1;
  }
  return false;
}

}  // namespace

const char* DiskEventTypeName(DiskEvent::Type type) {
  switch (type) {
    case DiskEvent::Type::Appeared: return "appeared";
    case DiskEvent::Type::Disappeared: return "disappeared";
    case DiskEvent::Type::Mounted: return "mounted";
    case DiskEvent::Type::Unmounted: return "unmounted";
  }
  return "?";
}

DiskMonitor::DiskMonitor() : DiskMonitor(DiskMonitorOptions{}) {}

DiskMonitor::DiskMonitor(DiskMonitorOptions options) : m_options(std::move(options)) {}

DiskMonitor::~DiskMonitor() {
  if (m_ueventFd >= 0) ::close(m_ueventFd);
  if (m_mountInfoFd >= 0) ::close(m_mountInfoFd);
}

void DiskMonitor::Open() {
  if (m_ueventFd < 0) {
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd >= 0) {
      // A burst (losetup -P over many partitions) must not overflow the queue;
      // SO_RCVBUFFORCE works for root, SO_RCVBUF is the unprivileged fallback.
      int size = kUeventBufferBytes;
      if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      sockaddr_nl addr{};
      addr.nl_family = AF_NETLINK;
      addr.nl_groups = kKernelUeventGroup;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        m_ueventFd = fd;
      } else {
        ::close(fd);
      }
    }
  }
  if (m_mountInfoFd < 0) m_mountInfoFd = ::open(m_options.mountInfoPath.c_str(), O_RDONLY | O_CLOEXEC);
}

std::vector<DiskEvent> DiskMonitor::Start() {
  m_known.clear();
  m_order.clear();
  m_mounts = DeviceMountPoints(ReadMountInfo(m_options.mountInfoPath), m_options.sysRoot);
  return RescanDisks();
}

std::vector<DiskEvent> DiskMonitor::HandleUevents() {
  bool blockChanged = false;
  bool overflow = false;
  char buffer[8192];
  // Bounded: a flood of events is drained in slices, the rest on the next call.
  for (int i = 0; i < 1024 && m_ueventFd >= 0; ++i) {
    sockaddr_nl from{};
    iovec iov{buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = ::recvmsg(m_ueventFd, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) {
        overflow = true;  // events were lost: rescan anyway
        continue;
      }
      break;
    }
    // Only the kernel (port 0) speaks for devices; anything else is ignored.
    if (from.nl_pid != 0 || (msg.msg_flags & MSG_TRUNC)) continue;
    if (IsBlockUevent(buffer, static_cast<size_t>(n))) blockChanged = true;
  }
  if (!blockChanged && !overflow) return {};
  return RescanDisks();
}

std::vector<DiskEvent> DiskMonitor::HandleMountInfoChange() { return Rescan(); }

std::vector<DiskEvent> DiskMonitor::Rescan() {
  // Disks are rescanned with the mounts: without udev nothing announces a new file
  // system (mkfs), and mounting one is usually the first sign of it.
  auto events = RescanMounts();
  auto disks = RescanDisks();
  events.insert(events.end(), std::make_move_iterator(disks.begin()), std::make_move_iterator(disks.end()));
  return events;
}

std::vector<DiskEvent> DiskMonitor::RescanDisks() {
  std::vector<DiskEvent> events;
  auto present = DiscoverDisks(m_mounts, m_options.sysRoot, m_options.prober);
  std::map<std::string, const DiskEntry*> byName;
  for (const auto& entry : present) byName[entry.name] = &entry;

  // Gone or changed: partitions before their disks, the latest first.
  std::vector<std::string> gone;
  for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
    auto now = byName.find(*it);
    if (now == byName.end() || Signature(*now->second) != m_known[*it].signature ||
        now->second->wholeName != m_known[*it].wholeName)
      gone.push_back(*it);
  }
  for (const auto& name : gone) {
    DiskEvent e;
    e.type = DiskEvent::Type::Disappeared;
    e.name = name;
    events.push_back(std::move(e));
    m_known.erase(name);
    m_order.erase(std::remove(m_order.begin(), m_order.end(), name), m_order.end());
  }
  for (const auto& entry : present) {
    if (m_known.count(entry.name)) continue;
    m_known[entry.name] = {entry.wholeName, Signature(entry)};
    m_order.push_back(entry.name);
    DiskEvent e;
    e.type = DiskEvent::Type::Appeared;
    e.name = entry.name;
    e.wholeName = entry.wholeName;
    e.description = entry.description;
    events.push_back(std::move(e));
  }
  return events;
}

std::vector<DiskEvent> DiskMonitor::RescanMounts() {
  std::vector<DiskEvent> events;
  auto now = DeviceMountPoints(ReadMountInfo(m_options.mountInfoPath), m_options.sysRoot);
  for (const auto& [name, mount] : m_mounts) {
    auto it = now.find(name);
    if (it == now.end() || it->second.path != mount.path) {
      DiskEvent e;
      e.type = DiskEvent::Type::Unmounted;
      e.name = name;
      e.mountPoint = mount.path;
      events.push_back(std::move(e));
    }
  }
  for (const auto& [name, mount] : now) {
    auto it = m_mounts.find(name);
    if (it == m_mounts.end() || it->second.path != mount.path) {
      DiskEvent e;
      e.type = DiskEvent::Type::Mounted;
      e.name = name;
      e.mountPoint = mount.path;
      events.push_back(std::move(e));
    }
  }
  m_mounts = std::move(now);
  return events;
}

}  // namespace tovrel::disks
