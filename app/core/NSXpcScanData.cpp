#include "app/core/NSXpcScanData.h"

#include <QCoreApplication>
#include <QTimer>

#include <json/reader.h>

#include <algorithm>
#include <string_view>

#include "app/core/AppLog.h"
#include "app/core/MyExtensions.h"
#include "app/core/ServiceReason.h"
#include "platform/ipc/Ipc.h"
#include "services/scan/ScanProtocol.h"

namespace tovrel {

namespace ds = disk_scan;

namespace {

// A batch answer's text, read where the answer holds it.
const std::string* BatchText(const KeyedArchive& answer) {
  const KeyedValue* value = answer.find(ds::kText);
  return value ? value->text() : nullptr;
}

const QString kLostLog = QStringLiteral("【日志】【主程序】XPC扫描 - 处理连接中断...");
// "·" (U+00B7) in UTF-8.
constexpr const char* kMiddleDot = "\xC2\xB7";

}  // namespace

NSXpcScanData::NSXpcScanData(ScanEnvironment environment, XpcScanOptions options)
    : m_env(std::move(environment)), m_options(std::move(options)), m_mainLoop(std::make_unique<LoopTaskReceiver>()) {
  m_clock.start();
  m_timer = new QTimer(m_mainLoop.get());
  QObject::connect(m_timer, &QTimer::timeout, m_mainLoop.get(), [this] { Poll(); });
  if (QCoreApplication* app = QCoreApplication::instance()) m_mainLoop->moveToThread(app->thread());
}

NSXpcScanData::~NSXpcScanData() {
  // The connection goes first: its reader thread, which runs the answers, is joined.
  CloseConnection();
  m_mainLoop.reset();
}

void NSXpcScanData::setHandlerSwitchLocalScan(std::function<void()> handler) {
  std::lock_guard lock(m_mutex);
  m_switchLocalScan = std::move(handler);
}

QString NSXpcScanData::ScanErrInfo() const {
  std::lock_guard lock(m_mutex);
  return m_scanErrInfo;
}

int NSXpcScanData::ServicePid() const {
  const auto c = Current();
  return c ? c->pid() : 0;
}

std::shared_ptr<ipc::Connection> NSXpcScanData::Current() const {
  std::lock_guard lock(m_mutex);
  return m_connection;
}

// ---- Connection -----------------------------------------------------------------------

bool NSXpcScanData::OpenConnection() {
  uint64_t generation = 0;
  {
    std::lock_guard lock(m_mutex);
    generation = ++m_generation;
  }
  ipc::Connection::Options options;
  options.executableDir = m_options.executableDir;
  // The handler may run while the connection is being closed; OnLost ignores a
  // generation that is no longer current.
  options.interruptionHandler = [this, generation] { m_mainLoop->Post([this, generation] { OnLost(generation); }); };
  std::string error;
  std::unique_ptr<ipc::Connection> made =
      ipc::Connection::Connect(ds::kServiceName, ds::DiskScanProtocol(), options, &error);
  if (!made) {
    AppLog(QStringLiteral("【日志】[XPC进程]无法启动扫描服务：%1").arg(QString::fromStdString(error)));
    return false;
  }
  m_pendingAnswers.store(0);
  std::lock_guard lock(m_mutex);
  m_connection = std::move(made);
  return true;
}

void NSXpcScanData::CloseConnection() {
  std::shared_ptr<ipc::Connection> connection;
  {
    std::lock_guard lock(m_mutex);
    connection = std::move(m_connection);
    ++m_generation;
  }
  if (connection) {
    connection->exitService();
    connection->invalidate();
  }
  connection.reset();
  if (m_timer) m_timer->stop();
}

void NSXpcScanData::StartTimer() {
  m_lastAnswerMs.store(m_clock.elapsed());
  m_timer->start(static_cast<int>(m_job.pollSeconds * 1000));
}

bool NSXpcScanData::SendDeepScan() {
  const auto connection = Current();
  if (!connection) return false;
  KeyedArchive a;
  a.encodeObject(ds::kBSDName, m_job.bsdName.toStdString());
  a.encodeInt64(ds::kReadBlockSize, m_job.readBlockSize);
  a.encodeInt64(ds::kScanBlockSize, m_job.scanBlockSize);
  a.encodeObject(ds::kScanFileType, m_job.formats);
  a.encodeNumber(ds::kStartPoint, m_startPoint.load());
  a.encodeNumber(ds::kOffsetPoint, m_offsetPoint.load());
  a.encodeNumber(ds::kEndPoint, m_endPoint.load());
  a.encodeBool(ds::kScanNoDelete, envFlag(m_env.isScanNoDeleteFile, true));
  if (!connection->send(ds::kDeepScan, a)) return false;
  // A paused scan started again in a new service stays paused. The flag is read after
  // the connection was made current, so a pause or resume meanwhile reaches it either way.
  if (m_isPause.load()) connection->send(ds::kScanPause);
  return true;
}

// ---- Starts ---------------------------------------------------------------------------

void NSXpcScanData::BeginEstimate() {
  const int64_t budget = m_options.memoryBudget >= 0 ? m_options.memoryBudget : scan_record::ImportMemoryBudget();
  // The batch being read takes its part of the budget beside the results it adds to.
  const int64_t results = budget - std::min(kBatchInFlight, budget / 2);
  m_estimate = std::make_unique<scan_record::MemoryEstimate>(results, m_job.rootDir.toStdString());
  m_overBudget.store(false);
}

void NSXpcScanData::ResetForStart(int64_t mode) {
  m_offsetPoint.store(0);
  m_isStop.store(false);
  m_isPause.store(false);
  m_isComplete.store(false);
  m_finishQueued.store(false);
  m_eScanMode.store(mode);
  m_allFileNum.store(0);
  m_reconnections.store(0);
  m_lostInARow.store(0);
  m_restartPoint.store(0);
  std::lock_guard lock(m_mutex);
  m_scanErrInfo = QString();
  m_deepKeys.clear();
  m_skipKnownDeep = false;
}

bool NSXpcScanData::DeleteScanFile(const QString& BSDName, const QString& RootDir, const QString& Kind,
                                   const QString& VolumeType, const QStringList& ScanFileType) {
  return StartVolumeScan(kEScanModeDelete, BSDName, RootDir, Kind, VolumeType, ScanFileType);
}

bool NSXpcScanData::FormattedScanDisk(const QString& BSDName, const QString& RootDir, const QString& Kind,
                                      const QString& VolumeType, const QStringList& ScanFileType) {
  return StartVolumeScan(kEScanModeFormatted, BSDName, RootDir, Kind, VolumeType, ScanFileType);
}

bool NSXpcScanData::StartVolumeScan(int64_t mode, const QString& BSDName, const QString& RootDir,
                                    const QString& Kind, const QString& VolumeType, const QStringList& ScanFileType) {
  if (m_running.exchange(true)) return false;
  CloseConnection();
  ResetForStart(mode);
  Job job;
  job.mode = mode;
  job.bsdName = BSDName;
  job.rootDir = RootDir;
  if (const auto suffix = NSScanData::GetScanFileSuffix(ScanFileType))
    job.suffixSet = QSet<QString>(suffix->begin(), suffix->end());
  const QStringList filter = NSScanData::GetScanFileSuffixFilter(ScanFileType);
  job.suffixFilterSet = QSet<QString>(filter.begin(), filter.end());
  job.withOther = ScanFileType.contains(scan_category::OTHER);
  job.international = envFlag(m_env.isInternational, false);
  job.pollSeconds = m_options.pollSeconds > 0 ? m_options.pollSeconds : kPollSeconds;
  m_job = std::move(job);
  BeginEstimate();
  if (!OpenConnection()) {
    m_running.store(false);
    return false;
  }
  KeyedArchive a;
  a.encodeObject(ds::kBSDName, BSDName.toStdString());
  a.encodeObject(ds::kRootDir, RootDir.toStdString());
  a.encodeObject(ds::kKind, Kind.toStdString());
  a.encodeObject(ds::kVolumeType, VolumeType.toStdString());
  a.encodeObject(ds::kScanFileType,
                 NSScanData::GetDepthScanFileType(ScanFileType, envFlag(m_env.isScanOtherType, true))
                     .join(QLatin1Char(','))
                     .toStdString());
  a.encodeBool(ds::kScanNoDelete, envFlag(m_env.isScanNoDeleteFile, true));
  Current()->send(mode == kEScanModeFormatted ? ds::kFormatScan : ds::kDeleteScan, a);
  StartTimer();
  AppLog(QStringLiteral("【日志】[XPC进程][%1]，Kind[%2]")
             .arg(mode == kEScanModeFormatted ? QStringLiteral("误格式扫描") : QStringLiteral("误删除扫描"), Kind));
  return true;
}

NSXpcScanData::Job NSXpcScanData::DeepJob(const QString& BSDName, const QString& RootDir, int64_t ReadBlockSize,
                                          int64_t ScanBlockSize, const QStringList& ScanFileType) const {
  Job job;
  job.mode = kEScanModeDeep;
  job.bsdName = BSDName;
  job.rootDir = RootDir;
  job.international = envFlag(m_env.isInternational, false);
  job.formats = NSScanData::GetDepthScanFileType(ScanFileType, envFlag(m_env.isScanOtherType, true))
                    .join(QLatin1Char(','))
                    .toStdString();
  job.readBlockSize = ReadBlockSize;
  job.scanBlockSize = ScanBlockSize;
  job.pollSeconds = m_options.pollSeconds > 0 ? m_options.pollSeconds : kPollSeconds;
  return job;
}

bool NSXpcScanData::DeepScan(const QString& BSDName, const QString& RootDir, int64_t ReadBlockSize,
                             int64_t ScanBlockSize, const QStringList& ScanFileType, uint64_t StartPoint,
                             uint64_t EndPoint) {
  if (m_running.exchange(true)) return false;
  CloseConnection();
  ResetForStart(kEScanModeDeep);
  m_job = DeepJob(BSDName, RootDir, ReadBlockSize, ScanBlockSize, ScanFileType);
  BeginEstimate();
  m_startPoint.store(StartPoint);
  m_endPoint.store(EndPoint);
  if (!OpenConnection()) {
    m_running.store(false);
    return false;
  }
  SendDeepScan();
  StartTimer();
  AppLog(QStringLiteral("【日志】[XPC进程][深度扫描]，扫描大小[%1]").arg(ScanBlockSize));
  return true;
}

bool NSXpcScanData::InputScanFile(const QString& BSDName, const QString& RootDir, int64_t ReadBlockSize,
                                  int64_t ScanBlockSize, const QStringList& ScanFileType, uint64_t ScanPoint,
                                  uint64_t StartPoint, uint64_t EndPoint, std::vector<NSFileDataPtr> AllFileList,
                                  std::vector<NSFileTypeNodePtr> TypeList, std::vector<NSFilePathNodePtr> PathList,
                                  std::vector<NSFileTimeNodePtr> TimeList) {
  if (m_running.exchange(true)) return false;
  const bool left = StartPoint + ScanPoint + static_cast<uint64_t>(ReadBlockSize) < EndPoint;
  if (left) {
    // Nothing is adopted when the service cannot be started: the facade hands the
    // same lists to the in-process back-end.
    CloseConnection();
    if (!OpenConnection()) {
      m_running.store(false);
      return false;
    }
  }
  ResetForStart(kEScanModeDeep);
  m_job = DeepJob(BSDName, RootDir, ReadBlockSize, ScanBlockSize, ScanFileType);
  m_startPoint.store(StartPoint);
  m_endPoint.store(EndPoint);
  m_offsetPoint.store(ScanPoint);
  m_restartPoint.store(ScanPoint);
  {
    std::lock_guard lock(m_mutex);
    for (const auto& file : AllFileList)
      if (file && file->DeepScanFile()) m_deepKeys.insert(NSScanData::DeepFileKey(*file->DeepScanFile()));
    m_skipKnownDeep = true;
  }
  const bool adopted = !AllFileList.empty();
  BeginEstimate();
  // The files taken over were within an import's budget; each counts as the least an
  // entry costs.
  m_estimate->Charge(int64_t(AllFileList.size()) * scan_record::MemoryEstimate::kEntryCost);
  m_results.Adopt(std::move(AllFileList), std::move(TypeList), std::move(PathList), std::move(TimeList));
  m_allFileNum.store(static_cast<int64_t>(m_results.AllScanFileListNum()));
  if (!left) {
    // Nothing left to scan: the completion comes a second later, isComplete stays NO.
    Finish(QString(), 1000);
    return true;
  }
  if (adopted)
    if (auto refresh = m_handlers.refresh()) refresh();
  SendDeepScan();
  StartTimer();
  return true;
}

// ---- Flags ----------------------------------------------------------------------------

void NSXpcScanData::setIsStop(bool flag) {
  m_isStop.store(flag);
  if (!flag) return;
  if (const auto connection = Current()) {
    connection->send(ds::kScanStop);
    CloseConnection();
  }
  // The scan ends here, before the service has confirmed anything.
  if (m_running.load()) Finish(QString());
}

void NSXpcScanData::setIsPause(bool flag) {
  m_isPause.store(flag);
  if (const auto connection = Current()) connection->send(flag ? ds::kScanPause : ds::kResumeScan);
}

void NSXpcScanData::setIsGenerateThumbnail(bool flag) {
  if (m_isGenerateThumbnail.exchange(flag) == flag) return;
  if (const auto connection = Current())
    connection->send(flag ? ds::kGenerateThumbnail : ds::kCancelGenerateThumbnail);
}

void NSXpcScanData::ClearData() {
  m_offsetPoint.store(0);
  m_isStop.store(false);
  setIsPause(false);
  m_isComplete.store(false);
  {
    std::lock_guard lock(m_mutex);
    m_scanErrInfo = QString();
  }
  const bool open = Current() != nullptr;
  CloseConnection();
  // A scan cleared away ends without a completion, unless one is already queued.
  if (open && !m_finishQueued.exchange(true)) m_running.store(false);
}

// ---- Poll -----------------------------------------------------------------------------

NSXpcScanData::Answering::Answering(NSXpcScanData& scan) : m_scan(scan) {
  m_scan.m_handling.fetch_add(1);
  m_scan.m_pendingAnswers.fetch_sub(1);
  m_scan.m_lastAnswerMs.store(m_scan.m_clock.elapsed());
}

NSXpcScanData::Answering::~Answering() {
  // The time this program took over the answer (filing a long batch) is no silence of
  // the service's: the next answers could not be read meanwhile.
  m_scan.m_lastAnswerMs.store(m_scan.m_clock.elapsed());
  m_scan.m_handling.fetch_sub(1);
}

void NSXpcScanData::Poll() {
  const auto connection = Current();
  if (!connection) return;
  uint64_t generation = 0;
  {
    std::lock_guard lock(m_mutex);
    generation = m_generation;
  }
  if (m_pendingAnswers.load() > 0) {
    // The last poll is still being answered, or its answers filed: no new one meanwhile,
    // so that the service never waits to write answers piling up behind a busy client
    // (its one-way commands, a pause among them, would wait behind them).
    if (m_handling.load() == 0 && m_clock.elapsed() - m_lastAnswerMs.load() > m_options.answerTimeout.count()) {
      AppLog(QStringLiteral("【日志】[XPC进程]扫描服务无应答"));
      connection->invalidate();
      OnLost(generation);
    }
    return;
  }
  m_lastAnswerMs.store(m_clock.elapsed());
  m_pendingAnswers.fetch_add(4);
  // A poll's position holds once the files of its batch are here (the service answers
  // it for what it hands out next): it is taken after them, so a record or an export
  // never has a position ahead of its files.
  auto position = std::make_shared<std::optional<std::pair<int64_t, int64_t>>>();
  connection->send(ds::kScanProgress, {}, [this, position](const KeyedArchive& r) {
    const Answering answering(*this);
    *position = std::pair(r.decodeInt64(ds::kCurrent).value_or(0), r.decodeInt64(ds::kTotal).value_or(0));
  });
  connection->send(ds::kScanDeepFile, {}, [this, position](const KeyedArchive& r) {
    const Answering answering(*this);
    // Each record is filed as it is read, so that the batch's text is all that is held of
    // it (of a batch broken further on, the records before the break are kept).
    if (const std::string* text = BatchText(r))
      ParseBatch(*text, [this](const Json::Value& v) {
        if (m_overBudget.load()) return false;
        ScanDeepFileData(NSDeepScanFileModel::JsonToObj(v));
        return true;
      });
    // A batch not filed whole leaves the position where the files before it end.
    if (*position && !m_overBudget.load()) {
      const auto [current, total] = **position;
      const uint64_t reached = current > 0 ? uint64_t(current) : 0;
      m_offsetPoint.store(reached);
      if (reached > m_restartPoint.load()) m_lostInARow.store(0);
      if (auto progress = m_handlers.progress()) {
        const double percent = total == 0 ? 0.0 : double(current) / double(total) * 100.0;
        progress(static_cast<float>(percent), 100.0f, reached, total > 0 ? uint64_t(total) : 0);
      }
    }
    if (auto refresh = m_handlers.refresh()) refresh();
  });
  connection->send(ds::kScanDeleteFile, {}, [this](const KeyedArchive& r) {
    const Answering answering(*this);
    if (const std::string* text = BatchText(r))
      ParseBatch(*text, [this](const Json::Value& v) {
        if (m_overBudget.load()) return false;
        ScanDeleteFileData(NSDeletedFileModel::JsonToObj(v));
        return true;
      });
    if (auto refresh = m_handlers.refresh()) refresh();
  });
  connection->send(ds::kScanState, {}, [this, generation](const KeyedArchive& r) {
    const Answering answering(*this);
    // A scan stopped at its budget has ended here, whatever the service says.
    if (m_overBudget.load()) return;
    const bool ended = r.decodeBool(ds::kEnd).value_or(false);
    const auto error = r.decodeText(ds::kErrInfo);
    {
      std::lock_guard lock(m_mutex);
      m_scanErrInfo = error ? CleanServiceReason(QString::fromStdString(*error)) : QString();
    }
    m_isComplete.store(ended);
    if (!ended) return;
    m_mainLoop->Post([this, generation] {
      {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation) return;
      }
      CloseConnection();
      Finish(ScanErrInfo());
    });
  });
}

