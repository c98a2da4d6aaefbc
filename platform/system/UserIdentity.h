#pragma once
// Acting on a user's files with that user's rights. The program runs as root; what it
// writes, makes or removes in a folder the user chose or owns is done by a thread
// whose file-system identity (fsuid, fsgid and supplementary groups) is the user's, so
// the kernel applies the user's own permissions to every path it walks and every file
// it makes belongs to the user from the start. The switch is per thread (the raw
// system calls, never glibc's process-wide setgroups) and undone when the guard goes.
#include <sys/types.h>

#include <optional>
#include <vector>

#include "platform/system/ConsoleUser.h"

namespace tovrel::sys {

class UserIdentity {
 public:
  // Switches the calling thread to `user`. A process that is not root, or a user that
  // is root, needs no switch: active() is then true and nothing changes.
  explicit UserIdentity(const UserAccount& user);
  ~UserIdentity();
  UserIdentity(const UserIdentity&) = delete;
  UserIdentity& operator=(const UserIdentity&) = delete;

  // The thread now acts with the user's rights (false: the switch failed, and the
  // caller must not write).
  bool active() const { return m_active; }

 private:
  bool m_switched = false;
  bool m_active = false;
  uid_t m_oldUid = 0;
  gid_t m_oldGid = 0;
  std::vector<gid_t> m_oldGroups;
};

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
};

// Counts fsync calls made on saved files (tests see that a save reached the disk).
unsigned long SavedFileSyncs();
// fsync(fd), counted.
int SyncSavedFile(int fd);

}  // namespace tovrel::sys
