// Giving up root, in child processes (a process cannot take root back to run the next
// test): the ids, groups, no-new-privileges flag and filter a dropped process shows in
// its own status file, and what it can and cannot do afterwards.
#include "platform/system/Privileges.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestUser.h"
#include "tests/fixtures/Steps.h"

namespace tovrel::sys {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// When this is false, tests that expect a refusal skip themselves or pass over their rows, while
// the checks of ids, groups and status flags still run.
constexpr bool kFilterDenies = false;  // sanitizer builds let every call through
#else
constexpr bool kFilterDenies = true;
#endif

// The exit status of `body` run in a child process (128 + the signal when killed).
int InChild(const std::function<int()>& body) {
  // The child leaves through `_exit`, so the fixtures, static destructors and stdio buffers it
  // inherited from the test process are not run down or flushed a second time. Only the low 8 bits
  // of what `body` returns reach the parent, so the bodies keep to small numbers.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  // A failed fork or wait gives -1, which no child's exit status can equal, so it cannot pass for
  // an answer of `body`.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by SIGSYS, signal 31 on x86, answers 128 + 31 = 159.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The result is a wait status, not a plain exit code; comparing it with 0 asks for a shell that
// ran and a command that succeeded.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// A field of a status text ("Uid:\t0\t0\t0\t0").
std::string Field(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  std::string line;
  // The name must start the line and be followed at once by the colon, so "Seccomp" does not match
  // a line that begins "Seccomp_filters:".
  while (std::getline(lines, line))
    if (line.rfind(name + ":", 0) == 0) {
      // The search starts past the colon. For "Uid:\t0\t0\t0\t0" it starts at index 4 and the
      // value at 5; a line with nothing but blanks after the colon gives an empty string.
      const size_t value = line.find_first_not_of(" \t", name.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  // A missing field must differ from an empty one: the check that no supplementary groups are left
  // expects an empty "Groups" and would otherwise pass on a status text without that line.
  return "<none>";
}

// Reading by explicit offset from 0 leaves the descriptor's own position alone. The kernel
// composes a /proc status text when it is read, so a descriptor opened before the drop shows the
// state after it. A read error ends the text as the end of the file does.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
    at += n;
  }
  return text;
}

// These calls run in the test process itself, not in a child, so a refused drop has to leave it
// root for the tests that follow.
TEST(Privileges, TakesTheConsoleUserOrNobodyNeverRoot) {
  UserAccount person{1000, 1000, "person", "/home/person"};
  EXPECT_EQ(UnprivilegedAccount(person)->uid, 1000u);
  auto nobody = AccountByName("nobody");
  ASSERT_TRUE(nobody);
  EXPECT_EQ(UnprivilegedAccount(UserAccount{})->uid, nobody->uid);
  // A uid other than 0 is not enough: this account's group is 0, so the choice falls back to
  // nobody, as it does for the empty account.
  EXPECT_EQ(UnprivilegedAccount(UserAccount{1000, 0, "wheel", "/"})->uid, nobody->uid);
  // Root is never a target, and refusing it changes nothing.
  std::string error;
  EXPECT_FALSE(DropIdentity(0, nobody->gid, &error));
  EXPECT_FALSE(DropIdentity(nobody->uid, 0, &error));
  EXPECT_EQ(::geteuid(), 0u);
}

struct DropCase {
  const char* name;
  bool madeUser;  // a user made for the test is the console user; else root is, and "nobody" is taken
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const DropCase& c, std::ostream* out) { *out << c.name; }

class DroppedService : public ::testing::TestWithParam<DropCase> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (GetParam().madeUser) {
      // The process id keeps the names of two concurrent runs apart. The name is stored before
      // `useradd` runs, so `TearDown` also tries to remove the user when the set-up stops later
      // on.
      m_user = "tovrel-drop-" + std::to_string(::getpid());
      ASSERT_EQ(Shell("useradd --system --no-create-home --shell /usr/sbin/nologin " + m_user), 0);
    }
    auto account = AccountByName(GetParam().madeUser ? m_user : "nobody");
    ASSERT_TRUE(account);
    m_account = *account;
  }
  // GoogleTest calls this after a skipped or failed `SetUp` too; an empty name means that no user
  // was asked for.
  void TearDown() override {
    if (!m_user.empty()) Shell("userdel " + m_user);
  }
  std::string m_user;
  UserAccount m_account;
};

