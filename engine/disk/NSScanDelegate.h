#pragma once
// The callbacks through which every scanner reports to the scan back-end. All are
// synchronous and come on the scanner's thread. A run that opened its source ends
// with exactly one ScanComplete, or, when the source turned out shorter than its
// volume, with one ScanFailure(kScanFailureCutShort) after the files it found; one
// that could not open it sends only ScanFailure("无法访问磁盘").
#include <cstdint>
#include <optional>
#include <string>

#include "engine/disk/NSDeepScanFileModel.h"
#include "engine/disk/NSDeletedFileModel.h"

namespace tovrel {

inline constexpr const char* kScanFailureNoAccess = "无法访问磁盘";
// A volume whose boot record describes more than the device holds: scanned as far as
// the device goes; the files found before its end were reported.
inline constexpr const char* kScanFailureCutShort = "扫描未完成：分区超出磁盘末尾，只扫描到磁盘末尾";

class NSScanDelegate {
 public:
  virtual ~NSScanDelegate() = default;
  virtual void ScanDeleteFileData(NSDeletedFileModelPtr file) = 0;
  virtual void ScanDeepFileData(NSDeepScanFileModelPtr file) = 0;
  // current against ScanEndPoint in the scanner's own units; ScanPath names what is read.
  virtual void ScanProgress(uint64_t current, uint64_t ScanEndPoint, const std::optional<std::string>& ScanPath) = 0;
  virtual void ScanComplete() = 0;
  virtual void ScanFailure(const std::optional<std::string>& message) = 0;
};

}  // namespace tovrel
