/*
 * Drives the scan animation widget by calling its tick handler directly, so frame numbers can be
 * checked without depending on timing. One test gives it no usable frames, the other a three-frame
 * GIF built on the spot, then follows start, ticks, stop, restart and layout.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "QtTestApplication.h"

#include "app/results/NSScanAnimationView.h"

namespace tovrel {
namespace {

TEST(ScanAnimation, WithoutFramesTicksAndStopsQuietly) {
  // One path does not exist; the other is a readable file that is not a GIF.
  for (const QString& gif : {QString("/nonexistent/ScanAnimation.gif"), QString(TOVREL_SOURCE_DIR "/CMakeLists.txt")}) {
    NSScanAnimationView view(gif, "/nonexistent/ScanIcon.png");
    view.resize(400, 300);
    EXPECT_TRUE(view.ImageArr().isEmpty());
    view.StartAnimation();
    for (int i = 0; i < 5; ++i) view.AnimationTimeEvent();
    // At the 50 ms interval checked below, 120 ms leaves room for two timer ticks.
    QTest::qWait(120);  // real ticks too
    EXPECT_EQ(view.PayNum(), 0);
    view.StopAnimation();
    EXPECT_FALSE(view.AnimationTime());
    view.StopAnimation();
  }
}

// Frames of a real GIF (ImageMagick), of different sizes: each takes frame 0's size.
TEST(ScanAnimation, CyclesFramesOfTheGif) {
  const QString convert = "/usr/bin/convert-im6.q16";
  if (!QFileInfo(convert).isExecutable()) GTEST_SKIP() << "ImageMagick missing";
  QTemporaryDir dir;
  const QString gif = dir.filePath("ScanAnimation.gif");
  const int rc = QProcess::execute(convert, {"-size", "40x30", "xc:red", "-size", "40x30", "xc:green", "-size", "20x10",
                                             "xc:blue", "-adjoin", gif});
  ASSERT_EQ(rc, 0);
  NSScanAnimationView view(gif, "/nonexistent/ScanIcon.png");
  ASSERT_EQ(view.ImageArr().size(), 3);
  for (const QPixmap& frame : view.ImageArr()) EXPECT_EQ(frame.size(), QSize(40, 30));

  view.StartAnimation();
  QTimer* timer = view.AnimationTime();
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->interval(), 50);
  view.StartAnimation();  // a second start keeps the one timer
  EXPECT_EQ(view.AnimationTime(), timer);
  // Starting from frame 0, the third tick wraps from 2 to 0. No event loop runs between these
  // calls, so the timer cannot add ticks.
  const int64_t expected[] = {1, 2, 0, 1};
  for (int64_t e : expected) {
    view.AnimationTimeEvent();
    EXPECT_EQ(view.PayNum(), e);
  }
  view.StopAnimation();
  EXPECT_EQ(view.PayNum(), 1);  // the frame on show stays
  view.StartAnimation();
  // Without the reset, this tick would move from 1 to 2.
  view.AnimationTimeEvent();
  EXPECT_EQ(view.PayNum(), 1);  // a new start counts from frame 0 again
  view.StopAnimation();

  view.resize(500, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.resize(300, 200);
  // Centred: (300 - 150) / 2 = 75 and (200 - 150) / 2 = 25.
  TOVREL_TRY_COMPARE(view.ScanImageView()->geometry(), QRect(75, 25, 150, 150));
}

}  // namespace
}  // namespace tovrel
