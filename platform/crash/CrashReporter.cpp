/*
 * Turns a fatal signal into a small text file and, in a later run, that file into a readable
 * report. Setup copies the path and process details into fixed buffers, because the handler can
 * neither lock nor allocate; it only reads them and writes "name value" lines ending in a
 * backtrace. ParsePendingReport mirrors that layout, so the two must change together. Call
 * setFolder and setProcessInfo before enableCrashReporter, and load, parse, format and write a
 * pending report before purging it.
 */
#include "platform/crash/CrashReporter.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "platform/system/LogFile.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace tovrel::crash {

namespace {

constexpr char kHeader[] = "TovrelCrash 1";
constexpr char kPendingName[] = "crash.pending";
// Loading reads at most this much and parsing refuses only more than this, so a loaded file is not
// turned away for its size.
constexpr qint64 kMaxPendingBytes = 1 << 20;
constexpr int kMaxFrames = 64;
constexpr size_t kAltStackBytes = 256 * 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// Read by the signal handler: fixed buffers, written before the handlers are installed.
char g_pendingPath[PATH_MAX];
char g_process[128] = "Tovrel";
char g_version[64] = "";
// Set once and never cleared: a second fatal signal raised while the report is being written skips
// the writing and goes straight to raise().
volatile sig_atomic_t g_inHandler = 0;

// Guards g_folder and the writes to the fixed buffers. The handler reads those buffers without it,
// since locking a mutex is not async-signal-safe.
std::mutex g_mutex;
QString g_folder;

// Cuts text that does not fit and always terminates it: 200 bytes into the 64-byte g_version keep
// the first 63. `size` must be at least 1, or `size - 1` wraps.
void CopyText(char* dest, size_t size, const QByteArray& text) {
  const size_t n = std::min(size - 1, static_cast<size_t>(text.size()));
  std::memcpy(dest, text.constData(), n);
  dest[n] = '\0';
}

// Async-signal-safe output helpers.
void PutText(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    // An interrupted write is retried and a short one continues from where it stopped; other
    // errors give up quietly, as the handler has nobody to tell.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// Fills the buffer from its end, lowest digit first: 255 in base 16 stores 'f', then 'f' before
// it. The do-while makes zero print as "0". A 64-bit value needs at most 20 digits in base 10,
// well within the 31 available.
void PutUnsigned(int fd, uint64_t value, unsigned base) {
  char digits[32];
  int i = sizeof digits - 1;
  digits[i] = '\0';
  do {
    const unsigned d = static_cast<unsigned>(value % base);
    digits[--i] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    value /= base;
  } while (value != 0 && i > 0);
  PutText(fd, digits + i);
}

void PutSigned(int fd, int64_t value) {
  if (value < 0) {
    PutText(fd, "-");
    // Negating INT64_MIN directly would overflow. Adding 1 first keeps the negation in range, and
    // the 1 is given back after the cast: -5 becomes 4, then 5.
    PutUnsigned(fd, static_cast<uint64_t>(-(value + 1)) + 1, 10);
  } else {
    PutUnsigned(fd, static_cast<uint64_t>(value), 10);
  }
}

void PutField(int fd, const char* name, int64_t value) {
  PutText(fd, name);
  PutText(fd, " ");
  PutSigned(fd, value);
  PutText(fd, "\n");
}

void CrashHandler(int signal, siginfo_t* info, void*) {
  if (g_inHandler == 0) {
    g_inHandler = 1;
    // O_TRUNC drops an older unread report, and O_NOFOLLOW refuses a symlink in the file's place.
    // If the open fails, the process still ends through raise() below.
    const int fd = ::open(g_pendingPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      struct timespec now {};
      ::clock_gettime(CLOCK_REALTIME, &now);
      PutText(fd, kHeader);
      PutText(fd, "\nprocess ");
      PutText(fd, g_process);
      PutText(fd, "\nversion ");
      PutText(fd, g_version);
      PutText(fd, "\n");
      PutField(fd, "pid", ::getpid());
      PutField(fd, "time", now.tv_sec);
      PutField(fd, "signal", signal);
      PutField(fd, "code", info ? info->si_code : 0);
      PutText(fd, "address 0x");
      PutUnsigned(fd, info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, 16);
      // This has to stay the last section: the parser takes each line after it as a frame.
      PutText(fd, "\nbacktrace\n");
      void* frames[kMaxFrames];
      const int count = ::backtrace(frames, kMaxFrames);
      ::backtrace_symbols_fd(frames, count, fd);
      ::fsync(fd);
      ::close(fd);
    }
  }
  // The handler was installed with SA_RESETHAND: raising again ends the process with
  // the signal's default action (a fault repeats by itself; a sent signal does not).
  ::raise(signal);
}

}  // namespace

QString SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return QStringLiteral("SIGSEGV");
    case SIGBUS: return QStringLiteral("SIGBUS");
    case SIGILL: return QStringLiteral("SIGILL");
    case SIGFPE: return QStringLiteral("SIGFPE");
    case SIGABRT: return QStringLiteral("SIGABRT");
    case SIGTRAP: return QStringLiteral("SIGTRAP");
    case SIGSYS: return QStringLiteral("SIGSYS");
    default: return QStringLiteral("signal %1").arg(signal);
  }
}

