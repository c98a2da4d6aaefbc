// ScanExFAT over images built entry by entry: the states real tools rarely leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/exfat/ScanExFAT.h"
#include "exfat_image_support.h"

using namespace tovrel;
using namespace tovrel::test;

namespace {

class RecordingDelegate : public NSScanDelegate {
 public:
  void ScanDeleteFileData(NSDeletedFileModelPtr file) override { files.push_back(file); }
  void ScanDeepFileData(NSDeepScanFileModelPtr) override { ++deepFiles; }
  void ScanProgress(uint64_t current, uint64_t end, const std::optional<std::string>& path) override {
    progress.push_back({current, end, path.value_or("")});
  }
  void ScanComplete() override { ++completes; }
  void ScanFailure(const std::optional<std::string>& message) override {
    ++failures;
    failure = message;
  }

  std::map<std::string, NSDeletedFileModelPtr> byName() const {
    std::map<std::string, NSDeletedFileModelPtr> out;
    for (const auto& f : files) out[f->FileName()] = f;
    return out;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f->JsonData());
    std::sort(out.begin(), out.end());
    return out;
  }
  size_t count(const std::string& name) const {
    return size_t(std::count_if(files.begin(), files.end(), [&](const auto& f) { return f->FileName() == name; }));
  }

  struct Progress {
    uint64_t current, end;
    std::string path;
  };
  std::vector<NSDeletedFileModelPtr> files;
  std::vector<Progress> progress;
  int deepFiles = 0, completes = 0, failures = 0;
  std::optional<std::string> failure;
};

EntrySetLayout Layout(std::u16string name, uint32_t first, uint64_t size, uint8_t flags, bool deleted, bool folder = false) {
  EntrySetLayout s;
  s.name = std::move(name);
  s.firstCluster = first;
  s.size = size;
  s.flags = flags;
  s.deleted = deleted;
  s.folder = folder;
  return s;
}

constexpr uint32_t kCs = 512;  // 16 entries per cluster

// Root (clusters 2, 3) with the cases of the deleted-file walk.
ExFatImage WalkImage() {
  ExFatImage image(128);
  image.Chain({2, 3});
  uint32_t e = 3;
  auto put = [&](const EntrySetLayout& s) {
    const auto set = MakeFileSet(s);
    image.PutEntries(2, e, set);
    e += uint32_t(set.size());
  };
  put(Layout(u"del.txt", 20, 100, 0x03, true));
  put(Layout(u"live.txt", 21, 100, 0x01, false));
  image.Chain({21});
  put(Layout(u"contig.txt", 22, 100, 0x03, false));
  put(Layout(u"empty.txt", 0, 0, 0x03, true));  // size 0: never reported
  // e == 15: the last entry of cluster 2; a 16-character name needs two name entries,
  // so the set runs on into cluster 3.
  put(Layout(u"sixteen-chars.tx", 23, 10, 0x03, true));
  EXPECT_EQ(e, 19u);
  image.PutEntries(3, 3, MakeFileSet(Layout(u"noalloc.txt", 24, 10, 0x00, true)));
  image.PutEntries(3, 6, MakeFileSet(Layout(u"otherflag.txt", 25, 10, 0x05, true)));
  image.PutEntries(3, 9, MakeFileSet(Layout(u"OldDir", 30, 2 * kCs, 0x03, true, true)));
  image.PutEntries(3, 12, MakeFileSet(Layout(u"Loop", 40, kCs, 0x01, false, true)));
  image.Chain({40});

  // Deleted folder over clusters 30 and 31 (no FAT chain; the FAT says free).
  image.PutEntries(30, 0, MakeFileSet(Layout(u"inlive.txt", 50, 10, 0x01, false)));
  image.Chain({50});
  image.PutEntries(31, 0, MakeFileSet(Layout(u"indel.txt", 51, 10, 0x03, true)));
  // A folder that names its own parent and itself: each is walked once.
  image.PutEntries(40, 0, MakeFileSet(Layout(u"up", 2, kCs, 0x01, false, true)));
  image.PutEntries(40, 3, MakeFileSet(Layout(u"self", 40, kCs, 0x01, false, true)));
  image.PutEntries(40, 6, MakeFileSet(Layout(u"looped.txt", 52, 10, 0x03, true)));
  EntrySetLayout tooMany = Layout(u"many", 53, 10, 0x03, true);
  tooMany.secondaryCountOverride = 19;  // no file set has that many: the folder ends here
  image.PutEntries(40, 9, MakeFileSet(tooMany));
  image.PutEntries(40, 12, MakeFileSet(Layout(u"after.txt", 54, 10, 0x03, true)));
  return image;
}

