// Filing found files into the type, time and path trees.
#include <gtest/gtest.h>

#include "app/core/NSTreeListNode.h"
#include "app/core/tests/session_fakes.h"

namespace tovrel {
namespace {

using test::DeletedRecord;

NSFileDataPtr Deleted(const std::string& name, uint64_t size, const std::string& path, const std::string& time) {
  return NSFileData::CreateDelete(DeletedRecord(name, size, path, time));
}

template <class Node>
std::vector<QString> Keys(const std::vector<std::shared_ptr<Node>>& nodes, QString (Node::*key)() const) {
  std::vector<QString> out;
  for (const auto& n : nodes) out.push_back((*n.*key)());
  return out;
}

TEST(SessionTrees, SameDayShareADayNodeOtherDaysGetTheirOwn) {
  ScanResults results;
  auto a = Deleted("a.txt", 10, "/d", "2024-03-15 09:00:00");
  auto b = Deleted("b.txt", 20, "/d", "2024-03-15 23:59:58");
  auto c = Deleted("c.txt", 40, "/d", "2024-03-16 00:00:00");
  auto d = Deleted("d.txt", 80, "/d", "2023-12-31 12:00:00");
  for (const auto& f : {a, b, c, d}) results.AddFile(f, "/root/");

  const auto roots = results.TimeList();
  ASSERT_EQ(roots.size(), 1u);
  const auto& root = roots[0];
  EXPECT_EQ(root->Time(), "所有时间");
  EXPECT_EQ(root->IconName(), "List_Tree_Time");
  EXPECT_EQ(root->ScanFileListNum(), 4u);
  EXPECT_EQ(root->NodeFileSize(), 150);
  const auto years = root->Children();
  ASSERT_EQ(Keys(years, &NSFileTimeNode::Time), (std::vector<QString>{"2024", "2023"}));
  EXPECT_EQ(years[0]->ScanFileListNum(), 3u);
  const auto days = years[0]->Children();
  ASSERT_EQ(Keys(days, &NSFileTimeNode::Time), (std::vector<QString>{"03-15", "03-16"}));
  EXPECT_EQ(days[0]->CopyScanFileList(), (std::vector<NSFileDataPtr>{a, b}));
  EXPECT_EQ(days[0]->NodeFileSize(), 30);
  EXPECT_EQ(a->TimeNode(), days[0]);
  EXPECT_EQ(b->TimeNode(), days[0]);
  EXPECT_EQ(c->TimeNode(), days[1]);
  EXPECT_EQ(d->TimeNode()->Time(), "12-31");
}

TEST(SessionTrees, CarvedFilesShareOneRootWithAFolderPerExtension) {
  ScanResults results;
  std::vector<NSFileDataPtr> files;
  for (const char* ext : {"jpg", "png", "jpg"}) {
    auto f = NSFileData::CreateDeep(test::DeepRecord(ext, 100), NSFileData::DeepFilePath(ext, false));
    f->setFileName(QStringLiteral("F%1.%2").arg(files.size()).arg(ext));
    files.push_back(f);
    results.AddFile(f, "/mnt/");
  }
  const auto roots = results.PathList();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0]->Path(), "所有路径");
  EXPECT_EQ(roots[0]->IconName(), "List_Tree_Disk");
  const auto folders = roots[0]->Children();
  ASSERT_EQ(Keys(folders, &NSFilePathNode::Path), (std::vector<QString>{"jpg", "png"}));
  EXPECT_EQ(folders[0]->IconName(), "List_Tree_Folder");
  EXPECT_EQ(folders[0]->CopyScanFileList(), (std::vector<NSFileDataPtr>{files[0], files[2]}));
  EXPECT_EQ(files[0]->PathNode(), folders[0]);
  EXPECT_EQ(files[1]->PathNode(), folders[1]);
}

