#include "platform/system/Privileges.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/system/StepFailure.h"

namespace tovrel::sys {
namespace {

using detail::Fail;
using detail::FailErrno;

// Sanitizer runtimes open /proc files, start a symbolizer and stop the world with
// clone and ptrace at points no service controls; their builds keep the filter
// installed but let every call of this architecture through. The filter itself is
// exercised by the other builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPermissiveFilter = true;
#else
constexpr bool kPermissiveFilter = false;
#endif

// Calls a running service makes with any arguments: reading and writing the descriptors
// it holds (its source, its channel, standard error), memory, threads, time, signals
// to itself, exit. Sending descriptors (sendmsg) is added by the filters that need it.
const int kAllowed[] = {
    SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(preadv), SCMP_SYS(preadv2),
    SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(recvmsg), SCMP_SYS(recvfrom), SCMP_SYS(sendto),
    SCMP_SYS(shutdown), SCMP_SYS(getsockopt), SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(select),
    SCMP_SYS(pselect6), SCMP_SYS(epoll_create1), SCMP_SYS(epoll_ctl), SCMP_SYS(epoll_wait),
    SCMP_SYS(epoll_pwait), SCMP_SYS(eventfd2), SCMP_SYS(pipe2), SCMP_SYS(close), SCMP_SYS(dup),
    SCMP_SYS(dup3), SCMP_SYS(lseek), SCMP_SYS(fstat),
    SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(madvise), SCMP_SYS(brk),
    SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(get_robust_list), SCMP_SYS(rseq),
    SCMP_SYS(set_tid_address), SCMP_SYS(membarrier), SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity),
    SCMP_SYS(sched_getparam), SCMP_SYS(sched_getscheduler), SCMP_SYS(sched_get_priority_max),
    SCMP_SYS(sched_get_priority_min), SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep), SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time), SCMP_SYS(getpid), SCMP_SYS(gettid),
    SCMP_SYS(getppid), SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid), SCMP_SYS(getegid),
    SCMP_SYS(getresuid), SCMP_SYS(getresgid), SCMP_SYS(getgroups), SCMP_SYS(getrandom), SCMP_SYS(sysinfo),
    SCMP_SYS(uname), SCMP_SYS(getrusage), SCMP_SYS(times), SCMP_SYS(getrlimit), SCMP_SYS(rt_sigaction),
    SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack), SCMP_SYS(restart_syscall),
    SCMP_SYS(exit), SCMP_SYS(exit_group),
};

// ioctl only asks: the geometry of the source, pending bytes, whether a descriptor is a terminal.
const unsigned long kIoctls[] = {BLKSSZGET, BLKGETSIZE64, BLKGETSIZE, FIONREAD, TCGETS};

// fcntl only reads a descriptor's flags, sets close-on-exec and duplicates close-on-exec:
// never F_SETFL, which would clear O_APPEND, nor locks, leases, owners or seals.
const int kFcntls[] = {F_GETFD, F_SETFD, F_GETFL, F_DUPFD_CLOEXEC};

// prctl only names threads and reads.
const int kPrctls[] = {PR_SET_NAME, PR_GET_NAME, PR_GET_DUMPABLE, PR_GET_NO_NEW_PRIVS};

#if defined(__x86_64__)
const uint32_t kStatAction = SCMP_ACT_TRAP;

// newfstatat trapped by the filter: fstat for an empty path, EPERM for any other.
void AnswerTrappedStat(int, siginfo_t* info, void* context) {
  greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  if (info->si_syscall != SYS_newfstatat) {
    regs[REG_RAX] = -ENOSYS;
    return;
  }
  const int saved = errno;
  const auto* path = reinterpret_cast<const char*>(regs[REG_RSI]);
  const bool emptyPath = (regs[REG_R10] & AT_EMPTY_PATH) != 0 && (path == nullptr || path[0] == '\0');
  long result = -EPERM;
  if (emptyPath) {
    result = ::syscall(SYS_fstat, int(regs[REG_RDI]), reinterpret_cast<void*>(regs[REG_RDX]));
    if (result < 0) result = -errno;
  }
  regs[REG_RAX] = result;
  errno = saved;
}

