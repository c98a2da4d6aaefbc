#pragma once
// Test helpers of the disk tests: loop devices and mounts from the shared fixtures
// (tests/fixtures/LoopDevice.h), always undone; the real tools run as the fixtures' steps
// (tests/fixtures/Steps.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/fixtures/LoopDevice.h"
#include "tests/fixtures/Steps.h"
#include "tests/fixtures/TempDir.h"

namespace tovrel::disks::testing {

using fixtures::LoopDevice;

// Loop devices need root and the loop driver.
inline bool LoopDevicesAvailable() {
  return ::geteuid() == 0 && ::access("/dev/loop-control", F_OK) == 0 && !fixtures::FindProgram("losetup").empty();
}

// A private temporary folder, removed with everything in it.
class TempDir : public fixtures::TempDir {
 public:
  TempDir() : fixtures::TempDir("tovrel-disks") {}
  // A file name in the folder that no other test uses: a loop device's media name
  // is its image's file name, and other tests attach and detach loop devices too.
  std::string UniqueFile(const std::string& extension) const {
    return path() + "/" + std::filesystem::path(path()).filename().string() + extension;
  }
};

// A sparse file of the given size.
inline bool MakeSparseFile(const std::string& path, off_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, size) == 0;
  ::close(fd);
  return ok;
}

}  // namespace tovrel::disks::testing
