#pragma once
// The program's dealings with the operating system outside disk access: this start's
// log file, system facts, the no-sleep lock, the root check and relaunch, the console
// user's folders, and the orderly end.
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/system/ConsoleUser.h"
#include "platform/desktop/SleepInhibitor.h"

namespace tovrel {

class NSTools {
 public:
  static NSTools* shareInstance();

  // Log file, system and program version lines, processor, SIP state, no-sleep lock,
  // sleep notices, memory figures.
  void Load();
  // Reopens standard output and error onto "<LogFilePath>/<yyyy-MM-dd HH:mm:ss>.log";
  // without a log folder the streams stay where they were. Answers the file's path.
  QString SetLogFilePath();
  // The log folder: $TOVREL_LOG_DIR when set (tests), else /var/log/Tovrel.
  QString LogFilePath() const;
  QString CurrentLogFile() const;

  // System Integrity Protection does not exist here: the state is always "disabled" (1).
  void CheckSIP();
  bool isSIP_Enabled() const { return m_sipState.load() == 2; }
  int nSipState() const { return m_sipState.load(); }
  // 1 disabled, 2 enabled, 0 anything else, for the text `csrutil status` prints.
  static int ParseSipStatus(const QString& output);

  void CheckCPU();
  QString CpuModel() const;
  bool AppleCPU() const;
  // The processor text from `sysctl machdep.cpu.brand_string` output.
  static QString ParseCpuBrandOutput(const QString& output);

  QString SysVersion() const;
  // Where the program was downloaded from, once ChannelDownloadURL has looked; empty
  // before.
  QString ChannelAddress() const;
  // Reads the origin address a browser leaves on a file it downloaded (the extended
  // attribute "user.xdg.origin.url") from `program` (this executable when empty) and
  // keeps it as the channel address, "unknown" when there is none. No program is run.
  QString ChannelDownloadURL(const QString& program = {});

  // YES when the process has root rights (effective user 0).
  bool isSudoRun();
  // Without root rights: starts the launcher (which re-executes the program through
  // pkexec) with `arguments` and ends this process. Returns false, doing nothing else,
  // when there is no launcher or it cannot be started.
  bool RootRun(const QStringList& arguments = {});
  // The question before a restart with the rights to read disks.
  struct RootQuestion {
    QString text, restart, cancel;
  };
  // In Chinese (language 1) or else in English.
  static RootQuestion TitleRootQuestion(int64_t language);
  // Asks the question through `ask`, which answers 1000 for the first button (restart)
  // and 1001 for the second; on 1000 runs RootRun. False when declined or when the
  // launcher cannot be started (RootRun ends the process otherwise).
  bool TitleRoot(const std::function<int(const RootQuestion&)>& ask);
  // Launcher executable: `tovrel-launcher` beside this executable unless set.
  void setLauncherPath(const QString& path);
  QString LauncherPath() const;

  // Sends the exit statistic, removes the preview cache, releases the no-sleep lock and
  // ends the process with status 0.
  [[noreturn]] void Exit();
  // The exit statistic of the vendor clients; nothing until one is installed.
  void setExitStatistic(std::function<void()> send);

  void PreventSleep(bool prevent);
  uint32_t nonSleepHandler() const { return m_inhibitor.isHeld() ? 1u : 0u; }
  void PreventSleepNotifications();

  void GenerateMemoryInfo();
  uint64_t UsageComparisonFree() const { return m_memoryFree; }
  uint64_t MemoryTotal() const { return m_memoryTotal; }
  uint64_t MemoryUsed() const { return m_memoryUsed; }
  // "%.0lf MB Free" below 1,000,000,000 bytes (count / 1024²), else "%.2lf GB Free".
  static QString GenerateNumberFromValue(uint64_t count);

  // The console user and the folders of that user.
  sys::UserAccount ConsoleUser() const;
  QString HomePath() const;
  // XDG user folders of the home (user-dirs.dirs), else <home>/Desktop and Downloads.
  QString DesktopPath() const;
  QString DownloadsPath() const;
  // <home>/.Preview: temporary copies for previews.
  QString PreviewCachePath() const;
  // Makes the preview cache a private (0700) folder of the console user; empty on failure.
  QString MakePreviewCachePath() const;
  void DeletePreviewCachePath() const;
  // <home>/.cache/com.Tovrel.data.recovery (path only).
  QString CachesPath() const;
  // The same folder, made when missing (owned by the console user); empty on failure.
  QString SaveRecordCachePath() const;

  // Standard output of a program started with an argument list (no shell).
  static QString CMD(const QStringList& argv);

  // Tests: a home folder in place of the console user's (its owner owns what is made);
  // empty goes back to the test program's home (below), else the console user's.
  void setHomePathForTesting(const QString& home);
  // Tests: the home of a whole test program, so that no test writes records, previews
  // or downloads into a real user's folders.
  void setProgramHomeForTesting(const QString& home);

  // XDG_<NAME>_DIR of user-dirs.dirs text, resolved against `home`; empty when absent
  // or not a plain absolute or $HOME-relative path.
  static QString ParseUserDirs(const QString& text, const QString& name, const QString& home);

 private:
  NSTools() = default;
  sys::UserAccount Owner() const;

  mutable std::mutex m_mutex;
  std::atomic<int> m_sipState{0};
  QString m_cpuModel;
  QString m_sysVersion;
  QString m_logFile;
  QString m_launcherPath;
  QString m_channelAddress;
  QString m_homeOverride;
  QString m_programHome;
  std::function<void()> m_exitStatistic;
  sys::SleepInhibitor m_inhibitor;
  std::unique_ptr<sys::SleepWatcher> m_sleepWatcher;
  uint64_t m_memoryFree = 0, m_memoryUsed = 0, m_memoryTotal = 0;
};

}  // namespace tovrel
