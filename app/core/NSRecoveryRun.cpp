#include "app/core/NSRecoveryRun.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/core/MyExtensions.h"
#include "app/core/NSLanguage.h"
#include "app/core/RecoveryPaths.h"
#include "platform/system/UserFiles.h"

namespace tovrel {

namespace rp = recovery_paths;

// The answer of one save. Holds the folder the save writes into open until the
// engine lets go of its blocks.
struct NSRecoveryRun::Answer {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  bool live = true;  // progress still reaches the run's handler
  bool returned = true;  // the engine call has come back (a deleted save runs on a worker)
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  std::function<void(uint64_t, uint64_t)> progress;
  int dirFd = -1;
  ~Answer() {
    if (dirFd >= 0) ::close(dirFd);
  }
};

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
    const bool ok = SaveOne(item, target, volume, layout, owner);
    ++(ok ? m_saved : m_failed);
    if (handlers.progress) handlers.progress(100, 100);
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
                            int64_t layout, const sys::UserAccount& owner) {
  if (!item.DeletedFile && !item.DeepScanFile) return false;
  auto answer = std::make_shared<Answer>();
  {
    // The target folder is the user's choice: made when missing, entered as named.
    const int rootFd = rp::OpenTargetFolder(target, &owner);
    if (rootFd < 0) return false;
    answer->dirFd = rp::OpenFolderChain(rootFd, Folders(item, layout), &owner);
    ::close(rootFd);
  }
  if (answer->dirFd < 0) return false;
  const auto name = rp::FreeName(answer->dirFd, rp::SafeComponent(item.FileName));
  if (!name) return false;
  const std::string path = rp::PathInFolder(answer->dirFd, *name);

  answer->progress = handlers.progress;
  m_manager.handlerProgress = [answer](uint64_t total, uint64_t done) {
    std::lock_guard<std::mutex> lock(answer->mutex);
    answer->lastActivity = std::chrono::steady_clock::now();
    if (answer->live && answer->progress) answer->progress(total, done);
  };
  m_manager.handler = [answer](const std::optional<std::string>& error) {
    std::lock_guard<std::mutex> lock(answer->mutex);
    answer->done = true;
    answer->ok = !error.has_value();
    answer->cv.notify_all();
  };
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting = answer;
  }
  if (item.DeepScanFile) {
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
                 answer]() mutable {
      worker.SaveDeleteFile(model, volume, mode, path);
      worker.handlerProgress = nullptr;
      worker.handler = nullptr;
      std::lock_guard<std::mutex> lock(answer->mutex);
      answer->returned = true;
      answer->cv.notify_all();
    }).detach();
  }
  m_manager.handlerProgress = nullptr;
  m_manager.handler = nullptr;

  bool ok = false;
  bool timedOut = false;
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
    ok = answer->done && answer->ok;
    answer->live = false;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.reset();
  }
  // A save that never answered: its dispatcher is told to stop and replaced.
  if (timedOut) m_manager.AbandonFileRecovery();
  // The engine made the file (never through a link); whatever it holds is the user's.
  const int fd = ::openat(answer->dirFd, name->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    sys::GiveToUser(fd, owner);
    ::close(fd);
  }
  return ok;
}

}  // namespace tovrel
