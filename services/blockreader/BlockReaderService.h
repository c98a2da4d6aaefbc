#pragma once
// com.tovrel.data.BlockReader: reads 4096-byte blocks of one block device for a
// program that cannot open the device itself. It starts as root (through pkexec), so it
// opens nothing but block devices named by a kernel device name; once it holds its
// device it gives up root for good and keeps only that descriptor.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/disk/KextRecords.h"

namespace tovrel {

class BlockReaderDisk {
 public:
  BlockReaderDisk() = default;
  ~BlockReaderDisk();
  BlockReaderDisk(const BlockReaderDisk&) = delete;
  BlockReaderDisk& operator=(const BlockReaderDisk&) = delete;

  // Call 0: opens the disk the 24-byte record names (again); its size. Only the device
  // opened first is served: any other is refused. Once sealed, nothing is opened: the
  // held device, named again by the same path, answers its size; any other is refused.
  std::optional<KextMediaSize> Open(std::span<const uint8_t> name);
  // After root is given up: no more opens.
  void Seal() { m_sealed = true; }
  bool sealed() const { return m_sealed; }
  bool holdsDevice() const { return m_fd >= 0; }
  // Call 1: the block at the record's offset; bytes past the disk end are zero, a
  // block that starts at or past the end fails.
  std::optional<OutReadMediaData> Read(std::span<const uint8_t> request) const;

  // The device path for a name the helper accepts: "<kernel name>" or "/dev/<kernel name>".
  static std::optional<std::string> DevicePathFor(const std::string& name);

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
  std::optional<dev_t> m_device;  // the device served
  std::string m_path;             // its path
  bool m_sealed = false;
};

// The helper's entry: serves its channel (see BlockReaderProtocol.h for the arguments).
int RunBlockReader(int argc, char** argv);

}  // namespace tovrel
