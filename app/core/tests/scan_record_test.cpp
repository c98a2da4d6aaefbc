// Scan-record files: real scans exported and read back, the older layouts, values that
// do not belong, and where the autosave file may be.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <malloc.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/value.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "Fixtures.h"
#include "Programs.h"
#include "ProcStatus.h"
#include "app/core/NSScanDataManager.h"
#include "app/core/ScanRecord.h"
#include "app/core/tests/session_fakes.h"

namespace tovrel {
namespace {

using plist::Value;
namespace rec = scan_record;

const QStringList kAll = {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"};

std::string Convert() { return "/usr/bin/convert-im6.q16"; }

struct ScanCase {
  const char* name;
  int64_t mode;          // session mode
  const char* image;     // fixture image, or null for a carving image made here
  int32_t itemMode;      // NSFileData::ScanMode of the read items
};
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class RecordRoundTrip : public ::testing::TestWithParam<ScanCase> {
 protected:
  // Runs the scan through a session; the image's path stands for the disk.
  void Scan(NSScanDataManager& session, const std::string& image) {
    test::CompletionLog log;
    log.attach(session);
    const QString source = QString::fromStdString(image);
    bool started = false;
    if (GetParam().mode == kEScanModeDeep) {
      started = session.DeepScan(source, "/", 512, 512, kAll, 0, std::filesystem::file_size(image));
    } else if (GetParam().mode == kEScanModeFormatted) {
      started = session.FormattedScanDisk(source, "/mnt/x/", "msdos", "MS-DOS (FAT32)", kAll);
    } else {
      started = session.DeleteScanFile(source, "/mnt/x/", "msdos", "MS-DOS (FAT32)", kAll);
    }
    ASSERT_TRUE(started);
    ASSERT_TRUE(log.waitFor(1, 120000));
  }
  QTemporaryDir m_dir;
};

TEST_P(RecordRoundTrip, ExportedRecordReadsBackTheSameItems) {
  std::string image;
  if (GetParam().image) {
    image = FixtureImage(GetParam().image);
  } else {
    image = (m_dir.path() + "/carve.img").toStdString();
    std::filesystem::remove(image);
    { std::ofstream(image, std::ios::binary).flush(); }
    std::filesystem::resize_file(image, 6 << 20);
    const std::vector<std::pair<std::string, uint64_t>> placed = {
        {"a.png", 8192}, {"b.jpg", 1 << 20}, {"c.bmp", 3 << 20}, {"d.jpg", (5 << 20) + 4096}};
    int seed = 1;
    for (const auto& [name, offset] : placed) {
      const std::string file = (m_dir.path() + "/").toStdString() + name;
      ASSERT_EQ(fixtures::RunArgv({Convert(), "-seed", std::to_string(seed++), "-size", "80x60", "plasma:fractal", file}), 0);
      ASSERT_EQ(fixtures::RunArgv({"/usr/bin/dd", "if=" + file, "of=" + image, "bs=1", "seek=" + std::to_string(offset),
                                   "conv=notrunc", "status=none"}),
                0);
    }
  }
  ScanEnvironment env = ScanEnvironment::Engines();
  env.isScanNoDeleteFile = [] { return false; };
  NSScanDataManager session(env);
  Scan(session, image);
  const auto files = session.AllScanFileList();
  ASSERT_GE(files.size(), 4u);

  rec::DiskIdentity disk;
  disk.name = "CARD";
  disk.volumeKind = GetParam().mode == kEScanModeDeep ? std::nullopt : std::optional<std::string>("msdos");
  disk.mediaSize = std::filesystem::file_size(image);
  const std::string path = (m_dir.path() + "/scan.dat").toStdString();
  ASSERT_EQ(rec::WriteSessionRecord(path, session, disk, GetParam().mode, kAll), "");
  EXPECT_EQ(fixtures::RunArgv({"/usr/bin/xmllint", "--noout", path}), 0);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Byte for byte what the platform's property-list writer makes of the same record.
  {
    plist::Dictionary info = rec::MakeDiskInfo(disk, GetParam().mode, kAll);
    rec::SetPositions(info, session.OffsetPoint(), session.StartPoint(), session.EndPoint());
    plist::Array entries;
    for (const auto& file : files) entries.push_back(*rec::MakeEntry(*file));
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written, plist::ToXml(rec::MakeRecord(std::move(info), std::move(entries))));
  }

  // Every key of the format, every value a text.
  const auto read = rec::ReadRecordFile(path);
  ASSERT_TRUE(read && read->isDictionary());
  EXPECT_EQ(read->find("Version")->text, "300");
  const Value* info = read->find("DiskInfo");
  ASSERT_TRUE(info);
  for (const char* key : {"MediaName", "getGBSizeFormatString", "RecoveryType", "ScanFileType", "ScanCurrentPost",
                          "StartScanPoint", "EndScanPoint"})
    EXPECT_TRUE(info->find(key)) << key;
  EXPECT_EQ(info->find("VolumeKind") != nullptr, GetParam().mode != kEScanModeDeep);
  const Value* data = read->find("ScanData");
  ASSERT_TRUE(data && data->array);
  ASSERT_EQ(data->array->size(), files.size());
  const std::vector<std::string> keys =
      GetParam().mode == kEScanModeDeep
          ? std::vector<std::string>{"Type", "FileName", "ScanBlock", "Base", "Offset", "FileSize", "ReadBlockSize", "Extname"}
          : std::vector<std::string>{"Type", "FileName", "Path", "WriteTime", "FileSize", "StartCluster",
                                     "PerRecoverSuccess", "FileRecord", "DeleteMark"};
  for (const Value& entry : *data->array) {
    ASSERT_EQ(entry.dictionary->size(), keys.size());
    for (const auto& key : keys) {
      ASSERT_TRUE(entry.find(key)) << key;
      EXPECT_EQ(entry.find(key)->type, Value::Type::String) << key;
    }
  }

  // Read back: the same items in the same order, with their modes, names and records.
  rec::RecordHeader header;
  ASSERT_EQ(rec::ReadHeader(*read, header), rec::HeaderResult::Ok);
  EXPECT_EQ(header.mode, GetParam().mode);
  EXPECT_EQ(header.words, kAll);
  EXPECT_EQ(header.mediaName, "CARD");
  rec::ImportedScan imported;
  ASSERT_EQ(rec::BuildItems(path, header, {image, "/mnt/x/", 512}, false, imported), rec::ReadFailure::None);
  EXPECT_EQ(imported.skipped, 0);
  ASSERT_EQ(imported.files.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& a = files[i];
    const auto& b = imported.files[i];
    EXPECT_EQ(b->ScanMode(), GetParam().itemMode);
    EXPECT_EQ(b->FileName(), a->FileName());
    EXPECT_EQ(b->FilePath(), a->FilePath());
    if (a->DeepScanFile()) EXPECT_EQ(b->DeepScanFile()->JsonData(), a->DeepScanFile()->JsonData());
    else EXPECT_EQ(b->DeletedFile()->JsonData(), a->DeletedFile()->JsonData());
  }
  // Filed into three trees whose roots hold every item.
  ASSERT_EQ(imported.typeList.size(), 1u);
  EXPECT_EQ(imported.typeList[0]->ScanFileListNum(), files.size());
  ASSERT_FALSE(imported.pathList.empty());
  ASSERT_EQ(imported.timeList.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Scans, RecordRoundTrip,
                         ::testing::Values(ScanCase{"Deleted", kEScanModeDelete, "fat32", NSFileData::kScanModeDeleted},
                                           ScanCase{"Formatted", kEScanModeFormatted, "fat32-formatted",
                                                    NSFileData::kScanModeFormatted},
                                           ScanCase{"Carved", kEScanModeDeep, nullptr, NSFileData::kScanModeDeep}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Layouts and values ---------------------------------------------------------------------

Value Entry(std::initializer_list<std::pair<const char*, Value>> values) {
  plist::Dictionary d;
  for (const auto& [k, v] : values) d[k] = v;
  return Value::MakeDictionary(std::move(d));
}
Value T(const std::string& s) { return Value::MakeString(s); }

Value Record(std::optional<std::string> rootVersion, std::optional<std::string> diskVersion, plist::Array entries,
             const std::string& mode = "E_Scan_Depth") {
  plist::Dictionary info = {{"MediaName", T("CARD")}, {"getGBSizeFormatString", T("1048576")},
                            {"RecoveryType", T(mode)}, {"ScanCurrentPost", T("4096")},
                            {"StartScanPoint", T("0")},   {"EndScanPoint", T("1048576")}};
  if (diskVersion) info["Version"] = T(*diskVersion);
  plist::Dictionary root = {{"DiskInfo", Value::MakeDictionary(std::move(info))},
                            {"ScanData", Value::MakeArray(std::move(entries))}};
  if (rootVersion) root["Version"] = T(*rootVersion);
  return Value::MakeDictionary(std::move(root));
}

Value Carved(const std::string& size, std::initializer_list<std::pair<const char*, Value>> extra) {
  plist::Dictionary d = {{"Type", T("DeepScanFile")}, {"FileName", T("F000000001.jpg")}, {"Base", T("0")},
                         {"Offset", T("4096")},       {"FileSize", T(size)},             {"Extname", T("jpg")}};
  for (const auto& [k, v] : extra) d[k] = v;
  return Value::MakeDictionary(std::move(d));
}

// Writes the record and reads it back both ways: once as an import does (ImportRecord,
// one reading), and in two readings (ReadRecordHeader, then BuildItems); both must give
// the same failure, header and items. The failure, None when it read.
rec::ReadFailure Import(const Value& root, rec::RecordHeader& header, const rec::RecordDisk& disk,
                        rec::ImportedScan& out, rec::ReadOptions options = {}) {
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/record.dat").toStdString();
  if (!rec::WriteRecordFile(path, root).empty()) return rec::ReadFailure::Unreadable;
  rec::RecordHeader twice;
  rec::ImportedScan twiceItems;
  rec::HeaderResult twiceResult;
  rec::ReadFailure twiceFailure = rec::ReadRecordHeader(path, twice, twiceResult, options);
  if (twiceFailure == rec::ReadFailure::None)
    twiceFailure = rec::BuildItems(path, twice, disk, false, twiceItems, options);
  rec::HeaderResult result;
  int asked = 0;
  const auto diskOf = [&](const rec::RecordHeader&) -> std::optional<rec::RecordDisk> {
    ++asked;
    return disk;
  };
  const rec::ReadFailure failure = rec::ImportRecord(path, diskOf, false, header, result, out, options);
  EXPECT_EQ(failure, twiceFailure);
  // The budget refuses in the building, when the first of two readings has read the header.
  if (failure != rec::ReadFailure::TooManyEntries) {
    EXPECT_EQ(result, twiceResult);
  }
  EXPECT_LE(asked, 1);
  if (failure != rec::ReadFailure::None) {
    EXPECT_TRUE(out.files.empty());
    return failure;
  }
  EXPECT_EQ(header.entries, twice.entries);
  EXPECT_EQ(header.mode, twice.mode);
  EXPECT_EQ(out.skipped, twiceItems.skipped);
  EXPECT_EQ(out.pathList.size(), twiceItems.pathList.size());
  EXPECT_EQ(out.files.size(), twiceItems.files.size());
  for (size_t i = 0; i < std::min(out.files.size(), twiceItems.files.size()); ++i) {
    const auto& a = twiceItems.files[i];
    const auto& b = out.files[i];
    EXPECT_EQ(b->FileName(), a->FileName());
    EXPECT_EQ(b->FilePath(), a->FilePath());
    if (a->DeepScanFile()) EXPECT_EQ(b->DeepScanFile()->JsonData(), a->DeepScanFile()->JsonData());
    else EXPECT_EQ(b->DeletedFile()->JsonData(), a->DeletedFile()->JsonData());
  }
  return failure;
}

struct LayoutCase {
  const char* name;
  std::optional<std::string> rootVersion, diskVersion;
  Value entry;
  uint64_t scanBlock, readBlock;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class RecordLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RecordLayouts, BlockSizesFollowTheLayout) {
  const Value root = Record(GetParam().rootVersion, GetParam().diskVersion, {GetParam().entry});
  rec::RecordHeader header;
  rec::ImportedScan imported;
  ASSERT_EQ(Import(root, header, {"sdz1", "/", 512}, imported), rec::ReadFailure::None);
  ASSERT_EQ(imported.files.size(), 1u);
  const auto& deep = imported.files[0]->DeepScanFile();
  EXPECT_EQ(deep->ScanBlockSize(), GetParam().scanBlock);
  EXPECT_EQ(deep->ReadBlockSize(), GetParam().readBlock);
  EXPECT_EQ(deep->VolumeName(), "sdz1");
  EXPECT_EQ(imported.files[0]->FileName(), "F000000001.jpg");
  EXPECT_EQ(imported.files[0]->FilePath(), "/所有路径/jpg");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RecordLayouts,
    ::testing::Values(
        LayoutCase{"Current", "300", std::nullopt, Carved("1000", {{"ScanBlock", T("4096")}, {"ReadBlockSize", T("8192")}}), 4096, 8192},
        LayoutCase{"DiskInfoTwo", std::nullopt, "2.0", Carved("1000", {{"ScanBlock", T("512")}, {"ReadBlockSize", T("1024")}}), 512, 1024},
        LayoutCase{"DiskInfoOther", std::nullopt, "1.5", Carved("1000", {{"ScanBlock", T("512")}}), 0, 0},
        LayoutCase{"OldestApfsSmall", std::nullopt, std::nullopt, Carved("1000", {{"isAPFS", T("YES")}}), 4096, 512},
        LayoutCase{"OldestApfsLarge", std::nullopt, std::nullopt, Carved("100000000", {{"isAPFS", T("1")}}), 4096, 52428800},
        LayoutCase{"OldestPlainBelowBlock", "200", std::nullopt, Carved("100", {{"isAPFS", T("0")}}), 512, 512},
        LayoutCase{"OldestPlainRoundsDown", std::nullopt, std::nullopt, Carved("1300", {}), 512, 1024}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordVersion, NewerIsRefusedAndMissingDiskInfoIsNoRecord) {
  rec::RecordHeader header;
  EXPECT_EQ(rec::ReadHeader(Record("301", std::nullopt, {}), header), rec::HeaderResult::Newer);
  EXPECT_EQ(rec::ReadHeader(Record("300", std::nullopt, {}), header), rec::HeaderResult::Ok);
  EXPECT_EQ(rec::ReadHeader(Value::MakeDictionary({{"Version", T("300")}}), header), rec::HeaderResult::NoDiskInfo);
  // A record without ScanData is a scan with no files.
  plist::Dictionary noData = *Record("300", std::nullopt, {}).dictionary;
  noData.erase("ScanData");
  ASSERT_EQ(rec::ReadHeader(Value::MakeDictionary(noData), header), rec::HeaderResult::Ok);
  rec::ImportedScan imported;
  ASSERT_EQ(Import(Value::MakeDictionary(noData), header, {"sdz1", "/", 512}, imported), rec::ReadFailure::None);
  EXPECT_TRUE(imported.files.empty());
  // Positions that cannot be leave nothing to scan.
  plist::Dictionary bad = *Record("300", std::nullopt, {}).dictionary;
  (*bad["DiskInfo"].dictionary)["ScanCurrentPost"] = T("-5");
  ASSERT_EQ(rec::ReadHeader(Value::MakeDictionary(bad), header), rec::HeaderResult::Ok);
  EXPECT_EQ(header.start + header.current, header.end);
}

std::string Repeat(const std::string& piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

Value Deleted(std::initializer_list<std::pair<const char*, Value>> changes) {
  plist::Dictionary d = {{"Type", T("DeletedFile")},        {"FileName", T("photo.jpg")},
                         {"Path", T("DCIM\\100\\")},        {"WriteTime", T("2024-05-06 07:08:09")},
                         {"FileSize", T("12345")},          {"StartCluster", T("77")},
                         {"PerRecoverSuccess", T("-1")},    {"FileRecord", T("9000000000")},
                         {"DeleteMark", T("1")}};
  for (const auto& [k, v] : changes) d[k] = v;
  return Value::MakeDictionary(std::move(d));
}

TEST(RecordValues, BadEntriesAreSkippedGoodOnesKeepTheirValues) {
  struct Row {
    const char* name;
    Value entry;
    bool kept;
  };
  const std::vector<Row> rows = {
      {"Plain", Deleted({}), true},
      {"SpacesAndSign", Deleted({{"FileSize", T("  +12345xyz")}}), true},
      {"SizeNotText", Deleted({{"FileSize", Value::MakeInteger(5)}}), false},
      {"NameWithSlash", Deleted({{"FileName", T("../../etc/x")}}), false},
      {"NameDotDot", Deleted({{"FileName", T("..")}}), false},
      {"NoName", Deleted({{"FileName", T("")}}), false},
      {"NegativeSize", Deleted({{"FileSize", T("-1")}}), false},
      {"CarvedNegativeBase", Carved("10", {{"Base", T("-4096")}}), false},
      {"CarvedOverflow", Carved("10", {{"Base", T("9223372036854775807")}}), false},
      {"CarvedExtSlash", Carved("10", {{"Extname", T("a/b")}}), false},
      {"CarvedHugeReadBlock", Carved("10", {{"ReadBlockSize", T("999999999999")}}), false},
      {"UnknownType", Entry({{"Type", T("Folder")}}), false},
      {"NotADictionary", T("entry"), false},
      {"NestedValueElsewhere", Deleted({{"Note", Value::MakeDictionary({{"x", T("y")}})}}), true},
      {"NameNested", Deleted({{"FileName", Value::MakeArray({T("a.jpg")})}}), false},
      {"MarkNotText", Deleted({{"DeleteMark", Value::MakeBoolean(true)}}), false},
      {"TypeNotText", Deleted({{"Type", Value::MakeInteger(1)}}), false},
      {"CarvedNameNotText", Carved("10", {{"FileName", Value::MakeInteger(3)}}), false},
      // Each value holds what its field can, and no more.
      {"PathAtItsLimit", Deleted({{"Path", T(std::string(rec::kMaxPathBytes, 'p'))}}), true},
      {"PathOnePast", Deleted({{"Path", T(std::string(rec::kMaxPathBytes + 1, 'p'))}}), false},
      {"Name255Units", Deleted({{"FileName", T(Repeat("\xC3\xA9", 251) + ".jpg")}}), true},
      {"Name256Units", Deleted({{"FileName", T(Repeat("\xC3\xA9", 252) + ".jpg")}}), false},
      {"Name255UnitsOfPairs", Deleted({{"FileName", T(Repeat("\xF0\x9D\x84\x9E", 127) + "a")}}), true},
      {"Name256UnitsOfPairs", Deleted({{"FileName", T(Repeat("\xF0\x9D\x84\x9E", 128))}}), false},
      {"TimeAtItsLimit", Deleted({{"WriteTime", T("-2147481748-12-31 23:59:59")}}), true},
      {"TimeOnePast", Deleted({{"WriteTime", T("2024-05-06 07:08:09.0000000")}}), false},
      {"NumberAtItsLimit", Deleted({{"FileRecord", T("18446744073709551615")}}), true},
      {"NumberOnePast", Deleted({{"FileSize", T("  0000000000000012345")}}), false},
      {"FlagOnePast", Deleted({{"DeleteMark", T(std::string(21, '1'))}}), false},
      {"CarvedNumberOnePast", Carved("10", {{"Offset", T(std::string(21, '0'))}}), false},
      {"EveryValueAtItsLimit", Deleted({{"FileName", T(Repeat("\xE5\x9B\xBE", 251) + ".jpg")},
                                        {"Path", T(Repeat("\xE7\x9B\xB8/", rec::kMaxPathBytes / 4))},
                                        {"WriteTime", T("-2147481748-12-31 23:59:59")},
                                        {"FileSize", T("18446744073709551615")},
                                        {"StartCluster", T("18446744073709551615")},
                                        {"PerRecoverSuccess", T("-1")},
                                        {"FileRecord", T("18446744073709551615")},
                                        {"clumpSize", T("18446744073709551615")},
                                        {"logicalSize", T("18446744073709551615")},
                                        {"totalBlocks", T("18446744073709551615")},
                                        {"7-startBlock", T("18446744073709551615")},
                                        {"7-blockCount", T("18446744073709551615")}}),
       true},
  };
  plist::Array entries;
  for (const Row& r : rows) entries.push_back(r.entry);
  const Value root = Record("300", std::nullopt, entries, "E_Scan_File");
  rec::RecordHeader header;
  rec::ImportedScan imported;
  ASSERT_EQ(Import(root, header, {"sdz1", "/mnt/x/", 512}, imported), rec::ReadFailure::None);
  EXPECT_EQ(header.mode, 0);
  size_t kept = 0;
  for (const Row& r : rows) kept += r.kept;
  EXPECT_EQ(imported.files.size(), kept);
  EXPECT_EQ(imported.skipped, int64_t(rows.size() - kept));
  const auto& first = imported.files.at(0)->DeletedFile();
  EXPECT_EQ(imported.files[0]->ScanMode(), NSFileData::kScanModeDeleted);
  EXPECT_EQ(first->PerRecoverSuccess(), -1);
  EXPECT_EQ(first->FileRecord(), 9000000000u);
  EXPECT_TRUE(first->DeleteMark());
  EXPECT_EQ(first->Path(), "DCIM\\100\\");
  EXPECT_EQ(imported.files.at(1)->FileSize(), 12345u);
}

TEST(RecordText, ModeWords) {
  EXPECT_EQ(rec::ModeOfRecoveryType("E_Scan_Depth"), 1);
  EXPECT_EQ(rec::ModeOfRecoveryType("E_Scan_File"), 0);
  EXPECT_EQ(rec::ModeOfRecoveryType("whatever"), 2);
  EXPECT_EQ(rec::RecoveryTypeWord(7), "E_Scan_Form");
}

// ---- Hostile record files ----------------------------------------------------------------------

// Records are read from users' folders, the autosaved one at every choice of a disk:
// a record that would overflow a recursive parser's stack (closing tags hidden in a
// comment, or 175,000 levels of nesting), one that declares or references entities, one
// cut short, or one whose entries are larger than any the program writes (a thousand
// paths of 64 KiB, a date of a megabyte) is refused with its reason and nothing of it
// is handed over. Size alone is no reason: a record of 65 MiB, mostly blanks, reads.
TEST(RecordFile, HostileRecordsAreRefusedWithTheirReason) {
  QTemporaryDir dir;
  const std::string good = plist::ToXml(Record("300", std::nullopt, {Carved("100", {}), Carved("200", {})}));
  const size_t rootEnd = good.rfind("</dict>");
  ASSERT_NE(rootEnd, std::string::npos);
  const auto withRootTail = [&](const std::string& tail) { return good.substr(0, rootEnd) + tail + good.substr(rootEnd); };
  const auto repeat = [](const std::string& piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
  };
  constexpr size_t kLevels = 175000;
  const std::string nested = repeat("<array>", kLevels) + repeat("</array>", kLevels);
  const size_t prologEnd = good.find("<plist");
  const auto withDocType = [&](const std::string& docType, const std::string& tail) {
    return good.substr(0, good.find("<!DOCTYPE")) + docType + "\n" + withRootTail(tail).substr(prologEnd);
  };
  const size_t secondEntry = good.find("<dict>", good.find("<key>ScanData</key>") + 30);
  const auto withEntries = [&](const std::string& entry, size_t count) {
    const size_t list = good.find("<array>", good.find("<key>ScanData</key>")) + 7;
    return good.substr(0, list) + repeat(entry, count) + good.substr(list);
  };
  const auto deleted = [](const std::string& key, const std::string& value) {
    return "<dict><key>Type</key><string>DeletedFile</string><key>FileName</key><string>f.jpg</string><key>" + key +
           "</key><string>" + value + "</string></dict>";
  };
  using F = rec::ReadFailure;
  const struct {
    const char* name;
    std::string text;
    F failure;
  } rows[] = {
      {"CommentHidesClosingTags", withRootTail("<key>Deep</key><!-- " + repeat("</array>", kLevels) + " -->" + nested),
       F::NotWellFormed},
      {"NestedTooDeep", withRootTail("<key>Deep</key>" + nested), F::NotARecord},
      {"Entities", withDocType("<!DOCTYPE plist [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>",
                               "<key>Pad</key><string>&b;</string>"), F::NotWellFormed},
      {"ExternalEntity", withDocType("<!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>",
                                     "<key>Pad</key><string>&e;</string>"), F::NotWellFormed},
      {"TruncatedInAnEntry", good.substr(0, secondEntry + 20), F::Truncated},
      {"TruncatedBeforeTheEnd", good.substr(0, good.size() - 12), F::Truncated},
      {"NotXml", "MediaName = CARD", F::NotWellFormed},
      {"NoDiskInfo", plist::ToXml(Value::MakeDictionary({{"Version", T("300")}})), F::NotARecord},
      {"NotADictionary", plist::ToXml(Value::MakeArray({T("x")})), F::NotARecord},
      {"SixtyFiveMiBOfBlanks", withRootTail(std::string(size_t(65) << 20, ' ') + "<key>Pad</key><string>x</string>"), F::None},
      {"ThousandPathsOf64KiB", withEntries(deleted("Path", std::string(size_t(64) << 10, 'p')), 1000), F::NotARecord},
      {"DateOfAMegabyte", withEntries(deleted("WriteTime", std::string(1000000, '2')), 1), F::NotARecord},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = (dir.path() + "/record.dat").toStdString();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << row.text;
    rec::RecordHeader header;
    rec::HeaderResult result;
    ASSERT_EQ(rec::ReadRecordHeader(path, header, result), row.failure) << rec::ReadFailureText(rec::ReadRecordHeader(path, header, result));
    // The second reading refuses the same, and hands nothing over.
    rec::ImportedScan imported;
    EXPECT_EQ(rec::BuildItems(path, header, {"sdz1", "/", 512}, false, imported), std::string(row.name) == "NoDiskInfo" ? F::None : row.failure);
    if (row.failure != F::None) EXPECT_TRUE(imported.files.empty());
    else EXPECT_EQ(imported.files.size(), 2u);
    // The one reading of an import refuses the same, and hands nothing over.
    rec::ImportedScan once;
    const auto diskOf = [](const rec::RecordHeader&) { return std::optional<rec::RecordDisk>({"sdz1", "/", 512}); };
    EXPECT_EQ(rec::ImportRecord(path, diskOf, false, header, result, once), row.failure);
    EXPECT_EQ(once.files.size(), row.failure == F::None ? 2u : 0u);
  }
}

// An import reads a record once: the disk is looked up as soon as the DiskInfo is read
// (before the entries), and the file, removed from its folder right then, still imports
// whole. A record whose list comes before its DiskInfo is read again, so the same
// removal leaves it unreadable. A disk that is not here builds nothing, though the file
// is still checked to its end; so does a record that is cut short or newer.
TEST(RecordFile, AnImportReadsTheRecordOnce) {
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/record.dat").toStdString();
  plist::Dictionary info = rec::MakeDiskInfo({std::string("msdos"), "CARD", 1048576}, kEScanModeDelete, kAll);
  rec::SetPositions(info, 0, 0, 1048576);
  const auto write = [&](int count) {
    rec::RecordWriter writer;
    ASSERT_EQ(writer.Open(path, info), "");
    for (int i = 0; i < count; ++i) writer.AddValue(Deleted({{"FileName", T("f" + std::to_string(i) + ".jpg")}}));
    ASSERT_EQ(writer.Commit(), "");
  };
  constexpr int kEntries = 1000;
  write(kEntries);
  const std::string text = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }();

  const rec::RecordDisk here{"sdz1", "/mnt/x/", 512};
  rec::RecordHeader header;
  rec::HeaderResult result;
  rec::ImportedScan imported;
  int asked = 0;
  const auto removeOnLookup = [&](const rec::RecordHeader& seen) -> std::optional<rec::RecordDisk> {
    ++asked;
    EXPECT_EQ(seen.mediaName, "CARD");
    EXPECT_EQ(seen.mode, kEScanModeDelete);
    EXPECT_EQ(::unlink(path.c_str()), 0);
    return here;
  };
  EXPECT_EQ(rec::ImportRecord(path, removeOnLookup, false, header, result, imported), rec::ReadFailure::None);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(result, rec::HeaderResult::Ok);
  EXPECT_EQ(header.entries, kEntries);
  EXPECT_EQ(header.rootVersion, rec::kVersion);
  ASSERT_EQ(imported.files.size(), size_t(kEntries));
  EXPECT_EQ(imported.files.back()->FileName(), "f999.jpg");

  // The same list before the DiskInfo: read twice, so the removal is seen.
  const size_t diskInfoAt = text.find("\t<key>DiskInfo</key>"), dataAt = text.find("\t<key>ScanData</key>"),
               versionAt = text.find("\t<key>Version</key>", dataAt);
  ASSERT_LT(diskInfoAt, dataAt);
  const std::string listFirst = text.substr(0, diskInfoAt) + text.substr(dataAt, versionAt - dataAt) +
                                text.substr(diskInfoAt, dataAt - diskInfoAt) + text.substr(versionAt);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << listFirst;
  EXPECT_EQ(rec::ImportRecord(path, removeOnLookup, false, header, result, imported), rec::ReadFailure::Unreadable);
  EXPECT_TRUE(imported.files.empty());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << listFirst;
  const auto keep = [&](const rec::RecordHeader&) { return std::optional<rec::RecordDisk>(here); };
  EXPECT_EQ(rec::ImportRecord(path, keep, false, header, result, imported), rec::ReadFailure::None);
  EXPECT_EQ(imported.files.size(), size_t(kEntries));

  // No disk: nothing built, the file still checked whole.
  const auto absent = [](const rec::RecordHeader&) { return std::optional<rec::RecordDisk>(); };
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  EXPECT_EQ(rec::ImportRecord(path, absent, false, header, result, imported), rec::ReadFailure::None);
  EXPECT_EQ(header.entries, kEntries);
  EXPECT_TRUE(imported.files.empty());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text.substr(0, text.size() - 40);
  EXPECT_EQ(rec::ImportRecord(path, absent, false, header, result, imported), rec::ReadFailure::Truncated);

  // Cut short after most entries were built, or newer: nothing is handed over.
  EXPECT_EQ(rec::ImportRecord(path, keep, false, header, result, imported), rec::ReadFailure::Truncated);
  EXPECT_TRUE(imported.files.empty());
  std::string newer = text;
  const size_t version = newer.find("<string>300</string>", versionAt);
  ASSERT_NE(version, std::string::npos);
  newer.replace(version, 20, "<string>301</string>");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << newer;
  EXPECT_EQ(rec::ImportRecord(path, keep, false, header, result, imported), rec::ReadFailure::None);
  EXPECT_EQ(result, rec::HeaderResult::Newer);
  EXPECT_TRUE(imported.files.empty());
}

// What bounds an import is the number of entries the machine can hold, counted as the
// file is read, in both readings.
// A tree as text: each node's icon, size and files (by their place in `files`), then
// its children.
void DumpTree(const NSTreeListNode& node, const std::vector<NSFileDataPtr>& files, std::string& out, int depth = 0) {
  std::map<const NSFileData*, size_t> at;
  for (size_t i = 0; i < files.size(); ++i) at[files[i].get()] = i;
  out += std::string(size_t(depth), ' ') + node.IconName().toStdString() + " " + std::to_string(node.NodeFileSize()) + ":";
  for (const auto& file : node.CopyScanFileList()) out += " " + std::to_string(at.count(file.get()) ? at[file.get()] : -1);
  out += "\n";
  for (const auto& child : node.NextNodeList()) DumpTree(*child, files, out, depth + 1);
}

// An import of many entries (some thousands, more than are filed at a time) files its
// items into the same trees, in the same order, as filing them one by one does.
TEST(RecordFile, ManyEntriesAreFiledAsOneByOne) {
  const char* const extensions[] = {"jpg", "png", "pdf", "zip", "mp3", "mov", "docx"};
  plist::Array entries;
  const int count = 3 * 4096 + 17;
  for (int i = 0; i < count; ++i) {
    const std::string ext = extensions[i % 7];
    entries.push_back(Carved(std::to_string(1000 + i), {{"FileName", T("F" + std::to_string(i) + "." + ext)},
                                                        {"Extname", T(ext)},
                                                        {"Base", T(std::to_string(uint64_t(i) * 8192))},
                                                        {"ScanBlock", T("512")},
                                                        {"ReadBlockSize", T("4096")}}));
  }
  rec::RecordHeader header;
  rec::ImportedScan imported;
  ASSERT_EQ(Import(Record("300", std::nullopt, entries), header, {"sdz1", "/", 512}, imported), rec::ReadFailure::None);
  ASSERT_EQ(imported.files.size(), size_t(count));
  for (int i = 0; i < count; i += 997) EXPECT_EQ(imported.files[size_t(i)]->FileSize(), uint64_t(1000 + i));

  ScanResults one;
  for (const auto& file : imported.files) one.AddFile(file, "/");
  const auto dump = [&](const auto& roots) {
    std::string out;
    for (const auto& root : roots) DumpTree(*root, imported.files, out);
    return out;
  };
  const auto types = one.TypeList();
  const auto paths = one.PathList();
  const auto times = one.TimeList();
  EXPECT_EQ(dump(imported.typeList), dump(types));
  EXPECT_EQ(dump(imported.pathList), dump(paths));
  EXPECT_EQ(dump(imported.timeList), dump(times));
  ASSERT_EQ(imported.typeList.size(), 1u);
  EXPECT_EQ(imported.typeList[0]->ScanFileListNum(), size_t(count));
}

TEST(RecordFile, EntriesBeyondTheLimitAreRefused) {
  const Value root = Record("300", std::nullopt, {Carved("100", {}), Carved("200", {}), Carved("300", {})});
  rec::RecordHeader header;
  rec::ImportedScan imported;
  rec::ReadOptions options;
  options.maxEntries = 3;
  EXPECT_EQ(Import(root, header, {"sdz1", "/", 512}, imported, options), rec::ReadFailure::None);
  EXPECT_EQ(header.entries, 3);
  options.maxEntries = 2;
  EXPECT_EQ(Import(root, header, {"sdz1", "/", 512}, imported, options), rec::ReadFailure::TooManyEntries);
  EXPECT_GT(rec::MaxImportEntries(), 1000000);
}

// What an import may take is a budget of memory, counted before each entry is built:
// an entry costs its item and texts, and each folder, day and extension its tree nodes
// once. Paths that nest thousands of folders of their own would make the trees far
// larger than the file; such a record is refused before the budget is reached, while
// the same entries in one folder, or plain entries, read within it.
TEST(RecordFile, AnImportStopsBeforeItsMemoryBudget) {
  const auto entries = [](int count, bool ownFolders) {
    plist::Array list;
    for (int i = 0; i < count; ++i) {
      // 2,000 folders of one letter, below a first folder of the entry's own.
      const std::string path = "/" + std::to_string(ownFolders ? i : 0) + Repeat("/d", 2000) + "/";
      list.push_back(Deleted({{"FileName", T("f" + std::to_string(i) + ".jpg")}, {"Path", T(path)}}));
    }
    return Record("300", std::nullopt, list, "E_Scan_File");
  };
  plist::Array plain;
  for (int i = 0; i < 1000; ++i) plain.push_back(Deleted({{"FileName", T("f" + std::to_string(i) + ".jpg")}}));
  const struct {
    const char* name;
    Value record;
    int64_t budget;
    rec::ReadFailure failure;
  } rows[] = {
      {"PlainEntries", Record("300", std::nullopt, plain, "E_Scan_File"), int64_t(64) << 20, rec::ReadFailure::None},
      {"PlainEntriesOverASmallBudget", Record("300", std::nullopt, plain, "E_Scan_File"), 100000,
       rec::ReadFailure::TooManyEntries},
      {"DeepFoldersShared", entries(200, false), int64_t(64) << 20, rec::ReadFailure::None},
      {"DeepFoldersOfTheirOwn", entries(200, true), int64_t(64) << 20, rec::ReadFailure::TooManyEntries},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    rec::RecordHeader header;
    rec::ImportedScan imported;
    rec::ReadOptions options;
    options.memoryBudget = row.budget;
    EXPECT_EQ(Import(row.record, header, {"sdz1", "/mnt/x/", 512}, imported, options), row.failure);
    if (row.failure == rec::ReadFailure::None) {
      EXPECT_EQ(int64_t(imported.files.size()), header.entries);
    }
  }
  // The machine's budget: half its available memory, or of the process's address-space limit.
  EXPECT_GT(rec::ImportMemoryBudget(), int64_t(256) << 20);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{rlim_t(3) << 30, RLIM_INFINITY};
    ::_exit(::setrlimit(RLIMIT_AS, &limit) == 0 && rec::ProcessMemoryLimit() == (uint64_t(3) << 30) &&
                    rec::ImportMemoryBudget() <= (int64_t(3) << 29)
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The budget is half of the memory available when the import starts, not of the
// machine's: on a machine that uses most of its memory an import stops long before the
// kernel would have to end a process for it. Never more than half of the machine's
// memory or of the process's limit.
TEST(RecordFile, TheImportBudgetIsHalfOfTheAvailableMemory) {
  constexpr int64_t kGiB = int64_t(1) << 30;
  constexpr uint64_t kNoLimit = UINT64_MAX;
  const struct {
    const char* name;
    const char* meminfo;
    uint64_t processLimit;
    int64_t budget;
  } rows[] = {
      {"IdleMachine", "MemTotal: 25165824 kB\nMemFree: 20971520 kB\nMemAvailable: 23068672 kB\n", kNoLimit,
       11 * kGiB},
      {"BusyMachine", "MemTotal: 25165824 kB\nMemFree: 524288 kB\nMemAvailable: 2097152 kB\n", kNoLimit, kGiB},
      {"NothingAvailable", "MemTotal: 25165824 kB\nMemFree: 0 kB\nMemAvailable: 0 kB\n", kNoLimit, 0},
      // A kernel without MemAvailable: free memory with buffers and cache.
      {"OlderKernel", "MemTotal: 8388608 kB\nMemFree: 1048576 kB\nBuffers: 524288 kB\nCached: 2621440 kB\n", kNoLimit,
       2 * kGiB},
      {"AvailableAboveTotal", "MemTotal: 4194304 kB\nMemAvailable: 104857600 kB\n", kNoLimit, 2 * kGiB},
      {"ProcessLimitBelow", "MemTotal: 25165824 kB\nMemAvailable: 16777216 kB\n", uint64_t(3) << 30, 3 * kGiB / 2},
      {"ProcessLimitAbove", "MemTotal: 25165824 kB\nMemAvailable: 2097152 kB\n", uint64_t(3) << 30, kGiB},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto memory = sys::ParseMemInfo(row.meminfo);
    ASSERT_TRUE(memory);
    EXPECT_EQ(rec::ImportMemoryBudget(memory, row.processLimit), row.budget);
  }
  // Without any reading, what the kernel calls free, never more than the limit allows.
  EXPECT_LE(rec::ImportMemoryBudget(std::nullopt, uint64_t(1) << 20), int64_t(1) << 19);
}

// Whatever the engine finds, a record keeps it so that it reads back: a folder chain
// deeper than a record's path (NTFS climbs up to 1,024 folders of 255 units), a name
// longer than 255 units (the recycle bin's former names), bytes XML cannot hold, a
// time no engine format makes.
TEST(RecordFile, EveryFileTheProgramFindsIsWrittenSoThatItReadsBack) {
  QTemporaryDir dir;
  const std::string folder255 = Repeat("\xE6\x96\x87", 255);  // 255 units, 765 bytes
  std::string deepPath = "/mnt/x/";
  for (int i = 0; i < 1024; ++i) deepPath += (i == 1023 ? "last" : folder255) + "\\";
  const struct {
    const char* name;
    std::string fileName, path, time;
    std::string readName, readPathEnd;  // expected back: the name, the end of the path
    size_t readPathBytes;
  } rows[] = {
      {"Plain", "a.jpg", "/mnt/x/DCIM\\", "2024-05-06 07:08:09", "a.jpg", "/mnt/x/DCIM\\", 12},
      {"DeepestNtfsChain", "a.jpg", deepPath, "2024-05-06 07:08:09", "a.jpg", folder255 + "\\last\\", 0},
      {"LongName", Repeat("n", 300) + ".jpeg", "/", "", Repeat("n", 250) + ".jpeg", "/", 1},
      {"LongNameOfPairs", Repeat("\xF0\x9D\x84\x9E", 200), "/", "", Repeat("\xF0\x9D\x84\x9E", 127), "/", 1},
      {"LongNameOfBadBytes", Repeat("\xFF", 300) + ".txt", Repeat("\x01", 2000), "",
       Repeat("\xEF\xBF\xBD", 251) + ".txt", "\xEF\xBF\xBD", 0},
      {"TimeOfNoFormat", "a.jpg", "/", std::string(40, '9'), "a.jpg", "/", 1},
      {"TimeOfBadBytes", "a.jpg", "/", "2024-05-06 " + std::string(8, '\x01'), "a.jpg", "/", 1},
  };
  std::vector<NSFileDataPtr> files;
  for (const auto& row : rows) {
    auto model = std::make_shared<NSDeletedFileModel>();
    model->setFileName(row.fileName);
    model->setPath(row.path);
    model->setWriteTime(row.time);
    model->setFileSize(10);
    files.push_back(NSFileData::CreateDelete(model));
  }
  const std::string path = (dir.path() + "/found.dat").toStdString();
  plist::Dictionary info = rec::MakeDiskInfo({std::string("ntfs"), "CARD", 1 << 20}, kEScanModeDelete, kAll);
  rec::SetPositions(info, 0, 0, 1 << 20);
  rec::RecordWriter writer;
  ASSERT_EQ(writer.Open(path, info), "");
  for (const auto& file : files) writer.Add(*file);
  ASSERT_EQ(writer.Commit(), "");
  // The same bytes as the entries MakeEntry gives.
  {
    plist::Array entries;
    for (const auto& file : files) entries.push_back(*rec::MakeEntry(*file));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), plist::ToXml(rec::MakeRecord(info, entries)));
  }
  rec::RecordHeader header;
  rec::HeaderResult result;
  rec::ImportedScan imported;
  const auto here = [](const rec::RecordHeader&) { return std::optional<rec::RecordDisk>({"sdz1", "/mnt/x/", 512}); };
  ASSERT_EQ(rec::ImportRecord(path, here, false, header, result, imported), rec::ReadFailure::None);
  EXPECT_EQ(imported.skipped, 0);
  ASSERT_EQ(imported.files.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const auto& read = imported.files[i]->DeletedFile();
    EXPECT_EQ(read->FileName(), rows[i].readName);
    EXPECT_LE(rec::Utf16Units(read->FileName()), rec::kMaxNameUnits);
    const std::string readPath = read->Path();
    EXPECT_LE(readPath.size(), rec::kMaxPathBytes);
    ASSERT_GE(readPath.size(), rows[i].readPathEnd.size());
    EXPECT_EQ(readPath.substr(readPath.size() - rows[i].readPathEnd.size()), rows[i].readPathEnd);
    if (rows[i].readPathBytes) EXPECT_EQ(readPath.size(), rows[i].readPathBytes);
    else EXPECT_EQ(readPath.substr(0, 4), "\xE2\x80\xA6/") << "a cut path starts with its own folder";
    EXPECT_LE(read->WriteTime().size(), rec::kMaxTimeBytes);
  }
}

// A record written before records were read and written as a stream (a deleted-file
// scan of the FAT32 fixture, exported by the program of that time) imports unchanged,
// and the items it gives are written back as the very same bytes.
TEST(RecordFile, RecordOfThePreviousWriterImportsUnchanged) {
  const std::string fixture = TOVREL_TEST_DATA_DIR "/records/fat32-deleted-before-stream.dat";
  rec::RecordHeader header;
  rec::HeaderResult result;
  ASSERT_EQ(rec::ReadRecordHeader(fixture, header, result), rec::ReadFailure::None);
  ASSERT_EQ(result, rec::HeaderResult::Ok);
  EXPECT_EQ(header.mode, 0);
  rec::ImportedScan imported;
  ASSERT_EQ(rec::BuildItems(fixture, header, {"sdz1", "/mnt/x/", 512}, false, imported), rec::ReadFailure::None);
  EXPECT_EQ(imported.skipped, 0);
  ASSERT_EQ(int64_t(imported.files.size()), header.entries);
  ASSERT_GE(imported.files.size(), 4u);

  rec::DiskIdentity disk;
  disk.name = header.mediaName.toStdString();
  if (header.hasVolumeKind) disk.volumeKind = header.volumeKind.toStdString();
  disk.mediaSize = header.mediaSize;
  plist::Dictionary info = rec::MakeDiskInfo(disk, header.mode, header.words);
  rec::SetPositions(info, header.current, header.start, header.end);
  QTemporaryDir dir;
  const std::string again = (dir.path() + "/again.dat").toStdString();
  rec::RecordWriter writer;
  ASSERT_EQ(writer.Open(again, info), "");
  for (const auto& file : imported.files) writer.Add(*file);
  ASSERT_EQ(writer.Commit(), "");
  std::ifstream a(fixture, std::ios::binary), b(again, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(a)), {}), std::string((std::istreambuf_iterator<char>(b)), {}));
}

// Texts from a disk may hold what XML cannot: they are written so that every record
// reads back. The target is replaced only when it is a regular file; a stopped write
// leaves it as it was.
TEST(RecordFile, WritingKeepsTheRecordReadableAndTheTargetSafe) {
  QTemporaryDir dir;
  auto model = std::make_shared<NSDeletedFileModel>();
  model->setFileName(std::string("a\x01" "b\rc&<d>\xff\xfe.txt"));
  model->setPath(std::string("DIR\x7f\t/"));
  model->setWriteTime(std::string("2024-05-06 07:08:09"));
  const auto item = NSFileData::CreateDelete(model);
  const std::string path = (dir.path() + "/odd.dat").toStdString();
  rec::RecordWriter writer;
  ASSERT_EQ(writer.Open(path, rec::MakeDiskInfo({std::nullopt, "CARD", 1000}, 0, kAll)), "");
  writer.Add(*item);
  ASSERT_EQ(writer.Commit(), "");
  EXPECT_EQ(fixtures::RunArgv({"/usr/bin/xmllint", "--noout", path}), 0);
  const auto read = rec::ReadRecordFile(path);
  ASSERT_TRUE(read);
  const Value& entry = (*read->find("ScanData")->array)[0];
  EXPECT_EQ(entry.find("FileName")->text, "a\xEF\xBF\xBD" "b\rc&<d>\xEF\xBF\xBD\xEF\xBF\xBD.txt");
  EXPECT_EQ(entry.find("Path")->text, "DIR\x7f\t/");

  // A link, a folder or a pipe in the target's place is refused and left alone.
  const std::string link = (dir.path() + "/link.dat").toStdString();
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  const std::string folder = (dir.path() + "/folder.dat").toStdString();
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string pipe = (dir.path() + "/pipe.dat").toStdString();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& target : {link, folder, pipe}) {
    SCOPED_TRACE(target);
    rec::RecordWriter w;
    EXPECT_NE(w.Open(target, rec::MakeDiskInfo({std::nullopt, "CARD", 1000}, 0, kAll)), "");
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  // Abandoned: the old record stays and no hidden file is left.
  const auto before = std::filesystem::file_size(path);
  {
    rec::RecordWriter w;
    ASSERT_EQ(w.Open(path, rec::MakeDiskInfo({std::nullopt, "CARD", 1000}, 0, kAll)), "");
    w.Add(*item);
    w.Add(*item);
  }
  EXPECT_EQ(std::filesystem::file_size(path), before);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(".tmp").size(), 0);
}

// ---- Temporary files ------------------------------------------------------------------------

// What a write leaves while it runs: one hidden file of the writer's pattern, held.
std::vector<std::string> Temporaries(const QString& folder) {
  std::vector<std::string> out;
  for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    if (rec::IsRecordTemporaryName(name.toStdString())) out.push_back(name.toStdString());
  return out;
}

// The start's clean-up of what killed writes left: only regular files of the writer's
// pattern that no writer holds go; a write in progress, records, links (and what they
// point to), FIFOs, folders and other names stay.
TEST(RecordTemporaries, OnlyFilesOfEndedWritesGo) {
  QTemporaryDir dir;
  const std::string folder = (dir.path() + "/records").toStdString();
  const std::string elsewhere = (dir.path() + "/elsewhere").toStdString();
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  std::ofstream(elsewhere + "/victim") << "keep";
  struct Made {
    const char* name;
    char kind;  // f file, l link to the victim, p FIFO, d folder
    bool removed;
  };
  const Made made[] = {
      {".CARD-1000-0a1b2c3d.3141592653.tmp", 'f', true},  // a write killed midway
      {".x.0.tmp", 'f', true},
      {"CARD-1000-0a1b2c3d", 'f', false},      // a record
      {".CARD.tmp", 'f', false},               // no number
      {".CARD.12a.tmp", 'f', false},           // not a number
      {"CARD.123.tmp", 'f', false},            // not hidden
      {"..123.tmp", 'f', false},               // no name
      {".CARD.123.tmp.x", 'f', false},         // another ending
      {".link.42.tmp", 'l', false},
      {".fifo.42.tmp", 'p', false},
      {".folder.42.tmp", 'd', false},
  };
  for (const Made& m : made) {
    const std::string path = folder + "/" + m.name;
    if (m.kind == 'f') std::ofstream(path) << "<?xml";
    if (m.kind == 'l') ASSERT_EQ(::symlink((elsewhere + "/victim").c_str(), path.c_str()), 0);
    if (m.kind == 'p') ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    if (m.kind == 'd') ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  }
  // A write in progress (another run of the program): its file stays and it commits.
  rec::RecordWriter live;
  ASSERT_EQ(live.Open(folder + "/LIVE-1000-00000000", rec::MakeDiskInfo({std::nullopt, "LIVE", 1000}, 1, kAll)), "");
  std::string liveTemporary;
  for (const std::string& name : Temporaries(QString::fromStdString(folder)))
    if (name.starts_with(".LIVE-")) liveTemporary = name;
  ASSERT_FALSE(liveTemporary.empty());  // the writer's own file has the pattern

  EXPECT_EQ(rec::RemoveStaleRecordTemporaries(folder), 2);
  EXPECT_TRUE(std::filesystem::exists(folder + "/" + liveTemporary));
  for (const Made& m : made)
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder + "/" + m.name)), !m.removed) << m.name;
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "/.link.42.tmp"));
  std::ifstream victim(elsewhere + "/victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
  EXPECT_EQ(live.Commit(), "");
  EXPECT_TRUE(rec::ReadRecordFile(folder + "/LIVE-1000-00000000"));
  EXPECT_EQ(rec::RemoveStaleRecordTemporaries(folder), 0);
  // A folder that is a link is not read.
  ASSERT_EQ(::symlink(folder.c_str(), (dir.path() + "/linked").toLocal8Bit().constData()), 0);
  std::ofstream(folder + "/.y.7.tmp") << "x";
  EXPECT_EQ(rec::RemoveStaleRecordTemporaries((dir.path() + "/linked").toStdString()), 0);
  EXPECT_TRUE(std::filesystem::exists(folder + "/.y.7.tmp"));
}

