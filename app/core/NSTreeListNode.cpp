/*
 * Sorts found files into three trees while other threads read them. ScanResults::AddFile takes the
 * result lock, appends the file to the flat list and passes it to the type, time and path fillers;
 * these find or make the root, then the root finds or makes the nodes below it, and each node on
 * the way stores the file. Nodes made here share their owner's recursive mutex, so nested calls
 * lock it again on the same thread. Handler calls pile up in a FilingNotices and run after the
 * outermost lock is released.
 */
#include "app/core/NSTreeListNode.h"

#include <algorithm>
#include <cstdint>

#include "app/core/MyExtensions.h"

namespace tovrel {

namespace {

const QString kIconAllType = QStringLiteral("List_Tree_AllType");
const QString kIconTime = QStringLiteral("List_Tree_Time");
const QString kIconDisk = QStringLiteral("List_Tree_Disk");
const QString kIconFolder = QStringLiteral("List_Tree_Folder");

// Folder depth kept in the path tree; deeper components are joined into the last node's
// name, so a damaged or hostile path cannot build an unbounded chain of nodes.
constexpr int kMaxPathDepth = 256;

// The node is born with the owner's lock. A node with a lock of its own would let a reader of that
// node run alongside filing, which holds just the owner's lock.
template <class Node>
std::shared_ptr<Node> MakeNode(const ResultLockPtr& lock, const QString& icon) {
  auto node = std::make_shared<Node>(lock);
  node->setIconName(icon);
  return node;
}

}  // namespace

// ---- FilingNotices ----------------------------------------------------------------

void FilingNotices::add(Handler handler, const NSFileDataPtr& file) {
  // Empty handlers are dropped here because calling an empty std::function in deliver() would
  // throw.
  if (handler) m_calls.emplace_back(std::move(handler), file);
}

void FilingNotices::deliver() {
  // The list is moved out before the first call, so a handler that adds to these same notices
  // cannot disturb the loop; what it adds waits for the next deliver().
  auto calls = std::move(m_calls);
  m_calls.clear();
  for (auto& [handler, file] : calls) handler(file);
}

// ---- NSTreeListNode ----------------------------------------------------------------

NSTreeListNode::NSTreeListNode(ResultLockPtr lock) : m_lock(lock ? std::move(lock) : std::make_shared<ResultMutex>()) {}

void NSTreeListNode::AdoptLock(const ResultLockPtr& lock) {
  // Null leaves the tree under the lock it already has.
  if (!lock) return;
  // Iterative: imported trees may be deep.
  std::vector<NSTreeListNode*> pending{this};
  while (!pending.empty()) {
    NSTreeListNode* node = pending.back();
    pending.pop_back();
    // The pointer is replaced without holding the old or the new mutex, which is why no other
    // thread may be using the nodes.
    node->m_lock = lock;
    for (const auto& child : node->m_next) pending.push_back(child.get());
  }
}

int32_t NSTreeListNode::SelectState() const {
  std::lock_guard lock(*m_lock);
  return m_selectState;
}

// Changes this node alone; neither parents nor children are brought into line.
void NSTreeListNode::setSelectState(int32_t state) {
  std::lock_guard lock(*m_lock);
  m_selectState = state;
}

QString NSTreeListNode::IconName() const {
  std::lock_guard lock(*m_lock);
  return m_iconName;
}

void NSTreeListNode::setIconName(const QString& name) {
  std::lock_guard lock(*m_lock);
  m_iconName = name;
}

int64_t NSTreeListNode::NodeFileSize() const {
  std::lock_guard lock(*m_lock);
  return m_nodeFileSize;
}

// Hands out a copy, so the caller can invoke it after the lock is gone, even if the handler is
// replaced meanwhile.
NSTreeListNode::AddNewFileHandler NSTreeListNode::handlerAddNewFile() const {
  std::lock_guard lock(*m_lock);
  return m_handlerAddNewFile;
}

void NSTreeListNode::setHandlerAddNewFile(AddNewFileHandler handler) {
  std::lock_guard lock(*m_lock);
  m_handlerAddNewFile = std::move(handler);
}

std::vector<NSFileDataPtr> NSTreeListNode::CopyScanFileList() const {
  std::vector<NSFileDataPtr> out;
  AppendScanFiles(0, SIZE_MAX, out);
  return out;
}

void NSTreeListNode::AppendScanFiles(size_t begin, size_t end, std::vector<NSFileDataPtr>& out) const {
  std::vector<FileSpan> spans;
  {
    std::lock_guard lock(*m_lock);
    m_scanFileList.Share(begin, end, spans);
  }
  // Runs unlocked, which relies on the shared parts staying in place while filing goes on
  // appending to the list.
  FileParts::AppendFiles(spans, out);
}

void NSTreeListNode::VisitScanFiles(size_t begin, size_t end,
                                    const std::function<void(const NSFileData*)>& visit) const {
  std::lock_guard lock(*m_lock);
  m_scanFileList.Visit(begin, end, visit);
}

size_t NSTreeListNode::ScanFileListNum() const {
  std::lock_guard lock(*m_lock);
  return m_scanFileList.size();
}

std::vector<std::shared_ptr<NSTreeListNode>> NSTreeListNode::NextNodeList() const {
  std::lock_guard lock(*m_lock);
  return m_next;
}

size_t NSTreeListNode::NextNodeListNum() const {
  std::lock_guard lock(*m_lock);
  return m_next.size();
}

void NSTreeListNode::AddScanFile(const NSFileDataPtr& file) {
  std::lock_guard lock(*m_lock);
  AddScanFileLocked(file);
}

// For callers that already hold the lock. A null file is ignored, so the list gets no null entries
// from here.
void NSTreeListNode::AddScanFileLocked(const NSFileDataPtr& file) {
  if (!file) return;
  // Sizes come from records; keep the sum from wrapping into a negative total.
  const uint64_t size = file->FileSize();
  // The total starts at 0 and never passes INT64_MAX, so room is never negative. With a total of
  // INT64_MAX - 10, a file of 25 bytes adds 10 and the total stays at the maximum from then on;
  // the file itself is still listed.
  const uint64_t room = static_cast<uint64_t>(INT64_MAX - m_nodeFileSize);
  m_nodeFileSize += static_cast<int64_t>(std::min(size, room));
  m_scanFileList.push_back(file);
}

// The handler is copied as it is set now; replacing it before delivery does not change the queued
// call.
void NSTreeListNode::NotifyLocked(FilingNotices& notices, const NSFileDataPtr& file) const {
  notices.add(m_handlerAddNewFile, file);
}

// ---- NSFileTypeNode ----------------------------------------------------------------

QString NSFileTypeNode::Type() const {
  std::lock_guard lock(*m_lock);
  return m_type;
}

void NSFileTypeNode::setType(const QString& type) {
  std::lock_guard lock(*m_lock);
  m_type = type;
}

QString NSFileTypeNode::TypeIconName(const QString& key) {
  if (key == QString::fromUtf16(NSString::kCategoryImage)) return QStringLiteral("List_Tree_ImageType");
  if (key == QString::fromUtf16(NSString::kCategoryAudio)) return QStringLiteral("List_Tree_AudioType");
  if (key == QString::fromUtf16(NSString::kCategoryVideo)) return QStringLiteral("List_Tree_VideoType");
  if (key == QString::fromUtf16(NSString::kCategoryDocument)) return QStringLiteral("List_Tree_DocumentType");
  if (key == QString::fromUtf16(NSString::kCategoryPackage)) return QStringLiteral("List_Tree_PackageType");
  return QStringLiteral("List_Tree_OtheType");
}

// Sort key for the categories under a type root. Keys not named here tie at 5, and the stable sort
// then leaves them in the order they appeared.
int NSFileTypeNode::CategoryRank(const QString& key) {
  if (key == QString::fromUtf16(NSString::kCategoryImage)) return 0;
  if (key == QString::fromUtf16(NSString::kCategoryDocument)) return 1;
  if (key == QString::fromUtf16(NSString::kCategoryVideo)) return 2;
  if (key == QString::fromUtf16(NSString::kCategoryAudio)) return 3;
  if (key == QString::fromUtf16(NSString::kCategoryPackage)) return 4;
  return 5;
}

// Takes the text after the last dot: "photo.JPG" gives "jpg", "a.tar.gz" gives "gz" and ".profile"
// gives "profile". "README" and "name." both give "unknown", so the key is never empty.
QString NSFileTypeNode::ExtensionKey(const QString& fileName) {
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
  return extension.isEmpty() ? QStringLiteral("unknown") : extension;
}

void NSFileTypeNode::AddType(const NSFileDataPtr& file) {
  FilingNotices notices;
  AddType(file, notices);
  // The overload's lock guard ended when it returned, so the handlers run here without it,
  // provided the caller does not hold the lock itself.
  notices.deliver();
}

void NSFileTypeNode::AddType(const NSFileDataPtr& file, FilingNotices& notices) {
  if (!file) return;
  std::lock_guard lock(*m_lock);
  const QString key = NSString::VerifyFileType(file->FileName());
  // A file without a category key goes no deeper. AddTypeList has already put it on the root, so
  // the root can list more files than its categories together.
  if (key.isEmpty()) return;
  auto category = FindChildLocked<NSFileTypeNode>(key, TypeKey);
  if (!category) {
    category = MakeNode<NSFileTypeNode>(m_lock, TypeIconName(key));
    category->m_type = key;
    m_next.push_back(category);
    // Puts the new category in its place: with video (2) and audio (3) present, a new document
    // node (1) moves from the end to the front.
    std::stable_sort(m_next.begin(), m_next.end(), [](const auto& a, const auto& b) {
      return CategoryRank(static_cast<const NSFileTypeNode&>(*a).m_type) <
             CategoryRank(static_cast<const NSFileTypeNode&>(*b).m_type);
    });
    // The index remembers how many leading siblings it has covered, which holds just for appends.
    // After a sort the new node may sit inside that covered range and would never be indexed, so a
    // later look-up would miss it and make a second node.
    m_childIndex.Reset();
  }
  // A node marked kSelectAll drops to kSelectSome, since the arriving file was not part of that
  // selection. The category does the same for itself in AddSubType.
  MarkPartialLocked();
  category->AddScanFileLocked(file);
  // Goes before the category's own notice so that the extension's handler is queued first;
  // AddTypeList queues the root's last.
  category->AddSubType(file, notices);
  category->NotifyLocked(notices, file);
}

void NSFileTypeNode::AddSubType(const NSFileDataPtr& file, FilingNotices& notices) {
  if (!file) return;
  std::lock_guard lock(*m_lock);
  const QString key = ExtensionKey(file->FileName());
  auto extension = FindChildLocked<NSFileTypeNode>(key, TypeKey);
  if (!extension) {
    // The extension itself serves as the icon name, for example "jpg". The same extension under
    // two categories gets two separate nodes.
    extension = MakeNode<NSFileTypeNode>(m_lock, key);
    extension->m_type = key;
    m_next.push_back(extension);
  }
  MarkPartialLocked();
  extension->AddScanFileLocked(file);
  file->setTypeNode(extension);
  extension->NotifyLocked(notices, file);
}

// ---- NSFileTimeNode ----------------------------------------------------------------

QString NSFileTimeNode::Time() const {
  std::lock_guard lock(*m_lock);
  return m_time;
}

void NSFileTimeNode::setTime(const QString& time) {
  std::lock_guard lock(*m_lock);
  m_time = time;
}

void NSFileTimeNode::AddTimeYears(const NSFileDataPtr& file) {
  FilingNotices notices;
  AddTimeYears(file, notices);
  notices.deliver();
}

void NSFileTimeNode::AddTimeYears(const NSFileDataPtr& file, FilingNotices& notices) {
  if (!file) return;
  std::lock_guard lock(*m_lock);
  QString date = NSString::TimeYYYYMMDDTimeInterval(file->FileTime());
  // Keeps the date part: "2024-03-05 10:20:30" becomes "2024-03-05". The positions used below
  // assume this yyyy-MM-dd layout.
  if (date.size() > 9) date = date.left(10);
  // Too short to hold a year: the file gets no year or day node.
  if (date.size() < 4) return;
  const QString yearKey = date.left(4);
  auto year = FindChildLocked<NSFileTimeNode>(yearKey, TimeKey);
  if (!year) {
    year = MakeNode<NSFileTimeNode>(m_lock, kIconTime);
    year->m_time = yearKey;
    m_next.push_back(year);
  }
  year->AddScanFileLocked(file);
  MarkPartialLocked();
  // "2024-03-05" is filed under year "2024" and day "03-05". With 8 or 9 characters the day part
  // is empty and the key ends in the dash, as in "03-"; with 4 to 7 the file stops at the year and
  // no time node is set on it.
  if (date.size() >= 8) {
    const QString month = date.mid(5, 2);
    const QString day = date.size() >= 10 ? date.mid(8, 2) : QString();
    year->AddTimeMonth(file, month + QLatin1Char('-') + day, notices);
  }
  year->NotifyLocked(notices, file);
}

// Despite the name, `Time` is the combined month and day key, so there is no separate month level.
void NSFileTimeNode::AddTimeMonth(const NSFileDataPtr& file, const QString& Time, FilingNotices& notices) {
  if (!file) return;
  std::lock_guard lock(*m_lock);
  auto day = FindChildLocked<NSFileTimeNode>(Time, TimeKey);
  if (!day) {
    day = MakeNode<NSFileTimeNode>(m_lock, kIconTime);
    day->m_time = Time;
    m_next.push_back(day);
  }
  MarkPartialLocked();
  day->AddScanFileLocked(file);
  file->setTimeNode(day);
  day->NotifyLocked(notices, file);
}

// ---- NSFilePathNode ----------------------------------------------------------------

QString NSFilePathNode::Path() const {
  std::lock_guard lock(*m_lock);
  return m_path;
}

void NSFilePathNode::setPath(const QString& path) {
  std::lock_guard lock(*m_lock);
  m_path = path;
}

QStringList NSFilePathNode::Components(const QString& path) {
  QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.size() > kMaxPathDepth) {
    // With 300 components the first 255 stay as they are and the remaining 45 are joined into one,
    // giving 256 in total. Files from the same deep folder still meet in one node, because their
    // joined tails are equal.
    const QString tail = parts.mid(kMaxPathDepth - 1).join(QLatin1Char('/'));
    parts = parts.mid(0, kMaxPathDepth - 1);
    parts.append(tail);
  }
  return parts;
}

