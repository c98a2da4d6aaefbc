// The scan-result view: scan control against a scripted session (reports from another
// thread, stop and switch order, pause, countdown, mirroring), and a real deleted-file
// scan of the FAT32 fixture through the session, the trees and the list.
#include <gtest/gtest.h>

#include "QtTestApplication.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMessageBox>
#include <QHeaderView>
#include <QTest>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThreadPool>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "Fixtures.h"
#include "app/core/Configuration.h"
#include "app/core/MyExtensions.h"
#include "app/core/NSScanDataManager.h"
#include "app/core/ResultListRules.h"
#include "app/home/tests/page_support.h"
#include "app/results/NSFileListPreView.h"
#include "app/results/NSScanFileView.h"
#include "app/results/ResultTreeModel.h"
#include "app/results/ResultTexts.h"
#include "engine/disk/NSDeletedFileModel.h"
#include "engine/disk/NSScanDelegate.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

using results::ResultListModel;

// A session that records what the view asks and lets the test report.
class FakeSession : public ScanSession {
 public:
  explicit FakeSession(std::vector<std::string>* log) : m_log(log) {}
  ~FakeSession() override { m_log->push_back("destroyed"); }
  std::vector<NSFileDataPtr> resumedFiles;  // the list a resume was given
  void setHandlerScanProgress(ScanProgressHandler h) override { m_handlers.setProgress(std::move(h)); }
  void setHandlerScanFileInfo(ScanFileInfoHandler h) override { m_handlers.setFileInfo(std::move(h)); }
  void setHandlerScanRefresh(ScanRefreshHandler h) override { m_handlers.setRefresh(std::move(h)); }
  void setHandlerScanComplete(ScanCompleteHandler h) override { m_handlers.setComplete(std::move(h)); }
  bool DeleteScanFile(const QString& bsd, const QString&, const QString&, const QString&, const QStringList& t) override {
    return Start("delete " + bsd.toStdString() + " " + t.join(',').toStdString());
  }
  bool FormattedScanDisk(const QString& bsd, const QString&, const QString&, const QString&, const QStringList&) override {
    return Start("formatted " + bsd.toStdString());
  }
  bool DeepScan(const QString& bsd, const QString&, int64_t, int64_t, const QStringList& t, uint64_t s, uint64_t e) override {
    return Start("deep " + bsd.toStdString() + " " + t.join(',').toStdString() + " " + std::to_string(s) + "-" +
                 std::to_string(e));
  }
  bool InputScanFile(const QString& bsd, const QString&, int64_t, int64_t, const QStringList& t, uint64_t, uint64_t,
                     uint64_t, std::vector<NSFileDataPtr> files, std::vector<NSFileTypeNodePtr>,
                     std::vector<NSFilePathNodePtr>, std::vector<NSFileTimeNodePtr>) override {
    resumedFiles = files;
    return Start("resume " + bsd.toStdString() + " " + t.join(',').toStdString());
  }
  void setStop(bool f) override {
    m_log->push_back(f ? "stop" : "unstop");
    if (!stuck) m_running = false;
  }
  // A scan thread that sits in a read of a failing disk until `release`.
  void WaitForScanThread() override {
    if (stuck) released.wait();
  }
  bool stuck = false;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  void setPause(bool f) override { m_pause = f; }
  void setGenerateThumbnail(bool) override {}
  void ClearData() override { m_log->push_back("clear"); }
  bool isRunning() const override { return m_running; }
  bool isStop() const override { return false; }
  bool isPause() const override { return m_pause; }
  bool isComplete() const override { return false; }
  QString ScanErrInfo() const override { return {}; }
  uint64_t StartPoint() const override { return 0; }
  uint64_t EndPoint() const override { return 0; }
  uint64_t OffsetPoint() const override { return 0; }
  int64_t EScanMode() const override { return 0; }
  int64_t AllFileNum() const override { return static_cast<int64_t>(m_results.AllScanFileListNum()); }
  std::vector<NSFileDataPtr> AllScanFileList() const override { return m_results.AllScanFileList(); }
  std::vector<NSFileTypeNodePtr> TypeList() const override { return m_results.TypeList(); }
  std::vector<NSFileTimeNodePtr> TimeList() const override { return m_results.TimeList(); }
  std::vector<NSFilePathNodePtr> PathList() const override { return m_results.PathList(); }
  ResultLockPtr ResultLock() const override { return m_results.ResultLock(); }

  bool Start(std::string what) {
    m_log->push_back(std::move(what));
    m_running = true;
    return true;
  }
  // Reports as a scan thread would.
  void ReportFromThread(int files, float percent, const QString& folder = QStringLiteral("/mnt/x/")) {
    std::thread([this, files, percent, folder] {
      for (int i = 0; i < files; ++i) {
        auto r = std::make_shared<NSDeletedFileModel>();
        r->setFileName("f" + std::to_string(m_next++) + ".jpg");
        r->setWriteTime("2024-03-15 10:20:30");
        r->setFileSize(100);
        r->setPath(folder.toStdString());
        m_results.AddFile(NSFileData::CreateDelete(r), QStringLiteral("/mnt/x/"));
        if (auto h = m_handlers.refresh()) h();
      }
      if (auto h = m_handlers.progress()) h(percent, 100, 0, 0);
    }).join();
  }
  void Complete(const QString& error) {
    m_running = false;
    if (auto h = m_handlers.complete()) h(error);
  }
  bool HasHandlers() const { return m_handlers.progress() || m_handlers.refresh() || m_handlers.complete(); }

 private:
  std::vector<std::string>* m_log;
  ScanHandlerSet m_handlers;
  ScanResults m_results;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_pause{false};
  int m_next = 0;
};

NSDiskModelPtr FakeDisk(const std::string& device, const std::string& kind = "msdos",
                        const std::string& type = "MS-DOS (FAT32)") {
  NSDiskModelPtr disk = NSDiskModel::Create(disks::FakeDiskSource::Volume("loop63", 64000000, kind, type, "FIXTURE"));
  if (disk) disk->setDAMediaBSDName(device);  // an image path is used as is
  return disk;
}

void ClickButton(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) {
      b->click();
      return;
    }
  ADD_FAILURE() << "no button " << text.toStdString();
}

