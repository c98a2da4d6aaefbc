// Texts and computations of the scan-result view: remaining time, size and time texts,
// formats of the language tables, sort cycle, disk header, tree titles, column widths.
#include <gtest/gtest.h>

#include <QDateTime>

#include "app/core/MyExtensions.h"
#include "app/results/NSFileListPreView.h"
#include "app/results/ResultTexts.h"

namespace tovrel::results {
namespace {

// Checks the text and number helpers behind the scan-result view by calling them with fixed inputs
// and comparing the results with literal values, without creating a widget. Most tests run a table
// of cases through one loop that names the failing row, and no state passes from one test to
// another. Size and time texts are read through file items built around records, since those
// helpers take an item and not a bare number.
struct CountdownCase {
  const char* name;
  int32_t elapsed;
  double progress, maximum;
  const char *h, *m, *s;
};

TEST(ResultTexts, RemainingTimeTable) {
  // The estimate is elapsed / percent done × percent left, cut to whole seconds. 30 s at 25 %
  // gives 30 / 25 × 75 = 90 s, so 00:01:30. From 100 hours on all three fields read 99: 10 s at
  // 0.001 % gives 999990 s, about 277 hours. The two border rows work out at 359999.5 s and
  // 360000.5 s, one on each side of that limit. A negative result, such as 10 / 150 × −50, reads
  // as zeros.
  const CountdownCase cases[] = {
      {"quarter after 30 s", 30, 25, 100, "00", "01", "30"},
      {"tiny progress is over 99 hours", 10, 0.001, 100, "99", "99", "99"},
      {"no report yet (0/0)", 5, 0, 0, "00", "00", "00"},
      {"zero percent", 5, 0, 100, "00", "00", "00"},
      {"done", 100, 100, 100, "00", "00", "00"},
      // 1 s at p %: (100 − p) / p s = 100 / p − 1 s.
      {"99 h 59 min keep their minutes", 1, 100.0 / 360000.5, 100, "99", "59", "59"},
      {"100 hours", 1, 100.0 / 360001.5, 100, "99", "99", "99"},
      {"beyond a 32-bit count", 1000000, 1e-9, 100, "00", "00", "00"},
      {"progress above the maximum is negative", 10, 150, 100, "00", "00", "00"},
      {"nine seconds keep a leading zero", 9, 50, 100, "00", "00", "09"},
  };
  for (const auto& c : cases) {
    const Countdown r = EstimateRemaining(c.elapsed, c.progress, c.maximum);
    EXPECT_EQ(r.hoursText, QString::fromLatin1(c.h)) << c.name;
    EXPECT_EQ(r.minutesText, QString::fromLatin1(c.m)) << c.name;
    EXPECT_EQ(r.secondsText, QString::fromLatin1(c.s)) << c.name;
  }
}

// An estimate is known once a second has passed with progress made, or at the end; the
// text without a figure keeps the format's words up to its first placeholder.
TEST(ResultTexts, UnknownEstimateAndTheLabelWithoutAFigure) {
  // The digits alone cannot tell a finished scan from one with no estimate, as both read 00:00:00;
  // the known flag separates them. Progress of 5.58 % at 0 s would compute 0 s left and look
  // finished, so it must count as unknown.
  const struct {
    const char* name;
    int32_t elapsed;
    double progress, maximum;
    bool known;
  } cases[] = {
      {"no report yet (0/0)", 5, 0, 0, false},
      {"zero percent", 5, 0, 100, false},
      {"progress before the first second", 0, 5.58, 100, false},
      {"a second at 5.58 %", 1, 5.58, 100, true},
      {"tiny progress", 10, 0.001, 100, true},
      {"done", 0, 100, 100, true},
  };
  for (const auto& c : cases) EXPECT_EQ(EstimateRemaining(c.elapsed, c.progress, c.maximum).known, c.known) << c.name;
  // The space before the placeholder is dropped as well, while the French space before the colon
  // stays. A text without a placeholder comes back unchanged.
  EXPECT_EQ(CountdownLabel(QStringLiteral("Time remaining: %@:%@:%@")), QStringLiteral("Time remaining:"));
  EXPECT_EQ(CountdownLabel(QStringLiteral("Temps restant : %@:%@:%@")), QStringLiteral("Temps restant :"));
  EXPECT_EQ(CountdownLabel(QString::fromUtf8("残り時間：%@:%@:%@")), QString::fromUtf8("残り時間："));
  EXPECT_EQ(CountdownLabel(QString::fromUtf8("الوقت المتبقي: %@:%@:%@")), QString::fromUtf8("الوقت المتبقي:"));
  EXPECT_EQ(CountdownLabel(QStringLiteral("ScanTimeText2")), QStringLiteral("ScanTimeText2"));
}

// Units are steps of 1000, and a value moves to the next unit only when it is above 1000 of the
// current one: 1000 stays in bytes, 1001 becomes 1.001 and prints as 1.00KB.
TEST(ResultTexts, SizeTextAtUnitBorders) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } const cases[] = {
      {0, "0 bytes"},          {1000, "1000 bytes"},      {1001, "1.00KB"},
      {1000000, "1000.00KB"},  {1000001, "1.00MB"},        {1000000000, "1000.00MB"},
      {1000000001, "1.00GB"},  {123456789012, "123.46GB"},
  };
  for (const auto& c : cases) {
    NSDeletedFileModelPtr record = std::make_shared<NSDeletedFileModel>();
    record->setFileName("a.txt");
    record->setWriteTime("2024-03-15 10:20:30");
    record->setFileSize(c.bytes);
    const NSFileDataPtr file = NSFileData::CreateDelete(record);
    EXPECT_EQ(FileSizeText(*file), QString::fromLatin1(c.text)) << c.bytes;
  }
  // A carved file shows its deep-scan record's size; an item without a record 0.
  auto carved = std::make_shared<NSDeepScanFileModel>();
  carved->setExtname(".jpg");
  carved->setFileSize(2500);
  EXPECT_EQ(FileSizeText(*NSFileData::CreateDeep(carved, QStringLiteral("/All Files/jpg"))), QStringLiteral("2.50KB"));
  NSFileData bare;
  EXPECT_EQ(FileSizeText(bare), QStringLiteral("0 bytes"));
}

