// The target folder's volume from a mount table: the innermost mount by whole path
// components, NTFS in its spellings, and the scanned volume or its whole disk.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/results/RecoveryTarget.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

TEST(RecoveryTarget, TheInnermostMountHoldingTheFolderCounts) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString root = QFileInfo(tmp.path()).canonicalFilePath();
  for (const char* d : {"/a/b/c", "/a2", "/my disk/x"}) ASSERT_TRUE(QDir().mkpath(root + d));
  // Sources that are no block devices: the file-system word stands as the kind.
  const QString table = QStringLiteral(
                            "1 0 0:9991 / / rw - ext4 none rw\n"
                            "2 1 0:9992 / %1 rw - xfs none rw\n"
                            "3 2 0:9993 / %1/a rw - ntfs3 none rw\n"
                            "4 3 0:9994 / %1/a/b rw - vfat none rw\n"
                            "5 2 0:9995 / %1/my\\040disk rw - fuseblk none rw\n")
                            .arg(root);
  const QString mountInfo = root + "/mountinfo";
  QFile f(mountInfo);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(table.toUtf8());
  f.close();

  struct Row {
    const char* folder;
    const char* mount;  // relative to root; "/" is the system's root
    const char* fsType;
    bool ntfs;
  };
  for (const Row& r : {Row{"/a/b/c", "/a/b", "vfat", false}, Row{"/a/b", "/a/b", "vfat", false},
                       Row{"/a", "/a", "ntfs3", true}, Row{"/a2", "", "xfs", false},
                       Row{"/a/../a2", "", "xfs", false}, Row{"/my disk/x", "/my disk", "fuseblk", false}}) {
    SCOPED_TRACE(r.folder);
    const RecoveryTarget t = InspectRecoveryTarget((root + r.folder).toStdString(), mountInfo.toStdString());
    ASSERT_TRUE(t.known);
    EXPECT_EQ(t.mountPoint, (root + r.mount).toStdString());
    EXPECT_EQ(t.fsType, r.fsType);
    EXPECT_EQ(t.kind, r.fsType);
    EXPECT_TRUE(t.device.empty()) << t.device;
    EXPECT_EQ(IsNTFSTarget(t), r.ntfs);
    EXPECT_TRUE(t.freeBytes.has_value());
  }
  EXPECT_FALSE(InspectRecoveryTarget((root + "/missing").toStdString(), mountInfo.toStdString()).known);
  EXPECT_FALSE(InspectRecoveryTarget(root.toStdString(), (root + "/no-table").toStdString()).known);
}

TEST(RecoveryTarget, NTFSInEverySpellingAndTheScannedVolume) {
  struct Ntfs {
    const char* kind;
    const char* fsType;
    bool ntfs;
  };
  for (const Ntfs& n : {Ntfs{"ntfs", "fuseblk", true}, Ntfs{"NTFS", "fuseblk", true}, Ntfs{"ext4", "NTFS3", true},
                        Ntfs{"ntfs", "ntfs", true}, Ntfs{"exfat", "fuseblk", false}, Ntfs{"msdos", "vfat", false}}) {
    RecoveryTarget t;
    t.kind = n.kind;
    t.fsType = n.fsType;
    EXPECT_EQ(IsNTFSTarget(t), n.ntfs) << n.kind << " " << n.fsType;
  }

  struct Scan {
    const char* targetDevice;
    const char* targetWhole;
    const char* scanned;
    bool same;
  };
  for (const Scan& s : {Scan{"sdb1", "sdb", "sdb1", true}, Scan{"sdb1", "sdb", "sdb", true},
                        Scan{"sdb2", "sdb", "sdb1", false}, Scan{"sdc1", "sdc", "sdb", false},
                        Scan{"", "", "sdb", false}, Scan{"loop3", "loop3", "loop3", true}}) {
    RecoveryTarget t;
    t.device = s.targetDevice;
    t.wholeDevice = s.targetWhole;
    auto disk = NSDiskModel::Create(disks::FakeDiskSource::Volume(s.scanned, 1 << 20, "msdos", "", "V"));
    ASSERT_TRUE(disk);
    EXPECT_EQ(IsOnScannedVolume(t, *disk), s.same) << s.targetDevice << " on " << s.scanned;
  }
  // A scanned image file is not written over by new files beside it.
  RecoveryTarget t;
  t.device = "loop3";
  t.wholeDevice = "loop3";
  auto image = NSDiskModel::Create(disks::FakeDiskSource::Volume("loop3", 1 << 20, "msdos", "", "V"));
  image->setDAMediaBSDName("/images/card.img");
  EXPECT_FALSE(IsOnScannedVolume(t, *image));
}

}  // namespace
}  // namespace tovrel
