#pragma once
// The in-process scan back-end: runs the file-system scanners and the deep-scan engine
// on a thread of its own, receives their reports as their delegate, wraps each accepted
// record in an NSFileData, files it into the list and the three trees and calls the
// session's handlers. Also holds the file-type category tables.
//
// One scan at a time: a start while a scan runs is refused. A scan whose items and trees
// would pass the memory budget (an import's, ScanEnvironment::memoryBudget) keeps what it
// holds and stops there, as after the user's stop, ending with kScanStoppedMemoryFull. Each accepted start ends
// with exactly one completion on the main loop (a QCoreApplication must exist): the
// engine's end, its failure text, "无法访问磁盘" for a volume kind without a scanner, or
// nil a second later for a resumed scan that had nothing left. A stop request only
// asks the engine to leave its loop; the completion then follows as for a finished scan,
// and everything found so far stays. Destroy the object on the main thread; it stops
// and joins its scan, and a completion still queued is dropped.
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/core/ScanSession.h"
#include "engine/disk/NSScanDelegate.h"
#include "engine/disk/VolumeScanner.h"
#include "platform/tasks/LoopTask.h"

namespace tovrel {

namespace scan_record {
class MemoryEstimate;
}

// The deep-scan engine as the back-end drives it (one engine per deep scan).
class DeepScanEngine {
 public:
  virtual ~DeepScanEngine() = default;
  virtual void setDelegate(NSScanDelegate* delegate) = 0;
  virtual void setIsStop(bool v) = 0;
  virtual void setIsPause(bool v) = 0;
  virtual void setIsSearching(bool v) = 0;
  virtual void setIsScanNoDelete(bool v) = 0;
  virtual void initFileSupport(const std::vector<std::string>& identifiers) = 0;
  virtual void SetScanBlockSize(int32_t size) = 0;
  virtual void SetReadBlockSize(int32_t size) = 0;
  // Runs the whole scan on the calling thread.
  virtual void DeepScan(const std::string& path, int64_t SPoint, int64_t EPoint, int64_t offset) = 0;
  // Whether the scan waits at its pause now.
  virtual bool isHeld() const { return false; }
};

enum class ScannerKind { NTFS, FAT16, FAT32, ExFAT };

// Where the session reads its settings and gets its engines; Program() is the program's
// own (Configuration, NSLanguage, NSKextManager and the engine's factories), tests
// give their own. Every member is optional: an unset reader answers its default.
struct ScanEnvironment {
  std::function<bool()> isScanNoDeleteFile;  // default YES
  std::function<bool()> isScanOtherType;     // default YES
  std::function<bool()> isXPCScan;           // default NO
  std::function<bool()> isInternational;     // default NO
  std::function<bool()> isLoadKext;          // default NO
  std::function<void()> LoadKext;            // asked before a deep scan; answer unused
  // Scanner of a file system; null when this build has none.
  std::function<std::unique_ptr<CVolumeScanner>(ScannerKind)> makeScanner;
  // A new deep-scan engine; null when this build has none.
  std::function<std::unique_ptr<DeepScanEngine>()> makeDeepEngine;
  // The outside-service back-end; unset until that client exists.
  std::function<std::unique_ptr<ScanSession>()> makeXpcBackend;
  // Bytes a scan's items and trees may take; unset: an import's budget at the start.
  std::function<int64_t()> memoryBudget;

  static ScanEnvironment Program();
  // The engine's own factories, with every setting at its default.
  static ScanEnvironment Engines();
};

// True when this build has the deep-scan engine.
bool DeepScanEngineAvailable();

class NSScanData final : public ScanSession, private NSScanDelegate {
 public:
  explicit NSScanData(ScanEnvironment environment = ScanEnvironment::Program());
  ~NSScanData() override;
  NSScanData(const NSScanData&) = delete;
  NSScanData& operator=(const NSScanData&) = delete;

  // ---- Category tables -----------------------------------------------------------
  // The dotted extensions of IMAGE, DOCUMENT, PACKAGE, AUDIO or VIDEO; empty otherwise.
  static const QStringList& CategorySuffixes(const QString& word);
  // Accepted extensions: nullopt (every file) for six or more words, else the lists of
  // the words among the five, in the words' order.
  static std::optional<QStringList> GetScanFileSuffix(const QStringList& words);
  // The lists of the five categories not among the words, in category order.
  static QStringList GetScanFileSuffixFilter(const QStringList& words);
  // Deep-scan format identifiers of the words, each once, in the order met; any word
  // other than the five counts as OTHER. FILE_TYPE_COMMON only with isScanOtherType.
  static QStringList GetDepthScanFileType(const QStringList& words, bool isScanOtherType);
  QStringList GetDepthScanFileType(const QStringList& words) const;
  // "." + the lower-cased text after the last "." of the name ("." without one).
  static QString DottedExtension(const QString& fileName);
  // Whether a deleted-file or formatted scan with these lists keeps a file.
  static bool AcceptsFileName(const QString& fileName, const std::optional<QSet<QString>>& suffix,
                              const QSet<QString>& suffixFilter, bool withOther);

