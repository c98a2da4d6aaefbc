/*
 * Sets up the Qt application and leads its ways of quitting into OrderlyEnd. A Unix signal takes a
 * detour: the handler writes one byte to a pipe, a socket notifier wakes the event loop, and
 * OnSignal then does the ending in ordinary context. The hooks and the ending flag are
 * process-wide and reached through static methods.
 */
#include "app/shell/TovrelApplication.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "app/core/AppLog.h"
#include "app/core/NSTools.h"

namespace tovrel {

namespace {

std::mutex g_hooksMutex;
std::function<void()> g_unloadKext;
std::function<void()> g_beforeEnd;
std::function<void()> g_exitForTesting;
// Set by the first OrderlyEnd and not cleared afterwards, even when a test hook leaves that call
// by throwing.
std::atomic<bool> g_ending{false};
int g_signalWriteFd = -1;

void QuitSignalHandler(int signal) {
  const unsigned char byte = static_cast<unsigned char>(signal);
  if (g_signalWriteFd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(g_signalWriteFd, &byte, 1);
  }
}

}  // namespace

TovrelApplication::TovrelApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Tovrel"));
  setApplicationDisplayName(QStringLiteral("Tovrel Data Recovery"));
  setApplicationVersion(AppShortVersion());
  setQuitOnLastWindowClosed(true);
  // The event loop quits when the last window closes or the session ends: that is an end
  // of the program like any other.
  connect(this, &QCoreApplication::aboutToQuit, this, [] { OrderlyEnd(); });

  // Quit signals reach the event loop through a pipe (nothing else is safe in a handler).
  if (::pipe2(m_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    // The write end is published before the handlers are installed, so the first signal already
    // finds a valid descriptor.
    g_signalWriteFd = m_signalPipe[1];
    m_signalNotifier = new QSocketNotifier(m_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, &TovrelApplication::OnSignal);
    struct sigaction action {};
    action.sa_handler = &QuitSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
  }
}

TovrelApplication::~TovrelApplication() {
  // Default handling comes back before the pipe closes; otherwise a late signal could write to a
  // closed or reused descriptor.
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
  g_signalWriteFd = -1;
  for (int fd : m_signalPipe)
    if (fd >= 0) ::close(fd);
}

void TovrelApplication::OnSignal() {
  unsigned char byte = 0;
  // Empties the pipe so that several queued signals cause one wake-up; the non-blocking read end
  // lets the loop stop once no byte is left.
  while (::read(m_signalPipe[0], &byte, 1) == 1) {
  }
  AppLog(QStringLiteral("【日志】收到退出信号"));
  OrderlyEnd();
}

bool TovrelApplication::isEnding() { return g_ending.load(); }

void TovrelApplication::setUnloadKext(std::function<void()> unload) {
  std::lock_guard lock(g_hooksMutex);
  g_unloadKext = std::move(unload);
}

void TovrelApplication::setBeforeEnd(std::function<void()> beforeEnd) {
  std::lock_guard lock(g_hooksMutex);
  g_beforeEnd = std::move(beforeEnd);
}

void TovrelApplication::setExitForTesting(std::function<void()> exitProcess) {
  std::lock_guard lock(g_hooksMutex);
  g_exitForTesting = std::move(exitProcess);
}

void TovrelApplication::OrderlyEnd() {
  if (g_ending.exchange(true)) return;
  std::function<void()> beforeEnd, unload, exitForTesting;
  {
    // The hooks are copied under the lock and run outside it, so a hook may call one of the
    // setters without deadlocking on the non-recursive mutex.
    std::lock_guard lock(g_hooksMutex);
    beforeEnd = g_beforeEnd;
    unload = g_unloadKext;
    exitForTesting = g_exitForTesting;
  }
  if (beforeEnd) beforeEnd();
  AppLog(QStringLiteral("【日志】退出程序"));
  if (unload) unload();
  if (exitForTesting) exitForTesting();
  NSTools::shareInstance()->Exit();
}

}  // namespace tovrel