std::optional<PendingReport> ParsePendingReport(const QByteArray& data) {
  if (data.size() > kMaxPendingBytes) return std::nullopt;
  const QList<QByteArray> lines = data.split('\n');
  // Splitting empty data yields one empty line, so an empty file is refused here by the header
  // comparison.
  if (lines.isEmpty() || lines.first() != kHeader) return std::nullopt;
  PendingReport report;
  bool haveSignal = false;
  bool inFrames = false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    if (inFrames) {
      // The file's final newline leaves an empty last element, which must not count as a frame.
      if (!line.isEmpty() && report.frames.size() < 256) report.frames << QString::fromUtf8(line);
      continue;
    }
    if (line == "backtrace") {
      inFrames = true;
      continue;
    }
    // Only the first space separates, so a process name may contain spaces. Keys not listed below
    // are skipped, as `ok` stays true.
    const qsizetype space = line.indexOf(' ');
    const QByteArray key = space < 0 ? line : line.left(space);
    const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
    bool ok = true;
    if (key == "process") {
      report.process = QString::fromUtf8(value);
    } else if (key == "version") {
      report.version = QString::fromUtf8(value);
    } else if (key == "pid") {
      report.pid = value.toLongLong(&ok);
    } else if (key == "time") {
      report.time = value.toLongLong(&ok);
    } else if (key == "signal") {
      report.signal = value.toInt(&ok);
      // "signal 0" parses as a number but leaves this false, so the report is refused at the end.
      haveSignal = ok && report.signal > 0;
    } else if (key == "code") {
      report.code = value.toInt(&ok);
    } else if (key == "address") {
      report.address = value.startsWith("0x") ? value.mid(2).toULongLong(&ok, 16) : 0;
    }
    if (!ok) return std::nullopt;
  }
  // A report cut short after its signal line is still accepted, with whatever frames it has.
  if (!haveSignal) return std::nullopt;
  return report;
}

QString FormatReport(const PendingReport& r) {
  QString text;
  const QDateTime when = QDateTime::fromSecsSinceEpoch(r.time);
  text += QStringLiteral("Process:         %1 [%2]\n").arg(r.process.isEmpty() ? QStringLiteral("?") : r.process).arg(r.pid);
  text += QStringLiteral("Version:         %1\n").arg(r.version);
  text += QStringLiteral("Date/Time:       %1\n").arg(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t")));
  text += QStringLiteral("\nException Type:  %1 (signal %2)\n").arg(SignalName(r.signal)).arg(r.signal);
  // The address is padded to 16 hex digits: 0xdeadbeef prints as 0x00000000deadbeef.
  text += QStringLiteral("Exception Codes: code %1 at 0x%2\n").arg(r.code).arg(r.address, 16, 16, QLatin1Char('0'));
  text += QStringLiteral("\nBacktrace:\n");
  for (qsizetype i = 0; i < r.frames.size(); ++i)
    text += QStringLiteral("%1  %2\n").arg(i, -3).arg(r.frames[i]);
  return text;
}

// Names resolve to one second, so two reports for the same second in one folder share a file and
// the later one replaces the earlier.
QString CrashFileName(const QDateTime& moment) {
  return moment.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".crash");
}