const std::vector<std::string> kAll = {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"};

class ScanFileViewFake : public ::testing::Test {
 protected:
  void SetUp() override {
    m_list = std::make_unique<NSPreViewFileListManager>();
    m_view = std::make_unique<NSScanFileView>(
        nullptr,
        [this] {
          auto s = std::make_unique<FakeSession>(&m_log);
          m_sessions.push_back(s.get());
          return s;
        },
        m_list.get());
    m_view->resize(1000, 620);
    m_view->setHandlerScanEnd([this] { ++m_ends; });
    m_view->setHandlerScanFileNum([this](uint64_t n) { m_count = n; });
    m_view->setHandlerSelectFileNum([this](uint64_t n, uint64_t bytes) {
      m_selected = n;
      m_selectedBytes = bytes;
    });
    m_view->show();
  }
  FakeSession* Session() { return static_cast<FakeSession*>(m_view->CurrentSession()); }

  page_test::ScopedLanguage m_english{0};
  std::vector<std::string> m_log;
  std::vector<FakeSession*> m_sessions;
  std::unique_ptr<NSPreViewFileListManager> m_list;
  std::unique_ptr<NSScanFileView> m_view;
  int m_ends = 0;
  uint64_t m_count = 0, m_selected = 0, m_selectedBytes = 0;
};

TEST_F(ScanFileViewFake, ReportsFromTheScanThreadReachWidgetsOnlyThroughTheLoop) {
  m_view->DeleteScanFile(FakeDisk("loop63"), {"IMAGE"});
  ASSERT_TRUE(Session());
  EXPECT_EQ(m_log.back(), "delete loop63 IMAGE");
  EXPECT_TRUE(m_view->ProgressView()->isVisible());
  EXPECT_TRUE(m_view->ScanAnimationView()->isVisible());
  // Until the first file the pane shows the turning scan picture, not a blank.
  NSScanAnimationView* animation = m_view->ScanAnimationView();
  EXPECT_FALSE(animation->ImageArr().isEmpty());
  ASSERT_TRUE(animation->AnimationTime());
  EXPECT_TRUE(animation->AnimationTime()->isActive());
  const auto coloured = [&] {
    const QImage shown = animation->grab().toImage();
    int n = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) n += QColor(shown.pixel(x, y)) != QColor(Qt::white);
    return n;
  };
  EXPECT_GT(coloured(), 3000);
  animation->AnimationTimeEvent();
  EXPECT_EQ(animation->PayNum(), 1);
  EXPECT_GT(coloured(), 3000);
  EXPECT_EQ(m_view->PrgressText()->text(), QStringLiteral("Scan progress: 0.00%"));  // the scan's wording from its start
  // No estimate yet: the label without a figure, not a scan about to end.
  EXPECT_EQ(m_view->ScanTimeText()->text(), QStringLiteral("Time remaining:"));

  Session()->ReportFromThread(3, 40);
  // Nothing moved yet: the reports wait for the GUI loop.
  EXPECT_EQ(m_view->fProgress(), 0);
  EXPECT_TRUE(m_view->TypeListTreeView()->TreeData().empty());
  TOVREL_TRY_COMPARE(m_view->fProgress(), 40.0);
  EXPECT_EQ(m_view->PrgressText()->text(), QStringLiteral("Scan progress: 40.00%"));
  EXPECT_EQ(m_view->Progress()->width(), 400);
  TOVREL_TRY_VERIFY(!m_view->TypeListTreeView()->TreeData().empty());
  TOVREL_TRY_COMPARE(m_count, 3u);
  EXPECT_FALSE(m_view->ScanAnimationView()->isVisible());
  // The type tree chose its root by itself, so the list shows the three files.
  TOVREL_TRY_COMPARE(m_view->FileListPreView()->Model()->rowCount(), 3);

  Session()->Complete(QString());
  TOVREL_TRY_COMPARE(m_ends, 1);
  EXPECT_FALSE(m_view->ProgressView()->isVisible());
  EXPECT_TRUE(m_view->SwitchDepthBt()->isVisible());
  EXPECT_EQ(m_view->ScanCountdownTimer(), nullptr);
  EXPECT_FALSE(m_view->isBackHome());  // files found and not saved
}

TEST_F(ScanFileViewFake, TabsAndModesSwitchPanesWithoutChangingTheShownFiles) {
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  Session()->ReportFromThread(4, 50);
  TOVREL_TRY_COMPARE(m_view->FileListPreView()->Model()->rowCount(), 4);
  m_view->setListMode(1);
  EXPECT_TRUE(m_view->PathListTreeView()->isVisible());
  EXPECT_FALSE(m_view->TypeListTreeView()->isVisible());
  m_view->setListMode(7);  // any other value: the type tree
  EXPECT_TRUE(m_view->TypeListTreeView()->isVisible());
  EXPECT_EQ(m_view->FileListPreView()->Model()->rowCount(), 4);
  // The grid is fed only while it shows; any mode but 0 is the list.
  EXPECT_EQ(m_view->FileThumbPreView()->model()->rowCount(), 0);
  m_view->setPreViewMode(0);
  EXPECT_TRUE(m_view->FileThumbPreView()->isVisible());
  EXPECT_FALSE(m_view->FileListPreView()->isVisible());
  EXPECT_EQ(m_view->FileThumbPreView()->model()->rowCount(), 4);
  m_view->setPreViewMode(5);
  EXPECT_TRUE(m_view->FileListPreView()->isVisible());
  EXPECT_EQ(m_view->FileThumbPreView()->model()->rowCount(), 0);
}

