/*
 * Shows the rows of a shared file-list model as tiles and fetches their thumbnails lazily.
 * Scrolls, resizes, new rows and model changes call Moved(), which sets m_stopScrollTime to 1; the
 * next timer tick lowers it to 0 and sends requests for the tiles on screen, and later ticks only
 * report pending work. An answer may come on another thread, is posted to the GUI thread and ends
 * in Arrived(), which stores a picture, a preview text or a damaged mark. The delegate reads these
 * back when it paints.
 */
#include "app/results/NSFileThumbPreView.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyledItemDelegate>

#include "app/core/AppLog.h"
#include "app/core/Configuration.h"
#include "app/core/MyExtensions.h"
#include "app/core/NSFileThumbnailsManager.h"
#include "app/kit/KitGui.h"
#include "app/kit/RMSecondaryScroller.h"
#include "app/results/ResultImages.h"
#include "app/results/ResultListModel.h"
#include "engine/deepscan/NSFilePreview.h"
#include "platform/tasks/LoopTask.h"

namespace tovrel {

namespace {

constexpr int kBoxWidth = 110, kBoxHeight = 85, kImageWidth = 100, kImageHeight = 70;
// On reaching this count Arrived() empties the whole store instead of dropping single entries.
// Tiles that lose their picture show the extension's icon until a later pass asks for them again.
constexpr int kMaxKeptThumbs = 2000;

// One tile: a grey box with the thumbnail, the extension's picture or the preview
// text, the file's check mark and name below it.
class TileDelegate : public QStyledItemDelegate {
 public:
  // The grid is the parent and so owns the delegate; both pointers are borrowed and must outlive
  // it.
  TileDelegate(NSFileThumbPreView* grid, NSPreViewFileListManager* listModel)
      : QStyledItemDelegate(grid), m_grid(grid), m_listModel(listModel) {}

