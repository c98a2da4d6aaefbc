/*
 * Makes, hands over and deletes files and folders in a user's home through open descriptors, so a
 * name swapped midway cannot redirect a later step. The two creating functions hold a UserIdentity
 * while they walk and create, so the kernel checks the user's own permissions. Handing over and
 * deleting run with the caller's rights. Failures come back as nullopt, -1 or false.
 */
#include "platform/system/UserFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/system/UserIdentity.h"

namespace tovrel::sys {

namespace {

// Each level of RemoveContents keeps one folder descriptor and one stack frame in use, so this
// bounds both.
constexpr int kMaxRemoveDepth = 256;

void GiveTo(int fd, const UserAccount& owner, mode_t mode) {
  // Only root may give a folder away; a process of the owner itself already owns it.
  if (::fchown(fd, owner.uid, owner.gid) != 0 && errno != EPERM) return;
  ::fchmod(fd, mode);
}

// Removes the contents of the open folder `fd`; closes it.
bool RemoveContents(int fd, int depth) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  // Names are gathered before anything is deleted, since readdir need not give a consistent
  // listing of a folder that changes meanwhile.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  bool ok = true;
  const int dfd = ::dirfd(dir);
  for (const auto& name : names) {
    if (::unlinkat(dfd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    // unlink answers EISDIR (Linux) or EPERM (POSIX) for a folder; other errors mean the entry
    // stays, but its siblings are still tried.
    if (errno != EISDIR && errno != EPERM) {
      ok = false;
      continue;
    }
    if (depth >= kMaxRemoveDepth) {
      ok = false;
      continue;
    }
    const int child = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      ok = false;
      continue;
    }
    // The call stands left of && so that an earlier failure does not skip this subtree.
    ok = RemoveContents(child, depth + 1) && ok;
    if (::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
  }
  ::closedir(dir);
  return ok;
}

bool ValidComponent(const std::string& c) { return !c.empty() && c != "." && c != ".."; }

}  // namespace

std::optional<std::string> MakeUserDirectory(const std::string& base, const std::string& relative,
                                              const UserAccount& owner, mode_t mode, bool enforceLast) {
  std::vector<std::string> parts;
  size_t pos = 0;
  // The bound is <= so that a trailing slash yields an empty last part and is refused: "a/b" gives
  // "a" and "b" and stops at pos 4, while "a/" reaches pos 2 and fails, as does an empty string.
  while (pos <= relative.size()) {
    size_t end = relative.find('/', pos);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(pos, end - pos);
    if (!ValidComponent(part)) return std::nullopt;
    parts.push_back(part);
    pos = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  // Made and entered with the owner's rights: the folders are the owner's from the start.
  std::optional<UserIdentity> as(std::in_place, owner);
  if (!as->active()) return std::nullopt;
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string path = base;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool created = ::mkdirat(fd, parts[i].c_str(), mode) == 0;
    if (!created && errno != EEXIST) {
      ::close(fd);
      return std::nullopt;
    }
    // EEXIST above may stand for a link or a file; these flags refuse both.
    const int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    if (next < 0) return std::nullopt;
    fd = next;
    if (created) ::fchmod(fd, mode);  // the mode whatever the umask
    path += "/" + parts[i];
  }
  // The thread's own rights return here, because GiveTo's fchown needs them.
  as.reset();
  // An existing last folder is made the owner's and private again, on its descriptor.
  if (enforceLast) GiveTo(fd, owner, mode);
  ::close(fd);
  return path;
}

int CreateUserFile(const std::string& dir, const std::string& name, const UserAccount& owner, mode_t mode) {
  if (!ValidComponent(name) || name.find('/') != std::string::npos) return -1;
  UserIdentity as(owner);
  if (!as.active()) return -1;
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return -1;
  const int fd = ::openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  ::close(dfd);
  if (fd < 0) return -1;
  ::fchmod(fd, mode);
  return fd;
}

bool GiveToUser(int fd, const UserAccount& owner) {
  if (fd < 0) return false;
  // When fchown fails, a descriptor already owned by this uid still counts as given.
  if (::fchown(fd, owner.uid, owner.gid) == 0) return true;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_uid == owner.uid;
}

bool RemoveTreeNoFollow(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Replaced by a link or a file since lstat.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  }
  // The result is not needed: rmdir fails on a folder that still holds something.
  RemoveContents(fd, 0);
  return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace tovrel::sys
