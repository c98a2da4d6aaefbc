// Where a helper's control group of its own is made, in each layout a machine mounts:
// cgroup v2 alone (Debian 12), v1's own hierarchies beside an empty v2 (a hybrid layout),
// a cgroup namespace's view, none. The layouts are folders of a test's, each with the
// cgroup.subtree_control a v2 group would show; the mount table and the process's groups
// are given as /proc shows them. Then the life of a real group of this machine's: joined
// whole or not at all, removed by its remover however long its last task is held, its
// remover refused where no process can be started; a remover removes what was made alone
// and tells a failure in the log it was handed.
#include "platform/system/ControlGroup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ChildSupport.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/SlowFile.h"
#include "tests/fixtures/Steps.h"
#include "tests/fixtures/TempDir.h"

namespace tovrel::sys {
namespace {

using tests::ExitCode;
using tests::ReadFile;
using tests::ReadToEnd;

namespace fs = std::filesystem;

struct Layout {
  const char* name;
  // "ROOT POINT TYPE SUPER-OPTIONS" per hierarchy; @ stands for the test's folder.
  std::vector<std::string> mounts;
  const char* memberships;
  // Folder (below @) and the controllers its children are handed, for v2.
  std::vector<std::pair<std::string, std::string>> handed;
  // Where the group goes: folder below @, "t" tasks, "m" memory, "u" unified.
  std::vector<std::pair<std::string, std::string>> expected;
};

void PrintTo(const Layout& c, std::ostream* out) { *out << c.name; }

std::string Replaced(std::string text, const std::string& at) {
  for (size_t i; (i = text.find('@')) != std::string::npos;) text.replace(i, 1, at);
  return text;
}

class Layouts : public ::testing::TestWithParam<Layout> {};

TEST_P(Layouts, GroupGoesWhereItsControllersAre) {
  const Layout& layout = GetParam();
  fixtures::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const auto& [folder, controllers] : layout.handed) {
    fs::create_directories(dir.path() + folder);
    std::ofstream(dir.path() + folder + "/cgroup.subtree_control") << controllers << "\n";
  }
  std::string mountinfo = "22 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
  int id = 30;
  for (const std::string& mount : layout.mounts) {
    std::istringstream fields(Replaced(mount, dir.path()));
    std::string root, point, type, options;
    fields >> root >> point >> type >> options;
    mountinfo += std::to_string(id) + " 22 0:" + std::to_string(id) + " " + root + " " + point +
                 " rw,nosuid,nodev,noexec,relatime shared:9 - " + type + " " + type + " " + options + "\n";
    ++id;
  }
  std::string places;
  for (const GroupPlace& place : GroupPlaces(mountinfo, layout.memberships))
    places += place.folder + " " + (place.tasks ? "t" : "") + (place.memory ? "m" : "") + (place.unified ? "u" : "") +
              "\n";
  std::string expected;
  for (const auto& [folder, what] : layout.expected) expected += dir.path() + folder + " " + what + "\n";
  EXPECT_EQ(places, expected) << mountinfo;
}

INSTANTIATE_TEST_SUITE_P(
    ControlGroup, Layouts,
    ::testing::Values(
        // systemd on cgroup v2: a session's scope holds processes, so the group goes
        // into the deepest slice that hands both controllers on.
        Layout{"UnifiedInASession",
               {"/ @ cgroup2 rw,nsdelegate,memory_recursiveprot"},
               "0::/user.slice/user-1000.slice/session-2.scope\n",
               {{"", "cpuset cpu io memory pids"},
                {"/user.slice", "memory pids"},
                {"/user.slice/user-1000.slice", "memory pids"},
                {"/user.slice/user-1000.slice/session-2.scope", ""}},
               {{"/user.slice/user-1000.slice", "tmu"}}},
        // A slice that hands one controller only is passed for one that hands both.
        Layout{"UnifiedOneControllerNearer",
               {"/ @ cgroup2 rw"},
               "0::/system.slice/tovrel.service\n",
               {{"", "memory pids"}, {"/system.slice", "pids"}, {"/system.slice/tovrel.service", ""}},
               {{"", "tmu"}}},
        Layout{"UnifiedOnlyOneControllerAnywhere",
               {"/ @ cgroup2 rw"},
               "0::/system.slice/tovrel.service\n",
               {{"", "cpu"}, {"/system.slice", "pids"}, {"/system.slice/tovrel.service", ""}},
               {{"/system.slice", "tu"}}},
        // A container whose processes are at the top of its own tree.
        Layout{"UnifiedAtTheTop", {"/ @ cgroup2 rw"}, "0::/\n", {{"", "memory pids"}}, {{"", "tmu"}}},
        // This machine's hybrid layout: v1's pids and memory, an empty v2 beside them.
        Layout{"Hybrid",
               {"/ @/cpu cgroup rw,cpu", "/ @/memory cgroup rw,memory", "/ @/pids cgroup rw,pids",
                "/ @/systemd cgroup rw,name=systemd", "/ @/unified cgroup2 rw"},
               "9:name=systemd:/\n8:pids:/\n4:memory:/process_api/94da\n1:cpu:/\n0::/\n",
               {{"/unified", ""}},
               {{"/memory/process_api/94da", "m"}, {"/pids", "t"}}},
        Layout{"HybridCoMounted",
               {"/ @/cpu,cpuacct cgroup rw,cpu,cpuacct", "/ @/pids,memory cgroup rw,pids,memory"},
               "3:cpu,cpuacct:/a\n2:pids,memory:/user/1000\n",
               {},
               {{"/pids,memory/user/1000", "tm"}}},
        // Seen through a cgroup namespace: the mount's top is a group further down.
        Layout{"MountOfAGroupBelowTheTop",
               {"/machine/box @/pids cgroup rw,pids"},
               "5:pids:/machine/box/inner\n",
               {},
               {{"/pids/inner", "t"}}},
        Layout{"GroupOutsideTheMount", {"/machine/box @/pids cgroup rw,pids"}, "5:pids:/other\n", {}, {}},
        Layout{"EscapedMountPoint",
               {"/ @/with\\040space cgroup rw,pids"},
               "5:pids:/\n",
               {},
               {{"/with space", "t"}}},
        Layout{"NoController",
               {"/ @/cpu cgroup rw,cpu", "/ @/unified cgroup2 rw"},
               "1:cpu:/\n0::/\n",
               {{"/unified", ""}},
               {}},
        Layout{"NothingMounted", {}, "0::/\n", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<GroupPlace> OwnPlaces() { return GroupPlaces(ReadFile("/proc/self/mountinfo"), ReadFile("/proc/self/cgroup")); }

// A group of this test's own, made where this process's groups are; its tasks killed and
// it removed with this.
struct TestGroup {
  ControlGroup group;
  std::string why;
  explicit TestGroup(uint64_t tasks, const std::vector<GroupPlace>& places = OwnPlaces())
      : group(ControlGroup::Named(places, ControlGroup::UniqueName("tovrel-test-"))) {
    (void)group.Make({tasks, uint64_t(8) << 30}, &why);
  }
  ~TestGroup() {
    for (const std::string& folder : group.folders()) {
      std::ifstream procs(folder + "/cgroup.procs");
      for (pid_t pid; procs >> pid;) ::kill(pid, SIGKILL);
      // A group made inside it whose remover a failing test ended.
      std::error_code ec;
      for (const auto& inner : fs::directory_iterator(folder, ec))
        if (inner.is_directory()) {
          std::ifstream innerProcs(inner.path() / "cgroup.procs");
          for (pid_t pid; innerProcs >> pid;) ::kill(pid, SIGKILL);
          ControlGroup::Named({{folder, false, false, false}}, inner.path().filename()).Remove();
        }
    }
    group.Remove();
  }
};

// Joining is whole or nothing: where a later folder refuses the process (here: a folder
// of no hierarchy, which has no cgroup.procs), it goes back to the groups it was in, in
// every hierarchy, and is stranded in none of the group's.
struct JoinCase {
  const char* name;
  bool refusingFolder;
};

void PrintTo(const JoinCase& c, std::ostream* out) { *out << c.name; }

class Joins : public ::testing::TestWithParam<JoinCase> {};

TEST_P(Joins, TheProcessIsInEveryFolderOfTheGroupOrInNone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  fixtures::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<GroupPlace> places = OwnPlaces();
  ASSERT_FALSE(places.empty()) << "no hierarchy of pids or memory for this process";
  if (GetParam().refusingFolder) places.push_back({dir.path(), false, false, false});
  TestGroup made(64, places);
  ASSERT_EQ(made.group.folders().size(), places.size()) << made.why;
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string before = ReadFile("/proc/self/cgroup");
    std::string why;
    bool stranded = false;
    const bool joined = made.group.Join(&why, &stranded);
    const std::string after = ReadFile("/proc/self/cgroup");
    const std::string text = std::string(joined ? "joined" : "refused") + (stranded ? " stranded" : "") +
                             (after == before ? " unmoved" : " moved") + "\n" + after + "|" + why;
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  const std::string text = ReadToEnd(report[0]);
  ::close(report[0]);
  EXPECT_EQ(ExitCode(child), 0);
  const std::string name = made.group.folders().front().substr(made.group.folders().front().rfind('/') + 1);
  const size_t line = text.find('\n'), bar = text.rfind('|');
  ASSERT_TRUE(line != std::string::npos && bar != std::string::npos && bar > line) << text;
  const std::string groups = text.substr(line + 1, bar - line - 1);
  if (GetParam().refusingFolder) {
    EXPECT_EQ(text.substr(0, line), "refused unmoved") << text;
    EXPECT_EQ(groups.find(name), std::string::npos) << text;
  } else {
    EXPECT_EQ(text.substr(0, line), "joined moved") << text;
    // Every hierarchy of the group's names it for the process.
    std::istringstream lines(groups);
    size_t named = 0;
    for (std::string entry; std::getline(lines, entry);) named += entry.find("/" + name) != std::string::npos;
    EXPECT_EQ(named, made.group.folders().size()) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(ControlGroup, Joins,
                         ::testing::Values(JoinCase{"EveryFolderTakesIt", false}, JoinCase{"ALastFolderRefuses", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The tasks of `group` now, and room for `more`: its pids.max where it bounds its tasks.
// False where no folder of it does.
bool RoomForMore(const ControlGroup& group, uint64_t more) {
  bool bounded = false;
  for (const std::string& folder : group.folders()) {
    uint64_t now = 0;
    if (!(std::ifstream(folder + "/pids.current") >> now)) continue;
    std::ofstream(folder + "/pids.max") << now + more << "\n";
    bounded = ReadFile(folder + "/pids.max") == std::to_string(now + more) + "\n";
  }
  return bounded;
}

// A remover is started by two forks: where either fails (here: the caller's own group
// has room for no process or one process more than the tasks already there), none is
// started and the caller is told. With room for two, it starts, and keeps nothing of the
// caller's: its working folder, nice value, session and descriptors (standard error and
// the pidfd it waits on alone); it removes what there is of its group once the process it
// waits for has ended. Each process forked takes the tasks a fork of the caller's holds
// (two under ThreadSanitizer, which starts a thread of its own in each).
struct RemoverCase {
  const char* name;
  uint64_t forks;  // processes the caller's group has room for besides the tasks there
  bool started;
};

void PrintTo(const RemoverCase& c, std::ostream* out) { *out << c.name; }

class Removers : public ::testing::TestWithParam<RemoverCase> {};

TEST_P(Removers, StartOnlyWhereTheyCanAndKeepNothingOfTheCallers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  fixtures::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  TestGroup room(64);
  ASSERT_TRUE(room.group.boundsTasks()) << "no group bounds the test's tasks: " << room.why;
  // The process the remover waits for, in the room too, until the test lets go.
  int go[2], ready[2], report[2], counted[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t waited = ::fork();
  if (waited == 0) {
    ::close(go[1]);
    ::close(ready[0]);
    if (!room.group.Join()) ::_exit(2);
    ::close(ready[1]);
    char byte;
    (void)!::read(go[0], &byte, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  ::close(ready[1]);
  char joined;
  (void)!::read(ready[0], &joined, 1);
  ::close(ready[0]);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(counted, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::close(ready[0]);
    ::close(counted[1]);
    ::close(go[1]);
    const int end = int(::syscall(SYS_pidfd_open, waited, 0));
    if (end < 0 || !room.group.Join() || ::chdir(dir.path().c_str()) != 0 || ::setpriority(PRIO_PROCESS, 0, 3) != 0)
      ::_exit(2);
    // The room is bounded once this process is in it, with the tasks it holds; a process
    // it forks (here: one that ends at once) tells how many tasks each fork takes.
    int forked[2];
    if (::pipe2(forked, O_CLOEXEC) != 0) ::_exit(3);
    const pid_t probe = ::fork();
    if (probe == 0) {
      const char tasks = char(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
      ::_exit(::write(forked[1], &tasks, 1) == 1 ? 0 : 1);
    }
    ::close(forked[1]);
    char tasks = 0;
    if (probe < 0 || ::read(forked[0], &tasks, 1) != 1 || ExitCode(probe) != 0) ::_exit(3);
    ::close(forked[0]);
    if (::write(ready[1], &tasks, 1) != 1 || ::read(counted[0], &tasks, 1) != 1) ::_exit(3);
    ControlGroup removed = ControlGroup::Named(ControlGroup::UniqueName("tovrel-test-"));
    std::string why;
    const bool started = removed.RemoveWhenEnded(end, 7, -1, &why);
    if (started) (void)removed.Make({64, uint64_t(1) << 30}, &why);
    const std::string text = std::string(started ? "started\n" : "refused\n") + why + "\n" +
                             (removed.empty() ? "" : removed.folders().front());
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(ready[1]);
  ::close(counted[0]);
  char tasks = 0;
  ASSERT_EQ(::read(ready[0], &tasks, 1), 1);
  ::close(ready[0]);
  ASSERT_GT(tasks, 0);
  ASSERT_TRUE(RoomForMore(room.group, GetParam().forks * uint64_t(tasks)));
  ASSERT_EQ(::write(counted[1], "c", 1), 1);
  ::close(counted[1]);
  const std::string text = ReadToEnd(report[0]);
  ::close(report[0]);
  EXPECT_EQ(ExitCode(child), 0);
  if (!GetParam().started) {
    ::close(go[1]);
    EXPECT_EQ(ExitCode(waited), 0);
    EXPECT_EQ(text.rfind("refused\nstart the control group's remover: fork: ", 0), 0u) << text;
    return;
  }
  ASSERT_EQ(text.rfind("started\n", 0), 0u) << text;
  const std::string folder = text.substr(text.rfind('\n') + 1);
  ASSERT_FALSE(folder.empty()) << text;
  // The room holds the waited process and the remover.
  pid_t remover = -1;
  for (const std::string& place : room.group.folders()) {
    std::ifstream procs(place + "/cgroup.procs");
    for (pid_t pid; procs >> pid;)
      if (pid != waited) remover = pid;
  }
  ASSERT_GT(remover, 0);
  const std::string at = "/proc/" + std::to_string(remover);
  // Its nice value is the last it sets before it waits.
  const auto niceOf = [remover] {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, remover);
    return errno == 0 ? nice : INT_MIN;
  };
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       niceOf() != 7 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::map<int, std::string> descriptors;
  for (const auto& entry : std::filesystem::directory_iterator(at + "/fd"))
    descriptors[std::stoi(entry.path().filename().string())] = std::filesystem::read_symlink(entry.path()).string();
  EXPECT_EQ(niceOf(), 7);
  EXPECT_EQ(std::filesystem::read_symlink(at + "/cwd"), "/");
  EXPECT_EQ(::getsid(remover), remover);
  // Its standard error and the pidfd it waits on.
  std::string held;
  for (const auto& [fd, target] : descriptors) held += std::to_string(fd) + " " + target + "; ";
  EXPECT_EQ(descriptors.size(), 2u) << held;
  EXPECT_EQ(descriptors.count(STDERR_FILENO), 1u) << held;
  EXPECT_EQ(std::count_if(descriptors.begin(), descriptors.end(),
                          [](const auto& fd) { return fd.second == "anon_inode:[pidfd]"; }),
            1)
      << held;
  EXPECT_TRUE(std::filesystem::exists(folder)) << "removed before the waited process ended";
  ::close(go[1]);
  EXPECT_EQ(ExitCode(waited), 0);
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::filesystem::exists(folder) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder << " is left";
}

INSTANTIATE_TEST_SUITE_P(ControlGroup, Removers,
                         ::testing::Values(RemoverCase{"NoFirstFork", 0, false}, RemoverCase{"NoSecondFork", 1, false},
                                           RemoverCase{"BothForks", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The remover removes the folders Make made, never one that was there before (here: the
// first of two places, where the folder of that name is there already; the second's is
// made). Plain folders of a test's own stand for the hierarchies.
TEST(ControlGroupLife, ARemoverRemovesWhatMakeMadeAndNoFolderThatWasThere) {
  fixtures::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(::mkdir(dir.file("there").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("made").c_str(), 0755), 0);
  ControlGroup group = ControlGroup::Named({{dir.file("there"), false, false, false}, {dir.file("made"), false, false, false}},
                                          "group");
  ASSERT_EQ(group.folders().size(), 2u);
  ASSERT_EQ(::mkdir(group.folders()[0].c_str(), 0755), 0);
  int log[2];
  ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
  // The process the remover waits for: the one that makes the group, ending at once.
  const pid_t child = ::fork();
  if (child == 0) {
    const int self = int(::syscall(SYS_pidfd_open, ::getpid(), 0));
    ::_exit(self >= 0 && group.RemoveWhenEnded(self, 0, log[1]) && group.Make({64, uint64_t(1) << 30}) ? 0 : 2);
  }
  ::close(log[1]);
  EXPECT_EQ(ExitCode(child), 0);
  // Until the remover, the last holder of the log, has ended.
  EXPECT_EQ(ReadToEnd(log[0]), "");
  ::close(log[0]);
  EXPECT_FALSE(std::filesystem::exists(group.folders()[1])) << "the folder made is left";
  EXPECT_TRUE(std::filesystem::exists(group.folders()[0])) << "the folder that was there is gone";
}

// A remover that cannot remove a folder for another cause than its tasks (here: a folder
// of no hierarchy, holding a file) says why in the log it was handed, once the process it
// waits for has ended, long after the caller's standard error was shut.
TEST(ControlGroupLife, ARemoverThatCannotRemoveSaysWhyInItsLog) {
  fixtures::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ControlGroup group = ControlGroup::Named({{dir.path(), false, false, false}}, "kept");
  ASSERT_EQ(group.folders().size(), 1u);
  const std::string folder = group.folders().front();
  int log[2], hold[2];
  ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  // The process the remover waits for, until the test has filled the folder.
  const pid_t held = ::fork();
  if (held == 0) {
    ::close(hold[1]);
    char byte;
    (void)!::read(hold[0], &byte, 1);
    ::_exit(0);
  }
  ::close(hold[0]);
  const pid_t child = ::fork();
  if (child == 0) {
    int shut[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, shut) != 0 || ::dup2(shut[1], STDERR_FILENO) < 0)
      ::_exit(2);
    const int end = int(::syscall(SYS_pidfd_open, held, 0));
    if (end < 0 || !group.RemoveWhenEnded(end, 0, log[1]) || !group.Make({64, uint64_t(1) << 30})) ::_exit(3);
    ::_exit(0);
  }
  ::close(log[1]);
  EXPECT_EQ(ExitCode(child), 0);
  ASSERT_TRUE(std::filesystem::exists(folder));
  { std::ofstream(folder + "/file") << "x"; }
  ::close(hold[1]);
  EXPECT_EQ(ExitCode(held), 0);
  // Until the remover, the last holder of the log, has ended.
  const std::string said = ReadToEnd(log[0]);
  ::close(log[0]);
  EXPECT_EQ(said, "control group remover: remove the control group " + folder + ": Directory not empty\n");
  EXPECT_TRUE(std::filesystem::exists(folder + "/file"));
}

// A task of the group held in a read that does not answer (a FUSE file whose reads wait,
// as a failing disk's may) keeps the group past ten seconds after the process its remover
// waits for has ended; once the read is let go and the task ends, the group goes.
TEST(ControlGroupLife, AGroupWhoseTaskIsHeldPastTenSecondsGoesOnceTheTaskEnds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  fixtures::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  { std::ofstream(dir.file("disk")) << std::string(4096, 'd'); }
  fixtures::SlowFile disk(dir.file("disk"), uint64_t(1) << 30);
  if (!fixtures::Report(disk.outcome())) return;
  disk.HoldFrom(0);
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  // The process the remover waits for.
  const pid_t service = ::fork();
  if (service == 0) {
    ::close(go[1]);
    char byte;
    (void)!::read(go[0], &byte, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  const int serviceEnd = int(::syscall(SYS_pidfd_open, service, 0));
  ASSERT_GE(serviceEnd, 0);
  ControlGroup group = ControlGroup::Named(ControlGroup::UniqueName("tovrel-test-"));
  ASSERT_FALSE(group.empty());
  std::string why;
  ASSERT_TRUE(group.RemoveWhenEnded(serviceEnd, 0, -1, &why)) << why;
  ::close(serviceEnd);
  ASSERT_TRUE(group.Make({64, uint64_t(1) << 30}, &why)) << why;
  const pid_t held = ::fork();
  if (held == 0) {
    ::close(go[1]);
    if (!group.Join()) ::_exit(2);
    const int fd = ::open(disk.path().c_str(), O_RDONLY | O_CLOEXEC);
    char byte;
    ::_exit(fd >= 0 && ::read(fd, &byte, 1) == 1 ? 0 : 3);
  }
  ASSERT_TRUE(disk.WaitForBytes(1)) << "the held task read nothing";
  ::close(go[1]);
  ASSERT_EQ(ExitCode(service), 0);
  // Past ten seconds of the remover's wait, the group is there, its task held.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(11);
       std::chrono::steady_clock::now() < until;) {
    for (const std::string& folder : group.folders()) ASSERT_TRUE(std::filesystem::exists(folder)) << folder;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  disk.Release();
  EXPECT_EQ(ExitCode(held), 0);
  for (const std::string& folder : group.folders()) {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::filesystem::exists(folder) && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder << " is left";
  }
}

}  // namespace
}  // namespace tovrel::sys
