/*
 * Turns pixels into rows and back by arithmetic alone: a row's top is its number times the shared
 * row height, less the vertical scroll bar's value. updateGeometries() sets the scroll ranges from
 * the row count and the header's length, and painting, hit testing, selection and cursor moves all
 * read the offsets from there. Columns are asked of the header, which has a logical and a visual
 * order, so code that walks or steps through columns as shown converts between them. Changes to
 * the model's rows, the row height or the header's sections must lead back to updateGeometries(),
 * or the scroll ranges go stale.
 */
#include "app/results/UniformRowTable.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace tovrel::results {

UniformRowTable::UniformRowTable(QWidget* parent) : QAbstractItemView(parent) {
  setHorizontalHeader(new QHeaderView(Qt::Horizontal, this));
  setSelectionBehavior(SelectRows);
  setSelectionMode(SingleSelection);
  setVerticalScrollMode(ScrollPerPixel);
  setHorizontalScrollMode(ScrollPerPixel);
}

// The window closes in QWidget's destructor, after this class's part has gone: the
// header's signals must not reach it then.
UniformRowTable::~UniformRowTable() {
  disconnect(m_header, nullptr, this, nullptr);
  for (const auto& connection : std::as_const(m_modelConnections)) disconnect(connection);
}

void UniformRowTable::setHorizontalHeader(QHeaderView* header) {
  // Installing the current header again must do nothing, since the next line would delete the very
  // object being installed.
  if (!header || header == m_header) return;
  delete m_header;
  m_header = header;
  m_header->setParent(this);
  m_header->setModel(model());
  connect(m_header, &QHeaderView::sectionResized, this, [this] {
    updateGeometries();
    viewport()->update();
  });
  connect(m_header, &QHeaderView::sectionCountChanged, this, [this] { updateGeometries(); });
  connect(m_header, &QHeaderView::geometriesChanged, this, [this] { updateGeometries(); });
  // A child added to a window that is already showing stays hidden until it is shown explicitly.
  if (isVisible()) m_header->show();
  updateGeometries();
}

void UniformRowTable::setModel(QAbstractItemModel* model) {
  // Connections to the old model go first; otherwise its signals would keep re-measuring a table
  // that no longer displays it.
  for (const auto& connection : std::as_const(m_modelConnections)) disconnect(connection);
  m_modelConnections.clear();
  // The base call ends in reset(), which measures while the header still has the old model. The
  // updateGeometries() at the end measures again with the new sections.
  QAbstractItemView::setModel(model);
  m_header->setModel(model);
  if (model) {
    // Insertions are absent here because they arrive through the rowsInserted() override.
    m_modelConnections << connect(model, &QAbstractItemModel::rowsRemoved, this, &UniformRowTable::RowsChanged)
                       << connect(model, &QAbstractItemModel::rowsMoved, this, &UniformRowTable::RowsChanged)
                       << connect(model, &QAbstractItemModel::layoutChanged, this, &UniformRowTable::RowsChanged);
  }
  updateGeometries();
}

void UniformRowTable::reset() {
  QAbstractItemView::reset();
  RowsChanged();
}

void UniformRowTable::setRowHeight(int height) {
  // The height is a divisor in rowAt(), paintEvent(), moveCursor() and setSelection(), so it must
  // never be zero.
  m_rowHeight = std::max(1, height);
  updateGeometries();
  viewport()->update();
}

// Zero without a model, which lets callers stop at "no rows" before they touch model().
int UniformRowTable::RowCount() const { return model() ? model()->rowCount(rootIndex()) : 0; }

void UniformRowTable::RowsChanged() {
  updateGeometries();
  viewport()->update();
}

int UniformRowTable::rowAt(int y) const {
  const qint64 at = static_cast<qint64>(y) + verticalOffset();
  // Checked before dividing because division rounds towards zero: -10 / 30 would give row 0. With
  // 30-pixel rows and an offset of 45, y = 20 gives 65 / 30, row 2.
  if (at < 0) return -1;
  const qint64 row = at / m_rowHeight;
  return row < RowCount() ? static_cast<int>(row) : -1;
}