QString WriteCrashFile(const QString& folder, const QString& text, const QDateTime& moment) {
  const QString path = QDir(folder).filePath(CrashFileName(moment));
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  // Owner only, like the log: set on the temporary file before a byte is written.
  if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    file.cancelWriting();
    return {};
  }
  // The result needs no check here: QSaveFile remembers a write error and commit() then fails,
  // leaving the target untouched.
  file.write(text.toUtf8());
  if (!file.commit()) return {};
  return path;
}

CrashReporter& CrashReporter::shareInstance() {
  static CrashReporter instance;
  return instance;
}

void CrashReporter::setFolder(const QString& folder) {
  std::lock_guard lock(g_mutex);
  g_folder = folder;
  // The full path is built now because the handler cannot do it.
  CopyText(g_pendingPath, sizeof g_pendingPath, QFile::encodeName(QDir(folder).filePath(kPendingName)));
}

QString CrashReporter::folder() const {
  std::lock_guard lock(g_mutex);
  return g_folder;
}

QString CrashReporter::pendingPath() const {
  // folder() takes g_mutex, which is not recursive, so this must not be called with the lock held.
  const QString f = folder();
  return f.isEmpty() ? QString() : QDir(f).filePath(kPendingName);
}

void CrashReporter::setProcessInfo(const QString& process, const QString& version) {
  std::lock_guard lock(g_mutex);
  // A newline would start a line of its own in the report: "A\npid 7" would be parsed as a pid. As
  // a space it stays part of the name.
  CopyText(g_process, sizeof g_process, process.toUtf8().replace('\n', ' '));
  CopyText(g_version, sizeof g_version, version.toUtf8().replace('\n', ' '));
}

bool CrashReporter::hasPendingCrashReport() const {
  const QString path = pendingPath();
  return !path.isEmpty() && QFileInfo(path).isFile();
}

std::optional<QByteArray> CrashReporter::loadPendingCrashReport() const {
  const QString path = pendingPath();
  if (path.isEmpty()) return std::nullopt;
  const QFileInfo info(path);
  if (!info.isFile() || info.isSymLink()) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.read(kMaxPendingBytes);
}

bool CrashReporter::purgePendingCrashReport() {
  const QString path = pendingPath();
  if (path.isEmpty()) return false;
  // A file that is already gone counts as purged, so repeating the call succeeds.
  return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

bool CrashReporter::ArmThisThread() {
  thread_local bool armed = false;
  if (armed) return true;
  stack_t stack{};
  // Lives as long as the thread may fault; never freed.
  stack.ss_sp = new char[kAltStackBytes];
  stack.ss_size = kAltStackBytes;
  if (::sigaltstack(&stack, nullptr) != 0) return false;
  // Set only after success, so a failed call can be tried again on the same thread.
  armed = true;
  return true;
}

bool CrashReporter::enableCrashReporter(QString* error) {
  const QString dir = folder();
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (dir.isEmpty()) return fail(QStringLiteral("no crash report folder"));
  const QByteArray encoded = QFile::encodeName(dir);
  // The reports name users' folders and files: the folder is private (0700).
  const int folderFd = sys::OpenPrivateFolder(encoded.toStdString());
  if (folderFd < 0)
    return fail(QStringLiteral("cannot make %1 private: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
  // Checked through the open descriptor, so the answer concerns the very folder that was just made
  // private.
  const bool writable = ::faccessat(folderFd, ".", W_OK, 0) == 0;
  ::close(folderFd);
  if (!writable)
    return fail(QStringLiteral("cannot write to %1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
  // backtrace() loads its unwinder on first use, which allocates: do it now, not in the handler.
  void* warm[1];
  ::backtrace(warm, 1);
  // Arms only the calling thread; others call ArmThisThread() themselves. It comes before the
  // handlers so that they have a stack to run on from the start.
  if (!ArmThisThread()) return fail(QStringLiteral("sigaltstack failed"));
  struct sigaction action {};
  action.sa_sigaction = &CrashHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  // No further signals are blocked during the handler, so a different fatal signal can enter it
  // again; g_inHandler covers that case.
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) {
    if (::sigaction(s, &action, nullptr) != 0)
      return fail(QStringLiteral("sigaction(%1) failed").arg(SignalName(s)));
  }
  return true;
}

}  // namespace tovrel::crash
