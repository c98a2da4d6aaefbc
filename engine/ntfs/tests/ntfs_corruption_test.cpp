// Damaged NTFS images: each row patches, truncates or bit-flips a copy of the
// fixture volume; a volume that does not open says why, and scans, folder lookups
// and saves must end cleanly (a failure or fewer results), never crash, hang or
// read outside their buffers.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "Fixtures.h"
#include "engine/ntfs/NSRecoverFileNTFS.h"
#include "engine/ntfs/NTFSVolume.h"
#include "engine/ntfs/ScanNTFS.h"
#include "engine/ntfs/tests/ntfs_support.h"

using namespace tovrel;
using ntfs_test::RecordingDelegate;

namespace {

// Says how Apply turns a row into a position. Only the record and attribute anchors look anything
// up in the image, so Absolute and Truncate rows leave `record` and `type` at 0.
enum class Anchor {
  Absolute,   // offset from the image start
  Record,     // offset inside MFT record `record`
  AttrHeader, // offset inside the first attribute of `type` of that record
  AttrValue,  // offset inside that attribute's resident value
  RunList,    // offset inside that attribute's run list
  Truncate,   // the image is cut to `offset` bytes
  BitFlips,   // `offset` random bit flips (seeded with `record`) in the first MiB
};

// Picks the extra checks at the end of EndsCleanly. Whatever the value, each of the three scans
// must end exactly once and every reported file must give one answer when saved.
enum class Expect {
  Fails,   // both scans report only ScanFailure
  Fewer,   // the deleted-file scan completes with at most the undamaged results
  Ends,    // each scan ends with exactly one ScanComplete or ScanFailure
  Cut,     // the device ends before the volume: the deleted-file scan reports at most the
           // undamaged results and says it was cut short
};

// One table row. The last two fields have defaults, so a row that leaves them out also claims that
// the damaged volume still opens.
struct Patch {
  const char* name;
  Anchor anchor;
  uint32_t record;
  uint32_t type;
  uint64_t offset;
  std::vector<uint8_t> bytes;
  Expect expect;
  // Independent of `expect`: BitFlipsSeed4 is an Ends row, yet its volume must refuse to open.
  ErrorCode refusal = ErrorCode::None;  // why the volume does not open
  const char* reason = nullptr;         // the refusal's text
};

// GoogleTest finds this overload by argument type and prints the row's name on a failure instead
// of a dump of the struct's bytes.
void PrintTo(const Patch& p, std::ostream* os) { *os << p.name; }

// Little-endian 0x7FFFFFFFFFFFFFFF, the largest signed 64-bit value, so adding to it or
// multiplying it overflows.
const std::vector<uint8_t> kFF8 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};