namespace {

// Whether `text` is a batch written as the service writes it, `{"FileList":[...]}` with no
// comment; any other text the full reader judges. With `each`, calls it with every element
// in order as it is found, until it answers false: the elements are never listed first.
// Commas and brackets inside texts are passed over.
bool PlainBatch(std::string_view text, const std::function<bool(std::string_view)>& each = {}) {
  static constexpr std::string_view kHead = "{\"FileList\":[";
  if (!text.starts_with(kHead)) return false;
  size_t start = kHead.size(), depth = 0;
  bool inText = false, comma = false;
  auto element = [&](size_t end) { return !each || each(text.substr(start, end - start)); };
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (inText) {
      if (c == '\\') ++i;
      else if (c == '"') inText = false;
      continue;
    }
    switch (c) {
      case '"': inText = true; break;
      case '/': return false;
      case '{':
      case '[': ++depth; break;
      case ',':
        if (depth == 0) {
          if (!element(i)) return true;
          start = i + 1;
          comma = true;
        }
        break;
      case '}':
      case ']':
        if (depth > 0) {
          --depth;
          break;
        }
        if (c != ']' || text.substr(i + 1) != "}") return false;
        if (text.substr(start, i - start).find_first_not_of(" \t\r\n") == std::string_view::npos) {
          // "[]" holds nothing; whether "[x,]" holds x is the document reader's to say.
          return !comma;
        }
        element(i);
        return true;
    }
  }
  return false;
}