void NSFilePathNode::AddPath(const NSFileDataPtr& file, const QStringList& PathArr, int32_t PathIndex) {
  FilingNotices notices;
  AddPath(file, PathArr, PathIndex, notices);
  notices.deliver();
}

void NSFilePathNode::AddPath(const NSFileDataPtr& file, const QStringList& PathArr, int32_t PathIndex,
                             FilingNotices& notices) {
  // Also guarantees that the loop below runs at least once, so reached.back() has an element.
  if (!file || PathIndex < 0 || PathIndex >= PathArr.size()) return;
  std::lock_guard lock(*m_lock);
  // One level per component, walked iteratively; the handlers go deepest first.
  std::vector<std::shared_ptr<NSFilePathNode>> reached;
  // A raw pointer is enough: each child is owned by its parent's list and by `reached`. The one
  // lock taken above covers the descendants too, as they share it.
  NSFilePathNode* parent = this;
  // On node "a" with {a, b, c} and index 1, this finds or makes b and then c. Both list the file,
  // c becomes its path node, and the notices go c, then b.
  for (int i = PathIndex; i < PathArr.size(); ++i) {
    const QString& name = PathArr[i];
    auto child = parent->FindChildLocked<NSFilePathNode>(name, PathKey);
    if (!child) {
      child = MakeNode<NSFilePathNode>(m_lock, kIconFolder);
      child->m_path = name;
      parent->m_next.push_back(child);
    }
    parent->MarkPartialLocked();
    child->AddScanFileLocked(file);
    reached.push_back(child);
    parent = child.get();
  }
  file->setPathNode(reached.back());
  for (auto it = reached.rbegin(); it != reached.rend(); ++it) (*it)->NotifyLocked(notices, file);
}

