#pragma once
// Reads an NTFS file's unnamed data stream by its MFT record number, into a new
// file or into memory.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/disk/RecoverFileReader.h"
#include "engine/ntfs/NTFSVolume.h"

namespace tovrel {

class NSRecoverFileNTFS : public NSRecoverFileReader {
 public:
  void RecvoeryFile(const NSDeletedFileModelPtr& model, const std::string& BSDName, const std::string& RootDir,
                    uint64_t ScanModel, const std::string& SavePath, const SaveProgressHandler& handlerProgress,
                    const SaveCompletionHandler& handler) override;
  // The file's first FileSize bytes (0: the whole file); nullopt on failure.
  std::optional<std::vector<uint8_t>> GetData(const NSDeletedFileModelPtr& model, const std::string& BSDName,
                                              const std::string& RootDir, uint64_t FileSize);
  // One record read straight at the MFT start; empty when short.
  std::vector<uint8_t> ReadFileRecordNTFS(const CNTFSVolume& volume, uint64_t FileRef) const;

 private:
  // Parses the model's record (through the MFT's runs, else straight from the MFT
  // start, which reaches records behind the current table) with its data attributes.
  bool LoadRecord(CNTFSVolume& volume, uint64_t number, CFileRecord& record) const;
};

std::shared_ptr<NSRecoverFileReader> MakeRecoverFileNTFS();

}  // namespace tovrel
