// The audio and video player views, their time texts and the in-memory video loader.
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/home/tests/page_support.h"
#include "app/kit/KitGui.h"
#include "app/preview/PlayerTexts.h"
#include "app/preview/SoundPlayView.h"
#include "app/preview/VideoURLConnection.h"
#include "app/preview/XSMediaPlayer.h"
#include "app/preview/tests/players_media_support.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel::players {
namespace {

TEST(PlayerTexts, TimeTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    const char* text;
  } sound[] = {{0, "00:00:00"},     {59.99, "00:00:59"},   {3600, "01:00:00"}, {3725.9, "01:02:05"},
               {360000, "100:00:00"}, {-4, "00:00:00"},    {nan, "00:00:00"},  {inf, "00:00:00"}};
  for (const auto& c : sound) EXPECT_EQ(SoundPlayView::stringFromTime(c.seconds), QLatin1String(c.text)) << c.seconds;
  const struct {
    int64_t seconds;
    const char* text;
  } video[] = {{0, "00:00"}, {59, "00:59"}, {3599, "59:59"}, {3600, "01:00:00"}, {86400 + 61, "00:01:01"}, {-5, "00:00"}};
  for (const auto& c : video) EXPECT_EQ(XSMediaPlayer::convertTime(c.seconds), QLatin1String(c.text)) << c.seconds;
  EXPECT_EQ(WholeSeconds(59999, 1000), 59);
  EXPECT_EQ(WholeSeconds(5000, 0), 0);  // a zero time scale divides nothing
  EXPECT_EQ(WholeSeconds(5000, -1), 0);
}

TEST(VideoURLConnection, AnswersRangesFromMemory) {
  VideoURLConnection loader;
  EXPECT_EQ(VideoURLConnection::getSchemeVideoURL(QUrl(QStringLiteral("1.mp4"))).toString(),
            QLatin1String("streaming:1.mp4"));
  QByteArray data;
  for (int i = 0; i < 100; ++i) data.append(char(i));
  loader.SetData(data);
  EXPECT_EQ(loader.mimeType(), QLatin1String("video/mp4"));
  EXPECT_EQ(loader.downLoadingOffset(), 100u);
  const struct {
    const char* name;
    int64_t offset, length;
    int64_t answered;  // bytes received; -1: nothing
    bool finished;
  } cases[] = {
      {"Whole", 0, 100, 100, true},
      {"Middle", 10, 20, 20, true},
      {"UpToTheEnd", 90, 10, 10, true},
      {"MoreThanRemains", 90, 30, 10, false},  // the remaining bytes; stays pending
      {"AtTheEnd", 100, 5, 0, false},
      {"BeyondTheEnd", 101, 5, -1, false},
  };
  for (const auto& c : cases) {
    auto request = std::make_shared<VideoLoadingRequest>();
    request->contentInformation.emplace();
    request->requestedOffset = c.offset;
    request->requestedLength = c.length;
    EXPECT_TRUE(loader.shouldWaitForLoadingOfRequestedResource(request));
    EXPECT_EQ(request->finished, c.finished) << c.name;
    EXPECT_EQ(request->received, data.mid(c.offset, std::max<int64_t>(c.answered, 0))) << c.name;
    EXPECT_EQ(request->contentInformation->contentLength, 100) << c.name;
    EXPECT_TRUE(request->contentInformation->byteRangeAccessSupported);
    const bool pending = std::find(loader.pendingRequests().begin(), loader.pendingRequests().end(), request) !=
                         loader.pendingRequests().end();
    EXPECT_EQ(pending, !c.finished) << c.name;
    loader.didCancelLoadingRequest(request);  // a cancelled request is dropped, never finished
    EXPECT_EQ(std::count(loader.pendingRequests().begin(), loader.pendingRequests().end(), request), 0);
  }
  // Without data nothing is answered.
  VideoURLConnection empty;
  VideoLoadingRequest request;
  request.requestedLength = 4;
  EXPECT_FALSE(empty.LoadingDataForRequest(request));
  EXPECT_TRUE(request.received.isEmpty());
}