// ---- ScanResults -------------------------------------------------------------------

ScanResults::ScanResults() : m_lock(std::make_shared<ResultMutex>()) {}

void ScanResults::AddFile(const NSFileDataPtr& file, const QString& rootDir) {
  if (!file) return;
  FilingNotices notices;
  {
    // Held across the list and all three trees, so a reader holding the lock never finds the file
    // in one and still on its way to another. The fillers lock again, which needs the recursive
    // mutex.
    std::lock_guard lock(*m_lock);
    m_allScanFileList.push_back(file);
    AddTypeList(file, notices);
    AddTimeList(file, notices);
    AddPathList(file, rootDir, notices);
  }
  notices.deliver();
}

void ScanResults::AddTypeList(const NSFileDataPtr& file, FilingNotices& notices) {
  if (!file) return;
  std::lock_guard lock(*m_lock);
  NSFileTypeNodePtr root;
  // A root taken over by Adopt is found here by its name, so later files join the adopted tree
  // instead of starting a second one.
  for (const auto& node : m_typeList)
    if (node->Type() == NSFileTypeNode::kRootType) {
      root = node;
      break;
    }
  if (!root) {
    root = MakeNode<NSFileTypeNode>(m_lock, kIconAllType);
    root->setType(NSFileTypeNode::kRootType);
    m_typeList.push_back(root);
  }
  root->AddScanFile(file);
  root->AddType(file, notices);
  // Queued after AddType so that the root's handler comes last, behind the deeper nodes.
  notices.add(root->handlerAddNewFile(), file);
}

