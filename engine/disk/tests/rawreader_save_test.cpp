// Saving carved files: the bytes from Base + Offset on, copied into a new file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/disk/CDiskMappingPointer.h"
#include "engine/volumes/NSFileRecovery.h"
#include "Steps.h"
#include "engine/disk/tests/rawreader_support.h"

namespace tovrel {
namespace {

using namespace rawreader_test;
using Progress = std::vector<std::pair<uint64_t, uint64_t>>;

// A save longer than one window of 52428800 bytes needs a second read, so sizes around this value
// mark the edges worth testing.
constexpr int64_t W = CDiskMappingPointer::kDefaultWindowBytes;
constexpr int64_t kSize = int64_t(kSharedImageBytes);

// What one save reported. An error of nullopt means success only when finished is true, because a
// save that timed out leaves it at nullopt as well.
struct SaveResult {
  bool finished = false;
  int completions = 0;
  std::optional<std::string> error;
  Progress progress;
};

// The carved file begins at base plus offset; the two stay apart because the save has to add them
// itself. A read block size of 0 gives the reader its default window, and the volume may be the
// path of an image or of a device.
NSDeepScanFileModelPtr Record(const std::string& volume, uint64_t base, uint64_t offset, uint64_t size,
                              uint64_t readBlock = 0, uint64_t scanBlock = 512) {
  auto m = std::make_shared<NSDeepScanFileModel>();
  m->setVolumeName(volume);
  m->setBase(base);
  m->setOffset(offset);
  m->setFileSize(size);
  m->setReadBlockSize(readBlock);
  m->setScanBlockSize(scanBlock);
  m->setExtname(std::string("bin"));
  return m;
}

// Runs a save and waits for its completion (and a moment for a second, wrong one).
SaveResult Save(NSFileRecovery& recovery, const NSDeepScanFileModelPtr& record, const std::string& target) {
  // Progress and completion arrive from the save's worker thread, so they and this function share
  // the result under one mutex, and each callback holds its own reference to it.
  auto state = std::make_shared<std::pair<std::mutex, SaveResult>>();
  std::promise<void> done;
  auto future = done.get_future();
  recovery.SaveDeepFile(
      record, target,
      [state](uint64_t total, uint64_t written) {
        std::lock_guard lock(state->first);
        state->second.progress.emplace_back(total, written);
      },
      [state, &done](const std::optional<std::string>& error) {
        std::lock_guard lock(state->first);
        state->second.error = error;
        // A second set_value on the same promise would throw, so only the first completion
        // releases the waiter while the counter still records any extra one.
        if (state->second.completions++ == 0) done.set_value();
      });
  SaveResult result;
  // On a timeout the default result goes back, with finished false and no completions, whatever
  // progress had arrived by then.
  if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready) return result;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard lock(state->first);
  result = state->second;
  result.finished = true;
  return result;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that is missing yields an empty vector just as an empty file does, and a pattern check
  // over zero bytes passes, so tests that expect content compare the size first.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the name itself, so even a symbolic link that points nowhere counts as
  // existing.
  return ::lstat(path.c_str(), &st) == 0;
}

// Holds the same expectations against the image as a regular file and as a block device, since the
// saved bytes must not depend on the kind of source.
class CarvedSave : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing image stops here.
    ASSERT_FALSE(SharedImagePath().empty());
    m_path = std::string(GetParam()) == "loop" ? SharedLoopPath() : SharedImagePath();
    if (m_path.empty()) fixtures::Report(SharedLoopOutcome());
  }
  std::string m_path;
  TempDir m_dir;
  NSFileRecovery m_recovery;
};

TEST_P(CarvedSave, SixtyMiBFromAnOddOffsetIsByteIdentical) {
  // The file starts at 12345677, which is 333 bytes into a 512-byte sector, and its 62914560 bytes
  // exceed one window, so both the unaligned start and the step to a second window are exercised.
  const uint64_t base = 12000000, offset = 345677, size = 60ull << 20;
  const std::string target = m_dir.file("carved.bin");
  SaveResult r = Save(m_recovery, Record(m_path, base, offset, size), target);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.completions, 1);
  EXPECT_EQ(r.error, std::nullopt);
  ASSERT_GE(r.progress.size(), 2u);
  EXPECT_EQ(r.progress.front(), std::make_pair(size, uint64_t(0)));
  EXPECT_EQ(r.progress.back(), std::make_pair(size, size));
  // Strictly rising counts rule out a repeated report and a step that wrote nothing.
  for (size_t i = 1; i < r.progress.size(); ++i) EXPECT_LT(r.progress[i - 1].second, r.progress[i].second);
  auto bytes = ReadFile(target);
  ASSERT_EQ(bytes.size(), size);
  EXPECT_EQ(FirstPatternMismatch(bytes.data(), bytes.size(), base + offset), -1);
}

