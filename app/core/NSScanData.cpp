/*
 * Runs one scan of a volume at a time on a thread of the session's own and gathers the files it
 * finds. A start takes m_running, freezes the choices in a Job, resets the state and launches the
 * thread, which drives a file-system scanner or the deep engine. The engine reports back through
 * the delegate methods; these filter each file, charge it to a memory estimate, store it and call
 * the handlers. FinishRun then queues the completion, which joins the thread and frees the session
 * for the next start. m_job, guarded by m_mutex, serves the getters, while the scan thread reads
 * m_runJob without a lock.
 */
#include "app/core/NSScanData.h"

#include <QCoreApplication>
#include <QTimer>

#include <limits>

#include "app/core/AppLog.h"
#include "app/core/Configuration.h"
#include "app/core/MyExtensions.h"
#include "app/core/NSLanguage.h"
#include "app/core/NSXpcScanData.h"
#include "app/core/ScanRecord.h"
#include "engine/deepscan/DeepScanFormatGroups.h"
#include "engine/deepscan/FileCategories.h"
#include "engine/disk/CDiskMappingPointer.h"
#include "engine/disk/NSKextManager.h"
#include "engine/exfat/ScanExFAT.h"
#include "engine/fat/ScanFAT.h"
#include "engine/ntfs/ScanNTFS.h"
#include "engine/volumes/VolumeScanners.h"

#if __has_include("engine/deepscan/NSSuperRecover.h")
#include "engine/carving/CustomSignatures.h"
#include "engine/deepscan/NSSuperRecover.h"
#include "platform/system/ConsoleUser.h"
// Both MakeEngineDeepScan and DeepScanEngineAvailable turn on this macro, so the answer about
// availability and the factory's result agree.
#define TOVREL_HAVE_DEEP_ENGINE 1
#endif

namespace tovrel {

namespace {

// The distinct extensions of each category, by its word.
struct CategoryRow {
  QString word;
  // AcceptsFileName looks up keys such as ".jpg" in sets built from these lists, so only an entry
  // with its leading dot and in lower case can match.
  QStringList suffixes;
};

// Built on first use and constant afterwards. Initialization of a local static is thread-safe, and
// references into the rows stay valid until the program ends.
const std::vector<CategoryRow>& Categories() {
  static const std::vector<CategoryRow> rows = [] {
    std::vector<CategoryRow> out;
    for (const FileCategory& category : FileCategories()) {
      CategoryRow row{QString::fromLatin1(category.word.data(), qsizetype(category.word.size())), {}};
      // A string_view need not end in a zero byte, so the length is passed along with the pointer.
      for (std::string_view extension : category.Extensions())
        row.suffixes.append(QString::fromLatin1(extension.data(), qsizetype(extension.size())));
      out.push_back(std::move(row));
    }
    return out;
  }();
  return rows;
}

#ifdef TOVREL_HAVE_DEEP_ENGINE
// Adapter that owns the engine by value and passes each call on, so the session depends on the
// DeepScanEngine interface alone and still builds without the engine's header.
class SuperRecoverEngine final : public DeepScanEngine {
 public:
  void setDelegate(NSScanDelegate* delegate) override { m_engine.setDelegate(delegate); }
  void setIsStop(bool v) override { m_engine.setIsStop(v); }
  void setIsPause(bool v) override { m_engine.setIsPause(v); }
  void setIsSearching(bool v) override { m_engine.setIsSearching(v); }
  void setIsScanNoDelete(bool v) override { m_engine.setIsScanNoDelete(v); }
  void initFileSupport(const std::vector<std::string>& identifiers) override {
    // The console user's own filesig.conf is trusted as root's is.
    carving_set_console_uid(sys::ConsoleUser().uid);
    m_engine.initFileSupport(identifiers);
  }
  void SetScanBlockSize(int32_t size) override { m_engine.SetScanBlockSize(size); }
  void SetReadBlockSize(int32_t size) override { m_engine.SetReadBlockSize(size); }
  void DeepScan(const std::string& path, int64_t SPoint, int64_t EPoint, int64_t offset) override {
    m_engine.DeepScan(path, SPoint, EPoint, offset);
  }
  bool isHeld() const override { return m_engine.isHeld(); }

