#pragma once
// The application object: the Qt event loop, and the one orderly end that every way of
// quitting takes (quit command, last window closed, session end, SIGTERM/SIGINT/SIGHUP).
#include <QApplication>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tovrel {

class TovrelApplication : public QApplication {
  Q_OBJECT
 public:
  TovrelApplication(int& argc, char** argv);
  ~TovrelApplication() override;

  // Runs the before-end step, unloads the block-reader stand-in of the kernel extension,
  // sends the exit statistic, removes the preview cache, releases the no-sleep lock and
  // ends the process with status 0 (NSTools::Exit). Runs once: a later call (a signal arriving while the end
  // runs) returns at once.
  static void OrderlyEnd();
  static bool isEnding();
  // The kernel-extension unload of the orderly end; nothing until one is installed.
  static void setUnloadKext(std::function<void()> unload);
  // Runs first in the orderly end (the home window writes what a later start needs).
  static void setBeforeEnd(std::function<void()> beforeEnd);
  // Tests: replaces the final NSTools::Exit (the hook must not return).
  static void setExitForTesting(std::function<void()> exitProcess);

 private:
  void OnSignal();

  int m_signalPipe[2] = {-1, -1};
  QSocketNotifier* m_signalNotifier = nullptr;
};

}  // namespace tovrel
