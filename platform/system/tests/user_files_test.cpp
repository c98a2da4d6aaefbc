/*
 * Covers finding the console user, making folders and files on that user's behalf, removing a tree
 * without following links, and sending the standard streams to a log file. Each file test works in
 * its own temporary folder, and the user in them is uid 65534. Checks that depend on changing
 * owners or on root being held back run only with effective uid 0. Log redirection happens in a
 * forked child, which reports back through its exit code and the log it leaves.
 */
#include "platform/system/ConsoleUser.h"
#include "platform/system/LogFile.h"
#include "platform/system/UserFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/fixtures/TempDir.h"

namespace tovrel::sys {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so callers that care about existence check it
// separately.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_dir.empty()); }
  // Qualified because the fixture class has the same name, which would otherwise be found first.
  fixtures::TempDir m_temp{"sys_test"};
  const std::string m_dir = m_temp.path();
};

ConsoleUserSources Sources(std::map<std::string, std::string> env, std::string seat, uid_t own) {
  ConsoleUserSources s;
  // Holds its own copy of the map, so the sources stay usable after this function returns. The
  // real environment is not consulted, which keeps a run under sudo from changing the outcome.
  s.getenv = [env](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  s.seatFile = std::move(seat);
  s.ownUid = own;
  return s;
}

TEST_F(TempDir, ConsoleUserFollowsTheSourcesInOrder) {
  const std::string seat = m_dir + "/seat0";
  std::ofstream(seat) << "# managed by logind\nIS_SEAT0=1\nACTIVE=c1\nACTIVE_UID=65534\n";
  // Rows set a lower source to a different user where the order matters: in the first, SUDO_UID
  // would give 0 if it were asked before PKEXEC_UID. In the row with uid 4000000000 the seat file
  // names 65534, so a lookup that skipped ids without an account would show up.
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string seat;
    uid_t expectedUid;
  } rows[] = {
      {"pkexec first", {{"PKEXEC_UID", "65534"}, {"SUDO_UID", "0"}}, "", 65534},
      {"sudo uid", {{"SUDO_UID", "65534"}, {"SUDO_USER", "root"}}, "", 65534},
      {"sudo user", {{"SUDO_USER", "nobody"}}, "", 65534},
      {"bad pkexec falls through", {{"PKEXEC_UID", "65534x"}, {"SUDO_USER", "nobody"}}, "", 65534},
      {"unknown uid is taken by its id", {{"PKEXEC_UID", "4000000000"}}, seat, 4000000000u},
      {"seat0", {}, seat, 65534},
      {"own user", {}, m_dir + "/missing", 0},
  };
  for (const auto& row : rows) {
    const UserAccount user = ResolveConsoleUser(Sources(row.env, row.seat, 0));
    EXPECT_EQ(user.uid, row.expectedUid) << row.name;
    // Root and nobody have homes in the account database; an id without an account gets an empty
    // home, not a guessed one.
    EXPECT_EQ(user.home, row.expectedUid == 0 ? "/root" : row.expectedUid == 65534 ? "/nonexistent" : "") << row.name;
  }
  EXPECT_EQ(ParseUid("-1"), std::nullopt);
  // 4294967295 is uid_t(-1), which calls such as chown read as "leave unchanged", so it cannot be
  // accepted as a user.
  EXPECT_EQ(ParseUid("4294967295"), std::nullopt);
  EXPECT_EQ(ParseUid("1000"), 1000u);
  // ACTIVE holds a session name; only ACTIVE_UID counts.
  EXPECT_EQ(ParseSeatActiveUid("ACTIVE=c2\n"), std::nullopt);
}

