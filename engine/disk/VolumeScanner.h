#pragma once
// What every deleted-file and formatted scanner shares: the flags the scan session
// writes from other threads, the delegate it reports to, and the two scans.
#include <atomic>
#include <memory>
#include <string>

#include "engine/disk/NSScanDelegate.h"
#include "engine/disk/PauseGate.h"

namespace tovrel {

class CVolumeScanner {
 public:
  virtual ~CVolumeScanner() = default;

  // Deleted-file scan of the volume on device `BSDName`; ScanPath limits it to a
  // folder where the scanner supports that; RootDir is the mount folder + "/".
  virtual void scan(const std::string& BSDName, const std::string& ScanPath, const std::string& RootDir) = 0;
  // Formatted scan: the remains of the volume's earlier file system.
  virtual void formattedScan(const std::string& BSDName, const std::string& RootDir) = 0;

  void setDelegate(NSScanDelegate* delegate) { m_delegate = delegate; }
  NSScanDelegate* delegate() const { return m_delegate; }
  void setIsStop(bool v) {
    m_isStop.store(v);
    m_pauseGate.Changed();
  }
  void setIsPause(bool v) {
    m_isPause.store(v);
    m_pauseGate.Changed();
  }
  void setIsScanNoDelete(bool v) { m_isScanNoDelete.store(v); }
  bool isStop() const { return m_isStop.load(); }
  bool isPause() const { return m_isPause.load(); }
  bool isScanNoDelete() const { return m_isScanNoDelete.load(); }

  // Returns at once unless paused; otherwise waits until the pause is lifted or a stop
  // is requested, and returns as soon as either happens.
  void Pause() const {
    m_pauseGate.Hold([this] { return m_isPause.load(); }, [this] { return m_isStop.load(); });
  }

 protected:
  // The one end report of a run that opened its volume: ScanComplete, or, when the
  // device ended before the volume its boot record describes, the failure that says
  // the scan was cut short (a stop ends as a stop).
  void EndRun(bool cutShort) {
    if (!m_delegate) return;
    if (cutShort && !isStop()) m_delegate->ScanFailure(std::string(kScanFailureCutShort));
    else m_delegate->ScanComplete();
  }

 protected:
  NSScanDelegate* m_delegate = nullptr;  // not owned
  std::atomic<bool> m_isStop{false};
  std::atomic<bool> m_isPause{false};
  std::atomic<bool> m_isScanNoDelete{false};
  PauseGate m_pauseGate;
};

}  // namespace tovrel
