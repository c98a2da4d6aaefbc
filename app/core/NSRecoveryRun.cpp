#include "app/core/NSRecoveryRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/core/MyExtensions.h"
#include "app/core/NSLanguage.h"
#include "app/core/RecoveryPaths.h"
#include "platform/device/Device.h"
#include "platform/system/UserIdentity.h"

namespace tovrel {

namespace rp = recovery_paths;

// The answer of one save. Holds the folder the save writes into open until the
// engine lets go of its blocks; a partial file still there then (a save given up) is
// removed, so nothing of it is left.
struct NSRecoveryRun::Answer {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  int saveError = 0;  // errno of a failed create or write on the target
  bool live = true;  // progress still reaches the run's handler
  bool returned = true;  // the engine call has come back (a deleted save runs on a worker)
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  std::function<void(uint64_t, uint64_t)> progress;
  int dirFd = -1;
  std::string partial;  // cleared once the save thread has committed or removed it
  sys::UserAccount owner;
  ~Answer() {
    if (dirFd < 0) return;
    if (!partial.empty()) {
      sys::UserIdentity as(owner);
      if (as.active()) ::unlinkat(dirFd, partial.c_str(), 0);
    }
    ::close(dirFd);
  }
};

namespace {

// Errors that say the target takes nothing more: the run stops at the first.
bool IsTargetError(int error) {
  return error == ENOSPC || error == EDQUOT || error == EROFS || error == EIO || error == EACCES || error == EPERM;
}

}  // namespace

RecoveryItem MakeRecoveryItem(const NSFileData& file) {
  return {file.FileName().toStdString(), file.FilePath().toStdString(), file.ScanMode(), file.DeletedFile(),
          file.DeepScanFile()};
}

std::vector<RecoveryItem> MakeRecoveryItems(const std::vector<NSFileDataPtr>& files) {
  std::vector<RecoveryItem> items;
  items.reserve(files.size());
  for (const auto& f : files)
    if (f) items.push_back(MakeRecoveryItem(*f));
  return items;
}

NSRecoveryRun::~NSRecoveryRun() {
  Stop();
  Wait();
}

bool NSRecoveryRun::RecoveryFile(std::vector<RecoveryItem> files, const std::string& Path,
                                 const RecoveryVolume& volume, int64_t eType) {
  if (files.empty()) return false;
  const uint64_t total = files.size();
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files = std::move(files);
    m_savePath = Path;
    m_volume = volume;
    m_layout = eType;
    m_owner = Owner ? *Owner : sys::ConsoleUser();
    if (!m_running) {
      start = true;
      m_running = true;
      m_next = 0;
      m_saved = 0;
      m_failed = 0;
    }
    m_stop = false;
  }
  if (start) {
    // A previous thread has left its loop already; it only has to end.
    if (m_thread.joinable()) m_thread.join();
  }
  if (handlers.count) handlers.count(m_saved.load(), total);
  if (handlers.progress) handlers.progress(total, 0);
  if (start) m_thread = std::thread([this] { Loop(); });
  return true;
}

void NSRecoveryRun::Stop() {
  std::shared_ptr<Answer> waiting;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    waiting = m_waiting;
  }
  if (waiting) {
    std::lock_guard<std::mutex> lock(waiting->mutex);
    waiting->cv.notify_all();
  }
}

void NSRecoveryRun::Wait() {
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

bool NSRecoveryRun::isRecovery() const { return m_running.load() && !m_stop.load(); }

void NSRecoveryRun::Loop() {
  for (;;) {
    RecoveryItem item;
    std::string target;
    RecoveryVolume volume;
    int64_t layout = 0;
    sys::UserAccount owner;
    uint64_t position = 0, total = 0;
    uint64_t saved = 0, failed = 0;
    bool finished = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stop) {
        m_running = false;
        break;
      }
      total = m_files.size();
      if (m_next >= m_files.size()) {
        m_running = false;
        finished = true;
        saved = m_saved;
        failed = m_failed;
      } else {
        item = m_files[m_next];
        position = ++m_next;
        target = m_savePath;
        volume = m_volume;
        layout = m_layout;
        owner = m_owner;
      }
    }
    if (finished) {
      if (handlers.finished) handlers.finished(saved, failed, total);
      break;
    }
    if (handlers.progress) handlers.progress(100, 0);
    if (handlers.count) handlers.count(m_saved.load(), total);
    if (handlers.file) handlers.file(position, total, item.FileName);
    int targetError = 0;
    const bool ok = SaveOne(item, target, volume, layout, owner, targetError);
    ++(ok ? m_saved : m_failed);
    if (handlers.progress) handlers.progress(100, 100);
    if (!ok && !IsTargetError(targetError) && handlers.failed) handlers.failed(item.FileName);
    if (!ok && IsTargetError(targetError)) {
      // A full or failing target: the files saved so far stay, the rest are named.
      std::vector<std::string> notSaved{item.FileName};
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = m_next; i < m_files.size(); ++i) notSaved.push_back(m_files[i].FileName);
        m_running = false;
      }
      if (handlers.targetFailed) handlers.targetFailed(targetError, notSaved);
      break;
    }
  }
  if (handlers.ended) handlers.ended();
}

