// The two-thumb slider and the deep-scan range window: the arithmetic, drags, typed
// values, the buttons, and the way from a raw disk's card to a deep scan of a range.
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/home/NSHomeWindowController.h"
#include "app/home/NSScanRangeSetWindow.h"
#include "app/home/NSSelectScanDiskView.h"
#include "app/home/QuorSlider.h"
#include "app/kit/KitGui.h"
#include "home_support.h"
#include "page_support.h"
#include "app/core/tests/session_fakes.h"
#include "platform/disks/DiskSource.h"
#include "tests/fixtures/LoopDevice.h"
#include "tests/fixtures/Steps.h"
#include "tests/fixtures/QtTestApplication.h"
#include "tests/fixtures/SampleFiles.h"
#include "tests/fixtures/TestFiles.h"

namespace tovrel {
namespace {

constexpr uint64_t kDisk = 500107862016ull;  // a "500 GB" disk

TEST(RangeArithmetic, MegabyteTexts) {
  const std::pair<uint64_t, const char*> rows[] = {
      {0, "0"},         {999999, "0"},           {1000000, "1"},
      {kDisk, "500107"}, {999999999, "1000"},  // rounded to single precision before truncating
      {1000000000, "1000"},
  };
  for (const auto& [bytes, text] : rows) EXPECT_EQ(NSScanRangeSetWindow::MB(bytes), QString::fromLatin1(text)) << bytes;
}

// The labels show the range as the deep scan rounds it to its blocks.
TEST(RangeArithmetic, ScannedRangeTexts) {
  struct Row {
    uint64_t bytes;
    bool roundUp;
    uint32_t block;
    const char* text;
  };
  const Row rows[] = {
      {1000000, false, 512, "0.999936"},  {1000000, true, 512, "1.000448"},  {1000000, false, 4096, "0.999424"},
      {999999999, true, 512, "1000"},     {kDisk, true, 512, "500107.862016"}, {8000000, false, 512, "8"},
      {7781376, true, 512, "7.781376"},   {7781376, false, 0, "7.781376"},  // a disk's end on a block
      {999999, false, 512, "0.999936"},   {1000000, false, 0, "1"},           {0, true, 512, "0"},
      {UINT64_MAX, true, 512, "18446744073709.551104"},  // no room above: rounded down
  };
  for (const Row& r : rows)
    EXPECT_EQ(NSScanRangeSetWindow::ScannedMB(r.bytes, r.roundUp, r.block), QString::fromLatin1(r.text))
        << r.bytes << " up " << r.roundUp << " block " << r.block;
}

TEST(RangeArithmetic, SliderValuesToBytes) {
  struct Row {
    uint64_t total;
    float left, right;
    bool rtl;
    uint64_t start, end;
  };
  const Row rows[] = {
      {kDisk, 0, 100, false, 0, kDisk},
      {kDisk, 50, 100, false, 250053931008ull, kDisk},
      {kDisk, 25, 75, true, 125026965504ull, 375080896512ull},
      {kDisk, 0, 40, true, 300064717209ull, kDisk},  // mirrored: the left thumb gives the end
      {1000, 30, 30, false, 300, 300},
      {0, 10, 90, false, 0, 0},
  };
  for (const Row& r : rows) {
    const auto [start, end] = NSScanRangeSetWindow::SliderRange(r.total, r.left, r.right, r.rtl);
    EXPECT_EQ(start, r.start) << r.total << " " << r.left << " " << r.right << " rtl " << r.rtl;
    EXPECT_EQ(end, r.end) << r.total << " " << r.left << " " << r.right << " rtl " << r.rtl;
  }
}

// Thumbs at the track's ends are exactly the disk's first byte and its end, for disks
// of any size up to 20 TB, in either direction; halfway is half the disk to the byte.
TEST(RangeArithmetic, ThumbsAtTheEndsCoverTheWholeDisk) {
  const uint64_t totals[] = {1,
                             511,
                             999999999,
                             50331648,          // 50.33 MB
                             601882624,         // 601.88 MB
                             kDisk,
                             (1ull << 40) + 1,  // a byte past 1 TiB
                             4000787030016ull,  // "4 TB"
                             16777217000123ull,  // beyond single precision's whole megabytes
                             19999999999487ull,
                             20000000000000ull};
  for (const uint64_t total : totals) {
    for (const bool rtl : {false, true}) {
      SCOPED_TRACE(std::to_string(total) + (rtl ? " rtl" : " ltr"));
      EXPECT_EQ(NSScanRangeSetWindow::SliderRange(total, 0, 100, rtl), std::make_pair(uint64_t{0}, total));
      EXPECT_EQ(NSScanRangeSetWindow::SliderRange(total, 0, 0, rtl).first, rtl ? total : 0);
      EXPECT_EQ(NSScanRangeSetWindow::SliderRange(total, 100, 100, rtl).second, rtl ? 0 : total);
      const auto [start, end] = NSScanRangeSetWindow::SliderRange(total, 50, 100, false);
      EXPECT_EQ(start, total / 2);
      EXPECT_EQ(end, total);
      EXPECT_EQ(NSScanRangeSetWindow::ThumbPercent(total, total), 100);
      EXPECT_EQ(NSScanRangeSetWindow::ThumbPercent(0, total), 0);
    }
  }
}

// The end field shows whole megabytes: what it shows for the total, or any end typed in
// the disk's last megabyte, is the disk's end, never the megabyte boundary before it.
TEST(RangeArithmetic, TypedEndInTheLastMegabyteIsTheDisksEnd) {
  struct Row {
    uint64_t total;
    const char* typed;
    uint64_t end;
  };
  const Row rows[] = {
      {50331648, "50", 50331648},           {50331648, "49", 49000000},       {50331648, "51", 50331648},
      {601882624, "601", 601882624},        {601882624, "600", 600000000},    {50000000, "50", 50000000},
      {50000000, "49", 49000000},           {999999999, "999", 999999999},    {999999999, "1000", 999999999},
      {999999999, "998", 998000000},        {500000, "0", 500000},            {50331648, "-1", 0},
      {50331648, "letters", 0},             {16777217000123ull, "16777217", 16777217000123ull},
      {16777217000123ull, "16777216", 16777216000000ull},  // a megabyte further back
      {20000000000000ull, "19999999", 19999999000000ull},  {19999999999487ull, "19999999", 19999999999487ull},
  };
  for (const Row& r : rows)
    EXPECT_EQ(NSScanRangeSetWindow::TypedEnd(QString::fromLatin1(r.typed), r.total), r.end)
        << r.total << " typed " << r.typed;
}

TEST(RangeArithmetic, TypedFieldsAndThumbPercents) {
  const std::pair<const char*, int64_t> typed[] = {
      {"12", 12000000}, {"  +7", 7000000}, {"-3", -3000000}, {"abc", 0}, {"", 0}, {"5x9", 5000000},
      {"99999999999999999999", INT64_MAX}, {"-99999999999999999999", INT64_MIN}};
  for (const auto& [text, bytes] : typed) EXPECT_EQ(NSScanRangeSetWindow::TypedBytes(QString::fromLatin1(text)), bytes) << text;

  const std::tuple<uint64_t, uint64_t, int> thumbs[] = {
      {1000000000, kDisk, 0}, {kDisk, kDisk, 100}, {kDisk / 4, kDisk, 25}, {0, kDisk, 0}, {5, 0, 0}};
  for (const auto& [value, total, percent] : thumbs)
    EXPECT_EQ(NSScanRangeSetWindow::ThumbPercent(value, total), percent) << value << "/" << total;
}

// Thumb positions after Load for sliders of several widths.
TEST(QuorSliderTest, LoadPlacesThumbsAndCovers) {
  struct Row {
    int width;
    int right, left;
    double leftX, rightX;
    int rightCoverX, rightCoverW;
  };
  const Row rows[] = {
      {435, 100, 0, 0, 400, 417, 0},
      {435, 25, 10, 40, 100, 117, 300},
      {235, 50, 50, 100, 100, 117, 100},
      {535, 75, 0, 0, 375, 392, 125},
  };
  for (const Row& r : rows) {
    QuorSlider slider;
    slider.resize(r.width, 35);
    int notices = 0;
    slider.setBlock([&](float, float) { ++notices; });
    slider.Load(0, 100, r.right, r.left);
    EXPECT_DOUBLE_EQ(slider.fLeftPontX(), r.leftX) << r.width;
    EXPECT_DOUBLE_EQ(slider.fRightPontX(), r.rightX) << r.width;
    EXPECT_EQ(slider.LeftCenterImage()->x(), static_cast<int>(r.leftX));
    EXPECT_EQ(slider.RightCenterImage()->x(), static_cast<int>(r.rightX));
    EXPECT_EQ(slider.LeftSliderView()->width(), static_cast<int>(r.leftX));
    EXPECT_EQ(slider.RightSliderView()->x(), r.rightCoverX);
    EXPECT_EQ(slider.RightSliderView()->width(), r.rightCoverW);
    EXPECT_EQ(notices, 0);
  }
}

// Drag sequences on a slider 435 wide (track 400): after each step the thumbs' shown x,
// the stored positions, the values and the notices so far.
TEST(QuorSliderTest, DragSequences) {
  using S = QuorSlider::PanState;
  struct Step {
    bool left;
    S state;
    double translation;
    int leftShown, rightShown;
    double leftStored, rightStored, leftValue, rightValue;
    int notices;
  };
  struct Sequence {
    const char* name;
    int right, left;  // Load
    std::vector<Step> steps;
  };
  const Sequence sequences[] = {
      {"left thumb past the right one",
       50,
       0,
       {{true, S::Changed, 100, 100, 200, 0, 200, 25, 50, 1},
        {true, S::Changed, 250, 100, 200, 0, 200, 25, 50, 1},
        {true, S::Ended, 250, 100, 200, 0, 200, 25, 50, 1},
        // The next drag starts from the stored position, not the shown one.
        {true, S::Changed, 50, 50, 200, 0, 200, 12.5, 50, 2},
        {true, S::Ended, 200, 200, 200, 200, 200, 50, 50, 3}}},
      {"right thumb onto the left one",
       100,
       40,
       {{false, S::Changed, -240, 160, 400, 160, 400, 40, 100, 0},
        {false, S::Changed, -200, 160, 200, 160, 400, 40, 50, 1},
        {false, S::Ended, -260, 160, 200, 160, 160, 40, 50, 1}}},
      {"right thumb past the track's end",
       50,
       0,
       {{false, S::Changed, 200, 0, 200, 0, 200, 0, 50, 0},
        {false, S::Changed, 199, 0, 399, 0, 200, 0, 99.75, 1},
        {false, S::Ended, 250, 0, 400, 0, 400, 0, 100, 2}}},
      {"left thumb to the track's start",
       100,
       20,
       {{true, S::Changed, -80, 80, 400, 80, 400, 20, 100, 0},
        {true, S::Changed, -79, 1, 400, 80, 400, 0.25, 100, 1},
        {true, S::Ended, -100, 0, 400, 0, 400, 0, 100, 2}}},
  };
  for (const Sequence& seq : sequences) {
    QuorSlider slider;
    slider.resize(435, 35);
    slider.Load(0, 100, seq.right, seq.left);
    int notices = 0;
    float lastLeft = -1, lastRight = -1;
    slider.setBlock([&](float l, float r) {
      ++notices;
      lastLeft = l;
      lastRight = r;
    });
    int i = 0;
    for (const Step& s : seq.steps) {
      SCOPED_TRACE(std::string(seq.name) + " step " + std::to_string(i++));
      if (s.left)
        slider.LeftImageEvent(s.state, s.translation);
      else
        slider.RightImageEvent(s.state, s.translation);
      EXPECT_EQ(slider.LeftCenterImage()->x(), s.leftShown);
      EXPECT_EQ(slider.RightCenterImage()->x(), s.rightShown);
      EXPECT_DOUBLE_EQ(slider.fLeftPontX(), s.leftStored);
      EXPECT_DOUBLE_EQ(slider.fRightPontX(), s.rightStored);
      EXPECT_DOUBLE_EQ(slider.fLeftValue(), s.leftValue);
      EXPECT_DOUBLE_EQ(slider.fRightValue(), s.rightValue);
      EXPECT_EQ(notices, s.notices);
      if (notices > 0) {
        EXPECT_FLOAT_EQ(lastLeft, static_cast<float>(slider.fLeftValue()));
        EXPECT_FLOAT_EQ(lastRight, static_cast<float>(slider.fRightValue()));
      }
    }
  }
}

// A mouse drag of a real thumb reaches the window's labels.
TEST(RangeWindowTest, MouseDragMovesTheStart) {
  NSScanRangeSetWindow window;
  window.SetProgressMin(0);
  window.SetProgressMax(kDisk);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QWidget* thumb = window.Preigress()->LeftCenterImage();
  ASSERT_EQ(window.Preigress()->TrackLength(), 435);
  // 87 points of a 435-point track: 20 %.
  QTest::mousePress(thumb, Qt::LeftButton, {}, QPoint(17, 17));
  QTest::mouseMove(thumb, QPoint(17 + 87, 17));
  QTest::mouseRelease(thumb, Qt::LeftButton, {}, QPoint(17, 17));  // the thumb has moved along
  EXPECT_EQ(thumb->x(), 87);
  EXPECT_EQ(window.lMinProgress(), NSScanRangeSetWindow::SliderRange(kDisk, 20, 100, false).first);
  EXPECT_EQ(window.lMaxProgress(), kDisk);
  EXPECT_EQ(window.StartPointText()->text(),
            QStringLiteral("%1 MB").arg(NSScanRangeSetWindow::ScannedMB(window.lMinProgress(), false, 512)));
}

// Typed values against a total of 999,999,999 bytes, each row from a fresh start 0 … total.
TEST(RangeWindowTest, TypedValues) {
  constexpr uint64_t total = 999999999;
  struct Row {
    const char* start;  // typed first (nullptr: not typed)
    const char* end;    // typed then (nullptr: not typed)
    uint64_t min, max;
    const char* refusal;  // the last alert's key, or empty
    const char* startField;
    int leftPercent;
    const char* startText;  // the start label: the scan's start, rounded down to 512 bytes
  };
  const Row rows[] = {
      {"999", nullptr, 999000000, total, "", "999", 99, "998.999552"},
      {"1000", nullptr, 0, total, "设置失败，范围大于最大范围", "0", 0, "0"},  // 1,000,000,000 lies beyond the end
      {"-5", nullptr, 0, total, "设置失败，范围大于最大范围", "0", 0, "0"},
      {"letters", nullptr, 0, total, "", "0", 0, "0"},
      {"500", "500", 500000000, 500000000, "", "500", 50, "499.999744"},  // a start equal to the end
      {"500", "499", 500000000, total, "设置失败，范围小于最小范围", "500", 50, "499.999744"},
      {nullptr, "0", 0, 0, "", "0", 0, "0"},
      {nullptr, "5000", 0, total, "", "0", 0, "0"},  // an end beyond the disk stops at its end
      {"300", "-1", 300000000, total, "设置失败，范围小于最小范围", "300", 30, "299.999744"},
      {"8", nullptr, 8000000, total, "", "8", 0, "8"},  // 8,000,000 is a multiple of 512
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.start ? r.start : "-") + " / " + (r.end ? r.end : "-"));
    NSScanRangeSetWindow window;
    QString refusal;
    window.setAlert([&](const QString& key) { refusal = key; });
    window.SetProgressMin(0);
    window.SetProgressMax(total);
    if (r.start) {
      window.StartPointInput()->setText(QString::fromLatin1(r.start));
      window.StartPointInputEvent();
    }
    if (r.end) {
      window.EndPointInput()->setText(QString::fromLatin1(r.end));
      window.EndPointInputEvent();
    }
    EXPECT_EQ(window.lMinProgress(), r.min);
    EXPECT_EQ(window.lMaxProgress(), r.max);
    EXPECT_EQ(refusal, QString::fromUtf8(r.refusal));
    EXPECT_EQ(window.StartPointInput()->text(), QString::fromLatin1(r.startField));
    EXPECT_EQ(window.EndPointInput()->text(), NSScanRangeSetWindow::MB(r.max));
    EXPECT_EQ(window.StartPointText()->text(), QString::fromLatin1(r.startText) + QStringLiteral(" MB"));
    EXPECT_EQ(static_cast<int>(window.Preigress()->fLeftValue()), r.leftPercent);
  }
}

