// Discovery and monitoring over a sysfs tree and mount table laid out by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/disks/BlockDevices.h"
#include "platform/disks/DiskDiscovery.h"
#include "platform/disks/DiskMonitor.h"
#include "platform/disks/tests/LoopSupport.h"

namespace tovrel::disks {
namespace {

namespace fs = std::filesystem;

// Lays out a small sysfs tree and an empty mount table in a temporary folder, afresh for each
// test. The code under test gets these paths and a canned prober, so no root rights or real
// devices are needed.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    sys = dir.path();
    mountInfo = (fs::path(dir.path()) / "mountinfo").string();
    WriteFile(mountInfo, "");
    // A SATA disk with 4096-byte blocks and two partitions.
    const fs::path sda = sys / "devices/pci0000:00/ata1/host0/target0:0:0/0:0:0:0/block/sda";
    AddDevice("sda", sda, 8, 0, 1000);
    // Overwrites the 512 that AddDevice has just written, so it must come after that call.
    WriteFile(sda / "queue/logical_block_size", "4096\n");
    // The trailing blanks are deliberate: the tests expect the trimmed "Fast Disk".
    WriteFile(sda / "device/model", "Fast Disk       \n");
    WriteFile(sda / "device/vendor", "ACME    \n");
    // Partition folders sit inside the disk's folder, as in real sysfs.
    AddDevice("sda1", sda / "sda1", 8, 1, 600, 1);
    AddDevice("sda2", sda / "sda2", 8, 2, 400, 2);
    // Loop devices: one with an image, one idle; ram disks and an empty drive.
    AddLoop("loop0", 0, "/images/card.img", 2048);
    // No backing file and size 0 make this loop device idle.
    AddLoop("loop1", 1, "", 0);
    AddLoop("loop10", 10, "/images/big.img", 4096);
    AddLoop("loop2", 2, "/images/small.img", 8);
    // The ram disks have a size, so leaving them out of the offered list cannot rest on size
    // alone.
    AddDevice("ram0", sys / "devices/virtual/block/ram0", 1, 0, 8192);
    AddDevice("zram0", sys / "devices/virtual/block/zram0", 252, 0, 8192);
    AddDevice("sr0", sys / "devices/pci0000:00/ata2/host1/target1:0:0/1:0:0:0/block/sr0", 11, 0, 0);
  }

  // Creates missing parent folders and replaces whatever the file held before.
  static void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // Creates the device's folder and the two links to it, by name in class/block and by number in
  // dev/block. Sizes are in 512-byte sectors, so 1000 stands for 512000 bytes. Partition 0 means a
  // whole disk.
  void AddDevice(const std::string& name, const fs::path& folder, int major, int minor, uint64_t sectors,
                 int partition = 0) {
    fs::create_directories(folder);
    WriteFile(folder / "size", std::to_string(sectors) + "\n");
    WriteFile(folder / "dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
    WriteFile(folder / "ro", "0\n");
    // A partition gets its number but no queue folder, so its block size has to be found at the
    // parent disk.
    if (partition) {
      WriteFile(folder / "partition", std::to_string(partition) + "\n");
    } else {
      WriteFile(folder / "removable", "0\n");
      WriteFile(folder / "queue/logical_block_size", "512\n");
    }
    fs::create_directories(sys / "class/block");
    fs::create_directories(sys / "dev/block");
    // Creating a link that already exists throws, so each name and each major:minor pair can be
    // added once per test.
    fs::create_directory_symlink(folder, sys / "class/block" / name);
    fs::create_directory_symlink(folder, sys / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor)));
  }

  // Major number 7 is the kernel's loop driver.
  void AddLoop(const std::string& name, int minor, const std::string& backing, uint64_t sectors) {
    const fs::path folder = sys / "devices/virtual/block" / name;
    AddDevice(name, folder, 7, minor, sectors);
    SetLoop(name, backing, sectors);
  }

  // Changes an existing loop device in place, which is how the tests act out losetup attaching and
  // detaching an image.
  void SetLoop(const std::string& name, const std::string& backing, uint64_t sectors) {
    const fs::path folder = sys / "devices/virtual/block" / name;
    WriteFile(folder / "size", std::to_string(sectors) + "\n");
    // Removing the folder first means an empty backing leaves no backing_file behind from the
    // earlier image.
    fs::remove_all(folder / "loop");
    if (!backing.empty()) WriteFile(folder / "loop/backing_file", backing + "\n");
  }

  // Replaces the real probe with fixed answers by name. A name not listed, such as loop2, still
  // gets a VolumeInfo, only with empty fields; that differs from nullopt, which means the device
  // could not be opened.
  static std::optional<VolumeInfo> Prober(const std::string& name) {
    VolumeInfo info;
    if (name == "sda") info.ptType = "gpt";
    if (name == "sda1") {
      info.blkidType = "ntfs";
      info.partEntryName = "Basic data partition";
      info.label = "DATA";
    }
    // The comma keeps both assignments under the one condition.
    if (name == "sda2") info.blkidType = "vfat", info.blkidVersion = "FAT32";
    if (name == "loop0") info.blkidType = "exfat";
    MapBlkidType(info.blkidType, info.blkidVersion, info.kind, info.type);
    return info;
  }

  DiskMonitorOptions Options() const { return {sys.string(), mountInfo, Prober}; }

  // Keeps the order of the events, so comparing the result checks their sequence as well.
  static std::vector<std::string> Names(const std::vector<DiskEvent>& events, DiskEvent::Type type) {
    std::vector<std::string> names;
    for (const auto& e : events)
      if (e.type == type) names.push_back(e.name);
    return names;
  }

  testing::TempDir dir;
  // The temporary folder itself is the sysfs root; the mountinfo file lies beside class, dev and
  // devices.
  fs::path sys;
  std::string mountInfo;
};

