/*
 * Builds a disk model from a description and answers questions about it. Create copies the
 * described fields, turns down disks that are not offered, then measures free space and probes the
 * raw device, so a model is filled in before others can see it. From then on fields are read and
 * written under the model's mutex. That mutex is not recursive: a method that holds it must use
 * the fields directly, and one that calls getters must not hold it.
 */
#include "app/core/NSDiskModel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "app/core/MyExtensions.h"
#include "app/core/NSTools.h"
#include "platform/device/Device.h"
#include "platform/disks/MountTable.h"
#include "platform/disks/ReadState.h"

namespace tovrel {

namespace {

// The device block size used when a description has none: Configuration's
// ScanBlockSize, a constant; asking the settings object from here would create it
// (user defaults, resource files) on whatever thread first reads a model.
constexpr int64_t kDefaultScanBlockSize = 512;

std::mutex g_protectionMutex;
std::function<bool()> g_protectionQuery;

// Copies the query under the lock and calls it outside, so a slow query blocks nobody and one that
// calls setProtectionQuery does not deadlock. An empty function counts as unset, which lets a
// caller restore the NSTools answer.
bool ProtectionEnabled() {
  std::function<bool()> query;
  {
    std::lock_guard<std::mutex> lock(g_protectionMutex);
    query = g_protectionQuery;
  }
  return query ? query() : NSTools::shareInstance()->isSIP_Enabled();
}

// Partitions and helper volumes of the system that are never offered.
const std::set<std::string>& FilteredMediaNames() {
  // Built once, on first use. Names are matched whole and with their case: "Recovery" is filtered,
  // "recovery" or "Recovery 2" is not.
  static const std::set<std::string> names = {
      "EFI System Partition", "Recovery HD", "Recovery", "VM", "Preboot", "Hardware", "xART", "iSCPreboot",
      "iBootSystemContainer", "Container", "RecoveryOSContainer", "Update"};
  return names;
}

std::string Lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for the negative values that
  // non-ASCII bytes can have as plain char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// One overload per field type. The macro in Create calls Read for every field and the type of
// `out` picks the conversion, so a field of a new type needs an overload here.
void Read(const disks::DiskDescription& d, const char* key, std::optional<std::string>& out) {
  out = disks::DescriptionText(d, key);
}
void Read(const disks::DiskDescription& d, const char* key, std::optional<bool>& out) {
  out = disks::DescriptionBool(d, key);
}
void Read(const disks::DiskDescription& d, const char* key, std::optional<int64_t>& out) {
  out = disks::DescriptionInt(d, key);
}
void Read(const disks::DiskDescription& d, const char* key, std::optional<uint64_t>& out) {
  out = disks::DescriptionUInt(d, key);
}
void Read(const disks::DiskDescription& d, const char* key, std::optional<double>& out) {
  out = disks::DescriptionDouble(d, key);
}

}  // namespace

void NSDiskModel::setProtectionQuery(std::function<bool()> query) {
  std::lock_guard<std::mutex> lock(g_protectionMutex);
  g_protectionQuery = std::move(query);
}

NSDiskModelPtr NSDiskModel::Create(const disks::DiskDescription& description) {
  // The constructor is private, which rules out make_shared. Until the return no other thread
  // knows the model, so its fields are filled without the lock.
  NSDiskModelPtr model(new NSDiskModel());
// The field name doubles as the description key: DAMediaSize reads "DAMediaSize" into
// m_DAMediaSize. Renaming a field therefore changes the key that is looked up.
#define TOVREL_DISK_MODEL_READ(Type, Name) Read(description, #Name, model->m_##Name);
  TOVREL_DISK_MODEL_FIELDS(TOVREL_DISK_MODEL_READ)
#undef TOVREL_DISK_MODEL_READ

  if (model->m_DAMediaName && FilteredMediaNames().count(*model->m_DAMediaName)) return nullptr;
  // A description without a protocol passes, as does one without a media name above; only a device
  // name is required.
  if (model->m_DADeviceProtocol && *model->m_DADeviceProtocol == "Virtual Interface") return nullptr;
  // Every device path is built from the device name: only a kernel name will do.
  // (On Linux an APFS container is the block device itself, so the name stays.)
  if (!model->m_DAMediaBSDName || !device::IsKernelDeviceName(*model->m_DAMediaBSDName)) return nullptr;

  if (model->m_DAVolumePath) {
    // The measure of the mount notice (all free blocks), so a card says the same
    // whichever way its volume was first seen mounted.
    if (auto space = disks::PathSpace(*model->m_DAVolumePath)) model->m_MediaFreeSize = space->freeBytes;
  }
  // Comes after the refusals, so the raw device of a refused disk is not probed and the device
  // name is known to be present and valid.
  model->m_ReadState =
      disks::RawReadState(*model->m_DAMediaBSDName, model->m_DAVolumeKind.value_or(""), ProtectionEnabled());
  return model;
}

std::string NSDiskModel::WholeBSDName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_WholeBSDName;
}
void NSDiskModel::setWholeBSDName(std::string name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_WholeBSDName = std::move(name);
}
std::optional<uint64_t> NSDiskModel::MediaFreeSize() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_MediaFreeSize;
}
void NSDiskModel::setMediaFreeSize(std::optional<uint64_t> size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_MediaFreeSize = size;
}
int32_t NSDiskModel::ReadState() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_ReadState;
}
void NSDiskModel::setReadState(int32_t state) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ReadState = state;
}
// Returns a copy of the list, which the caller can walk without the lock; the models in it are
// shared, not copied.
std::vector<NSDiskModelPtr> NSDiskModel::SubDiskModelList() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_SubDiskModelList;
}
void NSDiskModel::setSubDiskModelList(std::vector<NSDiskModelPtr> list) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_SubDiskModelList = std::move(list);
}
// Hands out a copy so that the caller runs it with the lock released; a handler can then call this
// model's getters without deadlocking.
std::function<void()> NSDiskModel::handlerUpdateInfo() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_handlerUpdateInfo;
}
void NSDiskModel::setHandlerUpdateInfo(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handlerUpdateInfo = std::move(handler);
}

