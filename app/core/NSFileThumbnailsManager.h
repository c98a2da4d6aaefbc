#pragma once
// The thumbnail loader of the result grid, bound to the scanned disk.
//
//   auto* loader = NSFileThumbnailsManager::shareInstance();
//   loader->LoadDiskInfo(disk);              // GUI thread, when a scan's results are shown
//   file->setHandlerLoadThumbImage(...);     // the grid's block on each item
//   loader->AddLoadThumbnailsImage(file);    // for each item that scrolls into view
//   loader->ClearData();                     // GUI thread, when the results are cleared
//
// A request first asks the thumbnail cache (com.tovrel.data.Snapcellar); a hit reaches
// the file's handlerLoadThumbImage at once, from the cache connection's thread. A miss
// waits in a list of at most 300 files (a file asked for again moves to the newest end,
// the oldest falls off), from which the loader thread hands the newest file to whichever
// of three NSXPCThumbnails workers is idle, so the files the user just scrolled to come
// first and at most three render at a time. The worker delivers the picture (or preview
// text) through the file's handlerLoadThumbImage, on its own thread; each picture is
// also stored in the cache under the file's FileName. The loader thread sleeps on a
// condition until a file is added or a worker becomes idle. Thumbnails never outlive
// the binding: ClearData ends the cache service and the workers' services.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/NSDiskModel.h"
#include "app/core/NSFileData.h"
#include "app/core/NSXPCSnapcellars.h"
#include "app/core/NSXPCThumbnails.h"

namespace tovrel {

// The bounded list of pending requests, oldest first; safe from any thread.
class ThreadSafeArray {
 public:
  static constexpr size_t kCapacity = 300;

  // Moves an object already held to the newest end; drops the oldest beyond kCapacity.
  void addObject(const NSFileDataPtr& object);
  void removeObject(const NSFileDataPtr& object);
  void removeAllObjects();
  std::vector<NSFileDataPtr> allObjects() const;
  size_t count() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<NSFileDataPtr> internalArray;
};

class NSFileThumbnailsManager {
 public:
  static constexpr int kWorkers = 3;

  static NSFileThumbnailsManager* shareInstance();
  NSFileThumbnailsManager();
  ~NSFileThumbnailsManager();
  NSFileThumbnailsManager(const NSFileThumbnailsManager&) = delete;
  NSFileThumbnailsManager& operator=(const NSFileThumbnailsManager&) = delete;

  // Where the service executables are, and how the workers decide; for tests and tools
  // (the program's own folder and settings otherwise). Takes effect at the next binding.
  void setServiceOptions(NSXPCThumbnails::Options options);

  void LoadDiskInfo(const NSDiskModelPtr& disk);
  void AddLoadThumbnailsImage(const NSFileDataPtr& file);
  // Requests are pending.
  bool isGenerateThumbnail() const;
  void ClearData();
  void RemoveThumbnailsImage(const NSFileDataPtr& file);
  void RemoveAllThumbnails();

  // For tests: the pending list and the workers.
  std::vector<NSFileDataPtr> PendingFiles() const { return m_pending.allObjects(); }
  std::vector<std::shared_ptr<NSXPCThumbnails>> Workers() const;

 private:
  struct Wake {
    std::mutex mutex;
    std::condition_variable cv;
    void notify() {
      { std::lock_guard lock(mutex); }
      cv.notify_all();
    }
  };

  void Loop(std::shared_ptr<bool> cancelled);

  std::shared_ptr<Wake> m_wake = std::make_shared<Wake>();
  NSXPCThumbnails::Options m_options;
  // Guarded by m_wake->mutex.
  NSDiskModelPtr ScanDiskModel;
  std::shared_ptr<NSXPCSnapcellars> XPC_Snapcellars;
  std::vector<std::shared_ptr<NSXPCThumbnails>> XPC_List;
  std::shared_ptr<bool> m_cancelled;
  std::thread LoadThumbImageThread;

  ThreadSafeArray m_pending;
};

}  // namespace tovrel
