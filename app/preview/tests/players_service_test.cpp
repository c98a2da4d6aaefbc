// The players through the player service: what the program takes from it, what rights
// the service keeps while it plays, and what the program itself loads meanwhile.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "ProcStatus.h"
#include "ProcessGone.h"
#include "app/preview/ServicePlayer.h"
#include "app/preview/SoundPlayView.h"
#include "app/preview/XSMediaPlayer.h"
#include "app/preview/tests/players_media_support.h"
#include "services/player/PlayerProtocol.h"
#include "services/thumbnail/PixelFrame.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel::players {
namespace {

namespace k = player_key;

KeyedArchive Answer() {
  KeyedArchive a;
  a.encodeNumber(k::kSequence, 3);
  a.encodeNumber(k::kStatus, uint64_t(PlayerStatus::Loaded));
  a.encodeNumber(k::kState, uint64_t(PlayerState::Paused));
  a.encodeNumber(k::kPosition, 1500);
  a.encodeNumber(k::kDuration, 3000);
  a.encodeBool(k::kVideo, true);
  a.encodeBool(k::kAudio, true);
  a.encodeNumber(k::kError, uint64_t(PlayerError::None));
  a.encodeNumber(k::kReason, uint64_t(PlayerReason::None));
  return a;
}

std::vector<uint8_t> Frame(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::red);
  return PixelFrameOf(image);
}

TEST(ServicePlayerAnswers, OnlyWellFormedAnswersAreTaken) {
  const auto good = ServicePlayer::Check(Answer(), QSize(320, 240));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, ServicePlayer::LoadedMedia);
  EXPECT_EQ(good->state, ServicePlayer::PausedState);
  EXPECT_EQ(good->position, 1500);
  EXPECT_EQ(good->duration, 3000);
  EXPECT_TRUE(good->frame.isNull());
  auto framed = Answer();
  framed.encodeBytes(k::kFrame, Frame(320, 180));
  const auto withFrame = ServicePlayer::Check(framed, QSize(320, 240));
  ASSERT_TRUE(withFrame);
  EXPECT_EQ(withFrame->frame.size(), QSize(320, 180));

  auto with = [](const char* key, KeyedValue value) {
    KeyedArchive a = Answer();
    a.encode(key, std::move(value));
    return a;
  };
  // With an error, the kind the service gives for it is kept, for the text the user sees.
  auto failed = with(k::kError, KeyedValue(uint64_t(PlayerError::Resource)));
  failed.encodeNumber(k::kReason, uint64_t(PlayerReason::Damaged));
  const auto withWhy = ServicePlayer::Check(failed, QSize(320, 240));
  ASSERT_TRUE(withWhy);
  EXPECT_EQ(withWhy->reason, ServicePlayer::DamagedReason);

  auto frameBytes = Frame(16, 16);
  auto cut = frameBytes;
  cut.pop_back();
  auto header = frameBytes;
  header[0] = 0;  // width 0
  auto huge = std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  KeyedArchive missing, missingReason;
  const KeyedArchive whole = Answer();
  for (const auto& [key, value] : whole.values()) {
    if (key != k::kVideo) missing.encode(key, value);
    if (key != k::kReason) missingReason.encode(key, value);
  }
  const struct {
    const char* name;
    KeyedArchive answer;
    const char* why;
  } refused[] = {
      {"UnknownStatus", with(k::kStatus, KeyedValue(uint64_t(8))), "media status"},
      {"UnknownState", with(k::kState, KeyedValue(uint64_t(3))), "playback state"},
      {"ServiceErrorFromTheService", with(k::kError, KeyedValue(uint64_t(PlayerError::Service))), "error"},
      {"UnknownError", with(k::kError, KeyedValue(uint64_t(99))), "error"},
      {"UnknownReason", with(k::kReason, KeyedValue(kLastPlayerReason + 1)), "reason"},
      {"MissingReason", missingReason, "answer"},
      // Words for an error are the back-end's, in its language: the service logs them.
      {"WordsForTheError", with("ErrorText", KeyedValue(std::string("Internal data stream error."))), "answer"},
      {"PositionBeyondAnyMedia", with(k::kPosition, KeyedValue(~uint64_t(0))), "time"},
      {"DurationBeyondAnyMedia", with(k::kDuration, KeyedValue(uint64_t(1) << 62)), "time"},
      {"StatusOfAnotherType", with(k::kStatus, KeyedValue(std::string("Loaded"))), "answer"},
      {"MissingTrack", missing, "answer"},
      {"UndeclaredValue", with("Path", KeyedValue(std::string("/etc/shadow"))), "answer"},
      {"FrameCutShort", with(k::kFrame, KeyedValue(cut)), "pixel frame"},
      {"FrameWithoutWidth", with(k::kFrame, KeyedValue(header)), "pixel frame"},
      {"FrameHeaderOnlyHuge", with(k::kFrame, KeyedValue(huge)), "pixel frame"},
      {"FrameEmpty", with(k::kFrame, KeyedValue(KeyedValue::Bytes{})), "pixel frame"},
      {"FrameWiderThanAsked", with(k::kFrame, KeyedValue(Frame(321, 10))), "size asked"},
      {"FrameTallerThanAsked", with(k::kFrame, KeyedValue(Frame(10, 241))), "size asked"},
  };
  for (const auto& c : refused) {
    std::string why;
    EXPECT_FALSE(ServicePlayer::Check(c.answer, QSize(320, 240), &why)) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
  }
}

