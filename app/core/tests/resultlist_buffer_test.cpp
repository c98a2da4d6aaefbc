// Result-list model: files arriving under the chosen node during a scan.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <thread>
#include <unordered_set>

#include "app/core/NSPreViewFileListManager.h"
#include "resultlist_files.h"

namespace tovrel {
namespace {

using resultlist_test::MakeFile;
using resultlist_test::Settle;
using FileList = NSPreViewFileListManager::FileList;

// Waits in the GUI loop until `done` holds or `ms` pass.
template <class Pred>
bool WaitFor(Pred done, int ms = 15000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QTest::qWait(20);
  return done();
}

struct Views {
  std::vector<FileList> thumbBatches, listBatches;
  std::vector<char> order;  // 't' grid, 'l' list
  void Install(NSPreViewFileListManager& model) {
    model.setHandlerThumbListNewFile([this](const FileList& batch) {
      thumbBatches.push_back(batch);
      order.push_back('t');
    });
    model.setHandlerFileListNewFile([this](const FileList& batch) {
      listBatches.push_back(batch);
      order.push_back('l');
    });
  }
};

// Files `names` on a scan thread, `gapMs` apart.
void FileOnScanThread(ScanResults& results, const FileList& files, int gapMs) {
  std::thread scan([&] {
    for (const auto& file : files) {
      results.AddFile(file, QStringLiteral("/"));
      std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
  });
  scan.join();
}

// The release delay the tests set, so that none waits the program's three seconds.
constexpr std::chrono::milliseconds kTestDelay{600};

TEST(ResultListBuffer, ThreeFilesWithinTheDelayArriveAsOneBatchAfterIt) {
  ScanResults results;
  results.AddFile(MakeFile("first.jpg", "/DCIM/", 1), "/");
  NSPreViewFileListManager model;
  EXPECT_EQ(model.releaseDelay(), std::chrono::milliseconds(3000));
  model.setReleaseDelay(kTestDelay);
  Views views;
  views.Install(model);
  model.SetSelectTypeNode(results.TypeList().front());
  Settle(model);
  ASSERT_EQ(model.PreViewFileList().size(), 1u);

  const FileList fresh{MakeFile("n1.jpg", "/DCIM/", 10), MakeFile("n2.png", "/DCIM/", 20),
                       MakeFile("n3.doc", "/x/", 30)};
  QElapsedTimer sinceFirst;
  sinceFirst.start();
  FileOnScanThread(results, fresh, 40);
  EXPECT_TRUE(model.isReleasePending());
  EXPECT_EQ(model.NewPreViewFileBuffNum(), 3u);
  ASSERT_TRUE(WaitFor([&] { return !views.listBatches.empty(); }));
  EXPECT_GE(sinceFirst.elapsed(), kTestDelay.count() - 20);  // never released early
  ASSERT_EQ(views.listBatches.size(), 1u);
  EXPECT_EQ(views.listBatches[0], fresh);
  EXPECT_EQ(views.thumbBatches, views.listBatches);
  EXPECT_EQ(views.order, (std::vector<char>{'t', 'l'}));
  EXPECT_EQ(model.PreViewFileList().size(), 4u);
  EXPECT_EQ(model.FilterPreViewFileList().size(), 4u);
  EXPECT_EQ(model.FilterPreViewFileList().back(), fresh.back());
  EXPECT_FALSE(model.isReleasePending());
  QTest::qWait(300);
  EXPECT_EQ(views.listBatches.size(), 1u);  // nothing more
}

// A large scan's batch reaches the views in slices, one per turn of the event loop, in
// order and whole; a release asked for at once still hands over everything.
TEST(ResultListBuffer, ALargeBatchGoesInSlicesInOrder) {
  const size_t slice = NSPreViewFileListManager::kReleaseSlice;
  for (const bool atOnce : {false, true}) {
    ScanResults results;
    results.AddFile(MakeFile("first.jpg", "/DCIM/", 1), "/");
    NSPreViewFileListManager model;
    model.setReleaseDelay(std::chrono::milliseconds(50));
    Views views;
    views.Install(model);
    model.SetSelectTypeNode(results.TypeList().front());
    Settle(model);
    FileList fresh;
    for (size_t i = 0; i < 2 * slice + 5; ++i)
      fresh.push_back(MakeFile(QStringLiteral("n%1.jpg").arg(i), QStringLiteral("/DCIM/"), i + 2));
    FileOnScanThread(results, fresh, 0);
    FileList shown;
    if (atOnce) {
      model.CheckNewPreViewFileBuff();
      ASSERT_EQ(views.listBatches.size(), 1u);
    } else {
      ASSERT_TRUE(WaitFor([&] { return !model.isReleasePending(); }));
      ASSERT_EQ(views.listBatches.size(), 3u);
      EXPECT_EQ(views.listBatches[0].size(), slice);
      EXPECT_EQ(views.listBatches[2].size(), 5u);
    }
    for (const auto& batch : views.listBatches) shown.insert(shown.end(), batch.begin(), batch.end());
    EXPECT_EQ(shown, fresh) << atOnce;
    EXPECT_EQ(views.thumbBatches, views.listBatches);
    EXPECT_EQ(model.FilterPreViewFileList().size(), fresh.size() + 1);
    EXPECT_EQ(model.FilterPreViewFileList().back(), fresh.back());
  }
}

// A long shown list gets room made off the GUI thread once files arrive: the first
// batch waits for it, and the batches that follow are appended in place, neither list
// moving to new memory here.
TEST(ResultListBuffer, ALongListGrowsIntoRoomMadeAhead) {
  const size_t count = NSPreViewFileListManager::kHeadroomFrom + 100;
  FileList files;
  for (size_t i = 0; i < 97; ++i) files.push_back(MakeFile(QStringLiteral("f%1.jpg").arg(i), "/", i));
  ScanResults results;
  for (size_t i = 0; i < count; ++i) results.AddFile(files[i % files.size()], "/");
  NSPreViewFileListManager model;
  model.setReleaseDelay(std::chrono::milliseconds(50));
  Views views;
  views.Install(model);
  model.SetSelectTypeNode(results.TypeList().front());
  Settle(model);
  ASSERT_EQ(model.FilterPreViewFileList().size(), count);
  const FileList first(files.begin() + 50, files.begin() + 60);
  FileOnScanThread(results, first, 0);
  ASSERT_TRUE(WaitFor([&] { return model.FilterPreViewFileList().size() == count + first.size(); }));
  const auto roomy = [&](const FileList& list) { return list.capacity() >= list.size() + list.size() / 4; };
  ASSERT_TRUE(WaitFor([&] { return roomy(model.FilterPreViewFileList()) && roomy(model.PreViewFileList()); }));
  const auto* shown = model.FilterPreViewFileList().data();
  const auto* chosen = model.PreViewFileList().data();
  const FileList fresh(files.begin(), files.begin() + 40);
  FileOnScanThread(results, fresh, 0);
  ASSERT_TRUE(WaitFor([&] { return !views.listBatches.empty() && !model.isReleasePending(); }));
  EXPECT_EQ(model.FilterPreViewFileList().size(), count + first.size() + fresh.size());
  EXPECT_EQ(model.FilterPreViewFileList().data(), shown);
  EXPECT_EQ(model.PreViewFileList().data(), chosen);
  EXPECT_EQ(model.FilterPreViewFileList().back(), fresh.back());
  EXPECT_FALSE(model.CheckPreViewFileSelectState(files[0]));
  model.AddSelectFile(fresh.back());
  EXPECT_TRUE(model.CheckPreViewFileSelectState(fresh.back()));
  // A burst larger than the room left: its slices wait for more room, then all arrive
  // in order.
  FileList burst;
  for (size_t i = 0; i < 3 * NSPreViewFileListManager::kReleaseSlice; ++i) burst.push_back(files[i % files.size()]);
  views.listBatches.clear();
  FileOnScanThread(results, burst, 0);
  const size_t total = count + first.size() + fresh.size() + burst.size();
  ASSERT_TRUE(WaitFor([&] { return model.FilterPreViewFileList().size() == total && !model.isReleasePending(); }));
  FileList shownBurst;
  for (const auto& batch : views.listBatches) shownBurst.insert(shownBurst.end(), batch.begin(), batch.end());
  EXPECT_EQ(shownBurst, burst);
  EXPECT_TRUE(std::equal(burst.begin(), burst.end(), model.FilterPreViewFileList().end() - burst.size()));
  EXPECT_EQ(model.PreViewFileList().size(), total);
}

TEST(ResultListBuffer, WithASortTheBatchIsAppendedWhereTheViewsAppendIt) {
  ScanResults results;
  for (const char* name : {"c.jpg", "a.jpg"}) results.AddFile(MakeFile(name, "/", 1), "/");
  NSPreViewFileListManager model;
  model.setReleaseDelay(kTestDelay);
  Views views;
  views.Install(model);
  model.setESort(1);
  model.SetSelectTypeNode(results.TypeList().front());
  Settle(model);
  FileOnScanThread(results, {MakeFile("b.jpg", "/", 1)}, 0);
  ASSERT_TRUE(WaitFor([&] { return !views.listBatches.empty(); }));
  QStringList shown;
  for (const auto& file : model.FilterPreViewFileList()) shown << file->FileName();
  EXPECT_EQ(shown, (QStringList{"a.jpg", "c.jpg", "b.jpg"}));  // rows as the list shows them
  model.Filter();
  Settle(model);
  EXPECT_EQ(model.FilterPreViewFileList()[1]->FileName(), "b.jpg");  // sorted at the next pass
}

TEST(ResultListBuffer, WithASearchNewFilesWaitForTheNextFilter) {
  ScanResults results;
  results.AddFile(MakeFile("cat.jpg", "/", 1), "/");
  NSPreViewFileListManager model;
  model.setReleaseDelay(kTestDelay);
  Views views;
  views.Install(model);
  model.SetSelectTypeNode(results.TypeList().front());
  model.SetSearch("cat");
  Settle(model);
  FileOnScanThread(results, {MakeFile("cat2.jpg", "/", 1), MakeFile("dog.jpg", "/", 1)}, 0);
  ASSERT_TRUE(WaitFor([&] { return model.PreViewFileList().size() == 3; }));
  QTest::qWait(100);
  EXPECT_TRUE(views.listBatches.empty());
  EXPECT_TRUE(views.thumbBatches.empty());
  EXPECT_EQ(model.FilterPreViewFileList().size(), 1u);
  model.SetSearch("cat");
  Settle(model);
  EXPECT_EQ(model.FilterPreViewFileList().size(), 2u);
}

TEST(ResultListBuffer, ClearDataDuringAPendingReleaseCallsNoHandler) {
  ScanResults results;
  NSPreViewFileListManager model;
  model.setReleaseDelay(kTestDelay);
  Views views;
  views.Install(model);
  results.AddFile(MakeFile("a.jpg", "/", 1), "/");
  const auto root = results.TypeList().front();
  model.SetSelectTypeNode(root);
  Settle(model);
  FileOnScanThread(results, {MakeFile("b.jpg", "/", 1)}, 0);
  ASSERT_TRUE(model.isReleasePending());
  QTest::qWait(100);  // the timer is armed
  model.ClearData();
  EXPECT_FALSE(model.isReleasePending());
  // Files the scan still files under the old node do not come back either.
  FileOnScanThread(results, {MakeFile("c.jpg", "/", 1)}, 0);
  QTest::qWait(int(kTestDelay.count()) + 600);
  EXPECT_TRUE(views.listBatches.empty());
  EXPECT_TRUE(views.thumbBatches.empty());
  EXPECT_TRUE(model.PreViewFileList().empty());
}

TEST(ResultListBuffer, ChoosingANodeReleasesThePendingBatchFirst) {
  ScanResults results;
  results.AddFile(MakeFile("a.jpg", "/", 1), "/");
  results.AddFile(MakeFile("n.txt", "/", 1), "/");
  NSPreViewFileListManager model;
  model.setReleaseDelay(kTestDelay);
  Views views;
  views.Install(model);
  const auto root = results.TypeList().front();
  model.SetSelectTypeNode(root);
  Settle(model);
  const auto late = MakeFile("late.jpg", "/", 1);
  FileOnScanThread(results, {late}, 0);
  ASSERT_TRUE(model.isReleasePending());
  model.SetSelectTypeNode(root->Children().back());  // no waiting: the batch goes out now
  ASSERT_EQ(views.listBatches.size(), 1u);
  EXPECT_EQ(views.listBatches[0], FileList{late});
  EXPECT_FALSE(root->handlerAddNewFile());
  EXPECT_TRUE(root->Children().back()->handlerAddNewFile());
  Settle(model);
  EXPECT_EQ(model.PreViewFileList().size(), 1u);
}

// The scan files many files while the GUI thread keeps switching nodes and filtering:
// in the end the model shows every file of the chosen node exactly once.
TEST(ResultListBuffer, EveryFileOfTheChosenNodeArrivesOnceWhileTheScanRuns) {
  ScanResults results;
  NSPreViewFileListManager model;
  model.setReleaseDelay(kTestDelay);
  Views views;
  views.Install(model);
  results.AddFile(MakeFile("seed.jpg", "/", 1), "/");
  const auto root = results.TypeList().front();
  std::atomic<bool> done{false};
  std::thread scan([&] {
    for (int i = 0; i < 3000; ++i)
      results.AddFile(MakeFile(QStringLiteral("f%1.%2").arg(i).arg(i % 2 ? "jpg" : "txt"), "/d/", i), "/");
    done = true;
  });
  int round = 0;
  NSTreeListNodePtr last;
  while (!done) {
    const auto categories = root->Children();
    if (round % 2 == 0) last = root;
    else last = categories[static_cast<size_t>(round) % categories.size()];
    model.SetSelectTypeNode(std::static_pointer_cast<NSFileTypeNode>(last));
    model.setESort(round % 11);
    model.SetSearch(round % 3 ? QString() : QStringLiteral("f1"));
    QTest::qWait(5);
    ++round;
  }
  scan.join();
  model.CheckNewPreViewFileBuff();
  Settle(model);
  const auto expected = last->CopyScanFileList();
  std::unordered_set<const NSFileData*> shown;
  for (const auto& file : model.PreViewFileList()) EXPECT_TRUE(shown.insert(file.get()).second);
  EXPECT_EQ(shown.size(), expected.size());
  for (const auto& file : expected) EXPECT_TRUE(shown.count(file.get()));
  EXPECT_GT(round, 1);
}

// Every replacement of the shown list is announced once, with the new list in place;
// appended batches go to the new-file handlers only.
TEST(ResultListBuffer, ShownListChangedFiresForEachRebuildNotForBatches) {
  ScanResults results;
  results.AddFile(MakeFile("b.jpg", "/", 1), "/");
  results.AddFile(MakeFile("a.jpg", "/", 1), "/");
  NSPreViewFileListManager model;
  model.setReleaseDelay(kTestDelay);
  Views views;
  views.Install(model);
  std::vector<QStringList> shown;
  model.setHandlerShownListChanged([&] {
    QStringList names;
    for (const auto& file : model.FilterPreViewFileList()) names << file->FileName();
    shown.push_back(names);
  });
  EXPECT_TRUE(model.handlerShownListChanged());
  const auto root = results.TypeList().front();

  model.SetSelectTypeNode(root);
  Settle(model);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.back(), (QStringList{"b.jpg", "a.jpg"}));
  model.setESort(1);
  Settle(model);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown.back(), (QStringList{"a.jpg", "b.jpg"}));
  model.SetSearch("b");
  Settle(model);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown.back(), (QStringList{"b.jpg"}));
  // Two requests in one turn of the GUI loop: the first is superseded and never shown.
  model.SetSearch("");
  model.SetFilter(2, 0);
  Settle(model);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown.back(), (QStringList{"a.jpg", "b.jpg"}));
  model.SetFilter(0, 0);
  Settle(model);
  ASSERT_EQ(shown.size(), 5u);

  // A released batch is appended, not a replacement.
  FileOnScanThread(results, {MakeFile("c.jpg", "/", 1)}, 0);
  ASSERT_TRUE(model.isReleasePending());
  model.CheckNewPreViewFileBuff();
  ASSERT_EQ(views.listBatches.size(), 1u);
  EXPECT_FALSE(model.isFilter());
  EXPECT_EQ(shown.size(), 5u);
  EXPECT_EQ(model.FilterPreViewFileList().size(), 3u);

  // ClearData replaces the list at once.
  model.setESort(2);
  model.ClearData();
  EXPECT_FALSE(model.isFilter());
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_TRUE(shown.back().isEmpty());
  QTest::qWait(100);  // the cancelled sort never shows
  EXPECT_EQ(shown.size(), 6u);
}

