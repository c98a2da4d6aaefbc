#pragma once
#include "TestFiles.h"
// Shared pieces of the FAT tests: scratch copies of the fixture images, byte patches,
// images made on the spot with mkfs.vfat and mtools, MD5 sums, a recording delegate
// and the lookup of directory entries by their stored 8.3 name.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/fat/FATVolume.h"
#include "engine/disk/NSScanDelegate.h"

namespace tovrel::fattest {

// A unique scratch folder for one test, removed by nothing (under the temp folder).
std::string ScratchDir();
// A writable copy of a fixture image ("fat16", "fat32-formatted", ...).
std::string CopyFixture(const std::string& name);
void Patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t length);
void PatchU16(const std::string& path, uint64_t offset, uint16_t value);
void PatchU32(const std::string& path, uint64_t offset, uint32_t value);

// Runs a program with an argument list (no shell), found on PATH; true when it exits 0.
// Otherwise the test is told (fixtures::Step): skipped when the program is not installed,
// failed with the command, its exit status and output when it fails or hangs.
bool Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
// mkfs.vfat with the options on a new image of `mib` MiB, its serial number and times
// fixed; empty path on failure (told to the test as Run tells it).
std::string MakeImage(const std::string& name, unsigned mib, const std::vector<std::string>& mkfsOptions);
bool McopyIn(const std::string& image, const std::string& source, const std::string& target);
bool Mmd(const std::string& image, const std::string& folder);
bool Mdel(const std::string& image, const std::string& target);
// Any mtools program with its arguments, in the environment the helpers above use.
bool Mtools(const std::vector<std::string>& argv);
// How MakeExFATImage unmounts its volume. A volume busy for a moment (a program on the
// machine looking into a new mount) is unmounted again, `tries` times in all, `pause`
// apart, and then detached lazily; the daemon writes the rest and ends once nothing
// uses the volume any more, which it is given `daemonLimit` to do. The limits only end
// a hang: past them the daemon is ended and the test fails with the reason. `busy`, when
// set, hears the reason of each failed try.
struct ExFATUnmount {
  int tries = 20;
  std::chrono::milliseconds pause{250};
  std::chrono::milliseconds daemonLimit = std::chrono::minutes(2);
  std::function<void(const std::string& reason)> busy;
};
// A new exFAT image of `mib` MiB made by mkfs.exfat (with the options) and filled through exfat-fuse on
// a read-write loop device: `fill` gets the mount folder. Everything is written when
// it returns true (the daemon, our child, has exited after the unmount). False when
// not root, a tool is missing or fails, or `fill` returns false; each of these but the
// last tells the test (a skip for what is missing, a failure with its reason otherwise).
bool MakeExFATImage(const std::string& image, unsigned mib, const std::function<bool(const std::string&)>& fill,
                    const std::vector<std::string>& mkfsOptions = {}, const ExFATUnmount& unmount = {});
// A file of `size` bytes whose content depends on `seed`.
std::string WriteSample(const std::string& dir, const std::string& name, size_t size, unsigned seed);

using fixtures::FileMd5;
using fixtures::Md5Hex;

struct Recorder : NSScanDelegate {
  std::vector<NSDeletedFileModelPtr> files;
  int completes = 0;
  int failures = 0;
  uint64_t progress = 0;
  std::optional<std::string> failure;
  void ScanDeleteFileData(NSDeletedFileModelPtr f) override { files.push_back(std::move(f)); }
  void ScanDeepFileData(NSDeepScanFileModelPtr) override {}
  void ScanProgress(uint64_t, uint64_t, const std::optional<std::string>&) override { ++progress; }
  void ScanComplete() override { ++completes; }
  void ScanFailure(const std::optional<std::string>& m) override {
    ++failures;
    failure = m;
  }
  // The report whose Path + FileName equals `full`, or nullptr.
  NSDeletedFileModelPtr Find(const std::string& full) const;
};

// Image byte offset of the entry whose stored 11-byte name is `name83` (blank padded,
// e.g. "WORK       "), searched in the first cluster of a folder or, with cluster 0 on
// FAT16, in the root table. nullopt when absent.
std::optional<uint64_t> FindEntry(CFATVolumeBase& volume, uint32_t folderCluster, const std::string& name83);
uint64_t ClusterOffset(const CFATVolumeBase& volume, uint32_t cluster);

}  // namespace tovrel::fattest
