/*
 * Gathers the program's operating-system services behind one shared object. Load runs once the
 * object exists: it moves the standard streams to a log file, then records and logs version,
 * processor and SIP state, takes the no-sleep lock and reads the memory figures. The texts and the
 * exit callback sit behind m_mutex, which is not recursive, so methods copy what they need under
 * it and call each other after releasing it. The user's folders are derived from ConsoleUser, so a
 * home set for tests redirects them all. A successful RootRun and Exit both end the process and do
 * not return.
 */
#include "app/core/NSTools.h"

#include "app/core/AppLog.h"
#include "app/core/Configuration.h"
#include "app/core/NSLanguage.h"
#include "platform/defaults/UserDefaults.h"
#include "engine/disk/EngineLog.h"
#include "platform/system/LogFile.h"
#include "platform/desktop/Process.h"
#include "platform/system/SystemInfo.h"
#include "platform/system/UserFiles.h"
#include "platform/system/UserIdentity.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tovrel {

namespace {
constexpr const char* kDefaultLogFolder = "/var/log/Tovrel";
const QString kSipDisabledText = QStringLiteral("System Integrity Protection status: disabled.\n");
}  // namespace

// The instance is created on first use, which C++ makes safe between threads, and is never
// deleted, so no destructor of it can run while another thread still uses it.
NSTools* NSTools::shareInstance() {
  static NSTools* instance = new NSTools();
  return instance;
}

void NSTools::Load() {
  // Comes first so that whatever the later steps write to the standard streams lands in this
  // start's log file.
  SetLogFilePath();
  if (const auto release = sys::ReadOsRelease()) {
    // The lock ends with this block. SysVersion() below takes the same mutex, and calling it while
    // the lock is held would deadlock.
    std::lock_guard lock(m_mutex);
    m_sysVersion = QString::fromStdString(sys::OsVersionText(*release));
    if (!release->prettyName.empty())
      AppLog(QStringLiteral("【日志】系统名称：%1").arg(QString::fromStdString(release->prettyName)));
  }
  AppLog(QStringLiteral("【日志】软件版本：%1").arg(AppShortVersion()));
  AppLog(QStringLiteral("【日志】系统版本：%1").arg(SysVersion().isEmpty() ? QStringLiteral("(null)") : SysVersion()));
  CheckCPU();
  CheckSIP();
  PreventSleep(true);
  PreventSleepNotifications();
  GenerateMemoryInfo();
}

QString NSTools::LogFilePath() const {
  const QByteArray overridden = qgetenv("TOVREL_LOG_DIR");
  if (!overridden.isEmpty()) return QString::fromLocal8Bit(overridden);
  return QString::fromLatin1(kDefaultLogFolder);
}

QString NSTools::SetLogFilePath() {
  const auto path = sys::RedirectStdStreamsToLog(LogFilePath().toStdString(), std::time(nullptr));
  // On failure the streams' earlier log path, if there was one, stays in m_logFile and the engine
  // log is not redirected; the caller sees an empty string.
  if (!path) return {};
  std::lock_guard lock(m_mutex);
  m_logFile = QString::fromStdString(*path);
  // Gives the engine the same path, so its lines and the program's go to one file.
  SetEngineLogFile(*path);
  return m_logFile;
}

QString NSTools::CurrentLogFile() const {
  std::lock_guard lock(m_mutex);
  return m_logFile;
}

int NSTools::ParseSipStatus(const QString& output) {
  // The comparison is exact, including the final newline: the same sentence without it gives 0.
  if (output == QStringLiteral("System Integrity Protection status: disabled.\n")) return 1;
  if (output == QStringLiteral("System Integrity Protection status: enabled.\n")) return 2;
  return 0;
}

void NSTools::CheckSIP() {
  const QString output = kSipDisabledText;
  const int state = ParseSipStatus(output);
  m_sipState.store(state);
  QString shown = output;
  shown.remove(QLatin1Char('\n'));
  if (state == 1) AppLog(QStringLiteral("【日志】[SIP禁用] %1").arg(shown));
  else if (state == 2) AppLog(QStringLiteral("【日志】[SIP启用] %1").arg(shown));
  else AppLog(QStringLiteral("【日志】[SIP未知] %1").arg(shown));
}

