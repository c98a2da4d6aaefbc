// The target folder's volume from a mount table: the innermost mount by whole path
// components, NTFS in its spellings, and the scanned volume or its whole disk.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/kit/KitGui.h"
#include "app/results/NSRecvoeryFileWindow.h"
#include "app/results/RecoveryTarget.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

// Feeds InspectRecoveryTarget a mount table written by the test over real folders, so nested
// mounts can be checked without mounting anything.
TEST(RecoveryTarget, TheInnermostMountHoldingTheFolderCounts) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // The mount points in the table must be spelled as the resolved folder is. With a symbolic link
  // left in the root, the rows would not match it.
  const QString root = QFileInfo(tmp.path()).canonicalFilePath();
  // /a2 starts with the same letters as /a without lying below it, and "my disk" has a space,
  // which the table writes as the octal escape \040.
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
  // "/a/b/c" lies below /, the root, /a and /a/b, and the deepest, vfat, wins. "/a2" is not below
  // /a, so it falls back to the root's xfs, as does "/a/../a2" once resolved. A bare fuseblk does
  // not count as NTFS.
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
    // The free space comes from the folder itself, which exists although the mounts in the table
    // do not.
    EXPECT_TRUE(t.freeBytes.has_value());
  }
  // A folder that does not exist and a table that cannot be read both leave `known` false instead
  // of naming some other mount.
  EXPECT_FALSE(InspectRecoveryTarget((root + "/missing").toStdString(), mountInfo.toStdString()).known);
  EXPECT_FALSE(InspectRecoveryTarget(root.toStdString(), (root + "/no-table").toStdString()).known);
}

TEST(RecoveryTarget, NTFSInEverySpellingAndTheScannedVolume) {
  struct Ntfs {
    const char* kind;
    const char* fsType;
    bool ntfs;
  };
  // Either field is enough and case does not matter: "ext4" with "NTFS3" is NTFS through its
  // fsType, while "exfat" on fuseblk is not.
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
  // The target matches when the scanned name is its own device or its whole disk. With sdb1 as the
  // target, scanning sdb1 or sdb matches. A target on sdb2 does not match a scan of sdb1, although
  // both share sdb. Empty names match nothing.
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
  // This path is the one difference from the loop3 row above, which did match, so it alone turns
  // the answer to false.
  image->setDAMediaBSDName("/images/card.img");
  EXPECT_FALSE(IsOnScannedVolume(t, *image));
}

// A target is asked with the console user's own rights: system folders and other
// users' private folders are refused, the user's own folders and the missing folders
// below them taken.
TEST(RecoveryTarget, OnlyFoldersTheUserMayWriteInAreTaken) {
  // Giving folders to other users and acting with their rights both need root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const auto user = sys::AccountByName("nobody");
  ASSERT_TRUE(user);
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // A temporary folder starts out private to its owner, here root. Others get read and search
  // rights so that nobody can reach the folders below, but no write right, which is why the root
  // row expects a refusal.
  ASSERT_TRUE(QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                    QFileDevice::ExeOther));
  const std::string root = tmp.path().toStdString();
  ASSERT_EQ(::mkdir((root + "/own").c_str(), 0700), 0);
  ASSERT_EQ(::chown((root + "/own").c_str(), user->uid, user->gid), 0);
  ASSERT_EQ(::mkdir((root + "/other").c_str(), 0700), 0);
  ASSERT_EQ(::chown((root + "/other").c_str(), 4242, 4242), 0);
  ASSERT_EQ(::mkdir((root + "/shared").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((root + "/shared").c_str(), 0777), 0);  // whatever the umask
  const struct {
    std::string path;
    bool taken;
  } rows[] = {
      {"/etc", false},
      {"/etc/tovrel/new", false},
      {"/usr/bin", false},
      {root + "/other", false},
      {root + "/other/inside", false},
      {root, false},  // root's folder, readable by all
      {root + "/own", true},
      {root + "/own/new/deeper", true},
      {root + "/shared", true},
  };
  // A path that does not exist yet is judged by the existing folder above it: "/own/new/deeper" is
  // taken because of /own, and "/etc/tovrel/new" is refused because of /etc.
  for (const auto& r : rows) EXPECT_EQ(UserMayWriteTarget(r.path, *user), r.taken) << r.path;
  // Root may write in /etc, so the refusals above come from the account passed in and not from the
  // path.
  EXPECT_TRUE(UserMayWriteTarget("/etc", *sys::AccountByUid(0)));
}

// The notice of a stopped run names the target, the reason and the files not saved.
TEST(RecoveryTarget, TheTargetFailureNoticeNamesTargetReasonAndFiles) {
  const QStringList names{"a.jpg", "b.jpg"};
  const QString full = TargetFailureText(ENOSPC, "/media/usb", names);
  EXPECT_TRUE(full.contains("/media/usb"));
  // section() takes the text before the first `%@`, the part of the translation that stays the
  // same whatever path is filled in.
  EXPECT_TRUE(full.contains(gui::Tr("TargetFull").section("%@", 0, 0)));
  EXPECT_TRUE(full.endsWith("a.jpg\nb.jpg"));
  // An exhausted quota is reported as a full target, just like ENOSPC.
  EXPECT_TRUE(TargetFailureText(EDQUOT, "/t", names).contains(gui::Tr("TargetFull").section("%@", 0, 0)));
  EXPECT_TRUE(TargetFailureText(EACCES, "/t", names).contains(gui::Tr("TargetNotWritable").section("%@", 0, 0)));
  const QString io = TargetFailureText(EIO, "/t", names);
  // An error without a text of its own shows the system's description, and must not be passed off
  // as a failure to read the data.
  EXPECT_TRUE(io.contains(QString::fromLocal8Bit(std::strerror(EIO))));
  EXPECT_FALSE(io.contains("数据读取失败"));
  QStringList many;
  for (int i = 0; i < 25; ++i) many << QString("f%1").arg(i);
  // Long lists are cut: of 25 names 10 are listed, and the other 15 are given as a count.
  EXPECT_TRUE(TargetFailureText(ENOSPC, "/t", many).endsWith("(+15)"));
}

}  // namespace
}  // namespace tovrel
