#pragma once
// One file carved by the deep scan: where it starts on the device, its length, the
// extension its format class chose and how to open the device again to read it.
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/coding/KeyedArchive.h"

namespace tovrel {

class NSDeepScanFileModel {
 public:
  NSDeepScanFileModel() = default;
  NSDeepScanFileModel(const NSDeepScanFileModel& other);
  NSDeepScanFileModel& operator=(const NSDeepScanFileModel& other);

  uint64_t Base() const;
  uint64_t Offset() const;
  uint64_t FileSize() const;
  uint64_t ReadBlockSize() const;
  uint64_t ScanBlockSize() const;
  std::string Extname() const;     // empty while nil
  std::string VolumeName() const;  // empty while nil
  bool ExtnameIsNil() const;
  bool VolumeNameIsNil() const;

  void setBase(uint64_t v);
  void setOffset(uint64_t v);
  void setFileSize(uint64_t v);
  void setReadBlockSize(uint64_t v);
  void setScanBlockSize(uint64_t v);
  void setExtname(std::optional<std::string> v);
  void setVolumeName(std::optional<std::string> v);

  static bool supportsSecureCoding() { return true; }
  void encodeWithCoder(KeyedArchive& coder);
  static std::shared_ptr<NSDeepScanFileModel> initWithCoder(const KeyedArchive& coder);

  std::string JsonData() const;
  static std::shared_ptr<NSDeepScanFileModel> JsonToObj(const Json::Value& dictionary);

  bool operator==(const NSDeepScanFileModel& other) const;

 private:
  mutable std::mutex m_lock;
  uint64_t m_Base = 0, m_Offset = 0, m_FileSize = 0, m_ReadBlockSize = 0, m_ScanBlockSize = 0;
  std::optional<std::string> m_Extname, m_VolumeName;
};

using NSDeepScanFileModelPtr = std::shared_ptr<NSDeepScanFileModel>;

}  // namespace tovrel
