#pragma once
// Device access: the one place that turns a device name into a path, opens sources
// read-only, asks their geometry and creates saved files exclusively.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrel::device {

// "/dev/<name>" for a plain kernel device name (letters, digits, '-', '_', '.'; not "."
// or ".."), the name itself when it is an absolute path (an image file or a device
// node), nullopt otherwise.
std::optional<std::string> DevicePath(std::string_view name);

// True for a plain kernel device name as DevicePath accepts it.
bool IsKernelDeviceName(std::string_view name);

// Opens a source read-only (O_RDONLY|O_CLOEXEC). -1 with errno set on failure,
// EINVAL for a name DevicePath refuses.
int OpenReadOnly(std::string_view name);

// For a helper that gives up its rights once it holds its source. From this call on,
// the first source the process opens stays open and `opened` runs once, right after
// that open and before anything is read from it; later opens of the same source
// (the same path) get a duplicate of its descriptor, and opens of any other source
// fail with EACCES. When `opened` returns false the source is closed and every open
// fails with EPERM.
void KeepFirstSource(std::function<bool()> opened);

struct Geometry {
  uint32_t blockSize = 0;  // logical block size; 512 for regular files
  uint64_t size = 0;       // bytes
};

// Block size and size of an open source: BLKSSZGET/BLKGETSIZE64 for block devices,
// fstat's size for regular files.
std::optional<Geometry> QueryGeometry(int fd);

// Reads exactly `length` bytes at `offset` unless the source ends or fails; returns
// the count read, or -1 on an error before anything was read.
int64_t ReadAt(int fd, void* buffer, uint64_t length, uint64_t offset);

// Creates a new file for a saved copy: O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC,
// mode 0600 (recovered mail and photos are private until the user opens them up). An
// existing path (or a link) is never opened. When the calling thread has a writer
// (sys::CurrentWriter), the file is made with that user's rights and is theirs. A
// failure is noted as the thread's save error.
int CreateExclusive(const std::string& path);

// The errno of the last failed create or write of a saved file on this thread, 0 when
// none since ClearSaveError: tells a full or failing target from a failed read.
int LastSaveError();
void NoteSaveError(int error);
void ClearSaveError();

}  // namespace tovrel::device