TEST(ExFATScan, DeletedFileWalkReportsWhatThePartsAsk) {
  const std::string path = WalkImage().Save("walk.img");
  ScanExFAT scanner;
  RecordingDelegate d;
  scanner.setDelegate(&d);
  scanner.scan(path, "/mnt/usb/", "/mnt/usb/");
  EXPECT_EQ(d.completes, 1);
  EXPECT_EQ(d.failures, 0);
  auto files = d.byName();

  ASSERT_TRUE(files.count("del.txt"));
  EXPECT_TRUE(files["del.txt"]->DeleteMark());
  EXPECT_EQ(files["del.txt"]->Path(), "/mnt/usb/");
  EXPECT_EQ(files["del.txt"]->FileSize(), 100u);
  EXPECT_EQ(files["del.txt"]->StartCluster(), 20u);
  EXPECT_EQ(files["del.txt"]->WriteTime(), "2024-03-15 10:20:00");
  EXPECT_EQ(files["del.txt"]->PerRecoverSuccess(), NSDeletedFileModel::kNoRecoverability);

  EXPECT_FALSE(files.count("live.txt"));  // in use, parent not deleted
  EXPECT_FALSE(files.count("contig.txt"));
  EXPECT_FALSE(files.count("empty.txt"));
  EXPECT_FALSE(files.count("noalloc.txt"));
  EXPECT_FALSE(files.count("otherflag.txt"));
  EXPECT_EQ(d.count("sixteen-chars.tx"), 1u);  // read whole from the two-cluster window

  // Inside the deleted folder: both clusters of its contiguous run; the file in use
  // is reported because its parent is deleted.
  ASSERT_TRUE(files.count("inlive.txt"));
  EXPECT_EQ(files["inlive.txt"]->Path(), "/mnt/usb/OldDir/");
  EXPECT_FALSE(files["inlive.txt"]->DeleteMark());
  EXPECT_EQ(files["inlive.txt"]->PerRecoverSuccess(), 100);
  ASSERT_TRUE(files.count("indel.txt"));

  // The looping folder is walked once and ends at the set with 19 secondaries.
  EXPECT_EQ(d.count("looped.txt"), 1u);
  EXPECT_EQ(files["looped.txt"]->Path(), "/mnt/usb/Loop/");
  EXPECT_FALSE(files.count("after.txt"));
  EXPECT_EQ(d.count("del.txt"), 1u);

  // Progress counts reported files against 20000.
  ASSERT_FALSE(d.progress.empty());
  EXPECT_EQ(d.progress.front().current, 1u);
  EXPECT_EQ(d.progress.front().end, 20000u);
  EXPECT_EQ(d.progress.size(), d.files.size());
  EXPECT_EQ(scanner.FindFileCount(), d.files.size());
}

TEST(ExFATScan, FilesInUseWithScanNoDelete) {
  const std::string path = WalkImage().Save("walk.img");
  ScanExFAT scanner;
  RecordingDelegate d;
  scanner.setDelegate(&d);
  scanner.setIsScanNoDelete(true);
  scanner.scan(path, "/mnt/usb/", "/mnt/usb/");
  auto files = d.byName();
  ASSERT_TRUE(files.count("live.txt"));
  EXPECT_FALSE(files["live.txt"]->DeleteMark());  // FAT chain in use
  EXPECT_EQ(files["live.txt"]->PerRecoverSuccess(), 100);
  ASSERT_TRUE(files.count("contig.txt"));
  EXPECT_TRUE(files["contig.txt"]->DeleteMark());  // contiguous: read as one run
  EXPECT_EQ(files["contig.txt"]->PerRecoverSuccess(), NSDeletedFileModel::kNoRecoverability);
  EXPECT_FALSE(files.count("empty.txt"));
}

TEST(ExFATScan, RootWithoutItsHeaderYieldsNothing) {
  ExFatImage image = WalkImage();
  Entry bitmapFirst{};
  bitmapFirst[0] = 0x81;
  image.PutEntries(2, 0, {bitmapFirst});  // the label is gone
  ScanExFAT scanner;
  RecordingDelegate d;
  scanner.setDelegate(&d);
  scanner.scan(image.Save("noheader.img"), "/mnt/", "/mnt/");
  EXPECT_TRUE(d.files.empty());
  EXPECT_EQ(d.completes, 1);
}

TEST(ExFATScan, StopAndOpenFailureEndAsTheDelegateExpects) {
  const std::string path = WalkImage().Save("walk.img");
  ScanExFAT scanner;
  RecordingDelegate stopped;
  scanner.setDelegate(&stopped);
  scanner.setIsStop(true);
  scanner.scan(path, "/mnt/", "/mnt/");
  scanner.formattedScan(path, "/mnt/");
  EXPECT_TRUE(stopped.files.empty());
  EXPECT_EQ(stopped.completes, 2);

  ScanExFAT other;
  RecordingDelegate failed;
  other.setDelegate(&failed);
  other.scan("/nonexistent.img", "/mnt/", "/mnt/");
  other.formattedScan("/nonexistent.img", "/mnt/");
  EXPECT_EQ(failed.failures, 2);
  EXPECT_EQ(failed.completes, 0);
  EXPECT_EQ(failed.failure, std::optional<std::string>("无法访问磁盘"));
}

