// Recovery into targets that fail: a full target stops the run and leaves no part of a
// file under a real name; a folder the console user may not write in takes nothing; the
// user's share of a volume is the limit, not root's; a name taken at the last moment is
// never replaced.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/NSRecoveryRun.h"
#include "app/core/RecoveryPaths.h"
#include "platform/system/ConsoleUser.h"
#include "platform/system/UserIdentity.h"
#include "tests/fixtures/LoopDevice.h"
#include "tests/fixtures/Steps.h"
#include "tests/fixtures/TestUser.h"

using namespace tovrel;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1 << 20;

std::string Md5(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

std::string FileMd5(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return "(missing)";
  return Md5(f.readAll());
}

struct Outcome {
  bool finished = false;
  int error = 0;
  std::vector<std::string> notSaved;
};

Outcome RunToEnd(NSRecoveryRun& run, std::vector<RecoveryItem> items, const std::string& target) {
  Outcome o;
  run.handlers.finished = [&](uint64_t, uint64_t, uint64_t) { o.finished = true; };
  run.handlers.targetFailed = [&](int error, const std::vector<std::string>& notSaved) {
    o.error = error;
    o.notSaved = notSaved;
  };
  EXPECT_TRUE(run.RecoveryFile(std::move(items), target, {}, 2));
  run.Wait();
  return o;
}

// A source image of distinct bytes and carved records of `count` files of `size` each.
struct CarvedSource {
  CarvedSource(const std::string& path, int count, uint64_t size) {
    bytes.resize(qsizetype(count * size));
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131) ^ (i >> 11) ^ (i >> 23));
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
    for (int i = 0; i < count; ++i) {
      auto model = std::make_shared<NSDeepScanFileModel>();
      model->setVolumeName(path);
      model->setBase(0);
      model->setOffset(int64_t(i * size));
      model->setFileSize(size);
      model->setReadBlockSize(1 << 20);
      model->setScanBlockSize(512);
      const std::string name = "F" + std::to_string(i + 1) + ".jpg";
      items.push_back({name, "/所有路径/jpg", 6, nullptr, model});
      md5.push_back(Md5(bytes.mid(qsizetype(i * size), qsizetype(size))));
    }
  }
  QByteArray bytes;
  std::vector<RecoveryItem> items;
  std::vector<std::string> md5;
};

class RecoverySafety : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_TRUE(m_tmp.isValid());
    ASSERT_EQ(::chmod(m_tmp.path().toLocal8Bit().constData(), 0755), 0);
    m_user = sys::AccountByName("nobody").value_or(sys::UserAccount{});
    ASSERT_EQ(m_user.uid, 65534u);
  }
  std::string Path(const std::string& name) const { return m_tmp.path().toStdString() + "/" + name; }
  QTemporaryDir m_tmp;
  sys::UserAccount m_user;
};

// Five 6 MiB files onto a 16 MiB target: two are saved whole, the third fills the
// target; the run stops there, names the three not saved, and no real name holds a part
// of a file or an empty one.
TEST_F(RecoverySafety, AFullTargetStopsTheRunKeepsTheSavedFilesAndLeavesNoPart) {
  const std::string target = Path("target");
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  const std::string options = "size=16m,mode=0700,uid=65534,gid=65534";
  const int mounted = ::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) == 0 ? 0 : errno;
  if (!fixtures::Report(fixtures::MountOutcome(mounted, "tmpfs on " + target))) return;
  struct Unmount {
    std::string path;
    ~Unmount() { fixtures::UnmountFolder(path); }
  } unmount{target};
  CarvedSource source(Path("source.img"), 5, 6 * kMiB);

  NSRecoveryRun run;
  run.Owner = m_user;
  const unsigned long syncs = sys::SavedFileSyncs();
  const Outcome o = RunToEnd(run, source.items, target);
  EXPECT_FALSE(o.finished);
  EXPECT_EQ(o.error, ENOSPC);
  EXPECT_EQ(o.notSaved, (std::vector<std::string>{"F3.jpg", "F4.jpg", "F5.jpg"}));
  EXPECT_EQ(run.SavedCount(), 2u);
  EXPECT_GE(sys::SavedFileSyncs() - syncs, 2u);  // each saved file reached the target first

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(target)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"F1.jpg", "F2.jpg"}));  // no partial file, hidden or not
  for (int i = 0; i < 2; ++i) {
    const std::string file = target + "/F" + std::to_string(i + 1) + ".jpg";
    EXPECT_EQ(FileMd5(file), source.md5[size_t(i)]) << file;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, m_user.uid);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Targets the console user may not write in: a system folder and another user's
