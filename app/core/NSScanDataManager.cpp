/*
 * Routes each scan start to one of two back-ends, an outside-service one or the in-process
 * NSScanData, and presents them as a single session. Starts go through Choose, which tries the
 * outside back-end first when the settings ask for it and falls back to the in-process one. Relays
 * pass the back-end's reports on to the session's own handlers. Control calls go to both
 * back-ends, while most queries go to the one QueryBackend picks. m_backendMutex guards the two
 * back-end pointers; controls and queries copy a shared pointer under it and make their call after
 * releasing it.
 */
#include "app/core/NSScanDataManager.h"

namespace tovrel {

NSScanDataManager::NSScanDataManager(ScanEnvironment environment) : m_env(std::move(environment)) {}

NSScanDataManager::~NSScanDataManager() {
  // The back-ends stop and join their scans before the relayed handlers go away; no
  // lock is held meanwhile, as their last reports may still query the session.
  UninstallationXPCScanData();
  std::shared_ptr<NSScanData> scanData;
  {
    std::lock_guard lock(m_backendMutex);
    scanData = std::move(m_scanData);
  }
  // Both members are already empty here, so a report that queries the session during the join gets
  // the answers for no back-end instead of an object being destroyed.
  scanData.reset();
  m_retired.clear();
}

// Each relay looks its handler up when the report arrives, so a handler set or replaced after
// installation still takes effect, and an unset one is skipped.
void NSScanDataManager::InstallRelays(ScanSession& backend) {
  // The facade owns its back-ends and outlives them, so the relays may hold it plainly.
  backend.setHandlerScanProgress([this](float percent, float maximum, uint64_t current, uint64_t total) {
    if (auto h = m_handlers.progress()) h(percent, maximum, current, total);
  });
  backend.setHandlerScanFileInfo([this](const NSFileDataPtr& file) {
    if (auto h = m_handlers.fileInfo()) h(file);
  });
  backend.setHandlerScanRefresh([this] {
    if (auto h = m_handlers.refresh()) h();
  });
  backend.setHandlerScanComplete([this](const QString& error) {
    if (auto h = m_handlers.complete()) h(error);
  });
}

// Creation happens under the lock, so two callers can't each make a back-end, and the relays are
// in place before the pointer is published.
NSScanData* NSScanDataManager::ScanData() {
  std::lock_guard lock(m_backendMutex);
  if (!m_scanData) {
    // Made once and kept for the facade's life, so the plain pointer stays valid.
    auto made = std::make_shared<NSScanData>(m_env);
    InstallRelays(*made);
    m_scanData = std::move(made);
  }
  return m_scanData.get();
}

// The plain pointer doesn't keep the back-end alive: a later uninstallation, which a new start can
// trigger, may destroy it. Xpc() gives a copy that holds it.
ScanSession* NSScanDataManager::XpcScanData() const {
  std::lock_guard lock(m_backendMutex);
  return m_xpcScanData.get();
}

std::shared_ptr<ScanSession> NSScanDataManager::Xpc() const {
  std::lock_guard lock(m_backendMutex);
  return m_xpcScanData;
}

std::shared_ptr<NSScanData> NSScanDataManager::InProcess() const {
  std::lock_guard lock(m_backendMutex);
  return m_scanData;
}

// Returns null, with no outside back-end installed, when there is no factory or it makes nothing.
// The factory runs without the lock, which is taken only to publish the finished back-end.
ScanSession* NSScanDataManager::InstallationXPCScanData() {
  UninstallationXPCScanData();
  if (!m_env.makeXpcBackend) return nullptr;
  std::shared_ptr<ScanSession> backend = m_env.makeXpcBackend();
  if (!backend) return nullptr;
  InstallRelays(*backend);
  std::lock_guard lock(m_backendMutex);
  m_xpcScanData = backend;
  return backend.get();
}

void NSScanDataManager::UninstallationXPCScanData() {
  std::shared_ptr<ScanSession> old;
  {
    std::lock_guard lock(m_backendMutex);
    old = std::move(m_xpcScanData);
  }
  if (old) {
    // A retired back-end can live on while a query holds it; clearing its relays cuts it off from
    // the session's handlers.
    old->setHandlerScanProgress(nullptr);
    old->setHandlerScanFileInfo(nullptr);
    old->setHandlerScanRefresh(nullptr);
    old->setHandlerScanComplete(nullptr);
    // Parked rather than released, because a query on another thread may hold a copy and would
    // otherwise destroy the back-end there when it lets go. m_retired has no lock of its own.
    m_retired.push_back(std::move(old));
  }
  PruneRetired();
}

void NSScanDataManager::PruneRetired() {
  // A retired back-end is no longer published, so a count of one means no query holds
  // it and none can take it again: it is destroyed here, on the main thread.
  std::erase_if(m_retired, [](const std::shared_ptr<ScanSession>& b) { return b.use_count() == 1; });
}

// May call start twice, first on the outside back-end and then on the in-process one, so start
// must leave its arguments usable after a refusal. An unset reader counts as false, and a loaded
// kext rules the outside back-end out.
template <class Start>
bool NSScanDataManager::Choose(Start start) {
  // One scan per session, whichever back-end runs it.
  if (isRunning()) return false;
  const bool xpc = m_env.isXPCScan && m_env.isXPCScan();
  const bool kextLoaded = m_env.isLoadKext && m_env.isLoadKext();
  if (xpc && !kextLoaded && m_env.makeXpcBackend) {
    if (ScanSession* backend = InstallationXPCScanData(); backend && start(*backend)) return true;
    // QueryBackend prefers an installed outside back-end, so one that refused must go before the
    // in-process start, or it would keep answering the queries.
    UninstallationXPCScanData();
  }
  return start(*ScanData());
}

bool NSScanDataManager::DeleteScanFile(const QString& BSDName, const QString& RootDir, const QString& Kind,
                                       const QString& VolumeType, const QStringList& ScanFileType) {
  return Choose([&](ScanSession& s) { return s.DeleteScanFile(BSDName, RootDir, Kind, VolumeType, ScanFileType); });
}

bool NSScanDataManager::FormattedScanDisk(const QString& BSDName, const QString& RootDir, const QString& Kind,
                                          const QString& VolumeType, const QStringList& ScanFileType) {
  return Choose(
      [&](ScanSession& s) { return s.FormattedScanDisk(BSDName, RootDir, Kind, VolumeType, ScanFileType); });
}

bool NSScanDataManager::DeepScan(const QString& BSDName, const QString& RootDir, int64_t ReadBlockSize,
                                 int64_t ScanBlockSize, const QStringList& ScanFileType, uint64_t StartPoint,
                                 uint64_t EndPoint) {
  return Choose([&](ScanSession& s) {
    return s.DeepScan(BSDName, RootDir, ReadBlockSize, ScanBlockSize, ScanFileType, StartPoint, EndPoint);
  });
}

bool NSScanDataManager::InputScanFile(const QString& BSDName, const QString& RootDir, int64_t ReadBlockSize,
                                      int64_t ScanBlockSize, const QStringList& ScanFileType, uint64_t ScanPoint,
                                      uint64_t StartPoint, uint64_t EndPoint,
                                      std::vector<NSFileDataPtr> AllFileList,
                                      std::vector<NSFileTypeNodePtr> TypeList, std::vector<NSFilePathNodePtr> PathList,
                                      std::vector<NSFileTimeNodePtr> TimeList) {
  // The trees are handed over whole: a refused outside start leaves them to the next.
  // The in-process back-end is the last one asked: it takes the file list itself.
  return Choose([&](ScanSession& s) {
    // Choose calls ScanData() before the in-process start, so InProcess() is set by then. During
    // an outside attempt the addresses differ, or InProcess() is still null, and last is false.
    const bool last = &s == static_cast<ScanSession*>(InProcess().get());
    // The conditional yields a new vector: copied for an outside attempt, so the list survives a
    // refusal, and moved for the in-process one, after which AllFileList is not used again.
    return s.InputScanFile(BSDName, RootDir, ReadBlockSize, ScanBlockSize, ScanFileType, ScanPoint, StartPoint,
                           EndPoint, last ? std::move(AllFileList) : AllFileList, TypeList, PathList, TimeList);
  });
}

// The flag is kept by the back-ends, not here: with none made yet the call has no effect, and one
// made later starts with its own value.
void NSScanDataManager::setStop(bool flag) {
  if (auto xpc = Xpc()) xpc->setStop(flag);
  if (auto local = InProcess()) local->setStop(flag);
}

void NSScanDataManager::setPause(bool flag) {
  if (auto xpc = Xpc()) xpc->setPause(flag);
  if (auto local = InProcess()) local->setPause(flag);
}

void NSScanDataManager::setGenerateThumbnail(bool flag) {
  if (auto xpc = Xpc()) xpc->setGenerateThumbnail(flag);
  if (auto local = InProcess()) local->setGenerateThumbnail(flag);
}

void NSScanDataManager::WaitForScanThread() {
  // The outside service scans in its own process.
  if (auto local = InProcess()) local->WaitForScanThread();
}

void NSScanDataManager::ClearData() {
  if (auto xpc = Xpc()) xpc->ClearData();
  if (auto local = InProcess()) local->ClearData();
}

// Null until a start has made a back-end; a query never makes one. The returned copy raises the
// use count, which keeps PruneRetired from destroying the back-end during the call.
std::shared_ptr<const ScanSession> NSScanDataManager::QueryBackend() const {
  std::lock_guard lock(m_backendMutex);
  if (m_xpcScanData) return m_xpcScanData;
  return m_scanData;
}

// Asks both back-ends instead of QueryBackend, since an installed outside one would hide a scan
// running in-process.
bool NSScanDataManager::isRunning() const {
  const auto xpc = Xpc();
  const auto local = InProcess();
  return (xpc && xpc->isRunning()) || (local && local->isRunning());
}

// Without a back-end the session reads as stopped, paused and complete while isRunning is false,
// so a true isComplete alone doesn't prove that a scan has taken place.
bool NSScanDataManager::isStop() const {
  const auto b = QueryBackend();
  return b ? b->isStop() : true;
}

bool NSScanDataManager::isPause() const {
  const auto b = QueryBackend();
  return b ? b->isPause() : true;
}

bool NSScanDataManager::isComplete() const {
  const auto b = QueryBackend();
  return b ? b->isComplete() : true;
}

QString NSScanDataManager::ScanErrInfo() const {
  const auto b = QueryBackend();
  return b ? b->ScanErrInfo() : QString();
}

uint64_t NSScanDataManager::StartPoint() const {
  const auto b = QueryBackend();
  return b ? b->StartPoint() : 0;
}

uint64_t NSScanDataManager::EndPoint() const {
  const auto b = QueryBackend();
  return b ? b->EndPoint() : 0;
}

uint64_t NSScanDataManager::OffsetPoint() const {
  const auto b = QueryBackend();
  return b ? b->OffsetPoint() : 0;
}

int64_t NSScanDataManager::EScanMode() const {
  const auto b = QueryBackend();
  return b ? b->EScanMode() : 0;
}

int64_t NSScanDataManager::AllFileNum() const {
  const auto b = QueryBackend();
  return b ? b->AllFileNum() : 0;
}

std::vector<NSFileDataPtr> NSScanDataManager::AllScanFileList() const {
  const auto b = QueryBackend();
  return b ? b->AllScanFileList() : std::vector<NSFileDataPtr>{};
}

std::vector<NSFileTypeNodePtr> NSScanDataManager::TypeList() const {
  const auto b = QueryBackend();
  return b ? b->TypeList() : std::vector<NSFileTypeNodePtr>{};
}

std::vector<NSFileTimeNodePtr> NSScanDataManager::TimeList() const {
  const auto b = QueryBackend();
  return b ? b->TimeList() : std::vector<NSFileTimeNodePtr>{};
}

std::vector<NSFilePathNodePtr> NSScanDataManager::PathList() const {
  const auto b = QueryBackend();
  return b ? b->PathList() : std::vector<NSFilePathNodePtr>{};
}

// Null without a back-end, so test it before use. Each query picks its back-end afresh: a lock
// fetched before a new start may belong to a different back-end than the lists read after it.
ResultLockPtr NSScanDataManager::ResultLock() const {
  const auto b = QueryBackend();
  return b ? b->ResultLock() : nullptr;
}

}  // namespace tovrel
