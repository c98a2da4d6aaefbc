#include "app/core/NSScanDataManager.h"

namespace tovrel {

NSScanDataManager::NSScanDataManager(ScanEnvironment environment) : m_env(std::move(environment)) {}

NSScanDataManager::~NSScanDataManager() {
  // The back-ends stop and join their scans before the relayed handlers go away.
  UninstallationXPCScanData();
  m_scanData.reset();
}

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

NSScanData* NSScanDataManager::ScanData() {
  if (!m_scanData) {
    m_scanData = std::make_unique<NSScanData>(m_env);
    InstallRelays(*m_scanData);
  }
  return m_scanData.get();
}

ScanSession* NSScanDataManager::InstallationXPCScanData() {
  UninstallationXPCScanData();
  if (!m_env.makeXpcBackend) return nullptr;
  m_xpcScanData = m_env.makeXpcBackend();
  if (m_xpcScanData) InstallRelays(*m_xpcScanData);
  return m_xpcScanData.get();
}

void NSScanDataManager::UninstallationXPCScanData() {
  if (!m_xpcScanData) return;
  m_xpcScanData->setHandlerScanProgress(nullptr);
  m_xpcScanData->setHandlerScanFileInfo(nullptr);
  m_xpcScanData->setHandlerScanRefresh(nullptr);
  m_xpcScanData->setHandlerScanComplete(nullptr);
  m_xpcScanData.reset();
}

template <class Start>
bool NSScanDataManager::Choose(Start start) {
  // One scan per session, whichever back-end runs it.
  if (isRunning()) return false;
  const bool xpc = m_env.isXPCScan && m_env.isXPCScan();
  const bool kextLoaded = m_env.isLoadKext && m_env.isLoadKext();
  if (xpc && !kextLoaded && m_env.makeXpcBackend) {
    if (ScanSession* backend = InstallationXPCScanData(); backend && start(*backend)) return true;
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
                                      const std::vector<NSFileDataPtr>& AllFileList,
                                      std::vector<NSFileTypeNodePtr> TypeList, std::vector<NSFilePathNodePtr> PathList,
                                      std::vector<NSFileTimeNodePtr> TimeList) {
  // The trees are handed over whole: a refused outside start leaves them to the next.
  return Choose([&](ScanSession& s) {
    return s.InputScanFile(BSDName, RootDir, ReadBlockSize, ScanBlockSize, ScanFileType, ScanPoint, StartPoint,
                           EndPoint, AllFileList, TypeList, PathList, TimeList);
  });
}

void NSScanDataManager::setStop(bool flag) {
  if (m_xpcScanData) m_xpcScanData->setStop(flag);
  if (m_scanData) m_scanData->setStop(flag);
}

void NSScanDataManager::setPause(bool flag) {
  if (m_xpcScanData) m_xpcScanData->setPause(flag);
  if (m_scanData) m_scanData->setPause(flag);
}

void NSScanDataManager::setGenerateThumbnail(bool flag) {
  if (m_xpcScanData) m_xpcScanData->setGenerateThumbnail(flag);
  if (m_scanData) m_scanData->setGenerateThumbnail(flag);
}

void NSScanDataManager::ClearData() {
  if (m_xpcScanData) m_xpcScanData->ClearData();
  if (m_scanData) m_scanData->ClearData();
}

const ScanSession* NSScanDataManager::QueryBackend() const {
  if (m_xpcScanData) return m_xpcScanData.get();
  return m_scanData.get();
}

bool NSScanDataManager::isRunning() const {
  return (m_xpcScanData && m_xpcScanData->isRunning()) || (m_scanData && m_scanData->isRunning());
}

bool NSScanDataManager::isStop() const {
  const ScanSession* b = QueryBackend();
  return b ? b->isStop() : true;
}

bool NSScanDataManager::isPause() const {
  const ScanSession* b = QueryBackend();
  return b ? b->isPause() : true;
}

bool NSScanDataManager::isComplete() const {
  const ScanSession* b = QueryBackend();
  return b ? b->isComplete() : true;
}

QString NSScanDataManager::ScanErrInfo() const {
  const ScanSession* b = QueryBackend();
  return b ? b->ScanErrInfo() : QString();
}

uint64_t NSScanDataManager::StartPoint() const {
  const ScanSession* b = QueryBackend();
  return b ? b->StartPoint() : 0;
}

uint64_t NSScanDataManager::EndPoint() const {
  const ScanSession* b = QueryBackend();
  return b ? b->EndPoint() : 0;
}

uint64_t NSScanDataManager::OffsetPoint() const {
  const ScanSession* b = QueryBackend();
  return b ? b->OffsetPoint() : 0;
}

int64_t NSScanDataManager::EScanMode() const {
  const ScanSession* b = QueryBackend();
  return b ? b->EScanMode() : 0;
}

int64_t NSScanDataManager::AllFileNum() const {
  const ScanSession* b = QueryBackend();
  return b ? b->AllFileNum() : 0;
}

std::vector<NSFileDataPtr> NSScanDataManager::AllScanFileList() const {
  const ScanSession* b = QueryBackend();
  return b ? b->AllScanFileList() : std::vector<NSFileDataPtr>{};
}

std::vector<NSFileTypeNodePtr> NSScanDataManager::TypeList() const {
  const ScanSession* b = QueryBackend();
  return b ? b->TypeList() : std::vector<NSFileTypeNodePtr>{};
}

std::vector<NSFileTimeNodePtr> NSScanDataManager::TimeList() const {
  const ScanSession* b = QueryBackend();
  return b ? b->TimeList() : std::vector<NSFileTimeNodePtr>{};
}

std::vector<NSFilePathNodePtr> NSScanDataManager::PathList() const {
  const ScanSession* b = QueryBackend();
  return b ? b->PathList() : std::vector<NSFilePathNodePtr>{};
}

ResultLockPtr NSScanDataManager::ResultLock() const {
  const ScanSession* b = QueryBackend();
  return b ? b->ResultLock() : nullptr;
}

}  // namespace tovrel
