#pragma once
// Nodes of the three result trees: by type (all types → category → extension), by
// time (all times → year "yyyy" → day "MM-dd") and by path (one node per folder name).
//
// Locking. All nodes of one owner (a scan session or an import) share that owner's
// result lock, a recursive mutex. Every accessor below takes it, so each call is safe
// from any thread and returns a snapshot (lists are copies). Filing takes it for the
// whole filing of one file; a reader that needs several reads to agree (a node's list
// and its size, or a walk over a tree) holds LockResults() around them.
// The new-file handlers are never called with the lock held: filing gathers them in a
// FilingNotices and calls them, in filing order, after releasing it.
// Lock order: result lock → an item's own lock (a leaf). A caller may take the result
// lock while holding locks of its own, because the filing thread calls out (handlers)
// only after releasing it; but nobody may wait for a scan thread (stop and join, drop
// a session) while holding the result lock.
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/core/FileParts.h"
#include "app/core/NSFileData.h"

namespace tovrel {

using ResultMutex = std::recursive_mutex;
using ResultLockPtr = std::shared_ptr<ResultMutex>;

// Handler calls gathered while filing under the lock, made once it is released.
class FilingNotices {
 public:
  using Handler = std::function<void(const NSFileDataPtr&)>;
  void add(Handler handler, const NSFileDataPtr& file);
  // Calls every gathered handler in the order added, then forgets them.
  void deliver();
  size_t size() const { return m_calls.size(); }

 private:
  std::vector<std::pair<Handler, NSFileDataPtr>> m_calls;
};

// Finds a node among its siblings by its key text. A short list is searched in order;
// past kIndexFrom siblings a hash index by key kept beside the list answers in constant
// time, so that filing into a folder of many thousand sibling folders is not quadratic.
// Either way the answer is the first sibling in list order whose key equals `key` as
// exact text (UTF-16 units: no case folding, no normalization). The index is brought up
// to date at each look-up from the siblings appended since; a list that is reordered or
// replaced needs Reset(). A sibling's key never changes once it is in the list. The
// caller holds the lock that guards the list.
template <class Ptr>
class SiblingIndex {
 public:
  static constexpr size_t kIndexFrom = 16;

  // `keyOf(node)` gives a sibling's key.
  template <class KeyOf>
  Ptr Find(const std::vector<Ptr>& siblings, const QString& key, KeyOf keyOf) {
    if (siblings.size() < kIndexFrom) {
      for (const auto& sibling : siblings)
        if (keyOf(*sibling) == key) return sibling;
      return nullptr;
    }
    if (m_covered > siblings.size()) Reset();
    for (; m_covered < siblings.size(); ++m_covered) {
      const Ptr& sibling = siblings[m_covered];
      const QString siblingKey = keyOf(*sibling);
      // An earlier sibling of the same key stays the one found.
      if (!m_index.contains(siblingKey)) m_index.insert(siblingKey, sibling);
    }
    return m_index.value(key);
  }
  void Reset() {
    m_index.clear();
    m_covered = 0;
  }

 private:
  QHash<QString, Ptr> m_index;
  size_t m_covered = 0;  // siblings [0, m_covered) are in the index
};

class NSTreeListNode {
 public:
  // SelectState values.
  enum : int32_t { kSelectNone = 0, kSelectAll = 1, kSelectSome = -1 };
  using AddNewFileHandler = FilingNotices::Handler;

  // A node under `lock` (a new lock of its own when null).
  explicit NSTreeListNode(ResultLockPtr lock = nullptr);
  virtual ~NSTreeListNode() = default;
  NSTreeListNode(const NSTreeListNode&) = delete;
  NSTreeListNode& operator=(const NSTreeListNode&) = delete;

  const ResultLockPtr& ResultLock() const { return m_lock; }
  std::unique_lock<ResultMutex> LockResults() const { return std::unique_lock<ResultMutex>(*m_lock); }
  // Puts this node and everything below it under `lock` (trees made by an import and
  // taken over by a session). No other thread may use the nodes meanwhile.
  void AdoptLock(const ResultLockPtr& lock);

  int32_t SelectState() const;
  void setSelectState(int32_t state);
  QString IconName() const;
  void setIconName(const QString& name);
  int64_t NodeFileSize() const;
  AddNewFileHandler handlerAddNewFile() const;
  void setHandlerAddNewFile(AddNewFileHandler handler);

