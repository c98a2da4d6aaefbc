/*
 * Pins the exact results of the text helpers: sizes, file names, digests, suffixes, categories,
 * shortened names, URL escapes, dates, measurements and coloured rich text. Most tests run rows of
 * input and expected text through one or two helpers, while the colour test renders the produced
 * HTML in a QTextDocument and compares it character by character. Two tests change state shared by
 * the whole process, the language of the shared NSLanguage and the TZ variable, and reset it
 * before they end, because other tests here expect the English word for bytes.
 */
#include "app/core/MyExtensions.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <vector>

#include <cstdlib>
#include <ctime>

#include "app/core/NSLanguage.h"

namespace tovrel {
namespace {

// A unit takes over only above its power of 1000: 1000 is still in bytes, 1001 is in KB. byte()
// keeps two decimals and goes up to GB; MB() rounds to whole numbers and stops at MB, so
// 1000000001 gives 1.00GB from one and 1000 MB from the other.
TEST(SizeTexts, DecimalUnitsAtEachBoundary) {
  const struct { uint64_t count; const char* byteText; const char* mbText; } rows[] = {
      {0, "0 bytes", "0 bytes"},
      {1000, "1000 bytes", "1000 bytes"},
      {1001, "1.00KB", "1 KB"},
      {999499, "999.50KB", "999 KB"},
      {1000000, "1000.00KB", "1000 KB"},
      {1000001, "1.00MB", "1 MB"},
      {1500000, "1.50MB", "2 MB"},
      {1000000000, "1000.00MB", "1000 MB"},
      {1000000001, "1.00GB", "1000 MB"},
      {2500000000000ull, "2500.00GB", "2500000 MB"},
      {UINT64_MAX, "18446743552.00GB", "18446744027136 MB"}  // quotients in single precision,
  };
  // The last row depends on float arithmetic: the exact quotient is about 18446744073.71, and the
  // nearest float is 18446743552. Computing in double would change the text.
  for (const auto& row : rows) {
    EXPECT_EQ(NSString::byte(row.count), row.byteText) << row.count;
    EXPECT_EQ(NSString::MB(row.count), row.mbText) << row.count;
  }
  EXPECT_EQ(NSString::GetMBSizeString(1234567), "1.23");
  EXPECT_EQ(NSString::GetGBSizeString(1234567890), "1.23");
}

// The other units are symbols; a count of bytes takes the interface language's word.
TEST(SizeTexts, BytesInTheInterfaceLanguage) {
  // 758 is below the first boundary, so both helpers must use the word and not a symbol.
  const struct { int64_t language; const char* text; } rows[] = {
      {0, "758 bytes"}, {10, "758 octets"}, {1, "758 字节"}, {7, "758 بايت"},
  };
  for (const auto& row : rows) {
    NSLanguage::shareInstance()->setLanguage(row.language);
    EXPECT_EQ(NSString::byte(758), QString::fromUtf8(row.text)) << row.language;
    EXPECT_EQ(NSString::MB(758), QString::fromUtf8(row.text)) << row.language;
  }
  // The instance is shared by the process; left in Arabic, it would break tests that expect the
  // English word.
  NSLanguage::shareInstance()->setLanguage(0);
  EXPECT_EQ(NSString::byte(1001), "1.00KB");
}

// Nine digits are a minimum, not a limit: 123 is padded to 000000123, while the ten digits of
// 1234567890 all stay. The extension is appended with its own dot, and an empty one adds nothing.
TEST(CarvedFileNames, AtLeastNineDigits) {
  EXPECT_EQ(NSString::CreateFileName(".jpg", 123), "F000000123.jpg");
  EXPECT_EQ(NSString::CreateFileName(".pdf", 0), "F000000000.pdf");
  EXPECT_EQ(NSString::CreateFileName(".mov", 1234567890), "F1234567890.mov");
  EXPECT_EQ(NSString::CreateFileName("", 7), "F000000007");
}

TEST(Md5, PublishedDigestsOfUtf8Bytes) {
  EXPECT_EQ(NSString::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(NSString::md5("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(NSString::md5(QString::fromUtf8("中文")), "a7bac2239fcdcb3a067903d8077c4a07");
  // The digest stops at the first zero byte, as a C string would.
  EXPECT_EQ(NSString::md5(QString::fromUtf8("abc\0def", 7)), NSString::md5("abc"));
}

// A name without a dot is returned whole in lower case, so README gives readme from both
// functions. SuffixN differs only by leaving out the dot, which makes it empty for a name that
// ends in one.
TEST(Suffixes, FromTheLastDotLowerCased) {
  const struct { const char* name; const char* suffix; const char* suffixN; } rows[] = {
      {"Photo.JPG", ".jpg", "jpg"}, {"archive.tar.gz", ".gz", "gz"}, {"README", "readme", "readme"},
      {".hidden", ".hidden", "hidden"}, {"a.", ".", ""}, {"", "", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(NSString::Suffix(QString::fromUtf8(row.name)), row.suffix) << row.name;
    EXPECT_EQ(NSString::SuffixN(QString::fromUtf8(row.name)), row.suffixN) << row.name;
  }
  // These two split at the first separator, so the tail of a-b-c is b-c. Without a separator both
  // return the whole text.
  EXPECT_EQ(NSString::ExtractHeadStr("a-b-c", "-"), "a");
  EXPECT_EQ(NSString::ExtractEndStr("a-b-c", "-"), "b-c");
  EXPECT_EQ(NSString::ExtractEndStr("abc-", "-"), "");
  EXPECT_EQ(NSString::ExtractHeadStr("abc", "-"), "abc");
  EXPECT_EQ(NSString::ExtractEndStr("abc", "-"), "abc");
}

// The extension must match as a whole, in either case: x.jpgx is not an image. The bare name jpg
// has no dot and falls to the last category, although SuffixN would return jpg for it.
TEST(FileTypes, CategoryByWholeExtension) {
  const struct { const char* name; const char16_t* key; } rows[] = {
      {"IMG_0001.JPG", u"图片"},   {"notes.M", u"文档"},        {"movie.rm", u"视频"},
      {"backup", u"其他"},         {"song.flac", u"音频"},      {"a.tar.gz", u"压缩包"},
      {"scan.heic", u"图片"},      {"report.docx", u"文档"},    {"clip.m2ts", u"视频"},
      {"x.jpgx", u"其他"},         {"jpg", u"其他"},            {"a.", u"其他"},
      {"disk.dat", u"视频"},       {"tool.exe", u"压缩包"},     {"", u"其他"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(NSString::VerifyFileType(QString::fromUtf8(row.name)), QString::fromUtf16(row.key)) << row.name;
  // The sizes pin the extension lists; adding or removing an extension means changing the number
  // here too.
  EXPECT_EQ(NSString::CategoryExtensions(QString::fromUtf16(u"图片")).size(), 67);
  EXPECT_EQ(NSString::CategoryExtensions(QString::fromUtf16(u"文档")).size(), 78);
  EXPECT_EQ(NSString::CategoryExtensions(QString::fromUtf16(u"压缩包")).size(), 63);
  EXPECT_EQ(NSString::CategoryExtensions(QString::fromUtf16(u"音频")).size(), 24);
  EXPECT_EQ(NSString::CategoryExtensions(QString::fromUtf16(u"视频")).size(), 31);
  EXPECT_TRUE(NSString::CategoryExtensions(QString::fromUtf16(u"其他")).isEmpty());
}

// Wide characters count as two, and head and tail each get half the limit. For ab一二三四cd with limit
// 8, each side has 4: ab一 and 四cd. With limit 6 a side has 3, which holds one wide character. The
// dots are not counted, so limit 10 can show 13 characters.
TEST(ShowLeng, KeepsHeadAndTailWithinTheWidth) {
  const struct { const char* text; int limit; const char* shown; } rows[] = {
      {"abcdefghijkl", 10, "abcde...hijkl"},
      {"abcdefghij", 10, "abcdefghij"},        // width equals the limit
      {"abc", 10, "abc"},                      // fewer units than the limit
      {"一二三四五六", 10, "一二三四五六"},    // 6 units < 10, unchanged despite width 12
      {"一二三四五六七八", 6, "一...八"},
      {"ab一二三四cd", 8, "ab一...四cd"},
      {"abcdefghijk", 3, "a...k"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(NSString::ShowLeng(QString::fromUtf8(row.text), row.limit), QString::fromUtf8(row.shown)) << row.text;
  // A character outside the basic plane is never cut in two.
  const QString emoji = QString::fromUtf8("ab😀cdefgh😀ij");
  const QString shown = NSString::ShowLeng(emoji, 6);
  // Checks pairs in both directions, as a cut could leave a high half at the end of the head or a
  // low half at the start of the tail.
  for (qsizetype i = 0; i < shown.size(); ++i) {
    if (shown[i].isHighSurrogate()) {
      EXPECT_TRUE(i + 1 < shown.size() && shown[i + 1].isLowSurrogate());
    }
    if (shown[i].isLowSurrogate()) {
      EXPECT_TRUE(i > 0 && shown[i - 1].isHighSurrogate());
    }
  }
}

// The percent sign is itself in the set, so encoding twice changes the text again: %26 would
// become %2526. Spaces, Chinese characters and -_.~ pass through unchanged.
TEST(UrlEncode, ExactlyTheReservedSet) {
  EXPECT_EQ(NSString::urlEncodeStr("a b&c"), "a b%26c");
  EXPECT_EQ(NSString::urlEncodeStr("?!@#$^&%*+,:;='\"`<>()[]{}/\\|"),
            "%3F%21%40%23%24%5E%26%25%2A%2B%2C%3A%3B%3D%27%22%60%3C%3E%28%29%5B%5D%7B%7D%2F%5C%7C");
  EXPECT_EQ(NSString::urlEncodeStr(QString::fromUtf8("中-_.~")), QString::fromUtf8("中-_.~"));
}

TEST(TimeTexts, LocalDatesOfMilliseconds) {
  const char* savedTz = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = savedTz ? savedTz : "";
  setenv("TZ", "Asia/Shanghai", 1);
  // Makes the C library reread TZ. The fixed zone matters for the dates below: time 0 is 08:00 on
  // 1970-01-01 in Shanghai but still 1969 west of Greenwich.
  tzset();
  // 2026-12-13 16:30:59.999 UTC is 2026-12-14 00:30 in Shanghai.
  EXPECT_EQ(NSString::TimeYYYYMMDDTimeInterval(1797179459999.0), "2026-12-14");
  EXPECT_EQ(NSString::TimeYYYYMMDDhhmmTimeInterval(1797179459999.0), "2026-12-14 00:30");
  EXPECT_EQ(NSString::TimeYYYYMMDDTimeInterval(0), "1970-01-01");
  EXPECT_EQ(NSString::TimeYYYYMMDDTimeInterval(std::nan("")), "1970-01-01");
  // A variable that was not set is removed, not left empty. The checks above are EXPECTs, so this
  // runs even when one fails.
  if (savedTz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  const double now = NSString::TimeIntervalStamp();
  EXPECT_NEAR(NSString::TimeStamp().toDouble(), now, 5000);
  // Seconds are scaled to milliseconds; the fraction lost is under 1000 and well within the
  // tolerance.
  EXPECT_NEAR(NSString::TimeStampSeconds().toDouble() * 1000, now, 5000);
  EXPECT_EQ(NSString::TimeYYYYMMDD().size(), 10);
}

// Widths depend on the installed fonts, so the checks compare measurements with each other or with
// the box instead of fixed numbers. Without a width argument the box is 600.
TEST(TextMeasurement, WidthGrowsWithTextAndWrapsAtTheBox) {
  const float one = NSString::WidthForString("W", 13);
  const float ten = NSString::WidthForString("WWWWWWWWWW", 13);
  EXPECT_GT(one, 0);
  EXPECT_GT(ten, one * 5);
  EXPECT_GT(NSString::WidthForString("W", 26), one);
  EXPECT_GT(NSString::WidthForString("W", 0), 0);
  const QString longText = QString("word ").repeated(400);
  EXPECT_LE(NSString::WidthForString(longText, 13), 600.0f);
  EXPECT_LE(NSString::WidthForString(longText, 13, 100), 100.0f);
  // One line serves as the yardstick; 2000 characters in a box 100 wide must take more than ten of
  // them.
  const float lineHeight = NSString::HeightForString("word", 13, 600);
  EXPECT_GT(NSString::HeightForString(longText, 13, 100), lineHeight * 10);
}

TEST(SortedAbc, CaseInsensitiveOrder) {
  EXPECT_EQ(NSArray::sorted_ABC({"banana", "Apple", "cherry", "apple2"}),
            (QStringList{"Apple", "apple2", "banana", "cherry"}));
}

// The coloured texts read back through Qt's rich-text document: the same characters, the
// first occurrence of each part in its colour, nothing else coloured.
TEST(TextColor, FirstOccurrenceTakesTheColourAndTheTextStaysAsItIs) {
  // Returns the plain text and one colour for each of its UTF-16 units, so that an index means the
  // same in both.
  const auto colours = [](const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    QString plain;
    std::vector<QColor> each;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
      if (!plain.isEmpty()) {
        plain += QLatin1Char('\n');
        // The line end added to the text needs its own entry, or the colours of later lines would
        // shift by one.
        each.emplace_back();
      }
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        plain += f.text();
        const QBrush brush = f.charFormat().foreground();
        // An unset foreground still carries a colour, so it is mapped to the invalid QColor that
        // stands for uncoloured.
        for (int i = 0; i < f.length(); ++i) each.push_back(brush.style() == Qt::NoBrush ? QColor() : brush.color());
      }
    }
    return std::make_pair(plain, each);
  };
  const QColor red(0xff, 0, 0), blue(0x27, 0x8e, 0xf2);
  const QString text = QStringLiteral("Found 12 files  <b>in</b> 12 s & more\nline two");
  auto [plain, each] = colours(NSString::TextColor(text, QStringLiteral("12"), red));
  EXPECT_EQ(plain, text);  // markup in the text stays text; blanks and line ends stay
  // The first 12 sits at 6 and 7, after the six characters of "Found "; the second 12 must stay
  // uncoloured.
  for (int i = 0; i < int(each.size()); ++i) EXPECT_EQ(each[size_t(i)], (i == 6 || i == 7) ? red : QColor()) << i;
  std::tie(plain, each) = colours(NSString::TextColor(text, QStringLiteral("<b>in</b>"), red, QStringLiteral("more"), blue));
  EXPECT_EQ(plain, text);
  const int tag = int(text.indexOf(QStringLiteral("<b>"))), more = int(text.indexOf(QStringLiteral("more")));
  // The part <b>in</b> is 9 characters long and more is 4, which gives the two ranges.
  for (int i = 0; i < int(each.size()); ++i) {
    const QColor want = (i >= tag && i < tag + 9) ? red : (i >= more && i < more + 4) ? blue : QColor();
    EXPECT_EQ(each[size_t(i)], want) << i;
  }
  // Nothing coloured without both a part and a colour, or for a part not in the text.
  for (const QString& html : {NSString::TextColor(text, QString(), red), NSString::TextColor(text, QStringLiteral("12"), QColor()),
                              NSString::TextColor(text, QStringLiteral("absent"), red)}) {
    std::tie(plain, each) = colours(html);
    EXPECT_EQ(plain, text);
    // all_of also holds for an empty list; the comparison with text before it makes sure there are
    // characters to check.
    EXPECT_TRUE(std::all_of(each.begin(), each.end(), [](const QColor& c) { return !c.isValid(); }));
  }
}

}  // namespace
}  // namespace tovrel
