#pragma once
// One file a scan found: wraps exactly one engine record (a deleted-file record or a
// carved record) and adds what the interface needs — a display name, the folder path
// it is filed under, a time in milliseconds, the kind of scan that found it, the
// thumbnail state and links to the tree nodes that hold it.
//
// Items are shared (the session's list, every node on their three tree paths and the
// result-list model hold the same object). The records, ScanMode and FileTime never
// change after creation; the remaining fields are guarded by the item's own small lock,
// which is a leaf lock: nothing is called while it is held.
#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/disk/NSDeepScanFileModel.h"
#include "engine/disk/NSDeletedFileModel.h"

namespace tovrel {

class NSFileData;
class NSFileTypeNode;
class NSFilePathNode;
class NSFileTimeNode;
using NSFileDataPtr = std::shared_ptr<NSFileData>;

class NSFileData {
 public:
  // How the file was found (the item's own numbers, not the session's scan modes).
  enum : int32_t { kScanModeDeleted = 1, kScanModeFormatted = 2, kScanModeDeep = 6 };

  // Thumbnail or preview text arrived (image or text may be null); any thread.
  using ThumbHandler = std::function<void(const NSFileDataPtr& file, const QImage& image, const QString& text)>;

  // What the items keep of preview texts, all together (UTF-16 bytes): past it the
  // oldest texts kept are dropped, and their files ask for them again when shown.
  static constexpr size_t kMaxKeptPreviewText = size_t(32) << 20;

  NSFileData() = default;
  ~NSFileData();
  NSFileData(const NSFileData&) = delete;
  NSFileData& operator=(const NSFileData&) = delete;

  // A deleted-file scan's item (ScanMode 1) and a formatted scan's (ScanMode 2); the
  // time comes from WriteTime ("yyyy-MM-dd HH:mm:ss", local time), or is now when
  // that does not parse; FilePath is FolderPath of the record's Path. A null record
  // gives null.
  static NSFileDataPtr CreateDelete(const NSDeletedFileModelPtr& record);
  static NSFileDataPtr CreateForm(const NSDeletedFileModelPtr& record);
  // A carved item (ScanMode 6), filed under `FilePath`, timed now, still unnamed.
  static NSFileDataPtr CreateDeep(const NSDeepScanFileModelPtr& record, const QString& FilePath);

  // Now, in milliseconds since 1970 (fraction kept).
  static double TimeIntervalStamp();
  // WriteTime text in local time → milliseconds since 1970; nullopt when it does not parse.
  static std::optional<double> ParseWriteTime(const QString& text);
  // A record's folder text with every backslash turned into "/" (the NTFS scanner
  // writes A\B\ for the folder A/B; Windows file names hold neither separator) and
  // each run of "/" made one.
  static QString FolderPath(const QString& enginePath);
  // The path of carved files of an extension: "/所有路径/<ext>", or "/All Files/<ext>"
  // in the international edition.
  static QString DeepFilePath(const QString& extname, bool international);

  // Size of the wrapped record; 0 without one.
  uint64_t FileSize() const;

  const NSDeletedFileModelPtr& DeletedFile() const { return m_deletedFile; }
  const NSDeepScanFileModelPtr& DeepScanFile() const { return m_deepScanFile; }
  int32_t ScanMode() const { return m_scanMode; }
  double FileTime() const { return m_fileTime; }

  bool isDamaged() const { return m_isDamaged.load(); }
  void setIsDamaged(bool v) { m_isDamaged.store(v); }
  // Unique among the items of this process, in order of creation (from 1), so that a
  // set of items can be a bit per number.
  uint64_t Serial() const { return m_serial; }
  bool isSelect() const { return m_isSelect.load(); }
  void setIsSelect(bool v) { m_isSelect.store(v); }

  QString FileName() const;
  void setFileName(const QString& v);
  QString FilePath() const;
  void setFilePath(const QString& v);
  // Null while no preview text was delivered, or after it was dropped for newer ones
  // (kMaxKeptPreviewText).
  QString PreviewText() const;
  void setPreviewText(const QString& v);
  // The UTF-16 bytes of the preview texts all items keep now.
  static size_t KeptPreviewTextBytes();
  // Tests only: called, under the lock of the kept texts, with an item whose text was
  // just dropped for newer ones, once the drop no longer touches the item.
  static inline void (*s_textDroppedHook)(NSFileData* file) = nullptr;
  ThumbHandler handlerLoadThumbImage() const;
  void setHandlerLoadThumbImage(ThumbHandler handler);

  // Leaf nodes of the three trees; set by the trees while filing. The links do not
  // own the nodes (the nodes own the items), so dropping the trees frees both.
  std::shared_ptr<NSFileTypeNode> TypeNode() const;
  std::shared_ptr<NSFilePathNode> PathNode() const;
  std::shared_ptr<NSFileTimeNode> TimeNode() const;
  void setTypeNode(const std::shared_ptr<NSFileTypeNode>& node);
  void setPathNode(const std::shared_ptr<NSFilePathNode>& node);
  void setTimeNode(const std::shared_ptr<NSFileTimeNode>& node);

 private:
  static NSFileDataPtr CreateFromDeleted(const NSDeletedFileModelPtr& record, int32_t mode);
  static uint64_t NextSerial() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  std::atomic<bool> m_isDamaged{false};
  std::atomic<bool> m_isSelect{false};
  // The item's text is counted among the kept ones (changed under their lock).
  std::atomic<bool> m_textKept{false};
  int32_t m_scanMode = 0;
  const uint64_t m_serial = NextSerial();
  NSDeletedFileModelPtr m_deletedFile;
  NSDeepScanFileModelPtr m_deepScanFile;
  double m_fileTime = 0;

  mutable std::mutex m_lock;
  ThumbHandler m_handlerLoadThumbImage;
  QString m_fileName;
  QString m_filePath;
  QString m_previewText;
  std::weak_ptr<NSFileTypeNode> m_typeNode;
  std::weak_ptr<NSFilePathNode> m_pathNode;
  std::weak_ptr<NSFileTimeNode> m_timeNode;
};

}  // namespace tovrel
