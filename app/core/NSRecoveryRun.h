#pragma once
// A recovery run: the selected files saved one after another on a save thread of the
// run's own into a target folder, in layout 0 (the files' former folders), 1 (category,
// then extension) or 2 (flat), each under a free name.
//
// Names and folders from the disk are cleaned into safe components and the folders are
// made under the open target folder without following links (see RecoveryPaths.h), so
// nothing is written outside it. Everything in the target is made with the owner's
// rights (files 0600, folders 0700). Each file is written under a hidden partial name,
// synced and only then renamed to its free name, never over another file; a failed
// save removes its partial file. A full or failing target stops the run. A save whose answer does not come is given up after
// `answerTimeout` without progress and counted as failed; a stop ends the run between
// files at once, leaving a save still under way to finish on its own (a deleted-file
// save, which the engine runs on its caller's thread, is called on a worker thread for
// this). The run stops and waits for its save thread when destroyed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/NSFileData.h"
#include "app/core/NSFileRecoveryManager.h"
#include "platform/system/ConsoleUser.h"

namespace tovrel {

// One file to save (what the run needs of a found-file item).
struct RecoveryItem {
  std::string FileName;
  std::string FilePath;  // the folder it is filed under ("/所有路径/jpg" for carved files)
  int32_t ScanMode = 1;  // 1 deleted, 2 formatted, 6 carved
  NSDeletedFileModelPtr DeletedFile;
  NSDeepScanFileModelPtr DeepScanFile;
};

// What the run needs of a found file.
RecoveryItem MakeRecoveryItem(const NSFileData& file);
std::vector<RecoveryItem> MakeRecoveryItems(const std::vector<NSFileDataPtr>& files);

class NSRecoveryRun {
 public:
  // Called on the save thread (count and progress also within RecoveryFile); `progress`
  // also on the engine's threads, but never after the save it reports on was answered
  // or given up. None may call back into the run.
  struct Handlers {
    std::function<void(uint64_t saved, uint64_t total)> count;
    std::function<void(uint64_t position, uint64_t total, const std::string& fileName)> file;
    std::function<void(uint64_t total, uint64_t done)> progress;
    // A file that could not be saved (unreadable, given up or refused), before the next
    // file is tried; a file of a target failure is named by `targetFailed` instead.
    std::function<void(const std::string& fileName)> failed;
    // The summary: all files were tried. Not called after a stop.
    std::function<void(uint64_t saved, uint64_t failed, uint64_t total)> finished;
    // The target took no more (full, read-only, failing or not the user's to write:
    // `error` is the errno): the run stops. `notSaved` names the file that failed and
    // every file after it; files saved before stay. Not followed by `finished`.
    std::function<void(int error, const std::vector<std::string>& notSaved)> targetFailed;
    // The save thread leaves its loop (after `finished`, or after a stop); the last
    // call a run makes. Whoever must outlive the thread may let go after it.
    std::function<void()> ended;
  };

  NSRecoveryRun() = default;
  NSRecoveryRun(const NSRecoveryRun&) = delete;
  NSRecoveryRun& operator=(const NSRecoveryRun&) = delete;
  ~NSRecoveryRun();

  // Set before RecoveryFile.
  Handlers handlers;
  // Name of the first folder of layout 1 for a file name; unset: the localized
  // category of its extension.
  std::function<std::string(const std::string& fileName)> CategoryFolder;
  std::chrono::milliseconds answerTimeout{std::chrono::minutes(2)};
  // Whom the saved files and the folders the run makes belong to; unset: the console
  // user, asked at each start (the program runs as root, the files are the user's).
  std::optional<sys::UserAccount> Owner;

  // Starts a run (an empty list does nothing and answers false). While one runs, the
  // values are replaced and the run goes on with the new list from its current position.
  bool RecoveryFile(std::vector<RecoveryItem> files, const std::string& Path, const RecoveryVolume& volume,
                    int64_t eType);
  // Ends the run before the next file; no summary follows.
  void Stop();
  // Waits until the save thread has ended.
  void Wait();
  // A save thread exists and no stop was asked.
  bool isRecovery() const;

  uint64_t SavedCount() const { return m_saved.load(); }
  uint64_t FailedCount() const { return m_failed.load(); }

 private:
  struct Answer;
  void Loop();
  // True when the file was saved whole under its free name; `targetError` is the errno
  // of a failure of the target (0 for a failed read or a file given up).
  bool SaveOne(const RecoveryItem& item, const std::string& target, const RecoveryVolume& volume, int64_t layout,
               const sys::UserAccount& owner, int& targetError);
  std::vector<std::string> Folders(const RecoveryItem& item, int64_t layout) const;

  mutable std::mutex m_mutex;
  std::vector<RecoveryItem> m_files;
  std::string m_savePath;
  RecoveryVolume m_volume;
  int64_t m_layout = 0;
  sys::UserAccount m_owner;
  size_t m_next = 0;
  std::shared_ptr<Answer> m_waiting;  // the save being waited for

  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_running{false};
  std::atomic<uint64_t> m_saved{0};
  std::atomic<uint64_t> m_failed{0};
  std::thread m_thread;
  NSFileRecoveryManager m_manager;  // used on the save thread only
};

}  // namespace tovrel
