// Acting with a user's rights: the kernel applies them to the switching thread alone,
// and everything goes back when the guard goes.
#include "platform/system/UserIdentity.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/system/UserFiles.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestUser.h"
#include "tests/fixtures/Steps.h"

namespace tovrel::sys {
namespace {

// The file-system uid of the calling thread as the kernel reports it.
uid_t ThreadFsUid() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      uid_t real, effective, saved, fs;
      fields >> real >> effective >> saved >> fs;
      return fs;
    }
  return uid_t(-1);
}

class UserIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_FALSE(m_temp.path().empty());
    ASSERT_EQ(::chmod(m_temp.path().c_str(), 0755), 0);
    m_user = AccountByName("nobody").value_or(UserAccount{});
    ASSERT_EQ(m_user.uid, 65534u);
    // A folder of the user's own and one of root's that the user may read only.
    m_own = m_temp.file("own");
    m_root = m_temp.file("root");
    ASSERT_EQ(::mkdir(m_own.c_str(), 0700), 0);
    ASSERT_EQ(::chown(m_own.c_str(), m_user.uid, m_user.gid), 0);
    ASSERT_EQ(::mkdir(m_root.c_str(), 0755), 0);
  }
  fixtures::TempDir m_temp{"identity_test"};
  UserAccount m_user;
  std::string m_own, m_root;
};

