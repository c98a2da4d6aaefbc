// What a program the process starts inherits once the start-up guard has run: standard
// input, output and error alone, however many descriptors the process itself was given
// or opened without close-on-exec, also where the kernel lacks close_range.
#include "platform/system/Descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <seccomp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <string>

namespace tovrel::sys {
namespace {

// Starts a child that opens descriptors without close-on-exec (low, high, a pipe, a copy
// of standard output), optionally loses close_range, runs the guard, checks the leaked
// descriptors are still open and then lists, from a shell, the descriptors the shell
// was given. The listed numbers, or {-1} when the child failed.
std::set<int> InheritedAfterGuard(bool withoutCloseRange) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {-1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(out[1], STDOUT_FILENO) < 0) ::_exit(20);
    const int null = ::open("/dev/null", O_RDONLY);
    int leaky[2];
    if (null < 0 || ::pipe(leaky) != 0 || ::dup2(null, 900) != 900 || ::dup(STDOUT_FILENO) < 0) ::_exit(21);
    if (withoutCloseRange) {
      scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
      if (!ctx || seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(close_range), 0) != 0 || seccomp_load(ctx) != 0)
        ::_exit(22);
      seccomp_release(ctx);
    }
    if (!MarkInheritedCloseOnExec()) ::_exit(23);
    for (int fd : {null, leaky[0], leaky[1], 900})
      if (::fcntl(fd, F_GETFD) != FD_CLOEXEC) ::_exit(24);
    ::execl("/bin/sh", "sh", "-c", "ls /proc/$$/fd", static_cast<char*>(nullptr));
    ::_exit(25);
  }
  ::close(out[1]);
  std::string listing;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) listing.append(buffer, size_t(n));
  ::close(out[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "child status " << status;
    return {-1};
  }
  std::set<int> fds;
  std::istringstream words(listing);
  for (int fd; words >> fd;) fds.insert(fd);
  return fds;
}

TEST(InheritedDescriptors, OnlyStandardStreamsPassOn) {
  for (bool withoutCloseRange : {false, true})
    EXPECT_EQ(InheritedAfterGuard(withoutCloseRange), (std::set<int>{0, 1, 2})) << "without close_range: " << withoutCloseRange;
}

}  // namespace
}  // namespace tovrel::sys
