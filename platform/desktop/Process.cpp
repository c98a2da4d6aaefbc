/*
 * Starts child programs with posix_spawn. RunCapture and SpawnDetached share HandOnly for the
 * child's descriptors and Argv for the null-terminated arrays. The first reads a pipe to its end
 * and waits for the child in the calling thread; the second gives the child its own session and
 * leaves the waiting to a detached thread.
 */
#include "platform/desktop/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace tovrel::sys {

namespace {
// The result points into the given strings, which must stay alive and unchanged until posix_spawn
// returns.
std::vector<char*> Argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Standard input and error from and to /dev/null, output as given, `handed` (if any)
// as descriptor 3, nothing else.
void HandOnly(posix_spawn_file_actions_t* actions, int output, int handed = -1) {
  posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output >= 0)
    posix_spawn_file_actions_adddup2(actions, output, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // dup2 onto itself clears close-on-exec, as for any other descriptor.
  if (handed > STDERR_FILENO) posix_spawn_file_actions_adddup2(actions, handed, kHandedDescriptor);
  // The actions run in the child in the order added, so this comes last: earlier, it would close
  // the descriptors that the dup2 calls copy from.
  posix_spawn_file_actions_addclosefrom_np(actions, handed > STDERR_FILENO ? kHandedDescriptor + 1 : STDERR_FILENO + 1);
}

void Reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}
}  // namespace

std::optional<std::string> RunCapture(const std::vector<std::string>& argv, size_t maxBytes) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return std::nullopt;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  // Keep the write end above 2, so that dup2 really copies it without close-on-exec.
  if (fds[1] <= STDERR_FILENO) {
    // A pipe lands this low when a standard descriptor was closed. Left at 0, the write end would
    // be replaced by /dev/null before the dup2.
    const int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fds[1]);
    fds[1] = moved;
    if (moved < 0) {
      ::close(fds[0]);
      return std::nullopt;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  HandOnly(&actions, fds[1]);
  pid_t pid = -1;
  auto args = Argv(argv);
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  // Our copy of the write end is closed by now; while it stayed open, read would never report the
  // end.
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Once full, room is 0 but reading goes on, so the child does not block on a full pipe. With
    // maxBytes 5000, two reads of 4096 add 4096 and then 904.
    const size_t room = maxBytes - out.size();
    out.append(buffer, std::min(room, static_cast<size_t>(n)));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

pid_t SpawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>* environment, int handed) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  HandOnly(&actions, -1, handed);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The mask and default set above count only with these flags. Ignored and blocked signals would
  // otherwise carry over into the new program.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto args = Argv(argv);
  std::vector<char*> env;
  if (environment) env = Argv(*environment);
  pid_t pid = -1;
  // Only nullptr passes on our environment; an empty vector gives the child an empty one.
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environment ? env.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  std::thread(Reap, pid).detach();
  return pid;
}

bool StartDetached(const std::vector<std::string>& argv) { return SpawnDetached(argv) > 0; }

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the returned length bounds the string.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace tovrel::sys