  // A tile is 120 wide in a grid cell of 125, which leaves the gap of 5 between neighbours.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {NSFileThumbPreView::kItemSize, NSFileThumbPreView::kItemSize};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The row is looked up in the source model, not through the index, because the grid may be
    // standing on its empty model. No source or no file means nothing is drawn.
    const NSFileDataPtr file = m_grid->SourceModel() ? m_grid->SourceModel()->fileAt(index.row()) : nullptr;
    if (!file) return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect tile = option.rect;
    const QRect box(tile.x() + (tile.width() - kBoxWidth) / 2, tile.y() + 2, kBoxWidth, kBoxHeight);
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(0xf2, 0xf5, 0xf8));
    p->drawRoundedRect(box, 5, 5);
    // The insets are 5 at the sides and 15 / 2 = 7 above and below, so the picture area is 100 x
    // 71.
    const QRect inner = box.adjusted((kBoxWidth - kImageWidth) / 2, (kBoxHeight - kImageHeight) / 2,
                                     -(kBoxWidth - kImageWidth) / 2, -(kBoxHeight - kImageHeight) / 2);
    // The order of choice is thumbnail, then preview text, then the extension's icon.
    const QImage thumb = m_grid->Thumbnail(file.get());
    const QString text = file->PreviewText();
    if (!thumb.isNull()) {
      // Stored pictures are up to 200 x 140 and are fitted here. One of 200 x 100 becomes 100 x 50
      // and is drawn (71 - 50) / 2 = 10 below the top of the picture area.
      const QImage scaled = thumb.scaled(inner.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
      p->drawImage(QPoint(inner.x() + (inner.width() - scaled.width()) / 2,
                          inner.y() + (inner.height() - scaled.height()) / 2), scaled);
    } else if (!text.isEmpty()) {
      QFont font = QApplication::font();
      font.setPixelSize(9);
      p->setFont(font);
      p->setPen(QColor(60, 60, 60));
      // The cut at 400 characters bounds the layout work of each paint, as the area holds only a
      // few lines of 9 pixel text.
      p->drawText(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, text.left(400));
    } else {
      const QIcon icon = results::ResultIcon(NSString::SuffixN(file->FileName()).left(8));
      icon.paint(p, inner.adjusted(20, 5, -20, -5));
    }
    // Check box and name: the box of the trees and the list (a tick when on), on the
    // leading side of the name.
    const bool selected = m_listModel->CheckPreViewFileSelectState(file);
    const bool rtl = option.direction == Qt::RightToLeft;
    const QSize markSize(18, 15);
    // Left to right, the mark covers x + 3 to x + 20 and the name starts at x + 22. Right to left,
    // the mark starts at x + 98 (119 - 3 - 18) and the name covers x + 4 to x + 95, so the two
    // don't overlap.
    const int markX = rtl ? tile.right() - 3 - markSize.width() : tile.x() + 3;
    const QRect mark(QPoint(markX, box.bottom() + 7), markSize);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    p->drawImage(mark, results::ResultImage(selected ? QStringLiteral("Check_YES") : QStringLiteral("Check_NO")));
    QFont font = QApplication::font();
    font.setPixelSize(11);
    p->setFont(font);
    p->setPen(Qt::black);
    const int nameWidth = tile.width() - markSize.width() - 10;
    const QRect name(rtl ? tile.x() + 4 : mark.right() + 2, mark.y() - 2, nameWidth, 18);
    // Eliding in the middle keeps both the start of the name and its extension readable.
    p->drawText(name, (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                QFontMetrics(font).elidedText(file->FileName(), Qt::ElideMiddle, name.width()));
    p->restore();
  }

 private:
  NSFileThumbPreView* m_grid;
  NSPreViewFileListManager* m_listModel;
};

}  // namespace

NSFileThumbPreView::NSFileThumbPreView(NSPreViewFileListManager* listModel, QWidget* parent)
    : QListView(parent), m_listModel(listModel) {
  setObjectName(QStringLiteral("FileThumbPreView"));
  setViewMode(QListView::IconMode);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setGridSize(QSize(kItemSize + kSpacing, kItemSize + kSpacing));
  setResizeMode(QListView::Adjust);
  setMovement(QListView::Static);
  setUniformItemSizes(true);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setFrameShape(QFrame::NoFrame);
  SetSecondaryScrollers(this);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::NoSelection);
  setItemDelegate(new TileDelegate(this, listModel));
  m_empty = new QStringListModel(this);
  setModel(m_empty);
  // The top margin of 25 keeps the tiles clear of the select-all box, which is a child of the view
  // itself and so does not scroll with them.
  setViewportMargins(0, 25, 0, 0);
  m_allSelectBt = new QCheckBox(this);
  m_allSelectBt->setObjectName(QStringLiteral("AllSelectBt"));
  m_allSelectBt->setTristate(true);
  // QCheckBox emits clicked for user clicks but not for setCheckState, so CheckAllSelectState()
  // can update the box without changing the selection.
  connect(m_allSelectBt, &QCheckBox::clicked, this, &NSFileThumbPreView::AllSelectEvent);
  UpdateLanguage();
  m_requester = [](const NSFileDataPtr& file) { NSFileThumbnailsManager::shareInstance()->AddLoadThumbnailsImage(file); };
  m_timer = new QTimer(this);
  m_timer->setInterval(1000);
  connect(m_timer, &QTimer::timeout, this, &NSFileThumbPreView::LoadThumbImageTimeEvent);
  // The timer also runs while the grid is hidden; VisibleRows() is empty then, so such a tick
  // requests nothing.
  m_timer->start();
}

NSFileThumbPreView::~NSFileThumbPreView() = default;

void NSFileThumbPreView::setSourceModel(results::ResultListModel* model) {
  if (m_source == model) return;
  m_source = model;
  // Without rows the grid shows an empty model, never none.
  setModel(model ? static_cast<QAbstractItemModel*>(model) : m_empty);
  if (model) {
    // The column is set after setModel because QListView checks it against the columns of its
    // current model.
    setModelColumn(results::ResultListModel::kName);
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
      // After a reset the rows may stand for other files. Both containers are cleared together,
      // since m_thumbFiles keeps alive the files whose addresses are the keys of m_thumbs.
      m_thumbs.clear();
      m_thumbFiles.clear();
      Moved();
    });
  }
  Moved();
}

