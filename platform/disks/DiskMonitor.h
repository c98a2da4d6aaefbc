#pragma once
// Disk change monitoring without a udev daemon: the kernel's uevents from a
// NETLINK_KOBJECT_UEVENT socket, and mount changes from /proc/self/mountinfo
// (POLLPRI). The monitor owns the two descriptors; its owner polls them (a Qt loop
// or a plain poll()) and calls the handlers, which answer the events to report.
#include <map>
#include <string>
#include <vector>

#include "platform/disks/DiskDiscovery.h"
#include "platform/disks/MountTable.h"

namespace tovrel::disks {

struct DiskEvent {
  enum class Type { Appeared, Disappeared, Mounted, Unmounted };
  Type type = Type::Appeared;
  std::string name;             // kernel name (Appeared, Disappeared, Mounted)
  std::string wholeName;        // Appeared: the whole disk's kernel name
  DiskDescription description;  // Appeared
  std::string mountPoint;       // Mounted, Unmounted
};

const char* DiskEventTypeName(DiskEvent::Type type);

struct DiskMonitorOptions {
  std::string sysRoot = kSysRoot;
  std::string mountInfoPath = kMountInfoPath;
  VolumeProber prober = ProbeVolume;
};

class DiskMonitor {
 public:
  DiskMonitor();
  explicit DiskMonitor(DiskMonitorOptions options);
  ~DiskMonitor();
  DiskMonitor(const DiskMonitor&) = delete;
  DiskMonitor& operator=(const DiskMonitor&) = delete;

  // Opens the uevent socket and the mount table for watching. Either may fail (a
  // sandbox without netlink); the owner then polls Rescan() on a timer.
  void Open();
  int UeventFd() const { return m_ueventFd; }        // readable when uevents wait
  int MountInfoFd() const { return m_mountInfoFd; }  // POLLPRI when the mount table changed

  // Every disk present now, as Appeared events, and the mount table as it is.
  std::vector<DiskEvent> Start();
  // Drains the uevent socket; when a block device changed, rescans the disks.
  std::vector<DiskEvent> HandleUevents();
  // Re-reads the mount table and reports mounts and unmounts since the last read,
  // then rescans the disks (a file system made since is seen at its first mount).
  std::vector<DiskEvent> HandleMountInfoChange();
  // Both rescans, unconditionally (timer fallback and tests).
  std::vector<DiskEvent> Rescan();

 private:
  struct Known {
    std::string wholeName;
    std::string signature;  // what must stay the same for the disk to stay the same
  };
  std::vector<DiskEvent> RescanDisks();
  std::vector<DiskEvent> RescanMounts();

  DiskMonitorOptions m_options;
  int m_ueventFd = -1;
  int m_mountInfoFd = -1;
  std::map<std::string, Known> m_known;               // reported disks by kernel name
  std::vector<std::string> m_order;                   // reported disks in order of appearance
  std::map<std::string, DeviceMount> m_mounts;        // kernel name → mount
};

}  // namespace tovrel::disks
