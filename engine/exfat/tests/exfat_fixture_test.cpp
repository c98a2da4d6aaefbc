// ScanExFAT and the exFAT reader on the volumes made by mkfs.exfat and exfat-fuse.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "engine/volumes/NSFileRecovery.h"
#include "engine/exfat/ScanExFAT.h"
#include "exfat_image_support.h"

using namespace tovrel;
using namespace tovrel::test;

namespace {

const std::string kRoot = "/Volumes/Tovrel/";

class ListDelegate : public NSScanDelegate {
 public:
  void ScanDeleteFileData(NSDeletedFileModelPtr file) override { files.push_back(file); }
  void ScanDeepFileData(NSDeepScanFileModelPtr) override {}
  void ScanProgress(uint64_t, uint64_t, const std::optional<std::string>&) override {}
  void ScanComplete() override { ++completes; }
  void ScanFailure(const std::optional<std::string>&) override { ++failures; }

  // Records by full path (folder + name); a name found twice is a test failure.
  std::map<std::string, NSDeletedFileModelPtr> byPath() const {
    std::map<std::string, NSDeletedFileModelPtr> out;
    for (const auto& f : files) {
      const std::string key = f->Path() + f->FileName();
      EXPECT_FALSE(out.count(key)) << "reported twice: " << key;
      out[key] = f;
    }
    return out;
  }
  std::vector<NSDeletedFileModelPtr> files;
  int completes = 0, failures = 0;
};

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}
std::string Leaf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// exfat-fuse stores the modification time as local time; the images were made in UTC.
// Seconds are not shown.
std::string ExpectedTime(int64_t mtime) {
  const time_t t = time_t(mtime);
  struct tm parts {};
  gmtime_r(&t, &parts);
  char text[64];
  std::snprintf(text, sizeof(text), "%d-%.2d-%.2d %.2d:%.2d:00", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min);
  return text;
}

// Saves a record through the recovery dispatcher; returns the MD5 of the saved file.
std::string Recover(const std::string& image, const NSDeletedFileModelPtr& record, uint64_t mode,
                    std::optional<std::string>* error = nullptr) {
  static int counter = 0;
  const std::string target = ScratchDir() + "/saved-" + std::to_string(counter++);
  NSFileRecovery recovery;
  std::optional<std::string> result = std::string("no completion");
  recovery.SaveDeleteFile(record, target, image, kRoot, "exfat", "", mode, nullptr,
                          [&](const std::optional<std::string>& e) { result = e; });
  if (error) *error = result;
  return result ? std::string() : FileMd5(target);
}

TEST(ExFATFixture, DeletedFileScanListsAndRecoversTheDeletedFiles) {
  const std::string image = FixtureImage("exfat");
  ScanExFAT scanner;
  ListDelegate d;
  scanner.setDelegate(&d);
  scanner.scan(image, kRoot, kRoot);
  ASSERT_EQ(d.completes, 1);
  const auto found = d.byPath();

  int checked = 0;
  for (const FixtureEntry& e : FixtureManifest("exfat")) {
    const std::string key = kRoot + e.path;
    if (e.state == "live") {
      EXPECT_FALSE(found.count(key)) << "live file listed: " << e.path;
      continue;
    }
    if (e.state != "deleted") continue;  // overwritten ones may or may not keep their entry
    ASSERT_TRUE(found.count(key)) << "deleted file not listed: " << e.path;
    const auto& r = found.at(key);
    EXPECT_EQ(r->FileName(), Leaf(e.path));
    EXPECT_EQ(r->Path(), kRoot + Folder(e.path));
    EXPECT_EQ(r->FileSize(), e.size) << e.path;
    EXPECT_EQ(r->WriteTime(), ExpectedTime(e.mtime)) << e.path;
    EXPECT_TRUE(r->DeleteMark()) << e.path;
    if (e.hasNote("fragmented")) {
      // Used a FAT chain: a percentage. exfat-fuse cleared the chain, so the data is read
      // from the free clusters after its first one, passing over the file written
      // behind its first run: a guess, shown as the run's share of free clusters.
      EXPECT_LT(r->PerRecoverSuccess(), 99) << e.path;
      EXPECT_GT(r->PerRecoverSuccess(), 0) << e.path;
      EXPECT_EQ(Recover(image, r, 1), e.md5) << e.path;
      continue;
    }
    EXPECT_EQ(r->PerRecoverSuccess(), NSDeletedFileModel::kNoRecoverability) << e.path;
    EXPECT_EQ(Recover(image, r, 1), e.md5) << e.path;
    ++checked;
  }
  EXPECT_EQ(checked, 7);
}

