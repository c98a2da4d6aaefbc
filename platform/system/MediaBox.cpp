#include "platform/system/MediaBox.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/system/Privileges.h"
#include "platform/system/StepFailure.h"

namespace tovrel::sys {
namespace {

using detail::Fail;
using detail::FailErrno;

constexpr unsigned long kCoverFlags = MS_NOSUID | MS_NODEV | MS_NOEXEC;

// An empty, read-only file system over `path`; a path that is no folder has nothing to hide.
bool CoverEmpty(const char* path, std::string* error) {
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  if (::mount("tovrel-box", path, "tmpfs", kCoverFlags | MS_RDONLY, "mode=0755,size=4k") != 0)
    return FailErrno(error, std::string("mount an empty ") + path);
  return true;
}

bool NewRoot(const UserAccount&, std::string* error) {
  // Nothing mounted here reaches the host.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return FailErrno(error, "make mounts private");
  if (!CoverEmpty("/tmp", error) || !CoverEmpty("/var/tmp", error) || !CoverEmpty("/run", error)) return false;
  // A /proc of its own PID namespace, of which this process is the first.
  if (::mount("proc", "/proc", "proc", kCoverFlags, nullptr) != 0) return FailErrno(error, "mount /proc");
  return true;
}

int PidFd(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

// Closes every descriptor of this process but those of `kept`.
void CloseAllBut(std::vector<int> kept) {
  std::sort(kept.begin(), kept.end());
  unsigned from = 0;
  for (int fd : kept) {
    if (fd < 0) continue;
    if (unsigned(fd) > from) ::close_range(from, unsigned(fd) - 1, 0);
    from = unsigned(fd) + 1;
  }
  ::close_range(from, UINT_MAX, 0);
}

// Outside the box: gives up root, runs `outside`, waits for the box and ends as it ended,
// or at once when the program that started the service (`program`) has ended. The box is
// killed as this process ends (its parent-death signal).
[[noreturn]] void Warden(pid_t box, int program, const MediaBoxOutside& outside, const UserAccount& account) {
  const int boxEnd = PidFd(box);
  CloseAllBut({STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, program, boxEnd, outside.descriptor});
  std::string error;
  if (boxEnd < 0 || !DropIdentity(account.uid, account.gid, &error) || !ConfineMediaStack(&error)) {
    std::fprintf(stderr, "media box: the warden keeps no rights: %s\n", boxEnd < 0 ? "pidfd_open" : error.c_str());
    std::_Exit(3);
  }
  if (outside.run) std::thread(outside.run, outside.descriptor, account).detach();
  for (;;) {
    pollfd ends[] = {{boxEnd, POLLIN, 0}, {program, POLLIN, 0}};
    if (::poll(ends, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::_Exit(3);
    }
    if (ends[0].revents != 0) break;
    if (ends[1].revents != 0) std::_Exit(3);
  }
  int status = 0;
  while (::waitpid(box, &status, 0) < 0)
    if (errno != EINTR) std::_Exit(3);
  if (WIFEXITED(status)) std::_Exit(WEXITSTATUS(status));
  const int signal = WTERMSIG(status);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace

bool EnterMediaBox(const UserAccount& account, const MediaBoxOutside& outside, std::string* error) {
  // The program that started the service, held before anything else and checked to be
  // the parent still once held: the warden ends when it does.
  const pid_t parent = ::getppid();
  const int program = PidFd(parent);
  if (program < 0) return FailErrno(error, "pidfd_open");
  // This process, as the box sees it: the box learns of an end that came before its
  // parent-death signal was set.
  const int warden = PidFd(::getpid());
  if (warden < 0 || ::getppid() != parent) {
    ::close(program);
    if (warden >= 0) ::close(warden);
    return warden < 0 ? FailErrno(error, "pidfd_open") : Fail(error, "the program that started it has ended");
  }
  if (::unshare(CLONE_NEWPID) != 0) {
    ::close(program);
    ::close(warden);
    return FailErrno(error, "unshare");
  }
  const pid_t box = ::fork();
  if (box < 0) return FailErrno(error, "fork");
  if (box > 0) Warden(box, program, outside, account);
  // The box: the first process of the new PID namespace, killed as its warden ends.
  ::close(program);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return FailErrno(error, "PR_SET_PDEATHSIG");
  pollfd ended{warden, POLLIN, 0};
  if (::poll(&ended, 1, 0) != 0) std::_Exit(3);
  ::close(warden);
  if (outside.descriptor >= 0) ::close(outside.descriptor);
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return FailErrno(error, "unshare");
  return NewRoot(account, error);
}

}  // namespace tovrel::sys
