// The production block-reader backend: the helper com.tovrel.data.BlockReader, started
// from this program's own folder over a private service connection.
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "engine/disk/BlockReaderProtocol.h"
#include "engine/disk/EngineLog.h"
#include "engine/disk/NSKextManager.h"

namespace tovrel {
namespace {

constexpr auto kHelloTimeout = std::chrono::minutes(3);  // covers the password prompt of pkexec
constexpr auto kCallTimeout = std::chrono::seconds(30);

class BlockReaderBackend : public NSKextBackend {
 public:
  explicit BlockReaderBackend(BlockReaderBackendOptions options) : m_options(std::move(options)) {}
  ~BlockReaderBackend() override { Unload(); }

  LoadResult Load() override {
    // A root process opens devices itself; the helper is for processes without that right.
    const bool root = ::geteuid() == 0;
    if (root && !m_options.loadWhenRoot) return LoadResult::NotNeeded;
    Unload();
    ipc::Connection::Options options;
    options.executableDir = m_options.executableDir.empty() ? ipc::OwnExecutableDir() : m_options.executableDir;
    auto alive = std::make_shared<std::atomic<bool>>(true);
    options.interruptionHandler = [alive] { *alive = false; };
    const bool elevate = m_options.elevate.value_or(!root);
    if (elevate) {
      // The elevating launcher keeps only descriptors 0 to 2: the helper's first step
      // moves the channel to its standard input and runs the launcher on itself.
      options.launcher = {(options.executableDir / kBlockReaderServiceName).string(), kBlockReaderVia,
                          m_options.elevator};
    }
    std::string error;
    auto connection = ipc::Connection::Connect(kBlockReaderServiceName, BlockReaderProtocol(), options, &error);
    if (!connection) {
      EngineLog("【日志】【内核】【加载失败】%s\n", error.c_str());
      return LoadResult::Failed;
    }
    m_alive = alive;
    m_connection = std::move(connection);
    return LoadResult::Loaded;
  }

  bool OpenService() override {
    if (!m_connection) return false;
    auto reply = Call("Hello", {}, kHelloTimeout);
    return reply && reply->decodeUInt64(kBlockReaderVersion) == kBlockReaderProtocolVersion;
  }

  void Unload() override {
    if (!m_connection) return;
    m_connection->exitService();
    m_connection.reset();
    m_alive.reset();
  }

  bool OpenDisk(const KextDiskName& in, KextMediaSize& out) override {
    if (!m_connection) return false;
    KeyedArchive args;
    args.encodeBytes(kBlockReaderName, KeyedValue::Bytes(in.begin(), in.end()));
    auto reply = Call("OpenDisk", args, kCallTimeout);
    const KeyedValue::Bytes* size = reply ? reply->decodeBytes(kBlockReaderSize) : nullptr;
    if (!size || size->size() != out.size()) return false;
    std::copy(size->begin(), size->end(), out.begin());
    return true;
  }

  bool ReadBlock(const InReadMediaData& in, OutReadMediaData& out) override {
    if (!m_connection) return false;
    KeyedArchive args;
    args.encodeBytes(kBlockReaderRequest, KeyedValue::Bytes(in.begin(), in.end()));
    auto reply = Call("ReadBlock", args, kCallTimeout);
    const KeyedValue::Bytes* block = reply ? reply->decodeBytes(kBlockReaderBlock) : nullptr;
    if (!block || block->size() != out.size()) return false;
    std::copy(block->begin(), block->end(), out.begin());
    return true;
  }

  bool IsAlive() const override { return m_connection && m_alive && *m_alive && m_connection->isValid(); }

  int pid() const { return m_connection ? m_connection->pid() : 0; }

 private:
  // A call without an answer (the helper ended, or hangs) ends the connection for
  // good; an answer without its value is a refusal and keeps it.
  std::optional<KeyedArchive> Call(const std::string& name, const KeyedArchive& args, std::chrono::milliseconds timeout) {
    auto reply = m_connection->call(name, args, timeout);
    if (!reply) {
      if (m_alive) *m_alive = false;
      m_connection->invalidate();
    }
    return reply;
  }

  BlockReaderBackendOptions m_options;
  std::unique_ptr<ipc::Connection> m_connection;
  std::shared_ptr<std::atomic<bool>> m_alive;
};

}  // namespace

std::unique_ptr<NSKextBackend> MakeBlockReaderBackend(const BlockReaderBackendOptions& options) {
  return std::make_unique<BlockReaderBackend>(options);
}

int BlockReaderBackendPid(const NSKextBackend& backend) {
  auto* helper = dynamic_cast<const BlockReaderBackend*>(&backend);
  return helper ? helper->pid() : 0;
}

}  // namespace tovrel
