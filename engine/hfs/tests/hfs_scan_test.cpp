// ScanHFS, CHFSPlusVolume and the HFS+ reader on the volumes of make-hfsplus.py
// (checked with Sleuth Kit when they were made): hfsplus-4k (HFS+, 4 KiB blocks,
// journal not wrapped) and hfsplus-8k (HFSX, 8 KiB blocks, journal wrapped).
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "Programs.h"
#include "TestFiles.h"
#include "engine/hfs/CHFSPlusVolume.h"
#include "engine/disk/JsonText.h"
#include "engine/volumes/NSFileRecovery.h"
#include "engine/hfs/ScanHFS.h"

using namespace tovrel;
using namespace tovrel::fixtures;

namespace {

// Handed over as scan path and root alike. ScanHFS ignores both, but the HFS+ reader refuses an
// empty root, so recovery needs some text here.
const std::string kRoot = "/Volumes/Tovrel/";

enum class End { Complete, NoAccess, Failure };

// Records what a scan reports so that a test can judge it afterwards, and checks order and
// progress text while the scan is still running.
class ListDelegate : public NSScanDelegate {
 public:
  void ScanDeleteFileData(NSDeletedFileModelPtr file) override {
    EXPECT_EQ(completes + failures, 0) << "file after the end";
    files.push_back(file);
  }
  void ScanDeepFileData(NSDeepScanFileModelPtr) override {}
  void ScanProgress(uint64_t current, uint64_t total, const std::optional<std::string>& path) override {
    EXPECT_EQ(total, 100u);
    EXPECT_EQ(path.value_or(""), "正在扫描日志...");
    progress.push_back(current);
  }
  void ScanComplete() override { ++completes; }
  void ScanFailure(const std::optional<std::string>& message) override {
    ++failures;
    // Kept as an optional, because a failure without text and a failure with text are different
    // outcomes in ExpectEnd.
    failure = message;
  }
  // Exactly one end report, of the expected kind.
  void ExpectEnd(End end) const {
    EXPECT_EQ(completes + failures, 1);
    EXPECT_EQ(completes, end == End::Complete ? 1 : 0);
    if (end == End::NoAccess) {
      EXPECT_EQ(failure, std::optional<std::string>(kScanFailureNoAccess));
    }
    if (end == End::Failure) {
      EXPECT_EQ(failure, std::nullopt);
    }
  }
  // Gives the first file of that name, or null. The pointer belongs to an entry of files, so it is
  // valid only as long as this delegate keeps that entry.
  const NSDeletedFileModel* byName(const std::string& name) const {
    for (const auto& f : files)
      if (f->FileName() == name) return f.get();
    return nullptr;
  }
  std::vector<NSDeletedFileModelPtr> files;
  std::vector<uint64_t> progress;
  int completes = 0, failures = 0;
  std::optional<std::string> failure;
};

// Runs one whole scan on the calling thread. The scanner keeps the address of d, but makes its
// last report before scan returns, so handing d back to the caller is fine.
ListDelegate Scan(const std::string& image, bool stop = false) {
  ScanHFS scanner;
  ListDelegate d;
  scanner.setDelegate(&d);
  scanner.setIsStop(stop);
  scanner.scan(image, kRoot, kRoot);
  return d;
}

// A path without a slash comes back whole: rfind gives npos, and npos + 1 wraps to 0.
std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The folder as the scan gives it: "/" for the root, "/A/B" below it; a folder
// the live catalog no longer holds cannot be named.
std::string ExpectedFolder(const FixtureEntry& e) {
  if (e.hasNote("in-deleted-folder")) return "";
  const size_t slash = e.path.rfind('/');
  // Manifest paths have no leading slash, so "a.txt" lies in "/" and "A/B/c.txt" in "/A/B".
  return slash == std::string::npos ? "/" : "/" + e.path.substr(0, slash);
}

// Creation time on the clock of UTC+8, without seconds.
std::string ExpectedTime(int64_t mtime) {
  // The shift is added first and the result is split as UTC, so the time zone of the machine
  // running the tests has no influence.
  const time_t t = time_t(mtime + 8 * 3600);
  struct tm parts {};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
  return text;
}

std::optional<std::string> Recover(const std::string& image, const NSDeletedFileModelPtr& record,
                                   const std::string& target) {
  NSFileRecovery recovery;
  // Success is nullopt, so the result starts as a text: a recovery that never calls its handler
  // then fails the test instead of passing as saved. The handler writes to this local, so it has
  // to run before SaveDeleteFile returns.
  std::optional<std::string> result = std::string("no completion");
  recovery.SaveDeleteFile(record, target, image, kRoot, "hfs", "", 1, nullptr,
                          [&](const std::optional<std::string>& e) { result = e; });
  return result;
}

class HFSFixture : public ::testing::TestWithParam<const char*> {};

// Scans a fixture volume, compares each listed manifest file with its entry, then recovers it and
// compares the checksum of the saved data.
TEST_P(HFSFixture, DeletedFilesInTheJournalAreListedAndRecoverWhole) {
  const std::string image = FixtureImage(GetParam());
  const ListDelegate d = Scan(image);
  d.ExpectEnd(End::Complete);

  // Each file id once; the journal's own files are not listed.
  std::map<uint64_t, std::string> ids;
  for (const auto& f : d.files) {
    // emplace reports false in second when the id is already in the map, which is how a file
    // listed twice is caught.
    EXPECT_TRUE(ids.emplace(f->FileRecord(), f->FileName()).second) << f->FileName();
    EXPECT_NE(f->FileName(), ".journal");
    EXPECT_NE(f->FileName(), ".journal_info_block");
  }
  const std::string dir = ScratchDir("hfs");
  int deleted = 0;
  for (const FixtureEntry& e : FixtureManifest(GetParam())) {
    SCOPED_TRACE(e.path);
    // The journal holds records of live files too, so a listed file need not be deleted. Only a
    // deleted file that is absent counts as an error.
    const NSDeletedFileModel* found = d.byName(Leaf(e.path));
    if (!found) {
      EXPECT_FALSE(e.isDeleted()) << "deleted file not listed";
      continue;
    }
    deleted += e.isDeleted();
    EXPECT_EQ(found->Path(), ExpectedFolder(e));
    EXPECT_EQ(found->FileSize(), e.size);
    EXPECT_EQ(found->WriteTime(), ExpectedTime(e.mtime));
    // Ids were shown to be unique above, so no two targets collide; the reader refuses a target
    // that already exists.
    const std::string target = dir + "/" + std::to_string(found->FileRecord());
    // byName lends a plain pointer while Recover takes a shared one, so the record is copied
    // instead of giving the listed object a second owner.
    const auto record = std::make_shared<NSDeletedFileModel>(*found);
    EXPECT_EQ(Recover(image, record, target), std::nullopt);
    EXPECT_EQ(FileMd5(target), e.md5);
  }
  // Both fixtures hold six deleted files. The fixed number keeps the loop from passing on a
  // manifest that lists none.
  EXPECT_EQ(deleted, 6);

  // Progress rises through both phases to 100.
  ASSERT_FALSE(d.progress.empty());
  // Equal neighbours are allowed, since whole percent values repeat when little has been walked
  // between two reports.
  for (size_t i = 1; i < d.progress.size(); ++i) EXPECT_LE(d.progress[i - 1], d.progress[i]);
  EXPECT_EQ(d.progress.back(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Volumes, HFSFixture, ::testing::Values("hfsplus-4k", "hfsplus-8k"));

// A stop request is not an error: the callback passes it to the walks, nothing is aborted, and the
// scan still ends with ScanComplete.
TEST(HFSScan, StopBeforeTheWalkCompletesWithoutFiles) {
  const ListDelegate d = Scan(FixtureImage("hfsplus-4k"), true);
  d.ExpectEnd(End::Complete);
  EXPECT_TRUE(d.files.empty());
}

TEST(HFSScan, MissingDeviceFailsWithNoAccess) {
  Scan(ScratchDir("hfs") + "/missing.img").ExpectEnd(End::NoAccess);
  // The APFS entry only opens the device.
  ScanAPFS apfs;
  EXPECT_FALSE(apfs.OpenVolume(ScratchDir("hfs") + "/missing.img"));
  EXPECT_TRUE(apfs.OpenVolume(FixtureImage("hfsplus-4k")));
}

// The journal holds id 28 with 150000 bytes. A wrong size and an unknown id must both be refused
// as read failures, and only the matching pair is saved.
TEST(HFSScan, RecoveryRefusesWhatTheJournalDoesNotHold) {
  const std::string image = FixtureImage("hfsplus-4k");
  const std::string dir = ScratchDir("hfs");
  auto record = std::make_shared<NSDeletedFileModel>();
  record->setFileName(std::string("budget.txt"));
  record->setFileRecord(28);
  record->setFileSize(150001);  // not the size the journal holds
  EXPECT_EQ(Recover(image, record, dir + "/a"), std::optional<std::string>(recovery_text::kReadFailed));
  record->setFileSize(150000);
  record->setFileRecord(9999);
  EXPECT_EQ(Recover(image, record, dir + "/b"), std::optional<std::string>(recovery_text::kReadFailed));
  record->setFileRecord(28);
  EXPECT_EQ(Recover(image, record, dir + "/c"), std::nullopt);
  // The target was just written by the recovery before, and exclusive creation refuses an existing
  // file, so the error is about opening and not about reading.
  EXPECT_EQ(Recover(image, record, dir + "/c"), std::optional<std::string>(recovery_text::kOpenFailed));
}

// The input counts seconds from the start of 1904 in UTC, and the text is eight hours ahead
// without seconds. The largest value is 06:28:15 UTC, so it reads 14:28. The pair around 16:00 UTC
// shows the date moving together with the hour.
TEST(HFSScan, TimesTakeDateAndHourFromOneClock) {
  const std::pair<uint32_t, const wchar_t*> cases[] = {
      {0, L"1904-01-01 08:00"},
      {3029529600u, L"2000-01-01 08:00"},
      {3029529600u + 16 * 3600 - 1, L"2000-01-01 23:59"},
      {3029529600u + 16 * 3600, L"2000-01-02 00:00"},   // 16:00 UTC is midnight of the next day
      {3792047400u, L"2024-02-29 18:30"},               // 2024-02-29 10:30 UTC
      {0xFFFFFFFFu, L"2040-02-06 14:28"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(HFSTimeText(seconds), text) << seconds;
}

TEST(HFSScan, CatalogNodesAreFoundThroughTheExtents) {
  // The volume is never opened: the lookup is worked out from the header fields set here, so no
  // image is needed.
  CHFSPlusVolume volume;
  volume.m_VolumeHeader.totalBlocks = 100;
  HFSForkData& catalog = volume.m_VolumeHeader.catalogFile;
  // Nodes of 4 KiB in 8 KiB blocks: two share a block.
  volume.m_VolumeHeader.blockSize = 8192;
  // Three blocks of 8192 bytes hold six nodes of 4096. Node 3 starts at byte 12288 of the file,
  // which is the second half of its second block, hence block 11 plus 4096. Node 6 is one past the
  // last and gives -1.
  catalog.logicalSize = 3 * 8192;
  catalog.extents[0] = {10, 2};
  catalog.extents[1] = {40, 1};
  volume.m_CatalogHeader.nodeSize = 4096;
  volume.m_CatalogHeader.totalNodes = 6;
  const std::pair<uint32_t, int64_t> small[] = {
      {0, 10 * 8192}, {1, 10 * 8192 + 4096}, {3, 11 * 8192 + 4096}, {4, 40 * 8192}, {5, 40 * 8192 + 4096}, {6, -1}};
  for (const auto& [node, offset] : small) EXPECT_EQ(volume.GetOffsetFromNodeIndex(node), offset) << node;
  // Nodes of 8 KiB in 4 KiB blocks: a node split over two extents is not read.
  volume.m_VolumeHeader.blockSize = 4096;
  // Node 1 covers the file's third and fourth blocks, which are volume blocks 12 and 40. They are
  // not neighbours, so one read could not fetch the node.
  catalog.logicalSize = 4 * 4096;
  catalog.extents[0] = {10, 3};
  catalog.extents[1] = {40, 1};
  volume.m_CatalogHeader.nodeSize = 8192;
  volume.m_CatalogHeader.totalNodes = 2;
  EXPECT_EQ(volume.GetOffsetFromNodeIndex(0), 10 * 4096);
  EXPECT_EQ(volume.GetOffsetFromNodeIndex(1), -1);
  // An extent reaching past the volume places nothing.
  catalog.extents[0] = {95, 10};
  EXPECT_EQ(volume.GetOffsetFromNodeIndex(0), -1);
}

// A system folder counts only under its exact name at the top of the volume, and the files below
// it are covered as well. A similar name deeper down, or a journal name without its dot, stays an
// ordinary file.
TEST(HFSScan, SystemFilesAreNotListed) {
  EXPECT_TRUE(CHFSPlusVolume::IsSystemFolderFile(L"/", L".DS_Store"));
  EXPECT_TRUE(CHFSPlusVolume::IsSystemFolderFile(L"/.Spotlight-V100/Store", L"live.0"));
  EXPECT_TRUE(CHFSPlusVolume::IsSystemFolderFile(L"/.fseventsd", L"0001"));
  EXPECT_FALSE(CHFSPlusVolume::IsSystemFolderFile(L"/Docs/.Spotlight", L"a.txt"));
  EXPECT_FALSE(CHFSPlusVolume::IsSystemFolderFile(L"/", L"journal"));
}

// ------------------------------------------------------------------ corruption

uint64_t BE(const std::vector<uint8_t>& b, uint64_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b.at(at + i);
  return v;
}
// The little-endian counterpart, used for the journal header and the block lists of this fixture.
// It starts at the highest byte, so the shifts match those of BE.
uint64_t LE(const std::vector<uint8_t>& b, uint64_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}
// Writes the low n bytes of v, highest first: Be(4097, 4) gives 00 00 10 01.
std::vector<uint8_t> Be(uint64_t v, int n) {
  std::vector<uint8_t> out(n);
  for (int i = n - 1; i >= 0; --i, v >>= 8) out[i] = uint8_t(v);
  return out;
}
// Writes the low n bytes of v, lowest first: Le(32, 4) gives 20 00 00 00.
std::vector<uint8_t> Le(uint64_t v, int n) {
  std::vector<uint8_t> out(n);
  for (int i = 0; i < n; ++i, v >>= 8) out[i] = uint8_t(v);
  return out;
}

// Where the structures of the 4 KiB fixture lie, read from the image itself.
enum class At { VolumeHeader, CatalogHeader, ExtentsHeader, CatalogRoot, RootFirstChild, JournalInfo, JournalHeader,
                LiveList, LiveLeafCopy, ExpiredList };

// Holds an image in memory with the offsets of its structures. The offsets are worked out once,
// before a test patches anything, so a damaged header does not move the place that base and Reseal
// use.
struct Layout {
  std::vector<uint8_t> bytes;
  uint64_t catalog = 0, extents = 0, root = 0, rootChild = 0, jib = 0, journal = 0, live = 0, liveLeaf = 0;
  uint64_t expired = 0;
  uint32_t nodeSize = 0;

  explicit Layout(const std::string& image) {
    std::ifstream in(image, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The header fields give positions as block numbers, so the block size has to be known before
    // the catalog, extents and journal info offsets.
    const uint64_t bs = BE(bytes, 1024 + 40, 4);
    catalog = BE(bytes, 1024 + 272 + 16, 4) * bs;
    extents = BE(bytes, 1024 + 192 + 16, 4) * bs;
    // A node starts with a 14-byte descriptor, and the header record follows it. The node size is
    // therefore at 14 + 18 here, and the root's node number at 14 + 2 below.
    nodeSize = uint32_t(BE(bytes, catalog + 14 + 18, 2));
    // Counts on from the start of the catalog's first extent, so it is right only while the root
    // node lies in that extent, as these tests need.
    root = catalog + BE(bytes, catalog + 14 + 2, 4) * nodeSize;
    // A node's record offsets are stored from its end backwards, so the last two bytes locate
    // record 0.
    const uint64_t record0 = root + BE(bytes, root + nodeSize - 2, 2);
    // An index record is a two-byte key length, the key and then the child's node number. The
    // length does not count its own two bytes, hence the extra 2.
    rootChild = record0 + 2 + BE(bytes, record0, 2);
    jib = BE(bytes, 1024 + 12, 4) * bs;
    journal = BE(bytes, jib + 36, 8);
    // The start field counts from the beginning of the journal, not of the volume.
    live = journal + LE(bytes, journal + 8, 8);
    // Field 40 is the size of the journal header, so this is the first byte of the ring behind it.
    expired = journal + LE(bytes, journal + 40, 4);
    // The first catalog leaf node among the live transaction's blocks.
    const uint64_t blhdr = LE(bytes, journal + 32, 4);
    // The copied blocks follow the block list header, whose full size comes from the journal
    // header and not from the number of entries in use.
    uint64_t data = live + blhdr;
    // Entry 0 describes no copied block, so the search begins at entry 1. Its 16 bytes start at
    // 32, and its size field is at 40.
    for (uint64_t i = 1; i < LE(bytes, live + 2, 2); ++i) {
      const uint64_t size = LE(bytes, live + 16 + 16 * i + 8, 4);
      // Byte 8 of a node is its kind, and 0xFF (-1) marks a leaf. The size test comes first, since
      // only a block of exactly one node can be a copy of one.
      if (size == nodeSize && bytes.at(data + 8) == 0xFF) {
        liveLeaf = data;
        break;
      }
      // The copies lie one after another in entry order. Adding sizes without a wrap at the ring's
      // end works because this fixture's journal is not wrapped.
      data += size;
    }
  }
  uint64_t base(At at) const {
    switch (at) {
      case At::VolumeHeader: return 1024;
      case At::CatalogHeader: return catalog;
      case At::ExtentsHeader: return extents;
      case At::CatalogRoot: return root;
      case At::RootFirstChild: return rootChild;
      case At::JournalInfo: return jib;
      case At::JournalHeader: return journal;
      case At::LiveList: return live;
      case At::LiveLeafCopy: return liveLeaf;
      case At::ExpiredList: return expired;
    }
    return 0;
  }
  // Stores the checksum a journal header or block list header of these bytes has.
  void Reseal(At at) {
    const uint64_t b = base(at);
    const bool header = at == At::JournalHeader;
    const uint64_t field = b + (header ? 36 : 8);
    std::vector<uint8_t> head(bytes.begin() + b, bytes.begin() + b + (header ? 44 : 32));
    // The checksum field counts as zero in its own sum, so the old value must be cleared in the
    // copy before summing.
    std::fill(head.begin() + (field - b), head.begin() + (field - b) + 4, 0);
    const auto sum = ~HFSJournalChecksum(head.data(), head.size());
    std::copy_n(Le(sum, 4).begin(), 4, bytes.begin() + field);
  }
};

// All asks for each deleted file of the manifest, None for an empty list. Any checks nothing about
// the files, for damage that may hide some of them.
enum class Found { All, None, Any };

// One row of the table: which bytes to overwrite and what the volume and the scan must then
// report.
struct Corruption {
  const char* name;
  At at;
  int64_t offset;  // from the structure's start; negative: from its node's end
  std::vector<uint8_t> bytes;
  bool reseal;     // store a valid checksum after the patch
  End end;
  Found found;     // deleted files of the manifest still listed by name and size
  // Why the volume does not open (End::NoAccess) or, once open, why its journal does
  // not read; None for neither.
  ErrorCode refusal = ErrorCode::None;
  const char* reason = nullptr;  // the refusal's text
};

// GoogleTest finds this by argument type and shows the row's name in failures instead of a dump of
// its bytes.
void PrintTo(const Corruption& c, std::ostream* os) { *os << c.name; }

class HFSCorruption : public ::testing::TestWithParam<Corruption> {};

// Judges each patched image twice: first CHFSPlusVolume directly, for the exact refusal, then a
// whole scan, for its end report and its files.
TEST_P(HFSCorruption, EndsWithOneReportAndNoCrash) {
  const Corruption& c = GetParam();
  Layout layout(FixtureImage("hfsplus-4k"));
  // liveLeaf stays 0 when no leaf copy is found, and a patch meant for the leaf would then land
  // near the start of the image.
  ASSERT_NE(layout.liveLeaf, 0u);
  // A negative offset counts back from the node's end, so -2 becomes nodeSize - 2, where the
  // offset of record 0 is stored.
  const uint64_t at = c.offset >= 0 ? layout.base(c.at) + uint64_t(c.offset)
                                    : layout.base(c.at) + layout.nodeSize - uint64_t(-c.offset);
  std::copy(c.bytes.begin(), c.bytes.end(), layout.bytes.begin() + at);
  if (c.reseal) layout.Reseal(c.at);
  const std::string image = ScratchDir("hfs") + "/patched.img";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the volume opens the file.
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(layout.bytes.data()),
                                               std::streamsize(layout.bytes.size()));

  {
    CHFSPlusVolume volume;
    const bool opens = volume.OpenVolume(image);
    EXPECT_EQ(opens, c.end != End::NoAccess);
    // The result is dropped because JournalError, read next, tells a damaged journal from one that
    // is merely not there.
    if (opens && volume.ReadJournalInfo()) (void)volume.ReadJournal();
    const EngineError& why = opens ? volume.JournalError() : volume.OpenError();
    EXPECT_EQ(why.code, c.refusal) << why.text;
    // A row without a reason expects an empty text, so an unexpected message fails even where the
    // code is None.
    EXPECT_EQ(why.text, c.reason ? c.reason : "");
  }
  const ListDelegate d = Scan(image);
  d.ExpectEnd(c.end);
  if (c.found == Found::None) {
    EXPECT_TRUE(d.files.empty());
  }
  if (c.found == Found::All)
    for (const FixtureEntry& e : FixtureManifest("hfsplus-4k")) {
      if (!e.isDeleted()) continue;
      const NSDeletedFileModel* f = d.byName(Leaf(e.path));
      ASSERT_NE(f, nullptr) << e.path;
      EXPECT_EQ(f->FileSize(), e.size);
    }
}

const std::vector<uint8_t> kJunk = {0xDE, 0xAD, 0xBE, 0xEF};

// Reseal is set where a patch changes checksummed bytes but the check behind the checksum is the
// one wanted. A block list's sum covers its first 32 bytes, so patches at 32 and 40, in entry 1,
// need none. Damage in the live list can end in Failure with no refusal, because the journal
// itself reads and only the walk aborts. Damage in the expired part leaves the scan Complete. A
// node size of 0x3000 is 12288: within the range, but not a power of two.
INSTANTIATE_TEST_SUITE_P(
    Table, HFSCorruption,
    ::testing::Values(
        // Volume header.
        Corruption{"OldHFSSignature", At::VolumeHeader, 0, {0x42, 0x44}, false, End::NoAccess, Found::None,
                   ErrorCode::NotThisFileSystem, "signature is not H+ or HX"},
        Corruption{"HFSXSignature", At::VolumeHeader, 0, {0x48, 0x58}, false, End::Complete, Found::All},
        Corruption{"BlockSizeZero", At::VolumeHeader, 40, Be(0, 4), false, End::NoAccess, Found::None,
                   ErrorCode::BadField, "block size is not a power of two of at least 512"},
        Corruption{"BlockSizeNotPowerOfTwo", At::VolumeHeader, 40, Be(4097, 4), false, End::NoAccess, Found::None,
                   ErrorCode::BadField, "block size is not a power of two of at least 512"},
        Corruption{"CatalogExtentOutsideVolume", At::VolumeHeader, 272 + 16, Be(0xFFFFFF00, 4), false,
                   End::NoAccess, Found::None, ErrorCode::BadRelation, "catalog file has an extent outside the volume"},
        Corruption{"CatalogEmpty", At::VolumeHeader, 272, Be(0, 8), false, End::NoAccess, Found::None,
                   ErrorCode::BadField, "catalog file is empty"},
        Corruption{"NotJournaled", At::VolumeHeader, 4, Be(0x100, 4), false, End::Complete, Found::None},
        Corruption{"JournalInfoBlockOutside", At::VolumeHeader, 12, Be(0xFFFFFFF0, 4), false, End::Failure,
                   Found::None, ErrorCode::Damaged, "journal info block does not read"},
        // Catalog B-tree.
        Corruption{"HeaderNodeKind", At::CatalogHeader, 8, {0xFF}, false, End::NoAccess, Found::None,
                   ErrorCode::Damaged, "node 0 is not a header node"},
        Corruption{"NodeSizeNotPowerOfTwo", At::CatalogHeader, 14 + 18, Be(0x3000, 2), false, End::NoAccess,
                   Found::None, ErrorCode::BadField, "node size is not a power of two in 512..32768"},
        Corruption{"NodeSizeHuge", At::CatalogHeader, 14 + 18, Be(0xFFFF, 2), false, End::NoAccess, Found::None,
                   ErrorCode::BadField, "node size is not a power of two in 512..32768"},
        Corruption{"RootOutsideTree", At::CatalogHeader, 14 + 2, Be(0xFFFFFFFF, 4), false, End::NoAccess,
                   Found::None, ErrorCode::BadRelation, "root node outside the tree"},
        Corruption{"MoreNodesThanCatalogFile", At::CatalogHeader, 14 + 22, Be(0x100000, 4), false, End::NoAccess,
                   Found::None, ErrorCode::BadRelation, "catalog nodes do not fit the catalog file"},
        Corruption{"CatalogKeyLengthShort", At::CatalogHeader, 14 + 20, Be(5, 2), false, End::NoAccess, Found::None,
                   ErrorCode::BadField, "catalog key length below 6"},
        Corruption{"ExtentsHeaderNodeKind", At::ExtentsHeader, 8, {0xFF}, false, End::NoAccess, Found::None,
                   ErrorCode::Damaged, "extents tree: node 0 is not a header node"},
        Corruption{"ExtentsNodeSizeZero", At::ExtentsHeader, 14 + 18, Be(0, 2), false, End::NoAccess, Found::None,
                   ErrorCode::BadField, "extents tree: node size is not a power of two in 512..32768"},
        Corruption{"RootRecordCountHuge", At::CatalogRoot, 10, Be(0xFFFF, 2), false, End::Complete, Found::All},
        Corruption{"RootRecordOffsetOutside", At::CatalogRoot, -2, Be(0xFFFF, 2), false, End::Complete, Found::All},
        Corruption{"RootChildIsHeaderNode", At::RootFirstChild, 0, Be(0, 4), false, End::Complete, Found::All},
        Corruption{"RootChildOutsideTree", At::RootFirstChild, 0, Be(0xFFFFFFF, 4), false, End::Complete,
                   Found::All},
        Corruption{"LeafCopyRecordCountHuge", At::LiveLeafCopy, 10, Be(0xFFFF, 2), false, End::Complete, Found::Any},
        Corruption{"LeafCopyRecordOffsetOutside", At::LiveLeafCopy, -2, Be(0xFFF0, 2), false, End::Complete,
                   Found::Any},
        Corruption{"LeafCopyKeyLengthHuge", At::LiveLeafCopy, 14, Be(0xFFFF, 2), false, End::Complete, Found::Any},
        Corruption{"LeafCopyNameLengthHuge", At::LiveLeafCopy, 14 + 6, Be(0x7FFF, 2), false, End::Complete,
                   Found::Any},
        // Journal info block and journal header.
        Corruption{"JournalOnOtherDevice", At::JournalInfo, 0, Be(2, 4), false, End::Complete, Found::None},
        Corruption{"JournalLargerThanVolume", At::JournalInfo, 44, Be(1ull << 40, 8), false, End::Failure,
                   Found::None, ErrorCode::BadField, "journal size out of range"},
        Corruption{"JournalOffsetOverflows", At::JournalInfo, 36, Be(~0ull - 100, 8), false, End::Failure,
                   Found::None, ErrorCode::BadRelation, "journal outside the volume"},
        Corruption{"JournalMagic", At::JournalHeader, 0, kJunk, false, End::Failure, Found::None,
                   ErrorCode::Damaged, "journal magic is not JNLx"},
        Corruption{"JournalHeaderChecksum", At::JournalHeader, 36, kJunk, false, End::Failure, Found::None,
                   ErrorCode::Damaged, "journal header checksum is wrong"},
        Corruption{"JournalStartOutsideRing", At::JournalHeader, 8, Le(1ull << 40, 8), true, End::Failure,
                   Found::None, ErrorCode::BadRelation, "journal start or end outside the ring"},
        Corruption{"JournalEndInHeader", At::JournalHeader, 16, Le(8, 8), true, End::Failure, Found::None,
                   ErrorCode::BadRelation, "journal start or end outside the ring"},
        Corruption{"JournalRingLargerThanJournal", At::JournalHeader, 24, Le(1ull << 40, 8), true, End::Failure,
                   Found::None, ErrorCode::BadRelation, "journal ring outside the journal"},
        Corruption{"JournalHeaderSizeZero", At::JournalHeader, 40, Le(0, 4), true, End::Failure, Found::None,
                   ErrorCode::BadRelation, "journal ring outside the journal"},
        Corruption{"BlockListHeaderSizeHuge", At::JournalHeader, 32, Le(0xFFFFFFFF, 4), true, End::Failure,
                   Found::None, ErrorCode::BadField, "block list header size out of range"},
        // Transactions.
        Corruption{"LiveListChecksum", At::LiveList, 8, kJunk, false, End::Failure, Found::Any},
        Corruption{"LiveBytesUsedPastEnd", At::LiveList, 4, Le(0x7FFFFFFF, 4), true, End::Failure, Found::Any},
        Corruption{"LiveBytesUsedBelowHeader", At::LiveList, 4, Le(32, 4), true, End::Failure, Found::Any},
        Corruption{"LiveBlockCountHuge", At::LiveList, 2, Le(0xFFFF, 2), true, End::Complete, Found::Any},
        Corruption{"LiveBlockSizePastTransaction", At::LiveList, 32 + 8, Le(0xFFFFFFFF, 4), false, End::Complete,
                   Found::Any},
        Corruption{"LiveBlockNumberOverflows", At::LiveList, 32, Le(~0ull - 1, 8), false, End::Complete,
                   Found::All},
        Corruption{"ExpiredListChecksum", At::ExpiredList, 8, kJunk, false, End::Complete, Found::Any},
        Corruption{"ExpiredBytesUsedHuge", At::ExpiredList, 4, Le(0x7FFFFFFF, 4), true, End::Complete,
                   Found::Any}));

TEST(HFSScan, CheckpointedJournalIsSearchedWhole) {
  // After a clean unmount the live part is empty (start = end): every transaction
  // lies in the expired part.
  Layout layout(FixtureImage("hfsplus-4k"));
  // Field 16 is the journal's end and field 8 its start. Copying the end over the start empties
  // the live part and leaves the transactions themselves in place.
  const uint64_t end = LE(layout.bytes, layout.journal + 16, 8);
  std::copy_n(Le(end, 8).begin(), 8, layout.bytes.begin() + layout.journal + 8);
  // The start field is part of the checksummed header; with the old sum the journal would be
  // refused before any search.
  layout.Reseal(At::JournalHeader);
  const std::string image = ScratchDir("hfs") + "/checkpointed.img";
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(layout.bytes.data()),
                                               std::streamsize(layout.bytes.size()));
  const ListDelegate d = Scan(image);
  d.ExpectEnd(End::Complete);
  for (const FixtureEntry& e : FixtureManifest("hfsplus-4k")) {
    if (e.isDeleted()) {
      EXPECT_NE(d.byName(Leaf(e.path)), nullptr) << e.path;
    }
  }
}

// Runs the built program instead of the classes: one call lists the records, then one call per
// deleted file recovers it from the very line that was printed.
TEST(HFSProbe, ScansByTheVolumesOwnKindAndRecoversWhole) {
  const std::string probe = std::string(TOVREL_BIN_DIR) + "/tovrel-probe";
  ASSERT_TRUE(std::filesystem::exists(probe)) << "no probe at " << probe << ": it is built with the project";
  const std::string image = FixtureImage("hfsplus-8k");
  std::string out;
  // No --kind: the disk layer names the volume "hfs". Standard output holds only records.
  ASSERT_EQ(RunArgv({probe, "scan", "deleted", image}, &out), 0);
  std::map<std::string, std::string> md5;
  // Keyed by bare file name, since that is what a printed record is matched by below.
  for (const FixtureEntry& e : FixtureManifest("hfsplus-8k"))
    if (e.isDeleted()) md5[Leaf(e.path)] = e.md5;
  const std::string dir = ScratchDir("hfs");
  size_t lines = 0, recovered = 0, start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    // A last line without a newline gives npos. substr then takes the rest of the text, and start
    // moves to the end so that the loop stops.
    start = end == std::string::npos ? out.size() : end + 1;
    const auto json = ParseJsonObject(line);
    ASSERT_TRUE(json) << line;
    // Counts each record, deleted or not, and so also gives every target below a name of its own.
    ++lines;
    const auto model = NSDeletedFileModel::JsonToObj(*json);
    // Looks the name up with count, because md5[...] would add an empty entry for a live file and
    // spoil the size compared at the end.
    if (!md5.count(model->FileName())) continue;
    const std::string target = dir + "/" + std::to_string(lines);
    EXPECT_EQ(RunArgv({probe, "recover", image, "--kind", "hfs", "--record", line, "--out", target}), 0);
    EXPECT_EQ(FileMd5(target), md5[model->FileName()]) << model->FileName();
    ++recovered;
  }
  EXPECT_EQ(lines, 13u);
  // Falls short if a deleted file was never printed, and overshoots if one was printed twice.
  EXPECT_EQ(recovered, md5.size());
}

}  // namespace
