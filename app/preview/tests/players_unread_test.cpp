// A player service that stops reading never holds the window: whatever the window sends
// meanwhile, its thread keeps turning, and the service is soon dropped as one that died,
// the preview showing its failure.
#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/preview/ServicePlayer.h"
#include "app/preview/SoundPlayView.h"
#include "app/preview/XSMediaPlayer.h"
#include "app/preview/tests/players_media_support.h"
#include "tests/fixtures/Heartbeat.h"
#include "tests/fixtures/ProcessGone.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel::players {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fixtures::Heartbeat;
using fixtures::WaitProcessAndGroupGone;

// Picks both the view the test builds and its media: Video plays clip.mp4, Sound plays tone.wav.
enum class View { Sound, Video };
// SweepVolume and PressPlay send a burst of commands. LeaveOpen sends nothing from the test, so
// there the service must be lost through the player's own traffic.
enum class Action { SweepVolume, PressPlay, LeaveOpen };

// `name` also becomes the suffix of the test's name, so it must be unique in the suite and hold
// only letters, digits and underscores.
struct Unread {
  const char* name;
  const char* mode;  // of the stand-in: "deaf" or "peek"
  View view;
  Action action;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const Unread& c, std::ostream* out) { *out << c.name; }

class UnreadPlayer : public ::testing::TestWithParam<Unread> {
 protected:
  // The mode travels in the environment, which a child process inherits when it starts, so both
  // settings must be in place before the test body creates a view.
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
  // Steps are numbered from 0 to count - 1. With 2000 steps, 100 timer turns run 20 each; the
  // inner check on `done` cuts the last batch short when count is no multiple of 20.
  int done = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    for (int i = 0; i < 20 && done < count; ++i) step(done++);
  });
  // Between batches control returns to the event loop, so the window's other events get their
  // turn. If the 120 seconds run out, the function returns with fewer steps done and reports
  // nothing.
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
  // Borrowed from the view, which must outlive each use below; that is why del() comes last.
  ServicePlayer* player = nullptr;
  QSlider* volume = nullptr;
  std::function<void()> press;
  if (c.view == View::Video) {
    video = std::make_unique<XSMediaPlayer>(QRectF(0, 0, 640, 400));
    // Set before loading starts, so that a failure during the load is counted too.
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
  // Kept now because servicePid() answers -1 once the service is dropped, and the process still
  // has to be checked afterwards.
  const pid_t service = player->servicePid();
  ASSERT_GT(service, 0);

  // Starts after loading, so the log holds only what follows. Put no ASSERT before
  // GetCapturedStderr(): an early return would leave the capture open, and GoogleTest aborts when
  // a second one begins.
  testing::internal::CaptureStderr();
  Heartbeat heartbeat;
  heartbeat.watch(service);
  const auto start = Clock::now();
  switch (c.action) {
    // Step 0 gives 100, step 99 gives 1, step 100 gives 0, step 199 gives 99, and step 200 is at
    // 100 again. Neighbouring steps always differ, which matters because a slider signals no
    // change when set to the value it already has.
    case Action::SweepVolume:
      // Ten drags from one end to the other and back.
      Repeat(10 * 200, [&](int i) { volume->setValue(i % 200 < 100 ? 100 - i % 100 : i % 100); });
      break;
    case Action::PressPlay: Repeat(1000, [&](int) { press(); }); break;
    case Action::LeaveOpen: break;
  }
  (void)QTest::qWaitFor([&] { return player->serviceFailed(); }, 60000);
  // Taken before the extra 300 ms, which are there for the heartbeat and the log to cover the
  // moments just after the drop.
  const auto failedAfter = Clock::now() - start;
  QTest::qWait(300);
  const std::string log = testing::internal::GetCapturedStderr();
  std::printf("heartbeat at most %lld ms late\n", static_cast<long long>(heartbeat.lateness().count()));
  EXPECT_LE(heartbeat.lateness(), 100ms) << "the window's thread stood still";
  ASSERT_TRUE(player->serviceFailed());
  // Lost within a few seconds: the questions it peeks at fill the socket in about three.
  EXPECT_LT(failedAfter, 30s);
  // Ties the failure to its cause: a service lost for another reason would also set
  // serviceFailed().
  EXPECT_NE(log.find("stopped reading"), std::string::npos) << log;
  EXPECT_EQ(player->servicePid(), -1);
  EXPECT_TRUE(WaitProcessAndGroupGone(service)) << "the service was not ended and reaped";
  // Only the video view was given the recorder, so only there can failures be counted.
  if (video) {
    EXPECT_GT(recorder.failures, 0);
    EXPECT_TRUE(video->playButton()->isHidden());
    video->del();
  } else {
    sound->del();
  }
}

// LeaveOpen is paired only with "peek".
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
  // The counterpart of the suite above: the same bursts against the real service must not get it
  // dropped, which shows that the amount sent is not itself the cause.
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
  // Read only after the long wait, so that a late drop would still be in the log.
  const std::string log = testing::internal::GetCapturedStderr();
  std::printf("heartbeat at most %lld ms late\n", static_cast<long long>(heartbeat.lateness().count()));
  EXPECT_LE(heartbeat.lateness(), 100ms);
  EXPECT_EQ(log.find("stopped reading"), std::string::npos) << log;
  ASSERT_FALSE(player->serviceFailed());
  EXPECT_EQ(recorder.failures, 0);
  // The first press plays and the second pauses, so 1000 presses leave the video paused unless it
  // reached its end; either way this one plays.
  video.PlayButtonEvent();
  // The second argument is a position, not a distance, hence the current position plus 300 ms.
  EXPECT_TRUE(test::Advances(player, player->position() + 300));
  video.del();
}