using test::Advances;
using test::FailureRecorder;
using test::ReadAll;

// The soft limit of the process's address space, as /proc/PID/limits writes it.
std::string AddressSpaceLimit(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line.substr(std::min<size_t>(line.size(), 26)));
    std::string soft;
    if (line.rfind("Max address space", 0) == 0 && words >> soft) return soft;
  }
  return "";
}

// The process that plays: the service's first process stays outside the player's box as
// its warden, and the player is its one child.
pid_t BoxedPlayer(pid_t service) {
  std::ifstream in("/proc/" + std::to_string(service) + "/task/" + std::to_string(service) + "/children");
  pid_t child = -1;
  return in >> child ? child : -1;
}

// Speech longer than an hour plays its first hour: the buffer it is decoded into is no larger.
TEST(PlaysInTheService, SpeechPlaysItsFirstHourAtMost) {
  QTemporaryDir dir;
  const QString minute = dir.filePath(QStringLiteral("minute.amr"));
  ASSERT_EQ(fixtures::RunArgv({"/usr/bin/sox", "-n", "-r", "8000", "-c", "1", "-t", "amr-nb", "-C", "7",
                               minute.toStdString(), "synth", "60", "sine", "440"}),
            0);
  // AMR is a magic and then frames: 61 minutes are the magic and 61 times a minute's frames.
  const QByteArray one = ReadAll(minute);
  ASSERT_TRUE(one.startsWith("#!AMR\n"));
  QByteArray speech = one;
  for (int i = 1; i < 61; ++i) speech += one.mid(6);
  ServicePlayer player;
  ASSERT_TRUE(player.setSourceData(speech));
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(player.mediaStatus() == ServicePlayer::LoadedMedia && player.duration() > 0, 60000);
  EXPECT_EQ(player.duration(), 3600 * 1000);
  EXPECT_FALSE(player.serviceFailed());
}

// While a video (from its file or from memory) or a sound plays: the service runs
// without root, capabilities or the way back, under its filter; this process has
// loaded no media library at all, and video pictures reach the view as frames.
class PlaysInTheService : public ::testing::TestWithParam<const char*> {};

