// The file list's table at a million rows: rows found from positions and positions from
// rows, scrolling to any row, selecting by click and keys, boxes ticked through the
// delegate, and rows that arrive, go or are reset.
#include <gtest/gtest.h>

#include "QtTestApplication.h"

#include <QAbstractTableModel>
#include <QScrollBar>
#include <QTest>

#include <set>

#include "app/results/UniformRowTable.h"

namespace tovrel::results {
namespace {

// Rows made from their number; column 0 is a box.
class CountedRows : public QAbstractTableModel {
 public:
  // The number is the whole data set: cell texts are computed from row and column on request, so a
  // million rows take no storage.
  explicit CountedRows(int rows) : m_rows(rows) {}
  // A valid parent gets zero rows and columns, which keeps the model a flat table whose cells have
  // no children.
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole && index.column() > 0) return QStringLiteral("r%1c%2").arg(index.row()).arg(index.column());
    // The set holds the ticked rows only; a row missing from it reads as unchecked.
    if (role == Qt::CheckStateRole && index.column() == 0) return m_ticked.count(index.row()) ? Qt::Checked : Qt::Unchecked;
    return {};
  }
  // Takes a tick in column 0 alone and returns false for anything else. Both ticking twice and
  // unticking an unticked row leave the set as it was, yet still emit dataChanged.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::CheckStateRole || index.column() != 0) return false;
    if (value.toInt() == Qt::Checked) m_ticked.insert(index.row());
    else m_ticked.erase(index.row());
    emit dataChanged(index, index, {role});
    return true;
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Qt's item delegates toggle a box only when the item is user checkable, so this flag is what
    // lets a click reach setData.
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
  }
  QVariant headerData(int section, Qt::Orientation, int role) const override {
    return role == Qt::DisplayRole ? QVariant(QStringLiteral("h%1").arg(section)) : QVariant();
  }
  // The announced range is inclusive and given before the count changes: 10 rows on top of 1000000
  // are announced as 1000000 to 1000009. The count must be at least 1.
  void Append(int count) {
    beginInsertRows({}, m_rows, m_rows + count - 1);
    m_rows += count;
    endInsertRows();
  }
  // Takes rows off the end: 500000 of 1000010 are announced as 500010 to 1000009, leaving row
  // 500009 as the last.
  void RemoveTail(int count) {
    beginRemoveRows({}, m_rows - count, m_rows - 1);
    m_rows -= count;
    endRemoveRows();
  }
  void Reset(int rows) {
    beginResetModel();
    m_rows = rows;
    endResetModel();
  }
  bool Ticked(int row) const { return m_ticked.count(row) > 0; }

 private:
  int m_rows;
  std::set<int> m_ticked;
};

// Shows a real window with fixed row height and column widths, so that tests can work out pixel
// positions by hand: the columns start at x = 0, 30 and 230.
class UniformRowTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_table.setModel(&m_rows);
    m_table.setRowHeight(30);
    // Set before the sections are sized, since a header does not shrink a section below its
    // minimum and the box column is only 30 wide.
    m_table.horizontalHeader()->setMinimumSectionSize(20);
    m_table.horizontalHeader()->resizeSection(0, 30);
    m_table.horizontalHeader()->resizeSection(1, 200);
    m_table.horizontalHeader()->resizeSection(2, 200);
    m_table.resize(500, 327);
    m_table.show();
    // A fatal failure here keeps the test body from running against a window that never appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_table));
  }
  // Asked from the widget, because the header takes its share of the 327 pixels.
  int ViewHeight() const { return m_table.viewport()->height(); }
  // The point is in viewport coordinates, so a row has to be scrolled into view before its centre
  // can be clicked.
  QPoint CellCentre(int row, int column) const { return m_table.visualRect(m_rows.index(row, column)).center(); }

  // Declared before the table so that it is destroyed after it; the view never outlives its model.
  CountedRows m_rows{1000000};
  UniformRowTable m_table;
};

TEST_F(UniformRowTableTest, AnyOfAMillionRowsIsReachedAndFoundAgain) {
  QScrollBar* bar = m_table.verticalScrollBar();
  // The bar counts pixels, not rows: the full height of 30000000 less the part that is visible.
  EXPECT_EQ(bar->maximum(), 1000000 * 30 - ViewHeight());
  EXPECT_EQ(m_table.horizontalHeader()->geometry().bottom() + 1, m_table.viewport()->geometry().top());
  // Both ends and the middle: near the ends a hint such as centring cannot be met exactly, but the
  // cell must still be fully visible.
  for (const int row : {0, 1, 499999, 999998, 999999}) {
    for (const auto hint : {QAbstractItemView::PositionAtTop, QAbstractItemView::PositionAtCenter,
                            QAbstractItemView::PositionAtBottom, QAbstractItemView::EnsureVisible}) {
      m_table.scrollTo(m_rows.index(row, 1), hint);
      const QRect cell = m_table.visualRect(m_rows.index(row, 1));
      EXPECT_TRUE(m_table.viewport()->rect().contains(cell)) << row << " " << hint;
      EXPECT_EQ(cell.height(), 30);
      EXPECT_EQ(cell.left(), 30);
      EXPECT_EQ(m_table.indexAt(cell.center()), m_rows.index(row, 1)) << row;
      // The cell starts at x = 30 and is 200 wide, so x = 230 is the first pixel of column 2.
      EXPECT_EQ(m_table.indexAt(cell.topLeft() + QPoint(200, 0)), m_rows.index(row, 2)) << row;
    }
  }
  // At the end: nothing below the last row.
  EXPECT_EQ(bar->value(), bar->maximum());
  // With the bar at its end, this point lies 5 pixels past the total height, where there is no
  // row.
  EXPECT_FALSE(m_table.indexAt(QPoint(40, ViewHeight() + 5)).isValid());
  // The header's sections are the columns.
  m_table.horizontalHeader()->resizeSection(1, 120);
  // 30 for the box column plus the new 120 puts column 2 at 150, and x = 140 now falls in column
  // 1.
  EXPECT_EQ(m_table.visualRect(m_rows.index(999999, 2)).left(), 150);
  EXPECT_EQ(m_table.indexAt(QPoint(140, CellCentre(999999, 2).y())), m_rows.index(999999, 1));
}