bool InstallStatHandler(std::string* error) {
  struct sigaction action {};
  action.sa_sigaction = &AnswerTrappedStat;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGSYS, &action, nullptr) != 0) return FailErrno(error, "sigaction(SIGSYS)");
  return true;
}
#else
const uint32_t kStatAction = SCMP_ACT_ERRNO(EPERM);
bool InstallStatHandler(std::string*) { return true; }
#endif

// Adds one rule to a filter; NO with the call's name in `error` when the library refuses it.
struct RuleAdder {
  scmp_filter_ctx ctx;
  std::string* error;
  bool operator()(uint32_t action, int call, std::vector<scmp_arg_cmp> args = {}) const {
    const int rc = seccomp_rule_add_array(ctx, action, call, unsigned(args.size()), args.data());
    if (rc == 0) return true;
    char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, call);
    Fail(error, std::string("seccomp rule for ") + (name ? name : std::to_string(call)) + ": " + std::strerror(-rc));
    std::free(name);
    return false;
  }
};

// What every thread of the C library shares with the others: its memory, its folders, its
// descriptor table, signal handlers and semaphore adjustments. Besides, a thread's clone
// sets its thread-local storage and where its id is written and cleared, nothing else.
constexpr scmp_datum_t kThreadShares = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
constexpr scmp_datum_t kThreadSets = CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID | CLONE_CHILD_SETTID;

// The rules both filters share: the calls of kAllowed, the ioctl and prctl requests
// above, signals to this process's own threads, limits read, threads started.
bool AddCommonRules(const RuleAdder& add) {
  for (int call : kAllowed)
    if (!add(SCMP_ACT_ALLOW, call)) return false;
  for (unsigned long request : kIoctls)
    if (!add(SCMP_ACT_ALLOW, SCMP_SYS(ioctl), {SCMP_A1(SCMP_CMP_EQ, request)})) return false;
  for (int option : kPrctls)
    if (!add(SCMP_ACT_ALLOW, SCMP_SYS(prctl), {SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(option))})) return false;
  // Signals only to this process's own threads (abort, the C library's own use).
  const scmp_datum_t self = scmp_datum_t(::getpid());
  if (!add(SCMP_ACT_ALLOW, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, self)})) return false;
  // Limits are read, never set.
  if (!add(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), {SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0)})) return false;
  // New threads as the C library makes them, never new processes, nor a thread with a
  // descriptor table of its own (which would hold as many descriptors again). The flags
  // are a 32-bit word. clone3 keeps its flags where the filter cannot see them: it
  // answers ENOSYS, and the C library falls back to clone.
  const scmp_datum_t judged = 0xFFFFFFFFu & ~kThreadSets;
  if (!add(SCMP_ACT_ALLOW, SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, judged, kThreadShares)})) return false;
  if (!add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3))) return false;
  return true;
}

bool AddServiceRules(const RuleAdder& add) {
  if (!AddCommonRules(add) || !add(SCMP_ACT_ALLOW, SCMP_SYS(sendmsg))) return false;
  for (int command : kFcntls)
    if (!add(SCMP_ACT_ALLOW, SCMP_SYS(fcntl), {SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(command))})) return false;
  // The status of a held descriptor, never of a path. The C library asks for it through
  // newfstatat(fd, "", AT_EMPTY_PATH), whose path the filter cannot read: the call traps
  // and the handler below answers it with fstat when the path is empty. statx answers
  // ENOSYS, so the C library and Qt take that same way.
  if (!add(kStatAction, SCMP_SYS(newfstatat))) return false;
  if (!add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(statx))) return false;
  return true;
}

// What a media stack calls besides a service's own calls, as seen while it plays every
// kind the previews play: it loads plug-ins and reads their registry, its configuration
// and the system's description of processors and memory (file status, folders, links,
// file systems). Both the player's box and its warden call these.
const int kMediaAllowed[] = {
    SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(statfs), SCMP_SYS(access),
    SCMP_SYS(readlink), SCMP_SYS(getdents64), SCMP_SYS(getcwd), SCMP_SYS(umask),
};

// The media stack's fcntl also sets status flags (non-blocking sockets and pipes; the
// only descriptors it holds that are not its own are its file, read-only, and its channel).
const int kMediaFcntls[] = {F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD_CLOEXEC};

