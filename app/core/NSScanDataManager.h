#pragma once
// The scan session: the one object through which the scan-result view starts a scan
// and reads its progress, found files and trees. For each start it chooses the
// back-end: the outside disk-scan service when the setting isXPCScan is on, the
// block-reader helper is not loaded and that client exists and accepts the start;
// otherwise the in-process NSScanData, made on first use and kept. The back-end's
// handlers relay to the session's own, looked up at each call, so the owner may set
// them at any time. See ScanSession.h for threads and the completion rule.
//
// The back-ends are made and replaced on the main thread while other threads query
// the session: queries take a reference to the back-end under a small lock and call it
// without the lock. A replaced outside-service back-end is kept until no query holds
// it any more, so it is always destroyed on the main thread.
#include <memory>
#include <mutex>
#include <vector>

#include "app/core/NSScanData.h"
#include "app/core/ScanSession.h"

namespace tovrel {

class NSScanDataManager final : public ScanSession {
 public:
  explicit NSScanDataManager(ScanEnvironment environment = ScanEnvironment::Program());
  ~NSScanDataManager() override;
  NSScanDataManager(const NSScanDataManager&) = delete;
  NSScanDataManager& operator=(const NSScanDataManager&) = delete;

  void setHandlerScanProgress(ScanProgressHandler handler) override { m_handlers.setProgress(std::move(handler)); }
  void setHandlerScanFileInfo(ScanFileInfoHandler handler) override { m_handlers.setFileInfo(std::move(handler)); }
  void setHandlerScanRefresh(ScanRefreshHandler handler) override { m_handlers.setRefresh(std::move(handler)); }
  void setHandlerScanComplete(ScanCompleteHandler handler) override { m_handlers.setComplete(std::move(handler)); }
  ScanProgressHandler handlerScanProgress() const { return m_handlers.progress(); }
  ScanFileInfoHandler handlerScanFileInfo() const { return m_handlers.fileInfo(); }
  ScanRefreshHandler handlerScanRefresh() const { return m_handlers.refresh(); }
  ScanCompleteHandler handlerScanComplete() const { return m_handlers.complete(); }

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

  // To each back-end that exists, the outside service first.
  void setStop(bool flag) override;
  void setPause(bool flag) override;
  void setGenerateThumbnail(bool flag) override;
  void ClearData() override;
  void WaitForScanThread() override;

  // Queries read the outside-service back-end when one is installed, else the
  // in-process one; with neither, the flags answer YES, the rest empty or 0.
  bool isRunning() const override;
  bool isStop() const override;
  bool isPause() const override;
  bool isComplete() const override;
  QString ScanErrInfo() const override;
  uint64_t StartPoint() const override;
  uint64_t EndPoint() const override;
  uint64_t OffsetPoint() const override;
  int64_t EScanMode() const override;
  int64_t AllFileNum() const override;
  std::vector<NSFileDataPtr> AllScanFileList() const override;
  std::vector<NSFileTypeNodePtr> TypeList() const override;
  std::vector<NSFileTimeNodePtr> TimeList() const override;
  std::vector<NSFilePathNodePtr> PathList() const override;
  ResultLockPtr ResultLock() const override;

  // The in-process back-end, made on first use.
  NSScanData* ScanData();
  // The outside-service back-end, or null.
  ScanSession* XpcScanData() const;
  // Replaces the outside-service back-end by a new one with relaying handlers; null
  // when this build has no such client.
  ScanSession* InstallationXPCScanData();
  // Clears the outside-service back-end's handlers and drops it.
  void UninstallationXPCScanData();

 private:
  void InstallRelays(ScanSession& backend);
  // The back-end queries read, or null; held by the caller for the query.
  std::shared_ptr<const ScanSession> QueryBackend() const;
  std::shared_ptr<ScanSession> Xpc() const;
  std::shared_ptr<NSScanData> InProcess() const;
  // Drops the retired back-ends that no query holds any more.
  void PruneRetired();
  // Runs `start` on the outside service when it is chosen and accepts, else in process.
  template <class Start>
  bool Choose(Start start);

  ScanEnvironment m_env;
  // Declared before the back-ends: their relays call these until they are gone.
  ScanHandlerSet m_handlers;
  // Guards the two back-end references (not the back-ends).
  mutable std::mutex m_backendMutex;
  std::shared_ptr<ScanSession> m_xpcScanData;
  std::shared_ptr<NSScanData> m_scanData;
  // Replaced outside-service back-ends still held by a query; main thread only.
  std::vector<std::shared_ptr<ScanSession>> m_retired;
};

}  // namespace tovrel
