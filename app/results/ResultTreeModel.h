#pragma once
// A thin item model over one of the session's result trees (type, path or time): one
// column, a row per node, the node's title, picture and a three-state check box whose
// state is computed from the result-list model's selection. The title counts the node's
// files that the result list's search and buckets keep (all of them without).
//
// The trees only grow while a scan runs (children are added, never removed), so
// Refresh() walks the rows the views have asked for and adds what is new where the node
// has it: mostly at the end, but a new category of the type tree takes its rank among
// those shown. Children of a node are read when a view first asks for them
// (fetchMore). GUI thread only; the nodes are read through their own locked snapshots.
#include <QAbstractItemModel>

#include <memory>
#include <vector>

#include "app/core/NSPreViewFileListManager.h"
#include "app/core/NSTreeListNode.h"
#include "app/results/ResultTexts.h"

namespace tovrel::results {

class ResultTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  // Extra roles.
  enum Role { NodeRole = Qt::UserRole + 1, FileCountRole };

  ResultTreeModel(TreeKind kind, NSPreViewFileListManager* listModel, QObject* parent = nullptr);
  ~ResultTreeModel() override;

  TreeKind kind() const { return m_kind; }
  // The top-level nodes (the session's list); an empty list clears the model.
  void setTreeData(const std::vector<NSTreeListNodePtr>& roots);
  const std::vector<NSTreeListNodePtr>& TreeData() const { return m_roots; }
  // Appends nodes that appeared since and updates titles and boxes.
  void Refresh();
  // Titles and boxes changed (language, selection); no structural change.
  void UpdateStates();

  NSTreeListNodePtr nodeAt(const QModelIndex& index) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // A box was clicked and the selection changed: other panes re-read their states.
  void nodeSelectionToggled(const NSTreeListNodePtr& node, bool selected);

 private:
  struct Item {
    NSTreeListNodePtr node;
    Item* parent = nullptr;
    int row = 0;
    bool fetched = false;
    std::vector<std::unique_ptr<Item>> children;
    // Box state cached for one selection generation, and the tally it comes from.
    mutable uint64_t checkGeneration = 0;
    mutable int32_t check = 0;
    mutable NSPreViewFileListManager::NodeTally tally;
    // The count in the title: the node's files the search and buckets in force keep, and
    // the tally it comes from (the last count stands while a long node's goes on).
    mutable size_t shown = 0;
    mutable NSPreViewFileListManager::NodeTally shownTally;
  };

  Item* itemOf(const QModelIndex& index) const;
  QModelIndex indexOf(const Item* item) const;
  // Makes the item's rows those of `now`: new nodes are inserted where `now` has them.
  void SyncChildren(Item* item, const QModelIndex& index, const std::vector<NSTreeListNodePtr>& now);
  void InsertItems(Item* item, const QModelIndex& index, size_t at,
                   std::vector<NSTreeListNodePtr>::const_iterator first, size_t count);
  void RefreshItem(Item* item, const QModelIndex& index);
  void EmitChangedBelow(Item* item, const QModelIndex& index, const QList<int>& roles);
  QString NodeName(const NSTreeListNode& node, bool topLevel, bool* translated) const;
  size_t ShownCount(const Item& item) const;

  TreeKind m_kind;
  NSPreViewFileListManager* m_listModel;
  std::vector<NSTreeListNodePtr> m_roots;
  Item m_root;  // invisible; its children are the top-level nodes
  // Files a check box looks at per request of its state; a longer node's box keeps its
  // last state while its count goes on at the next turns of the event loop.
  static constexpr size_t kTallyPerRequest = 262144;
  void GoOnTallying() const;
  mutable bool m_tallying = false;
  uint64_t m_generation = 1;
  bool m_changing = false;  // inside our own row insertion
};

// The children of a node of any of the three trees.
std::vector<NSTreeListNodePtr> NodeChildren(const NSTreeListNode& node);

}  // namespace tovrel::results
