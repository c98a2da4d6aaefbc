// The exFAT image fixture with its volume held busy when it unmounts: let go after the
// first failed try, the volume comes off at a later one and the image is whole; held
// throughout, it is detached lazily and the fixture fails with the reason once its
// limit has passed, rather than wait for ever on a daemon that cannot end.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "fat_image_support.h"

using namespace tovrel::fattest;

namespace {

struct Hold {
  const char* name;
  int letGoAfter;  // failed tries after which the volume is let go; 0: never
};

void PrintTo(const Hold& h, std::ostream* os) { *os << h.name; }

class ExFATImageUnmount : public ::testing::TestWithParam<Hold> {};

TEST_P(ExFATImageUnmount, AVolumeHeldBusyComesOffOrFailsWithTheReason) {
  const Hold& hold = GetParam();
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0 ||
      ::access("/usr/sbin/mount.exfat-fuse", X_OK) != 0 || ::access("/usr/sbin/mkfs.exfat", X_OK) != 0)
    GTEST_SKIP() << "needs root, /dev/fuse, mkfs.exfat and exfat-fuse";
  const std::string dir = ScratchDir();
  const std::string sample = WriteSample(dir, "sample.bin", 64 << 10, 7);
  const std::string image = dir + "/held.img";

  // The fill leaves the sample open, as another program may hold a new volume.
  int held = -1;
  std::vector<std::string> reasons;
  ExFATUnmount how;
  how.tries = 3;
  how.pause = std::chrono::milliseconds(20);
  if (hold.letGoAfter == 0) how.daemonLimit = std::chrono::seconds(2);
  how.busy = [&](const std::string& reason) {
    reasons.push_back(reason);
    if (int(reasons.size()) == hold.letGoAfter) {
      ::close(held);
      held = -1;
    }
  };
  auto fill = [&](const std::string& mnt) {
    std::error_code ec;
    std::filesystem::copy_file(sample, mnt + "/sample.bin", ec);
    held = ::open((mnt + "/sample.bin").c_str(), O_RDONLY | O_CLOEXEC);
    return !ec && held >= 0;
  };

  bool made = false;
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    made = MakeExFATImage(image, 16, fill, {}, how);
  }
  if (held >= 0) ::close(held);

  ASSERT_FALSE(reasons.empty()) << "the first unmount did not find the volume busy";
  for (const auto& reason : reasons) EXPECT_NE(reason.find("busy"), std::string::npos) << reason;
  if (hold.letGoAfter > 0) {
    for (int i = 0; i < failures.size(); ++i) ADD_FAILURE() << failures.GetTestPartResult(i).message();
    ASSERT_TRUE(made);
    // Everything was written: the volume is clean and holds the sample's bytes.
    EXPECT_TRUE(tovrel::fattest::Run({"fsck.exfat", "-n", image}));
    const auto bytes = tovrel::fixtures::FileBytes(image), want = tovrel::fixtures::FileBytes(sample);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), want.begin(), want.end()), bytes.end());
  } else {
    EXPECT_FALSE(made);
    EXPECT_EQ(reasons.size(), size_t(how.tries));
    ASSERT_EQ(failures.size(), 1);
    const std::string message = failures.GetTestPartResult(0).message();
    std::cout << "[ reason ] " << message << "\n";
    EXPECT_NE(message.find("busy"), std::string::npos) << message;
    EXPECT_NE(message.find("detached lazily"), std::string::npos) << message;
    EXPECT_NE(message.find("has not ended"), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Held, ExFATImageUnmount,
                         ::testing::Values(Hold{"ForAMoment", 1}, Hold{"Throughout", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
