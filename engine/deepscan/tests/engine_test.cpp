// The signature tree, the class table, the category map and the scan loop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "engine/deepscan/CFileSignTree.h"
#include "engine/deepscan/DeepScanFormatGroups.h"
#include "engine/deepscan/FileCursor.h"
#include "engine/deepscan/NSSuperRecover.h"
#include "engine/deepscan/tests/deepscan_support.h"

namespace tovrel {
namespace {

using test::RecordingDelegate;
using test::TempDir;

// Makes a signature record from text. The length comes from text.size(), so a zero byte inside a
// string built with an explicit length still counts. The text has to fit in SignData, as the copy
// uses its full size.
SUPERREC_SIMPLETYPE Sign(const std::string& text) {
  SUPERREC_SIMPLETYPE s{};
  std::memcpy(s.SignData, text.data(), text.size());
  s.SignLength = int32_t(text.size());
  return s;
}

// Passes the string's own size as the readable length, so the terminating zero is not part of what
// the tree may look at.
int32_t Search(const CFileSignTree& tree, const std::string& bytes) {
  return tree.SearchFileSig(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// "AB" is a prefix of "ABCD", so both classes lie on one path. "ABX" leaves that path after B, and
// B's class 0 answers.
TEST(SignTree, DeepestNodeAnswersAndConflictsKeepTheFirst) {
  CFileSignTree tree;
  EXPECT_TRUE(tree.AddTreeTrunk(Sign("AB"), 0));
  EXPECT_TRUE(tree.AddTreeTrunk(Sign("ABCD"), 1));
  EXPECT_EQ(Search(tree, "ABX"), 0);
  EXPECT_EQ(Search(tree, "ABCD"), 1);
  // The walk ends on C, which lies on the way to "ABCD" but carries no class of its own. The
  // answer is -1, with no falling back to the shorter "AB".
  EXPECT_EQ(Search(tree, "ABCX"), -1);  // stops on an inner node
  EXPECT_EQ(Search(tree, "Q"), -1);
  // Another class for a signature already taken is refused, and the search below shows that class
  // 0 kept its place.
  EXPECT_FALSE(tree.AddTreeTrunk(Sign("AB"), 2));
  EXPECT_TRUE(tree.AddTreeTrunk(Sign("AB"), 0));  // the same class again
  EXPECT_EQ(Search(tree, "ABX"), 0);
  // Only as many bytes as are readable are looked at.
  EXPECT_EQ(tree.SearchFileSig(reinterpret_cast<const uint8_t*>("ABCD"), 3), -1);
}

TEST(SignTree, ShortSignaturesEndAtAChildOfTheRoot) {
  CFileSignTree tree;
  EXPECT_TRUE(tree.AddTreeTrunk(Sign("Z"), 4));
  SUPERREC_SIMPLETYPE empty{};
  empty.SignData[0] = 'Y';
  // A length of 0 still enters the first byte: the record is found under 'Y', so "Y1" answers 5.
  empty.SignLength = 0;
  EXPECT_TRUE(tree.AddTreeTrunk(empty, 5));
  EXPECT_EQ(Search(tree, "Z"), 4);
  EXPECT_EQ(Search(tree, "Y1"), 5);
  ASSERT_NE(tree.root(), nullptr);
  // Children are indexed by the byte's value, and a one-byte signature has its class directly on
  // that child.
  EXPECT_EQ(tree.root()->Children['Z']->SignId, 4);
  SUPERREC_SIMPLETYPE bad{};
  bad.SignLength = 257;
  EXPECT_FALSE(tree.AddTreeTrunk(bad, 6));
  // Clearing drops the root itself. A search without a root answers -1, and the next signature
  // added makes a new one.
  tree.Clear();
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(Search(tree, "Z"), -1);
  EXPECT_TRUE(tree.AddTreeTrunk(Sign("Z"), 1));  // a new root
  EXPECT_EQ(Search(tree, "Z"), 1);
}

// The rows stand in the order MakeFormatClasses returns the classes, because both are read with
// the same index. That order matters elsewhere too: with every class kept, a lookup answers with
// this position, such as 23 for FILE_TYPE_PE.
TEST(FormatClasses, TableOfIdentifiersSignaturesAndAnswers) {
  struct Row {
    const char* id;
    // A std::string rather than a char pointer, because some signatures contain zero bytes: the
    // RAR one is 7 bytes long and ends in a zero.
    std::string sign;  // empty: none
    // hasSign is compared with IsFileSign, not with whether GetFileSign yields a signature. The
    // two differ for FILE_TYPE_TEXT and FILE_TYPE_COMMON, which answer true to the first and give
    // no signature.
    bool atOnce, hasSign, a, b, c;
  };
  const std::vector<Row> table = {
      {"FILE_TYPE_CAB", "MSCF", false, true, true, false, false},
      {"FILE_TYPE_PNG", "\x89PNG\r\n\x1a\n", false, true, false, true, false},
      {"FILE_TYPE_ISO", "\x01" "CD001", false, true, false, true, false},
      {"FILE_TYPE_JPG", "\xFF\xD8\xFF", false, true, false, true, false},
      {"FILE_TYPE_AMR", "#!AMR\n", false, true, false, true, false},
      {"FILE_TYPE_CAD", "AC10", false, true, false, true, false},
      {"FILE_TYPE_RAR", std::string("Rar!\x1A\x07\x00", 7), false, true, true, false, false},
      {"FILE_TYPE_ZIP", "PK\x03\x04", false, true, false, false, false},
      {"FILE_TYPE_BMP", "BM", true, true, false, true, false},
      {"FILE_TYPE_GZIP", "\x1F\x8B\x08", false, true, false, true, false},
      {"FILE_TYPE_7Z", "7z\xBC\xAF\x27\x1C", true, true, false, true, false},
      {"FILE_TYPE_MP3", "ID3", false, true, false, true, false},
      {"FILE_TYPE_MOV", "", false, false, false, true, false},
      {"FILE_TYPE_PSD", "8BPS", false, true, false, true, false},
      {"FILE_TYPE_GIF", "", false, false, false, true, false},
      {"FILE_TYPE_SWF6", "", false, false, false, false, false},
      {"FILE_TYPE_CAMERA", "", false, false, false, false, false},
      {"FILE_TYPE_ICON", std::string("\0\0\1\0", 4), false, true, false, true, false},
      {"FILE_TYPE_SQLite", "SQLite format", false, true, false, false, false},
      {"FILE_TYPE_RIFF", "RIFF", false, true, false, false, false},
      {"FILE_TYPE_OGG", std::string("OggS\0", 5), false, true, false, false, false},
      {"FILE_TYPE_OUTLOOK", "", false, false, false, false, false},
      {"FILE_TYPE_PDF", "%PDF", false, true, false, false, false},
      {"FILE_TYPE_PE", "MZ", false, true, false, false, false},
      {"FILE_TYPE_OFFICE", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", false, true, false, false, false},
      {"FILE_TYPE_TEXT", "", false, true, false, true, false},
      {"FILE_TYPE_COMMON", "", false, true, false, false, true},
  };
  auto classes = MakeFormatClasses();
  // Must stop the test on a mismatch, since the loop below uses the table's index on the classes.
  ASSERT_EQ(classes.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].id);
    auto& c = *classes[i];
    char out[22];
    // The fill value makes untouched bytes visible: a missing zero or a write past byte 20 would
    // show up as 0x55 being in the wrong place.
    std::memset(out, 0x55, sizeof out);
    c.GetSupportFormat(out);
    EXPECT_STREQ(out, table[i].id);
    // The rest of the field must be zeroed, not just terminated. "FILE_TYPE_PE" has 12 characters,
    // so bytes 12 to 20 are checked.
    for (size_t k = std::strlen(table[i].id); k < 21; ++k) EXPECT_EQ(out[k], 0) << k;
    EXPECT_EQ(out[21], 0x55);  // exactly 21 bytes
    EXPECT_EQ(c.IsFileSizeAtOnce(), table[i].atOnce);
    EXPECT_EQ(c.IsFileSign(), table[i].hasSign);
    EXPECT_EQ(c.IsReservedA(), table[i].a);
    EXPECT_EQ(c.IsReservedB(), table[i].b);
    EXPECT_EQ(c.IsReservedC(), table[i].c);
    SUPERREC_SIMPLETYPE s{};
    const bool has = c.GetFileSign(&s);
    EXPECT_EQ(has, !table[i].sign.empty());
    // Built from the pointer and the length, so signatures with zero bytes are compared whole.
    if (has) EXPECT_EQ(std::string(reinterpret_cast<char*>(s.SignData), size_t(s.SignLength)), table[i].sign);
    if (!table[i].atOnce) {
      // The ZIP class has a size rule of its own that the scan never asks.
      uint8_t zeros[64] = {};
      EXPECT_EQ(c.GetFileSizeAtOnce(zeros), std::string(table[i].id) == "FILE_TYPE_ZIP" ? 512 : 0);
    }
    // A record that is all zero but InfoSize is accepted by every class.
    EXPECT_STREQ(c.ExtHint, "");
  }
}

TEST(SuperRecover, KeepsChosenClassesAndEntersTheirSignatures) {
  NSSuperRecover all;
  // nullopt keeps every class. An empty list is a different request and keeps none, as
  // EmptyIdentifierListKeepsNoClass checks.
  all.initFileSupport(std::nullopt);
  EXPECT_EQ(all.getSupportFileExtension().size(), 27u);
  char scratch[21];
  // Pads the bytes to 300 with a filler, so a lookup has data after the signature as it would on a
  // disk. The identifier of the class found is left in scratch.
  auto lookup = [&](NSSuperRecover& e, std::string bytes) {
    bytes.resize(300, '\x7f');
    return e.FastGetSpecFileExt(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), scratch);
  };
  EXPECT_EQ(lookup(all, "MZ\x90"), 23);
  EXPECT_STREQ(scratch, "FILE_TYPE_PE");
  EXPECT_EQ(lookup(all, "MSCF"), 0);
  EXPECT_EQ(lookup(all, std::string("MS\0", 3)), -1);  // an inner node of "MSCF"

  NSSuperRecover sql;
  sql.initFileSupport(std::vector<std::string>{"FILE_TYPE_SQLite"});
  EXPECT_EQ(sql.getSupportFileExtension(), std::vector<std::string>{"FILE_TYPE_SQLite"});
  EXPECT_EQ(lookup(sql, "SQLite format 3"), 0);
  NSSuperRecover icon;
  icon.initFileSupport(std::vector<std::string>{"FILE_TYPE_ICON", "FILE_TYPE_JPG"});
  // The kept classes stay in the table's order, not the order asked for: ICON was named first, yet
  // JPG comes first.
  EXPECT_EQ(icon.getSupportFileExtension(), (std::vector<std::string>{"FILE_TYPE_JPG", "FILE_TYPE_ICON"}));
  // A class that was not chosen has no signature in the tree, so its files are not recognised.
  EXPECT_EQ(lookup(icon, "SQLite format 3"), -1);
  // The answer is a position among the kept classes. JPG is 0 here, while it is 3 when all 27 are
  // kept.
  EXPECT_EQ(lookup(icon, "\xFF\xD8\xFF\xE0"), 0);
}

TEST(DeepScanFormatGroups, MapsCategoriesOnceInOrder) {
  EXPECT_EQ(DeepScanFormatGroups({"AUDIO"}, true),
            (std::vector<std::string>{"FILE_TYPE_MP3", "FILE_TYPE_AMR", "FILE_TYPE_OGG"}));
  auto docPkg = DeepScanFormatGroups({"DOCUMENT", "PACKAGE"}, true);
  // Two categories are asked for, and ZIP must still come out once, at its first place, index 1. A
  // repeated identifier would also break the total of 11.
  EXPECT_EQ(std::count(docPkg.begin(), docPkg.end(), "FILE_TYPE_ZIP"), 1);
  EXPECT_EQ(docPkg[1], "FILE_TYPE_ZIP");
  EXPECT_EQ(docPkg.size(), 11u);
  EXPECT_EQ(DeepScanFormatGroups({"OTHER"}, false),
            (std::vector<std::string>{"FILE_TYPE_OUTLOOK", "FILE_TYPE_PE", "FILE_TYPE_SWF6"}));
  // An unknown category with the flag set ends in FILE_TYPE_COMMON, while IMAGE with the same flag
  // does not.
  EXPECT_EQ(DeepScanFormatGroups({"anything"}, true).back(), "FILE_TYPE_COMMON");
  EXPECT_EQ(DeepScanFormatGroups({"IMAGE"}, true).back(), "FILE_TYPE_RIFF");
}

// An ISO 9660 image has its volume descriptors, where "CD001" stands, 32768 bytes after its start.
// The correction takes that distance off Offset and leaves Base alone: 32768 becomes 0.
TEST(SuperRecover, IsoCorrectionMovesToTheImageStart) {
  StorageData iso;
  std::strcpy(iso.ExtName, "iso");
  iso.Base = 1048576;
  iso.Offset = 32768;
  EXPECT_TRUE(NSSuperRecover::DataOffsetCorrect(iso));
  EXPECT_EQ(iso.Base, 1048576);
  EXPECT_EQ(iso.Offset, 0);
  StorageData early = {};
  std::strcpy(early.ExtName, "iso");
  // One byte too few to step back by 32768, so the record is refused and left as it was.
  early.Offset = 32767;
  EXPECT_FALSE(NSSuperRecover::DataOffsetCorrect(early));
  EXPECT_EQ(early.Offset, 32767);
  StorageData png = {};
  std::strcpy(png.ExtName, "png");
  // The offset is large enough here, so it is the extension that keeps the record from being
  // moved.
  png.Offset = 40000;
  EXPECT_FALSE(NSSuperRecover::DataOffsetCorrect(png));
}

// A class for engine tests: signature "FAKE!", then the size (i64 LE) and a 4-byte
// extension; a hook runs on every examination.
class FakeSupport : public CFileSupport {
 public:
  bool IsFileSign() override { return true; }
  // Runs on the scan thread inside GetRawFileInfo, which lets a test pause or stop the engine in
  // the middle of an examination.
  std::function<void()> onExamine;
  std::function<void()> onStart;
  int examined = 0;
  void ScanStarting(const CDiskMappingPointer&) override {
    if (onStart) onStart();
  }
  bool GetFileSign(SUPERREC_SIMPLETYPE* sign) override { return WriteSign(sign, "FAKE!", 5); }
  // Reads a 17-byte header: 5 bytes of signature, 8 of size from byte 5 and 4 of extension from
  // byte 13. The count and the hook come before the read, so a stop set by the hook falls within
  // this examination, and the candidate is still filled in and returned.
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override {
    ++examined;
    if (onExamine) onExamine();
    FileCursor file(reader);
    ByteReader b = file.At(0, 17);
    // No bytes at this position means no file, and info stays unfilled.
    if (!b.size()) return false;
    info->FileSize = int64_t(*b.u64le(5));
    // One byte longer than what is copied and zeroed, so a four-letter extension is terminated
    // too.
    char ext[5] = {};
    b.copy(13, ext, 4);
    SetExtName(info, ext);
    info->IsIntact = true;
    // The flags mark which fields of the record were filled in, so they are set together with the
    // size and the intact mark.
    info->Flags |= kInfoFileSize | kInfoIsIntact;
    return true;
  }
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  void GetSupportFormat(char* out) override { WriteFormat(out, "FILE_TYPE_FAKE"); }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
};

// Writes the header that FakeSupport reads back, lowest size byte first: 600 becomes 58 02 and six
// zeros in hexadecimal. Four bytes of ext are read, so shorter extensions are given with a zero,
// as in "fak\0". No content follows the 17 bytes; the size is merely claimed.
std::vector<uint8_t> FakeFile(int64_t size, const char* ext) {
  std::vector<uint8_t> b = {'F', 'A', 'K', 'E', '!'};
  for (int k = 0; k < 8; ++k) b.push_back(uint8_t(uint64_t(size) >> (8 * k)));
  for (int k = 0; k < 4; ++k) b.push_back(uint8_t(ext[k]));
  return b;
}

struct FakeScan {
  NSSuperRecover engine;
  // Borrowed: the engine owns the class once it is added, so this pointer is good only while the
  // engine keeps it.
  FakeSupport* fake = nullptr;
  RecordingDelegate delegate;
  FakeScan() {
    auto support = std::make_unique<FakeSupport>();
    // Has to be taken before the move below, which leaves support empty.
    fake = support.get();
    engine.addFileSupport(std::move(support), std::vector<std::string>{"FILE_TYPE_FAKE"});
    engine.setDelegate(&delegate);
  }
};

TEST(SuperRecover, SizeLimitsAreInclusive) {
  TempDir dir;
  const std::string image = dir.file("limits.img");
  test::MakeSparse(image, 1 << 20);
  // The two limits, the value just outside each, and 0. With limits on, 512 and 10737418240 pass,
  // while 511, 10737418241 and 0 do not.
  const int64_t sizes[] = {511, 512, 10737418240, 10737418241, 0};
  // Header i stands at 4096 * (i + 1), so the 512-byte file is at 8192. Sizes far beyond the 1 MiB
  // image are accepted, since the limits are applied to the claimed size.
  for (size_t i = 0; i < std::size(sizes); ++i) test::WriteAt(image, 4096 * (i + 1), FakeFile(sizes[i], "fak\0"));
  FakeScan scan;
  scan.engine.DeepScan(image, 0, 0, 0);
  ASSERT_EQ(scan.delegate.completes, 1);
  ASSERT_EQ(scan.delegate.files.size(), 2u);
  EXPECT_EQ(scan.delegate.files[0]->FileSize(), 512u);
  EXPECT_EQ(scan.delegate.files[0]->Offset(), 8192u);
  EXPECT_EQ(scan.delegate.files[1]->FileSize(), 10737418240u);
  EXPECT_EQ(scan.delegate.files[1]->Extname(), "fak");
  EXPECT_EQ(scan.delegate.files[1]->VolumeName(), image);
  EXPECT_EQ(scan.delegate.files[1]->ReadBlockSize(), 512u);
  EXPECT_EQ(scan.delegate.files[1]->ScanBlockSize(), 512u);

  FakeScan unlimited;
  unlimited.engine.SetFileSizeLimits(false);
  unlimited.engine.DeepScan(image, 0, 0, 0);
  // Without the limits all five are reported, the one of size 0 included.
  EXPECT_EQ(unlimited.delegate.files.size(), 5u);
}

TEST(SuperRecover, DiskImageIsReportedFromItsStart) {
  TempDir dir;
  const std::string image = dir.file("iso.img");
  test::MakeSparse(image, 2 << 20);
  // 1081344 is 1048576 + 32768: the signature lies 32768 bytes past the scan's start, as in a real
  // disc image. The record is found at Base 1048576, Offset 32768, and reported with Offset 0.
  test::WriteAt(image, 1081344, FakeFile(4096, "iso\0"));
  FakeScan scan;
  scan.engine.DeepScan(image, 1048576, 0, 0);
  ASSERT_EQ(scan.delegate.files.size(), 1u);
  EXPECT_EQ(scan.delegate.files[0]->Base(), 1048576u);
  EXPECT_EQ(scan.delegate.files[0]->Offset(), 0u);
}

TEST(SuperRecover, ProgressAtEachWindowStartAndEvery40ScanBlocks) {
  TempDir dir;
  const std::string image = dir.file("progress.img");
  test::MakeSparse(image, 307200);
  FakeScan scan;
  scan.engine.DeepScan(image, 1000, 0, 0);  // positions 512 + k * 512: the start rounded down
  ASSERT_EQ(scan.delegate.completes, 1);
  std::vector<std::pair<uint64_t, uint64_t>> expected;
  // The first number counts from the rounded start, not from the device's beginning, and the
  // second is the whole distance, 307200 - 512 = 306688. One step is 40 * 512 = 20480, so the last
  // report is at 14 * 20480 = 286720, the fifteenth in all.
  for (uint64_t c = 0; 512 + c <= 307200; c += 40 * 512) expected.push_back({c, 307200 - 512});
  EXPECT_EQ(scan.delegate.progress, expected);
  EXPECT_EQ(scan.delegate.progressWithPath, 0);
}

TEST(SuperRecover, FullWindowsHave102400PositionsAnd2560Reports) {
  TempDir dir;
  const std::string image = dir.file("windows.img");
  // A window of 52428800 bytes holds 102400 positions of 512, which at one report every 40
  // positions gives 2560 reports.
  const int64_t W = 52428800;
  test::MakeSparse(image, uint64_t(2 * W));
  test::WriteAt(image, uint64_t(W - 512), FakeFile(600, "aaa\0"));  // the last position of window 1
  test::WriteAt(image, uint64_t(W), FakeFile(700, "bbb\0"));        // the first of window 2
  FakeScan scan;
  scan.engine.DeepScan(image, 0, 0, 0);
  // 2 × 2560 reports, and one at the device end (a position equal to the size is scanned).
  ASSERT_EQ(scan.delegate.progress.size(), 5121u);
  EXPECT_EQ(scan.delegate.progress[2559].first, uint64_t(2559 * 20480));
  // The second window reports at its own start, directly after the last report of the first at
  // 2559 * 20480.
  EXPECT_EQ(scan.delegate.progress[2560].first, uint64_t(W));
  EXPECT_EQ(scan.delegate.progress.back().first, uint64_t(2 * W));
  ASSERT_EQ(scan.delegate.files.size(), 2u);
  // A record's place is its window's Base plus an Offset within that window. The two files are 512
  // bytes apart on the disk, yet the first has Base 0 and the second starts over with Base W and
  // Offset 0.
  EXPECT_EQ(scan.delegate.files[0]->Base(), 0u);
  EXPECT_EQ(scan.delegate.files[0]->Offset(), uint64_t(W - 512));
  EXPECT_EQ(scan.delegate.files[1]->Base(), uint64_t(W));
  EXPECT_EQ(scan.delegate.files[1]->Offset(), 0u);
}

TEST(SuperRecover, StopDuringAnalysisReportsNothingMoreAndCompletesOnce) {
  TempDir dir;
  const std::string image = dir.file("stop.img");
  test::MakeSparse(image, 1 << 20);
  for (int i = 0; i < 4; ++i) test::WriteAt(image, 4096 * (i + 1), FakeFile(1000, "sss\0"));
  FakeScan scan;
  scan.fake->onExamine = [&] {
    // Stops at the second of four candidates, leaving two that were planted and must not be
    // examined.
    if (scan.fake->examined == 2) scan.engine.setIsStop(true);
  };
  scan.engine.DeepScan(image, 0, 0, 0);
  EXPECT_EQ(scan.fake->examined, 2);
  EXPECT_EQ(scan.delegate.files.size(), 2u);  // the one being examined still counts
  EXPECT_EQ(scan.delegate.completes, 1);
  EXPECT_TRUE(scan.delegate.failures.empty());
  EXPECT_EQ(scan.engine.GetFindedFileCount(), 0u);  // the rest were freed
  EXPECT_FALSE(scan.engine.isSearching());
}

TEST(SuperRecover, StopBeforeTheScanStillCompletesOnce) {
  TempDir dir;
  const std::string image = dir.file("stopped.img");
  test::MakeSparse(image, 1 << 20);
  FakeScan scan;
  // A stop set in advance is not cleared by DeepScan: the scan ends before its first progress
  // report but still completes.
  scan.engine.setIsStop(true);
  scan.engine.DeepScan(image, 0, 0, 0);
  EXPECT_EQ(scan.delegate.completes, 1);
  EXPECT_TRUE(scan.delegate.progress.empty());
}

TEST(SuperRecover, PauseHoldsTheScanUntilStopped) {
  TempDir dir;
  const std::string image = dir.file("pause.img");
  test::MakeSparse(image, 1 << 20);
  FakeScan scan;
  scan.engine.setIsPause(true);
  // DeepScan keeps the calling thread until it ends, so the stop has to come from another thread.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    scan.engine.setIsStop(true);
  });
  scan.engine.DeepScan(image, 0, 0, 0);
  stopper.join();
  // The pause is honoured before the first report, so a scan held from the beginning has reported
  // nothing by the time it is stopped.
  EXPECT_TRUE(scan.delegate.progress.empty());
  EXPECT_EQ(scan.delegate.completes, 1);
}

