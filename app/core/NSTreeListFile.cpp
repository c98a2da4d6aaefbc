/*
 * Builds and marks the trees that show found files by path, time or type. Each Add method takes
 * one file and a text, finds or makes the child for the first part of that text, and hands the
 * file down with the rest until nothing is left. Path and type nodes keep each file that passes
 * through them, while time nodes keep it only at the end of the descent. CheckAllSelect then
 * derives the tick states from those file lists and the children. Nodes must be owned by a
 * shared_ptr, as init makes them, because the descent uses shared_from_this.
 */
#include "app/core/NSTreeListFile.h"

#include <QFile>
#include <QIcon>
#include <QMimeDatabase>

#include <algorithm>
#include <set>

#include "app/core/AppLog.h"
#include "app/core/NSLanguage.h"

namespace tovrel {

namespace {

const QString kFolderIcon = QStringLiteral("v6_treepath_folder");

// Head (first non-empty component) and rest (the following components, none when empty).
std::pair<QString, std::optional<QString>> Split(const QString& text) {
  // "/Users/a/b" gives "Users" and "a/b", while "Users" alone gives no rest. A trailing slash, as
  // in "Users/", gives an empty rest instead, so callers test for both.
  const QStringList parts = text.split(QLatin1Char('/'));
  int i = 0;
  while (i < parts.size() && parts[i].isEmpty()) ++i;
  if (i >= parts.size()) return {QString(), std::nullopt};
  const QString head = parts[i];
  if (i + 1 >= parts.size()) return {head, std::nullopt};
  return {head, parts.mid(i + 1).join(QLatin1Char('/'))};
}

// Compares with the names in the current language, since type nodes are named by their translated
// text. Other names, such as file extensions, share rank 5: they come last and, the sort being
// stable, keep their order of arrival.
int CategoryRank(const QString& name) {
  static const char* kOrder[] = {"图片", "文档", "视频", "音频", "压缩包"};
  for (int i = 0; i < 5; ++i)
    if (name == NSLanguage::shareInstance()->Localized(QString::fromUtf8(kOrder[i]))) return i;
  return 5;
}

// A stable order that moves a node only before one that ranks strictly higher.
template <class Key>
void SortBy(std::vector<NSTreeListFilePtr>& nodes, Key key) {
  std::stable_sort(nodes.begin(), nodes.end(), [&](const NSTreeListFilePtr& a, const NSTreeListFilePtr& b) { return key(a) < key(b); });
}

}  // namespace

NSTreeListFilePtr NSTreeListFile::init() { return std::make_shared<NSTreeListFile>(); }

NSTreeListFilePtr NSTreeListFile::initHead(const QString& name) {
  auto node = init();
  node->SetIco(kFolderIcon);
  node->m_name = name;
  return node;
}

QImage NSTreeListFile::IcoImage(const QString& name, const QString& resourcesDir) {
  const auto resource = [&resourcesDir](const QString& picture) {
    // A name is one file name in the pictures folder, never a path.
    if (picture.isEmpty() || picture.contains(QLatin1Char('/')) || picture == u"." || picture == u"..") return QImage();
    return OwnPicture(resourcesDir + QStringLiteral("/images/") + picture + QStringLiteral(".png"), "png");
  };
  // Tries the program's own picture first, then the desktop theme's icon for the file type, and
  // last the general picture.
  QImage image = resource(name);
  if (!image.isNull()) return image;
  if (!name.isEmpty() && !name.contains(QLatin1Char('/'))) {
    // The type is looked up by file name alone, so a made-up one will do: "jpg" becomes "x.jpg"
    // and ".jpg" also becomes "x.jpg".
    const QString file = name.startsWith(QLatin1Char('.')) ? QStringLiteral("x") + name : QStringLiteral("x.") + name;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension);
    if (!type.isDefault()) {
      const QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
      if (!icon.isNull()) image = icon.pixmap(QSize(32, 32)).toImage();
      if (!image.isNull()) return image;
    }
  }
  return resource(QStringLiteral("其他"));
}

void NSTreeListFile::SetIco(const QString& name) {
  m_ico = name;
  m_icoImage = IcoImage(name, ResourcesDirectory());
}

NSTreeListFilePtr NSTreeListFile::Child(const QString& name, int64_t mode, const QString& icon) {
  // Searches from the newest end. A child found by name is returned as it is, and `mode` and
  // `icon` apply only to a new one.
  for (auto it = m_down.rbegin(); it != m_down.rend(); ++it)
    if ((*it)->m_name == name) return *it;
  auto child = initHead(name);
  child->SetTreeMode(mode);
  child->SetIco(icon);
  m_down.push_back(child);
  return child;
}