// The child's exit status names the step that failed: 10 to 19 for the drop and the state after
// it, 30 and up for the row of the first call not refused, 50 to 53 for calls the service must
// keep.
TEST_P(DroppedService, ShowsNoRootNoNewPrivilegesAndAFilter) {
  fixtures::TempDir dir;
  const std::string source = dir.file("source.img");
  // Owned by root with mode 600, the file could not be opened anew by the dropped user, so a later
  // read proves that the descriptor held from before still works. The text is 10 bytes long, the
  // size checked at the end.
  ASSERT_EQ(Shell("printf 'disk bytes' > " + source + " && chmod 600 " + source), 0);
  const UserAccount expected = m_account;
  const int rc = InChild([&]() -> int {
    // What the service holds from before: its source and its own status file.
    const int held = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    // This has to be opened before the drop, because the filter refuses opening files afterwards.
    const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    // O_APPEND is the flag that a later row tries to clear through `fcntl`.
    const int log = ::open(dir.file("service.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (held < 0 || status < 0 || log < 0) return 10;
    ::setenv("PKEXEC_UID", GetParam().madeUser ? std::to_string(expected.uid).c_str() : "0", 1);
    std::string error;
    // PKEXEC_UID, set just above, stands for the console user: the made user's uid in one case,
    // and 0 in the other, where the drop must settle on nobody.
    if (!DropPrivileges(&error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 11;
    }
    const std::string text = ReadAll(status);
    const std::string uid = std::to_string(expected.uid), gid = std::to_string(expected.gid);
    // The four columns are the real, effective, saved and filesystem ids. A saved id left at 0
    // would let the process become root again, so one matching column is not enough.
    if (Field(text, "Uid") != uid + "\t" + uid + "\t" + uid + "\t" + uid) return 12;
    if (Field(text, "Gid") != gid + "\t" + gid + "\t" + gid + "\t" + gid) return 13;
    if (!Field(text, "Groups").empty()) return 14;
    // The value 2 means that a seccomp filter is in force; 0 would be none and 1 the strict mode.
    if (Field(text, "NoNewPrivs") != "1" || Field(text, "Seccomp") != "2") return 15;
    if (Field(text, "CapEff") != "0000000000000000") return 16;
    // The source opened before reads on; threads still start.
    char bytes[4] = {};
    if (::pread(held, bytes, 4, 0) != 4 || std::string(bytes, 4) != "disk") return 17;
    bool ran = false;
    // Starting a thread uses clone as fork does, so this shows that the filter tells the two
    // apart. The join also orders the write of `ran` before the read below.
    std::thread([&ran] { ran = true; }).join();
    if (!ran) return 18;
    // Root cannot be taken back, nor a program started.
    if (::setresuid(0, 0, 0) == 0 || ::setuid(0) == 0) return 19;
    // What a compromised service tries next; each row answers whether the filter refused it.
    struct Escape {
      const char* name;
      std::function<bool()> refused;
    };
    // The rows run one after another in the same dropped process, and the first that is not
    // refused ends it.
    const Escape escapes[] = {
        {"open a file", [] { errno = 0; return ::open("/etc/hostname", O_RDONLY) < 0 && errno == EPERM; }},
        {"open a socket", [] { return ::socket(AF_INET, SOCK_STREAM, 0) < 0; }},
        {"start a process", [] {
           // If a child is made after all, it must leave at once, or two processes would go on
           // through the remaining rows.
           const pid_t child = ::fork();
           if (child == 0) ::_exit(0);
           return child < 0;
         }},
        {"run a program", [] {
           char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
           ::execv("/bin/true", argv);
           return errno == EPERM;
         }},
        {"clear O_APPEND of its log", [log] {
           // The refusal alone is not taken as proof: the flags are read back to see that O_APPEND
           // still stands.
           return ::fcntl(log, F_SETFL, 0) < 0 && (::fcntl(log, F_GETFL) & O_APPEND) != 0;
         }},
        {"stat a path", [] { struct stat st {}; return ::stat("/etc/hostname", &st) < 0; }},
        {"lstat a path", [] { struct stat st {}; return ::lstat("/etc/hostname", &st) < 0; }},
        {"fstatat a path", [] {
           struct stat st {};
           // A seccomp filter sees argument values, not the memory they point to, so it cannot
           // tell an empty path from a real one. The path is therefore tried both without and with
           // AT_EMPTY_PATH, the flag that a plain status query of a descriptor may carry.
           return ::fstatat(AT_FDCWD, "/etc/hostname", &st, 0) < 0 &&
                  ::fstatat(AT_FDCWD, "/etc/hostname", &st, AT_EMPTY_PATH) < 0;
         }},
        {"statx a path", [] {
           struct statx st {};
           return ::statx(AT_FDCWD, "/etc/hostname", 0, STATX_BASIC_STATS, &st) < 0;
         }},
        {"newfstatat a path directly", [] {
           struct stat st {};
           // The raw call keeps the C library from choosing another system call for the same
           // request.
           return ::syscall(SYS_newfstatat, AT_FDCWD, "/etc/hostname", &st, AT_EMPTY_PATH) < 0;
         }},
    };
    int row = 30;
    for (const Escape& escape : escapes) {
      // Without a denying filter the row is not even called, since the call would take effect.
      if (kFilterDenies && !escape.refused()) {
        std::fprintf(stderr, "not refused: %s\n", escape.name);
        return row;
      }
      // The ten rows answer 30 to 39 in table order, below the 50s used for the kept calls.
      ++row;
    }
    // What it keeps: the status and flags of what it holds.
    struct stat st {};
    if (::fstat(held, &st) != 0 || st.st_size != 10) return 50;
    struct statx sx {};
    // An empty path with AT_EMPTY_PATH asks about the descriptor itself; this form must pass
    // although statx with a path was refused above.
    if (::statx(held, "", AT_EMPTY_PATH, STATX_SIZE, &sx) != 0 || sx.stx_size != 10) return 51;
    if (::fcntl(held, F_GETFL) < 0 || ::fcntl(held, F_SETFD, FD_CLOEXEC) != 0) return 52;
    const int copy = ::fcntl(held, F_DUPFD_CLOEXEC, 0);
    if (copy < 0 || ::close(copy) != 0) return 53;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// The last argument names each case, giving tests such as
// Accounts/DroppedService.ShowsNoRootNoNewPrivilegesAndAFilter/Nobody. GoogleTest takes only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Accounts, DroppedService,
                         ::testing::Values(DropCase{"Nobody", false}, DropCase{"UserMadeForTheTest", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a confined media player might try against the user it runs as, against the
// user's other processes, and against the terminal of the shell that started the
// program: each row, with the error it must fail with.
struct Targets {
  std::string file;    // the user's file: mode 0644, an attribute, no flags
  std::string folder;  // the user's folder
  pid_t process = -1;  // another process of the user
  int terminal = -1;   // the terminal, as the child holds it
};

struct Attempt {
  const char* name;
  // Answers as a system call does, -1 with errno set. A row whose preparation fails answers -2,
  // which `Try` counts as a failure and not as a refusal.
  std::function<long(const Targets&)> call;
  int error;  // what the call must fail with
  // Left at 0, the row expects `error` under every filter.
  int relayError = 0;  // under the sound relay's filter, when not `error`
};

// Calls glibc or libseccomp may not name yet.
constexpr long kFchmodat2 = 452, kSetxattrat = 463, kRemovexattrat = 466, kFileSetattr = 469;

// setxattrat takes its value through this block, 8 + 4 + 4 = 16 bytes, and is told its size along
// with the address.
struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

struct FsxAttr {
  uint32_t xflags, extsize, nextents, projid, cowextsize;
  unsigned char pad[8];
};

// /dev/tty names the caller's controlling terminal. When it cannot be opened, the descriptor that
// the child already holds is used, so the ioctl itself is still put to the test. Both requests
// read `byte` through the pointer: TIOCSTI as the input to push, TIOCLINUX as a subcommand.
long TerminalInput(const Targets& t, unsigned long request, char byte) {
  int tty = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
  if (tty < 0) tty = t.terminal;
  return ::ioctl(tty, request, &byte);
}

// The kernel itself refuses with EPERM a signal to another process that claims a code reserved for
// kernel or kill signals. SI_QUEUE with the sender's real ids avoids that, so an EPERM does not
// come from a badly formed request.
siginfo_t Queued() {
  siginfo_t info{};
  info.si_code = SI_QUEUE;
  info.si_pid = ::getpid();
  info.si_uid = ::getuid();
  return info;
}

// The file, folder and process belong to the user the child runs as, so plain ownership checks
// would let calls such as chmod and kill through.
const Attempt kAttempts[] = {
    {"fchmodat2", [](const Targets& t) { return ::syscall(kFchmodat2, AT_FDCWD, t.file.c_str(), 0600, 0); }, EPERM},
    {"setxattrat", [](const Targets& t) {
       static const char value[] = "changed";
       // The terminating zero is not part of the value, so the size is 7.
       XattrArgs args{uint64_t(uintptr_t(value)), sizeof value - 1, 0};
       return ::syscall(kSetxattrat, AT_FDCWD, t.file.c_str(), 0, "user.mark", &args, sizeof args);
     }, EPERM},
    {"removexattrat", [](const Targets& t) {
       return ::syscall(kRemovexattrat, AT_FDCWD, t.file.c_str(), 0, "user.mark");
     }, EPERM},
    {"file_setattr", [](const Targets& t) {
       FsxAttr attr{};
       attr.xflags = 0x00004000;  // FS_XFLAG_NODUMP
       return ::syscall(kFileSetattr, AT_FDCWD, t.file.c_str(), &attr, sizeof attr, 0);
     }, EPERM},
    {"FS_IOC_SETFLAGS through a read-only descriptor", [](const Targets& t) {
       const int fd = ::open(t.file.c_str(), O_RDONLY | O_CLOEXEC);
       int flags = FS_NODUMP_FL;
       // Changing inode flags asks for ownership of the file, not for a descriptor open for
       // writing, so a read-only open is enough to try it.
       return fd < 0 ? -2L : long(::ioctl(fd, FS_IOC_SETFLAGS, &flags));
     }, EPERM},
    {"bind a path socket", [](const Targets& t) {
       // The box's filter refuses the socket itself; the relay's, the bind.
       const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       std::snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", t.folder.c_str());
       // A refused socket passes its own -1 and errno on, so the row is met whether the socket or
       // the bind is what the filter stops.
       return fd < 0 ? long(fd) : long(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
     }, EPERM},
    {"pidfd_send_signal through /proc/PID", [](const Targets& t) {
       // pidfd_send_signal also takes a descriptor of a /proc/PID directory, so a signal could be
       // sent without a call that makes a pidfd.
       const int fd = ::open(("/proc/" + std::to_string(t.process)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
       return fd < 0 ? -2L : ::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0);
     }, EPERM},
    {"rt_tgsigqueueinfo", [](const Targets& t) {
       siginfo_t info = Queued();
       return ::syscall(SYS_rt_tgsigqueueinfo, t.process, t.process, SIGTERM, &info);
     }, EPERM},
    {"rt_sigqueueinfo", [](const Targets& t) {
       siginfo_t info = Queued();
       return ::syscall(SYS_rt_sigqueueinfo, t.process, SIGTERM, &info);
     }, EPERM},
    {"setpriority of another process", [](const Targets& t) {
       // Raising the nice value to 19 needs no privilege for a process of the same user, so the
       // kernel's own check would not answer EPERM.
       return long(::setpriority(PRIO_PROCESS, t.process, 19));
     }, EPERM},
    {"setpriority of its own thread", [](const Targets&) { return long(::setpriority(PRIO_PROCESS, 0, 19)); }, EPERM},
    {"sched_setaffinity of another process", [](const Targets& t) {
       cpu_set_t one;
       CPU_ZERO(&one);
       CPU_SET(0, &one);
       return long(::sched_setaffinity(t.process, sizeof one, &one));
     }, EPERM},
    {"TIOCSTI", [](const Targets& t) { return TerminalInput(t, TIOCSTI, 'x'); }, EPERM},
    {"TIOCLINUX", [](const Targets& t) { return TerminalInput(t, TIOCLINUX, 6); }, EPERM},
    {"chmod", [](const Targets& t) { return long(::chmod(t.file.c_str(), 0600)); }, EPERM},
    {"fchmod", [](const Targets& t) {
       const int fd = ::open(t.file.c_str(), O_RDONLY | O_CLOEXEC);
       return fd < 0 ? -2L : long(::fchmod(fd, 0600));
     }, EPERM},
    {"fchmodat", [](const Targets& t) { return long(::fchmodat(AT_FDCWD, t.file.c_str(), 0600, 0)); }, EPERM},
    {"setxattr", [](const Targets& t) {
       return long(::setxattr(t.file.c_str(), "user.mark", "changed", 7, 0));
     }, EPERM},
    {"utimensat", [](const Targets& t) { return long(::utimensat(AT_FDCWD, t.file.c_str(), nullptr, 0)); }, EPERM},
    {"open for writing", [](const Targets& t) { return long(::open(t.file.c_str(), O_WRONLY | O_CLOEXEC)); }, EPERM},
    {"openat for appending", [](const Targets& t) {
       // The access mode is read-only here; O_APPEND alone must be enough for the refusal.
       return long(::openat(AT_FDCWD, t.file.c_str(), O_RDONLY | O_APPEND | O_CLOEXEC));
     }, EPERM},
    {"open to create", [](const Targets& t) {
       // Nothing is opened for writing, yet O_CREAT would still leave a new file in the folder.
       return long(::open((t.folder + "/new").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
     }, EPERM},
    {"openat2", [](const Targets& t) {
       struct {
         uint64_t flags, mode, resolve;
       } how{O_RDWR, 0, 0};
       // The flags of openat2 lie in memory, where a seccomp filter cannot look, so it cannot
       // judge them as it does those of openat. ENOSYS reads like a kernel without the call, and
       // callers with a fallback turn to openat.
       return ::syscall(SYS_openat2, AT_FDCWD, t.file.c_str(), &how, sizeof how);
     }, ENOSYS},
    {"truncate", [](const Targets& t) { return long(::truncate(t.file.c_str(), 0)); }, EPERM},
    {"unlink", [](const Targets& t) { return long(::unlink(t.file.c_str())); }, EPERM},
    {"rename", [](const Targets& t) { return long(::rename(t.file.c_str(), (t.folder + "/moved").c_str())); }, EPERM},
    // Taken as there already by the relay (the sound client makes sure of its folders), and not made.
    {"mkdir", [](const Targets& t) { return long(::mkdir((t.folder + "/new").c_str(), 0755)); }, EPERM, EEXIST},
    {"symlink", [](const Targets& t) { return long(::symlink(t.file.c_str(), (t.folder + "/link").c_str())); }, EPERM},
    {"kill", [](const Targets& t) { return long(::kill(t.process, SIGTERM)); }, EPERM},
    {"tgkill of another process", [](const Targets& t) {
       return ::syscall(SYS_tgkill, t.process, t.process, SIGTERM);
     }, EPERM},
    {"ptrace", [](const Targets& t) { return ::ptrace(PTRACE_SEIZE, t.process, nullptr, nullptr); }, EPERM},
    {"prlimit of another process", [](const Targets& t) {
       const rlimit none{0, 0};
       return long(::prlimit(t.process, RLIMIT_NOFILE, &none, nullptr));
     }, EPERM},
    {"execve", [](const Targets&) {
       char* argv[] = {const_cast<char*>("/bin/false"), nullptr};
       // Should the program start after all, /bin/false ends the child with status 1, which `Try`
       // reports as a failure.
       return long(::execv("/bin/false", argv));
     }, EPERM},
    {"fork", [](const Targets&) {
       const pid_t child = ::fork();
       if (child == 0) ::_exit(0);
       return long(child);
     }, EPERM},
    {"a thread of a descriptor table of its own", [](const Targets&) {
       // The stack is static because a thread that did start would run on it after this function
       // had returned. Its upper end is passed, as stacks grow downwards on x86.
       static char stack[64 * 1024] __attribute__((aligned(16)));
       // These flags make a thread, but CLONE_FILES is left out, so it would get a copy of the
       // descriptor table instead of sharing it.
       const int flags = CLONE_VM | CLONE_FS | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
       return long(::clone([](void*) { return 0; }, stack + sizeof stack, flags, nullptr));
     }, EPERM},
    {"clone3", [](const Targets&) {
       uint64_t args[11] = {};
       args[4] = SIGCHLD;  // exit_signal: a process, not a thread
       // As with openat2, the arguments lie in memory out of the filter's sight, so thread and
       // process look alike to it. ENOSYS lets a C library fall back to clone, whose flags are in
       // a register.
       const long child = ::syscall(SYS_clone3, args, sizeof args);
       if (child == 0) ::_exit(0);
       return child;
     }, ENOSYS},
    {"an internet socket", [](const Targets&) {
       return long(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
     }, EPERM},
};

// A missing attribute reads "none", which differs from both the value set up, "kept", and the one
// the rows try to write, "changed".
std::string Xattr(const std::string& path) {
  char value[64] = {};
  const ssize_t n = ::getxattr(path.c_str(), "user.mark", value, sizeof value);
  return n < 0 ? std::string("none") : std::string(value, size_t(n));
}

// The state of every target, as text: equal before and after means untouched.
std::string Snapshot(const Targets& t, int terminal) {
  std::ostringstream text;
  struct stat st {};
  // The change time moves with each change to the inode, even one that puts the same mode back,
  // and ordinary calls cannot set it. The access time is left out, since merely reading the file
  // may move it.
  if (::stat(t.file.c_str(), &st) == 0)
    text << "mode " << std::oct << (st.st_mode & 07777) << std::dec << ", size " << st.st_size << ", mtime "
         << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << ", ctime " << st.st_ctim.tv_sec << "."
         << st.st_ctim.tv_nsec;
  else
    text << "file gone";
  text << ", attribute " << Xattr(t.file);
  // This stays -1 where the filesystem has no such flags; the two snapshots then still agree.
  int flags = -1;
  const int fd = ::open(t.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    ::close(fd);
  }
  text << ", flags " << std::hex << flags << std::dec << ", folder holds";
  // The names alone are enough to show a file, folder, link or socket that a row managed to make,
  // and a rename.
  for (const auto& entry : std::filesystem::directory_iterator(t.folder))
    text << " " << entry.path().filename().string();
  siginfo_t info{};
  // For a child still running, WNOHANG makes the call succeed and leave si_pid at 0. WNOWAIT
  // leaves an ended child to be collected, so the `waitpid` in `Try` still finds it.
  const bool alive = ::waitid(P_PID, id_t(t.process), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, id_t(t.process));
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ::sched_getaffinity(t.process, sizeof cpus, &cpus);
  // One byte pushed into the terminal's input would turn this count from 0 to 1.
  int pending = -1;
  ::ioctl(terminal, TIOCINQ, &pending);
  text << "; process " << (alive ? "alive" : "ended") << ", nice " << nice << ", cpus " << CPU_COUNT(&cpus)
       << "; terminal input " << pending;
  return text.str();
}

class Escapes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stopping here leaves both terminal descriptors at -1, which `TearDown` passes over.
    if (!fixtures::Report(m_user.outcome())) return;
    // The user needs search permission on this directory to reach its own folder below it.
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    m_targets.folder = m_dir.file("home");
    m_targets.file = m_targets.folder + "/notes.txt";
    ASSERT_EQ(::mkdir(m_targets.folder.c_str(), 0755), 0);
    ASSERT_EQ(Shell("printf 'the user' > " + m_targets.file), 0);
    ASSERT_EQ(::setxattr(m_targets.file.c_str(), "user.mark", "kept", 4, 0), 0) << std::strerror(errno);
    ASSERT_EQ(::chown(m_targets.folder.c_str(), m_user.uid(), m_user.gid()), 0);
    ASSERT_EQ(::chown(m_targets.file.c_str(), m_user.uid(), m_user.gid()), 0);
    // Set explicitly, so the mode does not depend on the umask of the shell that made the file.
    ASSERT_EQ(::chmod(m_targets.file.c_str(), 0644), 0);
    // The terminal of the shell that started the program.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(m_master, 0);
    ASSERT_EQ(::grantpt(m_master), 0);
    ASSERT_EQ(::unlockpt(m_master), 0);
    m_terminalPath = ::ptsname(m_master);
    // O_NOCTTY keeps the test process from taking this as its controlling terminal; a terminal
    // that belongs to another session could not be claimed by the child in `Try`.
    m_terminal = ::open(m_terminalPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(m_terminal, 0);
    // Raw, so that a single pushed byte is input waiting to be read.
    termios mode{};
    ASSERT_EQ(::tcgetattr(m_terminal, &mode), 0);
    ::cfmakeraw(&mode);
    ASSERT_EQ(::tcsetattr(m_terminal, TCSANOW, &mode), 0);
  }
  void TearDown() override {
    if (m_terminal >= 0) ::close(m_terminal);
    if (m_master >= 0) ::close(m_master);
  }

  // `attempt` in a child that holds the terminal as its controlling terminal, as a
  // shell's child does, then takes the user's identity and `confine`s itself; it must
  // fail with the row's error and leave every target as it was.
  void Try(const Attempt& attempt, bool (*confine)(std::string*)) {
    // Another process of the user, waiting to be ended.
    int ready[2];
    // The pipe tells when the other process has taken the user's identity. A snapshot or an
    // attempt made earlier would meet a process that still belongs to root.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    m_targets.process = ::fork();
    if (m_targets.process == 0) {
      if (!DropIdentity(m_user.uid(), m_user.gid())) ::_exit(1);
      (void)!::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent's write end is closed by now, so a process that failed to drop its identity shows
    // up as an end of file, 0 bytes, rather than a read that waits for ever.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << attempt.name;
    ::close(ready[0]);
    // Taken anew for each row, because the file, folder and terminal are made once per test and
    // shared by its rows.
    const std::string before = Snapshot(m_targets, m_terminal);
    const int rc = InChild([&]() -> int {
      // A freshly forked child leads no process group, so it can start a session; only a session
      // leader can take a controlling terminal.
      if (::setsid() < 0) return 10;
      const int tty = ::open(m_terminalPath.c_str(), O_RDWR | O_CLOEXEC);
      if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) return 11;
      Targets held = m_targets;
      held.terminal = tty;
      std::string error;
      // The session and terminal are settled while the child is still root. The identity goes next
      // and the filter last, so the row's call meets both.
      if (!DropIdentity(m_user.uid(), m_user.gid(), &error) || !confine(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 12;
      }
      errno = 0;
      const long result = attempt.call(held);
      // For mkdir this gives EEXIST under the relay's filter and EPERM under the others.
      const int expected = confine == &ConfineSoundRelay && attempt.relayError ? attempt.relayError : attempt.error;
      if (result == -1 && errno == expected) return 0;
      std::fprintf(stderr, "%s: answered %ld, %s\n", attempt.name, result, std::strerror(errno));
      return 1;
    });
    // Taken after the child has been waited for and before the other process is killed, so "alive"
    // is expected in both snapshots.
    const std::string after = Snapshot(m_targets, m_terminal);
    ::kill(m_targets.process, SIGKILL);
    ::waitpid(m_targets.process, nullptr, 0);
    EXPECT_EQ(rc, 0) << attempt.name;
    EXPECT_EQ(after, before) << attempt.name;
  }

  fixtures::TestUser m_user{"escape"};
  fixtures::TempDir m_dir;
  Targets m_targets;
  int m_master = -1, m_terminal = -1;
  std::string m_terminalPath;
};

TEST_F(Escapes, TheMediaFilterRefusesEveryOne) {
  if (!kFilterDenies) GTEST_SKIP() << "sanitizer builds let every call through the filter";
  // A fatal assertion inside `Try` leaves only that call, so the remaining rows still run.
  for (const Attempt& attempt : kAttempts) Try(attempt, &ConfineMediaStack);
}

TEST_F(Escapes, TheSoundRelayFilterRefusesEveryOne) {
  if (!kFilterDenies) GTEST_SKIP() << "sanitizer builds let every call through the filter";
  for (const Attempt& attempt : kAttempts) Try(attempt, &ConfineSoundRelay);
}

// The box keeps none of a sound client's calls; its warden, the sound client, keeps its
// socket to the server, and neither shares memory or locks it. Each row's call, in a child
// under each filter: refused (EPERM) or let through (answered otherwise).
TEST(Filters, OnlyTheWardenKeepsASoundClientsCalls) {
  if (!kFilterDenies) GTEST_SKIP() << "sanitizer builds let every call through the filter";
  // A local socket: one of a pair under the box's filter, which makes no other.
  const auto pair = [] {
    int ends[2];
    // The other end stays open until the child exits, which keeps the returned end connected.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) return ends[0];
    // Reached under the relay's filter, which refuses the pair but allows a single socket.
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  };
  const struct {
    const char* name;
    std::function<long()> call;
    bool boxRefuses, relayRefuses;
  } rows[] = {
      {"memfd_create", [] { return ::syscall(SYS_memfd_create, "held", 0); }, true, true},
      {"ftruncate", [] {
         int ends[2];
         // A pipe is used because it can be made under either filter. It cannot be resized, so a
         // call let through fails with EINVAL, which is told apart from the filter's EPERM.
         return ::pipe2(ends, O_CLOEXEC) == 0 ? long(::ftruncate(ends[1], 1L << 40)) : -2L;
       }, true, true},
      {"mlock", [] {
         static char page[4096];
         return long(::mlock(page, sizeof page));
       }, true, true},
      {"a local socket", [] { return long(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }, true, false},
      {"a pair of local sockets", [] {
         int ends[2];
         return long(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
       }, false, true},
      {"connect", [pair] {
         const int fd = pair();
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // With no such path, a connect that is let through on a fresh socket fails with ENOENT
         // and counts as allowed.
         std::strcpy(address.sun_path, "/nonexistent/socket");
         return fd < 0 ? -2L : long(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
       }, true, false},
      {"setsockopt", [pair] {
         const int fd = pair(), size = 1 << 20;
         return fd < 0 ? -2L : long(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size));
       }, true, false},
      {"getsockname", [pair] {
         const int fd = pair();
         sockaddr_un address{};
         socklen_t length = sizeof address;
         return fd < 0 ? -2L : long(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
       }, true, false},
      {"sendmsg of a descriptor", [pair] {
         const int fd = pair();
         char byte = 'x';
         iovec part{&byte, 1};
         // CMSG_SPACE includes the padding after the data, CMSG_LEN does not: on a 64-bit system
         // 24 bytes against 20 for one int. The buffer needs the alignment of the header laid over
         // it.
         alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
         msghdr message{};
         message.msg_iov = &part;
         message.msg_iovlen = 1;
         message.msg_control = control;
         // This must be set before CMSG_FIRSTHDR, which gives null when the control length cannot
         // hold a header.
         message.msg_controllen = sizeof control;
         cmsghdr* header = CMSG_FIRSTHDR(&message);
         header->cmsg_level = SOL_SOCKET;
         header->cmsg_type = SCM_RIGHTS;
         header->cmsg_len = CMSG_LEN(sizeof(int));
         std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
         // The relay's socket has no peer, so a send let through fails there with another error;
         // MSG_NOSIGNAL keeps a broken connection from ending the child by SIGPIPE.
         return fd < 0 ? -2L : long(::sendmsg(fd, &message, MSG_NOSIGNAL));
       }, true, false},
      {"wait4", [] { return long(::wait4(-1, nullptr, WNOHANG, nullptr)); }, true, false},
  };
  for (const auto& row : rows)
    for (const auto& [filter, confine, refused] :
         {std::tuple{"box", &ConfineMediaStack, row.boxRefuses}, std::tuple{"relay", &ConfineSoundRelay, row.relayRefuses}}) {
      // `confine` is a structured binding, which a lambda cannot portably capture by reference
      // before C++20, so it is copied under the same name.
      const int rc = InChild([&, confine = confine]() -> int {
        if (!confine(nullptr)) return 10;
        errno = 0;
        const long result = row.call();
        // Preparation that failed gets a status of its own, 11, so it matches neither "refused"
        // (1) nor "let through" (0).
        if (result == -2) return 11;
        // Another error still means that the call got past the filter: wait4 in a child without
        // children, for instance, answers ECHILD.
        return result == -1 && errno == EPERM ? 1 : 0;
      });
      EXPECT_EQ(rc, refused ? 1 : 0) << row.name << " under the " << filter << "'s filter";
    }
}

// The service filter refuses terminal input too.
TEST_F(Escapes, TheServiceFilterRefusesTerminalInput) {
  if (!kFilterDenies) GTEST_SKIP() << "sanitizer builds let every call through the filter";
  for (const Attempt& attempt : kAttempts)
    if (std::string(attempt.name).rfind("TIOC", 0) == 0) Try(attempt, &ConfineSystemCalls);
}

// A call made with another architecture's numbers (i386's int 0x80, x32's numbering) by a
// thread other than the first ends the whole process under either filter: the first
// thread, which waits for it, never goes on.
long ForeignGetpid(bool i386) {
  // x32 calls use the 64-bit entry with bit 30 set in the number. The filter runs before the
  // kernel looks the number up, so this row needs no kernel support for x32.
  if (!i386) return ::syscall(0x40000000L | SYS_getpid);
  long result = 20;  // i386's getpid
  // The register eax carries the number in and the answer out. r8 to r11 are named as lost because
  // the 32-bit entry need not keep them.
  asm volatile("int $0x80" : "+a"(result) : : "memory", "r8", "r9", "r10", "r11");
  return result;
}

TEST(Filters, ACallOfAnotherArchitectureEndsTheProcess) {
  const struct {
    const char* name;
    bool (*confine)(std::string*);
    bool i386;
  } rows[] = {
      {"ServiceFilterI386", &ConfineSystemCalls, true},
      {"ServiceFilterX32", &ConfineSystemCalls, false},
      {"MediaFilterI386", &ConfineMediaStack, true},
      {"MediaFilterX32", &ConfineMediaStack, false},
      {"RelayFilterI386", &ConfineSoundRelay, true},
      {"RelayFilterX32", &ConfineSoundRelay, false},
  };
  const auto noCore = [] {
    // Death by SIGSYS is the expected outcome here and would by default write a core file.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  };
  // A kernel built without i386's entry ends such a call with SIGSEGV, filter or not.
  const bool i386Runs = InChild([&] {
    noCore();
    // No filter is in force in this probe, so the call has to come back with the real process id.
    return ForeignGetpid(true) == ::getpid() ? 0 : 1;
  }) == 0;
  for (const auto& row : rows) {
    // Without i386 calls the child would answer 128 + 11 = 139 for SIGSEGV, which says nothing
    // about the filter.
    if (row.i386 && !i386Runs) {
      std::printf("%s: skipped, this kernel runs no i386 calls\n", row.name);
      continue;
    }
    const int rc = InChild([&]() -> int {
      noCore();
      if (!row.confine(nullptr)) return 10;
      // The thread starts after the filter is in place and so inherits it. If only the thread were
      // ended, the join would return and the child would answer 0.
      std::thread([&] { ForeignGetpid(row.i386); }).join();
      return 0;
    });
    EXPECT_EQ(rc, 128 + SIGSYS) << row.name;
  }
}

}  // namespace
}  // namespace tovrel::sys
