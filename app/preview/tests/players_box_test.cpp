// A player service that the kernel refuses its box (here: one started without the right
// to make namespaces) plays nothing: each player window says so as when the service
// cannot start.
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/core/MyExtensions.h"
#include "app/core/NSTools.h"
#include "app/core/NSXPCThumbnails.h"
#include "app/kit/KitGui.h"
#include "app/preview/NSWindowPlaySound.h"
#include "app/preview/NSWindowPlayVideo.h"
#include "app/preview/PreviewWindows.h"
#include "app/preview/tests/players_media_support.h"
#include "services/player/PlayerProtocol.h"

namespace tovrel {
namespace {

// Puts a shell script under the player service's name in a temporary folder and points
// ServicePlayer there, so the windows start the real service through it. One sound and one video
// are then opened in turn, and each must end with no player view and its own failure text.
TEST(PlayerBoxRefused, EachPlayerWindowSaysTheServiceFailed) {
  // Taking a capability out of the bounding set itself needs a privilege, which root normally has.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  QTemporaryDir home, dir;
  ASSERT_TRUE(home.isValid() && dir.isValid());
  NSTools::shareInstance()->setHomePathForTesting(home.path());
  // The real service, started without CAP_SYS_ADMIN.
  QFile wrapper(dir.filePath(QString::fromLatin1(kPlayerServiceName)));
  ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
  // The two writes join into one path: the folder ends in a slash and the service's name follows.
  // With exec the service replaces the shell and keeps its process id and open descriptors.
  wrapper.write("#!/bin/sh\nexec /usr/bin/setpriv --bounding-set -sys_admin " TOVREL_BIN_DIR "/");
  wrapper.write(kPlayerServiceName);
  wrapper.write(" \"$@\"\n");
  // Closing flushes the script to disk and gives up the write descriptor, since Linux can refuse
  // to run a file still open for writing.
  wrapper.close();
  wrapper.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  players::ServicePlayer::setServiceFolder(dir.path().toStdString());
  // Declared after the temporary folders and before the windows, so on any return, a failed ASSERT
  // included, the windows go first, then these settings, then the folders.
  struct Restore {
    ~Restore() {
      players::ServicePlayer::setServiceFolder(TOVREL_BIN_DIR);
      NSTools::shareInstance()->setHomePathForTesting(QString());
    }
  } restore;
  const QString failed = NSPreViewObject::PictureFailureText(int(NSXPCThumbnails::PictureFailure::ServiceUnavailable));
  PreviewWindows windows;
  for (const char* name : {"tone.mp3", "clip.mp4"}) {
    const QString made = players::test::MakeMediaFile(dir.path(), QString::fromLatin1(name));
    ASSERT_FALSE(made.isEmpty());
    auto model = std::make_shared<NSDeepScanFileModel>();
    model->setVolumeName(made.toStdString());
    model->setFileSize(uint64_t(QFileInfo(made).size()));
    model->setReadBlockSize(1 << 20);
    model->setScanBlockSize(512);
    model->setExtname(NSString::Suffix(made).mid(1).toStdString());
    auto file = NSFileData::CreateDeep(model, QStringLiteral("/carved"));
    file->setFileName(QString::fromLatin1(name));
    windows.PreviewEvent(file, nullptr);
    NSPreViewObject* w = windows.Current();
    ASSERT_TRUE(w) << name;
    // The spy counts only signals sent after this line, so no events may be processed between
    // opening the window and here.
    QSignalSpy shown(w, SIGNAL(previewShown()));
    ASSERT_TRUE(shown.wait(30000)) << name;
    if (auto* sound = qobject_cast<NSWindowPlaySound*>(w)) {
      // A sound cannot be played.
      EXPECT_EQ(sound->PlayView(), nullptr) << name;
      EXPECT_EQ(sound->LoadingText()->text(), gui::Tr(QStringLiteral("FileCannotPlay")) + QLatin1Char(' ') +
                                                  gui::Tr(QStringLiteral("PreviewServiceFailed")))
          << name;
    } else {
      auto* video = qobject_cast<NSWindowPlayVideo*>(w);
      ASSERT_TRUE(video) << name;
      EXPECT_EQ(video->PlayVideo(), nullptr) << name;
      EXPECT_EQ(video->LoadingText()->text(), failed) << name;
    }
    windows.ClosePreView();
  }
}

}  // namespace
}  // namespace tovrel
