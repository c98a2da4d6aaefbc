// A player service that stops reading never holds the window: whatever the window sends
// meanwhile, its thread keeps turning, and the service is soon dropped as one that died,
// the preview showing its failure.
#include <QCoreApplication>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "app/preview/ServicePlayer.h"
#include "app/preview/SoundPlayView.h"
#include "app/preview/XSMediaPlayer.h"
#include "app/preview/tests/players_media_support.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel::players {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A timer of the window's thread, due every 100 ms: how late it ever came. A watchdog
// ends the service when the thread has stood still for long, so that a thread held by
// the service is freed and the test fails rather than hangs.
class Heartbeat {
 public:
  Heartbeat() {
    m_last = Clock::now().time_since_epoch().count();
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      const auto last = Clock::time_point(Clock::duration(m_last.load()));
      m_longest = std::max(m_longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
      m_last = now.time_since_epoch().count();
    });
    m_timer.start(100);
    m_watchdog = std::thread([this] {
      while (!m_stop) {
        std::this_thread::sleep_for(100ms);
        const auto last = Clock::time_point(Clock::duration(m_last.load()));
        if (Clock::now() - last > 20s && m_service > 0) {
          ::kill(m_service, SIGKILL);
          m_service = -1;
        }
      }
    });
  }
  ~Heartbeat() {
    m_stop = true;
    m_watchdog.join();
  }
  void watch(pid_t service) { m_service = service; }
  // The longest wait between two beats past the 100 ms due.
  std::chrono::milliseconds lateness() const { return m_longest - 100ms; }

 private:
  QTimer m_timer;
  std::atomic<Clock::rep> m_last;
  std::chrono::milliseconds m_longest{0};
  std::atomic<pid_t> m_service{-1};
  std::atomic<bool> m_stop{false};
  std::thread m_watchdog;
};

enum class View { Sound, Video };
enum class Action { SweepVolume, PressPlay, LeaveOpen };

struct Unread {
  const char* name;
  const char* mode;  // of the stand-in: "deaf" or "peek"
  View view;
  Action action;
};

void PrintTo(const Unread& c, std::ostream* out) { *out << c.name; }

class UnreadPlayer : public ::testing::TestWithParam<Unread> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::setenv("TOVREL_STANDIN_PLAYER", GetParam().mode, 1), 0);
    ServicePlayer::setServiceFolder(TOVREL_STANDIN_PLAYER_DIR);
  }
  void TearDown() override {
    ServicePlayer::setServiceFolder(TOVREL_BIN_DIR);
    ::unsetenv("TOVREL_STANDIN_PLAYER");
  }
};

// Runs `step` `count` times from the event loop, 20 at a turn, as fast input would.
void Repeat(int count, const std::function<void(int)>& step) {
  int done = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    for (int i = 0; i < 20 && done < count; ++i) step(done++);
  });
  timer.start(5);
  (void)QTest::qWaitFor([&] { return done >= count; }, 120000);
}

