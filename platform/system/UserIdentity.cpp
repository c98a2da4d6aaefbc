#include "platform/system/UserIdentity.h"

#include <grp.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tovrel::sys {
namespace {

thread_local std::optional<UserAccount> t_writer;
std::atomic<unsigned long> g_syncs{0};

// setfsuid answers the previous value; an invalid id changes nothing.
uid_t CurrentFsUid() { return uid_t(::setfsuid(uid_t(-1))); }
gid_t CurrentFsGid() { return gid_t(::setfsgid(gid_t(-1))); }

// glibc's setgroups changes every thread of the process; the system call itself
// changes only the caller.
int SetThreadGroups(const std::vector<gid_t>& groups) {
  return int(::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()));
}

std::vector<gid_t> GroupsOf(const UserAccount& user) {
  std::vector<gid_t> groups;
  if (user.name.empty()) return {user.gid};
  int count = 32;
  for (int tries = 0; tries < 4; ++tries) {
    groups.resize(size_t(count));
    const int want = count;
    if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) >= 0) {
      groups.resize(size_t(count));
      return groups;
    }
    if (count <= want) count = want * 2;
  }
  return {user.gid};
}

}  // namespace

UserIdentity::UserIdentity(const UserAccount& user) {
  const uid_t current = CurrentFsUid();
  // Already the user, or a process without root, which writes with its own rights.
  if (current == user.uid || ::geteuid() != 0) {
    m_active = true;
    return;
  }
  m_oldUid = current;
  m_oldGid = CurrentFsGid();
  const int n = ::getgroups(0, nullptr);
  if (n >= 0) {
    m_oldGroups.resize(size_t(n));
    if (::getgroups(n, m_oldGroups.data()) != n) m_oldGroups.clear();
  }
  m_switched = true;
  // Groups and group first: changing them needs the capabilities the uid switch drops.
  if (SetThreadGroups(GroupsOf(user)) != 0) return;
  ::setfsgid(user.gid);
  ::setfsuid(user.uid);
  m_active = CurrentFsUid() == user.uid && CurrentFsGid() == user.gid;
}

UserIdentity::~UserIdentity() {
  if (!m_switched) return;
  const int saved = errno;
  // Back to root first: the file-system capabilities return with fsuid 0.
  ::setfsuid(m_oldUid);
  ::setfsgid(m_oldGid);
  SetThreadGroups(m_oldGroups);
  errno = saved;
}

const UserAccount* CurrentWriter() { return t_writer ? &*t_writer : nullptr; }

WriterScope::WriterScope(std::optional<UserAccount> user) : m_previous(std::move(t_writer)) {
  t_writer = std::move(user);
}

WriterScope::~WriterScope() { t_writer = std::move(m_previous); }

unsigned long SavedFileSyncs() { return g_syncs.load(); }

int SyncSavedFile(int fd) {
  g_syncs.fetch_add(1);
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace tovrel::sys
