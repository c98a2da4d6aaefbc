#include "platform/system/ControlGroup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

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

ControlGroup ControlGroup::Make(const std::string& name, const GroupBounds& bounds, std::string* error) {
  ControlGroup group;
  const auto places = GroupPlaces(ReadText("/proc/self/mountinfo"), ReadText("/proc/self/cgroup"));
  if (places.empty()) Fail(error, "no hierarchy holds the pids or memory controller for this process");
  for (const GroupPlace& place : places) {
    const std::string folder = place.folder + "/" + name;
    // A folder left by an earlier service of the same process id, once its tasks ended.
    if (::mkdir(folder.c_str(), 0755) != 0 && (errno != EEXIST || ::rmdir(folder.c_str()) != 0 ||
                                               ::mkdir(folder.c_str(), 0755) != 0)) {
      FailErrno(error, "make the control group " + folder);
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
    group.m_folders.push_back(folder);
    group.m_tasks |= place.tasks;
    group.m_memory |= place.memory;
  }
  return group;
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

bool ControlGroup::Join(std::string* error) const {
  for (const std::string& folder : m_folders)
    if (!WriteValue(folder + "/cgroup.procs", "0", error)) return false;
  return true;
}

bool ControlGroup::Remove() const {
  bool removed = true;
  for (const std::string& folder : m_folders) {
    // A group is busy until the last of its tasks has been reaped.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::rmdir(folder.c_str()) != 0 && errno == EBUSY && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    struct stat st {};
    removed &= ::stat(folder.c_str(), &st) != 0;
  }
  return removed;
}

}  // namespace tovrel::sys