TEST(ResultTexts, TimeTextDropsTheMilliseconds) {
  const QDateTime minute(QDate(2024, 3, 15), QTime(10, 20, 0));
  // 59.999 s past the minute: rounding to the nearest minute would show 10:21. The start is built
  // in local time, so the expected text does not depend on the machine's time zone.
  const double ms = static_cast<double>(minute.toMSecsSinceEpoch()) + 59999;
  EXPECT_EQ(NSString::TimeYYYYMMDDhhmmTimeInterval(ms), QStringLiteral("2024-03-15 10:20"));
  // An item's time text is its FileTime in local time, to the minute.
  NSDeletedFileModelPtr record = std::make_shared<NSDeletedFileModel>();
  record->setFileName("a.txt");
  record->setWriteTime("2024-03-15 10:20:59");
  record->setFileSize(1);
  EXPECT_EQ(FileTimeText(*NSFileData::CreateDelete(record)), QStringLiteral("2024-03-15 10:20"));
}

// Arguments are consumed in order. A missing one leaves an empty string, hence the two spaces, and
// a surplus one is ignored. An unknown conversion or a lone percent sign at the end stays as
// written.
TEST(ResultTexts, FormatsOfTheLanguageTables) {
  struct Case {
    const char* format;
    QVariantList args;
    const char* out;
  } const cases[] = {
      {"Scan progress: %.02f%@", {12.345, "%"}, "Scan progress: 12.35%"},
      {"%.02f%@", {0.0, "%"}, "0.00%"},
      {"Time elapsed: %@:%@:%@", {"01", "02", "03"}, "Time elapsed: 01:02:03"},
      {"%d files, %lu bytes", {3, 4096}, "3 files, 4096 bytes"},
      {"100%% done", {}, "100% done"},
      {"missing %@ argument", {}, "missing  argument"},
      {"unknown %q conversion", {}, "unknown %q conversion"},
      {"", {1}, ""},
      {"trailing %", {}, "trailing %"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatText(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.out)) << c.format;
}

TEST(ResultTexts, SortCodeCycle) {
  int64_t code = 0;
  std::vector<int64_t> seen;
  // Each result is fed back as the current code, as repeated clicks on one header would do: 0
  // gives 1, 1 gives 2, and 2 returns to 1.
  for (int i = 0; i < 3; ++i) seen.push_back(code = NextSortCode(QStringLiteral("FileName"), code));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 1}));
  // A code belonging to another column starts this column at the first code of its own pair.
  EXPECT_EQ(NextSortCode(QStringLiteral("FileSize"), 2), 3);
  EXPECT_EQ(NextSortCode(QStringLiteral("FileSize"), 3), 4);
  EXPECT_EQ(NextSortCode(QStringLiteral("FilePath"), 7), 8);
  EXPECT_EQ(NextSortCode(QStringLiteral("FileModifyTime"), 0), 9);  // newest first
  EXPECT_EQ(NextSortCode(QStringLiteral("FileModifyTime"), 9), 10);
  // The preview column has no pair of its own here and falls back to 1, the first code of the name
  // column.
  EXPECT_EQ(NextSortCode(QStringLiteral("FilePreView"), 4), 1);
}

