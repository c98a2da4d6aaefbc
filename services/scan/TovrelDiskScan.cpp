#include "services/scan/TovrelDiskScan.h"

#include <sys/socket.h>
#include <unistd.h>

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "engine/carving/CustomSignatures.h"
#include "engine/deepscan/NSSuperRecover.h"
#include "engine/disk/CDiskMappingPointer.h"
#include "engine/volumes/VolumeScanners.h"
#include "platform/system/ConsoleUser.h"
#include "services/scan/ScanProtocol.h"

namespace tovrel {

namespace {

int32_t ToInt32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

int64_t ToInt64(uint64_t v) { return v > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v); }

std::string WriteBatch(const Json::Value& list) {
  Json::Value root(Json::objectValue);
  root[disk_scan::kFileList] = list;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, root);
}

std::vector<std::string> SplitFormats(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string id; std::getline(in, id, ',');)
    if (!id.empty()) out.push_back(id);
  return out;
}

}  // namespace

TovrelDiskScan::TovrelDiskScan() = default;

TovrelDiskScan::~TovrelDiskScan() {
  Stop();
  if (m_thread.joinable()) m_thread.join();
}

bool TovrelDiskScan::StartVolumeScan(bool formatted, const std::string& BSDName, const std::string& RootDir,
                                     const std::string& Kind, const std::string& VolumeType, bool ScanNoDelete) {
  {
    std::lock_guard lock(m_mutex);
    if (m_started) return false;
    m_started = true;
  }
  m_scanner = MakeVolumeScanner(Kind, VolumeType);
  if (m_scanner) {
    m_scanner->setDelegate(this);
    m_scanner->setIsScanNoDelete(ScanNoDelete);
    m_scanner->setIsStop(m_isStop.load());
    m_scanner->setIsPause(m_isPause.load());
  }
  m_thread = std::thread([this, formatted, BSDName, RootDir] {
    if (!m_scanner) ScanFailure(std::string(kScanFailureNoAccess));
    else if (formatted) m_scanner->formattedScan(BSDName, RootDir);
    else m_scanner->scan(BSDName, RootDir, RootDir);
    std::lock_guard lock(m_mutex);
    m_finished = true;
  });
  return true;
}

bool TovrelDiskScan::StartDeepScan(const std::string& BSDName, int64_t ReadBlockSize, int64_t ScanBlockSize,
                                   const std::string& formats, uint64_t StartPoint, uint64_t OffsetPoint,
                                   uint64_t EndPoint, bool ScanNoDelete) {
  {
    std::lock_guard lock(m_mutex);
    if (m_started) return false;
    m_started = true;
    m_deep = true;
    m_rangeBytes = EndPoint > StartPoint ? ToInt64(EndPoint - StartPoint) : 0;
    // Until the engine reports, the position is where the scan starts again.
    m_floor = ToInt64(OffsetPoint);
    m_latest = m_handed = {m_floor, m_rangeBytes};
  }
  // The console user's own signature file is trusted as root's is.
  carving_set_console_uid(sys::ConsoleUser().uid);
  m_engine = std::make_unique<NSSuperRecover>();
  m_engine->setDelegate(this);
  m_engine->setIsSearching(true);
  m_engine->setIsScanNoDelete(ScanNoDelete);
  m_engine->setIsStop(m_isStop.load());
  m_engine->setIsPause(m_isPause.load());
  m_engine->setIsGenerateThumbnail(m_isGenerateThumbnail.load());
  m_engine->initFileSupport(SplitFormats(formats));
  m_engine->SetScanBlockSize(ToInt32(ScanBlockSize));
  m_engine->SetReadBlockSize(ToInt32(ReadBlockSize));
  // The files of the window holding the position may have been handed out only in
  // part: the scan goes on from that window's start, on the first run's window grid.
  const uint64_t window = uint64_t(std::max<int64_t>(1, CDiskMappingPointer::WindowBytesFor(ReadBlockSize)));
  const uint64_t offset = OffsetPoint - OffsetPoint % window;
  m_thread = std::thread([this, BSDName, StartPoint, EndPoint, offset] {
    m_engine->DeepScan(BSDName, ToInt64(StartPoint), ToInt64(EndPoint), ToInt64(offset));
    std::lock_guard lock(m_mutex);
    m_finished = true;
  });
  return true;
}

void TovrelDiskScan::Stop() {
  m_isStop.store(true);
  if (m_scanner) m_scanner->setIsStop(true);
  if (m_engine) m_engine->setIsStop(true);
}