void LogBadBatch(const std::string& errors) {
  AppLog(QStringLiteral("【日志】[XPC进程]记录批次无法解析，已跳过：%1").arg(QString::fromStdString(errors)));
}

}  // namespace

bool NSXpcScanData::ParseBatch(const std::string& text, const std::function<bool(const Json::Value&)>& each) {
  if (text.empty()) return true;
  Json::CharReaderBuilder builder;
  std::string errors;
  // A batch may hold many thousand records: its form is checked first, then each element
  // is read and filed as it is found, its few values reusing the last one's memory, so
  // that nothing but the text is held for the batch.
  if (PlainBatch(text)) {
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value record;
    bool read = true;
    PlainBatch(text, [&](std::string_view element) {
      read = reader->parse(element.data(), element.data() + element.size(), &record, &errors);
      if (!read) LogBadBatch(errors);
      return read && each(record);
    });
    return read;
  }
  if (text.size() > kMaxDocumentBatch) {
    LogBadBatch("a batch of " + std::to_string(text.size()) + " bytes in another form than the service's");
    return false;
  }
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  const bool parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  const Json::Value* list = parsed && root.isObject() ? root.find(ds::kFileList, ds::kFileList + 8) : nullptr;
  if (!list || !list->isArray()) {
    LogBadBatch(errors);
    return false;
  }
  for (const Json::Value& record : *list)
    if (!each(record)) break;
  return true;
}

