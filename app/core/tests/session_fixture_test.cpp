// The session over the engine's real scanners and the committed fixture images.
#include <gtest/gtest.h>

#include <QTest>

#include <set>

#include "Fixtures.h"
#include "app/core/NSScanData.h"
#include "app/core/NSScanDataManager.h"
#include "app/core/tests/session_fakes.h"
#include "engine/exfat/ScanExFAT.h"
#include "engine/fat/ScanFAT.h"
#include "engine/ntfs/ScanNTFS.h"

namespace tovrel {
namespace {

struct Volume {
  const char* image;
  const char* kind;
  const char* type;
  std::unique_ptr<CVolumeScanner> (*factory)();
};
void PrintTo(const Volume& v, std::ostream* os) { *os << v.image; }

const QString kRoot = QStringLiteral("/mnt/x/");

QString Folder(const std::string& manifestPath) {
  const QString path = QString::fromStdString(manifestPath);
  const int slash = path.lastIndexOf('/');
  return slash < 0 ? kRoot : kRoot + path.left(slash + 1);
}

QString BaseName(const std::string& manifestPath) {
  const QString path = QString::fromStdString(manifestPath);
  return path.mid(path.lastIndexOf('/') + 1);
}

// The path-tree node reached by following the folder names of `folder` from the roots.
NSFilePathNodePtr PathNodeOf(const std::vector<NSFilePathNodePtr>& roots, const QString& folder) {
  NSFilePathNodePtr node;
  std::vector<NSFilePathNodePtr> level = roots;
  for (const QString& name : NSFilePathNode::Components(folder)) {
    node = nullptr;
    for (const auto& candidate : level)
      if (candidate->Path() == name) node = candidate;
    if (!node) return nullptr;
    level = node->Children();
  }
  return node;
}

bool IsImage(const QString& name) {
  return NSScanData::CategorySuffixes("IMAGE").contains(NSScanData::DottedExtension(name));
}

class SessionFixture : public ::testing::TestWithParam<Volume> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GetParam().factory()) << "no " << GetParam().image << " scanner: it is built with the project";
    m_image = QString::fromStdString(FixtureImage(GetParam().image));
    // What the engine itself reports, run without the session.
    struct Collect : NSScanDelegate {
      std::vector<NSDeletedFileModelPtr> records;
      void ScanDeleteFileData(NSDeletedFileModelPtr f) override { records.push_back(f); }
      void ScanDeepFileData(NSDeepScanFileModelPtr) override {}
      void ScanProgress(uint64_t, uint64_t, const std::optional<std::string>&) override {}
      void ScanComplete() override {}
      void ScanFailure(const std::optional<std::string>&) override {}
    } collect;
    auto scanner = GetParam().factory();
    scanner->setDelegate(&collect);
    scanner->scan(m_image.toStdString(), kRoot.toStdString(), kRoot.toStdString());
    for (const auto& r : collect.records) m_engine.push_back(NSFileData::CreateDelete(r));
    // The manifest's deleted files with intact data that the engine reports.
    for (const FixtureEntry& e : FixtureManifest(GetParam().image))
      if (e.state == "deleted" && Find(m_engine, e)) m_deleted.push_back(e);
    ASSERT_GE(m_deleted.size(), 5u);
  }

  ScanEnvironment Env() const {
    ScanEnvironment env = ScanEnvironment::Engines();
    env.isScanNoDeleteFile = [] { return false; };
    return env;
  }

  // The found item for a manifest entry: same folder and size, same name but for its
  // first letter (lost from a deleted FAT short name) and its case (a short name written
  // without case flags reads in capitals). The engine writes NTFS
  // folders below the root with backslashes; the item's path has "/" throughout.
  static NSFileDataPtr Find(const std::vector<NSFileDataPtr>& files, const FixtureEntry& e) {
    const QStringList folder = NSFilePathNode::Components(Folder(e.path));
    for (const auto& f : files) {
      const QString name = f->FileName(), want = BaseName(e.path);
      if (NSFilePathNode::Components(f->FilePath()) == folder && f->FileSize() == e.size &&
          name.mid(1).compare(want.mid(1), Qt::CaseInsensitive) == 0)
        return f;
    }
    return nullptr;
  }

  QString m_image;
  std::vector<NSFileDataPtr> m_engine;
  std::vector<FixtureEntry> m_deleted;
};