void ScanResults::AddTimeList(const NSFileDataPtr& file, FilingNotices& notices) {
  if (!file) return;
  std::lock_guard lock(*m_lock);
  NSFileTimeNodePtr root;
  for (const auto& node : m_timeList)
    if (node->Time() == NSFileTimeNode::kRootTime) {
      root = node;
      break;
    }
  if (!root) {
    root = MakeNode<NSFileTimeNode>(m_lock, kIconTime);
    root->setTime(NSFileTimeNode::kRootTime);
    m_timeList.push_back(root);
  }
  root->AddScanFile(file);
  root->AddTimeYears(file, notices);
  notices.add(root->handlerAddNewFile(), file);
}

void ScanResults::AddPathList(const NSFileDataPtr& file, const QString& rootDir, FilingNotices& notices) {
  if (!file) return;
  std::lock_guard lock(*m_lock);
  // This writes to the file itself, so the root folder stays as its path after filing.
  if (file->FilePath().isEmpty()) file->setFilePath(rootDir);
  const QStringList parts = NSFilePathNode::Components(file->FilePath());
  // A path that is empty or made of slashes has no node to go to; the file remains in the flat
  // list and can still be in the other two trees.
  if (parts.isEmpty()) return;
  NSFilePathNodePtr root =
      m_pathRoots.Find(m_pathList, parts.front(), [](const NSFilePathNode& n) { return n.Path(); });
  if (!root) {
    root = MakeNode<NSFilePathNode>(m_lock, kIconDisk);
    root->setPath(parts.front());
    m_pathList.push_back(root);
  }
  root->AddScanFile(file);
  // The first component is the root itself, so AddPath starts at index 1. With a single component
  // it would return at once without setting a path node, hence the separate case.
  if (parts.size() == 1) file->setPathNode(root);
  else root->AddPath(file, parts, 1, notices);
  notices.add(root->handlerAddNewFile(), file);
}