 private:
  NSSuperRecover m_engine;
};
#endif

std::unique_ptr<CVolumeScanner> MakeEngineScanner(ScannerKind kind) {
  switch (kind) {
    case ScannerKind::NTFS: return MakeScanNTFS();
    case ScannerKind::FAT16: return MakeScanFAT16();
    case ScannerKind::FAT32: return MakeScanFAT32();
    case ScannerKind::ExFAT: return MakeScanExFAT();
  }
  // Reached only by a value that is none of the enumerators above; ScannerFor hands the null on
  // and the scan ends with a failure report.
  return nullptr;
}

std::unique_ptr<DeepScanEngine> MakeEngineDeepScan() {
#ifdef TOVREL_HAVE_DEEP_ENGINE
  return std::make_unique<SuperRecoverEngine>();
#else
  // DeepScanThread turns a null engine into a ScanFailure, so a deep scan still starts and
  // completes, with an error.
  return nullptr;
#endif
}

// Engine sizes are 32-bit and signed; out-of-range values saturate.
int32_t ToInt32(int64_t v) {
  // For example 3000000000 becomes 2147483647, where a plain cast would typically turn it
  // negative.
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Values above the signed maximum stop there instead of wrapping to a negative position.
int64_t ToInt64(uint64_t v) {
  return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                         : static_cast<int64_t>(v);
}

}  // namespace

// ---- Environment -------------------------------------------------------------------

bool DeepScanEngineAvailable() {
#ifdef TOVREL_HAVE_DEEP_ENGINE
  return true;
#else
  return false;
#endif
}

// Sets the two factories alone. Callers test the other callbacks before use or read them through
// envFlag with a second value.
ScanEnvironment ScanEnvironment::Engines() {
  ScanEnvironment env;
  env.makeScanner = &MakeEngineScanner;
  env.makeDeepEngine = &MakeEngineDeepScan;
  return env;
}

ScanEnvironment ScanEnvironment::Program() {
  ScanEnvironment env = Engines();
  // Each of these asks its singleton when called, not when the environment is made, so a changed
  // setting counts from the next start on.
  env.isScanNoDeleteFile = [] { return Configuration::shareInstance()->isScanNoDeleteFile(); };
  env.isScanOtherType = [] { return Configuration::shareInstance()->isScanOtherType(); };
  env.isXPCScan = [] { return Configuration::shareInstance()->isXPCScan(); };
  env.isInternational = [] { return NSLanguage::shareInstance()->International() != 0; };
  env.isLoadKext = [] { return NSKextManager::shareInstance().isLoadKext(); };
  env.LoadKext = [] { NSKextManager::shareInstance().LoadKext(); };
  // Must stay the last assignment: the lambda copies env as it is now, so a member set later would
  // be lacking in the backend's environment. The copy is taken before makeXpcBackend itself is
  // assigned, so the backend does not receive this factory.
  env.makeXpcBackend = [env]() -> std::unique_ptr<ScanSession> { return std::make_unique<NSXpcScanData>(env); };
  return env;
}

// ---- Category operations -----------------------------------------------------------

const QStringList& NSScanData::CategorySuffixes(const QString& word) {
  // The result is a reference, so an unknown word needs an empty list that outlives the call.
  static const QStringList kNoSuffixes;
  for (const auto& row : Categories())
    if (row.word == word) return row.suffixes;
  return kNoSuffixes;
}

std::optional<QStringList> NSScanData::GetScanFileSuffix(const QStringList& words) {
  // No list at all means no filter, and AcceptsFileName then takes every name. Words are counted
  // as given, duplicates included. An empty selection is different: it yields an empty list, which
  // matches nothing.
  if (words.size() >= 6) return std::nullopt;
  QStringList out;
  for (const QString& word : words) out += CategorySuffixes(word);
  return out;
}

// The complement of GetScanFileSuffix: the extensions of the categories that were not chosen. With
// "other" files wanted, a name is refused only if its extension is in here, so unknown extensions
// pass.
QStringList NSScanData::GetScanFileSuffixFilter(const QStringList& words) {
  QStringList out;
  for (const auto& row : Categories())
    if (!words.contains(row.word)) out += row.suffixes;
  return out;
}

QStringList NSScanData::GetDepthScanFileType(const QStringList& words, bool isScanOtherType) {
  std::vector<std::string> categories;
  for (const QString& word : words) categories.push_back(word.toStdString());
  QStringList out;
  for (const std::string& id : DeepScanFormatGroups(categories, isScanOtherType)) out.append(QString::fromStdString(id));
  return out;
}

// Reads the setting at each call. A running scan uses the value frozen in its Job instead, so the
// two can differ after a change of setting.
QStringList NSScanData::GetDepthScanFileType(const QStringList& words) const {
  return GetDepthScanFileType(words, envFlag(m_env.isScanOtherType, true));
}

// "Photo.JPG" gives ".jpg" and "a.tar.gz" gives ".gz". A name without a dot, like one that ends in
// a dot, gives just ".".
QString NSScanData::DottedExtension(const QString& fileName) {
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  return QLatin1Char('.') + (dot < 0 ? QString() : fileName.mid(dot + 1).toLower());
}

bool NSScanData::AcceptsFileName(const QString& fileName, const std::optional<QSet<QString>>& suffix,
                                 const QSet<QString>& suffixFilter, bool withOther) {
  // The unset list is tested before the key is built: it accepts names of every kind, whatever the
  // other two arguments say.
  if (!suffix) return true;
  const QString key = DottedExtension(fileName);
  if (suffix->contains(key)) return true;
  // With only pictures chosen plus "other", ".xyz" passes because no category lists it, while an
  // extension of an unchosen category is refused.
  return withOther && !suffixFilter.contains(key);
}

// ---- Life --------------------------------------------------------------------------

NSScanData::NSScanData(ScanEnvironment environment)
    : m_env(std::move(environment)), m_mainLoop(std::make_unique<LoopTaskReceiver>()) {
  // Posted tasks run on the thread the receiver lives in, so it is moved to the application's
  // thread even when the session is created elsewhere. Without an application QueueCompletion does
  // not post at all.
  if (QCoreApplication* app = QCoreApplication::instance()) m_mainLoop->moveToThread(app->thread());
}

// The stop comes before the join, which would otherwise last as long as the rest of the scan. The
// join in turn must precede the members' destruction, since the thread uses them to its end.
NSScanData::~NSScanData() {
  setIsStop(true);
  if (m_scanThread.joinable()) m_scanThread.join();
}

// Returns a copy made under the lock, because the scan thread may replace the string at the same
// time.
QString NSScanData::ScanErrInfo() const {
  std::lock_guard lock(m_mutex);
  return m_scanErrInfo;
}

QString NSScanData::ScanFilePath() const {
  std::lock_guard lock(m_mutex);
  return m_job.bsdName;
}

QString NSScanData::ScanKind() const {
  std::lock_guard lock(m_mutex);
  return m_job.kind;
}

QString NSScanData::ScanVolumeType() const {
  std::lock_guard lock(m_mutex);
  return m_job.volumeType;
}

QString NSScanData::ScanRootDir() const {
  std::lock_guard lock(m_mutex);
  return m_job.rootDir;
}

QStringList NSScanData::ScanFileType() const {
  std::lock_guard lock(m_mutex);
  return m_job.words;
}

std::optional<QStringList> NSScanData::ScanFileSuffix() const {
  std::lock_guard lock(m_mutex);
  return m_job.suffix;
}

QStringList NSScanData::ScanFileSuffixFilter() const {
  std::lock_guard lock(m_mutex);
  return m_job.suffixFilter;
}

void NSScanData::setIsStop(bool flag) {
  // Stored before the lock is taken. A scanner that ScannerFor makes later reads this value, and
  // one made earlier is in its slot and is told below, so a stop cannot fall between the two.
  m_isStop.store(flag);
  std::lock_guard lock(m_mutex);
  for (auto* scanner : {m_ntfsScan.get(), m_fat16Scan.get(), m_fat32Scan.get(), m_exfatScan.get()})
    if (scanner) scanner->setIsStop(flag);
  if (m_deepScan) m_deepScan->setIsStop(flag);
}

void NSScanData::setIsPause(bool flag) {
  // Same order as in setIsStop, and for the same reason.
  m_isPause.store(flag);
  std::lock_guard lock(m_mutex);
  for (auto* scanner : {m_ntfsScan.get(), m_fat16Scan.get(), m_fat32Scan.get(), m_exfatScan.get()})
    if (scanner) scanner->setIsPause(flag);
  if (m_deepScan) m_deepScan->setIsPause(flag);
}

bool NSScanData::DeepScanHeld() const {
  std::lock_guard lock(m_mutex);
  return m_deepScan && m_deepScan->isHeld();
}

void NSScanData::RunScanThread(void (NSScanData::*body)()) {
  {
    // Counted before the thread exists, so a WaitForScanThread called right after the start cannot
    // see zero and return too early.
    std::lock_guard lock(m_threadMutex);
    ++m_threadsInside;
  }
  // Assigning to a joinable std::thread ends the program. ResetForStart, which every start runs
  // first, has joined or detached the previous one.
  m_scanThread = std::thread([this, body] {
    (this->*body)();
    // The count drops and the waiters are notified under the lock, so a waiter cannot return, and
    // perhaps destroy the session, while notify_all is still running.
    std::lock_guard lock(m_threadMutex);
    --m_threadsInside;
    m_threadLeft.notify_all();
  });
}

// Waits on the count rather than joining, so it also covers a thread that ResetForStart has
// detached.
void NSScanData::WaitForScanThread() {
  std::unique_lock lock(m_threadMutex);
  m_threadLeft.wait(lock, [this] { return m_threadsInside == 0; });
}

// Leaves the results, the file count and m_running alone. The flags are stored directly, without
// telling the scanners; ResetForStart passes them on at the next start.
void NSScanData::ClearData() {
  m_offsetPoint.store(0);
  m_isStop.store(false);
  m_isPause.store(false);
  m_isComplete.store(false);
  m_isGenerateThumbnail.store(false);
  std::lock_guard lock(m_mutex);
  m_scanErrInfo = QString();
}

void NSScanData::AddTypeList(const NSFileDataPtr& file) {
  // The notices are gathered while the file is filed and delivered only after the result store's
  // call has returned.
  FilingNotices notices;
  m_results.AddTypeList(file, notices);
  notices.deliver();
}

void NSScanData::AddTimeList(const NSFileDataPtr& file) {
  FilingNotices notices;
  m_results.AddTimeList(file, notices);
  notices.deliver();
}

void NSScanData::AddPathList(const NSFileDataPtr& file) {
  FilingNotices notices;
  m_results.AddPathList(file, ScanRootDir(), notices);
  notices.deliver();
}

// ---- Starts ------------------------------------------------------------------------

void NSScanData::ResetForStart(int64_t mode) {
  // The previous scan's thread has ended (its completion was delivered), unless this
  // start comes from that completion run on the scan thread itself (no main loop).
  if (m_scanThread.joinable()) {
    // A thread cannot join itself. Once detached it is still counted in m_threadsInside, so
    // WaitForScanThread goes on waiting for it.
    if (m_scanThread.get_id() == std::this_thread::get_id()) m_scanThread.detach();
    else m_scanThread.join();
  }
  m_offsetPoint.store(0);
  m_allFileNum.store(0);
  m_eScanMode.store(mode);
  m_isComplete.store(false);
  // FinishRun relies on this flag to tell whether the engine reported an end; a value left from
  // the last scan would suppress the completion report.
  m_reported.store(false);
  {
    std::lock_guard lock(m_mutex);
    m_scanErrInfo = QString();
  }
  // Goes through the setters because volume scanners are kept between scans and would still hold
  // the last stop. It comes after the join, so clearing the flag cannot set a stopped scan going
  // again.
  setIsStop(false);
  setIsPause(false);
}

bool NSScanData::DeleteScanFile(const QString& BSDName, const QString& RootDir, const QString& Kind,
                                const QString& VolumeType, const QStringList& ScanFileType) {
  return StartVolumeScan(kEScanModeDelete, BSDName, RootDir, Kind, VolumeType, ScanFileType);
}

bool NSScanData::FormattedScanDisk(const QString& BSDName, const QString& RootDir, const QString& Kind,
                                   const QString& VolumeType, const QStringList& ScanFileType) {
  return StartVolumeScan(kEScanModeFormatted, BSDName, RootDir, Kind, VolumeType, ScanFileType);
}

bool NSScanData::StartVolumeScan(int64_t mode, const QString& BSDName, const QString& RootDir, const QString& Kind,
                                 const QString& VolumeType, const QStringList& ScanFileType) {
  // The exchange lets one of several simultaneous starts through; the others return false before
  // they touch any state. DeliverCompletion clears the flag.
  if (m_running.exchange(true)) return false;
  Job job;
  job.mode = mode;
  job.words = ScanFileType;
  job.suffix = GetScanFileSuffix(ScanFileType);
  job.suffixFilter = GetScanFileSuffixFilter(ScanFileType);
  // Left unset when there is no suffix list, which is how AcceptsFileName learns that nothing is
  // filtered. The sets spare a walk through the lists for each reported file.
  if (job.suffix) job.suffixSet = QSet<QString>(job.suffix->begin(), job.suffix->end());
  job.suffixFilterSet = QSet<QString>(job.suffixFilter.begin(), job.suffixFilter.end());
  job.withOther = ScanFileType.contains(scan_category::OTHER);
  job.bsdName = BSDName;
  job.rootDir = RootDir;
  job.kind = Kind;
  job.volumeType = VolumeType;
  // Settings are read once here, so a change during the scan does not affect it.
  job.international = envFlag(m_env.isInternational, false);
  {
    std::lock_guard lock(m_mutex);
    // This copy is for the getters, which may be called from other threads while the scan runs.
    m_job = job;
  }
  ResetForStart(mode);
  m_scanNoDelete.store(envFlag(m_env.isScanNoDeleteFile, true));
  // Written only after ResetForStart, because the previous scan thread reads m_runJob without a
  // lock. BeginEstimate needs its rootDir, so it follows.
  m_runJob = std::move(job);
  BeginEstimate();
  RunScanThread(&NSScanData::VolumeScanThread);
  AppLog(QStringLiteral("【日志】[主程序][%1]，Kind[%2]")
             .arg(mode == kEScanModeFormatted ? QStringLiteral("误格式化扫描") : QStringLiteral("误删除扫描"), Kind));
  return true;
}

NSScanData::Job NSScanData::PrepareDeepStart(const QString& BSDName, const QString& RootDir, int64_t ReadBlockSize,
                                              int64_t ScanBlockSize, const QStringList& ScanFileType,
                                              uint64_t StartPoint, uint64_t EndPoint) {
  // No suffix lists are filled in: a deep scan chooses by the formats given to the engine, not by
  // file names. Kind and volume type stay empty too, and so do their getters during a deep scan.
  Job job;
  job.mode = kEScanModeDeep;
  job.words = ScanFileType;
  job.bsdName = BSDName;
  job.rootDir = RootDir;
  job.international = envFlag(m_env.isInternational, false);
  job.scanOtherType = envFlag(m_env.isScanOtherType, true);
  {
    std::lock_guard lock(m_mutex);
    m_job = job;
  }
  ResetForStart(kEScanModeDeep);
  {
    std::lock_guard lock(m_mutex);
    // Keys left from an earlier resume would make a new scan drop files found at the same
    // positions. InputScanFile fills the values in again after this call.
    m_knownDeepFiles.clear();
    m_resumeKeyCount = 0;
  }
  m_engineOffset.store(0);
  m_readBlockSize.store(ReadBlockSize);
  m_scanBlockSize.store(ScanBlockSize);
  m_startPoint.store(StartPoint);
  m_endPoint.store(EndPoint);
  return job;
}

void NSScanData::LaunchDeepScan(Job job) {
  auto engine = m_env.makeDeepEngine ? m_env.makeDeepEngine() : nullptr;
  {
    std::lock_guard lock(m_mutex);
    // A deep engine is made anew for each scan, unlike the volume scanners. Replacing the old one
    // is possible because the thread that used it has ended by now. A null engine is stored as
    // well, and DeepScanThread reports it.
    m_deepScan = std::move(engine);
    if (m_deepScan) {
      m_deepScan->setDelegate(this);
      m_deepScan->setIsSearching(true);
    }
  }
  m_runJob = std::move(job);
  BeginEstimate();
  RunScanThread(&NSScanData::DeepScanThread);
}

bool NSScanData::DeepScan(const QString& BSDName, const QString& RootDir, int64_t ReadBlockSize,
                          int64_t ScanBlockSize, const QStringList& ScanFileType, uint64_t StartPoint,
                          uint64_t EndPoint) {
  if (m_running.exchange(true)) return false;
  if (m_env.LoadKext) m_env.LoadKext();
  Job job = PrepareDeepStart(BSDName, RootDir, ReadBlockSize, ScanBlockSize, ScanFileType, StartPoint, EndPoint);
  m_scanNoDelete.store(envFlag(m_env.isScanNoDeleteFile, true));
  LaunchDeepScan(std::move(job));
  AppLog(QStringLiteral("【日志】[主程序][深度扫描]，扫描大小[%1]").arg(ScanBlockSize));
  return true;
}

bool NSScanData::InputScanFile(const QString& BSDName, const QString& RootDir, int64_t ReadBlockSize,
                               int64_t ScanBlockSize, const QStringList& ScanFileType, uint64_t ScanPoint,
                               uint64_t StartPoint, uint64_t EndPoint, std::vector<NSFileDataPtr> AllFileList,
                               std::vector<NSFileTypeNodePtr> TypeList, std::vector<NSFilePathNodePtr> PathList,
                               std::vector<NSFileTimeNodePtr> TimeList) {
  if (m_running.exchange(true)) return false;
  // A resume neither loads the block-reader helper nor reads ScanNoDelete anew.
  Job job = PrepareDeepStart(BSDName, RootDir, ReadBlockSize, ScanBlockSize, ScanFileType, StartPoint, EndPoint);
  m_offsetPoint.store(ScanPoint);
  // At least 1, since the value is used as a divisor below.
  const uint64_t window = uint64_t(std::max<int64_t>(1, CDiskMappingPointer::WindowBytesFor(ReadBlockSize)));
  // Taken before the list is moved from, after which its contents can no longer be relied on.
  const bool adopted = !AllFileList.empty();
  m_results.Adopt(std::move(AllFileList), std::move(TypeList), std::move(PathList), std::move(TimeList));
  const size_t count = m_results.AllScanFileListNum();
  {
    // The files of the reader window holding the recorded position may have been
    // reported only in part: the scan goes on from that window's start, on the same
    // window grid as the first run, and skips the files it already has. Only files from
    // one window before that start on can be reported again (a file may begin before
    // the mark it is found by), so only they are keyed, by the scan thread before it
    // reads: a record of a million files costs the GUI thread no walk over them.
    const uint64_t resumeAt = StartPoint + (ScanPoint - ScanPoint % window);
    std::lock_guard lock(m_mutex);
    m_knownDeepFiles.clear();
    m_resumeKeyCount = count;
    // Example with a window of 1000, StartPoint 5000 and ScanPoint 2500: resumeAt is 5000 + 2000 =
    // 7000, and files from 6000 on are keyed. The test keeps the unsigned subtraction from
    // wrapping: a resumeAt of 400 gives 0.
    m_resumeKeyFrom = resumeAt > window ? resumeAt - window : 0;
  }
  // Relative to StartPoint and rounded down to the window, 2000 in the example above.
  // m_offsetPoint keeps the recorded 2500, and reports from the repeated stretch do not lower it.
  m_engineOffset.store(ScanPoint - ScanPoint % window);
  // Numbering goes on from here: with 250 files taken over, the next one found gets number 251.
  m_allFileNum.store(static_cast<int64_t>(count));

  // Unsigned 64-bit arithmetic, as the saved positions are.
  if (StartPoint + ScanPoint + static_cast<uint64_t>(ReadBlockSize) < EndPoint) {
    // The sum must lie strictly below EndPoint. With StartPoint 0, ReadBlockSize 512 and EndPoint
    // 10000, a ScanPoint of 9487 launches the scan, while 9488 only queues the completion and
    // starts no thread.
    LaunchDeepScan(std::move(job));
    if (adopted)
      if (auto refresh = m_handlers.refresh()) refresh();
  } else {
    // Nothing left to scan: the completion comes a second later, isComplete stays NO.
    QueueCompletion(1000, QString());
  }
  // Also true when nothing was left to scan: the session stays busy until the queued completion is
  // delivered.
  return true;
}

// ---- Scan thread -------------------------------------------------------------------

CVolumeScanner* NSScanData::ScannerFor(const QString& kind, const QString& volumeType) {
  // Only a starting value; each case that goes on sets both variables, and the others return
  // before the lock.
  ScannerKind which = ScannerKind::NTFS;
  std::unique_ptr<CVolumeScanner>* slot = nullptr;
  switch (FileSystemOf(kind.toStdString(), volumeType.toStdString())) {
    case FileSystem::NTFS:
      which = ScannerKind::NTFS;
      slot = &m_ntfsScan;
      break;
    case FileSystem::ExFAT:
      which = ScannerKind::ExFAT;
      slot = &m_exfatScan;
      break;
    case FileSystem::FAT32:
      which = ScannerKind::FAT32;
      slot = &m_fat32Scan;
      break;
    case FileSystem::FAT16:
      which = ScannerKind::FAT16;
      slot = &m_fat16Scan;
      break;
    case FileSystem::HFS:
    case FileSystem::None: return nullptr;
  }
  // Held from the check of the slot until the flags are copied, which is the other half of the
  // order kept in setIsStop and setIsPause.
  std::lock_guard lock(m_mutex);
  if (!*slot && m_env.makeScanner) {
    // Made once and kept; a build without this scanner answers null and is asked again.
    *slot = m_env.makeScanner(which);
    if (*slot) {
      (*slot)->setDelegate(this);
      (*slot)->setIsStop(m_isStop.load());
      (*slot)->setIsPause(m_isPause.load());
    }
  }
  // The slot keeps ownership, so the caller must not delete the scanner.
  return slot->get();
}

void NSScanData::VolumeScanThread() {
  // Needs no lock: the job was written before this thread started, and the next start writes it
  // only after this thread has been joined or is itself the caller.
  const Job& job = m_runJob;
  CVolumeScanner* scanner = ScannerFor(job.kind, job.volumeType);
  if (!scanner) {
    ScanFailure(std::string(kScanFailureNoAccess));
  } else {
    scanner->setIsScanNoDelete(m_scanNoDelete.load());
    const std::string device = job.bsdName.toStdString();
    const std::string root = job.rootDir.toStdString();
    if (job.mode == kEScanModeFormatted) scanner->formattedScan(device, root);
    else scanner->scan(device, root, root);
  }
  // Runs on the failure path as well; without it no completion would be queued and m_running would
  // stay set.
  FinishRun();
}

void NSScanData::KeyResumedFiles() {
  size_t count = 0;
  uint64_t from = 0;
  {
    std::lock_guard lock(m_mutex);
    // Taking the count and leaving 0 makes the keys a one-time job for each resume; a scan from
    // the beginning finds 0 and returns below.
    count = std::exchange(m_resumeKeyCount, 0);
    from = m_resumeKeyFrom;
  }
  if (count == 0) return;
  std::unordered_set<std::string> keys;
  constexpr size_t kSlice = 4096;
  // 10000 files are visited as 0 to 4096, 4096 to 8192 and 8192 to 10000. The count was fixed at
  // the resume, so files this scan adds are not visited.
  for (size_t at = 0; at < count; at += kSlice)
    m_results.VisitFiles(at, std::min(count, at + kSlice), [&](const NSFileData& file) {
      const NSDeepScanFileModelPtr& deep = file.DeepScanFile();
      // Entries without a deep model are passed over. Base plus Offset is compared with an
      // absolute position, which is why StartPoint is part of m_resumeKeyFrom.
      if (deep && deep->Base() + deep->Offset() >= from) keys.insert(DeepFileKey(*deep));
    });
  // Locked only to hand the finished set over, so getters and a stop request need not wait for the
  // walk.
  std::lock_guard lock(m_mutex);
  m_knownDeepFiles = std::move(keys);
}

void NSScanData::DeepScanThread() {
  // A resumed scan knows the files it has before it reads anything.
  KeyResumedFiles();
  const Job& job = m_runJob;
  DeepScanEngine* engine = nullptr;
  {
    std::lock_guard lock(m_mutex);
    // The pointer is used after the lock is released. That holds because only LaunchDeepScan
    // replaces the engine, and it runs after this thread has ended.
    engine = m_deepScan.get();
  }
  if (!engine) {
    ScanFailure(std::string(kScanFailureNoAccess));
  } else {
    std::vector<std::string> formats;
    for (const QString& id : GetDepthScanFileType(job.words, job.scanOtherType)) formats.push_back(id.toStdString());
    engine->setIsScanNoDelete(m_scanNoDelete.load());
    engine->initFileSupport(formats);
    // The formats and block sizes are set before DeepScan, which does the scan on this thread;
    // FinishRun follows as soon as it returns.
    engine->SetScanBlockSize(ToInt32(m_scanBlockSize.load()));
    engine->SetReadBlockSize(ToInt32(m_readBlockSize.load()));
    engine->DeepScan(job.bsdName.toStdString(), ToInt64(m_startPoint.load()), ToInt64(m_endPoint.load()),
                     ToInt64(m_engineOffset.load()));
  }
  FinishRun();
}

void NSScanData::FinishRun() {
  // An engine that returned without its end report still ends the scan once.
  if (!m_reported.load()) ScanComplete();
  // Comes after the end report, since ScanComplete clears the error text and would wipe this
  // message.
  if (m_overBudget.load()) {
    std::lock_guard lock(m_mutex);
    m_scanErrInfo = QString::fromUtf8(kScanStoppedMemoryFull);
  }
  // The text is copied into the queued call, so a later reset of m_scanErrInfo does not change
  // what is delivered.
  QueueCompletion(0, ScanErrInfo());
}

// Must run after m_runJob is set and any resumed files are adopted, and before the thread starts,
// because Admit uses m_estimate without a lock.
void NSScanData::BeginEstimate() {
  const int64_t budget = m_env.memoryBudget ? m_env.memoryBudget() : scan_record::ImportMemoryBudget();
  m_estimate = std::make_unique<scan_record::MemoryEstimate>(budget, m_runJob.rootDir.toStdString());
  // The files a resumed scan took over were within an import's budget; each counts as the
  // least an entry costs.
  m_estimate->Charge(int64_t(m_results.AllScanFileListNum()) * scan_record::MemoryEstimate::kEntryCost);
  m_overBudget.store(false);
}

// Decides whether a found file may still be kept. After the first refusal it answers false until
// the next BeginEstimate, even for a file small enough to fit.
bool NSScanData::Admit(std::string_view name, std::string_view folder, std::string_view time, size_t textBytes) {
  if (m_overBudget.load()) return false;
  if (m_estimate->Add(name, folder, time, textBytes)) return true;
  // Set before the stop, so files the engine still reports while it winds down are turned away at
  // the top and the log line is not repeated for each of them.
  m_overBudget.store(true);
  AppLog(QStringLiteral("【日志】扫描结果已达内存上限（%1 个文件，%2 字节），扫描停止")
             .arg(m_allFileNum.load())
             .arg(m_estimate->Spent()));
  // The engine leaves its loop as after the user's stop; the end says why.
  setIsStop(true);
  return false;
}

void NSScanData::QueueCompletion(int delayMs, const QString& error) {
  // Holds the error by value, because the delivery can run long after this call has returned.
  auto deliver = [this, error] { DeliverCompletion(error); };
  if (!QCoreApplication::instance()) {
    // No main loop to post to: report on this thread rather than never.
    deliver();
  } else if (delayMs <= 0) {
    // Posted rather than called, so that the thread is joined and the completion handler runs on
    // the main loop's thread.
    m_mainLoop->Post(deliver);
  } else {
    // The timer belongs to the main loop's receiver: dropping the session cancels it.
    m_mainLoop->Post([this, delayMs, deliver] { QTimer::singleShot(delayMs, m_mainLoop.get(), deliver); });
  }
}

void NSScanData::DeliverCompletion(const QString& error) {
  // The scan thread queued this as its last act, so joining is immediate; without a
  // main loop this runs on the scan thread itself, which the next start joins.
  if (m_scanThread.joinable() && m_scanThread.get_id() != std::this_thread::get_id()) m_scanThread.join();
  // Cleared after the join and before the handler, so that the handler itself can start the next
  // scan; in the other order that start would return false.
  m_running.store(false);
  if (auto complete = m_handlers.complete()) complete(error);
}

// ---- Reports -----------------------------------------------------------------------

void NSScanData::Accept(const NSFileDataPtr& item) {
  // Stored before the handlers run, so a handler that looks at the results finds the file there.
  m_results.AddFile(item, m_runJob.rootDir);
  if (auto fileInfo = m_handlers.fileInfo()) fileInfo(item);
  if (auto refresh = m_handlers.refresh()) refresh();
}

void NSScanData::ScanDeleteFileData(NSDeletedFileModelPtr file) {
  if (!file) return;
  const Job& job = m_runJob;
  if (!AcceptsFileName(QString::fromStdString(file->FileName()), job.suffixSet, job.suffixFilterSet, job.withOther))
    return;
  // The item keeps the name and folder as UTF-16, the record its name, path and time.
  const std::string name = file->FileName(), path = file->Path(), time = file->WriteTime();
  // Asked after the name filter, so refused names cost no budget. A name of 8 bytes, a path of 10
  // and a time of 19 count as 3 * 18 + 19 = 73 bytes of text.
  if (!Admit(name, path, time, 3 * (name.size() + path.size()) + time.size())) return;
  m_allFileNum.fetch_add(1);
  Accept(job.mode == kEScanModeFormatted ? NSFileData::CreateForm(file) : NSFileData::CreateDelete(file));
}

// Uses the sum, so the same position reached from another base gives the same key: Base 4096,
// Offset 512 and extension "jpg" give "4608.jpg". The extension keeps apart files of different
// formats at one position.
std::string NSScanData::DeepFileKey(const NSDeepScanFileModel& file) {
  return std::to_string(file.Base() + file.Offset()) + '.' + file.Extname();
}

void NSScanData::ScanDeepFileData(NSDeepScanFileModelPtr file) {
  if (!file) return;
  {
    // Checked before Admit and the numbering, so a file found again after a resume is neither
    // charged nor counted twice. In a scan that was not resumed the set is empty and no key is
    // built.
    std::lock_guard lock(m_mutex);
    if (!m_knownDeepFiles.empty() && m_knownDeepFiles.count(DeepFileKey(*file))) return;
  }
  // Filed under "/<all files>/<extension>"; the item keeps a numbered name (as UTF-16),
  // the record its extension and the disk's name.
  const std::string& ext = file->Extname();
  // The zeros stand in for the number, which is assigned only once the file is admitted, so a
  // refused file leaves no gap.
  if (!Admit("00000000." + ext, "/*/" + ext, {}, 40 + ext.size() + file->VolumeName().size())) return;
  const QString extname = QString::fromStdString(file->Extname());
  // fetch_add returns the count before the increment, so the first file of a new scan is number 1.
  const int64_t number = m_allFileNum.fetch_add(1) + 1;
  auto item = NSFileData::CreateDeep(file, NSFileData::DeepFilePath(extname, m_runJob.international));
  item->setFileName(NSString::CreateFileName(QLatin1Char('.') + extname, number));
  Accept(item);
}

void NSScanData::ScanProgress(uint64_t current, uint64_t ScanEndPoint, const std::optional<std::string>&) {
  // A deep scan's position is what a record keeps: every file before the window of this
  // position has been reported.
  if (m_eScanMode.load() == kEScanModeDeep) {
    // The position only rises: with 500 stored, a report of 400 changes nothing. A failed exchange
    // reloads `seen`, so the loop also ends when another thread has stored a higher value.
    uint64_t seen = m_offsetPoint.load();
    while (current > seen && !m_offsetPoint.compare_exchange_weak(seen, current)) {
    }
  }
  auto progress = m_handlers.progress();
  if (!progress) return;
  // An end point of 0 reports 0 percent instead of dividing by zero; 250 of 1000 gives 25.
  const double percent = ScanEndPoint == 0 ? 0.0 : static_cast<double>(current) / static_cast<double>(ScanEndPoint) * 100.0;
  progress(static_cast<float>(percent), 100.0f, current, ScanEndPoint);
}

void NSScanData::ScanComplete() {
  // A deep scan that ran to its end has covered its whole range.
  if (m_eScanMode.load() == kEScanModeDeep && !m_isStop.load() && m_endPoint.load() >= m_startPoint.load())
    m_offsetPoint.store(m_endPoint.load() - m_startPoint.load());
  {
    // For a deep scan that was not stopped, the position stored above is relative: a range from
    // 5000 to 9000 gives 4000. A stopped one keeps its last reported position, from which it can
    // be resumed.
    std::lock_guard lock(m_mutex);
    m_scanErrInfo = QString();
  }
  m_isComplete.store(true);
  m_reported.store(true);
}

void NSScanData::ScanFailure(const std::optional<std::string>& message) {
  {
    std::lock_guard lock(m_mutex);
    // A missing message leaves the error empty, which the completion handler receives just as it
    // does after a scan without error.
    m_scanErrInfo = message ? QString::fromStdString(*message) : QString();
  }
  m_isComplete.store(true);
  // Keeps FinishRun from calling ScanComplete, which would clear the message just stored.
  m_reported.store(true);
}

}  // namespace tovrel
