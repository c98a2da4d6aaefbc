#pragma once
// A control group of a helper's own, which bounds its tasks (threads and processes) and
// its memory, the kernel's memory it holds included (stacks, descriptors, buffers), apart
// from the user whose identity it takes. Made as root in every hierarchy that holds the
// tasks or the memory controller: cgroup v2's one (the whole tree at /sys/fs/cgroup), or
// cgroup v1's own hierarchies of "pids" and "memory" (a hybrid layout), whichever are
// mounted, as /proc/self/mountinfo and /proc/self/cgroup give them.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovrel::sys {

struct GroupBounds {
  uint64_t tasks = 0;   // threads and processes at once
  uint64_t memory = 0;  // bytes, the kernel's memory for the group included
};

// A folder a group is made in, and which of the bounds it takes.
struct GroupPlace {
  std::string folder;
  bool unified = false;  // cgroup v2
  bool tasks = false;
  bool memory = false;
};

// Where a group of this process's own is made, from `mountinfo` and `memberships` (the
// texts of /proc/self/mountinfo and /proc/self/cgroup): in cgroup v1, inside this process's
// group of each hierarchy of "pids" or "memory"; in cgroup v2, inside the deepest group at
// or above this process's that hands its children the memory and tasks controllers
// (cgroup.subtree_control), as a group with processes of its own cannot. None where
// neither controller is to be had.
std::vector<GroupPlace> GroupPlaces(const std::string& mountinfo, const std::string& memberships);

class ControlGroup {
 public:
  // Makes the group `name` in each of GroupPlaces (root only), each with the bounds its
  // controllers take. Empty, with the reason, when none is made.
  static ControlGroup Make(const std::string& name, const GroupBounds& bounds, std::string* error = nullptr);
  // The groups of the process `pid` that bound its tasks and memory (made by Make or not).
  static ControlGroup Of(pid_t pid);

  bool empty() const { return m_folders.empty(); }
  bool boundsTasks() const { return m_tasks; }
  bool boundsMemory() const { return m_memory; }
  const std::vector<std::string>& folders() const { return m_folders; }
  // Moves the calling process (its threads too) into every folder of the group.
  bool Join(std::string* error = nullptr) const;
  // Removes the group's folders once the tasks in them have ended (waiting at most about
  // ten seconds for them to end).
  bool Remove() const;

 private:
  std::vector<std::string> m_folders;
  bool m_tasks = false, m_memory = false;
};

}  // namespace tovrel::sys
