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
#include "tests/fixtures/TestUser.h"

namespace tovrel::launcher {
namespace {

namespace fs = std::filesystem;
// The rows below that hold a /run/user/65534 path spell this id out, so changing it means changing
// them too.
constexpr uid_t kUser = 65534;

// One NAME=VALUE pair and the verdict expected from ValidPair when kUser is the named user.
struct PairCase {
  const char* name;
  const char* value;
  bool kept;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const PairCase& c, std::ostream* out) { *out << c.name; }

class LauncherPair : public ::testing::TestWithParam<PairCase> {};

// Several rows share a name, and the test names hold just an index, so the failure message adds
// the full pair to tell which value failed.
TEST_P(LauncherPair, KeptOnlyInTheFormTheUsersSessionGives) {
  const PairCase& c = GetParam();
  EXPECT_EQ(ValidPair(c.name, c.value, kUser), c.kept) << c.name << "=" << c.value;
}

// Many refused values are near misses of an accepted one. "xcb;vnc" begins with a permitted
// platform but is a list to Qt, and the bus address ending in ";tcp:host=x" likewise adds a second
// address after a good one. "/run/user/65534/../0/bus" has the right prefix yet climbs into root's
// folder. "en_US\nX=1" carries a line break. Tests are named by position, so a row inserted in the
// middle renames those after it.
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

// XAUTHORITY is judged by the file it names, so unlike the table above this needs real files with
// different owners.
TEST(LauncherXauthority, OnlyAFileTheNamedUserOwns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  fixtures::TempDir dir;
  const std::string own = dir.file("own"), roots = dir.file("roots"), link = dir.file("link");
  std::ofstream(own) << "cookie";
  std::ofstream(roots) << "cookie";
  // "roots" is not given away: it stays with root, who runs the test, and so stands for a regular
  // file of the wrong owner.
  ASSERT_EQ(::chown(own.c_str(), kUser, kUser), 0);
  // The link leads to the one file that is accepted, so a check that followed links would wrongly
  // pass it.
  ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
  EXPECT_TRUE(ValidPair("XAUTHORITY", own, kUser));
  EXPECT_FALSE(ValidPair("XAUTHORITY", roots, kUser));
  EXPECT_FALSE(ValidPair("XAUTHORITY", link, kUser));
  // The folder exists and the path is absolute, but it is not a regular file.
  EXPECT_FALSE(ValidPair("XAUTHORITY", dir.path(), kUser));
  // With no user named there is no owner to compare with, so even the good file is refused.
  EXPECT_FALSE(ValidPair("XAUTHORITY", own, std::nullopt));
  // The same file fails for another id: the verdict depends on the user passed in, not just on the
  // file.
  EXPECT_FALSE(ValidPair("XAUTHORITY", own, 1000));
}

// DISPLAY=:1 gives way to DISPLAY=:2 and is not reported as dropped, since its name still reaches
// the program. "junk" has no '=' and is reported whole, while "=x" is reported under its empty
// name. The other two are reported by name without their values, in the order they were given.
TEST(LauncherFilter, LogsEachPairLeftOutAndKeepsTheLastOfAName) {
  const Environment e = FilterPairs({"DISPLAY=:1", "QT_QPA_PLATFORM=vnc", "junk", "=x", "DISPLAY=:2", "EVIL=1"}, kUser);
  ASSERT_EQ(e.kept.size(), 1u);
  EXPECT_EQ(e.kept[0], (std::pair<std::string, std::string>{"DISPLAY", ":2"}));
  EXPECT_EQ(e.dropped, (std::vector<std::string>{"QT_QPA_PLATFORM", "junk", "", "EVIL"}));
}

// The real launcher, as root, beside a "program" that writes down its environment.
TEST(LauncherProgram, HostileValuesNeverReachTheProgram) {
  // The launcher takes the path that starts the program only with effective user id 0, and that
  // path also demands a folder and program owned by root, which files made by this test then are.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  fixtures::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  // The launcher looks for Tovrel in the folder of its own executable, so the two must lie side by
  // side here.
  const std::string app = dir.file("RecoveryApp");
  fs::create_directory(app);
  ::chmod(app.c_str(), 0755);
  // This has to be a copy: the launcher finds itself through /proc/self/exe, which resolves a
  // symbolic link, so a linked launcher would look for Tovrel in the build folder.
  fs::copy_file(std::string(TOVREL_BIN_DIR) + "/tovrel-launcher", app + "/tovrel-launcher");
  ::chmod((app + "/tovrel-launcher").c_str(), 0755);
  const std::string seen = dir.file("environment");
  std::ofstream(app + "/Tovrel") << "#!/bin/sh\nenv > '" << seen << "'\n";
  ::chmod((app + "/Tovrel").c_str(), 0755);

  // The child's standard error goes through this pipe, so the launcher's messages can be checked
  // afterwards.
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    const std::string launcher = app + "/tovrel-launcher";
    // Four pairs break a rule and two are good, so the run shows that bad values are left out one
    // by one and do not stop the start.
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
    // PKEXEC_UID is absent, so the launcher takes the user from --user, as it does when root
    // starts it directly.
    const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
    ::execve(launcher.c_str(), const_cast<char**>(argv), const_cast<char**>(envp));
    ::_exit(127);
  }
  ::close(err[1]);
  std::string log;
  char buffer[512];
  // Reading to the end comes before waitpid, as a child blocked on a full pipe would never exit.
  // The end is seen because the parent has closed its own writing end.
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) log.append(buffer, size_t(n));
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The launcher replaces itself with the script, so 0 is the script's own status. A refusal by
  // the launcher would give 1, and a failed exec 127.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;