// ---- A service that ignores the end of its channel ---------------------------------------

enum class DropOn { Close, SilenceLimit, FreshServiceSwap };

struct Lingering {
  const char* name;
  DropOn drop;
};

void PrintTo(const Lingering& c, std::ostream* out) { *out << c.name; }

// The stand-in and a helper of its group outlive the end of their channel; each drop of a
// service happens on the window's thread.
class LingeringPlayer : public ::testing::TestWithParam<Lingering> {
 protected:
  // A failed ASSERT here skips the test body, but TearDown still runs and undoes whatever was set.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("starts")));
    ASSERT_EQ(::setenv("TOVREL_STANDIN_LINGER", "1", 1), 0);
    // setenv copies the string, so the temporary byte array may go at the end of the statement.
    ASSERT_EQ(::setenv("TOVREL_STANDIN_STARTS", m_dir.filePath(QStringLiteral("starts")).toLocal8Bit().constData(), 1), 0);
    // "once": Loaded, then no answer more; "stalls": the first loads for good, the next loads.
    ASSERT_EQ(::setenv("TOVREL_STANDIN_PLAYER", GetParam().drop == DropOn::FreshServiceSwap ? "stalls" : "once", 1), 0);
    ServicePlayer::setServiceFolder(TOVREL_STANDIN_PLAYER_DIR);
    if (GetParam().drop == DropOn::SilenceLimit) ServicePlayer::setSilenceLimit(300ms);
    if (GetParam().drop == DropOn::FreshServiceSwap) ServicePlayer::setStalledLoadWait(300ms);
  }
  // The folder and both waits are static settings of ServicePlayer, so they are put back for the
  // tests that follow.
  void TearDown() override {
    ServicePlayer::setServiceFolder(TOVREL_BIN_DIR);
    ServicePlayer::setSilenceLimit(30s);
    ServicePlayer::setStalledLoadWait(std::chrono::milliseconds(ServicePlayer::kFirstStalledLoadWaitMs));
    for (const char* name : {"TOVREL_STANDIN_LINGER", "TOVREL_STANDIN_STARTS", "TOVREL_STANDIN_PLAYER"}) ::unsetenv(name);
    // Whatever a failed test left.
    for (const pid_t pid : m_services)
      if (!fixtures::ProcessAndGroupGone(pid)) ::kill(-pid, SIGKILL);
  }
  // As a fixture member it is removed only after TearDown, so the folder named in the environment
  // exists for as long as the test's services are awaited or killed.
  QTemporaryDir m_dir;
  // Holds only pids above 0, checked before each push: TearDown signals the group -pid, and a 0
  // would mean the test's own group. Each is added as soon as it is known, so that an early return
  // leaves none behind.
  std::vector<pid_t> m_services;
};

TEST_P(LingeringPlayer, TheWindowKeepsTurningAndTheServiceAndItsGroupGo) {
  QTemporaryDir media;
  const QString path = test::MakeMediaFile(media.path(), QStringLiteral("tone.wav"));
  ASSERT_FALSE(path.isEmpty());
  // Held by pointer so that reset() can destroy it in mid-test, on the window's thread.
  auto player = std::make_unique<ServicePlayer>();
  // Runs before the service is started, so a slow start counts as lateness as well as a slow drop.
  Heartbeat heartbeat;
  ASSERT_TRUE(player->setSourceDescriptor(test::Hold(path)->fd()));
  const pid_t first = player->servicePid();
  ASSERT_GT(first, 0);
  m_services.push_back(first);
  heartbeat.watch(first);
  switch (GetParam().drop) {
    case DropOn::Close:
      TOVREL_TRY_VERIFY_WITH_TIMEOUT(player->mediaStatus() == ServicePlayer::LoadedMedia, 60000);
      player.reset();
      break;
    case DropOn::SilenceLimit:
      TOVREL_TRY_VERIFY_WITH_TIMEOUT(player->serviceFailed(), 60000);
      EXPECT_EQ(player->servicePid(), -1);
      break;
    // The first service never finishes loading, so LoadedMedia can only come from its replacement.
    // The swap must not count as a failure, and both pids are then checked for being gone.
    case DropOn::FreshServiceSwap: {
      TOVREL_TRY_VERIFY_WITH_TIMEOUT(player->mediaStatus() == ServicePlayer::LoadedMedia, 60000);
      const pid_t fresh = player->servicePid();
      ASSERT_GT(fresh, 0);
      EXPECT_NE(fresh, first);
      EXPECT_FALSE(player->serviceFailed());
      m_services.push_back(fresh);
      heartbeat.watch(fresh);
      // The fresh one goes with the window.
      QTest::qWait(300);
      player.reset();
      break;
    }
  }
  // Beats past the drop.
  QTest::qWait(300);
  std::printf("heartbeat at most %lld ms late\n", static_cast<long long>(heartbeat.lateness().count()));
  EXPECT_LE(heartbeat.lateness(), 100ms) << "the window's thread waited on the service";
  // In the SilenceLimit case the player still exists here, so its service must go without the
  // player being destroyed.
  for (const pid_t pid : m_services)
    EXPECT_TRUE(WaitProcessAndGroupGone(pid)) << "service " << pid << " or its group is still there";
}

INSTANTIATE_TEST_SUITE_P(Drops, LingeringPlayer,
                         ::testing::Values(Lingering{"OnClose", DropOn::Close},
                                           Lingering{"OnTheSilenceLimit", DropOn::SilenceLimit},
                                           Lingering{"OnTheFreshServiceSwap", DropOn::FreshServiceSwap}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrel::players