TEST(ExFATScan, NestingDeeperThanTheLimitEndsTheWalk) {
  const uint32_t levels = ScanExFAT::kMaxDepth + 50;
  ExFatImage image(levels + 8);
  // Folder k lives in cluster 3 + k and holds a deleted file and folder k + 1.
  image.PutEntries(2, 3, MakeFileSet(Layout(u"d", 3, kCs, 0x03, false, true)));
  for (uint32_t k = 0; k < levels; ++k) {
    image.PutEntries(3 + k, 0, MakeFileSet(Layout(u"f.txt", 2, 10, 0x03, true)));
    image.PutEntries(3 + k, 3, MakeFileSet(Layout(u"d", 4 + k, kCs, 0x03, false, true)));
  }
  ScanExFAT scanner;
  RecordingDelegate d;
  scanner.setDelegate(&d);
  scanner.scan(image.Save("deep.img"), "/", "/");
  EXPECT_EQ(d.completes, 1);
  EXPECT_EQ(d.files.size(), ScanExFAT::kMaxDepth);
}

// A reformatted volume: a new empty root at cluster 2 and the old folders elsewhere.
ExFatImage FormattedImage() {
  ExFatImage image(96);
  // Old folder whose entry is lost: its cluster 10 holds a file and a sub-folder.
  image.PutEntries(10, 0, MakeFileSet(Layout(u"orphan.txt", 60, 700, 0x03, false)));
  image.PutEntries(10, 3, MakeFileSet(Layout(u"Sub", 12, kCs, 0x03, false, true)));
  image.PutEntries(12, 0, MakeFileSet(Layout(u"inner.txt", 61, 10, 0x01, true)));
  // A folder whose entry lies in a later cluster (20) than its own cluster (15).
  image.PutEntries(15, 0, MakeFileSet(Layout(u"early.txt", 62, 10, 0x03, false)));
  image.PutEntries(20, 0, MakeFileSet(Layout(u"Late", 15, kCs, 0x03, false, true)));
  // Stray bytes whose last "entry" claims five more: they must not hide cluster 25's set.
  Entry stray{};
  stray[0] = 0x27;
  stray[1] = 5;
  image.PutEntries(24, 15, {stray});
  image.PutEntries(25, 0, MakeFileSet(Layout(u"behind-stray.txt", 63, 10, 0x03, true)));
  // A file set in the very last cluster of the heap.
  image.PutEntries(97, 0, MakeFileSet(Layout(u"last.txt", 64, 10, 0x03, true)));
  return image;
}

TEST(ExFATScan, FormattedSweepFindsOldFoldersOnceWithTheirPaths) {
  const std::string path = FormattedImage().Save("formatted.img");
  ScanExFAT scanner;
  RecordingDelegate d;
  scanner.setDelegate(&d);
  scanner.formattedScan(path, "/mnt/usb/");
  EXPECT_EQ(d.completes, 1);
  auto files = d.byName();
  ASSERT_TRUE(files.count("orphan.txt"));
  EXPECT_EQ(files["orphan.txt"]->Path(), "/mnt/usb/");  // met by the sweep itself
  EXPECT_TRUE(files["orphan.txt"]->DeleteMark());
  ASSERT_TRUE(files.count("inner.txt"));
  EXPECT_EQ(files["inner.txt"]->Path(), "/mnt/usb/Sub/");  // met inside a folder the sweep walked
  EXPECT_TRUE(files.count("behind-stray.txt"));
  EXPECT_TRUE(files.count("last.txt"));
  for (const char* name : {"orphan.txt", "inner.txt", "early.txt", "behind-stray.txt", "last.txt"})
    EXPECT_EQ(d.count(name), 1u) << name;

  // Progress: cluster number against the cluster count, once per readable cluster.
  ASSERT_FALSE(d.progress.empty());
  EXPECT_EQ(d.progress.front().current, 2u);
  EXPECT_EQ(d.progress.front().end, 96u);
}

TEST(ExFATScan, TwoFormattedScansByOneScannerGiveTheSameList) {
  const std::string path = FormattedImage().Save("formatted.img");
  ScanExFAT scanner;
  RecordingDelegate first, second;
  scanner.setDelegate(&first);
  scanner.formattedScan(path, "/mnt/usb/");
  scanner.setDelegate(&second);
  scanner.formattedScan(path, "/mnt/usb/");
  EXPECT_FALSE(first.files.empty());
  EXPECT_EQ(first.lines(), second.lines());
}

}  // namespace