// Typed and tabbed as a user does: a field passed through untouched keeps the exact value
// behind its whole megabytes, so the end of a disk of 50.33 MB stays its last byte.
TEST(RangeWindowTest, TabbingThroughAnUntouchedFieldKeepsItsValue) {
  constexpr uint64_t total = 50331648;
  NSScanRangeSetWindow window;
  window.SetProgressMin(0);
  window.SetProgressMax(total);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const auto typeInto = [](QLineEdit* field, const char* text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QString::fromLatin1(text));
    QTest::keyClick(field, Qt::Key_Tab);
  };
  typeInto(window.StartPointInput(), "10");
  ASSERT_TRUE(window.EndPointInput()->hasFocus());
  EXPECT_EQ(window.EndPointInput()->text(), QStringLiteral("50"));
  QTest::keyClick(window.EndPointInput(), Qt::Key_Tab);  // through the end, untouched
  EXPECT_FALSE(window.EndPointInput()->hasFocus());
  EXPECT_EQ(window.lMinProgress(), 10000000u);
  EXPECT_EQ(window.lMaxProgress(), total);

  // A start set by the thumb (not a whole megabyte) survives a pass through its field.
  window.Preigress()->LeftImageEvent(QuorSlider::PanState::Ended, 87);  // 20 %
  const uint64_t dragged = window.lMinProgress();
  ASSERT_NE(dragged % 1000000, 0u);
  window.StartPointInput()->setFocus();
  QTest::keyClick(window.StartPointInput(), Qt::Key_Tab);
  QTest::keyClick(window.EndPointInput(), Qt::Key_Tab);
  EXPECT_EQ(window.lMinProgress(), dragged);
  EXPECT_EQ(window.lMaxProgress(), total);

  // The end typed as the megabyte the disk ends in is the disk's end too.
  typeInto(window.EndPointInput(), "49");
  EXPECT_EQ(window.lMaxProgress(), 49000000u);
  typeInto(window.EndPointInput(), "50");
  EXPECT_EQ(window.lMaxProgress(), total);
}

