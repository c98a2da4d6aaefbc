// Recovery into targets that fail: a full target stops the run and leaves no part of a
// file under a real name; a folder the console user may not write in takes nothing.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/NSRecoveryRun.h"
#include "platform/system/ConsoleUser.h"
#include "platform/system/UserIdentity.h"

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
  if (::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) GTEST_SKIP() << "mount not permitted";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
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