// Path → a folder → Time → Type, by clicks: the type tree's highlighted root shows all
// files again (also when clicked once more), and a search then finds a file outside
// that folder.
TEST_F(ScanFileViewFake, ChoosingATreeShowsThatTreesSelectedRow) {
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  Session()->ReportFromThread(3, 30, QStringLiteral("/mnt/x/A/"));  // f0 f1 f2
  Session()->ReportFromThread(2, 60, QStringLiteral("/mnt/x/B/"));  // f3 f4
  Session()->Complete(QString());
  TOVREL_TRY_COMPARE(m_ends, 1);
  ResultListModel* rows = m_view->FileListPreView()->Model();
  TOVREL_TRY_COMPARE(rows->rowCount(), 5);
  const auto shownNames = [&] {
    QStringList names;
    for (int r = 0; r < rows->rowCount(); ++r) names << rows->fileAt(r)->FileName();
    names.sort();
    return names.join(' ');
  };
  const auto clickRow = [](NSFileTreeView* tree, const QString& prefix) {
    QTreeView* outline = tree->OutlineView();
    outline->expandAll();
    QCoreApplication::processEvents();
    std::vector<QModelIndex> pending{QModelIndex()};
    while (!pending.empty()) {
      const QModelIndex parent = pending.back();
      pending.pop_back();
      for (int r = 0; r < tree->Model()->rowCount(parent); ++r) {
        const QModelIndex index = tree->Model()->index(r, 0, parent);
        if (tree->Model()->data(index).toString().startsWith(prefix)) {
          QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(index).center());
          return true;
        }
        pending.push_back(index);
      }
    }
    return false;
  };
  const auto settled = [&] { return !m_list->isFilter() && rows->Files() == m_list->FilterPreViewFileList(); };

  QTest::mouseClick(m_view->PathBt()->Bt(), Qt::LeftButton);
  ASSERT_TRUE(m_view->PathListTreeView()->isVisible());
  ASSERT_TRUE(clickRow(m_view->PathListTreeView(), QStringLiteral("B(")));
  TOVREL_TRY_VERIFY(settled() && shownNames() == QStringLiteral("f3.jpg f4.jpg"));
  // The time tree had no row chosen: it chooses its first (the year of all five files),
  // so the list shows what the tree shows chosen, not the path tree's folder.
  QTest::mouseClick(m_view->TimeBt()->Bt(), Qt::LeftButton);
  TOVREL_TRY_VERIFY(settled() && rows->rowCount() == 5);
  ASSERT_FALSE(m_view->TimeListTreeView()->TreeData().empty());
  EXPECT_EQ(m_view->TimeListTreeView()->SelectNode(), m_view->TimeListTreeView()->TreeData().front());
  EXPECT_EQ(NSTreeListNodePtr(m_list->SelectTimeNode()), m_view->TimeListTreeView()->SelectNode());
  QTest::mouseClick(m_view->TypeBt()->Bt(), Qt::LeftButton);
  TOVREL_TRY_VERIFY(settled() && rows->rowCount() == 5);
  ASSERT_TRUE(clickRow(m_view->TypeListTreeView(), QStringLiteral("All Types(")));
  TOVREL_TRY_VERIFY(settled());
  EXPECT_EQ(shownNames(), QStringLiteral("f0.jpg f1.jpg f2.jpg f3.jpg f4.jpg"));
  results::ResultTreeModel* types = m_view->TypeListTreeView()->Model();
  EXPECT_EQ(types->data(types->index(0, 0)).toString(), QStringLiteral("All Types(5)"));
  QSignalSpy titles(types, &QAbstractItemModel::dataChanged);
  m_view->SearchInput()->setText(QStringLiteral("f0"));
  QTest::mouseClick(m_view->SearchBt(), Qt::LeftButton);
  TOVREL_TRY_VERIFY(settled() && shownNames() == QStringLiteral("f0.jpg"));
  // The type tree's titles count what the search keeps, and the tree is told so.
  EXPECT_GE(titles.count(), 1);
  EXPECT_EQ(types->data(types->index(0, 0)).toString(), QStringLiteral("All Types(1)"));
  if (const char* shot = std::getenv("TOVREL_SHOT_DIR")) m_view->grab().save(QString::fromLocal8Bit(shot) + "/searched-tree.png");

  // Back on the path tree its row B is shown again, with the search in force; a
  // click on that highlighted row keeps it.
  QTest::mouseClick(m_view->PathBt()->Bt(), Qt::LeftButton);
  TOVREL_TRY_VERIFY(settled() && rows->rowCount() == 0);
  m_view->CloseSearchBtEvent();
  TOVREL_TRY_VERIFY(settled() && shownNames() == QStringLiteral("f3.jpg f4.jpg"));
  ASSERT_TRUE(clickRow(m_view->PathListTreeView(), QStringLiteral("B(")));
  TOVREL_TRY_VERIFY(settled());
  EXPECT_EQ(shownNames(), QStringLiteral("f3.jpg f4.jpg"));
}

// A scan that starts while the path tree is on view: that tree picks its first row, and
// the list shows the pick the tree shows.
TEST_F(ScanFileViewFake, TheTreeOnViewPicksItsFirstRowWhenTheFirstFilesCome) {
  m_view->setListMode(1);
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  Session()->ReportFromThread(2, 50, QStringLiteral("/mnt/x/A/"));
  NSFileTreeView* paths = m_view->PathListTreeView();
  TOVREL_TRY_VERIFY(paths->SelectNode() != nullptr);
  EXPECT_EQ(paths->SelectNode(), paths->TreeData().front());
  TOVREL_TRY_VERIFY(!m_list->isFilter() && NSTreeListNodePtr(m_list->SelectPathNode()) == paths->SelectNode());
  EXPECT_EQ(m_list->SelectTypeNode(), nullptr);
}

// After a deep scan nothing under the list offers a deep scan; after a deleted-file
// scan the hint and the switch button do (also after a language change).
TEST_F(ScanFileViewFake, OnlyTheResultsOfOtherScansOfferADeepScan) {
  const auto offers = [&] {
    QStringList hits;
    for (const QString& text : page_test::VisibleTexts(m_view->PromptView()))
      if (text.contains(QStringLiteral("deep scan"), Qt::CaseInsensitive)) hits << text;
    return hits;
  };
  m_view->DeepScanDisk(FakeDisk("loop63"), kAll, 0, 0);
  EXPECT_EQ(offers(), QStringList());  // nor while it runs
  Session()->Complete(QString());
  TOVREL_TRY_COMPARE(m_ends, 1);
  EXPECT_EQ(offers(), QStringList());
  m_view->UpdateLanguage();
  EXPECT_EQ(offers(), QStringList());

  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  Session()->Complete(QString());
  TOVREL_TRY_COMPARE(m_ends, 2);
  EXPECT_EQ(offers().size(), 2) << offers().join(" | ").toStdString();
  // Switched to a deep scan: the offer goes with it.
  m_view->SwitchToDeepScan();
  EXPECT_EQ(offers(), QStringList());
}

// The stop question is asked only while a scan runs, and goes when the scan ends
// before it is answered: nothing is stopped.
TEST_F(ScanFileViewFake, TheStopQuestionGoesWhenTheScanEnds) {
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  QTest::mouseClick(m_view->StopScanBt(), Qt::LeftButton);
  QMessageBox* box = nullptr;
  TOVREL_TRY_VERIFY((box = m_view->findChild<QMessageBox*>()) != nullptr && box->isVisible());
  m_view->StopScanBtEvent();  // a second press asks nothing more
  EXPECT_EQ(m_view->findChildren<QMessageBox*>().size(), 1);
  Session()->Complete(QString());
  TOVREL_TRY_COMPARE(m_ends, 1);
  TOVREL_TRY_VERIFY(m_view->findChild<QMessageBox*>() == nullptr);
  EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "stop"), 0);
  m_view->StopScanBtEvent();  // the scan has ended
  QTest::qWait(20);
  EXPECT_EQ(m_view->findChild<QMessageBox*>(), nullptr);
  EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "stop"), 0);
}

