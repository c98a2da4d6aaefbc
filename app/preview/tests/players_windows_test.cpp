// Found sound and video files open their preview windows and play; a video name over
// sound only shows the failure; closing removes the temporary copy.
#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <optional>
#include <vector>

#include "ProcStatus.h"
#include "app/core/MyExtensions.h"
#include "app/core/NSTools.h"
#include "app/core/NSXPCThumbnails.h"
#include "app/kit/KitGui.h"
#include "app/preview/tests/preview_fixture.h"
#include "app/preview/NSPreViewWindow.h"
#include "app/preview/NSWindowPlaySound.h"
#include "app/preview/NSWindowPlayVideo.h"
#include "app/preview/PlayerTexts.h"
#include "app/preview/PreviewWindows.h"
#include "app/preview/SoundPlayView.h"
#include "app/preview/tests/players_media_support.h"
#include "engine/deepscan/NSFilePreview.h"
#include "engine/volumes/NSFileRecovery.h"
#include "platform/tasks/LoopTask.h"
#include "platform/disks/DiskSource.h"
#include "services/player/PlayerProtocol.h"
#include "tests/fixtures/BrokenMedia.h"
#include "tests/fixtures/DeletedScan.h"
#include "tests/fixtures/LoopDevice.h"
#include "tests/fixtures/QtTestApplication.h"
#include "tests/fixtures/SlowFile.h"
#include "tests/fixtures/Steps.h"
#include "tests/fixtures/TestUser.h"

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

void PrintTo(const PlayCase& c, std::ostream* out) { *out << c.name; }

