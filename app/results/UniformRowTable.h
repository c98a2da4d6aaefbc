#pragma once
// A table of a flat model whose rows all have one height, drawn from the model by row
// number. Unlike QTableView it keeps nothing per row (QTableView's row header holds an
// entry per row and recounts them all when rows arrive), so a list of millions of rows
// costs only the rows on screen. Columns come from a horizontal header; rows are
// selected whole, one at a time; scrolling is by pixel. GUI thread only.
#include <QAbstractItemView>
#include <QHeaderView>

namespace tovrel::results {

class UniformRowTable : public QAbstractItemView {
  Q_OBJECT
 public:
  explicit UniformRowTable(QWidget* parent = nullptr);
  ~UniformRowTable() override;

  void setModel(QAbstractItemModel* model) override;
  QHeaderView* horizontalHeader() const { return m_header; }
  // Takes `header` over (made with this table as its parent).
  void setHorizontalHeader(QHeaderView* header);
  int rowHeight() const { return m_rowHeight; }
  void setRowHeight(int height);

  // The row at viewport height `y`, or -1 outside the rows.
  int rowAt(int y) const;
  // The top of `row` in viewport coordinates.
  qint64 rowViewportPosition(int row) const;

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;
  void reset() override;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void initViewItemOption(QStyleOptionViewItem* option) const override;
  void paintEvent(QPaintEvent* event) override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  QSize viewportSizeHint() const override;

 private:
  int RowCount() const;
  // The columns' span in viewport coordinates, left to right.
  QRect ColumnSpan(int column) const;
  void RowsChanged();

  QHeaderView* m_header = nullptr;
  int m_rowHeight = 30;
  bool m_inGeometries = false;
  QList<QMetaObject::Connection> m_modelConnections;
};

}  // namespace tovrel::results