  std::ifstream in(seen);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // True when some line starts with the prefix. Anchoring at the start matters: "DISPLAY=" must
  // not be found inside "WAYLAND_DISPLAY=wayland-0".
  auto has = [&](const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  for (const char* name : {"QT_QPA_PLATFORM=", "LC_ALL=", "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS="})
    EXPECT_FALSE(has(name)) << name;
  EXPECT_TRUE(has("LANG=de_DE.UTF-8"));
  EXPECT_TRUE(has("WAYLAND_DISPLAY=wayland-0"));
  // One line each for the four left out.
  for (const char* name : {"QT_QPA_PLATFORM", "LC_ALL", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
    // The text before the name and the line break after it pin the whole name, so a longer name
    // that contains this one is not counted.
    const std::string line = std::string("tovrel-launcher: ignored ") + name + "\n";
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << log;
  }
  // This address stood in the refused bus value, so finding it would mean the launcher had logged
  // a value and not just a name.
  EXPECT_EQ(log.find("192.0.2.1"), std::string::npos) << "values are not logged";
}

}  // namespace
}  // namespace tovrel::launcher

namespace tovrel::launcher {
namespace {

// What a run of the real launcher (as root, beside a stand-in program that writes down
// its environment and the X authority it is handed) left behind.
struct LaunchOutcome {
  // The exit status, or -1 when the process was ended by a signal.
  int status = -1;
  std::string log;
  bool programRan = false;
  std::vector<std::string> environment;  // NAME=VALUE lines, sorted
  // The first line only; empty when XAUTHORITY was unset or could not be read.
  std::string xauthority;               // what the program read through its XAUTHORITY
};

class ElevatedLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    // This check comes before made() because m_user is constructed even in a run without root;
    // such a run is skipped before the account is asserted.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(m_user.made()) << "useradd";
    ::chmod(m_dir.path().c_str(), 0755);
    m_app = m_dir.file("RecoveryApp");
    fs::create_directory(m_app);
    ::chmod(m_app.c_str(), 0755);
    fs::copy_file(std::string(TOVREL_BIN_DIR) + "/tovrel-launcher", m_app + "/tovrel-launcher");
    ::chmod((m_app + "/tovrel-launcher").c_str(), 0755);
    m_seen = m_dir.file("environment");
    // The environment goes to a .tmp name that is renamed last, so m_seen exists only once the
    // script has got past reading the authority. A failing cat does not stop the script, and its
    // error is discarded to keep it out of the launcher's log.
    std::ofstream(m_app + "/Tovrel") << "#!/bin/sh\nenv > '" << m_seen << ".tmp'\ncat \"$XAUTHORITY\" > '" << m_seen
                                     << ".xauth' 2>/dev/null\nmv '" << m_seen << ".tmp' '" << m_seen << "'\n";
    ::chmod((m_app + "/Tovrel").c_str(), 0755);
    // The user's own X authority, in a folder of theirs.
    m_home = m_dir.file("home");
    fs::create_directory(m_home);
    // The launcher opens the authority file with this user's file rights, so the user must be able
    // to pass through the folder as well as own the file.
    ASSERT_EQ(::chown(m_home.c_str(), m_user.uid(), m_user.gid()), 0);
    m_cookie = m_home + "/.Xauthority";
    std::ofstream(m_cookie) << "MIT-MAGIC-COOKIE-1 of the user";
    ASSERT_EQ(::chown(m_cookie.c_str(), m_user.uid(), m_user.gid()), 0);
    // Mode 0600 leaves the file readable to its owner, so the copy succeeds only if the launcher
    // really opens it as that user.
    ASSERT_EQ(::chmod(m_cookie.c_str(), 0600), 0);
  }

