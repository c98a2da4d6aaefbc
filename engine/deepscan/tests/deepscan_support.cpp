/*
 * Builds disk images for the deep-scan tests and drives the tovrel-probe program over them as a
 * child process. A scan's output is parsed line by line into records sorted by offset, and each
 * record keeps its raw JSON line. That same line is what a later recover run takes to name the
 * file, so checking a recovery needs a scan first.
 */
#include "engine/deepscan/tests/deepscan_support.h"

#include "engine/disk/JsonText.h"
#include "engine/disk/NSDeepScanFileModel.h"
#include "tests/fixtures/Programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace tovrel::test {

// Without O_TRUNC the bytes outside the written range survive, so repeated calls can build up one
// image. Writing past the end leaves a gap that reads as zeros.
void WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size()));
  ::close(fd);
}

void MakeSparse(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
  ::close(fd);
}

// A file that can't be opened gives an empty vector, not a failure.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int RunArgv(const std::vector<std::string>& argv, std::string* out) { return fixtures::RunArgv(argv, out); }

std::string RequireTool(const std::string& path) {
  // ADD_FAILURE doesn't stop the test, so the path is returned even when the check fails.
  if (::access(path.c_str(), X_OK) != 0)
    ADD_FAILURE() << path << " is missing: scripts/setup.sh installs it";
  return path;
}

static std::string Probe() { return std::string(TOVREL_BIN_DIR) + "/tovrel-probe"; }

std::vector<DeepFound> ProbeScanDeep(const std::string& image, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {Probe(), "scan", "deep", image};
  argv.insert(argv.end(), options.begin(), options.end());
  std::string out;
  EXPECT_EQ(RunArgv(argv, &out), 0);
  std::vector<DeepFound> found;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    auto json = ParseJsonObject(line);
    if (!json) {
      ADD_FAILURE() << "not a record: " << line;
      continue;
    }
    auto model = NSDeepScanFileModel::JsonToObj(*json);
    EXPECT_EQ(model->VolumeName(), image);
    // The position in the image is the sum of both parts: base 1048576 and offset 4096 give
    // 1052672.
    found.push_back({model->Base() + model->Offset(), model->FileSize(), model->Extname(), line});
  }
  // Only offsets are compared, so records sharing one have no fixed order.
  std::sort(found.begin(), found.end());
  return found;
}

int ProbeRecover(const std::string& image, const std::string& json, const std::string& out, std::string* text) {
  return RunArgv({Probe(), "recover", image, "--deep-record", json, "--out", out}, text);
}

void ExpectListedWhole(const std::string& image, const std::vector<DeepFound>& found, uint64_t offset,
                       const std::vector<uint8_t>& whole, const std::string& out) {
  const auto it = std::find_if(found.begin(), found.end(), [&](const DeepFound& f) { return f.offset == offset; });
  if (it == found.end()) {
    ADD_FAILURE() << "not listed";
    return;
  }
  EXPECT_EQ(it->size, whole.size());
  if (out.empty()) return;
  // A leftover from an earlier run could otherwise pass the hash check.
  std::remove(out.c_str());
  std::string text;
  EXPECT_EQ(ProbeRecover(image, it->json, out, &text), 0) << text;
  EXPECT_EQ(Md5Hex(ReadFile(out)), Md5Hex(whole));
  std::remove(out.c_str());
}

}  // namespace tovrel::test
