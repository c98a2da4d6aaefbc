// Found sound and video files open their preview windows and play; a video name over
// sound only shows the failure; closing removes the temporary copy.
#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <vector>

#include "ProcStatus.h"
#include "app/core/LoopTask.h"
#include "app/core/NSXPCThumbnails.h"
#include "app/core/MyExtensions.h"
#include "app/core/NSTools.h"
#include "app/kit/KitGui.h"
#include "app/preview/NSPreViewWindow.h"
#include "app/preview/NSWindowPlaySound.h"
#include "app/preview/SoundPlayView.h"
#include "app/preview/NSWindowPlayVideo.h"
#include "app/preview/PreviewWindows.h"
#include "app/preview/tests/players_media_support.h"
#include "engine/deepscan/NSFilePreview.h"
#include "platform/disks/DiskSource.h"
#include "tests/fixtures/LoopDevice.h"
#include "tests/fixtures/DeletedScan.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel {
namespace {

// A picture of the window as shown, into $TOVREL_SHOW_OUT when set (Xvfb runs).
void Shot(QWidget* window, const QString& name) {
  if (qEnvironmentVariable("TOVREL_SHOW_OUT").isEmpty()) return;
  window->repaint();
  QCoreApplication::processEvents();
  test::SaveShot(window, name);
}

struct PlayCase {
  const char* made;  // the file sox or ffmpeg makes
  const char* name;  // the name it is found under
  bool plays;
};

class PreviewFixture : public ::testing::Test {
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
  // Also: it plays in a service without root's rights, and nothing here decodes it.
  static ::testing::AssertionResult Advances(players::ServicePlayer* player) {
    QSignalSpy spy(player, &players::ServicePlayer::positionChanged);
    while (player->position() <= 300)
      if (!spy.wait(10000)) return ::testing::AssertionFailure() << "position stays at " << player->position();
    if (const std::string kept = fixtures::RightsKept(player->servicePid()); !kept.empty())
      return ::testing::AssertionFailure() << "the player service kept " << kept;
    if (const auto loaded = fixtures::LoadedMediaLibraries(); !loaded.empty())
      return ::testing::AssertionFailure() << "media libraries loaded here: " << *loaded.begin();
    return ::testing::AssertionSuccess();
  }
  // The video's view draws a picture of the clip (the test pattern, not black).
  static ::testing::AssertionResult ShowsPicture(players::XSMediaPlayer* video) {
    players::VideoFrameView* view = video->videoView();
    if (!view) return ::testing::AssertionFailure() << "no view";
    if (!QTest::qWaitFor([view] { return !view->frame().isNull(); }, 10000))
      return ::testing::AssertionFailure() << "no picture";
    const QImage shown = view->grab().toImage();
    const QRgb middle = shown.pixel(shown.width() / 2, shown.height() / 2);
    if (qRed(middle) + qGreen(middle) + qBlue(middle) == 0) return ::testing::AssertionFailure() << "black";
    return ::testing::AssertionSuccess();
  }
  QTemporaryDir m_home, m_dir;
  PreviewWindows m_windows;
};

class PlayPreview : public PreviewFixture, public ::testing::WithParamInterface<PlayCase> {};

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
    EXPECT_TRUE(ShowsPicture(video->PlayVideo()));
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

// Without its player service no window plays anything: each says the service failed.
TEST_F(PlayPreview, WithoutThePlayerServiceEachWindowSaysSo) {
  const QString failed = NSPreViewObject::PictureFailureText(int(NSXPCThumbnails::PictureFailure::ServiceUnavailable));
  players::ServicePlayer::setServiceFolder("/nonexistent");
  struct Restore {
    ~Restore() { players::ServicePlayer::setServiceFolder(TOVREL_BIN_DIR); }
  } restore;
  const struct {
    const char* made;
    const char* name;
  } rows[] = {{"clip.mp4", "clip.mp4"}, {"tone.mp3", "song.mp3"}, {"clip.mkv", "clip.mkv"}};
  for (const auto& row : rows) {
    const QString made = players::test::MakeMediaFile(m_dir.path(), QString::fromLatin1(row.made));
    ASSERT_FALSE(made.isEmpty());
    NSPreViewObject* w = Open(Found(made, QString::fromLatin1(row.name)));
    ASSERT_TRUE(w) << row.name;
    if (auto* video = qobject_cast<NSWindowPlayVideo*>(w)) {
      EXPECT_EQ(video->PlayVideo(), nullptr);
      EXPECT_EQ(video->LoadingText()->text(), failed) << row.name;
    } else if (auto* sound = qobject_cast<NSWindowPlaySound*>(w)) {
      EXPECT_EQ(sound->PlayView(), nullptr);
      EXPECT_EQ(sound->LoadingText()->text(), failed) << row.name;
    } else {
      auto* window = qobject_cast<NSPreViewWindow*>(w);
      ASSERT_TRUE(window) << row.name;
      EXPECT_EQ(window->QuickLookView()->shown(), NSPreView::Shown::Card);
      EXPECT_TRUE(window->QuickLookView()->CardView()->text().endsWith(QLatin1Char('\n') + failed)) << row.name;
    }
    m_windows.ClosePreView();
  }
  EXPECT_EQ(fixtures::LoadedMediaLibraries(), std::set<std::string>());
}

// A camera-sized video, larger than any preview held in memory: its copy goes to the
// preview cache whole, the label shows each percentage as it rises, and it plays.
class LargeVideo : public PreviewFixture {
 protected:
  static void SetUpTestSuite() {
    s_dir = new QTemporaryDir();
    s_made = players::test::MakeLargeVideo(s_dir->path(), QStringLiteral("camera.mov"));
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    PreviewFixture::SetUp();
    ASSERT_FALSE(s_made.isEmpty());
    ASSERT_GT(QFileInfo(s_made).size(), qint64(NSFilePreview::kMaxPreviewBytes) + 40'000'000);
  }
  // Opens the video window for the made movie; the percentages it shows, with the label
  // text at each, are gathered in `percents` and `texts`.
  NSWindowPlayVideo* OpenLarge() {
    m_windows.PreviewEvent(Found(s_made, QStringLiteral("MVI_0042.mov")), nullptr);
    auto* video = qobject_cast<NSWindowPlayVideo*>(m_windows.Current());
    if (!video) return nullptr;
    QObject::connect(video, &NSPreViewObject::temporaryCopyProgressed, video, [this, video](int percent) {
      percents.push_back(percent);
      texts.push_back(video->LoadingText()->text());
      if (percents.size() == 2) Shot(video, QStringLiteral("video-large-copying"));
    });
    return video;
  }
  std::vector<int> percents;
  QStringList texts;
  static QTemporaryDir* s_dir;
  static QString s_made;
};
QTemporaryDir* LargeVideo::s_dir = nullptr;
QString LargeVideo::s_made;

TEST_F(LargeVideo, CopiesWithRisingPercentageAndPlays) {
  NSWindowPlayVideo* video = OpenLarge();
  ASSERT_TRUE(video);
  QSignalSpy shown(video, SIGNAL(previewShown()));
  ASSERT_TRUE(shown.wait(180000));
  // A carved file is read a reader window (tens of megabytes) at a time.
  ASSERT_GE(percents.size(), 3u);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()) &&
              std::adjacent_find(percents.begin(), percents.end()) == percents.end());
  EXPECT_LT(percents.front(), 10);
  EXPECT_EQ(percents.back(), 100);
  for (size_t i = 0; i < percents.size(); ++i)
    EXPECT_EQ(texts[qsizetype(i)], QStringLiteral("%1 %2%").arg(gui::Tr(QStringLiteral("Loading"))).arg(percents[i]));
  const QString copy = video->FilePath();
  EXPECT_EQ(QFileInfo(copy).size(), QFileInfo(s_made).size());
  ASSERT_TRUE(video->PlayVideo()) << video->LoadingText()->text().toStdString();
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(video->PlayVideo()->playButton()->isEnabled(), 15000);
  video->PlayVideo()->PlayButtonEvent();
  EXPECT_TRUE(Advances(video->PlayVideo()->player()));
  EXPECT_TRUE(ShowsPicture(video->PlayVideo()));
  Shot(video, QStringLiteral("video-large-playing"));
  m_windows.ClosePreView();
  EXPECT_FALSE(QFile::exists(copy));
  EXPECT_FALSE(QDir(m_home.path() + "/.Preview").exists());
}