TEST_P(PlaysInTheService, WithoutRootAndWithNothingDecodedHere) {
  QTemporaryDir dir;
  const QString name = QString::fromLatin1(GetParam());
  const QString path = test::MakeMediaFile(dir.path(), name);
  ASSERT_FALSE(path.isEmpty());
  ServicePlayer* player = nullptr;
  std::unique_ptr<XSMediaPlayer> video;
  std::unique_ptr<SoundPlayView> sound;
  if (name.endsWith(QLatin1String(".mp3"))) {
    sound = std::make_unique<SoundPlayView>(QRectF(0, 0, 600, 200));
    ASSERT_TRUE(sound->LoadSoundData(ReadAll(path)));
    sound->playEvent();
    player = sound->player();
  } else {
    video = std::make_unique<XSMediaPlayer>(QRectF(0, 0, 640, 400));
    if (name.endsWith(QLatin1String(".mkv")))
      video->playWithData(ReadAll(path));
    else
      video->setVideoDescriptor(test::Hold(path)->fd());
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(video->playButton()->isEnabled(), 15000);
    video->PlayButtonEvent();
    player = video->player();
  }
  ASSERT_TRUE(player);
  ASSERT_TRUE(Advances(player, 500));
  const pid_t pid = player->servicePid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(fixtures::RightsKept(pid), "");
  const pid_t playing = BoxedPlayer(pid);
  ASSERT_GT(playing, 0);
  EXPECT_EQ(fixtures::RightsKept(playing), "");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_NE(AddressSpaceLimit(playing), "unlimited");
#endif
  EXPECT_EQ(fixtures::LoadedMediaLibraries(), std::set<std::string>());
  if (video) {
    // A picture of the clip (the test pattern), no larger than the view.
    TOVREL_TRY_VERIFY(!video->videoView()->frame().isNull());
    const QImage frame = video->videoView()->frame();
    EXPECT_LE(frame.width(), video->videoView()->width() * video->videoView()->devicePixelRatioF());
    EXPECT_LE(frame.height(), video->videoView()->height() * video->videoView()->devicePixelRatioF());
    EXPECT_NE(frame.pixel(frame.width() / 2, frame.height() / 2), qRgb(0, 0, 0));
  }
  std::printf("%s: service %d: Uid %s | CapEff %s | NoNewPrivs %s | Seccomp %s; media libraries here: %zu\n",
              GetParam(), int(pid), fixtures::StatusField(pid, "Uid").c_str(),
              fixtures::StatusField(pid, "CapEff").c_str(), fixtures::StatusField(pid, "NoNewPrivs").c_str(),
              fixtures::StatusField(pid, "Seccomp").c_str(), fixtures::LoadedMediaLibraries().size());
  // Closing ends the service: its process goes once the view has let go.
  if (video) video->del();
  if (sound) {
    sound->del();
    sound.reset();
  }
  EXPECT_TRUE(fixtures::WaitProcessAndGroupGone(pid));
}

INSTANTIATE_TEST_SUITE_P(Media, PlaysInTheService, ::testing::Values("clip.mp4", "clip.mkv", "tone.mp3"),
                         [](const auto& info) { return std::string(info.param).replace(std::string(info.param).find('.'), 1, "_"); });

// A service that ends while it plays (a file that crashed its demuxer) costs that
// preview only: the view says it failed, and this process goes on.
TEST(PlaysInTheService, AServiceThatEndsWhilePlayingFailsThatPreviewOnly) {
  QTemporaryDir dir;
  const QString path = test::MakeMediaFile(dir.path(), QStringLiteral("clip.mp4"));
  ASSERT_FALSE(path.isEmpty());
  FailureRecorder recorder;
  XSMediaPlayer video(QRectF(0, 0, 640, 400));
  video.setDelegate(&recorder);
  video.setVideoDescriptor(test::Hold(path)->fd());
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(video.playButton()->isEnabled(), 15000);
  video.PlayButtonEvent();
  ASSERT_TRUE(Advances(video.player(), 200));
  ASSERT_EQ(::kill(video.player()->servicePid(), SIGKILL), 0);
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(recorder.failures > 0, 15000);
  EXPECT_TRUE(video.player()->serviceFailed());
  EXPECT_TRUE(video.playButton()->isHidden());
  EXPECT_EQ(video.player()->servicePid(), -1);
  video.PlayButtonEvent();  // harmless
  video.del();
}

