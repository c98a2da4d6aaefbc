#pragma once
// The outside-service scan back-end: runs a scan in the disk-scan service
// com.tovrel.data.Scan (one service process per scan) and polls it with a repeating
// timer on the main loop. Each poll asks for the progress, the new deep-scan and
// deleted-file record batches and the state, once the last poll has been answered; the
// answers run on the connection's reader thread, where records are filed into the list
// and the trees as the in-process back-end files them, with a refresh once per batch
// answer. A deleted or formatted
// record whose name begins with "." is listed with "·" in its place.
//
// Life of a scan: a start answers false at once when the service cannot be started
// (the facade then scans in process). The scan ends, with exactly one completion on
// the main loop, when the service reports the end (after its last batch), when the
// user stops it (at once, with no error), or when a deleted-file or formatted scan's
// service goes away or stops answering (kScanStoppedServiceLost, with what was found). A
// deep scan whose service goes away, or stops answering, is started again in a new service
// process from the last position reported, with the same range and formats, and paused
// when it was; files listed before are not listed again; after kReconnectLimit losses in a
// row without progress, or when no new service starts, it ends as kScanStoppedServiceLost.
// A service stops answering when no answer comes for the answer timeout while none is
// being handled here (filing a long batch is not its silence). Ending a service never
// waits on it (the connection's ending runs on a thread of its own).
// A scan whose items and trees, with the batch being read, would pass the memory budget
// (XpcScanOptions) keeps what it holds and ends there, as a stop does, with
// kScanStoppedMemoryFull; its position stays that of the last batch filed whole, so a
// resume finds the rest.
// setStop(false) and ClearData never complete a scan. Destroy on the main thread.
#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <json/value.h>

#include "app/core/NSScanData.h"
#include "app/core/ScanRecord.h"
#include "app/core/ScanSession.h"
#include "platform/tasks/LoopTask.h"
#include "services/scan/ScanProtocol.h"

class QTimer;

namespace tovrel {

namespace ipc {
class Connection;
}

// The client's poll interval for every scan: a scan's end and its files reach the window
// within a twentieth of a second, so a short scan through the service takes as long as
// in process. A poll that finds nothing new costs four small messages.
inline constexpr double kPollSeconds = 0.05;

struct XpcScanOptions {
  // Folder of the service executable; empty = the program's own folder.
  std::filesystem::path executableDir;
  // Poll interval in seconds; 0 = the client's own, kPollSeconds.
  double pollSeconds = 0;
  // A poll without any answer for this long counts as a lost service.
  std::chrono::milliseconds answerTimeout{std::chrono::seconds(30)};
  // Bytes the scan's items and trees, with the batch being read, may take; -1: an import's
  // budget at the start.
  int64_t memoryBudget = -1;
};

class NSXpcScanData final : public ScanSession {
 public:
  static constexpr int kReconnectLimit = 3;
  // What reading one batch takes beside the results, kept out of a memory budget of twice
  // it or more (a smaller budget keeps half of itself for it): the answer's frame, which
  // the connection holds in room of its own size, and the text decoded from it, each up to
  // a batch's bound. The frame's room is let go before the records are read; they are
  // filed one by one as each is found, with no list of them kept beside.
  static constexpr int64_t kBatchInFlight = 2 * int64_t(disk_scan::kBatchReply);
  // The largest batch read as one document when not written as the service writes it:
  // a document's values take many times its text.
  static constexpr size_t kMaxDocumentBatch = size_t(1) << 20;

  explicit NSXpcScanData(ScanEnvironment environment = ScanEnvironment::Program(), XpcScanOptions options = {});
  ~NSXpcScanData() override;
  NSXpcScanData(const NSXpcScanData&) = delete;
  NSXpcScanData& operator=(const NSXpcScanData&) = delete;

  void setHandlerScanProgress(ScanProgressHandler handler) override { m_handlers.setProgress(std::move(handler)); }
  void setHandlerScanFileInfo(ScanFileInfoHandler handler) override { m_handlers.setFileInfo(std::move(handler)); }
  void setHandlerScanRefresh(ScanRefreshHandler handler) override { m_handlers.setRefresh(std::move(handler)); }
  void setHandlerScanComplete(ScanCompleteHandler handler) override { m_handlers.setComplete(std::move(handler)); }
  // Called (main loop) when a deep scan's service cannot be started again.
  void setHandlerSwitchLocalScan(std::function<void()> handler);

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

  void setIsStop(bool flag);
  void setIsPause(bool flag);
  void setIsGenerateThumbnail(bool flag);
  void setStop(bool flag) override { setIsStop(flag); }
  void setPause(bool flag) override { setIsPause(flag); }
  void setGenerateThumbnail(bool flag) override { setIsGenerateThumbnail(flag); }
  // Position 0, flags NO, no error text; closes the connection.
  void ClearData() override;

  bool isRunning() const override { return m_running.load(); }
  bool isStop() const override { return m_isStop.load(); }
  bool isPause() const override { return m_isPause.load(); }
  bool isComplete() const override { return m_isComplete.load(); }
  bool isGenerateThumbnail() const { return m_isGenerateThumbnail.load(); }
  QString ScanErrInfo() const override;
  uint64_t StartPoint() const override { return m_startPoint.load(); }
  uint64_t EndPoint() const override { return m_endPoint.load(); }
  uint64_t OffsetPoint() const override { return m_offsetPoint.load(); }
  int64_t EScanMode() const override { return m_eScanMode.load(); }
  int64_t AllFileNum() const override { return m_allFileNum.load(); }
  std::vector<NSFileDataPtr> AllScanFileList() const override { return m_results.AllScanFileList(); }
  std::vector<NSFileTypeNodePtr> TypeList() const override { return m_results.TypeList(); }
  std::vector<NSFileTimeNodePtr> TimeList() const override { return m_results.TimeList(); }
  std::vector<NSFilePathNodePtr> PathList() const override { return m_results.PathList(); }
  ResultLockPtr ResultLock() const override { return m_results.ResultLock(); }

