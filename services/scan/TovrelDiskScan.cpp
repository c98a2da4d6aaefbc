#include "services/scan/TovrelDiskScan.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "engine/carving/CustomSignatures.h"
#include "engine/deepscan/NSSuperRecover.h"
#include "engine/disk/CDiskMappingPointer.h"
#include "engine/disk/JsonText.h"
#include "engine/volumes/VolumeScanners.h"
#include "platform/system/ConsoleUser.h"
#include "services/scan/ScanProtocol.h"

namespace tovrel {

namespace {

int32_t ToInt32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

int64_t ToInt64(uint64_t v) { return v > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v); }

// An upper bound of a record's batch text: every text byte escaped as \u00XX, the
// numbers and keys at their longest.
size_t BatchBytes(const NSDeepScanFileModelPtr& f) {
  return 256 + 6 * (f->Extname().size() + f->VolumeName().size());
}

size_t BatchBytes(const NSDeletedFileModelPtr& f) {
  return 320 + 6 * (f->FileName().size() + f->Path().size() + f->WriteTime().size());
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
    Finish();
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
    m_latest = m_position = {m_floor, m_rangeBytes};
  }
  // The console user's own signature file is trusted as root's is.
  carving_set_console_uid(sys::ConsoleUser().uid);
  m_engine = std::make_unique<NSSuperRecover>();
  m_engine->setDelegate(this);
  m_engine->setIsSearching(true);
  m_engine->setIsScanNoDelete(ScanNoDelete);
  m_engine->setIsStop(m_isStop.load());
  m_engine->setIsPause(m_isPause.load());
  m_engine->initFileSupport(SplitFormats(formats));
  m_engine->SetScanBlockSize(ToInt32(ScanBlockSize));
  m_engine->SetReadBlockSize(ToInt32(ReadBlockSize));
  // The files of the window holding the position may have been handed out only in
  // part: the scan goes on from that window's start, on the first run's window grid.
  const uint64_t window = uint64_t(std::max<int64_t>(1, CDiskMappingPointer::WindowBytesFor(ReadBlockSize)));
  const uint64_t offset = OffsetPoint - OffsetPoint % window;
  m_thread = std::thread([this, BSDName, StartPoint, EndPoint, offset] {
    m_engine->DeepScan(BSDName, ToInt64(StartPoint), ToInt64(EndPoint), ToInt64(offset));
    Finish();
  });
  return true;
}

void TovrelDiskScan::Stop() {
  {
    // Under the lock, so that a scan about to wait for the client sees it.
    std::lock_guard lock(m_mutex);
    m_isStop.store(true);
  }
  m_taken.notify_all();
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
  // Kept only, as the scan in the program's own process keeps it: this service makes no
  // thumbnails, and the engine would hold each window of the scan for seconds while the
  // client's thumbnails are being made.
  m_isGenerateThumbnail.store(flag);
}

bool TovrelDiskScan::EngineHoldsForThumbnails() const { return m_engine && m_engine->isGenerateThumbnail(); }

bool TovrelDiskScan::EngineHeld() const { return m_engine && m_engine->isHeld(); }

TovrelDiskScan::Progress TovrelDiskScan::ScanProgress() {
  if (m_isPause.load()) {
    // The scan stands, perhaps short of its next hand-over: take what it kept now.
    std::lock_guard kept(m_keptMutex);
    HandOver();
  }
  std::lock_guard lock(m_mutex);
  if (!m_finished) return m_deep ? Progress{PositionAfter(0), m_latest.total} : m_latest;
  // The scan thread has finished: nothing more is queued, so this poll's batches are
  // known now, and no engine fault can end the process between this answer and theirs.
  const size_t deep = NextBatchSize(m_deepFiles);
  if (deep < m_deepFiles.size() || NextBatchSize(m_deleteFiles) < m_deleteFiles.size())
    return m_deep ? Progress{PositionAfter(deep), m_latest.total} : m_latest;
  m_finalAnswered = true;
  // A deep scan that ran to its end has covered its whole range.
  if (m_deep && !m_isStop.load() && !m_failed) return {m_rangeBytes, m_rangeBytes};
  return m_latest;
}

template <class Ptr>
size_t TovrelDiskScan::NextBatchSize(const Queue<Ptr>& queue) {
  size_t n = 0, bytes = 0;
  for (const auto& q : queue) {
    bytes += q.bytes;
    // One record always goes, whatever its size.
    if (n > 0 && bytes > kMaxBatchBytes) break;
    ++n;
  }
  return n;
}

int64_t TovrelDiskScan::PositionAfter(size_t taken) const {
  // Every file before the window of a position had been reported when the engine
  // reported that position, so once the files reported before the first one still
  // queued are handed out, the client holds every file before that one's position.
  return taken < m_deepFiles.size() ? m_deepFiles[taken].position : m_latest.current;
}

template <class Ptr>
std::vector<Ptr> TovrelDiskScan::Take(Queue<Ptr>& queue) {
  std::lock_guard lock(m_mutex);
  const size_t n = NextBatchSize(queue);
  std::vector<Ptr> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(std::move(queue[i].file));
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
  if (n > 0) {
    m_waiting.fetch_sub(n);
    m_taken.notify_all();
  }
  return out;
}

std::string TovrelDiskScan::TakeDeepBatch() {
  const auto files = Take(m_deepFiles);
  return files.empty() ? std::string() : DeepBatchJson(files);
}

