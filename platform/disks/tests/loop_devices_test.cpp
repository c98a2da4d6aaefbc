// Discovery and monitoring of real loop devices over images made by the real
// tools. Needs root and the loop driver; skipped otherwise.
#include <gtest/gtest.h>
#include <poll.h>
#include <grp.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "Fixtures.h"
#include "platform/disks/DiskDiscovery.h"
#include "platform/disks/DiskMonitor.h"
#include "platform/disks/MountTable.h"
#include "platform/disks/ReadState.h"
#include "platform/disks/tests/LoopSupport.h"

namespace tovrel::disks {
namespace {

using testing::LoopDevice;
using fixtures::Step;

// A macro, not a function, because GTEST_SKIP returns from the function it stands in; from a
// helper the test would simply carry on.
#define REQUIRE_LOOP_DEVICES()                                                   \
  do {                                                                           \
    if (!testing::LoopDevicesAvailable()) GTEST_SKIP() << "needs root and loop devices"; \
  } while (0)

// Runs a full discovery over the real sysfs and the current mount table on every call, so it sees
// the state at that moment. Gives nullopt when the device is not offered.
std::optional<DiskEntry> FindDisk(const std::string& name) {
  for (auto& e : DiscoverDisks(DeviceMountPoints(ReadMountInfo())))
    if (e.name == name) return e;
  return std::nullopt;
}

// ReadState of a device as seen by an unprivileged user (uid/gid 65534).
int32_t ReadStateAsNobody(const std::string& name, const std::string& kind) {
  // Dropping root cannot be undone, so it happens in a child process, which hands the state back
  // as its exit status. The codes 0, 1, 3 and 4 fit there; 100 means the rights could not be
  // dropped and -1 that the child could not be run or ended abnormally.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Groups go first and the user id last, because without root the earlier calls would be
    // refused. Clearing the supplementary groups matters too: membership in a group that may read
    // disks would spoil the result.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(100);
    ::_exit(RawReadState(name, kind, false));
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct FixtureKind {
  const char* fixture;
  const char* kind;
  const char* type;
};

// Runs the same checks once for each fixture image listed below.
class LoopFixture : public ::testing::TestWithParam<FixtureKind> {};

TEST_P(LoopFixture, AppearsWithKindSizeBlockSizeAndReadState) {
  REQUIRE_LOOP_DEVICES();
  const std::string image = FixtureImage(GetParam().fixture);
  LoopDevice loop;
  // Read-only keeps the shared fixture image unchanged and is what the DAMediaWritable check
  // relies on.
  ASSERT_TRUE(loop.Attach(image, /*readOnly=*/true));

  auto disk = FindDisk(loop.name());
  ASSERT_TRUE(disk) << loop.name();
  const auto& d = disk->description;
  EXPECT_EQ(DescriptionText(d, "DAVolumeKind"), GetParam().kind);
  EXPECT_EQ(DescriptionText(d, "DAVolumeType"), GetParam().type);
  // Holds for images whose length is a multiple of 512, since a loop device counts whole sectors.
  EXPECT_EQ(DescriptionUInt(d, "DAMediaSize"), std::filesystem::file_size(image));
  EXPECT_EQ(DescriptionUInt(d, "DAMediaBlockSize"), 512u);
  EXPECT_EQ(DescriptionBool(d, "DAMediaWhole"), true);
  EXPECT_EQ(DescriptionBool(d, "DAMediaWritable"), false);  // attached read-only
  EXPECT_EQ(DescriptionText(d, "DAMediaName"), std::filesystem::path(image).filename().string());
  EXPECT_EQ(disk->wholeName, loop.name());

  // Root reads the raw device; an ordinary user may not, and the disk stays listed
  // as an unreadable non-HFS disk.
  EXPECT_EQ(RawReadState(loop.name(), GetParam().kind, false), kReadStateReadable);
  // None of the fixture kinds is HFS+ or APFS, so a failed open gives 4 here and the protection
  // flag plays no part.
  EXPECT_EQ(ReadStateAsNobody(loop.name(), GetParam().kind), kReadStateUnreadableDisk);
}

// The fixture name becomes the test's suffix, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Images, LoopFixture,
                         ::testing::Values(FixtureKind{"ntfs", "ntfs", "Windows NT File System (NTFS)"},
                                           FixtureKind{"fat32", "msdos", "MS-DOS (FAT32)"},
                                           FixtureKind{"fat16", "msdos", "MS-DOS (FAT16)"},
                                           FixtureKind{"exfat", "exfat", "ExFAT"}),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST(LoopDevices, PartitionedImageShowsWholeDiskAndPartitions) {
  REQUIRE_LOOP_DEVICES();
  for (const char* tool : {"sfdisk", "mkfs.vfat", "mkfs.exfat"})
    if (fixtures::FindProgram(tool).empty()) GTEST_SKIP() << "needs " << tool;
  testing::TempDir dir;
  const std::string image = dir.path() + "/disk.img";
  // 64 << 20 is 64 MiB, or 67108864 bytes; being sparse, the file takes up hardly any space until
  // written.
  ASSERT_TRUE(testing::MakeSparseFile(image, 64 << 20));
  // The first partition is 24 MiB; the second states no size and so takes the space that is left.
  const std::string table =
      "label: gpt\nsize=24M, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=\"Card Photos\"\n"
      "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n";
  // The table must be in the image before it is attached, as the kernel looks for partitions at
  // that point.
  if (!Step({"sfdisk", "--quiet", image}, nullptr, {}, fixtures::kProgramLimit, &table)) return;
  LoopDevice loop;
  ASSERT_TRUE(loop.Attach(image, /*readOnly=*/false, /*partitions=*/true));
  // The kernel puts a "p" before the partition number when the disk's name ends in a digit, as in
  // loop0p1.
  const std::string p1 = loop.name() + "p1", p2 = loop.name() + "p2";
  ASSERT_TRUE(std::filesystem::exists("/dev/" + p1)) << "no partition devices";
  // The file systems are written through the partition devices, so this image is attached
  // writable.
  if (!Step({"mkfs.vfat", "-F", "16", "-n", "PHOTOS", "/dev/" + p1}) || !Step({"mkfs.exfat", "-L", "Archive", "/dev/" + p2}))
    return;

  auto whole = FindDisk(loop.name());
  auto first = FindDisk(p1);
  auto second = FindDisk(p2);
  ASSERT_TRUE(whole && first && second);
  EXPECT_EQ(DescriptionBool(whole->description, "DAMediaWhole"), true);
  // The whole disk carries only the partition table; the file systems belong to the partitions.
  EXPECT_FALSE(DescriptionText(whole->description, "DAVolumeKind"));
  EXPECT_EQ(DescriptionText(whole->description, "DAMediaContent"), "gpt");
  EXPECT_EQ(DescriptionUInt(whole->description, "DAMediaSize"), uint64_t{64} << 20);

  EXPECT_EQ(first->wholeName, loop.name());
  EXPECT_EQ(DescriptionBool(first->description, "DAMediaWhole"), false);
  EXPECT_EQ(DescriptionText(first->description, "DAMediaName"), "Card Photos");
  EXPECT_EQ(DescriptionText(first->description, "DAVolumeKind"), "msdos");
  EXPECT_EQ(DescriptionText(first->description, "DAVolumeType"), "MS-DOS (FAT16)");
  EXPECT_EQ(DescriptionText(first->description, "DAVolumeName"), "PHOTOS");
  EXPECT_EQ(DescriptionUInt(first->description, "DAMediaSize"), uint64_t{24} << 20);
  EXPECT_EQ(second->wholeName, loop.name());
  EXPECT_EQ(DescriptionText(second->description, "DAVolumeKind"), "exfat");
  EXPECT_EQ(DescriptionText(second->description, "DAVolumeName"), "Archive");
}

// Polls the monitor until `done` says so or 10 seconds pass; answers every event seen.
std::vector<DiskEvent> WatchUntil(DiskMonitor& monitor, const std::function<bool(const DiskEvent&)>& done) {
  // On success the matching event is the last one in the list, and later events of the same batch
  // are left out. After a timeout the last event may be any other, or the list may be empty, which
  // is why callers check both.
  std::vector<DiskEvent> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // The kernel signals a changed mountinfo with POLLPRI and POLLERR, not POLLIN. poll skips
    // negative descriptors, so a missing one does no harm, and the 200 ms limit keeps the deadline
    // check running.
    pollfd fds[2] = {{monitor.UeventFd(), POLLIN, 0}, {monitor.MountInfoFd(), POLLPRI, 0}};
    ::poll(fds, 2, 200);
    std::vector<DiskEvent> events;
    // Without a uevent socket each round compares the whole device list again, so changes are
    // still found, only later.
    if (monitor.UeventFd() < 0) {
      events = monitor.Rescan();
    } else {
      if (fds[1].revents & (POLLPRI | POLLERR)) events = monitor.HandleMountInfoChange();
      // Called in every round, whatever poll reported, and its events go after those of the mount
      // table.
      auto more = monitor.HandleUevents();
      events.insert(events.end(), more.begin(), more.end());
    }
    for (auto& e : events) {
      seen.push_back(e);
      if (done(e)) return seen;
    }
  }
  return seen;
}

TEST(LoopDevices, MonitorSeesAttachMountUnmountAndDetach) {
  REQUIRE_LOOP_DEVICES();
  if (fixtures::FindProgram("mount").empty()) GTEST_SKIP() << "needs mount";
  testing::TempDir dir;
  // The image's file name becomes the media name, by which this disk is told from others that used
  // the same loop device.
  const std::string image = dir.UniqueFile(".img");
  const std::string mediaName = std::filesystem::path(image).filename().string();
  const std::string mountPoint = dir.path() + "/mnt";
  ASSERT_TRUE(testing::MakeSparseFile(image, 32 << 20));
  if (!Step({"mkfs.ext4", "-q", "-F", "-L", "Watched", image})) return;
  std::filesystem::create_directory(mountPoint);

  DiskMonitor monitor;
  // Both calls come before the attach, so the new disk shows up as a change and not as part of the
  // starting state.
  monitor.Open();
  monitor.Start();

  // Declared after the folder and before the mount: locals are destroyed in reverse order, so an
  // early return unmounts first, then detaches, then deletes the image.
  LoopDevice loop;
  ASSERT_TRUE(loop.Attach(image, /*readOnly=*/false));
  const std::string name = loop.name();
  auto is = [&](DiskEvent::Type type) {
    // The type is captured by value because the parameter is gone once this returns; the name
    // outlives the predicate and can be a reference.
    return [&, type](const DiskEvent& e) { return e.type == type && e.name == name; };
  };
  // Ours, not an earlier image in the same loop device.
  auto appeared = [&](const DiskEvent& e) {
    return is(DiskEvent::Type::Appeared)(e) && DescriptionText(e.description, "DAMediaName") == mediaName;
  };
  auto seen = WatchUntil(monitor, appeared);
  ASSERT_FALSE(seen.empty());
  ASSERT_TRUE(appeared(seen.back())) << "no appearance of " << name;
  // The volume's kind and label must already be in the event that announces the disk.
  EXPECT_EQ(DescriptionText(seen.back().description, "DAVolumeKind"), "ext4");
  EXPECT_EQ(DescriptionText(seen.back().description, "DAVolumeName"), "Watched");

  fixtures::MountedFolder mount;
  ASSERT_TRUE(mount.Mount({"mount", "-t", "ext4", loop.path(), mountPoint}, mountPoint));
  seen = WatchUntil(monitor, is(DiskEvent::Type::Mounted));
  ASSERT_FALSE(seen.empty());
  ASSERT_TRUE(is(DiskEvent::Type::Mounted)(seen.back()));
  EXPECT_EQ(seen.back().mountPoint, mountPoint);
  // Read while the volume is mounted, so the figures are those of the new ext4 file system, not of
  // the folder beneath it.
  auto space = PathSpace(mountPoint);
  ASSERT_TRUE(space);
  EXPECT_GT(space->freeBytes, 0u);

  mount.Unmount();
  seen = WatchUntil(monitor, is(DiskEvent::Type::Unmounted));
  ASSERT_FALSE(seen.empty());
  ASSERT_TRUE(is(DiskEvent::Type::Unmounted)(seen.back()));
  // The event still names the folder the volume was mounted on.
  EXPECT_EQ(seen.back().mountPoint, mountPoint);

  // Comes after the unmount, because a loop device in use stays attached until its last user lets
  // go.
  loop.Detach();
  seen = WatchUntil(monitor, is(DiskEvent::Type::Disappeared));
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(is(DiskEvent::Type::Disappeared)(seen.back()));
}

}  // namespace
}  // namespace tovrel::disks
