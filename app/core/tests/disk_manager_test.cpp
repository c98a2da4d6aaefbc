// The disk manager over a fake disk source.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/NSDiskManager.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

using disks::FakeDiskSource;

// Writes each notice down as its kind and the device name, such as "logical sdb1", so one
// comparison of calls checks which method ran, for which disk and in what order.
struct RecordingDelegate : NSDiskManagerDelegate {
  void AddPhysicalDisk(NSDiskModelPtr m) override { calls.push_back("physical " + m->DAMediaBSDName().value_or("")); }
  void AddLogicalDisk(NSDiskModelPtr m) override { calls.push_back("logical " + m->DAMediaBSDName().value_or("")); }
  void RemoveDisk(NSDiskModelPtr m) override { calls.push_back("remove " + m->DAMediaBSDName().value_or("")); }
  std::vector<std::string> calls;
};

// Keeps the order of the list, so the tests also pin down the order in which the manager holds its
// models.
std::vector<std::string> Names(const std::vector<NSDiskModelPtr>& models) {
  std::vector<std::string> names;
  for (const auto& m : models) names.push_back(m->DAMediaBSDName().value_or(""));
  return names;
}

// Each test starts from a manager that has loaded the same six disks. Five become models, at fixed
// places in AllDiskList: vda 0, vda1 1, sdb 2, sdb1 3, sdb2 4. The tests use these indexes, so a
// disk added in SetUp before sdb1 would shift them.
class DiskManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before LoadManager, which reports the disks already present; a delegate set later
    // would miss those calls.
    manager.setDelegate(&delegate);
    auto owned = std::make_unique<FakeDiskSource>();
    // The manager takes ownership of the source below. This plain pointer lets a test add, remove,
    // mount and unmount disks afterwards, and is valid only while the manager keeps the source.
    source = owned.get();
    // A system disk with its root volume, a card with a partition table and a
    // FAT32 volume, and a partition nobody recognises.
    source->AddDisk("vda", "vda", FakeDiskSource::WholeDisk("vda", 256000000000ULL, "Virtio Disk"));
    source->AddDisk("vda1", "vda", FakeDiskSource::Volume("vda1", 255000000000ULL, "ext4", "ext4", "", "/"));
    source->AddDisk("sdb", "sdb", FakeDiskSource::WholeDisk("sdb", 32000000000ULL, "Card Reader"));
    source->AddDisk("sdb1", "sdb", FakeDiskSource::Volume("sdb1", 31000000000ULL, "msdos", "MS-DOS (FAT32)", "CARD"));
    source->AddDisk("sdb2", "sdb", FakeDiskSource::Volume("sdb2", 1000000, "", ""));
    // An ordinary volume but for its media name, which is one of those NSDiskModel::Create
    // refuses, so sdb3 gets no model.
    auto recovery = FakeDiskSource::Volume("sdb3", 1000, "msdos", "MS-DOS (FAT16)");
    recovery["DAMediaName"] = std::string("Recovery");
    source->AddDisk("sdb3", "sdb", recovery);
    manager.LoadManager(std::move(owned));
  }

  NSDiskManager manager;
  RecordingDelegate delegate;
  FakeDiskSource* source = nullptr;
};

TEST_F(DiskManagerTest, SortsDisksAndTellsTheDelegate) {
  EXPECT_EQ(Names(manager.AllDiskList()), (std::vector<std::string>{"vda", "vda1", "sdb", "sdb1", "sdb2"}));
  EXPECT_EQ(Names(manager.PhysicalDiskList()), (std::vector<std::string>{"vda", "sdb"}));
  EXPECT_EQ(Names(manager.LogicalDiskList()), (std::vector<std::string>{"vda1", "sdb1"}));
  // The unrecognised partition stays in the full list only; the filtered one is nowhere.
  EXPECT_EQ(delegate.calls,
            (std::vector<std::string>{"physical vda", "logical vda1", "physical sdb", "logical sdb1"}));
  EXPECT_TRUE(manager.LocalDiskList().empty());
  EXPECT_TRUE(manager.USBDiskList().empty());
  ASSERT_TRUE(manager.SysDiskModel());
  EXPECT_EQ(manager.SysDiskModel()->DAMediaBSDName(), "vda1");
  // The root folder is the mount path with a slash appended, so "/" gives two slashes.
  EXPECT_EQ(manager.SysDiskModel()->GetRootDir(), "//");
  EXPECT_EQ(manager.AllDiskList()[3]->WholeBSDName(), "sdb");
  EXPECT_EQ(manager.AllDiskList()[0]->WholeBSDName(), "");  // its own whole disk
}