TEST_F(UserIdentityTest, TheThreadActsWithTheUsersRightsUntilTheGuardGoes) {
  std::atomic<bool> go{false};
  uid_t other = 1;
  std::thread waiting([&] {
    while (!go) std::this_thread::yield();
    other = ThreadFsUid();
  });
  {
    UserIdentity as(m_user);
    ASSERT_TRUE(as.active());
    EXPECT_EQ(ThreadFsUid(), m_user.uid);
    // Root's folder refuses the user; the user's own takes a file that is theirs.
    EXPECT_LT(::open((m_root + "/x").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), 0);
    EXPECT_EQ(errno, EACCES);
    const int fd = ::open((m_own + "/x").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_uid, m_user.uid);
    EXPECT_EQ(st.st_gid, m_user.gid);
    ::close(fd);
    // A thread started before the switch keeps root meanwhile (one started now would
    // take the thread's identity over, as the kernel copies it).
    go = true;
    waiting.join();
    EXPECT_EQ(other, 0u);
    {
      UserIdentity again(m_user);  // nested: already the user
      EXPECT_TRUE(again.active());
    }
    EXPECT_EQ(ThreadFsUid(), m_user.uid);
  }
  EXPECT_EQ(ThreadFsUid(), 0u);
  const int fd = ::open((m_root + "/x").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  EXPECT_GE(fd, 0);  // root's rights are back
  if (fd >= 0) ::close(fd);
}

TEST_F(UserIdentityTest, AUserOfNoNameStillSwitches) {
  // The console user given as a home's owner has a number for a name.
  UserAccount numbered{65534, 65534, "65534", m_own};
  UserIdentity as(numbered);
  ASSERT_TRUE(as.active());
  EXPECT_LT(::mkdir((m_root + "/d").c_str(), 0700), 0);
  EXPECT_EQ(::mkdir((m_own + "/d").c_str(), 0700), 0);
}

TEST_F(UserIdentityTest, WriterScopeReachesOnlyItsThread) {
  EXPECT_EQ(CurrentWriter(), nullptr);
  {
    WriterScope writer(m_user);
    ASSERT_NE(CurrentWriter(), nullptr);
    EXPECT_EQ(CurrentWriter()->uid, m_user.uid);
    const UserAccount* seen = &m_user;
    std::thread([&] { seen = CurrentWriter(); }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(ThreadFsUid(), 0u);  // a writer alone switches nothing
  }
  EXPECT_EQ(CurrentWriter(), nullptr);
}

TEST(SavedFileSyncs, CountsEachSync) {
  fixtures::TempDir temp{"sync_test"};
  const int fd = ::open(temp.file("f").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const unsigned long before = SavedFileSyncs();
  EXPECT_EQ(SyncSavedFile(fd), 0);
  EXPECT_EQ(SavedFileSyncs(), before + 1);
  ::close(fd);
}

}  // namespace
}  // namespace tovrel::sys

namespace tovrel::sys {
namespace {

namespace fs = std::filesystem;

// A field of this thread's status as the kernel reports it ("Groups", "CapEff").
std::string ThreadStatus(const std::string& name) {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name + ":", 0) == 0) {
      const size_t value = line.find_first_not_of(" \t", name.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  return "<none>";
}

struct CallerCase {
  const char* name;
  const char* variable;  // PKEXEC_UID, SUDO_UID, or "seat" for logind's active user
  const char* value;     // "" for the test user's id
  bool accountless;      // the user is removed first: its id has no entry any more
  bool writes;           // a non-root writer is found
};

void PrintTo(const CallerCase& c, std::ostream* out) { *out << c.name; }

class CallerWrites : public ::testing::TestWithParam<CallerCase> {};

// The program runs as root for the caller pkexec or sudo name. Whatever the caller's
// id, a file written "as the user" is the caller's, made with the caller's rights (a
// root-only folder refuses it), with no capability held while writing; with no
// caller to write as, nothing is written at all, never as root.
TEST_P(CallerWrites, WithTheCallersIdOrNotAtAllNeverAsRoot) {
  const CallerCase& c = GetParam();
  // An id without an account lies far above the ranges useradd hands out, so no test
  // running beside this one can be given it meanwhile (a removed user's id can).
  std::optional<fixtures::TestUser> person;
  uid_t uid = 3'000'000'000u + static_cast<uid_t>(::getpid() % 1'000'000);
  gid_t gid = ::getgrnam("nogroup")->gr_gid;
  if (c.accountless) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_FALSE(AccountByUid(uid).has_value());
  } else {
    person.emplace("caller");
    if (!fixtures::Report(person->outcome())) return;
    uid = person->uid();
    gid = person->gid();
  }
  fixtures::TempDir temp{"caller_test"};
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  const std::string own = temp.file("own"), rootOnly = temp.file("rootonly"), seat = temp.file("seat0");
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(::chown(own.c_str(), uid, gid), 0);
  ASSERT_EQ(::mkdir(rootOnly.c_str(), 0755), 0);
  const std::string id = *c.value ? c.value : std::to_string(uid);

  ConsoleUserSources sources;
  const std::string variable = c.variable;
  sources.getenv = [&](const char* name) -> std::optional<std::string> {
    if (variable == name) return id;
    return std::nullopt;
  };
  if (variable == "seat") std::ofstream(seat) << "IS_SEAT0=1\nACTIVE_UID=" << id << "\n";
  sources.seatFile = seat;
  sources.ownUid = 0;
  const UserAccount caller = ResolveConsoleUser(sources);

  const int fd = CreateUserFile(own, "saved", caller, 0600);
  const int escaped = CreateUserFile(rootOnly, "saved", caller, 0600);
  if (escaped >= 0) ::close(escaped);
  EXPECT_LT(escaped, 0) << "a root-only folder took a file";
  if (!c.writes) {
    EXPECT_LT(fd, 0);
    EXPECT_FALSE(fs::exists(own + "/saved"));
    UserIdentity as(caller);
    EXPECT_FALSE(as.active());
    return;
  }
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);
  UserIdentity as(caller);
  ASSERT_TRUE(as.active());
  EXPECT_EQ(ThreadFsUid(), uid);
  // No root group and no capability while acting for the caller.
  const std::string groups = ThreadStatus("Groups");
  if (c.accountless) {
    EXPECT_EQ(groups, "");
  }
  EXPECT_EQ(groups.find(" 0 "), std::string::npos);
  EXPECT_NE(groups.rfind("0 ", 0), 0u) << groups;
  EXPECT_EQ(ThreadStatus("CapEff"), "0000000000000000");
}

INSTANTIATE_TEST_SUITE_P(
    Callers, CallerWrites,
    ::testing::Values(CallerCase{"PkexecUidOfAnAccount", "PKEXEC_UID", "", false, true},
                      CallerCase{"PkexecUidWithoutAccount", "PKEXEC_UID", "", true, true},
                      CallerCase{"SudoUidWithoutAccount", "SUDO_UID", "", true, true},
                      CallerCase{"SeatUserWithoutAccount", "seat", "", true, true},
                      CallerCase{"PkexecUidNamingNoOne", "PKEXEC_UID", "4242x", false, false},
                      CallerCase{"SudoUserNamingNoOne", "SUDO_USER", "tovrel-no-such-user", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrel::sys
