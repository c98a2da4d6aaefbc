#pragma once
// NSDiskManager: keeps one NSDiskModel per disk or partition the disk layer
// reports, sorts them into whole media and volumes, keeps mount paths and free
// space current, tells its delegate of every disk that comes or goes, and finds
// the model of a path or of a saved scan record.
//
// Discovery runs on the thread that called LoadManager (the GUI thread: the disk
// layer's descriptors are watched from its Qt loop); every list change and every
// delegate call happens there.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/NSDiskModel.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {

// What the disk page implements; every operation has an empty default.
class NSDiskManagerDelegate {
 public:
  virtual ~NSDiskManagerDelegate() = default;
  virtual void AddPhysicalDisk(NSDiskModelPtr model) {}  // a whole medium appeared
  virtual void AddLogicalDisk(NSDiskModelPtr model) {}   // a volume appeared
  virtual void RemoveDisk(NSDiskModelPtr model) {}       // a model was removed
  virtual void UpdateDiskMessage() {}                    // never called
};

class NSDiskManager {
 public:
  // The process-wide manager, made on first use.
  static NSDiskManager* shareInstance();

  // A manager of its own (tests); the application uses shareInstance.
  NSDiskManager();
  ~NSDiskManager();
  NSDiskManager(const NSDiskManager&) = delete;
  NSDiskManager& operator=(const NSDiskManager&) = delete;

  NSDiskManagerDelegate* delegate() const { return m_delegate; }
  void setDelegate(NSDiskManagerDelegate* delegate) { m_delegate = delegate; }  // not owned

  // Starts discovery from the system (sysfs, libblkid, uevents and mountinfo
  // watched in the Qt loop). Every disk present is reported at once. Once only.
  void LoadManager();
  // The same from another source (a FakeDiskSource in tests and GUI tests).
  void LoadManager(std::unique_ptr<disks::DiskSource> source);

  std::vector<NSDiskModelPtr> AllDiskList() const { return m_all; }
  std::vector<NSDiskModelPtr> PhysicalDiskList() const { return m_physical; }  // whole media without a kind
  std::vector<NSDiskModelPtr> LogicalDiskList() const { return m_logical; }    // volumes (with a kind)
  std::vector<NSDiskModelPtr> LocalDiskList() const { return m_local; }        // never filled
  std::vector<NSDiskModelPtr> USBDiskList() const { return m_usb; }            // never filled
  std::vector<NSDiskModelPtr> UnknownDiskList() const { return m_unknown; }    // never filled
  NSDiskModelPtr SysDiskModel() const { return m_sysDisk; }  // the volume mounted at "/", or none

  // The model that holds the path: the first whose root folder and the path agree
  // over the shorter of the two, compared as whole path components; else
  // SysDiskModel.
  NSDiskModelPtr PathGetDiskModel(const std::string& path) const;
  // The model of a saved scan record: same Name and DAMediaSize, and the same
  // DAVolumeKind when `kind` is not empty; none when no model matches.
  NSDiskModelPtr SearchDisk(const std::string& name, const std::string& kind, uint64_t size) const;
  // Free bytes of the first matching model that knows its free size; 0 when none.
  uint64_t GetPathDiskSpaceSize(const std::string& path) const;

  // Discovery steps (called by the disk source; public for the disk page's tests).
  void AddDiskModel(NSDiskModelPtr model);
  void RemoveDiskModel(const std::string& name);
  // The device with this kernel name was mounted at mountPath.
  void VolumeMountNotification(const std::string& mountPath, const std::string& deviceName);
  void VolumeUnmountNotification(const std::string& mountPath);

 private:
  class Listener;
  void DiskAppeared(const std::string& name, const std::string& wholeName, const disks::DiskDescription& d);

  NSDiskManagerDelegate* m_delegate = nullptr;
  std::unique_ptr<Listener> m_listener;
  std::unique_ptr<disks::DiskSource> m_source;
  std::vector<NSDiskModelPtr> m_all, m_physical, m_logical, m_local, m_usb, m_unknown;
  NSDiskModelPtr m_sysDisk;
};

// Whether a path and a root folder agree over the shorter of the two, compared as
// whole components ("/media/USB" and "/media/USB2/" do not). Both must be absolute
// or both relative, and each must have a component: the system volume's "//"
// matches nothing this way.
bool PathComponentsAgree(const std::string& path, const std::string& rootDir);

}  // namespace tovrel