  // ---- ScanSession ---------------------------------------------------------------
  void setHandlerScanProgress(ScanProgressHandler handler) override { m_handlers.setProgress(std::move(handler)); }
  void setHandlerScanFileInfo(ScanFileInfoHandler handler) override { m_handlers.setFileInfo(std::move(handler)); }
  void setHandlerScanRefresh(ScanRefreshHandler handler) override { m_handlers.setRefresh(std::move(handler)); }
  void setHandlerScanComplete(ScanCompleteHandler handler) override { m_handlers.setComplete(std::move(handler)); }

  bool DeleteScanFile(const QString& BSDName, const QString& RootDir, const QString& Kind, const QString& VolumeType,
                      const QStringList& ScanFileType) override;
  bool FormattedScanDisk(const QString& BSDName, const QString& RootDir, const QString& Kind,
                         const QString& VolumeType, const QStringList& ScanFileType) override;
  bool DeepScan(const QString& BSDName, const QString& RootDir, int64_t ReadBlockSize, int64_t ScanBlockSize,
                const QStringList& ScanFileType, uint64_t StartPoint, uint64_t EndPoint) override;
  bool InputScanFile(const QString& BSDName, const QString& RootDir, int64_t ReadBlockSize, int64_t ScanBlockSize,
                     const QStringList& ScanFileType, uint64_t ScanPoint, uint64_t StartPoint, uint64_t EndPoint,
                     std::vector<NSFileDataPtr> AllFileList, std::vector<NSFileTypeNodePtr> TypeList,
                     std::vector<NSFilePathNodePtr> PathList, std::vector<NSFileTimeNodePtr> TimeList) override;

  // Stores the flag and passes it to every scanner made so far and to the deep engine.
  void setIsStop(bool flag);
  void setIsPause(bool flag);
  void setIsGenerateThumbnail(bool flag) { m_isGenerateThumbnail.store(flag); }
  void setStop(bool flag) override { setIsStop(flag); }
  void setPause(bool flag) override { setIsPause(flag); }
  void setGenerateThumbnail(bool flag) override { setIsGenerateThumbnail(flag); }
  // Position 0; stop, pause, complete and thumbnail flags NO; no error text. Results
  // and counters stay; a scan in flight still delivers its completion.
  void ClearData() override;
  void WaitForScanThread() override;

  bool isRunning() const override { return m_running.load(); }
  bool isStop() const override { return m_isStop.load(); }
  bool isPause() const override { return m_isPause.load(); }
  bool isComplete() const override { return m_isComplete.load(); }
  bool isGenerateThumbnail() const { return m_isGenerateThumbnail.load(); }
  // Whether a deep scan waits at its pause now: it reads and reports nothing until it is
  // resumed or stopped.
  bool DeepScanHeld() const;
  bool ScanNoDelete() const { return m_scanNoDelete.load(); }
  QString ScanErrInfo() const override;
  uint64_t StartPoint() const override { return m_startPoint.load(); }
  uint64_t EndPoint() const override { return m_endPoint.load(); }
  uint64_t OffsetPoint() const override { return m_offsetPoint.load(); }
  int64_t EScanMode() const override { return m_eScanMode.load(); }
  int64_t AllFileNum() const override { return m_allFileNum.load(); }
  int64_t ReadBlockSize() const { return m_readBlockSize.load(); }
  int64_t ScanBlockSize() const { return m_scanBlockSize.load(); }
  QString ScanFilePath() const;
  QString ScanKind() const;
  QString ScanVolumeType() const;
  QString ScanRootDir() const;
  QStringList ScanFileType() const;
  std::optional<QStringList> ScanFileSuffix() const;
  QStringList ScanFileSuffixFilter() const;

  std::vector<NSFileDataPtr> AllScanFileList() const override { return m_results.AllScanFileList(); }
  std::vector<NSFileTypeNodePtr> TypeList() const override { return m_results.TypeList(); }
  std::vector<NSFileTimeNodePtr> TimeList() const override { return m_results.TimeList(); }
  std::vector<NSFilePathNodePtr> PathList() const override { return m_results.PathList(); }
  ResultLockPtr ResultLock() const override { return m_results.ResultLock(); }

  // Carved files are known by their header position and extension.
  static std::string DeepFileKey(const NSDeepScanFileModel& file);

  // Files one item into the trees (an empty path becomes ScanRootDir); the item is not
  // added to AllScanFileList. Node handlers are called after the lock is released.
  void AddTypeList(const NSFileDataPtr& file);
  void AddTimeList(const NSFileDataPtr& file);
  void AddPathList(const NSFileDataPtr& file);

