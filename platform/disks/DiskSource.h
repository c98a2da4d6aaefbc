#pragma once
// Where the disk manager hears of disks: the system (the monitor inside the GUI
// loop) or a fake that tests drive by hand.
#include <string>
#include <utility>
#include <vector>

#include "platform/disks/DiskDescription.h"
#include "platform/disks/DiskMonitor.h"

namespace tovrel::disks {

class DiskListener {
 public:
  virtual ~DiskListener() = default;
  // A disk or partition appeared; wholeName is the whole disk's kernel name.
  virtual void DiskAppeared(const std::string& name, const std::string& wholeName,
                            const DiskDescription& description) = 0;
  virtual void DiskDisappeared(const std::string& name) = 0;
  // The device with this kernel name was mounted at mountPoint.
  virtual void VolumeMounted(const std::string& mountPoint, const std::string& name) = 0;
  virtual void VolumeUnmounted(const std::string& mountPoint) = 0;
};

class DiskSource {
 public:
  virtual ~DiskSource() = default;
  // Reports every disk present to the listener, then every later change, on the
  // thread (loop) that called Start. The listener outlives the source.
  virtual void Start(DiskListener* listener) = 0;
};

// Hands one monitor event to a listener.
void DeliverDiskEvent(const DiskEvent& event, DiskListener& listener);

// A disk source whose disks tests add and remove by hand. Changes reach the
// listener at once once started; before Start they are only recorded.
class FakeDiskSource : public DiskSource {
 public:
  void Start(DiskListener* listener) override;

  void AddDisk(const std::string& name, const std::string& wholeName, const DiskDescription& description);
  void RemoveDisk(const std::string& name);
  void Mount(const std::string& mountPoint, const std::string& name);
  void Unmount(const std::string& mountPoint);

  bool started() const { return m_listener != nullptr; }

  // A ready description: a whole disk, or a volume of the given kind and type.
  static DiskDescription WholeDisk(const std::string& name, uint64_t size, const std::string& mediaName = "");
  static DiskDescription Volume(const std::string& name, uint64_t size, const std::string& kind,
                                const std::string& type, const std::string& volumeName = "",
                                const std::string& mountPoint = "");

 private:
  struct Disk {
    std::string name, wholeName;
    DiskDescription description;
  };
  std::vector<Disk> m_disks;
  DiskListener* m_listener = nullptr;
};

}  // namespace tovrel::disks
