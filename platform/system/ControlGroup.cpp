#include "platform/system/ControlGroup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/system/MountInfo.h"
#include "platform/system/StepFailure.h"

namespace tovrel::sys {
namespace {

using detail::Fail;
using detail::FailErrno;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether the comma- or space-separated `list` names `word`.
bool Names(const std::string& list, const std::string& word) {
  size_t from = 0;
  while (from <= list.size()) {
    const size_t end = std::min(list.find_first_of(", \n", from), list.size());
    if (list.compare(from, end - from, word) == 0) return true;
    from = end + 1;
  }
  return false;
}

// A mounted hierarchy: where it is, which group is at its top, and for cgroup v1 the
// controllers it holds.
struct Hierarchy {
  std::string point, root, options;
  bool unified = false;
};

std::vector<Hierarchy> Hierarchies(const std::string& mountinfo) {
  std::vector<Hierarchy> found;
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
    std::string id, parent, device, root, point, type, source, options;
    if (!(head >> id >> parent >> device >> root >> point) || !(tail >> type >> source >> options)) continue;
    if (type != "cgroup" && type != "cgroup2") continue;
    found.push_back({detail::Unescaped(point), detail::Unescaped(root), options, type == "cgroup2"});
  }
  return found;
}

// The folder of the group `path` (as /proc/self/cgroup names it) in `hierarchy`; empty
// when that group is not below the hierarchy's mounted top.
std::string FolderOf(const Hierarchy& hierarchy, const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  std::string below = path;
  if (hierarchy.root != "/") {
    if (path != hierarchy.root && path.rfind(hierarchy.root + "/", 0) != 0) return {};
    below = path.substr(hierarchy.root.size());
  }
  if (below.find("/..") != std::string::npos) return {};
  return below == "/" || below.empty() ? hierarchy.point : hierarchy.point + below;
}

// The group of this process in `hierarchy`, from the lines of /proc/self/cgroup
// (ID:CONTROLLERS:PATH; cgroup v2's is 0::PATH); empty when none.
std::string OwnGroup(const Hierarchy& hierarchy, const std::string& memberships) {
  std::istringstream lines(memberships);
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
    if (hierarchy.unified ? controllers.empty()
                          : (Names(controllers, "pids") && Names(hierarchy.options, "pids")) ||
                                (Names(controllers, "memory") && Names(hierarchy.options, "memory")))
      return path;
  }
  return {};
}

bool WriteValue(const std::string& path, const std::string& value, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return FailErrno(error, "open " + path);
  const bool written = ::write(fd, value.data(), value.size()) == ssize_t(value.size());
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return written || FailErrno(error, "write " + value + " to " + path);
}

}  // namespace

std::vector<GroupPlace> GroupPlaces(const std::string& mountinfo, const std::string& memberships) {
  std::vector<GroupPlace> places;
  for (const Hierarchy& hierarchy : Hierarchies(mountinfo)) {
    const std::string own = FolderOf(hierarchy, OwnGroup(hierarchy, memberships));
    if (own.empty()) continue;
    if (!hierarchy.unified) {
      GroupPlace place{own, false, Names(hierarchy.options, "pids"), Names(hierarchy.options, "memory")};
      if (place.tasks || place.memory) places.push_back(place);
      continue;
    }
    // Up from this process's group to the top: the deepest that hands both controllers
    // to its children, else the deepest that hands one.
    GroupPlace best;
    for (std::string at = own;; at = at.substr(0, at.rfind('/'))) {
      const std::string handed = ReadText(at + "/cgroup.subtree_control");
      const GroupPlace place{at, true, Names(handed, "pids"), Names(handed, "memory")};
      if (place.tasks && place.memory) {
        best = place;
        break;
      }
      if (best.folder.empty() && (place.tasks || place.memory)) best = place;
      if (at.size() <= hierarchy.point.size() || at.rfind('/') == std::string::npos) break;
    }
    if (!best.folder.empty()) places.push_back(best);
  }
  return places;
}

std::string ControlGroup::UniqueName(const std::string& prefix) {
  timespec now {};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return prefix + std::to_string(::getpid()) + "-" + std::to_string(uint64_t(now.tv_sec) * 1000000000 + uint64_t(now.tv_nsec));
}

ControlGroup ControlGroup::Named(const std::string& name) {
  return Named(GroupPlaces(ReadText("/proc/self/mountinfo"), ReadText("/proc/self/cgroup")), name);
}

ControlGroup ControlGroup::Named(const std::vector<GroupPlace>& places, const std::string& name) {
  ControlGroup group;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return group;
  for (const GroupPlace& place : places) {
    group.m_folders.push_back(place.folder + "/" + name);
    group.m_places.push_back(place);
  }
  return group;
}

ControlGroup::ControlGroup(ControlGroup&& other) noexcept
    : m_folders(std::move(other.m_folders)),
      m_places(std::move(other.m_places)),
      m_tasks(other.m_tasks),
      m_memory(other.m_memory),
      m_remover(std::exchange(other.m_remover, -1)) {}