// Expects the label, a colon, one space and the text: "machdep.cpu.brand_string: Apple M1\n"
// becomes " Apple M1" and then "Apple M1". The first character left after the label is dropped
// whatever it is, and output holding nothing but the label gives an empty string.
QString NSTools::ParseCpuBrandOutput(const QString& output) {
  QString text = output;
  text.remove(QStringLiteral("machdep.cpu.brand_string:"));
  text.remove(QLatin1Char('\n'));
  if (text.isEmpty()) return {};
  return text.mid(1);
}

void NSTools::CheckCPU() {
  const QString model = QString::fromStdString(sys::ReadCpuModel());
  {
    // The processor is read before the lock is taken and logged after it is released, so the mutex
    // covers just the assignment.
    std::lock_guard lock(m_mutex);
    m_cpuModel = model;
  }
  AppLog(QStringLiteral("【日志】[CPU型号] %1").arg(model));
}

QString NSTools::CpuModel() const {
  std::lock_guard lock(m_mutex);
  return m_cpuModel;
}

// Judges by the stored model text, so the answer is false until CheckCPU has run.
bool NSTools::AppleCPU() const { return CpuModel().toLower().contains(QStringLiteral("apple")); }

QString NSTools::SysVersion() const {
  std::lock_guard lock(m_mutex);
  return m_sysVersion;
}

bool NSTools::isSudoRun() {
  const bool root = ::geteuid() == 0;
  if (root) {
    using namespace std::chrono;
    const int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Each call that finds root rights overwrites the stored time with the current one, in
    // milliseconds since 1970; a call without them leaves the setting alone.
    UserDefaults::standard().setInteger(defaults_key::Key_Root_nTime, now);
  }
  return root;
}

void NSTools::setLauncherPath(const QString& path) {
  std::lock_guard lock(m_mutex);
  m_launcherPath = path;
}

NSTools::RootQuestion NSTools::TitleRootQuestion(int64_t language) {
  if (language == 1)
    return {QStringLiteral("检测到您运行App无法读取磁盘权限，是否重启获取权限？"), QStringLiteral("重启"),
            QStringLiteral("取消")};
  return {QStringLiteral("No permissions were detected to read the disk, would you like to restart the App?"),
          QStringLiteral("Restart"), QStringLiteral("Cancel")};
}

bool NSTools::TitleRoot(const std::function<int(const RootQuestion&)>& ask) {
  // The launcher is started with an argument list, so its path needs no quoting.
  if (!ask || ask(TitleRootQuestion(NSLanguage::shareInstance()->Language())) != 1000) return false;
  return RootRun();
}

QString NSTools::ChannelAddress() const {
  std::lock_guard lock(m_mutex);
  return m_channelAddress;
}

QString NSTools::ChannelDownloadURL(const QString& program) {
  const QString path = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
  QString address;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_NONBLOCK
  // keeps a named pipe from blocking the call. Either way a failed open ends as "unknown".
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    char value[2048];
    // The value has no terminating zero, so the returned length n bounds it. An attribute longer
    // than the buffer is not cut short: the call fails with -1, and the address becomes "unknown".
    const ssize_t n = ::fgetxattr(fd, "user.xdg.origin.url", value, sizeof value);
    ::close(fd);
    // Only a web address is kept: the value is anyone's who could write the file.
    const QUrl url(QString::fromUtf8(value, n > 0 ? qsizetype(n) : 0).trimmed(), QUrl::StrictMode);
    if (n > 0 && url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http") && !url.host().isEmpty())
      address = url.toString();
  }
  if (address.isEmpty()) address = QStringLiteral("unknown");
  {
    std::lock_guard lock(m_mutex);
    m_channelAddress = address;
  }
  AppLog(QStringLiteral("【日志】APP下载渠道URL: %1").arg(address));
  return address;
}

QString NSTools::LauncherPath() const {
  {
    std::lock_guard lock(m_mutex);
    // A path set through setLauncherPath wins. The block releases the lock before the executable's
    // own folder is looked up.
    if (!m_launcherPath.isEmpty()) return m_launcherPath;
  }
  const QString exe = QString::fromStdString(sys::ExecutablePath());
  return QFileInfo(exe).absolutePath() + QStringLiteral("/tovrel-launcher");
}

