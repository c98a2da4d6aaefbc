// The home window's way back from a scan's results to the disk page, as the screen shows
// it: a deleted-file scan of the FAT32 fixture image through the real session and the
// full results page, then Home. Nothing of the results page may stay on the screen
// around the disk page (the content panel's shadow lies outside the panel, where a
// moved page's pixels are not painted over); the results list's scroller shows inside
// that panel. Under Xvfb in app_results_gui_xvfb.
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "app/home/NSHomeWindowController.h"
#include "app/home/NSSelectScanDiskView.h"
#include "app/home/NSSelectScanModeView.h"
#include "app/home/tests/home_support.h"
#include "app/home/tests/page_support.h"
#include "app/kit/NSViewColor.h"
#include "app/results/NSFilterWindow.h"
#include "app/results/NSScanFileView.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

using disks::FakeDiskSource;

// The window's client area as the screen shows it, once every change is painted.
QImage OnScreen(QWidget* window) {
  window->repaint();
  const QRect area = window->geometry();
  return window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// Where `after` differs from `before` in the band of `width` around `panel` (outside the
// panel itself): the number of pixels and their bounds; empty when nothing differs.
QString ChangedAround(const QImage& before, const QImage& after, const QRect& panel, int width) {
  int count = 0;
  QRect bounds;
  const QRect band = panel.adjusted(-width, -width, width, width) & before.rect() & after.rect();
  for (int y = band.top(); y <= band.bottom(); ++y)
    for (int x = band.left(); x <= band.right(); ++x)
      if (!panel.contains(x, y) && before.pixel(x, y) != after.pixel(x, y)) {
        ++count;
        bounds |= QRect(x, y, 1, 1);
      }
  if (count == 0) return {};
  return QStringLiteral("%1 pixels in x %2..%3, y %4..%5")
      .arg(count)
      .arg(bounds.left())
      .arg(bounds.right())
      .arg(bounds.top())
      .arg(bounds.bottom());
}

TEST(BackHomeShow, TheDiskPageKeepsNothingOfTheResultsPage) {
  SetScanResultPageFactory([](QWidget* parent, ScanSessionFactory sessions) -> ScanResultPage* {
    return new NSScanFileView(parent, std::move(sessions));
  });
  const std::string image = FixtureImage("fat32");
  NSDiskManager manager;
  auto source = std::make_unique<FakeDiskSource>();
  source->AddDisk("sdz", "sdz", FakeDiskSource::WholeDisk("sdz", 65 << 20, "Card Reader"));
  source->AddDisk("sdz1", "sdz", FakeDiskSource::Volume("sdz1", 64 << 20, "msdos", "MS-DOS (FAT32)", "CAMERA"));
  auto* raw = source.release();
  auto home = std::make_unique<NSHomeWindowController>(ScanSessionFactory(), [&manager, raw] {
    return new NSSelectScanDiskScrollView(&manager, std::unique_ptr<FakeDiskSource>(raw));
  });
  home->setOrderlyEnd([] {});
  home->showWindow();
  QWidget* window = home->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  auto* page = home->SelectScanDiskScrollView()->SelectScanDiskView();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->DevicePartitionItem().size() == 1; }));
  const auto settled = [&] { return QTest::qWaitFor([&] { return !home->isSwitching(); }, 10000); };
  ASSERT_TRUE(settled());
  const QRect panel(home->ContentView()->mapTo(window, QPoint()), home->ContentView()->size());
  const QImage disks = OnScreen(window);

  NSDiskItemView* card = page->DevicePartitionItem().front();
  card->DiskModel()->setDAMediaBSDName(image);
  card->DiskModel()->setReadState(1);
  card->SelectBtEvent();
  home->NextBt()->click();
  ASSERT_TRUE(settled());
  home->SelectScanModeView()->setSelectMode(0);
  home->NextBt()->click();
  ASSERT_TRUE(settled());
  home->ScanBt()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return home->BackHomeBt()->isVisible(); }, 120000)) << "the scan did not end";
  ASSERT_TRUE(settled());
  auto* results = dynamic_cast<NSScanFileView*>(home->ScanFileView());
  ASSERT_TRUE(results);
  ASSERT_TRUE(QTest::qWaitFor([&] { return results->FileListPreView()->Model()->rowCount() > 0; }, 10000));
  // The list's thin scroller shows on the screen inside the shadowed panel: its knob is
  // the darkest thing in its strip.
  QScrollBar* scroller = results->FileListPreView()->TableView()->verticalScrollBar();
  ASSERT_TRUE(QTest::qWaitFor([&] { return scroller->isVisible() && scroller->maximum() > 0; }, 10000));
  const QImage shown = OnScreen(window);
  const QRect strip(scroller->mapTo(window, QPoint()), scroller->size());
  int darkest = 255;
  for (int y = strip.top(); y <= strip.bottom(); ++y)
    darkest = std::min(darkest, QColor(shown.pixel(strip.center().x(), y)).lightness());
  EXPECT_LT(darkest, 200);
  page_test::SaveShot(window, QStringLiteral("back-home-1-results"));
  // The filter of the list and the preview of a found file are open.
  results->FilterBtEvent();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(NSFilterWindow::shareInstance()));
  const NSFileDataPtr file = results->FileListPreView()->Model()->fileAt(0);
  ASSERT_TRUE(file);
  results->PreviewEvent(file);
  QPointer<QWidget> preview = results->Previews()->Current();
  ASSERT_TRUE(preview);
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview && preview->isVisible(); }, 10000));

  // Home, answering the question "back to the home page" (without saving): the scan's
  // windows go with it.
  auto answer = home_test::AnswerNextModal(1);
  home->BackHomeBt()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer->answered && home->eScanViewType() == 0; }, 10000));
  ASSERT_TRUE(settled());
  EXPECT_FALSE(results->isVisible());
  EXPECT_FALSE(NSFilterWindow::shareInstance()->isVisible()) << "the filter of the discarded scan stays open";
  EXPECT_FALSE(preview && preview->isVisible()) << "the preview of the discarded scan stays open";
  const QImage back = OnScreen(window);
  page_test::SaveShot(window, QStringLiteral("back-home-2-disks"));
  EXPECT_EQ(ChangedAround(disks, back, panel, 6).toStdString(), "");
  SetScanResultPageFactory(nullptr);
}

}  // namespace
}  // namespace tovrel