void TovrelDiskScan::JoinIfFinished() {
  bool finished;
  {
    std::lock_guard lock(m_mutex);
    finished = m_finished;  // the thread's last act before it returns
  }
  if (finished && m_thread.joinable()) m_thread.join();
}

void TovrelDiskScan::Pause(bool flag) {
  m_isPause.store(flag);
  if (m_scanner) m_scanner->setIsPause(flag);
  if (m_engine) m_engine->setIsPause(flag);
}

void TovrelDiskScan::GenerateThumbnail(bool flag) {
  m_isGenerateThumbnail.store(flag);
  if (m_engine) m_engine->setIsGenerateThumbnail(flag);
}

TovrelDiskScan::Progress TovrelDiskScan::ScanProgress() {
  std::lock_guard lock(m_mutex);
  if (m_finished && m_deepFiles.empty() && m_deleteFiles.empty()) {
    m_finalAnswered = true;
    // A deep scan that ran to its end has covered its whole range.
    if (m_deep && !m_isStop.load() && !m_failed) return {m_rangeBytes, m_rangeBytes};
    return m_latest;
  }
  return m_deep ? m_handed : m_latest;
}

template <class Ptr>
std::vector<Ptr> TovrelDiskScan::Take(std::deque<Ptr>& queue, bool deep) {
  std::lock_guard lock(m_mutex);
  const size_t n = std::min(queue.size(), kMaxBatchRecords);
  std::vector<Ptr> out(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
  // Every file before the window of the latest position has been reported, so once the
  // queue is empty the client holds them all.
  if (deep && queue.empty()) m_handed = m_latest;
  return out;
}

std::string TovrelDiskScan::TakeDeepBatch() {
  const auto files = Take(m_deepFiles, true);
  return files.empty() ? std::string() : DeepBatchJson(files);
}

std::string TovrelDiskScan::TakeDeleteBatch() {
  const auto files = Take(m_deleteFiles, false);
  return files.empty() ? std::string() : DeleteBatchJson(files);
}

bool TovrelDiskScan::Ended() const {
  std::lock_guard lock(m_mutex);
  return m_finished && m_deepFiles.empty() && m_deleteFiles.empty() && m_finalAnswered;
}

std::optional<std::string> TovrelDiskScan::ErrInfo() const {
  std::lock_guard lock(m_mutex);
  return m_errInfo;
}

std::string TovrelDiskScan::DeleteBatchJson(const std::vector<NSDeletedFileModelPtr>& files) {
  Json::Value list(Json::arrayValue);
  for (const auto& f : files) {
    Json::Value r(Json::objectValue);
    if (!f->FileNameIsNil()) r["FileName"] = f->FileName();
    if (!f->PathIsNil()) r["Path"] = f->Path();
    if (!f->WriteTimeIsNil()) r["WriteTime"] = f->WriteTime();
    if (!f->FileSizeIsNil()) r["FileSize"] = std::to_string(f->FileSize());
    r["StartCluster"] = std::to_string(f->StartCluster());
    r["PerRecoverSuccess"] = std::to_string(f->PerRecoverSuccess());
    r["FileRecord"] = std::to_string(f->FileRecord());
    r["DeleteMark"] = f->DeleteMark() ? "1" : "0";
    list.append(std::move(r));
  }
  return WriteBatch(list);
}

std::string TovrelDiskScan::DeepBatchJson(const std::vector<NSDeepScanFileModelPtr>& files) {
  Json::Value list(Json::arrayValue);
  for (const auto& f : files) {
    Json::Value r(Json::objectValue);
    r["Base"] = std::to_string(f->Base());
    r["Offset"] = std::to_string(f->Offset());
    r["FileSize"] = std::to_string(f->FileSize());
    r["ReadBlockSize"] = std::to_string(f->ReadBlockSize());
    r["ScanBlockSize"] = std::to_string(f->ScanBlockSize());
    if (!f->ExtnameIsNil()) r["Extname"] = f->Extname();
    if (!f->VolumeNameIsNil()) r["VolumeName"] = f->VolumeName();
    list.append(std::move(r));
  }
  return WriteBatch(list);
}

// ---- Scanner reports, on the scan thread ---------------------------------------------

void TovrelDiskScan::ScanDeleteFileData(NSDeletedFileModelPtr file) {
  if (!file) return;
  std::lock_guard lock(m_mutex);
  m_deleteFiles.push_back(std::move(file));
}

void TovrelDiskScan::ScanDeepFileData(NSDeepScanFileModelPtr file) {
  if (!file) return;
  std::lock_guard lock(m_mutex);
  m_deepFiles.push_back(std::move(file));
}

void TovrelDiskScan::ScanProgress(uint64_t current, uint64_t ScanEndPoint, const std::optional<std::string>&) {
  std::lock_guard lock(m_mutex);
  m_latest = {std::max(ToInt64(current), m_floor), ToInt64(ScanEndPoint)};
}

void TovrelDiskScan::ScanComplete() {
  std::lock_guard lock(m_mutex);
  m_errInfo.reset();
}

void TovrelDiskScan::ScanFailure(const std::optional<std::string>& message) {
  std::lock_guard lock(m_mutex);
  m_errInfo = message;
  m_failed = true;
}

// ---- Service -------------------------------------------------------------------------

bool TovrelDiskScan::PeerIsParent(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.pid > 0 && cred.pid == ::getppid();
}

int TovrelDiskScan::Serve(int fd) {
  using namespace disk_scan;
  if (!PeerIsParent(fd)) {
    std::fprintf(stderr, "%s: refused: the channel's other end is not the process that started this one\n",
                 kServiceName);
    return 4;
  }
  TovrelDiskScan scan;
  ipc::Listener listener(DiskScanProtocol());
  auto text = [](const KeyedArchive& a, const char* key) { return a.decodeText(key).value_or(std::string()); };
  auto volume = [&scan, text](bool formatted) {
    return [&scan, text, formatted](const KeyedArchive& a, const ipc::Listener::Reply&) {
      if (!scan.StartVolumeScan(formatted, text(a, kBSDName), text(a, kRootDir), text(a, kKind),
                                text(a, kVolumeType), a.decodeBool(kScanNoDelete).value_or(true)))
        std::fprintf(stderr, "%s: a second start on one connection is ignored\n", kServiceName);
    };
  };
  listener.on(kDeleteScan, volume(false));
  listener.on(kFormatScan, volume(true));
  listener.on(kDeepScan, [&scan, text](const KeyedArchive& a, const ipc::Listener::Reply&) {
    if (!scan.StartDeepScan(text(a, kBSDName), a.decodeInt64(kReadBlockSize).value_or(512),
                            a.decodeInt64(kScanBlockSize).value_or(512), text(a, kScanFileType),
                            a.decodeUInt64(kStartPoint).value_or(0), a.decodeUInt64(kOffsetPoint).value_or(0),
                            a.decodeUInt64(kEndPoint).value_or(0), a.decodeBool(kScanNoDelete).value_or(true)))
      std::fprintf(stderr, "%s: a second start on one connection is ignored\n", kServiceName);
  });
  listener.on(kScanStop, [&scan](const KeyedArchive&, const ipc::Listener::Reply&) { scan.Stop(); });
  listener.on(kScanPause, [&scan](const KeyedArchive&, const ipc::Listener::Reply&) { scan.Pause(true); });
  listener.on(kResumeScan, [&scan](const KeyedArchive&, const ipc::Listener::Reply&) { scan.Pause(false); });
  listener.on(kGenerateThumbnail,
              [&scan](const KeyedArchive&, const ipc::Listener::Reply&) { scan.GenerateThumbnail(true); });
  listener.on(kCancelGenerateThumbnail,
              [&scan](const KeyedArchive&, const ipc::Listener::Reply&) { scan.GenerateThumbnail(false); });
  listener.on(kScanProgress, [&scan](const KeyedArchive&, const ipc::Listener::Reply& reply) {
    const auto p = scan.ScanProgress();
    KeyedArchive answer;
    answer.encodeInt64(kCurrent, p.current);
    answer.encodeInt64(kTotal, p.total);
    reply(answer);
  });
  listener.on(kScanDeepFile, [&scan](const KeyedArchive&, const ipc::Listener::Reply& reply) {
    KeyedArchive answer;
    answer.encodeObject(kText, scan.TakeDeepBatch());
    reply(answer);
  });
  listener.on(kScanDeleteFile, [&scan](const KeyedArchive&, const ipc::Listener::Reply& reply) {
    KeyedArchive answer;
    answer.encodeObject(kText, scan.TakeDeleteBatch());
    reply(answer);
  });
  listener.on(kScanState, [&scan](const KeyedArchive&, const ipc::Listener::Reply& reply) {
    KeyedArchive answer;
    answer.encodeBool(kEnd, scan.Ended());
    if (auto e = scan.ErrInfo()) answer.encodeObject(kErrInfo, *e);
    reply(answer);
  });
  // A scan thread still reading the disk cannot be joined: it ends with the process.
  listener.onExit([&scan] { scan.JoinIfFinished(); });
  return listener.run(fd);
}

}  // namespace tovrel
