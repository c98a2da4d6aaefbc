#pragma once
// The file list of the right pane: one row per shown file (the result-list model's
// FilterPreViewFileList) with a select box, name, size, path, modification time and a
// preview button. The select column's header is a three-state select-all box; a click
// on another header asks for a sort (handlerSort with the column's identifier); a
// double click or the preview button asks for a preview. Released batches of new files
// are inserted at the end. GUI thread only.
#include <QHeaderView>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/core/NSPreViewFileListManager.h"
#include "app/results/ResultListModel.h"
#include "app/results/UniformRowTable.h"

namespace tovrel {

// The list's header: white (F5F5F5 while the window is not active) with thin separators;
// the first section shows the select-all box.
class NSFileListHeader : public QHeaderView {
  Q_OBJECT
 public:
  explicit NSFileListHeader(QWidget* parent = nullptr);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor SectionColor() const;
};

class NSFileListPreView : public QWidget {
  Q_OBJECT
 public:
  using FileHandler = std::function<void(const NSFileDataPtr& file)>;
  using SortHandler = std::function<void(const QString& identifier)>;

  explicit NSFileListPreView(NSPreViewFileListManager* listModel, QWidget* parent = nullptr);

  // The list the result page made last (its maker sets it), or null.
  static NSFileListPreView* shareInstance();
  static void setShareInstance(NSFileListPreView* view);

  // Re-reads the shown list and takes the model's new-file batches from now on.
  void RefreshData();
  void ClearData() { RefreshData(); }
  // Re-reads the boxes and the select-all header.
  void CheckAllSelectState();
  void UpdateLanguage();
  // The select-all header's state: 1 all, -1 some, 0 none.
  int SelectAllState() const;
  // A click on the select-all header.
  void SelectAllEvent();
  // A click on the header of `column`.
  void HeaderClicked(int column);

  void setHandlerPreView(FileHandler handler) { m_handlerPreView = std::move(handler); }
  void setHandlerSort(SortHandler handler) { m_handlerSort = std::move(handler); }

  results::UniformRowTable* TableView() const { return m_table; }
  results::ResultListModel* Model() const { return m_model; }
  NSPreViewFileListManager* ListModel() const { return m_listModel; }

  // The path column's width for a list `listWidth` wide with the six columns' current
  // widths: it takes what the others and a margin of 120 leave; below 600 it is kept.
  static int PathColumnWidth(int listWidth, const int (&widths)[6]);

 signals:
  // A row box changed the selection.
  void selectionToggled();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitColumns();

  NSPreViewFileListManager* m_listModel;
  results::ResultListModel* m_model;
  results::UniformRowTable* m_table;
  NSFileListHeader* m_header;
  FileHandler m_handlerPreView;
  SortHandler m_handlerSort;
};

}  // namespace tovrel