TEST(SessionTrees, PathEdges) {
  ScanResults results;
  auto empty = Deleted("e.txt", 1, "", "2024-01-01 00:00:00");
  auto slash = Deleted("s.txt", 1, "/", "2024-01-01 00:00:00");
  auto single = Deleted("o.txt", 1, "/Docs/", "2024-01-01 00:00:00");
  auto deep = Deleted("p.txt", 1, "Docs//Work/2024", "2024-01-01 00:00:00");
  for (const auto& f : {empty, slash, single, deep}) results.AddFile(f, "/media/usb/");

  // An empty path becomes the root directory's components.
  EXPECT_EQ(empty->FilePath(), "/media/usb/");
  ASSERT_TRUE(empty->PathNode());
  EXPECT_EQ(empty->PathNode()->Path(), "usb");
  // "/" alone: in the type and time trees, in no path node.
  EXPECT_EQ(slash->PathNode(), nullptr);
  EXPECT_TRUE(slash->TypeNode());
  EXPECT_TRUE(slash->TimeNode());
  const auto roots = results.PathList();
  ASSERT_EQ(Keys(roots, &NSFilePathNode::Path), (std::vector<QString>{"media", "Docs"}));
  // A one-component path stops at the root.
  EXPECT_EQ(single->PathNode(), roots[1]);
  EXPECT_EQ(deep->PathNode()->Path(), "2024");
  EXPECT_EQ(roots[1]->ScanFileListNum(), 2u);
  EXPECT_EQ(results.AllScanFileListNum(), 4u);

  // A hostile path cannot build an unbounded chain of nodes.
  QString longPath;
  for (int i = 0; i < 5000; ++i) longPath += QStringLiteral("/d");
  auto hostile = Deleted("h.txt", 1, longPath.toStdString(), "2024-01-01 00:00:00");
  results.AddFile(hostile, "/");
  int depth = 1;
  for (auto node = results.PathList()[1]->Children(); !node.empty(); node = node.back()->Children()) ++depth;
  EXPECT_LE(depth, 256);
  EXPECT_TRUE(hostile->PathNode());
}

TEST(SessionTrees, NtfsBackslashFoldersGetOneNodeEach) {
  // The NTFS scanner writes the folders below the root with backslashes: the deleted-file
  // scan after the mount folder, the formatted scan after a leading "/".
  ScanResults results;
  auto deleted = Deleted("a.txt", 1, "/mnt/x/Docs\\Work\\", "2024-01-01 00:00:00");
  auto formatted = NSFileData::CreateForm(DeletedRecord("b.txt", 1, "/Docs\\Work\\2024\\", "2024-01-01 00:00:00"));
  for (const auto& f : {deleted, formatted}) results.AddFile(f, "/mnt/x/");

  EXPECT_EQ(deleted->FilePath(), "/mnt/x/Docs/Work/");
  EXPECT_EQ(formatted->FilePath(), "/Docs/Work/2024/");
  // The records keep the engine's text, as scan records save it.
  EXPECT_EQ(deleted->DeletedFile()->Path(), "/mnt/x/Docs\\Work\\");
  EXPECT_EQ(formatted->DeletedFile()->Path(), "/Docs\\Work\\2024\\");

  const auto roots = results.PathList();
  ASSERT_EQ(Keys(roots, &NSFilePathNode::Path), (std::vector<QString>{"mnt", "Docs"}));
  std::vector<QString> chain;
  for (auto level = roots[0]->Children(); !level.empty(); level = level[0]->Children()) {
    ASSERT_EQ(level.size(), 1u);
    chain.push_back(level[0]->Path());
  }
  EXPECT_EQ(chain, (std::vector<QString>{"x", "Docs", "Work"}));
  EXPECT_EQ(deleted->PathNode()->Path(), "Work");
  const auto work = roots[1]->Children();
  ASSERT_EQ(Keys(work, &NSFilePathNode::Path), (std::vector<QString>{"Work"}));
  ASSERT_EQ(Keys(work[0]->Children(), &NSFilePathNode::Path), (std::vector<QString>{"2024"}));
  EXPECT_EQ(formatted->PathNode(), work[0]->Children()[0]);
}

