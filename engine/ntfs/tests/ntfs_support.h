#pragma once

// Shared helpers of the NTFS tests: a recording scan delegate, MD5 of files,
// scratch copies of fixture images, and locating records inside a raw image.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Programs.h"
#include "TestFiles.h"
#include "engine/disk/NSScanDelegate.h"

namespace ntfs_test {

struct Progress {
  uint64_t current;
  uint64_t end;
};

class RecordingDelegate : public tovrel::NSScanDelegate {
 public:
  void ScanDeleteFileData(tovrel::NSDeletedFileModelPtr file) override { files.push_back(file); }
  void ScanDeepFileData(tovrel::NSDeepScanFileModelPtr) override { ++deepFiles; }
  void ScanProgress(uint64_t current, uint64_t end, const std::optional<std::string>&) override {
    progress.push_back({current, end});
    if (onProgress) onProgress();
  }
  void ScanComplete() override { ++completes; }
  void ScanFailure(const std::optional<std::string>& message) override {
    ++failures;
    failureText = message.value_or("(null)");
  }

  std::vector<tovrel::NSDeletedFileModelPtr> files;
  std::vector<Progress> progress;
  int deepFiles = 0;
  int completes = 0;
  int failures = 0;
  std::string failureText;
  std::function<void()> onProgress;
};

using tovrel::fixtures::FileMd5;
using tovrel::fixtures::Md5Hex;
std::vector<uint8_t> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes);

// A fresh private folder under the test temp dir, removed by the caller's fixture.
std::string ScratchDir(const std::string& tag);

// Byte offset of MFT record `number` in a raw NTFS image (found by its stored
// record number), or nullopt.
std::optional<uint64_t> RecordOffset(const std::vector<uint8_t>& image, uint32_t number);
// Offset (inside the image) of the first attribute of `type` in the record at
// `recordOffset`, or nullopt.
std::optional<uint64_t> AttributeOffset(const std::vector<uint8_t>& image, uint64_t recordOffset, uint32_t type);

// "A/B/name" -> ("A\\B\\", "name"): a manifest path as the scanners split it.
std::pair<std::string, std::string> SplitPath(const std::string& path);
// Found files by their path below `root` with '/' separators; a file reported
// twice, or outside the root, fails the test.
std::map<std::string, tovrel::NSDeletedFileModelPtr> ByPath(const std::vector<tovrel::NSDeletedFileModelPtr>& files,
                                                            const std::string& root);
// Saves a found file through the recovery dispatcher as an NTFS file; the
// completion text (nullopt for success).
std::optional<std::string> Save(const std::string& image, const tovrel::NSDeletedFileModelPtr& model,
                                const std::string& out, uint64_t mode = 1,
                                std::vector<std::pair<uint64_t, uint64_t>>* progress = nullptr);

// Runs a program with arguments (no shell); returns its exit status and stdout.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr);

}  // namespace ntfs_test

namespace ntfs_test {

// Builds an NTFS image (16 MiB unless `size` says otherwise) with mkfs.ntfs, mounts
// it with ntfs-3g, lets `populate` write into the mount folder, then unmounts. False
// when it was not made, *why saying so: missing without the tools, root rights or FUSE,
// a failure with the step's reason otherwise (fixtures::Report tells the test).
bool MakeNtfsImage(const std::string& image, const std::vector<std::string>& mkfsOptions,
                   const std::function<void(const std::string& mount)>& populate, tovrel::fixtures::Outcome* why,
                   uint64_t size = 16u << 20);
// Mounts an existing image with ntfs-3g for `change`, then unmounts and waits until
// the image is written.
bool ChangeNtfsImage(const std::string& image, const std::function<void(const std::string& mount)>& change,
                     tovrel::fixtures::Outcome* why);

}  // namespace ntfs_test
