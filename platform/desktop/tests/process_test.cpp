/*
 * Runs small system programs to check process launching, and exercises the sleep lock where a
 * login service may or may not answer. Shell metacharacters must come back from echo as plain
 * text.
 */
#include "platform/desktop/Process.h"
#include "platform/desktop/SleepInhibitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "TempDir.h"

namespace tovrel::sys {
namespace {

namespace fs = std::filesystem;

TEST(Process, RunCaptureUsesArgumentListsOnly) {
  fixtures::TempDir dir("sys_test");
  ASSERT_FALSE(dir.path().empty());
  EXPECT_EQ(RunCapture({"/bin/echo", "a; rm -rf /", "$(id)"}), "a; rm -rf / $(id)\n");
  EXPECT_EQ(RunCapture({"echo", "relative"}), std::nullopt);
  EXPECT_EQ(RunCapture({dir.file("missing")}), std::nullopt);
  // The second argument caps the captured output: head offers 100000 bytes, 10 are kept.
  EXPECT_EQ(RunCapture({"/usr/bin/head", "-c", "100000", "/dev/zero"}, 10)->size(), 10u);
  const std::string marker = dir.file("started");
  ASSERT_TRUE(StartDetached({"/usr/bin/touch", marker}));
  // A detached start returns without waiting, so poll for the marker, 100 times 20 ms at most.
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) usleep(20000);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_FALSE(StartDetached({dir.file("missing")}));
  EXPECT_FALSE(ExecutablePath().empty());
}

TEST(SleepInhibitor, ReleaseWithoutLockIsHarmless) {
  SleepInhibitor inhibitor;
  const bool held = inhibitor.Acquire("Tovrel Data Recovery", "Prevent Sleep");
  EXPECT_EQ(held, inhibitor.isHeld());
  inhibitor.Release();
  EXPECT_FALSE(inhibitor.isHeld());
  inhibitor.Release();
}

}  // namespace
}  // namespace tovrel::sys