void NSTreeListFile::AddPathFile(const NSFileDataPtr& file, const std::optional<QString>& path, const NSTreeListFilePtr& node) {
  m_up = node;
  // Stored before the end test, so a folder lists the files of its subfolders too: a file with
  // path "a/b" is kept by this node, by "a" and by "b".
  m_files.push_back(file);
  if (!path || path->isEmpty() || *path == QLatin1String("/")) return;
  const auto [head, rest] = Split(*path);
  Child(head, 1, kFolderIcon)->AddPathFile(file, rest, shared_from_this());
}

void NSTreeListFile::AddTimeFile(const NSFileDataPtr& file, const std::optional<QString>& time, const NSTreeListFilePtr& node) {
  m_up = node;
  if (!time || time->isEmpty()) {
    m_files.push_back(file);
    return;
  }
  QString date;
  for (QChar c : *time) {
    // Only the date counts, and its slashes become dashes so that Split does not make a level of
    // each part: "2024/03/05 10:20" gives the single child "2024-03-05".
    if (c == QLatin1Char(' ')) break;
    date += c == QLatin1Char('/') ? QLatin1Char('-') : c;
  }
  const auto [head, rest] = Split(date);
  Child(head, 2, kFolderIcon)->AddTimeFile(file, rest, shared_from_this());
  // Orders days from oldest to newest by number, "2024-03-05" counting as 20240305. A name that is
  // not a number counts as 0 and comes first.
  SortBy(m_down, [](const NSTreeListFilePtr& n) { return QString(n->m_name).remove(QLatin1Char('-')).toLongLong(); });
}

void NSTreeListFile::AddTypeFile(const NSFileDataPtr& file, const std::optional<QString>& type, const NSTreeListFilePtr& node) {
  m_up = node;
  m_files.push_back(file);
  ++m_newFileNum;
  const QString key = type.value_or(QString());
  const QString display = NSLanguage::shareInstance()->Localized(key);
  if (key.isEmpty()) return;
  // The child is named by the translated text, but its icon is looked up by the untranslated key.
  NSTreeListFilePtr child = Child(display, 0, key);
  const QString name = file ? file->FileName() : QString();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot >= 0 && dot + 1 < name.size() ? name.mid(dot + 1).toLower() : QStringLiteral("unknown");
  // The category's child is handed the extension and makes a child for it; that one's name equals
  // the extension, so it gets no type and the descent ends. "a.JPG" under "图片" thus passes through
  // the category to "jpg".
  child->AddTypeFile(file, display == ext ? std::nullopt : std::optional<QString>(ext), shared_from_this());
  SortBy(m_down, [](const NSTreeListFilePtr& n) { return CategoryRank(n->m_name); });
}

void NSTreeListFile::CheckAllSelect(const FileList& selected) {
  // Own state from the node's files: nullopt when undecided.
  std::optional<int32_t> own;
  if (!selected.empty() && !m_files.empty()) {
    const std::set<const NSFileData*> chosen = [&] {
      std::set<const NSFileData*> s;
      // Files are matched by object, not by content, so the selection must hold the same objects
      // as the tree.
      for (const auto& f : selected) s.insert(f.get());
      return s;
    }();
    const auto rest = std::count_if(m_files.begin(), m_files.end(), [&](const NSFileDataPtr& f) { return !chosen.count(f.get()); });
    // 1 means all files chosen, 0 none and -1 some: with two of three chosen, `rest` is 1 and the
    // state is -1.
    own = rest == 0 ? 1 : rest == static_cast<long>(m_files.size()) ? 0 : -1;
  }
  if (m_down.empty()) {
    m_selectState = own.value_or(0);
    return;
  }
  bool any = false, all = true;
  for (const auto& child : m_down) {
    // Children are settled first because this node's state is read from theirs.
    child->CheckAllSelect(selected);
    any = any || child->m_selectState != 0;
    all = all && child->m_selectState == 1;
  }
  // Without a verdict of its own, or with all its files chosen, the node follows its children.
  // Otherwise it can only be partly or not selected, and one marked child is enough for partly.
  if (!own || *own == 1)
    m_selectState = all ? 1 : any ? -1 : 0;
  else
    m_selectState = (*own == -1 || any) ? -1 : 0;
}

void NSTreeListFile::SetAllSelect(int32_t state) {
  m_selectState = state;
  for (const auto& child : m_down) child->SetAllSelect(state);
}

void NSTreeListFile::ClearNewFileNum() {
  m_newFileNum = 0;
  for (const auto& child : m_down) child->ClearNewFileNum();
}

}  // namespace tovrel
