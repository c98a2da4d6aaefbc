/*
 * Feeds thumbnail requests to a fixed set of workers through a cache lookup, a bounded pending
 * list and one loader thread. LoadDiskInfo publishes the disk, cache client and workers together
 * under the Wake mutex, and Loop copies them out before using them. Adding a file or a worker
 * turning idle wakes the loader. ClearData takes the same state away, joins the thread and then
 * shuts the cache and workers down.
 */
#include "app/core/NSFileThumbnailsManager.h"

#include <sys/stat.h>

#include <algorithm>

namespace tovrel {

// ---- Pending list -------------------------------------------------------------------

void ThreadSafeArray::addObject(const NSFileDataPtr& object) {
  std::lock_guard lock(m_mutex);
  // Compares pointers, so the same shared item is held once. With A, B, C pending, adding A again
  // gives B, C, A.
  auto it = std::find(internalArray.begin(), internalArray.end(), object);
  if (it != internalArray.end()) internalArray.erase(it);
  internalArray.push_back(object);
  while (internalArray.size() > kCapacity) internalArray.pop_front();
}

void ThreadSafeArray::removeObject(const NSFileDataPtr& object) {
  std::lock_guard lock(m_mutex);
  auto it = std::find(internalArray.begin(), internalArray.end(), object);
  if (it != internalArray.end()) internalArray.erase(it);
}

void ThreadSafeArray::removeAllObjects() {
  std::lock_guard lock(m_mutex);
  internalArray.clear();
}

std::vector<NSFileDataPtr> ThreadSafeArray::allObjects() const {
  std::lock_guard lock(m_mutex);
  // The copy holds its own references, so the caller can walk it unlocked while other threads
  // change the list.
  return {internalArray.begin(), internalArray.end()};
}

size_t ThreadSafeArray::count() const {
  std::lock_guard lock(m_mutex);
  return internalArray.size();
}

// ---- Loader -------------------------------------------------------------------------

NSFileThumbnailsManager* NSFileThumbnailsManager::shareInstance() {
  static NSFileThumbnailsManager instance;
  return &instance;
}

NSFileThumbnailsManager::NSFileThumbnailsManager() = default;

NSFileThumbnailsManager::~NSFileThumbnailsManager() { ClearData(); }

void NSFileThumbnailsManager::setServiceOptions(NSXPCThumbnails::Options options) {
  std::lock_guard lock(m_wake->mutex);
  m_options = std::move(options);
}

std::vector<std::shared_ptr<NSXPCThumbnails>> NSFileThumbnailsManager::Workers() const {
  std::lock_guard lock(m_wake->mutex);
  return XPC_List;
}

void NSFileThumbnailsManager::LoadDiskInfo(const NSDiskModelPtr& disk) {
  NSXPCThumbnails::Options options;
  {
    std::lock_guard lock(m_wake->mutex);
    options = m_options;
  }
  // An image file bound as the disk is a source the workers' services may read.
  if (disk) {
    const std::string name = disk->DAMediaBSDName().value_or("");
    struct stat st {};
    if (!name.empty() && name.front() == '/' && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      options.namedImages.push_back(name);
  }
  // Held weakly so that a worker reporting idle after the manager is gone finds no Wake and does
  // nothing.
  std::weak_ptr<Wake> wake = m_wake;
  options.handlerIdle = [wake] {
    if (auto w = wake.lock()) w->notify();
  };
  const std::filesystem::path cacheDir = options.executableDir;
  auto cache = std::make_shared<NSXPCSnapcellars>(cacheDir);
  std::vector<std::shared_ptr<NSXPCThumbnails>> workers;
  for (int i = 0; i < kWorkers; ++i) workers.push_back(std::make_shared<NSXPCThumbnails>(options));
  // Files still waiting belong to the previous binding and would otherwise be read with the new
  // disk's values.
  m_pending.removeAllObjects();
  {
    std::lock_guard lock(m_wake->mutex);
    ScanDiskModel = disk;
    XPC_Snapcellars = std::move(cache);
    XPC_List = std::move(workers);
    // Binding another disk keeps the running loader, which picks up the new state on its next
    // round; a thread is started only the first time or after ClearData.
    if (!LoadThumbImageThread.joinable()) {
      // Each thread gets its own flag, so cancelling one loader can't stop a later one. It is a
      // plain bool because it is read and written only under the Wake mutex.
      m_cancelled = std::make_shared<bool>(false);
      LoadThumbImageThread = std::thread([this, cancelled = m_cancelled] { Loop(cancelled); });
    }
  }
  m_wake->notify();
}

void NSFileThumbnailsManager::AddLoadThumbnailsImage(const NSFileDataPtr& file) {
  if (!file) return;
  std::shared_ptr<NSXPCSnapcellars> cache;
  {
    std::lock_guard lock(m_wake->mutex);
    cache = XPC_Snapcellars;
  }
  auto pend = [this, file] {
    m_pending.addObject(file);
    m_wake->notify();
  };
  if (!cache) return pend();
  std::weak_ptr<Wake> alive = m_wake;
  // A hit ends the request here; only a miss occupies a place in the pending list.
  cache->CheckSnapcellar(file, [alive, pend](bool hit) {
    if (!hit && alive.lock()) pend();
  });
}

// Counts waiting files only: one already handed to a worker has left the list.
bool NSFileThumbnailsManager::isGenerateThumbnail() const { return m_pending.count() > 0; }

void NSFileThumbnailsManager::RemoveThumbnailsImage(const NSFileDataPtr& file) { m_pending.removeObject(file); }

void NSFileThumbnailsManager::RemoveAllThumbnails() { m_pending.removeAllObjects(); }

// State is moved out under the mutex and shut down outside it. Joining while holding the mutex
// would deadlock, because the loader needs it to see the cancel flag. A repeated call, such as the
// destructor's, finds no thread, cache or workers left.
void NSFileThumbnailsManager::ClearData() {
  std::thread loader;
  std::shared_ptr<NSXPCSnapcellars> cache;
  std::vector<std::shared_ptr<NSXPCThumbnails>> workers;
  {
    std::lock_guard lock(m_wake->mutex);
    if (m_cancelled) *m_cancelled = true;
    m_cancelled = nullptr;
    loader = std::move(LoadThumbImageThread);
    ScanDiskModel = nullptr;
    cache = std::move(XPC_Snapcellars);
    workers = std::move(XPC_List);
  }
  m_wake->cv.notify_all();
  // The loader only hands out requests, which return at once: it ends promptly.
  if (loader.joinable()) loader.join();
  m_pending.removeAllObjects();
  if (cache) cache->ClearData();
  // Comes after the join, so the loader can't hand a worker another file once it has been cleared.
  for (auto& worker : workers) worker->ClearData();
}

void NSFileThumbnailsManager::Loop(std::shared_ptr<bool> cancelled) {
  for (;;) {
    NSDiskModelPtr disk;
    std::shared_ptr<NSXPCSnapcellars> cache;
    std::vector<std::shared_ptr<NSXPCThumbnails>> idle;
    {
      std::unique_lock lock(m_wake->mutex);
      auto ready = [&] {
        if (*cancelled) return true;
        // The list's own lock is taken here while the Wake mutex is held. Code holding the list's
        // lock must therefore never wait for the Wake mutex.
        if (!ScanDiskModel || m_pending.count() == 0) return false;
        return std::any_of(XPC_List.begin(), XPC_List.end(), [](const auto& w) { return !w->isGenerateThumbnail(); });
      };
      m_wake->cv.wait(lock, ready);
      if (*cancelled) return;
      // These copies keep the disk, cache and workers alive for this round even if ClearData or a
      // new binding replaces them meanwhile.
      disk = ScanDiskModel;
      cache = XPC_Snapcellars;
      for (const auto& worker : XPC_List)
        if (!worker->isGenerateThumbnail()) idle.push_back(worker);
    }
    const std::string bsd = disk->DAMediaBSDName().value_or("");
    const std::string root = disk->GetRootDir();
    const std::string kind = disk->DAVolumeKind().value_or("");
    const std::string type = disk->DAVolumeType().value_or("");
    for (const auto& worker : idle) {
      // Read afresh for each worker, since other threads may add or remove files between turns.
      // With A, B, C pending and two idle workers, the first gets C, the second B, and A waits.
      const auto pending = m_pending.allObjects();
      if (pending.empty()) break;
      const NSFileDataPtr file = pending.back();
      std::weak_ptr<NSXPCSnapcellars> weakCache = cache;
      worker->ThumbnailPreview(file, bsd, root, kind, type, [weakCache](const QString& key, const QImage& image) {
        // Nothing is stored once the cache client is gone (the results were cleared).
        if (auto c = weakCache.lock(); c && !key.isEmpty() && !image.isNull()) c->SaveSnapcellar(key, image);
      });
      // Without this the next idle worker would be given the same newest file again.
      m_pending.removeObject(file);
    }
  }
}

}  // namespace tovrel