qint64 UniformRowTable::rowViewportPosition(int row) const {
  // 64-bit, since row 100,000,000 at 30 pixels starts at 3,000,000,000, beyond an int.
  return static_cast<qint64>(row) * m_rowHeight - verticalOffset();
}

// The rectangle has no height; callers take the left edge and width and supply the vertical part
// themselves.
QRect UniformRowTable::ColumnSpan(int column) const {
  return QRect(m_header->sectionViewportPosition(column), 0, m_header->sectionSize(column), 0);
}

QRect UniformRowTable::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model() || index.parent() != rootIndex()) return {};
  const qint64 top = rowViewportPosition(index.row());
  // A row this far off cannot be put in a QRect reliably; half the int range leaves room to add
  // the row height.
  if (top < INT_MIN / 2 || top > INT_MAX / 2) return {};
  const QRect span = ColumnSpan(index.column());
  return QRect(span.left(), static_cast<int>(top), span.width(), m_rowHeight);
}

QModelIndex UniformRowTable::indexAt(const QPoint& point) const {
  const int row = rowAt(point.y());
  const int column = m_header->logicalIndexAt(point.x());
  if (row < 0 || column < 0 || !model()) return {};
  return model()->index(row, column, rootIndex());
}

// With 30-pixel rows, row 10 covers 300 to 330. In a 200-pixel view at offset 0, EnsureVisible
// scrolls to 330 - 200 = 130 and PositionAtCenter to 300 - 85 = 215. A row already in full view
// leaves the offset alone.
void UniformRowTable::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.model() != model()) return;
  const int viewHeight = viewport()->height();
  const qint64 top = static_cast<qint64>(index.row()) * m_rowHeight;
  const qint64 bottom = top + m_rowHeight;
  const qint64 now = verticalScrollBar()->value();
  qint64 want = now;
  switch (hint) {
    case EnsureVisible:
      if (top < now)
        want = top;
      else if (bottom > now + viewHeight)
        want = bottom - viewHeight;
      break;
    case PositionAtTop:
      want = top;
      break;
    case PositionAtBottom:
      want = bottom - viewHeight;
      break;
    case PositionAtCenter:
      want = top - (viewHeight - m_rowHeight) / 2;
      break;
  }
  verticalScrollBar()->setValue(static_cast<int>(std::clamp<qint64>(want, 0, verticalScrollBar()->maximum())));

  // Horizontally, bring the column into view when it is outside it.
  const QRect span = ColumnSpan(index.column());
  const int viewWidth = viewport()->width();
  QScrollBar* horizontal = horizontalScrollBar();
  if (isRightToLeft()) return;  // the header mirrors its offset; leave it where the user put it
  // QRect::right() is the last pixel inside, hence the + 1: in a 100-pixel view, a right edge at
  // 129 scrolls by 30 and ends at 99. A column wider than the view is not aligned to the right,
  // which would push its start out of sight.
  if (span.left() < 0)
    horizontal->setValue(horizontal->value() + span.left());
  else if (span.right() >= viewWidth && span.width() <= viewWidth)
    horizontal->setValue(horizontal->value() + span.right() - viewWidth + 1);
}

QModelIndex UniformRowTable::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int rows = RowCount();
  const int columns = m_header->count();
  if (rows == 0 || columns == 0) return {};
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return model()->index(0, m_header->logicalIndex(0), rootIndex());
  int row = current.row();
  // Left and right step through visual positions, so columns the user has moved are visited in the
  // order shown. The result is turned back into a logical index at the end.
  int visual = m_header->visualIndex(current.column());
  // Counts whole rows that fit, but at least one, so the page keys still move in a view shorter
  // than a row.
  const int page = std::max(1, viewport()->height() / m_rowHeight);
  switch (action) {
    case MoveUp:
    case MovePrevious:
      --row;
      break;
    case MoveDown:
    case MoveNext:
      ++row;
      break;
    case MovePageUp:
      row -= page;
      break;
    case MovePageDown:
      row += page;
      break;
    case MoveHome:
      row = 0;
      break;
    case MoveEnd:
      row = rows - 1;
      break;
    case MoveLeft:
      visual += isRightToLeft() ? 1 : -1;
      break;
    case MoveRight:
      visual += isRightToLeft() ? -1 : 1;
      break;
  }
  row = std::clamp(row, 0, rows - 1);
  visual = std::clamp(visual, 0, columns - 1);
  return model()->index(row, m_header->logicalIndex(visual), rootIndex());
}