// A plain string sort would put loop10 before loop2; the expected list has them by number, and sda
// ahead of its partitions.
TEST_F(FakeSysfs, OffersRealDisksWholeBeforePartitionsInNaturalOrder) {
  std::vector<std::string> names;
  for (const auto& d : ListOfferedDevices(sys.string())) names.push_back(d.name);
  // Idle loop devices, ram disks and drives without a medium are not offered.
  EXPECT_EQ(names, (std::vector<std::string>{"loop0", "loop2", "loop10", "sda", "sda1", "sda2"}));
}

TEST_F(FakeSysfs, PartitionTakesWholeDiskFacts) {
  auto part = ReadBlockDevice("sda1", sys.string());
  ASSERT_TRUE(part);
  EXPECT_FALSE(part->whole);
  EXPECT_EQ(part->wholeName, "sda");
  EXPECT_EQ(part->partitionNumber, 1);
  EXPECT_EQ(part->size, 600u * 512u);  // sysfs counts 512-byte sectors whatever the block size
  // Both this and the model can only come from sda, since sda1's own folder has neither.
  EXPECT_EQ(part->logicalBlockSize, 4096u);
  EXPECT_EQ(part->model, "Fast Disk");
  auto whole = ReadBlockDevice("sda", sys.string());
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->whole);
  EXPECT_TRUE(whole->hasPartitions);
  // A name containing a path gives no device, just as an unknown name does.
  EXPECT_FALSE(ReadBlockDevice("../sda", sys.string()));
  EXPECT_FALSE(ReadBlockDevice("nosuch", sys.string()));
}