TEST_P(SessionFixture, DeletedFilesAreListedAndFiled) {
  NSScanDataManager session(Env());
  test::CompletionLog log;
  log.attach(session);
  ASSERT_TRUE(session.DeleteScanFile(m_image, kRoot, GetParam().kind, GetParam().type,
                                     {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"}));
  ASSERT_TRUE(log.waitFor(1, 120000));
  EXPECT_EQ(log.errors, std::vector<QString>{QString()});
  const auto files = session.AllScanFileList();
  EXPECT_EQ(static_cast<int64_t>(files.size()), session.AllFileNum());
  EXPECT_EQ(files.size(), m_engine.size());  // every category chosen: nothing dropped
  // Shown folders have one "/" between names (the FAT16 root walk appends one to a
  // root that ends in one).
  for (const auto& f : files) EXPECT_FALSE(f->FilePath().contains(QStringLiteral("//"))) << f->FilePath().toStdString();
  for (const FixtureEntry& e : m_deleted) {
    const NSFileDataPtr f = Find(files, e);
    if (!f) {
      ADD_FAILURE() << "not found: " << e.path;
      continue;
    }
    EXPECT_EQ(f->ScanMode(), NSFileData::kScanModeDeleted);
    // Filed: the day node of its modification day, the folder's path node, a type node.
    ASSERT_TRUE(f->TimeNode() && f->PathNode() && f->TypeNode()) << e.path;
    const QString writeTime = QString::fromStdString(f->DeletedFile()->WriteTime());
    EXPECT_EQ(f->TimeNode()->Time(), writeTime.mid(5, 5)) << e.path;
    // One path node per folder of the file, from the mount folder down.
    EXPECT_EQ(PathNodeOf(session.PathList(), Folder(e.path)), f->PathNode()) << e.path;
    EXPECT_EQ(f->TypeNode()->Type(), NSFileTypeNode::ExtensionKey(f->FileName())) << e.path;
  }
  // Every root holds every file once; the sizes add up.
  int64_t total = 0;
  for (const auto& f : files) total += static_cast<int64_t>(f->FileSize());
  const auto pathRoots = session.PathList();
  ASSERT_EQ(pathRoots.size(), 1u);
  EXPECT_EQ(pathRoots[0]->Path(), "mnt");
  for (const NSTreeListNodePtr& root : {NSTreeListNodePtr(session.TypeList().at(0)),
                                        NSTreeListNodePtr(session.TimeList().at(0)), NSTreeListNodePtr(pathRoots[0])}) {
    EXPECT_EQ(root->ScanFileListNum(), files.size());
    EXPECT_EQ(root->NodeFileSize(), total);
  }
}

TEST_P(SessionFixture, ImageAloneKeepsOnlyImages) {
  NSScanDataManager session(Env());
  test::CompletionLog log;
  log.attach(session);
  ASSERT_TRUE(session.DeleteScanFile(m_image, kRoot, GetParam().kind, GetParam().type, {"IMAGE"}));
  ASSERT_TRUE(log.waitFor(1, 120000));
  const auto files = session.AllScanFileList();
  for (const auto& f : files) EXPECT_TRUE(IsImage(f->FileName())) << f->FileName().toStdString();
  size_t images = 0;
  for (const FixtureEntry& e : m_deleted) {
    if (!IsImage(BaseName(e.path))) continue;
    ++images;
    EXPECT_TRUE(Find(files, e)) << "not found: " << e.path;
  }
  EXPECT_GT(images, 0u);
  const auto categories = session.TypeList().at(0)->Children();
  ASSERT_EQ(categories.size(), 1u);
  EXPECT_EQ(categories[0]->Type(), "图片");
}

TEST_P(SessionFixture, StopMidScanGivesOneCompletionAndKeepsTheFilesFound) {
  // How many files a full scan finds.
  size_t full = 0;
  {
    NSScanDataManager session(Env());
    test::CompletionLog log;
    log.attach(session);
    ASSERT_TRUE(session.DeleteScanFile(m_image, kRoot, GetParam().kind, GetParam().type, {"DOCUMENT"}));
    ASSERT_TRUE(log.waitFor(1, 120000));
    full = session.AllScanFileList().size();
  }
  ASSERT_GT(full, 2u);
  NSScanDataManager session(Env());
  test::CompletionLog log;
  log.attach(session);
  std::atomic<int> seen{0};
  // Stop as the first file arrives, from the scan thread itself.
  session.setHandlerScanFileInfo([&](const NSFileDataPtr&) {
    if (seen++ == 0) session.setStop(true);
  });
  ASSERT_TRUE(session.DeleteScanFile(m_image, kRoot, GetParam().kind, GetParam().type, {"DOCUMENT"}));
  ASSERT_TRUE(log.waitFor(1, 120000));
  QTest::qWait(200);
  EXPECT_EQ(log.errors, std::vector<QString>{QString()});
  const auto files = session.AllScanFileList();
  EXPECT_GE(files.size(), 1u);
  EXPECT_LT(files.size(), full);
  EXPECT_EQ(session.TypeList().at(0)->ScanFileListNum(), files.size());
}

INSTANTIATE_TEST_SUITE_P(Images, SessionFixture,
                         ::testing::Values(Volume{"exfat", "exfat", "", &MakeScanExFAT},
                                           Volume{"fat32", "msdos", "MS-DOS (FAT32)", &MakeScanFAT32},
                                           Volume{"fat16", "msdos", "MS-DOS (FAT16)", &MakeScanFAT16},
                                           Volume{"ntfs", "ntfs", "", &MakeScanNTFS}),
                         [](const auto& info) { return std::string(info.param.image); });

}  // namespace
}  // namespace tovrel
