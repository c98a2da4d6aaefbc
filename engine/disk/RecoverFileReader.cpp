#include "engine/disk/RecoverFileReader.h"

#include <unistd.h>

#include <cerrno>

namespace tovrel {

bool WriteSavedBytes(int fd, const uint8_t* data, uint64_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(length), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= uint64_t(n);
    offset += uint64_t(n);
  }
  return true;
}

}  // namespace tovrel