// The program's last write waits for a write in progress, writes only what its file does
// not hold yet, and no write begins after it: when it returns, the folder holds the whole
// record and no temporary file, whatever writes were started around it.
TEST(RecordTemporaries, TheLastWriteLeavesTheWholeRecordAndNothingElse) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/record";
  ScanRecordAutosave autosave;
  autosave.Begin({std::nullopt, "CARD", 1 << 30}, 1, kAll, path);
  EXPECT_FALSE(autosave.Saved());
  std::vector<NSFileDataPtr> files;
  for (int i = 0; i < 100000; ++i)
    files.push_back(NSFileData::CreateDelete(test::DeletedRecord("f" + std::to_string(i) + ".jpg")));
  for (const auto& f : files) autosave.AddFile(f);
  autosave.Post(4096, 0, 1 << 30);
  ASSERT_EQ(autosave.Write(), "");
  EXPECT_TRUE(autosave.Saved());
  autosave.Post(4096, 0, 1 << 30);  // a paused scan repeats its position
  EXPECT_TRUE(autosave.Saved());
  autosave.Post(8192, 0, 1 << 30);
  EXPECT_FALSE(autosave.Saved());

  std::thread earlier([&] { EXPECT_EQ(autosave.Write(), ""); });
  EXPECT_EQ(autosave.WriteLast(), "");
  std::thread later([&] { EXPECT_EQ(autosave.Write(), ""); });  // begins nothing
  EXPECT_TRUE(Temporaries(dir.path()).empty());
  rec::RecordHeader header;
  ASSERT_EQ(rec::PeekRecordHeader(path.toStdString(), header), rec::ReadFailure::None);
  EXPECT_EQ(header.current, 8192);
  const auto modified = std::filesystem::last_write_time(path.toStdString());
  autosave.Post(12288, 0, 1 << 30);
  later.join();
  earlier.join();
  EXPECT_EQ(autosave.Write(), "");
  EXPECT_EQ(std::filesystem::last_write_time(path.toStdString()), modified);
  EXPECT_TRUE(Temporaries(dir.path()).empty());
  rec::RecordHeader again;
  rec::HeaderResult result;
  ASSERT_EQ(rec::ReadRecordHeader(path.toStdString(), again, result), rec::ReadFailure::None);
  EXPECT_EQ(again.current, 8192);
  EXPECT_EQ(again.entries, 100000);
}