std::optional<std::vector<NSDeepScanFileModelPtr>> NSXpcScanData::ReadDeepBatch(const std::string& text) {
  std::vector<NSDeepScanFileModelPtr> files;
  if (!ParseBatch(text, [&](const Json::Value& v) {
        files.push_back(NSDeepScanFileModel::JsonToObj(v));
        return true;
      }))
    return std::nullopt;
  return files;
}

std::optional<std::vector<NSDeletedFileModelPtr>> NSXpcScanData::ReadDeleteBatch(const std::string& text) {
  std::vector<NSDeletedFileModelPtr> files;
  if (!ParseBatch(text, [&](const Json::Value& v) {
        files.push_back(NSDeletedFileModel::JsonToObj(v));
        return true;
      }))
    return std::nullopt;
  return files;
}

// ---- Lost service ---------------------------------------------------------------------

void NSXpcScanData::OnLost(uint64_t generation) {
  {
    std::lock_guard lock(m_mutex);
    if (generation != m_generation) return;
  }
  AppLog(kLostLog);
  CloseConnection();
  // A scan stopped at its budget has ended already.
  if (m_overBudget.load()) return;
  // A scan whose service is not brought back says so: what it found is not all there is.
  auto endHere = [this](const QString& error) {
    if (!error.isEmpty()) {
      std::lock_guard lock(m_mutex);
      m_scanErrInfo = error;
    }
    m_isComplete.store(true);
    Finish(error);
  };
  const QString stopped = QString::fromUtf8(kScanStoppedServiceLost);
  if (m_isStop.load()) return endHere(QString());
  if (m_eScanMode.load() != kEScanModeDeep) return endHere(stopped);
  if (++m_lostInARow > kReconnectLimit) {
    AppLog(QStringLiteral("【日志】[XPC进程]扫描服务多次中断，扫描结束"));
    return endHere(stopped);
  }
  {
    // The new service starts at the window of the last position: files met again
    // there are already listed.
    std::lock_guard lock(m_mutex);
    m_skipKnownDeep = true;
  }
  m_restartPoint.store(m_offsetPoint.load());
  if (!OpenConnection()) {
    std::function<void()> switchLocal;
    {
      std::lock_guard lock(m_mutex);
      switchLocal = m_switchLocalScan;
    }
    // A scan handed to the program itself goes on there.
    if (switchLocal) switchLocal();
    return endHere(switchLocal ? QString() : stopped);
  }
  m_reconnections.fetch_add(1);
  SendDeepScan();
  StartTimer();
}

