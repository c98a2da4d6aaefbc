/*
 * Checks how the two file records travel through JSON lines and keyed archives. Each path turns a
 * model into text or bytes, reads it back and compares the result with the model, and further
 * cases feed in missing, empty, oversized or wrongly typed values. The tests also pin down where a
 * field stays nil and where it becomes empty or zero, which differs between the two formats.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/disk/JsonText.h"
#include "engine/disk/NSDeepScanFileModel.h"
#include "engine/disk/NSDeletedFileModel.h"

using namespace tovrel;

namespace {
// Gives each field a value other than its default, so a field lost on the way shows up in the
// comparison. The backslashes in the path need escaping in JSON.
NSDeletedFileModel SampleDeleted() {
  NSDeletedFileModel m;
  m.setFileName(std::string("a.jpg"));
  m.setPath(std::string("/Volumes/USB/DCIM\\100\\"));
  m.setWriteTime(std::string("2024-03-15 10:20:30"));
  m.setFileSize(123456);
  m.setStartCluster(77);
  m.setPerRecoverSuccess(NSDeletedFileModel::kNoRecoverability);
  m.setFileRecord(42);
  m.setDeleteMark(true);
  return m;
}
}  // namespace

TEST(DeletedFileModel, JsonLineHasTheExactShapeAndRoundTrips) {
  NSDeletedFileModel m;
  m.setFileName(std::string("a.txt"));
  m.setPath(std::string("/mnt/"));
  m.setWriteTime(std::string("2024-01-02 03:04:05"));
  m.setFileSize(10);
  m.setPerRecoverSuccess(NSDeletedFileModel::kNoRecoverability);
  m.setDeleteMark(true);
  // Compares the whole line, so key order, spacing and the quotes around numbers are all fixed.
  // Fields that were never set, such as StartCluster, are written as 0.
  EXPECT_EQ(m.JsonData(),
            "{\"FileName\":\"a.txt\", \"Path\":\"/mnt/\", \"WriteTime\":\"2024-01-02 03:04:05\", "
            "\"FileSize\":\"10\", \"StartCluster\":\"0\", \"PerRecoverSuccess\":\"4294967295\", "
            "\"FileRecord\":\"0\", \"DeleteMark\":\"1\"}");
  // The field holds more than 32 bits with a sign: the marker prints as 4294967295, while -1 stays
  // -1, and the two must not be confused.
  m.setPerRecoverSuccess(-1);
  EXPECT_NE(m.JsonData().find("\"PerRecoverSuccess\":\"-1\""), std::string::npos);

  NSDeletedFileModel sample = SampleDeleted();
  auto parsed = ParseJsonObject(sample.JsonData());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*NSDeletedFileModel::JsonToObj(*parsed), sample);
}

TEST(DeletedFileModel, NamesWithQuotesBackslashesAndLineEndsRoundTrip) {
  NSDeletedFileModel m = SampleDeleted();
  m.setFileName(std::string("we\"ird\\name\nwith\ttabs\x01.txt"));
  m.setPath(std::string("C:\\Dir\\照片\\"));
  const std::string line = m.JsonData();
  // The line end in the name must be escaped, so that one record stays on one line.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto parsed = ParseJsonObject(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*NSDeletedFileModel::JsonToObj(*parsed), m);
}

TEST(DeletedFileModel, JsonToObjReadsValuesAsFoundationDoes) {
  auto parsed = ParseJsonObject(
      R"({"FileName":"", "Path":"/x/", "FileSize":"-1", "DeleteMark":"0",
          "FileRecord":"18446744073709551615", "StartCluster":"12abc"})");
  ASSERT_TRUE(parsed);
  // Numbers arrive as text and are read as signed 64-bit values: leading digits count, so 12abc
  // gives 12, and a value above the signed range stops at its maximum even though the field is
  // unsigned.
  auto m = NSDeletedFileModel::JsonToObj(*parsed);
  EXPECT_TRUE(m->FileNameIsNil());  // empty text leaves nil
  EXPECT_TRUE(m->WriteTimeIsNil());  // missing key
  EXPECT_EQ(m->Path(), "/x/");
  EXPECT_EQ(m->FileSize(), UINT64_MAX);  // -1 taken as unsigned
  EXPECT_FALSE(m->DeleteMark());
  EXPECT_EQ(m->FileRecord(), uint64_t(std::numeric_limits<int64_t>::max()));  // saturates
  EXPECT_EQ(m->StartCluster(), 12u);
}

TEST(DeletedFileModel, JsonToObjSurvivesWrongTypes) {
  auto parsed = ParseJsonObject(
      R"({"FileName":5, "Path":{"a":1}, "WriteTime":[1], "FileSize":true, "StartCluster":null,
          "PerRecoverSuccess":1e300, "FileRecord":"99999999999999999999999", "DeleteMark":{}})");
  ASSERT_TRUE(parsed);
  // Only text values are taken. A number, list, object, true or null leaves its field nil or 0, so
  // even the 1e300 gives 0 and is never converted.
  auto m = NSDeletedFileModel::JsonToObj(*parsed);
  EXPECT_TRUE(m->FileNameIsNil());
  EXPECT_TRUE(m->PathIsNil());
  EXPECT_TRUE(m->FileSizeIsNil());
  EXPECT_EQ(m->PerRecoverSuccess(), 0);
  EXPECT_FALSE(m->DeleteMark());
  // The top level has to be an object; a valid list is refused just as the cut-off text below is.
  EXPECT_FALSE(ParseJsonObject("[1,2]"));
  EXPECT_FALSE(ParseJsonObject("{\"a\":"));
}

TEST(DeletedFileModel, KeyedCodingFillsNilsAndRoundTrips) {
  NSDeletedFileModel fresh;
  KeyedArchive coder;
  // Encoding changes the model itself: nil fields are filled with empty text or 0, which the next
  // checks see on the source object.
  fresh.encodeWithCoder(coder);
  EXPECT_FALSE(fresh.FileNameIsNil());
  EXPECT_FALSE(fresh.FileSizeIsNil());
  // Goes through the serialized bytes, so the archive's own format is tested along with the model.
  auto decoded = NSDeletedFileModel::initWithCoder(*KeyedArchive::Deserialize(coder.Serialize()));
  EXPECT_EQ(decoded->FileName(), "");
  // An archive keeps empty text as empty, whereas reading JSON turns it into nil.
  EXPECT_FALSE(decoded->FileNameIsNil());
  EXPECT_EQ(decoded->FileSize(), 0u);

  NSDeletedFileModel sample = SampleDeleted();
  KeyedArchive full;
  sample.encodeWithCoder(full);
  EXPECT_EQ(*NSDeletedFileModel::initWithCoder(*KeyedArchive::Deserialize(full.Serialize())), sample);

  KeyedArchive wrong;  // every key of another type
  wrong.encodeInt64("FileName", 3);
  wrong.encodeObject("StartCluster", "x");
  wrong.encodeObject("DeleteMark", "1");
  // A key that holds another type is treated as if it were absent, so the field keeps its nil, 0
  // or false.
  auto m = NSDeletedFileModel::initWithCoder(wrong);
  EXPECT_TRUE(m->FileNameIsNil());
  EXPECT_EQ(m->StartCluster(), 0u);
  EXPECT_FALSE(m->DeleteMark());
}

TEST(DeepScanFileModel, SampleLineMatchesCharacterForCharacter) {
  NSDeepScanFileModel m;
  m.setBase(1048576);
  m.setOffset(4096);
  m.setFileSize(2000);
  m.setReadBlockSize(512);
  m.setScanBlockSize(512);
  m.setExtname(std::string("jpg"));
  m.setVolumeName(std::string("disk2s1"));
  EXPECT_EQ(m.JsonData(),
            "{\"Base\":\"1048576\", \"Offset\":\"4096\", \"FileSize\":\"2000\", \"ReadBlockSize\":\"512\", "
            "\"ScanBlockSize\":\"512\", \"Extname\":\"jpg\", \"VolumeName\":\"disk2s1\"}");
  auto parsed = ParseJsonObject(m.JsonData());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*NSDeepScanFileModel::JsonToObj(*parsed), m);

  // The volume may be the path of an image, so quotes and backslashes have to survive here too.
  m.setVolumeName(std::string("/images/a \"b\"\\c.img"));
  parsed = ParseJsonObject(m.JsonData());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*NSDeepScanFileModel::JsonToObj(*parsed), m);
}

TEST(DeepScanFileModel, JsonToObjLeavesMissingAndEmptyValues) {
  // Base is a bare number here, while JsonData writes numbers as quoted text; only the quoted form
  // is read.
  auto parsed = ParseJsonObject(R"({"Extname":"", "FileSize":"0", "ScanBlockSize":"99999999999", "Base":7})");
  ASSERT_TRUE(parsed);
  auto m = NSDeepScanFileModel::JsonToObj(*parsed);
  EXPECT_TRUE(m->ExtnameIsNil());
  EXPECT_TRUE(m->VolumeNameIsNil());
  EXPECT_EQ(m->FileSize(), 0u);
  EXPECT_EQ(m->ScanBlockSize(), 2147483647u);  // the 4-byte value saturates
  EXPECT_EQ(m->Base(), 0u);                    // a number, not a text
}

TEST(DeepScanFileModel, KeyedCodingFillsNilTextsAndMissingKeysGiveZero) {
  NSDeepScanFileModel m;
  m.setBase(5);
  KeyedArchive coder;
  m.encodeWithCoder(coder);
  EXPECT_FALSE(m.ExtnameIsNil());
  auto decoded = NSDeepScanFileModel::initWithCoder(*KeyedArchive::Deserialize(coder.Serialize()));
  // Encoding has already filled the nil texts of m, so both sides hold empty text when they are
  // compared.
  EXPECT_EQ(*decoded, m);
  EXPECT_EQ(decoded->Extname(), "");

  // Holds a single key, to show that a missing number becomes 0 while a missing text stays nil.
  KeyedArchive partial;
  partial.encodeInt64("Base", 9);
  auto p = NSDeepScanFileModel::initWithCoder(partial);
  EXPECT_EQ(p->Base(), 9u);
  EXPECT_EQ(p->ScanBlockSize(), 0u);
  EXPECT_TRUE(p->ExtnameIsNil());
}
