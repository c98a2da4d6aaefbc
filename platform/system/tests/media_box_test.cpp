// The media box's warden, from outside the box: what it runs for the box runs on a thread
// of its own, as the user, under the sound relay's filter, in the host's mount and network
// namespaces, with the descriptor it was handed, which the box does not keep.
#include "platform/system/MediaBox.h"
#include "platform/system/Privileges.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace tovrel::sys {
namespace {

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

}  // namespace
}  // namespace tovrel::sys