// A player whose service cannot start plays nothing, here or anywhere: it says so.
TEST(PlaysInTheService, AServiceThatCannotStartFails) {
  QTemporaryDir dir;
  const QString path = test::MakeMediaFile(dir.path(), QStringLiteral("tone.wav"));
  ServicePlayer::setServiceFolder("/nonexistent");
  SoundPlayView sound(QRectF(0, 0, 600, 200));
  EXPECT_FALSE(sound.LoadSoundData(ReadAll(path)));
  ASSERT_TRUE(sound.player());
  EXPECT_TRUE(sound.player()->serviceFailed());
  FailureRecorder recorder;
  XSMediaPlayer video(QRectF(0, 0, 640, 400));
  video.setDelegate(&recorder);
  video.setVideoDescriptor(test::Hold(path)->fd());
  EXPECT_EQ(recorder.failures, 1);
  EXPECT_TRUE(video.playButton()->isHidden());
  ServicePlayer::setServiceFolder(TOVREL_BIN_DIR);
  EXPECT_EQ(fixtures::LoadedMediaLibraries(), std::set<std::string>());
}

// ---- A player service that cannot be trusted ------------------------------------------

struct Misbehaviour {
  const char* mode;  // what the stand-in does (see its source)
  bool large;        // it announces at least 100 MB
};

class UntrustedPlayer : public ::testing::TestWithParam<Misbehaviour> {};

// Whatever the service sends beyond what was asked for ends it and fails that preview,
// unread: the stand-in's writes fail having written far less than it announced.
TEST_P(UntrustedPlayer, EndsTheServiceAndFailsThePreviewUnread) {
  const Misbehaviour& c = GetParam();
  QTemporaryDir dir;
  const QString path = test::MakeMediaFile(dir.path(), QStringLiteral("tone.wav"));
  ASSERT_FALSE(path.isEmpty());
  const std::string report = (dir.path() + QStringLiteral("/report")).toStdString();
  ASSERT_EQ(::setenv("TOVREL_STANDIN_PLAYER", c.mode, 1), 0);
  ASSERT_EQ(::setenv("TOVREL_STANDIN_REPORT", report.c_str(), 1), 0);
  ServicePlayer::setServiceFolder(TOVREL_STANDIN_PLAYER_DIR);
  if (std::string(c.mode) == "silent") ServicePlayer::setSilenceLimit(std::chrono::milliseconds(300));
  FailureRecorder recorder;
  {
    XSMediaPlayer video(QRectF(0, 0, 640, 400));
    video.setDelegate(&recorder);
    video.setVideoDescriptor(test::Hold(path)->fd());
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(recorder.failures > 0, 60000);
    EXPECT_TRUE(video.player()->serviceFailed());
    EXPECT_EQ(video.player()->servicePid(), -1);
    EXPECT_TRUE(video.playButton()->isHidden());
    video.del();
  }
  ServicePlayer::setServiceFolder(TOVREL_BIN_DIR);
  ServicePlayer::setSilenceLimit(std::chrono::seconds(30));
  ::unsetenv("TOVREL_STANDIN_PLAYER");
  ::unsetenv("TOVREL_STANDIN_REPORT");
  // The service is gone: what it reported is final.
  unsigned long long announced = 0, written = 0;
  FILE* in = std::fopen(report.c_str(), "r");
  ASSERT_TRUE(in);
  EXPECT_EQ(std::fscanf(in, "%llu %llu", &announced, &written), 2);
  std::fclose(in);
  std::printf("%s: announced %llu bytes, written %llu\n", c.mode, announced, written);
  if (c.large) {
    EXPECT_GE(announced, 100'000'000u);
    EXPECT_LT(written, 16u << 20);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, UntrustedPlayer,
                         ::testing::Values(Misbehaviour{"frame", true}, Misbehaviour{"text", true},
                                           Misbehaviour{"unsolicited", true}, Misbehaviour{"flood", false},
                                           Misbehaviour{"silent", false}),
                         [](const auto& info) { return std::string(info.param.mode); });

// The ids of this process's threads.
std::set<pid_t> Threads() {
  std::set<pid_t> ids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec))
    ids.insert(pid_t(std::stol(entry.path().filename().string())));
  return ids;
}

