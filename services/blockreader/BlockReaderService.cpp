/*
 * Serves read-only blocks of one block device over an IPC channel. A client opens the disk first
 * and then asks for blocks; a request that fails still gets a reply, only without its data. The
 * first successful open makes the helper give up root and seal the disk object, which from then on
 * answers opens of the same path from its stored size and reads through the descriptor it holds.
 * When started through an elevating launcher, the program first moves its channel to standard
 * input and has the launcher run it again.
 */
#include "services/blockreader/BlockReaderService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/disk/BlockReaderProtocol.h"
#include "platform/device/Device.h"
#include "platform/system/Privileges.h"

namespace tovrel {

BlockReaderDisk::~BlockReaderDisk() {
  if (m_fd >= 0) ::close(m_fd);
}

// Both "sda" and "/dev/sda" give "/dev/sda"; the name check runs after the prefix is cut, on
// exactly what is appended.
std::optional<std::string> BlockReaderDisk::DevicePathFor(const std::string& name) {
  std::string kernelName = name;
  if (kernelName.rfind("/dev/", 0) == 0) kernelName = kernelName.substr(5);
  if (!device::IsKernelDeviceName(kernelName)) return std::nullopt;
  return "/dev/" + kernelName;
}

std::optional<KextMediaSize> BlockReaderDisk::Open(std::span<const uint8_t> nameRecord) {
  auto name = DecodeKextDiskName(nameRecord);
  if (!name) return std::nullopt;
  auto path = DevicePathFor(*name);
  if (!path) return std::nullopt;
  // Once sealed, nothing is opened any more: a repeated open of the same path gets the stored
  // size.
  if (m_sealed) {
    if (m_fd < 0 || *path != m_path) {
      std::fprintf(stderr, "%s: %s refused: the helper serves another device\n", kBlockReaderServiceName, path->c_str());
      return std::nullopt;
    }
    return EncodeKextMediaSize(m_size);
  }
  // Only block devices: never a link, a regular file or a character device.
  struct stat before {};
  if (::lstat(path->c_str(), &before) != 0 || !S_ISBLK(before.st_mode)) return std::nullopt;
  int fd;
  do {
    fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat after {};
  auto geometry = device::QueryGeometry(fd);
  // The path may come to name something else between lstat and open, so the opened descriptor is
  // checked again and must have the same device number.
  if (::fstat(fd, &after) != 0 || !S_ISBLK(after.st_mode) || after.st_rdev != before.st_rdev || !geometry) {
    ::close(fd);
    return std::nullopt;
  }
  // The helper serves the first device it opened and no other.
  if (m_device && *m_device != after.st_rdev) {
    std::fprintf(stderr, "%s: %s refused: the helper serves another device\n", kBlockReaderServiceName, path->c_str());
    ::close(fd);
    return std::nullopt;
  }
  m_device = after.st_rdev;
  // The old descriptor goes only after the new one has passed every check, so a failed open leaves
  // the earlier one usable.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
  m_path = *path;
  m_size = geometry->size;
  return EncodeKextMediaSize(m_size);
}

std::optional<OutReadMediaData> BlockReaderDisk::Read(std::span<const uint8_t> request) const {
  auto offset = DecodeKextReadRequest(request);
  // Refusing offsets at or past the end also keeps m_size - *offset below from wrapping around.
  if (!offset || m_fd < 0 || *offset >= m_size) return std::nullopt;
  OutReadMediaData block{};
  const int64_t n = device::ReadAt(m_fd, block.data(), block.size(), *offset);
  // The last block may be short: with 512 bytes left and a larger block, 512 are expected and the
  // rest stays zero. Fewer than expected fails the whole read, so zeros never pass for device
  // data.
  const uint64_t expected = std::min<uint64_t>(block.size(), m_size - *offset);
  if (n < 0 || uint64_t(n) < expected) return std::nullopt;
  return block;
}

namespace {

// First step under an elevating launcher: the channel moves to standard input, since
// the launcher closes every descriptor above 2, then the launcher runs this helper.
int ExecVia(const char* elevator) {
  // execv does no PATH search, so the launcher has to be named by its full path.
  if (!elevator || elevator[0] != '/') {
    std::fprintf(stderr, "%s: %s needs an absolute program path\n", kBlockReaderServiceName, kBlockReaderVia);
    return 2;
  }
  char self[4096];
  // readlink writes no terminating zero; one byte is kept free for it.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 2;
  self[n] = 0;
  if (::dup2(ipc::kServiceFd, 0) != 0) return 2;
  ::close(ipc::kServiceFd);
  char channel[] = "--channel-stdin";
  char* argv[] = {const_cast<char*>(elevator), self, channel, nullptr};
  ::execv(elevator, argv);
  // Reached only when execv failed, as on success it does not return.
  std::perror(elevator);
  return 127;
}

}  // namespace

int RunBlockReader(int argc, char** argv) {
  int channel = ipc::kServiceFd;
  if (argc >= 3 && std::strcmp(argv[1], kBlockReaderVia) == 0) return ExecVia(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], kBlockReaderChannelStdin) == 0) channel = 0;

  // Declared before the listener because the handlers hold references to it and must not outlive
  // it.
  BlockReaderDisk disk;
  ipc::Listener listener(BlockReaderProtocol());
  listener.on("Hello", [](const KeyedArchive&, const ipc::Listener::Reply& reply) {
    KeyedArchive out;
    out.encodeNumber(kBlockReaderVersion, kBlockReaderProtocolVersion);
    reply(out);
  });
  listener.on("OpenDisk", [&disk](const KeyedArchive& args, const ipc::Listener::Reply& reply) {
    KeyedArchive out;
    if (const auto* name = args.decodeBytes(kBlockReaderName))
      if (auto size = disk.Open(*name)) out.encodeBytes(kBlockReaderSize, KeyedValue::Bytes(size->begin(), size->end()));
    // Holding its device, the helper gives up root before it answers, or ends.
    if (disk.holdsDevice() && !disk.sealed()) {
      std::string error;
      // Dropped before the reply, so the client never learns of an open disk while the helper is
      // still root. On failure the process ends without replying.
      if (!sys::DropPrivileges(&error)) {
        std::fprintf(stderr, "%s: refuses to read as root: %s\n", kBlockReaderServiceName, error.c_str());
        std::_Exit(3);
      }
      // Sealing comes only after root is gone; later opens then skip this block.
      disk.Seal();
    }
    reply(out);
  });
  listener.on("ReadBlock", [&disk](const KeyedArchive& args, const ipc::Listener::Reply& reply) {
    KeyedArchive out;
    if (const auto* request = args.decodeBytes(kBlockReaderRequest))
      if (auto block = disk.Read(*request)) out.encodeBytes(kBlockReaderBlock, KeyedValue::Bytes(block->begin(), block->end()));
    reply(out);
  });
  return listener.run(channel);
}

}  // namespace tovrel
