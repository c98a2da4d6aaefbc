/*
 * Shows a manager's result files in a table with a custom-painted header and passes user actions
 * on to handlers. The view wraps the manager in a ResultListModel, and both the table and the
 * header read from that model. A row click or double click goes to the preview handler, while a
 * header click either toggles the whole selection or goes to the sort handler. Tick state stays in
 * the manager, so after a bulk change the model is updated first and the header repainted next.
 * RefreshData must run before newly found batches can reach the table.
 */
#include "app/results/NSFileListPreView.h"

#include <QApplication>
#include <QPainter>
#include <QResizeEvent>

#include "app/kit/NSColorExternal.h"
#include "app/kit/RMSecondaryScroller.h"
#include "app/results/ResultCheckStyle.h"
#include "app/results/ResultImages.h"

namespace tovrel {

using results::ResultListModel;

namespace {
// A QPointer clears itself when the view is destroyed, so shareInstance() then yields null instead
// of a dangling pointer. It does not own the view.
QPointer<NSFileListPreView>& Shared() {
  static QPointer<NSFileListPreView> shared;
  return shared;
}
}  // namespace

NSFileListHeader::NSFileListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setSortIndicatorShown(false);
  setHighlightSections(false);
  setDefaultAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  setFixedHeight(27);
}

// White while the window is active, light grey otherwise. Both paint methods use it, so the
// columns and the strip beyond them match.
QColor NSFileListHeader::SectionColor() const {
  const bool active = window() && window()->isActiveWindow();
  return active ? QColor(Qt::white) : NSColor::ColorHex(QStringLiteral("f5f5f5"));
}

void NSFileListHeader::paintEvent(QPaintEvent* event) {
  QHeaderView::paintEvent(event);
  // Past the last column the style would draw an empty section of its own colour: the
  // strip looks like the columns instead.
  const int used = length() - offset();
  // With columns totalling 628 px, no scroll offset and a 748 px viewport, 120 px are left to
  // fill. Zero or less means the columns already reach the edge.
  const int rest = viewport()->width() - used;
  if (rest <= 0) return;
  // In a right-to-left layout the columns start at the right, so the free space lies at the left
  // edge.
  const QRect strip(isRightToLeft() ? 0 : used, 0, rest, viewport()->height());
  QPainter painter(viewport());
  painter.fillRect(strip, SectionColor());
  QColor grey(200, 200, 200);
  grey.setAlphaF(0.8);
  painter.setPen(grey);
  painter.drawLine(QPointF(strip.left(), strip.bottom() + 0.5), QPointF(strip.right() + 1, strip.bottom() + 0.5));
}

void NSFileListHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  painter->save();
  painter->fillRect(rect, SectionColor());
  painter->setRenderHint(QPainter::Antialiasing);
  QColor grey(200, 200, 200);
  grey.setAlphaF(0.4);
  painter->setPen(grey);
  const int edge = isRightToLeft() ? rect.left() : rect.right();
  painter->drawLine(QPointF(edge + 0.5, rect.top() + 6), QPointF(edge + 0.5, rect.bottom() - 6));
  grey.setAlphaF(0.8);
  painter->setPen(grey);
  painter->drawLine(QPointF(rect.left(), rect.bottom() + 0.5), QPointF(rect.right() + 1, rect.bottom() + 0.5));
  if (logicalIndex == ResultListModel::kSelect) {
    // Without a model the state is 0, which is Qt::Unchecked, so the empty box is drawn.
    const int state = model() ? model()->headerData(logicalIndex, Qt::Horizontal, Qt::CheckStateRole).toInt() : 0;
    const QImage box = results::ResultImage(state == Qt::Checked           ? QStringLiteral("Check_YES")
                                            : state == Qt::PartiallyChecked ? QStringLiteral("Check")
                                                                            : QStringLiteral("Check_NO"));
    const QSizeF size(18, 15);
    // Centres the box: in a 30 by 27 section it starts 6 px from the left and 6 px from the top.
    painter->drawImage(QRectF(rect.left() + (rect.width() - size.width()) / 2,
                              rect.top() + (rect.height() - size.height()) / 2, size.width(), size.height()),
                       box);
  } else if (model()) {
    QFont font = painter->font();
    font.setPixelSize(12);
    painter->setFont(font);
    painter->setPen(QColor(60, 60, 60));
    const QString title = model()->headerData(logicalIndex, Qt::Horizontal, Qt::DisplayRole).toString();
    // The narrow preview column centres its title with a small margin.
    const bool narrow = logicalIndex == ResultListModel::kPreview;
    const int pad = narrow ? 2 : 6;
    // The text is elided to the same width the padding leaves, so a 58 px preview column gives its
    // title 54 px.
    painter->drawText(rect.adjusted(pad, 0, -pad, 0),
                      (narrow ? Qt::AlignHCenter : Qt::AlignLeading) | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(font).elidedText(title, Qt::ElideRight, rect.width() - 2 * pad));
  }
  painter->restore();
}

NSFileListPreView* NSFileListPreView::shareInstance() { return Shared().data(); }
void NSFileListPreView::setShareInstance(NSFileListPreView* view) { Shared() = view; }

