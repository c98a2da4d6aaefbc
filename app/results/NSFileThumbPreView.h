#pragma once
// The thumbnail grid: 120 x 120 tiles over the file list's rows, each a box with the
// file's thumbnail (or its extension's picture, or its preview text) above its name.
// Thumbnails are asked for on the tick of a 1-second timer once the grid has stood
// still for a tick after a scroll, resize or new rows, and only for the tiles on
// screen whose file can have one; later ticks report whether thumbnail work is
// pending. Pictures arrive on any thread and are handed to the GUI thread; the grid
// keeps only the scaled tiles. GUI thread only.
#include <QCheckBox>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/core/NSFileData.h"
#include "app/core/NSPreViewFileListManager.h"

namespace tovrel {

namespace results {
class ResultListModel;
}

class NSFileThumbPreView : public QListView {
  Q_OBJECT
 public:
  // Files above this size get no thumbnail.
  static constexpr uint64_t kMaxThumbnailFileSize = 100000000;
  static constexpr int kItemSize = 120;
  static constexpr int kSpacing = 5;
  using Requester = std::function<void(const NSFileDataPtr&)>;

  NSFileThumbPreView(NSPreViewFileListManager* listModel, QWidget* parent = nullptr);
  ~NSFileThumbPreView() override;

  // The rows shown: the file list's table model (nullptr while the grid is hidden).
  void setSourceModel(results::ResultListModel* model);
  results::ResultListModel* SourceModel() const { return m_source; }

  // Told once a tick whether thumbnail work is pending.
  void setHandlerGenerateThumbnail(std::function<void(bool)> handler) { m_handlerGenerateThumbnail = std::move(handler); }
  // Called with the file of a double-clicked tile.
  void setHandlerPreView(std::function<void(const NSFileDataPtr&)> handler) { m_handlerPreView = std::move(handler); }
  // Where thumbnail requests go (the thumbnail loader by default).
  void setRequester(Requester requester) { m_requester = std::move(requester); }
  // Whether a file may get a thumbnail: not damaged, not above the size limit, no
  // preview text, and an extension with thumbnails.
  static bool ShowThumb(const NSFileData& file);

  // The tick; public so that tests can drive it without waiting.
  void LoadThumbImageTimeEvent();
  QTimer* LoadThumbImageTime() const { return m_timer; }
  int StopScrollTime() const { return m_stopScrollTime; }
  // Rows whose tiles are on screen, first to last.
  std::vector<int> VisibleRows() const;
  // The picture a tile shows now, if a thumbnail arrived for it.
  QImage Thumbnail(const NSFileData* file) const { return m_thumbs.value(file); }
  void ClearData();
  // The select-all box above the tiles: on, mixed or off as all, some or none of the
  // shown files are selected; a click selects all shown files or none.
  QCheckBox* AllSelectBt() const { return m_allSelectBt; }
  void CheckAllSelectState();
  void AllSelectEvent();
  void UpdateLanguage();

 signals:
  // The selection changed through the grid.
  void selectionToggled();

 protected:
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  // A click on a tile's check mark or name turns the file's selection over; a double
  // click on its box asks for a preview.
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void Moved() { m_stopScrollTime = 1; }
  void Arm(const NSFileDataPtr& file);
  void Arrived(const NSFileDataPtr& file, const QImage& image, const QString& text);

  NSPreViewFileListManager* m_listModel;
  results::ResultListModel* m_source = nullptr;
  QAbstractItemModel* m_empty = nullptr;
  QCheckBox* m_allSelectBt = nullptr;
  QTimer* m_timer = nullptr;
  int m_stopScrollTime = 0;
  std::function<void(bool)> m_handlerGenerateThumbnail;
  std::function<void(const NSFileDataPtr&)> m_handlerPreView;
  Requester m_requester;
  QHash<const NSFileData*, QImage> m_thumbs;
  // Files whose tiles hold a picture keep their data alive while the grid shows them.
  std::vector<NSFileDataPtr> m_thumbFiles;
};

}  // namespace tovrel
