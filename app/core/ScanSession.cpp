#include "app/core/ScanSession.h"
#include "platform/tasks/LoopTask.h"

#include <QCoreApplication>

#include <thread>

namespace tovrel {

void StopAndDropSession(std::unique_ptr<ScanSession>& session) {
  if (!session) return;
  session->setStop(true);
  session->setHandlerScanProgress(nullptr);
  session->setHandlerScanFileInfo(nullptr);
  session->setHandlerScanRefresh(nullptr);
  session->setHandlerScanComplete(nullptr);
  session->ClearData();
  if (!session->isRunning() || !QCoreApplication::instance()) {
    session.reset();
    return;
  }
  // Clearing also cleared the stop flag: the scan is told once more before it is left.
  session->setStop(true);
  ScanSession* dropped = session.release();
  std::thread([dropped] {
    dropped->WaitForScanThread();
    // Destroyed on the main loop, where its queued completions would run; a loop that
    // has already ended leaves it to the end of the process.
    if (QCoreApplication* app = QCoreApplication::instance())
      PostToMainThread(app, [dropped] { delete dropped; });
  }).detach();
}

}  // namespace tovrel
