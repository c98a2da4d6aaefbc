// tovrel-probe disks [--watch] over real loop devices: the listing as root and as
// an ordinary user, and the watch's appear and disappear lines.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "Fixtures.h"
#include "platform/disks/tests/LoopSupport.h"

namespace tovrel::disks {
namespace {

std::string Probe() { return std::string(TOVREL_BIN_DIR) + "/tovrel-probe"; }

// The output line that describes the device, or empty text.
std::string LineOf(const std::string& output, const std::string& name, const std::string& extra = "") {
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line))
    if (line.find("\"DAMediaBSDName\":\"" + name + "\"") != std::string::npos &&
        line.find(extra) != std::string::npos)
      return line;
  return "";
}

class ProbeDisks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::LoopDevicesAvailable()) GTEST_SKIP() << "needs root and loop devices";
    ASSERT_EQ(::access(Probe().c_str(), X_OK), 0) << Probe() << ": it is built with the project";
  }
};

TEST_F(ProbeDisks, ListsKindSizeAndReadStateAndAnOrdinaryUserCannotRead) {
  const std::string image = FixtureImage("fat32");
  testing::LoopDevice loop;
  ASSERT_TRUE(loop.Attach(image, /*readOnly=*/true));
  std::string root;
  if (!fixtures::Step({Probe(), "disks"}, &root)) return;
  const std::string line = LineOf(root, loop.name());
  ASSERT_FALSE(line.empty()) << root;
  EXPECT_NE(line.find("\"DAVolumeKind\":\"msdos\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"DAVolumeType\":\"MS-DOS (FAT32)\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"DAMediaSize\":" + std::to_string(std::filesystem::file_size(image))), std::string::npos);
  EXPECT_NE(line.find("\"DAMediaBlockSize\":512"), std::string::npos) << line;
  EXPECT_NE(line.find("\"ReadState\":1"), std::string::npos) << line;

  const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  const auto run = [&](std::vector<std::string> argv, std::string* out = nullptr) {
    argv.insert(argv.begin(), asNobody.begin(), asNobody.end());
    return fixtures::RunStep(argv, out);
  };
  if (fixtures::FindProgram("setpriv").empty()) GTEST_SKIP() << "needs setpriv";
  std::string userOut;
  const fixtures::Outcome user = run({Probe(), "disks"}, &userOut);
  if (!user.ok() && !run({"test", "-x", Probe()}).ok())
    GTEST_SKIP() << "needs a build folder other users may enter: uid 65534 cannot reach " << Probe();
  ASSERT_TRUE(user.ok()) << "the probe run as uid 65534: " << user.failure;
  const std::string userLine = LineOf(userOut, loop.name());
  ASSERT_FALSE(userLine.empty()) << userOut;
  // Listed all the same, but unreadable: no file system known, ReadState 4.
  EXPECT_NE(userLine.find("\"ReadState\":4"), std::string::npos) << userLine;
  EXPECT_EQ(userLine.find("\"DAVolumeKind\""), std::string::npos) << userLine;
}

// An image with neither partition table nor file system: a whole disk of its size,
// a leaf without a kind, readable.
TEST_F(ProbeDisks, ListsARawImageAsAWholeDiskWithoutKind) {
  testing::TempDir dir;
  const std::string image = dir.UniqueFile(".img");
  ASSERT_TRUE(testing::MakeSparseFile(image, 24 << 20));
  testing::LoopDevice loop;
  ASSERT_TRUE(loop.Attach(image, /*readOnly=*/true));
  std::string listed;
  if (!fixtures::Step({Probe(), "disks"}, &listed)) return;
  const std::string line = LineOf(listed, loop.name());
  ASSERT_FALSE(line.empty()) << listed;
  for (const std::string& part : {std::string("\"DAMediaWhole\":true"), std::string("\"DAMediaLeaf\":true"),
                                  "\"DAMediaSize\":" + std::to_string(24 << 20), std::string("\"ReadState\":1")})
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  EXPECT_EQ(line.find("\"DAVolumeKind\""), std::string::npos) << line;
}

// The probe's watch as a child: its output read as it comes, line by line.
class Watch {
 public:
  Watch() {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const std::string probe = Probe();
    char* argv[] = {const_cast<char*>(probe.c_str()), const_cast<char*>("disks"), const_cast<char*>("--watch"),
                    nullptr};
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    m_out = out[0];
    m_err = err[0];
  }
  ~Watch() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
    for (int fd : {m_out, m_err})
      if (fd >= 0) ::close(fd);
  }
  bool running() const { return m_pid > 0; }
  // Reads standard error until a line holds `text`; false when it ended first.
  bool WaitForError(const std::string& text) { return ReadUntil(m_err, m_errText, text); }
  // Reads standard output until `found` holds for the text read so far.
  bool WaitForOutput(const std::function<bool(const std::string&)>& found) {
    while (!found(m_outText))
      if (!ReadMore(m_out, m_outText)) return false;
    return true;
  }
  const std::string& output() const { return m_outText; }

 private:
  static bool ReadMore(int fd, std::string& text) {
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    text.append(buf, size_t(n));
    return true;
  }
  static bool ReadUntil(int fd, std::string& text, const std::string& wanted) {
    while (text.find(wanted) == std::string::npos)
      if (!ReadMore(fd, text)) return false;
    return true;
  }
  pid_t m_pid = -1;
  int m_out = -1, m_err = -1;
  std::string m_outText, m_errText;
};

TEST_F(ProbeDisks, WatchPrintsAppearAndDisappear) {
  // A copy under a name of its own: the media name tells our appearance from those
  // of other tests' images in the same loop device.
  testing::TempDir dir;
  const std::string image = dir.UniqueFile(".img");
  std::filesystem::copy_file(FixtureImage("exfat"), image);
  const std::string mediaName = std::filesystem::path(image).filename().string();
  Watch watch;
  ASSERT_TRUE(watch.running());
  // The device is attached once the watch has listed what was there and watches.
  ASSERT_TRUE(watch.WaitForError("watching")) << watch.output();
  std::string name, appeared;
  {
    testing::LoopDevice loop;
    ASSERT_TRUE(loop.Attach(image, /*readOnly=*/true));
    name = loop.name();
    ASSERT_TRUE(watch.WaitForOutput([&](const std::string& out) {
      appeared = LineOf(out, name, "\"DAMediaName\":\"" + mediaName + "\"");
      return !appeared.empty();
    })) << watch.output();
  }  // detached here
  EXPECT_NE(appeared.find("\"event\":\"appeared\""), std::string::npos) << appeared;
  EXPECT_NE(appeared.find("\"DAVolumeKind\":\"exfat\""), std::string::npos) << appeared;
  // A disappearance of the device after ours appeared.
  EXPECT_TRUE(watch.WaitForOutput([&](const std::string& out) {
    return !LineOf(out.substr(out.find(appeared) + appeared.size()), name, "\"event\":\"disappeared\"").empty();
  })) << watch.output();
  // With --seconds the watch ends by itself.
  fixtures::Step({Probe(), "disks", "--watch", "--seconds", "1"});
}

}  // namespace
}  // namespace tovrel::disks
