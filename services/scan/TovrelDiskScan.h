#pragma once
// The disk-scan service: runs one deleted-file, formatted or deep scan of the engine on
// a thread of its own and keeps what the scanner reports until the client polls it.
// The scan thread keeps its reports to itself and hands them over every few milliseconds,
// so the thread answering the client never waits behind a scan that would take the lock
// for every record and position. Records leave in batches, each record once. A deep
// scan's progress answer never runs ahead of the records handed out, so a client that
// restarts the scan from that position after a crash misses nothing, yet it moves with
// the scan: each record keeps the position the engine had reported before it, and the
// answer is the position of the first record still waiting. Once the scan thread has
// finished, the answer counts the batch the same poll takes next, so the final position,
// the last batch and the end go out in one poll; the end is reported only once the last
// batch has been handed out. While the scan is paused, each poll takes over what the scan
// thread still kept, so the position answered is where the scan stands. The scan never
// runs more than kMaxWaitingRecords records ahead of the client: it waits there for the
// client to take them, so a pause stops the reading near the position the client shows,
// not wherever a scan far ahead of a slow client has got to.
#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "services/scan/ScanProtocol.h"

namespace tovrel {

class NSSuperRecover;

class TovrelDiskScan final : private NSScanDelegate {
 public:
  // A batch holds what has accumulated, up to this many bytes of batch text (within the
  // bound the client reads); the rest waits for the next poll.
  static constexpr size_t kMaxBatchBytes = disk_scan::kMaxBatchText;
  // Records found and not yet taken by the client at which the scan waits for it.
  static constexpr size_t kMaxWaitingRecords = 8192;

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
  // The client's thumbnails are being made, or no longer: kept, the scan goes on unheld.
  void GenerateThumbnail(bool flag);
  // For tests: the engine holds each window for thumbnails; a deep scan waits in its pause.
  bool EngineHoldsForThumbnails() const;
  bool EngineHeld() const;
  // For tests: the scan waits for the client to take its records.
  bool WaitsForClient() const { return m_waitsForClient.load(); }

  struct Progress {
    int64_t current = 0;
    int64_t total = 0;
  };
  // The position as of the records handed out; once the scan has finished, as of the
  // batch this poll takes next too, so the final position when that batch is the last.
  // The end is reported only after the final position was answered.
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

  // A found record, the deep scan's position when the engine reported it, and a bound
  // of its batch text's length.
  template <class Ptr>
  struct Queued {
    Ptr file;
    int64_t position = 0;
    size_t bytes = 0;
  };
  template <class Ptr>
  using Queue = std::deque<Queued<Ptr>>;

  // How many records from the queue's front the next batch takes; under m_mutex.
  template <class Ptr>
  static size_t NextBatchSize(const Queue<Ptr>& queue);
  // The deep scan's position once the first `taken` queued records have been handed out.
  int64_t PositionAfter(size_t taken) const;
  template <class Ptr>
  std::vector<Ptr> Take(Queue<Ptr>& queue);
  // On the scan thread: hands what it kept over to the queues and the answered position,
  // now, or when `due` only once the last hand-over is kPublishEvery old.
  void Publish(bool due = false);
  // The hand-over itself; under m_keptMutex.
  void HandOver();
  // On the scan thread, as its last act: the last hand-over and the end.
  void Finish();
  // On the scan thread, after a record was kept: waits while kMaxWaitingRecords records
  // wait for the client, until it takes some or the scan is stopped.
  void WaitForClient();

  mutable std::mutex m_mutex;
  bool m_started = false;
  bool m_deep = false;
  bool m_finished = false;
  bool m_failed = false;
  bool m_finalAnswered = false;
  std::optional<std::string> m_errInfo;
  // The position as of the last hand-over.
  Progress m_latest;
  int64_t m_rangeBytes = 0;
  // Where a restarted deep scan was asked to go on: its window is scanned again, but the
  // position answered never goes back behind it.
  int64_t m_floor = 0;
  Queue<NSDeletedFileModelPtr> m_deleteFiles;
  Queue<NSDeepScanFileModelPtr> m_deepFiles;

  std::atomic<bool> m_isStop{false};
  std::atomic<bool> m_isPause{false};
  std::atomic<bool> m_isGenerateThumbnail{false};
  // Records reported and not yet taken (kept or queued); the scan thread waits on
  // m_taken (with m_mutex) while they reach kMaxWaitingRecords.
  std::atomic<size_t> m_waiting{0};
  std::atomic<bool> m_waitsForClient{false};
  std::condition_variable m_taken;
  // What the scan thread reported since the last hand-over, and when that was. Taken by
  // the scan thread, and by a poll only while the scan is paused, so that it stays
  // uncontended while the scan runs.
  static constexpr std::chrono::milliseconds kPublishEvery{5};
  std::mutex m_keptMutex;  // taken before m_mutex
  Queue<NSDeletedFileModelPtr> m_newDeleteFiles;
  Queue<NSDeepScanFileModelPtr> m_newDeepFiles;
  Progress m_position;
  std::chrono::steady_clock::time_point m_published;  // the scan thread's only

  std::unique_ptr<CVolumeScanner> m_scanner;
  std::unique_ptr<NSSuperRecover> m_engine;
  std::thread m_thread;
};

}  // namespace tovrel