int UniformRowTable::horizontalOffset() const { return m_header->offset(); }
int UniformRowTable::verticalOffset() const { return verticalScrollBar()->value(); }
bool UniformRowTable::isIndexHidden(const QModelIndex& index) const { return m_header->isSectionHidden(index.column()); }

void UniformRowTable::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  const int rows = RowCount();
  const int columns = model() ? model()->columnCount(rootIndex()) : 0;
  if (rows == 0 || columns == 0 || !selectionModel()) return;
  const QRect r = rect.normalized();
  // Points above the first row or below the last are clamped to those rows, so the indexes built
  // from them always exist. The horizontal extent of the rectangle is ignored because rows are
  // selected whole.
  const auto rowOf = [&](int y) {
    const qint64 row = (static_cast<qint64>(y) + verticalOffset()) / m_rowHeight;
    return static_cast<int>(std::clamp<qint64>(row, 0, rows - 1));
  };
  const QItemSelection selection(model()->index(rowOf(r.top()), 0, rootIndex()),
                                 model()->index(rowOf(r.bottom()), columns - 1, rootIndex()));
  selectionModel()->select(selection, command | QItemSelectionModel::Rows);
}

QRegion UniformRowTable::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const int viewHeight = viewport()->height();
  for (const QItemSelectionRange& range : selection) {
    if (!range.isValid() || range.parent() != rootIndex()) continue;
    // Clipped to one row beyond the view on both sides, so a range of millions of rows still fits
    // an int. In a 200-pixel view with 30-pixel rows the limits are -30 and 230; a range wholly
    // outside ends with bottom <= top and is skipped.
    const qint64 top = std::max<qint64>(rowViewportPosition(range.top()), -m_rowHeight);
    const qint64 bottom = std::min<qint64>(rowViewportPosition(range.bottom()) + m_rowHeight, viewHeight + m_rowHeight);
    if (bottom <= top) continue;
    for (int column = range.left(); column <= range.right(); ++column) {
      const QRect span = ColumnSpan(column);
      region += QRect(span.left(), static_cast<int>(top), span.width(), static_cast<int>(bottom - top));
    }
  }
  return region;
}

void UniformRowTable::initViewItemOption(QStyleOptionViewItem* option) const {
  QAbstractItemView::initViewItemOption(option);
  option->showDecorationSelected = true;
}

void UniformRowTable::paintEvent(QPaintEvent* event) {
  const int rows = RowCount();
  const int columns = m_header->count();
  if (rows == 0 || columns == 0) return;
  const QRect exposed = event->rect();
  // Limits the work to the exposed rows: with 30-pixel rows, an offset of 45 and pixels 0 to 199
  // exposed, rows 45 / 30 = 1 to 244 / 30 = 8 are drawn.
  const int first = std::max(0, static_cast<int>((static_cast<qint64>(exposed.top()) + verticalOffset()) / m_rowHeight));
  const int last = static_cast<int>(
      std::min<qint64>(rows - 1, (static_cast<qint64>(exposed.bottom()) + verticalOffset()) / m_rowHeight));
  // In a right-to-left layout the first visual column is at the right edge, so the ends swap. The
  // header answers -1 where there is no section, and the range then opens to the first or last
  // column.
  int firstVisual = m_header->visualIndexAt(isRightToLeft() ? exposed.right() : exposed.left());
  int lastVisual = m_header->visualIndexAt(isRightToLeft() ? exposed.left() : exposed.right());
  if (firstVisual < 0) firstVisual = 0;
  if (lastVisual < 0) lastVisual = columns - 1;

  QPainter painter(viewport());
  QStyleOptionViewItem base;
  initViewItemOption(&base);
  const QStyle::State state = base.state;
  const QModelIndex current = currentIndex();
  const bool focused = hasFocus();
  QItemSelectionModel* selection = selectionModel();
  for (int row = first; row <= last; ++row) {
    const int top = static_cast<int>(rowViewportPosition(row));
    for (int visual = firstVisual; visual <= lastVisual; ++visual) {
      const int column = m_header->logicalIndex(visual);
      if (m_header->isSectionHidden(column)) continue;
      const QModelIndex index = model()->index(row, column, rootIndex());
      // A fresh copy per cell, so the selected, disabled or focus state of one cell does not carry
      // over to the next.
      QStyleOptionViewItem option = base;
      const QRect span = ColumnSpan(column);
      option.rect = QRect(span.left(), top, span.width(), m_rowHeight);
      option.state = state;
      if (selection && selection->isSelected(index)) option.state |= QStyle::State_Selected;
      if (!(model()->flags(index) & Qt::ItemIsEnabled)) {
        option.state &= ~QStyle::State_Enabled;
        option.palette.setCurrentColorGroup(QPalette::Disabled);
      }
      if (focused && index == current) option.state |= QStyle::State_HasFocus;
      // The row panel lies under the item, so it must be drawn before the delegate paints.
      style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
      itemDelegateForIndex(index)->paint(&painter, option, index);
    }
  }
}

