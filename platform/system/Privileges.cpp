#include "platform/system/Privileges.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tovrel::sys {
namespace {

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

bool FailErrno(std::string* error, const std::string& step) { return Fail(error, step + ": " + std::strerror(errno)); }

// Sanitizer runtimes open /proc files, start a symbolizer and stop the world with
// clone and ptrace at points no service controls; their builds keep the filter
// installed but let every call through. The filter itself is exercised by the other builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPermissiveFilter = true;
#else
constexpr bool kPermissiveFilter = false;
#endif

// Calls a running service makes with any arguments: reading and writing the descriptors
// it holds (its source, its channel, standard error), memory, threads, time, signals
// to itself, exit.
const int kAllowed[] = {
    SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(preadv), SCMP_SYS(preadv2),
    SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(recvmsg), SCMP_SYS(recvfrom), SCMP_SYS(sendmsg),
    SCMP_SYS(sendto), SCMP_SYS(shutdown), SCMP_SYS(getsockopt), SCMP_SYS(poll), SCMP_SYS(ppoll),
    SCMP_SYS(select), SCMP_SYS(pselect6), SCMP_SYS(epoll_create1), SCMP_SYS(epoll_ctl), SCMP_SYS(epoll_wait),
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

// One rule of a filter; NO with the call's name in `error` when the library refuses it.
bool AddRule(scmp_filter_ctx ctx, uint32_t action, int call, std::vector<scmp_arg_cmp> args, std::string* error) {
  const int rc = seccomp_rule_add_array(ctx, action, call, unsigned(args.size()), args.data());
  if (rc == 0) return true;
  char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, call);
  Fail(error, std::string("seccomp rule for ") + (name ? name : std::to_string(call)) + ": " + std::strerror(-rc));
  std::free(name);
  return false;
}

bool AddRules(scmp_filter_ctx ctx, std::string* error) {
  auto add = [&](uint32_t action, int call, std::vector<scmp_arg_cmp> args) {
    return AddRule(ctx, action, call, std::move(args), error);
  };
  for (int call : kAllowed)
    if (!add(SCMP_ACT_ALLOW, call, {})) return false;
  for (unsigned long request : kIoctls)
    if (!add(SCMP_ACT_ALLOW, SCMP_SYS(ioctl), {SCMP_A1(SCMP_CMP_EQ, request)})) return false;
  for (int command : kFcntls)
    if (!add(SCMP_ACT_ALLOW, SCMP_SYS(fcntl), {SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(command))})) return false;
  // The status of a held descriptor, never of a path. The C library asks for it through
  // newfstatat(fd, "", AT_EMPTY_PATH), whose path the filter cannot read: the call traps
  // and the handler below answers it with fstat when the path is empty. statx answers
  // ENOSYS, so the C library and Qt take that same way.
  if (!add(kStatAction, SCMP_SYS(newfstatat), {})) return false;
  if (!add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(statx), {})) return false;
  for (int option : kPrctls)
    if (!add(SCMP_ACT_ALLOW, SCMP_SYS(prctl), {SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(option))})) return false;
  // Signals only to this process's own threads (abort, the C library's own use).
  const scmp_datum_t self = scmp_datum_t(::getpid());
  if (!add(SCMP_ACT_ALLOW, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, self)})) return false;
  // Limits are read, never set.
  if (!add(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), {SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0)})) return false;
  // New threads, never new processes. clone3 keeps its flags where the filter cannot
  // see them: it answers ENOSYS, and the C library falls back to clone.
  if (!add(SCMP_ACT_ALLOW, SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)})) return false;
  if (!add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), {})) return false;
  return true;
}

// Refused outright to a media player.
const int kMediaRefused[] = {
    SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(ptrace),
    SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(process_madvise), SCMP_SYS(pidfd_open),
    SCMP_SYS(pidfd_getfd), SCMP_SYS(kcmp), SCMP_SYS(kill), SCMP_SYS(tkill), SCMP_SYS(rt_sigqueueinfo),
    SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot), SCMP_SYS(unshare), SCMP_SYS(setns),
    SCMP_SYS(open_tree), SCMP_SYS(move_mount), SCMP_SYS(fsopen), SCMP_SYS(fsconfig), SCMP_SYS(fsmount),
    SCMP_SYS(fspick), SCMP_SYS(mount_setattr),
    SCMP_SYS(kexec_load), SCMP_SYS(kexec_file_load), SCMP_SYS(init_module), SCMP_SYS(finit_module),
    SCMP_SYS(delete_module), SCMP_SYS(bpf), SCMP_SYS(perf_event_open), SCMP_SYS(keyctl), SCMP_SYS(add_key),
    SCMP_SYS(request_key), SCMP_SYS(userfaultfd), SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter),
    SCMP_SYS(io_uring_register), SCMP_SYS(personality), SCMP_SYS(acct), SCMP_SYS(swapon), SCMP_SYS(swapoff),
    SCMP_SYS(reboot), SCMP_SYS(sethostname), SCMP_SYS(setdomainname), SCMP_SYS(settimeofday),
    SCMP_SYS(clock_settime), SCMP_SYS(clock_adjtime), SCMP_SYS(adjtimex), SCMP_SYS(iopl), SCMP_SYS(ioperm),
    SCMP_SYS(quotactl), SCMP_SYS(syslog), SCMP_SYS(vhangup), SCMP_SYS(lookup_dcookie), SCMP_SYS(fanotify_init),
    SCMP_SYS(name_to_handle_at), SCMP_SYS(open_by_handle_at),
    SCMP_SYS(setuid), SCMP_SYS(setgid), SCMP_SYS(setreuid), SCMP_SYS(setregid), SCMP_SYS(setresuid),
    SCMP_SYS(setresgid), SCMP_SYS(setgroups), SCMP_SYS(setfsuid), SCMP_SYS(setfsgid), SCMP_SYS(capset),
    SCMP_SYS(creat), SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rename), SCMP_SYS(renameat),
    SCMP_SYS(renameat2), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(rmdir), SCMP_SYS(link), SCMP_SYS(linkat),
    SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(chmod), SCMP_SYS(fchmod), SCMP_SYS(fchmodat),
    SCMP_SYS(chown), SCMP_SYS(fchown), SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(truncate),
    SCMP_SYS(mknod), SCMP_SYS(mknodat), SCMP_SYS(utime), SCMP_SYS(utimes), SCMP_SYS(utimensat),
    SCMP_SYS(futimesat), SCMP_SYS(setxattr), SCMP_SYS(lsetxattr), SCMP_SYS(fsetxattr), SCMP_SYS(removexattr),
    SCMP_SYS(lremovexattr), SCMP_SYS(fremovexattr),
};

