// Category tables and their operations; the found-file item.
#include <gtest/gtest.h>

#include <QSet>

#include "app/core/MyExtensions.h"
#include "app/core/NSScanData.h"
#include "app/core/tests/session_fakes.h"

namespace tovrel {
namespace {

// Choosing all six words is a case of its own: the suffix list comes back as no value, meaning no
// restriction, and the filter comes back empty.
const QStringList kAllSix = {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"};

TEST(SessionCategories, TablesHaveTheirSizesAndNoSharedExtension) {
  // The sizes are pinned, so adding or removing an extension in a category table means changing
  // its number here. With no repeats, `seen` ends with 61 + 78 + 63 + 24 + 31 = 257 entries.
  const std::pair<const char*, int> sizes[] = {{"IMAGE", 61}, {"DOCUMENT", 78}, {"PACKAGE", 63}, {"AUDIO", 24}, {"VIDEO", 31}};
  QSet<QString> seen;
  for (const auto& [word, size] : sizes) {
    const QStringList& list = NSScanData::CategorySuffixes(word);
    EXPECT_EQ(list.size(), size) << word;
    // `seen` lives across the outer loop, so a repeat is caught between categories as well as
    // within one. The leading dot and lower case are part of the stored form.
    for (const QString& ext : list) {
      EXPECT_TRUE(ext.startsWith('.') && ext == ext.toLower()) << ext.toStdString();
      EXPECT_FALSE(seen.contains(ext)) << ext.toStdString() << " in two categories";
      seen.insert(ext);
    }
  }
  // OTHER has no table of its own; it stands for whatever the five tables leave out.
  EXPECT_TRUE(NSScanData::CategorySuffixes("OTHER").isEmpty());
}

TEST(SessionCategories, SuffixListsFollowTheWords) {
  // No value and an empty list are different answers: the first lets every name through, the
  // second matches no suffix. Both {"OTHER"} and an empty choice give the empty list, so the list
  // alone can't tell them apart.
  EXPECT_FALSE(NSScanData::GetScanFileSuffix(kAllSix).has_value());
  EXPECT_EQ(NSScanData::GetScanFileSuffix({"OTHER"}), QStringList());
  EXPECT_EQ(NSScanData::GetScanFileSuffix({}), QStringList());
  // Concatenated in the words' order.
  const auto audioImage = NSScanData::GetScanFileSuffix({"AUDIO", "IMAGE"});
  // An assertion that ends the test, since the next line dereferences the optional.
  ASSERT_TRUE(audioImage);
  EXPECT_EQ(*audioImage, NSScanData::CategorySuffixes("AUDIO") + NSScanData::CategorySuffixes("IMAGE"));
  // The filter holds the categories not chosen, in category order.
  EXPECT_EQ(NSScanData::GetScanFileSuffixFilter({"VIDEO", "IMAGE", "OTHER"}),
            NSScanData::CategorySuffixes("DOCUMENT") + NSScanData::CategorySuffixes("PACKAGE") +
                NSScanData::CategorySuffixes("AUDIO"));
  EXPECT_TRUE(NSScanData::GetScanFileSuffixFilter(kAllSix).isEmpty());
}

// One row of the accept table: the chosen category words, a file name, and whether that choice
// keeps the file.
struct AcceptCase {
  const char* name;
  QStringList words;
  const char* fileName;
  bool accepted;
};
// GoogleTest finds this overload by argument lookup and prints the case's name in its messages;
// without it the struct would show as a dump of its bytes.
void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class SessionAccept : public ::testing::TestWithParam<AcceptCase> {};

// Builds the arguments for AcceptsFileName from the words alone. With {"IMAGE", "OTHER"} the
// suffix set holds the image extensions and the filter holds the document, package, audio and
// video ones. So a.jpg is expected to stay by the first, song.mp3 to go by the second, and a.xyz,
// in neither, to stay because OTHER was chosen.
TEST_P(SessionAccept, FilterKeepsOrDrops) {
  const AcceptCase& c = GetParam();
  const auto suffix = NSScanData::GetScanFileSuffix(c.words);
  // Stays without a value when all six words are chosen; turning that into an empty set would
  // change its meaning from no restriction to no match.
  std::optional<QSet<QString>> suffixSet;
  if (suffix) suffixSet = QSet<QString>(suffix->begin(), suffix->end());
  const QStringList filter = NSScanData::GetScanFileSuffixFilter(c.words);
  EXPECT_EQ(NSScanData::AcceptsFileName(c.fileName, suffixSet, QSet<QString>(filter.begin(), filter.end()),
                                        c.words.contains("OTHER")),
            c.accepted);
}

// The rows cover case (A.JPG counts as .jpg), names with no extension, which belong to OTHER, and
// double extensions, where the last one decides: archive.tar.gz is a package and photo.jpg.gz is
// not an image. The lambda makes each row's name part of the test's name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionAccept,
    ::testing::Values(AcceptCase{"AllSixAnyExtension", kAllSix, "weird.qqq", true},
                      AcceptCase{"AllSixNoExtension", kAllSix, "Makefile", true},
                      AcceptCase{"OtherAloneUnknownExt", {"OTHER"}, "a.xyz", true},
                      AcceptCase{"OtherAloneNoExt", {"OTHER"}, "README", true},
                      AcceptCase{"OtherAloneDropsImage", {"OTHER"}, "a.jpg", false},
                      AcceptCase{"ImageOtherJpg", {"IMAGE", "OTHER"}, "a.jpg", true},
                      AcceptCase{"ImageOtherUpperJpg", {"IMAGE", "OTHER"}, "A.JPG", true},
                      AcceptCase{"ImageOtherNoExt", {"IMAGE", "OTHER"}, "noext", true},
                      AcceptCase{"ImageOtherDropsMp3", {"IMAGE", "OTHER"}, "song.mp3", false},
                      AcceptCase{"ImageOtherKeepsXyz", {"IMAGE", "OTHER"}, "a.xyz", true},
                      AcceptCase{"ImageOtherDropsDocx", {"IMAGE", "OTHER"}, "a.docx", false},
                      AcceptCase{"ImageAloneDropsNoExt", {"IMAGE"}, "noext", false},
                      AcceptCase{"LastExtensionCounts", {"PACKAGE"}, "archive.tar.gz", true},
                      AcceptCase{"LastExtensionCountsNot", {"IMAGE"}, "photo.jpg.gz", false},
                      AcceptCase{"EmptyListKeepsNothing", {}, "a.jpg", false},
                      AcceptCase{"EmptyListKeepsNoUnknown", {}, "a.xyz", false}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the deep-scan table: `words` and `otherType` go in, and `expected` is the exact list
// of format identifiers, order included.
struct DepthCase {
  const char* name;
  QStringList words;
  bool otherType;
  QStringList expected;
};
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class SessionDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(SessionDepth, FormatIdentifiers) {
  EXPECT_EQ(NSScanData::GetDepthScanFileType(GetParam().words, GetParam().otherType), GetParam().expected);
}

// `otherType` adds FILE_TYPE_COMMON only along with OTHER: the document, image and empty rows pass
// true and don't get it. Repeated words or shared formats give one entry, as {"IMAGE", "IMAGE"}
// and the single FILE_TYPE_ZIP show, and a word that names no category is treated as OTHER.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionDepth,
    ::testing::Values(
        DepthCase{"DocumentPackageZipOnce",
                  {"DOCUMENT", "PACKAGE"},
                  true,
                  {"FILE_TYPE_OFFICE", "FILE_TYPE_ZIP", "FILE_TYPE_SQLite", "FILE_TYPE_TEXT", "FILE_TYPE_PDF",
                   "FILE_TYPE_PSD", "FILE_TYPE_CAB", "FILE_TYPE_RAR", "FILE_TYPE_GZIP", "FILE_TYPE_7Z", "FILE_TYPE_ISO"}},
        DepthCase{"OtherWithCommon", {"OTHER"}, true,
                  {"FILE_TYPE_OUTLOOK", "FILE_TYPE_PE", "FILE_TYPE_SWF6", "FILE_TYPE_COMMON"}},
        DepthCase{"OtherWithoutCommon", {"OTHER"}, false, {"FILE_TYPE_OUTLOOK", "FILE_TYPE_PE", "FILE_TYPE_SWF6"}},
        DepthCase{"UnknownWordIsOther", {"SOMETHING"}, false, {"FILE_TYPE_OUTLOOK", "FILE_TYPE_PE", "FILE_TYPE_SWF6"}},
        DepthCase{"VideoAudio", {"VIDEO", "AUDIO"}, true,
                  {"FILE_TYPE_MOV", "FILE_TYPE_MP3", "FILE_TYPE_AMR", "FILE_TYPE_OGG"}},
        DepthCase{"Image", {"IMAGE", "IMAGE"}, true,
                  {"FILE_TYPE_PNG", "FILE_TYPE_GIF", "FILE_TYPE_JPG", "FILE_TYPE_BMP", "FILE_TYPE_ICON",
                   "FILE_TYPE_CAD", "FILE_TYPE_CAMERA", "FILE_TYPE_RIFF"}},
        DepthCase{"Nothing", {}, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Found-file item ----------------------------------------------------------------

TEST(SessionItem, DeletedAndFormattedItemsDifferOnlyInScanMode) {
  auto record = test::DeletedRecord("a.jpg", 1234, "/Pictures", "2021-07-04 08:09:10");
  auto deleted = NSFileData::CreateDelete(record);
  auto formatted = NSFileData::CreateForm(record);
  EXPECT_EQ(deleted->ScanMode(), 1);
  EXPECT_EQ(formatted->ScanMode(), 2);
  for (const auto& item : {deleted, formatted}) {
    // Compares pointers, so the item has to hold the very record it was made from and not a copy
    // with equal fields.
    EXPECT_EQ(item->DeletedFile(), record);
    EXPECT_EQ(item->DeepScanFile(), nullptr);
    EXPECT_EQ(item->FileName(), "a.jpg");
    EXPECT_EQ(item->FilePath(), "/Pictures");
    EXPECT_EQ(item->FileSize(), 1234u);
    EXPECT_FALSE(item->isDamaged());
    EXPECT_FALSE(item->isSelect());
    EXPECT_TRUE(item->PreviewText().isNull());
  }
  // Exact equality of the two doubles works because both come from the record's write time; a time
  // taken from the clock would differ between the two items.
  EXPECT_EQ(deleted->FileTime(), formatted->FileTime());
  EXPECT_EQ(NSString::TimeYYYYMMDDTimeInterval(deleted->FileTime()), "2021-07-04");
  // A null record gives a null item, not an empty one.
  EXPECT_EQ(NSFileData::CreateDelete(nullptr), nullptr);
}

// Covers an empty text, a date without a time, wrong separators, a day and a month that don't
// exist, and letters in the right layout. The clock is read before and after the item is made, and
// the item's time must fall between the two readings, ends included.
TEST(SessionItem, UnparsableWriteTimeIsTheCreationTime) {
  for (const char* text : {"", "2021-07-04", "2021/07/04 08:09:10", "2021-02-30 08:09:10", "2021-13-01 00:00:00",
                           "abcd-ef-gh ij:kl:mn"}) {
    const double before = NSFileData::TimeIntervalStamp();
    auto item = NSFileData::CreateDelete(test::DeletedRecord("x.txt", 1, "/", text));
    const double after = NSFileData::TimeIntervalStamp();
    EXPECT_GE(item->FileTime(), before) << text;
    EXPECT_LE(item->FileTime(), after) << text;
  }
}

// A record whose size was never set, and an item with no record at all, both report 0. A carved
// item takes its size from the deep-scan record.
TEST(SessionItem, SizesWithoutNumbers) {
  auto noSize = std::make_shared<NSDeletedFileModel>();
  noSize->setFileName(std::string("a"));
  EXPECT_EQ(NSFileData::CreateDelete(noSize)->FileSize(), 0u);
  EXPECT_EQ(NSFileData().FileSize(), 0u);
  EXPECT_EQ(NSFileData::CreateDeep(test::DeepRecord("jpg", 777), "/x")->FileSize(), 777u);
}

// A carved record brings only an extension and a size, so the item starts with an empty name,
// takes its time from the clock, and gets a folder made from the extension. The flag given to
// DeepFilePath picks the language of that folder's first part.
TEST(SessionItem, CarvedItemIsUnnamedUntilNamed) {
  const double before = NSFileData::TimeIntervalStamp();
  auto item = NSFileData::CreateDeep(test::DeepRecord("jpg"), NSFileData::DeepFilePath("jpg", false));
  EXPECT_TRUE(item->FileName().isEmpty());
  EXPECT_EQ(item->ScanMode(), 6);
  EXPECT_EQ(item->FilePath(), "/所有路径/jpg");
  EXPECT_GE(item->FileTime(), before);
  EXPECT_EQ(NSFileData::DeepFilePath("png", true), "/All Files/png");
  // The number is padded with zeros to nine digits. 999999999 just fills them, and 1000000000
  // widens the name to ten digits instead of being cut.
  EXPECT_EQ(NSString::CreateFileName(".jpg", 1), "F000000001.jpg");
  EXPECT_EQ(NSString::CreateFileName(".jpg", 999999999), "F999999999.jpg");
  EXPECT_EQ(NSString::CreateFileName(".jpg", 1000000000), "F1000000000.jpg");
}

}  // namespace
}  // namespace tovrel
