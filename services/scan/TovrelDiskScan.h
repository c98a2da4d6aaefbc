#pragma once
// The disk-scan service: runs one deleted-file, formatted or deep scan of the engine on
// a thread of its own and keeps what the scanner reports until the client polls it.
// Records leave in batches, each record once; a deep scan's progress answer never runs
// ahead of the records already handed out, so a client that restarts the scan from that
// position after a crash misses nothing; the end is reported only once the last batch
// has been handed out.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/disk/NSScanDelegate.h"
#include "engine/disk/VolumeScanner.h"
#include "platform/ipc/Ipc.h"

namespace tovrel {

class NSSuperRecover;

class TovrelDiskScan final : private NSScanDelegate {
 public:
  // Records per batch at most; the rest waits for the next poll.
  static constexpr size_t kMaxBatchRecords = 20000;

  TovrelDiskScan();
  // Stops the scan and waits for its thread.
  ~TovrelDiskScan() override;
  TovrelDiskScan(const TovrelDiskScan&) = delete;
  TovrelDiskScan& operator=(const TovrelDiskScan&) = delete;

  // One scan per object: false when a scan was started before.
  bool StartVolumeScan(bool formatted, const std::string& BSDName, const std::string& RootDir,
                       const std::string& Kind, const std::string& VolumeType, bool ScanNoDelete);
  // formats: the engine's format identifiers joined by ","; the scan goes on from the
  // start of the reader window holding OffsetPoint (bytes past StartPoint).
  bool StartDeepScan(const std::string& BSDName, int64_t ReadBlockSize, int64_t ScanBlockSize,
                     const std::string& formats, uint64_t StartPoint, uint64_t OffsetPoint, uint64_t EndPoint,
                     bool ScanNoDelete);
  void Stop();
  // Joins the scan thread once it has finished; a running one is left alone. On the
  // thread that starts the scan.
  void JoinIfFinished();
  void Pause(bool flag);
  void GenerateThumbnail(bool flag);

  struct Progress {
    int64_t current = 0;
    int64_t total = 0;
  };
  // Once the scan has finished and every record was handed out, the final position;
  // the end is reported only after that answer.
  Progress ScanProgress();
  // The next batch as {"FileList":[...]}, or empty text when nothing waits.
  std::string TakeDeepBatch();
  std::string TakeDeleteBatch();
  // Ended: the scan thread has finished, every record was handed out and the final
  // position answered.
  bool Ended() const;
  std::optional<std::string> ErrInfo() const;

  // Batch texts; every value a JSON string, nil fields left out.
  static std::string DeleteBatchJson(const std::vector<NSDeletedFileModelPtr>& files);
  static std::string DeepBatchJson(const std::vector<NSDeepScanFileModelPtr>& files);

  // Serves one connection on `fd` (the inherited channel). Refuses a channel whose
  // other end is not the process that started this one.
  static int Serve(int fd = ipc::kServiceFd);
  static bool PeerIsParent(int fd);

 private:
  void ScanDeleteFileData(NSDeletedFileModelPtr file) override;
  void ScanDeepFileData(NSDeepScanFileModelPtr file) override;
  void ScanProgress(uint64_t current, uint64_t ScanEndPoint, const std::optional<std::string>& ScanPath) override;
  void ScanComplete() override;
  void ScanFailure(const std::optional<std::string>& message) override;

  template <class Ptr>
  std::vector<Ptr> Take(std::deque<Ptr>& queue, bool deep);

  mutable std::mutex m_mutex;
  bool m_started = false;
  bool m_deep = false;
  bool m_finished = false;
  bool m_failed = false;
  bool m_finalAnswered = false;
  std::optional<std::string> m_errInfo;
  Progress m_latest;
  // A deep scan's position as of the last batch that emptied the queue.
  Progress m_handed;
  int64_t m_rangeBytes = 0;
  // Where a restarted deep scan was asked to go on: its window is scanned again, but the
  // position answered never goes back behind it.
  int64_t m_floor = 0;
  std::deque<NSDeletedFileModelPtr> m_deleteFiles;
  std::deque<NSDeepScanFileModelPtr> m_deepFiles;

  std::atomic<bool> m_isStop{false};
  std::atomic<bool> m_isPause{false};
  std::atomic<bool> m_isGenerateThumbnail{false};
  std::unique_ptr<CVolumeScanner> m_scanner;
  std::unique_ptr<NSSuperRecover> m_engine;
  std::thread m_thread;
};

}  // namespace tovrel
