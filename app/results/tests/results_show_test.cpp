// Developer aid, skipped unless TOVREL_SHOW_RESULTS is set: runs a deleted-file scan of
// a device or image in the scan-result view, in a window of its own, and saves what the
// window shows (for screenshots under a real display), e.g.
//   QT_QPA_PLATFORM=xcb DISPLAY=:57 TOVREL_SHOW_RESULTS=/dev/loop5 TOVREL_SHOW_LANGUAGE=7
//     TOVREL_SHOW_SHOT=/work/shots/results/ar.png build/tests/app_results_tests --gtest_filter=ResultsShow.*
// TOVREL_SHOW_RESULTS: the device (kernel name, /dev path or image file; "fat32" for the
// fixture image); TOVREL_SHOW_LANGUAGE: 0 English, 7 Arabic; TOVREL_SHOW_SHOT: the
// picture of the results; TOVREL_SHOW_STRIP: a second picture with the progress strip
// as it looks while scanning; TOVREL_SHOW_SECONDS: how long the window stays (default 0).
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "app/core/NSScanDataManager.h"
#include "app/home/tests/page_support.h"
#include "app/results/NSScanFileView.h"
#include "platform/disks/DiskSource.h"
#include "platform/disks/VolumeProbe.h"

namespace tovrel {
namespace {

void Save(QWidget* window, const QString& path) {
  QCoreApplication::processEvents();
  QTest::qWait(300);
  QPixmap picture;
  if (QGuiApplication::platformName() == u"xcb" && window->screen())
    picture = window->screen()->grabWindow(window->winId());
  if (picture.isNull()) picture = window->grab();
  ASSERT_TRUE(picture.save(path)) << path.toStdString();
  std::printf("saved %s\n", qPrintable(path));
}

TEST(ResultsShow, Window) {
  QString device = qEnvironmentVariable("TOVREL_SHOW_RESULTS");
  if (device.isEmpty()) GTEST_SKIP() << "TOVREL_SHOW_RESULTS not set";
  if (device == u"fat32") device = QString::fromStdString(FixtureImage("fat32"));
  page_test::ScopedLanguage language(qEnvironmentVariableIntValue("TOVREL_SHOW_LANGUAGE"));

  const auto probe = disks::ProbeVolume(device.toStdString());
  const QString name = device.section('/', -1);
  NSDiskModelPtr disk = NSDiskModel::Create(disks::FakeDiskSource::Volume(
      device.startsWith(u"/dev/") ? name.toStdString() : "loop63", 64 * 1000 * 1000, probe ? probe->kind : "msdos",
      probe ? probe->type : "MS-DOS (FAT32)", "CAMERA"));
  ASSERT_TRUE(disk);
  if (!device.startsWith(u"/dev/")) disk->setDAMediaBSDName(device.toStdString());

  NSScanFileView view(nullptr, [] { return std::make_unique<NSScanDataManager>(); });
  view.setWindowTitle(QStringLiteral("Tovrel Data Recovery"));
  view.resize(1100, 660);
  view.show();
  bool ended = false;
  view.setHandlerScanEnd([&] { ended = true; });
  view.DeleteScanFile(disk, {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"});
  QTRY_VERIFY_WITH_TIMEOUT(ended, 120000);
  QTRY_VERIFY(view.FileListPreView()->Model()->rowCount() > 0);
  QTRY_VERIFY(!view.ListModel()->isFilter());
  // Expand the root, tick a category and two rows, sort by size.
  auto* tree = view.TypeListTreeView();
  tree->OutlineView()->expandAll();
  const QModelIndex root = tree->Model()->index(0, 0);
  if (tree->Model()->rowCount(root) > 0) tree->Model()->setData(tree->Model()->index(0, 0, root), Qt::Checked, Qt::CheckStateRole);
  auto* rows = view.FileListPreView()->Model();
  rows->setData(rows->index(rows->rowCount() - 1, 0), Qt::Checked, Qt::CheckStateRole);
  view.FileListPreView()->HeaderClicked(results::ResultListModel::kSize);
  QTRY_VERIFY(!view.ListModel()->isFilter());
  view.SelectionToggled();

  const QString shot = qEnvironmentVariable("TOVREL_SHOW_SHOT");
  if (!shot.isEmpty()) Save(&view, shot);
  const QString strip = qEnvironmentVariable("TOVREL_SHOW_STRIP");
  if (!strip.isEmpty()) {
    // The strip as it looks while a scan runs: 42 % after 95 s.
    view.ShowProgressView();
    view.ScanProgress(42.5f, 100.0f);
    for (int i = 0; i < 95; ++i) view.ScanCountdownTimeEvent();
    Save(&view, strip);
  }
  const int seconds = qEnvironmentVariableIntValue("TOVREL_SHOW_SECONDS");
  if (seconds > 0) QTest::qWait(seconds * 1000);
}

}  // namespace
}  // namespace tovrel
