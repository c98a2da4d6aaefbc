#include "platform/system/UserIdentity.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tovrel::sys {
namespace {

thread_local std::optional<UserAccount> t_writer;
thread_local std::vector<gid_t> t_writerGroups;
std::atomic<unsigned long> g_syncs{0};

// setfsuid answers the previous value; an invalid id changes nothing.
uid_t CurrentFsUid() { return uid_t(::setfsuid(uid_t(-1))); }
gid_t CurrentFsGid() { return gid_t(::setfsgid(gid_t(-1))); }

// glibc's setgroups changes every thread of the process; the system call itself
// changes only the caller.
int SetThreadGroups(const std::vector<gid_t>& groups) {
  return int(::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()));
}

// The capability sets of the calling thread (pid 0: this thread alone).
bool GetThreadCaps(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetThreadEffective(const uint32_t (&effective)[2]) {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (!GetThreadCaps(data)) return false;
  for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) data[i].effective = effective[i];
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

std::vector<gid_t> GroupsOf(const UserAccount& user) {
  if (user.idOnly) return {};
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

UserIdentity::UserIdentity(const UserAccount& user) {
  // Nothing to switch (see Switch): the groups are not even looked up.
  if (CurrentFsUid() == user.uid || ::geteuid() != 0 || user.noWriter) {
    Switch(user, {});
    return;
  }
  Switch(user, GroupsOf(user));
}

UserIdentity::UserIdentity(const UserAccount& user, const std::vector<gid_t>& groups) { Switch(user, groups); }

void UserIdentity::Switch(const UserAccount& user, const std::vector<gid_t>& groups) {
  if (::geteuid() != 0) {
    // A process without root writes with its own rights whatever it is asked.
    m_active = true;
    return;
  }
  // Root never writes in a user's place.
  if (user.noWriter) return;
  const uid_t current = CurrentFsUid();
  // Already the user (a guard further out switched, or the user is root).
  if (current == user.uid) {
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
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
  if (!GetThreadCaps(caps)) return;
  m_oldEffective[0] = caps[0].effective;
  m_oldEffective[1] = caps[1].effective;
  m_switched = true;
  // Groups and group first: changing them needs the capabilities the uid switch drops.
  if (SetThreadGroups(groups) != 0) return;
  ::setfsgid(user.gid);
  ::setfsuid(user.uid);
  if (CurrentFsUid() != user.uid || CurrentFsGid() != user.gid) return;
  // Then the rest of root's rights (CAP_SYS_RESOURCE above all: quotas and reserved
  // blocks), last, since the switches above need them.
  m_capsDropped = SetThreadEffective({0, 0});
  m_active = m_capsDropped;
}

UserIdentity::~UserIdentity() {
  if (!m_switched) return;
  const int saved = errno;
  // Rights first: the switches back need them. The file-system capabilities return
  // with fsuid 0.
  if (m_capsDropped) SetThreadEffective(m_oldEffective);
  ::setfsuid(m_oldUid);
  ::setfsgid(m_oldGid);
  SetThreadGroups(m_oldGroups);
  errno = saved;
}

const UserAccount* CurrentWriter() { return t_writer ? &*t_writer : nullptr; }

WriterScope::WriterScope(std::optional<UserAccount> user)
    : m_previous(std::move(t_writer)), m_previousGroups(std::move(t_writerGroups)) {
  t_writerGroups = user && ::geteuid() == 0 && !user->noWriter ? GroupsOf(*user) : std::vector<gid_t>{};
  t_writer = std::move(user);
}

WriterScope::~WriterScope() {
  t_writer = std::move(m_previous);
  t_writerGroups = std::move(m_previousGroups);
}

ActAsWriter::ActAsWriter() {
  if (t_writer) m_as.emplace(*t_writer, t_writerGroups);
}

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