ControlGroup& ControlGroup::operator=(ControlGroup&& other) noexcept {
  if (this == &other) return *this;
  if (m_remover >= 0) ::close(m_remover);
  m_folders = std::move(other.m_folders);
  m_places = std::move(other.m_places);
  m_tasks = other.m_tasks;
  m_memory = other.m_memory;
  m_remover = std::exchange(other.m_remover, -1);
  return *this;
}

ControlGroup::~ControlGroup() {
  if (m_remover >= 0) ::close(m_remover);
}

bool ControlGroup::Make(const GroupBounds& bounds, std::string* error) {
  std::vector<std::string> made;
  std::vector<GroupPlace> places;
  m_tasks = m_memory = false;
  if (m_places.empty()) Fail(error, "no hierarchy holds the pids or memory controller for this process");
  for (size_t i = 0; i < m_places.size() && i < m_folders.size(); ++i) {
    const GroupPlace& place = m_places[i];
    const std::string& folder = m_folders[i];
    // One there already is another's: it is neither taken nor removed.
    if (::mkdir(folder.c_str(), 0755) != 0) {
      FailErrno(error, "make the control group " + folder);
      continue;
    }
    // Its remover removes it, having been told; one that cannot be told has ended.
    const uint32_t index = uint32_t(i);
    if (m_remover >= 0 && ::send(m_remover, &index, sizeof index, MSG_NOSIGNAL) != ssize_t(sizeof index)) {
      FailErrno(error, "tell the control group's remover of " + folder);
      ::rmdir(folder.c_str());
      continue;
    }
    const std::string memory = place.unified ? "/memory.max" : "/memory.limit_in_bytes";
    if ((place.tasks && !WriteValue(folder + "/pids.max", std::to_string(bounds.tasks), error)) ||
        (place.memory && !WriteValue(folder + memory, std::to_string(bounds.memory), error))) {
      ::rmdir(folder.c_str());
      continue;
    }
    // Swapped out, the group's memory would be bounded no more (where swap is counted).
    if (place.memory && place.unified) (void)WriteValue(folder + "/memory.swap.max", "0", nullptr);
    made.push_back(folder);
    places.push_back(place);
    m_tasks |= place.tasks;
    m_memory |= place.memory;
  }
  m_folders = std::move(made);
  m_places = std::move(places);
  if (m_remover >= 0) {
    ::close(m_remover);
    m_remover = -1;
  }
  return !m_folders.empty();
}

ControlGroup ControlGroup::Of(pid_t pid) {
  ControlGroup group;
  const std::string memberships = ReadText("/proc/" + std::to_string(pid) + "/cgroup");
  for (const Hierarchy& hierarchy : Hierarchies(ReadText("/proc/self/mountinfo"))) {
    const bool tasks = Names(hierarchy.options, "pids"), memory = Names(hierarchy.options, "memory");
    if (!hierarchy.unified && !tasks && !memory) continue;
    const std::string folder = FolderOf(hierarchy, OwnGroup(hierarchy, memberships));
    if (folder.empty()) continue;
    if (hierarchy.unified) {
      const std::string controllers = ReadText(folder + "/cgroup.controllers");
      if (!Names(controllers, "pids") && !Names(controllers, "memory")) continue;
      group.m_tasks |= Names(controllers, "pids");
      group.m_memory |= Names(controllers, "memory");
    } else {
      group.m_tasks |= tasks;
      group.m_memory |= memory;
    }
    group.m_folders.push_back(folder);
  }
  return group;
}

bool ControlGroup::Join(std::string* error, bool* stranded) const {
  if (stranded) *stranded = false;
  // Where the process is now in the hierarchy of each folder, to go back to.
  const std::vector<Hierarchy> hierarchies = Hierarchies(ReadText("/proc/self/mountinfo"));
  const std::string memberships = ReadText("/proc/self/cgroup");
  std::vector<std::string> back;
  for (const std::string& folder : m_folders) {
    const Hierarchy* holder = nullptr;
    for (const Hierarchy& hierarchy : hierarchies)
      if ((folder.rfind(hierarchy.point + "/", 0) == 0) && (!holder || hierarchy.point.size() > holder->point.size()))
        holder = &hierarchy;
    back.push_back(holder ? FolderOf(*holder, OwnGroup(*holder, memberships)) : std::string());
  }
  for (size_t i = 0; i < m_folders.size(); ++i) {
    if (WriteValue(m_folders[i] + "/cgroup.procs", "0", error)) continue;
    for (size_t j = 0; j < i; ++j)
      if ((back[j].empty() || !WriteValue(back[j] + "/cgroup.procs", "0", nullptr)) && stranded) *stranded = true;
    return false;
  }
  return true;
}