// private folder. The run stops at once, naming every file; nothing is made there.
TEST_F(RecoverySafety, ATargetTheUserMayNotWriteInTakesNothing) {
  const std::string other = Path("other");
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  ASSERT_EQ(::chown(other.c_str(), 4242, 4242), 0);
  CarvedSource source(Path("source.img"), 2, 4096);
  const std::string etc = "/etc/tovrel-safety-" + std::to_string(::getpid());
  for (const std::string& target : {etc + "/Recovered", std::string("/etc"), other, other + "/sub"}) {
    SCOPED_TRACE(target);
    NSRecoveryRun run;
    run.Owner = m_user;
    const Outcome o = RunToEnd(run, source.items, target);
    EXPECT_FALSE(o.finished);
    EXPECT_EQ(o.error, EACCES);
    EXPECT_EQ(o.notSaved, (std::vector<std::string>{"F1.jpg", "F2.jpg"}));
    EXPECT_EQ(run.SavedCount(), 0u);
  }
  EXPECT_FALSE(fs::exists(etc));
  EXPECT_FALSE(fs::exists("/etc/F1.jpg"));
  EXPECT_TRUE(fs::is_empty(other));
}

}  // namespace

namespace {

using fixtures::MountedImage;

// Whatever a save writes as the user counts against the user's share of the target: an
// ext4 volume keeping half its blocks for root (mkfs.ext4 -m 50) takes files only until
// the part open to the user is full; the run then stops as on any full target, and the
// blocks kept for root stay free.
TEST_F(RecoverySafety, SavesAsTheUserStopAtTheUsersLimitNotInRootsReserve) {
  fixtures::TestUser person("reserve");
  ASSERT_TRUE(fixtures::Report(person.outcome()));
  const auto owner = sys::AccountByUid(person.uid());
  ASSERT_TRUE(owner);
  const std::string volume = Path("ext4");
  MountedImage image(Path("ext4.img"), 32 * kMiB, {"/usr/sbin/mkfs.ext4", "-q", "-F", "-m", "50", "-b", "4096"},
                     volume, "ext4");
  if (!fixtures::Report(image.outcome())) return;
  const std::string target = volume + "/Recovered";
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(::chown(target.c_str(), person.uid(), person.gid()), 0);
  struct statvfs before {};
  ASSERT_EQ(::statvfs(volume.c_str(), &before), 0);
  const uint64_t userBytes = uint64_t(before.f_bavail) * before.f_frsize;
  const uint64_t freeBytes = uint64_t(before.f_bfree) * before.f_frsize;
  ASSERT_GT(freeBytes, userBytes + 8 * kMiB);
  // More than the user may write, less than root could.
  const int count = int((userBytes + freeBytes) / 2 / kMiB);
  CarvedSource source(Path("source.img"), count, kMiB);

  NSRecoveryRun run;
  run.Owner = *owner;
  const Outcome o = RunToEnd(run, source.items, target);
  EXPECT_FALSE(o.finished) << "every file fitted: root's reserve was written";
  EXPECT_EQ(o.error, ENOSPC);  // the target-full message
  ASSERT_FALSE(o.notSaved.empty());
  const uint64_t saved = run.SavedCount();
  EXPECT_GE(saved * kMiB + 4 * kMiB, userBytes);
  EXPECT_LE(saved * kMiB, userBytes);
  EXPECT_EQ(o.notSaved.size(), size_t(count) - saved);
  for (uint64_t i = 0; i < saved; ++i) {
    const std::string file = target + "/F" + std::to_string(i + 1) + ".jpg";
    EXPECT_EQ(FileMd5(file), source.md5[size_t(i)]) << file;
  }
  size_t names = 0;
  for (const auto& entry : fs::directory_iterator(target)) names += entry.path().filename().string()[0] != '.';
  EXPECT_EQ(names, saved);
  struct statvfs after {};
  ASSERT_EQ(::statvfs(volume.c_str(), &after), 0);
  EXPECT_GE(uint64_t(after.f_bfree) * after.f_frsize, freeBytes - userBytes) << "root's blocks were taken";
}

// The user makes a file at the very name a save has chosen, at the last moment before
// the save takes it: before the rename that refuses to replace, or, where there is no
// such rename and no file has two names (exFAT through exfat-fuse), before the save's
// fallback. The user's file stays as it is and the save takes the next free name.
int g_racedCalls = 0;
bool g_raceAtFallback = false;

void UserMakesTheChosenName(int dirFd, const std::string& name, bool fallback) {
  if (fallback != g_raceAtFallback || g_racedCalls++ != 0) return;
  const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = "the user's own file";
  if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) ADD_FAILURE() << "write";
  ::close(fd);
}