// A raw device of 5.24 MB (no whole number of megabytes) with a JPEG in its last
// megabyte: a start typed and the end field tabbed through still scan to the device's
// last byte, and the deep scan finds the picture.
TEST(RangeWindowTest, ATypedStartAndATabbedEndScanTheDevicesLastMegabyte) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  const std::string dir = fixtures::ScratchDir("range-end");
  const std::string jpeg = dir + "/photo.jpg";
  ASSERT_EQ(fixtures::RunArgv({"/usr/bin/convert-im6.q16", "-size", "160x120", "gradient:red-blue", jpeg}), 0)
      << "ImageMagick (scripts/setup.sh installs it)";
  constexpr uint64_t size = (5ull << 20) + 1024;  // 5.243392 MB
  constexpr uint64_t at = 5120000;                // past 5 MB, on a 512-byte block
  const std::string image = dir + "/raw.img";
  std::ofstream(image, std::ios::binary).close();
  std::filesystem::resize_file(image, size);
  const auto picture = fixtures::FileBytes(jpeg);
  ASSERT_LT(at + picture.size(), size);
  ASSERT_TRUE(fixtures::WriteBytesAt(image, at, picture));
  fixtures::LoopDevice loop(image);
  if (!fixtures::Report(loop.outcome())) return;

  NSScanRangeSetWindow window;
  window.SetProgressMin(0);
  window.SetProgressMax(size);
  uint64_t start = 0, end = 0;
  window.setHandler([&](uint64_t s, uint64_t e) {
    start = s;
    end = e;
  });
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  window.StartPointInput()->setFocus();
  window.StartPointInput()->selectAll();
  QTest::keyClicks(window.StartPointInput(), QStringLiteral("1"));
  QTest::keyClick(window.StartPointInput(), Qt::Key_Tab);
  QTest::keyClick(window.EndPointInput(), Qt::Key_Tab);
  QTest::mouseClick(window.OKBt(), Qt::LeftButton);
  EXPECT_EQ(start, 1000000u);
  ASSERT_EQ(end, size);

  NSScanDataManager session(ScanEnvironment::Engines());
  test::CompletionLog log;
  log.attach(session);
  ASSERT_TRUE(session.DeepScan(QString::fromStdString(loop.path()), QStringLiteral("/"), 512, 512,
                               {QStringLiteral("IMAGE")}, start, end));
  ASSERT_TRUE(log.waitFor(1, 60000));
  EXPECT_EQ(log.errors, std::vector<QString>{QString()});
  std::vector<std::string> found;
  for (const auto& file : session.AllScanFileList())
    if (const auto& deep = file->DeepScanFile())
      found.push_back(std::to_string(deep->Base() + deep->Offset()) + " " + deep->Extname() + " " +
                      std::to_string(deep->FileSize()));
  EXPECT_EQ(found, std::vector<std::string>{std::to_string(at) + " jpg " + std::to_string(picture.size())});
}