void NSXpcScanData::Finish(const QString& error, int delayMs) {
  if (m_finishQueued.exchange(true)) return;
  auto deliver = [this, error] {
    m_running.store(false);
    if (auto complete = m_handlers.complete()) complete(error);
  };
  if (delayMs <= 0) m_mainLoop->Post(deliver);
  else m_mainLoop->Post([this, delayMs, deliver] { QTimer::singleShot(delayMs, m_mainLoop.get(), deliver); });
}

// ---- Records, on the reader thread ----------------------------------------------------

bool NSXpcScanData::Admit(std::string_view name, std::string_view folder, std::string_view time, size_t textBytes) {
  if (m_overBudget.load()) return false;
  if (m_estimate->Add(name, folder, time, textBytes)) return true;
  m_overBudget.store(true);
  AppLog(QStringLiteral("【日志】[XPC进程]扫描结果已达内存上限（%1 个文件，%2 字节），扫描停止")
             .arg(m_allFileNum.load())
             .arg(m_estimate->Spent()));
  uint64_t generation = 0;
  {
    std::lock_guard lock(m_mutex);
    m_scanErrInfo = QString::fromUtf8(kScanStoppedMemoryFull);
    generation = m_generation;
  }
  m_mainLoop->Post([this, generation] {
    {
      std::lock_guard lock(m_mutex);
      if (generation != m_generation) return;
    }
    m_isComplete.store(true);
    if (const auto connection = Current()) connection->send(ds::kScanStop);
    CloseConnection();
  });
  // Queued here, on the thread of the answers, before a later one can queue the end the
  // service reports.
  Finish(QString::fromUtf8(kScanStoppedMemoryFull));
  return false;
}