// Fields wider than a byte are written little-endian: {0x00, 0x20} at offset 11 reads as 8192. In
// the run lists the low half of the first byte gives the size of the length and the high half the
// size of the cluster offset. So 0x81 0x01 is one cluster at a huge 8-byte offset, while 0x18 is a
// huge 8-byte length whose 1-byte offset is whatever the image already holds there.
const Patch kPatches[] = {
    {"ZeroedBootSector", Anchor::Absolute, 0, 0, 0, std::vector<uint8_t>(512, 0), Expect::Fails,
     ErrorCode::NotThisFileSystem, "no NTFS name"},
    {"BytesPerSectorZero", Anchor::Absolute, 0, 0, 11, {0, 0}, Expect::Fails,
     ErrorCode::BadField, "bytes per sector 0 rejected"},
    {"BytesPerSector8192", Anchor::Absolute, 0, 0, 11, {0x00, 0x20}, Expect::Fails,
     ErrorCode::BadField, "bytes per sector 8192 rejected"},
    {"SectorsPerClusterThree", Anchor::Absolute, 0, 0, 13, {3}, Expect::Fails,
     ErrorCode::BadField, "sectors per cluster byte 3 rejected"},
    {"RecordSizeZero", Anchor::Absolute, 0, 0, 64, {0}, Expect::Fails,
     ErrorCode::BadField, "file record or index block size rejected"},
    {"IndexBlockSizeHuge", Anchor::Absolute, 0, 0, 68, {0x81}, Expect::Fails,
     ErrorCode::BadField, "file record or index block size rejected"},
    {"MftClusterOverflows", Anchor::Absolute, 0, 0, 48, kFF8, Expect::Fails,
     ErrorCode::BadRelation, "MFT cluster out of range"},
    {"MftClusterBehindTheImage", Anchor::Absolute, 0, 0, 48, {0, 0, 0, 1}, Expect::Fails,
     ErrorCode::Damaged, "$Volume record unreadable"},
    {"VolumeRecordMagic", Anchor::Record, 3, 0, 0, {'X', 'X', 'X', 'X'}, Expect::Fails,
     ErrorCode::Damaged, "$Volume record unreadable"},
    {"VolumeVersionTwo", Anchor::AttrValue, 3, 0x70, 8, {2}, Expect::Fails,
     ErrorCode::BadField, "NTFS version 2 before 3"},
    {"MftRecordFixup", Anchor::Record, 0, 0, 1022, {0x12, 0x34}, Expect::Fails,
     ErrorCode::Damaged, "$MFT record unreadable"},
    {"MftRecordAttributeWalkBroken", Anchor::Record, 0, 0, 20, {0xFF, 0xFF}, Expect::Fails,
     ErrorCode::Damaged, "$MFT record unreadable"},
    {"MftRunListEmpty", Anchor::RunList, 0, 0x80, 0, {0}, Expect::Fewer},
    {"MftDataSizeHuge", Anchor::AttrHeader, 0, 0x80, 48, kFF8, Expect::Ends},
    {"DeletedRecordFixup", Anchor::Record, 72, 0, 1022, {0x99, 0x99}, Expect::Fewer},
    {"UpdateSequenceOffsetPastRecord", Anchor::Record, 72, 0, 4, {0xF8, 0x03}, Expect::Fewer},
    {"FirstAttributePastRecord", Anchor::Record, 72, 0, 20, {0xF0, 0x03}, Expect::Fewer},
    {"AttributeLengthZero", Anchor::AttrHeader, 72, 0x10, 4, {0, 0, 0, 0}, Expect::Fewer},
    {"AttributeLengthTiny", Anchor::AttrHeader, 72, 0x10, 4, {8, 0, 0, 0}, Expect::Fewer},
    {"AttributeLengthHuge", Anchor::AttrHeader, 72, 0x30, 4, {0xFF, 0xFF, 0xFF, 0x7F}, Expect::Fewer},
    {"AttributeTypeAboveTable", Anchor::AttrHeader, 72, 0x80, 0, {0x00, 0x01, 0, 0}, Expect::Fewer},
    {"AttributeNameOutside", Anchor::AttrHeader, 72, 0x80, 9, {0x40, 0xF0, 0x03}, Expect::Fewer},
    {"ResidentValueLengthHuge", Anchor::AttrHeader, 74, 0x80, 16, {0xFF, 0xFF, 0xFF, 0xFF}, Expect::Fewer},
    {"ResidentValueOffsetOutside", Anchor::AttrHeader, 74, 0x80, 20, {0xF0, 0x03}, Expect::Fewer},
    {"FileNameLengthOutside", Anchor::AttrValue, 72, 0x30, 64, {0xFF}, Expect::Fewer},
    {"StandardInformationCompressed", Anchor::AttrValue, 72, 0x10, 32, {0x00, 0x08}, Expect::Fewer},
    {"StandardInformationEncrypted", Anchor::AttrValue, 74, 0x10, 32, {0x00, 0x40}, Expect::Fewer},
    {"RunListOffsetOutside", Anchor::AttrHeader, 90, 0x80, 32, {0xFF, 0xFF}, Expect::Fewer},
    {"RunToHugeCluster", Anchor::RunList, 90, 0x80, 0, {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F},
     Expect::Fewer},
    {"RunLengthHuge", Anchor::RunList, 90, 0x80, 0, {0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F},
     Expect::Fewer},
    {"DataSizeHuge", Anchor::AttrHeader, 90, 0x80, 48, kFF8, Expect::Ends},
    {"LastVcnHuge", Anchor::AttrHeader, 90, 0x80, 24, kFF8, Expect::Fewer},
    {"FolderLoop", Anchor::AttrValue, 92, 0x30, 0, {93, 0, 0, 0, 0, 0}, Expect::Fewer},
    {"ParentIsItself", Anchor::AttrValue, 93, 0x30, 0, {93, 0, 0, 0, 0, 0}, Expect::Fewer},
    {"ParentBehindTheTable", Anchor::AttrValue, 94, 0x30, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, Expect::Fewer},
    {"BitmapRecordBroken", Anchor::Record, 6, 0, 0, {'X'}, Expect::Fewer},
    {"IndexRootEntryLengthZero", Anchor::AttrValue, 5, 0x90, 32 + 8, {0, 0}, Expect::Fewer},
    {"IndexRootEntriesTotalHuge", Anchor::AttrValue, 5, 0x90, 20, {0xFF, 0xFF, 0xFF, 0xFF}, Expect::Fewer},
    {"IndexRootFirstEntryOutside", Anchor::AttrValue, 5, 0x90, 16, {0xF0, 0xFF, 0, 0}, Expect::Fewer},
    {"FolderRecordMagic", Anchor::Record, 69, 0, 0, {'X', 'X', 'X', 'X'}, Expect::Fewer},
    {"ZeroedUserRecords", Anchor::Absolute, 0, 0, 16384 + 16 * 1024, std::vector<uint8_t>(84 * 1024, 0),
     Expect::Fewer},
    {"TruncatedInTheMft", Anchor::Truncate, 0, 0, 20000, {}, Expect::Fails,
     ErrorCode::Damaged, "$Volume record unreadable"},
    {"TruncatedBehindTheMft", Anchor::Truncate, 0, 0, 1 << 20, {}, Expect::Cut},
    {"TruncatedToAFewBytes", Anchor::Truncate, 0, 0, 100, {}, Expect::Fails,
     ErrorCode::NoAccess, "boot sector unreadable"},
    {"BitFlipsSeed1", Anchor::BitFlips, 1, 0, 400, {}, Expect::Ends},
    {"BitFlipsSeed2", Anchor::BitFlips, 2, 0, 400, {}, Expect::Ends},
    {"BitFlipsSeed3", Anchor::BitFlips, 3, 0, 2000, {}, Expect::Ends},
    {"BitFlipsSeed4", Anchor::BitFlips, 4, 0, 20000, {}, Expect::Ends,
     ErrorCode::BadRelation, "MFT cluster out of range"},
};

