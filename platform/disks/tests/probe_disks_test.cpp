// tovrel-probe disks [--watch] over real loop devices: the listing as root and as
// an ordinary user, and the watch's appear and disappear lines.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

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
    if (::access(Probe().c_str(), X_OK) != 0) GTEST_SKIP() << "tovrel-probe is not built";
  }
};

TEST_F(ProbeDisks, ListsKindSizeAndReadStateAndAnOrdinaryUserCannotRead) {
  const std::string image = FixtureImage("fat32");
  testing::LoopDevice loop;
  ASSERT_TRUE(loop.Attach(image, /*readOnly=*/true));
  auto root = testing::RunTool({Probe(), "disks"});
  ASSERT_EQ(root.status, 0);
  const std::string line = LineOf(root.out, loop.name());
  ASSERT_FALSE(line.empty()) << root.out;
  EXPECT_NE(line.find("\"DAVolumeKind\":\"msdos\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"DAVolumeType\":\"MS-DOS (FAT32)\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"DAMediaSize\":" + std::to_string(std::filesystem::file_size(image))), std::string::npos);
  EXPECT_NE(line.find("\"DAMediaBlockSize\":512"), std::string::npos) << line;
  EXPECT_NE(line.find("\"ReadState\":1"), std::string::npos) << line;

  if (!testing::HaveTool("setpriv")) GTEST_SKIP() << "needs setpriv";
  auto user = testing::RunTool({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", Probe(), "disks"});
  if (user.status != 0) GTEST_SKIP() << "the probe cannot run as uid 65534 from here";
  const std::string userLine = LineOf(user.out, loop.name());
  ASSERT_FALSE(userLine.empty()) << user.out;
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
  auto listed = testing::RunTool({Probe(), "disks"});
  ASSERT_EQ(listed.status, 0);
  const std::string line = LineOf(listed.out, loop.name());
  ASSERT_FALSE(line.empty()) << listed.out;
  for (const std::string& part : {std::string("\"DAMediaWhole\":true"), std::string("\"DAMediaLeaf\":true"),
                                  "\"DAMediaSize\":" + std::to_string(24 << 20), std::string("\"ReadState\":1")})
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  EXPECT_EQ(line.find("\"DAVolumeKind\""), std::string::npos) << line;
}

TEST_F(ProbeDisks, WatchPrintsAppearAndDisappear) {
  // A copy under a name of its own: the media name tells our appearance from those
  // of other tests' images in the same loop device.
  testing::TempDir dir;
  const std::string image = dir.UniqueFile(".img");
  std::filesystem::copy_file(FixtureImage("exfat"), image);
  const std::string mediaName = std::filesystem::path(image).filename().string();
  testing::CommandResult watch;
  std::thread watcher([&] { watch = testing::RunTool({Probe(), "disks", "--watch", "--seconds", "4"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  std::string name;
  {
    testing::LoopDevice loop;
    if (loop.Attach(image, /*readOnly=*/true)) {
      name = loop.name();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }  // detached here
  watcher.join();
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(watch.status, 0);
  const std::string appeared = LineOf(watch.out, name, "\"DAMediaName\":\"" + mediaName + "\"");
  ASSERT_FALSE(appeared.empty()) << watch.out;
  EXPECT_NE(appeared.find("\"event\":\"appeared\""), std::string::npos) << appeared;
  EXPECT_NE(appeared.find("\"DAVolumeKind\":\"exfat\""), std::string::npos) << appeared;
  // A disappearance of the device after ours appeared.
  const std::string after = watch.out.substr(watch.out.find(appeared) + appeared.size());
  EXPECT_FALSE(LineOf(after, name, "\"event\":\"disappeared\"").empty()) << watch.out;
}

}  // namespace
}  // namespace tovrel::disks