// The rules of both media filters: files opened for reading only, and the calls above.
bool AddMediaCommonRules(const RuleAdder& add) {
  if (!AddCommonRules(add)) return false;
  for (int call : kMediaAllowed)
    if (!add(SCMP_ACT_ALLOW, call)) return false;
  for (int command : kMediaFcntls)
    if (!add(SCMP_ACT_ALLOW, SCMP_SYS(fcntl), {SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(command))})) return false;
  // Files are opened for reading only: no writing, creating, truncating or appending.
  const scmp_datum_t writes = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
  if (!add(SCMP_ACT_ALLOW, SCMP_SYS(open), {SCMP_A1(SCMP_CMP_MASKED_EQ, writes, 0)})) return false;
  if (!add(SCMP_ACT_ALLOW, SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, writes, 0)})) return false;
  // openat2 keeps its flags in a structure the filter cannot read: the C library falls back to openat.
  if (!add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2))) return false;
  return true;
}

// The player's box: the media stack alone. It reaches no server and shares no memory:
// no socket but the pairs of local stream sockets its event loops wake themselves with
// (each held among its bounded descriptors), no descriptor sent (sendmsg: no descriptor
// in flight outlives its bound), no memory file, no file grown, no memory locked.
bool AddMediaRules(const RuleAdder& add) {
  return AddMediaCommonRules(add) && add(SCMP_ACT_ALLOW, SCMP_SYS(socketpair), {SCMP_A0(SCMP_CMP_EQ, AF_UNIX)});
}

// What the warden's sound client calls besides, as seen while it plays into the user's
// sound server without shared memory: a local socket to that server, its options and
// name, the credentials sent along with its first message (sendmsg); the warden waits
// for the box, its one child.
const int kRelayAllowed[] = {
    SCMP_SYS(connect), SCMP_SYS(getsockname), SCMP_SYS(sendmsg), SCMP_SYS(wait4),
};

bool AddRelayRules(const RuleAdder& add) {
  if (!AddMediaCommonRules(add)) return false;
  for (int call : kRelayAllowed)
    if (!add(SCMP_ACT_ALLOW, call)) return false;
  // Local sockets only, the socket level's options only (its priority, buffers, credentials).
  if (!add(SCMP_ACT_ALLOW, SCMP_SYS(socket), {SCMP_A0(SCMP_CMP_EQ, AF_UNIX)})) return false;
  if (!add(SCMP_ACT_ALLOW, SCMP_SYS(setsockopt), {SCMP_A1(SCMP_CMP_EQ, SOL_SOCKET)})) return false;
  // The sound client makes sure its folders exist before it uses them: each is taken as
  // there already, and one that is not fails when it is opened. Nothing is made.
  if (!add(SCMP_ACT_ERRNO(EEXIST), SCMP_SYS(mkdir))) return false;
  if (!add(SCMP_ACT_ERRNO(EEXIST), SCMP_SYS(mkdirat))) return false;
  return true;
}

// A filter: its rules, and what must be in place before it loads (or null).
struct Filter {
  bool (*rules)(const RuleAdder& add);
  bool (*prepare)(std::string* error);
};

const Filter kServiceFilter = {&AddServiceRules, &InstallStatHandler};
const Filter kMediaFilter = {&AddMediaRules, nullptr};
const Filter kRelayFilter = {&AddRelayRules, nullptr};

bool SetAttribute(scmp_filter_ctx ctx, scmp_filter_attr attribute, uint32_t value, const char* name, std::string* error) {
  const int rc = seccomp_attr_set(ctx, attribute, value);
  return rc == 0 || Fail(error, std::string("seccomp ") + name + ": " + std::strerror(-rc));
}

// PR_SET_NO_NEW_PRIVS, then `filter` for every thread of the process (or loading fails).
// A call made with another architecture's numbers (i386's int 0x80, x32's) ends the whole
// process: ended alone, a thread could leave the others waiting on it for ever.
bool LoadFilter(const Filter& filter, std::string* error) {
  // The C library reads the time zone once, on first use; the filter would make it UTC.
  ::tzset();
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return FailErrno(error, "PR_SET_NO_NEW_PRIVS");
  scmp_filter_ctx ctx = seccomp_init(kPermissiveFilter ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EPERM));
  if (!ctx) return Fail(error, "seccomp_init failed");
  bool ok = SetAttribute(ctx, SCMP_FLTATR_CTL_TSYNC, 1, "thread sync", error) &&
            SetAttribute(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS, "other architectures", error);
  if (ok && !kPermissiveFilter) ok = filter.rules({ctx, error}) && (!filter.prepare || filter.prepare(error));
  if (ok)
    if (int rc = seccomp_load(ctx); rc != 0) ok = Fail(error, std::string("seccomp_load: ") + std::strerror(-rc));
  seccomp_release(ctx);
  return ok;
}

