// Filing found files into the type, time and path trees.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/NSTreeListNode.h"
#include "app/core/tests/session_fakes.h"

namespace tovrel {
namespace {

using test::DeletedRecord;

// Builds the record and wraps it as a deleted file, but files it nowhere: the type, time and path
// nodes the tests ask a file for come from a later AddFile. Times are written year first, with a
// space before the clock part.
NSFileDataPtr Deleted(const std::string& name, uint64_t size, const std::string& path, const std::string& time) {
  return NSFileData::CreateDelete(DeletedRecord(name, size, path, time));
}

// Reads one key from each node through a pointer to a const member function, so one helper serves
// the three node classes. The result keeps the order of the nodes, so a comparison with it checks
// the order of siblings as well as their names.
template <class Node>
std::vector<QString> Keys(const std::vector<std::shared_ptr<Node>>& nodes, QString (Node::*key)() const) {
  std::vector<QString> out;
  // The dereference binds tighter than .* and the call binds tighter still, so the parentheses
  // around *n.*key are needed before the key can be called.
  for (const auto& n : nodes) out.push_back((*n.*key)());
  return out;
}

TEST(SessionTrees, SameDayShareADayNodeOtherDaysGetTheirOwn) {
  ScanResults results;
  auto a = Deleted("a.txt", 10, "/d", "2024-03-15 09:00:00");
  // This file and the next lie two seconds apart on either side of midnight, so only the calendar
  // day can separate them.
  auto b = Deleted("b.txt", 20, "/d", "2024-03-15 23:59:58");
  auto c = Deleted("c.txt", 40, "/d", "2024-03-16 00:00:00");
  auto d = Deleted("d.txt", 80, "/d", "2023-12-31 12:00:00");
  for (const auto& f : {a, b, c, d}) results.AddFile(f, "/root/");

  const auto roots = results.TimeList();
  // An ASSERT and not an EXPECT, because the next line indexes the list: with no root the test
  // must stop here.
  ASSERT_EQ(roots.size(), 1u);
  const auto& root = roots[0];
  EXPECT_EQ(root->Time(), "所有时间");
  EXPECT_EQ(root->IconName(), "List_Tree_Time");
  EXPECT_EQ(root->ScanFileListNum(), 4u);
  // 10 + 20 + 40 + 80. Each size is twice the one before, so a sum shows which files went into it:
  // the 30 expected of the first day can only be a and b.
  EXPECT_EQ(root->NodeFileSize(), 150);
  const auto years = root->Children();
  // The older year came last and stands last, so the years are not sorted upwards.
  ASSERT_EQ(Keys(years, &NSFileTimeNode::Time), (std::vector<QString>{"2024", "2023"}));
  // a, b and c: a parent lists the files of its children too, not only files of its own.
  EXPECT_EQ(years[0]->ScanFileListNum(), 3u);
  const auto days = years[0]->Children();
  ASSERT_EQ(Keys(days, &NSFileTimeNode::Time), (std::vector<QString>{"03-15", "03-16"}));
  EXPECT_EQ(days[0]->CopyScanFileList(), (std::vector<NSFileDataPtr>{a, b}));
  EXPECT_EQ(days[0]->NodeFileSize(), 30);
  // A file points back to the deepest node that took it, the day, and not to the year or the root
  // above.
  EXPECT_EQ(a->TimeNode(), days[0]);
  EXPECT_EQ(b->TimeNode(), days[0]);
  EXPECT_EQ(c->TimeNode(), days[1]);
  EXPECT_EQ(d->TimeNode()->Time(), "12-31");
}

TEST(SessionTrees, CarvedFilesShareOneRootWithAFolderPerExtension) {
  ScanResults results;
  std::vector<NSFileDataPtr> files;
  // The repeated extension comes after another one, so the third file has to find the first folder
  // again and not merely the latest.
  for (const char* ext : {"jpg", "png", "jpg"}) {
    auto f = NSFileData::CreateDeep(test::DeepRecord(ext, 100), NSFileData::DeepFilePath(ext, false));
    // The number is the count of files before this one is appended, which gives F0.jpg, F1.png and
    // F2.jpg.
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
  // The directory passed here stands in for an empty path only. It is not put before the others:
  // "/Docs/" makes a root Docs, not a folder below media and usb.
  for (const auto& f : {empty, slash, single, deep}) results.AddFile(f, "/media/usb/");

  // An empty path becomes the root directory's components.
  EXPECT_EQ(empty->FilePath(), "/media/usb/");
  // The next check dereferences the node, so a missing one must end the test here.
  ASSERT_TRUE(empty->PathNode());
  EXPECT_EQ(empty->PathNode()->Path(), "usb");
  // "/" alone: in the type and time trees, in no path node.
  EXPECT_EQ(slash->PathNode(), nullptr);
  EXPECT_TRUE(slash->TypeNode());
  EXPECT_TRUE(slash->TimeNode());
  const auto roots = results.PathList();
  // Two roots from four files: the empty path makes media, "/Docs/" makes Docs, the path without a
  // leading slash joins that same Docs, and "/" adds none.
  ASSERT_EQ(Keys(roots, &NSFilePathNode::Path), (std::vector<QString>{"media", "Docs"}));
  // A one-component path stops at the root.
  EXPECT_EQ(single->PathNode(), roots[1]);
  EXPECT_EQ(deep->PathNode()->Path(), "2024");
  // The file that stops at Docs and the one filed two levels below it.
  EXPECT_EQ(roots[1]->ScanFileListNum(), 2u);
  // The file without a path node still counts in the full list, so this number can exceed the sum
  // over the path roots, here 1 + 2.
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
  // Each doubled backslash in the literal is a single one in the path, so this path mixes both
  // separators, and both must split it.
  auto deleted = Deleted("a.txt", 1, "/mnt/x/Docs\\Work\\", "2024-01-01 00:00:00");
  auto formatted = NSFileData::CreateForm(DeletedRecord("b.txt", 1, "/Docs\\Work\\2024\\", "2024-01-01 00:00:00"));
  for (const auto& f : {deleted, formatted}) results.AddFile(f, "/mnt/x/");

  // The file's own path has forward slashes throughout, while the record it was made from is
  // checked below to be unchanged. Code that needs the scanner's text has to ask the record.
  EXPECT_EQ(deleted->FilePath(), "/mnt/x/Docs/Work/");
  EXPECT_EQ(formatted->FilePath(), "/Docs/Work/2024/");
  // The records keep the engine's text, as scan records save it.
  EXPECT_EQ(deleted->DeletedFile()->Path(), "/mnt/x/Docs\\Work\\");
  EXPECT_EQ(formatted->DeletedFile()->Path(), "/Docs\\Work\\2024\\");

  const auto roots = results.PathList();
  // The two files share folder names but no nodes: one path starts with the mount folder, the
  // other with Docs, and filing does not add the mount folder to the second.
  ASSERT_EQ(Keys(roots, &NSFilePathNode::Path), (std::vector<QString>{"mnt", "Docs"}));
  std::vector<QString> chain;
  // Follows the first child down to a node without children. The size check inside makes this a
  // walk of the whole branch; a folder left unsplit would show as one entry, Docs\Work, instead of
  // two.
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
  // The path "/" keeps these files out of the path tree. The sizes are chosen for the sums at the
  // end of the test.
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
  // Order of arrival, not of the alphabet, which would put gif first. The third entry comes from
  // A.JPG, so the node's key is in lower case even when the first file's extension is not.
  ASSERT_EQ(Keys(images, &NSFileTypeNode::Type), (std::vector<QString>{"png", "gif", "jpg"}));
  EXPECT_EQ(images[2]->CopyScanFileList(), (std::vector<NSFileDataPtr>{upper, lower}));
  EXPECT_EQ(images[2]->IconName(), "jpg");
  EXPECT_EQ(upper->TypeNode(), images[2]);
  // A name without a dot gets an extension node called unknown, which stands below the last
  // category.
  EXPECT_EQ(readme->TypeNode()->Type(), "unknown");
  // 200 + 300 + 1 + 1 for the images; the root below adds the document's 100 and the 1 of README,
  // which makes 603.
  EXPECT_EQ(categories[0]->NodeFileSize(), 502);
  EXPECT_EQ(roots[0]->NodeFileSize(), 603);
}

TEST(SessionTrees, SizesCountOnceAndSnapshotsDoNotGrow) {
  ScanResults results;
  results.AddFile(Deleted("a.mp3", 100, "/m", "2022-05-05 05:05:05"), "/");
  // The node is kept across the later AddFile calls: filing grows existing nodes in place, so this
  // pointer sees the new files.
  const auto root = results.TimeList()[0];
  // The list is a snapshot with its own entries. It must still hold one file after two more have
  // been filed.
  const auto before = root->CopyScanFileList();
  const int64_t sizeBefore = root->NodeFileSize();
  // Both files have the same name, folder and time. They are still separate entries, since filing
  // does not merge files that look alike.
  for (uint64_t size : {200u, 300u}) results.AddFile(Deleted("b.mp3", size, "/m", "2022-05-05 05:05:05"), "/");
  EXPECT_EQ(before.size(), 1u);
  // 200 + 300. A size added once for the child and again for the parent would give 1000 here.
  EXPECT_EQ(root->NodeFileSize() - sizeBefore, 500);
  const auto ext = results.TypeList()[0]->Children()[0]->Children()[0];
  EXPECT_EQ(ext->ScanFileListNum(), 3u);
  EXPECT_EQ(ext->NodeFileSize(), 600);
  // The cast gives the root the same base pointer type as the two nodes from NextNodeList, as a
  // braced list in a range-for needs elements of one type.
  for (const auto& node : {std::static_pointer_cast<NSTreeListNode>(root), root->NextNodeList()[0],
                           root->NextNodeList()[0]->NextNodeList()[0]})
    EXPECT_EQ(node->ScanFileListNum(), 3u);
}

TEST(SessionTrees, ALongListReadsBackInOrderAcrossItsParts) {
  // More than two parts of a node's list; a prime number of distinct files shows any
  // entry read from the wrong place.
  std::vector<NSFileDataPtr> distinct;
  // With 997 files in rotation, an entry read one whole part away is a different file: 65536
  // leaves 731 when divided by 997, and two parts leave 465. A number of files that divides the
  // part size would hide such a mistake.
  for (int i = 0; i < 997; ++i) distinct.push_back(Deleted("f" + std::to_string(i) + ".mp3", 1, "/m", "2022-05-05 05:05:05"));
  // A node on its own, filled directly, so neither ScanResults nor a parent takes part.
  NSFileTypeNode node;
  // The part size is written out here and not read from the node. The slices below meet the
  // boundaries only while it agrees with the node's own. The count is 131079, two full parts and
  // seven entries.
  const size_t part = 65536, count = 2 * part + 7;
  for (size_t i = 0; i < count; ++i) node.AddScanFile(distinct[i % distinct.size()]);
  ASSERT_EQ(node.ScanFileListNum(), count);
  const auto all = node.CopyScanFileList();
  ASSERT_EQ(all.size(), count);
  // ASSERT stops at the first wrong entry, where EXPECT could report more than a hundred thousand.
  for (size_t i = 0; i < count; ++i) ASSERT_EQ(all[i], distinct[i % distinct.size()]) << i;
  // Slices across each boundary, and past the end.
  for (const auto& [begin, end] : std::vector<std::pair<size_t, size_t>>{
           {part - 3, part + 3}, {2 * part - 1, 2 * part + 1}, {part - 1, 2 * part + 2}, {count - 2, count + 50}, {count, count + 1}}) {
    // The target starts with one entry because AppendScanFiles must add behind what is there and
    // not replace it; the sizes and positions below are shifted by one for it.
    std::vector<NSFileDataPtr> slice{distinct[5]};
    node.AppendScanFiles(begin, end, slice);
    // Both ends are clamped to the count. The range from count - 2 to count + 50 adds 131079 -
    // 131077 = 2 entries, and the one starting at count adds none.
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
  // The nodes are of three classes, so the vector names the base pointer type to hold them
  // together.
  for (const auto& n : std::vector<NSTreeListNodePtr>{timeRoot, year, day, pathRoot, folder, typeRoot, category, extension})
    n->setSelectState(NSTreeListNode::kSelectAll);
  // The day differs from its fully selected parents on purpose: it shows that the receiving node
  // keeps whatever state it had, 0 here and 1 in the other two trees.
  day->setSelectState(NSTreeListNode::kSelectNone);

  // Same folder, day and extension as the first file, so no node is made and the pointers taken
  // above are the nodes that receive it.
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
  // Another file through the same nodes: only a state of 1 is changed by filing, so the root's 0
  // and the year's -1 must come through.
  results.AddFile(Deleted("c.txt", 1, "/x/y", "2024-03-15 12:00:00"), "/");
  EXPECT_EQ(timeRoot->SelectState(), 0);
  EXPECT_EQ(year->SelectState(), -1);
}

TEST(SessionTrees, NewFileHandlersRunDeepestFirstWithoutTheLock) {
  ScanResults results;
  auto first = Deleted("a.txt", 1, "/x/y", "2024-03-15 10:00:00");
  // The first file makes the nodes, because a handler can only be set on a node that exists. The
  // second file, filed after the hooks are set, runs them.
  results.AddFile(first, "/");
  std::vector<QString> order;
  const auto hook = [&](const NSTreeListNodePtr& node, QString name) {
    // Capturing the shared pointer would make the node hold itself through its own handler, and it
    // would not be freed.
    NSTreeListNode* raw = node.get();  // the node owns its handler
    node->setHandlerAddNewFile([&order, raw, name](const NSFileDataPtr& f) {
      const NSTreeListNode* node = raw;
      // The node already holds the file, and the lock is free for another thread.
      EXPECT_EQ(node->CopyScanFileList().back(), f);
      // The attempt has to come from another thread. On the calling thread a recursive lock would
      // succeed even while held, and trying a plain std::mutex the thread already owns is
      // undefined.
      std::thread other([&] { EXPECT_EQ(node->ResultLock()->try_lock(), true); node->ResultLock()->unlock(); });
      // The thread uses this handler's locals by reference, so it must end before the handler
      // returns.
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
  // The trees are told in the order type, time, path, and within each tree the leaf comes before
  // its parents.
  EXPECT_EQ(order, (std::vector<QString>{"ext", "category", "type-root", "day", "year", "time-root", "y",
                                         "path-root"}));
}

TEST(SessionTrees, AdoptedTreesMoveUnderTheOwnersLock) {
  ScanResults imported;
  for (int i = 0; i < 3; ++i) imported.AddFile(Deleted("a.png", 5, "/p/q", "2020-01-01 00:00:00"), "/");
  ScanResults session;
  // The nodes are handed over, not built again from the files: the session receives the import's
  // file list and its three trees together.
  session.Adopt(imported.AllScanFileList(), imported.TypeList(), imported.PathList(), imported.TimeList());
  EXPECT_EQ(session.AllScanFileListNum(), 3u);
  const auto leaf = session.PathList()[0]->Children()[0];
  // A node made under the import's lock now answers with the session's. Otherwise the session and
  // a reader of the node would lock different mutexes over the same lists.
  EXPECT_EQ(leaf->ResultLock(), session.ResultLock());
  EXPECT_EQ(session.TypeList()[0]->Children()[0]->ResultLock(), session.ResultLock());
  session.AddFile(Deleted("b.png", 5, "/p/q", "2020-01-01 00:00:00"), "/");
  // Three adopted files and the new one: filing after the takeover finds the adopted folder
  // instead of making a second q.
  EXPECT_EQ(leaf->ScanFileListNum(), 4u);
  EXPECT_EQ(session.TypeList().size(), 1u);
}

// Siblings are found by their exact name however many there are: names that differ
// only in case, in Unicode normalization or after a long common prefix stay apart, a
// name met again finds the node it made, and siblings keep the order in which their
// names first came, in every tree and among the path roots, also after the session
// takes over trees of an import.
TEST(SessionTrees, ManySiblingsAreFoundByTheirExactName) {
  // Two names below share these 128 characters and differ only in the last, so a look-up that
  // compares or hashes just the beginning would merge them.
  const QString prefix(128, QLatin1Char('p'));
  std::vector<QString> names;
  for (int i = 0; i < 24; ++i) names.push_back(QStringLiteral("D%1").arg(i));
  // Eleven variants after D0 to D23, 35 names in all. The literal with \x9F is split before its e,
  // since e is a hex digit and would be read as part of the escape.
  for (const QString& variant : {QStringLiteral("Photos"), QStringLiteral("photos"), QStringLiteral("PHOTOS"),
                                 QString::fromUtf8("\xC3\xA9t\xC3\xA9"),    // "été", composed
                                 QString::fromUtf8("e\xCC\x81te\xCC\x81"),  // the same, decomposed
                                 QString::fromUtf8("stra\xC3\x9F" "e"), QStringLiteral("strasse"),
                                 QString::fromUtf8("\xEF\xBC\xA1"),  // fullwidth A
                                 QStringLiteral("A"), prefix + QLatin1Char('1'), prefix + QLatin1Char('2')})
    names.push_back(variant);
  const auto keysOf = [](const auto& nodes, auto key) {
    std::vector<QString> out;
    for (const auto& n : nodes) out.push_back(key(*n));
    return out;
  };
  const auto pathKey = [](const NSFilePathNode& n) { return n.Path(); };

  ScanResults results;
  struct Filed {
    NSFileDataPtr inFolder, asRoot;
  };
  std::vector<Filed> first;
  // Each name once in order, then again from the last, each time as a folder of /mnt and
  // as a first folder of its own, with an extension and a year of its own.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t k = 0; k < names.size(); ++k) {
      // The second pass runs from the last name to the first, so a look-up that merely expects the
      // next sibling in order fails.
      const size_t i = pass == 0 ? k : names.size() - 1 - k;
      // The extension and the year come from the index, not the name, so each name also gets a
      // type node and a year node of its own: index 34 gives q34 and 2014.
      const std::string name = names[i].toStdString(), ext = "q" + std::to_string(i);
      const std::string time = std::to_string(1980 + i) + "-06-15 12:00:00";
      Filed filed{Deleted("f." + ext, 1, "/mnt/" + name + "/", time), Deleted("g." + ext, 1, "/" + name + "/", time)};
      results.AddFile(filed.inFolder, "/");
      results.AddFile(filed.asRoot, "/");
      if (pass == 0) {
        // In the first pass i equals k, so the entry pushed here is the one the second pass finds
        // at first[i].
        first.push_back(filed);
      } else {
        EXPECT_EQ(filed.inFolder->PathNode(), first[i].inFolder->PathNode()) << name;
        EXPECT_EQ(filed.asRoot->PathNode(), first[i].asRoot->PathNode()) << name;
        EXPECT_EQ(filed.inFolder->TypeNode(), first[i].inFolder->TypeNode()) << name;
        EXPECT_EQ(filed.inFolder->TimeNode(), first[i].inFolder->TimeNode()) << name;
      }
    }
  }

  const auto roots = results.PathList();
  // The 35 names and mnt, which stands first because the first file filed lies below it.
  ASSERT_EQ(roots.size(), names.size() + 1);
  EXPECT_EQ(roots[0]->Path(), "mnt");
  const auto folders = roots[0]->Children();
  EXPECT_EQ(keysOf(folders, pathKey), names);
  EXPECT_EQ(keysOf(std::vector(roots.begin() + 1, roots.end()), pathKey), names);
  // One file from each pass. A count of 1 would mean that the second pass had made a sibling of
  // the same name.
  for (const auto& node : folders) EXPECT_EQ(node->ScanFileListNum(), 2u) << node->Path().toStdString();
  for (size_t i = 1; i < roots.size(); ++i) EXPECT_EQ(roots[i]->ScanFileListNum(), 2u);

  std::vector<QString> extensions, years;
  for (size_t i = 0; i < names.size(); ++i) {
    extensions.push_back(QStringLiteral("q%1").arg(i));
    years.push_back(QString::number(1980 + i));
  }
  const auto categories = results.TypeList()[0]->Children();
  // The made-up extensions all fall into one category, which is what puts 35 siblings under a
  // single node.
  ASSERT_EQ(categories.size(), 1u);
  EXPECT_EQ(keysOf(categories[0]->Children(), [](const NSFileTypeNode& n) { return n.Type(); }), extensions);
  EXPECT_EQ(keysOf(results.TimeList()[0]->Children(), [](const NSFileTimeNode& n) { return n.Time(); }), years);

  // A session that takes over an import's trees finds the import's roots, not its own.
  ScanResults session;
  // Counting down with an unsigned index: the test comes before the decrement, so the body sees 34
  // down to 0. The session's own roots thus stand in the reverse order of the import's.
  for (size_t i = names.size(); i-- > 0;)
    session.AddFile(Deleted("h.txt", 1, "/" + names[i].toStdString() + "/", "2024-01-01 00:00:00"), "/");
  session.Adopt(results.AllScanFileList(), results.TypeList(), results.PathList(), results.TimeList());
  auto again = Deleted("i.txt", 1, "/" + names[0].toStdString() + "/", "2024-01-01 00:00:00");
  session.AddFile(again, "/");
  // D0 was the session's last root, at position 34, and is the import's second, after mnt. A
  // position remembered from before Adopt would lead to another name's root.
  EXPECT_EQ(again->PathNode(), roots[1]);
  // The session's 35 earlier roots are gone, not joined to the import's 36, and the new file added
  // none.
  EXPECT_EQ(session.PathList().size(), roots.size());
}

// The index reads each sibling's key once, however many look-ups follow, and answers
// as a walk over the list does: the first sibling of a key.
TEST(SiblingIndex, ReadsEachKeyOnceAndFindsTheFirstOfAKey) {
  struct Named {
    QString name;
  };
  std::vector<std::shared_ptr<Named>> siblings;
  // The names run from 0 to 899 and then from 0 to 99 again, so the first hundred keys occur
  // twice.
  for (int i = 0; i < 1000; ++i) siblings.push_back(std::make_shared<Named>(Named{QString::number(i % 900)}));
  int reads = 0;
  // Counts its calls, which is how the test sees how often the index reads a key.
  const auto keyOf = [&reads](const Named& n) {
    ++reads;
    return n.name;
  };
  SiblingIndex<std::shared_ptr<Named>> index;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 1000; ++i) {
      const QString key = QString::number(i);
      const auto found = index.Find(siblings, key, keyOf);
      // For keys below 100 there is a second sibling 900 places on, and the earlier one must be
      // returned. Keys from 900 up have no sibling and give null.
      if (i < 900) {
        EXPECT_EQ(found, siblings[size_t(i)]) << i;
      } else {
        EXPECT_EQ(found, nullptr) << i;
      }
    }
  // One read for each sibling over 3000 look-ups, of which 300 find nothing: a miss does not make
  // the index read the list again.
  EXPECT_EQ(reads, 1000);
  // A reordered list is read anew after Reset.
  std::reverse(siblings.begin(), siblings.end());
  // Needed after the reversal: the list has the same length as before, and the index is told here
  // that its order changed.
  index.Reset();
  // Name 5 stood at 5 and 905. Reversing moves position j to 999 - j, so the two are now at 994
  // and 94, and the first of them is the one that came from 905.
  EXPECT_EQ(index.Find(siblings, QStringLiteral("5"), keyOf), siblings[999 - 905]);
}

}  // namespace
}  // namespace tovrel
