/*
 * Starts the save of one found file and carries the engine's answers back to the caller's
 * handlers. Each save gets a Blocks object holding copies of both handlers and a reference to the
 * dispatcher; the engine's callbacks share it, so it lasts as long as they do. Missing input is
 * answered with kNoInfo without reaching the engine.
 */
#include "app/core/NSFileRecoveryManager.h"

#include <atomic>

namespace tovrel {

RecoveryVolume RecoveryVolume::FromDisk(const NSDiskModel& disk) {
  RecoveryVolume v;
  v.BSDName = disk.DAMediaBSDName().value_or(std::string());
  v.RootDir = disk.GetRootDir();
  v.Kind = disk.DAVolumeKind().value_or(std::string());
  v.Type = disk.DAVolumeType().value_or(std::string());
  return v;
}

// The handlers of one save and the dispatcher they keep alive.
struct NSFileRecoveryManager::Blocks {
  SaveProgressHandler progress;
  SaveCompletionHandler completion;
  std::shared_ptr<NSFileRecovery> recovery;
  std::atomic<bool> answered{false};

  void Answer(const std::optional<std::string>& error) {
    // The exchange lets one caller through even when two threads answer together. If a
    // deleted-file save reports an error, the closing Answer in SaveDeleteFile finds the flag set
    // and does nothing.
    if (answered.exchange(true)) return;
    if (completion) completion(error);
  }
};

std::shared_ptr<NSFileRecovery> NSFileRecoveryManager::FileRecovery() {
  if (!m_fileRecovery) m_fileRecovery = std::make_shared<NSFileRecovery>();
  return m_fileRecovery;
}

void NSFileRecoveryManager::AbandonFileRecovery() {
  // The flag must be set before the reference is dropped, since running saves still hold this
  // object. The next FileRecovery() call makes a new dispatcher, so later saves don't see the stop
  // request.
  if (m_fileRecovery) m_fileRecovery->isStopSave = true;
  m_fileRecovery.reset();
}

std::shared_ptr<NSFileRecoveryManager::Blocks> NSFileRecoveryManager::MakeBlocks() {
  auto b = std::make_shared<Blocks>();
  // Handlers are copied, so assigning new ones to the manager affects only saves started later.
  b->progress = handlerProgress;
  b->completion = handler;
  b->recovery = FileRecovery();
  return b;
}

void NSFileRecoveryManager::SaveDeepFile(const NSDeepScanFileModelPtr& model, const std::string& SavePath) {
  auto b = MakeBlocks();
  if (!model) return b->Answer(std::string(recovery_text::kNoInfo));
  // The blocks hold the dispatcher: its worker uses it until the answer.
  b->recovery->SaveDeepFile(
      model, SavePath,
      [b](uint64_t total, uint64_t done) {
        if (b->progress) b->progress(total, done);
      },
      [b](const std::optional<std::string>& error) { b->Answer(error); });
}

void NSFileRecoveryManager::SaveDeleteFile(const NSDeletedFileModelPtr& model, const NSDiskModelPtr& DiskInfo,
                                           uint64_t ScanMode, const std::string& SavePath) {
  if (!DiskInfo) {
    auto b = MakeBlocks();
    return b->Answer(std::string(recovery_text::kNoInfo));
  }
  // Reduces the disk to its four texts; values the disk lacks become empty strings.
  SaveDeleteFile(model, RecoveryVolume::FromDisk(*DiskInfo), ScanMode, SavePath);
}

void NSFileRecoveryManager::SaveDeleteFile(const NSDeletedFileModelPtr& model, const RecoveryVolume& volume,
                                           uint64_t ScanMode, const std::string& SavePath) {
  auto b = MakeBlocks();
  if (!model) return b->Answer(std::string(recovery_text::kNoInfo));
  b->recovery->SaveDeleteFile(
      model, SavePath, volume.BSDName, volume.RootDir, volume.Kind, volume.Type, ScanMode,
      [b](uint64_t total, uint64_t done) {
        if (b->progress) b->progress(total, done);
      },
      [b](const std::optional<std::string>& error) { b->Answer(error); });
  // Synchronous: no answer by now means none will come.
  b->Answer(std::string(recovery_text::kNoInfo));
}

}  // namespace tovrel