TEST_P(CarvedSave, RunningPastTheDeviceEndFails) {
  // Ends 999,999 bytes beyond the device: the device's bytes are written, then the failure.
  const uint64_t start = uint64_t(kSize) - 1000001;
  const std::string target = m_dir.file("past-end.bin");
  // Splitting the start into start - 3 and 3 means that a save using the base alone would write
  // bytes from three positions too early and miss the pattern.
  SaveResult r = Save(m_recovery, Record(m_path, start - 3, 3, 2000000, 4096, 4096), target);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.completions, 1);
  EXPECT_EQ(r.error, std::optional<std::string>(recovery_text::kReadFailed));
  auto bytes = ReadFile(target);
  // Only an upper bound is set on the length; whatever did reach the file must match the device
  // from the start position on.
  EXPECT_LE(bytes.size(), 1000001u);
  EXPECT_EQ(FirstPatternMismatch(bytes.data(), bytes.size(), start), -1);

  // Starting beyond the end never creates the target.
  const std::string beyond = m_dir.file("beyond.bin");
  r = Save(m_recovery, Record(m_path, uint64_t(kSize) + 4096, 0, 10), beyond);
  EXPECT_EQ(r.error, std::optional<std::string>(recovery_text::kReadFailed));
  EXPECT_FALSE(Exists(beyond));
}

INSTANTIATE_TEST_SUITE_P(Sources, CarvedSave, ::testing::Values("image", "loop"));

// Calls WriteFileData directly, which finishes before it returns, so the local lists need neither
// a lock nor a wait.
TEST(CarvedSaveSteps, ProgressFollowsTheWindows) {
  TempDir dir;
  NSFileRecovery recovery;
  // One report comes at 0 written and one after each window: 120000000 bytes take two full windows
  // and a last part of 15142400. An empty file still gets its first and last report, both (0, 0).
  const struct {
    uint64_t size;
    Progress progress;
  } table[] = {
      {0, {{0, 0}, {0, 0}}},
      {1, {{1, 0}, {1, 1}}},
      {uint64_t(W), {{W, 0}, {W, W}}},
      {uint64_t(W) + 1, {{W + 1, 0}, {W + 1, W}, {W + 1, W + 1}}},
      {120000000, {{120000000, 0}, {120000000, 52428800}, {120000000, 104857600}, {120000000, 120000000}}},
  };
  int n = 0;
  for (const auto& row : table) {
    const std::string target = dir.file("f" + std::to_string(n++));
    CDiskMappingPointer reader(SharedImagePath().c_str(), 4096, 0, 0, 0, 512);
    ASSERT_EQ(reader.m_nError, 0u);
    Progress progress;
    int completions = 0;
    // Starts as a text so that nullopt afterwards proves the completion ran and reported success.
    std::optional<std::string> error = "none";
    recovery.WriteFileData(
        reader, row.size, target, [&](uint64_t t, uint64_t w) { progress.emplace_back(t, w); },
        [&](const std::optional<std::string>& e) {
          ++completions;
          error = e;
        });
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(error, std::nullopt) << row.size;
    EXPECT_EQ(progress, row.progress) << row.size;
    auto bytes = ReadFile(target);
    ASSERT_EQ(bytes.size(), row.size);
    EXPECT_EQ(FirstPatternMismatch(bytes.data(), bytes.size(), 4096), -1) << row.size;
  }
}

TEST(CarvedSaveSteps, TargetsAreCreatedExclusively) {
  TempDir dir;
  NSFileRecovery recovery;
  const std::string existing = dir.file("existing.bin");
  { std::ofstream(existing) << "keep me"; }
  const std::string link = dir.file("link.bin");
  ASSERT_EQ(::symlink(dir.file("elsewhere.bin").c_str(), link.c_str()), 0);
  // The link is the subtle case: creating a file without demanding that the name be new would
  // follow it and make elsewhere.bin.
  for (const std::string& target : {existing, link, dir.file("no/such/folder.bin")}) {
    SaveResult r = Save(recovery, Record(SharedImagePath(), 0, 0, 100), target);
    EXPECT_EQ(r.completions, 1);
    EXPECT_EQ(r.error, std::optional<std::string>(recovery_text::kOpenFailed)) << target;
  }
  auto kept = ReadFile(existing);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
  EXPECT_FALSE(Exists(dir.file("elsewhere.bin")));
}

