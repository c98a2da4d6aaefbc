// The recover flow as a user sees it, in English and Arabic: the layout question, the
// folder panel, the progress window while a save hangs, and the summary over the
// finished window (its Stop gone); every text set, none a raw key, the files saved.
// Runs on any platform; under Xvfb (the CTest entry app_results_gui_xvfb) with the real
// X platform. TOVREL_SHOW_OUT names a folder for pictures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>

#include <gtest/gtest.h>

#include "app/home/tests/page_support.h"
#include "app/results/NSRecvoeryFileWindow.h"
#include "app/results/RecoveryLaunch.h"
#include "recovery_gui_support.h"

namespace tovrel {
namespace {

using namespace recovery_test;

// The texts of a question: none a raw key, the expected number of buttons.
void CheckBox(QMessageBox* box, int buttons) {
  ASSERT_TRUE(box);
  EXPECT_EQ(box->buttons().size(), buttons);
  QStringList texts = ButtonTitles(box);
  texts << box->text() << box->informativeText();
  if (box->checkBox()) texts << box->checkBox()->text();
  texts.removeAll(QString());
  EXPECT_EQ(page_test::RawKeys(texts), QStringList()) << texts.join(" | ").toStdString();
}

class RecoveryShots : public ::testing::TestWithParam<int64_t> {};

TEST_P(RecoveryShots, Flow) {
  page_test::ScopedLanguage language(GetParam());
  const QString suffix = GetParam() == 7 ? "ar" : "en";
  NSRecvoeryFileWindow::setOpenFolder([](const QString&) {});

  QWidget home;
  home.setWindowTitle("Tovrel Data Recovery");
  home.setGeometry(50, 30, 1000, 620);
  home.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&home));

  const std::string image = FixtureImage("fat16");
  const auto found = test::ScanFound(image, "msdos", "MS-DOS (FAT16)");
  const auto files = WholeDeletedFiles("fat16", found);
  ASSERT_GE(files.size(), 3u);
  const auto disk = ImageDisk(image, "msdos", "MS-DOS (FAT16)");

  // The layout question, then the folder panel (cancelled: nothing starts).
  StartRecoveryLaunch(&home, {files, disk, 0});
  QMessageBox* layout = WaitBox(&home);
  CheckBox(layout, 2);
  ASSERT_TRUE(layout->checkBox());
  page_test::SaveShot(&home, "recovery-layout-question-" + suffix);
  Press(layout, 1000);
  QFileDialog* panel = WaitPanel(&home);
  ASSERT_TRUE(panel);
  panel->reject();
  ASSERT_TRUE(QTest::qWaitFor([&] { return NoVisibleBox(&home) && !panel->isVisible(); }));

  // The window during a run: real files saved, then one whose save hangs.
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
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->StopBt()->isVisible());
  EXPECT_EQ(window->lSaveSuccessfulFileNum(), 2u);
  {
    const QStringList texts = page_test::VisibleTexts(window);
    EXPECT_GE(texts.size(), 4) << texts.join(" | ").toStdString();
    EXPECT_EQ(page_test::RawKeys(texts), QStringList()) << texts.join(" | ").toStdString();
  }
  page_test::SaveShot(window, "recovery-window-running-" + suffix);
  window->CloseEvent();
  const int fd = ::open(pipe.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000));

  // The summary: over the finished window, whose Stop has gone; every file saved.
  window = new NSRecvoeryFileWindow(&home);
  window->RecoveryFile(files, tmp.path() + "/Recovered files", disk, 0);
  window->Show(&home);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->Summary() && window->Summary()->isVisible(); }, 20000));
  CheckBox(window->Summary(), 2);
  EXPECT_TRUE(window->Summary()->informativeText().contains(tmp.path() + "/Recovered files"));
  EXPECT_FALSE(window->StopBt()->isVisible());
  EXPECT_EQ(window->lSaveSuccessfulFileNum(), files.size());
  EXPECT_EQ(TreeMd5s(tmp.path() + "/Recovered files").size(), files.size());
  // The summary leaves the final count and the full bar in view.
  const QRect summary = window->Summary()->frameGeometry();
  for (QWidget* shown : {static_cast<QWidget*>(window->RecoverNumText()), static_cast<QWidget*>(window->ProgressBackground())})
    EXPECT_FALSE(summary.intersects(QRect(shown->mapToGlobal(QPoint(0, 0)), shown->size())))
        << shown->metaObject()->className() << " under the summary";
  page_test::SaveShot(window, "recovery-window-summary-" + suffix);
  page_test::SaveShot(window->Summary(), "recovery-summary-" + suffix);
  window->CloseEvent();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000));
  NSRecvoeryFileWindow::setOpenFolder(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Languages, RecoveryShots, ::testing::Values(0, 7),
                         [](const auto& info) { return info.param == 7 ? "Arabic" : "English"; });

}  // namespace
}  // namespace tovrel