// A paused scan goes on as soon as it is resumed and ends as soon as it is stopped: the
// scan thread is not held in steps of a second. Each examined candidate pauses the scan
// (on the scan thread); another thread lifts the pause, and the last time stops it.
TEST(SuperRecover, ResumeAndStopReachAPausedScanAtOnce) {
  TempDir dir;
  const std::string image = dir.file("resume.img");
  test::MakeSparse(image, 1 << 20);
  for (int i = 0; i < 4; ++i) test::WriteAt(image, 4096 * (i + 1), FakeFile(1000, "sss\0"));
  using Clock = std::chrono::steady_clock;
  FakeScan scan;
  std::mutex mutex;
  std::condition_variable cv;
  int pauses = 0;
  // The zero value means that nothing has been released yet. It is shared by both threads and
  // guarded by the mutex while they run.
  Clock::time_point released{};
  std::vector<double> waits;  // seconds from a release to the scan going on
  constexpr int kPauses = 3;
  scan.fake->onExamine = [&] {
    std::lock_guard lock(mutex);
    // The first examination follows no release, so it adds no wait; the second and third add one
    // each.
    if (released != Clock::time_point{}) waits.push_back(std::chrono::duration<double>(Clock::now() - released).count());
    if (pauses < kPauses) {
      // Set while the mutex is held, so the releaser cannot lift a pause before it has been set.
      // The pause takes hold after the hook returns.
      scan.engine.setIsPause(true);
      ++pauses;
      cv.notify_all();
    }
  };
  std::thread releaser([&] {
    for (int i = 1; i <= kPauses; ++i) {
      std::unique_lock lock(mutex);
      // Waits on the count rather than on the notification alone, so a pause announced before this
      // thread got here is not missed.
      cv.wait(lock, [&] { return pauses >= i; });
      released = Clock::now();
      if (i < kPauses)
        scan.engine.setIsPause(false);
      else
        scan.engine.setIsStop(true);
    }
  });
  scan.engine.DeepScan(image, 0, 0, 0);
  // Taken before the join, so that the time for the other thread to finish is not counted as part
  // of the wait.
  const Clock::time_point ended = Clock::now();
  releaser.join();
  waits.push_back(std::chrono::duration<double>(ended - released).count());
  // Four candidates were planted, but the stop during the third pause keeps the fourth from being
  // examined.
  EXPECT_EQ(scan.fake->examined, kPauses);
  EXPECT_EQ(scan.delegate.completes, 1);
  // Two waits from the hook and one from the stop to the scan's end.
  ASSERT_EQ(waits.size(), size_t(kPauses));
  for (double w : waits) EXPECT_LT(w, 0.5) << "a resume or stop reached the paused scan late";
}

