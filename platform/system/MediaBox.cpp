#include "platform/system/MediaBox.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ipc/ServiceOutput.h"
#include "platform/system/ControlGroup.h"
#include "platform/system/MountInfo.h"
#include "platform/system/Privileges.h"
#include "platform/system/StepFailure.h"

namespace tovrel::sys {
namespace {

using detail::Fail;
using detail::FailErrno;
using detail::Unescaped;

// Where the box's root is made before it becomes the root: a folder every system has,
// covered in the box's own mount namespace only.
constexpr char kNewRoot[] = "/tmp";

// The host's top-level entries that hold its programs and libraries: folders, or links
// into /usr where /usr is merged.
const char* const kSystemEntries[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

// What a media stack reads of /etc while it plays: the dynamic linker's cache (plug-ins
// load their libraries through it), the system's choices of alternatives (some of those
// libraries, BLAS for one, are links through it) and the time zone.
const char* const kEtcEntries[] = {"/etc/ld.so.cache", "/etc/localtime", "/etc/alternatives"};

const char* const kDevices[] = {"/dev/null", "/dev/zero", "/dev/random", "/dev/urandom"};

// What the box may hold besides its address space: the pipes and pairs of sockets its
// descriptors hold, each within the kernel's default buffers (it can change neither
// size), and its threads, which share one descriptor table (its filter refuses any other
// thread). Playing, it holds about 40 descriptors.
constexpr rlim_t kBoxDescriptors = 256;

// The bounds of the box's control group: its threads and processes at once (playing, at
// most 84 were seen), and all its memory, its address space's and the kernel's for it
// (stacks, descriptors, buffers; playing, at most 150 MB were seen).
constexpr GroupBounds kBoxBounds = {256, uint64_t(2) << 30};

// The process numbers of the box's PID namespace, where the kernel gives it a bound of
// its own (Linux 6.14): a second bound on its threads and processes, where no control
// group can be made. The kernel takes no fewer than 301.
constexpr int kBoxPidMax = 1024;

// The warden's address space: it holds the service's libraries and the sound client's
// buffers (about 220 MiB while it plays, into a sound server or not).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr rlim_t kWardenAddressSpace = RLIM_INFINITY;  // the sanitizers' shadow memory
#else
constexpr rlim_t kWardenAddressSpace = rlim_t(1) << 30;
#endif

int PidFd(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

std::string InNewRoot(const std::string& path) { return kNewRoot + path; }

// Whether /proc/sys/kernel/pid_max is a PID namespace's own (Linux 6.14 on); before, it is
// the whole machine's.
bool PidMaxIsPerNamespace() {
  utsname system{};
  int major = 0, minor = 0;
  if (::uname(&system) != 0 || std::sscanf(system.release, "%d.%d", &major, &minor) != 2) return false;
  return major > 6 || (major == 6 && minor >= 14);
}

}  // namespace

namespace detail {

namespace {

// The number a sysctl file holds, read from its start; -1 when it cannot be read.
long long ReadNumber(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return -1;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  return end == text || errno != 0 ? -1 : value;
}

bool WriteNumber(const std::string& path, long long value) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const std::string text = std::to_string(value) + "\n";
  const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  if (fd >= 0) ::close(fd);
  return written;
}

}  // namespace

bool BoundPidMax(int machine, const std::string& own, int bound, std::string* error) {
  const long long before = ReadNumber(machine);
  if (before < 0) return Fail(error, "the machine's pid_max cannot be read");
  if (!WriteNumber(own, bound)) return FailErrno(error, "write " + own);
  const long long after = ReadNumber(machine);
  if (after == before) return true;
  // The value is the machine's (an older kernel, whatever its version says): put back.
  if (!WriteNumber(own, before) || ReadNumber(machine) != before)
    return Fail(error, "the machine's pid_max changed to " + std::to_string(after) + " and could not be put back to " +
                           std::to_string(before));
  return Fail(error, "the machine's pid_max changed with it; put back to " + std::to_string(before));
}

}  // namespace detail

namespace {

// kBoxPidMax as the box's PID namespace's bound, through the box's own /proc, where it
// bounds that namespace alone: `machine` is the service's pid_max, opened before the box's
// namespaces, read before and after. Where it cannot be set, the box plays all the same
// (its control group bounds its tasks, or the user's process limit does) and says so.
void BoundPidNumbers(int machine) {
  if (!PidMaxIsPerNamespace()) return;
  std::string why;
  if (machine < 0)
    why = "the machine's pid_max could not be opened";
  else if (detail::BoundPidMax(machine, InNewRoot("/proc/sys/kernel/pid_max"), kBoxPidMax, &why))
    return;
  std::fprintf(stderr, "media box: no bound of its own on its process numbers (%s)\n", why.c_str());
}

bool MakeFolder(const std::string& path, std::string* error) {
  if (::mkdir(InNewRoot(path).c_str(), 0755) != 0) return FailErrno(error, "make " + path);
  return true;
}

bool MakeFile(const std::string& path, std::string* error) {
  const int fd = ::open(InNewRoot(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return FailErrno(error, "make " + path);
  ::close(fd);
  return true;
}

// Every mount point at or below `top`, from this mount namespace's mountinfo, outermost
// first; none when it cannot be read.
std::vector<std::string> MountsBelow(const std::string& top) {
  std::vector<std::string> below;
  std::FILE* info = std::fopen("/proc/self/mountinfo", "re");
  if (!info) return below;
  char* line = nullptr;
  size_t capacity = 0;
  while (::getline(&line, &capacity, info) > 0) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...
    std::string fields(line);
    size_t at = 0;
    for (int skipped = 0; skipped < 4 && at != std::string::npos; ++skipped) at = fields.find(' ', at + 1);
    if (at == std::string::npos) continue;
    const size_t end = fields.find(' ', at + 1);
    if (end == std::string::npos) continue;
    const std::string point = Unescaped(fields.substr(at + 1, end - at - 1));
    if (point == top || point.rfind(top + "/", 0) == 0) below.push_back(point);
  }
  std::free(line);
  std::fclose(info);
  std::stable_sort(below.begin(), below.end(),
                   [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  return below;
}

// `flags` (MS_RDONLY, MS_NOSUID, MS_NODEV, MS_NOEXEC) on every mount of the tree at `to`,
// not its top alone: at once where the kernel has mount_setattr, else mount by mount, each
// keeping the flags it has besides.
bool RestrictTree(const std::string& to, unsigned long flags, std::string* error) {
  mount_attr attributes{};
  if (flags & MS_RDONLY) attributes.attr_set |= MOUNT_ATTR_RDONLY;
  if (flags & MS_NOSUID) attributes.attr_set |= MOUNT_ATTR_NOSUID;
  if (flags & MS_NODEV) attributes.attr_set |= MOUNT_ATTR_NODEV;
  if (flags & MS_NOEXEC) attributes.attr_set |= MOUNT_ATTR_NOEXEC;
  if (::syscall(SYS_mount_setattr, AT_FDCWD, to.c_str(), AT_RECURSIVE | AT_SYMLINK_NOFOLLOW, &attributes,
                sizeof attributes) == 0)
    return true;
  if (errno != ENOSYS) return FailErrno(error, "restrict the mounts at " + to);
  const std::pair<unsigned long, unsigned long> kept[] = {
      {ST_RDONLY, MS_RDONLY}, {ST_NOSUID, MS_NOSUID},     {ST_NODEV, MS_NODEV},     {ST_NOEXEC, MS_NOEXEC},
      {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME},
  };
  const std::vector<std::string> below = MountsBelow(to);
  if (below.empty() || below.front() != to) return Fail(error, "the mounts at " + to + " are not known");
  for (const std::string& point : below) {
    struct statvfs now {};
    if (::statvfs(point.c_str(), &now) != 0) return FailErrno(error, "stat the mount " + point);
    unsigned long own = 0;
    for (const auto& [stat, mount] : kept)
      if (now.f_flag & stat) own |= mount;
    if (::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_BIND | flags | own, nullptr) != 0)
      return FailErrno(error, "remount " + point);
  }
  return true;
}

// The host's `path` bound at the same place in the box, with every mount below it, each
// with `flags` (read-only unless MS_RDONLY is left out).
bool Bind(const std::string& path, unsigned long flags, std::string* error) {
  const std::string to = InNewRoot(path);
  if (::mount(path.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return FailErrno(error, "bind " + path);
  return RestrictTree(to, flags, error);
}

// The host's `path` in the box as it is: a link as the same link, a folder or a file
// bound read-only; nothing where the host has none.
bool Mirror(const std::string& path, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return FailErrno(error, "read the link " + path);
    target[n] = '\0';
    if (::symlink(target, InNewRoot(path).c_str()) != 0) return FailErrno(error, "link " + path);
    return true;
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return true;
  return (S_ISDIR(st.st_mode) ? MakeFolder(path, error) : MakeFile(path, error)) &&
         Bind(path, MS_RDONLY | MS_NOSUID | MS_NODEV, error);
}

// GStreamer's registry of plug-ins, which it keeps in the service's cache folder (root's):
// bound into the box, where it is read, and written anew as root before anything to play
// has arrived when the plug-ins have changed. Without it every box would scan every
// plug-in again. Only a folder root alone may change is bound: the registry names the
// plug-ins that are loaded.
bool BindRegistry(std::string* error) {
  std::string cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
    cache = xdg;
  else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    cache = std::string(home) + "/.cache";
  else
    return true;
  const std::string registry = cache + "/gstreamer-1.0";
  // Every folder on the way down from the first one made in the box is root's alone.
  std::string at;
  size_t from = 1;
  while (from <= registry.size()) {
    const size_t end = std::min(registry.find('/', from), registry.size());
    const std::string name = registry.substr(from, end - from);
    from = end + 1;
    if (name.empty()) continue;
    if (name == "." || name == "..") return true;
    at += "/" + name;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT || ::mkdir(at.c_str(), 0700) != 0 || ::lstat(at.c_str(), &st) != 0) return true;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
    struct stat box {};
    if (::lstat(InNewRoot(at).c_str(), &box) != 0 && !MakeFolder(at, error)) return false;
  }
  return Bind(registry, MS_NOSUID | MS_NODEV | MS_NOEXEC, error);
}

// An empty folder of the user's at the home's path, where that path leads through folders
// of the box's root alone (not into /usr, /etc, /dev or /proc).
bool MakeHome(const UserAccount& account, std::string* error) {
  struct stat root {};
  if (::stat(kNewRoot, &root) != 0) return FailErrno(error, "stat the box's root");
  const std::string& home = account.home;
  std::string at;
  size_t from = 1;
  if (home.empty() || home[0] != '/') return true;
  while (from <= home.size()) {
    const size_t end = std::min(home.find('/', from), home.size());
    const std::string name = home.substr(from, end - from);
    from = end + 1;
    if (name.empty()) continue;
    if (name == "." || name == "..") return true;
    at += "/" + name;
    struct stat st {};
    if (::lstat(InNewRoot(at).c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode) || st.st_dev != root.st_dev) return true;
    } else if (!MakeFolder(at, error)) {
      return false;
    }
  }
  if (at.empty()) return true;
  if (::chown(InNewRoot(at).c_str(), account.uid, account.gid) != 0 || ::chmod(InNewRoot(at).c_str(), 0700) != 0)
    return FailErrno(error, "make the home " + at);
  return true;
}

// The box's root: made on kNewRoot, then made the root, the host's let go, and made read-only.
bool NewRoot(const UserAccount& account, int machinePidMax, std::string* error) {
  // Nothing mounted here reaches the host.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return FailErrno(error, "make mounts private");
  if (::mount("tovrel-box", kNewRoot, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=256k") != 0)
    return FailErrno(error, "mount the box's root");
  for (const char* entry : kSystemEntries)
    if (!Mirror(entry, error)) return false;
  if (!MakeFolder("/etc", error)) return false;
  for (const char* entry : kEtcEntries)
    if (!Mirror(entry, error)) return false;
  // Devices of its own: the host's, bound one by one onto files of the box.
  if (!MakeFolder("/dev", error)) return false;
  for (const char* device : kDevices)
    if (!MakeFile(device, error) || !Bind(device, MS_NOSUID | MS_NOEXEC, error)) return false;
  // A /proc of its own PID namespace, of which this process is the first.
  if (!MakeFolder("/proc", error)) return false;
  if (::mount("proc", InNewRoot("/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    return FailErrno(error, "mount /proc");
  BoundPidNumbers(machinePidMax);
  if (!MakeFolder("/tmp", error) || !BindRegistry(error) || !MakeHome(account, error)) return false;
  // The new root over the old, then the old let go.
  if (::chdir(kNewRoot) != 0) return FailErrno(error, "enter the box's root");
  if (::syscall(SYS_pivot_root, ".", ".") != 0) return FailErrno(error, "pivot_root");
  if (::umount2(".", MNT_DETACH) != 0) return FailErrno(error, "let go of the host's root");
  if (::chdir("/") != 0) return FailErrno(error, "chdir /");
  if (::mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
    return FailErrno(error, "make the box's root read-only");
  return true;
}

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

// Copies what the box prints (`from`, the reading end of its standard output and error)
// into the warden's own standard error, until the box's end closes or the program's
// bound on a service's output is reached; then closes it, so that the box's further
// prints fail (EPIPE: the box ignores SIGPIPE) and cost the warden nothing.
void CopyBoxLog(int from) {
  char text[65536];
  size_t copied = 0;
  while (copied < ipc::kMaxServiceOutput) {
    const ssize_t n = ::read(from, text, std::min(sizeof text, ipc::kMaxServiceOutput - copied));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    copied += size_t(n);
    for (size_t at = 0; at < size_t(n);) {
      const ssize_t w = ::write(STDERR_FILENO, text + at, size_t(n) - at);
      if (w > 0) {
        at += size_t(w);
      } else if (w < 0 && errno == EAGAIN) {
        pollfd room{STDERR_FILENO, POLLOUT, 0};
        (void)::poll(&room, 1, -1);
      } else if (w == 0 || errno != EINTR) {
        break;
      }
    }
  }
  if (copied == ipc::kMaxServiceOutput) std::fprintf(stderr, "\nmedia box: the box's further output is dropped\n");
  ::close(from);
}

// Outside the box: gives up root, runs `outside`, waits for the box and ends as it ended,
// or at once when the program that started the service (`program`) has ended. The box is
// killed as this process ends (its parent-death signal).
[[noreturn]] void Warden(pid_t box, int program, int ownPids, int boxLog, const MediaBoxOutside& outside,
                         const UserAccount& account) {
  // A process whose children go to another PID namespace than its own starts no thread
  // (clone refuses CLONE_THREAD): the warden's go to its own again.
  if (::setns(ownPids, CLONE_NEWPID) != 0) {
    std::fprintf(stderr, "media box: the warden cannot leave the box's PID namespace: %s\n", std::strerror(errno));
    std::_Exit(3);
  }
  const int boxEnd = PidFd(box);
  CloseAllBut({STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, program, boxEnd, boxLog, outside.descriptor});
  std::string error;
  if (boxEnd < 0 || !DropIdentity(account.uid, account.gid, &error) ||
      !(LowerLimit(RLIMIT_AS, kWardenAddressSpace) || Fail(&error, "cannot bound its address space")) ||
      !ConfineSoundRelay(&error)) {
    std::fprintf(stderr, "media box: the warden keeps no rights: %s\n", boxEnd < 0 ? "pidfd_open" : error.c_str());
    std::_Exit(3);
  }
  std::thread(CopyBoxLog, boxLog).detach();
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
  // A control group of the box's own bounds its threads and all its memory apart from
  // the user's. Where none can be made the box plays all the same, with its filter,
  // namespaces and descriptor bound, and says so: its threads then count against the
  // user's processes alone (and the box's process numbers, from Linux 6.14), and its
  // kernel memory is bounded by those threads and its descriptors only. Its remover, a
  // process of root's that removes it once this process has ended, whenever that is, is
  // started first: without one no group is made. Its name is this service's alone.
  // It tells a failure in the program's log (the program's standard error), which
  // outlives this service's: the program stops reading that once it has reaped the
  // service, and the remover may end long after.
  std::string unbounded;
  ControlGroup group = ControlGroup::Named(ControlGroup::UniqueName("tovrel-box-"));
  errno = 0;
  int programNice = ::getpriority(PRIO_PROCESS, parent);
  if (errno != 0) programNice = 0;
  const int programLog = int(::syscall(SYS_pidfd_getfd, program, STDERR_FILENO, 0));
  if (group.empty())
    unbounded = "no hierarchy holds the pids or memory controller for this process";
  else if (!group.RemoveWhenEnded(warden, programNice, programLog, &unbounded))
    group = ControlGroup();
  else
    (void)group.Make(kBoxBounds, &unbounded);
  if (programLog >= 0) ::close(programLog);
  if (!group.boundsTasks() || !group.boundsMemory())
    std::fprintf(stderr, "media box: no control group bounds its %s (%s)\n",
                 group.boundsTasks() ? "memory" : group.boundsMemory() ? "threads" : "threads or memory",
                 unbounded.c_str());
  // The machine's pid_max as this service sees it, read by the box once its own PID
  // namespace's has been set.
  const int machinePidMax = ::open("/proc/sys/kernel/pid_max", O_RDONLY | O_CLOEXEC);
  const int ownPids = ::open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
  // Closes what the box's making holds, where it fails here.
  const auto release = [&](std::initializer_list<int> more) {
    const int saved = errno;
    for (int fd : {program, warden, machinePidMax, ownPids})
      if (fd >= 0) ::close(fd);
    for (int fd : more) ::close(fd);
    errno = saved;
  };
  if (ownPids < 0 || ::unshare(CLONE_NEWPID) != 0) {
    const bool opened = ownPids >= 0;
    release({});
    return FailErrno(error, opened ? "unshare" : "open /proc/self/ns/pid");
  }
  // The box's standard output and error: a pipe of its own, which the warden copies into
  // its own. Were they the warden's, a flag the box sets on them (O_NONBLOCK) would be set
  // for the warden too, whose lines could then be lost.
  int log[2];
  if (::pipe2(log, O_CLOEXEC) != 0) {
    release({});
    return FailErrno(error, "pipe2");
  }
  const pid_t box = ::fork();
  if (box < 0) {
    release({log[0], log[1]});
    return FailErrno(error, "fork");
  }
  if (box > 0) {
    ::close(log[1]);
    Warden(box, program, ownPids, log[0], outside, account);
  }
  // The box: the first process of the new PID namespace, in its group before anything
  // else, killed as its warden ends. Where the group refuses it, it plays as where none
  // was made, back in the groups it was in (the group goes with the warden); it is never
  // in some of the group's folders alone.
  std::string unjoined;
  bool stranded = false;
  if (!group.Join(&unjoined, &stranded)) {
    if (stranded) return Fail(error, "the box is in part of its control group only: " + unjoined);
    std::fprintf(stderr, "media box: no control group bounds its threads or memory (%s)\n", unjoined.c_str());
  }
  // A session of its own: where the kernel schedules each session as one group, the
  // warden's raised relay would otherwise take its group's share of a busy processor,
  // and a thread of the box woken there (its answers' writer, its reader) waits seconds.
  if (::setsid() < 0) return FailErrno(error, "setsid");
  ::close(program);
  ::close(ownPids);
  ::close(log[0]);
  std::fflush(stdout);
  std::fflush(stderr);
  if (::dup2(log[1], STDOUT_FILENO) < 0 || ::dup2(log[1], STDERR_FILENO) < 0) return FailErrno(error, "dup2");
  ::close(log[1]);
  // Past the program's bound on its output the warden reads no more of it: a print then
  // fails, and must end no process of the box. The program starts its services with
  // SIGPIPE's default; this process, its PID namespace's init, is spared it, but the
  // processes it starts (GStreamer's plug-in scanner) would not be.
  ::signal(SIGPIPE, SIG_IGN);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return FailErrno(error, "PR_SET_PDEATHSIG");
  pollfd ended{warden, POLLIN, 0};
  if (::poll(&ended, 1, 0) != 0) std::_Exit(3);
  // Kept: getppid names no parent outside this PID namespace, and DropIdentity learns
  // through it of an end that came while the parent-death signal was unset.
  HoldParentEnd(warden);
  if (outside.descriptor >= 0) ::close(outside.descriptor);
  if (!LowerLimit(RLIMIT_NOFILE, kBoxDescriptors) || !LowerLimit(RLIMIT_MEMLOCK, 0) || !LowerLimit(RLIMIT_NICE, 0))
    return FailErrno(error, "setrlimit");
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return FailErrno(error, "unshare");
  const bool made = NewRoot(account, machinePidMax, error);
  if (machinePidMax >= 0) ::close(machinePidMax);
  return made;
}

}  // namespace tovrel::sys
