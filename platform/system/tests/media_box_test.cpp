// The media box's warden, from outside the box: what it runs for the box runs on a thread
// of its own, as the user, under the sound relay's filter, in the host's mount and network
// namespaces, with the descriptor it was handed, which the box does not keep. The box's
// bounds and what becomes of them: its own process numbers, never the machine's; its
// control group, its service's alone; what it prints, copied within the program's bound.
#include "platform/system/MediaBox.h"
#include "platform/ipc/ServiceOutput.h"
#include "platform/system/ControlGroup.h"
#include "platform/system/Privileges.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/sched.h>

#include <gtest/gtest.h>

#include "ChildSupport.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/fixtures/TempDir.h"

namespace tovrel::sys {
namespace {

using tests::ExitCode;
using tests::ReadFile;
using tests::ReadToEnd;

std::string Link(const std::string& path) {
  char target[PATH_MAX] = {};
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, size_t(n)) : std::string("none");
}

std::string StatusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  return "none";
}

// What the warden runs: tells the test who and where it is, through its descriptor.
void Report(int descriptor, const UserAccount& account) {
  const std::string text = std::to_string(::getuid()) + " " + account.name + " " + Link("/proc/self/ns/mnt") + " " +
                           Link("/proc/self/ns/net") + " seccomp " + StatusField("Seccomp") + "\n";
  (void)!::write(descriptor, text.data(), text.size());
}