// While a rebuild runs the views keep the list they show, and selection acts on it; a
// batch released meanwhile goes into the new list instead of being appended to the old.
TEST(ResultListBuffer, WhileARebuildRunsTheShownListStaysAndTakesNewFiles) {
  ScanResults results;
  for (const char* name : {"dog.jpg", "cat2.jpg", "cat1.jpg"}) results.AddFile(MakeFile(name, "/", 10), "/");
  NSPreViewFileListManager model;
  model.setReleaseDelay(kTestDelay);
  Views views;
  views.Install(model);
  int changes = 0;
  model.setHandlerShownListChanged([&] { ++changes; });
  model.SetSelectTypeNode(results.TypeList().front());
  Settle(model);
  ASSERT_EQ(changes, 1);
  const FileList before = model.FilterPreViewFileList();

  model.SetSearch("cat");
  model.setESort(1);
  EXPECT_TRUE(model.isFilter());
  EXPECT_EQ(model.FilterPreViewFileList(), before);
  model.AllSelectPreViewFile();  // what the user sees: all three
  EXPECT_EQ(model.SelectFileCount(), 3);
  EXPECT_EQ(model.isAllSelectPreViewFile(), 1);
  model.AllNoSelectPreViewFile();

  const auto late = MakeFile("cat0.jpg", "/", 10);
  FileOnScanThread(results, {late}, 0);
  model.CheckNewPreViewFileBuff();
  EXPECT_TRUE(views.listBatches.empty());
  EXPECT_EQ(model.FilterPreViewFileList(), before);
  Settle(model);
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(views.listBatches.empty());
  QStringList names;
  for (const auto& file : model.FilterPreViewFileList()) names << file->FileName();
  EXPECT_EQ(names, (QStringList{"cat0.jpg", "cat1.jpg", "cat2.jpg"}));
  EXPECT_EQ(model.PreViewFileList().size(), 4u);
  model.AllSelectPreViewFile();
  EXPECT_EQ(model.SelectFileCount(), 3);
  EXPECT_TRUE(model.CheckPreViewFileSelectState(late));
}

