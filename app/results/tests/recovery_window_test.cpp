// The recovery window on its own: failed saves, a stop while a save hangs, and the
// window's life around its save thread.
#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/home/tests/page_support.h"
#include "app/kit/KitGui.h"
#include "app/results/NSRecvoeryFileWindow.h"
#include "recovery_gui_support.h"
#include "tests/fixtures/Steps.h"

namespace tovrel {
namespace {

using namespace recovery_test;
using gui::Tr;

// A carved file whose source is a pipe nobody writes: its save never answers.
NSFileDataPtr HangingFile(const QString& pipe) {
  auto model = std::make_shared<NSDeepScanFileModel>();
  model->setVolumeName(pipe.toStdString());
  model->setFileSize(10);
  model->setReadBlockSize(1 << 20);
  model->setScanBlockSize(512);
  model->setExtname("jpg");
  auto file = NSFileData::CreateDeep(model, "/All Files/jpg");
  file->setFileName("hang.jpg");
  return file;
}

TEST(RecoveryWindow, FailedSavesCountAsFailedAndTheSummaryStillComes) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // A deleted record on an image that is not there, a carved file of a missing source.
  auto deleted = NSFileData::CreateDelete(test::DeletedRecord("a.txt"));
  auto carvedModel = std::make_shared<NSDeepScanFileModel>();
  carvedModel->setVolumeName((tmp.path() + "/missing").toStdString());
  carvedModel->setFileSize(10);
  auto carved = NSFileData::CreateDeep(carvedModel, "/All Files/jpg");
  carved->setFileName("b.jpg");
  auto disk = ImageDisk((tmp.path() + "/missing.img").toStdString(), "msdos", "MS-DOS (FAT32)");

  QPointer<NSRecvoeryFileWindow> window = new NSRecvoeryFileWindow();
  int closed = 0;
  window->handlerClose = [&] { ++closed; };
  window->RecoveryFile({deleted, carved}, tmp.path() + "/out", disk, 2);
  EXPECT_EQ(window->RecoverNumText()->text(), FormatText(Tr("RecoveredCount"), {"0", "2"}));
  EXPECT_EQ(window->RecoverFileNameText()->text(), Tr("文件准备中..."));
  window->Show(nullptr);
  EXPECT_TRUE(window->StopBt()->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->Summary() && window->Summary()->isVisible(); }, 20000));
  EXPECT_FALSE(window->StopBt()->isVisible());
  EXPECT_EQ(window->lSaveSuccessfulFileNum(), 0u);
  EXPECT_EQ(window->lSaveFailedFileNum(), 2u);
  EXPECT_EQ(window->RecoverNumText()->text(), FormatText(Tr("RecoveredCount"), {"0", "2"}));
  // The title bar's close button ends it like the sheet would.
  window->close();
  EXPECT_EQ(closed, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000));
}

// A run that tried every file but could not save one: the end notice says where the
// others went, how many could not be saved and which, and shows a warning.
TEST(RecoveryWindow, TheEndNoticeCountsAndNamesTheFilesNotSaved) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString target = tmp.path() + "/out";
  ASSERT_TRUE(QDir().mkpath(target));
  const std::string source = (tmp.path() + "/source.img").toStdString();
  std::ofstream(source, std::ios::binary) << std::string(64 << 10, 'x');
  const auto carved = [&](const std::string& volume, int i) {
    auto model = std::make_shared<NSDeepScanFileModel>();
    model->setVolumeName(volume);
    model->setOffset(int64_t(i) << 12);
    model->setFileSize(1000);
    model->setReadBlockSize(1 << 20);
    model->setScanBlockSize(512);
    auto file = NSFileData::CreateDeep(model, "/All Files/jpg");
    file->setFileName(QString("p%1.jpg").arg(i));
    return file;
  };
  const std::vector<NSFileDataPtr> files = {carved(source, 1), carved((tmp.path() + "/missing").toStdString(), 2),
                                            carved(source, 3)};
  QPointer<NSRecvoeryFileWindow> window = new NSRecvoeryFileWindow();
  window->RecoveryFile(files, target, nullptr, 2);
  window->Show(nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->Summary() && window->Summary()->isVisible(); }, 20000));
  EXPECT_TRUE(window->isFinished());
  EXPECT_EQ(window->lSaveSuccessfulFileNum(), 2u);
  EXPECT_EQ(window->lSaveFailedFileNum(), 1u);
  EXPECT_EQ(window->NotSavedFiles(), QStringList{"p2.jpg"});
  const QString notice = window->Summary()->informativeText();
  EXPECT_EQ(notice, RecoveredText(target, 1, 3, {"p2.jpg"}));
  EXPECT_TRUE(notice.startsWith(FormatText(Tr("SavePathTitle"), {QChar(0x2066) + target + QChar(0x2069)})));
  EXPECT_TRUE(notice.contains(FormatText(Tr("FilesNotSavedCount"), {"1", "3"}))) << notice.toStdString();
  EXPECT_TRUE(notice.contains(Tr("FilesNotSaved") + "\np2.jpg")) << notice.toStdString();
  EXPECT_FALSE(notice.contains("p1.jpg"));
  EXPECT_EQ(window->Summary()->detailedText(), "p2.jpg");
  EXPECT_EQ(window->Summary()->icon(), QMessageBox::Warning);
  EXPECT_EQ(QDir(target).entryList(QDir::Files | QDir::Hidden), (QStringList{"p1.jpg", "p3.jpg"}));
  window->Summary()->done(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000));

  // Every file saved: the notice is where they went, alone.
  EXPECT_EQ(RecoveredText(target, 0, 3, {}), FormatText(Tr("SavePathTitle"), {QChar(0x2066) + target + QChar(0x2069)}));
  // Many failures: the first ten are named, then how many more.
  QStringList many;
  for (int i = 0; i < 12; ++i) many << QString("f%1.jpg").arg(i);
  const QString text = RecoveredText(target, 12, 66, many);
  EXPECT_TRUE(text.contains("f9.jpg"));
  EXPECT_FALSE(text.contains("f10.jpg"));
  EXPECT_TRUE(text.endsWith(QString::fromUtf8("\n… (+2)")));
}