TEST(HTTPFileResponseChooser, ServesOnlyTheGivenFile) {
  QTemporaryDir dir;
  const QString a = dir.filePath(QStringLiteral("a.mp4")), b = dir.filePath(QStringLiteral("b.mp4"));
  for (const QString& path : {a, b}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("0123456789"));
  }
  QDir(dir.path()).mkdir(QStringLiteral("folder"));
  HTTPFileResponseChooser chooser;
  EXPECT_EQ(chooser.httpResponseForMethod(QStringLiteral("GET"), QStringLiteral("/a.mp4")), nullptr);  // nothing given
  chooser.SetServedFile(a);
  const char* refused[] = {"/b.mp4", "/../a.mp4", "/folder", "/etc/passwd", "", "/a.mp4/"};
  for (const char* uri : refused)
    EXPECT_EQ(chooser.httpResponseForMethod(QStringLiteral("GET"), QString::fromLatin1(uri)), nullptr) << uri;
  auto first = chooser.httpResponseForMethod(QStringLiteral("GET"), QStringLiteral("/a.mp4?x=1"));
  auto second = chooser.httpResponseForMethod(QStringLiteral("GET"), QStringLiteral("/a.mp4"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->FileHandle(), second->FileHandle());  // one shared handle
  EXPECT_EQ(first->contentLength(), 10u);
  EXPECT_EQ(first->readDataOfLength(4), QByteArray("0123"));
  EXPECT_EQ(second->readDataOfLength(3), QByteArray("012"));  // each read positions the handle itself
  EXPECT_EQ(first->readDataOfLength(100), QByteArray("456789"));
  EXPECT_TRUE(first->isDone());
  EXPECT_TRUE(first->readDataOfLength(5).isEmpty());
  chooser.SetServedFile(b);
  auto third = chooser.httpResponseForMethod(QStringLiteral("GET"), QStringLiteral("/b.mp4"));
  ASSERT_TRUE(third);
  EXPECT_NE(third->FileHandle(), first->FileHandle());  // another file replaces the handle
  chooser.SetServedFile(dir.filePath(QStringLiteral("folder")));
  EXPECT_EQ(chooser.httpResponseForMethod(QStringLiteral("GET"), QStringLiteral("/folder")), nullptr);
  chooser.SetServedFile(dir.filePath(QStringLiteral("gone.mp4")));
  EXPECT_EQ(chooser.httpResponseForMethod(QStringLiteral("GET"), QStringLiteral("/gone.mp4")), nullptr);
  EXPECT_EQ(HTTPFileHandleResponse::initWithData(nullptr), nullptr);
}

using test::Advances;
using test::FailureRecorder;
using test::ReadAll;

class SoundPlayViewFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(SoundPlayViewFiles, LoadsAndPlaysFromMemory) {
  QTemporaryDir dir;
  const QString path = test::MakeMediaFile(dir.path(), QStringLiteral("tone.") + QLatin1String(GetParam()));
  ASSERT_FALSE(path.isEmpty());
  SoundPlayView view(QRectF(5, 100, 590, 200));
  ASSERT_TRUE(view.LoadSoundData(ReadAll(path)));
  EXPECT_TRUE(view.isPlay());
  EXPECT_EQ(view.TimerBeginText()->text(), QLatin1String("00:00:00"));
  TOVREL_TRY_COMPARE(view.TimerEndText()->text(), QStringLiteral("00:00:03"));  // total known, nothing started
  EXPECT_EQ(view.player()->playbackState(), ServicePlayer::StoppedState);
  view.playEvent();
  EXPECT_FALSE(view.isPlay());
  EXPECT_EQ(view.playButtonImage(), QLatin1String("PauseBt"));
  EXPECT_TRUE(view.timerRunning());
  ASSERT_TRUE(Advances(view.player(), 300));
  view.playEvent();  // pause keeps the position
  const qint64 kept = view.player()->position();
  EXPECT_GT(kept, 0);
  EXPECT_TRUE(view.isPlay());
  EXPECT_FALSE(view.timerRunning());
  EXPECT_EQ(view.player()->playbackState(), ServicePlayer::PausedState);
  view.playEvent();
  view.del();  // stops, but the button keeps its pause picture
  EXPECT_EQ(view.player()->playbackState(), ServicePlayer::StoppedState);
  EXPECT_EQ(view.playButtonImage(), QLatin1String("PauseBt"));
  EXPECT_FALSE(view.timerRunning());
  EXPECT_EQ(view.videoSlider()->value(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundPlayViewFiles, ::testing::Values("wav", "mp3", "ogg", "flac", "amr"));

TEST(SoundPlayView, StopRewindsAndUndecodableBytesFail) {
  SoundPlayView view(QRectF(0, 0, 600, 200));
  view.playEvent();  // no player: nothing
  EXPECT_TRUE(view.isPlay());
  EXPECT_FALSE(view.LoadSoundData(QByteArray(4096, 'x')));
  EXPECT_FALSE(view.LoadSoundData("#!AMR\n\x7f"));  // AMR without a speech frame
  QTemporaryDir dir;
  const QString path = test::MakeMediaFile(dir.path(), QStringLiteral("tone.wav"));
  ASSERT_TRUE(view.LoadSoundData(ReadAll(path)));
  view.playEvent();
  ASSERT_TRUE(Advances(view.player(), 200));
  view.StopEvent();
  EXPECT_EQ(view.TimerBeginText()->text(), QLatin1String("00:00:00"));
  EXPECT_EQ(view.playButtonImage(), QLatin1String("PlayBt"));
  EXPECT_TRUE(view.isPlay());
  EXPECT_FALSE(view.timerRunning());
  EXPECT_EQ(view.player()->position(), 0);
}

TEST(SoundPlayView, EndsHalfASecondEarly) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("short.wav"));
  ASSERT_EQ(fixtures::RunArgv({"/usr/bin/sox", "-n", "-r", "8000", "-c", "1", path.toStdString(), "synth", "0.3", "sine", "440"}), 0);
  SoundPlayView view(QRectF(0, 0, 600, 200));
  ASSERT_TRUE(view.LoadSoundData(ReadAll(path)));
  view.playEvent();
  TOVREL_TRY_VERIFY(view.isPlay());  // the first progress tick stops and rewinds it
  EXPECT_EQ(view.playButtonImage(), QLatin1String("PlayBt"));
  EXPECT_EQ(view.TimerBeginText()->text(), QLatin1String("00:00:00"));
  EXPECT_FALSE(view.timerRunning());
}

// Each control at its frame (bottom-left origin) in either layout direction of the view.
TEST(PlayerViews, ControlsStandAtTheirFramesInEitherDirection) {
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    QWidget parent;
    parent.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    parent.resize(640, 600);
    SoundPlayView sound(QRectF(0, 0, 600, 200), &parent);
    XSMediaPlayer video(QRectF(0, 200, 640, 400), &parent);
    const double W = 600, H = 200, V = 640;
    const struct {
      const char* name;
      QWidget* view;
      QRectF leftToRight, rightToLeft;
    } rows[] = {
        {"imageView", sound.imageView(), {20, 0, 180, 200}, {W - 200, 0, 180, 200}},
        {"videoSlider", sound.videoSlider(), {230, H - 34, W - 250, 14}, {20, H - 34, W - 240, 14}},
        {"TimerBeginText", sound.TimerBeginText(), {230, H - 61, 150, 17}, {20, H - 61, 150, 17}},
        {"TimerEndText", sound.TimerEndText(), {W - 170, H - 61, 150, 17}, {W - 370, H - 61, 150, 17}},
        {"playButton", sound.playButton(), {230, 20, 45, 45}, {W - 265, 20, 45, 45}},
        {"stopButton", sound.stopButton(), {295, 20, 45, 45}, {W - 330, 20, 45, 45}},
        {"volumeSlider", sound.volumeSlider(), {W - 100, 32, 80, 20}, {62, 32, 80, 20}},
        {"bar playButton", video.playButton(), {10, 5, 20, 20}, {V - 30, 5, 20, 20}},
        {"bar videoSlider", video.videoSlider(), {40, 6, V - 200, 20}, {170, 6, V - 210, 20}},
        {"bar TimeTextField", video.TimeTextField(), {V - 160, 6, 100, 18}, {60, 6, 100, 18}},
        {"bar volumeSlider", video.volumeSlider(), {V - 50, 5, 40, 18}, {10, 5, 40, 18}},
    };
    for (const auto& row : rows) EXPECT_EQ(gui::Frame(row.view), rtl ? row.rightToLeft : row.leftToRight) << row.name;
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    page_test::SaveShot(&parent, rtl ? QStringLiteral("players-ar") : QStringLiteral("players-en"));
  }
}

class XSMediaPlayerFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(XSMediaPlayerFiles, PlaysFileAndMemory) {
  QTemporaryDir dir;
  const QString path = test::MakeMediaFile(dir.path(), QStringLiteral("clip.") + QLatin1String(GetParam()));
  ASSERT_FALSE(path.isEmpty());
  for (const bool inMemory : {false, true}) {
    FailureRecorder recorder;
    XSMediaPlayer view(QRectF(0, 0, 640, 400));
    view.setDelegate(&recorder);
    if (inMemory)
      view.playWithData(ReadAll(path));
    else
      view.setVideoDescriptor(test::Hold(path)->fd());
    EXPECT_EQ(view.playState(), XSMediaPlayer::AtStart);
    // Once it can play; the service it plays in starts first.
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(view.playButton()->isEnabled(), 15000);
    EXPECT_EQ(view.TimeTextField()->text(), QLatin1String("00:00/00:03")) << inMemory;
    view.PlayButtonEvent();
    EXPECT_EQ(view.playState(), XSMediaPlayer::Playing);
    ASSERT_TRUE(Advances(view.player(), 1100)) << inMemory;
    TOVREL_TRY_VERIFY(view.TimeTextField()->text().startsWith(QLatin1String("00:01/")));
    view.PlayButtonEvent();
    EXPECT_EQ(view.playState(), XSMediaPlayer::Paused);
    EXPECT_EQ(view.playButtonImage(), QLatin1String("PlayBt"));
    view.videoSlider()->setValue(2);  // a seek while paused plays from the chosen second
    EXPECT_EQ(view.playState(), XSMediaPlayer::Playing);
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(view.playState() == XSMediaPlayer::AtStart, 10000);  // the end rewinds
    EXPECT_EQ(view.videoSlider()->value(), 0);
    EXPECT_EQ(view.playButtonImage(), QLatin1String("PlayBt"));
    EXPECT_EQ(recorder.failures, 0);
    view.del();
    EXPECT_EQ(view.player(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, XSMediaPlayerFiles, ::testing::Values("mp4", "mkv"));

// A click on the seek bar's track seeks to where it landed, as in every player, not a
// page step towards it: a paused sound to three quarters, and a video from its third
// quarter on.
TEST(PlayerSeekBars, AClickOnTheTrackSeeksThere) {
  QTemporaryDir dir;
  const QString wav = test::MakeMediaFile(dir.path(), QStringLiteral("tone.wav"));
  const QString mp4 = test::MakeMediaFile(dir.path(), QStringLiteral("clip.mp4"));
  ASSERT_FALSE(wav.isEmpty() || mp4.isEmpty());
  const auto clickAtThreeQuarters = [](QSlider* slider) {
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3 / 4, slider->height() / 2));
  };

  SoundPlayView sound(QRectF(0, 0, 600, 200));
  sound.show();
  ASSERT_TRUE(sound.LoadSoundData(ReadAll(wav)));
  sound.playEvent();
  ASSERT_TRUE(Advances(sound.player(), 100));
  sound.playEvent();
  ASSERT_EQ(sound.player()->playbackState(), ServicePlayer::PausedState);
  clickAtThreeQuarters(sound.videoSlider());
  // Three quarters of 3 s, give or take the handle's width.
  EXPECT_NEAR(sound.videoSlider()->value(), 2250, 250);
  TOVREL_TRY_VERIFY(std::abs(sound.player()->position() - sound.videoSlider()->value()) < 100);
  EXPECT_EQ(sound.player()->playbackState(), ServicePlayer::PausedState);

  XSMediaPlayer video(QRectF(0, 0, 640, 400));
  video.show();
  video.setVideoDescriptor(test::Hold(mp4)->fd());
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(video.videoSlider()->isEnabled(), 15000);
  qint64 reached = -1;
  QObject::connect(video.player(), &ServicePlayer::positionChanged, &video, [&](qint64 ms) {
    if (video.playState() == XSMediaPlayer::Playing) reached = std::max(reached, ms);
  });
  clickAtThreeQuarters(video.videoSlider());
  EXPECT_EQ(video.videoSlider()->value(), 2);  // whole seconds of 3
  EXPECT_EQ(video.playState(), XSMediaPlayer::Playing);
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(reached >= 2000, 10000);
  video.del();
}

// A click on a volume slider sets the volume where it landed, as a click on the seek bar
// seeks there, not a page step towards it: near the left end almost silent, near the
// right end almost full, in the sound view and in the video's bar.
TEST(PlayerVolumeSliders, AClickSetsTheVolumeThere) {
  QTemporaryDir dir;
  const QString wav = test::MakeMediaFile(dir.path(), QStringLiteral("tone.wav"));
  const QString mp4 = test::MakeMediaFile(dir.path(), QStringLiteral("clip.mp4"));
  ASSERT_FALSE(wav.isEmpty() || mp4.isEmpty());
  SoundPlayView sound(QRectF(0, 0, 600, 200));
  sound.show();
  ASSERT_TRUE(sound.LoadSoundData(ReadAll(wav)));
  XSMediaPlayer video(QRectF(0, 0, 640, 400));
  video.show();
  video.setVideoDescriptor(test::Hold(mp4)->fd());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sound) && QTest::qWaitForWindowExposed(&video));
  const struct {
    const char* name;
    QSlider* slider;
    ServicePlayer* player;
  } rows[] = {{"sound", sound.volumeSlider(), sound.player()}, {"video", video.volumeSlider(), video.player()}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(row.slider->value(), 100);
    QTest::mouseClick(row.slider, Qt::LeftButton, {}, QPoint(1, row.slider->height() / 2));
    EXPECT_LE(row.slider->value(), 15);
    EXPECT_NEAR(row.player->volume(), row.slider->value() / 100.0, 0.001);
    QTest::mouseClick(row.slider, Qt::LeftButton, {}, QPoint(row.slider->width() - 2, row.slider->height() / 2));
    EXPECT_GE(row.slider->value(), 85);
    EXPECT_NEAR(row.player->volume(), row.slider->value() / 100.0, 0.001);
  }
  video.del();
}

// At its end the video is rewound, and all of it says so, as after loading: the slider
// and the time read the start, and the last picture does not stay.
TEST(XSMediaPlayer, TheEndShowsTheStartAgain) {
  QTemporaryDir dir;
  const QString path = test::MakeMediaFile(dir.path(), QStringLiteral("clip.mp4"));
  ASSERT_FALSE(path.isEmpty());
  XSMediaPlayer view(QRectF(0, 0, 640, 400));
  view.show();
  view.setVideoDescriptor(test::Hold(path)->fd());
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(view.playButton()->isEnabled(), 15000);
  EXPECT_TRUE(view.videoView()->frame().isNull());  // loaded: no picture before playing
  view.PlayButtonEvent();
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(view.playState() == XSMediaPlayer::AtStart, 10000);
  EXPECT_EQ(view.videoSlider()->value(), 0);
  EXPECT_EQ(view.TimeTextField()->text(), QLatin1String("00:00/00:03"));
  // Once the service has taken the rewind, no picture of the end is shown.
  TOVREL_TRY_VERIFY(view.player()->position() == 0 &&
                    view.player()->playbackState() == ServicePlayer::StoppedState);
  EXPECT_TRUE(view.videoView()->frame().isNull());
  view.PlayButtonEvent();  // the next press plays from the start, with its pictures
  EXPECT_EQ(view.playState(), XSMediaPlayer::Playing);
  TOVREL_TRY_VERIFY(!view.videoView()->frame().isNull());
  view.del();
}

// Where a seek while playing took the player: it plays on from `target` (ms), where
// it was at `was` before. Judged by the positions the service reports from the seek on,
// not by how soon they come: the first is at the target (not on from where it was, back
// or forth), none is before it, and the player still plays once past half a second
// beyond it (the media did not end there). `playing` is the view's own word for it.
::testing::AssertionResult PlaysOnFrom(ServicePlayer* player, qint64 was, qint64 target,
                                       const std::function<bool()>& playing) {
  std::vector<qint64> reported;
  const auto seen = QObject::connect(player, &ServicePlayer::positionChanged, player,
                                     [&reported](qint64 ms) { reported.push_back(ms); });
  // A guard against a player that hangs, not a measure of anything.
  (void)QTest::qWaitFor([&] { return !playing() || (!reported.empty() && reported.back() > target + 500); }, 60000);
  QObject::disconnect(seen);
  // A sample or a picture before the point sought is where the back-end may land.
  constexpr qint64 kLanding = 100;
  if (!playing()) return ::testing::AssertionFailure() << "it stopped playing, at " << player->position() << " ms";
  if (player->playbackState() != ServicePlayer::PlayingState)
    return ::testing::AssertionFailure() << "the player's state is " << player->playbackState();
  if (reported.empty() || reported.back() <= target + 500)
    return ::testing::AssertionFailure() << "it did not play on within a minute: at " << player->position() << " ms";
  if (reported.front() < target - kLanding || (target < was && reported.front() >= was))
    return ::testing::AssertionFailure() << "it played on from " << reported.front() << " ms, where it was at " << was
                                         << " ms";
  if (const qint64 least = *std::min_element(reported.begin(), reported.end()); least < target - kLanding)
    return ::testing::AssertionFailure() << "it went back to " << least << " ms";
  return ::testing::AssertionSuccess();
}

// A seek while a long video plays goes on playing from there; the seek bar's moves
// repeat, as a user's do, for a failure that depends on when the back-end asks for bytes.
TEST(XSMediaPlayer, ASeekWhilePlayingPlaysOnFromThere) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("long.mp4"));
  ASSERT_EQ(fixtures::RunArgv({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=size=640x360:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "20",
                               "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path.toStdString()}),
            0);
  XSMediaPlayer view(QRectF(0, 0, 640, 400));
  view.show();
  view.setVideoDescriptor(test::Hold(path)->fd());
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(view.playButton()->isEnabled(), 15000);
  view.PlayButtonEvent();
  ASSERT_TRUE(Advances(view.player(), 1000));
  for (const int second : {15, 5, 12, 8, 16}) {
    const qint64 was = view.player()->position();
    view.videoSlider()->setValue(second);
    ASSERT_TRUE(PlaysOnFrom(view.player(), was, second * 1000,
                            [&view] { return view.playState() == XSMediaPlayer::Playing; }))
        << "sought " << second << " s";
    EXPECT_EQ(view.player()->mediaStatus(), ServicePlayer::BufferedMedia) << "sought " << second << " s";
  }
  view.del();
}

// A click at the seek bar's end, in the video's last second, plays that second: the
// video goes on from its last whole second, with its pictures, and then ends as usual.
TEST(XSMediaPlayer, ASeekIntoTheLastSecondPlaysIt) {
  QTemporaryDir dir;
  const QString path = test::MakeMediaFile(dir.path(), QStringLiteral("clip.mp4"));
  ASSERT_FALSE(path.isEmpty());
  XSMediaPlayer view(QRectF(0, 0, 640, 400));
  view.show();
  view.setVideoDescriptor(test::Hold(path)->fd());
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(view.playButton()->isEnabled(), 15000);
  view.PlayButtonEvent();
  ASSERT_TRUE(Advances(view.player(), 200));
  const qint64 lastSecond = (view.player()->duration() - 1) / 1000 * 1000;
  ASSERT_GE(lastSecond, 2000);
  // Played: the positions before the end (the seek bar's last value stands for the end).
  const qint64 end = qint64(view.videoSlider()->maximum()) * 1000;
  qint64 reached = -1;
  int pictures = 0;
  QObject::connect(view.player(), &ServicePlayer::positionChanged, &view, [&](qint64 ms) {
    if (view.playState() == XSMediaPlayer::Playing && ms < end) reached = std::max(reached, ms);
  });
  QObject::connect(view.player(), &ServicePlayer::frameChanged, &view, [&] {
    if (view.playState() == XSMediaPlayer::Playing && view.player()->position() >= lastSecond) ++pictures;
  });
  QSlider* slider = view.videoSlider();
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 2, slider->height() / 2));
  // The bar shows the second played.
  EXPECT_EQ(slider->value(), lastSecond / 1000);
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(view.playState() == XSMediaPlayer::AtStart, 15000);  // the end rewinds
  EXPECT_GE(reached, lastSecond + 500) << "of " << view.player()->duration() << " ms";
  EXPECT_GE(pictures, 3);
  view.del();
}

// The same for a long sound in the sound view, its seek bar dragged and let go.
TEST(SoundPlayView, ASeekWhilePlayingPlaysOnFromThere) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("long.wav"));
  ASSERT_EQ(fixtures::RunArgv({"/usr/bin/sox", "-n", "-r", "44100", "-c", "1", path.toStdString(), "synth", "20", "sine", "440"}), 0);
  SoundPlayView view(QRectF(0, 0, 600, 200));
  view.show();
  ASSERT_TRUE(view.LoadSoundData(ReadAll(path)));
  view.playEvent();
  ASSERT_TRUE(Advances(view.player(), 1000));
  QSlider* slider = view.videoSlider();
  for (const int ms : {15000, 5000, 12000, 8000, 16000}) {
    const qint64 was = view.player()->position();
    slider->setSliderDown(true);
    slider->setValue(ms);
    slider->setSliderDown(false);
    ASSERT_TRUE(PlaysOnFrom(view.player(), was, ms, [&view] { return !view.isPlay(); })) << "sought " << ms << " ms";
  }
  view.del();
}

TEST(XSMediaPlayer, UnplayableBytesFail) {
  FailureRecorder recorder;
  XSMediaPlayer view(QRectF(0, 0, 640, 400));
  view.setDelegate(&recorder);
  view.playWithData(QByteArray(8192, 'z'));
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(recorder.failures > 0, 15000);
  EXPECT_TRUE(view.playButton()->isHidden());
  view.PlayButtonEvent();  // harmless
  view.del();
  view.PlayButtonEvent();  // no player: nothing
}

}  // namespace
}  // namespace tovrel::players
