/*
 * Follows mount data from the kernel's mountinfo text to a table of volumes: unescaping one field,
 * parsing lines into entries, then keying the mounts by kernel device name. The matching test
 * builds its own small sysfs tree in a temporary folder, so it needs no real device or mount. The
 * space test asks about a live folder and can only compare the numbers with each other.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/disks/MountTable.h"
#include "platform/disks/tests/LoopSupport.h"

namespace tovrel::disks {
namespace {

// `field` is the raw text: \\040 in the source is a backslash and three digits, and octal 40 is
// 32, a space.
struct UnescapeCase {
  const char* field;
  const char* expected;
};

TEST(MountTable, UnescapesOctalEscapesOnly) {
  const UnescapeCase cases[] = {
      {"/media/My\\040Disk", "/media/My Disk"},
      {"/a\\011b\\012c", "/a\tb\nc"},
      {"/back\\134slash", "/back\\slash"},
      {"/\\342\\202\\254", "/\xe2\x82\xac"},  // bytes of a UTF-8 name
      {"/short\\04", "/short\\04"},            // too few digits: kept
      {"/end\\", "/end\\"},
      {"/not\\089octal", "/not\\089octal"},
      {"/nul\\000", "/nul\\000"},  // never a NUL inside a path
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeMountField(c.field), c.expected) << c.field;
}

TEST(MountTable, ParsesMountInfoLinesAndSkipsMalformedOnes) {
  const std::string text =
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "40 27 7:3 / /media/My\\040Disk rw,nosuid shared:12 master:3 - vfat /dev/loop3 rw,fmask=0022\n"
      "41 27 0:50 /sub /bind rw - ext4 /dev/vda rw\n"
      "garbage line\n"
      "42 27 7:4 / /no/separator rw ext4 /dev/loop4 rw\n"
      "x 27 7:5 / /bad/id rw - ext4 /dev/loop5 rw\n"
      "43 27 7:6 / /last rw - fuseblk /dev/loop6 rw";  // no final newline
  auto entries = ParseMountInfo(text);
  // Three of the seven lines drop out: one without fields, one without the lone "-", one whose id
  // is no number.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].mountPoint, "/");
  EXPECT_EQ(entries[0].source, "/dev/vda");
  EXPECT_EQ(entries[0].major, 254);
  EXPECT_EQ(entries[1].mountPoint, "/media/My Disk");
  EXPECT_EQ(entries[1].fsType, "vfat");
  EXPECT_EQ(entries[1].source, "/dev/loop3");
  EXPECT_EQ(entries[1].minor, 3);
  EXPECT_EQ(entries[2].root, "/sub");
  EXPECT_EQ(entries[3].fsType, "fuseblk");
  EXPECT_EQ(entries[3].mountPoint, "/last");
}

TEST(MountTable, MatchesMountsToKernelNamesByDeviceNumber) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path sys = dir.path();
  fs::create_directories(sys / "devices/virtual/block/loop3");
  fs::create_directories(sys / "dev/block");
  // The link named major:minor leads to the device's folder, whose last part is the name expected
  // for 7:3.
  fs::create_directory_symlink(sys / "devices/virtual/block/loop3", sys / "dev/block/7:3");

  std::vector<MountEntry> entries = ParseMountInfo(
      "40 27 7:3 /sub /bind rw - ext4 /dev/loop3 rw\n"          // a bind mount of a folder: not the volume
      "41 27 7:3 / /media/first rw - ext4 /dev/loop3 rw\n"
      "42 27 7:3 / /media/second rw - ext4 /dev/loop3 rw\n"    // mounted twice: the first counts
      "43 27 0:60 / /media/fuse rw - fuseblk /dev/loop9 rw\n"  // anonymous number: the source names it
      "44 27 0:61 / /proc rw - proc proc rw\n");
  auto points = DeviceMountPoints(entries, sys.string());
  // loop3 comes from its first root mount and loop9 from its source; the bind mount of /sub and
  // proc add nothing.
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points["loop3"].path, "/media/first");
  EXPECT_EQ(points["loop3"].fsType, "ext4");
  EXPECT_EQ(points["loop9"].path, "/media/fuse");
}

TEST(MountTable, PathSpaceOfAFolderAndOfNothing) {
  testing::TempDir dir;
  auto space = PathSpace(dir.path());
  ASSERT_TRUE(space);
  EXPECT_GT(space->totalBytes, 0u);
  // Free space may include blocks kept for root, which available space leaves out.
  EXPECT_GE(space->freeBytes, space->availableBytes);
  EXPECT_FALSE(PathSpace(dir.path() + "/missing"));
  EXPECT_FALSE(PathSpace(""));
}

}  // namespace
}  // namespace tovrel::disks
