// tovrel-probe disks [--watch] [--seconds N]: the disks the disk layer offers, one
// JSON object per line (description keys, ReadState, WholeBSDName); with --watch,
// then every appearance, disappearance, mount and unmount as it happens.
#include <poll.h>

#include <chrono>
#include <cstdio>

#include "platform/disks/DiskMonitor.h"
#include "platform/disks/MountTable.h"
#include "platform/disks/ReadState.h"
#include "tools/probe/Probe.h"

namespace tovrel::probe {

namespace {

// Linux has no System Integrity Protection.
constexpr bool kProtectionEnabled = false;

// An appearance starts from the event's full description; the other types start from an empty one
// and carry only the keys that say what changed. The event key is added only on request, so a
// plain listing has none.
std::string EventLine(const disks::DiskEvent& event, bool withEventName) {
  disks::DiskDescription d;
  switch (event.type) {
    case disks::DiskEvent::Type::Appeared: {
      d = event.description;
      const std::string kind = disks::DescriptionText(d, "DAVolumeKind").value_or("");
      d["ReadState"] = static_cast<int64_t>(disks::RawReadState(event.name, kind, kProtectionEnabled));
      // Left out for an entry that is itself the whole disk.
      if (event.wholeName != event.name) d["WholeBSDName"] = event.wholeName;
      break;
    }
    case disks::DiskEvent::Type::Disappeared:
      d["DAMediaBSDName"] = event.name;
      break;
    case disks::DiskEvent::Type::Mounted:
      d["DAMediaBSDName"] = event.name;
      d["DAVolumePath"] = event.mountPoint;
      d["RootDir"] = event.mountPoint + "/";
      // The key is absent when the space query gives no answer.
      if (auto space = disks::PathSpace(event.mountPoint)) d["MediaFreeSize"] = space->freeBytes;
      break;
    case disks::DiskEvent::Type::Unmounted:
      d["DAMediaBSDName"] = event.name;
      d["DAVolumePath"] = event.mountPoint;
      break;
  }
  if (withEventName) d["event"] = std::string(disks::DiskEventTypeName(event.type));
  return disks::DescriptionJson(d);
}

void Print(const std::vector<disks::DiskEvent>& events, bool withEventName) {
  for (const auto& e : events) std::printf("%s\n", EventLine(e, withEventName).c_str());
  // Piped stdout is block buffered, so without the flush a reader would see events late.
  std::fflush(stdout);
}

}  // namespace

int Disks(const Args& args) {
  const bool watch = args.option("watch").has_value();
  uint64_t seconds = 0;
  // Zero, also the value without the option, means no time limit. A bare --seconds arrives as "1"
  // and so watches for one second.
  if (auto s = args.option("seconds"); s && !ParseU64(*s, seconds)) {
    std::fprintf(stderr, "--seconds takes a whole number\n");
    return kExitUsage;
  }

  disks::DiskMonitor monitor;
  if (watch) monitor.Open();
  Print(monitor.Start(), watch);
  if (!watch) return kExitOk;

  if (monitor.UeventFd() < 0) std::fprintf(stderr, "no uevent socket; polling every second\n");
  // Whatever changes from here on is reported as it happens.
  std::fprintf(stderr, "watching\n");
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int timeoutMs = 1000;
    if (seconds) {
      // The cast truncates, so less than a millisecond left counts as 0 and ends the watch. With
      // 2500 ms left poll waits 1000, with 300 left it waits 300.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (left.count() < timeoutMs) timeoutMs = static_cast<int>(left.count());
    }
    // poll skips a negative descriptor and leaves its revents 0. The kernel signals a changed
    // mount table with POLLPRI and POLLERR, not POLLIN.
    pollfd fds[2] = {{monitor.UeventFd(), POLLIN, 0}, {monitor.MountInfoFd(), POLLPRI, 0}};
    int n = ::poll(fds, 2, timeoutMs);
    // After an interrupted wait revents is not usable; the next pass checks the deadline again.
    if (n < 0) continue;
    // Without the socket every wakeup, timeout or mount change, leads to a full rescan in place of
    // both handlers.
    if (monitor.UeventFd() < 0) {
      Print(monitor.Rescan(), true);
      continue;
    }
    if (fds[1].revents & (POLLPRI | POLLERR)) Print(monitor.HandleMountInfoChange(), true);
    if (fds[0].revents & POLLIN) Print(monitor.HandleUevents(), true);
  }
  return kExitOk;
}

}  // namespace tovrel::probe
