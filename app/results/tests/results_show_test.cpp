// The scan-result view in a window of its own as a user sees it, in every interface language:
// a deleted-file scan of the FAT32 fixture image (or of TOVREL_SHOW_RESULTS, a device or
// image) through the real session; trees, list and strip present, every text set,
// none a raw key or cut off. Runs on any platform; under Xvfb (the CTest entry app_results_gui_xvfb)
// with the real X platform. TOVREL_SHOW_OUT names a folder for pictures.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "app/core/NSScanDataManager.h"
#include "app/home/tests/page_support.h"
#include "app/results/NSFileListPreView.h"
#include "app/results/NSFileTreeView.h"
#include "app/results/NSFilterWindow.h"
#include "app/results/NSScanFileView.h"
#include "platform/disks/DiskSource.h"
#include "platform/disks/VolumeProbe.h"

namespace tovrel {
namespace {

class ResultsShow : public ::testing::TestWithParam<int64_t> {};

TEST_P(ResultsShow, Window) {
  QString device = qEnvironmentVariable("TOVREL_SHOW_RESULTS");
  if (device.isEmpty()) device = QString::fromStdString(FixtureImage("fat32"));
  page_test::ScopedLanguage language(GetParam());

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
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  bool ended = false;
  view.setHandlerScanEnd([&] { ended = true; });
  view.DeleteScanFile(disk, {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"});
  EXPECT_TRUE(view.ProgressView()->isVisible());
  EXPECT_TRUE(view.ScanAnimationView()->isVisible() || view.TypeListTreeView()->TreeData().size() > 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 120000)) << "the scan did not end";
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.FileListPreView()->Model()->rowCount() > 0; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view.ListModel()->isFilter(); }, 10000));
  EXPECT_FALSE(view.ProgressView()->isVisible());
  EXPECT_FALSE(view.ScanAnimationView()->isVisible());
  EXPECT_TRUE(view.TypeListTreeView()->isVisible());
  EXPECT_TRUE(view.FileListPreView()->isVisible());
  EXPECT_TRUE(view.SearchInput()->isVisible());
  EXPECT_FALSE(view.TypeListTreeView()->TreeData().empty());
  EXPECT_FALSE(view.PathListTreeView()->TreeData().empty());
  EXPECT_FALSE(view.TimeListTreeView()->TreeData().empty());

