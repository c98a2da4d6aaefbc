// Giving up root, in child processes (a process cannot take root back to run the next
// test): the ids, groups, no-new-privileges flag and filter a dropped process shows in
// its own status file, and what it can and cannot do afterwards.
#include "platform/system/Privileges.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/fixtures/TempDir.h"

namespace tovrel::sys {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFilterDenies = false;  // sanitizer builds let every call through
#else
constexpr bool kFilterDenies = true;
#endif

// The exit status of `body` run in a child process (128 + the signal when killed).
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// A field of a status text ("Uid:\t0\t0\t0\t0").
std::string Field(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(name + ":", 0) == 0) {
      const size_t value = line.find_first_not_of(" \t", name.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  return "<none>";
}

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

TEST(Privileges, TakesTheConsoleUserOrNobodyNeverRoot) {
  UserAccount person{1000, 1000, "person", "/home/person"};
  EXPECT_EQ(UnprivilegedAccount(person)->uid, 1000u);
  auto nobody = AccountByName("nobody");
  ASSERT_TRUE(nobody);
  EXPECT_EQ(UnprivilegedAccount(UserAccount{})->uid, nobody->uid);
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

class DroppedService : public ::testing::TestWithParam<DropCase> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (GetParam().madeUser) {
      m_user = "tovrel-drop-" + std::to_string(::getpid());
      ASSERT_EQ(Shell("useradd --system --no-create-home --shell /usr/sbin/nologin " + m_user), 0);
    }
    auto account = AccountByName(GetParam().madeUser ? m_user : "nobody");
    ASSERT_TRUE(account);
    m_account = *account;
  }
  void TearDown() override {
    if (!m_user.empty()) Shell("userdel " + m_user);
  }
  std::string m_user;
  UserAccount m_account;
};

TEST_P(DroppedService, ShowsNoRootNoNewPrivilegesAndAFilter) {
  fixtures::TempDir dir;
  const std::string source = dir.file("source.img");
  ASSERT_EQ(Shell("printf 'disk bytes' > " + source + " && chmod 600 " + source), 0);
  const UserAccount expected = m_account;
  const int rc = InChild([&]() -> int {
    // What the service holds from before: its source and its own status file.
    const int held = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    const int log = ::open(dir.file("service.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (held < 0 || status < 0 || log < 0) return 10;
    ::setenv("PKEXEC_UID", GetParam().madeUser ? std::to_string(expected.uid).c_str() : "0", 1);
    std::string error;
    if (!DropPrivileges(&error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 11;
    }
    const std::string text = ReadAll(status);
    const std::string uid = std::to_string(expected.uid), gid = std::to_string(expected.gid);
    if (Field(text, "Uid") != uid + "\t" + uid + "\t" + uid + "\t" + uid) return 12;
    if (Field(text, "Gid") != gid + "\t" + gid + "\t" + gid + "\t" + gid) return 13;
    if (!Field(text, "Groups").empty()) return 14;
    if (Field(text, "NoNewPrivs") != "1" || Field(text, "Seccomp") != "2") return 15;
    if (Field(text, "CapEff") != "0000000000000000") return 16;
    // The source opened before reads on; threads still start.
    char bytes[4] = {};
    if (::pread(held, bytes, 4, 0) != 4 || std::string(bytes, 4) != "disk") return 17;
    bool ran = false;
    std::thread([&ran] { ran = true; }).join();
    if (!ran) return 18;
    // Root cannot be taken back, nor a program started.
    if (::setresuid(0, 0, 0) == 0 || ::setuid(0) == 0) return 19;
    // What a compromised service tries next; each row answers whether the filter refused it.
    struct Escape {
      const char* name;
      std::function<bool()> refused;
    };
    const Escape escapes[] = {
        {"open a file", [] { errno = 0; return ::open("/etc/hostname", O_RDONLY) < 0 && errno == EPERM; }},
        {"open a socket", [] { return ::socket(AF_INET, SOCK_STREAM, 0) < 0; }},
        {"start a process", [] {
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
           return ::fcntl(log, F_SETFL, 0) < 0 && (::fcntl(log, F_GETFL) & O_APPEND) != 0;
         }},
        {"stat a path", [] { struct stat st {}; return ::stat("/etc/hostname", &st) < 0; }},
        {"lstat a path", [] { struct stat st {}; return ::lstat("/etc/hostname", &st) < 0; }},
        {"fstatat a path", [] {
           struct stat st {};
           return ::fstatat(AT_FDCWD, "/etc/hostname", &st, 0) < 0 &&
                  ::fstatat(AT_FDCWD, "/etc/hostname", &st, AT_EMPTY_PATH) < 0;
         }},
        {"statx a path", [] {
           struct statx st {};
           return ::statx(AT_FDCWD, "/etc/hostname", 0, STATX_BASIC_STATS, &st) < 0;
         }},
        {"newfstatat a path directly", [] {
           struct stat st {};
           return ::syscall(SYS_newfstatat, AT_FDCWD, "/etc/hostname", &st, AT_EMPTY_PATH) < 0;
         }},
    };
    int row = 30;
    for (const Escape& escape : escapes) {
      if (kFilterDenies && !escape.refused()) {
        std::fprintf(stderr, "not refused: %s\n", escape.name);
        return row;
      }
      ++row;
    }
    // What it keeps: the status and flags of what it holds.
    struct stat st {};
    if (::fstat(held, &st) != 0 || st.st_size != 10) return 50;
    struct statx sx {};
    if (::statx(held, "", AT_EMPTY_PATH, STATX_SIZE, &sx) != 0 || sx.stx_size != 10) return 51;
    if (::fcntl(held, F_GETFL) < 0 || ::fcntl(held, F_SETFD, FD_CLOEXEC) != 0) return 52;
    const int copy = ::fcntl(held, F_DUPFD_CLOEXEC, 0);
    if (copy < 0 || ::close(copy) != 0) return 53;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Accounts, DroppedService,
                         ::testing::Values(DropCase{"Nobody", false}, DropCase{"UserMadeForTheTest", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrel::sys
