// A FAT16 volume made by mkfs.vfat and mtools whose deleted entries were then patched
// to names that climb out ("../../x", a folder "../..") or hold a slash: recovered in
// every layout, everything lands inside the target folder, whole.
#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/NSRecoveryRun.h"
#include "app/core/tests/found_files.h"
#include "tests/fixtures/Programs.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

bool Tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray Utf16(const QString& s) {
  return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

// Replaces every UTF-16 copy of `from` (a long-name piece of a directory entry) by `to`.
int Patch(QByteArray& image, const QString& from, const QString& to) {
  int n = 0;
  const QByteArray a = Utf16(from), b = Utf16(to);
  for (qsizetype i = image.indexOf(a); i >= 0; i = image.indexOf(a, i + 1), ++n) image.replace(i, b.size(), b);
  return n;
}

class CraftedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.vfat", "mcopy", "mmd", "mdel", "mdeltree"})
      if (fixtures::FindProgram(tool).empty()) GTEST_SKIP() << "needs " << tool << " (dosfstools, mtools)";
    ASSERT_TRUE(m_dir.isValid());
    m_image = m_dir.path() + "/crafted.img";
    const QString img = m_image;
    ASSERT_TRUE(Tool("truncate", {"-s", "16M", img}));
    ASSERT_TRUE(Tool("mkfs.vfat", {"-F", "16", "-n", "CRAFTED", img}));
    // Four payloads of distinct sizes and contents.
    const std::vector<std::pair<QString, int>> payloads = {
        {"QQ_QQ_x", 3000}, {"subQevil.txt", 5000}, {"evilQdir/inner.txt", 7000}, {"Ww_Ww/deep.txt", 9000}};
    ASSERT_TRUE(Tool("mmd", {"-i", img, "::/evilQdir"}));
    ASSERT_TRUE(Tool("mmd", {"-i", img, "::/Ww_Ww"}));
    for (size_t i = 0; i < payloads.size(); ++i) {
      QByteArray data(payloads[i].second, '\0');
      for (int k = 0; k < data.size(); ++k) data[k] = char((k * 7 + int(i) * 13) ^ (k >> 5));
      const QString local = m_dir.path() + "/payload" + QString::number(i);
      QFile f(local);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(data);
      f.close();
      ASSERT_TRUE(Tool("mcopy", {"-i", img, local, "::/" + payloads[i].first}));
      m_md5s.insert(test::FileMd5(local.toStdString()));
    }
    ASSERT_TRUE(Tool("mdel", {"-i", img, "::/QQ_QQ_x", "::/subQevil.txt"}));
    ASSERT_TRUE(Tool("mdeltree", {"-i", img, "::/evilQdir", "::/Ww_Ww"}));

    // The deleted entries keep their long names: make them hostile.
    QFile f(img);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // "QQ_QQ_x": five characters in the entry's first name field, "_x" in the second.
    const qsizetype first = bytes.indexOf(Utf16("QQ_QQ"));
    ASSERT_GT(first, 0);
    ASSERT_EQ(bytes.mid(first - 1 + 14, 4), Utf16("_x"));
    bytes.replace(first - 1 + 14, 2, Utf16("/"));
    EXPECT_EQ(Patch(bytes, "QQ_QQ", "../.."), 1);
    EXPECT_EQ(Patch(bytes, "Ww_Ww", "../.."), 1);
    EXPECT_EQ(Patch(bytes, "subQe", "sub/e"), 1);
    EXPECT_EQ(Patch(bytes, "evilQ", "evil/"), 1);
    f.seek(0);
    ASSERT_EQ(f.write(bytes), bytes.size());
  }

  QTemporaryDir m_dir;
  QString m_image;
  std::multiset<std::string> m_md5s;
};

TEST_F(CraftedNames, RecoverInsideTheTargetFolderInEveryLayout) {
  const auto found = test::ScanFound(m_image.toStdString(), "msdos", "MS-DOS (FAT16)");
  std::set<std::string> names, paths;
  for (const auto& f : found) {
    names.insert(f->FileName().toStdString());
    paths.insert(f->FilePath().toStdString());
  }
  // The scanner reports the names as they are on the disk.
  EXPECT_TRUE(names.count("../../x"));
  EXPECT_TRUE(names.count("sub/evil.txt"));
  // (The FAT16 scanner puts a second slash after the root folder; the found files show one.)
  EXPECT_TRUE(paths.count(test::kFoundRoot.toStdString() + "evil/dir/"));
  EXPECT_TRUE(paths.count(test::kFoundRoot.toStdString() + "../../"));
  ASSERT_EQ(found.size(), 4u);

  const RecoveryVolume volume{m_image.toStdString(), test::kFoundRoot.toStdString(), "msdos", "MS-DOS (FAT16)"};
  // The target sits two folders down in a sandbox, so a climb of two would be seen.
  const std::string sandbox = m_dir.path().toStdString() + "/sandbox";
  for (int64_t layout : {0, 1, 2}) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    const std::string target = sandbox + "/a/b/layout" + std::to_string(layout);
    NSRecoveryRun run;
    uint64_t saved = 0;
    run.handlers.finished = [&](uint64_t s, uint64_t, uint64_t) { saved = s; };
    ASSERT_TRUE(run.RecoveryFile(MakeRecoveryItems(found), target, volume, layout));
    run.Wait();
    EXPECT_EQ(saved, 4u);
    std::multiset<std::string> md5s;
    for (const auto& e : fs::recursive_directory_iterator(target)) {
      EXPECT_FALSE(e.is_symlink()) << e.path();
      if (e.is_regular_file()) md5s.insert(test::FileMd5(e.path().string()));
    }
    EXPECT_EQ(md5s, m_md5s);
  }
  // Nothing but the chain down to the targets was made in the sandbox.
  std::vector<std::string> made;
  for (const auto& e : fs::recursive_directory_iterator(sandbox)) {
    const std::string p = e.path().string();
    if (p.rfind(sandbox + "/a/b/layout", 0) != 0) made.push_back(p);
  }
  EXPECT_EQ(made, (std::vector<std::string>{sandbox + "/a", sandbox + "/a/b"}));
  // Layout 0 keeps the climbing folders as harmless names inside the target.
  EXPECT_TRUE(fs::is_regular_file(sandbox + "/a/b/layout0/mnt/x/.._.._x"));
  EXPECT_TRUE(fs::is_directory(sandbox + "/a/b/layout0/mnt/x/\xC2\xB7./\xC2\xB7."));
  EXPECT_TRUE(fs::is_directory(sandbox + "/a/b/layout0/mnt/x/evil/dir"));
  EXPECT_TRUE(fs::is_regular_file(sandbox + "/a/b/layout2/sub_evil.txt"));
}

}  // namespace
}  // namespace tovrel