  // Runs the launcher with exactly these arguments and this environment, and waits for it. It uses
  // EXPECT because GoogleTest's ASSERT macros return without a value and so cannot be used in a
  // function that returns one.
  LaunchOutcome Launch(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    // A test may launch twice, and files left by the first run would otherwise pass for results of
    // the second.
    fs::remove(m_seen);
    fs::remove(m_seen + ".xauth");
    int err[2];
    EXPECT_EQ(::pipe(err), 0);
    const std::string launcher = m_app + "/tovrel-launcher";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(err[1], 2);
      ::close(err[0]);
      std::vector<char*> argv{const_cast<char*>(launcher.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      ::execve(launcher.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(err[1]);
    LaunchOutcome out;
    char buffer[512];
    // As above, the pipe is emptied before waiting so that a long log cannot block the child.
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) out.log.append(buffer, size_t(n));
    ::close(err[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(m_seen);
    out.programRan = bool(in);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("PWD=", 0) != 0 && line.rfind("SHLVL=", 0) != 0 && line.rfind("_=", 0) != 0)
        out.environment.push_back(line);  // what sh adds itself
    // Sorted so that the whole list can be compared without depending on the order in which env
    // prints it.
    std::sort(out.environment.begin(), out.environment.end());
    std::ifstream xauth(m_seen + ".xauth");
    std::getline(xauth, out.xauthority);
    return out;
  }

  fixtures::TempDir m_dir;
  fixtures::TestUser m_user{"launch"};
  std::string m_app, m_seen, m_home, m_cookie;
};

// One way of calling the elevated launcher. Where runs is false, the test also expects the log to
// mention --user, so such a row must fail on the user id and not for another reason.
struct ElevatedCase {
  const char* name;
  bool pkexec;        // PKEXEC_UID names the test user
  const char* user;   // --user: "" none, "self" the test user, else as written
  bool runs;
};

void PrintTo(const ElevatedCase& c, std::ostream* out) { *out << c.name; }

// Adds the parameter to the shared fixture, which stays usable by plain TEST_F tests.
class ElevatedRuns : public ElevatedLauncher, public ::testing::WithParamInterface<ElevatedCase> {};

// pkexec names the user who asked; a --user that differs is refused before anything
// runs. What runs gets an environment made from nothing: none of the launcher's own
// (LD_PRELOAD, QT_PLUGIN_PATH, ...), the pairs checked against the user pkexec names,
// and the X authority as the launcher's own sealed copy.
TEST_P(ElevatedRuns, TheUserIsThePkexecCallerAndTheEnvironmentIsBuiltFromNothing) {
  const ElevatedCase& c = GetParam();
  const std::string uid = std::to_string(m_user.uid());
  std::vector<std::string> args{"--elevated"};
  // The account's id is known only at run time, so the table says "self" and the number is put in
  // here.
  if (*c.user) {
    args.push_back("--user");
    args.push_back(std::string(c.user) == "self" ? uid : c.user);
  }
  for (const std::string& pair :
       {"XAUTHORITY=" + m_cookie, "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/" + uid + "/bus",
        "XDG_RUNTIME_DIR=/run/user/" + uid, std::string("DISPLAY=:5"), std::string("LANG=de_DE.UTF-8")})
    args.push_back(pair);
  // The launcher itself starts with these, but none may be handed on. PATH and HOME must be
  // replaced by fixed or root's values and the others must vanish. The preload file is meant not
  // to exist, so the loader passes over it and the launcher still runs.
  std::vector<std::string> env{"PATH=/tmp/evil:/usr/bin:/bin", "LD_PRELOAD=/tmp/no-such-preload.so",
                               "QT_PLUGIN_PATH=/tmp/plugins", "QT_DEBUG_PLUGINS=1", "GCONV_PATH=/tmp/gconv",
                               "HOME=/home/someone", "TOVREL_LOG_DIR=/tmp/log"};
  if (c.pkexec) env.push_back("PKEXEC_UID=" + uid);
  const LaunchOutcome out = Launch(args, env);
  if (!c.runs) {
    EXPECT_NE(out.status, 0);
    EXPECT_FALSE(out.programRan) << "the program ran for --user " << c.user;
    // Tells a refusal over the user id from others that also give a nonzero status, such as a
    // folder not owned by root, whose message does not mention --user.
    EXPECT_NE(out.log.find("--user"), std::string::npos) << out.log;
    return;
  }
  ASSERT_EQ(out.status, 0) << out.log;
  ASSERT_TRUE(out.programRan);
  // The list is complete and is compared as a whole, so one extra variable fails the test as
  // surely as a missing one. HOME expects root's home folder to be /root.
  std::vector<std::string> expected{"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                    "HOME=/root",
                                    "USER=root",
                                    "LOGNAME=root",
                                    "PKEXEC_UID=" + uid,
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/" + uid + "/bus",
                                    "XDG_RUNTIME_DIR=/run/user/" + uid,
                                    "DISPLAY=:5",
                                    "LANG=de_DE.UTF-8"};
  // The descriptor number cannot be known beforehand, so the line found is added to the expected
  // list and its form is checked separately. If there is none, an empty string is added and the
  // comparison fails.
  std::string xauthority;
  for (const std::string& line : out.environment)
    if (line.rfind("XAUTHORITY=", 0) == 0) xauthority = line;
  expected.push_back(xauthority);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(out.environment, expected);
  // Not the user's file by name: a copy only the program holds, with the user's bytes.
  EXPECT_EQ(xauthority.rfind("XAUTHORITY=/proc/self/fd/", 0), 0u) << xauthority;
  EXPECT_EQ(out.xauthority, "MIT-MAGIC-COOKIE-1 of the user");
}

// With PKEXEC_UID set, --user can only confirm it: absent or equal runs, while "0" or another id
// ends the launcher with status 1 before Tovrel starts. The names become part of the test names,
// so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Callers, ElevatedRuns,
                         ::testing::Values(ElevatedCase{"PkexecAlone", true, "", true},
                                           ElevatedCase{"PkexecAndTheSameUser", true, "self", true},
                                           ElevatedCase{"PkexecAndRoot", true, "0", false},
                                           ElevatedCase{"PkexecAndAnotherUser", true, "65534", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The session values of another user never pass for the pkexec caller: root's bus and
// runtime folder and a root file as X authority, with or without a --user claiming root.
TEST_F(ElevatedLauncher, AnotherUsersSessionValuesAreLeftOut) {
  // The values below would suit root, and the launcher runs as root, so they are refused only if
  // they are checked against this id.
  const std::string uid = std::to_string(m_user.uid());
  const LaunchOutcome out = Launch({"--elevated", "XAUTHORITY=/etc/shadow", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus",
                                    "XDG_RUNTIME_DIR=/run/user/0", "DISPLAY=:5"},
                                   {"PATH=/usr/bin:/bin", "PKEXEC_UID=" + uid});
  // Pairs that are left out do not fail the start, unlike a --user that differs.
  ASSERT_EQ(out.status, 0) << out.log;
  for (const std::string& line : out.environment)
    for (const char* name : {"XAUTHORITY=", "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR="})
      EXPECT_NE(line.rfind(name, 0), 0u) << line;
  // Without XAUTHORITY the script's cat has nothing to open, so the saved file is empty.
  EXPECT_EQ(out.xauthority, "");
  // A link to the user's own cookie is refused too: only the file itself is copied.
  fs::create_symlink(m_cookie, m_home + "/link");
  // The target is the very file that is accepted by its own name in the test above, so the link
  // alone is the reason for the refusal.
  const LaunchOutcome linked = Launch({"--elevated", "XAUTHORITY=" + m_home + "/link"},
                                      {"PATH=/usr/bin:/bin", "PKEXEC_UID=" + uid});
  EXPECT_EQ(linked.xauthority, "");
}

}  // namespace
}  // namespace tovrel::launcher