bool NSTools::RootRun(const QStringList& arguments) {
  const QString launcher = LauncherPath();
  const QFileInfo info(launcher);
  // A relative path is refused because it would depend on the current folder. The checks come
  // before the log line and the start, so a refusal leaves no trace.
  if (!info.isAbsolute() || !info.isFile() || !info.isExecutable()) return false;
  AppLog(QStringLiteral("【日志】Root 运行[%1]").arg(launcher));
  std::vector<std::string> argv{launcher.toStdString()};
  for (const QString& a : arguments) argv.push_back(a.toStdString());
  if (!sys::StartDetached(argv)) {
    AppLog(QStringLiteral("【日志】Root 运行失败[%1]").arg(launcher));
    return false;
  }
  // Reached only when the launcher has started. Exit does not return, so a caller of RootRun only
  // ever sees false.
  Exit();
}

void NSTools::setExitStatistic(std::function<void()> send) {
  std::lock_guard lock(m_mutex);
  m_exitStatistic = std::move(send);
}

void NSTools::Exit() {
  std::function<void()> statistic;
  {
    std::lock_guard lock(m_mutex);
    // Copied so that the callback runs without the lock: it may call methods of this object that
    // take m_mutex, and so does the preview cleanup after it.
    statistic = m_exitStatistic;
  }
  if (statistic) statistic();
  DeletePreviewCachePath();
  PreventSleep(false);
  // _exit does not flush the C streams, so buffered log lines would be lost without this.
  std::fflush(nullptr);
  // Worker threads may still run: end without running static destructors under them.
  ::_exit(0);
}

void NSTools::PreventSleep(bool prevent) {
  if (prevent) {
    // Asking again while the lock is held does nothing, so repeated calls with true do not stack
    // and one call with false releases it.
    if (!m_inhibitor.isHeld() && !m_inhibitor.Acquire(QStringLiteral("Tovrel Data Recovery"), QStringLiteral("Prevent Sleep")))
      AppLog(QStringLiteral("Can't disable powersave"));
  } else {
    m_inhibitor.Release();
  }
}

void NSTools::PreventSleepNotifications() {
  if (m_sleepWatcher) return;
  m_sleepWatcher = std::make_unique<sys::SleepWatcher>([](bool sleeping) {
    AppLog(sleeping ? QStringLiteral("【日志】【系统休眠】") : QStringLiteral("【日志】【系统唤醒】"));
  });
  // A watcher that fails to start is dropped, so a later call tries again; one that is running
  // makes later calls return at once.
  if (!m_sleepWatcher->Start()) m_sleepWatcher.reset();
}

void NSTools::GenerateMemoryInfo() {
  const auto info = sys::ReadMemoryInfo();
  // When the read fails the figures keep their last values, which are 0 before the first success.
  if (!info) {
    AppLog(QStringLiteral("Failed to fetch vm statistics"));
    return;
  }
  m_memoryFree = info->free;
  m_memoryUsed = info->used;
  m_memoryTotal = info->total;
}

QString NSTools::GenerateNumberFromValue(uint64_t count) {
  // The unit changes at a decimal limit but the division is binary: 999,999,999 bytes show as "954
  // MB Free" and 1,000,000,000 as "0.93 GB Free".
  if (count < 1000000000ull) return QString::asprintf("%.0lf MB Free", static_cast<double>(count) / 1024 / 1024);
  return QString::asprintf("%.2lf GB Free", static_cast<double>(count) / 1024 / 1024 / 1024);
}

void NSTools::setHomePathForTesting(const QString& home) {
  std::lock_guard lock(m_mutex);
  m_homeOverride = home;
}

void NSTools::setProgramHomeForTesting(const QString& home) {
  std::lock_guard lock(m_mutex);
  m_programHome = home;
}

