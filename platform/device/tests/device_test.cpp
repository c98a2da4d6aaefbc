/*
 * Exercises device access against real files, a loop device and forked children. Most tests build
 * their own files under the temporary directory, with the process id in the name so parallel runs
 * don't collide, and remove them at the end. Parts that need root are skipped or left out without
 * it. The kept-source test changes process-wide state and user ids that cannot be restored, so it
 * does that in children and lets the parent judge their exit codes.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/device/Device.h"
#include "platform/system/UserIdentity.h"
#include "tests/fixtures/LoopDevice.h"
#include "tests/fixtures/Steps.h"

using namespace tovrel::device;
namespace fs = std::filesystem;

TEST(Device, PathFromName) {
  // A null path marks a name that must be refused.
  struct Case { const char* name; const char* path; };
  const Case cases[] = {
      {"sda1", "/dev/sda1"},           {"loop0p1", "/dev/loop0p1"}, {"nvme0n1p2", "/dev/nvme0n1p2"},
      {"dm-0", "/dev/dm-0"},           {"/tmp/x.img", "/tmp/x.img"}, {"", nullptr},
      {".", nullptr},                  {"..", nullptr},              {"../etc/passwd", nullptr},
      {"sda/../../etc", nullptr},      {"sd a", nullptr},            {"rdisk2s1;rm", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = DevicePath(c.name);
    if (c.path) EXPECT_EQ(p.value_or("<none>"), c.path);
    else EXPECT_FALSE(p);
  }
  // Cleared first, so the EINVAL below must come from this call.
  errno = 0;
  EXPECT_EQ(OpenReadOnly("../etc/passwd"), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(Device, ImageFileGeometryAndReads) {
  fs::path dir = fs::temp_directory_path() / ("tovrel-device-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path image = dir / "disk.img";
  {
    std::ofstream out(image, std::ios::binary);
    // Each byte is the low eight bits of its offset, so a read can be checked against its
    // position.
    for (int i = 0; i < 3000; ++i) out.put(char(i & 0xFF));
  }
  int fd = OpenReadOnly(image.string());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  auto g = QueryGeometry(fd);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->size, 3000u);  // a regular file's size comes from fstat
  EXPECT_EQ(g->blockSize, 512u);
  unsigned char buffer[16];
  // 3000 - 2990 leaves 10 of the 16 bytes asked for. The first is 2990 & 0xFF = 174.
  EXPECT_EQ(ReadAt(fd, buffer, 16, 2990), 10);  // short at the end
  EXPECT_EQ(buffer[0], 2990 & 0xFF);
  EXPECT_EQ(ReadAt(fd, buffer, 16, 5000), 0);
  close(fd);
  fs::remove_all(dir);
}

TEST(Device, CreateExclusiveNeverOpensWhatExists) {
  fs::path dir = fs::temp_directory_path() / ("tovrel-create-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string target = (dir / "out.bin").string();
  int fd = CreateExclusive(target);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  EXPECT_EQ(CreateExclusive(target), -1);  // existing file untouched
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(fs::file_size(target), 3u);
  // The link dangles: an open that followed it would create "elsewhere", which is what the check
  // below looks for.
  fs::create_symlink(dir / "elsewhere", dir / "link");
  EXPECT_EQ(CreateExclusive((dir / "link").string()), -1);  // a link is never followed
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  fs::remove_all(dir);
}

// A save started for a user makes the file with the user's rights: private (0600), the
// user's, and only where the user may write. A failure is the thread's save error.
TEST(Device, CreateExclusiveMakesPrivateFilesAsTheWriter) {
  fs::path dir = fs::temp_directory_path() / ("tovrel-writer-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // A fixed umask makes the result independent of the caller's; 022 takes nothing from 0600, but
  // would let a wider mode such as 0644 show.
  const mode_t mask = ::umask(022);
  const int fd = CreateExclusive((dir / "plain.bin").string());
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  close(fd);
  ::umask(mask);
  if (geteuid() == 0) {
    const auto user = tovrel::sys::AccountByName("nobody");
    ASSERT_TRUE(user);
    // The outer folder stays root's with mode 0755, so the user can pass through it but not write
    // there. Only "users" is handed over.
    fs::create_directories(dir / "users");
    ASSERT_EQ(chown((dir / "users").c_str(), user->uid, user->gid), 0);
    chmod(dir.c_str(), 0755);
    // Lasts to the end of this block, so both creates below run for the user.
    tovrel::sys::WriterScope writer(*user);
    const int own = CreateExclusive((dir / "users" / "a.jpg").string());
    ASSERT_GE(own, 0);
    ASSERT_EQ(fstat(own, &st), 0);
    EXPECT_EQ(st.st_uid, user->uid);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(own);
    ClearSaveError();
    EXPECT_EQ(CreateExclusive((dir / "root.jpg").string()), -1);  // root's folder refuses the user
    EXPECT_EQ(LastSaveError(), EACCES);
    EXPECT_FALSE(fs::exists(dir / "root.jpg"));
  }
  fs::remove_all(dir);
}

TEST(Device, LoopDeviceGeometry) {
  fs::path image = fs::temp_directory_path() / ("tovrel-loop-" + std::to_string(getpid()) + ".img");
  {
    std::ofstream out(image, std::ios::binary);
    // Seeking to the last byte and writing one gives a sparse file of exactly 4 MiB.
    out.seekp(4 * 1024 * 1024 - 1);
    out.put(0);
  }
  // Declared outside the block so the result outlives the loop device and the image is removed
  // before the assertions on it can end the test.
  std::optional<Geometry> g;
  {
    const tovrel::fixtures::LoopDevice loop(image.string());
    if (!tovrel::fixtures::Report(loop.outcome())) {
      fs::remove(image);
      return;
    }
    // Drops the five characters of "/dev/", so the open also goes through the kernel-name branch
    // of DevicePath.
    int fd = OpenReadOnly(loop.path().substr(5));  // a kernel name, e.g. loop3
    ASSERT_GE(fd, 0);
    g = QueryGeometry(fd);
    close(fd);
  }
  fs::remove(image);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->size, 4u * 1024 * 1024);
  EXPECT_EQ(g->blockSize, 512u);
}

// A helper that gives up root once it holds its source: the source opened first stays
// readable through every later open of it, other sources are refused, and a helper that
// refuses its source gets none at all. In child processes, which leave root for good.
TEST(Device, KeepsTheFirstSourceAcrossTheLossOfRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  char pattern[] = "/tmp/tovrel-keep-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const std::string dir = pattern, first = dir + "/first.img", other = dir + "/other.img";
  // The temporary stream is closed at the end of the statement, so the bytes are on file before a
  // child reads them.
  std::ofstream(first) << "first bytes";
  std::ofstream(other) << "other bytes";
  ::chmod(first.c_str(), 0600);
  ::chmod(other.c_str(), 0600);
  auto inChild = [](auto body) {
    const pid_t pid = ::fork();
    // _exit ends the child without running the parent's test cleanup or flushing its copied
    // buffers a second time.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A body returns small step numbers, so a value above 100 means a signal: SIGABRT (6) gives
    // 106.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  };
  EXPECT_EQ(inChild([&] {
              int calls = 0;
              KeepFirstSource([&calls] {
                ++calls;
                // The group goes first: once the user id has changed, the process may no longer
                // change its groups.
                return ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0;
              });
              const int a = OpenReadOnly(first);
              if (a < 0 || calls != 1 || ::geteuid() == 0) return 1;
              ::close(a);  // a caller's close leaves the kept descriptor open
              // The file is root's with mode 0600, so a fresh open would fail by now; success
              // means the kept descriptor was duplicated.
              const int b = OpenReadOnly(first);
              char bytes[5] = {};
              if (b < 0 || ::pread(b, bytes, 5, 0) != 5 || std::string(bytes, 5) != "first") return 2;
              errno = 0;
              if (OpenReadOnly(other) >= 0 || errno != EACCES) return 3;
              return calls == 1 ? 0 : 4;
            }),
            0);
  EXPECT_EQ(inChild([&] {
              KeepFirstSource([] { return false; });
              errno = 0;
              if (OpenReadOnly(first) >= 0 || errno != EPERM) return 1;
              errno = 0;
              // The refusal is permanent and covers other paths too, not just the source that was
              // turned down.
              if (OpenReadOnly(other) >= 0 || errno != EPERM) return 2;
              return 0;
            }),
            0);
  // Without the call, opens are as before.
  const int fd = OpenReadOnly(other);
  // The children set the kept-source state in their own copies of memory, so this process still
  // opens freely.
  EXPECT_GE(fd, 0);
  ::close(fd);
  fs::remove_all(dir);
}
