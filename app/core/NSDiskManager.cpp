/*
 * Turns disk events into a registry of models. A source calls the listener, which passes each
 * event to the manager: an appearance builds a model and files it in the lists, a disappearance
 * takes it out again, and mount events rewrite the path and free size of models already listed.
 * The lookups walk m_all in order of arrival, so the first match wins. The lists have no lock of
 * their own, so events and lookups rely on sharing one thread.
 */
#include "app/core/NSDiskManager.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

#include "platform/disks/DiskMonitor.h"
#include "platform/disks/MountTable.h"

namespace tovrel {

namespace {

// Without a uevent socket (a sandbox), the disks are polled this often.
constexpr int kPollIntervalMs = 2000;

// The system's disks, watched from the Qt loop of the thread that starts it.
class SystemDiskSource : public disks::DiskSource {
 public:
  void Start(disks::DiskListener* listener) override {
    m_listener = listener;
    m_monitor.Open();
    // Runs after m_listener is set, because Deliver drops events without one. The disks already
    // present are therefore reported before Start returns, even with no Qt application.
    Deliver(m_monitor.Start());
    if (!QCoreApplication::instance()) return;  // no loop to watch from
    if (m_monitor.UeventFd() >= 0) {
      m_uevents = std::make_unique<QSocketNotifier>(m_monitor.UeventFd(), QSocketNotifier::Read);
      // The notifier is also the context object, so the connection ends with it and the captured
      // `this` is not used after the source is gone.
      QObject::connect(m_uevents.get(), &QSocketNotifier::activated, m_uevents.get(),
                       [this] { Deliver(m_monitor.HandleUevents()); });
    } else {
      m_timer = std::make_unique<QTimer>();
      m_timer->setInterval(kPollIntervalMs);
      // Without uevents a change is noticed only at the next tick, up to about 2 seconds late.
      QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { Deliver(m_monitor.Rescan()); });
      m_timer->start();
    }
    if (m_monitor.MountInfoFd() >= 0) {
      // The mount table signals a change with POLLPRI, which Qt watches as an exception.
      m_mounts = std::make_unique<QSocketNotifier>(m_monitor.MountInfoFd(), QSocketNotifier::Exception);
      QObject::connect(m_mounts.get(), &QSocketNotifier::activated, m_mounts.get(),
                       [this] { Deliver(m_monitor.HandleMountInfoChange()); });
    }
  }

 private:
  void Deliver(const std::vector<disks::DiskEvent>& events) {
    if (!m_listener) return;
    for (const auto& e : events) disks::DeliverDiskEvent(e, *m_listener);
  }

  // Declared before the notifiers so that it is destroyed after them: they watch descriptors
  // obtained from the monitor.
  disks::DiskMonitor m_monitor;
  disks::DiskListener* m_listener = nullptr;
  std::unique_ptr<QSocketNotifier> m_uevents;
  std::unique_ptr<QSocketNotifier> m_mounts;
  std::unique_ptr<QTimer> m_timer;
};

// Splits at '/' and drops empty pieces, so leading, trailing and doubled slashes vanish:
// "/media//USB/" gives "media" and "USB", while "//" gives an empty list.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// Compares pointers, not disk names; a list that does not hold the model stays as it is.
void RemoveFrom(std::vector<NSDiskModelPtr>& list, const NSDiskModelPtr& model) {
  list.erase(std::remove(list.begin(), list.end(), model), list.end());
}

}  // namespace

class NSDiskManager::Listener : public disks::DiskListener {
 public:
  explicit Listener(NSDiskManager& manager) : m_manager(manager) {}
  void DiskAppeared(const std::string& name, const std::string& wholeName,
                    const disks::DiskDescription& description) override {
    m_manager.DiskAppeared(name, wholeName, description);
  }
  void DiskDisappeared(const std::string& name) override {
    // RemoveDiskModel reads a missing device name as "", so an empty name could match a model that
    // has none.
    if (!name.empty()) m_manager.RemoveDiskModel(name);
  }
  void VolumeMounted(const std::string& mountPoint, const std::string& name) override {
    m_manager.VolumeMountNotification(mountPoint, name);
  }
  void VolumeUnmounted(const std::string& mountPoint) override { m_manager.VolumeUnmountNotification(mountPoint); }

 private:
  NSDiskManager& m_manager;
};

bool PathComponentsAgree(const std::string& path, const std::string& rootDir) {
  if (path.empty() || rootDir.empty()) return false;
  // Must be tested on the raw strings, since Components loses the leading slash and "media/USB"
  // would then equal "/media/USB".
  if ((path.front() == '/') != (rootDir.front() == '/')) return false;
  const auto p = Components(path);
  const auto r = Components(rootDir);
  if (p.empty() || r.empty()) return false;
  // The shorter side sets the length, which also keeps std::equal inside both lists.
  // "/media/USB/a" against "/media/USB/" compares two components and agrees; "/media" against the
  // same root compares one and agrees too.
  const size_t k = std::min(p.size(), r.size());
  return std::equal(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(k), r.begin());
}

NSDiskManager* NSDiskManager::shareInstance() {
  static NSDiskManager* instance = new NSDiskManager();  // lives until the process ends
  return instance;
}

NSDiskManager::NSDiskManager() : m_listener(std::make_unique<Listener>(*this)) {}

