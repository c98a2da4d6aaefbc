/*
 * Sets close-on-exec on the descriptors from 3 up, in one kernel call or, where that fails, one by
 * one from a listing gathered before any flag changes.
 */
#include "platform/system/Descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tovrel::sys {

bool MarkInheritedCloseOnExec() {
  // One call on kernels from 5.11 on.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
  // Otherwise each descriptor /proc/self/fd lists, but the listing's own.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return false;
  const int own = ::dirfd(dir);
  std::vector<int> open;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // For "." and ".." strtol finds no digits and leaves end at the name's start, which skips
    // them.
    if (end != entry->d_name && *end == '\0' && fd > STDERR_FILENO && fd != own) open.push_back(int(fd));
  }
  ::closedir(dir);
  bool all = true;
  for (int fd : open) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) {
      // EBADF means the descriptor was closed since the listing, so nothing is left to mark.
      all = all && errno == EBADF;
      continue;
    }
    if ((flags & FD_CLOEXEC) == 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) all = false;
  }
  return all;
}

}  // namespace tovrel::sys