std::string TovrelDiskScan::TakeDeleteBatch() {
  const auto files = Take(m_deleteFiles);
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

namespace {

// A batch text written straight from the records: no document is built, so a batch of many
// thousand records costs little more than its bytes. Texts are escaped as JSON asks (quote,
// backslash, control characters); other bytes go through as they are, as the JSON writer
// with UTF-8 output does, so a name that is no valid UTF-8 reaches the client unchanged.
class BatchWriter {
 public:
  explicit BatchWriter(size_t records) {
    m_out.reserve(32 + records * 160);
    m_out += "{\"";
    m_out += disk_scan::kFileList;
    m_out += "\":[";
  }
  void BeginRecord() {
    m_out += m_records++ ? ",{" : "{";
    m_fields = 0;
  }
  void Field(const char* key, std::string_view value) {
    if (m_fields++) m_out += ',';
    m_out += '"';
    m_out += key;
    m_out += "\":\"";
    AppendJsonEscaped(m_out, value);
    m_out += '"';
  }
  template <class Integer>
  void Decimal(const char* key, Integer value) {
    Field(key, std::to_string(value));
  }
  void EndRecord() { m_out += '}'; }
  std::string Finish() {
    m_out += "]}";
    return std::move(m_out);
  }

 private:
  std::string m_out;
  size_t m_records = 0;
  int m_fields = 0;
};

}  // namespace

std::string TovrelDiskScan::DeleteBatchJson(const std::vector<NSDeletedFileModelPtr>& files) {
  BatchWriter w(files.size());
  for (const auto& f : files) {
    w.BeginRecord();
    if (!f->FileNameIsNil()) w.Field("FileName", f->FileName());
    if (!f->PathIsNil()) w.Field("Path", f->Path());
    if (!f->WriteTimeIsNil()) w.Field("WriteTime", f->WriteTime());
    if (!f->FileSizeIsNil()) w.Decimal("FileSize", f->FileSize());
    w.Decimal("StartCluster", f->StartCluster());
    w.Decimal("PerRecoverSuccess", f->PerRecoverSuccess());
    w.Decimal("FileRecord", f->FileRecord());
    w.Field("DeleteMark", f->DeleteMark() ? "1" : "0");
    w.EndRecord();
  }
  return w.Finish();
}

std::string TovrelDiskScan::DeepBatchJson(const std::vector<NSDeepScanFileModelPtr>& files) {
  BatchWriter w(files.size());
  for (const auto& f : files) {
    w.BeginRecord();
    w.Decimal("Base", f->Base());
    w.Decimal("Offset", f->Offset());
    w.Decimal("FileSize", f->FileSize());
    w.Decimal("ReadBlockSize", f->ReadBlockSize());
    w.Decimal("ScanBlockSize", f->ScanBlockSize());
    if (!f->ExtnameIsNil()) w.Field("Extname", f->Extname());
    if (!f->VolumeNameIsNil()) w.Field("VolumeName", f->VolumeName());
    w.EndRecord();
  }
  return w.Finish();
}

// ---- Scanner reports, on the scan thread ---------------------------------------------

void TovrelDiskScan::Publish(bool due) {
  const auto now = std::chrono::steady_clock::now();
  if (due && now - m_published < kPublishEvery) return;
  m_published = now;
  HandOver();
}

void TovrelDiskScan::HandOver() {
  std::lock_guard lock(m_mutex);
  for (auto& q : m_newDeleteFiles) m_deleteFiles.push_back(std::move(q));
  for (auto& q : m_newDeepFiles) m_deepFiles.push_back(std::move(q));
  m_latest = m_position;
  m_newDeleteFiles.clear();
  m_newDeepFiles.clear();
}

void TovrelDiskScan::Finish() {
  std::lock_guard kept(m_keptMutex);
  HandOver();
  std::lock_guard lock(m_mutex);
  m_finished = true;
}

void TovrelDiskScan::WaitForClient() {
  if (m_waiting.load() < kMaxWaitingRecords) return;
  {
    // What the scan kept can be taken while it waits.
    std::lock_guard kept(m_keptMutex);
    HandOver();
  }
  std::unique_lock lock(m_mutex);
  m_waitsForClient.store(true);
  m_taken.wait(lock, [this] { return m_isStop.load() || m_waiting.load() < kMaxWaitingRecords; });
  m_waitsForClient.store(false);
}

void TovrelDiskScan::ScanDeleteFileData(NSDeletedFileModelPtr file) {
  if (!file) return;
  const size_t bytes = BatchBytes(file);
  {
    std::lock_guard kept(m_keptMutex);
    m_newDeleteFiles.push_back({std::move(file), m_position.current, bytes});
    m_waiting.fetch_add(1);
    Publish(true);
  }
  WaitForClient();
}

void TovrelDiskScan::ScanDeepFileData(NSDeepScanFileModelPtr file) {
  if (!file) return;
  const size_t bytes = BatchBytes(file);
  {
    std::lock_guard kept(m_keptMutex);
    m_newDeepFiles.push_back({std::move(file), m_position.current, bytes});
    m_waiting.fetch_add(1);
    Publish(true);
  }
  WaitForClient();
}

void TovrelDiskScan::ScanProgress(uint64_t current, uint64_t ScanEndPoint, const std::optional<std::string>&) {
  std::lock_guard kept(m_keptMutex);
  m_position = {std::max(ToInt64(current), m_floor), ToInt64(ScanEndPoint)};
  Publish(true);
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