// A second file on one player: what the first file's service answered and its end, still
// queued, do not act on the second.
TEST(PlaysInTheService, ASecondFileDropsWhatTheFirstsServiceLeftQueued) {
  QTemporaryDir dir;
  const QString path = test::MakeMediaFile(dir.path(), QStringLiteral("tone.wav"));
  ASSERT_FALSE(path.isEmpty());
  ServicePlayer::setServiceFolder(TOVREL_STANDIN_PLAYER_DIR);
  ServicePlayer player;
  // The first answers (Loaded, 111 s) and ends.
  ASSERT_EQ(::setenv("TOVREL_STANDIN_PLAYER", "end", 1), 0);
  // A sanitizer's runtime starts a thread of its own with the process's first thread.
  std::thread([] {}).join();
  const std::set<pid_t> before = Threads();
  ASSERT_TRUE(player.setSourceDescriptor(test::Hold(path)->fd()));
  // The threads its connection started: the reader, which queues the service's answer and
  // then its end for this thread and ends only after both, and the copier of the service's
  // output. This thread's events are not run meanwhile, so both stay queued.
  std::set<pid_t> started;
  for (pid_t id : Threads())
    if (!before.count(id)) started.insert(id);
  auto running = [&] {
    const std::set<pid_t> now = Threads();
    return std::any_of(started.begin(), started.end(), [&](pid_t id) { return now.count(id) > 0; });
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (running() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(running()) << "the first service's connection has not ended";
  // The second answers (Loaded, 2 s) and stays.
  ASSERT_EQ(::setenv("TOVREL_STANDIN_PLAYER", "once", 1), 0);
  QSignalSpy failed(&player, &ServicePlayer::errorOccurred);
  ASSERT_TRUE(player.setSourceDescriptor(test::Hold(path)->fd()));
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(player.duration() == 2000, 60000);
  QCoreApplication::processEvents();
  EXPECT_EQ(player.mediaStatus(), ServicePlayer::LoadedMedia);
  EXPECT_FALSE(player.serviceFailed());
  EXPECT_GT(player.servicePid(), 0);
  EXPECT_EQ(failed.count(), 0);
  ::unsetenv("TOVREL_STANDIN_PLAYER");
  ServicePlayer::setServiceFolder(TOVREL_BIN_DIR);
}

// ---- A load that stalls ------------------------------------------------------------------

enum class LoadFrom { Descriptor, Data };
void PrintTo(LoadFrom handed, std::ostream* out) { *out << (handed == LoadFrom::Data ? "Data" : "Descriptor"); }

// A file the service neither loads nor refuses (the stand-in's first services read it
// whole and then answer Loading for good) is handed to a fresh service in its stead.
class AStalledLoad : public ::testing::TestWithParam<LoadFrom> {
 protected:
  void SetUp() override {
    m_path = test::MakeMediaFile(m_dir.path(), QStringLiteral("clip.mp4"));
    ASSERT_FALSE(m_path.isEmpty());
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("starts")));
    ASSERT_EQ(::setenv("TOVREL_STANDIN_PLAYER", "stalls", 1), 0);
    ASSERT_EQ(::setenv("TOVREL_STANDIN_STARTS", m_dir.filePath(QStringLiteral("starts")).toLocal8Bit().constData(), 1), 0);
    ServicePlayer::setServiceFolder(TOVREL_STANDIN_PLAYER_DIR);
  }
  void TearDown() override {
    ::unsetenv("TOVREL_STANDIN_PLAYER");
    ::unsetenv("TOVREL_STANDIN_STARTS");
    ::unsetenv("TOVREL_STANDIN_STALLS");
    ::unsetenv("TOVREL_STANDIN_OPEN_MS");
    ServicePlayer::setServiceFolder(TOVREL_BIN_DIR);
    ServicePlayer::setStalledLoadWait(std::chrono::milliseconds(ServicePlayer::kFirstStalledLoadWaitMs));
  }
  bool Hand(ServicePlayer& player) {
    if (GetParam() == LoadFrom::Data) return player.setSourceData(ReadAll(m_path));
    return player.setSourceDescriptor(test::Hold(m_path)->fd());
  }
  // The stand-ins started so far.
  int Started() const {
    return int(QDir(m_dir.filePath(QStringLiteral("starts"))).entryList(QDir::Files).size());
  }

  QTemporaryDir m_dir;
  QString m_path;
};

