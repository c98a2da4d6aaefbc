// Found sound and video files open their preview windows and play; a video name over
// sound only shows the failure; closing removes the temporary copy.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/MyExtensions.h"
#include "app/core/NSTools.h"
#include "app/kit/KitGui.h"
#include "app/preview/NSWindowPlaySound.h"
#include "app/preview/NSWindowPlayVideo.h"
#include "app/preview/PreviewWindows.h"
#include "app/preview/tests/players_media_support.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel {
namespace {

struct PlayCase {
  const char* made;  // the file sox or ffmpeg makes
  const char* name;  // the name it is found under
  bool plays;
};

class PlayPreview : public ::testing::TestWithParam<PlayCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.isValid() && m_dir.isValid());
    NSTools::shareInstance()->setHomePathForTesting(m_home.path());
  }
  void TearDown() override {
    m_windows.ClosePreView();
    NSTools::shareInstance()->setHomePathForTesting(QString());
  }
  // The made file as a carved record of a one-file image, found under `name`.
  NSFileDataPtr Found(const QString& path, const QString& name) {
    auto model = std::make_shared<NSDeepScanFileModel>();
    model->setVolumeName(path.toStdString());
    model->setOffset(0);
    model->setFileSize(uint64_t(QFileInfo(path).size()));
    model->setReadBlockSize(1 << 20);
    model->setScanBlockSize(512);
    model->setExtname(NSString::Suffix(name).mid(1).toStdString());
    auto file = NSFileData::CreateDeep(model, QStringLiteral("/carved"));
    file->setFileName(name);
    return file;
  }
  NSPreViewObject* Open(const NSFileDataPtr& file) {
    m_windows.PreviewEvent(file, nullptr);
    NSPreViewObject* w = m_windows.Current();
    if (!w) return nullptr;
    QSignalSpy spy(w, SIGNAL(previewShown()));
    return spy.wait(30000) ? w : nullptr;
  }
  static ::testing::AssertionResult Advances(QMediaPlayer* player) {
    QSignalSpy spy(player, &QMediaPlayer::positionChanged);
    while (player->position() <= 300)
      if (!spy.wait(10000)) return ::testing::AssertionFailure() << "position stays at " << player->position();
    return ::testing::AssertionSuccess();
  }
  QTemporaryDir m_home, m_dir;
  PreviewWindows m_windows;
};

TEST_P(PlayPreview, FoundFileOpensItsWindowAndPlays) {
  const PlayCase& c = GetParam();
  const QString made = players::test::MakeMediaFile(m_dir.path(), QString::fromLatin1(c.made));
  ASSERT_FALSE(made.isEmpty());
  NSPreViewObject* w = Open(Found(made, QString::fromLatin1(c.name)));
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->windowTitle().startsWith(QString::fromLatin1(c.name) + "("));
  if (auto* sound = qobject_cast<NSWindowPlaySound*>(w)) {
    ASSERT_TRUE(sound->PlayView());
    EXPECT_TRUE(sound->LoadingText()->isHidden());
    sound->PlayView()->playEvent();
    EXPECT_TRUE(Advances(sound->PlayView()->player()));
    return;
  }
  auto* video = qobject_cast<NSWindowPlayVideo*>(w);
  ASSERT_TRUE(video);
  const QString copy = video->FilePath();
  ASSERT_TRUE(QFile::exists(copy));
  EXPECT_TRUE(QFileInfo(copy).fileName().startsWith(QLatin1Char('.')));
  if (!c.plays) {
    EXPECT_EQ(video->PlayVideo(), nullptr);
    EXPECT_EQ(video->LoadingText()->text(), gui::Tr(QStringLiteral("FileIsNoExists")));
  } else {
    ASSERT_TRUE(video->PlayVideo());
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(video->PlayVideo()->playButton()->isEnabled(), 15000);
    video->PlayVideo()->PlayButtonEvent();
    EXPECT_TRUE(Advances(video->PlayVideo()->player()));
  }
  video->Clear();  // stops the player and deletes the copy
  EXPECT_EQ(video->PlayVideo(), nullptr);
  EXPECT_FALSE(QFile::exists(copy));
}

INSTANTIATE_TEST_SUITE_P(Found, PlayPreview,
                         ::testing::Values(PlayCase{"tone.wav", "F000000001.wav", true},
                                           PlayCase{"tone.mp3", "song.mp3", true},
                                           PlayCase{"tone.ogg", "song.ogg", true},
                                           PlayCase{"tone.flac", "song.flac", true},
                                           PlayCase{"tone.amr", "memo.amr", true},
                                           PlayCase{"clip.mp4", "clip.mp4", true},
                                           // Matroska found under a name of the video list
                                           PlayCase{"clip.mkv", "movie.mov", true},
                                           PlayCase{"voice.mkv", "clip.mov", false}),
                         [](const auto& info) { return std::string(info.param.name).replace(std::string(info.param.name).find('.'), 1, "_"); });

TEST_F(PlayPreview, UndecodableSoundAndClosingRemoveEverything) {
  const QString junk = m_dir.filePath(QStringLiteral("junk.bin"));
  QFile f(junk);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(8192, 'q'));
  f.close();
  auto* sound = qobject_cast<NSWindowPlaySound*>(Open(Found(junk, QStringLiteral("noise.mp3"))));
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->PlayView(), nullptr);
  EXPECT_EQ(sound->LoadingText()->text(), gui::Tr(QStringLiteral("FileIsNoExists")));
  // A video preview closed through the owner leaves no copy and no cache.
  const QString made = players::test::MakeMediaFile(m_dir.path(), QStringLiteral("clip.mp4"));
  auto* video = qobject_cast<NSWindowPlayVideo*>(Open(Found(made, QStringLiteral("clip.mp4"))));
  ASSERT_TRUE(video);
  const QString copy = video->FilePath();
  EXPECT_TRUE(QFile::exists(copy));
  m_windows.ClosePreView();
  EXPECT_FALSE(QFile::exists(copy));
  EXPECT_FALSE(QDir(m_home.path() + "/.Preview").exists());
}

}  // namespace
}  // namespace tovrel