// The real alert: one close button, the refusal as informative text, the old start back.
TEST(RangeWindowTest, StartAboveTheEndShowsTheAlert) {
  NSScanRangeSetWindow window;
  window.SetProgressMin(0);
  window.SetProgressMax(100000000);
  window.StartPointInput()->setText(QStringLiteral("40"));
  window.StartPointInputEvent();
  auto answer = home_test::AnswerNextModal(0);
  window.StartPointInput()->setText(QStringLiteral("101"));
  window.StartPointInputEvent();
  EXPECT_TRUE(answer->answered);
  EXPECT_EQ(answer->message, QString());
  EXPECT_EQ(answer->informative, gui::Tr(QStringLiteral("设置失败，范围大于最大范围")));
  EXPECT_EQ(answer->buttons, QStringList{gui::Tr(QStringLiteral("关闭"))});
  EXPECT_EQ(window.lMinProgress(), 40000000u);
  EXPECT_EQ(window.StartPointInput()->text(), QStringLiteral("40"));
}

TEST(RangeWindowTest, ButtonsHandTheRangeOver) {
  struct Row {
    void (NSScanRangeSetWindow::*action)();
    int calls;
    uint64_t start, end;
  };
  const Row rows[] = {{&NSScanRangeSetWindow::OKBtEvent, 1, 2000000, 7000000},
                      {&NSScanRangeSetWindow::CancelBtEvent, 1, 0, 9000000},
                      {&NSScanRangeSetWindow::CloseEvent, 0, 0, 0}};
  for (const Row& r : rows) {
    NSScanRangeSetWindow window;
    window.show();
    window.SetProgressMin(0);
    window.SetProgressMax(9000000);
    int calls = 0;
    uint64_t start = 0, end = 0;
    window.setHandler([&](uint64_t s, uint64_t e) {
      ++calls;
      start = s;
      end = e;
    });
    window.StartPointInput()->setText(QStringLiteral("2"));
    window.StartPointInputEvent();
    window.EndPointInput()->setText(QStringLiteral("7"));
    window.EndPointInputEvent();
    (window.*r.action)();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(calls, r.calls);
    EXPECT_EQ(start, r.start);
    EXPECT_EQ(end, r.end);
  }
}