// While paused the elapsed count and the estimate stand still; resuming goes on from the
// same count. A scan paused before it had an estimate shows no figure rather than 00:00:00.
TEST_F(ScanFileViewFake, CountdownStandsStillWhilePaused) {
  const struct {
    const char* name;
    float percent;  // the progress reported before the ticks; negative for none
    int ticks;
    const char* paused;   // the time text while paused
    const char* resumed;  // after one more tick once resumed
  } rows[] = {
      {"EstimateStands", 25, 30, "Time remaining: 00:01:30", "Time remaining: 00:01:33"},
      {"NoProgressYet", -1, 3, "Time remaining:", "Time remaining:"},
      {"ProgressBeforeAnyTick", 40, 0, "Time remaining:", "Time remaining: 00:00:01"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    m_view->DeepScanDisk(FakeDisk("loop63"), kAll, 0, 0);
    if (row.percent >= 0) m_view->ScanProgress(row.percent, 100);
    m_view->ScanCountdownTimer()->stop();  // ticks by hand
    for (int i = 0; i < row.ticks; ++i) m_view->ScanCountdownTimeEvent();
    m_view->PauseScanBtEvent();
    EXPECT_EQ(m_view->PauseScanBtImage(), QStringLiteral("StartScanBt"));
    EXPECT_EQ(m_view->ScanTimeText()->text(), QString::fromUtf8(row.paused));
    m_view->ScanCountdownTimeEvent();
    EXPECT_EQ(m_view->ScanTimeSeconds(), row.ticks);
    EXPECT_EQ(m_view->ScanTimeText()->text(), QString::fromUtf8(row.paused));
    m_view->PauseScanBtEvent();
    EXPECT_EQ(m_view->PauseScanBtImage(), QStringLiteral("PauseScanBt"));
    m_view->ScanCountdownTimeEvent();
    EXPECT_EQ(m_view->ScanTimeSeconds(), row.ticks + 1);
    EXPECT_EQ(m_view->ScanTimeText()->text(), QString::fromUtf8(row.resumed));
    const int ends = m_ends;
    Session()->Complete(QString());
    TOVREL_TRY_COMPARE(m_ends, ends + 1);
  }
}

// A running deep scan shows a figure only once it has one: before any progress, and with
// progress reported before a second has passed, the label stands alone.
TEST_F(ScanFileViewFake, ARunningScanWithoutAnEstimateShowsNoFigure) {
  m_view->DeepScanDisk(FakeDisk("loop63"), kAll, 0, 0);
  m_view->ScanCountdownTimer()->stop();  // ticks by hand
  EXPECT_EQ(m_view->ScanTimeText()->text(), QStringLiteral("Time remaining:"));
  m_view->ScanCountdownTimeEvent();
  EXPECT_EQ(m_view->ScanTimeText()->text(), QStringLiteral("Time remaining:")) << "no progress yet";
  m_view->ScanCountdownTimeEvent();
  EXPECT_EQ(m_view->ScanTimeText()->text(), QStringLiteral("Time remaining:"));
  m_view->DeepScanDisk(FakeDisk("loop63"), kAll, 0, 0);
  m_view->ScanCountdownTimer()->stop();
  m_view->ScanProgress(5.58f, 100);
  EXPECT_EQ(m_view->ScanTimeText()->text(), QStringLiteral("Time remaining:")) << "no second has passed";
  m_view->ScanCountdownTimeEvent();
  // 1 s at 5.58 %: 1 / 5.58 × 94.42 = 16.9 s.
  EXPECT_EQ(m_view->ScanTimeText()->text(), QStringLiteral("Time remaining: 00:00:16"));
  const int ends = m_ends;
  Session()->Complete(QString());
  TOVREL_TRY_COMPARE(m_ends, ends + 1);
}

TEST_F(ScanFileViewFake, StopGoesOutBeforeTheSessionIsClearedAndSwitchStopsTheOldScan) {
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  // A cancelled stop question changes nothing; a confirmed one stops and hides the strip.
  m_view->StopScanBtEvent();
  QMessageBox* box = nullptr;
  TOVREL_TRY_VERIFY((box = m_view->findChild<QMessageBox*>()) != nullptr);
  ClickButton(box, QStringLiteral("Cancel"));
  QTest::qWait(10);
  EXPECT_TRUE(m_view->ProgressView()->isVisible());
  EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "stop"), 0);
  m_view->StopScan();
  EXPECT_FALSE(m_view->ProgressView()->isVisible());
  EXPECT_EQ(m_log.back(), "stop");
  EXPECT_EQ(m_ends, 0);  // the end comes with the completion

  // A new scan while the old one still runs: the old session is stopped, cut off, dropped.
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  FakeSession* first = Session();
  first->Start("still running");
  m_log.clear();
  m_view->FormattedScanDisk(FakeDisk("loop64"), kAll);
  ASSERT_GE(m_log.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(m_log.begin(), m_log.begin() + 3),
            (std::vector<std::string>{"stop", "clear", "destroyed"}));
  EXPECT_EQ(m_log.back(), "formatted loop64");
  EXPECT_EQ(m_view->ScanMode(), 2);

  // Clearing: stop, then clear, then drop.
  m_log.clear();
  m_view->ClearData();
  EXPECT_EQ(m_log, (std::vector<std::string>{"stop", "clear", "destroyed"}));
  EXPECT_EQ(m_view->CurrentSession(), nullptr);
  EXPECT_TRUE(m_view->isBackHome());
}

TEST_F(ScanFileViewFake, DroppingAScanStuckInAReadKeepsTheWindowLive) {
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  FakeSession* stuck = Session();
  stuck->stuck = true;
  m_log.clear();
  m_view->ClearData();  // returns although the scan thread has not ended
  EXPECT_EQ(m_view->CurrentSession(), nullptr);
  EXPECT_EQ(m_log, (std::vector<std::string>{"stop", "clear", "stop"}));
  // The window goes on: a new scan starts and its reports arrive.
  m_view->DeleteScanFile(FakeDisk("loop64"), kAll);
  Session()->ReportFromThread(2, 10);
  TOVREL_TRY_COMPARE(m_view->fProgress(), 10.0);
  EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "destroyed"), 0);
  // Once the read gives up, the old session goes, on the GUI thread.
  stuck->release.set_value();
  TOVREL_TRY_COMPARE(std::count(m_log.begin(), m_log.end(), "destroyed"), 1);
}

