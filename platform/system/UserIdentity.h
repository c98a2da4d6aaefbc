#pragma once
// Acting on a user's files with that user's rights. The program runs as root; what it
// writes, makes or removes in a folder the user chose or owns is done by a thread
// whose file-system identity (fsuid, fsgid and supplementary groups) is the user's, so
// the kernel applies the user's own permissions to every path it walks and every file
// it makes belongs to the user from the start. While switched, the thread also holds no
// capability in its effective set, so the user's quotas and the file system's reserve
// for root apply to what it writes as they would to the user. The switch is per thread
// (the raw system calls, never glibc's process-wide setgroups or libcap's process view)
// and undone when the guard goes.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/system/ConsoleUser.h"

namespace tovrel::sys {

class UserIdentity {
 public:
  // Switches the calling thread to `user`. A process that is not root, or a user that
  // is root, needs no switch: active() is then true and nothing changes. A `noWriter`
  // user is refused in a root process: active() is false and nothing changes.
  explicit UserIdentity(const UserAccount& user);
  // The same with the user's groups looked up already (GroupsOf).
  UserIdentity(const UserAccount& user, const std::vector<gid_t>& groups);
  ~UserIdentity();
  UserIdentity(const UserIdentity&) = delete;
  UserIdentity& operator=(const UserIdentity&) = delete;

  // The thread now acts with the user's rights (false: the switch failed, and the
  // caller must not write).
  bool active() const { return m_active; }

 private:
  void Switch(const UserAccount& user, const std::vector<gid_t>& groups);

  bool m_switched = false;
  bool m_capsDropped = false;
  bool m_active = false;
  uid_t m_oldUid = 0;
  gid_t m_oldGid = 0;
  std::vector<gid_t> m_oldGroups;
  uint32_t m_oldEffective[2] = {};  // the two words of the effective capability set
};

// The groups `user` acts with: its account's groups, none beyond its own for an
// id-only user.
std::vector<gid_t> GroupsOf(const UserAccount& user);

// The user whose rights the saves started on this thread create their files with (the
// engine makes each saved file itself, on the thread that runs the save or on a worker
// it starts, which takes the writer over). Unset: the thread's own identity.
const UserAccount* CurrentWriter();

// Sets CurrentWriter for the calling thread while it lives.
class WriterScope {
 public:
  explicit WriterScope(std::optional<UserAccount> user);
  ~WriterScope();
  WriterScope(const WriterScope&) = delete;
  WriterScope& operator=(const WriterScope&) = delete;

 private:
  std::optional<UserAccount> m_previous;
  std::vector<gid_t> m_previousGroups;
};

// While it lives, the calling thread acts as its CurrentWriter (UserIdentity; nothing
// changes without one): the saves write each piece inside it, so what they write is
// charged to the user. The writer's groups are looked up once per WriterScope.
class ActAsWriter {
 public:
  ActAsWriter();
  ActAsWriter(const ActAsWriter&) = delete;
  ActAsWriter& operator=(const ActAsWriter&) = delete;
  // No writer, or the thread acts as the writer now.
  bool active() const { return !m_as || m_as->active(); }

 private:
  std::optional<UserIdentity> m_as;
};

// Counts fsync calls made on saved files (tests see that a save reached the disk).
unsigned long SavedFileSyncs();
// fsync(fd), counted.
int SyncSavedFile(int fd);

}  // namespace tovrel::sys
