#pragma once
// Crash reports kept for the next start. A fatal signal is caught on an alternate stack
// and written, with async-signal-safe calls only, to a pending file in the log folder;
// the next start reads it, formats it as text and purges it.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tovrel::crash {

// What the signal handler wrote.
struct PendingReport {
  int signal = 0;
  int code = 0;
  uint64_t address = 0;
  int64_t pid = 0;
  int64_t time = 0;  // seconds since the epoch
  QString process;
  QString version;
  QStringList frames;
};

// Parses the pending file; nullopt unless it carries the header and a signal line.
std::optional<PendingReport> ParsePendingReport(const QByteArray& data);
// The report as text ("Process:", "Exception Type:", the backtrace, ...).
QString FormatReport(const PendingReport& report);
// "SIGSEGV" for 11 and so on; "signal <n>" for others.
QString SignalName(int signal);

// "<yyyyMMdd-HHmmss>.crash" of `moment` in local time.
QString CrashFileName(const QDateTime& moment);
// Writes `text` atomically in UTF-8 to <folder>/<CrashFileName(moment)>; the path, or
// empty when it could not be written.
QString WriteCrashFile(const QString& folder, const QString& text, const QDateTime& moment);

class CrashReporter {
 public:
  static CrashReporter& shareInstance();

  // The folder holding the pending report; set before enableCrashReporter.
  void setFolder(const QString& folder);
  QString folder() const;
  QString pendingPath() const;
  // Process name and version written into every report.
  void setProcessInfo(const QString& process, const QString& version);

  bool hasPendingCrashReport() const;
  // The pending file's bytes (at most 1 MiB); nullopt when there is none or it cannot be read.
  std::optional<QByteArray> loadPendingCrashReport() const;
  bool purgePendingCrashReport();

  // Installs the handlers of the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
  // SIGABRT, SIGTRAP, SIGSYS) and gives the calling thread an alternate stack. False,
  // with `error` set, when the handlers cannot be installed or the folder is unusable.
  bool enableCrashReporter(QString* error = nullptr);
  // Gives the calling thread an alternate signal stack (each thread needs its own to
  // survive a stack overflow); idempotent per thread.
  static bool ArmThisThread();

 private:
  CrashReporter() = default;
};

}  // namespace tovrel::crash