TEST_F(UniformRowTableTest, ClicksAndKeysSelectOneWholeRow) {
  m_table.scrollTo(m_rows.index(700000, 1), QAbstractItemView::PositionAtTop);
  QTest::mouseClick(m_table.viewport(), Qt::LeftButton, {}, CellCentre(700002, 1));
  EXPECT_EQ(m_table.currentIndex().row(), 700002);
  EXPECT_TRUE(m_table.selectionModel()->isRowSelected(700002, {}));
  // Three indexes are one row of three columns, so the click on one cell took its whole row.
  EXPECT_EQ(m_table.selectionModel()->selectedIndexes().size(), 3);
  // The selected row is drawn in the highlight colour.
  QPalette palette = m_table.palette();
  palette.setColor(QPalette::Highlight, QColor(0xc3, 0xd2, 0xdd));
  m_table.setPalette(palette);
  const QImage picture = m_table.viewport()->grab().toImage();
  // Column 2 spans x = 230 to 429 with its centre at 329; 90 further right is 419, clear of the
  // short text.
  EXPECT_EQ(QColor(picture.pixel(CellCentre(700002, 2) + QPoint(90, 0))), QColor(0xc3, 0xd2, 0xdd));
  EXPECT_NE(QColor(picture.pixel(CellCentre(700003, 2) + QPoint(90, 0))), QColor(0xc3, 0xd2, 0xdd));

  m_table.setFocus();
  const auto key = [&](Qt::Key k) { QTest::keyClick(&m_table, k); };
  // Integer division leaves out a row that is only partly visible; Page Down is expected to move
  // by whole rows.
  const int page = ViewHeight() / 30;
  key(Qt::Key_Down);
  EXPECT_EQ(m_table.currentIndex().row(), 700003);
  key(Qt::Key_PageDown);
  EXPECT_EQ(m_table.currentIndex().row(), 700003 + page);
  key(Qt::Key_End);
  EXPECT_EQ(m_table.currentIndex().row(), 999999);
  EXPECT_TRUE(m_table.viewport()->rect().contains(m_table.visualRect(m_table.currentIndex())));
  // On the last row Down has nowhere to go and must neither wrap nor clear the current row. Up on
  // row 0 is held to the same below.
  key(Qt::Key_Down);
  EXPECT_EQ(m_table.currentIndex().row(), 999999);
  key(Qt::Key_Home);
  EXPECT_EQ(m_table.currentIndex().row(), 0);
  EXPECT_EQ(m_table.verticalScrollBar()->value(), 0);
  key(Qt::Key_Up);
  EXPECT_EQ(m_table.currentIndex().row(), 0);
  // One row after all these moves shows that each key replaced the selection instead of extending
  // it.
  EXPECT_EQ(m_table.selectionModel()->selectedRows().size(), 1);
}

TEST_F(UniformRowTableTest, ABoxClickTicksThroughTheModel) {
  // With no edit triggers an editor cannot open, so the tick has to come from the delegate
  // handling the click itself.
  m_table.setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table.scrollTo(m_rows.index(123456, 0), QAbstractItemView::PositionAtTop);
  QTest::mouseClick(m_table.viewport(), Qt::LeftButton, {}, CellCentre(123456, 0));
  EXPECT_TRUE(m_rows.Ticked(123456));
  QTest::mouseClick(m_table.viewport(), Qt::LeftButton, {}, CellCentre(123456, 0));
  EXPECT_FALSE(m_rows.Ticked(123456));
  // The neighbouring row shows that the clicks did not spill over.
  EXPECT_FALSE(m_rows.Ticked(123457));
}

TEST_F(UniformRowTableTest, RowsThatArriveGoOrAreResetMoveTheRange) {
  QScrollBar* bar = m_table.verticalScrollBar();
  m_rows.Append(10);
  EXPECT_EQ(bar->maximum(), 1000010 * 30 - ViewHeight());
  // Parked at the very end, the bar's value becomes too large once the tail goes, and must come
  // down to the new maximum.
  bar->setValue(bar->maximum());
  m_rows.RemoveTail(500000);
  EXPECT_EQ(bar->maximum(), 500010 * 30 - ViewHeight());
  EXPECT_EQ(bar->value(), bar->maximum());
  // The last visible pixel line belongs to the last remaining row, so no gap is left below it.
  EXPECT_EQ(m_table.indexAt(QPoint(40, ViewHeight() - 1)).row(), 500009);
  m_rows.Reset(3);
  // The range after a reset is read once pending events have run, unlike after the insert and
  // removal above.
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->maximum(), 0);
  // Row 2 covers y = 60 to 89, so 61 hits it, while 91 in the next check is past the end.
  EXPECT_EQ(m_table.indexAt(QPoint(40, 2 * 30 + 1)).row(), 2);
  EXPECT_FALSE(m_table.indexAt(QPoint(40, 3 * 30 + 1)).isValid());
  m_rows.Reset(0);
  QCoreApplication::processEvents();
  EXPECT_FALSE(m_table.indexAt(QPoint(40, 1)).isValid());
  // Grabbing makes the viewport paint, which covers drawing with no rows at all.
  EXPECT_FALSE(m_table.viewport()->grab().isNull());
}

}  // namespace
}  // namespace tovrel::results
