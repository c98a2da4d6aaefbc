// Result-list model: chosen node, search, buckets, sorts, selection and its totals.
#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <functional>
#include <random>
#include <unordered_set>

#include "app/core/NSPreViewFileListManager.h"
#include "resultlist_files.h"

namespace tovrel {
namespace {

using resultlist_test::MakeFile;
using resultlist_test::Settle;
using FileList = NSPreViewFileListManager::FileList;

// Flattens a list to its file names in list order, so that a test can compare both the content and
// the order of a shown list with a literal.
QStringList Names(const FileList& files) {
  QStringList names;
  for (const auto& file : files) names << file->FileName();
  return names;
}

// Every file of the selection once; count and bytes are the selection's own sums.
void ExpectTotalsAreSums(const NSPreViewFileListManager& model) {
  // Keyed by item address rather than by name, so two files that share a name count as two, while
  // one item held twice makes insert report false.
  std::unordered_set<const NSFileData*> seen;
  uint64_t sum = 0;
  for (const auto& file : model.AllSelectFileList()) {
    EXPECT_TRUE(seen.insert(file.get()).second) << "selected twice: " << file->FileName().toStdString();
    sum += file->FileSize();
  }
  // Both casts match the signed 64-bit results of the model. The sum is a plain 64-bit addition,
  // so this helper suits totals below INT64_MAX; the test with huge sizes compares its numbers
  // directly.
  EXPECT_EQ(model.SelectFileCount(), static_cast<int64_t>(model.AllSelectFileList().size()));
  EXPECT_EQ(model.SelectFileSize(), static_cast<int64_t>(sum));
}

TEST(ResultListModel, ChosenNodeShowsItsFilesAndTheirSelection) {
  ScanResults results;
  FileList files;
  for (int i = 0; i < 10; ++i) {
    files.push_back(MakeFile(QStringLiteral("p%1.jpg").arg(i), QStringLiteral("/DCIM/"), 100 + i));
    results.AddFile(files.back(), QStringLiteral("/"));
  }
  auto other = MakeFile(QStringLiteral("notes.txt"), QStringLiteral("/Docs/"), 7);
  results.AddFile(other, QStringLiteral("/"));

  NSPreViewFileListManager model;
  // The selection is made before a node is chosen, and in an order (7, other, 2) that differs from
  // the filing order, so the checks below can tell the two orders apart.
  model.AddSelectFileList({files[7], other, files[2]});  // selected elsewhere in the tree
  const NSFileTypeNodePtr root = results.TypeList().front();
  // The ten jpg files came first and sit under the first category; the text file went to another
  // one, which is why ten files are expected here and eleven under a root.
  const auto image = root->Children().front();
  model.SetSelectTypeNode(image);
  Settle(model);
  EXPECT_EQ(model.SelectTypeNode(), image);
  EXPECT_EQ(model.SelectPathNode(), nullptr);
  EXPECT_EQ(model.PreViewFileList().size(), 10u);
  EXPECT_EQ(model.FilterPreViewFileList(), files);
  // The shown part of the selection follows the order of selecting, 7 before 2, and leaves out the
  // text file, which is selected but belongs to another category.
  EXPECT_EQ(model.PreViewSelectFileList(), (FileList{files[7], files[2]}));
  EXPECT_TRUE(model.CheckPreViewFileSelectState(files[2]));
  EXPECT_FALSE(model.CheckPreViewFileSelectState(files[3]));
  EXPECT_FALSE(model.CheckPreViewFileSelectState(other));  // selected, but not shown
  // Two of the ten shown files are selected, which gives the partial state -1.
  EXPECT_EQ(model.isAllSelectPreViewFile(), -1);

  // Choosing none keeps the lists; the path tree's node replaces the type node.
  model.SetSelectTypeNode(nullptr);
  // Choosing no node starts no rebuild, so the lists can be read without running the event loop
  // first.
  EXPECT_FALSE(model.isFilter());
  EXPECT_EQ(model.PreViewFileList().size(), 10u);
  // A node of the time tree takes the place of the type node. Its root holds every filed item: ten
  // images and the text file make eleven.
  model.SetSelectTimeNode(results.TimeList().front());
  Settle(model);
  EXPECT_EQ(model.SelectTypeNode(), nullptr);
  EXPECT_EQ(model.SelectTimeNode(), results.TimeList().front());
  EXPECT_EQ(model.PreViewFileList().size(), 11u);
}

// The box of a tree node has three states: 0 when none of its files is selected, 1 when all are,
// and -1 when some are.
TEST(ResultListModel, TreeSelectState) {
  NSPreViewFileListManager model;
  FileList node{MakeFile("a.jpg", "/", 1), MakeFile("b.jpg", "/", 2), MakeFile("c.jpg", "/", 3)};
  const auto elsewhere = MakeFile("d.jpg", "/", 4);
  EXPECT_EQ(model.CheckTreeSelectState(node), 0);  // nothing selected
  // The selection is no longer empty but holds nothing of the node, so the state has to come from
  // membership and not from the size of the selection.
  model.AddSelectFile(elsewhere);
  EXPECT_EQ(model.CheckTreeSelectState(node), 0);
  // An empty node gives 0 even while something is selected; "all of its files" would hold
  // trivially for it and must not read as 1.
  EXPECT_EQ(model.CheckTreeSelectState(FileList{}), 0);
  model.AddSelectFileList(node);
  EXPECT_EQ(model.CheckTreeSelectState(node), 1);
  model.RemoveSelectFile(node[1]);
  EXPECT_EQ(model.CheckTreeSelectState(node), -1);
  // The list still contains node[1], which was deselected above. Removing it again must not
  // subtract its 2 bytes a second time; the sums check at the end expects just the 4 bytes of the
  // file elsewhere.
  model.RemoveSelectFileList(node);
  EXPECT_EQ(model.CheckTreeSelectState(node), 0);
  ExpectTotalsAreSums(model);
}

// A node's box kept as a running tally looks only at files filed since, unless the
// selection changed: it always agrees with the box counted afresh.
TEST(ResultListModel, NodeTallyFollowsFilingAndSelection) {
  NSPreViewFileListManager model;
  ScanResults results;
  FileList files;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) files.push_back(MakeFile(name, "/", 1));
  // Two files are filed now, and the other two are held back so that the node can grow between the
  // checks.
  for (size_t i = 0; i < 2; ++i) results.AddFile(files[i], "/");
  const auto node = results.TypeList().front();
  NSPreViewFileListManager::NodeTally tally;
  // One tally lives through all calls, so the order of the checks matters: each continues from
  // where the previous one stopped. The overload without a tally supplies the fresh count to
  // compare with.
  const auto expect = [&](int32_t state, size_t counted) {
    EXPECT_EQ(model.CheckTreeSelectState(*node, tally), state);
    EXPECT_EQ(model.CheckTreeSelectState(*node), state);
    EXPECT_EQ(tally.counted, counted);
  };
  expect(0, 0);  // nothing selected: nothing counted
  model.AddSelectFileList({files[0], files[1]});
  expect(1, 2);
  results.AddFile(files[2], "/");  // filed after: looked at alone
  expect(-1, 3);
  model.AddSelectFile(files[2]);  // a new selection: counted afresh
  expect(1, 3);
  // The node grows and the selection changes before the next check. Continuing from position 3
  // would keep the old result for the first three files, so the tally has to start over: one of
  // four selected gives -1.
  results.AddFile(files[3], "/");
  model.RemoveSelectFileList({files[0], files[1], files[2]});
  model.AddSelectFile(files[3]);
  expect(-1, 4);
  // With a budget, no answer until the tally has reached the node's end.
  NSPreViewFileListManager::NodeTally part;
  // With a budget of 3 and four files, the first call looks at a, b and c and stops without an
  // answer. The second call looks at the one left, finds it selected, and can answer -1.
  EXPECT_EQ(model.TallyTreeSelectState(*node, part, 3), std::nullopt);
  EXPECT_EQ(part.counted, 3u);
  EXPECT_EQ(model.TallyTreeSelectState(*node, part, 3), std::optional<int32_t>(-1));
  // Clearing empties the selection but not the node. An empty selection is answered with 0 without
  // counting, so the tally stays at its old position of 4.
  model.ClearData();
  expect(0, 4);
}

TEST(ResultListModel, SearchIsLiteralAndCaseSensitiveOnNameOrPath) {
  NSPreViewFileListManager model;
  // The first file can match through its path alone and the third through its name alone; the
  // lower-case "/dcim/" is there to be rejected.
  model.SetPreViewFileList({MakeFile("a.jpg", "/DCIM/100/", 1), MakeFile("b.jpg", "/dcim/", 1),
                            MakeFile("DCIM.txt", "/x/", 1), MakeFile("c.jpg", "/x/", 1),
                            MakeFile("d.jpg", "/a.*b/", 1)});
  Settle(model);
  model.SetSearch("DCIM");
  Settle(model);
  EXPECT_EQ(Names(model.FilterPreViewFileList()), (QStringList{"a.jpg", "DCIM.txt"}));
  // Read as a pattern, this text would match all five files; taken literally it occurs in the path
  // "/a.*b/" alone.
  model.SetSearch(".*");  // no patterns
  Settle(model);
  EXPECT_EQ(Names(model.FilterPreViewFileList()), (QStringList{"d.jpg"}));
  model.SetSearch("");
  // All five come back, so a search works on the chosen list and not on what the previous search
  // left over.
  Settle(model);
  EXPECT_EQ(model.FilterPreViewFileList().size(), 5u);
}

TEST(ResultListModel, BucketsApplyToTheShownList) {
  const int64_t hour = 3600, day = 86'400;
  NSPreViewFileListManager model;
  // Sizes and ages lie close to the limits. 1'000'000 bytes still falls under size code 2 and
  // 1'000'001 under code 3, which also takes 100'000'000. The ages of 23 and 25 hours lie on
  // either side of one day.
  model.SetPreViewFileList({MakeFile("small", "/", 1'000'000, 23 * hour), MakeFile("mid", "/", 1'000'001, 25 * hour),
                            MakeFile("edge", "/", 100'000'000, 91 * day), MakeFile("huge", "/", 6'000'000'000, 2 * day)});
  Settle(model);
  struct Case {
    int64_t size, time;
    QStringList kept;
  };
  // Each case gives a size code, a time code and the names left. A file has to pass both filters,
  // as {3, 8} shows: size keeps mid and edge, time keeps edge alone. Code 0 sets no limit, and the
  // last case, with size code 1 and the out-of-range time code 42, keeps everything as well.
  const Case cases[] = {
      {2, 0, {"small"}},
      {3, 0, {"mid", "edge"}},
      {9, 0, {"huge"}},
      {0, 1, {"small"}},
      {0, 3, {"small", "mid", "huge"}},
      {0, 8, {"edge"}},
      {3, 8, {"edge"}},
      {1, 42, {"small", "mid", "edge", "huge"}},
  };
  for (const auto& c : cases) {
    model.SetFilter(c.size, c.time);
    Settle(model);
    EXPECT_EQ(model.eFilterSize(), c.size);
    EXPECT_EQ(model.eFilterTime(), c.time);
    EXPECT_EQ(Names(model.FilterPreViewFileList()), c.kept) << "size " << c.size << " time " << c.time;
  }
  // The single setters change one code and leave the other. Time code 42 from the last case is
  // still in force and drops nothing, so the empty list is due to size code 4 alone.
  model.setEFilterSize(4);
  Settle(model);
  EXPECT_TRUE(model.FilterPreViewFileList().empty());
  model.setEFilterSize(0);
  Settle(model);
  // Files of 23 hours, 25 hours and 2 days pass time code 2; the one of 91 days does not.
  model.setEFilterTime(2);
  Settle(model);
  EXPECT_EQ(Names(model.FilterPreViewFileList()), (QStringList{"small", "mid", "huge"}));
}

TEST(ResultListModel, SortCodes) {
  const int64_t day = 86'400;
  NSPreViewFileListManager model;
  // Arrival order: img10, B, a, img2 (sizes 30, 10, 30, 20; ages 2, 4, 1, 3 days).
  model.SetPreViewFileList({MakeFile("img10.jpg", "/p10/", 30, 2 * day), MakeFile("B.png", "/p2/", 10, 4 * day),
                            MakeFile("a.gif", "/P/", 30, 1 * day), MakeFile("img2.tif", "/p1/", 20, 3 * day)});
  Settle(model);
  struct Case {
    int64_t code;
    QStringList order;
  };
  // Codes 1 and 2 go by name, 3 and 4 by size, 5 and 6 by extension, 7 and 8 by path, 9 and 10 by
  // age with the newest first in 9. Names and paths compare digits by value, so img2 precedes
  // img10 and /p2/ precedes /p10/, and upper case comes before lower case. Code 4 is not code 3
  // read backwards: the two files of size 30 stay in arrival order in both. Codes 0 and 11 leave
  // the arrival order.
  const Case cases[] = {
      {0, {"img10.jpg", "B.png", "a.gif", "img2.tif"}},
      {1, {"B.png", "a.gif", "img2.tif", "img10.jpg"}},
      {2, {"img10.jpg", "img2.tif", "a.gif", "B.png"}},
      {3, {"B.png", "img2.tif", "img10.jpg", "a.gif"}},  // equal sizes keep arrival order
      {4, {"img10.jpg", "a.gif", "img2.tif", "B.png"}},
      {5, {"a.gif", "img10.jpg", "B.png", "img2.tif"}},
      {6, {"img2.tif", "B.png", "img10.jpg", "a.gif"}},
      {7, {"a.gif", "img2.tif", "B.png", "img10.jpg"}},
      {8, {"img10.jpg", "B.png", "img2.tif", "a.gif"}},
      {9, {"a.gif", "img10.jpg", "img2.tif", "B.png"}},
      {10, {"B.png", "img2.tif", "img10.jpg", "a.gif"}},
      {11, {"img10.jpg", "B.png", "a.gif", "img2.tif"}},
  };
  // Code 11 runs right after code 10 and still shows the arrival order, so a rebuild starts from
  // the chosen list and not from the last sorted one.
  for (const auto& c : cases) {
    model.setESort(c.code);
    Settle(model);
    EXPECT_EQ(Names(model.FilterPreViewFileList()), c.order) << "sort " << c.code;
  }
  // A search keeps the sorted order.
  model.setESort(1);
  Settle(model);
  model.SetSearch("img");
  Settle(model);
  // In arrival order img10 would come first; img2 in front shows that the sort still applies to
  // the searched list.
  EXPECT_EQ(Names(model.FilterPreViewFileList()), (QStringList{"img2.tif", "img10.jpg"}));
}

// Lists large enough to be worked on in slices come out as a plain stable sort and a
// plain filter would give them: ties in arrival order, the sorted order kept.
TEST(ResultListModel, LargeListsSortAndFilterLikeSmallOnes) {
  // The fixed seed gives the same numbers on every run, so a failure can be repeated.
  std::mt19937 random(7);
  FileList files;
  for (int i = 0; i < 40'000; ++i) {
    // 40,000 files share 700 numbers, about 57 files for each name, and 90 sizes, so there are
    // plenty of ties to expose an unstable sort. The extension depends on n, so equal numbers give
    // fully equal names.
    const auto n = random() % 700;
    files.push_back(MakeFile(QStringLiteral("img%1.%2").arg(n).arg(n % 3 ? "jpg" : "png"),
                             QStringLiteral("/d%1/").arg(random() % 50), random() % 90));
  }
  NSPreViewFileListManager model;
  model.SetPreViewFileList(files);
  struct Case {
    int64_t code;
    std::function<bool(const NSFileDataPtr&, const NSFileDataPtr&)> less;
  };
  const auto byName = [](const NSFileDataPtr& a, const NSFileDataPtr& b) {
    return resultlist::NaturalCompare(a->FileName(), b->FileName()) < 0;
  };
  // The descending order swaps the arguments instead of negating the result. A negated comparison
  // would call equal names "less" both ways, which std::stable_sort does not allow.
  const Case cases[] = {
      {1, byName},
      {2, [&](const NSFileDataPtr& a, const NSFileDataPtr& b) { return byName(b, a); }},
      {3, [](const NSFileDataPtr& a, const NSFileDataPtr& b) { return a->FileSize() < b->FileSize(); }},
  };
  for (const auto& c : cases) {
    model.setESort(c.code);
    // Removes the "png" search left by the previous case. Both requests are made before the loop
    // runs, so a single wait covers them.
    model.SetSearch("");
    Settle(model);
    FileList expected = files;
    std::stable_sort(expected.begin(), expected.end(), c.less);
    EXPECT_TRUE(model.FilterPreViewFileList() == expected) << "sort " << c.code;
    model.SetSearch("png");
    Settle(model);
    // std::erase_if keeps the order of what remains, so the expected list stays sorted. Testing
    // the name is enough, because no path here contains "png".
    std::erase_if(expected, [](const NSFileDataPtr& f) { return !f->FileName().contains("png"); });
    EXPECT_TRUE(model.FilterPreViewFileList() == expected) << "sort " << c.code << " with a search";
  }
  // Sorting and searching built separate shown lists; the chosen list still has its arrival order.
  EXPECT_EQ(model.PreViewFileList(), files);
  model.AllSelectPreViewFile();
  EXPECT_EQ(model.PreViewSelectFileList().size(), model.FilterPreViewFileList().size());
  EXPECT_TRUE(model.CheckPreViewFileSelectState(model.FilterPreViewFileList().back()));
}

TEST(ResultListModel, SelectAllAndNoneWorkOnTheShownFiles) {
  NSPreViewFileListManager model;
  int reports = 0;
  int64_t lastCount = -1, lastBytes = -1;
  model.setHandlerUpdateSelectInfo([&](int64_t count, int64_t bytes) {
    ++reports;
    lastCount = count;
    lastBytes = bytes;
  });
  const FileList files{MakeFile("cat1.jpg", "/", 10), MakeFile("cat2.jpg", "/", 20), MakeFile("dog.jpg", "/", 40)};
  model.SetPreViewFileList(files);
  Settle(model);
  model.SetSearch("cat");
  Settle(model);
  model.AllSelectPreViewFile();
  // Selecting all sends one report with the final totals, 2 files and 10 + 20 bytes, and not one
  // report for each file.
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(lastCount, 2);
  EXPECT_EQ(lastBytes, 30);
  EXPECT_EQ(model.isAllSelectPreViewFile(), 1);
  model.SetSearch("");
  Settle(model);
  // With the search gone the unselected dog is shown too, so the same selection now counts as
  // partial.
  EXPECT_EQ(model.isAllSelectPreViewFile(), -1);
  model.SetSearch("dog");
  Settle(model);
  EXPECT_EQ(model.isAllSelectPreViewFile(), 0);  // the selected cats are hidden
  model.AddSelectFile(files[2]);
  model.SetSearch("cat");
  Settle(model);
  model.AllNoSelectPreViewFile();  // the hidden dog stays selected
  EXPECT_EQ(model.AllSelectFileList(), FileList{files[2]});
  EXPECT_EQ(lastCount, 1);
  EXPECT_EQ(lastBytes, 40);
  ExpectTotalsAreSums(model);
}

TEST(ResultListModel, RepeatedSelectAndDeselectKeepTotalsEqualToSums) {
  ScanResults results;
  FileList files;
  for (int i = 0; i < 60; ++i) {
    // Sizes are 1001 * i + 1000, all different, so a total that counts one file in place of
    // another does not come out right by chance.
    files.push_back(MakeFile(QStringLiteral("f%1.%2").arg(i).arg(i % 3 ? "jpg" : "doc"),
                             QStringLiteral("/d%1/").arg(i % 4), 1000 * (i + 1) + i));
    results.AddFile(files.back(), QStringLiteral("/"));
  }
  NSPreViewFileListManager model;
  // Zero is also the state of a new model, so the comparisons hold in the steps before the first
  // report.
  int64_t reportedCount = 0, reportedBytes = 0;
  model.setHandlerUpdateSelectInfo([&](int64_t count, int64_t bytes) {
    reportedCount = count;
    reportedBytes = bytes;
  });
  const auto typeRoot = results.TypeList().front();
  const auto categories = typeRoot->Children();
  const auto paths = results.PathList();
  std::mt19937 random(12);
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int step = 0; step < 2000; ++step) {
    const auto& file = files[pick(files.size())];
    switch (pick(12)) {
      // The separate size call follows a selection that already counted the file, so it must not
      // add the bytes again; the removal below is the mirror case.
      case 0: model.AddSelectFile(file); model.AddSelectFileSize(file); break;
      case 1: model.RemoveSelectFile(file); model.RemoveSelectFileSize(file); break;
      // The same file is passed twice in one list and may already be selected, yet it has to count
      // once.
      case 2: model.AddSelectFileList({file, files[pick(files.size())], file}); break;
      case 3: model.RemoveSelectFileList({file, files[pick(files.size())]}); break;
      case 4: model.AllSelectPreViewFile(); break;
      case 5: model.AllNoSelectPreViewFile(); break;
      case 6: model.SetNodeSelected(*categories[pick(categories.size())], pick(2) == 0); break;
      case 7: model.SetSelectTypeNode(categories[pick(categories.size())]); break;
      case 8: model.SetSelectPathNode(paths[pick(paths.size())]); break;
      case 9: model.SetSearch(pick(2) ? QString() : QStringLiteral("f%1").arg(pick(6))); break;
      case 10: model.SetFilter(static_cast<int64_t>(pick(4)), 0); break;
      case 11:
        // The byte counts passed here are not the sums of any files on purpose: the totals must
        // still come from the selected files themselves.
        model.AddSelectNodeFileSize(model.PreViewFileList(), 123456);
        model.RemoveSelectNodeFileSize(99999999);
        break;
    }
    if (step % 5 == 0) Settle(model);  // rebuilds installed between the calls, or superseded
    ExpectTotalsAreSums(model);
    ASSERT_EQ(reportedCount, model.SelectFileCount()) << "step " << step;
    ASSERT_EQ(reportedBytes, model.SelectFileSize()) << "step " << step;
    // The EXPECT checks in the helper do not end the test, so without this a first mismatch would
    // be reported again in each of the remaining steps.
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(ResultListModel, HugeSizesDoNotWrapTheTotal) {
  NSPreViewFileListManager model;
  const auto a = MakeFile("a", "/", UINT64_MAX), b = MakeFile("b", "/", UINT64_MAX), c = MakeFile("c", "/", 5);
  model.AddSelectFileList({a, b, c});
  // Added in 64 bits the three sizes would wrap round to 3; the reported total stops at INT64_MAX
  // instead.
  EXPECT_EQ(model.SelectFileSize(), INT64_MAX);
  model.RemoveSelectFileList({a, b});
  // The exact 5 comes back once the huge files are gone, so the limit applies to the reported
  // value and not to a stored total that is subtracted from later.
  EXPECT_EQ(model.SelectFileSize(), 5);
}

TEST(ResultListModel, ClearDataReturnsToIdle) {
  ScanResults results;
  const auto file = MakeFile("a.jpg", "/x/", 5);
  results.AddFile(file, "/");
  NSPreViewFileListManager model;
  int handlerCalls = 0;
  model.setHandlerUpdateSelectInfo([&](int64_t, int64_t) { ++handlerCalls; });
  const auto root = results.TypeList().front();
  // Nothing waits for the rebuilds requested from here on, so ClearData has to work while one is
  // still under way.
  model.SetSelectTypeNode(root);
  model.AddSelectFile(file);
  model.SetSearch("a");
  model.SetFilter(2, 1);
  model.setESort(3);
  model.ClearData();
  EXPECT_TRUE(model.AllSelectFileList().empty());
  EXPECT_TRUE(model.PreViewFileList().empty());
  EXPECT_TRUE(model.PreViewSelectFileList().empty());
  EXPECT_TRUE(model.FilterPreViewFileList().empty());
  EXPECT_EQ(model.SelectFileSize(), 0);
  EXPECT_EQ(model.eSort() + model.eFilterSize() + model.eFilterTime(), 0);
  EXPECT_TRUE(model.SearchStr().isEmpty());
  EXPECT_EQ(model.SelectTypeNode(), nullptr);
  EXPECT_FALSE(root->handlerAddNewFile());  // the dropped node no longer feeds the model
  EXPECT_TRUE(model.handlerUpdateSelectInfo());
  // The one call comes from AddSelectFile. ClearData empties the selection without reporting it,
  // though the handler stays installed.
  EXPECT_EQ(handlerCalls, 1);
}

TEST(ResultListModel, ShareInstanceIsOneObject) {
  auto* model = NSPreViewFileListManager::shareInstance();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model, NSPreViewFileListManager::shareInstance());
}

}  // namespace
}  // namespace tovrel
