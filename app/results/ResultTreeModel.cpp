/*
 * Shows a tree of nodes to a Qt view, wrapping each node it has reached in an Item that knows its
 * parent and row. Top-level items come from setTreeData, deeper ones when the view calls
 * fetchMore, and Refresh compares fetched levels with the nodes again. Structure changes go
 * through SyncChildren, which keeps existing items where it can so that the view's indexes stay
 * valid. Check states and counts are tallied in limited portions: data shows the last known value
 * and GoOnTallying has the view ask again until the tallies are done. GUI objects and this model
 * share one event loop for that.
 */
#include "app/results/ResultTreeModel.h"

#include "app/kit/KitGui.h"
#include "app/results/ResultImages.h"

#include <unordered_set>

namespace tovrel::results {

// Returned by value, so SyncChildren works on a snapshot that stays the same while listeners react
// to its insertions.
std::vector<NSTreeListNodePtr> NodeChildren(const NSTreeListNode& node) { return node.NextNodeList(); }

ResultTreeModel::ResultTreeModel(TreeKind kind, NSPreViewFileListManager* listModel, QObject* parent)
    : QAbstractItemModel(parent), m_kind(kind), m_listModel(listModel) {
  // The root has no node to fetch from; its children come from m_roots.
  m_root.fetched = true;
}

ResultTreeModel::~ResultTreeModel() = default;

void ResultTreeModel::setTreeData(const std::vector<NSTreeListNodePtr>& roots) {
  // The old roots must be the beginning of the new ones: A, B followed by A, B, C keeps the rows,
  // while B, A or A alone resets the model.
  const bool sameRoots = roots.size() >= m_roots.size() && std::equal(m_roots.begin(), m_roots.end(), roots.begin());
  if (!sameRoots) {
    beginResetModel();
    m_root.children.clear();
    m_roots.clear();
    endResetModel();
  }
  m_roots = roots;
  Refresh();
}

void ResultTreeModel::Refresh() {
  // Raised before any signal goes out, so that a view reading back at once finds the cached check
  // states out of date.
  ++m_generation;
  SyncChildren(&m_root, QModelIndex(), m_roots);
  RefreshItem(&m_root, QModelIndex());
}

void ResultTreeModel::UpdateStates() {
  ++m_generation;
  EmitChangedBelow(&m_root, QModelIndex(), {Qt::DisplayRole, Qt::CheckStateRole, FileCountRole});
}

void ResultTreeModel::InsertItems(Item* item, const QModelIndex& index, size_t at,
                                  std::vector<NSTreeListNodePtr>::const_iterator first, size_t count) {
  if (count == 0) return;
  // Stays set while listeners of the insertion run: fetchMore sees it and waits, as a second
  // insertion must not begin inside this one.
  m_changing = true;
  beginInsertRows(index, static_cast<int>(at), static_cast<int>(at + count - 1));
  // The items are built apart and moved in with one insert, so the rows behind them shift only
  // once.
  std::vector<std::unique_ptr<Item>> made;
  made.reserve(count);
  for (size_t i = 0; i < count; ++i, ++first) {
    auto child = std::make_unique<Item>();
    child->node = *first;
    child->parent = item;
    made.push_back(std::move(child));
  }
  auto& children = item->children;
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(made.begin()),
                  std::make_move_iterator(made.end()));
  // Two items put at position 1 of three renumber rows 1 to 4. This must precede endInsertRows,
  // because views then ask for parents and indexOf builds them from these numbers.
  for (size_t i = at; i < children.size(); ++i) children[i]->row = static_cast<int>(i);
  endInsertRows();
  m_changing = false;
}