// A file of exactly kMaxThumbnailFileSize still passes. Arrived() sets the preview text or the
// damaged mark, so a file that gave a text or nothing fails this test afterwards and is not
// requested again.
bool NSFileThumbPreView::ShowThumb(const NSFileData& file) {
  if (file.isDamaged() || file.FileSize() > kMaxThumbnailFileSize || !file.PreviewText().isEmpty()) return false;
  return NSFilePreviewFormat::shareInstance().isThumbnailPreview(NSString::Suffix(file.FileName()).toStdString());
}

std::vector<int> NSFileThumbPreView::VisibleRows() const {
  std::vector<int> rows;
  if (!m_source || m_source->rowCount() == 0 || !isVisible()) return rows;
  // Tiles stand in rows of `columns` cells: only the cells near the scrolled band are tested.
  const int cell = kItemSize + kSpacing;
  // At least one column is assumed, so a viewport narrower than a cell still gives a usable row
  // range. With a viewport of 640 x 500 scrolled to 300 there are 5 columns, and rows 5 (2 - 1 = 1
  // line down) to 40 (6 + 2 = 8 lines down) are tested, or fewer if the list ends earlier.
  const int columns = std::max(1, viewport()->width() / cell);
  const int top = verticalScrollBar()->value();
  const int first = std::max(0, (top / cell - 1) * columns);
  const int last = std::min(m_source->rowCount() - 1, ((top + viewport()->height()) / cell + 2) * columns);
  const QRect screen = viewport()->rect();
  for (int row = first; row <= last; ++row)
    if (visualRect(m_source->index(row, modelColumn())).intersects(screen)) rows.push_back(row);
  return rows;
}

void NSFileThumbPreView::LoadThumbImageTimeEvent() {
  const bool on = Configuration::shareInstance()->isShowThumbnail();
  // The count goes 1, 0, -1 and then rests below zero. Resting ticks report whether the loader is
  // busy, and false whenever thumbnails are switched off.
  if (m_stopScrollTime < 0) {
    if (m_handlerGenerateThumbnail) m_handlerGenerateThumbnail(on && NSFileThumbnailsManager::shareInstance()->isGenerateThumbnail());
    return;
  }
  --m_stopScrollTime;
  if (!on) {
    if (m_handlerGenerateThumbnail) m_handlerGenerateThumbnail(false);
    return;
  }
  // Only the step from 1 to 0 makes requests; the step from 0 to -1 does nothing more.
  if (m_stopScrollTime != 0) return;
  for (int row : VisibleRows()) {
    const NSFileDataPtr file = m_source->fileAt(row);
    if (!file || m_thumbs.contains(file.get()) || !ShowThumb(*file)) continue;
    // The setting is read again before each request, so switching it off ends the pass at the next
    // file.
    if (!Configuration::shareInstance()->isShowThumbnail()) break;
    // The handler must be in place before the request goes out, or an immediate answer would find
    // no receiver.
    Arm(file);
    m_requester(file);
  }
}

void NSFileThumbPreView::Arm(const NSFileDataPtr& file) {
  // Called on whichever thread delivers; the tile is updated on the GUI thread.
  file->setHandlerLoadThumbImage([guard = QPointer<NSFileThumbPreView>(this)](
                                     const NSFileDataPtr& f, const QImage& image, const QString& text) {
    if (f) f->setHandlerLoadThumbImage(nullptr);
    // The guard is tested in the posted call, on the GUI thread, so an answer that comes after the
    // grid's deletion is dropped. The captured file pointer keeps the file alive until then.
    PostToMainThread(qApp, [guard, f, image, text] {
      if (guard) guard->Arrived(f, image, text);
    });
  });
}