  // Snapshot of the node's files, in filing order.
  std::vector<NSFileDataPtr> CopyScanFileList() const;
  // Appends the files at [begin, end) of the node's list (as far as it reaches) to `out`.
  // The lock is held only to take the list's parts (FileParts::Share), not for the copy,
  // however long the list.
  void AppendScanFiles(size_t begin, size_t end, std::vector<NSFileDataPtr>& out) const;
  // Calls `visit` with each file at [begin, end) of the list (as far as it reaches),
  // holding the lock: a look at a long list without copying it. `visit` must not call
  // into the trees.
  void VisitScanFiles(size_t begin, size_t end, const std::function<void(const NSFileData*)>& visit) const;
  size_t ScanFileListNum() const;
  // Snapshot of the children, in creation order (a type root's categories in rank order).
  std::vector<std::shared_ptr<NSTreeListNode>> NextNodeList() const;
  size_t NextNodeListNum() const;

  // Adds the file's size to NodeFileSize and appends it (no check for duplicates).
  void AddScanFile(const NSFileDataPtr& file);

 protected:
  // Callers hold the lock.
  void AddScanFileLocked(const NSFileDataPtr& file);
  void NotifyLocked(FilingNotices& notices, const NSFileDataPtr& file) const;
  void MarkPartialLocked() {
    if (m_selectState == kSelectAll) m_selectState = kSelectSome;
  }
  // The first child whose key (`keyOf`) is `key`.
  template <class Node, class KeyOf>
  std::shared_ptr<Node> FindChildLocked(const QString& key, KeyOf keyOf) {
    const auto keyOfChild = [&](const NSTreeListNode& child) -> const QString& {
      return keyOf(static_cast<const Node&>(child));
    };
    return std::static_pointer_cast<Node>(m_childIndex.Find(m_next, key, keyOfChild));
  }
  template <class Node>
  std::vector<std::shared_ptr<Node>> ChildrenAs() const {
    std::lock_guard lock(*m_lock);
    std::vector<std::shared_ptr<Node>> out;
    out.reserve(m_next.size());
    for (const auto& child : m_next) out.push_back(std::static_pointer_cast<Node>(child));
    return out;
  }

  ResultLockPtr m_lock;
  int32_t m_selectState = kSelectNone;
  AddNewFileHandler m_handlerAddNewFile;
  std::vector<std::shared_ptr<NSTreeListNode>> m_next;
  SiblingIndex<std::shared_ptr<NSTreeListNode>> m_childIndex;  // of m_next
  QString m_iconName;
  int64_t m_nodeFileSize = 0;
  // Parts that never move, so a long list neither moves under the lock as it grows
  // nor is copied under it (each held every reader of the trees up).
  FileParts m_scanFileList;
};

// Type tree: root "所有类型", a node per category key in category order, an extension
// node per lower-case extension ("unknown" without one) in order of appearance.
class NSFileTypeNode : public NSTreeListNode {
 public:
  using NSTreeListNode::NSTreeListNode;
  static inline const QString kRootType = QStringLiteral("所有类型");

  QString Type() const;
  void setType(const QString& type);
  std::vector<std::shared_ptr<NSFileTypeNode>> Children() const { return ChildrenAs<NSFileTypeNode>(); }

  // On the root: files the file into its category node and that node's extension
  // node (which becomes the file's TypeNode). The root itself takes the file from its
  // owner (AddScanFile), not here.
  void AddType(const NSFileDataPtr& file);
  void AddType(const NSFileDataPtr& file, FilingNotices& notices);
  // On a category node: files the file into its extension node.
  void AddSubType(const NSFileDataPtr& file, FilingNotices& notices);

  static QString TypeIconName(const QString& categoryKey);
  // Order of category nodes: 图片, 文档, 视频, 音频, 压缩包, then any other key.
  static int CategoryRank(const QString& categoryKey);
  // The extension node key of a file name.
  static QString ExtensionKey(const QString& fileName);

 private:
  static const QString& TypeKey(const NSFileTypeNode& node) { return node.m_type; }

  QString m_type;
};

// Time tree: root "所有时间", year nodes "yyyy", day nodes "MM-dd".
class NSFileTimeNode : public NSTreeListNode {
 public:
  using NSTreeListNode::NSTreeListNode;
  static inline const QString kRootTime = QStringLiteral("所有时间");

