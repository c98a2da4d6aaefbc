#pragma once
// What every file system's reader of deleted files answers, and the texts its single
// completion call carries ("[恢复失败] ..." or nullopt).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/disk/NSDeletedFileModel.h"

namespace tovrel {

using SaveProgressHandler = std::function<void(uint64_t total, uint64_t written)>;
using SaveCompletionHandler = std::function<void(const std::optional<std::string>& error)>;

namespace recovery_text {
inline constexpr const char* kOpenFailed = "[恢复失败] 文件打开失败";
inline constexpr const char* kReadFailed = "[恢复失败] 数据读取失败";
inline constexpr const char* kWriteFailed = "[恢复失败] 数据写入失败";
inline constexpr const char* kStopped = "[恢复失败] 停止保存";
inline constexpr const char* kNoInfo = "[恢复失败] 找不到恢复相关信息";
inline constexpr const char* kNoExFAT = "[恢复失败] ExFAT恢复API未找到";
inline constexpr const char* kNoFAT32 = "[恢复失败] FAT32恢复API未找到";
inline constexpr const char* kNoFAT16 = "[恢复失败] FAT16恢复API未找到";
inline constexpr const char* kNoNTFS = "[恢复失败] NTFS恢复API未找到";
inline constexpr const char* kNoHFS = "[恢复失败] HFS恢复API未找到";
}  // namespace recovery_text

// Writes all `length` bytes at `offset` of a saved file, retrying short and interrupted
// writes; false when the file takes no more (its errno becomes the thread's save error,
// device::LastSaveError). Every reader saves through it.
bool WriteSavedBytes(int fd, const uint8_t* data, uint64_t length, uint64_t offset);

// The shape every file-system reader answers.
class NSRecoverFileReader {
 public:
  virtual ~NSRecoverFileReader() = default;
  // The stop hook: a save reads it between two pieces and, once it is set, ends with
  // recovery_text::kStopped (what it wrote stays for its caller to remove).
  void setStopSave(std::shared_ptr<const std::atomic<bool>> stop) { m_stopSave = std::move(stop); }
  bool isStopSave() const { return m_stopSave && m_stopSave->load(); }
  // Writes the file to SavePath; synchronous, blocks called on this thread.
  virtual void RecvoeryFile(const NSDeletedFileModelPtr& model, const std::string& BSDName, const std::string& RootDir,
                            uint64_t ScanModel, const std::string& SavePath, const SaveProgressHandler& handlerProgress,
                            const SaveCompletionHandler& handler) = 0;

 private:
  std::shared_ptr<const std::atomic<bool>> m_stopSave;
};

}  // namespace tovrel
