/*
 * Makes FAT and exFAT images for tests with the real formatting and copying tools, then lets a
 * test look into them and alter single bytes. A FAT image is formatted as a plain file and changed
 * through mtools without a mount; an exFAT image is attached to a loop device, mounted by a FUSE
 * daemon, filled by a callback and unmounted before it is handed back. Offsets from FindEntry and
 * ClusterOffset can be passed to the patch functions to change a directory entry in place. Scratch
 * folders are collected in one global list, so images and samples stay usable until the program
 * ends.
 */
#include "fat_image_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "Fixtures.h"
#include "LoopDevice.h"
#include "Steps.h"

extern char** environ;

namespace tovrel::fattest {

namespace {
// Scratch folders live until the test program ends.
struct ScratchFolders {
  std::vector<std::filesystem::path> paths;
  ~ScratchFolders() {
    std::error_code ec;
    // The error_code form keeps a folder that can't be removed from throwing out of a destructor.
    for (auto& p : paths) std::filesystem::remove_all(p, ec);
  }
} g_scratch;
}  // namespace

// The process number keeps test programs running side by side apart, the counter the calls within
// one. A leftover folder of an earlier process with the same number is emptied by removing it
// first.
std::string ScratchDir() {
  static std::atomic<unsigned> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("tovrel-fat-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  g_scratch.paths.push_back(dir);
  return dir.string();
}

std::string CopyFixture(const std::string& name) {
  const std::string target = ScratchDir() + "/" + name + ".img";
  std::filesystem::copy_file(FixtureImage(name), target);
  return target;
}

// Overwrites bytes in place. Opening for both reading and writing neither truncates the image nor
// creates a missing one; that case throws.
void Patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + path);
  f.seekp(std::streamoff(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot patch " + path);
}

std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t length) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> out(length);
  f.seekg(std::streamoff(offset));
  f.read(reinterpret_cast<char*>(out.data()), std::streamsize(length));
  // A read past the end gives fewer bytes than asked for, and none when the file can't be opened,
  // so callers must check the size.
  out.resize(size_t(f.gcount()));
  return out;
}

// Low byte first, as FAT stores its numbers: 0xD800 is written as 00 D8.
void PatchU16(const std::string& path, uint64_t offset, uint16_t v) { Patch(path, offset, {uint8_t(v), uint8_t(v >> 8)}); }
void PatchU32(const std::string& path, uint64_t offset, uint32_t v) {
  Patch(path, offset, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

bool Run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return fixtures::Step(argv, nullptr, env);
}

std::string MakeImage(const std::string& name, unsigned mib, const std::vector<std::string>& mkfsOptions) {
  const std::string path = ScratchDir() + "/" + name + ".img";
  std::ofstream(path, std::ios::binary).close();
  // Widened before the shift, since 4096 MiB would already overflow 32 bits.
  std::filesystem::resize_file(path, uint64_t(mib) << 20);
  // No volume serial number or time of its own: the same image whenever it is made.
  std::vector<std::string> argv = {"mkfs.vfat", "--invariant"};
  argv.insert(argv.end(), mkfsOptions.begin(), mkfsOptions.end());
  argv.push_back(path);
  // An empty path tells the caller that formatting failed.
  if (!Run(argv)) return {};
  return path;
}

namespace {
// mtools stamps what it makes (folders, and files copied without their times) with
// this time instead of the clock's.
const std::vector<std::string> kMtoolsEnv = {"MTOOLS_SKIP_CHECK=1", "LC_ALL=C.UTF-8", "TZ=UTC",
                                             "SOURCE_DATE_EPOCH=1614816000"};
}

bool McopyIn(const std::string& image, const std::string& source, const std::string& target) {
  return Run({"mcopy", "-m", "-i", image, source, "::/" + target}, kMtoolsEnv);
}
bool Mmd(const std::string& image, const std::string& folder) {
  return Run({"mmd", "-i", image, "::/" + folder}, kMtoolsEnv);
}
bool Mdel(const std::string& image, const std::string& target) {
  return Run({"mdel", "-i", image, "::/" + target}, kMtoolsEnv);
}
bool Mtools(const std::vector<std::string>& argv) { return Run(argv, kMtoolsEnv); }

namespace {

// Whether `folder` is a mount point in this process's mount table.
bool Mounted(const std::string& folder) {
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  // The spaces on both sides match a whole field, so a folder ending in "-1" isn't taken for one
  // ending in "-12". The folder's path must hold no space itself, as the table writes one as \040.
  while (std::getline(mounts, line))
    if (line.find(" " + folder + " ") != std::string::npos) return true;
  return false;
}

// Waits until `folder` is mounted or the FUSE daemon `daemon` has ended, at most
// `limit`; whether it is mounted. The mount table reports each change to a poll.
bool WaitForMount(const std::string& folder, pid_t daemon, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Opened before the first look, so that a mount made after it wakes the poll.
  const int table = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
  const int ended = fixtures::ProcessHandle(daemon);
  bool up = false;
  for (;;) {
    up = Mounted(folder);
    if (up) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{table, POLLPRI, 0}, {ended, POLLIN, 0}};
    // Without both descriptors the table is simply looked at again every 50 ms. The daemon's end
    // goes unnoticed then, and the wait may last to the limit.
    if (table < 0 || ended < 0) {
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(50)));
      continue;
    }
    if (::poll(fds, 2, int(std::min<int64_t>(left.count(), INT32_MAX))) < 0 && errno != EINTR) break;
    // The daemon has ended, but the mount may have changed since the look at the top of the loop,
    // so one last look decides.
    if (fds[1].revents) {
      up = Mounted(folder);
      break;
    }
  }
  for (int fd : {table, ended})
    if (fd >= 0) ::close(fd);
  return up;
}

}  // namespace

