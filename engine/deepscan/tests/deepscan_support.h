#pragma once
// Shared helpers of the deep-scan tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/TempDir.h"

#include "TestFiles.h"
#include "engine/disk/NSScanDelegate.h"

namespace tovrel::test {

using fixtures::TempDir;

// Writes bytes at an offset of a file (created or extended as needed).
void WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
// Makes a sparse file of the given size.
void MakeSparse(const std::string& path, uint64_t size);
std::vector<uint8_t> ReadFile(const std::string& path);
using fixtures::Md5Hex;
// Runs argv; standard output into *out when given. Exit status, or -1.
int RunArgv(const std::vector<std::string>& argv, std::string* out = nullptr);
// The path of a program the tests need; fails the test (not skips) when missing.
std::string RequireTool(const std::string& path);

// One record of `tovrel-probe scan deep`: where the file starts, its size and extension,
// and the JSON line itself.
struct DeepFound {
  uint64_t offset, size;
  std::string ext;
  std::string json;
  bool operator<(const DeepFound& o) const { return offset < o.offset; }
};
// Runs the probe's deep scan of an image with the given options; records by offset.
std::vector<DeepFound> ProbeScanDeep(const std::string& image, const std::vector<std::string>& options);
// Recovers one record with the probe into `out`; exit status, its text into *text.
int ProbeRecover(const std::string& image, const std::string& json, const std::string& out, std::string* text);
// Expects a record of `found` at `offset` of the size of `whole`; where `out` is given,
// recovers it there and expects its bytes, then removes the file.
void ExpectListedWhole(const std::string& image, const std::vector<DeepFound>& found, uint64_t offset,
                       const std::vector<uint8_t>& whole, const std::string& out);

// Records every callback.
class RecordingDelegate : public NSScanDelegate {
 public:
  void ScanDeleteFileData(NSDeletedFileModelPtr) override {}
  void ScanDeepFileData(NSDeepScanFileModelPtr file) override { files.push_back(file); }
  void ScanProgress(uint64_t current, uint64_t end, const std::optional<std::string>& path) override {
    progress.push_back({current, end});
    if (path) ++progressWithPath;
  }
  void ScanComplete() override { ++completes; }
  void ScanFailure(const std::optional<std::string>& message) override { failures.push_back(message.value_or("")); }

  std::vector<NSDeepScanFileModelPtr> files;
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  int progressWithPath = 0;
  int completes = 0;
  std::vector<std::string> failures;
};

}  // namespace tovrel::test
