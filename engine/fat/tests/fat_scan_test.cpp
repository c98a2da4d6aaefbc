// FAT16 and FAT32 scans over the fixture images made by mkfs.vfat and mtools: every
// deleted file of the manifest is listed and recovered; the quick-formatted copies give
// their earlier files back under "LostDir" folders; damaged folders end the walk.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <set>

#include "Fixtures.h"
#include "engine/volumes/NSFileRecovery.h"
#include "engine/fat/NSRecoverFileFAT.h"
#include "engine/fat/ScanFAT.h"
#include "fat_image_support.h"

namespace tovrel {
namespace {

using namespace fattest;

struct Flavour {
  const char* image;
  bool fat32;
};
const Flavour kFlavours[] = {{"fat16", false}, {"fat32", true}};

std::string DirOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
std::string BaseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Folder text of the deleted-file scan with the mount folder "/": FAT16 starts its
// root table walk at the mount folder + "/".
std::string DeletedScanFolder(bool fat32, const std::string& dir) {
  const std::string root = fat32 ? "/" : "//";
  return dir.empty() ? root : root + dir + "/";
}

std::string MinuteText(int64_t seconds) {
  const time_t t = time_t(seconds);
  struct tm parts {};
  gmtime_r(&t, &parts);  // the images were made with TZ=UTC
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:00", &parts);
  return text;
}

std::unique_ptr<NSRecoverFileFATBase> Reader(bool fat32) {
  if (fat32) return std::make_unique<NSRecoverFileFAT32>();
  return std::make_unique<NSRecoverFileFAT16>();
}

std::string VolumeType(bool fat32) { return fat32 ? "MS-DOS (FAT32)" : "MS-DOS (FAT16)"; }

// Recovers a record through the dispatcher into a new file; its MD5, or the error.
std::string RecoverMd5(bool fat32, const NSDeletedFileModelPtr& file, const std::string& image, uint64_t mode,
                       std::string* error = nullptr) {
  const std::string target = ScratchDir() + "/out";
  NSFileRecovery recovery;
  std::optional<std::string> result = std::string("not called");
  recovery.SaveDeleteFile(file, target, image, "/", "msdos", VolumeType(fat32), mode, nullptr,
                          [&](const std::optional<std::string>& e) { result = e; });
  if (error) *error = result.value_or("");
  return result ? std::string() : FileMd5(target);
}

Recorder Scan(bool fat32, const std::string& image, bool formatted, bool all = false) {
  std::unique_ptr<CVolumeScanner> scanner = fat32 ? MakeScanFAT32() : MakeScanFAT16();
  Recorder r;
  scanner->setDelegate(&r);
  scanner->setIsScanNoDelete(all);
  if (formatted) scanner->formattedScan(image, "/");
  else scanner->scan(image, "/", "/");
  return r;
}

class FatFixtureScan : public ::testing::TestWithParam<Flavour> {};

TEST_P(FatFixtureScan, DeletedFilesAreListedAndRecovered) {
  const Flavour f = GetParam();
  const std::string image = FixtureImage(f.image);
  const Recorder r = Scan(f.fat32, image, false);
  ASSERT_EQ(r.completes, 1);
  ASSERT_EQ(r.failures, 0);
  for (const auto& file : r.files) EXPECT_TRUE(file->DeleteMark()) << file->FileName() << ": only deleted files";

  int recovered = 0, fragmented = 0;
  for (const FixtureEntry& e : FixtureManifest(f.image)) {
    if (e.state != "deleted") continue;
    SCOPED_TRACE(e.path);
    const std::string folder = DeletedScanFolder(f.fat32, DirOf(e.path));
    const std::string name = BaseOf(e.path);
    // A name that fits 8.3 in one letter case has no long entries: its short name is
    // shown in that case, with the deleted mark as '_'.
    auto found = r.Find(folder + name);
    if (!found) found = r.Find(folder + "_" + name.substr(1));
    ASSERT_NE(found, nullptr) << "not listed";
    EXPECT_EQ(found->FileSize(), e.size);
    EXPECT_EQ(found->WriteTime(), MinuteText(e.mtime));
    EXPECT_EQ(found->FileRecord(), 0u);

    // The FAT keeps no chain for a deleted file: it is read from the free clusters after
    // its first one, passing over those in use, so the fragmented file (written into
    // a freed hole and on past the live file behind it) comes back whole as well. That
    // passing over is a guess: its figure is the run's share of free clusters.
    const std::string md5 = RecoverMd5(f.fat32, found, image, 1);
    EXPECT_EQ(md5, e.md5);
    if (e.hasNote("fragmented")) EXPECT_LT(found->PerRecoverSuccess(), 99);
    else EXPECT_GE(found->PerRecoverSuccess(), 99);
    ++(e.hasNote("fragmented") ? fragmented : recovered);
  }
  EXPECT_GE(recovered, 7);
  EXPECT_EQ(fragmented, 1);
}

// With files in use listed too, each is read along its FAT chain: the fragmented live
// file comes back whole.
TEST_P(FatFixtureScan, FilesInUseFollowTheirChains) {
  const Flavour f = GetParam();
  const std::string image = FixtureImage(f.image);
  const Recorder r = Scan(f.fat32, image, false, true);
  ASSERT_EQ(r.completes, 1);
  int checked = 0;
  for (const FixtureEntry& e : FixtureManifest(f.image)) {
    if (e.state != "live" || e.size == 0) continue;
    SCOPED_TRACE(e.path);
    const std::string folder = DeletedScanFolder(f.fat32, DirOf(e.path));
    auto found = r.Find(folder + BaseOf(e.path));
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(found->DeleteMark());
    EXPECT_EQ(found->PerRecoverSuccess(), 100);
    EXPECT_EQ(RecoverMd5(f.fat32, found, image, 1), e.md5);
    ++checked;
  }
  EXPECT_GE(checked, 10);
}

// Formatted scan of the quick-formatted copy: the files of every folder below the root
// come back under "LostDir<n>/", with the sub-folders of one old top folder nested in
// the same "LostDir<n>/"; intact ones recover MD5-identical.
TEST_P(FatFixtureScan, FormattedScanFindsEarlierFilesUnderLostDir) {
  const Flavour f = GetParam();
  const std::string name = std::string(f.image) + "-formatted";
  const std::string image = FixtureImage(name);
  const Recorder r = Scan(f.fat32, image, true);
  ASSERT_EQ(r.completes, 1);
  ASSERT_EQ(r.failures, 0);
  for (const auto& file : r.files) {
    EXPECT_EQ(file->Path().rfind("/LostDir", 0), 0u) << file->Path();
    EXPECT_EQ(file->PerRecoverSuccess(), NSDeletedFileModel::kNoRecoverability);
  }

  std::map<std::string, std::string> lostDirOfTop;  // old top folder -> "LostDir<n>"
  int recovered = 0;
  for (const FixtureEntry& e : FixtureManifest(name)) {
    const std::string dir = DirOf(e.path);
    if (e.state != "previous" || dir.empty()) continue;  // the old root folder was rewritten
    SCOPED_TRACE(e.path);
    const std::string top = dir.substr(0, dir.find('/'));
    const std::string below = dir.size() > top.size() ? dir.substr(top.size() + 1) + "/" : "";
    NSDeletedFileModelPtr found;
    for (const auto& file : r.files) {
      const std::string& path = file->Path();
      const bool nameMatches = file->FileName() == BaseOf(e.path);
      if (nameMatches && file->FileSize() == e.size && path.size() >= below.size() &&
          path.compare(path.size() - below.size(), below.size(), below) == 0)
        found = file;
    }
    ASSERT_NE(found, nullptr) << "not listed";
    const std::string lostDir = found->Path().substr(1, found->Path().find('/', 1) - 1);
    EXPECT_EQ(found->Path(), "/" + lostDir + "/" + below);
    auto [it, fresh] = lostDirOfTop.emplace(top, lostDir);
    EXPECT_EQ(it->second, lostDir) << "one old top folder, one LostDir";

    const std::string md5 = RecoverMd5(f.fat32, found, image, 2);
    if (e.hasNote("fragmented") || e.hasNote("overwritten")) continue;
    EXPECT_EQ(md5, e.md5);
    ++recovered;
  }
  EXPECT_GE(recovered, 15);
  std::set<std::string> distinct;
  for (auto& [top, dir] : lostDirOfTop) distinct.insert(dir);
  EXPECT_EQ(distinct.size(), lostDirOfTop.size()) << "different old top folders, different LostDirs";
}

TEST_P(FatFixtureScan, StopEndsEveryScanWithOneComplete) {
  const Flavour f = GetParam();
  for (const std::string name : {std::string(f.image), std::string(f.image) + "-formatted"}) {
    const bool formatted = name.find("formatted") != std::string::npos;
    std::unique_ptr<CVolumeScanner> scanner = f.fat32 ? MakeScanFAT32() : MakeScanFAT16();
    struct Stopper : Recorder {
      CVolumeScanner* scanner = nullptr;
      void ScanDeleteFileData(NSDeletedFileModelPtr file) override {
        Recorder::ScanDeleteFileData(std::move(file));
        scanner->setIsStop(true);
      }
    } r;
    r.scanner = scanner.get();
    scanner->setDelegate(&r);
    if (formatted) scanner->formattedScan(FixtureImage(name), "/");
    else scanner->scan(FixtureImage(name), "/", "/");
    EXPECT_EQ(r.completes, 1) << name;
    EXPECT_EQ(r.files.size(), 1u) << name;

    // Stopped before it starts: still one ScanComplete and nothing else.
    Recorder again;
    scanner->setDelegate(&again);
    if (formatted) scanner->formattedScan(FixtureImage(name), "/");
    else scanner->scan(FixtureImage(name), "/", "/");
    EXPECT_EQ(again.completes, 1);
    EXPECT_TRUE(again.files.empty());
  }
}

TEST_P(FatFixtureScan, VolumeThatDoesNotOpenSendsOnlyTheFailure) {
  const Flavour f = GetParam();
  // The other FAT type's image is refused like a missing device.
  for (const std::string source : {std::string("/nonexistent/image"), FixtureImage(f.fat32 ? "fat16" : "fat32")}) {
    for (bool formatted : {false, true}) {
      const Recorder r = Scan(f.fat32, source, formatted);
      EXPECT_EQ(r.failures, 1);
      EXPECT_EQ(r.failure.value_or(""), kScanFailureNoAccess);
      EXPECT_EQ(r.completes, 0);
      EXPECT_TRUE(r.files.empty());
    }
  }
}

// A start folder below the mount folder limits the walk to that folder.
TEST_P(FatFixtureScan, StartFolderLimitsTheWalk) {
  const Flavour f = GetParam();
  const std::string mount = ScratchDir() + "/";
  std::filesystem::create_directories(mount + "Docs/Work");
  std::unique_ptr<CVolumeScanner> scanner = f.fat32 ? MakeScanFAT32() : MakeScanFAT16();
  Recorder r;
  scanner->setDelegate(&r);
  scanner->scan(FixtureImage(f.image), mount + "Docs/Work", mount);
  ASSERT_EQ(r.completes, 1);
  ASSERT_FALSE(r.files.empty());
  for (const auto& file : r.files) EXPECT_EQ(file->Path().rfind(mount + "Docs/Work/", 0), 0u) << file->Path();
  EXPECT_NE(r.Find(mount + "Docs/Work/2024/Minutes of the annual general assembly held in March 2024.txt"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatFixtureScan, ::testing::ValuesIn(kFlavours),
                         [](const auto& info) { return std::string(info.param.image); });

// ------------------------------------------------------------ damaged folders

struct Folders {
  uint32_t docs, work, year;
  uint64_t yearEntry;  // image offset of the "2024" entry in Work
};

Folders Locate(bool fat32, const std::string& image) {
  auto v = OpenFATVolume(fat32 ? FATType::FAT32 : FATType::FAT16, image, L"/");
  Folders out{};
  out.docs = v->GetClusterIndexFromPath(L"/Docs");
  out.work = v->GetClusterIndexFromPath(L"/Docs/Work");
  out.year = v->GetClusterIndexFromPath(L"/Docs/Work/2024");
  out.yearEntry = FindEntry(*v, out.work, "2024       ").value_or(0);
  return out;
}

void PointEntryAt(const std::string& image, uint64_t entry, uint32_t cluster) {
  PatchU16(image, entry + 20, uint16_t(cluster >> 16));
  PatchU16(image, entry + 26, uint16_t(cluster));
}

// A folder entry that points back at an ancestor (or at its own folder) ends the walk
// there: the scan completes, everything outside that branch is still reported, and
// nothing is reported twice.
TEST_P(FatFixtureScan, FolderPointingAtItsAncestorEndsTheWalk) {
  const Flavour f = GetParam();
  const std::string minutes = "Docs/Work/2024/Minutes of the annual general assembly held in March 2024.txt";
  for (const char* target : {"docs", "work"}) {
    SCOPED_TRACE(target);
    const std::string image = CopyFixture(f.image);
    const Folders folders = Locate(f.fat32, image);
    ASSERT_NE(folders.yearEntry, 0u);
    PointEntryAt(image, folders.yearEntry, std::string(target) == "docs" ? folders.docs : folders.work);
    for (bool all : {false, true}) {
      const Recorder r = Scan(f.fat32, image, false, all);
      EXPECT_EQ(r.completes, 1);
      EXPECT_EQ(r.Find(DeletedScanFolder(f.fat32, "Docs/Work/2024") + BaseOf(minutes)), nullptr);
      EXPECT_NE(r.Find(DeletedScanFolder(f.fat32, "OldFolder") + "_hoto.jpg"), nullptr);
      std::set<std::string> seen;
      for (const auto& file : r.files) EXPECT_TRUE(seen.insert(file->Path() + file->FileName()).second);
    }
  }
}

// In the formatted scan a ".." cycle between two folders ends the climb.
TEST_P(FatFixtureScan, ParentCycleEndsTheLostFolderClimb) {
  const Flavour f = GetParam();
  const std::string image = CopyFixture(std::string(f.image) + "-formatted");
  const Folders folders = Locate(f.fat32, CopyFixture(f.image));
  // Work's ".." names 2024, and 2024 lists Work as its sub-folder Q1: 2024 <-> Work.
  auto v = OpenFATVolume(f.fat32 ? FATType::FAT32 : FATType::FAT16, image, L"/");
  const uint64_t workFirst = ClusterOffset(*v, folders.work);
  auto dot = ReadBytes(image, workFirst, 2);
  ASSERT_EQ(dot[0], '.') << "the old folder clusters survive the quick format";
  PointEntryAt(image, workFirst + 32, folders.year);
  auto q1 = FindEntry(*v, folders.year, "Q1         ");
  ASSERT_TRUE(q1.has_value());
  PointEntryAt(image, *q1, folders.work);
  const Recorder r = Scan(f.fat32, image, true);
  EXPECT_EQ(r.completes, 1);
  EXPECT_FALSE(r.files.empty());
}

struct DamageCase {
  const char* name;
  // Applies the damage to a copy of the image, given the located folders.
  void (*apply)(const std::string& image, CFATVolumeBase& v, const Folders& folders);
};

void SetFatEntry(const std::string& image, CFATVolumeBase& v, uint32_t cluster, uint32_t value) {
  const uint64_t at = v.m_FatOffset + uint64_t(cluster) * (v.Is32() ? 4 : 2);
  if (v.Is32()) PatchU32(image, at, value);
  else PatchU16(image, at, uint16_t(value));
}

// budget.txt in Work: deleted in the image, in use in the formatted copy.
uint64_t BudgetEntry(CFATVolumeBase& v, const Folders& f) {
  auto e = FindEntry(v, f.work, "\xE5UDGET  TXT");
  if (!e) e = FindEntry(v, f.work, "BUDGET  TXT");
  if (!e) throw std::runtime_error("no budget.txt entry");
  return *e;
}

const DamageCase kDamage[] = {
    {"folder_chain_points_at_itself", [](auto& img, auto& v, auto& f) { SetFatEntry(img, v, f.work, f.work); }},
    {"folder_chain_loops_through_two", [](auto& img, auto& v, auto& f) {
       SetFatEntry(img, v, f.work, f.year);
       SetFatEntry(img, v, f.year, f.work);
     }},
    {"folder_entry_beyond_the_volume", [](auto& img, auto& v, auto& f) { PointEntryAt(img, f.yearEntry, 0x0FFFFF00); }},
    {"folder_entry_at_cluster_zero", [](auto& img, auto& v, auto& f) { PointEntryAt(img, f.yearEntry, 0); }},
    {"folder_entry_at_cluster_one", [](auto& img, auto& v, auto& f) { PointEntryAt(img, f.yearEntry, 1); }},
    {"file_size_maximum", [](auto& img, auto& v, auto& f) { PatchU32(img, BudgetEntry(v, f) + 28, 0xFFFFFFFF); }},
    {"file_cluster_maximum", [](auto& img, auto& v, auto& f) { PointEntryAt(img, BudgetEntry(v, f), 0xFFFFFFFF); }},
    {"long_names_without_end", [](auto& img, auto& v, auto& f) {
       // Every entry of Work's first cluster turned into a long-name entry.
       const uint64_t first = ClusterOffset(v, f.work);
       for (uint32_t i = 2; i < v.m_ClusterSize / 32; ++i) Patch(img, first + i * 32 + 11, {0x0F});
     }},
    {"folder_cluster_filled_with_ff", [](auto& img, auto& v, auto& f) {
       Patch(img, ClusterOffset(v, f.year), std::vector<uint8_t>(v.m_ClusterSize, 0xFF));
     }},
    {"fat_filled_with_ff", [](auto& img, auto& v, auto& f) {
       Patch(img, v.m_FatOffset, std::vector<uint8_t>(v.m_SectorsPerFat * v.m_SectorSize, 0xFF));
     }},
    {"fat_filled_with_zero", [](auto& img, auto& v, auto& f) {
       Patch(img, v.m_FatOffset, std::vector<uint8_t>(v.m_SectorsPerFat * v.m_SectorSize, 0x00));
     }},
};

class FatDamageTable : public ::testing::TestWithParam<std::tuple<Flavour, DamageCase>> {};

// Each damage leaves both scans and the recovery of every listed file ending cleanly.
TEST_P(FatDamageTable, ScansAndReadsEndCleanly) {
  const auto& [f, damage] = GetParam();
  for (const std::string name : {std::string(f.image), std::string(f.image) + "-formatted"}) {
    SCOPED_TRACE(name);
    const std::string image = CopyFixture(name);
    const Folders folders = Locate(f.fat32, CopyFixture(f.image));
    ASSERT_NE(folders.yearEntry, 0u);
    {
      auto v = OpenFATVolume(f.fat32 ? FATType::FAT32 : FATType::FAT16, image, L"/");
      ASSERT_TRUE(v->m_bOpened);
      damage.apply(image, *v, folders);
    }
    for (bool formatted : {false, true}) {
      for (bool all : {false, true}) {
        const Recorder r = Scan(f.fat32, image, formatted, all);
        EXPECT_EQ(r.completes, 1);
        EXPECT_EQ(r.failures, 0);
        size_t read = 0;
        for (const auto& file : r.files) {
          if (file->FileSize() > (1u << 20)) continue;
          auto data = Reader(f.fat32)->GetData(file, image, "/", formatted ? 2 : 1, 0);
          if (data) EXPECT_EQ(data->size(), file->FileSize());
          if (++read == 20) break;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fat, FatDamageTable, ::testing::Combine(::testing::ValuesIn(kFlavours), ::testing::ValuesIn(kDamage)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).image) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace tovrel

namespace tovrel {
namespace {

using namespace fattest;

// A deleted FAT32 folder entry of non-zero size whose high word was cleared: the
// clusters low word, low word + 0x10000, ... are tried until one starts as that folder.
TEST(FatClusterSearch, ClearedHighWordIsFoundByTryingEachHighWord) {
  const std::string image = CopyFixture("fat32");
  CFAT32Volume v(image, L"/");
  ASSERT_TRUE(v.m_bOpened);
  // The lookup also goes through deleted entries.
  const uint32_t folder = v.GetClusterIndexFromPath(L"/OldFolder");
  ASSERT_NE(folder, kFATClusterNone);
  std::optional<uint64_t> entry;
  std::vector<uint32_t> rootChain;
  ASSERT_TRUE(v.GetFileClusterList(v.m_RootCluster, rootChain, 0));
  for (uint32_t c : rootChain) {
    const auto bytes = ReadBytes(image, ClusterOffset(v, c), v.m_ClusterSize);
    for (size_t i = 0; i + 32 <= bytes.size() && !entry; i += 32)
      if (bytes[i] == 0xE5 && bytes[i + 11] == 0x10 && (bytes[i + 26] | bytes[i + 27] << 8) == int(folder & 0xFFFF))
        entry = ClusterOffset(v, c) + i;
  }
  ASSERT_TRUE(entry.has_value());

  // Move the folder's first cluster to low + 0x10000, low being a free, empty cluster.
  const uint32_t low = v.m_TotalClusters - 0x10000 - 10;
  const uint32_t moved = low + 0x10000;
  uint32_t fat = 1;
  ASSERT_TRUE(v.ReadFAT(low, fat));
  ASSERT_EQ(fat, 0u);
  ASSERT_EQ(ReadBytes(image, ClusterOffset(v, low), 512), std::vector<uint8_t>(512, 0));
  auto content = ReadBytes(image, ClusterOffset(v, folder), 512);
  Patch(image, ClusterOffset(v, moved), content);
  PatchU16(image, ClusterOffset(v, moved) + 20, uint16_t(moved >> 16));  // its "." entry
  PatchU16(image, ClusterOffset(v, moved) + 26, uint16_t(moved));
  PatchU16(image, *entry + 20, 0);                                       // high word cleared
  PatchU16(image, *entry + 26, uint16_t(low));
  PatchU32(image, *entry + 28, 1);                                       // non-zero size

  auto scanner = MakeScanFAT32();
  Recorder r;
  scanner->setDelegate(&r);
  scanner->scan(image, "/", "/");
  EXPECT_EQ(r.completes, 1);
  EXPECT_NE(r.Find("/OldFolder/_hoto.jpg"), nullptr);
  EXPECT_NE(r.Find("/OldFolder/Sub/_nner.txt"), nullptr);
}

}  // namespace
}  // namespace tovrel
