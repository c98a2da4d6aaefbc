// What the window process keeps of the video previews it has shown: their pictures
// arrive in blocks of megabytes, which the heap keeps while a player is open and gives
// back once none is.
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "ProcStatus.h"
#include "app/preview/ServicePlayer.h"
#include "app/preview/XSMediaPlayer.h"
#include "app/preview/tests/players_media_support.h"
#include "tests/fixtures/Programs.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel::players {
namespace {

// Ten previews of a 1080p video in a view as large, one after another (8 MB a picture,
// each read and decoded here), each played for ten pictures and closed: the process holds
// about what it held before the first.
TEST(PlayerMemory, LargePreviewsGiveTheirPicturesBackWhenClosed) {
  if (fixtures::kSanitized) GTEST_SKIP() << fixtures::kSanitizedMemoryNote;
  QTemporaryDir dir;
  const std::string clip = dir.filePath(QStringLiteral("large.mp4")).toStdString();
  ASSERT_EQ(fixtures::RunArgv({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=duration=5:size=1920x1080:rate=25", "-f", "lavfi", "-i",
                               "sine=frequency=440:duration=5", "-c:v", "libx264", "-preset", "ultrafast",
                               "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip}),
            0);
  const auto held = test::Hold(QString::fromStdString(clip));
  ASSERT_TRUE(held);
  const int64_t before = fixtures::OwnMemoryBytes("VmRSS");
  ASSERT_GT(before, 0);
  for (int i = 0; i < 10; ++i) {
    auto view = std::make_unique<XSMediaPlayer>(QRectF(0, 0, 1920, 1080 + 30));
    view->show();
    view->setVideoDescriptor(held->fd());
    ASSERT_TRUE(view->player());
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(view->playButton()->isEnabled(), 30000);
    QSignalSpy pictures(view->player(), &ServicePlayer::frameChanged);
    view->PlayButtonEvent();
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(pictures.count() >= 10, 60000);
    EXPECT_EQ(view->videoView()->frame().width(), 1920) << "preview " << i;
    view->del();
    view.reset();
    QTest::qWait(50);
  }
  QTest::qWait(200);
  const int64_t after = fixtures::OwnMemoryBytes("VmRSS");
  std::printf("resident: %.1f MB before the first preview, %.1f MB after the tenth\n", before / 1e6, after / 1e6);
  EXPECT_LE(after - before, int64_t(32) << 20);
}

}  // namespace
}  // namespace tovrel::players