// True only when the volume was mounted, the fill and the sync succeeded and the daemon ended
// within its limit. A fill that returns false gives false without a test failure of its own;
// trouble with mounting or with the daemon's end also adds one.
bool MakeExFATImage(const std::string& image, unsigned mib, const std::function<bool(const std::string&)>& fill,
                    const std::vector<std::string>& mkfsOptions, const ExFATUnmount& unmount) {
  for (const fixtures::Outcome& need :
       {fixtures::NeedRoot("(a loop device and a FUSE mount)"),
        fixtures::Outcome{::access("/dev/fuse", F_OK) == 0 ? "" : "/dev/fuse", {}},
        fixtures::Outcome{fixtures::FindProgram("mount.exfat-fuse").empty() ? "mount.exfat-fuse (exfat-fuse)" : "", {}}})
    if (!fixtures::Report(need)) return false;
  std::ofstream(image, std::ios::binary).close();
  std::filesystem::resize_file(image, uint64_t(mib) << 20);
  std::vector<std::string> mkfs = {"mkfs.exfat"};
  mkfs.insert(mkfs.end(), mkfsOptions.begin(), mkfsOptions.end());
  mkfs.push_back(image);
  if (!Run(mkfs)) return false;
  fixtures::LoopDevice device;
  if (!device.Attach(image, /*readOnly=*/false)) return fixtures::Report(device.outcome());
  const std::string loop = device.path();
  const std::string mnt = ScratchDir();
  const pid_t daemon = ::fork();
  // If the program can't be started, the child leaves by _exit, which skips global destructors; a
  // normal exit would delete the parent's scratch folders.
  if (daemon == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("mount.exfat-fuse", "mount.exfat-fuse", "-d", loop.c_str(), mnt.c_str(), nullptr);
    ::_exit(127);
  }
  // What went wrong past the tools being there: the test fails with it.
  std::string failure;
  bool ok = false;
  const auto mountLimit = std::chrono::minutes(1);
  const bool up = daemon > 0 && WaitForMount(mnt, daemon, mountLimit);
  if (up) {
    // A fill that throws leaves the volume to be unmounted all the same.
    try {
      ok = fill(mnt) && Run({"sync"});
    } catch (...) {
      ::umount2(mnt.c_str(), MNT_DETACH);
      // The daemon is ended before the loop device is detached, because it works on that device.
      fixtures::EndChild(daemon);
      device.Detach();
      throw;
    }
    // Empty when there is nothing to tell. Otherwise the text joins the failure if the daemon
    // outlives its limit, and is merely printed if the daemon still ends in time, as after a hold
    // that was let go.
    const std::string held = fixtures::UnmountFolder(mnt, unmount.tries, unmount.pause, unmount.busy);
    // The daemon writes what it still holds and ends once the volume is off.
    if (!fixtures::WaitForChild(daemon, unmount.daemonLimit)) {
      failure = "mount.exfat-fuse has not ended " + fixtures::LimitText(unmount.daemonLimit) + " after the unmount" +
                (held.empty() ? std::string() : " (" + held + ")") + "; " +
                (fixtures::EndChild(daemon) ? "ended it" : "it could not be ended");
    } else if (!held.empty()) {
      std::printf("[ exFAT image ] %s\n", held.c_str());
    }
  } else if (daemon > 0 && !fixtures::WaitForChild(daemon, std::chrono::milliseconds(0))) {
    // Running, and not mounted.
    failure = "mount.exfat-fuse has not mounted " + loop + " within " + fixtures::LimitText(mountLimit) + "; " +
              (fixtures::EndChild(daemon) ? "ended it" : "it could not be ended");
  } else {
    // After a failed fork the conditions above stop at the daemon number, so errno is still the
    // one fork set.
    failure = daemon > 0 ? "mount.exfat-fuse ended without mounting " + loop : "fork: " + std::string(std::strerror(errno));
  }
  device.Detach();
  if (!failure.empty()) {
    ADD_FAILURE() << "exFAT image " << image << ": " << failure;
    return false;
  }
  return ok && up;
}

