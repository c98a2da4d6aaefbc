#pragma once
// Saving one found file through the engine's recovery dispatcher: a carved file from
// the raw device, a deleted-file record through its file system's reader. The blocks
// relay the engine's answers to the handlers current at that moment.
//
// Every save answers `handler` exactly once, even when the engine returns without an
// answer (a file system it has no reader for) or answers twice. The engine object is
// shared with the save's own blocks, so it lives while a carved save still runs after
// the manager is gone.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/NSDiskModel.h"
#include "engine/volumes/NSFileRecovery.h"

namespace tovrel {

// Where a deleted-file record is read from.
struct RecoveryVolume {
  std::string BSDName;  // device or image
  std::string RootDir;
  std::string Kind;     // DAVolumeKind
  std::string Type;     // DAVolumeType
  static RecoveryVolume FromDisk(const NSDiskModel& disk);
};

class NSFileRecoveryManager {
 public:
  SaveProgressHandler handlerProgress;
  // Error text; nullopt means success.
  SaveCompletionHandler handler;

  // The engine's dispatcher, made on first use and kept.
  std::shared_ptr<NSFileRecovery> FileRecovery();
  // Drops the dispatcher (its running saves keep it) after asking its carved saves to stop.
  void AbandonFileRecovery();

  void SaveDeepFile(const NSDeepScanFileModelPtr& model, const std::string& SavePath);
  void SaveDeleteFile(const NSDeletedFileModelPtr& model, const NSDiskModelPtr& DiskInfo, uint64_t ScanMode,
                      const std::string& SavePath);
  void SaveDeleteFile(const NSDeletedFileModelPtr& model, const RecoveryVolume& volume, uint64_t ScanMode,
                      const std::string& SavePath);

 private:
  struct Blocks;
  std::shared_ptr<Blocks> MakeBlocks();
  std::shared_ptr<NSFileRecovery> m_fileRecovery;
};

}  // namespace tovrel
