/*
 * Checks how a disk description becomes a model through NSDiskModel::Create, which returns null
 * for descriptions it refuses. The tests take a description from FakeDiskSource, change single
 * entries and create a new model after each change, so every expectation shows the effect of that
 * entry. They cover the refused names and protocols, the copied entries, and the values worked out
 * from them: shown name, root folder, free size, offered scans and read state. The protection
 * query is shared by the whole class rather than held by a model, so the test that sets it has to
 * clear it again.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/MyExtensions.h"
#include "app/core/NSDiskModel.h"
#include "platform/disks/DiskSource.h"
#include "platform/disks/ReadState.h"

namespace tovrel {
namespace {

using disks::DiskDescription;
using disks::FakeDiskSource;

// A device name that exists nowhere, so opening it always fails.
constexpr const char* kMissingDevice = "tovrel-no-such-disk";

// A description whose device cannot be opened, so what the model answers depends on the kind and
// not on a disk of the machine running the test.
DiskDescription VolumeOf(const std::string& kind, const std::string& type = "") {
  return FakeDiskSource::Volume(kMissingDevice, 1000000, kind, type);
}

TEST(NSDiskModel, FilteredMediaNamesAndVirtualInterfacesMakeNoModel) {
  for (const char* name : {"EFI System Partition", "Recovery HD", "Recovery", "VM", "Preboot", "Hardware", "xART",
                           "iSCPreboot", "iBootSystemContainer", "Container", "RecoveryOSContainer", "Update"}) {
    // Acceptable in every other entry, so the media name alone causes the refusal. The second loop
    // uses the same description with near misses, which must pass.
    auto d = FakeDiskSource::Volume("sda1", 1000, "msdos", "MS-DOS (FAT32)");
    d["DAMediaName"] = std::string(name);
    EXPECT_EQ(NSDiskModel::Create(d), nullptr) << name;
  }
  // The comparison is exact and case-sensitive.
  for (const char* name : {"recovery", "Recovery ", "EFI", "Updates"}) {
    auto d = FakeDiskSource::Volume("sda1", 1000, "msdos", "MS-DOS (FAT32)");
    d["DAMediaName"] = std::string(name);
    EXPECT_NE(NSDiskModel::Create(d), nullptr) << name;
  }
  // The protocol is checked separately from the name: the same description is refused or accepted
  // by this entry alone.
  auto image = FakeDiskSource::WholeDisk("loop0", 1000);
  image["DADeviceProtocol"] = std::string("Virtual Interface");
  EXPECT_EQ(NSDiskModel::Create(image), nullptr);
  image["DADeviceProtocol"] = std::string("Loop");  // attached images are offered
  EXPECT_NE(NSDiskModel::Create(image), nullptr);
}

// The name is put after "/dev/" to form the path that is opened, so a separator or ".." could lead
// to another file. Names with a slash or a space, and the empty name, give no model.
TEST(NSDiskModel, DeviceNameMustBeAKernelName) {
  for (const char* name : {"", "..", "../sda", "sda/1", "/dev/sda", "sd a"}) {
    auto d = FakeDiskSource::WholeDisk(name, 1000);
    EXPECT_EQ(NSDiskModel::Create(d), nullptr) << name;
  }
  DiskDescription noName = FakeDiskSource::WholeDisk("sda", 1000);
  // A missing name is refused just like an empty one.
  noName.erase("DAMediaBSDName");
  EXPECT_EQ(NSDiskModel::Create(noName), nullptr);
}

// Entries present in the description come back unchanged, and absent ones stay empty optionals
// rather than turning into zero or an empty string.
TEST(NSDiskModel, CopiesDescriptionEntries) {
  auto d = FakeDiskSource::Volume("sdb1", 32000000000ULL, "exfat", "ExFAT", "CARD");
  d["DAMediaBlockSize"] = uint64_t{4096};
  d["DAMediaName"] = std::string("Untitled 1");
  d["DADeviceProtocol"] = std::string("USB");
  d["DAMediaRemovable"] = true;
  d["DAAppearanceTime"] = 1700000000.5;
  auto m = NSDiskModel::Create(d);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->DAMediaBSDName(), "sdb1");
  EXPECT_EQ(m->DAMediaSize(), 32000000000ULL);
  EXPECT_EQ(m->DAMediaBlockSize(), 4096);
  EXPECT_EQ(m->ScanBlockSize(), 4096);
  EXPECT_EQ(m->DAVolumeKind(), "exfat");
  EXPECT_EQ(m->DAVolumeType(), "ExFAT");
  EXPECT_EQ(m->DADeviceProtocol(), "USB");
  EXPECT_EQ(m->DAMediaRemovable(), true);
  EXPECT_EQ(m->DAAppearanceTime(), 1700000000.5);
  EXPECT_FALSE(m->DAVolumeUUID());  // absent entries stay none
  EXPECT_FALSE(m->DAVolumePath());
  EXPECT_FALSE(m->MediaFreeSize());
  EXPECT_EQ(m->WholeBSDName(), "");
  EXPECT_EQ(m->GetOpenPath(), "/dev/sdb1");
  EXPECT_EQ(m->ToolTipName(), "CARD(sdb1)");
  // Sizes are shown in decimal units: 32000000000 / 1000000000 gives 32.00GB.
  EXPECT_EQ(m->GetAllSize(), "32.00GB");

  d.erase("DAMediaBlockSize");
  // Without a block size in the description, scanning falls back to 512 bytes.
  EXPECT_EQ(NSDiskModel::Create(d)->ScanBlockSize(), 512);
}

// The shown name is the volume name, else the media name, else the device name. The steps add
// these entries from the weakest to the strongest, and each one takes over from the last.
TEST(NSDiskModel, NameAndRootFolder) {
  auto d = FakeDiskSource::Volume("sdc1", 1000, "ntfs", "", "", "");
  EXPECT_EQ(NSDiskModel::Create(d)->Name(), "sdc1");
  d["DAMediaName"] = std::string("Basic data partition");
  EXPECT_EQ(NSDiskModel::Create(d)->Name(), "Basic data partition");
  d["DAVolumeName"] = std::string("");
  EXPECT_EQ(NSDiskModel::Create(d)->Name(), "Basic data partition");  // empty names do not count
  d["DAVolumeName"] = std::string("Work");
  auto m = NSDiskModel::Create(d);
  EXPECT_EQ(m->Name(), "Work");
  EXPECT_EQ(m->GetRootDir(), "Work/");  // not mounted

  const std::string tmp = std::filesystem::temp_directory_path().string();
  // An existing folder stands in for a mount point: a path already in the description is asked for
  // its free size at creation, without a mount notice.
  d["DAVolumePath"] = tmp;
  m = NSDiskModel::Create(d);
  EXPECT_EQ(m->GetRootDir(), tmp + "/");
  ASSERT_TRUE(m->MediaFreeSize());  // asked of the mounted folder
  EXPECT_EQ(m->GetFreeSize(), NSString::byte(*m->MediaFreeSize()).toStdString());

  d["DAVolumePath"] = std::string("/");
  EXPECT_EQ(NSDiskModel::Create(d)->GetRootDir(), "//");

  // The path is set but cannot be asked, so the free size stays none and its text is empty, not a
  // zero size.
  d["DAVolumePath"] = tmp + "/tovrel-not-there";
  m = NSDiskModel::Create(d);
  EXPECT_FALSE(m->MediaFreeSize());  // not obtainable
  EXPECT_EQ(m->GetFreeSize(), "");
}

struct KindCase {
  const char* kind;  // nullptr: no kind
  bool scans;        // deleted-file and formatted scans offered
  // At most one of the two is true in a case, and neither goes together with scans.
  bool hfs, apfs;
  // 0 is shared by the FAT kinds, ext4 and a volume without a kind, so it does not identify a file
  // system.
  int32_t volumeType;
};

// The kind is compared without regard to case, as "NTFS" and "HFSX" show. Only the NTFS, exFAT and
// FAT kinds offer the deleted-file and formatted scans; the deep scan is offered for every case,
// even with no kind.
TEST(NSDiskModel, KindDecidesScansAndVolumeType) {
  const KindCase cases[] = {
      {"ntfs", true, false, false, 4},   {"NTFS", true, false, false, 4},   {"exfat", true, false, false, 3},
      {"msdos", true, false, false, 0},  {"fat32", true, false, false, 0},  {"hfs", false, true, false, 5},
      {"hfs+", false, true, false, 6},   {"HFSX", false, true, false, 7},   {"apfs", false, false, true, 8},
      {"ext4", false, false, false, 0},  {nullptr, false, false, false, 0},
  };
  for (const auto& c : cases) {
    // A std::string must not be built from a null pointer, so the case without a kind is passed as
    // an empty string.
    auto d = VolumeOf(c.kind ? c.kind : "");
    auto m = NSDiskModel::Create(d);
    ASSERT_TRUE(m);
    const char* label = c.kind ? c.kind : "(none)";
    EXPECT_EQ(m->isDeleteScan(), c.scans) << label;
    EXPECT_EQ(m->isFormattedScan(), c.scans) << label;
    EXPECT_TRUE(m->isDeepScan()) << label;
    EXPECT_EQ(m->isHFS(), c.hfs) << label;
    EXPECT_EQ(m->isAPFS(), c.apfs) << label;
    EXPECT_EQ(m->GetVolumeType(), c.volumeType) << label;
  }
}

// A device that opens is readable. When opening fails, the kind decides: apfs and hfs ask the
// protection query and give the protected or the plain unreadable state, while other kinds give
// the unreadable disk state whatever the query says, as the exfat case shows.
TEST(NSDiskModel, ReadStateFollowsKindAndProtection) {
  struct Case {
    const char* name;
    const char* kind;
    bool protection;
    int32_t state;
  } cases[] = {
      {"null", "ntfs", false, disks::kReadStateReadable},  // /dev/null opens: readable
      {kMissingDevice, "ntfs", false, disks::kReadStateUnreadableDisk},
      {kMissingDevice, "exfat", true, disks::kReadStateUnreadableDisk},
      {kMissingDevice, "", false, disks::kReadStateUnreadableDisk},
      {kMissingDevice, "apfs", true, disks::kReadStateProtectedVolume},
      {kMissingDevice, "apfs", false, disks::kReadStateUnreadable},
      {kMissingDevice, "hfs", true, disks::kReadStateProtectedVolume},
      {kMissingDevice, "hfs", false, disks::kReadStateUnreadable},
  };
  for (const auto& c : cases) {
    bool protection = c.protection;
    // Set before Create, so this case's answer is in place whenever the model works out its state.
    // The value is captured by copy, so the stored query does not refer to a loop variable that is
    // gone.
    NSDiskModel::setProtectionQuery([protection] { return protection; });
    auto d = FakeDiskSource::Volume(c.name, 1000, c.kind, "");
    auto m = NSDiskModel::Create(d);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ReadState(), c.state) << c.name << " " << c.kind << " " << c.protection;
  }
  // The query outlives this test, so it is cleared to keep the last case's answer from reaching
  // other tests in the process.
  NSDiskModel::setProtectionQuery(nullptr);
}

}  // namespace
}  // namespace tovrel