// Little-endian read: the bytes 0x18 0x00 give 24. Both `o` and `o + 1` must lie inside `b`.
uint16_t U16(const std::vector<uint8_t>& b, uint64_t o) { return uint16_t(b[o] | b[o + 1] << 8); }

// Applies a patch to the image; false when its anchor is not found.
bool Apply(const Patch& p, std::vector<uint8_t>& image) {
  // Already final for Absolute. Record adds the record's start to it, and the attribute anchors
  // replace it.
  uint64_t at = p.offset;
  switch (p.anchor) {
    case Anchor::Absolute: break;
    case Anchor::Truncate:
      // The minimum keeps resize from growing a smaller image with zero bytes.
      image.resize(std::min<uint64_t>(image.size(), p.offset));
      return true;
    case Anchor::BitFlips: {
      // The standard fixes the output of mt19937 for a given seed, so a row flips the same bits on
      // every run and platform.
      std::mt19937 random(p.record);
      // Counted in bits: a full MiB gives 8388608 possible positions, and a smaller image gives
      // fewer.
      const uint64_t span = std::min<uint64_t>(image.size(), 1 << 20) * 8;
      for (uint64_t i = 0; i < p.offset; ++i) {
        const uint64_t bit = random() % span;
        // Bit 19, for example, is byte 2 with mask 0x08. A bit drawn twice returns to its old
        // value, so `offset` is the number of draws and an upper limit on the bits changed.
        image[bit / 8] ^= uint8_t(1u << (bit % 8));
      }
      return true;
    }
    // The four remaining anchors all need the record's start first, and those inside an attribute
    // then need the attribute's start as well.
    default: {
      auto record = ntfs_test::RecordOffset(image, p.record);
      if (!record) return false;
      at += *record;
      // Leaves the switch with `at` at the record's start plus the offset. Record rows carry no
      // attribute type to search for.
      if (p.anchor == Anchor::Record) break;
      auto attr = ntfs_test::AttributeOffset(image, *record, p.type);
      if (!attr) return false;
      if (p.anchor == Anchor::AttrHeader) at = *attr + p.offset;
      // The 16-bit field at offset 20 of a resident attribute header holds the distance to its
      // value. With 24 there and a patch offset of 8, the patch lands 32 bytes into the attribute.
      if (p.anchor == Anchor::AttrValue) at = *attr + U16(image, *attr + 20) + p.offset;
      // A non-resident header keeps the distance to its run list at offset 32 instead, so this
      // anchor suits only attributes whose data lies in clusters.
      if (p.anchor == Anchor::RunList) at = *attr + U16(image, *attr + 32) + p.offset;
    }
  }
  // The copy below overwrites in place and cannot extend the image, so a patch that would run past
  // the end counts as an anchor not found.
  if (at + p.bytes.size() > image.size()) return false;
  std::copy(p.bytes.begin(), p.bytes.end(), image.begin() + long(at));
  return true;
}

// Runs once per table row. The baseline is shared by the whole suite, while each row gets its own
// scratch folder.
class NtfsCorruption : public ::testing::TestWithParam<Patch> {
 protected:
  // Runs once, before the first row, and counts what a scan of the undamaged fixture reports. The
  // Fewer and Cut rows use that count as their upper limit.
  static void SetUpTestSuite() {
    ScanNTFS scanner;
    RecordingDelegate delegate;
    scanner.setDelegate(&delegate);
    scanner.scan(FixtureImage("ntfs"), "/", "/");
    s_baseline = delegate.files.size();
  }
  void SetUp() override { dir = ntfs_test::ScratchDir("corrupt"); }
  // GoogleTest calls this even after a failed ASSERT, so the damaged image and the saved files go
  // away in that case too.
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Static because SetUpTestSuite runs without a fixture object.
  static inline size_t s_baseline = 0;
  std::string dir;
};