NSFileListPreView::NSFileListPreView(NSPreViewFileListManager* listModel, QWidget* parent)
    : QWidget(parent), m_listModel(listModel) {
  m_model = new ResultListModel(listModel, this);
  m_table = new results::UniformRowTable(this);
  m_table->setObjectName(QStringLiteral("FileListTableView"));
  m_header = new NSFileListHeader(m_table);
  m_table->setHorizontalHeader(m_header);
  // The header gets its sections from the model, so this has to come before the per-column modes
  // and sizes below.
  m_table->setModel(m_model);
  m_table->setStyle(new results::ResultCheckStyle(m_table));
  m_table->setRowHeight(30);
  m_table->setTextElideMode(Qt::ElideMiddle);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setFrameShape(QFrame::NoFrame);
  m_table->setIconSize(QSize(18, 18));
  SetSecondaryScrollers(m_table);
  QPalette palette = m_table->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::AlternateBase, Qt::white);
  palette.setColor(QPalette::Highlight, NSColor::ColorHex(QStringLiteral("c3d2dd")));
  palette.setColor(QPalette::HighlightedText, Qt::black);
  palette.setColor(QPalette::Text, Qt::black);
  m_table->setPalette(palette);

  m_header->setMinimumSectionSize(30);
  // Fixed stops the user from dragging these two columns; resizeSection() still works on them.
  m_header->setSectionResizeMode(ResultListModel::kSelect, QHeaderView::Fixed);
  m_header->setSectionResizeMode(ResultListModel::kPreview, QHeaderView::Fixed);
  m_header->resizeSection(ResultListModel::kSelect, 30);
  m_header->resizeSection(ResultListModel::kName, 130);
  m_header->resizeSection(ResultListModel::kSize, 80);
  m_header->resizeSection(ResultListModel::kPath, 200);
  m_header->resizeSection(ResultListModel::kTime, 130);
  m_header->resizeSection(ResultListModel::kPreview, 58);
  m_header->setStretchLastSection(false);
  connect(m_header, &QHeaderView::sectionClicked, this, &NSFileListPreView::HeaderClicked);
  // Keep each titled column within its limits when the user drags a divider.
  connect(m_header, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
    static const int kMin[6] = {30, 30, 50, 30, 80, 30};
    static const int kMax[6] = {30, 300, 100, 100000, 160, 60};
    // resizeSection() emits sectionResized again, but the second pass finds the size already
    // within limits and stops. A drag to 400 in column 1 becomes 300, and 300 is then left alone.
    const int bounded = std::clamp(size, kMin[column], kMax[column]);
    if (bounded != size) m_header->resizeSection(column, bounded);
  });

  connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    const NSFileDataPtr file = m_model->fileAt(index.row());
    if (file && m_handlerPreView) m_handlerPreView(file);
  });
  connect(m_table, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
    if (index.column() != ResultListModel::kPreview) return;
    const NSFileDataPtr file = m_model->fileAt(index.row());
    if (file && m_handlerPreView) m_handlerPreView(file);
  });
  connect(m_model, &ResultListModel::fileSelectionToggled, this, [this] { emit selectionToggled(); });
}

// Gives the path column whatever makes all six columns add up to listWidth - 120. With the
// starting widths (sum 628, path 200) and a list of 1000, the result is 200 + (1000 - 748) = 452.
// Repeating the call returns 452 again, since the sum is now 880. Below 600 the path width is
// returned unchanged.
int NSFileListPreView::PathColumnWidth(int listWidth, const int (&widths)[6]) {
  if (listWidth < 600) return widths[ResultListModel::kPath];
  int sum = 0;
  for (int w : widths) sum += w;
  return widths[ResultListModel::kPath] + (listWidth - (sum + 120));
}

void NSFileListPreView::FitColumns() {
  int widths[6];
  for (int i = 0; i < 6; ++i) widths[i] = m_header->sectionSize(i);
  const int path = PathColumnWidth(width(), widths);
  // The computed width can be small or negative when the other columns are wide, hence the floor
  // of 30.
  if (path != widths[ResultListModel::kPath]) m_header->resizeSection(ResultListModel::kPath, std::max(30, path));
}

void NSFileListPreView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No layout manages the table, so its geometry is set by hand here.
  m_table->setGeometry(0, 0, width(), height());
  FitColumns();
}

void NSFileListPreView::RefreshData() {
  m_model->Reload();
  // The manager keeps this callback and may outlive the view, so the lambda holds a QPointer and
  // drops batches once the view is gone.
  if (m_listModel)
    m_listModel->setHandlerFileListNewFile([guard = QPointer<NSFileListPreView>(this)](
                                               const NSPreViewFileListManager::FileList& batch) {
      if (guard) guard->m_model->AppendBatch(batch);
    });
}

// The header's box is read from the model during painting, so it needs an explicit repaint once
// the states have changed.
void NSFileListPreView::CheckAllSelectState() {
  m_model->UpdateStates();
  m_header->viewport()->update();
}

int NSFileListPreView::SelectAllState() const { return m_listModel ? m_listModel->isAllSelectPreViewFile() : 0; }

void NSFileListPreView::SelectAllEvent() {
  if (!m_listModel) return;
  // Only state 1 clears the selection. Any other value, including a partial selection, selects
  // everything.
  if (SelectAllState() == 1)
    m_listModel->AllNoSelectPreViewFile();
  else
    m_listModel->AllSelectPreViewFile();
  CheckAllSelectState();
  emit selectionToggled();
}

void NSFileListPreView::HeaderClicked(int column) {
  if (column == ResultListModel::kSelect) {
    SelectAllEvent();
    return;
  }
  // Sorting is left to the handler, which receives the column's identifier rather than its index.
  if (m_handlerSort) m_handlerSort(ResultListModel::ColumnIdentifier(column));
}

void NSFileListPreView::UpdateLanguage() {
  m_model->UpdateStates();
  // Titles are fetched from the model at each paint, so a repaint is enough to show them in the
  // new language.
  m_header->viewport()->update();
}

}  // namespace tovrel