namespace {

// Removes `folder` once the tasks in it have ended, however long that takes: a task held
// in an uninterruptible read of a failing disk ends only when the read does. `eventsFile` is
// the folder's cgroup.events, named by the caller: nothing is allocated here until a
// failure is told, so that a process forked from one with other threads may call it.
bool RemoveOnceEmpty(const std::string& folder, const std::string& eventsFile, std::string* error) {
  // cgroup v2's notice of a change to the group's tasks (its "populated" line), polled
  // for POLLPRI once read; v1 has none.
  const int events = ::open(eventsFile.c_str(), O_RDONLY | O_CLOEXEC);
  int pause = 10;  // milliseconds
  bool removed = false;
  for (;;) {
    char text[128];
    if (events >= 0) (void)!::pread(events, text, sizeof text, 0);
    if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) {
      removed = true;
      break;
    }
    if (errno != EBUSY && errno != EINTR) {
      FailErrno(error, "remove the control group " + folder);
      break;
    }
    if (events >= 0) {
      pollfd changed{events, POLLPRI, 0};
      (void)::poll(&changed, 1, pause);
    } else {
      const timespec wait{pause / 1000, long(pause % 1000) * 1000000};
      (void)::nanosleep(&wait, nullptr);
    }
    pause = std::min(pause * 2, 1000);
  }
  if (events >= 0) ::close(events);
  return removed;
}

// Closes every descriptor of this process but those of `kept`.
void CloseAllBut(std::array<int, 3> kept) {
  std::sort(kept.begin(), kept.end());
  unsigned from = 0;
  for (int fd : kept) {
    if (fd < 0 || unsigned(fd) < from) continue;
    if (unsigned(fd) > from) ::close_range(from, unsigned(fd) - 1, 0);
    from = unsigned(fd) + 1;
  }
  ::close_range(from, ~0U, 0);
}

// The folders a group may have: one for each hierarchy of a controller it takes.
constexpr size_t kMostFolders = 64;

// The indexes of the folders the caller's Make tells through `told`, one bit each, until
// it lets go of it.
uint64_t MadeFolders(int told) {
  uint64_t made = 0;
  for (;;) {
    uint32_t index = 0;
    const ssize_t n = ::recv(told, &index, sizeof index, MSG_WAITALL);
    if (n < 0 && errno == EINTR) continue;
    if (n != ssize_t(sizeof index)) break;
    if (index < kMostFolders) made |= uint64_t(1) << index;
  }
  return made;
}

}  // namespace

bool ControlGroup::Remove(std::string* error) const {
  bool removed = true;
  for (const std::string& folder : m_folders) removed &= RemoveOnceEmpty(folder, folder + "/cgroup.events", error);
  return removed;
}

bool ControlGroup::RemoveWhenEnded(int ended, int nice, int log, std::string* error) {
  if (ended < 0) return Fail(error, "the control group's remover has nothing to wait for");
  if (m_remover >= 0) return Fail(error, "the control group has a remover already");
  if (m_folders.size() > kMostFolders) return Fail(error, "the control group has too many folders");
  // Named now: the remover allocates nothing until it tells a failure (the caller may have
  // other threads, whose locks a forked process never sees released).
  std::vector<std::string> events;
  for (const std::string& folder : m_folders) events.push_back(folder + "/cgroup.events");
  int told[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, told) != 0)
    return FailErrno(error, "start the control group's remover: socketpair");
  const pid_t child = ::fork();
  if (child < 0) {
    const int saved = errno;
    ::close(told[0]);
    ::close(told[1]);
    errno = saved;
    return FailErrno(error, "start the control group's remover: fork");
  }
  if (child == 0) {
    const pid_t remover = ::fork();
    if (remover != 0) std::_Exit(remover > 0 ? 0 : errno);
    // Nothing of the caller's is kept: its session, its working folder, its priority, its
    // descriptors; a failure is told on `log`, even once no one reads it.
    const int end = ::fcntl(ended, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int list = ::fcntl(told[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (end < 0 || list < 0) std::_Exit(4);
    if (log >= 0 && log != STDERR_FILENO) (void)::dup2(log, STDERR_FILENO);
    CloseAllBut({STDERR_FILENO, end, list});
    ::signal(SIGPIPE, SIG_IGN);
    (void)::setsid();
    (void)!::chdir("/");
    // What the caller made, told until its Make is done (or the caller has ended): a
    // folder there before was not made, and is not removed.
    const uint64_t made = MadeFolders(list);
    ::close(list);
    if (made == 0) std::_Exit(0);
    (void)::setpriority(PRIO_PROCESS, 0, nice);
    pollfd ends{end, POLLIN, 0};
    while (::poll(&ends, 1, -1) < 0 && errno == EINTR) {
    }
    std::string why;
    bool removed = true;
    for (size_t i = 0; i < m_folders.size(); ++i)
      if (made & (uint64_t(1) << i)) removed &= RemoveOnceEmpty(m_folders[i], events[i], &why);
    if (removed) std::_Exit(0);
    const std::string text = "control group remover: " + why + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    std::_Exit(3);
  }
  ::close(told[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno == EINTR) continue;
    const int saved = errno;
    ::close(told[0]);
    errno = saved;
    return FailErrno(error, "start the control group's remover: waitpid");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    m_remover = told[0];
    return true;
  }
  ::close(told[0]);
  return Fail(error, std::string("start the control group's remover: fork: ") +
                         (WIFEXITED(status) ? std::strerror(WEXITSTATUS(status)) : "the first child was killed"));
}

}  // namespace tovrel::sys
