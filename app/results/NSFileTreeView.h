#pragma once
// The three result trees of the left pane: by type, by path and by time. Each is an
// outline over a ResultTreeModel with a three-state box per row. Selecting a row hands
// its node to handlerPreviewFileList; a box click selects or deselects the node's files
// in the result-list model and refreshes this tree and the file list. Each kind keeps
// the tree its maker set (shareInstance). GUI thread only.
#include <QPointer>
#include <QTreeView>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/core/NSPreViewFileListManager.h"
#include "app/core/NSTreeListNode.h"
#include "app/results/ResultTreeModel.h"

namespace tovrel {

class NSFileTreeView : public QWidget {
  Q_OBJECT
 public:
  using PreviewHandler = std::function<void(const NSTreeListNodePtr& node)>;

  NSFileTreeView(results::TreeKind kind, NSPreViewFileListManager* listModel, QWidget* parent = nullptr);

  results::TreeKind kind() const { return m_kind; }
  // The top-level nodes; the first data while nothing is selected expands row 0 a
  // second later and, in the type tree, selects row 0 at once.
  void setTreeData(const std::vector<NSTreeListNodePtr>& nodes);
  const std::vector<NSTreeListNodePtr>& TreeData() const { return m_model->TreeData(); }
  // Appends new nodes and re-reads titles and boxes.
  void RefreshData();
  void ClearData();
  void UpdateLanguage() { RefreshData(); }

  NSTreeListNodePtr SelectNode() const { return m_selectNode; }
  // Selects row 0 when the tree has rows (its node goes to handlerPreviewFileList).
  void SelectFirstRow();
  void setSelectNode(const NSTreeListNodePtr& node) { m_selectNode = node; }
  void setHandlerPreviewFileList(PreviewHandler handler) { m_handlerPreviewFileList = std::move(handler); }
  // A click on the row that is already selected (the selection does not change, so
  // handlerPreviewFileList is not called for it).
  void setHandlerSelectedRowClicked(PreviewHandler handler) { m_handlerSelectedRowClicked = std::move(handler); }

  QTreeView* OutlineView() const { return m_outline; }
  results::ResultTreeModel* Model() const { return m_model; }

  // The tree of each kind the result page made last (its maker sets it), or null.
  static NSFileTreeView* shareInstance(results::TreeKind kind);
  static void setShareInstance(results::TreeKind kind, NSFileTreeView* tree);

 signals:
  // A box click changed the selection (after this tree refreshed itself).
  void selectionToggled();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SelectionChanged();

  results::TreeKind m_kind;
  results::ResultTreeModel* m_model;
  QTreeView* m_outline;
  NSTreeListNodePtr m_selectNode;
  PreviewHandler m_handlerPreviewFileList;
  PreviewHandler m_handlerSelectedRowClicked;
  bool m_expandPending = false;
};

// The three kinds under their own names.
class NSFileTypeTreeView : public NSFileTreeView {
  Q_OBJECT
 public:
  explicit NSFileTypeTreeView(NSPreViewFileListManager* listModel, QWidget* parent = nullptr)
      : NSFileTreeView(results::TreeKind::Type, listModel, parent) {}
  static NSFileTreeView* shareInstance() { return NSFileTreeView::shareInstance(results::TreeKind::Type); }
};
class NSFilePathTreeView : public NSFileTreeView {
  Q_OBJECT
 public:
  explicit NSFilePathTreeView(NSPreViewFileListManager* listModel, QWidget* parent = nullptr)
      : NSFileTreeView(results::TreeKind::Path, listModel, parent) {}
  static NSFileTreeView* shareInstance() { return NSFileTreeView::shareInstance(results::TreeKind::Path); }
};
class NSFileTimeTreeView : public NSFileTreeView {
  Q_OBJECT
 public:
  explicit NSFileTimeTreeView(NSPreViewFileListManager* listModel, QWidget* parent = nullptr)
      : NSFileTreeView(results::TreeKind::Time, listModel, parent) {}
  static NSFileTreeView* shareInstance() { return NSFileTreeView::shareInstance(results::TreeKind::Time); }
};

}  // namespace tovrel