 private:
  // What one scan works with, copied at its start.
  struct Job {
    int64_t mode = kEScanModeDelete;
    QString bsdName, rootDir, kind, volumeType;
    QStringList words;
    std::optional<QStringList> suffix;
    QStringList suffixFilter;
    std::optional<QSet<QString>> suffixSet;
    QSet<QString> suffixFilterSet;
    bool withOther = false;
    bool international = false;
    bool scanOtherType = true;
  };

  // NSScanDelegate, on the scan thread.
  void ScanDeleteFileData(NSDeletedFileModelPtr file) override;
  void ScanDeepFileData(NSDeepScanFileModelPtr file) override;
  void ScanProgress(uint64_t current, uint64_t ScanEndPoint, const std::optional<std::string>& ScanPath) override;
  void ScanComplete() override;
  void ScanFailure(const std::optional<std::string>& message) override;

  bool StartVolumeScan(int64_t mode, const QString& BSDName, const QString& RootDir, const QString& Kind,
                       const QString& VolumeType, const QStringList& ScanFileType);
  // Deep and resumed scans: stores the job and the range and resets the flags for it;
  // then makes the new engine and starts the scan thread.
  Job PrepareDeepStart(const QString& BSDName, const QString& RootDir, int64_t ReadBlockSize, int64_t ScanBlockSize,
                       const QStringList& ScanFileType, uint64_t StartPoint, uint64_t EndPoint);
  void LaunchDeepScan(Job job);
  void VolumeScanThread();
  void DeepScanThread();
  // On the scan thread: keys the adopted files a resumed scan may find again.
  void KeyResumedFiles();
  CVolumeScanner* ScannerFor(const QString& kind, const QString& volumeType);
  void Accept(const NSFileDataPtr& item);
  // A new estimate of what the scan's results take, against its budget; before the scan
  // thread starts.
  void BeginEstimate();
  // On the scan thread: whether the budget has room for a file's item (its name, folder,
  // time and the bytes of text it keeps); the first file without room stops the scan.
  bool Admit(std::string_view name, std::string_view folder, std::string_view time, size_t textBytes);
  // Ends the scan thread's run: records a missing end report and queues the completion.
  void FinishRun();
  void QueueCompletion(int delayMs, const QString& error);
  void DeliverCompletion(const QString& error);
  void ResetForStart(int64_t mode);
  bool envFlag(const std::function<bool()>& reader, bool fallback) const { return reader ? reader() : fallback; }


  ScanEnvironment m_env;
  ScanHandlerSet m_handlers;
  ScanResults m_results;

  std::atomic<bool> m_isStop{false};
  std::atomic<bool> m_isPause{false};
  std::atomic<bool> m_isComplete{false};
  std::atomic<bool> m_isGenerateThumbnail{false};
  std::atomic<bool> m_scanNoDelete{false};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_reported{false};
  // What the items and trees take (the scan thread's; made before it starts), and whether
  // the scan has reached its budget.
  std::unique_ptr<scan_record::MemoryEstimate> m_estimate;
  std::atomic<bool> m_overBudget{false};
  // m_offsetPoint: the position reached, relative to m_startPoint (a deep scan's
  // progress); m_engineOffset: where the engine started.
  std::atomic<uint64_t> m_startPoint{0}, m_endPoint{0}, m_offsetPoint{0}, m_engineOffset{0};
  std::atomic<int64_t> m_eScanMode{kEScanModeDelete};
  std::atomic<int64_t> m_allFileNum{0};
  std::atomic<int64_t> m_readBlockSize{0}, m_scanBlockSize{0};

  // Guards the job, the error text, the scanners and the deep engine.
  mutable std::mutex m_mutex;
  Job m_job;
  // Carved files a resumed scan already holds; it skips them when found again.
  std::unordered_set<std::string> m_knownDeepFiles;
  // A resumed scan's first files to key (m_knownDeepFiles) from this position on.
  size_t m_resumeKeyCount = 0;
  uint64_t m_resumeKeyFrom = 0;
  // The running scan's copy: written only while no scan thread exists, then read by it.
  Job m_runJob;
  QString m_scanErrInfo;
  std::unique_ptr<CVolumeScanner> m_ntfsScan, m_fat16Scan, m_fat32Scan, m_exfatScan;
  std::unique_ptr<DeepScanEngine> m_deepScan;

  std::thread m_scanThread;
  // Scan threads that have not left their body yet (a start from a completion run on
  // the scan thread itself overlaps the old one's last steps).
  std::mutex m_threadMutex;
  std::condition_variable m_threadLeft;
  int m_threadsInside = 0;
  void RunScanThread(void (NSScanData::*body)());
  // Receives the completions on the main loop; a completion still queued when the
  // session is dropped goes with it.
  std::unique_ptr<LoopTaskReceiver> m_mainLoop;
};

}  // namespace tovrel