  QString Time() const;
  void setTime(const QString& time);
  std::vector<std::shared_ptr<NSFileTimeNode>> Children() const { return ChildrenAs<NSFileTimeNode>(); }

  // On the root: files the file into its year node and day node (its TimeNode).
  void AddTimeYears(const NSFileDataPtr& file);
  void AddTimeYears(const NSFileDataPtr& file, FilingNotices& notices);
  // On a year node: files the file into the day node `Time`.
  void AddTimeMonth(const NSFileDataPtr& file, const QString& Time, FilingNotices& notices);

 private:
  static const QString& TimeKey(const NSFileTimeNode& node) { return node.m_time; }

  QString m_time;
};

// Path tree: one node per folder-name component.
class NSFilePathNode : public NSTreeListNode {
 public:
  using NSTreeListNode::NSTreeListNode;

  QString Path() const;
  void setPath(const QString& path);
  std::vector<std::shared_ptr<NSFilePathNode>> Children() const { return ChildrenAs<NSFilePathNode>(); }

  // Files the file into the child named PathArr[PathIndex], then deeper; the deepest
  // node reached becomes the file's PathNode. Out-of-range indexes do nothing.
  void AddPath(const NSFileDataPtr& file, const QStringList& PathArr, int32_t PathIndex);
  void AddPath(const NSFileDataPtr& file, const QStringList& PathArr, int32_t PathIndex, FilingNotices& notices);

  // Path components with empty and "/" components left out ("/a/b", "a//b/" → a, b).
  static QStringList Components(const QString& path);

 private:
  static const QString& PathKey(const NSFilePathNode& node) { return node.m_path; }

  QString m_path;
};

using NSTreeListNodePtr = std::shared_ptr<NSTreeListNode>;
using NSFileTypeNodePtr = std::shared_ptr<NSFileTypeNode>;
using NSFileTimeNodePtr = std::shared_ptr<NSFileTimeNode>;
using NSFilePathNodePtr = std::shared_ptr<NSFilePathNode>;

// The found files of one owner and their three trees, under one result lock.
class ScanResults {
 public:
  ScanResults();
  const ResultLockPtr& ResultLock() const { return m_lock; }
  std::unique_lock<ResultMutex> LockResults() const { return std::unique_lock<ResultMutex>(*m_lock); }

  // Appends the item to the list and files it into the type, time and path trees, all
  // under the lock; then calls the nodes' new-file handlers. An empty FilePath is
  // replaced by `rootDir` first.
  void AddFile(const NSFileDataPtr& file, const QString& rootDir);
  // The three fillings alone (the lock is taken; handlers go to `notices`).
  void AddTypeList(const NSFileDataPtr& file, FilingNotices& notices);
  void AddTimeList(const NSFileDataPtr& file, FilingNotices& notices);
  void AddPathList(const NSFileDataPtr& file, const QString& rootDir, FilingNotices& notices);

  // Takes over the files and trees of a scan record; the nodes move under this lock.
  void Adopt(std::vector<NSFileDataPtr> files, std::vector<NSFileTypeNodePtr> typeList,
             std::vector<NSFilePathNodePtr> pathList, std::vector<NSFileTimeNodePtr> timeList);
  // Calls `visit` for the files at [begin, end) of the list (as far as it reaches),
  // under the lock: a long walk goes in short slices, so that readers get their turn.
  void VisitFiles(size_t begin, size_t end, const std::function<void(const NSFileData&)>& visit) const;

  // Snapshots.
  std::vector<NSFileDataPtr> AllScanFileList() const;
  size_t AllScanFileListNum() const;
  std::vector<NSFileTypeNodePtr> TypeList() const;
  std::vector<NSFileTimeNodePtr> TimeList() const;
  std::vector<NSFilePathNodePtr> PathList() const;

 private:
  ResultLockPtr m_lock;
  std::vector<NSFileDataPtr> m_allScanFileList;
  std::vector<NSFileTypeNodePtr> m_typeList;
  std::vector<NSFileTimeNodePtr> m_timeList;
  std::vector<NSFilePathNodePtr> m_pathList;
  SiblingIndex<NSFilePathNodePtr> m_pathRoots;  // of m_pathList
};

}  // namespace tovrel