// The fresh service reads the file from its start, though the first one has read it to
// its end, and does what was asked while the first one loaded: the views see the file
// load once, with no failure on the way.
TEST_P(AStalledLoad, IsLoadedByAFreshServiceWithWhatWasAskedMeanwhile) {
  ServicePlayer::setStalledLoadWait(std::chrono::milliseconds(300));
  ServicePlayer player;
  QSignalSpy statuses(&player, &ServicePlayer::mediaStatusChanged);
  QSignalSpy errors(&player, &ServicePlayer::errorOccurred);
  ASSERT_TRUE(Hand(player));
  const int first = player.servicePid();
  ASSERT_GT(first, 0);
  player.setVolume(0.5f);
  player.setPosition(1200);
  player.play();
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(player.mediaStatus() != ServicePlayer::LoadingMedia, 60000);
  EXPECT_EQ(player.mediaStatus(), ServicePlayer::LoadedMedia);
  EXPECT_EQ(player.duration(), 3000);
  EXPECT_GT(player.servicePid(), 0);
  EXPECT_NE(player.servicePid(), first);
  EXPECT_GE(Started(), 2);
  // As the fresh service tells it, having carried out every command sent.
  EXPECT_EQ(player.playbackState(), ServicePlayer::PlayingState);
  EXPECT_EQ(player.position(), 1200);
  EXPECT_EQ(errors.count(), 0);
  ASSERT_EQ(statuses.count(), 2);
  EXPECT_EQ(statuses.at(0).at(0).toInt(), int(ServicePlayer::LoadingMedia));
  EXPECT_EQ(statuses.at(1).at(0).toInt(), int(ServicePlayer::LoadedMedia));
  // The first service is ended.
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(::kill(first, 0) != 0, 15000);
}

// Where every service stalls, the file is handed to a few fresh ones and then left to the
// last one's own tries: the view still shows it loading.
TEST_P(AStalledLoad, IsHandedToAFewFreshServicesAtMost) {
  ASSERT_EQ(::setenv("TOVREL_STANDIN_STALLS", "1000", 1), 0);
  ServicePlayer::setStalledLoadWait(std::chrono::milliseconds(100));
  ServicePlayer player;
  QSignalSpy errors(&player, &ServicePlayer::errorOccurred);
  ASSERT_TRUE(Hand(player));
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(Started() == 1 + ServicePlayer::kMaxFreshServices, 60000);
  const int last = player.servicePid();
  // Far past the wait after which a next one would come (800 ms).
  QTest::qWait(3000);
  EXPECT_EQ(Started(), 1 + ServicePlayer::kMaxFreshServices);
  EXPECT_EQ(player.servicePid(), last);
  EXPECT_EQ(player.mediaStatus(), ServicePlayer::LoadingMedia);
  EXPECT_EQ(errors.count(), 0);
}

// A service yet to answer is busy, not stalled (the service decodes speech before it
// answers): it is left to load the file.
TEST_P(AStalledLoad, IsNotTakenFromAServiceYetToAnswer) {
  ASSERT_EQ(::setenv("TOVREL_STANDIN_STALLS", "0", 1), 0);
  ASSERT_EQ(::setenv("TOVREL_STANDIN_OPEN_MS", "1500", 1), 0);
  ServicePlayer::setStalledLoadWait(std::chrono::milliseconds(100));
  ServicePlayer player;
  QSignalSpy errors(&player, &ServicePlayer::errorOccurred);
  ASSERT_TRUE(Hand(player));
  const int first = player.servicePid();
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(player.mediaStatus() != ServicePlayer::LoadingMedia, 60000);
  EXPECT_EQ(player.mediaStatus(), ServicePlayer::LoadedMedia);
  EXPECT_EQ(player.servicePid(), first);
  EXPECT_EQ(Started(), 1);
  EXPECT_EQ(errors.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Handed, AStalledLoad, ::testing::Values(LoadFrom::Descriptor, LoadFrom::Data),
                         [](const auto& info) { return info.param == LoadFrom::Data ? "Data" : "Descriptor"; });

}  // namespace
}  // namespace tovrel::players