  // Process id of the service now serving the scan, or 0.
  int ServicePid() const;
  // How often the scan's service was started again.
  int Reconnections() const { return m_reconnections.load(); }

  // The records of a batch, one for every element of its "FileList" array, in order. Empty
  // text holds no records; text that is no such object, or one of another form than the
  // service's larger than kMaxDocumentBatch, is logged and gives none (nullopt).
  static std::optional<std::vector<NSDeepScanFileModelPtr>> ReadDeepBatch(const std::string& text);
  static std::optional<std::vector<NSDeletedFileModelPtr>> ReadDeleteBatch(const std::string& text);

 private:
  struct Job {
    int64_t mode = kEScanModeDelete;
    QString bsdName, rootDir;
    std::optional<QSet<QString>> suffixSet;
    QSet<QString> suffixFilterSet;
    bool withOther = false;
    bool international = false;
    std::string formats;  // deep scans: the format identifiers joined by ","
    int64_t readBlockSize = 0, scanBlockSize = 0;
    double pollSeconds = kPollSeconds;
  };

  bool StartVolumeScan(int64_t mode, const QString& BSDName, const QString& RootDir, const QString& Kind,
                       const QString& VolumeType, const QStringList& ScanFileType);
  Job DeepJob(const QString& BSDName, const QString& RootDir, int64_t ReadBlockSize, int64_t ScanBlockSize,
              const QStringList& ScanFileType) const;
  void ResetForStart(int64_t mode);
  // A new estimate of what the scan's results take, against its budget.
  void BeginEstimate();
  // Opens a connection to a new service process; false (logged) when it cannot start.
  bool OpenConnection();
  void CloseConnection();
  bool SendDeepScan();
  void StartTimer();
  std::shared_ptr<ipc::Connection> Current() const;
  void Poll();
  void OnLost(uint64_t generation);
  // Queues the completion once per scan.
  void Finish(const QString& error, int delayMs = 0);

  // On the reader thread.
  void ScanDeleteFileData(const NSDeletedFileModelPtr& file);
  void ScanDeepFileData(const NSDeepScanFileModelPtr& file);
  void Accept(const NSFileDataPtr& item);
  // Whether the budget has room for a file's item (its name, folder, time and the bytes of
  // text it keeps); the first file without room stops the scan.
  bool Admit(std::string_view name, std::string_view folder, std::string_view time, size_t textBytes);
  // Around the handling of one answer.
  class Answering {
   public:
    explicit Answering(NSXpcScanData& scan);
    ~Answering();
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;

   private:
    NSXpcScanData& m_scan;
  };

  // Calls `each` with every element of a batch's "FileList" array, in order, until it
  // answers false; false (logged) when the text is no such object, possibly after some calls.
  static bool ParseBatch(const std::string& text, const std::function<bool(const Json::Value&)>& each);

  bool envFlag(const std::function<bool()>& reader, bool fallback) const { return reader ? reader() : fallback; }

  ScanEnvironment m_env;
  XpcScanOptions m_options;
  ScanHandlerSet m_handlers;
  ScanResults m_results;
  Job m_job;  // written on the main thread while no connection exists

  std::atomic<bool> m_isStop{false}, m_isPause{false}, m_isComplete{false}, m_isGenerateThumbnail{false};
  std::atomic<bool> m_running{false}, m_finishQueued{false};
  // What the items and trees take (reader thread; made at a start while no connection is
  // open), and whether the scan has reached its budget.
  std::unique_ptr<scan_record::MemoryEstimate> m_estimate;
  std::atomic<bool> m_overBudget{false};
  std::atomic<uint64_t> m_startPoint{0}, m_endPoint{0}, m_offsetPoint{0};
  std::atomic<int64_t> m_eScanMode{kEScanModeDelete};
  std::atomic<int64_t> m_allFileNum{0};
  std::atomic<int> m_reconnections{0};
  // Losses in a row without progress, and the position at the last restart.
  std::atomic<int> m_lostInARow{0};
  std::atomic<uint64_t> m_restartPoint{0};

  mutable std::mutex m_mutex;  // guards the members below
  QString m_scanErrInfo;
  std::shared_ptr<ipc::Connection> m_connection;
  uint64_t m_generation = 0;
  std::function<void()> m_switchLocalScan;
  // Carved files listed so far; after a restart or a resume, found ones are skipped.
  std::unordered_set<std::string> m_deepKeys;
  bool m_skipKnownDeep = false;

  // Answers: outstanding poll messages, answers being handled now, and when the last
  // one came or was done with (m_clock ms).
  std::atomic<int> m_pendingAnswers{0};
  std::atomic<int> m_handling{0};
  std::atomic<int64_t> m_lastAnswerMs{0};
  QElapsedTimer m_clock;

  std::unique_ptr<LoopTaskReceiver> m_mainLoop;
  QTimer* m_timer = nullptr;  // child of m_mainLoop
};

}  // namespace tovrel