TEST(SessionTrees, TypeTreeOrdersCategoriesAndKeepsExtensionsInArrival) {
  ScanResults results;
  auto doc = Deleted("r.pdf", 100, "/", "2024-01-01 00:00:00");
  auto png = Deleted("x.png", 200, "/", "2024-01-01 00:00:00");
  auto gif = Deleted("y.gif", 300, "/", "2024-01-01 00:00:00");
  auto upper = Deleted("A.JPG", 1, "/", "2024-01-01 00:00:00");
  auto lower = Deleted("b.jpg", 1, "/", "2024-01-01 00:00:00");
  auto readme = Deleted("README", 1, "/", "2024-01-01 00:00:00");
  for (const auto& f : {doc, png, gif, upper, lower, readme}) results.AddFile(f, "/");

  const auto roots = results.TypeList();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0]->Type(), "所有类型");
  EXPECT_EQ(roots[0]->IconName(), "List_Tree_AllType");
  const auto categories = roots[0]->Children();
  // The image node, made after the document node, stands first.
  ASSERT_EQ(Keys(categories, &NSFileTypeNode::Type), (std::vector<QString>{"图片", "文档", "其他"}));
  EXPECT_EQ(categories[0]->IconName(), "List_Tree_ImageType");
  EXPECT_EQ(categories[2]->IconName(), "List_Tree_OtheType");
  const auto images = categories[0]->Children();
  ASSERT_EQ(Keys(images, &NSFileTypeNode::Type), (std::vector<QString>{"png", "gif", "jpg"}));
  EXPECT_EQ(images[2]->CopyScanFileList(), (std::vector<NSFileDataPtr>{upper, lower}));
  EXPECT_EQ(images[2]->IconName(), "jpg");
  EXPECT_EQ(upper->TypeNode(), images[2]);
  EXPECT_EQ(readme->TypeNode()->Type(), "unknown");
  EXPECT_EQ(categories[0]->NodeFileSize(), 502);
  EXPECT_EQ(roots[0]->NodeFileSize(), 603);
}

TEST(SessionTrees, SizesCountOnceAndSnapshotsDoNotGrow) {
  ScanResults results;
  results.AddFile(Deleted("a.mp3", 100, "/m", "2022-05-05 05:05:05"), "/");
  const auto root = results.TimeList()[0];
  const auto before = root->CopyScanFileList();
  const int64_t sizeBefore = root->NodeFileSize();
  for (uint64_t size : {200u, 300u}) results.AddFile(Deleted("b.mp3", size, "/m", "2022-05-05 05:05:05"), "/");
  EXPECT_EQ(before.size(), 1u);
  EXPECT_EQ(root->NodeFileSize() - sizeBefore, 500);
  const auto ext = results.TypeList()[0]->Children()[0]->Children()[0];
  EXPECT_EQ(ext->ScanFileListNum(), 3u);
  EXPECT_EQ(ext->NodeFileSize(), 600);
  for (const auto& node : {std::static_pointer_cast<NSTreeListNode>(root), root->NextNodeList()[0],
                           root->NextNodeList()[0]->NextNodeList()[0]})
    EXPECT_EQ(node->ScanFileListNum(), 3u);
}

TEST(SessionTrees, ALongListReadsBackInOrderAcrossItsParts) {
  // More than two parts of a node's list; a prime number of distinct files shows any
  // entry read from the wrong place.
  std::vector<NSFileDataPtr> distinct;
  for (int i = 0; i < 997; ++i) distinct.push_back(Deleted("f" + std::to_string(i) + ".mp3", 1, "/m", "2022-05-05 05:05:05"));
  NSFileTypeNode node;
  const size_t part = 65536, count = 2 * part + 7;
  for (size_t i = 0; i < count; ++i) node.AddScanFile(distinct[i % distinct.size()]);
  ASSERT_EQ(node.ScanFileListNum(), count);
  const auto all = node.CopyScanFileList();
  ASSERT_EQ(all.size(), count);
  for (size_t i = 0; i < count; ++i) ASSERT_EQ(all[i], distinct[i % distinct.size()]) << i;
  // Slices across each boundary, and past the end.
  for (const auto& [begin, end] : std::vector<std::pair<size_t, size_t>>{
           {part - 3, part + 3}, {2 * part - 1, 2 * part + 1}, {part - 1, 2 * part + 2}, {count - 2, count + 50}, {count, count + 1}}) {
    std::vector<NSFileDataPtr> slice{distinct[5]};
    node.AppendScanFiles(begin, end, slice);
    ASSERT_EQ(slice.size(), 1 + std::min(end, count) - std::min(begin, count)) << begin;
    for (size_t i = begin; i < std::min(end, count); ++i) EXPECT_EQ(slice[1 + i - begin], all[i]) << i;
  }
}

