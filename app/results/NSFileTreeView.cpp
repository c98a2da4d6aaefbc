/*
 * Binds a tree view to its ResultTreeModel and turns user actions into callbacks. A changed
 * selection updates m_selectNode and hands the node to the preview handler, a click ending on the
 * selected row goes to a second handler, and box clicks are passed on as a signal. The remembered
 * node also decides whether setTreeData() still has to open the tree and pick a first row.
 */
#include "app/results/NSFileTreeView.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QTimer>

#include "app/kit/NSColorExternal.h"
#include "app/kit/RMSecondaryScroller.h"
#include "app/results/ResultCheckStyle.h"

namespace tovrel {

namespace {
// There is one slot per kind, so the enum's values must stay within 0 to 2. QPointer turns null
// when its tree is deleted, and the returned reference lets the setter assign to the slot.
QPointer<NSFileTreeView>& Shared(results::TreeKind kind) {
  static QPointer<NSFileTreeView> shared[3];
  return shared[static_cast<int>(kind)];
}
}  // namespace

NSFileTreeView* NSFileTreeView::shareInstance(results::TreeKind kind) { return Shared(kind).data(); }
void NSFileTreeView::setShareInstance(results::TreeKind kind, NSFileTreeView* tree) { Shared(kind) = tree; }

NSFileTreeView::NSFileTreeView(results::TreeKind kind, NSPreViewFileListManager* listModel, QWidget* parent)
    : QWidget(parent), m_kind(kind) {
  m_model = new results::ResultTreeModel(kind, listModel, this);
  m_outline = new QTreeView(this);
  m_outline->setObjectName(QStringLiteral("OutlineView"));
  m_outline->setModel(m_model);
  m_outline->setStyle(new results::ResultCheckStyle(m_outline));
  m_outline->setHeaderHidden(true);
  // QTreeView then measures one row and uses that height for all, which holds only while the rows
  // really are equally high.
  m_outline->setUniformRowHeights(true);
  m_outline->setSelectionMode(QAbstractItemView::SingleSelection);
  m_outline->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_outline->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_outline->setFrameShape(QFrame::NoFrame);
  m_outline->setIconSize(QSize(20, 20));
  m_outline->setIndentation(16);
  m_outline->setVerticalScrollBar(new RMSecondaryScroller(Qt::Vertical));
  m_outline->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_outline->header()->setStretchLastSection(true);
  QPalette palette = m_outline->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Highlight, NSColor::ColorHex(QStringLiteral("c3d2dd")));
  palette.setColor(QPalette::HighlightedText, Qt::black);
  palette.setColor(QPalette::Text, Qt::black);
  m_outline->setPalette(palette);
  // The connection must follow setModel, which gives the view a new selection model.
  connect(m_outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &NSFileTreeView::SelectionChanged);
  // Pressing selects (SelectionChanged); the click that ends on the selected row is
  // reported besides, so its node can be shown again.
  connect(m_outline, &QTreeView::clicked, this, [this](const QModelIndex& index) {
    const NSTreeListNodePtr node = m_model->nodeAt(index);
    // A click on a new row passes this test as well: the press has already set m_selectNode, so
    // that click calls both handlers.
    if (node && node == m_selectNode && m_handlerSelectedRowClicked) m_handlerSelectedRowClicked(node);
  });
  connect(m_model, &results::ResultTreeModel::nodeSelectionToggled, this, [this] { emit selectionToggled(); });
}

void NSFileTreeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_outline->setGeometry(0, 0, width(), height());
}

void NSFileTreeView::setTreeData(const std::vector<NSTreeListNodePtr>& nodes) {
  m_model->setTreeData(nodes);
  // A remembered node means the tree is already in use, so new data neither expands nor selects
  // anything.
  if (m_selectNode || m_model->rowCount() == 0) return;
  // The flag keeps repeated calls within the second from starting more timers. The first row is
  // looked up when the timer fires, because the rows may have been replaced or cleared by then.
  if (!m_expandPending) {
    m_expandPending = true;
    QTimer::singleShot(1000, this, [this] {
      m_expandPending = false;
      const QModelIndex first = m_model->index(0, 0);
      if (first.isValid()) m_outline->expand(first);
    });
  }
  // This sets m_selectNode through SelectionChanged(), so later data leaves the type tree's
  // selection alone. The other kinds stay unselected, and a later call can expand row 0 again.
  if (m_kind == results::TreeKind::Type) SelectFirstRow();
}

void NSFileTreeView::SelectFirstRow() {
  // An empty tree is left as it is. If row 0 is already selected, the selection does not change
  // and the handler is not called.
  const QModelIndex first = m_model->index(0, 0);
  if (first.isValid())
    m_outline->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void NSFileTreeView::RefreshData() { m_model->Refresh(); }

void NSFileTreeView::ClearData() {
  // The node is dropped by hand because a model reset clears a selection without emitting
  // selectionChanged. A node left here would make the next setTreeData() skip its first expansion
  // and selection.
  m_selectNode.reset();
  m_model->setTreeData({});
}

void NSFileTreeView::SelectionChanged() {
  const QModelIndexList rows = m_outline->selectionModel()->selectedRows();
  // The node is stored before the handler runs, so SelectNode() is already right inside it. An
  // emptied selection clears the node but is not reported.
  m_selectNode = rows.isEmpty() ? nullptr : m_model->nodeAt(rows.front());
  if (m_selectNode && m_handlerPreviewFileList) m_handlerPreviewFileList(m_selectNode);
}

}  // namespace tovrel
