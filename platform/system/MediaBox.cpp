#include "platform/system/MediaBox.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/system/Privileges.h"
#include "platform/system/StepFailure.h"

namespace tovrel::sys {
namespace {

using detail::Fail;
using detail::FailErrno;

constexpr unsigned long kCoverFlags = MS_NOSUID | MS_NODEV | MS_NOEXEC;

// What the box keeps of the user's runtime folder.
struct Runtime {
  bool folder = false;  // /run/user/UID is a folder of the user's
  int sound = -1;       // O_PATH descriptor of the user's sound-server socket, or -1
};

// Walks /run/user/UID/pulse/native one name at a time without following links: the
// runtime folder and its "pulse" folder must be the user's, the socket too.
Runtime FindRuntime(uid_t uid) {
  Runtime found;
  const std::string names[] = {"run", "user", std::to_string(uid), "pulse", "native"};
  int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; i < std::size(names) && at >= 0; ++i) {
    const bool last = i + 1 == std::size(names);
    const int next = ::openat(at, names[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY));
    ::close(at);
    at = next;
    struct stat st {};
    if (at < 0 || ::fstat(at, &st) != 0) break;
    const bool users = i < 2 || st.st_uid == uid;
    if (!users || (last && !S_ISSOCK(st.st_mode))) break;
    if (i == 2) found.folder = true;
    if (last) {
      found.sound = at;
      return found;
    }
  }
  if (at >= 0) ::close(at);
  return found;
}

// An empty, read-only file system over `path`; a path that is no folder has nothing to hide.
bool CoverEmpty(const char* path, std::string* error) {
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  if (::mount("tovrel-box", path, "tmpfs", kCoverFlags | MS_RDONLY, "mode=0755,size=4k") != 0)
    return FailErrno(error, std::string("mount an empty ") + path);
  return true;
}

bool MakeFolder(const std::string& path, mode_t mode, uid_t uid, gid_t gid, std::string* error) {
  if (::mkdir(path.c_str(), mode) != 0 || ::chmod(path.c_str(), mode) != 0 || ::chown(path.c_str(), uid, gid) != 0)
    return FailErrno(error, "make " + path);
  return true;
}

// A fresh /run: /run/user/UID when the user has a runtime folder, and in it the sound
// server's socket, bound from the host's; then read-only.
bool NewRun(const UserAccount& account, const Runtime& runtime, std::string* error) {
  if (::mount("tovrel-box", "/run", "tmpfs", kCoverFlags, "mode=0755,size=64k") != 0)
    return FailErrno(error, "mount a fresh /run");
  const std::string folder = "/run/user/" + std::to_string(account.uid);
  if (runtime.folder) {
    if (!MakeFolder("/run/user", 0755, 0, 0, error) || !MakeFolder(folder, 0700, account.uid, account.gid, error))
      return false;
    if (runtime.sound >= 0) {
      const std::string socket = folder + "/pulse/native";
      if (!MakeFolder(folder + "/pulse", 0700, account.uid, account.gid, error)) return false;
      const int stand = ::open(socket.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (stand < 0) return FailErrno(error, "make " + socket);
      ::close(stand);
      const std::string from = "/proc/self/fd/" + std::to_string(runtime.sound);
      if (::mount(from.c_str(), socket.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return FailErrno(error, "bind the sound server's socket");
    }
  }
  if (::mount(nullptr, "/run", nullptr, MS_REMOUNT | MS_RDONLY | kCoverFlags, nullptr) != 0)
    return FailErrno(error, "make /run read-only");
  return true;
}

// Outside the box: gives up root, waits for the box and ends as it ended. Its end
// closes `watch`, and the box ends with it.
[[noreturn]] void Warden(pid_t box, int watch, int ownPids, const UserAccount& account, const MediaBoxOutside& outside) {
  // A process whose children go to another PID namespace than its own may start no
  // thread (clone refuses CLONE_THREAD): the warden's children, had it any, stay in its own.
  if (::setns(ownPids, CLONE_NEWPID) != 0) {
    std::fprintf(stderr, "media box: the warden cannot leave the box's PID namespace: %s\n", std::strerror(errno));
    std::_Exit(3);
  }
  for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
    if (fd != watch && fd != outside.descriptor) ::close(fd);
  const unsigned above = unsigned(std::max(std::max(watch, outside.descriptor), 1023)) + 1;
  ::close_range(above, UINT_MAX, 0);
  std::string error;
  if (!DropIdentity(account.uid, account.gid, &error) || !ConfineMediaStack(&error)) {
    std::fprintf(stderr, "media box: the warden keeps no rights: %s\n", error.c_str());
    std::_Exit(3);
  }
  if (outside.run) std::thread(outside.run, outside.descriptor, account).detach();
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
  const int ownPids = ::open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
  if (ownPids < 0) return FailErrno(error, "open /proc/self/ns/pid");
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID) != 0) return FailErrno(error, "unshare");
  // Nothing mounted here reaches the host.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return FailErrno(error, "make mounts private");
  // Taken in this namespace, before /run is covered: a bind mount takes its source from
  // the mounts of its own namespace.
  const Runtime runtime = FindRuntime(account.uid);
  bool made = CoverEmpty("/tmp", error) && CoverEmpty("/var/tmp", error) && NewRun(account, runtime, error);
  if (runtime.sound >= 0) ::close(runtime.sound);
  if (!made) return false;
  int watch[2];
  if (::pipe2(watch, O_CLOEXEC) != 0) return FailErrno(error, "pipe");
  const pid_t box = ::fork();
  if (box < 0) return FailErrno(error, "fork");
  if (box > 0) {
    ::close(watch[0]);
    Warden(box, watch[1], ownPids, account, outside);
  }
  ::close(watch[1]);
  ::close(ownPids);
  if (outside.descriptor >= 0) ::close(outside.descriptor);
  // The first process of the new PID namespace: a /proc of its own namespace.
  if (::mount("proc", "/proc", "proc", kCoverFlags, nullptr) != 0) return FailErrno(error, "mount /proc");
  std::thread([fd = watch[0]] {
    char byte;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    // The warden has ended: so does the box.
    std::_Exit(3);
  }).detach();
  return true;
}

}  // namespace tovrel::sys
