// Recovery runs over the files the scan session finds on the fixture images: every
// whole deleted file and every carved file comes back identical in each layout.
#include <QTemporaryDir>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/MyExtensions.h"
#include "app/core/NSLanguage.h"
#include "app/core/NSRecoveryRun.h"
#include "app/core/RecoveryPaths.h"
#include "app/core/tests/found_files.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
namespace rp = recovery_paths;

struct Image {
  const char* name;
  const char* kind;
  const char* type;
  bool fragmentedWhole;     // a deleted fragmented file keeps its runs
  const char* notListed;    // a deleted file whose record was reused, or ""
};
void PrintTo(const Image& i, std::ostream* os) { *os << i.name; }

struct RunResult {
  uint64_t saved = 0, failed = 0, total = 0;
  bool finished = false;
};

RunResult RunFiles(const std::vector<NSFileDataPtr>& files, const std::string& target, const RecoveryVolume& volume,
              int64_t layout) {
  NSRecoveryRun run;
  RunResult r;
  run.handlers.finished = [&](uint64_t saved, uint64_t failed, uint64_t total) { r = {saved, failed, total, true}; };
  EXPECT_TRUE(run.RecoveryFile(MakeRecoveryItems(files), target, volume, layout));
  run.Wait();
  return r;
}

// Where a file of this name and folder lands in a layout (the first free name).
std::string Expected(const std::string& target, const NSFileData& f, int64_t layout) {
  const std::string name = f.FileName().toStdString();
  std::string folder = target;
  if (layout == 0)
    for (const auto& c : rp::SafeFolder(f.FilePath().toStdString())) folder += "/" + c;
  if (layout == 1) {
    std::string base, ext;
    rp::SplitName(name, base, ext);
    folder += "/" + rp::SafeComponent(LanguageText(NSString::VerifyFileType(f.FileName())).toStdString(), true) + "/" +
              (ext.empty() ? "unknown" : ext);
  }
  return folder + "/" + rp::SafeComponent(name);
}

class RecoveryFixture : public ::testing::TestWithParam<Image> {};

TEST_P(RecoveryFixture, DeletedFilesComeBackIdenticalInEveryLayout) {
  const Image img = GetParam();
  const std::string image = FixtureImage(img.name);
  const auto found = test::ScanFound(image, img.kind, img.type);
  ASSERT_FALSE(found.empty());
  // Every deleted file whose data is still on the image and reachable: FAT reads a
  // deleted file as contiguous clusters (exFAT too, its chain freed), so a fragmented one
  // is not whole there; on
  // NTFS the record of one deleted file was reused by a later file.
  std::vector<std::pair<NSFileDataPtr, std::string>> expected;
  std::vector<NSFileDataPtr> selection;
  for (const FixtureEntry& e : FixtureManifest(img.name)) {
    if (e.state != "deleted" || (e.hasNote("fragmented") && !img.fragmentedWhole) || e.path == img.notListed)
      continue;
    const NSFileDataPtr f = test::FindFound(found, e);
    ASSERT_TRUE(f) << "not found: " << e.path;
    expected.emplace_back(f, e.md5);
    selection.push_back(f);
  }
  ASSERT_GE(selection.size(), 7u);
  const RecoveryVolume volume{image, test::kFoundRoot.toStdString(), img.kind, img.type};

  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  for (int64_t layout : {0, 1, 2}) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    const std::string target = tmp.path().toStdString() + "/layout" + std::to_string(layout);
    const RunResult r = RunFiles(selection, target, volume, layout);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.saved, selection.size());
    EXPECT_EQ(r.failed, 0u);
    for (const auto& [f, md5] : expected)
      EXPECT_EQ(test::FileMd5(Expected(target, *f, layout)), md5) << f->FileName().toStdString();
  }
  // The former folders, backslashes of NTFS paths included, are real folders.
  EXPECT_TRUE(fs::is_directory(tmp.path().toStdString() + "/layout0/mnt/x/Docs/Work/2024/Q1"));
  EXPECT_TRUE(fs::is_directory(tmp.path().toStdString() + "/layout0/mnt/x/OldFolder/Sub"));
}

INSTANTIATE_TEST_SUITE_P(Images, RecoveryFixture,
                         ::testing::Values(Image{"ntfs", "ntfs", "", true, "Pictures/sunset.jpg"},
                                           Image{"ntfs-512", "ntfs", "", true, "Pictures/sunset.jpg"},
                                           Image{"fat16", "msdos", "MS-DOS (FAT16)", false, ""},
                                           Image{"fat32", "msdos", "MS-DOS (FAT32)", false, ""},
                                           Image{"exfat", "exfat", "ExFAT", false, ""}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// Carved files of a deep scan over the FAT16 image: the contiguous pictures, the
// bitmap and the sound come back identical, under their extension folders in layout 0.
TEST(RecoveryFixtureDeep, CarvedFilesComeBackIdenticalInEveryLayout) {
  ASSERT_TRUE(DeepScanEngineAvailable()) << "no deep-scan engine: it is built with the project";
  const std::string image = FixtureImage("fat16");
  const auto found = test::ScanFound(image, "msdos", "MS-DOS (FAT16)", 1);
  std::map<uint64_t, std::string> md5BySize;
  for (const FixtureEntry& e : FixtureManifest("fat16"))
    if (e.state == "live" || e.state == "deleted") md5BySize[e.size] = e.md5;
  std::vector<NSFileDataPtr> carved;
  std::set<std::string> extensions;
  for (const auto& f : found) {
    ASSERT_TRUE(f->DeepScanFile());
    EXPECT_EQ(f->ScanMode(), NSFileData::kScanModeDeep);
    if (!md5BySize.count(f->FileSize())) continue;
    carved.push_back(f);
    extensions.insert(f->DeepScanFile()->Extname());
  }
  ASSERT_GE(carved.size(), 5u);
  // The pictures, the bitmap and the sound at least; text files and archives of the
  // image are carved too, and come back identical as well.
  for (const char* ext : {"bmp", "jpg", "png", "wav"}) EXPECT_TRUE(extensions.count(ext)) << ext;
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  for (int64_t layout : {0, 1, 2}) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    const std::string target = tmp.path().toStdString() + "/layout" + std::to_string(layout);
    const RunResult r = RunFiles(carved, target, {}, layout);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.saved, carved.size());
    for (const auto& f : carved)
      EXPECT_EQ(test::FileMd5(Expected(target, *f, layout)), md5BySize.at(f->FileSize()))
          << f->FileName().toStdString();
  }
  const std::string first = carved.front()->FilePath().toStdString();
  EXPECT_TRUE(fs::is_directory(tmp.path().toStdString() + "/layout0" + first)) << first;
}

}  // namespace
}  // namespace tovrel