void NSXpcScanData::Accept(const NSFileDataPtr& item) {
  m_results.AddFile(item, m_job.rootDir);
  if (auto fileInfo = m_handlers.fileInfo()) fileInfo(item);
}

void NSXpcScanData::ScanDeleteFileData(const NSDeletedFileModelPtr& file) {
  if (!file) return;
  const std::string name = file->FileName();
  if (!name.empty() && name[0] == '.') file->setFileName(kMiddleDot + name.substr(1));
  if (!NSScanData::AcceptsFileName(QString::fromStdString(file->FileName()), m_job.suffixSet,
                                   m_job.suffixFilterSet, m_job.withOther))
    return;
  // The item keeps the name and folder as UTF-16, the record its name, path and time.
  const std::string& path = file->Path(), &time = file->WriteTime();
  if (!Admit(file->FileName(), path, time, 3 * (file->FileName().size() + path.size()) + time.size())) return;
  m_allFileNum.fetch_add(1);
  Accept(m_job.mode == kEScanModeFormatted ? NSFileData::CreateForm(file) : NSFileData::CreateDelete(file));
}

void NSXpcScanData::ScanDeepFileData(const NSDeepScanFileModelPtr& file) {
  if (!file) return;
  if (m_overBudget.load()) return;
  std::string key = NSScanData::DeepFileKey(*file);
  {
    std::lock_guard lock(m_mutex);
    if (m_skipKnownDeep && m_deepKeys.count(key)) return;
  }
  // Filed under "/<all files>/<extension>"; the item keeps a numbered name (as UTF-16),
  // the record its extension and the disk's name, the list of known files its key.
  const std::string& ext = file->Extname();
  const std::string folder = "/*/" + ext;
  if (!Admit("00000000." + ext, folder, {}, 40 + ext.size() + file->VolumeName().size() + 2 * key.size())) return;
  {
    std::lock_guard lock(m_mutex);
    m_deepKeys.insert(std::move(key));
  }
  const QString extname = QString::fromStdString(file->Extname());
  const int64_t number = m_allFileNum.fetch_add(1) + 1;
  auto item = NSFileData::CreateDeep(file, NSFileData::DeepFilePath(extname, m_job.international));
  item->setFileName(NSString::CreateFileName(QLatin1Char('.') + extname, number));
  Accept(item);
}

}  // namespace tovrel