// Reads the three fields under one lock, so a concurrent change cannot mix in halfway. An empty
// name is passed over like a missing one.
std::string NSDiskModel::Name() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_DAVolumeName && !m_DAVolumeName->empty()) return *m_DAVolumeName;
  if (m_DAMediaName && !m_DAMediaName->empty()) return *m_DAMediaName;
  return m_DAMediaBSDName.value_or("");
}

// The slash is added unconditionally: "/media/USB" gives "/media/USB/", and "/" gives "//". An
// unmounted "DATA" gives the relative "DATA/", which keeps it from matching absolute paths in
// NSDiskManager.
std::string NSDiskModel::GetRootDir() const {
  if (auto path = DAVolumePath()) return *path + "/";
  return Name() + "/";
}

bool NSDiskModel::isHFS() const { return disks::IsHfsKind(DAVolumeKind().value_or("")); }

bool NSDiskModel::isAPFS() const { return disks::IsApfsKind(DAVolumeKind().value_or("")); }

bool NSDiskModel::isDeleteScan() const {
  auto kind = DAVolumeKind();
  // Without a kind there is no known file system, so neither this scan nor the formatted one is
  // offered.
  if (!kind) return false;
  const std::string k = Lower(*kind);
  return k == "ntfs" || k == "exfat" || k == "fat32" || k == "msdos";
}

bool NSDiskModel::isFormattedScan() const { return isDeleteScan(); }

std::string NSDiskModel::GetAllSize() const { return NSString::byte(DAMediaSize().value_or(0)).toStdString(); }

// Tells unknown from zero: a full volume still gets a text for 0 bytes, while an unmeasured one
// gives an empty string. GetAllSize instead shows a missing size as 0.
std::string NSDiskModel::GetFreeSize() const {
  auto free = MediaFreeSize();
  return free ? NSString::byte(*free).toStdString() : std::string();
}

int64_t NSDiskModel::ScanBlockSize() const { return DAMediaBlockSize().value_or(kDefaultScanBlockSize); }

std::string NSDiskModel::GetOpenPath() const {
  auto name = DAMediaBSDName();
  // Create has checked the name, but setDAMediaBSDName can replace it later, so it is checked
  // again before a path is built from it.
  if (!name || !device::IsKernelDeviceName(*name)) return "";
  return device::DevicePath(*name).value_or("");
}

// A volume "USB" on sdb1 gives "USB(sdb1)"; with no volume or media name, Name falls back to the
// device and the result is "sdb1(sdb1)".
std::string NSDiskModel::ToolTipName() const { return Name() + "(" + DAMediaBSDName().value_or("") + ")"; }

// A missing kind becomes "" and ends at 0. So do fat32 and msdos, which isDeleteScan accepts, so 0
// does not mean that a disk cannot be scanned.
int32_t NSDiskModel::GetVolumeType() const {
  const std::string k = Lower(DAVolumeKind().value_or(""));
  if (k == "apfs") return 8;
  if (k == "hfs+") return 6;
  if (k == "hfsx") return 7;
  if (k == "hfs") return 5;
  if (k == "ntfs") return 4;
  if (k == "exfat") return 3;
  return 0;
}

}  // namespace tovrel
