#include "engine/disk/RecoverFileReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/device/Device.h"
#include "platform/system/UserIdentity.h"

namespace tovrel {

bool WriteSavedBytes(int fd, const uint8_t* data, uint64_t length, uint64_t offset) {
  // As the user who saves: the blocks are the user's, within the user's limits.
  sys::ActAsWriter as;
  if (!as.active()) {
    device::NoteSaveError(EPERM);
    return false;
  }
  while (length > 0) {
    const size_t chunk = size_t(std::min<uint64_t>(length, 1u << 30));
    const ssize_t n = ::pwrite(fd, data, chunk, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full, read-only or failing target: told apart from a failed read.
      device::NoteSaveError(n < 0 ? errno : EIO);
      return false;
    }
    data += n;
    length -= uint64_t(n);
    offset += uint64_t(n);
  }
  return true;
}

}  // namespace tovrel