TEST_F(FakeSysfs, DescriptionsCarryTheModelKeys) {
  // The mount is passed in directly, so this test does not depend on parsing the mount table.
  auto entries = DiscoverDisks({{"sda1", DeviceMount{"/media/DATA", "ntfs3"}}}, sys.string(), Prober);
  std::map<std::string, DiskDescription> byName;
  // Looking up a missing name below adds an empty description, so a disk that was not found fails
  // the value checks instead of crashing the test.
  for (const auto& e : entries) byName[e.name] = e.description;

  const auto& sda = byName["sda"];
  EXPECT_EQ(DescriptionText(sda, "DAMediaBSDName"), "sda");
  EXPECT_EQ(DescriptionBool(sda, "DAMediaWhole"), true);
  EXPECT_EQ(DescriptionUInt(sda, "DAMediaSize"), 1000u * 512u);
  EXPECT_EQ(DescriptionUInt(sda, "DAMediaBlockSize"), 4096u);
  // Vendor and model are trimmed separately and joined with one blank.
  EXPECT_EQ(DescriptionText(sda, "DAMediaName"), "ACME Fast Disk");
  EXPECT_EQ(DescriptionText(sda, "DAMediaContent"), "gpt");
  EXPECT_EQ(DescriptionText(sda, "DADeviceProtocol"), "SATA");
  // The probe of sda finds a partition table but no file system, and an empty kind must read as no
  // value.
  EXPECT_FALSE(DescriptionText(sda, "DAVolumeKind"));

  const auto& sda1 = byName["sda1"];
  EXPECT_EQ(DescriptionBool(sda1, "DAMediaWhole"), false);
  // The name from the partition table wins over the disk's model.
  EXPECT_EQ(DescriptionText(sda1, "DAMediaName"), "Basic data partition");
  EXPECT_EQ(DescriptionText(sda1, "DAVolumeKind"), "ntfs");
  EXPECT_EQ(DescriptionText(sda1, "DAVolumeName"), "DATA");
  EXPECT_EQ(DescriptionText(sda1, "DAVolumePath"), "/media/DATA");
  EXPECT_EQ(DescriptionText(byName["sda2"], "DAVolumeType"), "MS-DOS (FAT32)");
  EXPECT_FALSE(DescriptionText(byName["sda2"], "DAVolumePath"));

  const auto& loop0 = byName["loop0"];
  EXPECT_EQ(DescriptionText(loop0, "DAMediaName"), "card.img");  // the image behind the loop device
  EXPECT_EQ(DescriptionText(loop0, "DAVolumeKind"), "exfat");
  EXPECT_EQ(DescriptionText(loop0, "DADeviceProtocol"), "Loop");
}

// With a prober that opens nothing, the mount's file-system type is the only source of a kind. It
// has to end in the same words as a probe would give: vfat becomes msdos, ext4 stays ext4.
TEST_F(FakeSysfs, UnprobedMountedVolumeTakesItsKindFromTheMount) {
  auto unreadable = [](const std::string&) -> std::optional<VolumeInfo> { return std::nullopt; };
  auto entries = DiscoverDisks({{"sda1", DeviceMount{"/", "ext4"}}, {"sda2", DeviceMount{"/boot/efi", "vfat"}}},
                               sys.string(), unreadable);
  std::map<std::string, DiskDescription> byName;
  for (const auto& e : entries) byName[e.name] = e.description;
  EXPECT_EQ(DescriptionText(byName["sda1"], "DAVolumeKind"), "ext4");
  EXPECT_EQ(DescriptionText(byName["sda2"], "DAVolumeKind"), "msdos");
  EXPECT_FALSE(DescriptionText(byName["sda2"], "DAVolumeType"));  // the FAT width is unknown
  // Not mounted and not probed, so there is nothing to take a kind from.
  EXPECT_FALSE(DescriptionText(byName["sda"], "DAVolumeKind"));
}