// ---- The autosave file ------------------------------------------------------------------------

TEST(AutosaveFile, ALabelNeverNamesAPathAndSizesNeverShare) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/cache/com.Tovrel.data.recovery";
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const char* label : {"../../x", "..", "/etc/passwd", "a/b", ".hidden", "ＣＡＲＤ 相机"}) {
    rec::DiskIdentity disk{std::nullopt, label, 64u << 20};
    const QString name = rec::AutosaveFileName(disk);
    EXPECT_FALSE(name.contains('/')) << label;
    EXPECT_FALSE(name.startsWith('.')) << label;
    EXPECT_EQ(QFileInfo(rec::AutosaveFilePath(folder, disk)).absolutePath(), folder) << label;
    rec::DiskIdentity bigger = disk;
    bigger.mediaSize = 128u << 20;
    EXPECT_NE(rec::AutosaveFileName(bigger), name) << label;
  }
  // Written through the autosave: the file lands in the folder and nowhere else.
  rec::DiskIdentity evil{std::nullopt, "../../x", 1000};
  ScanRecordAutosave autosave;
  autosave.Begin(evil, 1, kAll, rec::AutosaveFilePath(folder, evil));
  EXPECT_TRUE(autosave.Post(10, 0, 1000));
  EXPECT_EQ(autosave.Write(), "");
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
  EXPECT_FALSE(QFile::exists(folder + "/../../x"));
  EXPECT_FALSE(QFile::exists(dir.path() + "/x"));
  // A folder that does not exist is an error, never a success.
  EXPECT_NE(rec::WriteRecordFile((dir.path() + "/missing/record").toStdString(), rec::MakeRecord({}, {})), "");
  // Without a record there is nothing to write.
  autosave.Clear();
  EXPECT_FALSE(autosave.Post(1, 0, 2));
  EXPECT_NE(autosave.Write(), "");
}

