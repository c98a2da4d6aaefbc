// A deleted file's save stops between two pieces once it is asked to (the readers' stop
// hook), on the fixture volumes of each file system, and says so; unasked, it copies the
// whole file.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Fixtures.h"
#include "TempDir.h"
#include "engine/volumes/NSFileRecovery.h"
#include "tests/fixtures/DeletedScan.h"

namespace tovrel {
namespace {

class SaveStop : public ::testing::TestWithParam<test::DeletedVolume> {};

TEST_P(SaveStop, StopsAtTheNextPieceOnceAsked) {
  const test::DeletedVolume& c = GetParam();
  const std::string volume = FixtureImage(c.image);
  NSDeletedFileModelPtr record;
  for (const auto& file : test::ScanDeletedFiles(volume, c.kind, c.type))
    if (file->FileSize() == 150000 && (file->FileName() == "budget.txt" || file->FileName() == "_udget.txt")) record = file;
  ASSERT_TRUE(record);
  fixtures::TempDir out;
  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "asked to stop at 10 %" : "not asked");
    NSFileRecovery recovery;
    const std::string path = out.file(stop ? "stopped.txt" : "whole.txt");
    uint64_t total = 0, written = 0, writtenWhenAsked = 0;
    std::optional<std::optional<std::string>> result;
    recovery.SaveDeleteFile(
        record, path, volume, "/", c.kind, c.type, 1,
        [&](uint64_t t, uint64_t w) {
          total = t;
          written = w;
          if (stop && !recovery.isStopSave && w * 10 >= t) {
            writtenWhenAsked = w;
            recovery.isStopSave = true;
          }
        },
        [&](const std::optional<std::string>& error) { result = error; });
    ASSERT_TRUE(result);
    ASSERT_EQ(total, 150000u);
    if (stop) {
      EXPECT_EQ(result->value_or(""), recovery_text::kStopped);
      // Nothing is read or written after the piece during which it was asked.
      EXPECT_EQ(written, writtenWhenAsked);
      EXPECT_LT(std::filesystem::file_size(path), total);
    } else {
      EXPECT_FALSE(*result) << result->value_or("");
      EXPECT_EQ(written, total);
      EXPECT_EQ(std::filesystem::file_size(path), total);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, SaveStop,
                         ::testing::Values(test::kDeletedVolumes[0], test::kDeletedVolumes[1], test::kDeletedVolumes[2],
                                           test::kDeletedVolumes[3]),
                         [](const auto& info) { return std::string(info.param.image); });

}  // namespace
}  // namespace tovrel
