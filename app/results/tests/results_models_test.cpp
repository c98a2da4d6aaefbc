// The item models of the result panes: QAbstractItemModelTester while trees grow and
// the shown list changes, and the check states they answer.
#include <gtest/gtest.h>

#include "QtTestApplication.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include "app/core/NSPreViewFileListManager.h"
#include "app/core/NSTreeListNode.h"
#include "app/results/ResultListModel.h"
#include "app/results/ResultTreeModel.h"
#include "app/home/tests/page_support.h"
#include "app/results/tests/tree_rows.h"
#include "engine/deepscan/FileCategories.h"

namespace tovrel::results {
namespace {

NSFileDataPtr File(const std::string& name, uint64_t size, const std::string& time, const QString& path) {
  auto r = std::make_shared<NSDeletedFileModel>();
  r->setFileName(name);
  r->setWriteTime(time);
  r->setFileSize(size);
  r->setDeleteMark(true);
  NSFileDataPtr f = NSFileData::CreateDelete(r);
  f->setFilePath(path);
  return f;
}

template <class List>
std::vector<NSTreeListNodePtr> Widen(const List& list) {
  return std::vector<NSTreeListNodePtr>(list.begin(), list.end());
}

class ResultModels : public ::testing::Test {
 protected:
  void Add(const std::string& name, uint64_t size, const std::string& time, const QString& path) {
    NSFileDataPtr f = File(name, size, time, path);
    m_results.AddFile(f, QStringLiteral("/mnt/x/"));
    m_files.push_back(f);
  }
  ScanResults m_results;
  std::vector<NSFileDataPtr> m_files;
  NSPreViewFileListManager m_list;
};

TEST_F(ResultModels, TreeModelsPassTheTesterWhileTreesGrow) {
  Add("a.jpg", 100, "2024-03-15 10:20:30", "/mnt/x/Pictures/");
  Add("b.txt", 200, "2023-01-02 08:00:00", "/mnt/x/Docs/Work/");
  for (TreeKind kind : {TreeKind::Type, TreeKind::Path, TreeKind::Time}) {
    ResultTreeModel model(kind, &m_list);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto roots = [&] {
      return kind == TreeKind::Type   ? Widen(m_results.TypeList())
             : kind == TreeKind::Path ? Widen(m_results.PathList())
                                      : Widen(m_results.TimeList());
    };
    model.setTreeData(roots());
    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex root = model.index(0, 0);
    EXPECT_TRUE(model.hasChildren(root));
    // Children come when a view asks for them (the tester asks too).
    if (model.canFetchMore(root)) model.fetchMore(root);
    QCoreApplication::processEvents();
    EXPECT_FALSE(model.canFetchMore(root));
    const int before = model.rowCount(root);
    EXPECT_GE(before, 1);
    // A new file in a new category, folder and year appears after a refresh.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    Add("c.mp3", 300, "2021-06-01 12:00:00", "/mnt/y/Music/");
    model.setTreeData(roots());
    EXPECT_GE(inserted.count(), 1) << static_cast<int>(kind);
    EXPECT_EQ(model.data(model.index(0, 0), ResultTreeModel::FileCountRole).toULongLong(),
              3u);
    m_results = ScanResults();
    m_files.clear();
    Add("a.jpg", 100, "2024-03-15 10:20:30", "/mnt/x/Pictures/");
    Add("b.txt", 200, "2023-01-02 08:00:00", "/mnt/x/Docs/Work/");
    // New roots replace the old ones.
    model.setTreeData(roots());
    EXPECT_EQ(model.rowCount(), 1);
    model.setTreeData({});
    EXPECT_EQ(model.rowCount(), 0);
  }
}

// Categories take their rank among those already shown (images, documents, video,
// audio, archives, other), so a refresh while files arrive inserts them between rows;
// the rows stay those of the tree, node for node, whichever order the files come in.
struct ArrivalCase {
  const char* name;
  std::vector<const char*> files;
};
void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }

class TreeRefresh : public ResultModels, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(TreeRefresh, RowsAreTheTreeNodeForNodeAfterEveryRefresh) {
  ResultTreeModel model(TreeKind::Type, &m_list);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  int n = 0;
  for (const char* name : GetParam().files) {
    SCOPED_TRACE(name);
    Add(name, 100 + n, "2024-03-15 10:20:30", "/mnt/x/d" + QString::number(n % 3) + "/");
    ++n;
    // The view refreshes with the session's list, and has shown every row so far.
    model.setTreeData(Widen(m_results.TypeList()));
    ASSERT_EQ(CompareRows(model, QModelIndex(), Widen(m_results.TypeList())), "");
  }
  // The categories' counts add up to the root's.
  const QModelIndex root = model.index(0, 0);
  uint64_t sum = 0;
  for (int i = 0; i < model.rowCount(root); ++i)
    sum += model.data(model.index(i, 0, root), ResultTreeModel::FileCountRole).toULongLong();
  EXPECT_EQ(sum, model.data(root, ResultTreeModel::FileCountRole).toULongLong());
  EXPECT_EQ(sum, m_files.size());
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, TreeRefresh,
    ::testing::Values(ArrivalCase{"InRankOrder", {"a.png", "b.pdf", "c.mp4", "d.mp3", "e.zip", "f.xyz"}},
                      ArrivalCase{"AgainstRankOrder", {"f.xyz", "e.zip", "d.mp3", "c.mp4", "b.pdf", "a.png"}},
                      // The scan of a pause and resume: archives and audio first, the
                      // rest between them and before.
                      ArrivalCase{"BetweenAndBefore",
                                  {"a.png", "e.zip", "e2.zip", "d.wav", "f.xyz", "b.pdf", "c.mov", "a.jpg", "a.bmp"}},
                      ArrivalCase{"NewExtensionsUnderShownCategories",
                                  {"e.zip", "a.png", "e.7z", "a.jpg", "b.pdf", "e.gz", "b.txt", "a.png"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResultModels, TreeBoxesFollowTheSelection) {
  Add("a.jpg", 100, "2024-03-15 10:20:30", "/mnt/x/Pictures/");
  Add("b.jpg", 150, "2024-03-16 10:20:30", "/mnt/x/Pictures/");
  Add("c.txt", 200, "2023-01-02 08:00:00", "/mnt/x/Docs/");
  ResultTreeModel model(TreeKind::Type, &m_list);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setTreeData(Widen(m_results.TypeList()));
  const QModelIndex root = model.index(0, 0);
  model.fetchMore(root);
  ASSERT_GE(model.rowCount(root), 2);
  const QModelIndex images = model.index(0, 0, root);
  EXPECT_EQ(model.data(root, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_TRUE(model.flags(root) & Qt::ItemIsUserTristate);

  // Ticking the image category (off → mixed counts as "select") makes the root mixed.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  ASSERT_TRUE(model.setData(images, Qt::PartiallyChecked, Qt::CheckStateRole));
  EXPECT_GE(changed.count(), 1);
  EXPECT_EQ(model.data(images, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(model.data(root, Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  EXPECT_EQ(m_list.SelectFileCount(), 2);
  EXPECT_EQ(m_list.SelectFileSize(), 250);

  // A click on a mixed root selects all; a click on a full one clears.
  ASSERT_TRUE(model.setData(root, Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(model.data(root, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(m_list.SelectFileCount(), 3);
  ASSERT_TRUE(model.setData(root, Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(model.data(images, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(m_list.SelectFileCount(), 0);
  EXPECT_FALSE(model.setData(root, Qt::Checked, Qt::DisplayRole));
}

// The titles count the node's files that the search and the buckets in force keep, as
// the list shows them; the file counts stay the node's.
TEST_F(ResultModels, TreeTitlesCountWhatTheSearchAndBucketsKeep) {
  page_test::ScopedLanguage english(0);
  Add("a.jpg", 100, "2024-03-15 10:20:30", "/mnt/x/Pictures/");
  Add("holiday1.jpg", 2000000, "2024-03-16 10:20:30", "/mnt/x/Pictures/");
  Add("holiday2.png", 500, "2024-03-17 10:20:30", "/mnt/x/Pictures/");
  Add("notes.txt", 300, "2023-01-02 08:00:00", "/mnt/x/Docs/");
  Add("song.mp3", 5000000, "2023-01-02 08:00:00", "/mnt/x/Holiday/");
  ResultTreeModel model(TreeKind::Type, &m_list);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setTreeData(Widen(m_results.TypeList()));
  const QModelIndex root = model.index(0, 0);
  model.fetchMore(root);
  const auto row = [&](const char16_t* key) {
    for (int i = 0; i < model.rowCount(root); ++i)
      if (std::static_pointer_cast<NSFileTypeNode>(model.nodeAt(model.index(i, 0, root)))->Type() == QStringView(key))
        return model.index(i, 0, root);
    return QModelIndex();
  };
  const QModelIndex images = row(kImageKey), documents = row(kDocumentKey);
  ASSERT_TRUE(images.isValid() && documents.isValid());
  const auto count = [&](const QModelIndex& index) {
    const QString title = model.data(index, Qt::DisplayRole).toString();
    return title.section(QLatin1Char('('), -1).chopped(1).toInt();
  };
  const struct {
    const char* search;
    int64_t size;
    int all, images, documents;
  } rows[] = {
      {"", 0, 5, 3, 1},
      {"holiday", 0, 2, 2, 0},
      {"Holiday", 0, 1, 0, 0},  // the folder of song.mp3: the search reads paths too
      {"", resultlist::kSizeUpTo1MB, 3, 2, 1},
      {"holiday", resultlist::kSizeUpTo1MB, 1, 1, 0},
      {"", 0, 5, 3, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.search) + " size " + std::to_string(r.size));
    m_list.SetSearch(QString::fromUtf8(r.search));
    m_list.SetFilter(r.size, 0);
    model.UpdateStates();
    EXPECT_EQ(count(root), r.all);
    EXPECT_EQ(count(images), r.images);
    EXPECT_EQ(count(documents), r.documents);
    EXPECT_EQ(model.data(root, ResultTreeModel::FileCountRole).toULongLong(), 5u);
  }
}

TEST_F(ResultModels, ListModelPassesTheTesterAndTakesBatches) {
  for (int i = 0; i < 5; ++i) Add("f" + std::to_string(i) + ".txt", 1000 * (5 - i), "2024-03-15 10:20:30", "/mnt/x/D/");
  ResultListModel model(&m_list);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  int shown = 0;
  m_list.setHandlerShownListChanged([&] { ++shown; });
  const NSFileTypeNodePtr root = m_results.TypeList().at(0);
  m_list.SetSelectTypeNode(root);
  TOVREL_TRY_COMPARE(shown, 1);
  model.Reload();
  ASSERT_EQ(model.rowCount(), 5);
  EXPECT_EQ(model.columnCount(), ResultListModel::kColumnCount);
  EXPECT_EQ(model.data(model.index(0, ResultListModel::kName)).toString(), QStringLiteral("f0.txt"));
  EXPECT_EQ(model.data(model.index(0, ResultListModel::kSize)).toString(), QStringLiteral("5.00KB"));
  EXPECT_EQ(model.data(model.index(0, ResultListModel::kTime)).toString(), QStringLiteral("2024-03-15 10:20"));
  EXPECT_EQ(model.data(model.index(0, ResultListModel::kPath)).toString(), QStringLiteral("/mnt/x/D/"));

  // Files found later under the shown node arrive as a batch at the end.
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  m_list.setHandlerFileListNewFile([&](const NSPreViewFileListManager::FileList& batch) { model.AppendBatch(batch); });
  Add("g.txt", 1, "2024-03-15 10:20:30", "/mnt/x/D/");
  Add("h.txt", 2, "2024-03-15 10:20:30", "/mnt/x/D/");
  m_list.CheckNewPreViewFileBuff();
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(model.rowCount(), 7);
  EXPECT_EQ(model.fileAt(6)->FileName(), QStringLiteral("h.txt"));

  // A batch that does not match what the model holds reloads instead.
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  model.AppendBatch({m_files.front()});
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(model.rowCount(), 7);

  // Row box: ticking one file selects it and makes the header mixed.
  ASSERT_TRUE(model.setData(model.index(2, ResultListModel::kSelect), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(model.data(model.index(2, ResultListModel::kSelect), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(model.headerData(ResultListModel::kSelect, Qt::Horizontal, Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  m_list.AllSelectPreViewFile();
  EXPECT_EQ(model.headerData(ResultListModel::kSelect, Qt::Horizontal, Qt::CheckStateRole).toInt(), Qt::Checked);
  ASSERT_TRUE(model.setData(model.index(2, ResultListModel::kSelect), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(m_list.SelectFileCount(), 6);
  EXPECT_FALSE(model.setData(model.index(2, ResultListModel::kName), Qt::Checked, Qt::CheckStateRole));

  // Sorting replaces the shown list; the model follows on Reload.
  m_list.setESort(3);
  TOVREL_TRY_COMPARE(shown, 2);
  model.Reload();
  EXPECT_EQ(model.fileAt(0)->FileName(), QStringLiteral("g.txt"));
  EXPECT_EQ(model.fileAt(6)->FileName(), QStringLiteral("f0.txt"));
  m_list.ClearData();
  model.Reload();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.fileAt(0), nullptr);
}

// A long shown list comes in steps: the first rows at once, the rest at the next turns
// of the event loop, in order; a newer reload stops the steps of an older one.
TEST_F(ResultModels, ListModelTakesALongListInSteps) {
  for (int i = 0; i < 7; ++i) Add("f" + std::to_string(i) + ".txt", 1, "2024-03-15 10:20:30", "/mnt/x/D/");
  const size_t total = 2 * ResultListModel::kRowsAtOnce + 5;
  NSPreViewFileListManager::FileList files;
  for (size_t i = 0; i < total; ++i) files.push_back(m_files[i % m_files.size()]);
  // (No model tester here: its walk over every row at each step is what the steps avoid.)
  ResultListModel model(&m_list);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  int shown = 0;
  m_list.setHandlerShownListChanged([&] { ++shown; });
  m_list.SetPreViewFileList(files);
  TOVREL_TRY_COMPARE(shown, 1);
  model.Reload();
  EXPECT_EQ(static_cast<size_t>(model.rowCount()), ResultListModel::kRowsAtOnce);
  TOVREL_TRY_COMPARE(static_cast<size_t>(model.rowCount()), total);
  EXPECT_EQ(static_cast<size_t>(inserted.count()), total / ResultListModel::kRowsAtOnce);
  for (const size_t row : {size_t{0}, ResultListModel::kRowsAtOnce, total - 1})
    EXPECT_EQ(model.fileAt(static_cast<int>(row)), files[row]) << row;
  model.Reload();
  m_list.ClearData();
  model.Reload();
  QCoreApplication::sendPostedEvents();  // the older reload's next step, if one were left
  EXPECT_EQ(model.rowCount(), 0);
}

// The folder of carved files is the program's word and follows the interface language,
// in the path tree and in the list; a disk folder of the same name keeps its name.
TEST_F(ResultModels, CarvedFilesFolderIsShownInTheInterfaceLanguage) {
  auto carvedRecord = std::make_shared<NSDeepScanFileModel>();
  carvedRecord->setExtname("jpg");
  carvedRecord->setFileSize(10);
  NSFileDataPtr carved = NSFileData::CreateDeep(carvedRecord, NSFileData::DeepFilePath("jpg", true));
  carved->setFileName("F000000001.jpg");
  m_results.AddFile(carved, QStringLiteral("/mnt/x/"));
  Add("a.txt", 5, "2024-03-15 10:20:30", "/mnt/x/All Files/");
  bool shown = false;
  m_list.setHandlerShownListChanged([&] { shown = true; });
  m_list.SetPreViewFileList({carved, m_files.back()});
  TOVREL_TRY_VERIFY(shown);
  const struct {
    int64_t language;
    QString folder;
  } rows[] = {{0, "All Files"}, {7, QString::fromUtf8("كل الملفات")}, {1, QString::fromUtf8("所有文件")}};
  for (const auto& row : rows) {
    page_test::ScopedLanguage language(row.language);
    ResultListModel list(&m_list);
    list.Reload();
    ASSERT_EQ(list.rowCount(), 2);
    // (right to left, the shown path is held left to right by marks around it)
    const auto shownPath = [&](int r) { return list.data(list.index(r, ResultListModel::kPath)).toString().remove(QChar(0x200E)); };
    EXPECT_EQ(shownPath(0), "/" + row.folder + "/jpg");
    EXPECT_EQ(list.data(list.index(0, ResultListModel::kPath), Qt::ToolTipRole).toString(), "/" + row.folder + "/jpg");
    EXPECT_EQ(shownPath(1), QStringLiteral("/mnt/x/All Files/"));

    ResultTreeModel tree(TreeKind::Path, &m_list);
    tree.setTreeData(Widen(m_results.PathList()));
    QStringList titles;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
      if (tree.canFetchMore(parent)) tree.fetchMore(parent);
      for (int i = 0; i < tree.rowCount(parent); ++i) {
        const QModelIndex child = tree.index(i, 0, parent);
        titles << tree.data(child).toString();
        walk(child);
      }
    };
    walk(QModelIndex());
    EXPECT_TRUE(titles.contains(row.folder + "(1)") || titles.contains("(1)" + row.folder)) << titles.join('|').toStdString();
    EXPECT_TRUE(titles.contains("jpg(1)") || titles.contains("(1)jpg")) << titles.join('|').toStdString();
    EXPECT_TRUE(titles.contains("All Files(1)") || titles.contains("(1)All Files")) << titles.join('|').toStdString();
  }
}

// Names and folders from the disk that look like markup: each row's tool tip reads as
// written, letter for letter (a tool tip takes such a text as rich text otherwise, and
// would open the file an image names).
TEST_F(ResultModels, ToolTipsShowNamesFromTheDiskAsWritten) {
  Add("<img src=\"zero\">.jpg", 5, "2024-03-15 10:20:30", "/mnt/x/<b>Docs <font color=red>RED/");
  bool shown = false;
  m_list.setHandlerShownListChanged([&] { shown = true; });
  m_list.SetPreViewFileList({m_files.back()});
  TOVREL_TRY_VERIFY(shown);
  ResultListModel list(&m_list);
  list.Reload();
  ASSERT_EQ(list.rowCount(), 1);
  const auto tip = [&](int column) { return test::ReadGuessed(list.data(list.index(0, column), Qt::ToolTipRole).toString()); };
  EXPECT_EQ(tip(ResultListModel::kName), QStringLiteral("<img src=\"zero\">.jpg"));
  EXPECT_EQ(tip(ResultListModel::kPath), QStringLiteral("/mnt/x/<b>Docs <font color=red>RED/"));

  ResultTreeModel tree(TreeKind::Path, &m_list);
  tree.setTreeData(Widen(m_results.PathList()));
  QStringList read;
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
    if (tree.canFetchMore(parent)) tree.fetchMore(parent);
    for (int i = 0; i < tree.rowCount(parent); ++i) {
      const QModelIndex child = tree.index(i, 0, parent);
      EXPECT_EQ(test::ReadGuessed(tree.data(child, Qt::ToolTipRole).toString()), tree.data(child).toString());
      read << tree.data(child).toString();
      walk(child);
    }
  };
  walk(QModelIndex());
  EXPECT_TRUE(read.contains("<b>Docs <font color=red>RED(1)")) << read.join('|').toStdString();
}

TEST_F(ResultModels, PathWithoutTextShowsNA) {
  auto r = std::make_shared<NSDeletedFileModel>();
  r->setFileName("x.bin");
  r->setFileSize(1);
  NSFileDataPtr f = NSFileData::CreateDelete(r);
  f->setFilePath(QString());
  bool shown = false;
  m_list.setHandlerShownListChanged([&] { shown = true; });
  m_list.SetPreViewFileList({f});
  TOVREL_TRY_VERIFY(shown);
  ResultListModel model(&m_list);
  model.Reload();
  EXPECT_EQ(model.data(model.index(0, ResultListModel::kPath)).toString(), QStringLiteral("N/A"));
  EXPECT_FALSE(model.data(model.index(0, ResultListModel::kPath), Qt::ToolTipRole).isValid());
}

// The list shows only a time the disk gave: a carved file has none (it is timed when it
// is listed, so each listing of it would read another time), nor has a deleted file whose
// record holds no readable time.
TEST_F(ResultModels, OnlyATimeTheDiskGaveIsShown) {
  auto carved = std::make_shared<NSDeepScanFileModel>();
  carved->setFileSize(10);
  carved->setExtname("jpg");
  NSFileDataPtr deep = NSFileData::CreateDeep(carved, QStringLiteral("/All Files/jpg"));
  deep->setFileName(QStringLiteral("F000000001.jpg"));
  const struct {
    const char* name;
    NSFileDataPtr file;
    const char* time;
  } rows[] = {{"DeletedWithItsTime", File("a.jpg", 1, "2024-03-15 10:20:30", "/mnt/x/"), "2024-03-15 10:20"},
              {"DeletedWithoutTime", File("b.jpg", 1, "", "/mnt/x/"), ""},
              {"DeletedWithUnreadableTime", File("c.jpg", 1, "15.03.2024", "/mnt/x/"), ""},
              {"Carved", deep, ""}};
  std::vector<NSFileDataPtr> files;
  for (const auto& row : rows) files.push_back(row.file);
  bool shown = false;
  m_list.setHandlerShownListChanged([&] { shown = true; });
  m_list.SetPreViewFileList(files);
  TOVREL_TRY_VERIFY(shown);
  ResultListModel model(&m_list);
  model.Reload();
  ASSERT_EQ(model.rowCount(), 4);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(model.data(model.index(r, ResultListModel::kTime)).toString(), QLatin1String(rows[r].time)) << rows[r].name;
    EXPECT_EQ(model.data(model.index(r, ResultListModel::kTime), Qt::ToolTipRole).isValid(), *rows[r].time != 0)
        << rows[r].name;
  }
}

}  // namespace
}  // namespace tovrel::results
