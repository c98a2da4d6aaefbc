// The probe takes an image by a path relative to its working directory as it takes
// an absolute one.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/deepscan/tests/deepscan_support.h"
#include "tests/fixtures/Fixtures.h"

namespace tovrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kProbe = std::string(TOVREL_BIN_DIR) + "/tovrel-probe";

// Runs the probe from a working directory; its standard output, or a failure.
std::string ProbeFrom(const fs::path& cwd, std::vector<std::string> args) {
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  args.insert(args.begin(), kProbe);
  std::string out;
  const int status = RunArgv(args, &out);
  fs::current_path(before);
  EXPECT_EQ(status, 0) << args[1] << " " << args[2] << " " << args.back();
  return out;
}

TEST(ProbeSource, RelativeImagePathsScanLikeAbsoluteOnes) {
  const fs::path image = FixtureImage("fat16");
  const fs::path folder = image.parent_path();
  const std::string name = image.filename().string();
  for (const char* mode : {"deleted", "deep"}) {
    SCOPED_TRACE(mode);
    const std::string absolute = ProbeFrom(folder, {"scan", mode, image.string()});
    ASSERT_NE(absolute.find('{'), std::string::npos);
    // A bare file name, a ./ path and a path climbing out of a subfolder.
    EXPECT_EQ(ProbeFrom(folder, {"scan", mode, name}), absolute);
    EXPECT_EQ(ProbeFrom(folder, {"scan", mode, "./" + name}), absolute);
    const fs::path sub = folder / "probe-source-sub";
    fs::create_directories(sub);
    EXPECT_EQ(ProbeFrom(sub, {"scan", mode, "../" + name}), absolute);
    fs::remove(sub);
  }
}

}  // namespace
}  // namespace tovrel::test
