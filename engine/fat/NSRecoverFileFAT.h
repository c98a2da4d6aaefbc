#pragma once
// Readers that get the data of a file found on a FAT16 or FAT32 volume back from the
// device: in memory (previews) or into a new file. A deleted file keeps no chain, so
// it is read from the free clusters that follow its first one, passing over those in
// use (one run from its first cluster when that one is in use again); a file in use
// follows its chain; a file of the formatted scan is read contiguously.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/fat/FATVolume.h"
#include "engine/disk/RecoverFileReader.h"

namespace tovrel {

class NSRecoverFileFATBase : public NSRecoverFileReader {
 public:
  // The file's bytes, at most FileSize of them (0 = the whole file); nullopt when the
  // record or volume is unusable or a cluster cannot be read.
  std::optional<std::vector<uint8_t>> GetData(const NSDeletedFileModelPtr& model, const std::string& BSDName,
                                              const std::string& RootDir, uint64_t ScanModel, uint64_t FileSize);

  void RecvoeryFile(const NSDeletedFileModelPtr& model, const std::string& BSDName, const std::string& RootDir,
                    uint64_t ScanModel, const std::string& SavePath, const SaveProgressHandler& handlerProgress,
                    const SaveCompletionHandler& handler) override;

 protected:
  explicit NSRecoverFileFATBase(FATType type) : m_Type(type) {}

 private:
  const FATType m_Type;
};

class NSRecoverFileFAT16 final : public NSRecoverFileFATBase {
 public:
  NSRecoverFileFAT16() : NSRecoverFileFATBase(FATType::FAT16) {}
};

class NSRecoverFileFAT32 final : public NSRecoverFileFATBase {
 public:
  NSRecoverFileFAT32() : NSRecoverFileFATBase(FATType::FAT32) {}
};

std::shared_ptr<NSRecoverFileReader> MakeRecoverFileFAT16();
std::shared_ptr<NSRecoverFileReader> MakeRecoverFileFAT32();

}  // namespace tovrel
