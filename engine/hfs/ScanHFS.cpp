/*
 * Searches an HFS+ volume's journal for catalog file records and hands them to the delegate as
 * models. ScanHFS::scan opens the volume, reads the journal info and then the journal, and gives
 * both walks the same CScanJournalCallback, which builds the models and turns walked bytes into
 * progress. Stop and pause requests reach the walks through that callback, which asks the scanner.
 * An abort is only remembered, so the end report is chosen after both walks are over and the
 * volume is closed.
 */
#include "engine/hfs/ScanHFS.h"

#include <unistd.h>

#include <cstdio>

#include "engine/disk/EngineLog.h"
#include "engine/disk/NSDeletedFileModel.h"
#include "engine/disk/TextConvert.h"
#include "platform/device/Device.h"

namespace tovrel {

std::unique_ptr<CVolumeScanner> MakeScanHFS() { return std::make_unique<ScanHFS>(); }

namespace {

std::string RecordText(const std::wstring& text) {
  auto converted = w2a(text);
  if (converted && !converted->empty()) return *converted;
  // Reached when w2a fails or yields nothing, so a name it cannot convert still gives the record
  // some text.
  return getStringFromWChar(text);
}

}  // namespace

void CScanJournalCallback::ScanCompleteBytes(uint64_t bytes) {
  const uint64_t step = m_Phases ? 100 / m_Phases : 100;
  // Each phase owns an equal share of the 100. With two phases the step is 50, so 500 of 1000
  // bytes in phase 2 give 25 + 50 = 75. A total of zero counts as a finished phase.
  uint64_t value = m_TotalBytes ? uint64_t(float(bytes) * float(step) / float(m_TotalBytes)) : step;
  if (value > step) value = step;
  m_Scanner.setProgress(value + (m_Phase > 0 ? m_Phase - 1 : 0) * step, 100, L"正在扫描日志...");
}

void CScanJournalCallback::Find(uint32_t catalogNodeID, const std::wstring& path, const std::wstring& name,
                                const std::wstring& time, uint64_t size, const HFSForkData&) {
  NSScanDelegate* delegate = m_Scanner.delegate();
  if (!delegate) return;
  auto model = std::make_shared<NSDeletedFileModel>();
  model->setFileName(RecordText(name));
  model->setPath(RecordText(path));
  model->setWriteTime(RecordText(time));
  model->setFileSize(size);
  model->setFileRecord(catalogNodeID);
  m_Scanner.addFindFile();
  delegate->ScanDeleteFileData(model);
}

void ScanHFS::setProgress(uint64_t value, uint64_t Total, const std::wstring& CurrentDir) {
  if (m_delegate) m_delegate->ScanProgress(value, Total, getStringFromWChar(CurrentDir));
}

void ScanHFS::scan(const std::string& BSDName, const std::string&, const std::string&) {
  m_FileRecordCount = 0;
  m_FindFileCount = 0;
  // The names are converted without the process locale: it is never changed here.
  CHFSPlusVolume volume;
  if (!volume.OpenVolume(BSDName)) {
    if (m_delegate) m_delegate->ScanFailure(std::string(kScanFailureNoAccess));
    return;
  }
  m_FileRecordCount = volume.m_VolumeHeader.fileCount;
  bool failed = false;
  if (!volume.ReadJournalInfo() || !volume.ReadJournal()) {
    const EngineError& why = volume.JournalError();
    EngineLog("【日志】[异常] hfs误删除扫描异常 disk - %s %s\n", BSDName.c_str(), why.text.c_str());
    // A journal that cannot be used but leaves no error code, as on a volume without journaling,
    // ends as a complete scan with no files.
    failed = why.code != ErrorCode::None;
  } else {
    CScanJournalCallback callback(*this, volume.GetJournalTotalBytes(), 2);
    callback.setPhase(1);
    volume.ReplayJournal(&callback);
    // A broken live part still leaves the expired part to search.
    callback.setPhase(2);
    volume.ScanExpiredJournal(&callback);
    volume.CloseJournal();
    // Read only after the second walk, so an abort in either one turns the end report into a
    // failure.
    failed = callback.aborted();
  }
  volume.CloseVolume();
  if (!m_delegate) return;
  if (failed) m_delegate->ScanFailure(std::nullopt);
  else m_delegate->ScanComplete();
}

void ScanHFS::formattedScan(const std::string&, const std::string&) {
  if (m_delegate) m_delegate->ScanComplete();
}

void ScanAPFS::scan(const std::string& BSDName, const std::string&, const std::string&) { OpenVolume(BSDName); }

bool ScanAPFS::OpenVolume(const std::string& BSDName) {
  const int fd = device::OpenReadOnly(BSDName);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace tovrel