// Whether a thread of this process sleeps (blocked, not running or waiting for the disk).
bool ThreadSleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The thread's name stands in parentheses and may itself contain spaces or a ')', so the last
  // one is sought. The state letter is two characters after it: in "12 (a) b) S" that is the S. An
  // unreadable stat file gives an empty line and the answer false.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// While thumbnails are being made, each window waits for them; a stop ends that wait at
// once, whether it comes while the scan is paused before the wait or during the wait.
TEST(SuperRecover, StopEndsTheThumbnailWaitAtOnce) {
  TempDir dir;
  const std::string image = dir.file("thumbs.img");
  // Two windows; the candidate in the last piece of the first is examined at its end.
  test::MakeSparse(image, 52428800 + 4096);
  test::WriteAt(image, 52428800 - 4096, FakeFile(1000, "ttt\0"));
  using Clock = std::chrono::steady_clock;
  enum class When { PausedBeforeTheWait, DuringTheWait };
  for (When when : {When::PausedBeforeTheWait, When::DuringTheWait}) {
    SCOPED_TRACE(when == When::PausedBeforeTheWait ? "paused before the wait" : "during the wait");
    FakeScan scan;
    std::mutex mutex;
    std::condition_variable cv;
    // 0 until the scan thread has announced itself, which is what the stopper waits for.
    pid_t scanThread = 0;
    auto announce = [&] {
      std::lock_guard lock(mutex);
      // The kernel's thread number is needed here, because it names the thread's directory under
      // /proc/self/task; a std::thread id would not do.
      scanThread = pid_t(syscall(SYS_gettid));
      cv.notify_all();
    };
    if (when == When::PausedBeforeTheWait) {
      scan.fake->onExamine = [&] {  // the second window starts paused, thumbnails in flight
        // Both switches are set before the announcement, so by the time the stopper looks for a
        // sleeping thread the pause is already in place.
        scan.engine.setIsGenerateThumbnail(true);
        scan.engine.setIsPause(true);
        announce();
      };
    } else {
      scan.engine.setIsGenerateThumbnail(true);  // the first window waits
      // ScanStarting gives the scan thread's number here, as the candidate that would trigger
      // onExamine lies at the end of the window.
      scan.fake->onStart = announce;
    }
    Clock::time_point stopped{};
    std::thread stopper([&] {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return scanThread != 0; });
      // Once the scan thread sleeps (paused, or in the wait), it is stopped.
      while (!ThreadSleeps(scanThread)) std::this_thread::yield();
      // Noted before the call, so the time measured covers the stop itself and all that follows
      // it.
      stopped = Clock::now();
      scan.engine.setIsStop(true);
    });
    scan.engine.DeepScan(image, 0, 0, 0);
    const Clock::time_point ended = Clock::now();
    stopper.join();
    EXPECT_EQ(scan.delegate.completes, 1);
    EXPECT_LT(std::chrono::duration<double>(ended - stopped).count(), 4.0) << "the stop waited for the thumbnails";
  }
}