TEST(CarvedSaveSteps, UnreadableRecordsFailWithoutATarget) {
  TempDir dir;
  NSFileRecovery recovery;
  const std::string& image = SharedImagePath();
  // Each of these must be refused before the target is created. 2^32 + 512 has 512 as its low 32
  // bits, so cutting it to 32 bits would make it look valid. UINT64_MAX plus 2 wraps round to 1,
  // which would be a readable position if the overflow went unnoticed.
  const NSDeepScanFileModelPtr records[] = {
      Record("/nonexistent/disk.img", 0, 0, 100),
      Record("tovrel-no-such-disk", 0, 0, 100),
      Record(image, 0, 0, 100, 0, 0),
      Record(image, 0, 0, 100, 0, 3000),
      Record(image, 0, 0, 100, 0, uint64_t(1) << 32 | 512),
      Record(image, 0, 0, 100, uint64_t(1) << 40, 512),
      Record(image, UINT64_MAX, 2, 100),
      Record(image, uint64_t(INT64_MAX), 0, 100),
      nullptr,
  };
  int n = 0;
  for (const auto& record : records) {
    const std::string target = dir.file("t" + std::to_string(n++));
    SaveResult r = Save(recovery, record, target);
    // n was advanced when the target was named, so the printed number is one more than the
    // record's index.
    EXPECT_EQ(r.completions, 1) << n;
    EXPECT_EQ(r.error, std::optional<std::string>(recovery_text::kReadFailed)) << n;
    EXPECT_FALSE(Exists(target)) << n;
  }
}

// A save reads its file a piece at a time, so a stop ends it after one piece (a quarter
// of a second on a device read at 1 MB/s), never after a whole window.
TEST(CarvedSaveSteps, StopRequestEndsTheSaveAfterAPiece) {
  TempDir dir;
  NSFileRecovery recovery;
  // Set before the save starts, so the result does not depend on thread timing. This relies on
  // SaveDeepFile leaving the flag as it finds it.
  recovery.isStopSave = true;
  const std::string target = dir.file("stopped.bin");
  SaveResult r = Save(recovery, Record(SharedImagePath(), 0, 0, uint64_t(W) * 2), target);
  EXPECT_EQ(r.completions, 1);
  EXPECT_EQ(r.error, std::optional<std::string>(recovery_text::kStopped));
  auto bytes = ReadFile(target);
  // One piece is written although the stop was requested beforehand, so the flag takes effect
  // after a piece and not ahead of the first.
  EXPECT_EQ(bytes.size(), kCopyPieceBytes);  // the partial file stays
  EXPECT_EQ(FirstPatternMismatch(bytes.data(), bytes.size(), 0), -1);
}

TEST(CarvedSaveSteps, ASaveOutlivesTheObjectThatStartedIt) {
  TempDir dir;
  const std::string target = dir.file("outlived.bin");
  const uint64_t size = uint64_t(W) * 2;
  auto recovery = std::make_unique<NSFileRecovery>();
  std::promise<void> gone;
  std::shared_future<void> goneFuture = gone.get_future().share();
  std::promise<std::optional<std::string>> done;
  auto doneFuture = done.get_future();
  // The worker waits at its first progress report until the object has been destroyed.
  recovery->SaveDeepFile(
      Record(SharedImagePath(), 0, 0, size), target,
      [goneFuture](uint64_t, uint64_t written) {
        // The size is not 0, so only the first report has 0 written; the worker blocks there once
        // and then copies both windows without the object.
        if (written == 0) goneFuture.wait();
      },
      [&done](const std::optional<std::string>& error) { done.set_value(error); });
  // The destructor must return without waiting for the worker, which is released only by the next
  // line; joining it here would deadlock.
  recovery.reset();
  gone.set_value();
  ASSERT_EQ(doneFuture.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  EXPECT_EQ(doneFuture.get(), std::nullopt);
  auto bytes = ReadFile(target);
  ASSERT_EQ(bytes.size(), size);
  EXPECT_EQ(FirstPatternMismatch(bytes.data(), bytes.size(), 0), -1);
}

}  // namespace
}  // namespace tovrel
