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
  ControlGroup() = default;
  ControlGroup(ControlGroup&& other) noexcept;
  ControlGroup& operator=(ControlGroup&& other) noexcept;
  ControlGroup(const ControlGroup&) = delete;
  ControlGroup& operator=(const ControlGroup&) = delete;
  ~ControlGroup();

  // A name for a group of this process's that no other process's can have, in this boot
  // or after: `prefix`, the process id and the boot-time clock's reading in nanoseconds
  // (a later process of the same id reads it later).
  static std::string UniqueName(const std::string& prefix);
  // The group `name` in each of GroupPlaces (or each of `places`), not made yet: empty
  // where there is no place.
  static ControlGroup Named(const std::string& name);
  static ControlGroup Named(const std::vector<GroupPlace>& places, const std::string& name);
  // The groups of the process `pid` that bound its tasks and memory (made by Make or not).
  static ControlGroup Of(pid_t pid);

  // Makes the named group's folders (root only), each with the bounds its controllers
  // take, and keeps those made; a folder there already is not taken. Where a remover was
  // started, each folder made is told to it, and one it cannot be told to is not kept.
  // False, with the reason, where none was made; the reason of a folder not made is
  // given either way.
  bool Make(const GroupBounds& bounds, std::string* error = nullptr);

  bool empty() const { return m_folders.empty(); }
  bool boundsTasks() const { return m_tasks; }
  bool boundsMemory() const { return m_memory; }
  const std::vector<std::string>& folders() const { return m_folders; }
  // Moves the calling process (its threads too) into every folder of the group, or into
  // none: where a folder refuses it, it goes back to the groups it was in, and false is
  // returned with the reason. `*stranded` is set where it could not go back (it is then in
  // some of the group's folders only).
  bool Join(std::string* error = nullptr, bool* stranded = nullptr) const;
  // Removes the group's folders, each once the tasks in it have ended, however long that
  // takes (on cgroup v2 woken by its cgroup.events, on v1 retried with a growing pause);
  // a folder that is not there counts as removed. False, with the reason, where one
  // cannot be removed for another cause than its tasks.
  bool Remove(std::string* error = nullptr) const;
  // Starts a process of its own (a grandchild, no child of the caller's, in a session of
  // its own, at the nice value `nice`, in "/", holding only `ended` and `log` as its
  // standard error once Make has told it what it made) that removes the folders Make
  // made, and no other, once `ended` (a pidfd) is readable, and writes why on `log` where
  // that fails: a descriptor that outlives the caller's standard error, or the caller's
  // own (-1). Call before Make, as root, so that every folder made goes; one Make alone
  // tells it. False, with the reason, where it cannot be started.
  bool RemoveWhenEnded(int ended, int nice, int log = -1, std::string* error = nullptr);

 private:
  std::vector<std::string> m_folders;
  std::vector<GroupPlace> m_places;  // of each folder, for Make
  bool m_tasks = false, m_memory = false;
  int m_remover = -1;  // where Make tells the remover the index of each folder it made
};

}  // namespace tovrel::sys