// Brings the children of one item in line with the list now, with as few row changes as possible.
// Equal nodes at the front are skipped first.
void ResultTreeModel::SyncChildren(Item* item, const QModelIndex& index, const std::vector<NSTreeListNodePtr>& now) {
  auto& children = item->children;
  size_t same = 0;
  while (same < children.size() && same < now.size() && children[same]->node == now[same]) ++same;
  if (same == children.size()) {
    // The common case: new nodes only at the end.
    InsertItems(item, index, same, now.begin() + static_cast<std::ptrdiff_t>(same), now.size() - same);
    return;
  }
  // A node came between others (a category takes its rank among those shown): each run
  // of new nodes goes in where the list has it, the rows shown keep their items.
  std::unordered_set<const NSTreeListNode*> shown;
  for (const auto& child : children) shown.insert(child->node.get());
  bool inOrder = true;
  // i runs over the new list and j over the rows. For rows A, C and a list A, B, C, both start at
  // 1; B is not shown yet and goes in at row 1, then both move to 2, where C matches.
  for (size_t i = same, j = same; inOrder && i < now.size();) {
    if (j < children.size() && children[j]->node == now[i]) {
      ++i;
      ++j;
      continue;
    }
    // A node that has a row, but not at this place, means the order changed or a row before it
    // lost its node.
    if (shown.count(now[i].get())) {
      inOrder = false;
      break;
    }
    size_t end = i;
    while (end < now.size() && !shown.count(now[end].get())) ++end;
    InsertItems(item, index, j, now.begin() + static_cast<std::ptrdiff_t>(i), end - i);
    j += end - i;
    i = end;
    if (i == now.size() && j != children.size()) inOrder = false;
  }
  // The size check finds nodes dropped from the end: with rows A, B, C and a list A, B the loop
  // has nothing to do and leaves inOrder true.
  if (inOrder && children.size() == now.size()) return;
  // Nodes went away or changed places, which the trees never do: the rows are made anew.
  m_changing = true;
  // There is at least one row here, since the case where every row matched has returned above. New
  // items start unfetched, so the levels below are fetched again on demand.
  beginRemoveRows(index, 0, static_cast<int>(children.size()) - 1);
  children.clear();
  endRemoveRows();
  m_changing = false;
  InsertItems(item, index, 0, now.begin(), now.size());
}

void ResultTreeModel::RefreshItem(Item* item, const QModelIndex& index) {
  for (auto& child : item->children) {
    const QModelIndex childIndex = createIndex(child->row, 0, child.get());
    // Levels not fetched yet are left alone; the view gets them through fetchMore when it needs
    // them.
    if (child->fetched) SyncChildren(child.get(), childIndex, NodeChildren(*child->node));
    RefreshItem(child.get(), childIndex);
  }
  if (!item->children.empty())
    emit dataChanged(createIndex(0, 0, item->children.front().get()),
                     createIndex(static_cast<int>(item->children.size()) - 1, 0, item->children.back().get()),
                     {Qt::DisplayRole, Qt::CheckStateRole, FileCountRole});
  (void)index;
}

// Sends one range per group of siblings, from parents down to children, without touching the
// structure.
void ResultTreeModel::EmitChangedBelow(Item* item, const QModelIndex& index, const QList<int>& roles) {
  if (item->children.empty()) return;
  emit dataChanged(createIndex(0, 0, item->children.front().get()),
                   createIndex(static_cast<int>(item->children.size()) - 1, 0, item->children.back().get()), roles);
  for (auto& child : item->children)
    if (!child->children.empty()) EmitChangedBelow(child.get(), createIndex(child->row, 0, child.get()), roles);
  (void)index;
}

// An invalid index stands for the root. For a valid one the stored pointer is trusted to be an
// Item, so callers taking indexes from outside compare the model first.
ResultTreeModel::Item* ResultTreeModel::itemOf(const QModelIndex& index) const {
  if (!index.isValid()) return const_cast<Item*>(&m_root);
  return static_cast<Item*>(index.internalPointer());
}

QModelIndex ResultTreeModel::indexOf(const Item* item) const {
  if (!item || item == &m_root) return {};
  return createIndex(item->row, 0, const_cast<Item*>(item));
}

NSTreeListNodePtr ResultTreeModel::nodeAt(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return nullptr;
  return itemOf(index)->node;
}

QModelIndex ResultTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const Item* item = itemOf(parent);
  if (row >= static_cast<int>(item->children.size())) return {};
  return createIndex(row, 0, item->children[static_cast<size_t>(row)].get());
}

QModelIndex ResultTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  return indexOf(itemOf(child)->parent);
}

int ResultTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  return static_cast<int>(itemOf(parent)->children.size());
}

int ResultTreeModel::columnCount(const QModelIndex&) const { return 1; }

// Before the fetch the node's own child count decides, so a row can be shown as expandable without
// items being made for what is below it.
bool ResultTreeModel::hasChildren(const QModelIndex& parent) const {
  if (parent.column() > 0) return false;
  const Item* item = itemOf(parent);
  if (!item->children.empty()) return true;
  if (item->fetched) return false;
  return item->node && item->node->NextNodeListNum() > 0;
}

bool ResultTreeModel::canFetchMore(const QModelIndex& parent) const {
  if (!parent.isValid()) return false;
  const Item* item = itemOf(parent);
  return !item->fetched && item->node && item->node->NextNodeListNum() > 0;
}

void ResultTreeModel::fetchMore(const QModelIndex& parent) {
  if (!parent.isValid()) return;
  // The persistent index follows its item when rows shift and turns invalid when the item is
  // removed, so the delayed call cannot use a stale row.
  if (m_changing) {
    // Asked from a listener of our own insertion: fetch once that has finished.
    QMetaObject::invokeMethod(
        this, [this, later = QPersistentModelIndex(parent)] { if (later.isValid()) fetchMore(later); },
        Qt::QueuedConnection);
    return;
  }
  Item* item = itemOf(parent);
  if (item->fetched) return;
  // Set before the insertion, so that a listener asking canFetchMore meanwhile is told there is
  // nothing left to fetch. Children the node gains later arrive through Refresh.
  item->fetched = true;
  SyncChildren(item, parent, NodeChildren(*item->node));
}