TEST(ExFATFixture, FilesInUseRecoverAlongTheirChainsOrRuns) {
  const std::string image = FixtureImage("exfat");
  ScanExFAT scanner;
  ListDelegate d;
  scanner.setDelegate(&d);
  scanner.setIsScanNoDelete(true);
  scanner.scan(image, kRoot, kRoot);
  const auto found = d.byPath();
  int fragmented = 0;
  for (const FixtureEntry& e : FixtureManifest("exfat")) {
    if (e.state != "live" || e.size == 0) continue;
    const std::string key = kRoot + e.path;
    ASSERT_TRUE(found.count(key)) << e.path;
    const auto& r = found.at(key);
    if (e.hasNote("fragmented")) {
      ++fragmented;
      EXPECT_FALSE(r->DeleteMark()) << e.path;  // a FAT chain
      EXPECT_EQ(r->PerRecoverSuccess(), 100) << e.path;
    }
    EXPECT_EQ(Recover(image, r, 1), e.md5) << e.path;
  }
  EXPECT_EQ(fragmented, 2);
}

TEST(ExFATFixture, FormattedScanFindsTheEarlierFilesTwiceAlike) {
  const std::string image = FixtureImage("exfat-formatted");
  ScanExFAT scanner;
  ListDelegate first, second;
  scanner.setDelegate(&first);
  scanner.formattedScan(image, kRoot);
  scanner.setDelegate(&second);
  scanner.formattedScan(image, kRoot);
  ASSERT_EQ(first.completes, 1);
  ASSERT_EQ(second.completes, 1);
  std::vector<std::string> a, b;
  for (const auto& f : first.files) a.push_back(f->JsonData());
  for (const auto& f : second.files) b.push_back(f->JsonData());
  EXPECT_EQ(a, b);

  std::map<std::string, NSDeletedFileModelPtr> byName;
  for (const auto& f : first.files) {
    EXPECT_FALSE(byName.count(f->FileName())) << "reported twice: " << f->FileName();
    byName[f->FileName()] = f;
  }
  int recovered = 0;
  for (const FixtureEntry& e : FixtureManifest("exfat-formatted")) {
    // The new root folder took the old root's cluster: files of the old root are gone
    // with their entries. Everything in a folder is found.
    if (e.path.find('/') == std::string::npos) continue;
    ASSERT_TRUE(byName.count(Leaf(e.path))) << e.path;
    const auto& r = byName.at(Leaf(e.path));
    EXPECT_EQ(r->FileSize(), e.size) << e.path;
    EXPECT_EQ(r->WriteTime(), ExpectedTime(e.mtime)) << e.path;
    // The path ends with the folders whose entries survived.
    const std::string path = r->Path();
    ASSERT_GE(path.size(), kRoot.size());
    EXPECT_EQ(path.compare(0, kRoot.size(), kRoot), 0);
    const std::string rest = path.substr(kRoot.size());
    EXPECT_EQ(Folder(e.path).compare(Folder(e.path).size() - rest.size(), rest.size(), rest), 0) << e.path;
    if (e.hasNote("fragmented")) continue;  // the new FAT holds no chain for them
    EXPECT_EQ(Recover(image, r, 2), e.md5) << e.path;
    ++recovered;
  }
  EXPECT_EQ(recovered, 17);
}

}  // namespace
