#pragma once
// NSDiskModel: one disk or partition as the disk layer describes it, its raw
// device's readability, free space, and the answers the application asks of it
// (display name, root folder, offered scans, sizes as text). Made only by Create.
//
// Fields copied from the description are optional (none when the description has
// no such entry); each has a getter `Name()` and a setter `setName(...)`. The
// model guards its fields with its own lock, so a scan thread may read the model
// it was given while the GUI thread applies a mount change.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/disks/DiskDescription.h"

namespace tovrel {

class NSDiskModel;
using NSDiskModelPtr = std::shared_ptr<NSDiskModel>;

// The description entries a model copies: (type, key).
#define TOVREL_DISK_MODEL_FIELDS(X)      \
  X(double, DAAppearanceTime)            \
  X(std::string, DABusName)              \
  X(std::string, DABusPath)              \
  X(bool, DADeviceInternal)              \
  X(std::string, DADeviceModel)          \
  X(std::string, DADevicePath)           \
  X(std::string, DADeviceProtocol)       \
  X(std::string, DADeviceRevision)       \
  X(int64_t, DADeviceUnit)               \
  X(std::string, DADeviceVendor)         \
  X(int64_t, DAMediaBSDMajor)            \
  X(int64_t, DAMediaBSDMinor)            \
  X(std::string, DAMediaBSDName)         \
  X(int64_t, DAMediaBSDUnit)             \
  X(int64_t, DAMediaBlockSize)           \
  X(std::string, DAMediaContent)         \
  X(bool, DAMediaEjectable)              \
  X(bool, DAMediaEncrypted)              \
  X(int64_t, DAMediaEncryptionDetail)    \
  X(std::string, DAMediaKind)            \
  X(bool, DAMediaLeaf)                   \
  X(std::string, DAMediaName)            \
  X(std::string, DAMediaPath)            \
  X(bool, DAMediaRemovable)              \
  X(uint64_t, DAMediaSize)               \
  X(std::string, DAMediaUUID)            \
  X(bool, DAMediaWhole)                  \
  X(bool, DAMediaWritable)               \
  X(std::string, DAVolumeKind)           \
  X(bool, DAVolumeMountable)             \
  X(std::string, DAVolumeName)           \
  X(bool, DAVolumeNetwork)               \
  X(std::string, DAVolumePath) /* mount point path */ \
  X(std::string, DAVolumeType)           \
  X(std::string, DAVolumeUUID)

class NSDiskModel {
 public:
  // A new model from a disk description, or nullptr for a disk that is not offered
  // (filtered media names, "Virtual Interface" devices, no valid kernel device name).
  // Asks the free space of a mounted volume and decides ReadState by opening the
  // raw device once.
  static NSDiskModelPtr Create(const disks::DiskDescription& description);

  // Whether the system protects HFS+/APFS volumes from raw reads (System Integrity
  // Protection). Unset: NSTools::isSIP_Enabled, which answers NO on Linux. Tests
  // set their own.
  static void setProtectionQuery(std::function<bool()> query);

#define TOVREL_DISK_MODEL_ACCESSORS(Type, Name)                          \
  std::optional<Type> Name() const {                                     \
    std::lock_guard<std::mutex> lock(m_mutex);                           \
    return m_##Name;                                                     \
  }                                                                      \
  void set##Name(std::optional<Type> value) {                            \
    std::lock_guard<std::mutex> lock(m_mutex);                           \
    m_##Name = std::move(value);                                         \
  }
  TOVREL_DISK_MODEL_FIELDS(TOVREL_DISK_MODEL_ACCESSORS)
#undef TOVREL_DISK_MODEL_ACCESSORS

  // Kernel name of the whole disk holding this one; empty when it is the disk itself.
  std::string WholeBSDName() const;
  void setWholeBSDName(std::string name);
  // Free bytes of the mounted volume; none when not mounted or not obtainable.
  std::optional<uint64_t> MediaFreeSize() const;
  void setMediaFreeSize(std::optional<uint64_t> size);
  // 1 readable, 0 not readable, 3 HFS+/APFS protected, 4 other disk not readable.
  int32_t ReadState() const;
  void setReadState(int32_t state);
  std::vector<NSDiskModelPtr> SubDiskModelList() const;
  void setSubDiskModelList(std::vector<NSDiskModelPtr> list);
  // Called (on the discovery thread) after the mount path and free size changed.
  std::function<void()> handlerUpdateInfo() const;
  void setHandlerUpdateInfo(std::function<void()> handler);

  // DAVolumeName, else DAMediaName, else DAMediaBSDName (the first not empty).
  std::string Name() const;
  // "<mount path>/" when mounted ("//" for the system volume), else "<Name>/".
  std::string GetRootDir() const;
  bool isHFS() const;   // kind hfs+, hfs or hfsx (any case)
  bool isAPFS() const;  // kind apfs (any case)
  bool isDeleteScan() const;     // kind ntfs, exfat, fat32 or msdos (any case)
  bool isFormattedScan() const;  // same rule
  bool isDeepScan() const { return true; }
  std::string GetAllSize() const;   // NSString::byte of DAMediaSize ("32.00GB")
  std::string GetFreeSize() const;  // NSString::byte of MediaFreeSize, empty when none
  // DAMediaBlockSize when present, else 512.
  int64_t ScanBlockSize() const;
  // "/dev/<name>" of the device name; empty when the name is not a kernel name.
  std::string GetOpenPath() const;
  // "<display name>(<device name>)".
  std::string ToolTipName() const;
  // apfs 8, hfs+ 6, hfsx 7, hfs 5, ntfs 4, exfat 3, any other 0.
  int32_t GetVolumeType() const;

 private:
  NSDiskModel() = default;

  mutable std::mutex m_mutex;
#define TOVREL_DISK_MODEL_STORAGE(Type, Name) std::optional<Type> m_##Name;
  TOVREL_DISK_MODEL_FIELDS(TOVREL_DISK_MODEL_STORAGE)
#undef TOVREL_DISK_MODEL_STORAGE
  std::string m_WholeBSDName;
  std::optional<uint64_t> m_MediaFreeSize;
  int32_t m_ReadState = 0;
  std::vector<NSDiskModelPtr> m_SubDiskModelList;
  std::function<void()> m_handlerUpdateInfo;
};

}  // namespace tovrel