TEST_F(LargeVideo, StoppedCopyRemovesWhatItWrote) {
  NSWindowPlayVideo* video = OpenLarge();
  ASSERT_TRUE(video);
  // The window asks the running copy to stop, as closing it does; the worker ends at its
  // next window and removes the part it wrote.
  video->StopTemporaryCopy();
  QSignalSpy shown(video, SIGNAL(previewShown()));
  ASSERT_TRUE(shown.wait(60000));
  EXPECT_TRUE(percents.empty() || percents.back() < 100);
  EXPECT_EQ(video->PlayVideo(), nullptr);
  EXPECT_FALSE(QFile::exists(video->FilePath()));
  EXPECT_EQ(video->LoadingText()->text(), gui::Tr(QStringLiteral("FileIsNoExists")));
}

// A long copy runs on a thread of its own: with the shared pool cut to one thread, a task
// queued there while the copy runs (as the autosave is) runs before the copy ends.
TEST_F(LargeVideo, CopyLeavesTheSharedPoolToOtherWork) {
  QThreadPool* pool = QThreadPool::globalInstance();
  const int threads = pool->maxThreadCount();
  pool->setMaxThreadCount(1);
  NSWindowPlayVideo* video = OpenLarge();
  ASSERT_TRUE(video);
  QSignalSpy progressed(video, &NSPreViewObject::temporaryCopyProgressed);
  ASSERT_TRUE(progressed.wait(60000));
  const QString copy = video->FilePath();
  std::atomic<int> ranDuringCopy{-1};
  StartOnThreadPool([&ranDuringCopy, copy] { ranDuringCopy = QFile::exists(copy) ? 0 : 1; });
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(ranDuringCopy != -1, 180000);
  EXPECT_EQ(ranDuringCopy, 1) << "the task waited for the copy to end";
  QSignalSpy shown(video, SIGNAL(previewShown()));
  if (video->LoadAnimation()->isVisible()) EXPECT_TRUE(shown.wait(180000));
  pool->setMaxThreadCount(threads);
}