bool AddMediaRules(scmp_filter_ctx ctx, std::string* error) {
  auto add = [&](uint32_t action, int call, std::vector<scmp_arg_cmp> args) {
    return AddRule(ctx, action, call, std::move(args), error);
  };
  const uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
  for (int call : kMediaRefused)
    if (!add(refuse, call, {})) return false;
  // Threads only (clone3 hides its flags from the filter: the C library falls back to clone).
  if (!add(refuse, SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)})) return false;
  if (!add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), {})) return false;
  // Signals to this process's own threads only.
  if (!add(refuse, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_NE, scmp_datum_t(::getpid()))})) return false;
  // Files are opened for reading only: no writing, creating or truncating.
  for (scmp_datum_t bit : {scmp_datum_t(O_WRONLY), scmp_datum_t(O_RDWR), scmp_datum_t(O_CREAT), scmp_datum_t(O_TRUNC),
                           scmp_datum_t(O_APPEND)}) {
    if (!add(refuse, SCMP_SYS(open), {SCMP_A1(SCMP_CMP_MASKED_EQ, bit, bit)})) return false;
    if (!add(refuse, SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, bit, bit)})) return false;
  }
  // openat2 keeps its flags in a structure the filter cannot read.
  if (!add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), {})) return false;
  // Local sockets only: the user's sound server, the channel.
  if (!add(refuse, SCMP_SYS(socket), {SCMP_A0(SCMP_CMP_NE, AF_UNIX)})) return false;
  if (!add(refuse, SCMP_SYS(socketpair), {SCMP_A0(SCMP_CMP_NE, AF_UNIX)})) return false;
  // Limits are read, never set; dumpable and privileges are not changed back.
  if (!add(refuse, SCMP_SYS(prlimit64), {SCMP_A2(SCMP_CMP_NE, 0)})) return false;
  if (!add(refuse, SCMP_SYS(setrlimit), {})) return false;
  for (int option : {PR_SET_DUMPABLE, PR_SET_SECUREBITS, PR_CAPBSET_DROP, PR_SET_PTRACER, PR_SET_MM, PR_SET_SECCOMP})
    if (!add(refuse, SCMP_SYS(prctl), {SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(option))})) return false;
  return true;
}

}  // namespace

bool ConfineMediaStack(std::string* error) {
  ::tzset();
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return FailErrno(error, "PR_SET_NO_NEW_PRIVS");
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (!ctx) return Fail(error, "seccomp_init failed");
  bool ok = true;
  if (int rc = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1); rc != 0)
    ok = Fail(error, std::string("seccomp thread sync: ") + std::strerror(-rc));
  if (ok && !kPermissiveFilter) ok = AddMediaRules(ctx, error);
  if (ok)
    if (int rc = seccomp_load(ctx); rc != 0) ok = Fail(error, std::string("seccomp_load: ") + std::strerror(-rc));
  seccomp_release(ctx);
  return ok;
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
  return true;
}

bool ConfineSystemCalls(std::string* error) {
  // The C library reads the time zone once, on first use; the filter would make it UTC.
  ::tzset();
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return FailErrno(error, "PR_SET_NO_NEW_PRIVS");
  scmp_filter_ctx ctx = seccomp_init(kPermissiveFilter ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EPERM));
  if (!ctx) return Fail(error, "seccomp_init failed");
  bool ok = true;
  // Every thread gets the filter, or loading fails.
  if (int rc = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1); rc != 0)
    ok = Fail(error, std::string("seccomp thread sync: ") + std::strerror(-rc));
  if (ok && !kPermissiveFilter) ok = AddRules(ctx, error) && InstallStatHandler(error);
  if (ok)
    if (int rc = seccomp_load(ctx); rc != 0) ok = Fail(error, std::string("seccomp_load: ") + std::strerror(-rc));
  seccomp_release(ctx);
  return ok;
}

bool DropPrivileges(std::string* error) {
  const auto account = UnprivilegedAccount(ConsoleUser());
  if (!account) return Fail(error, "no unprivileged account (not even \"nobody\")");
  return DropIdentity(account->uid, account->gid, error) && ConfineSystemCalls(error);
}

}  // namespace tovrel::sys
