/*
 * Passes disk events on to a DiskListener, either from a monitor's DiskEvent or from a list of
 * disks kept by hand. FakeDiskSource updates its records before it tells the listener, so a change
 * made from inside a callback works on current records. Start replays the records as appearances
 * only: a volume mounted earlier shows up through DAVolumePath in its description, without a
 * VolumeMounted call.
 */
#include "platform/disks/DiskSource.h"

#include <algorithm>

namespace tovrel::disks {

void DeliverDiskEvent(const DiskEvent& event, DiskListener& listener) {
  switch (event.type) {
    case DiskEvent::Type::Appeared: listener.DiskAppeared(event.name, event.wholeName, event.description); break;
    case DiskEvent::Type::Disappeared: listener.DiskDisappeared(event.name); break;
    case DiskEvent::Type::Mounted: listener.VolumeMounted(event.mountPoint, event.name); break;
    case DiskEvent::Type::Unmounted: listener.VolumeUnmounted(event.mountPoint); break;
  }
}

void FakeDiskSource::Start(DiskListener* listener) {
  // Set before the replay, so a disk the listener adds meanwhile is announced by AddDisk at once
  // and, being absent from the copy below, is not announced twice. A null listener returns the
  // source to recording only.
  m_listener = listener;
  if (!m_listener) return;
  auto disks = m_disks;  // the listener may change the source while it hears
  for (const auto& d : disks) m_listener->DiskAppeared(d.name, d.wholeName, d.description);
}

void FakeDiskSource::AddDisk(const std::string& name, const std::string& wholeName,
                             const DiskDescription& description) {
  m_disks.push_back({name, wholeName, description});
  if (m_listener) m_listener->DiskAppeared(name, wholeName, description);
}

void FakeDiskSource::RemoveDisk(const std::string& name) {
  // Names are not checked for duplicates when added, so this drops every record of that name, yet
  // the listener hears of one disappearance, even for an unknown name.
  m_disks.erase(std::remove_if(m_disks.begin(), m_disks.end(), [&](const Disk& d) { return d.name == name; }),
                m_disks.end());
  if (m_listener) m_listener->DiskDisappeared(name);
}

void FakeDiskSource::Mount(const std::string& mountPoint, const std::string& name) {
  // An unknown name changes no record, but the listener is still told of the mount.
  for (auto& d : m_disks)
    if (d.name == name) d.description["DAVolumePath"] = mountPoint;
  if (m_listener) m_listener->VolumeMounted(mountPoint, name);
}

void FakeDiskSource::Unmount(const std::string& mountPoint) {
  for (auto& d : m_disks) {
    auto path = DescriptionText(d.description, "DAVolumePath");
    // Disks that are not mounted have no path text and are passed over.
    if (path && *path == mountPoint) d.description.erase("DAVolumePath");
  }
  if (m_listener) m_listener->VolumeUnmounted(mountPoint);
}

DiskDescription FakeDiskSource::WholeDisk(const std::string& name, uint64_t size, const std::string& mediaName) {
  DiskDescription d;
  d["DAMediaBSDName"] = name;
  d["DAMediaSize"] = size;
  // Typed as uint64_t to hold the same variant alternative that DescribeDevice stores.
  d["DAMediaBlockSize"] = uint64_t{512};
  d["DAMediaWhole"] = true;
  d["DAMediaLeaf"] = false;
  d["DAMediaWritable"] = true;
  d["DAMediaKind"] = std::string("IOMedia");
  if (!mediaName.empty()) d["DAMediaName"] = mediaName;
  return d;
}

DiskDescription FakeDiskSource::Volume(const std::string& name, uint64_t size, const std::string& kind,
                                       const std::string& type, const std::string& volumeName,
                                       const std::string& mountPoint) {
  DiskDescription d;
  d["DAMediaBSDName"] = name;
  d["DAMediaSize"] = size;
  d["DAMediaBlockSize"] = uint64_t{512};
  d["DAMediaWhole"] = false;
  d["DAMediaLeaf"] = true;
  d["DAMediaWritable"] = true;
  d["DAMediaKind"] = std::string("IOMedia");
  // An empty kind leaves out both keys, as DescribeDevice does for a medium without a recognised
  // file system.
  if (!kind.empty()) {
    d["DAVolumeKind"] = kind;
    d["DAVolumeMountable"] = true;
  }
  if (!type.empty()) d["DAVolumeType"] = type;
  if (!volumeName.empty()) d["DAVolumeName"] = volumeName;
  if (!mountPoint.empty()) d["DAVolumePath"] = mountPoint;
  return d;
}

}  // namespace tovrel::disks