// A deleted video on a FAT32 volume made by mkfs.vfat and mtools: closing its preview at
// about 10 % of its copy stops the copy at its next piece, what it wrote is removed, and
// the preview folder is left empty.
class DeletedVideo : public PreviewFixture {};

TEST_F(DeletedVideo, ClosingThePreviewStopsItsCopy) {
  const std::string dir = m_dir.path().toStdString(), image = dir + "/fat32.img", clip = dir + "/clip.bin";
  constexpr uint64_t kSize = 160ull << 20;
  const std::string make = "truncate -s 256M " + image + " && mkfs.vfat -F 32 " + image + " >/dev/null && head -c " +
                           std::to_string(kSize) + " /dev/urandom > " + clip + " && mcopy -i " + image + " " + clip +
                           " ::/clip.mp4 && mdel -i " + image + " ::/clip.mp4 && rm " + clip;
  ASSERT_EQ(std::system(make.c_str()), 0);
  // A disk is a kernel device: the image is attached to a loop device.
  const fixtures::LoopDevice loop(image);
  if (loop.path().empty()) GTEST_SKIP() << "needs root and a free loop device";
  const std::string root = "/Volumes/Tovrel/";
  NSDeletedFileModelPtr record;
  for (const auto& f : test::ScanDeletedFiles(loop.path(), "msdos", "MS-DOS (FAT32)", root, root))
    if (f->FileSize() == kSize) record = f;
  ASSERT_TRUE(record);
  auto description = disks::FakeDiskSource::Volume(loop.path().substr(5), kSize * 2, "msdos", "MS-DOS (FAT32)");
  description["DAVolumePath"] = std::string("/Volumes/Tovrel");
  const NSDiskModelPtr disk = NSDiskModel::Create(description);
  ASSERT_TRUE(disk);
  const NSFileDataPtr file = NSFileData::CreateDelete(record);
  ASSERT_EQ(PreviewKindOf(file->FileName()), PreviewKind::Video);
  m_windows.PreviewEvent(file, disk);
  auto* video = qobject_cast<NSWindowPlayVideo*>(m_windows.Current());
  ASSERT_TRUE(video);
  bool closed = false;
  QObject::connect(video, &NSPreViewObject::temporaryCopyProgressed, video, [&](int percent) {
    if (percent < 10 || closed) return;
    closed = true;
    QTimer::singleShot(0, &m_windows, [this] { m_windows.ClosePreView(); });
  });
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(closed && NSPreViewObject::RunningCopies() == 0, 120000);
  EXPECT_GT(NSPreViewObject::LastCopyWritten(), 0u);
  EXPECT_LT(NSPreViewObject::LastCopyWritten(), kSize) << "the copy ran to its end";
  const QDir cache(m_home.path() + "/.Preview");
  EXPECT_TRUE(!cache.exists() || cache.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// Sound and video of the containers no preview list names open in the Quick Look window
// and play there when the installed back-end decodes them; otherwise the file card shows.
struct QuickLookCase {
  const char* name;  // made, and found under this name
  NSPreView::Shown shown;
};

class QuickLookMedia : public PreviewFixture, public ::testing::WithParamInterface<QuickLookCase> {};

TEST_P(QuickLookMedia, PlaysOrShowsTheCard) {
  const QuickLookCase& c = GetParam();
  const QString made = players::test::MakeContainerFile(m_dir.path(), QString::fromLatin1(c.name));
  ASSERT_FALSE(made.isEmpty());
  auto* window = qobject_cast<NSPreViewWindow*>(Open(Found(made, QString::fromLatin1(c.name))));
  ASSERT_TRUE(window);
  NSPreView* view = window->QuickLookView();
  ASSERT_TRUE(view);
  ASSERT_EQ(view->shown(), c.shown);
  EXPECT_EQ(window->LoadText()->text(), QApplication::applicationName());
  players::ServicePlayer* player = nullptr;
  if (c.shown == NSPreView::Shown::Video) {
    ASSERT_TRUE(view->VideoPlayer());
    EXPECT_TRUE(view->VideoPlayer()->isVisible());
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(view->VideoPlayer()->playButton()->isEnabled(), 15000);
    view->VideoPlayer()->PlayButtonEvent();
    player = view->VideoPlayer()->player();
    EXPECT_TRUE(ShowsPicture(view->VideoPlayer()));
  } else if (c.shown == NSPreView::Shown::Sound) {
    ASSERT_TRUE(view->SoundPlayer());
    EXPECT_TRUE(view->SoundPlayer()->isVisible());
    view->SoundPlayer()->playEvent();
    player = view->SoundPlayer()->player();
  } else {
    EXPECT_TRUE(view->CardView()->isVisible());
    EXPECT_TRUE(view->CardView()->text().startsWith(QString::fromLatin1(c.name) + "\n"));
    EXPECT_TRUE(view->CardView()->text().contains(NSString::byte(uint64_t(QFileInfo(made).size()))));
    EXPECT_FALSE(view->HexView()->toPlainText().isEmpty());
  }
  if (player) EXPECT_TRUE(Advances(player));
  Shot(window, QStringLiteral("quicklook-") + QString::fromLatin1(c.name).replace(QLatin1Char('.'), QLatin1Char('-')));
  // Closing stops the player and removes the copy.
  const QString copy = window->FilePath();
  EXPECT_TRUE(QFile::exists(copy));
  m_windows.ClosePreView();
  EXPECT_FALSE(QFile::exists(copy));
}

using Shown = NSPreView::Shown;
INSTANTIATE_TEST_SUITE_P(Containers, QuickLookMedia,
                         ::testing::Values(QuickLookCase{"clip.avi", Shown::Video}, QuickLookCase{"clip.mkv", Shown::Video},
                                           QuickLookCase{"clip.webm", Shown::Video},
                                           // The ASF, MPEG program and transport stream readers
                                           // are in GStreamer packages setup does not install.
                                           QuickLookCase{"clip.wmv", Shown::Card},
                                           QuickLookCase{"clip.mpg", Shown::Card},
                                           QuickLookCase{"clip.ts", Shown::Card},
                                           QuickLookCase{"clip.m2ts", Shown::Card},
                                           QuickLookCase{"tone.opus", Shown::Sound}),
                         [](const auto& info) { return std::string(info.param.name).replace(std::string(info.param.name).find('.'), 1, "_"); });

// A preview cache on a file system without room for the copy: nothing is written and
// the window says why.
TEST_F(PlayPreview, CopyThatDoesNotFitIsRefusedWithItsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  ASSERT_EQ(::mount("tmpfs", m_home.path().toLocal8Bit().constData(), "tmpfs", 0, "size=256k,mode=0755"), 0);
  struct Unmount {
    QString path;
    ~Unmount() { ::umount2(path.toLocal8Bit().constData(), MNT_DETACH); }
  } unmount{m_home.path()};
  const QString junk = m_dir.filePath(QStringLiteral("film.bin"));
  QFile f(junk);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(1 << 20, 'v'));
  f.close();
  auto* video = qobject_cast<NSWindowPlayVideo*>(Open(Found(junk, QStringLiteral("film.mp4"))));
  ASSERT_TRUE(video);
  EXPECT_EQ(video->LoadingText()->text(), NSPreViewObject::NoSpaceText());
  EXPECT_NE(NSPreViewObject::NoSpaceText(), gui::Tr(QStringLiteral("FileIsNoExists")));
  EXPECT_EQ(video->PlayVideo(), nullptr);
  EXPECT_TRUE(video->FilePath().isEmpty() || !QFile::exists(video->FilePath()));
  m_windows.ClosePreView();
}

}  // namespace
}  // namespace tovrel