// The parent's pidfd given to HoldParentEnd; -1: none.
int g_parentEnd = -1;

// Whether the parent has ended: its pidfd is readable once it has, else it is no longer
// the parent getppid names.
bool ParentEnded(pid_t parent) {
  if (g_parentEnd < 0) return ::getppid() != parent;
  pollfd end{g_parentEnd, POLLIN, 0};
  return ::poll(&end, 1, 0) != 0;
}

}  // namespace

void HoldParentEnd(int pidfd) { g_parentEnd = pidfd; }

bool LowerLimit(int resource, rlim_t most) {
  rlimit now{};
  if (::getrlimit(resource, &now) != 0) return false;
  now.rlim_cur = std::min(now.rlim_cur, most);
  now.rlim_max = std::min(now.rlim_max, most);
  return ::setrlimit(resource, &now) == 0;
}

std::optional<UserAccount> UnprivilegedAccount(const UserAccount& consoleUser) {
  if (consoleUser.uid != 0 && consoleUser.gid != 0) return consoleUser;
  auto nobody = AccountByName("nobody");
  if (nobody && nobody->uid != 0 && nobody->gid != 0) return nobody;
  return std::nullopt;
}

bool DropIdentity(uid_t uid, gid_t gid, std::string* error) {
  if (uid == 0 || gid == 0) return Fail(error, "refused: the identity to take is root's");
  const bool wasRoot = ::geteuid() == 0;
  // The kernel clears the parent-death signal as the ids change: it is set again below.
  int deathSignal = 0;
  if (::prctl(PR_GET_PDEATHSIG, &deathSignal) != 0) return FailErrno(error, "PR_GET_PDEATHSIG");
  const pid_t parent = ::getppid();
  if (wasRoot) {
    // Groups first, then the group, then the user: each later step needs the rights
    // the one after it gives up.
    if (::setgroups(0, nullptr) != 0) return FailErrno(error, "setgroups");
    if (::setresgid(gid, gid, gid) != 0) return FailErrno(error, "setresgid");
    if (::setresuid(uid, uid, uid) != 0) return FailErrno(error, "setresuid");
  }
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0)
    return FailErrno(error, "getresuid");
  // setfsuid answers the id in force; asking for -1 changes nothing.
  const int fsuid = ::setfsuid(uid_t(-1)), fsgid = ::setfsgid(gid_t(-1));
  if (ruid == 0 || euid == 0 || suid == 0 || fsuid == 0) return Fail(error, "a user id is still root's");
  if (rgid == 0 || egid == 0 || sgid == 0 || fsgid == 0) return Fail(error, "a group id is still root's");
  if (wasRoot && ::getgroups(0, nullptr) != 0) return Fail(error, "supplementary groups remain");
  if (::setresuid(uid_t(-1), 0, uid_t(-1)) == 0 || ::setresgid(gid_t(-1), 0, gid_t(-1)) == 0)
    return Fail(error, "root could be taken back");
  if (deathSignal != 0) {
    if (::prctl(PR_SET_PDEATHSIG, deathSignal) != 0) return FailErrno(error, "PR_SET_PDEATHSIG");
    // A parent that ended while the signal was unset sent none.
    if (ParentEnded(parent)) return Fail(error, "the parent ended");
  }
  return true;
}

bool ConfineSystemCalls(std::string* error) { return LoadFilter(kServiceFilter, error); }

bool ConfineMediaStack(std::string* error) { return LoadFilter(kMediaFilter, error); }

bool ConfineSoundRelay(std::string* error) { return LoadFilter(kRelayFilter, error); }

bool DropPrivileges(std::string* error) {
  const auto account = UnprivilegedAccount(ConsoleUser());
  if (!account) return Fail(error, "no unprivileged account (not even \"nobody\")");
  return DropIdentity(account->uid, account->gid, error) && ConfineSystemCalls(error);
}

}  // namespace tovrel::sys