TEST_P(UnreadPlayer, TheWindowKeepsTurningAndShowsTheFailure) {
  const Unread& c = GetParam();
  QTemporaryDir dir;
  const QString path = test::MakeMediaFile(dir.path(), c.view == View::Video ? QStringLiteral("clip.mp4")
                                                                              : QStringLiteral("tone.wav"));
  ASSERT_FALSE(path.isEmpty());
  test::FailureRecorder recorder;
  std::unique_ptr<XSMediaPlayer> video;
  std::unique_ptr<SoundPlayView> sound;
  ServicePlayer* player = nullptr;
  QSlider* volume = nullptr;
  std::function<void()> press;
  if (c.view == View::Video) {
    video = std::make_unique<XSMediaPlayer>(QRectF(0, 0, 640, 400));
    video->setDelegate(&recorder);
    video->setVideoDescriptor(test::Hold(path)->fd());
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(video->playButton()->isEnabled(), 30000);
    player = video->player();
    volume = video->volumeSlider();
    press = [&] { video->PlayButtonEvent(); };
  } else {
    sound = std::make_unique<SoundPlayView>(QRectF(0, 0, 600, 200));
    ASSERT_TRUE(sound->LoadSoundDescriptor(test::Hold(path)->fd()));
    player = sound->player();
    volume = sound->volumeSlider();
    press = [&] { sound->playEvent(); };
  }
  ASSERT_TRUE(player);
  ASSERT_FALSE(player->serviceFailed());
  const pid_t service = player->servicePid();
  ASSERT_GT(service, 0);

  testing::internal::CaptureStderr();
  Heartbeat heartbeat;
  heartbeat.watch(service);
  const auto start = Clock::now();
  switch (c.action) {
    case Action::SweepVolume:
      // Ten drags from one end to the other and back.
      Repeat(10 * 200, [&](int i) { volume->setValue(i % 200 < 100 ? 100 - i % 100 : i % 100); });
      break;
    case Action::PressPlay: Repeat(1000, [&](int) { press(); }); break;
    case Action::LeaveOpen: break;
  }
  (void)QTest::qWaitFor([&] { return player->serviceFailed(); }, 60000);
  const auto failedAfter = Clock::now() - start;
  QTest::qWait(300);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_LT(heartbeat.lateness(), 1s) << "the window's thread stood still";
  ASSERT_TRUE(player->serviceFailed());
  // Lost within a few seconds: the questions it peeks at fill the socket in about three.
  EXPECT_LT(failedAfter, 30s);
  EXPECT_NE(log.find("stopped reading"), std::string::npos) << log;
  EXPECT_EQ(player->servicePid(), -1);
  EXPECT_NE(::kill(service, 0), 0) << "the service was not ended and reaped";
  if (video) {
    EXPECT_GT(recorder.failures, 0);
    EXPECT_TRUE(video->playButton()->isHidden());
    video->del();
  } else {
    sound->del();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Players, UnreadPlayer,
    ::testing::Values(Unread{"VideoDeafToTheVolume", "deaf", View::Video, Action::SweepVolume},
                      Unread{"VideoPeekingAtTheVolume", "peek", View::Video, Action::SweepVolume},
                      Unread{"VideoDeafToPlayPressed", "deaf", View::Video, Action::PressPlay},
                      Unread{"VideoPeekingAtPlayPressed", "peek", View::Video, Action::PressPlay},
                      Unread{"VideoPeekingLeftOpen", "peek", View::Video, Action::LeaveOpen},
                      Unread{"SoundDeafToTheVolume", "deaf", View::Sound, Action::SweepVolume},
                      Unread{"SoundPeekingAtPlayPressed", "peek", View::Sound, Action::PressPlay}),
    [](const auto& info) { return std::string(info.param.name); });

// The real service, swept and pressed as fast as the window sends: it reads all of it in
// time, and goes on playing.
TEST(WorkingPlayer, TakesEveryCommandTheWindowSends) {
  QTemporaryDir dir;
  const QString path = test::MakeMediaFile(dir.path(), QStringLiteral("clip.mp4"));
  ASSERT_FALSE(path.isEmpty());
  test::FailureRecorder recorder;
  XSMediaPlayer video(QRectF(0, 0, 640, 400));
  video.setDelegate(&recorder);
  video.setVideoDescriptor(test::Hold(path)->fd());
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(video.playButton()->isEnabled(), 30000);
  ServicePlayer* player = video.player();
  ASSERT_TRUE(player);
  testing::internal::CaptureStderr();
  Heartbeat heartbeat;
  heartbeat.watch(player->servicePid());
  Repeat(10 * 200, [&](int i) { video.volumeSlider()->setValue(i % 200 < 100 ? 100 - i % 100 : i % 100); });
  Repeat(1000, [&](int) { video.PlayButtonEvent(); });
  // Past the time a service that stopped reading is given.
  QTest::qWait(6000);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_LT(heartbeat.lateness(), 1s);
  EXPECT_EQ(log.find("stopped reading"), std::string::npos) << log;
  ASSERT_FALSE(player->serviceFailed());
  EXPECT_EQ(recorder.failures, 0);
  video.PlayButtonEvent();
  EXPECT_TRUE(test::Advances(player, player->position() + 300));
  video.del();
}

}  // namespace
}  // namespace tovrel::players
