/*
 * Checks that a log path in a missing folder is refused and that a formatted line reaches the
 * named file unchanged.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "TestFiles.h"
#include "engine/disk/EngineLog.h"

namespace {

TEST(EngineLog, LinesGoToTheFileTheApplicationNames) {
  const std::string dir = tovrel::fixtures::ScratchDir("engine-log");
  EXPECT_FALSE(tovrel::SetEngineLogFile(dir + "/missing/engine.log"));
  ASSERT_TRUE(tovrel::SetEngineLogFile(dir + "/engine.log"));
  tovrel::EngineLog("volume %s refused: %s\n", "/dev/loop9", "no boot sector");
  // Nothing closes the log first, so EngineLog must already have handed its line to the file.
  std::ifstream in(dir + "/engine.log");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "volume /dev/loop9 refused: no boot sector\n");
}

}  // namespace