// The last write of a finished scan says it reached the end, whatever progress report
// comes after; the file is private to its owner.
TEST(AutosaveFile, AFinishedScanRecordsItsEnd) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/record";
  ScanRecordAutosave autosave;
  autosave.Begin({std::nullopt, "CARD", 1 << 20}, 1, kAll, path);
  autosave.Post(4096, 512, 1 << 20);
  autosave.Finish(512, 1 << 20);
  autosave.Post(8192, 512, 1 << 20);  // late
  ASSERT_EQ(autosave.Write(), "");
  rec::RecordHeader header;
  ASSERT_EQ(rec::PeekRecordHeader(path.toStdString(), header), rec::ReadFailure::None);
  EXPECT_EQ(header.start + header.current, header.end);
  EXPECT_EQ(header.end, 1 << 20);
  EXPECT_EQ(std::filesystem::status(path.toStdString()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A write while the scan keeps finding files records those found so far, in order,
// and the last write records them all.
TEST(AutosaveFile, AWriteBesideTheScanRecordsWhatWasFoundInOrder) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/record";
  ScanRecordAutosave autosave;
  autosave.Begin({std::nullopt, "CARD", 1 << 20}, 0, kAll, path);
  std::vector<NSFileDataPtr> files;
  for (int i = 0; i < 20000; ++i) files.push_back(NSFileData::CreateDelete(test::DeletedRecord("f" + std::to_string(i) + ".jpg")));
  const auto readBack = [&](size_t atLeast, size_t atMost) {
    ASSERT_EQ(autosave.Write(), "");
    rec::RecordHeader header;
    rec::HeaderResult result;
    ASSERT_EQ(rec::ReadRecordHeader(path.toStdString(), header, result), rec::ReadFailure::None);
    rec::ImportedScan read;
    ASSERT_EQ(rec::BuildItems(path.toStdString(), header, {"sdz1", "/", 512}, false, read), rec::ReadFailure::None);
    ASSERT_GE(read.files.size(), atLeast);
    ASSERT_LE(read.files.size(), atMost);
    for (size_t i = 0; i < read.files.size(); ++i) ASSERT_EQ(read.files[i]->FileName(), files[i]->FileName()) << i;
  };
  std::atomic<size_t> added{0};
  std::thread scan([&] {
    for (const auto& file : files) {
      autosave.AddFile(file);
      if (++added % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int write = 0; write < 3 && added.load() < files.size(); ++write) readBack(added.load(), files.size());
  scan.join();
  readBack(files.size(), files.size());
}


// ---- What a found file takes ----------------------------------------------------------

// Found files of one shape: the name, folder and time of the i-th.
struct FileShape {
  const char* name;
  std::function<std::string(int)> fileName, folder, time;
};
void PrintTo(const FileShape& c, std::ostream* os) { *os << c.name; }

class FoundFileCost : public ::testing::TestWithParam<FileShape> {};

// The estimate counts each found file at no less than its item, record and places in the
// trees take on the heap, whatever shape the files have.
TEST_P(FoundFileCost, IsCountedAtNoLessThanItTakes) {
  if (fixtures::kSanitized) GTEST_SKIP() << fixtures::kSanitizedMemoryNote;
  const FileShape& c = GetParam();
  constexpr int kFiles = 16385;  // just past where the lists and indexes grow
  ::malloc_trim(0);
  const size_t before = ::mallinfo2().uordblks;
  ScanResults results;
  rec::MemoryEstimate estimate(int64_t(1) << 40, "/mnt/x/");
  for (int i = 0; i < kFiles; ++i) {
    Json::Value v;
    const std::string n = std::to_string(i);
    v["FileName"] = c.fileName(i);
    v["Path"] = c.folder(i);
    v["WriteTime"] = c.time(i);
    for (const char* key : {"StartCluster", "FileRecord"}) v[key] = n;
    v["FileSize"] = "4096";
    v["PerRecoverSuccess"] = "100";
    v["DeleteMark"] = "1";
    const NSDeletedFileModelPtr record = NSDeletedFileModel::JsonToObj(v);
    // As a live scan counts a deleted file.
    const std::string& name = record->FileName(), &path = record->Path(), &time = record->WriteTime();
    ASSERT_TRUE(estimate.Add(name, path, time, 3 * (name.size() + path.size()) + time.size()));
    results.AddFile(NSFileData::CreateDelete(record), QStringLiteral("/mnt/x/"));
  }
  ::malloc_trim(0);
  const int64_t taken = int64_t(::mallinfo2().uordblks) - int64_t(before);
  RecordProperty("HeapBytesAFile", std::to_string(taken / kFiles));
  RecordProperty("CountedBytesAFile", std::to_string(estimate.Spent() / kFiles));
  std::printf("%s: %lld bytes a file on the heap, %lld counted\n", c.name, static_cast<long long>(taken / kFiles),
              static_cast<long long>(estimate.Spent() / kFiles));
  EXPECT_LE(taken, estimate.Spent());
}

const auto kDay = [](int) { return std::string("2024-05-06 07:08:09"); };
const auto kTxt = [](int i) { return "found-" + std::to_string(i) + ".txt"; };
INSTANTIATE_TEST_SUITE_P(
    Shapes, FoundFileCost,
    ::testing::Values(
        FileShape{"OneFolder", kTxt, [](int) { return std::string("/standin/"); }, kDay},
        FileShape{"AFolderOfItsOwn", kTxt, [](int i) { return "/standin/folder-" + std::to_string(i) + "/"; }, kDay},
        FileShape{"ThreeFoldersOfItsOwn", kTxt, [](int i) { return "/standin/f" + std::to_string(i) + "/g/h/"; }, kDay},
        FileShape{"LongFolderNames", kTxt,
                  [](int i) { return "/standin/a-rather-longer-folder-name-" + std::to_string(i) + "/second-level/"; },
                  kDay},
        FileShape{"AnExtensionOfItsOwn", [](int i) { return "found." + std::to_string(i); },
                  [](int) { return std::string("/standin/"); }, kDay},
        FileShape{"ADayOfItsOwn", kTxt, [](int) { return std::string("/standin/"); },
                  [](int i) {
                    char day[32];
                    std::snprintf(day, sizeof day, "%04d-%02d-%02d 07:08:09", 1900 + i / 372, 1 + i / 31 % 12,
                                  1 + i % 31);
                    return std::string(day);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrel
