// What the preview windows say and show when a player's service fails, when a video
// window is maximised and restored, when a sound's data is cut short, and what kind of
// file Quick Look's card names, in the user's language.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "app/kit/KitGui.h"
#include "app/preview/PlayerTexts.h"
#include "app/preview/SoundPlayView.h"
#include "app/preview/XSMediaPlayer.h"
#include "app/preview/tests/players_media_support.h"
#include "app/preview/tests/preview_fixture.h"
#include "services/player/PlayerProtocol.h"
#include "tests/fixtures/BrokenMedia.h"
#include "tests/fixtures/Programs.h"
#include "tests/fixtures/QtTestApplication.h"
#include "tests/fixtures/Steps.h"

namespace tovrel {
namespace {

using test::kEnglish;
using test::kGerman;
using test::kJapanese;

using test::InterfaceLanguage;

// The player views `w` shows, whichever window it is: a sound's or a video's, or none.
struct ShownViews {
  players::SoundPlayView* sound = nullptr;
  players::XSMediaPlayer* video = nullptr;
};

ShownViews Shown(NSPreViewObject* w) {
  if (auto* sound = qobject_cast<NSWindowPlaySound*>(w)) return {sound->PlayView(), nullptr};
  if (auto* video = qobject_cast<NSWindowPlayVideo*>(w)) return {nullptr, video->PlayVideo()};
  if (auto* quickLook = qobject_cast<NSPreViewWindow*>(w))
    return {quickLook->QuickLookView()->SoundPlayer(), quickLook->QuickLookView()->VideoPlayer()};
  return {};
}

players::ServicePlayer* ShownPlayer(NSPreViewObject* w) {
  const ShownViews views = Shown(w);
  return views.video ? views.video->player() : views.sound ? views.sound->player() : nullptr;
}

QSlider* ShownVolume(NSPreViewObject* w) {
  const ShownViews views = Shown(w);
  return views.video ? views.video->volumeSlider() : views.sound ? views.sound->volumeSlider() : nullptr;
}

struct ServiceCase {
  const char* name;
  const char* mode;  // of the stand-in
  const char* key;   // of the sentence that says what became of the service
  bool sweep;        // the volume is swept once the file has loaded
  int silenceMs;     // the silence limit
};

void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.name; }

class ServiceFailure : public test::PreviewWindowTest, public ::testing::WithParamInterface<ServiceCase> {
 protected:
  void SetUp() override {
    test::PreviewWindowTest::SetUp();
    players::ServicePlayer::setServiceFolder(TOVREL_STANDIN_PLAYER_DIR);
    players::ServicePlayer::setSilenceLimit(std::chrono::milliseconds(GetParam().silenceMs));
    ASSERT_EQ(::setenv("TOVREL_STANDIN_PLAYER", GetParam().mode, 1), 0);
    // The video window and Quick Look play the file as a video.
    ASSERT_EQ(::setenv("TOVREL_STANDIN_VIDEO", "1", 1), 0);
  }
  void TearDown() override {
    test::PreviewWindowTest::TearDown();
    players::ServicePlayer::setServiceFolder(TOVREL_BIN_DIR);
    players::ServicePlayer::setSilenceLimit(std::chrono::milliseconds(30000));
    ::unsetenv("TOVREL_STANDIN_PLAYER");
    ::unsetenv("TOVREL_STANDIN_VIDEO");
  }
};

// A player service that stops reading, sends what cannot be used, stays silent or ends is
// told as what it did, not as a service that could not start: in the sound window, the
// video window and Quick Look, in English and in Japanese (whose sentences follow each
// other without a space).
TEST_P(ServiceFailure, EachWindowSaysWhatHappened) {
  const ServiceCase& c = GetParam();
  // A video with sound: Quick Look knows it for a video by its content, the other windows
  // by its name.
  const QString made = players::test::MakeMediaFile(m_dir.path(), QStringLiteral("clip.mp4"));
  ASSERT_FALSE(made.isEmpty());
  for (const int64_t language : {kEnglish, kJapanese}) {
    InterfaceLanguage shown(language);
    const QString what = gui::Tr(QString::fromLatin1(c.key));
    ASSERT_NE(what, QString::fromLatin1(c.key)) << "the table lacks the sentence";
    ASSERT_NE(what, gui::Tr(QStringLiteral("PreviewServiceFailed")));
    for (const char* name : {"song.wav", "clip.mp4", "clip.mkv"}) {
      SCOPED_TRACE(NSLanguage::CodeOf(language).toStdString() + " " + name);
      const bool sound = QString::fromLatin1(name).endsWith(QLatin1String(".wav"));
      const QString sentence = gui::Tr(sound ? QStringLiteral("FileCannotPlay") : QStringLiteral("FileIsNoExists"));
      const QString expected = sentence + (language == kJapanese ? QString() : QStringLiteral(" ")) + what;
      NSPreViewObject* w = Open(Found(made, QString::fromLatin1(name)));
      ASSERT_TRUE(w);
      if (c.sweep) {
        // Loaded: the volume is dragged to and fro until the service, which reads
        // nothing, has more waiting for it than it may.
        ASSERT_TRUE(QTest::qWaitFor([w] { return ShownPlayer(w) && ShownVolume(w); }, 30000));
        for (int i = 0; i < 400000 && FailureShown(w).isEmpty(); ++i) {
          if (QSlider* volume = ShownVolume(w)) volume->setValue(i % 200 < 100 ? 100 - i % 100 : i % 100);
          if (i % 50 == 0) QCoreApplication::processEvents();
        }
      }
      EXPECT_TRUE(QTest::qWaitFor([w] { return !FailureShown(w).isEmpty(); }, 30000));
      EXPECT_EQ(FailureShown(w).toStdString(), expected.toStdString());
      m_windows.ClosePreView();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Services, ServiceFailure,
    ::testing::Values(ServiceCase{"EndedForNotReading", "deaf", "PreviewServiceNotReading", true, 30000},
                      // An answer beyond its bound, refused unread.
                      ServiceCase{"RefusedOversizedAnswer", "frame", "PreviewServiceRefused", false, 30000},
                      // An answer read, and refused for what it says.
                      ServiceCase{"RefusedUnknownStatus", "unknown", "PreviewServiceRefused", false, 30000},
                      ServiceCase{"Silent", "silent", "PreviewServiceSilent", false, 2000},
                      ServiceCase{"Ended", "end", "PreviewServiceEnded", false, 30000}),
    [](const auto& info) { return std::string(info.param.name); });

// The video window's control bar (play, seek bar, time, volume) follows the window: at a
// maximised size, restored and narrower, it lies across the whole content box at its
// foot, under the picture, with its controls inside it.
class VideoWindowSize : public test::PreviewWindowTest {
 protected:
  static ::testing::AssertionResult BarAtTheFoot(NSWindowPlayVideo* w) {
    players::XSMediaPlayer* video = w->PlayVideo();
    QWidget* bar = video->playButton()->parentWidget();
    const QRect box(w->ContentView()->mapTo(w, QPoint(0, 0)), w->ContentView()->size());
    const QRect player(video->mapTo(w, QPoint(0, 0)), video->size());
    const QRect shown(bar->mapTo(w, QPoint(0, 0)), bar->size());
    const QRect picture(video->videoView()->mapTo(w, QPoint(0, 0)), video->videoView()->size());
    if (player != box) return ::testing::AssertionFailure() << "the player does not cover the content box";
    if (!w->rect().contains(shown)) return ::testing::AssertionFailure() << "the bar leaves the window";
    if (shown.left() != box.left() || shown.width() != box.width() || shown.bottom() != box.bottom())
      return ::testing::AssertionFailure() << "the bar " << shown.x() << "," << shown.y() << " " << shown.width() << "×"
                                           << shown.height() << " is not across the foot of the content box "
                                           << box.width() << "×" << box.height() << " at " << box.x() << "," << box.y();
    if (box.width() != w->width() - 20) return ::testing::AssertionFailure() << "the content box is not the window's width";
    if (picture.width() != box.width() || picture.top() != box.top() || picture.bottom() > shown.top() + 2)
      return ::testing::AssertionFailure() << "the picture does not fill the box above the bar";
    for (QWidget* control : std::vector<QWidget*>{video->playButton(), video->videoSlider(), video->TimeTextField(),
                                                  video->volumeSlider()})
      if (!bar->rect().contains(control->geometry()))
        return ::testing::AssertionFailure() << control->metaObject()->className() << " leaves the bar";
    const std::vector<QRect> places = {video->playButton()->geometry(), video->videoSlider()->geometry(),
                                       video->TimeTextField()->geometry(), video->volumeSlider()->geometry()};
    for (size_t i = 0; i < places.size(); ++i)
      for (size_t j = i + 1; j < places.size(); ++j)
        if (places[i].intersects(places[j])) return ::testing::AssertionFailure() << "the controls overlap";
    return ::testing::AssertionSuccess();
  }
};

TEST_F(VideoWindowSize, TheBarFollowsMaximisedRestoredAndResized) {
  const QString made = players::test::MakeMediaFile(m_dir.path(), QStringLiteral("clip.mp4"));
  ASSERT_FALSE(made.isEmpty());
  auto* w = qobject_cast<NSWindowPlayVideo*>(Open(Found(made, QStringLiteral("clip.mp4"))));
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->PlayVideo());
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(w->PlayVideo()->playButton()->isEnabled(), 15000);
  const QSize normal = w->size();
  EXPECT_TRUE(BarAtTheFoot(w));
  // A maximised window on a screen of 1600 × 1000, Play pressed there.
  w->resize(1600, 1000);
  QCoreApplication::processEvents();
  w->PlayVideo()->PlayButtonEvent();
  EXPECT_TRUE(players::test::Advances(w->PlayVideo()->player(), 300));
  EXPECT_TRUE(BarAtTheFoot(w)) << "maximised";
  w->resize(normal);
  QCoreApplication::processEvents();
  EXPECT_TRUE(BarAtTheFoot(w)) << "restored";
  w->resize(600, 420);
  QCoreApplication::processEvents();
  EXPECT_TRUE(BarAtTheFoot(w)) << "narrower";
  // The window system's own maximise, whatever the screen's size here.
  w->showMaximized();
  QCoreApplication::processEvents();
  EXPECT_TRUE(BarAtTheFoot(w)) << "maximised by the window system";
  w->showNormal();
  QCoreApplication::processEvents();
  EXPECT_TRUE(BarAtTheFoot(w)) << "shown normally again";
}

// Under a window manager, maximised through it and shown normally again while the video
// plays: the bar stays at the foot, across the window. Pictures of both go to
// $TOVREL_SHOW_OUT when set.
TEST_F(VideoWindowSize, MaximisedByTheWindowManager) {
  if (qEnvironmentVariable("TOVREL_WINDOW_MANAGER").isEmpty()) GTEST_SKIP() << "needs a window manager";
  const QString made = players::test::MakeMediaFile(m_dir.path(), QStringLiteral("clip.mp4"));
  ASSERT_FALSE(made.isEmpty());
  auto* w = qobject_cast<NSWindowPlayVideo*>(Open(Found(made, QStringLiteral("clip.mp4"))));
  ASSERT_TRUE(w && w->PlayVideo());
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(w->PlayVideo()->playButton()->isEnabled(), 15000);
  const QSize normal = w->size();
  w->showMaximized();
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(w->isMaximized() && w->width() > normal.width() && w->height() > normal.height(), 10000);
  QTest::mouseClick(w->PlayVideo()->playButton(), Qt::LeftButton);
  ASSERT_TRUE(players::test::Advances(w->PlayVideo()->player(), 1000));
  EXPECT_TRUE(BarAtTheFoot(w)) << "maximised";
  w->repaint();
  QTest::qWait(200);
  test::SaveShot(w, QStringLiteral("video-maximised"));
  w->showNormal();
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(!w->isMaximized() && w->size() == normal, 10000);
  EXPECT_TRUE(BarAtTheFoot(w)) << "shown normally";
  ASSERT_TRUE(players::test::Advances(w->PlayVideo()->player(), w->PlayVideo()->player()->position() + 300));
  w->repaint();
  QTest::qWait(200);
  test::SaveShot(w, QStringLiteral("video-restored"));
}

// The same bar right to left, in Hebrew: mirrored, and across the foot at every size.
TEST_F(VideoWindowSize, TheBarFollowsTheWindowRightToLeft) {
  const QString made = players::test::MakeMediaFile(m_dir.path(), QStringLiteral("clip.mp4"));
  ASSERT_FALSE(made.isEmpty());
  auto* w = qobject_cast<NSWindowPlayVideo*>(Open(Found(made, QStringLiteral("clip.mp4"))));
  ASSERT_TRUE(w && w->PlayVideo());
  w->setLayoutDirection(Qt::RightToLeft);
  QCoreApplication::processEvents();
  for (const QSize size : {QSize(1600, 1000), QSize(800, 600)}) {
    w->resize(size);
    QCoreApplication::processEvents();
    EXPECT_TRUE(BarAtTheFoot(w)) << size.width();
    QWidget* bar = w->PlayVideo()->playButton()->parentWidget();
    // The play button at the bar's right end.
    EXPECT_EQ(w->PlayVideo()->playButton()->geometry().right(), bar->width() - 11) << size.width();
  }
  w->setLayoutDirection(Qt::LeftToRight);
}

// A sound whose data ends well before its length (an MP4 sound whose data is cut at 40 %,
// a FLAC file cut at 40 %) stops where its data ends and says so, as a cut video does: the
// bar and the time keep where it stopped, a note says that the file ends early and up to
// where it played, and Play plays it again from the start. In the sound window and in
// Quick Look.
struct CutSound {
  const char* name;
  const char* foundAs;
};

void PrintTo(const CutSound& c, std::ostream* out) { *out << c.foundAs; }

class CutSoundPreview : public test::PreviewWindowTest, public ::testing::WithParamInterface<CutSound> {
 protected:
  // `m_dir`/`name` cut as the name says; empty, or what failed.
  std::string Make(const QString& name) {
    const std::string path = m_dir.filePath(name).toStdString();
    if (name.endsWith(QLatin1String(".m4a")))
      return fixtures::MakeBrokenMedia(m_dir.filePath(QStringLiteral("tone.m4a")).toStdString(),
                                       fixtures::Breakage::DataCutShort);
    if (fixtures::RunArgv({"/usr/bin/sox", "-n", "-r", "44100", "-c", "1", path, "synth", "5", "sine", "440"}) != 0)
      return "sox could not make " + path;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadWrite) || !file.resize(file.size() * 4 / 10)) return "cannot cut " + path;
    return "";
  }
};

TEST_P(CutSoundPreview, StopsWhereItsDataEndsAndSaysSo) {
  const CutSound& c = GetParam();
  const QString name = QString::fromLatin1(c.name);
  ASSERT_EQ(Make(name), "");
  const QString made = m_dir.filePath(name.endsWith(QLatin1String(".m4a")) ? QStringLiteral("tone.m4a") : name);
  NSPreViewObject* w = Open(Found(made, QString::fromLatin1(c.foundAs)));
  ASSERT_TRUE(w);
  players::SoundPlayView* sound = nullptr;
  if (auto* window = qobject_cast<NSWindowPlaySound*>(w)) sound = window->PlayView();
  if (auto* quickLook = qobject_cast<NSPreViewWindow*>(w)) sound = quickLook->QuickLookView()->SoundPlayer();
  ASSERT_TRUE(sound) << FailureShown(w).toStdString();
  ASSERT_TRUE(sound->player());
  EXPECT_EQ(sound->TimerEndText()->text(), QLatin1String("00:00:05"));
  // A note of the sound's own shows nothing before it plays.
  const auto note = [sound]() -> QLabel* {
    for (QLabel* label : sound->findChildren<QLabel*>())
      if (label->isVisible() && label->text().startsWith(gui::Tr(QStringLiteral("PlayerEndsEarly")).section(QLatin1String("%@"), 0, 0)))
        return label;
    return nullptr;
  };
  EXPECT_EQ(note(), nullptr);
  sound->playEvent();
  ASSERT_TRUE(players::test::Advances(sound->player(), 300));
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(note() != nullptr, 20000);
  const QString stopped = sound->TimerBeginText()->text();
  EXPECT_TRUE(stopped == QLatin1String("00:00:01") || stopped == QLatin1String("00:00:02")) << stopped.toStdString();
  EXPECT_EQ(note()->text(), gui::Tr(QStringLiteral("PlayerEndsEarly")).replace(QStringLiteral("%@"), gui::LeftToRight(stopped)));
  EXPECT_GE(sound->videoSlider()->value(), 1000);
  EXPECT_TRUE(sound->isPlay());
  EXPECT_EQ(sound->playButtonImage(), QLatin1String("PlayBt"));
  // The service was rewound: Play plays from the start, and the note goes.
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(sound->player()->playbackState() == players::ServicePlayer::StoppedState, 15000);
  EXPECT_EQ(sound->player()->position(), 0);
  sound->playEvent();
  EXPECT_EQ(note(), nullptr);
  EXPECT_TRUE(players::test::Advances(sound->player(), 300));
  EXPECT_LT(sound->player()->position(), 1500);
}

INSTANTIATE_TEST_SUITE_P(Files, CutSoundPreview,
                         ::testing::Values(CutSound{"tone.m4a", "song.m4a"}, CutSound{"tone.flac", "song.flac"},
                                           // Quick Look, where the content says it is a sound
                                           CutSound{"tone.m4a", "voice.bin"}, CutSound{"tone.flac", "take.bin"}),
                         [](const auto& info) {
                           std::string n = std::string(info.param.foundAs);
                           n[n.find('.')] = '_';
                           return n;
                         });

// Quick Look's card names the kind of file in the interface language, with its format's
// extension: a damaged QuickTime movie found as clip.mkv is a video, bytes of no known
// type a file, a ZIP archive an archive, a program a program.
using QuickLookCard = test::PreviewWindowTest;

TEST_F(QuickLookCard, NamesTheKindInTheUsersLanguage) {
  const QString movie = m_dir.filePath(QStringLiteral("half.mov"));
  ASSERT_EQ(fixtures::MakeBrokenMedia(movie.toStdString(), fixtures::Breakage::MovieCutInHalf), "");
  const QString junk = m_dir.filePath(QStringLiteral("junk"));
  {
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int i = 0; i < 1024; ++i) f.write(QByteArray::fromHex("009c1377"));
  }
  const QString zip = m_dir.filePath(QStringLiteral("notes.zip"));
  ASSERT_EQ(fixtures::RunArgv({"/usr/bin/zip", "-q", "-j", zip.toStdString(), junk.toStdString()}), 0);
  const struct {
    QString made;
    const char* name;
    const char* kind;       // the word's key
    const char* extension;  // shown after it, if any
  } rows[] = {{movie, "clip.mkv", "QuickLookKindVideo", "QT"},
              {junk, "F000000007.xyz", "QuickLookKindFile", nullptr},
              {zip, "notes.sketch2", "QuickLookKindArchive", "ZIP"},
              {QStringLiteral("/bin/true"), "setup.run", "QuickLookKindProgram", nullptr}};
  for (const int64_t language : {kGerman, kJapanese, kEnglish}) {
    InterfaceLanguage shown(language);
    for (const auto& row : rows) {
      SCOPED_TRACE(NSLanguage::CodeOf(language).toStdString() + " " + row.name);
      auto* w = qobject_cast<NSPreViewWindow*>(Open(Found(row.made, QString::fromLatin1(row.name))));
      ASSERT_TRUE(w);
      NSPreView* view = w->QuickLookView();
      ASSERT_TRUE(QTest::qWaitFor([view] { return view->shown() == NSPreView::Shown::Card; }, 30000));
      const QString word = gui::Tr(QString::fromLatin1(row.kind));
      ASSERT_NE(word, QString::fromLatin1(row.kind)) << "the table lacks the word";
      const QString kind = view->CardView()->text().section(QLatin1Char('\n'), 1, 1).section(QStringLiteral(" · "), 1);
      if (row.extension)
        EXPECT_TRUE(kind.startsWith(word + QStringLiteral(" (")) && kind.contains(QString::fromLatin1(row.extension)))
            << kind.toStdString();
      else
        EXPECT_TRUE(kind == word || kind.startsWith(word + QStringLiteral(" ("))) << kind.toStdString();
      EXPECT_FALSE(kind.contains(QLatin1String("QuickTime")) || kind.contains(QLatin1String("video")))
          << kind.toStdString();
      m_windows.ClosePreView();
    }
  }
}

}  // namespace
}  // namespace tovrel