TEST(SessionTrees, FilingTurnsAFullySelectedParentIntoPartlySelected) {
  ScanResults results;
  results.AddFile(Deleted("a.txt", 1, "/x/y", "2024-03-15 10:00:00"), "/");
  const auto timeRoot = results.TimeList()[0];
  const auto year = timeRoot->Children()[0];
  const auto day = year->Children()[0];
  const auto pathRoot = results.PathList()[0];
  const auto folder = pathRoot->Children()[0];
  const auto typeRoot = results.TypeList()[0];
  const auto category = typeRoot->Children()[0];
  const auto extension = category->Children()[0];
  for (const auto& n : std::vector<NSTreeListNodePtr>{timeRoot, year, day, pathRoot, folder, typeRoot, category, extension})
    n->setSelectState(NSTreeListNode::kSelectAll);
  day->setSelectState(NSTreeListNode::kSelectNone);

  results.AddFile(Deleted("b.txt", 1, "/x/y", "2024-03-15 11:00:00"), "/");
  // Parents that received the file for a child: 1 → -1.
  EXPECT_EQ(timeRoot->SelectState(), -1);
  EXPECT_EQ(year->SelectState(), -1);
  EXPECT_EQ(pathRoot->SelectState(), -1);
  EXPECT_EQ(typeRoot->SelectState(), -1);
  EXPECT_EQ(category->SelectState(), -1);
  // The nodes that finally receive the file keep their state.
  EXPECT_EQ(day->SelectState(), 0);
  EXPECT_EQ(folder->SelectState(), 1);
  EXPECT_EQ(extension->SelectState(), 1);
  // -1 and 0 stay.
  timeRoot->setSelectState(NSTreeListNode::kSelectNone);
  results.AddFile(Deleted("c.txt", 1, "/x/y", "2024-03-15 12:00:00"), "/");
  EXPECT_EQ(timeRoot->SelectState(), 0);
  EXPECT_EQ(year->SelectState(), -1);
}

TEST(SessionTrees, NewFileHandlersRunDeepestFirstWithoutTheLock) {
  ScanResults results;
  auto first = Deleted("a.txt", 1, "/x/y", "2024-03-15 10:00:00");
  results.AddFile(first, "/");
  std::vector<QString> order;
  const auto hook = [&](const NSTreeListNodePtr& node, QString name) {
    NSTreeListNode* raw = node.get();  // the node owns its handler
    node->setHandlerAddNewFile([&order, raw, name](const NSFileDataPtr& f) {
      const NSTreeListNode* node = raw;
      // The node already holds the file, and the lock is free for another thread.
      EXPECT_EQ(node->CopyScanFileList().back(), f);
      std::thread other([&] { EXPECT_EQ(node->ResultLock()->try_lock(), true); node->ResultLock()->unlock(); });
      other.join();
      order.push_back(name);
    });
  };
  const auto timeRoot = results.TimeList()[0];
  hook(timeRoot, "time-root");
  hook(timeRoot->Children()[0], "year");
  hook(timeRoot->Children()[0]->Children()[0], "day");
  const auto pathRoot = results.PathList()[0];
  hook(pathRoot, "path-root");
  hook(pathRoot->Children()[0], "y");
  const auto typeRoot = results.TypeList()[0];
  hook(typeRoot, "type-root");
  hook(typeRoot->Children()[0], "category");
  hook(typeRoot->Children()[0]->Children()[0], "ext");
  results.AddFile(Deleted("b.txt", 1, "/x/y", "2024-03-15 11:00:00"), "/");
  EXPECT_EQ(order, (std::vector<QString>{"ext", "category", "type-root", "day", "year", "time-root", "y",
                                         "path-root"}));
}

TEST(SessionTrees, AdoptedTreesMoveUnderTheOwnersLock) {
  ScanResults imported;
  for (int i = 0; i < 3; ++i) imported.AddFile(Deleted("a.png", 5, "/p/q", "2020-01-01 00:00:00"), "/");
  ScanResults session;
  session.Adopt(imported.AllScanFileList(), imported.TypeList(), imported.PathList(), imported.TimeList());
  EXPECT_EQ(session.AllScanFileListNum(), 3u);
  const auto leaf = session.PathList()[0]->Children()[0];
  EXPECT_EQ(leaf->ResultLock(), session.ResultLock());
  EXPECT_EQ(session.TypeList()[0]->Children()[0]->ResultLock(), session.ResultLock());
  session.AddFile(Deleted("b.png", 5, "/p/q", "2020-01-01 00:00:00"), "/");
  EXPECT_EQ(leaf->ScanFileListNum(), 4u);
  EXPECT_EQ(session.TypeList().size(), 1u);
}

}  // namespace
}  // namespace tovrel