class PreviewFixture : public test::PreviewWindowTest {
 protected:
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
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(copy).path())) << "the copy's private folder stays";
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
  // A sound cannot be played; why follows, in the interface language.
  EXPECT_EQ(sound->LoadingText()->text(),
            gui::Tr(QStringLiteral("FileCannotPlay")) + QLatin1Char(' ') + gui::Tr(QStringLiteral("PlayerReasonFormat")));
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
      // A sound cannot be played.
      EXPECT_EQ(sound->PlayView(), nullptr);
      EXPECT_EQ(sound->LoadingText()->text(), gui::Tr(QStringLiteral("FileCannotPlay")) + QLatin1Char(' ') +
                                                  gui::Tr(QStringLiteral("PreviewServiceFailed")))
          << row.name;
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
  NSWindowPlayVideo* OpenLarge(const QString& path = s_made) {
    m_windows.PreviewEvent(Found(path, QStringLiteral("MVI_0042.mov")), nullptr);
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
  // A carved file is read a piece (a quarter of a megabyte) at a time.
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
// queued there while the copy runs (as the autosave is) runs before the copy ends. The
// source holds the copy halfway until the task has run.
TEST_F(LargeVideo, CopyLeavesTheSharedPoolToOtherWork) {
  fixtures::SlowFile source(s_made.toStdString(), uint64_t(1) << 34);
  if (!fixtures::Report(source.outcome())) return;
  const uint64_t half = uint64_t(QFileInfo(s_made).size()) / 2;
  source.HoldFrom(half);
  QThreadPool* pool = QThreadPool::globalInstance();
  const int threads = pool->maxThreadCount();
  pool->setMaxThreadCount(1);
  NSWindowPlayVideo* video = OpenLarge(QString::fromStdString(source.path()));
  ASSERT_TRUE(video);
  ASSERT_TRUE(source.WaitForBytes(half));
  const QString copy = video->FilePath();
  std::atomic<int> ranDuringCopy{-1};
  StartOnThreadPool([&ranDuringCopy, copy] { ranDuringCopy = QFile::exists(copy) ? 0 : 1; });
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(ranDuringCopy != -1, 180000);
  EXPECT_EQ(ranDuringCopy, 1) << "the task waited for the copy to end";
  QSignalSpy shown(video, SIGNAL(previewShown()));
  source.Release();
  if (video->LoadAnimation()->isVisible()) {
    EXPECT_TRUE(shown.wait(180000));
  }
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
  if (!fixtures::Report(loop.outcome())) return;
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

// A video on a source read at 1 MiB a second (an image served through FUSE), carved or
// deleted from a FAT32 volume made by mkfs.vfat and mtools: once Clear() has returned,
// the source is read for at most the piece the copy was reading (a quarter of a second
// at that pace), and nothing of the copy is left.
struct SlowCase {
  const char* name;
  bool deleted;
};

void PrintTo(const SlowCase& c, std::ostream* out) { *out << c.name; }

class SlowSource : public PreviewFixture, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowSource, ClearStopsReadingTheSource) {
  constexpr uint64_t kSize = 4 << 20;
  const std::string dir = m_dir.path().toStdString(), clip = dir + "/clip.bin";
  const std::string image = GetParam().deleted ? dir + "/fat32.img" : clip;
  std::string make = "head -c " + std::to_string(kSize) + " /dev/urandom > " + clip;
  if (GetParam().deleted)
    make += " && truncate -s 40M " + image + " && mkfs.vfat -F 32 -s 1 " + image + " >/dev/null && mcopy -i " +
            image + " " + clip + " ::/clip.mp4 && mdel -i " + image + " ::/clip.mp4";
  ASSERT_EQ(std::system(make.c_str()), 0);
  NSFileDataPtr file;
  NSDiskModelPtr disk;
  fixtures::SlowFile slow(image, 1 << 20);
  if (!fixtures::Report(slow.outcome())) return;
  std::optional<fixtures::LoopDevice> loop;
  if (GetParam().deleted) {
    // Scanned at full speed; the preview reads the volume through the slow source, as a
    // disk: a loop device without read-ahead, so that it reads only what is asked of it.
    const std::string root = "/Volumes/Tovrel/";
    for (const auto& f : test::ScanDeletedFiles(image, "msdos", "MS-DOS (FAT32)", root, root))
      if (f->FileSize() == kSize) file = NSFileData::CreateDelete(f);
    ASSERT_TRUE(file);
    loop.emplace(slow.path());
    if (!fixtures::Report(loop->outcome())) return;
    const int device = ::open(loop->path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(device, 0);
    EXPECT_EQ(::ioctl(device, BLKRASET, 0UL), 0);
    ::close(device);
    auto description = disks::FakeDiskSource::Volume(loop->path().substr(5), 40 << 20, "msdos", "MS-DOS (FAT32)");
    description["DAVolumePath"] = std::string("/Volumes/Tovrel");
    disk = NSDiskModel::Create(description);
    ASSERT_TRUE(disk);
  } else {
    file = Found(QString::fromStdString(slow.path()), QStringLiteral("clip.mp4"));
  }
  // The file's bytes in the source (where a loop device's other readers do not look).
  uint64_t from = 0;
  if (GetParam().deleted) {
    QFile clipFile(QString::fromStdString(clip)), imageFile(QString::fromStdString(image));
    ASSERT_TRUE(clipFile.open(QIODevice::ReadOnly) && imageFile.open(QIODevice::ReadOnly));
    const qsizetype at = imageFile.readAll().indexOf(clipFile.read(4096));
    ASSERT_GE(at, 0);
    from = uint64_t(at);
  }
  const auto asked = [&] { return slow.bytesAsked(from, from + kSize); };
  m_windows.PreviewEvent(file, disk);
  auto* video = qobject_cast<NSWindowPlayVideo*>(m_windows.Current());
  ASSERT_TRUE(video);
  // Well into the copy: a deleted file's copy tells its progress by the cluster, a
  // carved one's only once a read has ended.
  int percent = 0;
  QObject::connect(video, &NSPreViewObject::temporaryCopyProgressed, video, [&](int p) { percent = p; });
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(asked() >= (512u << 10) && (!GetParam().deleted || percent >= 10), 120000);
  video->Clear();
  const uint64_t askedAtClear = asked();
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(NSPreViewObject::RunningCopies() == 0, 120000);
  EXPECT_LE(asked() - askedAtClear, kCopyPieceBytes) << "read after Clear() returned";
  EXPECT_LT(NSPreViewObject::LastCopyWritten(), kSize) << "the copy ran to its end";
  QStringList left;
  for (QDirIterator it(m_home.path() + "/.Preview", QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
       it.hasNext();)
    left << it.next();
  EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
  const uint64_t afterCopy = asked();
  m_windows.ClosePreView();
  EXPECT_EQ(asked(), afterCopy);
}

INSTANTIATE_TEST_SUITE_P(Videos, SlowSource,
                         ::testing::Values(SlowCase{"Carved", false}, SlowCase{"DeletedFAT32", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The console user swaps the private folder of a finished copy for a link to a folder
// only root may enter, which holds a video under the copy's name, before the window
// opens the copy. Nothing there is opened: a folder emptied first leaves the preview
// failed; one moved away still holds the copy, which plays from where it was made.
struct SwapCase {
  const char* name;  // found under this name: the video window, or Quick Look
  bool moved;        // the folder moved away (else its copy removed and it deleted)
};

void PrintTo(const SwapCase& c, std::ostream* out) { *out << c.name; }

class CopyFolderSwap : public PreviewFixture, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(CopyFolderSwap, NothingBehindTheLinkIsOpened) {
  const SwapCase& c = GetParam();
  fixtures::TestUser person("swap");
  if (!fixtures::Report(person.outcome())) return;
  ASSERT_EQ(::chown(m_home.path().toLocal8Bit().constData(), person.uid(), person.gid()), 0);
  ASSERT_EQ(NSTools::shareInstance()->ConsoleUser().uid, person.uid());
  const QString name = QString::fromLatin1(c.name);
  const QString made = players::test::MakeMediaFile(m_dir.path(), QStringLiteral("clip.mp4"));
  ASSERT_FALSE(made.isEmpty());
  // Root's folder (0700 in a root-owned 0700 place) with a playable video, 0600, named
  // as the copy is.
  QTemporaryDir rootPlace;
  const QString vault = rootPlace.filePath(QStringLiteral("vault")), secret = vault + "/." + name;
  ASSERT_TRUE(QDir().mkdir(vault) && QFile::copy(made, secret));
  ASSERT_EQ(::chmod(vault.toLocal8Bit().constData(), 0700) | ::chmod(secret.toLocal8Bit().constData(), 0600), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, vault.toLocal8Bit().constData(), IN_OPEN | IN_ACCESS), 0);

  m_windows.PreviewEvent(Found(made, name), nullptr);
  NSPreViewObject* w = m_windows.Current();
  ASSERT_TRUE(w);
  // The copy ends on its own thread; the window opens it on a later turn of the event
  // loop, which does not run until the folder is swapped.
  for (int turn = 0; NSPreViewObject::RunningCopies() != 0 && turn < 60000; ++turn) ::usleep(1000);
  ASSERT_EQ(NSPreViewObject::RunningCopies(), 0);
  const QString copy = w->TemporaryCopyPath(), folder = QFileInfo(copy).path();
  ASSERT_TRUE(QFileInfo(copy).isFile());
  if (c.moved) {
    ASSERT_TRUE(QDir().rename(folder, folder + ".away"));
  } else {
    ASSERT_TRUE(QFile::remove(copy) && QDir().rmdir(folder));
  }
  ASSERT_TRUE(QFile::link(vault, folder));
  QSignalSpy shown(w, SIGNAL(previewShown()));
  ASSERT_TRUE(shown.wait(30000));

  char events[4096];
  EXPECT_LE(::read(watch, events, sizeof events), 0) << "the file behind the link was opened";
  ::close(watch);
  auto* video = qobject_cast<NSWindowPlayVideo*>(w);
  auto* quickLook = qobject_cast<NSPreViewWindow*>(w);
  ASSERT_TRUE(video || quickLook);
  if (video && c.moved) {
    EXPECT_TRUE(video->PlayVideo());
  } else if (video) {
    EXPECT_EQ(video->PlayVideo(), nullptr);
    EXPECT_EQ(video->LoadingText()->text(), gui::Tr(QStringLiteral("FileIsNoExists")));
  } else if (c.moved) {
    EXPECT_EQ(quickLook->QuickLookView()->shown(), NSPreView::Shown::Video);
  } else {
    EXPECT_EQ(quickLook->QuickLookView()->shown(), NSPreView::Shown::Nothing);
    EXPECT_EQ(quickLook->LoadText()->text(), NSPreViewWindow::FailureText());
  }
  // Closing removes the user's cache, the link itself included, and nothing of root's.
  m_windows.ClosePreView();
  EXPECT_FALSE(QFileInfo::exists(m_home.path() + "/.Preview"));
  EXPECT_TRUE(QFileInfo(secret).isFile());
  QFile kept(secret), original(made);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), original.readAll());
}

INSTANTIATE_TEST_SUITE_P(Windows, CopyFolderSwap,
                         ::testing::Values(SwapCase{"clip.mp4", false}, SwapCase{"clip.mp4", true},
                                           SwapCase{"clip.mkv", false}, SwapCase{"clip.mkv", true}),
                         [](const auto& info) {
                           return std::string(info.param.name).substr(5) + (info.param.moved ? "_Moved" : "_Emptied");
                         });

// Sound and video of the containers no preview list names open in the Quick Look window
// and play there when the installed back-end decodes them; otherwise the file card shows.
struct QuickLookCase {
  const char* name;  // made, and found under this name
  NSPreView::Shown shown;
};

void PrintTo(const QuickLookCase& c, std::ostream* out) { *out << c.name; }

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
  // The application's name stands above the card and the sound player, never in a
  // video's picture.
  EXPECT_EQ(window->LoadText()->isVisible(), c.shown != NSPreView::Shown::Video);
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
  if (player) {
    EXPECT_TRUE(Advances(player));
  }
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

// A broken file says why it cannot be shown, in the window its name opens: the failure
// sentence (a sound's "cannot be played") with the kind of failure in the interface
// language (the video and sound windows' label, the Quick Look window's file card).
TEST_F(PlayPreview, ABrokenFileSaysWhy) {
  using fixtures::Breakage;
  const struct {
    const char* made;  // see MakeBrokenMedia
    Breakage how;
    const char* name;  // found under
    const char* why;   // the reason's key
  } rows[] = {
      {"codec.mov", Breakage::UnknownCodec, "MVI_0001.mov", "PlayerReasonFormat"},
      {"half.mov", Breakage::MovieCutInHalf, "MVI_0002.mov", "PlayerReasonDamaged"},
      {"cut.mp4", Breakage::CutBeforeMovie, "clip.mp4", "PlayerReasonDamaged"},
      {"tone.m4a", Breakage::UnknownCodec, "song.m4a", "PlayerReasonFormat"},
      {"tone.m4a", Breakage::CutBeforeMovie, "voice.m4a", "PlayerReasonDamaged"},
      {"half.mov", Breakage::MovieCutInHalf, "film.mkv", "PlayerReasonDamaged"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString made = m_dir.filePath(QString::fromLatin1(row.made));
    ASSERT_EQ(fixtures::MakeBrokenMedia(made.toStdString(), row.how), "");
    NSPreViewObject* w = Open(Found(made, QString::fromLatin1(row.name)));
    ASSERT_TRUE(w);
    QString shown;
    QString sentence = gui::Tr(QStringLiteral("FileIsNoExists"));
    if (auto* video = qobject_cast<NSWindowPlayVideo*>(w)) {
      EXPECT_EQ(video->PlayVideo(), nullptr);
      EXPECT_TRUE(video->LoadingText()->isVisible());
      shown = video->LoadingText()->text();
    } else if (auto* sound = qobject_cast<NSWindowPlaySound*>(w)) {
      EXPECT_EQ(sound->PlayView(), nullptr);
      EXPECT_TRUE(sound->LoadingText()->isVisible());
      shown = sound->LoadingText()->text();
      sentence = gui::Tr(QStringLiteral("FileCannotPlay"));
    } else {
      auto* window = qobject_cast<NSPreViewWindow*>(w);
      ASSERT_TRUE(window);
      ASSERT_EQ(window->QuickLookView()->shown(), NSPreView::Shown::Card);
      shown = window->QuickLookView()->CardView()->text().section(QLatin1Char('\n'), -1);
    }
    EXPECT_EQ(shown, sentence + QLatin1Char(' ') + gui::Tr(QString::fromLatin1(row.why)));
    Shot(w, QStringLiteral("broken-") + QString::fromLatin1(row.name).replace(QLatin1Char('.'), QLatin1Char('-')));
    m_windows.ClosePreView();
  }
}

// A video whose data ends at 40 % of the file plays to there and stops: the last picture
// stays, the seek bar and the time keep where it stopped, a note says that the file ends
// early, and Play plays it again from the start. In the video window and in Quick Look.
TEST_F(PlayPreview, AVideoThatEndsEarlySaysSoWhereItStopped) {
  const QString made = m_dir.filePath(QStringLiteral("short.mp4"));
  ASSERT_EQ(fixtures::MakeBrokenMedia(made.toStdString(), fixtures::Breakage::DataCutShort), "");
  for (const char* name : {"clip.mp4", "clip.mkv"}) {
    SCOPED_TRACE(name);
    NSPreViewObject* w = Open(Found(made, QString::fromLatin1(name)));
    ASSERT_TRUE(w);
    auto* quickLook = qobject_cast<NSPreViewWindow*>(w);
    auto* window = qobject_cast<NSWindowPlayVideo*>(w);
    ASSERT_EQ(bool(quickLook), QString::fromLatin1(name).endsWith(QLatin1String(".mkv")));
    players::XSMediaPlayer* video = quickLook ? quickLook->QuickLookView()->VideoPlayer() : window->PlayVideo();
    ASSERT_TRUE(video);
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(video->playButton()->isEnabled(), 15000);
    EXPECT_EQ(video->TimeTextField()->text(), QLatin1String("00:00/00:05"));
    EXPECT_TRUE(video->endNote()->isHidden());
    video->PlayButtonEvent();
    ASSERT_TRUE(Advances(video->player()));
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(video->endNote()->isVisible(), 20000);
    const int stopped = video->videoSlider()->value();
    EXPECT_GE(stopped, 1);
    EXPECT_LE(stopped, 3);
    EXPECT_EQ(video->TimeTextField()->text(), players::VideoTimeText(stopped) + QLatin1String("/00:05"));
    EXPECT_EQ(video->endNote()->text(), players::EndsEarlyText(stopped));
    EXPECT_TRUE(video->endNote()->text().contains(players::VideoTimeText(stopped)));
    EXPECT_NE(video->endNote()->text(), QLatin1String("PlayerEndsEarly"));
    EXPECT_EQ(video->playState(), players::XSMediaPlayer::AtStart);
    EXPECT_EQ(video->playButtonImage(), QLatin1String("PlayBt"));
    ASSERT_TRUE(ShowsPicture(video));
    const QImage last = video->videoView()->frame();
    // The service takes the rewind: its player stops, loaded, at the start.
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(video->player()->mediaStatus() == players::ServicePlayer::LoadedMedia, 15000);
    // The view resized asks the service for its picture again, at the new size: one that
    // comes now is of where it was rewound to, and is not shown.
    QSignalSpy pictures(video->player(), &players::ServicePlayer::frameChanged);
    video->resize(video->size() - QSize(40, 40));
    (void)pictures.wait(1500);
    // The last picture stays, and the bar still reads where it stopped.
    EXPECT_TRUE(ShowsPicture(video));
    EXPECT_TRUE(video->videoView()->frame() == last) << "the picture where it stopped was replaced";
    Shot(w, QStringLiteral("ends-early-") + QString::fromLatin1(name).section(QLatin1Char('.'), 1));
    EXPECT_EQ(video->player()->position(), 0);
    EXPECT_EQ(video->player()->playbackState(), players::ServicePlayer::StoppedState);
    EXPECT_EQ(video->videoSlider()->value(), stopped);
    EXPECT_EQ(video->TimeTextField()->text(), players::VideoTimeText(stopped) + QLatin1String("/00:05"));
    EXPECT_TRUE(video->endNote()->isVisible());
    video->PlayButtonEvent();
    EXPECT_TRUE(video->endNote()->isHidden());
    EXPECT_EQ(video->playState(), players::XSMediaPlayer::Playing);
    EXPECT_TRUE(Advances(video->player()));
    m_windows.ClosePreView();
  }
}

// A video that fails while it plays says so: the Quick Look window's file card, which
// takes the player's place, and the video window's label name the failure (here the
// player service ended).
TEST_F(PlayPreview, AVideoThatFailsWhilePlayingSaysSo) {
  const QString failed =
      gui::Tr(QStringLiteral("FileIsNoExists")) + QLatin1Char(' ') + gui::Tr(QStringLiteral("PreviewServiceEnded"));
  for (const char* name : {"clip.mkv", "clip.mp4"}) {
    SCOPED_TRACE(name);
    const QString made = QString::fromLatin1(name) == QLatin1String("clip.mkv")
                             ? players::test::MakeContainerFile(m_dir.path(), QString::fromLatin1(name))
                             : players::test::MakeMediaFile(m_dir.path(), QString::fromLatin1(name));
    ASSERT_FALSE(made.isEmpty());
    NSPreViewObject* w = Open(Found(made, QString::fromLatin1(name)));
    ASSERT_TRUE(w);
    auto* quickLook = qobject_cast<NSPreViewWindow*>(w);
    auto* window = qobject_cast<NSWindowPlayVideo*>(w);
    players::XSMediaPlayer* video = quickLook ? quickLook->QuickLookView()->VideoPlayer() : window->PlayVideo();
    ASSERT_TRUE(video);
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(video->playButton()->isEnabled(), 15000);
    video->PlayButtonEvent();
    ASSERT_TRUE(Advances(video->player()));
    ASSERT_EQ(::kill(video->player()->servicePid(), SIGKILL), 0);
    if (quickLook) {
      NSPreView* view = quickLook->QuickLookView();
      TOVREL_TRY_VERIFY_WITH_TIMEOUT(view->shown() == NSPreView::Shown::Card, 15000);
      EXPECT_TRUE(view->CardView()->text().endsWith(QLatin1Char('\n') + failed)) << view->CardView()->text().toStdString();
    } else {
      TOVREL_TRY_VERIFY_WITH_TIMEOUT(window->PlayVideo()->isHidden(), 15000);
      EXPECT_EQ(window->LoadingText()->text(), failed);
      EXPECT_FALSE(window->LoadingText()->isHidden());
    }
    m_windows.ClosePreView();
  }
}

// The player service, held back before it starts until Release(): a script under the
// service's name in a folder of its own waits for a line on a pipe, then becomes the
// real service (the same process, so the program is still its parent).
class HeldPlayerService {
 public:
  HeldPlayerService() {
    const QString fifo = m_dir.filePath(QStringLiteral("hold"));
    if (!m_dir.isValid() || ::mkfifo(fifo.toLocal8Bit().constData(), 0600) != 0) return;
    // Held open both ways: the script's open does not wait, its read does.
    m_hold = ::open(fifo.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
    QFile script(m_dir.filePath(QString::fromLatin1(kPlayerServiceName)));
    if (m_hold < 0 || !script.open(QIODevice::WriteOnly)) return;
    script.write("#!/bin/sh\nread go < '" + fifo.toLocal8Bit() + "'\nexec '" + QByteArray(TOVREL_BIN_DIR) + "/" +
                 kPlayerServiceName + "' \"$@\"\n");
    script.close();
    if (::chmod(script.fileName().toLocal8Bit().constData(), 0755) != 0) return;
    players::ServicePlayer::setServiceFolder(m_dir.path().toStdString());
    m_made = true;
  }
  ~HeldPlayerService() {
    players::ServicePlayer::setServiceFolder(TOVREL_BIN_DIR);
    if (m_hold >= 0) ::close(m_hold);
  }
  bool made() const { return m_made; }
  // Lets the service held start.
  void Release() { ASSERT_EQ(::write(m_hold, "go\n", 3), 3); }

 private:
  QTemporaryDir m_dir;
  int m_hold = -1;
  bool m_made = false;
};

// Play pressed while the video preview still loads (its copy made, the player service
// that opens it held back) is kept: once the copy is open, the video plays, and its
// pictures show.
TEST_F(PlayPreview, PlayPressedWhileLoadingPlaysOnceReady) {
  const QString made = players::test::MakeMediaFile(m_dir.path(), QStringLiteral("clip.mp4"));
  ASSERT_FALSE(made.isEmpty());
  HeldPlayerService held;
  ASSERT_TRUE(held.made());
  m_windows.PreviewEvent(Found(made, QStringLiteral("clip.mp4")), nullptr);
  auto* video = qobject_cast<NSWindowPlayVideo*>(m_windows.Current());
  ASSERT_TRUE(video);
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(video->LoadingText()->text().endsWith(QStringLiteral(" 100%")), 30000);
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(video->PlayVideo() && video->PlayVideo()->isVisible(), 10000);
  players::XSMediaPlayer* player = video->PlayVideo();
  // Still loading: the label says so above the player, which has nothing to play yet.
  EXPECT_TRUE(video->LoadingText()->isVisible());
  EXPECT_EQ(player->player(), nullptr);
  ASSERT_TRUE(player->playButton()->isEnabled());
  QTest::mouseClick(player->playButton(), Qt::LeftButton);
  EXPECT_TRUE(player->playWanted());
  EXPECT_EQ(player->playButtonImage(), QLatin1String("PauseBt"));
  Shot(video, QStringLiteral("video-play-while-loading"));
  QSignalSpy shown(video, SIGNAL(previewShown()));
  held.Release();
  ASSERT_TRUE(shown.wait(30000));
  ASSERT_EQ(video->PlayVideo(), player);
  ASSERT_TRUE(player->player());
  EXPECT_FALSE(video->LoadingText()->isVisible());
  EXPECT_EQ(player->playState(), players::XSMediaPlayer::Playing);
  EXPECT_TRUE(Advances(player->player()));
  EXPECT_TRUE(player->player()->hasAudio());
  EXPECT_TRUE(ShowsPicture(player));
  Shot(video, QStringLiteral("video-played-once-ready"));
}

// The Quick Look window shows a video's player under its loading label while the file
// is opened (the player service held back): Play pressed there is kept and plays once
// the file is known to hold video.
TEST_F(PlayPreview, QuickLookShowsItsPlayerWhileLoading) {
  for (const char* name : {"clip.webm", "clip.mkv", "clip.avi"}) {
    SCOPED_TRACE(name);
    const QString made = players::test::MakeContainerFile(m_dir.path(), QString::fromLatin1(name));
    ASSERT_FALSE(made.isEmpty());
    HeldPlayerService held;
    ASSERT_TRUE(held.made());
    m_windows.PreviewEvent(Found(made, QString::fromLatin1(name)), nullptr);
    auto* window = qobject_cast<NSPreViewWindow*>(m_windows.Current());
    ASSERT_TRUE(window);
    NSPreView* view = window->QuickLookView();
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(view->VideoPlayer() && view->VideoPlayer()->isVisible(), 30000);
    players::XSMediaPlayer* player = view->VideoPlayer();
    EXPECT_TRUE(view->loading());
    EXPECT_EQ(player->player(), nullptr);
    EXPECT_TRUE(window->LoadText()->isVisible());
    EXPECT_TRUE(window->LoadText()->text().startsWith(gui::Tr(QStringLiteral("Loading"))));
    ASSERT_TRUE(player->playButton()->isEnabled());
    QTest::mouseClick(player->playButton(), Qt::LeftButton);
    EXPECT_TRUE(player->playWanted());
    Shot(window, QStringLiteral("quicklook-play-while-loading-") + QString::fromLatin1(name).section(QLatin1Char('.'), 1));
    QSignalSpy shown(window, SIGNAL(previewShown()));
    held.Release();
    ASSERT_TRUE(shown.wait(30000));
    ASSERT_EQ(view->shown(), NSPreView::Shown::Video);
    ASSERT_EQ(view->VideoPlayer(), player);
    ASSERT_TRUE(player->player());
    EXPECT_FALSE(window->LoadText()->isVisible());
    EXPECT_EQ(window->LoadText()->text(), QApplication::applicationName());
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(player->playState() == players::XSMediaPlayer::Playing, 15000);
    EXPECT_TRUE(Advances(player->player()));
    EXPECT_TRUE(ShowsPicture(player));
    m_windows.ClosePreView();
  }
}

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
