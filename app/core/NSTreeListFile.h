#pragma once
// A self-contained tree of found files, filed by folder path, by date or by category
// and extension, with a tri-state selection computed from a list of selected files and
// a counter of newly filed files. Items are compared by identity.
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/NSFileData.h"

namespace tovrel {

class NSTreeListFile;
using NSTreeListFilePtr = std::shared_ptr<NSTreeListFile>;

class NSTreeListFile : public std::enable_shared_from_this<NSTreeListFile> {
 public:
  using FileList = std::vector<NSFileDataPtr>;

  static NSTreeListFilePtr init();
  // A folder node named `name`.
  static NSTreeListFilePtr initHead(const QString& name);

  QString Name() const { return m_name; }
  // The node's icon and the name it was set by.
  const QImage& ico() const { return m_icoImage; }
  QString IcoName() const { return m_ico; }
  // The icon named `name`: the resource picture of that name, else the desktop icon
  // theme's picture of the file type `name` names (an extension, with or without its
  // dot), else the resource picture "其他".
  void SetIco(const QString& name);
  // That look-up in the pictures of `resourcesDir` ("<dir>/images/<name>.png"); a null
  // image when none of the three exists.
  static QImage IcoImage(const QString& name, const QString& resourcesDir);
  const FileList& ArrFile() const { return m_files; }
  const std::vector<NSTreeListFilePtr>& NextData() const { return m_down; }
  bool isNextData() const { return !m_down.empty(); }
  int64_t FileNumber() const { return static_cast<int64_t>(m_files.size()); }
  FileList AllFile() const { return m_files; }
  FileList KeyFile(const QString& key) const { return key == m_name ? m_files : FileList(); }
  FileList AllSelectFile() const { return m_selectState == 1 ? m_files : FileList(); }
  int32_t GetSelectState() const { return m_selectState; }
  void SetSelectState(int32_t state) { m_selectState = state; }
  int64_t GetTreeMode() const { return m_treeMode; }
  void SetTreeMode(int64_t mode) { m_treeMode = mode; }
  int64_t NewFileNum() const { return m_newFileNum; }
  NSTreeListFilePtr UpNode() const { return m_up.lock(); }

  void AddPathFile(const NSFileDataPtr& file, const std::optional<QString>& path, const NSTreeListFilePtr& node);
  void AddTimeFile(const NSFileDataPtr& file, const std::optional<QString>& time, const NSTreeListFilePtr& node);
  void AddTypeFile(const NSFileDataPtr& file, const std::optional<QString>& type, const NSTreeListFilePtr& node);

  void CheckAllSelect(const FileList& selected);
  void SetAllSelect(int32_t state);
  void ClearNewFileNum();

 private:
  // The child named `name` (the last match), made with `mode` and `icon` when missing.
  NSTreeListFilePtr Child(const QString& name, int64_t mode, const QString& icon);

  QString m_name;
  QString m_ico;
  QImage m_icoImage;
  FileList m_files;
  std::vector<NSTreeListFilePtr> m_down;
  std::weak_ptr<NSTreeListFile> m_up;
  int32_t m_selectState = 0;
  int64_t m_treeMode = 0;
  int64_t m_newFileNum = 0;
};

}  // namespace tovrel