// The casts are unchecked: nodes given to setTreeData must be of the class that belongs to m_kind.
// Each path sets translated, which must not be null.
QString ResultTreeModel::NodeName(const NSTreeListNode& node, bool topLevel, bool* translated) const {
  QString key;
  switch (m_kind) {
    case TreeKind::Type: key = static_cast<const NSFileTypeNode&>(node).Type(); break;
    case TreeKind::Time: key = static_cast<const NSFileTimeNode&>(node).Time(); break;
    case TreeKind::Path:
      key = static_cast<const NSFilePathNode&>(node).Path();
      // Folders of the disk keep their names; the carved files' folder is the program's.
      if (!topLevel || !IsCarvedFolder(key)) {
        *translated = false;
        return key;
      }
      break;
  }
  // A table text equal to its key counts as not translated, which TreeRowTitle uses to place the
  // count in a right-to-left interface.
  const QString name = gui::Tr(key);
  *translated = name != key;
  return name;
}

QVariant ResultTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.model() != this) return {};
  const Item* item = itemOf(index);
  if (!item->node) return {};
  const NSTreeListNode& node = *item->node;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
      bool translated = false;
      const QString name = NodeName(node, item->parent == &m_root, &translated);
      const QString title = TreeRowTitle(m_kind, name, translated, ShownCount(*item), gui::IsRightToLeft());
      // A folder's name comes from the disk.
      return role == Qt::ToolTipRole ? gui::PlainToolTip(title) : title;
    }
    case Qt::DecorationRole: return ResultIcon(node.IconName());
    case Qt::CheckStateRole: {
      // A finished state is reused until m_generation moves on. An unfinished tally leaves
      // checkGeneration as it was, so the row keeps its last state and goes on from item->tally at
      // the next request.
      if (item->checkGeneration != m_generation) {
        const auto state = m_listModel ? m_listModel->TallyTreeSelectState(node, item->tally, kTallyPerRequest)
                                       : std::optional<int32_t>(0);
        if (state) {
          item->check = *state;
          item->checkGeneration = m_generation;
        } else {
          GoOnTallying();
        }
      }
      return item->check == 1 ? Qt::Checked : item->check == -1 ? Qt::PartiallyChecked : Qt::Unchecked;
    }
    case Qt::SizeHintRole: return QSize(-1, 30);
    // The node's own count, which can differ from the figure in the title: that one comes from the
    // list model when there is one.
    case FileCountRole: return static_cast<qulonglong>(node.ScanFileListNum());
    default: return {};
  }
}

size_t ResultTreeModel::ShownCount(const Item& item) const {
  if (!m_listModel) return item.node->ScanFileListNum();
  // When the portion is not enough, the previous count stays on show until the tally ends.
  if (const auto count = m_listModel->TallyShownCount(*item.node, item.shownTally, kTallyPerRequest))
    item.shown = *count;
  else
    GoOnTallying();
  return item.shown;
}

void ResultTreeModel::GoOnTallying() const {
  // Many rows may ask during one repaint; a single queued signal serves them all.
  if (m_tallying) return;
  m_tallying = true;
  auto* self = const_cast<ResultTreeModel*>(this);
  QMetaObject::invokeMethod(
      self,
      [self] {
        // Cleared before the signal, so that rows read during it and still unfinished can queue
        // the next round. Once no row asks any more, the rounds stop.
        self->m_tallying = false;
        self->EmitChangedBelow(&self->m_root, QModelIndex(), {Qt::DisplayRole, Qt::CheckStateRole});
      },
      Qt::QueuedConnection);
}

bool ResultTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.model() != this || !m_listModel) return false;
  const NSTreeListNodePtr node = itemOf(index)->node;
  if (!node) return false;
  // Any state after the click but off means "select".
  const bool selected = value.toInt() != Qt::Unchecked;
  m_listModel->SetNodeSelected(*node, selected);
  // Selecting a node can change the boxes of the rows above and below it, so all rows are
  // announced, not just this one.
  UpdateStates();
  emit nodeSelectionToggled(node, selected);
  return true;
}

Qt::ItemFlags ResultTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // With the user tristate flag, Qt's standard delegate steps through 0, 1, 2 and back to 0. A
  // click on an empty box thus sends PartiallyChecked, which setData takes as select, and only a
  // click on a full box deselects.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsUserTristate;
}

}  // namespace tovrel::results
