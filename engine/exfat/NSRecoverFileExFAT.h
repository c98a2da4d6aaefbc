#pragma once
// Gets the data of a file found by an exFAT deleted-file or formatted scan back from
// the device: as one contiguous run of clusters, along its FAT chain, or, for deleted
// data whose chain is gone, from the free clusters that follow its first one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/disk/RecoverFileReader.h"

namespace tovrel {

class CExFATVolume;

class NSRecoverFileExFAT : public NSRecoverFileReader {
 public:
  // The file's bytes in memory (at most `FileSize` of them; 0 = the whole file);
  // nullopt when the file cannot be read whole up to that limit.
  std::optional<std::vector<uint8_t>> GetData(const NSDeletedFileModelPtr& model, const std::string& BSDName,
                                              const std::string& RootDir, uint64_t Type, uint64_t FileSize);

  void RecvoeryFile(const NSDeletedFileModelPtr& model, const std::string& BSDName, const std::string& RootDir,
                    uint64_t ScanModel, const std::string& SavePath, const SaveProgressHandler& handlerProgress,
                    const SaveCompletionHandler& handler) override;

  // The clusters to read, in order; nullopt when the file cannot be placed (no
  // usable run or chain). Public for the tests.
  static std::optional<std::vector<uint32_t>> FileClusters(CExFATVolume& volume, const NSDeletedFileModel& model,
                                                           uint64_t scanMode);
};

std::shared_ptr<NSRecoverFileReader> MakeRecoverFileExFAT();

}  // namespace tovrel
