// What the launcher passes to the program it starts as root: the rules value by value,
// and the environment the real launcher builds for a program beside it.
#include "app/launcher/LauncherEnvironment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/fixtures/TempDir.h"

namespace tovrel::launcher {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kUser = 65534;

struct PairCase {
  const char* name;
  const char* value;
  bool kept;
};

class LauncherPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(LauncherPair, KeptOnlyInTheFormTheUsersSessionGives) {
  const PairCase& c = GetParam();
  EXPECT_EQ(ValidPair(c.name, c.value, kUser), c.kept) << c.name << "=" << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Values, LauncherPair,
    ::testing::Values(PairCase{"QT_QPA_PLATFORM", "xcb", true}, PairCase{"QT_QPA_PLATFORM", "wayland", true},
                      PairCase{"QT_QPA_PLATFORM", "vnc", false}, PairCase{"QT_QPA_PLATFORM", "vnc:size=800x600", false},
                      PairCase{"QT_QPA_PLATFORM", "offscreen", false}, PairCase{"QT_QPA_PLATFORM", "xcb;vnc", false},
                      PairCase{"LANG", "ar_EG.UTF-8", true}, PairCase{"LANG", "C", true},
                      PairCase{"LC_MESSAGES", "sr_RS@latin", true}, PairCase{"LC_ALL", "/any/folder", false},
                      PairCase{"LC_ALL", "../../tmp/x", false}, PairCase{"LANG", ".hidden", false},
                      PairCase{"LANGUAGE", "de_DE:en", true}, PairCase{"LANGUAGE", "de:/tmp/x", false},
                      PairCase{"DISPLAY", ":0", true}, PairCase{"DISPLAY", ":12.1", true},
                      PairCase{"DISPLAY", "host:0", false}, PairCase{"DISPLAY", "localhost:10.0", false},
                      PairCase{"DISPLAY", ":0.", false}, PairCase{"DISPLAY", "unix:0", false},
                      PairCase{"DISPLAY", ":", false}, PairCase{"WAYLAND_DISPLAY", "wayland-0", true},
                      PairCase{"WAYLAND_DISPLAY", "/tmp/socket", false},
                      PairCase{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/65534/bus", true},
                      PairCase{"DBUS_SESSION_BUS_ADDRESS", "tcp:host=10.0.0.1,port=5555", false},
                      PairCase{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", false},
                      PairCase{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/65534/../0/bus", false},
                      PairCase{"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=/tmp/dbus-x", false},
                      PairCase{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/65534/bus;tcp:host=x", false},
                      PairCase{"XDG_RUNTIME_DIR", "/run/user/65534", true},
                      PairCase{"XDG_RUNTIME_DIR", "/tmp", false}, PairCase{"XDG_SESSION_TYPE", "x11", true},
                      PairCase{"XAUTHORITY", "relative", false}, PairCase{"LD_PRELOAD", "/tmp/x.so", false},
                      PairCase{"DISPLAY", "", false}, PairCase{"LANG", "en_US\nX=1", false}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(LauncherXauthority, OnlyAFileTheNamedUserOwns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  fixtures::TempDir dir;
  const std::string own = dir.file("own"), roots = dir.file("roots"), link = dir.file("link");
  std::ofstream(own) << "cookie";
  std::ofstream(roots) << "cookie";
  ASSERT_EQ(::chown(own.c_str(), kUser, kUser), 0);
  ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
  EXPECT_TRUE(ValidPair("XAUTHORITY", own, kUser));
  EXPECT_FALSE(ValidPair("XAUTHORITY", roots, kUser));
  EXPECT_FALSE(ValidPair("XAUTHORITY", link, kUser));
  EXPECT_FALSE(ValidPair("XAUTHORITY", dir.path(), kUser));
  EXPECT_FALSE(ValidPair("XAUTHORITY", own, std::nullopt));
  EXPECT_FALSE(ValidPair("XAUTHORITY", own, 1000));
}

TEST(LauncherFilter, LogsEachPairLeftOutAndKeepsTheLastOfAName) {
  const Environment e = FilterPairs({"DISPLAY=:1", "QT_QPA_PLATFORM=vnc", "junk", "=x", "DISPLAY=:2", "EVIL=1"}, kUser);
  ASSERT_EQ(e.kept.size(), 1u);
  EXPECT_EQ(e.kept[0], (std::pair<std::string, std::string>{"DISPLAY", ":2"}));
  EXPECT_EQ(e.dropped, (std::vector<std::string>{"QT_QPA_PLATFORM", "junk", "", "EVIL"}));
}

// The real launcher, as root, beside a "program" that writes down its environment.
TEST(LauncherProgram, HostileValuesNeverReachTheProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  fixtures::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string app = dir.file("RecoveryApp");
  fs::create_directory(app);
  ::chmod(app.c_str(), 0755);
  fs::copy_file(std::string(TOVREL_BIN_DIR) + "/tovrel-launcher", app + "/tovrel-launcher");
  ::chmod((app + "/tovrel-launcher").c_str(), 0755);
  const std::string seen = dir.file("environment");
  std::ofstream(app + "/Tovrel") << "#!/bin/sh\nenv > '" << seen << "'\n";
  ::chmod((app + "/Tovrel").c_str(), 0755);

  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    const std::string launcher = app + "/tovrel-launcher";
    const char* argv[] = {launcher.c_str(),
                          "--elevated",
                          "--user",
                          "65534",
                          "QT_QPA_PLATFORM=vnc",
                          "LC_ALL=/any/folder",
                          "DISPLAY=host:0",
                          "DBUS_SESSION_BUS_ADDRESS=tcp:host=192.0.2.1,port=4444",
                          "LANG=de_DE.UTF-8",
                          "WAYLAND_DISPLAY=wayland-0",
                          nullptr};
    const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
    ::execve(launcher.c_str(), const_cast<char**>(argv), const_cast<char**>(envp));
    ::_exit(127);
  }
  ::close(err[1]);
  std::string log;
  char buffer[512];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) log.append(buffer, size_t(n));
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;

  std::ifstream in(seen);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  auto has = [&](const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  for (const char* name : {"QT_QPA_PLATFORM=", "LC_ALL=", "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS="})
    EXPECT_FALSE(has(name)) << name;
  EXPECT_TRUE(has("LANG=de_DE.UTF-8"));
  EXPECT_TRUE(has("WAYLAND_DISPLAY=wayland-0"));
  // One line each for the four left out.
  for (const char* name : {"QT_QPA_PLATFORM", "LC_ALL", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
    const std::string line = std::string("tovrel-launcher: ignored ") + name + "\n";
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << log;
  }
  EXPECT_EQ(log.find("192.0.2.1"), std::string::npos) << "values are not logged";
}

}  // namespace
}  // namespace tovrel::launcher