TEST_F(ScanFileViewFake, NoMessageCoverIsLeftAfterManySearches) {
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  Session()->ReportFromThread(6, 50);
  TOVREL_TRY_COMPARE(m_view->FileListPreView()->Model()->rowCount(), 6);
  const auto covers = [] {
    int n = 0;
    for (QWidget* w : QApplication::allWidgets()) n += qobject_cast<NSProgressHUDView*>(w) != nullptr;
    return n;
  };
  for (int i = 0; i < 100; ++i) {
    m_view->SearchInput()->setText(i % 2 ? QStringLiteral("f1") : QStringLiteral("f"));
    m_view->SearchEvent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_view->ListModel()->isFilter(); }));
  }
  EXPECT_EQ(m_view->FileListPreView()->Model()->rowCount(), 1);  // "f1"
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(covers(), 0);
  EXPECT_TRUE(m_view->findChildren<NSProgressHUD*>().isEmpty());
  EXPECT_TRUE(m_view->window()->findChildren<NSProgressHUD*>().isEmpty());
}

// A row click activates the window, and the header's columns turn white: the strip
// right of the last column turns with them, leaving no grey cell beside Preview.
TEST_F(ScanFileViewFake, HeaderStripPastTheLastColumnLooksLikeTheColumns) {
  m_view->resize(1200, 620);
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  Session()->ReportFromThread(3, 50);
  TOVREL_TRY_COMPARE(m_view->FileListPreView()->Model()->rowCount(), 3);
  auto* table = m_view->FileListPreView()->TableView();
  ASSERT_TRUE(table);
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(1, 1)).center());
  m_view->activateWindow();
  (void)QTest::qWaitForWindowActive(m_view.get());  // best effort: the steps below do not depend on it
  QHeaderView* header = table->horizontalHeader();
  const int last = ResultListModel::kPreview;
  const int lastEnd = header->sectionViewportPosition(last) + header->sectionSize(last);
  ASSERT_LT(lastEnd + 20, header->width());
  const QImage picture = header->grab().toImage();
  const int y = header->height() / 2;
  EXPECT_EQ(QColor(picture.pixel(lastEnd + 10, y)), QColor(picture.pixel(header->sectionViewportPosition(last) + 3, y)));
  EXPECT_EQ(QColor(picture.pixel(header->width() - 5, y)), QColor(picture.pixel(lastEnd - 3, y)));
}

TEST_F(ScanFileViewFake, LateReportsOfADroppedSessionAreIgnored) {
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  FakeSession* old = Session();
  // The report is posted, then the session goes before the loop runs it.
  old->ReportFromThread(0, 70);
  m_view->ClearData();
  QTest::qWait(20);
  EXPECT_EQ(m_view->fProgress(), 0);
}

TEST_F(ScanFileViewFake, DeepSwitchAndResumeKeepTheirCategories) {
  m_view->DeleteScanFile(FakeDisk("loop63"), {"IMAGE", "AUDIO"});
  Session()->Complete(QString());
  TOVREL_TRY_COMPARE(m_ends, 1);
  m_view->SwitchToDeepScan();
  EXPECT_EQ(m_log.back(), "deep loop63 IMAGE,AUDIO 0-0");
  EXPECT_EQ(m_view->ScanMode(), 1);
  // The deep scan's wording from its start, not the finished scan's until a report.
  EXPECT_EQ(m_view->PrgressText()->text(), QStringLiteral("Deep scan progress: 0.00%"));
  EXPECT_FALSE(m_view->SwitchDepthBt()->isVisible());
  m_view->InputScanFile(FakeDisk("loop63"), {"VIDEO"}, 0, 0, 100, {}, {}, {}, {}, 1);
  EXPECT_EQ(m_log.back(), "resume loop63 VIDEO");
  EXPECT_EQ(m_view->ScanFileType(), QStringList{"VIDEO"});
  EXPECT_TRUE(m_view->isSaveScan());
  // The record loads until the scan's first report: the strip says so, with neither a
  // percentage nor a remaining time it does not know yet.
  EXPECT_EQ(m_view->PrgressText()->text(), QStringLiteral("Loading..."));
  EXPECT_TRUE(m_view->ScanTimeText()->text().isEmpty());
  Session()->ReportFromThread(0, 40);
  TOVREL_TRY_COMPARE(m_view->PrgressText()->text(), QStringLiteral("Deep scan progress: 40.00%"));
  EXPECT_TRUE(m_view->ScanTimeText()->text().startsWith(QStringLiteral("Time remaining")))
      << m_view->ScanTimeText()->text().toStdString();
}

// A name filter searched for goes with the list it filtered: after going home and importing
// a scan record, and after switching to a deep scan, the search box is as empty as the
// list's search, which shows every file, and a new search filters the new list.
TEST_F(ScanFileViewFake, TheSearchBoxIsEmptiedWithTheListsSearch) {
  ResultListModel* rows = m_view->FileListPreView()->Model();
  const auto search = [&](const QString& text) {
    m_view->SearchInput()->setText(text);
    QTest::keyClick(m_view->SearchInput(), Qt::Key_Return);
  };
  const auto settled = [&](int count) { return !m_list->isFilter() && rows->rowCount() == count; };
  const struct {
    const char* name;
    std::function<void()> next;  // what follows the search
  } paths[] = {
      {"home, then an imported record",
       [&] {
         m_view->ClearData();
         m_view->InputScanFile(FakeDisk("loop63"), {"IMAGE"}, 0, 0, 100, {}, {}, {}, {}, 0);
       }},
      {"a switch to a deep scan", [&] { m_view->SwitchToDeepScan(); }},
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
    Session()->ReportFromThread(3, 50);
    Session()->Complete(QString());
    search(QStringLiteral("f1"));
    TOVREL_TRY_VERIFY(settled(1));
    EXPECT_TRUE(m_view->CloseSearchBt()->isVisible());

    path.next();
    Session()->ReportFromThread(4, 40);
    TOVREL_TRY_VERIFY(settled(4));
    EXPECT_EQ(m_list->SearchStr(), QString());
    EXPECT_EQ(m_view->SearchInput()->text(), QString()) << "the box names a search the list has dropped";
    EXPECT_FALSE(m_view->CloseSearchBt()->isVisible());
    search(QStringLiteral("f2"));
    TOVREL_TRY_VERIFY(settled(1));
    Session()->Complete(QString());
    m_view->ClearData();
  }
}

// The results of a resumed record stand in that record: leaving asks nothing until the
// continued scan finds a file the record does not hold.
TEST_F(ScanFileViewFake, AContinuedScanAsksToSaveOnlyFilesBeyondItsRecord) {
  std::vector<NSFileDataPtr> recorded;
  for (const char* name : {"a.jpg", "b.jpg"}) {
    auto r = std::make_shared<NSDeletedFileModel>();
    r->setFileName(name);
    recorded.push_back(NSFileData::CreateDelete(r));
  }
  m_view->InputScanFile(FakeDisk("loop63"), {"IMAGE"}, 0, 0, 100, recorded, {}, {}, {}, 1);
  EXPECT_TRUE(m_view->isBackHome());
  Session()->ReportFromThread(2, 40);  // as many files as the record holds
  TOVREL_TRY_COMPARE(m_count, 2u);
  EXPECT_TRUE(m_view->isBackHome());
  Session()->ReportFromThread(1, 60);  // one more
  TOVREL_TRY_COMPARE(m_count, 3u);
  EXPECT_FALSE(m_view->isBackHome());
  Session()->Complete(QString());
  TOVREL_TRY_COMPARE(m_ends, 1);
  EXPECT_FALSE(m_view->isBackHome());
}