TEST_P(NtfsCorruption, EndsCleanly) {
  const Patch& p = GetParam();
  // Read afresh for each row, so damage never adds up from one row to the next.
  auto bytes = ntfs_test::ReadAll(FixtureImage("ntfs"));
  // Stops the row here, because the checks below would say nothing about an image that was not
  // patched.
  ASSERT_TRUE(Apply(p, bytes)) << "patch anchor not found";
  const std::string image = dir + "/damaged.img";
  ntfs_test::WriteAll(image, bytes);

  {
    // Opened directly because the scans report the same text for every Fails row, so only this
    // step can tell one refusal from another. The enclosing block destroys the volume before the
    // scans open the image.
    CNTFSVolume volume(image.c_str(), L"/");
    EXPECT_EQ(volume.IsVolumeOK(), p.refusal == ErrorCode::None);
    EXPECT_EQ(volume.OpenError().code, p.refusal) << volume.OpenError().text;
    // A row without a reason expects an empty text.
    EXPECT_EQ(volume.OpenError().text, p.reason ? p.reason : "");
  }

  ScanNTFS scanner;
  RecordingDelegate deleted;
  scanner.setDelegate(&deleted);
  // Ends rows also list files that were not deleted, which sends more damaged records through the
  // parser and makes their count unfit for comparison with the baseline. The setting stays on for
  // the two scans below, which use the same scanner.
  scanner.setIsScanNoDelete(p.expect == Expect::Ends);
  scanner.scan(image, "/", "/");
  // A sum of 1 rules out both a scan that ends silently and one that reports completion as well as
  // failure.
  EXPECT_EQ(deleted.completes + deleted.failures, 1);

  RecordingDelegate formatted;
  // A new delegate keeps the counts apart, while the reused scanner shows that a scan also works
  // after an earlier one.
  scanner.setDelegate(&formatted);
  scanner.formattedScan(image, "/");
  EXPECT_EQ(formatted.completes + formatted.failures, 1);

  // A folder-limited scan walks the directory index.
  const std::string root = dir + "/root/";
  // `root` plays the part of the mount point, so the scan is limited to Docs/Work/2024 inside the
  // image.
  std::filesystem::create_directories(root + "Docs/Work/2024");
  RecordingDelegate limited;
  scanner.setDelegate(&limited);
  scanner.scan(image, root + "Docs/Work/2024", root);
  EXPECT_EQ(limited.completes + limited.failures, 1);

  switch (p.expect) {
    case Expect::Fails:
      EXPECT_EQ(deleted.failures, 1);
      EXPECT_EQ(deleted.failureText, kScanFailureNoAccess);
      EXPECT_EQ(formatted.failures, 1);
      EXPECT_TRUE(deleted.files.empty());
      break;
    case Expect::Fewer:
      EXPECT_EQ(deleted.completes, 1);
      // Only the number is compared: damage may hide deleted files or change their paths, but must
      // not add any.
      EXPECT_LE(deleted.files.size(), s_baseline);
      break;
    case Expect::Cut:
      // Together with the sum checked above, no completion means exactly one failure, so the text
      // below belongs to it.
      EXPECT_EQ(deleted.completes, 0);
      EXPECT_EQ(deleted.failureText, kScanFailureCutShort);
      EXPECT_EQ(formatted.failureText, kScanFailureCutShort);
      EXPECT_LE(deleted.files.size(), s_baseline);
      break;
    case Expect::Ends: break;
  }

  // Every reported file saves or fails with one answer, and reads in memory.
  NSRecoverFileNTFS reader;
  // Counts on across both lists, so each save gets an output file of its own.
  int n = 0;
  for (const auto& list : {&deleted.files, &formatted.files}) {
    for (const auto& model : *list) {
      int answers = 0;
      reader.RecvoeryFile(model, image, "/", 1, dir + "/out" + std::to_string(n++), nullptr,
                          [&](const std::optional<std::string>&) { ++answers; });
      // Read straight after the call, so the answer must have arrived before RecvoeryFile returns.
      // Success and failure both count, since damaged data may fail to save.
      EXPECT_EQ(answers, 1);
      // The results of both reads are dropped: the calls only have to return.
      reader.GetData(model, image, "/", 0);
      reader.GetData(model, image, "/", 4096);
    }
  }
}

// Names each test after its row, as in Table/NtfsCorruption.EndsCleanly/FolderLoop. GoogleTest
// needs these names to be unique and made of letters, digits and underscores, which binds every
// new row.
INSTANTIATE_TEST_SUITE_P(Table, NtfsCorruption, ::testing::ValuesIn(kPatches),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
