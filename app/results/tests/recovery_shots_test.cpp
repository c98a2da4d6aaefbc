// Developer aid, skipped unless TOVREL_SHOTS_DIR is set: screenshots of the recover
// flow under a real display, in English and Arabic, e.g.
//   xvfb-run -s "-screen 0 1100x700x24" env QT_QPA_PLATFORM=xcb TOVREL_SHOTS_DIR=/work/shots/recovery
//     build/tests/app_results_tests --gtest_filter=RecoveryShots.*
#include <QGuiApplication>
#include <QScreen>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/home/tests/page_support.h"
#include "app/results/NSRecvoeryFileWindow.h"
#include "app/results/RecoveryLaunch.h"
#include "recovery_gui_support.h"

namespace tovrel {
namespace {

using namespace recovery_test;

void Shot(const QString& name) {
  QTest::qWait(400);
  const QString dir = qEnvironmentVariable("TOVREL_SHOTS_DIR");
  QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/" + name + ".png");
}

class RecoveryShots : public ::testing::TestWithParam<int> {};

TEST_P(RecoveryShots, Flow) {
  if (qEnvironmentVariableIsEmpty("TOVREL_SHOTS_DIR")) GTEST_SKIP() << "TOVREL_SHOTS_DIR not set";
  QDir().mkpath(qEnvironmentVariable("TOVREL_SHOTS_DIR"));
  page_test::ScopedLanguage language(GetParam());
  const QString suffix = GetParam() == 7 ? "ar" : "en";
  NSRecvoeryFileWindow::setOpenFolder([](const QString&) {});

  QWidget home;
  home.setWindowTitle("Tovrel Data Recovery");
  home.setGeometry(50, 30, 1000, 620);
  QPalette palette = home.palette();
  palette.setColor(QPalette::Window, QColor(0xf5, 0xf7, 0xf9));
  home.setPalette(palette);
  home.setAutoFillBackground(true);
  home.show();

  const std::string image = FixtureImage("fat16");
  const auto found = test::ScanFound(image, "msdos", "MS-DOS (FAT16)");
  const auto files = WholeDeletedFiles("fat16", found);
  ASSERT_FALSE(files.empty());
  const auto disk = ImageDisk(image, "msdos", "MS-DOS (FAT16)");

  // The layout question.
  StartRecoveryLaunch(&home, {files, disk, 0});
  QMessageBox* layout = WaitBox(&home);
  ASSERT_TRUE(layout);
  Shot("layout-question-" + suffix);
  Press(layout, 1001);
  QTest::qWait(200);

  // The window during a run: a real file saved, then one whose save hangs.
  QTemporaryDir tmp;
  const QString pipe = tmp.path() + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
  auto model = std::make_shared<NSDeepScanFileModel>();
  model->setVolumeName(pipe.toStdString());
  model->setFileSize(10);
  model->setReadBlockSize(1 << 20);
  model->setScanBlockSize(512);
  auto hang = NSFileData::CreateDeep(model, "/All Files/jpg");
  hang->setFileName("Minutes of the annual general assembly held in March 2024 - photo.jpg");
  QPointer<NSRecvoeryFileWindow> window = new NSRecvoeryFileWindow(&home);
  window->RecoveryFile({files[0], files[1], hang, files[2]}, tmp.path() + "/out", disk, 0);
  window->Show(&home);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->RecoverFileNameText()->toolTip().contains("photo.jpg"); }, 10000));
  window->Progress(100, 40);  // as a long save reports part of its bytes
  Shot("window-running-" + suffix);
  window->CloseEvent();
  const int fd = ::open(pipe.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000));

  // The summary.
  window = new NSRecvoeryFileWindow(&home);
  window->RecoveryFile(files, tmp.path() + "/Recovered files", disk, 0);
  window->Show(&home);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->Summary() && window->Summary()->isVisible(); }, 20000));
  Shot("window-summary-" + suffix);
  window->CloseEvent();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000));
  NSRecvoeryFileWindow::setOpenFolder(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Languages, RecoveryShots, ::testing::Values(0, 7));

}  // namespace
}  // namespace tovrel