void UniformRowTable::updateGeometries() {
  // Changing the margins, the header or the scroll ranges below can call back in here through
  // resizes and header signals; the flag cuts that recursion short.
  if (m_inGeometries || !m_header) return;
  m_inGeometries = true;
  const int headerHeight =
      m_header->isHidden() ? 0
                           : std::clamp(m_header->sizeHint().height(), m_header->minimumHeight(), m_header->maximumHeight());
  setViewportMargins(0, headerHeight, 0, 0);
  const QRect area = viewport()->geometry();
  // The header sits in the top margin reserved just above, outside the viewport, so row 0 begins
  // at viewport y = 0.
  m_header->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);

  const qint64 height = static_cast<qint64>(RowCount()) * m_rowHeight;
  QScrollBar* vertical = verticalScrollBar();
  vertical->setSingleStep(m_rowHeight);
  vertical->setPageStep(std::max(1, area.height()));
  // The range is what does not fit: 100 rows of 30 pixels in a 200-pixel view give 2800, where the
  // last row ends at the bottom edge. Content shorter than the view gives 0.
  vertical->setRange(0, static_cast<int>(std::clamp<qint64>(height - area.height(), 0, INT_MAX)));
  QScrollBar* horizontal = horizontalScrollBar();
  horizontal->setSingleStep(20);
  horizontal->setPageStep(std::max(1, area.width()));
  horizontal->setRange(0, std::max(0, m_header->length() - area.width()));
  // Read after setRange(), which may have lowered the value when the columns shrank or the view
  // grew.
  m_header->setOffset(horizontal->value());
  m_inGeometries = false;
  // The base part places open editors and schedules fetching further rows, so it follows the new
  // ranges.
  QAbstractItemView::updateGeometries();
}

void UniformRowTable::scrollContentsBy(int dx, int dy) {
  m_header->setOffset(horizontalScrollBar()->value());
  // Moves the pixels already drawn, leaving just the uncovered strip to paint. The horizontal
  // direction is mirrored in a right-to-left layout, as the header's offset is.
  viewport()->scroll(isRightToLeft() ? -dx : dx, dy);
}

void UniformRowTable::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  if (parent != rootIndex()) return;
  updateGeometries();
  // Rows added below the visible part change the scroll range but no pixels, so a list growing at
  // its end is not repainted for them.
  if (rowViewportPosition(start) < viewport()->height()) viewport()->update();
}

QSize UniformRowTable::viewportSizeHint() const {
  const qint64 height = static_cast<qint64>(RowCount()) * m_rowHeight;
  // Capped before narrowing, since the rows' total height may exceed an int.
  return QSize(m_header->length(), static_cast<int>(std::min<qint64>(height, INT_MAX)));
}

}  // namespace tovrel::results