struct RaceCase {
  const char* name;
  bool fuse;
  bool atFallback;
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }

class ChosenNameTaken : public ::testing::TestWithParam<RaceCase> {};

TEST_P(ChosenNameTaken, TheUsersFileIsNeverReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  ASSERT_EQ(::chmod(tmp.path().toLocal8Bit().constData(), 0755), 0);
  const std::string base = tmp.path().toStdString();
  const auto user = sys::AccountByName("nobody");
  ASSERT_TRUE(user);
  const std::string target = base + "/target";
  std::optional<MountedImage> exfat;
  struct Unmount {
    std::string path;
    ~Unmount() {
      if (!path.empty()) fixtures::UnmountFolder(path);
    }
  } unmount;
  if (GetParam().fuse) {
    const std::string ids = "uid=" + std::to_string(user->uid) + ",gid=" + std::to_string(user->gid);
    exfat.emplace(base + "/exfat.img", 16 * kMiB, std::vector<std::string>{"/usr/sbin/mkfs.exfat"}, target, "",
                  std::vector<std::string>{"/usr/sbin/mount.exfat-fuse", "-o", ids});
    if (!fixtures::Report(exfat->outcome())) return;
  } else {
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    const std::string options = "size=16m,mode=0755,uid=" + std::to_string(user->uid);
    const int mounted = ::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) == 0 ? 0 : errno;
  if (!fixtures::Report(fixtures::MountOutcome(mounted, "tmpfs on " + target))) return;
    unmount.path = target;
  }
  CarvedSource source(base + "/source.img", 2, 300 * 1024);
  g_racedCalls = 0;
  g_raceAtFallback = GetParam().atFallback;
  recovery_paths::SetBeforeCommitForTesting(&UserMakesTheChosenName);
  NSRecoveryRun run;
  run.Owner = *user;
  const Outcome o = RunToEnd(run, source.items, target);
  recovery_paths::SetBeforeCommitForTesting(nullptr);
  EXPECT_TRUE(o.finished);
  EXPECT_EQ(run.SavedCount(), 2u);
  EXPECT_GE(g_racedCalls, 2) << "the moment never came";
  std::ifstream in(target + "/F1.jpg");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "the user's own file");
  EXPECT_EQ(FileMd5(target + "/F1(1).jpg"), source.md5[0]);
  EXPECT_EQ(FileMd5(target + "/F2.jpg"), source.md5[1]);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(target)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"F1(1).jpg", "F1.jpg", "F2.jpg"}));  // no partial file left
}

INSTANTIATE_TEST_SUITE_P(Targets, ChosenNameTaken,
                         ::testing::Values(RaceCase{"TmpfsBeforeTheRename", false, false},
                                           RaceCase{"ExfatFuseBeforeTheRename", true, false},
                                           RaceCase{"ExfatFuseAtTheFallback", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