TEST_F(FakeSysfs, MonitorReportsAttachDetachAndMounts) {
  // The test never opens the monitor's descriptors; it changes files and then calls the handlers
  // itself.
  DiskMonitor monitor(Options());
  auto start = monitor.Start();
  EXPECT_EQ(Names(start, DiskEvent::Type::Appeared),
            (std::vector<std::string>{"loop0", "loop2", "loop10", "sda", "sda1", "sda2"}));
  for (const auto& e : start) {
    if (e.name == "sda2") {
      EXPECT_EQ(e.wholeName, "sda");
    }
  }
  EXPECT_TRUE(monitor.Rescan().empty());  // nothing changed

  SetLoop("loop1", "/images/new.img", 64);  // losetup
  SetLoop("loop0", "", 0);                  // losetup -d
  // Both changes fall between two scans and must come out of this one call.
  auto changes = monitor.Rescan();
  EXPECT_EQ(Names(changes, DiskEvent::Type::Appeared), std::vector<std::string>{"loop1"});
  EXPECT_EQ(Names(changes, DiskEvent::Type::Disappeared), std::vector<std::string>{"loop0"});

  // Another image in the same loop device is another disk.
  SetLoop("loop2", "/images/other.img", 16);
  // No idle state was seen in between, so the change has to be noticed from the new image and size
  // under an unchanged name.
  changes = monitor.Rescan();
  EXPECT_EQ(Names(changes, DiskEvent::Type::Disappeared), std::vector<std::string>{"loop2"});
  EXPECT_EQ(Names(changes, DiskEvent::Type::Appeared), std::vector<std::string>{"loop2"});

  // An image that reads the same as the last, attached anew (the kernel counts the
  // medium's sequence number up): another disk, its partitions too. The same number is
  // the same disk.
  const fs::path sda = sys / "devices/pci0000:00/ata1/host0/target0:0:0/0:0:0:0/block/sda";
  WriteFile(sda / "diskseq", "7\n");
  // Makes 7 the known number. What the step from no number to 7 reports is left open here.
  monitor.Rescan();
  EXPECT_TRUE(monitor.Rescan().empty());
  WriteFile(sda / "diskseq", "9\n");
  changes = monitor.Rescan();
  // Partitions disappear before their disk and appear after it.
  EXPECT_EQ(Names(changes, DiskEvent::Type::Disappeared), (std::vector<std::string>{"sda2", "sda1", "sda"}));
  EXPECT_EQ(Names(changes, DiskEvent::Type::Appeared), (std::vector<std::string>{"sda", "sda1", "sda2"}));
  EXPECT_TRUE(monitor.Rescan().empty());

  // The device number 8:1 leads through dev/block to sda1, and the root "/" makes it a mount of
  // the whole file system.
  WriteFile(mountInfo, "50 27 8:1 / /media/My\\040Data rw - ntfs3 /dev/sda1 rw\n");
  changes = monitor.HandleMountInfoChange();
  // Exactly one event: a mount must not make the disk itself disappear and appear again.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].type, DiskEvent::Type::Mounted);
  EXPECT_EQ(changes[0].name, "sda1");
  EXPECT_EQ(changes[0].mountPoint, "/media/My Data");

  WriteFile(mountInfo, "");
  changes = monitor.HandleMountInfoChange();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].type, DiskEvent::Type::Unmounted);
  // The table no longer holds this path, so the monitor has to remember it from the mount.
  EXPECT_EQ(changes[0].mountPoint, "/media/My Data");
}

// Digit runs compare by value, so 2 comes before 10, and a name comes before its own extensions.
// Equal names give false, as std::sort requires of a comparison.
TEST(BlockDevices, NaturalOrderComparesNumbersAsNumbers) {
  EXPECT_TRUE(NaturalLess("loop2", "loop10"));
  EXPECT_FALSE(NaturalLess("loop10", "loop2"));
  EXPECT_TRUE(NaturalLess("sda", "sda1"));
  EXPECT_TRUE(NaturalLess("nvme0n1p2", "nvme0n1p10"));
  EXPECT_FALSE(NaturalLess("sda", "sda"));
}

struct KindCase {
  const char* blkidType;
  const char* version;
  const char* kind;
  const char* type;
};

// The ext4 row shows that the version is ignored outside the FAT family and unknown types pass
// through; the last row is a device with no file system.
TEST(VolumeProbe, BlkidTypesBecomeKindAndTypeWords) {
  const KindCase cases[] = {
      {"ntfs", "", "ntfs", "Windows NT File System (NTFS)"},
      {"vfat", "FAT32", "msdos", "MS-DOS (FAT32)"},
      {"vfat", "FAT16", "msdos", "MS-DOS (FAT16)"},
      {"vfat", "FAT12", "msdos", "MS-DOS (FAT12)"},
      {"exfat", "", "exfat", "ExFAT"},
      {"hfsplus", "", "hfs", "Mac OS Extended"},
      {"apfs", "", "apfs", "APFS"},
      {"ext4", "1.0", "ext4", "ext4"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    std::string kind, type;
    MapBlkidType(c.blkidType, c.version, kind, type);
    // The inputs are printed because all rows share one test and a bare mismatch would not tell
    // which failed.
    EXPECT_EQ(kind, c.kind) << c.blkidType << " " << c.version;
    EXPECT_EQ(type, c.type) << c.blkidType << " " << c.version;
  }
}

}  // namespace
}  // namespace tovrel::disks