void ScanResults::Adopt(std::vector<NSFileDataPtr> files, std::vector<NSFileTypeNodePtr> typeList,
                        std::vector<NSFilePathNodePtr> pathList, std::vector<NSFileTimeNodePtr> timeList) {
  // The nodes change locks before they are published in the member lists, while no reader of this
  // object can reach them.
  for (const auto& node : typeList)
    if (node) node->AdoptLock(m_lock);
  for (const auto& node : pathList)
    if (node) node->AdoptLock(m_lock);
  for (const auto& node : timeList)
    if (node) node->AdoptLock(m_lock);
  // Later code dereferences entries unchecked, as VisitFiles and the root searches do, so nulls
  // must not get into the lists.
  const auto dropNull = [](auto& list) { list.erase(std::remove(list.begin(), list.end(), nullptr), list.end()); };
  // The list is taken over as it is, not copied (a record may hold millions of files).
  dropNull(files);
  // Declared before the lock guard and therefore destroyed after it: releasing a long old file
  // list does not keep readers waiting.
  std::vector<NSFileDataPtr> replaced;
  std::lock_guard lock(*m_lock);
  replaced.swap(m_allScanFileList);
  m_allScanFileList = std::move(files);
  dropNull(typeList);
  dropNull(pathList);
  dropNull(timeList);
  m_typeList = std::move(typeList);
  m_pathList = std::move(pathList);
  // The index still refers to the replaced roots; without the reset, files could be filed into
  // nodes no longer in the list.
  m_pathRoots.Reset();
  m_timeList = std::move(timeList);
}

void ScanResults::VisitFiles(size_t begin, size_t end, const std::function<void(const NSFileData&)>& visit) const {
  std::lock_guard lock(*m_lock);
  // Fixed once, before the walk. A `begin` at or past the end visits nothing.
  end = std::min(end, m_allScanFileList.size());
  for (size_t i = begin; i < end; ++i) visit(*m_allScanFileList[i]);
}

// Copies the pointers, not the files, and holds the lock for the whole copy; VisitFiles in slices
// suits long lists better.
std::vector<NSFileDataPtr> ScanResults::AllScanFileList() const {
  std::lock_guard lock(*m_lock);
  return m_allScanFileList;
}

size_t ScanResults::AllScanFileListNum() const {
  std::lock_guard lock(*m_lock);
  return m_allScanFileList.size();
}

// The list is a snapshot but the nodes are the live ones, so they go on changing as more files are
// filed.
std::vector<NSFileTypeNodePtr> ScanResults::TypeList() const {
  std::lock_guard lock(*m_lock);
  return m_typeList;
}

std::vector<NSFileTimeNodePtr> ScanResults::TimeList() const {
  std::lock_guard lock(*m_lock);
  return m_timeList;
}

std::vector<NSFilePathNodePtr> ScanResults::PathList() const {
  std::lock_guard lock(*m_lock);
  return m_pathList;
}

}  // namespace tovrel