void NSFileThumbPreView::Arrived(const NSFileDataPtr& file, const QImage& image, const QString& text) {
  // With no source model the answer is dropped and the file stays unmarked, so it can be asked for
  // again once the grid has rows.
  if (!file || !m_source) return;
  if (!image.isNull()) {
    if (m_thumbs.size() >= kMaxKeptThumbs) {
      m_thumbs.clear();
      m_thumbFiles.clear();
    }
    // The key is a bare address. Holding the shared pointer in m_thumbFiles stops that address
    // from being reused by another file while the entry exists.
    m_thumbs.insert(file.get(), image.scaled(kImageWidth * 2, kImageHeight * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_thumbFiles.push_back(file);
  } else if (!text.isEmpty()) {
    // A document's text stays out of the log.
    AppLog(QStringLiteral("【日志】文本预览: %1 (%2)").arg(file->FileName()).arg(text.size()));
    file->setPreviewText(text);
  } else {
    // Neither picture nor text counts as a failed load.
    file->setIsDamaged(true);
  }
  viewport()->update();
}

void NSFileThumbPreView::mouseReleaseEvent(QMouseEvent* event) {
  QListView::mouseReleaseEvent(event);
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!m_source || !index.isValid() || event->button() != Qt::LeftButton) return;
  // The strip under the box holds the check mark and the name.
  const QRect tile = visualRect(index);
  // The strip starts 87 below the tile's top (2 + 85): for a tile at y 125, releases from y 212 on
  // toggle the file, and releases above that are left to the double click.
  if (event->position().y() < tile.y() + 2 + kBoxHeight) return;
  // The clicked index belongs to the name column, so the change is redirected to the same row's
  // select column.
  const QModelIndex box = m_source->index(index.row(), results::ResultListModel::kSelect);
  const bool selected = box.data(Qt::CheckStateRole).toInt() == Qt::Checked;
  m_source->setData(box, selected ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  viewport()->update();
}

void NSFileThumbPreView::mouseDoubleClickEvent(QMouseEvent* event) {
  QListView::mouseDoubleClickEvent(event);
  const QModelIndex index = indexAt(event->position().toPoint());
  // The same boundary as in mouseReleaseEvent, from the other side: a double click in the strip
  // opens no preview.
  if (!m_source || !index.isValid() || event->position().y() >= visualRect(index).y() + 2 + kBoxHeight) return;
  if (m_handlerPreView) m_handlerPreView(m_source->fileAt(index.row()));
}

void NSFileThumbPreView::UpdateLanguage() {
  const QString caption = gui::Tr(QStringLiteral("全选"));
  m_allSelectBt->setText(caption);
  m_allSelectBt->setToolTip(caption);
  // The extra 25 makes room for the box beside the text. resizeEvent comes through here too,
  // because a mirrored place depends on the view's width.
  const int width = QFontMetrics(m_allSelectBt->font()).horizontalAdvance(caption) + 25;
  const bool rtl = gui::IsRightToLeft();
  m_allSelectBt->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  gui::SetLogicalGeometry(m_allSelectBt, QRect(3, 0, width, 25));
}

void NSFileThumbPreView::CheckAllSelectState() {
  const int32_t state = m_listModel->isAllSelectPreViewFile();
  m_allSelectBt->setCheckState(state == 1 ? Qt::Checked : state == -1 ? Qt::PartiallyChecked : Qt::Unchecked);
}

void NSFileThumbPreView::AllSelectEvent() {
  // A click on a mixed or off box selects all; on an on box, none.
  if (m_allSelectBt->checkState() != Qt::Unchecked) {
    m_listModel->AllSelectPreViewFile();
    // A three-state QCheckBox steps from off to mixed to on. A click on an off box therefore
    // arrives here as mixed and has to be set on by hand.
    m_allSelectBt->setCheckState(Qt::Checked);
  } else {
    m_listModel->AllNoSelectPreViewFile();
  }
  viewport()->update();
  emit selectionToggled();
}

void NSFileThumbPreView::ClearData() {
  m_thumbs.clear();
  m_thumbFiles.clear();
  Moved();
  viewport()->update();
}

void NSFileThumbPreView::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  Moved();
}

void NSFileThumbPreView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  UpdateLanguage();
  Moved();
}

void NSFileThumbPreView::rowsInserted(const QModelIndex& parent, int start, int end) {
  QListView::rowsInserted(parent, start, end);
  // New rows can fill free space on screen without any scroll, so they have to start a pass
  // themselves.
  Moved();
}

}  // namespace tovrel
