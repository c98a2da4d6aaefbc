// Inputs that once broke, or stand for, the HFS+ fuzz target: every one must be
// handled without a crash (the sanitizer preset checks the memory accesses).
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "TestFiles.h"
#include "engine/hfs/fuzz/hfs_fuzz_body.h"

namespace {

TEST(HfsMalformed, FuzzInputsFailCleanly) {
  auto inputs = tovrel::fixtures::MalformedInputs("hfs-");
  // The fuzz seeds: a real volume's head as a whole image (form byte 0), cut short, and
  // patches onto the fixture volume (form byte 1), one into each region.
  const auto image = tovrel::fixtures::FileBytes(FixtureImage("hfsplus-4k"));
  for (size_t cut : {size_t(0), size_t(1), size_t(1024), size_t(1536), size_t(65536), size_t(1) << 20}) {
    std::vector<uint8_t> input{0x00};
    input.insert(input.end(), image.begin(), image.begin() + long(std::min(cut, image.size())));
    inputs.emplace_back("hfs-head-" + std::to_string(cut), input);
  }
  for (uint8_t region = 0; region < 5; ++region)
    inputs.emplace_back("patch-region-" + std::to_string(region),
                        std::vector<uint8_t>{0x01, region, 0x00, 0x00, 0x10, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    hfs_fuzz::FuzzHfs(input.data(), input.size());
  }
}

}  // namespace