  // Expand the root, tick a category and a row, sort by size.
  auto* tree = view.TypeListTreeView();
  tree->OutlineView()->expandAll();
  const QModelIndex root = tree->Model()->index(0, 0);
  ASSERT_GT(tree->Model()->rowCount(root), 0);
  tree->Model()->setData(tree->Model()->index(0, 0, root), Qt::Checked, Qt::CheckStateRole);
  auto* rows = view.FileListPreView()->Model();
  rows->setData(rows->index(rows->rowCount() - 1, 0), Qt::Checked, Qt::CheckStateRole);
  view.FileListPreView()->HeaderClicked(results::ResultListModel::kSize);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view.ListModel()->isFilter(); }, 10000));
  view.SelectionToggled();
  EXPECT_GT(view.ListModel()->SelectFileCount(), 0);

  // What the program itself says (names from the disk aside): the panes' titles, the
  // list's header, the trees' roots; none a raw key.
  QStringList texts = page_test::VisibleTexts(&view);
  for (int c = 1; c < rows->columnCount(); ++c) texts << rows->headerData(c, Qt::Horizontal).toString();
  for (NSFileTreeView* pane : {view.TypeListTreeView(), view.TimeListTreeView()})
    texts << pane->Model()->data(pane->Model()->index(0, 0)).toString().remove(QRegularExpression("\\(\\d+\\)"));
  texts.removeAll(QString());
  EXPECT_GE(texts.size(), 8) << texts.join(" | ").toStdString();
  EXPECT_EQ(page_test::RawKeys(texts), QStringList()) << texts.join(" | ").toStdString();
  EXPECT_EQ(page_test::CutTexts(&view).join(" | ").toStdString(), "");
  page_test::SaveShot(&view, QStringLiteral("results-%1").arg(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Languages, ResultsShow, ::testing::Range<int64_t>(0, 24),
                         [](const auto& info) { return page_test::LanguageName(info.param); });

// The filter dialog as the results page opens it, twice: the time group above the size
// group, each caption beside its first row, the rows from "any" downward, OK and reset
// under the panel, and every option inside the window, uncovered, and answering a click
// made on the window at the option's place.
class FilterShow : public ::testing::TestWithParam<int64_t> {};

TEST_P(FilterShow, EveryOptionStandsInTheWindowAndAnswersAClick) {
  page_test::ScopedLanguage language(GetParam());
  NSFilterWindow* w = NSFilterWindow::shareInstance();
  int64_t handedSize = -1, handedTime = -1;
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE(opening);
    // As the filter button does.
    w->setEFilterTime(0);
    w->setEFilterSize(0);
    w->UpdateLanguage();
    w->showWindow();
    w->setHandler([&](int64_t size, int64_t time) {
      handedSize = size;
      handedTime = time;
    });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const QRect window = w->rect();
    const QRect panel = w->ContentView()->geometry();
    EXPECT_TRUE(window.contains(panel)) << panel.y() << "+" << panel.height();
    const auto inWindow = [w](QWidget* v) { return QRect(v->mapTo(w, QPoint(0, 0)), v->size()); };
    QLabel* timeCaption = w->FilterTimeTitle();
    QLabel* sizeCaption = w->FilterSizeTitle();
    EXPECT_LT(timeCaption->y(), sizeCaption->y());
    EXPECT_EQ(timeCaption->y(), w->TimeOption(0)->y());
    EXPECT_EQ(sizeCaption->y(), w->SizeOption(0)->y());
    // Rows downward, the time group ending above the size caption.
    for (int i = 3; i < NSFilterWindow::kOptions; ++i) {
      EXPECT_EQ(w->TimeOption(i)->y(), w->TimeOption(i - 3)->y() + 40) << i;
      EXPECT_EQ(w->SizeOption(i)->y(), w->SizeOption(i - 3)->y() + 40) << i;
    }
    EXPECT_LE(w->TimeOption(8)->geometry().bottom(), sizeCaption->y());
    for (QPushButton* b : {w->OKFilterBt(), w->RetFilterBt()}) {
      EXPECT_GT(b->y(), panel.bottom()) << b->objectName().toStdString();
      EXPECT_TRUE(window.contains(b->geometry())) << b->objectName().toStdString();
    }
    for (bool time : {true, false}) {
      for (int i = 0; i < NSFilterWindow::kOptions; ++i) {
        QPushButton* option = time ? w->TimeOption(i) : w->SizeOption(i);
        SCOPED_TRACE(option->text().toStdString());
        const QRect place = inWindow(option);
        ASSERT_TRUE(panel.contains(place)) << place.y() << "+" << place.height();
        ASSERT_EQ(w->childAt(place.center()), option);
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, place.center());
        EXPECT_TRUE(NSFilterWindow::isChosen(option));
        if (time)
          EXPECT_EQ(w->eFilterTime(), NSFilterWindow::TimeCodeAt(i));
        else
          EXPECT_EQ(w->eFilterSize(), NSFilterWindow::SizeCodeAt(i));
      }
    }
    // The last of each group was pressed last; OK, clicked where it stands, hands them on.
    if (opening == 1) page_test::SaveShot(w, QStringLiteral("filter-%1").arg(QString::fromStdString(page_test::LanguageName(GetParam()))));
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, w->OKFilterBt()->geometry().center());
    EXPECT_EQ(handedSize, NSFilterWindow::kSizeOver5GB);
    EXPECT_EQ(handedTime, 8);
    EXPECT_FALSE(w->isVisible());
  }
  w->setHandler(nullptr);
  w->RetFilterBtEvent();
}

INSTANTIATE_TEST_SUITE_P(Languages, FilterShow, ::testing::Values<int64_t>(0, 7),
                         [](const auto& info) { return page_test::LanguageName(info.param); });

}  // namespace
}  // namespace tovrel

namespace tovrel {
namespace {

TEST(ResultsSharedViews, ThePageSetsItsOwnViewsAndOtherViewsDoNotTakeTheirPlace) {
  NSScanFileView page(nullptr, [] { return std::make_unique<NSScanDataManager>(); });
  EXPECT_EQ(NSFileListPreView::shareInstance(), page.FileListPreView());
  EXPECT_EQ(NSFileTreeView::shareInstance(results::TreeKind::Type), page.TypeListTreeView());
  EXPECT_EQ(NSFileTreeView::shareInstance(results::TreeKind::Path), page.PathListTreeView());
  EXPECT_EQ(NSFileTreeView::shareInstance(results::TreeKind::Time), page.TimeListTreeView());
  NSFileListPreView otherList(page.ListModel());
  NSFileTypeTreeView otherTree(page.ListModel());
  EXPECT_EQ(NSFileListPreView::shareInstance(), page.FileListPreView());
  EXPECT_EQ(NSFileTreeView::shareInstance(results::TreeKind::Type), page.TypeListTreeView());
}

}  // namespace
}  // namespace tovrel