// The source passes changes on at once, so the results can be checked straight after each call,
// without an event loop.
TEST_F(DiskManagerTest, LaterDisksAndRemovals) {
  delegate.calls.clear();
  // The device is its own whole disk but is described as a volume, and it is sorted as logical. It
  // goes to the end of the list, which leaves sdb1 at index 3.
  source->AddDisk("loop0", "loop0", FakeDiskSource::Volume("loop0", 16000000, "exfat", "ExFAT", "Stick"));
  NSDiskModelPtr sdb1 = manager.AllDiskList()[3];
  source->RemoveDisk("sdb1");
  // An unknown name is ignored and the delegate hears nothing.
  source->RemoveDisk("nosuch");
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"logical loop0", "remove sdb1"}));
  EXPECT_EQ(Names(manager.LogicalDiskList()), (std::vector<std::string>{"vda1", "loop0"}));
  EXPECT_EQ(sdb1->Name(), "CARD");  // a removed model stays valid for its holders

  // Removing the system volume leaves SysDiskModel as it was.
  source->RemoveDisk("vda1");
  ASSERT_TRUE(manager.SysDiskModel());
  EXPECT_EQ(manager.SysDiskModel()->DAMediaBSDName(), "vda1");
}

// Device names are not unique in the list: adding a second sdb1 keeps both models. The removal
// takes the earlier one, the FAT32 card, and the ntfs one remains at the end.
TEST_F(DiskManagerTest, RemovingANameTakesOnlyTheFirstModelWithIt) {
  source->AddDisk("sdb1", "sdb", FakeDiskSource::Volume("sdb1", 5, "ntfs", ""));
  source->RemoveDisk("sdb1");
  auto all = manager.AllDiskList();
  ASSERT_EQ(std::count_if(all.begin(), all.end(), [](auto& m) { return m->DAMediaBSDName() == "sdb1"; }), 1);
  EXPECT_EQ(all.back()->DAVolumeKind(), "ntfs");
}

// Follows one model through mount and unmount. The same model object changes in place, and its
// update handler runs once for each change that takes effect.
TEST_F(DiskManagerTest, MountAndUnmountUpdateRootFolderAndFreeSize) {
  NSDiskModelPtr card = manager.AllDiskList()[3];
  int updates = 0;
  card->setHandlerUpdateInfo([&] { ++updates; });
  EXPECT_EQ(card->GetRootDir(), "CARD/");
  EXPECT_EQ(card->GetFreeSize(), "");

  // Has to be a folder that really exists, because the free size is asked of the file system
  // there.
  const std::string folder = std::filesystem::temp_directory_path().string();
  source->Mount(folder, "sdb1");
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(card->DAVolumePath(), folder);
  EXPECT_EQ(card->GetRootDir(), folder + "/");
  ASSERT_TRUE(card->MediaFreeSize());
  EXPECT_NE(card->GetFreeSize(), "");
  EXPECT_EQ(manager.PathGetDiskModel(folder + "/photos/a.jpg"), card);
  // The lookup by path gives the same number that the model of that volume holds.
  EXPECT_EQ(manager.GetPathDiskSpaceSize(folder + "/photos"), *card->MediaFreeSize());

  // A mount whose folder cannot be asked is ignored; so is one of an unknown device.
  source->Mount(folder + "/tovrel-not-there", "sdb1");
  source->Mount(folder, "sdz9");
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(card->DAVolumePath(), folder);

  // Unmounting goes by folder, not by device name, so a folder where no volume is mounted changes
  // nothing.
  source->Unmount("/elsewhere");
  EXPECT_EQ(updates, 1);
  source->Unmount(folder);
  // The unmount counts as an update too. It clears the path and the free size, and the root folder
  // falls back to the volume name.
  EXPECT_EQ(updates, 2);
  EXPECT_FALSE(card->DAVolumePath());
  EXPECT_FALSE(card->MediaFreeSize());
  EXPECT_EQ(card->GetFreeSize(), "");
  EXPECT_EQ(card->GetRootDir(), "CARD/");
}

