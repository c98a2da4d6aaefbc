#pragma once
// What the scan-session facade and its two back-ends (in process, outside service)
// share: the four handler blocks, the four starts, the flags and the queries.
//
// Threads. Starts, flags and ClearData come from the main thread. The progress,
// per-file and refresh handlers run on the thread that produced the report (the scan
// thread in process) with no lock held; the completion handler runs on the main loop,
// exactly once per accepted start. A start while a scan runs (from the start until its
// completion has been delivered) is refused and answers false. Queries may come from
// any thread; lists are snapshots (see NSTreeListNode.h for the result lock).
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/core/NSFileData.h"
#include "app/core/NSTreeListNode.h"

namespace tovrel {

// The session's scan modes (not the items' ScanMode numbers).
enum EScanMode : int64_t { kEScanModeDelete = 0, kEScanModeDeep = 1, kEScanModeFormatted = 2 };

// The six category words.
namespace scan_category {
inline const QString IMAGE = QStringLiteral("IMAGE");
inline const QString DOCUMENT = QStringLiteral("DOCUMENT");
inline const QString PACKAGE = QStringLiteral("PACKAGE");
inline const QString AUDIO = QStringLiteral("AUDIO");
inline const QString VIDEO = QStringLiteral("VIDEO");
inline const QString OTHER = QStringLiteral("OTHER");
}  // namespace scan_category

// The completion text of a scan stopped because its results reached the memory budget
// (the import's, ImportMemoryBudget): what it found stays, as after a stop.
inline constexpr const char* kScanStoppedMemoryFull = "扫描已停止：结果已达内存上限";
// The completion text of a scan whose service stopped answering or went away and was not
// brought back: what it found before stays, as after a stop.
inline constexpr const char* kScanStoppedServiceLost = "扫描已停止：扫描服务无应答";

// percent = current ÷ total × 100 (0 when total is 0), maximum always 100.
using ScanProgressHandler = std::function<void(float percent, float maximum, uint64_t current, uint64_t total)>;
using ScanFileInfoHandler = std::function<void(const NSFileDataPtr& file)>;
using ScanRefreshHandler = std::function<void()>;
// Null text on success (or after a stop), else the failure text.
using ScanCompleteHandler = std::function<void(const QString& error)>;

// The four handlers of one object, settable from the main thread while another thread
// reads them; each call works on a copy taken under a small lock.
class ScanHandlerSet {
 public:
  void setProgress(ScanProgressHandler h) { set(m_progress, std::move(h)); }
  void setFileInfo(ScanFileInfoHandler h) { set(m_fileInfo, std::move(h)); }
  void setRefresh(ScanRefreshHandler h) { set(m_refresh, std::move(h)); }
  void setComplete(ScanCompleteHandler h) { set(m_complete, std::move(h)); }
  ScanProgressHandler progress() const { return get(m_progress); }
  ScanFileInfoHandler fileInfo() const { return get(m_fileInfo); }
  ScanRefreshHandler refresh() const { return get(m_refresh); }
  ScanCompleteHandler complete() const { return get(m_complete); }

 private:
  template <class T>
  void set(T& slot, T value) {
    std::lock_guard lock(m_mutex);
    slot = std::move(value);
  }
  template <class T>
  T get(const T& slot) const {
    std::lock_guard lock(m_mutex);
    return slot;
  }
  mutable std::mutex m_mutex;
  ScanProgressHandler m_progress;
  ScanFileInfoHandler m_fileInfo;
  ScanRefreshHandler m_refresh;
  ScanCompleteHandler m_complete;
};

class ScanSession {
 public:
  virtual ~ScanSession() = default;

  virtual void setHandlerScanProgress(ScanProgressHandler handler) = 0;
  virtual void setHandlerScanFileInfo(ScanFileInfoHandler handler) = 0;
  virtual void setHandlerScanRefresh(ScanRefreshHandler handler) = 0;
  virtual void setHandlerScanComplete(ScanCompleteHandler handler) = 0;

  // Starts; true when the scan was started (its completion will come), false when it
  // was refused (a scan still runs) or, for the outside service, not sent.
  virtual bool DeleteScanFile(const QString& BSDName, const QString& RootDir, const QString& Kind,
                              const QString& VolumeType, const QStringList& ScanFileType) = 0;
  virtual bool FormattedScanDisk(const QString& BSDName, const QString& RootDir, const QString& Kind,
                                 const QString& VolumeType, const QStringList& ScanFileType) = 0;
  virtual bool DeepScan(const QString& BSDName, const QString& RootDir, int64_t ReadBlockSize, int64_t ScanBlockSize,
                        const QStringList& ScanFileType, uint64_t StartPoint, uint64_t EndPoint) = 0;
  virtual bool InputScanFile(const QString& BSDName, const QString& RootDir, int64_t ReadBlockSize,
                             int64_t ScanBlockSize, const QStringList& ScanFileType, uint64_t ScanPoint,
                             uint64_t StartPoint, uint64_t EndPoint, std::vector<NSFileDataPtr> AllFileList,
                             std::vector<NSFileTypeNodePtr> TypeList, std::vector<NSFilePathNodePtr> PathList,
                             std::vector<NSFileTimeNodePtr> TimeList) = 0;

  // A stop is a request: the scan ends through its completion, never through this call.
  virtual void setStop(bool flag) = 0;
  virtual void setPause(bool flag) = 0;
  virtual void setGenerateThumbnail(bool flag) = 0;
  virtual void ClearData() = 0;
  // Blocks until no thread of the session's own scans any more (a stopped scan may
  // still sit in a read of a failing disk). Not on a scan thread. Default: no threads.
  virtual void WaitForScanThread() {}

  // True from an accepted start until its completion has been delivered.
  virtual bool isRunning() const = 0;
  virtual bool isStop() const = 0;
  virtual bool isPause() const = 0;
  virtual bool isComplete() const = 0;
  virtual QString ScanErrInfo() const = 0;  // null when none
  virtual uint64_t StartPoint() const = 0;
  virtual uint64_t EndPoint() const = 0;
  virtual uint64_t OffsetPoint() const = 0;
  virtual int64_t EScanMode() const = 0;
  virtual int64_t AllFileNum() const = 0;

  // Snapshots of the results; empty when there are none.
  virtual std::vector<NSFileDataPtr> AllScanFileList() const = 0;
  virtual std::vector<NSFileTypeNodePtr> TypeList() const = 0;
  virtual std::vector<NSFileTimeNodePtr> TimeList() const = 0;
  virtual std::vector<NSFilePathNodePtr> PathList() const = 0;
  // The lock of the lists and trees (null when there are none), for readers that
  // need several reads to agree.
  virtual ResultLockPtr ResultLock() const = 0;
};

// Stops the session's scan, cuts its reports off, clears its results and drops it.
// A session whose scan still runs is handed over: a worker waits for its scan thread
// (a read of a failing disk can block for long) and the main loop then destroys it, so
// the caller's thread never waits. Nothing happens to an empty pointer.
void StopAndDropSession(std::unique_ptr<ScanSession>& session);

}  // namespace tovrel