TEST_F(TempDir, UserFoldersBelongToTheUserAndNeverFollowLinks) {
  const UserAccount nobody = *AccountByUid(65534);
  // The base is the user's home: the folders below it are made with the user's rights.
  if (geteuid() == 0) ASSERT_EQ(chown(m_dir.c_str(), nobody.uid, nobody.gid), 0);
  const auto cache = MakeUserDirectory(m_dir, ".cache/com.Tovrel.data.recovery", nobody, 0700);
  ASSERT_TRUE(cache);
  EXPECT_EQ(*cache, m_dir + "/.cache/com.Tovrel.data.recovery");
  struct stat st {};
  ASSERT_EQ(stat(cache->c_str(), &st), 0);
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 65534u);
    // The folder made on the way must be the user's too, not only the last one.
    ASSERT_EQ(stat((m_dir + "/.cache").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
  }
  // A planted link anywhere on the way is refused, and nothing is made at its target.
  fs::create_directories(m_dir + "/elsewhere");
  fs::create_symlink(m_dir + "/elsewhere", m_dir + "/.Preview");
  // The link is the last part of the path here and a middle part in the next call; both places
  // must be refused.
  EXPECT_FALSE(MakeUserDirectory(m_dir, ".Preview", nobody, 0700, true));
  EXPECT_FALSE(MakeUserDirectory(m_dir, ".Preview/inner", nobody, 0700));
  EXPECT_FALSE(fs::exists(m_dir + "/elsewhere/inner"));
  // An empty path, an empty part, ".." and "." are each refused.
  for (const char* bad : {"", "a//b", "../x", "a/./b"}) EXPECT_FALSE(MakeUserDirectory(m_dir, bad, nobody, 0700)) << bad;

  // An existing private folder is made private again.
  fs::create_directories(m_dir + "/open");
  // Set with chmod because the umask would trim the mode of a newly created folder.
  chmod((m_dir + "/open").c_str(), 0777);
  ASSERT_TRUE(MakeUserDirectory(m_dir, "open", nobody, 0700, true));
  ASSERT_EQ(stat((m_dir + "/open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const int fd = CreateUserFile(*cache, "Partner.plist", nobody, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(CreateUserFile(*cache, "Partner.plist", nobody, 0600), -1);  // never reopened
  fs::create_symlink("/etc/passwd", *cache + "/link");
  EXPECT_EQ(CreateUserFile(*cache, "link", nobody, 0600), -1);

  // A base the user may not write in takes nothing from a root process acting for them.
  if (geteuid() == 0) {
    fs::create_directories(m_dir + "/rootonly");
    // Owned by root with mode 0755, the folder gives nobody read and search rights but no write
    // right.
    ASSERT_EQ(chmod((m_dir + "/rootonly").c_str(), 0755), 0);
    EXPECT_FALSE(MakeUserDirectory(m_dir + "/rootonly", "x", nobody, 0700));
    EXPECT_EQ(CreateUserFile(m_dir + "/rootonly", "y", nobody, 0600), -1);
    EXPECT_TRUE(fs::is_empty(m_dir + "/rootonly"));
  }
}

TEST_F(TempDir, RemovingATreeRemovesLinksNotTheirTargets) {
  fs::create_directories(m_dir + "/keep/sub");
  std::ofstream(m_dir + "/keep/file") << "precious";
  fs::create_directories(m_dir + "/.Preview/a/b/c");
  std::ofstream(m_dir + "/.Preview/a/b/c/x.jpg") << "x";
  std::ofstream(m_dir + "/.Preview/top.txt") << "x";
  // A walk that followed this link would delete "precious" and the sub folder, which the checks
  // below look for.
  fs::create_directory_symlink(m_dir + "/keep", m_dir + "/.Preview/a/linkdir");
  fs::create_symlink(m_dir + "/keep/file", m_dir + "/.Preview/linkfile");
  EXPECT_TRUE(RemoveTreeNoFollow(m_dir + "/.Preview"));
  // symlink_status looks at the entry itself; a plain exists() would follow a leftover link and
  // report on its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir + "/.Preview")));
  EXPECT_EQ(ReadAll(m_dir + "/keep/file"), "precious");
  EXPECT_TRUE(fs::exists(m_dir + "/keep/sub"));

  // The folder itself replaced by a link: only the link goes.
  fs::create_directory_symlink(m_dir + "/keep", m_dir + "/.Preview");
  EXPECT_TRUE(RemoveTreeNoFollow(m_dir + "/.Preview"));
  EXPECT_EQ(ReadAll(m_dir + "/keep/file"), "precious");
  // A tree that is already gone counts as removed.
  EXPECT_TRUE(RemoveTreeNoFollow(m_dir + "/.Preview"));  // nothing there
}

// Redirects in a child, so the test's own streams stay where they are.
int RedirectInChild(const std::string& folder, std::time_t moment, const char* line) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!RedirectStdStreamsToLog(folder, moment)) _exit(3);
    std::printf("%s out\n", line);
    std::fprintf(stderr, "%s err\n", line);
    // _exit does not flush stdio, so text still buffered would be lost without this.
    std::fflush(nullptr);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 stands for a child ended by a signal and cannot be mistaken for an exit code, which lies in
  // 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TempDir, LogFileOfTheSameSecondIsAppendedTo) {
  const std::string folder = m_dir + "/Tovrel";
  const std::time_t moment = 1798675200;  // 2026-12-31 (local time may shift the day)
  ASSERT_EQ(RedirectInChild(folder, moment, "first"), 0);
  ASSERT_EQ(RedirectInChild(folder, moment, "second"), 0);
  const std::string path = folder + "/" + LogFileStamp(moment) + ".log";
  // Both children use the same second and so the same name; the second must append. Within each,
  // the stdout line has to reach the file before the stderr line, so stdout may not be held back
  // until the final flush.
  EXPECT_EQ(ReadAll(path), "first out\nfirst err\nsecond out\nsecond err\n");
  // The log folder itself is created when needed, as the runs above show, but missing parents are
  // not.
  EXPECT_EQ(RedirectInChild(m_dir + "/no/such/parent", moment, "x"), 3);
  // A link in place of the log file is not written through.
  const std::time_t other = moment + 1;
  // The target does not exist, so an open that followed the link would create it.
  fs::create_symlink(m_dir + "/target", folder + "/" + LogFileStamp(other) + ".log");
  EXPECT_EQ(RedirectInChild(folder, other, "x"), 3);
  EXPECT_FALSE(fs::exists(m_dir + "/target"));
}

TEST(LogFile, StampUsesTheCalendarYear) {
  // The stamp is in local time; a fixed zone gives one expected string on every machine.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2024-12-30 is in week 1 of 2025: the name still says 2024.
  EXPECT_EQ(LogFileStamp(1735567200), "2024-12-30 14:00:00");
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace tovrel::sys
