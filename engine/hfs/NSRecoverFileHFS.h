#pragma once
// Gets the data of a file found by the HFS+ journal scan back from the device. The
// record carries the file's catalog node id; the same journal walk as the scan's
// finds the catalog record it reported, whose data fork names the file's extents.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/hfs/CHFSPlusVolume.h"
#include "engine/disk/RecoverFileReader.h"

namespace tovrel {

class NSRecoverFileHFS : public NSRecoverFileReader {
 public:
  void RecvoeryFile(const NSDeletedFileModelPtr& model, const std::string& BSDName, const std::string& RootDir,
                    uint64_t ScanModel, const std::string& SavePath, const SaveProgressHandler& handlerProgress,
                    const SaveCompletionHandler& handler) override;

  // The data fork the scan reported for `catalogNodeID` with this size; nullopt
  // when the journal holds none (or the volume or journal does not open).
  static std::optional<HFSForkData> FindFork(CHFSPlusVolume& volume, uint32_t catalogNodeID, uint64_t size);
};

std::shared_ptr<NSRecoverFileReader> MakeRecoverFileHFS();

}  // namespace tovrel
