#pragma once
// Disk access through the block-reader helper, for sources this process cannot open
// itself. The manager keeps the load state machine, one reading turn for all block
// reads and the splitting of reads into 4096-byte blocks; the helper itself sits
// behind NSKextBackend (the production backend starts com.tovrel.data.BlockReader).
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "engine/disk/KextRecords.h"

namespace tovrel {

// ---- Backend ------------------------------------------------------------------------

class NSKextBackend {
 public:
  enum class LoadResult {
    Loaded,     // the reader runs
    NotNeeded,  // this process reads devices itself: answers as a reader that is not loaded
    Failed,
  };
  virtual ~NSKextBackend() = default;
  virtual LoadResult Load() = 0;
  // Opens the client connection to the loaded reader.
  virtual bool OpenService() = 0;
  // Closes the connection and ends the reader; safe in any state.
  virtual void Unload() = 0;
  // Call 0 and call 1; false on any failure.
  virtual bool OpenDisk(const KextDiskName& in, KextMediaSize& out) = 0;
  virtual bool ReadBlock(const InReadMediaData& in, OutReadMediaData& out) = 0;
  // False once the reader has gone away (its calls fail from then on).
  virtual bool IsAlive() const = 0;
};

// Boolean user defaults the manager keeps (KextScan, AuthorizationKext). The
// application installs its settings store before the shared manager is first used;
// without one the values live in memory.
class KextUserDefaults {
 public:
  virtual ~KextUserDefaults() = default;
  virtual std::optional<bool> boolForKey(const std::string& key) = 0;
  virtual void setBool(const std::string& key, bool value) = 0;
};
void SetKextUserDefaults(std::shared_ptr<KextUserDefaults> defaults);

// The production backend: starts com.tovrel.data.BlockReader from `executableDir`
// (empty: this program's own folder), through pkexec when not root.
struct BlockReaderBackendOptions {
  std::filesystem::path executableDir;
  // Start the helper even when running as root (tests).
  bool loadWhenRoot = false;
  // Start it through `elevator`; unset: exactly when not running as root.
  std::optional<bool> elevate;
  std::string elevator = "/usr/bin/pkexec";
};
std::unique_ptr<NSKextBackend> MakeBlockReaderBackend(const BlockReaderBackendOptions& options = {});
// Pid of the helper behind a backend made by MakeBlockReaderBackend, 0 when none (tests).
int BlockReaderBackendPid(const NSKextBackend& backend);

// ---- Manager --------------------------------------------------------------------------

class NSKextManager {
 public:
  enum LoadState : int64_t {
    kNotLoaded = 0,
    kLoaded = 1,
    kLoadFailed = 2,
    kAwaitingApproval = 3,
    kLoadedNoClient = 4,
  };
  static constexpr const char* kKeyKextScan = "KextScan";
  static constexpr const char* kKeyAuthorizationKext = "AuthorizationKext";
  static constexpr const char* kHelperName = "com.tovrel.data.BlockReader";

  // The process-wide manager over the production backend, made on first use.
  static NSKextManager& shareInstance();

  NSKextManager(std::unique_ptr<NSKextBackend> backend, std::shared_ptr<KextUserDefaults> defaults);
  ~NSKextManager();  // UnLoadKext
  NSKextManager(const NSKextManager&) = delete;
  NSKextManager& operator=(const NSKextManager&) = delete;

  // Replaces the backend (unloading the current one first).
  void setBackend(std::unique_ptr<NSKextBackend> backend);
  // The backend, for inspection by tests; null when none.
  const NSKextBackend* backend() const { return m_backend.get(); }

  bool isKextScan() const { return m_isKextScan; }
  void setIsKextScan(bool value);
  bool isReading() const { return m_isReading; }
  bool isAuthorizationKext() const { return m_isAuthorizationKext; }
  int64_t EKextLoadState() const { return m_state; }
  uint32_t IO_Connect() const { return m_ioConnect; }
  std::string MediaBSD() const;
  uint64_t lMediaSize() const;
  int64_t ReadNum() const { return m_readNum; }

  // Home folder of the person at the screen, also while running as root.
  static std::string HomePath();
  // Path of the helper executable in this program's folder, or nullopt when missing.
  std::optional<std::string> KextCopyPath() const;

  bool LoadKext();
  void UnLoadKext();
  bool isLoadKext() const { return m_state == kLoaded; }
  bool OpenKextService();

  // Opens a disk by name: its size, 0 on failure. A repeated name answers the stored size.
  uint64_t OpenDisk(const std::string& name);
  // Reads `size` bytes at `offset` of disk `name` (opening it when it is not the open
  // disk) as ceil(size / 4096) block calls, holding the reading turn throughout.
  bool ReadDisk(const std::string& name, uint64_t offset, uint64_t size, uint8_t* data);
  // One block call: false unless loaded with an open client and the call succeeds.
  bool ReadDiskBlock(const InReadMediaData& in, OutReadMediaData& out);

 private:
  bool ReadDiskBlockLocked(const InReadMediaData& in, OutReadMediaData& out);
  bool OpenDiskLocked(const std::string& name, uint64_t& size);
  void ConnectionLostLocked();
  void UnLoadLocked();

  std::unique_ptr<NSKextBackend> m_backend;
  std::shared_ptr<KextUserDefaults> m_defaults;
  std::atomic<bool> m_isKextScan{false};
  std::atomic<bool> m_isReading{false};
  std::atomic<bool> m_isAuthorizationKext{false};
  std::atomic<int64_t> m_state{kNotLoaded};
  std::atomic<uint32_t> m_ioConnect{0};
  std::atomic<int64_t> m_readNum{0};

  // The reading turn: one backend call sequence (open, reads, load, unload) at a time.
  std::mutex m_turn;

  mutable std::mutex m_mediaMutex;
  std::string m_mediaBSD;
  uint64_t m_mediaSize = 0;
};

// Plain functions over the shared manager, for the raw block reader.
bool isLoadingKextSuccessful();
uint64_t OpenKextDisk(const char* name);
bool ReadKextDisk(const char* name, uint64_t offset, uint64_t size, uint8_t* data);

}  // namespace tovrel