TEST_F(ScanFileViewFake, FailureIsShownAndTheScanEnds) {
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  Session()->Complete(QStringLiteral("无法访问磁盘"));
  TOVREL_TRY_COMPARE(m_ends, 1);
  QMessageBox* box = nullptr;
  TOVREL_TRY_VERIFY((box = m_view->findChild<QMessageBox*>()) != nullptr);
  EXPECT_EQ(box->informativeText(), QStringLiteral("无法访问磁盘"));
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  ClickButton(box, QStringLiteral("OK"));
}

// A scan cut short at the device's end keeps the files it found and says why in the
// interface language.
TEST_F(ScanFileViewFake, CutShortKeepsItsFilesAndSaysSo) {
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  Session()->ReportFromThread(3, 40);
  TOVREL_TRY_COMPARE(m_count, 3u);
  Session()->Complete(QString::fromUtf8(kScanFailureCutShort));
  TOVREL_TRY_COMPARE(m_ends, 1);
  QMessageBox* box = nullptr;
  TOVREL_TRY_VERIFY((box = m_view->findChild<QMessageBox*>()) != nullptr);
  EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("The scan was cut short"))) << box->informativeText().toStdString();
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  ClickButton(box, QStringLiteral("OK"));
  TOVREL_TRY_COMPARE(m_view->FileListPreView()->Model()->rowCount(), 3);
}

// A scan stopped at the memory budget keeps the files it found and names their count.
TEST_F(ScanFileViewFake, StoppedAtTheMemoryBudgetKeepsItsFilesAndNamesTheirCount) {
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  Session()->ReportFromThread(3, 40);
  TOVREL_TRY_COMPARE(m_count, 3u);
  Session()->Complete(QString::fromUtf8(kScanStoppedMemoryFull));
  TOVREL_TRY_COMPARE(m_ends, 1);
  QMessageBox* box = nullptr;
  TOVREL_TRY_VERIFY((box = m_view->findChild<QMessageBox*>()) != nullptr);
  EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("The scan has stopped: the 3 files found")))
      << box->informativeText().toStdString();
  ClickButton(box, QStringLiteral("OK"));
  TOVREL_TRY_COMPARE(m_view->FileListPreView()->Model()->rowCount(), 3);
}

TEST_F(ScanFileViewFake, RightToLeftMirrorsStripBarsAndPanes) {
  page_test::ScopedLanguage arabic(7);
  m_view->UpdateLanguage();
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  m_view->ScanProgress(25, 100);
  const int W = m_view->width();
  // The bar grows from the right edge; stop at x 10, pause to its right.
  EXPECT_EQ(m_view->Progress()->geometry().right() + 1, W);
  EXPECT_EQ(m_view->Progress()->width(), W / 4);
  EXPECT_EQ(m_view->StopScanBt()->x(), 10);
  EXPECT_GT(m_view->PauseScanBt()->x(), m_view->StopScanBt()->x());
  // Tabs at the right edge in the order time, path, type; filter at the left edge.
  EXPECT_EQ(m_view->ListType()->geometry().right() + 1, W);
  EXPECT_LT(m_view->TimeBt()->x(), m_view->PathBt()->x());
  EXPECT_LT(m_view->PathBt()->x(), m_view->TypeBt()->x());
  EXPECT_EQ(m_view->FilterBt()->x(), 0);
  EXPECT_LT(m_view->ListViewModeBt()->x(), m_view->PreViewModeBt()->x());
  EXPECT_GT(m_view->SearchBt()->x(), m_view->CloseSearchBt()->x());
  // Trees on the right, files on the left.
  EXPECT_GT(m_view->LeftView()->mapTo(m_view.get(), QPoint(0, 0)).x(), m_view->RightView()->mapTo(m_view.get(), QPoint(0, 0)).x());
  page_test::ScopedLanguage::Set(0);
  m_view->UpdateLanguage();
  EXPECT_EQ(m_view->FilterBt()->geometry().right() + 1, W);
  EXPECT_EQ(m_view->ListType()->x(), 0);
}

// The disk header reads as in English in Arabic too (names, kinds and sizes read left to
// right), standing at the right edge: its pixels are those of the English line drawn
// right-aligned.
TEST_F(ScanFileViewFake, TheDiskHeaderReadsInTheSameOrderRightToLeft) {
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
  const auto ink = [](QWidget* label) {
    const QImage shot = label->grab().toImage();
    QImage mask(shot.size(), QImage::Format_Mono);
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) mask.setPixel(x, y, qGray(shot.pixel(x, y)) < 128 ? 1 : 0);
    return mask;
  };
  page_test::ScopedLanguage arabic(7);
  m_view->UpdateLanguage();
  QLabel* header = m_view->PromptDiskInfo();
  // Marks of direction aside (the size is a run of its own).
  EXPECT_EQ(header->text().remove(QChar(0x200E)).remove(QChar(0x2066)).remove(QChar(0x2069)),
            QStringLiteral("[FIXTURE]MSDOS 64.00MB"));
  QLabel english;
  english.setLayoutDirection(Qt::LeftToRight);
  english.setFont(header->font());
  english.setPalette(header->palette());
  english.setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
  english.setText(QStringLiteral("[FIXTURE]MSDOS 64.00MB"));
  english.resize(header->size());
  EXPECT_TRUE(ink(header) == ink(&english));
  page_test::SaveShot(m_view.get(), QStringLiteral("disk-header-ar"));
}