// Laid out for each writing direction; a language change shows the whole range again
// without calling the handler. Right to left, the left thumb moves the end.
TEST(RangeWindowTest, DirectionsAndLanguageChange) {
  struct Row {
    int64_t language;
    int cancelX, okX, startBoxX, endBoxX, startTextX, endTextX;
    Qt::Alignment startTextSide, endTextSide;  // each label's text towards the slider
    uint64_t startAfterDrag, endAfterDrag;
  };
  const auto [start20, end20] = NSScanRangeSetWindow::SliderRange(kDisk, 20, 100, false);
  const auto [startRtl, endRtl] = NSScanRangeSetWindow::SliderRange(kDisk, 20, 100, true);
  const Row rows[] = {{0, 610, 495, 150, 410, 0, 580, Qt::AlignRight, Qt::AlignLeft, start20, end20},
                      {7, 10, 125, 410, 150, 580, 0, Qt::AlignLeft, Qt::AlignRight, startRtl, endRtl}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.language);
    page_test::ScopedLanguage language(r.language);
    NSScanRangeSetWindow window;
    int calls = 0;
    window.setHandler([&](uint64_t, uint64_t) { ++calls; });
    window.SetProgressMin(0);
    window.SetProgressMax(kDisk);
    EXPECT_EQ(window.CancelBt()->x(), r.cancelX);
    EXPECT_EQ(window.OKBt()->x(), r.okX);
    EXPECT_EQ(window.InputStartPointView()->x(), r.startBoxX);
    EXPECT_EQ(window.InputEndPointView()->x(), r.endBoxX);
    EXPECT_EQ(window.StartPointText()->x(), r.startTextX);
    EXPECT_EQ(window.EndPointText()->x(), r.endTextX);
    EXPECT_EQ(window.StartPointText()->alignment() & (Qt::AlignLeft | Qt::AlignRight), r.startTextSide);
    EXPECT_EQ(window.EndPointText()->alignment() & (Qt::AlignLeft | Qt::AlignRight), r.endTextSide);
    EXPECT_EQ(window.windowTitle(), gui::Tr(QStringLiteral("扫描范围")));
    window.Preigress()->LeftImageEvent(QuorSlider::PanState::Ended, 87);  // 20 % of the track
    EXPECT_EQ(window.lMinProgress(), r.startAfterDrag);
    EXPECT_EQ(window.lMaxProgress(), r.endAfterDrag);
    window.UpdateLanguage();
    EXPECT_EQ(window.lMinProgress(), 0u);
    EXPECT_EQ(window.lMaxProgress(), kDisk);
    EXPECT_DOUBLE_EQ(window.Preigress()->fLeftPontX(), 0);
    EXPECT_EQ(window.StartPointInput()->text(), QStringLiteral("0"));
    EXPECT_EQ(calls, 0);
  }
}