// A target that fills up: the window stops, says so naming the target, lists the
// files not saved, and keeps what was saved.
TEST(RecoveryWindow, AFullTargetStopsWithANoticeListingTheFilesNotSaved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small target";
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString target = tmp.path() + "/target";
  ASSERT_TRUE(QDir().mkpath(target));
  const int mounted = ::mount("tmpfs", target.toLocal8Bit().constData(), "tmpfs", 0, "size=1m") == 0 ? 0 : errno;
  if (!fixtures::Report(fixtures::MountOutcome(mounted, "tmpfs on " + target.toStdString()))) return;
  struct Unmount {
    QByteArray path;
    ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
  } unmount{target.toLocal8Bit()};
  const std::string source = (tmp.path() + "/source.img").toStdString();
  std::ofstream(source, std::ios::binary) << std::string(3 << 20, 'x');
  std::vector<NSFileDataPtr> files;
  for (int i = 0; i < 3; ++i) {
    auto model = std::make_shared<NSDeepScanFileModel>();
    model->setVolumeName(source);
    model->setOffset(int64_t(i) << 20);
    model->setFileSize(700 << 10);
    model->setReadBlockSize(1 << 20);
    model->setScanBlockSize(512);
    auto file = NSFileData::CreateDeep(model, "/All Files/jpg");
    file->setFileName(QString("p%1.jpg").arg(i + 1));
    files.push_back(file);
  }
  QPointer<NSRecvoeryFileWindow> window = new NSRecvoeryFileWindow();
  window->RecoveryFile(files, target, nullptr, 2);
  window->Show(nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->Summary() && window->Summary()->isVisible(); }, 20000));
  EXPECT_TRUE(window->isTargetFailed());
  EXPECT_FALSE(window->isFinished());
  EXPECT_FALSE(window->StopBt()->isVisible());
  EXPECT_EQ(window->lSaveSuccessfulFileNum(), 1u);
  EXPECT_EQ(window->Summary()->informativeText(), TargetFailureText(ENOSPC, target, {"p2.jpg", "p3.jpg"}));
  EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"p1.jpg"});
  window->Summary()->done(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000));
}

TEST(RecoveryWindow, StopWhileASaveHangsClosesAtOnceAndFreesTheWindowAfterItsThread) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString pipe = tmp.path() + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
  QPointer<NSRecvoeryFileWindow> window = new NSRecvoeryFileWindow();
  bool ended = false;
  QObject::connect(window, &NSRecvoeryFileWindow::RunEnded, [&] { ended = true; });
  int closed = 0;
  window->handlerClose = [&] { ++closed; };
  window->RecoveryFile({HangingFile(pipe), HangingFile(pipe)}, tmp.path() + "/out", nullptr, 2);
  window->Show(nullptr);
  const QString first = FormatText(Tr("InRecovering"), {"1", "2", "hang.jpg"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->RecoverFileNameText()->toolTip() == first; }, 10000));
  QTest::qWait(100);
  EXPECT_TRUE(window->isRecovery());

  const auto start = std::chrono::steady_clock::now();
  window->StopBt()->click();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(window.isNull());  // still there until its thread has ended
  EXPECT_FALSE(window->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(ended);

  // Let the abandoned save go: it reads an empty pipe, fails and ends.
  const int fd = ::open(pipe.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(RecoveryWindow, AnEmptyListStartsNothing) {
  NSRecvoeryFileWindow window;
  window.RecoveryFile({}, "/tmp", nullptr, 0);
  EXPECT_FALSE(window.isRecovery());
  EXPECT_TRUE(window.RecoveryFileList().empty());
}

// The bar fills from the reading side; the stop button stands at the trailing end of the card.
TEST(RecoveryWindow, BarAndStopFollowTheDirection) {
  NSRecvoeryFileWindow window;
  for (const int64_t language : {0, 7}) {
    SCOPED_TRACE(language);
    page_test::ScopedLanguage scoped(language);
    window.UpdateLanguage();
    window.Progress(100, 25);
    const bool rtl = language == 7;
    const int track = window.ProgressBackground()->width();
    EXPECT_EQ(window.ProgressFill()->geometry(), QRect(rtl ? track - track / 4 : 0, 0, track / 4, 6));
    const int cardW = 480 - 2 * 16, stopW = window.StopBt()->width();
    EXPECT_EQ(window.StopBt()->x(), rtl ? 22 : cardW - 22 - stopW);
  }
}

}  // namespace
}  // namespace tovrel
