// The two-thumb slider and the deep-scan range window: the arithmetic, drags, typed
// values, the buttons, and the way from a raw disk's card to a deep scan of a range.
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "app/home/NSHomeWindowController.h"
#include "app/home/NSScanRangeSetWindow.h"
#include "app/home/NSSelectScanDiskView.h"
#include "app/home/QuorSlider.h"
#include "app/kit/KitGui.h"
#include "home_support.h"
#include "page_support.h"
#include "platform/disks/DiskSource.h"
#include "tests/fixtures/QtTestApplication.h"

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
      {999999999, true, 512, "1000"},     {kDisk, true, 512, "500107"},       {8000000, false, 512, "8"},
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
      {kDisk, 50, 100, false, 250053935104ull, kDisk},  // total × 1 in single precision lies above the disk
      {kDisk, 25, 75, true, 125026967552ull, 375080910848ull},
      {kDisk, 0, 40, true, 300064735232ull, kDisk},  // mirrored: the left thumb gives the end
      {1000, 30, 30, false, 300, 300},
      {0, 10, 90, false, 0, 0},
  };
  for (const Row& r : rows) {
    const auto [start, end] = NSScanRangeSetWindow::SliderRange(r.total, r.left, r.right, r.rtl);
    EXPECT_EQ(start, r.start) << r.total << " " << r.left << " " << r.right << " rtl " << r.rtl;
    EXPECT_EQ(end, r.end) << r.total << " " << r.left << " " << r.right << " rtl " << r.rtl;
  }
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

}  // namespace
}  // namespace tovrel