// A disk of size 0: nothing divides, the thumbs stay at the track's ends.
TEST(RangeWindowTest, EmptyTotal) {
  NSScanRangeSetWindow window;
  window.SetProgressMin(0);
  window.SetProgressMax(0);
  window.StartPointInput()->setText(QStringLiteral("0"));
  window.StartPointInputEvent();
  window.Preigress()->LeftImageEvent(QuorSlider::PanState::Ended, 100);
  EXPECT_EQ(window.lMinProgress(), 0u);
  EXPECT_EQ(window.lMaxProgress(), 0u);
  EXPECT_EQ(window.EndPointText()->text(), QStringLiteral("0 MB"));
}

// A whole disk with neither partitions nor a file system is listed under Devices; its
// deep scan gets the range chosen in the range window.
TEST(RangeWindowTest, RawDiskIsDeepScannedInTheChosenRange) {
  constexpr uint64_t size = 256ull << 20;
  NSDiskManager manager;
  auto log = std::make_shared<home_test::SessionLog>();
  auto source = std::make_unique<disks::FakeDiskSource>();
  auto raw = disks::FakeDiskSource::WholeDisk("loop7", size);
  raw["DAMediaLeaf"] = true;
  source->AddDisk("loop7", "loop7", raw);
  source->AddDisk("sdy", "sdy", disks::FakeDiskSource::WholeDisk("sdy", size));  // partitioned, nothing listed
  auto* src = source.release();
  NSHomeWindowController home(home_test::FakeSessions(log), [&manager, src] {
    return new NSSelectScanDiskScrollView(&manager, std::unique_ptr<disks::FakeDiskSource>(src));
  });
  home.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(home.window()));
  NSSelectScanDiskView* page = home.SelectScanDiskScrollView()->SelectScanDiskView();
  TOVREL_TRY_COMPARE(page->DeviceDiskItem().size(), size_t{1});
  EXPECT_TRUE(page->DevicePartitionItem().empty());
  NSDiskItemView* card = page->DeviceDiskItem().front();
  EXPECT_EQ(card->DiskModel()->DAMediaBSDName().value_or(""), "loop7");
  card->DiskModel()->setReadState(1);
  card->SelectBtEvent();
  QTest::mouseClick(home.NextBt(), Qt::LeftButton);
  TOVREL_TRY_VERIFY(home.eScanViewType() == 2 && !home.isSwitching());
  ASSERT_TRUE(home.ScanRangeBt()->isVisible());
  QTest::mouseClick(home.ScanRangeBt(), Qt::LeftButton);
  NSScanRangeSetWindow* window = NSScanRangeSetWindow::shareInstance();
  ASSERT_TRUE(window->isVisible());
  EXPECT_EQ(window->lTotalMax(), size);
  window->StartPointInput()->setText(QStringLiteral("64"));
  window->StartPointInputEvent();
  window->EndPointInput()->setText(QStringLiteral("128"));
  window->EndPointInputEvent();
  QTest::mouseClick(window->OKBt(), Qt::LeftButton);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(home.DeepScanStartPoint(), 64000000);
  EXPECT_EQ(home.DeepScanEndPoint(), 128000000);
  QTest::mouseClick(home.ScanBt(), Qt::LeftButton);
  TOVREL_TRY_COMPARE(log->calls.size(), size_t{1});
  EXPECT_NE(log->calls[0].find("deep loop7 "), std::string::npos) << log->calls[0];
  EXPECT_NE(log->calls[0].find(" range=64000000..128000000 "), std::string::npos) << log->calls[0];
}