// Files arriving under the chosen node while the scan runs: snapshot + buffer = the node.
TEST(ResultListBuffer, SnapshotAndBufferTogetherHoldTheNodeOnce) {
  ScanResults results;
  NSPreViewFileListManager model;
  model.setReleaseDelay(kTestDelay);
  results.AddFile(MakeFile("seed.jpg", "/", 1), "/");
  const auto root = results.TypeList().front();
  std::atomic<bool> go{false};
  std::thread scan([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) results.AddFile(MakeFile(QStringLiteral("g%1.jpg").arg(i), "/", 1), "/");
  });
  go = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  model.SetSelectTypeNode(root);  // while filing goes on
  scan.join();
  model.CheckNewPreViewFileBuff();
  Settle(model);
  std::unordered_set<const NSFileData*> shown;
  for (const auto& file : model.PreViewFileList()) EXPECT_TRUE(shown.insert(file.get()).second);
  EXPECT_EQ(shown.size(), 2001u);
}

// A long chosen list is read by the worker, not copied on the GUI thread: the shown list
// is the node's files in filing order all the same, followed by a batch released while
// the read was under way.
TEST(ResultListBuffer, ALongNodeIsShownWholeAndInOrderWithTheBatchesAfter) {
  for (const size_t count : {size_t{50}, NSPreViewFileListManager::kReadNodeOnWorker + 50}) {
    SCOPED_TRACE(count);
    ScanResults results;
    for (size_t i = 0; i < count; ++i)
      results.AddFile(MakeFile(QStringLiteral("f%1.jpg").arg(i), "/", static_cast<int>(i % 7)), "/");
    NSPreViewFileListManager model;
    model.setReleaseDelay(kTestDelay);
    Views views;
    views.Install(model);
    const auto root = results.TypeList().front();
    model.SetSelectTypeNode(root);
    ASSERT_TRUE(model.isFilter());
    FileOnScanThread(results, {MakeFile("late1.jpg", "/", 1), MakeFile("late2.jpg", "/", 1)}, 0);
    model.CheckNewPreViewFileBuff();  // while the rebuild runs: into the list it installs
    Settle(model);
    const FileList expected = root->CopyScanFileList();
    ASSERT_EQ(expected.size(), count + 2);
    EXPECT_EQ(model.PreViewFileList(), expected);
    EXPECT_EQ(model.FilterPreViewFileList(), expected);
    EXPECT_TRUE(views.listBatches.empty());
    // Sorted and searched like any list.
    model.setESort(resultlist::kSortNameDesc);
    Settle(model);
    EXPECT_EQ(model.FilterPreViewFileList().front()->FileName(), QStringLiteral("late2.jpg"));
    model.SetSearch(QStringLiteral("f1"));
    Settle(model);
    for (const auto& file : model.FilterPreViewFileList()) EXPECT_TRUE(file->FileName().contains(QStringLiteral("f1")));
    EXPECT_FALSE(model.FilterPreViewFileList().empty());
  }
}

}  // namespace
}  // namespace tovrel