std::string WriteSample(const std::string& dir, const std::string& name, size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  // The generator's sequence is fixed by the C++ standard and no library distribution is used, so
  // the same seed and size give the same letters everywhere.
  for (auto& c : bytes) c = char('a' + gen() % 26);
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

// Path and name are joined without a separator, so the path must bring its own final slash. The
// first match wins; null when there is none.
NSDeletedFileModelPtr Recorder::Find(const std::string& full) const {
  for (const auto& f : files)
    if (f->Path() + f->FileName() == full) return f;
  return nullptr;
}

uint64_t ClusterOffset(const CFATVolumeBase& volume, uint32_t cluster) {
  // Data clusters are numbered from 2, so cluster 5 with 512-byte clusters lies 1536 bytes into
  // the data area. A number below 2 would wrap around.
  return volume.m_DataOffset + uint64_t(cluster - 2) * volume.m_ClusterSize;
}

// Searches the fixed root folder for cluster 0 on a volume that isn't FAT32, otherwise just the
// one cluster given, without following its chain. The name is the raw 11 bytes of the entry,
// padded and without a dot; a deleted one starts with 0xE5, as in "\xE5ONENA~1TXT".
std::optional<uint64_t> FindEntry(CFATVolumeBase& volume, uint32_t folderCluster, const std::string& name83) {
  std::vector<uint8_t> bytes;
  uint64_t base = 0;
  if (folderCluster == 0 && !volume.Is32()) {
    uint32_t count = 0;
    auto table = static_cast<CFATVolume&>(volume).ReadFDTData(count);
    if (!table) return std::nullopt;
    bytes = *table;
    base = volume.m_RootDirOffset;
  } else {
    bytes.resize(volume.m_ClusterSize);
    if (!volume.ReadCluster(folderCluster, bytes.data(), volume.m_ClusterSize)) return std::nullopt;
    base = ClusterOffset(volume, folderCluster);
  }
  // Entries are 32 bytes each, and attribute 0x0F at byte 11 marks a piece of a long name, which
  // holds no short name to compare. The loop doesn't stop at an unused entry.
  for (size_t i = 0; i + 32 <= bytes.size(); i += 32)
    if (bytes[i + 11] != 0x0F && name83.size() == 11 && std::memcmp(name83.data(), bytes.data() + i, 11) == 0)
      return base + i;
  return std::nullopt;
}

}  // namespace tovrel::fattest
