/*
 * Turns source names into paths, opens them for reading, measures and reads them, and creates
 * saved files that must not exist yet. Opens normally go straight to the system; once
 * KeepFirstSource has been called, they pass through one process-wide record guarded by a mutex,
 * which holds the first descriptor and hands out duplicates. Save failures travel separately, in a
 * per-thread error number.
 */
#include "platform/device/Device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/system/UserIdentity.h"

namespace tovrel::device {

// With '/' refused, a name appended to "/dev/" cannot climb out of that directory.
bool IsKernelDeviceName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> DevicePath(std::string_view name) {
  if (!name.empty() && name.front() == '/') {
    // c_str() would end at an embedded NUL, so open would see a shorter path than the one given.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(name);
  }
  if (!IsKernelDeviceName(name)) return std::nullopt;
  return "/dev/" + std::string(name);
}

namespace {

int OpenPath(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

struct KeptSource {
  // Read without the mutex in OpenReadOnly; the other fields are touched only while holding it.
  std::atomic<bool> active{false};
  std::mutex mutex;
  bool refused = false;
  std::function<bool()> opened;
  std::string path;
  int fd = -1;
};

KeptSource& Kept() {
  static KeptSource kept;
  return kept;
}

}  // namespace

void KeepFirstSource(std::function<bool()> opened) {
  KeptSource& kept = Kept();
  std::lock_guard lock(kept.mutex);
  // Stored before `active` is set, so an open that sees the flag also finds the callback.
  kept.opened = std::move(opened);
  kept.active = true;
}

int OpenReadOnly(std::string_view name) {
  auto path = DevicePath(name);
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  KeptSource& kept = Kept();
  // Without a kept source, opens take no lock: one that blocks (a pipe, a dead device)
  // holds up no other.
  if (!kept.active) return OpenPath(*path);
  std::lock_guard lock(kept.mutex);
  if (kept.refused) {
    errno = EPERM;
    return -1;
  }
  // A failed first open leaves fd at -1, so the next call may try again, even with another path.
  // The callback below runs with the mutex held and must not call OpenReadOnly itself.
  if (kept.fd < 0) {
    const int fd = OpenPath(*path);
    if (fd < 0) return -1;
    kept.fd = fd;
    kept.path = *path;
    if (kept.opened && !kept.opened()) {
      ::close(kept.fd);
      kept.fd = -1;
      kept.refused = true;
      errno = EPERM;
      return -1;
    }
  } else if (*path != kept.path) {
    errno = EACCES;
    return -1;
  }
  // Callers close what they get; the kept descriptor stays. Reads are positioned (pread),
  // so the shared file offset does not matter.
  return ::fcntl(kept.fd, F_DUPFD_CLOEXEC, 0);
}

std::optional<Geometry> QueryGeometry(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  Geometry g;
  if (S_ISBLK(st.st_mode)) {
    int blockSize = 0;
    uint64_t size = 0;
    if (::ioctl(fd, BLKSSZGET, &blockSize) != 0 || ::ioctl(fd, BLKGETSIZE64, &size) != 0) return std::nullopt;
    g.blockSize = blockSize > 0 ? static_cast<uint32_t>(blockSize) : 512;
    g.size = size;
    return g;
  }
  if (S_ISREG(st.st_mode)) {
    g.blockSize = 512;
    g.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return g;
  }
  return std::nullopt;
}

// An error after some bytes were read returns the short count; the error shows up as -1 on a later
// call that starts at the failing offset.
int64_t ReadAt(int fd, void* buffer, uint64_t length, uint64_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(done);
}

int CreateExclusive(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    errno = EINVAL;
    NoteSaveError(EINVAL);
    return -1;
  }
  // Stays in effect until the function returns, so the open below runs with the writer's rights.
  sys::ActAsWriter as;
  if (!as.active()) {
    errno = EPERM;
    NoteSaveError(EPERM);
    return -1;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) NoteSaveError(errno);
  return fd;
}

namespace {
thread_local int t_saveError = 0;
}  // namespace

int LastSaveError() { return t_saveError; }
void NoteSaveError(int error) { t_saveError = error; }
void ClearSaveError() { t_saveError = 0; }

}  // namespace tovrel::device
