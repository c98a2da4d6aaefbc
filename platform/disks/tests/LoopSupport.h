#pragma once
// Test helpers: running the real tools (argv lists, no shell) and attaching images
// to loop devices that are always detached again.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/TempDir.h"

extern char** environ;

namespace tovrel::disks::testing {

struct CommandResult {
  int status = -1;  // exit code, -1 when it could not run
  std::string out;
};

// Runs argv[0] from PATH with the arguments; stdout is captured, stderr kept.
inline CommandResult RunTool(const std::vector<std::string>& argv, const std::string& input = "") {
  CommandResult result;
  int outPipe[2], inPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(inPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  if (rc == 0 && !input.empty()) {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(inPipe[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ::close(inPipe[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(outPipe[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  ::close(outPipe[0]);
  if (rc != 0) return result;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline bool HaveTool(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    if (::access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// Loop devices need root and the loop driver.
inline bool LoopDevicesAvailable() {
  return ::geteuid() == 0 && ::access("/dev/loop-control", F_OK) == 0 && HaveTool("losetup");
}

// A loop device over an image, detached (with its partitions) when it goes.
class LoopDevice {
 public:
  LoopDevice() = default;
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  ~LoopDevice() { Detach(); }

  // Attaches the image; with `partitions`, the partition table is read (partx adds
  // them when the kernel has no parser for the table).
  bool Attach(const std::string& image, bool readOnly, bool partitions = false) {
    std::vector<std::string> argv = {"losetup", "--find", "--show"};
    if (readOnly) argv.push_back("--read-only");
    if (partitions) argv.push_back("--partscan");
    argv.push_back(image);
    auto r = RunTool(argv);
    if (r.status != 0) return false;
    std::string path = r.out.substr(0, r.out.find('\n'));
    if (path.rfind("/dev/", 0) != 0) return false;
    m_path = path;
    m_partitions = partitions;
    if (partitions && HaveTool("partx")) RunTool({"partx", "--update", m_path});
    return true;
  }

  void Detach() {
    if (m_path.empty()) return;
    if (m_partitions && HaveTool("partx")) RunTool({"partx", "--delete", m_path});
    RunTool({"losetup", "--detach", m_path});
    m_path.clear();
  }

  const std::string& path() const { return m_path; }
  std::string name() const { return m_path.empty() ? "" : m_path.substr(5); }

 private:
  std::string m_path;
  bool m_partitions = false;
};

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

namespace tovrel::disks::testing {

// A mount that is undone when it goes.
class MountGuard {
 public:
  MountGuard() = default;
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;
  ~MountGuard() { Unmount(); }

  bool Mount(const std::vector<std::string>& argv, const std::string& mountPoint) {
    if (RunTool(argv).status != 0) return false;
    m_point = mountPoint;
    return true;
  }
  void Unmount() {
    if (m_point.empty()) return;
    RunTool({"umount", m_point});
    m_point.clear();
  }

 private:
  std::string m_point;
};

}  // namespace tovrel::disks::testing