// Defined here because unique_ptr needs the complete Listener to delete it. m_source is declared
// after m_listener, so it is destroyed first, while the listener it points to still exists.
NSDiskManager::~NSDiskManager() = default;

void NSDiskManager::LoadManager() { LoadManager(std::make_unique<SystemDiskSource>()); }

void NSDiskManager::LoadManager(std::unique_ptr<disks::DiskSource> source) {
  // A second source is dropped without being started; a null one leaves the manager free to load
  // later.
  if (m_source || !source) return;
  // Stored before Start, which may report disks at once: a delegate that calls LoadManager from
  // such a report then meets the check above.
  m_source = std::move(source);
  m_source->Start(m_listener.get());
}

void NSDiskManager::DiskAppeared(const std::string& name, const std::string& wholeName,
                                 const disks::DiskDescription& description) {
  if (name.empty() || description.empty()) return;
  NSDiskModelPtr model = NSDiskModel::Create(description);
  // A refused disk enters no list, so its later mount or removal events find no model and do
  // nothing.
  if (!model) return;
  // "sda1" on "sda" stores "sda"; "sda" reported as its own whole disk keeps the field empty. Set
  // before AddDiskModel, which already shows the model to the delegate.
  if (!wholeName.empty() && wholeName != model->DAMediaBSDName().value_or("")) model->setWholeBSDName(wholeName);
  AddDiskModel(model);
}

void NSDiskManager::AddDiskModel(NSDiskModelPtr model) {
  if (!model) return;
  m_all.push_back(model);
  // The kind is tested first, so a whole disk that carries a file system directly is listed as a
  // volume, not as physical. A model with neither property stays in m_all alone, and the delegate
  // is not told.
  if (model->DAVolumeKind()) {
    m_logical.push_back(model);
    auto path = model->DAVolumePath();
    if (path && *path == "/") m_sysDisk = model;
    if (m_delegate) m_delegate->AddLogicalDisk(model);
  } else if (model->DAMediaWhole().value_or(false)) {
    m_physical.push_back(model);
    if (m_delegate) m_delegate->AddPhysicalDisk(model);
  }
}

void NSDiskManager::RemoveDiskModel(const std::string& name) {
  auto it = std::find_if(m_all.begin(), m_all.end(),
                         [&](const NSDiskModelPtr& m) { return m->DAMediaBSDName().value_or("") == name; });
  if (it == m_all.end()) return;
  // Keeps the model alive once the lists let go of it, as the delegate still receives it after the
  // lists are up to date.
  NSDiskModelPtr model = *it;
  m_all.erase(it);
  RemoveFrom(m_usb, model);
  RemoveFrom(m_local, model);
  RemoveFrom(m_physical, model);
  RemoveFrom(m_logical, model);
  RemoveFrom(m_unknown, model);
  if (m_delegate) m_delegate->RemoveDisk(model);
}

void NSDiskManager::VolumeMountNotification(const std::string& mountPath, const std::string& deviceName) {
  // Measured before anything is changed: if the mount point cannot be measured, the models keep
  // their old path and size.
  auto space = disks::PathSpace(mountPath);
  if (!space || deviceName.empty()) return;
  // Walks a copy, because an update handler may add or remove disks and so invalidate iterators
  // into m_all.
  for (const auto& model : std::vector<NSDiskModelPtr>(m_all)) {
    if (model->DAMediaBSDName().value_or("") != deviceName) continue;
    model->setDAVolumePath(mountPath);
    model->setMediaFreeSize(space->freeBytes);
    // Called last, so the handler sees the new path and the new size together.
    if (auto handler = model->handlerUpdateInfo()) handler();
  }
}

void NSDiskManager::VolumeUnmountNotification(const std::string& mountPath) {
  for (const auto& model : std::vector<NSDiskModelPtr>(m_all)) {
    auto path = model->DAVolumePath();
    // An unmount names no device, so models are found by the exact path text, and each one with
    // that path is cleared.
    if (!path || *path != mountPath) continue;
    model->setDAVolumePath(std::nullopt);
    model->setMediaFreeSize(std::nullopt);
    if (auto handler = model->handlerUpdateInfo()) handler();
  }
}

NSDiskModelPtr NSDiskManager::PathGetDiskModel(const std::string& path) const {
  // An unmounted model has a relative root such as "DATA/", which cannot match an absolute path.
  // The root volume's "//" has no components, so "/home/x" reaches the fallback below unless
  // another volume matches.
  for (const auto& model : m_all)
    if (PathComponentsAgree(path, model->GetRootDir())) return model;
  return m_sysDisk;
}

uint64_t NSDiskManager::GetPathDiskSpaceSize(const std::string& path) const {
  for (const auto& model : m_all) {
    if (!PathComponentsAgree(path, model->GetRootDir())) continue;
    // A match with unknown free space does not end the search, unlike in PathGetDiskModel; a later
    // match may still answer.
    if (auto free = model->MediaFreeSize()) return *free;
  }
  return 0;
}

NSDiskModelPtr NSDiskManager::SearchDisk(const std::string& name, const std::string& kind, uint64_t size) const {
  for (const auto& model : m_all) {
    if (model->Name() != name) continue;
    // An unknown size counts as 0, so a record saved with size 0 finds a disk whose size is
    // missing.
    if (model->DAMediaSize().value_or(0) != size) continue;
    if (!kind.empty() && model->DAVolumeKind().value_or("") != kind) continue;
    return model;
  }
  return nullptr;
}

}  // namespace tovrel