// A disk label too long for the header is shortened in the middle; the kind and the size
// stay whole (never cut mid-figure), and the whole line is the tool tip. A short label
// shows whole, with no tool tip; a wider view shows more of a long one.
TEST_F(ScanFileViewFake, ALongDiskLabelIsShortenedNeverTheSize) {
  const std::string label = "Backup of the family photographs 2019-2024 from the old laptop";
  m_view->DeleteScanFile(NSDiskModel::Create(disks::FakeDiskSource::Volume("loop63", 64000000, "ntfs", "NTFS", label)),
                         kAll);
  Session()->ReportFromThread(3, 40);
  TOVREL_TRY_COMPARE(m_view->FileListPreView()->Model()->rowCount(), 3);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
  const auto unmarked = [](QString text) {
    return text.remove(QChar(0x200E)).remove(QChar(0x2066)).remove(QChar(0x2069));
  };
  const QString whole = QStringLiteral("[%1]NTFS 64.00MB").arg(QString::fromStdString(label));
  QLabel* header = m_view->PromptDiskInfo();
  for (const int64_t language : {0, 7}) {
    SCOPED_TRACE(language);
    page_test::ScopedLanguage scoped(language);
    m_view->UpdateLanguage();
    const QString shown = unmarked(header->text());
    EXPECT_TRUE(shown.startsWith(QStringLiteral("[Backup"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("laptop]NTFS 64.00MB"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(header->fontMetrics().horizontalAdvance(header->text()), header->width());
    EXPECT_EQ(unmarked(header->toolTip()), whole);
    m_view->repaint();
    QCoreApplication::processEvents();
    page_test::SaveShot(m_view.get(), QStringLiteral("disk-header-long-%1").arg(language));
  }
  const int before = static_cast<int>(header->text().size());
  m_view->resize(1600, 620);
  TOVREL_TRY_VERIFY(header->text().size() > before);
  EXPECT_LE(header->fontMetrics().horizontalAdvance(header->text()), header->width());

  m_view->SetScanDiskInfo(FakeDisk("loop63"));
  EXPECT_EQ(unmarked(header->text()), QStringLiteral("[FIXTURE]MSDOS 64.00MB"));
  EXPECT_EQ(header->toolTip(), QString());
}

// Strip, bar and hint elements at their x in either direction (each inside its own container).
TEST_F(ScanFileViewFake, ElementsStandAtTheirPlacesInEitherDirection) {
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  Session()->ReportFromThread(3, 40);
  TOVREL_TRY_COMPARE(m_view->FileListPreView()->Model()->rowCount(), 3);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
  for (const int64_t language : {0, 7}) {
    SCOPED_TRACE(language);
    page_test::ScopedLanguage scoped(language);
    m_view->UpdateLanguage();
    const bool rtl = language == 7;
    const int W = m_view->width(), PW = m_view->PromptOtheTitle()->parentWidget()->width();
    const int switchW = m_view->SwitchDepthBt()->width();
    const int reserve = m_view->SwitchDepthBt()->isHidden() ? 5 : switchW + 15;
    const int half = qRound(PW / 2.0);
    const struct {
      const char* name;
      QWidget* view;
      int leftToRight, rightToLeft;
    } rows[] = {
        {"PrgressText", m_view->PrgressText(), 10, W - 300 - 10},
        {"PauseScanBt", m_view->PauseScanBt(), W - 36 - 36, 46},
        {"PreViewModeBt", m_view->PreViewModeBt(), 3, 136},
        {"ListViewModeBt", m_view->ListViewModeBt(), 136, 3},
        {"SearchView", m_view->SearchView(), W - 28 - 310, 38},
        {"SearchBt", m_view->SearchBt(), 5, 275},
        {"CloseSearchBt", m_view->CloseSearchBt(), 275, 5},
        {"SearchInput", m_view->SearchInput(), 30, 30},
        {"SwitchDepthBt", m_view->SwitchDepthBt(), PW - switchW - 5, 5},
        {"PromptOtheTitle", m_view->PromptOtheTitle(), half, reserve},
        {"PromptDiskInfo", m_view->PromptDiskInfo(), 5, half},
    };
    for (const auto& row : rows) EXPECT_EQ(row.view->x(), rtl ? row.rightToLeft : row.leftToRight) << row.name;
    EXPECT_EQ(m_view->SearchInput()->width(), 240);
    EXPECT_EQ(m_view->PromptDiskInfo()->geometry().right() + 1, rtl ? PW - 5 : 5 + half);
    m_view->repaint();
    QCoreApplication::processEvents();
    page_test::SaveShot(m_view.get(), QStringLiteral("scan-file-view-%1").arg(language));
  }
}

// A hint longer than its half (Japanese) takes room the disk header leaves free and is
// shown whole, beside the header, never cut at its start.
TEST_F(ScanFileViewFake, ALongHintIsShownWholeBesideTheHeader) {
  m_view->DeleteScanFile(FakeDisk("loop63"), kAll);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
  for (const int64_t language : {3, 0, 7}) {
    SCOPED_TRACE(language);
    page_test::ScopedLanguage scoped(language);
    m_view->UpdateLanguage();
    QLabel* hint = m_view->PromptOtheTitle();
    QLabel* header = m_view->PromptDiskInfo();
    const QString full = gui::Tr("PreviewPrompt");
    EXPECT_EQ(hint->text(), full);
    EXPECT_GE(hint->width(), hint->fontMetrics().horizontalAdvance(full));
    const QRectF hintFrame = gui::LogicalFrame(hint);
    EXPECT_GE(hintFrame.left(), 5 + header->fontMetrics().horizontalAdvance(header->text()));
    EXPECT_LE(hintFrame.right(), hint->parentWidget()->width());
  }
  // Too narrow for it even so: shortened at its end, whole in its tool tip.
  page_test::ScopedLanguage japanese(3);
  m_view->resize(560, 620);
  m_view->UpdateLanguage();
  QLabel* hint = m_view->PromptOtheTitle();
  EXPECT_TRUE(hint->text().endsWith(QChar(0x2026))) << hint->text().toStdString();
  EXPECT_TRUE(gui::Tr("PreviewPrompt").startsWith(hint->text().chopped(1)));
  EXPECT_EQ(hint->toolTip(), gui::Tr("PreviewPrompt"));
}

// ---- The real thing: a deleted-file scan of the FAT32 fixture ------------------------------------

TEST(ScanFileViewFixture, Fat32DeletedScanListsSelectsAndSorts) {
  const std::string image = FixtureImage("fat32");
  page_test::ScopedLanguage english(0);
  NSPreViewFileListManager list;
  NSScanFileView view(
      nullptr,
      [] {
        ScanEnvironment env = ScanEnvironment::Engines();
        env.isScanNoDeleteFile = [] { return false; };
        return std::make_unique<NSScanDataManager>(env);
      },
      &list);
  view.resize(1100, 640);
  view.show();
  int ends = 0;
  uint64_t found = 0, selected = 0, bytes = 0;
  view.setHandlerScanEnd([&] { ++ends; });
  view.setHandlerScanFileNum([&](uint64_t n) { found = n; });
  view.setHandlerSelectFileNum([&](uint64_t n, uint64_t b) {
    selected = n;
    bytes = b;
  });
  QAbstractItemModelTester treeTester(view.TypeListTreeView()->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester listTester(view.FileListPreView()->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);

  view.DeleteScanFile(FakeDisk(image), kAll);
  TOVREL_TRY_COMPARE_WITH_TIMEOUT(ends, 1, 120000);
  EXPECT_DOUBLE_EQ(results::CaptionPercent(view.fProgress(), view.fProgressMax()), 100.0);
  const int64_t all = view.CurrentSession()->AllFileNum();
  ASSERT_GT(all, 5);
  EXPECT_EQ(found, static_cast<uint64_t>(all));

  // The type tree's root: "All Types(N)", chosen by itself, its files in the list.
  auto* tree = view.TypeListTreeView()->Model();
  const QModelIndex root = tree->index(0, 0);
  EXPECT_EQ(tree->data(root).toString(), QStringLiteral("All Types(%1)").arg(all));
  ResultListModel* rows = view.FileListPreView()->Model();
  TOVREL_TRY_COMPARE(rows->rowCount(), static_cast<int>(all));
  TOVREL_TRY_VERIFY(!list.isFilter());

  // The manifest's deleted files with intact data are listed with their sizes and times.
  int listed = 0;
  for (const FixtureEntry& e : FixtureManifest("fat32")) {
    if (e.state != "deleted") continue;
    const QString base = QString::fromStdString(e.path).section('/', -1);
    for (int r = 0; r < rows->rowCount(); ++r) {
      const NSFileDataPtr f = rows->fileAt(r);
      // FAT loses the first letter of a deleted short name.
      if (f->FileSize() != e.size || f->FileName().mid(1).compare(base.mid(1), Qt::CaseInsensitive) != 0) continue;
      ++listed;
      EXPECT_EQ(rows->data(rows->index(r, ResultListModel::kSize)).toString(), NSString::byte(e.size)) << e.path;
      const QString time = rows->data(rows->index(r, ResultListModel::kTime)).toString();
      EXPECT_EQ(time, QDateTime::fromSecsSinceEpoch(e.mtime).toString(QStringLiteral("yyyy-MM-dd HH:mm"))) << e.path;
      break;
    }
  }
  EXPECT_GE(listed, 5);

  // Ticking the root selects every file; the header and the count agree.
  ASSERT_TRUE(tree->setData(root, Qt::PartiallyChecked, Qt::CheckStateRole));
  EXPECT_EQ(selected, static_cast<uint64_t>(all));
  uint64_t total = 0;
  for (const auto& f : view.CurrentSession()->AllScanFileList()) total += f->FileSize();
  EXPECT_EQ(bytes, total);
  EXPECT_EQ(view.FileListPreView()->SelectAllState(), 1);
  EXPECT_EQ(rows->headerData(ResultListModel::kSelect, Qt::Horizontal, Qt::CheckStateRole).toInt(), Qt::Checked);

  // The select-all header clears; one row tick makes the root mixed.
  view.FileListPreView()->HeaderClicked(ResultListModel::kSelect);
  EXPECT_EQ(selected, 0u);
  EXPECT_EQ(tree->data(root, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  ASSERT_TRUE(rows->setData(rows->index(0, ResultListModel::kSelect), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(selected, 1u);
  EXPECT_EQ(tree->data(root, Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  EXPECT_EQ(view.FileListPreView()->SelectAllState(), -1);

  // Sorting by a header click: name ascending, then descending; size ascending.
  // The model rebuilds on its worker; the rows follow when it installs the new list.
  auto settled = [&] {
    return !list.isFilter() && rows->Files() == list.FilterPreViewFileList();
  };
  auto column = [&](int c) {
    std::vector<NSFileDataPtr> files;
    for (int r = 0; r < rows->rowCount(); ++r) files.push_back(rows->fileAt(r));
    (void)c;
    return files;
  };
  view.FileListPreView()->HeaderClicked(ResultListModel::kName);
  TOVREL_TRY_VERIFY(settled());
  EXPECT_EQ(list.eSort(), 1);
  auto byName = column(ResultListModel::kName);
  ASSERT_EQ(byName.size(), static_cast<size_t>(all));
  for (size_t i = 1; i < byName.size(); ++i)
    EXPECT_LE(resultlist::NaturalCompare(byName[i - 1]->FileName(), byName[i]->FileName()), 0) << i;
  view.FileListPreView()->HeaderClicked(ResultListModel::kName);
  TOVREL_TRY_VERIFY(settled());
  EXPECT_EQ(list.eSort(), 2);
  auto desc = column(ResultListModel::kName);
  EXPECT_EQ(desc.front()->FileName(), byName.back()->FileName());
  view.FileListPreView()->HeaderClicked(ResultListModel::kSize);
  TOVREL_TRY_VERIFY(settled());
  EXPECT_EQ(list.eSort(), 3);
  auto bySize = column(ResultListModel::kSize);
  for (size_t i = 1; i < bySize.size(); ++i) EXPECT_LE(bySize[i - 1]->FileSize(), bySize[i]->FileSize()) << i;
  // The selection survives the sort.
  EXPECT_EQ(selected, 1u);
}

// Its own suite, after the others: letting ten thousand files go takes a moment.
class ScanFileViewLongResume : public ScanFileViewFake {};

// A long resumed list goes to the record on the thread pool and to the session once the
// record holds it, whole and in order; a drop before then cancels that start.
TEST_F(ScanFileViewLongResume, StartsOnceTheRecordHoldsTheList) {
  std::vector<NSFileDataPtr> files;
  for (size_t i = 0; i < NSScanFileView::kRecordCopyOnThisThread + 5; ++i) {
    auto record = std::make_shared<NSDeletedFileModel>();
    record->setFileName("f" + std::to_string(i) + ".jpg");
    files.push_back(NSFileData::CreateDelete(record));
  }
  const bool saving = Configuration::shareInstance()->isScanSaveRecord();
  Configuration::shareInstance()->setIsScanSaveRecord(true);
  const auto restore = qScopeGuard([saving] { Configuration::shareInstance()->setIsScanSaveRecord(saving); });
  m_view->InputScanFile(FakeDisk("loop63"), {"IMAGE"}, 0, 0, 100, files, {}, {}, {}, 1);
  const auto resumes = [&] { return std::count(m_log.begin(), m_log.end(), std::string("resume loop63 IMAGE")); };
  TOVREL_TRY_COMPARE(resumes(), 1);
  EXPECT_EQ(Session()->resumedFiles, files);
  EXPECT_EQ(m_view->ScanRecord()->EntryCount(), static_cast<int64_t>(files.size()));
  EXPECT_TRUE(m_view->isSaveScan());

  m_view->InputScanFile(FakeDisk("loop63"), {"IMAGE"}, 0, 0, 100, files, {}, {}, {}, 1);
  m_view->ClearData();
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(resumes(), 1);
  // The long lists are let go before the next test.
  m_view.reset();
  files.clear();
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace tovrel