// A path belongs to the first volume in list order whose root folder agrees with it component by
// component, and to the system volume when none does. For "/media/USB2/DCIM/a.jpg", sdc1 fails at
// the second name, USB against USB2, and sdd1 matches. "/media" agrees with both, so the earlier
// sdc1 is returned.
TEST_F(DiskManagerTest, PathLookupComparesWholeComponents) {
  source->AddDisk("sdc1", "sdc", FakeDiskSource::Volume("sdc1", 100, "exfat", "", "USB", "/media/USB"));
  source->AddDisk("sdd1", "sdd", FakeDiskSource::Volume("sdd1", 100, "exfat", "", "USB2", "/media/USB2"));
  auto byName = [&](const std::string& name) {
    for (auto& m : manager.AllDiskList())
      if (m->DAMediaBSDName() == name) return m;
    // A mistyped name in the table fails the comparison below, since the found model has already
    // been checked to be non-null.
    return NSDiskModelPtr();
  };
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/media/USB2/DCIM/a.jpg", "sdd1"},  // not the volume whose name is a prefix
      {"/media/USB2", "sdd1"},
      {"/media/USB/DCIM", "sdc1"},
      {"/media/USB", "sdc1"},
      {"/media", "sdc1"},                  // the shorter decides: the first volume under it
      {"/media/USBX/file", "vda1"},        // nothing: the system volume
      {"/home/user/file", "vda1"},
      {"/", "vda1"},
      {"", "vda1"},
      {"CARD/DCIM", "sdb1"},               // an unmounted volume's root is its name
  };
  for (const auto& c : cases) {
    auto found = manager.PathGetDiskModel(c.path);
    ASSERT_TRUE(found) << c.path;
    EXPECT_EQ(found, byName(c.expected)) << c.path;
  }
  // PathGetDiskModel would answer vda1 here, but the free space lookup gives 0 instead of that
  // volume's figure.
  EXPECT_EQ(manager.GetPathDiskSpaceSize("/home/user"), 0u);  // no fallback for free space
}

// Name and size must match exactly, the name with its case; an empty kind matches any. The name is
// the one the model shows, so a whole disk is found by its media name, as with "Card Reader".
TEST_F(DiskManagerTest, SearchDiskMatchesNameSizeAndKind) {
  EXPECT_EQ(manager.SearchDisk("CARD", "", 31000000000ULL), manager.AllDiskList()[3]);
  EXPECT_EQ(manager.SearchDisk("CARD", "msdos", 31000000000ULL), manager.AllDiskList()[3]);
  EXPECT_EQ(manager.SearchDisk("CARD", "ntfs", 31000000000ULL), nullptr);
  EXPECT_EQ(manager.SearchDisk("CARD", "", 31000000001ULL), nullptr);
  EXPECT_EQ(manager.SearchDisk("Card Reader", "", 32000000000ULL), manager.AllDiskList()[2]);
  EXPECT_EQ(manager.SearchDisk("card", "", 31000000000ULL), nullptr);
}

TEST(DiskManager, WorksWithoutDelegateAndLoadsOnce) {
  NSDiskManager manager;
  auto first = std::make_unique<FakeDiskSource>();
  first->AddDisk("sda", "sda", FakeDiskSource::WholeDisk("sda", 1000));
  manager.LoadManager(std::move(first));
  auto second = std::make_unique<FakeDiskSource>();
  second->AddDisk("sdb", "sdb", FakeDiskSource::WholeDisk("sdb", 1000));
  manager.LoadManager(std::move(second));  // ignored: discovery runs once
  EXPECT_EQ(Names(manager.AllDiskList()), std::vector<std::string>{"sda"});
  EXPECT_EQ(Names(manager.PhysicalDiskList()), std::vector<std::string>{"sda"});
  // No volume is mounted at "/", so there is no system volume, and the path lookup has nothing to
  // fall back on and returns null.
  EXPECT_EQ(manager.SysDiskModel(), nullptr);
  EXPECT_EQ(manager.PathGetDiskModel("/x"), nullptr);
}

// Either argument may be the shorter one, and the extra components of the longer are not looked
// at. Repeated and trailing slashes do not matter, but a leading one does: "a/b" differs from
// "/a/b/".
TEST(PathComponents, AgreeOverTheShorterPath) {
  EXPECT_TRUE(PathComponentsAgree("/a/b/c", "/a/b/"));
  EXPECT_TRUE(PathComponentsAgree("/a", "/a/b/"));
  EXPECT_TRUE(PathComponentsAgree("/a//b", "/a/b/"));
  EXPECT_FALSE(PathComponentsAgree("/a/bc", "/a/b/"));
  EXPECT_FALSE(PathComponentsAgree("/a/b", "/a/bc/"));
  EXPECT_FALSE(PathComponentsAgree("a/b", "/a/b/"));
  // The bare root agrees with no deeper path. A volume mounted at "/" stands early in the list,
  // and would otherwise claim paths that belong to volumes mounted below it.
  EXPECT_FALSE(PathComponentsAgree("/a/b", "//"));
  EXPECT_FALSE(PathComponentsAgree("/", "/a/"));
}

}  // namespace
}  // namespace tovrel