TEST(MediaBox, TheWardenRunsItsPartOutsideTheBoxAsTheUserUnderTheFilter) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const auto nobody = AccountByName("nobody");
  ASSERT_TRUE(nobody);
  int sound[2], hold[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sound), 0);
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  const pid_t service = ::fork();
  if (service == 0) {
    ::close(sound[1]);
    ::close(hold[1]);
    std::string error;
    if (!EnterMediaBox(*nobody, {sound[0], &Report}, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      ::_exit(10);
    }
    // The box: the warden's descriptor is not here; it lives until the test lets go.
    if (::fcntl(sound[0], F_GETFD) == 0 || errno != EBADF) ::_exit(11);
    char byte;
    (void)!::read(hold[0], &byte, 1);
    ::_exit(0);
  }
  ::close(sound[0]);
  ::close(hold[0]);
  char text[512] = {};
  const ssize_t n = ::recv(sound[1], text, sizeof text - 1, 0);
  ::close(hold[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(service, &status, 0), service);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_GT(n, 0) << "the warden ran nothing";
  const std::string expected = std::to_string(nobody->uid) + " " + nobody->name + " " + Link("/proc/self/ns/mnt") +
                               " " + Link("/proc/self/ns/net") + " seccomp 2\n";
  EXPECT_EQ(std::string(text, size_t(n)), expected);
  ::close(sound[1]);
}

// The box's warden ends while the box gives up root, after the kernel cleared its
// parent-death signal and before it was set again (here: a death signal the box catches
// instead of SIGKILL, so that the box lives on to see it). The box's parent is outside its
// PID namespace, where getppid names none: DropIdentity sees the end through the warden's
// pidfd all the same, and fails.
TEST(MediaBox, TheBoxLearnsThatItsWardenEndedWhileItGaveUpRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const auto nobody = AccountByName("nobody");
  ASSERT_TRUE(nobody);
  int report[2], go[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  const pid_t service = ::fork();
  if (service == 0) {
    ::close(report[0]);
    ::close(go[1]);
    std::string error;
    if (!EnterMediaBox(*nobody, {}, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      ::_exit(10);
    }
    ::signal(SIGUSR1, SIG_IGN);
    if (::prctl(PR_SET_PDEATHSIG, SIGUSR1) != 0) ::_exit(11);
    char byte = 'r';
    if (::write(report[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(12);
    error.clear();
    const std::string answer = DropIdentity(nobody->uid, nobody->gid, &error) ? "dropped" : error;
    (void)!::write(report[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(go[0]);
  char byte = 0;
  ASSERT_EQ(::read(report[0], &byte, 1), 1);
  // The warden (this test's child) ends; the box is told to go on once it has.
  ::kill(service, SIGKILL);
  ASSERT_EQ(::waitpid(service, nullptr, 0), service);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  std::string answer;
  char chunk[256];
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) answer.append(chunk, size_t(n));
  ::close(report[0]);
  ::close(go[1]);
  EXPECT_EQ(answer, "the parent ended");
}

// A file system mounted below /usr (here: a tmpfs with another inside it, in a mount
// namespace of the service's own) is in the box as /usr is: read-only, without set-id
// programs or devices. So it is where the kernel has mount_setattr, and where it has none
// (here: a filter makes it answer ENOSYS), mount by mount.
TEST(MediaBox, EveryMountBelowUsrIsReadOnlyWithoutSetIdOrDevices) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const auto nobody = AccountByName("nobody");
  ASSERT_TRUE(nobody);
  const std::string below = "/usr/local/src";
  struct stat st {};
  ASSERT_TRUE(::stat(below.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  for (const bool setattr : {true, false}) {
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t service = ::fork();
    if (service == 0) {
      ::close(report[0]);
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(10);
      if (::mount("tovrel-below-usr", below.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0 ||
          ::mkdir((below + "/inner").c_str(), 0755) != 0 ||
          ::mount("tovrel-inner", (below + "/inner").c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        ::_exit(11);
      if (!setattr) {
        scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
        if (!ctx || seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(mount_setattr), 0) != 0 ||
            seccomp_load(ctx) != 0)
          ::_exit(12);
        seccomp_release(ctx);
      }
      std::string error;
      if (!EnterMediaBox(*nobody, {}, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        ::_exit(13);
      }
      // The box: its mounts as it sees them.
      std::ifstream info("/proc/self/mountinfo");
      std::string text;
      for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, flags;
        if (fields >> id >> parent >> device >> root >> point >> flags && point.rfind("/usr", 0) == 0)
          text += point + " " + flags + "\n";
      }
      (void)!::write(report[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(service, &status, 0), service);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::map<std::string, std::string> options;
    std::istringstream lines(text);
    for (std::string point, flags; lines >> point >> flags;) options[point] = "," + flags + ",";
    for (const std::string& point : {std::string("/usr"), below, below + "/inner"}) {
      ASSERT_EQ(options.count(point), 1u) << point << " is not in the box; setattr " << setattr << ":\n" << text;
      for (const char* flag : {",ro,", ",nosuid,", ",nodev,"})
        EXPECT_NE(options[point].find(flag), std::string::npos)
            << point << ": " << options[point] << (setattr ? "" : " without mount_setattr");
    }
  }
}

// A service standing in for the player: made with the process id `pid` where given (a
// clone3 with set_tid), else by fork; it runs `first`, enters the box as nobody and ends
// with 10 where it cannot; the box ends with what `inBox` answers.
pid_t StartService(const std::function<void()>& first, const std::function<int()>& inBox, pid_t pid = 0) {
  pid_t child = -1;
  if (pid > 0) {
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = uint64_t(uintptr_t(&pid));
    args.set_tid_size = 1;
    child = pid_t(::syscall(SYS_clone3, &args, sizeof args));
  } else {
    child = ::fork();
  }
  if (child != 0) return child;
  if (first) first();
  const auto nobody = AccountByName("nobody");
  std::string error;
  if (!nobody || !EnterMediaBox(*nobody, {}, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    ::_exit(10);
  }
  ::_exit(inBox());
}

// The process whose parent is `parent` (the box, of its warden); -1 when there is not one.
pid_t ChildOf(pid_t parent) {
  pid_t found = -1;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    if (fields >> state >> ppid && ppid == parent) found = pid_t(std::stol(name)), ++count;
  }
  return count == 1 ? found : -1;
}

long long MachinePidMax() {
  long long value = -1;
  std::ifstream("/proc/sys/kernel/pid_max") >> value;
  return value;
}

bool PidMaxIsPerNamespace() {
  utsname system{};
  int major = 0, minor = 0;
  return ::uname(&system) == 0 && std::sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
         (major > 6 || (major == 6 && minor >= 14));
}

// The box's bound on its process numbers goes where it bounds the box alone: a file
// standing for the machine's pid_max and one for the namespace's, apart (a kernel with
// a value for each PID namespace) or one and the same (a kernel whose value is the
// machine's, whatever its version says), or none to write.
struct PidMaxCase {
  const char* name;
  const char* own;  // "apart", "same", "none"
  bool bound;
};

void PrintTo(const PidMaxCase& c, std::ostream* out) { *out << c.name; }

class PidMaxBounds : public ::testing::TestWithParam<PidMaxCase> {};

TEST_P(PidMaxBounds, TheMachinesValueIsNeverChanged) {
  const PidMaxCase& row = GetParam();
  fixtures::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string machinePath = dir.file("machine");
  { std::ofstream(machinePath) << "4194304\n"; }
  const std::string own = row.own == std::string("same")    ? machinePath
                          : row.own == std::string("apart") ? dir.file("own")
                                                            : dir.file("none/pid_max");
  if (row.own == std::string("apart")) std::ofstream(own) << "4194304\n";
  const int machine = ::open(machinePath.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(machine, 0);
  std::string why;
  EXPECT_EQ(detail::BoundPidMax(machine, own, 1024, &why), row.bound) << why;
  ::close(machine);
  long long value = 0;
  std::ifstream(machinePath) >> value;
  EXPECT_EQ(value, 4194304) << why;
  if (row.bound) {
    std::ifstream(own) >> value;
    EXPECT_EQ(value, 1024);
  } else {
    EXPECT_FALSE(why.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(MediaBox, PidMaxBounds,
                         ::testing::Values(PidMaxCase{"ANamespacesOwn", "apart", true},
                                           PidMaxCase{"TheMachines", "same", false},
                                           PidMaxCase{"NoneToWrite", "none", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// On this kernel: the machine's pid_max is the same before, while and after a box lives;
// where the kernel keeps one for each PID namespace, the box's is 1,024.
TEST(MediaBox, BoundsItsOwnProcessNumbersNotTheMachines) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const long long before = MachinePidMax();
  ASSERT_GT(before, 0);
  int report[2], hold[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  const pid_t service = StartService([&] {
    ::close(report[0]);
    ::close(hold[1]);
  }, [&] {
    const std::string own = ReadFile("/proc/sys/kernel/pid_max");
    (void)!::write(report[1], own.data(), own.size());
    ::close(report[1]);
    char byte;
    (void)!::read(hold[0], &byte, 1);
    return 0;
  });
  ASSERT_GT(service, 0);
  ::close(report[1]);
  ::close(hold[0]);
  const std::string own = ReadToEnd(report[0]);
  ::close(report[0]);
  const long long during = MachinePidMax();
  ::close(hold[1]);
  EXPECT_EQ(ExitCode(service), 0);
  EXPECT_EQ(during, before);
  EXPECT_EQ(MachinePidMax(), before);
  if (PidMaxIsPerNamespace()) {
    EXPECT_EQ(own, "1024\n");
  }
}

// A box that prints without end (up to a gigabyte): its warden copies what the program
// keeps of a service's output, no more, and then reads no more of it, so that the box's
// prints fail (EPIPE) soon after the bound. A process of the box's own prints here (as
// GStreamer's plug-in scanner may), which lives on to see them fail: the box's first
// process, its PID namespace's init, is spared a signal at its default action anyway.
TEST(MediaBox, TheWardenCopiesWhatTheProgramKeepsOfWhatTheBoxPrintsAndReadsNoMore) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr size_t kPrinted = size_t(1) << 30;
  // What a print may still put into the pipe once the warden has stopped reading: the
  // pipe's buffer and a chunk.
  constexpr size_t kSlack = size_t(4) << 20;
  int log[2];
  ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
  const pid_t service = StartService([&] {
    ::close(log[0]);
    ::dup2(log[1], STDERR_FILENO);
    ::close(log[1]);
    // As the program starts its services.
    ::signal(SIGPIPE, SIG_DFL);
  }, [&] {
    const pid_t printer = ::fork();
    if (printer != 0) return printer > 0 ? ExitCode(printer) : 4;
    static const std::string chunk(1 << 20, '#');
    for (size_t printed = 0; printed < kPrinted;) {
      const ssize_t n = ::write(STDOUT_FILENO, chunk.data(), std::min(chunk.size(), kPrinted - printed));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EPIPE) ::_exit(printed <= ipc::kMaxServiceOutput + kSlack ? 0 : 2);
      if (n <= 0) ::_exit(3);
      printed += size_t(n);
    }
    ::_exit(1);
  });
  ASSERT_GT(service, 0);
  ::close(log[1]);
  // Read as it comes, until every holder of the service's standard error has ended.
  size_t copied = 0, other = 0;
  char chunk[65536];
  for (ssize_t n; (n = ::read(log[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);)
    for (ssize_t i = 0; i < n; ++i) (chunk[i] == '#' ? copied : other) += 1;
  ::close(log[0]);
  const int code = ExitCode(service);
  EXPECT_NE(code, 1) << "the warden read all the box printed";
  EXPECT_NE(code, 2) << "the box's prints failed only long after the bound";
  EXPECT_NE(code, 128 + SIGPIPE) << "the box's printer was ended by its failed print";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(copied, ipc::kMaxServiceOutput);
  EXPECT_LT(other, 4096u);
}

// The box's group's remover tells of a failure in the log of the program that started
// the service (its standard error, here a file of the test's), which outlives the
// service's own standard error: the remover holds that file as its standard error.
TEST(MediaBox, TheGroupsRemoverTellsItsFailureInTheProgramsLog) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  fixtures::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string logFile = dir.file("program.log");
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  // The program: its log its standard error; its service prints into a pipe of its own.
  const pid_t program = ::fork();
  if (program == 0) {
    ::close(report[0]);
    const int logged = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int output[2], ready[2], hold[2];
    if (logged < 0 || ::dup2(logged, STDERR_FILENO) < 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
        ::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0)
      ::_exit(2);
    const pid_t service = StartService([&] {
      ::dup2(output[1], STDERR_FILENO);
      ::close(ready[0]);
      ::close(hold[1]);
    }, [&] {
      ::close(ready[1]);
      char byte;
      (void)!::read(hold[0], &byte, 1);
      return 0;
    });
    if (service < 0) ::_exit(3);
    ::close(output[1]);
    ::close(ready[1]);
    ::close(hold[0]);
    char byte;
    (void)!::read(ready[0], &byte, 1);
    // The box is in its group: the processes that hold the log now, this one aside.
    struct stat log {};
    if (::fstat(logged, &log) != 0) ::_exit(4);
    std::string holders;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid())) continue;
      struct stat error {};
      if (::stat((entry.path() / "fd/2").c_str(), &error) == 0 && error.st_dev == log.st_dev && error.st_ino == log.st_ino)
        holders += ReadFile(entry.path() / "cgroup").find("/tovrel-box-") == std::string::npos ? "outside " : "boxed ";
    }
    (void)!::write(report[1], holders.data(), holders.size());
    ::close(report[1]);
    ::close(hold[1]);
    ::_exit(ExitCode(service));
  }
  ::close(report[1]);
  const std::string holders = ReadToEnd(report[0]);
  ::close(report[0]);
  EXPECT_EQ(ExitCode(program), 0);
  // One: the remover, in none of the box's groups.
  EXPECT_EQ(holders, "outside ") << "the holders of the program's log besides the program";
}

// Where no process can be started (here: the service's own group has room for one task),
// the box's group has no remover, and is not made; the box's own fork fails too, and the
// service is told, holding no descriptor more than before.
TEST(MediaBox, WithoutARemoverNoGroupIsMadeAndAFailedForkLeavesNoDescriptor) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ControlGroup room = ControlGroup::Named(ControlGroup::UniqueName("tovrel-test-"));
  std::string why;
  ASSERT_TRUE(room.Make({1, uint64_t(8) << 30}, &why) && room.boundsTasks()) << "no group bounds the test's tasks: " << why;
  int log[2], report[2];
  ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t service = ::fork();
  if (service == 0) {
    ::close(log[0]);
    ::close(report[0]);
    ::dup2(log[1], STDERR_FILENO);
    ::close(log[1]);
    if (!room.Join()) ::_exit(2);
    const auto descriptors = [] {
      size_t count = 0;
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
      return count;
    };
    const auto nobody = AccountByName("nobody");
    if (!nobody) ::_exit(3);
    const size_t before = descriptors();
    std::string error;
    if (EnterMediaBox(*nobody, {}, &error)) ::_exit(4);
    const size_t after = descriptors();
    // Any group of this service's, in the places its groups would be.
    std::string left;
    const std::string prefix = "tovrel-box-" + std::to_string(::getpid()) + "-";
    for (const GroupPlace& place : GroupPlaces(ReadFile("/proc/self/mountinfo"), ReadFile("/proc/self/cgroup")))
      for (const auto& entry : std::filesystem::directory_iterator(place.folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) left += entry.path().string() + " ";
    const std::string text = error + "\n" + std::to_string(before) + " " + std::to_string(after) + "\n" + left;
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(log[1]);
  ::close(report[1]);
  const std::string said = ReadToEnd(log[0]);
  const std::string text = ReadToEnd(report[0]);
  ::close(log[0]);
  ::close(report[0]);
  EXPECT_EQ(ExitCode(service), 0) << said;
  room.Remove();
  std::istringstream lines(text);
  std::string error, counts, left;
  std::getline(lines, error);
  std::getline(lines, counts);
  std::getline(lines, left);
  EXPECT_EQ(error.rfind("fork: ", 0), 0u) << text;
  std::istringstream numbers(counts);
  size_t before = 0, after = 1;
  numbers >> before >> after;
  EXPECT_EQ(after, before) << "descriptors left open by a failed fork";
  EXPECT_EQ(left, "") << "a group was made without a remover";
  EXPECT_NE(said.find("media box: no control group bounds its threads or memory (start the control group's remover: "),
            std::string::npos)
      << said;
}

// Two services of the same process id in turn, the first's group still held by a task
// of its own when the second starts: each box is in a group of its own; the first goes
// once its task ends, the second stays while its box lives and goes after.
TEST(MediaBox, TwoServicesOfTheSameProcessIdEachHaveAGroupOfTheirOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Box {
    pid_t service = -1;
    int report = -1, hold = -1;
    std::string groups;
  };
  // Each box tells its groups, then lives until the test lets go.
  const auto start = [](pid_t pid, Box* box) {
    int report[2], hold[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
    box->service = StartService([&] {
      ::close(report[0]);
      ::close(hold[1]);
    }, [&] {
      const std::string groups = ReadFile("/proc/self/cgroup");
      (void)!::write(report[1], groups.data(), groups.size());
      ::close(report[1]);
      char byte;
      (void)!::read(hold[0], &byte, 1);
      return 0;
    }, pid);
    ::close(report[1]);
    ::close(hold[0]);
    box->report = report[0];
    box->hold = hold[1];
    if (box->service > 0) box->groups = ReadToEnd(box->report);
  };
  const auto ownFolders = [](pid_t service) {
    std::vector<std::string> own;
    const pid_t box = ChildOf(service);
    const ControlGroup group = ControlGroup::Of(box);
    if (box > 0)
      for (const std::string& folder : group.folders())
        // Named for its service: "tovrel-box-PID", and whatever more after a '-'.
        if (const std::string name = folder.substr(folder.rfind('/') + 1), prefix = "tovrel-box-" + std::to_string(service);
            name == prefix || name.rfind(prefix + "-", 0) == 0)
          own.push_back(folder);
    return own;
  };
  const auto gone = [](const std::vector<std::string>& folders) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const std::string& folder : folders)
      while (std::filesystem::exists(folder) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const std::string& folder : folders)
      if (std::filesystem::exists(folder)) return false;
    return true;
  };
  Box first, second;
  start(0, &first);
  ASSERT_GT(first.service, 0);
  const std::vector<std::string> firstFolders = ownFolders(first.service);
  ASSERT_FALSE(firstFolders.empty()) << "the first box has no group of its own: " << first.groups;
  // A task of the first group that lives on after its service.
  int release[2], ready[2];
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t held = ::fork();
  if (held == 0) {
    ::close(release[1]);
    ::close(ready[0]);
    ::close(first.hold);
    ::close(first.report);
    if (!ControlGroup::Of(ChildOf(first.service)).Join()) ::_exit(2);
    ::close(ready[1]);
    char byte;
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(release[0]);
  ::close(ready[1]);
  char byte;
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  const pid_t pid = first.service;
  ::close(first.hold);
  ::close(first.report);
  EXPECT_EQ(ExitCode(first.service), 0);
  start(pid, &second);
  ASSERT_EQ(second.service, pid) << std::strerror(errno);
  const std::vector<std::string> secondFolders = ownFolders(second.service);
  EXPECT_FALSE(secondFolders.empty()) << "the second box has no group of its own: " << second.groups;
  for (const std::string& folder : secondFolders)
    EXPECT_EQ(std::find(firstFolders.begin(), firstFolders.end(), folder), firstFolders.end()) << folder;
  (void)!::write(release[1], "g", 1);
  ::close(release[1]);
  EXPECT_EQ(ExitCode(held), 0);
  EXPECT_TRUE(gone(firstFolders)) << "the first group is left";
  for (const std::string& folder : secondFolders)
    EXPECT_TRUE(std::filesystem::exists(folder)) << folder << " went while its box lives";
  ::close(second.hold);
  ::close(second.report);
  EXPECT_EQ(ExitCode(second.service), 0);
  EXPECT_TRUE(gone(secondFolders)) << "the second group is left";
}

}  // namespace
}  // namespace tovrel::sys
