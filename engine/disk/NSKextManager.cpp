/*
 * Reads disks through a helper process and keeps track of whether that helper is loaded, connected
 * and which disk it has open. LoadKext must succeed first; OpenDisk and ReadDisk do not load the
 * helper themselves. Backend calls for loading, opening and reading run under m_turn, while
 * m_mediaMutex guards just the open disk's name and size. Where both are needed, m_turn is taken
 * first. When a call fails and the helper turns out to be gone, the state falls back to not
 * loaded, so a later LoadKext can start it again.
 */
#include "engine/disk/NSKextManager.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/disk/EngineLog.h"
#include "platform/system/ConsoleUser.h"

namespace tovrel {

// ---- User defaults --------------------------------------------------------------------

namespace {

// Fallback settings store that lasts as long as the process.
class MemoryDefaults : public KextUserDefaults {
 public:
  std::optional<bool> boolForKey(const std::string& key) override {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    // Never set is not the same as false: the manager's constructor turns scanning on when
    // KextScan has no value.
    if (it == m_values.end()) return std::nullopt;
    return it->second;
  }
  void setBool(const std::string& key, bool value) override {
    std::lock_guard lock(m_mutex);
    m_values[key] = value;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, bool> m_values;
};

std::mutex g_defaultsMutex;
std::shared_ptr<KextUserDefaults> g_defaults;

std::shared_ptr<KextUserDefaults> InstalledDefaults() {
  std::lock_guard lock(g_defaultsMutex);
  if (!g_defaults) g_defaults = std::make_shared<MemoryDefaults>();
  return g_defaults;
}

}  // namespace

// The shared manager fetches its store once, when it is made, so a store installed later does not
// reach it.
void SetKextUserDefaults(std::shared_ptr<KextUserDefaults> defaults) {
  std::lock_guard lock(g_defaultsMutex);
  g_defaults = std::move(defaults);
}

// ---- Manager --------------------------------------------------------------------------

NSKextManager& NSKextManager::shareInstance() {
  static NSKextManager manager(MakeBlockReaderBackend(), InstalledDefaults());
  return manager;
}

NSKextManager::NSKextManager(std::unique_ptr<NSKextBackend> backend, std::shared_ptr<KextUserDefaults> defaults)
    : m_backend(std::move(backend)), m_defaults(defaults ? std::move(defaults) : std::make_shared<MemoryDefaults>()) {
  m_isAuthorizationKext = m_defaults->boolForKey(kKeyAuthorizationKext).value_or(false);
  // A first run without a stored choice enables scanning and saves that choice.
  if (auto scan = m_defaults->boolForKey(kKeyKextScan)) m_isKextScan = *scan;
  else setIsKextScan(true);
}

NSKextManager::~NSKextManager() { UnLoadKext(); }

void NSKextManager::setBackend(std::unique_ptr<NSKextBackend> backend) {
  std::lock_guard turn(m_turn);
  // m_turn is already held and is not recursive, so calling UnLoadKext here would deadlock.
  UnLoadLocked();
  m_backend = std::move(backend);
}

void NSKextManager::setIsKextScan(bool value) {
  m_isKextScan = value;
  m_defaults->setBool(kKeyKextScan, value);
}

// Uses the media mutex, not m_turn, so asking for the name does not wait for a long read.
std::string NSKextManager::MediaBSD() const {
  std::lock_guard lock(m_mediaMutex);
  return m_mediaBSD;
}

uint64_t NSKextManager::lMediaSize() const {
  std::lock_guard lock(m_mediaMutex);
  return m_mediaSize;
}

std::string NSKextManager::HomePath() {
  // An account without a home folder stands for the root of the tree.
  std::string home = sys::ConsoleUser().home;
  return home.empty() ? "/" : home;
}

std::optional<std::string> NSKextManager::KextCopyPath() const {
  // The helper is never copied anywhere: it runs only from this program's own folder.
  char self[4096];
  // readlink adds no terminator, so one byte is kept free for it.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::nullopt;
  self[n] = 0;
  std::filesystem::path path = std::filesystem::path(self).parent_path() / kHelperName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path.string();
}

bool NSKextManager::LoadKext() {
  if (!m_isKextScan) return false;
  std::lock_guard turn(m_turn);
  if (!m_backend) return false;
  const int64_t state = m_state;
  if (state == kLoaded) {
    // A loaded state can be stale, so the helper is asked before the quick success.
    if (m_backend->IsAlive()) return true;
    ConnectionLostLocked();  // the helper went away since: start it again below
  } else if (state == kLoadedNoClient) {
    // The helper ran but had no client. If it still lives, only the connection is tried again;
    // otherwise it is started anew below.
    if (!m_backend->IsAlive()) {
      ConnectionLostLocked();
    } else if (OpenKextService()) {
      m_state = kLoaded;
      return true;
    } else {
      return false;
    }
  }
  switch (m_backend->Load()) {
    // The state stays as it was, because no helper was started and none failed.
    case NSKextBackend::LoadResult::NotNeeded:
      return false;
    case NSKextBackend::LoadResult::Failed:
      EngineLog("【日志】【内核】【加载状态】[返回值:%d]\n", -1);
      m_state = kLoadFailed;
      return false;
    case NSKextBackend::LoadResult::Loaded:
      break;
  }
  EngineLog("【日志】【内核】【加载状态】[返回值:%d]\n", 0);
  if (OpenKextService()) {
    // Remembered only after both loading and connecting have worked.
    m_isAuthorizationKext = true;
    m_defaults->setBool(kKeyAuthorizationKext, true);
    m_state = kLoaded;
    return true;
  }
  m_state = kLoadedNoClient;
  return false;
}

// Takes no lock itself, since LoadKext calls it while holding m_turn. m_ioConnect serves as a
// flag, 1 for connected and 0 for not; m_state is left to the caller.
bool NSKextManager::OpenKextService() {
  if (!m_backend || !m_backend->OpenService()) return false;
  m_ioConnect = 1;
  return true;
}

void NSKextManager::UnLoadKext() {
  std::lock_guard turn(m_turn);
  UnLoadLocked();
}

// The caller holds m_turn. A failed load keeps its kLoadFailed state here, as only the two loaded
// states are reset.
void NSKextManager::UnLoadLocked() {
  {
    std::lock_guard lock(m_mediaMutex);
    m_mediaBSD.clear();
    m_mediaSize = 0;
  }
  m_ioConnect = 0;
  const int64_t state = m_state;
  if (state == kLoaded || state == kLoadedNoClient) {
    if (m_backend) m_backend->Unload();
    m_state = kNotLoaded;
    EngineLog("【日志】【内核】【卸载完成】\n");
  }
}

// The caller holds m_turn. Unlike UnLoadLocked, this unloads and resets whatever the state was.
void NSKextManager::ConnectionLostLocked() {
  if (m_backend) m_backend->Unload();
  {
    std::lock_guard lock(m_mediaMutex);
    m_mediaBSD.clear();
    m_mediaSize = 0;
  }
  m_ioConnect = 0;
  m_state = kNotLoaded;
}

bool NSKextManager::OpenDiskLocked(const std::string& name, uint64_t& size) {
  auto in = EncodeKextDiskName(name);
  if (!in || !m_backend) return false;
  KextMediaSize out{};
  if (!m_backend->OpenDisk(*in, out)) {
    // A failed open alone keeps the connection; it is dropped only when the helper itself has
    // gone.
    if (!m_backend->IsAlive()) ConnectionLostLocked();
    return false;
  }
  size = *DecodeKextMediaSize(out);
  std::lock_guard lock(m_mediaMutex);
  m_mediaBSD = name;
  m_mediaSize = size;
  return true;
}

uint64_t NSKextManager::OpenDisk(const std::string& name) {
  if (!isLoadKext() || m_ioConnect == 0 || name.empty()) return 0;
  {
    std::lock_guard lock(m_mediaMutex);
    // A repeated name is answered without waiting for the reading turn.
    if (name == m_mediaBSD) return m_mediaSize;
  }
  std::lock_guard turn(m_turn);
  // Checked again because another thread may have unloaded the helper while this one waited for
  // the turn.
  if (!isLoadKext() || m_ioConnect == 0) return 0;
  uint64_t size = 0;
  return OpenDiskLocked(name, size) ? size : 0;
}

bool NSKextManager::ReadDisk(const std::string& name, uint64_t offset, uint64_t size, uint8_t* data) {
  if (!data) return false;
  // Counted before the lock, so ReadNum includes readers still waiting for their turn.
  ++m_readNum;
  std::lock_guard turn(m_turn);
  m_isReading = true;
  bool ok = isLoadKext() && m_ioConnect != 0;
  if (ok && name != MediaBSD()) {
    uint64_t mediaSize = 0;
    ok = OpenDiskLocked(name, mediaSize);
  }
  // Rounds up without the overflow that size + 4095 could cause: 10000 bytes give 2 full blocks
  // plus one for the last 1808.
  const uint64_t blocks = size / kKextBlockBytes + (size % kKextBlockBytes ? 1 : 0);
  OutReadMediaData block;
  for (uint64_t i = 0; ok && i < blocks; ++i) {
    uint64_t at;
    // i * 4096 stays below size, so only adding the offset can overflow.
    if (__builtin_add_overflow(offset, i * kKextBlockBytes, &at)) {
      ok = false;
      break;
    }
    // Clears the previous block's bytes so that they cannot show up in this one.
    block.fill(0);
    if (!ReadDiskBlockLocked(EncodeKextReadRequest(at), block)) {
      ok = false;
      break;
    }
    const uint64_t copied = i * kKextBlockBytes;
    // The last block is cut to what the caller's buffer still takes, 1808 bytes in the example of
    // 10000. After a failure, blocks copied earlier remain in `data`.
    std::memcpy(data + copied, block.data(), size_t(std::min<uint64_t>(kKextBlockBytes, size - copied)));
  }
  m_isReading = false;
  --m_readNum;
  return ok;
}

bool NSKextManager::ReadDiskBlock(const InReadMediaData& in, OutReadMediaData& out) {
  std::lock_guard turn(m_turn);
  return ReadDiskBlockLocked(in, out);
}

// The caller holds m_turn. If the helper has died, the state is reset here and later reads fail at
// the first check.
bool NSKextManager::ReadDiskBlockLocked(const InReadMediaData& in, OutReadMediaData& out) {
  if (!isLoadKext() || m_ioConnect == 0 || !m_backend) return false;
  if (m_backend->ReadBlock(in, out)) return true;
  if (!m_backend->IsAlive()) ConnectionLostLocked();
  return false;
}

// ---- Plain functions -------------------------------------------------------------------

bool isLoadingKextSuccessful() { return NSKextManager::shareInstance().EKextLoadState() == NSKextManager::kLoaded; }

// The null test comes first because a std::string must not be built from a null pointer.
uint64_t OpenKextDisk(const char* name) { return name ? NSKextManager::shareInstance().OpenDisk(name) : 0; }

bool ReadKextDisk(const char* name, uint64_t offset, uint64_t size, uint8_t* data) {
  return name && NSKextManager::shareInstance().ReadDisk(name, offset, size, data);
}

}  // namespace tovrel