TEST(ResultTexts, DiskHeader) {
  // The kind is put in capitals and hides the last argument, which appears only when the kind is
  // empty, as in the sdb case below.
  EXPECT_EQ(DiskHeaderText("Data", "ntfs", "12.50GB", "500.11GB", "Physical Disk"),
            QStringLiteral("[Data]NTFS 12.50GB/500.11GB"));
  // An unmounted volume has no free size: no stray "/".
  EXPECT_EQ(DiskHeaderText("CAMERA", "msdos", "", "64.00MB", "Physical Disk"), QStringLiteral("[CAMERA]MSDOS 64.00MB"));
  EXPECT_EQ(DiskHeaderText("sdb", "", "", "32.00GB", "Physical Disk"), QStringLiteral("[sdb]Physical Disk 32.00GB"));
}

TEST(ResultTexts, TreeRowTitles) {
  EXPECT_EQ(TreeRowTitle(TreeKind::Path, "Docs", false, 7, false), QStringLiteral("Docs(7)"));
  EXPECT_EQ(TreeRowTitle(TreeKind::Path, "Docs", false, 7, true), QStringLiteral("(7)Docs"));
  // With the last argument true the count goes in front, but this row, whose third argument is
  // also true, keeps it behind the name.
  EXPECT_EQ(TreeRowTitle(TreeKind::Type, "الصور", true, 3, true), QStringLiteral("الصور(3)"));
  EXPECT_EQ(TreeRowTitle(TreeKind::Type, "jpg", false, 3, true), QStringLiteral("(3)jpg"));
  EXPECT_EQ(TreeRowTitle(TreeKind::Time, "2024", false, 12, false), QStringLiteral("2024(12)"));
}

TEST(ResultTexts, ProgressWidths) {
  // A maximum of 0 is the state before the first report; it must give 0 and not a division by
  // zero.
  EXPECT_EQ(ProgressBarWidth(800, 0, 0), 0);
  EXPECT_EQ(ProgressBarWidth(800, 50, 100), 400);
  EXPECT_EQ(ProgressBarWidth(800, 100, 100), 800);
  EXPECT_EQ(CaptionPercent(0, 0), 0);
  EXPECT_NEAR(CaptionPercent(33.333, 100), 33.333, 1e-4);
}

TEST(ResultTexts, PathColumnTakesTheRest) {
  // Index 3 is the path column itself, so its 200 is left out of the sum of the others, 420.
  const int widths[6] = {30, 130, 80, 200, 130, 50};
  // 1000 wide: 1000 − (30 + 130 + 80 + 130 + 50) − 120 = 460.
  EXPECT_EQ(NSFileListPreView::PathColumnWidth(1000, widths), 460);
  // The same sum would give 599 − 420 − 120 = 59 here, yet the column keeps its present 200; one
  // pixel wider, the computed 60 is used.
  EXPECT_EQ(NSFileListPreView::PathColumnWidth(599, widths), 200);
  EXPECT_EQ(NSFileListPreView::PathColumnWidth(600, widths), 60);
}

}  // namespace
}  // namespace tovrel::results
