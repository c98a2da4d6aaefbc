#pragma once
// One file found by a deleted-file or formatted scan. Filled by a scanner, handed to
// its delegate, then only read. Accessors are atomic, like the record's properties.
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/coding/KeyedArchive.h"

namespace tovrel {

class NSDeletedFileModel {
 public:
  // Recoverability the formatted scans store when they compute none.
  static constexpr int64_t kNoRecoverability = 4294967295LL;

  NSDeletedFileModel() = default;
  NSDeletedFileModel(const NSDeletedFileModel& other);
  NSDeletedFileModel& operator=(const NSDeletedFileModel& other);

  // Texts read as empty while nil; the *IsNil queries tell the two apart.
  std::string FileName() const;
  std::string Path() const;
  std::string WriteTime() const;
  uint64_t FileSize() const;
  bool FileNameIsNil() const;
  bool PathIsNil() const;
  bool WriteTimeIsNil() const;
  bool FileSizeIsNil() const;
  uint64_t StartCluster() const;
  int64_t PerRecoverSuccess() const;
  uint64_t FileRecord() const;
  bool DeleteMark() const;

  void setFileName(std::optional<std::string> v);
  void setPath(std::optional<std::string> v);
  void setWriteTime(std::optional<std::string> v);
  void setFileSize(std::optional<uint64_t> v);
  void setStartCluster(uint64_t v);
  void setPerRecoverSuccess(int64_t v);
  void setFileRecord(uint64_t v);
  void setDeleteMark(bool v);

  static bool supportsSecureCoding() { return true; }
  // Replaces nil texts and size in the record itself by empty text and 0, then encodes.
  void encodeWithCoder(KeyedArchive& coder);
  // Wrong types and missing keys leave the initial values.
  static std::shared_ptr<NSDeletedFileModel> initWithCoder(const KeyedArchive& coder);

  // One line of JSON text, values in key order, every value a JSON string.
  std::string JsonData() const;
  static std::shared_ptr<NSDeletedFileModel> JsonToObj(const Json::Value& dictionary);

  bool operator==(const NSDeletedFileModel& other) const;

 private:
  mutable std::mutex m_lock;
  std::optional<std::string> m_FileName, m_Path, m_WriteTime;
  std::optional<uint64_t> m_FileSize;
  uint64_t m_StartCluster = 0;
  int64_t m_PerRecoverSuccess = 0;
  uint64_t m_FileRecord = 0;
  bool m_DeleteMark = false;
};

using NSDeletedFileModelPtr = std::shared_ptr<NSDeletedFileModel>;

}  // namespace tovrel