TEST(SuperRecover, UnreadableSourceFailsOnlyWithTheNoAccessText) {
  TempDir dir;
  struct Case {
    std::string path;
    int32_t scanBlock;
  };
  test::MakeSparse(dir.file("empty.img"), 0);
  test::MakeSparse(dir.file("ok.img"), 4096);
  // The first two sources are missing or have no bytes. The third is a readable image, and there
  // it is the scan block of 300 that is refused, with the same text.
  for (const Case& c : {Case{dir.file("missing.img"), 512}, Case{dir.file("empty.img"), 512},
                        Case{dir.file("ok.img"), 300}}) {
    SCOPED_TRACE(c.path);
    FakeScan scan;
    scan.engine.SetScanBlockSize(c.scanBlock);
    scan.engine.DeepScan(c.path, 0, 0, 0);
    // Compares the whole list, so exactly one failure is expected. A failed scan does not also
    // complete, and it reports no progress.
    EXPECT_EQ(scan.delegate.failures, std::vector<std::string>{"无法访问磁盘"});
    EXPECT_EQ(scan.delegate.completes, 0);
    EXPECT_TRUE(scan.delegate.progress.empty());
  }
}

TEST(SuperRecover, EmptyIdentifierListKeepsNoClass) {
  TempDir dir;
  const std::string image = dir.file("empty-list.img");
  test::MakeSparse(image, 1 << 20);
  // A JPEG signature that the full set of classes would recognise, so finding nothing shows that
  // no class was kept rather than that the image was blank.
  test::WriteAt(image, 4096, {0xFF, 0xD8, 0xFF, 0xE0});
  NSSuperRecover engine;
  RecordingDelegate delegate;
  engine.setDelegate(&delegate);
  engine.initFileSupport(std::vector<std::string>{});
  EXPECT_TRUE(engine.getSupportFileExtension().empty());
  engine.DeepScan(image, 0, 0, 0);
  EXPECT_TRUE(delegate.files.empty());
  EXPECT_EQ(delegate.completes, 1);
  // Even with no class to match, the scan walks the image, reports its progress and completes.
  EXPECT_FALSE(delegate.progress.empty());
}

}  // namespace
}  // namespace tovrel