// While the range window is open the home window waits for it: it is modal to the home
// window and stays above it, and Scan starts nothing until OK or Cancel has answered.
TEST(RangeWindowTest, ScanWaitsWhileTheRangeWindowIsOpen) {
  constexpr uint64_t size = 256ull << 20;
  NSDiskManager manager;
  auto log = std::make_shared<home_test::SessionLog>();
  auto source = std::make_unique<disks::FakeDiskSource>();
  auto raw = disks::FakeDiskSource::WholeDisk("loop6", size);
  raw["DAMediaLeaf"] = true;
  source->AddDisk("loop6", "loop6", raw);
  auto* src = source.release();
  NSHomeWindowController home(home_test::FakeSessions(log), [&manager, src] {
    return new NSSelectScanDiskScrollView(&manager, std::unique_ptr<disks::FakeDiskSource>(src));
  });
  home.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(home.window()));
  NSSelectScanDiskView* page = home.SelectScanDiskScrollView()->SelectScanDiskView();
  TOVREL_TRY_COMPARE(page->DeviceDiskItem().size(), size_t{1});
  NSDiskItemView* card = page->DeviceDiskItem().front();
  card->DiskModel()->setReadState(1);
  card->SelectBtEvent();
  QTest::mouseClick(home.NextBt(), Qt::LeftButton);
  TOVREL_TRY_VERIFY(home.eScanViewType() == 2 && !home.isSwitching());
  QTest::mouseClick(home.ScanRangeBt(), Qt::LeftButton);
  NSScanRangeSetWindow* window = NSScanRangeSetWindow::shareInstance();
  ASSERT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowModality(), Qt::WindowModal);
  EXPECT_EQ(window->parentWidget(), home.window());
  EXPECT_TRUE(window->isWindow());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(QApplication::activeModalWidget(), window);

  window->EndPointInput()->setText(QStringLiteral("128"));
  window->EndPointInputEvent();
  // A click on Scan behind it, and Scan pressed by any other way, both start nothing.
  QTest::mouseClick(home.ScanBt(), Qt::LeftButton);
  home.ScanBtEvent();
  QCoreApplication::processEvents();
  EXPECT_TRUE(log->calls.empty());
  EXPECT_EQ(home.eScanViewType(), 2);
  EXPECT_TRUE(window->isVisible());

  QTest::mouseClick(window->OKBt(), Qt::LeftButton);
  EXPECT_FALSE(window->isVisible());
  QTest::mouseClick(home.ScanBt(), Qt::LeftButton);
  TOVREL_TRY_COMPARE(log->calls.size(), size_t{1});
  EXPECT_NE(log->calls[0].find(" range=0..128000000 "), std::string::npos) << log->calls[0];
}

}  // namespace
}  // namespace tovrel