std::vector<std::string> NSRecoveryRun::Folders(const RecoveryItem& item, int64_t layout) const {
  if (layout == 0) return rp::SafeFolder(item.FilePath);
  if (layout == 1) {
    std::string category;
    if (CategoryFolder) {
      category = CategoryFolder(item.FileName);
    } else {
      category = LanguageText(NSString::VerifyFileType(QString::fromStdString(item.FileName))).toStdString();
    }
    std::string base, ext;
    rp::SplitName(item.FileName, base, ext);
    return {rp::SafeComponent(category, true), rp::SafeComponent(ext.empty() ? "unknown" : ext, true)};
  }
  return {};
}

bool NSRecoveryRun::SaveOne(const RecoveryItem& item, const std::string& target, const RecoveryVolume& volume,
                            int64_t layout, const sys::UserAccount& owner, int& targetError) {
  targetError = 0;
  if (!item.DeletedFile && !item.DeepScanFile) return false;
  auto answer = std::make_shared<Answer>();
  answer->owner = owner;
  {
    // The target folder is the user's choice: entered and made with the user's rights.
    const int rootFd = rp::OpenTargetFolder(target, &owner);
    if (rootFd < 0) {
      targetError = errno;
      return false;
    }
    answer->dirFd = rp::OpenFolderChain(rootFd, Folders(item, layout), &owner);
    if (answer->dirFd < 0) targetError = errno;
    ::close(rootFd);
  }
  if (answer->dirFd < 0) return false;
  const std::string fileName = rp::SafeComponent(item.FileName);
  // The engine writes a hidden partial file; only a whole, synced file gets its name.
  const auto partial = rp::PartialName(answer->dirFd, fileName);
  if (!partial) return false;
  answer->partial = *partial;
  const std::string path = rp::PathInFolder(answer->dirFd, *partial);

  answer->progress = handlers.progress;
  m_manager.handlerProgress = [answer](uint64_t total, uint64_t done) {
    std::lock_guard<std::mutex> lock(answer->mutex);
    answer->lastActivity = std::chrono::steady_clock::now();
    if (answer->live && answer->progress) answer->progress(total, done);
  };
  // Called on the thread that ran the save, whose save error tells a failed write.
  m_manager.handler = [answer](const std::optional<std::string>& error) {
    const int saveError = device::LastSaveError();
    std::lock_guard<std::mutex> lock(answer->mutex);
    answer->done = true;
    answer->ok = !error.has_value();
    answer->saveError = error ? saveError : 0;
    answer->cv.notify_all();
  };
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting = answer;
  }
  if (item.DeepScanFile) {
    sys::WriterScope writer(owner);
    m_manager.SaveDeepFile(item.DeepScanFile, path);
  } else {
    // The engine reads a deleted file on the calling thread, and a read from a failing
    // disk can block for long: the call runs on a worker of its own (sharing the
    // dispatcher), so a stop or the time limit still frees the save thread. The next
    // save waits until the call has come back, so the dispatcher serves one at a time.
    answer->returned = false;
    m_manager.FileRecovery();  // made here, so the copy shares it
    NSFileRecoveryManager worker = m_manager;
    std::thread([worker = std::move(worker), model = item.DeletedFile, volume, mode = uint64_t(item.ScanMode), path,
                 answer, owner]() mutable {
      {
        sys::WriterScope writer(owner);
        device::ClearSaveError();
        worker.SaveDeleteFile(model, volume, mode, path);
      }
      worker.handlerProgress = nullptr;
      worker.handler = nullptr;
      std::lock_guard<std::mutex> lock(answer->mutex);
      answer->returned = true;
      answer->cv.notify_all();
    }).detach();
  }
  m_manager.handlerProgress = nullptr;
  m_manager.handler = nullptr;

  bool answered = false, ok = false, timedOut = false;
  int saveError = 0;
  {
    std::unique_lock<std::mutex> lock(answer->mutex);
    for (;;) {
      if ((answer->done && answer->returned) || m_stop) break;
      const auto deadline = answer->lastActivity + answerTimeout;
      if (std::chrono::steady_clock::now() >= deadline) {
        timedOut = true;
        break;
      }
      answer->cv.wait_until(lock, deadline);
    }
    answered = answer->done && answer->returned;
    ok = answer->done && answer->ok;
    saveError = answer->saveError;
    answer->live = false;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.reset();
  }
  // A save that never answered: its dispatcher is told to stop and replaced; its
  // partial file goes when the engine lets go of the save.
  if (timedOut) m_manager.AbandonFileRecovery();
  if (!answered) return false;
  std::lock_guard<std::mutex> lock(answer->mutex);
  const std::string partialName = std::move(answer->partial);
  answer->partial.clear();
  sys::UserIdentity as(owner);
  if (!as.active()) return false;
  if (!ok) {
    ::unlinkat(answer->dirFd, partialName.c_str(), 0);
    targetError = saveError;
    return false;
  }
  int error = 0;
  if (!rp::CommitPartial(answer->dirFd, partialName, fileName, error)) {
    targetError = error;
    return false;
  }
  return true;
}

}  // namespace tovrel
