// NTFS deleted-file and formatted scans and the NTFS file reader on real images.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "Fixtures.h"
#include "engine/disk/JsonText.h"
#include "engine/volumes/NSFileRecovery.h"
#include "engine/ntfs/NSRecoverFileNTFS.h"
#include "engine/ntfs/ScanNTFS.h"
#include "engine/disk/TextConvert.h"
#include "Steps.h"
#include "engine/ntfs/tests/ntfs_support.h"

using namespace tovrel;
using ntfs_test::ByPath;
using ntfs_test::RecordingDelegate;
using ntfs_test::Save;
using ntfs_test::SplitPath;

namespace {

// Records reused by files written after the deletions: their deleted files are gone
// from the MFT ("Temp/new1.txt" and "Temp/new2.txt" took them).
const std::set<std::string> kRecordReused = {"notes.txt", "Pictures/sunset.jpg"};

// The parameter is a fixture name, which picks both the image and the manifest that describes it.
// TearDown also runs after a failed ASSERT has left the test body early, so the recovered files
// don't pile up.
class NtfsDeletedScan : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { dir = ntfs_test::ScratchDir("scan"); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

// The image is scanned once and its results are indexed by path; the manifest then drives the
// checks. Entries whose record is still in the MFT must be listed with the right metadata, and
// those in state "deleted" are also saved and compared by MD5.
TEST_P(NtfsDeletedScan, ListsEveryDeletedFileAndRecoversItIntact) {
  const std::string image = FixtureImage(GetParam());
  const std::string root = "/Volumes/DATA/";
  ScanNTFS scanner;
  RecordingDelegate delegate;
  scanner.setDelegate(&delegate);
  scanner.scan(image, root, root);
  ASSERT_EQ(delegate.completes, 1);
  ASSERT_EQ(delegate.failures, 0);
  EXPECT_EQ(scanner.FindFileCount(), delegate.files.size());

  // Progress runs over records 16 .. count-1 as (n - 15) of (count - 16).
  ASSERT_FALSE(delegate.progress.empty());
  // Opens the same image a second time, independently of the scanner, so that the record count
  // used below doesn't come from the code under test.
  CNTFSVolume volume(image.c_str(), L"/");
  const uint64_t count = volume.GetRecordsCount();
  EXPECT_EQ(scanner.FileRecordCount(), count);
  for (const auto& p : delegate.progress) {
    // With 100 records, for example, record 16 reports 1 of 84 and record 99 reports 84 of 84.
    // Zero never appears as a position, and the end stays the same throughout the scan.
    EXPECT_EQ(p.end, count - 16);
    EXPECT_GE(p.current, 1u);
    EXPECT_LE(p.current, count - 16);
  }

  const auto found = ByPath(delegate.files, root);
  int checked = 0;
  for (const FixtureEntry& e : FixtureManifest(GetParam())) {
    // Two kinds of entry leave the loop here: those that were not deleted, and deleted ones whose
    // MFT record now describes another file, so nothing is left to find under the old path.
    if (!e.isDeleted() || kRecordReused.count(e.path)) {
      // Live files are not reported by a plain deleted-file scan.
      if (e.state == "live") {
        EXPECT_EQ(found.count(e.path), 0u) << e.path;
      }
      continue;
    }
    SCOPED_TRACE(e.path);
    auto it = found.find(e.path);
    // This must be an ASSERT: the iterator is dereferenced right after it.
    ASSERT_NE(it, found.end());
    const auto& model = it->second;
    // The model keeps the folder, with the root in front, apart from the file name; joining the
    // two gives the full path.
    EXPECT_EQ(model->Path(), root + SplitPath(e.path).first);
    EXPECT_EQ(model->FileName(), SplitPath(e.path).second);
    EXPECT_EQ(model->FileSize(), e.size);
    EXPECT_EQ(model->WriteTime(), getTimeFormat(e.mtime));
    EXPECT_GE(model->PerRecoverSuccess(), 0);
    EXPECT_LE(model->PerRecoverSuccess(), 100);
    // Entries that isDeleted() accepts under another state stop here: their listing is checked and
    // their percentage must lie in 0..100, but neither full recoverability nor intact content is
    // expected of them.
    if (e.state != "deleted") continue;
    EXPECT_EQ(model->PerRecoverSuccess(), 100);  // its clusters are still free
    // Numbered names keep files of the same name from different folders apart. That matters
    // because the reader refuses a target that already exists.
    const std::string out = dir + "/" + std::to_string(checked) + ".bin";
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    EXPECT_EQ(Save(image, model, out, 1, &progress), std::nullopt);
    EXPECT_EQ(ntfs_test::FileMd5(out), e.md5);
    ASSERT_FALSE(progress.empty());
    // Each progress pair is the total size followed by the bytes done, so a complete save ends
    // with both equal to the file size.
    EXPECT_EQ(progress.back(), std::make_pair(e.size, e.size));
    ++checked;
  }
  // Without a lower bound the test would also pass if the manifest matched nothing and the loop
  // checked no file at all.
  EXPECT_GE(checked, 8);
}

// The generator supplies readable names because gtest accepts no hyphen in a parameterized test
// name, as "ntfs-512" has. Names must also be unique, so a further image needs its own branch
// here.
INSTANTIATE_TEST_SUITE_P(Images, NtfsDeletedScan, ::testing::Values("ntfs", "ntfs-512"),
                         [](const auto& info) { return std::string(info.param) == "ntfs" ? "Cluster4096" : "Cluster512"; });

TEST(NtfsScan, ScanNoDeleteListsLiveFilesButNeverFolders) {
  ScanNTFS scanner;
  RecordingDelegate delegate;
  scanner.setDelegate(&delegate);
  scanner.setIsScanNoDelete(true);
  scanner.scan(FixtureImage("ntfs"), "/", "/");
  ASSERT_EQ(delegate.completes, 1);
  const auto found = ByPath(delegate.files, "/");
  for (const FixtureEntry& e : FixtureManifest("ntfs")) {
    if (e.state != "live") continue;
    // Empty files are counted as ignored, not reported.
    EXPECT_EQ(found.count(e.path), e.size ? 1u : 0u) << e.path;
  }
  // Goes over the scan's own results rather than the manifest, so an empty file that the manifest
  // doesn't mention would be caught too.
  for (const auto& [path, model] : found) EXPECT_NE(model->FileSize(), 0u) << path;
  for (const char* folder : {"Docs", "Docs/Work", "Pictures", "OldFolder"}) EXPECT_EQ(found.count(folder), 0u);
  EXPECT_GE(scanner.IgnoreFileCount(), 1u);
}

TEST(NtfsScan, ScanPathLimitsTheScanToOneFolder) {
  const std::string dir = ntfs_test::ScratchDir("limit");
  const std::string root = dir + "/";
  // The folder is created on the host under the supposed mount point, because a scan path that
  // doesn't exist there makes the scanner take the whole volume. It stays empty: the files come
  // from the image.
  std::filesystem::create_directories(root + "Docs/Work");
  ScanNTFS scanner;
  RecordingDelegate delegate;
  scanner.setDelegate(&delegate);
  scanner.scan(FixtureImage("ntfs"), root + "Docs/Work", root);
  ASSERT_EQ(delegate.completes, 1);
  std::set<std::string> names;
  for (const auto& f : delegate.files) {
    names.insert(f->FileName());
    // The 10 is the length of "Docs\Work\" (4 + 1 + 4 + 1). The root keeps its forward slashes,
    // while the folders inside the volume are joined with backslashes.
    EXPECT_EQ(f->Path().compare(0, root.size() + 10, root + "Docs\\Work\\"), 0) << f->Path();
  }
  EXPECT_EQ(names, (std::set<std::string>{"budget.txt", "fragmented-deleted.txt", "summary.txt",
                                          "Minutes of the annual general assembly held in March 2024.txt"}));

  // A scan path that does not exist scans the whole volume.
  RecordingDelegate whole;
  // A second delegate leaves the limited result untouched, so the two file counts can be compared
  // below.
  scanner.setDelegate(&whole);
  scanner.scan(FixtureImage("ntfs"), root + "Nowhere", root);
  EXPECT_GT(whole.files.size(), delegate.files.size());
  std::filesystem::remove_all(dir);
}

TEST(NtfsScan, OneScannerServesRepeatedScansAndStopsCleanly) {
  ScanNTFS scanner;
  RecordingDelegate first, second, stopped;
  scanner.setDelegate(&first);
  scanner.scan(FixtureImage("ntfs"), "/", "/");
  scanner.setDelegate(&second);
  scanner.scan(FixtureImage("ntfs"), "/", "/");
  EXPECT_EQ(first.files.size(), second.files.size());
  // The count must belong to the latest scan alone; a counter carried over from the first scan
  // would give twice this number.
  EXPECT_EQ(scanner.FindFileCount(), second.files.size());

  // A stop during the scan still ends with exactly one ScanComplete.
  scanner.setDelegate(&stopped);
  // The stop is requested from inside the scanner's own progress callback, so it arrives while the
  // scan is running and some files are still unreported.
  stopped.onProgress = [&] { scanner.setIsStop(true); };
  scanner.scan(FixtureImage("ntfs"), "/", "/");
  EXPECT_EQ(stopped.completes, 1);
  EXPECT_EQ(stopped.failures, 0);
  EXPECT_LT(stopped.files.size(), first.files.size());
  // The same delegate is still attached, so its completions add up to 2, and its progress handler
  // would ask for the stop again during this scan.
  scanner.formattedScan(FixtureImage("ntfs-formatted"), "/");
  EXPECT_EQ(stopped.completes, 2);
  scanner.setIsStop(false);
}

TEST(NtfsScan, SourcesThatDoNotOpenReportOnlyTheFailure) {
  // One source exists but holds another file system, the other doesn't exist at all; both must end
  // in the same failure text.
  for (const std::string& source : {FixtureImage("fat16"), std::string("/nonexistent/disk.img")}) {
    ScanNTFS scanner;
    RecordingDelegate delegate;
    scanner.setDelegate(&delegate);
    scanner.scan(source, "/", "/");
    scanner.formattedScan(source, "/");
    // One failure from each of the two scans. A scan that fails this way doesn't also report
    // completion, which a caller waiting for either signal has to allow for.
    EXPECT_EQ(delegate.failures, 2);
    EXPECT_EQ(delegate.failureText, kScanFailureNoAccess);
    EXPECT_EQ(delegate.completes, 0);
    EXPECT_TRUE(delegate.files.empty());
  }
}

TEST(NtfsFormattedScan, ReportsTheEarlierFilesAndRecoversThem) {
  const std::string image = FixtureImage("ntfs-formatted");
  const std::string dir = ntfs_test::ScratchDir("formatted");
  ScanNTFS scanner;
  RecordingDelegate delegate;
  scanner.setDelegate(&delegate);
  scanner.formattedScan(image, "/");
  ASSERT_EQ(delegate.completes, 1);
  ASSERT_EQ(delegate.failures, 0);
  const auto found = ByPath(delegate.files, "/");
  int recovered = 0;
  for (const FixtureEntry& e : FixtureManifest("ntfs-formatted")) {
    SCOPED_TRACE(e.path);
    auto it = found.find(e.path);
    // The manifest does list empty files, but the scan leaves them out, so for these a match would
    // be the error.
    if (e.size == 0) {
      EXPECT_EQ(it, found.end());
      continue;
    }
    ASSERT_NE(it, found.end());
    const auto& model = it->second;
    EXPECT_EQ(model->Path(), "/" + SplitPath(e.path).first);
    EXPECT_EQ(model->FileSize(), e.size);
    EXPECT_EQ(model->WriteTime(), getTimeFormat(e.mtime));
    // A formatted scan gives this marker in place of a percentage, so code that shows or sorts by
    // the value must not treat it as one.
    EXPECT_EQ(model->PerRecoverSuccess(), NSDeletedFileModel::kNoRecoverability);
    // An overwritten file still has its record, so its name, size and time are checked above; only
    // its content can no longer match the manifest.
    if (e.hasNote("overwritten")) continue;
    const std::string out = dir + "/" + std::to_string(recovered++) + ".bin";
    EXPECT_EQ(Save(image, model, out, 2), std::nullopt);
    EXPECT_EQ(ntfs_test::FileMd5(out), e.md5);
  }
  EXPECT_GE(recovered, 10);
  EXPECT_EQ(scanner.FindFileCount(), delegate.files.size());
  // The scanner may look at more records than it reports, but never at fewer, since each reported
  // file needs a record.
  EXPECT_GE(scanner.FileRecordCount(), delegate.files.size());
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------- the reader

class NtfsReader : public ::testing::Test {
 protected:
  void SetUp() override { dir = ntfs_test::ScratchDir("reader"); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Builds a model with nothing set but the record number. Tests that save or read through it
  // therefore require the reader to find the data from the MFT record, without a name, path or
  // size from a scan.
  NSDeletedFileModelPtr Record(uint64_t n) {
    auto m = std::make_shared<NSDeletedFileModel>();
    m->setFileRecord(n);
    return m;
  }
  // Looks the name up in the index of the volume's root folder, so it finds files that lie
  // directly in the root, not in subfolders. It returns kNoRecord if the root can't be parsed or
  // has no such entry.
  uint64_t RecordOf(const char* image, const wchar_t* name) {
    CNTFSVolume volume(FixtureImage(image).c_str(), L"/");
    CFileRecord root(&volume);
    // The mask has to be set before ParseAttrs, which is the step that reads the attributes it
    // selects; the name lookup needs the index ones.
    root.SetAttrMask(ntfs::kMaskIndex);
    CIndexEntry entry;
    if (!root.ParseFileRecord(ntfs::kRecordRoot) || !root.ParseAttrs() || !root.FindSubEntry(name, entry))
      return ntfs::kNoRecord;
    // An NTFS file reference holds a sequence number in its upper 16 bits and the record number in
    // the lower 48. For sequence 3 and record 64, 0x0003000000000040 becomes 0x40.
    return entry.GetFileReference() & ntfs::kRecordNumberMask;
  }
  std::string dir;
};

TEST_F(NtfsReader, ExistingTargetIsNeverOverwritten) {
  const std::string target = dir + "/exists.txt";
  ntfs_test::WriteAll(target, {'k', 'e', 'e', 'p'});
  const uint64_t big = RecordOf("ntfs", L"big.txt");
  // The record is that of a real file, so the expected error names the target that couldn't be
  // opened, not a failed read.
  EXPECT_EQ(Save(FixtureImage("ntfs"), Record(big), target), std::string(recovery_text::kOpenFailed));
  EXPECT_EQ(ntfs_test::ReadAll(target), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(NtfsReader, EmptyDataIsAnEmptyFileAndNoDataIsAFailure) {
  const std::string image = FixtureImage("ntfs");
  const uint64_t empty = RecordOf("ntfs", L"empty.txt");
  // Without this check a failed lookup would go on as kNoRecord, and the save below would fail for
  // a reason that has nothing to do with empty files.
  ASSERT_NE(empty, ntfs::kNoRecord);
  EXPECT_EQ(Save(image, Record(empty), dir + "/empty"), std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(dir + "/empty"), 0u);
  // A folder has no unnamed data stream.
  EXPECT_EQ(Save(image, Record(ntfs::kRecordRoot), dir + "/root"), std::string(recovery_text::kReadFailed));
  // A record number behind the volume.
  EXPECT_EQ(Save(image, Record(1ull << 40), dir + "/far"), std::string(recovery_text::kReadFailed));
  // A source that is no NTFS volume.
  EXPECT_EQ(Save(FixtureImage("fat16"), Record(64), dir + "/fat"), std::string(recovery_text::kReadFailed));
}

// Each call leaves out one required input: the model, the source, then the root path. The handler
// has to run before RecvoeryFile returns, because the error is read directly after each call.
TEST_F(NtfsReader, MissingInformationIsReportedFirst) {
  NSRecoverFileNTFS reader;
  std::optional<std::string> error;
  auto handler = [&](const std::optional<std::string>& e) { error = e; };
  reader.RecvoeryFile(nullptr, FixtureImage("ntfs"), "/", 1, dir + "/a", nullptr, handler);
  EXPECT_EQ(error, std::string(recovery_text::kNoInfo));
  reader.RecvoeryFile(Record(64), "", "/", 1, dir + "/b", nullptr, handler);
  EXPECT_EQ(error, std::string(recovery_text::kNoInfo));
  reader.RecvoeryFile(Record(64), FixtureImage("ntfs"), "", 1, dir + "/c", nullptr, handler);
  EXPECT_EQ(error, std::string(recovery_text::kNoInfo));
  EXPECT_FALSE(std::filesystem::exists(dir + "/a"));
}

TEST_F(NtfsReader, GetDataReturnsTheFileOrItsStart) {
  NSRecoverFileNTFS reader;
  const std::string image = FixtureImage("ntfs");
  const uint64_t big = RecordOf("ntfs", L"big.txt");
  std::string md5;
  for (const auto& e : FixtureManifest("ntfs"))
    if (e.path == "big.txt") md5 = e.md5;
  // A limit of 0 means the whole file. A limit above the file size gives the whole file as well,
  // and a smaller one gives that many bytes from the start.
  auto whole = reader.GetData(Record(big), image, "/", 0);
  ASSERT_TRUE(whole);
  EXPECT_EQ(ntfs_test::Md5Hex(*whole), md5);
  auto more = reader.GetData(Record(big), image, "/", 10'000'000);
  ASSERT_TRUE(more);
  EXPECT_EQ(*more, *whole);
  auto head = reader.GetData(Record(big), image, "/", 100);
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, std::vector<uint8_t>(whole->begin(), whole->begin() + 100));
  // An empty file gives no value here rather than an empty vector, unlike Save, which succeeds and
  // creates an empty file.
  EXPECT_FALSE(reader.GetData(Record(RecordOf("ntfs", L"empty.txt")), image, "/", 0));
  EXPECT_FALSE(reader.GetData(Record(big), "", "/", 0));
}

TEST_F(NtfsReader, ProgressCountsWholeChunks) {
  // A 100,000-byte file: one 65,536-byte chunk, then the remaining 34,464 bytes.
  const std::string image = dir + "/chunks.img";
  std::vector<uint8_t> payload(100000);
  // The term i * 7 alone repeats every 256 bytes, so chunks could be swapped unnoticed. Adding i /
  // 251 shifts the pattern: byte 0 is 0, but byte 65536, the first of the second chunk, is 261 mod
  // 256 = 5.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + i / 251);
  tovrel::fixtures::Outcome why;
  // The callback fills the volume through its mount folder. If the image can't be made, Report
  // turns the reason into the test's outcome and the test ends; the cast to void lets a void test
  // body return that call.
  if (!ntfs_test::MakeNtfsImage(image, {"-c", "4096"}, [&](const std::string& mount) {
        ntfs_test::WriteAll(mount + "/payload.bin", payload);
      }, &why))
    return (void)tovrel::fixtures::Report(why);
  ScanNTFS scanner;
  RecordingDelegate delegate;
  scanner.setDelegate(&delegate);
  // The payload was never deleted, so a plain scan wouldn't list it.
  scanner.setIsScanNoDelete(true);
  scanner.scan(image, "/", "/");
  ASSERT_EQ(delegate.files.size(), 1u);
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  EXPECT_EQ(Save(image, delegate.files[0], dir + "/payload.out", 1, &progress), std::nullopt);
  EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, uint64_t>>{{100000, 65536}, {100000, 100000}}));
  EXPECT_EQ(ntfs_test::ReadAll(dir + "/payload.out"), payload);
}

// With 4096-byte sectors the update sequence still protects every 512-byte stride:
// a resident file whose bytes cross those stride ends must come back unchanged.
TEST_F(NtfsReader, LargeSectorVolumesKeepResidentDataIntact) {
  const std::string image = dir + "/sector4096.img";
  // Any 700 consecutive bytes contain the end of at least one 512-byte stride. There the update
  // sequence replaces the last two bytes on disk, so data read without restoring them would
  // differ.
  std::vector<uint8_t> small(700);
  for (size_t i = 0; i < small.size(); ++i) small[i] = uint8_t('a' + i % 26);
  // 50,000 bytes don't fit into an MFT record, so this file lives in clusters and covers the other
  // read path on the same volume.
  std::vector<uint8_t> large(50000, 0x5A);
  tovrel::fixtures::Outcome why;
  if (!ntfs_test::MakeNtfsImage(image, {"-s", "4096", "-c", "4096"}, [&](const std::string& mount) {
        ntfs_test::WriteAll(mount + "/small.txt", small);
        ntfs_test::WriteAll(mount + "/large.bin", large);
      }, &why))
    return (void)tovrel::fixtures::Report(why);
  ScanNTFS scanner;
  RecordingDelegate delegate;
  scanner.setDelegate(&delegate);
  scanner.setIsScanNoDelete(true);
  scanner.scan(image, "/", "/");
  ASSERT_EQ(delegate.files.size(), 2u);
  for (const auto& f : delegate.files) {
    const std::string out = dir + "/" + f->FileName();
    ASSERT_EQ(Save(image, f, out), std::nullopt);
    // The expected content is chosen by name, so the test doesn't depend on the order in which the
    // scan reports the two files.
    EXPECT_EQ(ntfs_test::ReadAll(out), f->FileName() == "small.txt" ? small : large);
  }
}

// The two layouts of a recycle-bin "$I..." file: version 1 keeps the former path in
// a fixed field of 260 UTF-16 units from byte 24; version 2 gives the path's length
// (its terminator included) at 24 and the path from 28.
std::vector<uint8_t> RecycleInfo(uint64_t version, const std::u16string& path, std::optional<uint32_t> lengthField = {},
                                 size_t size = 0) {
  // Any version other than 2 gets the version 1 layout, so the version 3 case differs from a
  // version 1 file in its version number and size.
  const size_t start = version == 2 ? 28 : 24;
  // A size of 0 means the natural one: 24 + 2 * 260 = 544 bytes for version 1, and for version 2
  // just enough for the path and its terminator. A path of 29 units gives 28 + 2 * 30 = 88 bytes.
  if (size == 0) size = version == 2 ? start + 2 * (path.size() + 1) : 544;
  std::vector<uint8_t> info(size, 0);
  for (int i = 0; i < 8; ++i) info[i] = uint8_t(version >> (8 * i));
  if (version == 2) {
    // A caller may pass a length that contradicts the path, to build damaged files; otherwise the
    // field counts the path plus its terminator.
    const uint32_t length = lengthField.value_or(uint32_t(path.size() + 1));
    for (int i = 0; i < 4; ++i) info[24 + i] = uint8_t(length >> (8 * i));
  }
  // Stops before a unit that would not fit completely. The terminator and bytes 8 to 23 are never
  // written and stay zero from the vector's construction.
  for (size_t i = 0; i < path.size() && start + 2 * i + 1 < size; ++i) {
    info[start + 2 * i] = uint8_t(path[i]);
    info[start + 2 * i + 1] = uint8_t(path[i] >> 8);
  }
  return info;
}

TEST(RecycleInfo, FormerPathOfBothLayouts) {
  const std::u16string path = u"C:\\Users\\Ann\\Résumé 2024.docx";
  const std::wstring wide = L"C:\\Users\\Ann\\Résumé 2024.docx";
  // 3 + 300 + 6 = 309 units, more than the fixed field of version 1 can hold, so this path is
  // tested with version 2 alone.
  const std::u16string longPath = u"D:\\" + std::u16string(300, u'd') + u"\\x.bin";
  // One case below cuts this to 26 bytes, in the middle of the four-byte length field at 24, so
  // not even the length can be read.
  const std::vector<uint8_t> v2 = RecycleInfo(2, path);
  struct Case {
    const char* name;
    std::vector<uint8_t> content;
    std::optional<std::wstring> expected;
  };
  // Version 1 is accepted at exactly 544 bytes, yet that size doesn't decide the layout: a version
  // 2 file padded to 544 is still read as version 2. For the length past the end, 31 units would
  // need 28 + 62 = 90 bytes where the file has 88. No value means the content must be rejected.
  const Case cases[] = {
      {"Version1", RecycleInfo(1, path), wide},
      {"Version1OneByteLonger", RecycleInfo(1, path, {}, 545), std::nullopt},
      {"Version2", RecycleInfo(2, path), wide},
      {"Version2PathAbove260Units", RecycleInfo(2, longPath),
       L"D:\\" + std::wstring(300, L'd') + L"\\x.bin"},
      {"Version2Of544Bytes", RecycleInfo(2, path, {}, 544), wide},
      {"Version2LengthPastTheEnd", RecycleInfo(2, path, uint32_t(path.size() + 2)), std::nullopt},
      {"Version2LengthZero", RecycleInfo(2, path, 0u), std::nullopt},
      {"Version2Truncated", std::vector<uint8_t>(v2.begin(), v2.begin() + 26), std::nullopt},
      {"Version3", RecycleInfo(3, path, {}, 100), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecycleFormerPath(ByteReader(c.content.data(), c.content.size())), c.expected);
  }
}

// Windows keeps deleted files as "$R..." data files beside "$I..." records of their
// former path; the scan reports the data file under its former name.
TEST_F(NtfsReader, RecycleBinFilesAreReportedUnderTheirFormerNames) {
  const std::string image = dir + "/recycle.img";
  const std::vector<uint8_t> content(3000, 'R');
  const std::vector<uint8_t> content2(5000, '2');
  tovrel::fixtures::Outcome why;
  // Writes one pair for each layout. A "$I" file and its "$R" file belong together through the
  // rest of the name, such as "AB12CD.docx".
  if (!ntfs_test::MakeNtfsImage(image, {"-c", "4096"}, [&](const std::string& mount) {
        const std::string bin = mount + "/$RECYCLE.BIN/S-1-5-21-1000";
        std::filesystem::create_directories(bin);
        ntfs_test::WriteAll(bin + "/$IAB12CD.docx", RecycleInfo(1, u"C:\\Users\\Ann\\Documents\\report.docx"));
        ntfs_test::WriteAll(bin + "/$RAB12CD.docx", content);
        ntfs_test::WriteAll(bin + "/$IXY34EF.xlsx", RecycleInfo(2, u"D:\\Data\\Q3 budget.xlsx"));
        ntfs_test::WriteAll(bin + "/$RXY34EF.xlsx", content2);
        ntfs_test::WriteAll(mount + "/other.txt", std::vector<uint8_t>(10, 'x'));
      }, &why))
    return (void)tovrel::fixtures::Report(why);
  ScanNTFS scanner;
  RecordingDelegate delegate;
  scanner.setDelegate(&delegate);
  scanner.setIsScanNoDelete(true);
  scanner.scan(image, "/", "/");
  ASSERT_EQ(delegate.completes, 1);
  // Five files were written but three are expected: the two "$I" records serve to name their data
  // files and aren't reported themselves.
  ASSERT_EQ(delegate.files.size(), 3u);
  // Held-back recycle files come last.
  EXPECT_EQ(delegate.files[0]->FileName(), "other.txt");
  // The contents differ in size and in bytes, so a data file given the other one's former name
  // would be noticed.
  std::map<std::string, std::vector<uint8_t>> expected = {{"report.docx", content}, {"Q3 budget.xlsx", content2}};
  for (size_t i = 1; i < 3; ++i) {
    const auto& f = delegate.files[i];
    SCOPED_TRACE(f->FileName());
    ASSERT_EQ(expected.count(f->FileName()), 1u);
    // The path is a fixed label, "recycle bin" in Chinese, not the former folder; only the file
    // name comes from the "$I" record.
    EXPECT_EQ(f->Path(), "回收站");
    EXPECT_EQ(f->FileSize(), expected[f->FileName()].size());
    EXPECT_EQ(Save(image, f, dir + "/" + f->FileName()), std::nullopt);
    EXPECT_EQ(ntfs_test::ReadAll(dir + "/" + f->FileName()), expected[f->FileName()]);
    // Removing the entry makes a second report of the same name fail the count check above, while
    // the order of the two stays open.
    expected.erase(f->FileName());
  }
}

// ---------------------------------------------------------------- the probe

TEST(NtfsProbe, ScanAndRecoverEndToEnd) {
  const std::string probe = std::string(TOVREL_BIN_DIR) + "/tovrel-probe";
  ASSERT_TRUE(std::filesystem::exists(probe)) << "no probe at " << probe << ": it is built with the project";
  const std::string image = FixtureImage("ntfs");
  const std::string dir = ntfs_test::ScratchDir("probe");
  std::string out;
  // The probe prints one JSON object per line, and these lines are the input for everything that
  // follows.
  ASSERT_EQ(ntfs_test::RunProgram({probe, "scan", "deleted", image, "--root", "/mnt/x"}, &out), 0);
  std::map<std::string, std::string> md5;
  for (const auto& e : FixtureManifest("ntfs"))
    if (e.state == "deleted") md5[e.path] = e.md5;
  size_t lines = 0, recovered = 0, start = 0;
  while (start < out.size()) {
    // If the last line has no newline, end is npos: substr then takes the rest of the text, and
    // start moves to the end so the loop finishes.
    const size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    start = end == std::string::npos ? out.size() : end + 1;
    auto json = ParseJsonObject(line);
    ASSERT_TRUE(json) << line;
    ++lines;
    auto model = NSDeletedFileModel::JsonToObj(*json);
    // Removes the root and joins folder and name; with the backslashes changed below,
    // "/mnt/x/Docs\Work\" and "budget.txt" become "Docs/Work/budget.txt", the form the manifest
    // uses.
    std::string path = model->Path().substr(strlen("/mnt/x/")) + model->FileName();
    for (auto& c : path)
      if (c == '\\') c = '/';
    if (!md5.count(path)) continue;
    const std::string target = dir + "/" + std::to_string(lines);
    // The scan's line goes back unchanged as the record argument, which proves that the output of
    // one command is enough as input for the other.
    EXPECT_EQ(ntfs_test::RunProgram({probe, "recover", image, "--kind", "ntfs", "--record", line, "--out", target}), 0);
    EXPECT_EQ(ntfs_test::FileMd5(target), md5[path]) << path;
    // Saving onto the same target again fails and keeps it.
    EXPECT_EQ(ntfs_test::RunProgram({probe, "recover", image, "--kind", "ntfs", "--record", line, "--out", target}), 1);
    EXPECT_EQ(ntfs_test::FileMd5(target), md5[path]);
    ++recovered;
  }
  EXPECT_GE(lines, 10u);
  EXPECT_EQ(recovered, md5.size() - 1);  // all but the one whose record was reused
  ASSERT_EQ(ntfs_test::RunProgram({probe, "scan", "formatted", FixtureImage("ntfs-formatted")}, &out), 0);
  // 4294967295 is 2^32 - 1, the way a 32-bit -1 reads as unsigned. Readers of this output have to
  // expect it for files from a formatted scan instead of a percentage.
  EXPECT_NE(out.find("\"PerRecoverSuccess\":\"4294967295\""), std::string::npos);
  EXPECT_EQ(ntfs_test::RunProgram({probe, "scan", "deleted", FixtureImage("fat16"), "--kind", "ntfs"}), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