sys::UserAccount NSTools::ConsoleUser() const {
  {
    std::lock_guard lock(m_mutex);
    // The home set for a single test goes before the test program's home; with both empty the real
    // console user is asked for below.
    const QString& home = m_homeOverride.isEmpty() ? m_programHome : m_homeOverride;
    if (!home.isEmpty()) {
      sys::UserAccount account;
      struct stat st {};
      // Files made in a test home must belong to that folder's owner, so user and group ids come
      // from the folder itself. If it cannot be read, the account keeps its default ids.
      if (::stat(home.toLocal8Bit().constData(), &st) == 0) {
        account.uid = st.st_uid;
        account.gid = st.st_gid;
      }
      account.name = std::to_string(account.uid);
      account.home = home.toStdString();
      return account;
    }
  }
  return sys::ConsoleUser();
}

sys::UserAccount NSTools::Owner() const { return ConsoleUser(); }

QString NSTools::HomePath() const { return QString::fromStdString(ConsoleUser().home); }

// The first line for `name` decides, even if its value is refused and a later one would do. With
// home /home/a, the line XDG_DESKTOP_DIR="$HOME/Desk" gives /home/a/Desk: the quotes are cut off
// and the five characters of $HOME are replaced.
QString NSTools::ParseUserDirs(const QString& text, const QString& name, const QString& home) {
  const QString prefix = QStringLiteral("XDG_%1_DIR=").arg(name);
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (!line.startsWith(prefix)) continue;
    QString value = line.mid(prefix.size());
    // The length test is needed because a lone quote both starts and ends with one.
    if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"'))) return {};
    value = value.mid(1, value.size() - 2);
    QString path;
    if (value == QStringLiteral("$HOME")) path = home;
    else if (value.startsWith(QStringLiteral("$HOME/"))) path = home + value.mid(5);
    else if (value.startsWith(QLatin1Char('/'))) path = value;
    else return {};
    // Other variables and backslash escapes are not expanded, so a path still holding either is
    // refused rather than used literally.
    if (path.contains(QLatin1Char('$')) || path.contains(QLatin1Char('\\'))) return {};
    return path;
  }
  return {};
}

namespace {
QString UserDir(const QString& home, const QString& name, const QString& fallback) {
  const auto text = sys::ReadSmallFile((home + QStringLiteral("/.config/user-dirs.dirs")).toStdString(), 64 * 1024);
  if (text) {
    const QString path = NSTools::ParseUserDirs(QString::fromUtf8(text->data(), static_cast<int>(text->size())), name, home);
    if (!path.isEmpty()) return path;
  }
  // Used when the file cannot be read, has no entry for the folder, or has one that ParseUserDirs
  // refuses.
  return home + QLatin1Char('/') + fallback;
}
}  // namespace

QString NSTools::DesktopPath() const { return UserDir(HomePath(), QStringLiteral("DESKTOP"), QStringLiteral("Desktop")); }
QString NSTools::DownloadsPath() const {
  return UserDir(HomePath(), QStringLiteral("DOWNLOAD"), QStringLiteral("Downloads"));
}

QString NSTools::PreviewCachePath() const { return HomePath() + QStringLiteral("/.Preview"); }

QString NSTools::MakePreviewCachePath() const {
  const auto owner = Owner();
  const auto path = sys::MakeUserDirectory(owner.home, ".Preview", owner, 0700, true);
  return path ? QString::fromStdString(*path) : QString();
}

void NSTools::DeletePreviewCachePath() const {
  // The cache lies in the user's home: removed with the user's rights.
  sys::UserIdentity as(Owner());
  // If the user's identity could not be taken on, the cache is left in place rather than removed
  // with the process's own rights.
  if (as.active()) sys::RemoveTreeNoFollow(PreviewCachePath().toStdString());
}

QString NSTools::CachesPath() const { return HomePath() + QStringLiteral("/.cache/com.Tovrel.data.recovery"); }

QString NSTools::SaveRecordCachePath() const {
  const auto owner = Owner();
  const auto path = sys::MakeUserDirectory(owner.home, ".cache/com.Tovrel.data.recovery", owner, 0700);
  return path ? QString::fromStdString(*path) : QString();
}

QString NSTools::CMD(const QStringList& argv) {
  std::vector<std::string> args;
  for (const QString& a : argv) args.push_back(a.toStdString());
  const auto out = sys::RunCapture(args);
  // A program that could not be run and one that printed nothing both give an empty string.
  return out ? QString::fromUtf8(out->data(), static_cast<int>(out->size())) : QString();
}

}  // namespace tovrel
