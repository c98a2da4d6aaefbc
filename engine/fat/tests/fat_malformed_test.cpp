// Inputs that once broke, or stand for, the FAT fuzz target: every one must be
// handled without a crash (the sanitizer preset checks the memory accesses).
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "TestFiles.h"
#include "engine/fat/fuzz/fat_fuzz_body.h"

namespace {

TEST(FatMalformed, FuzzInputsFailCleanly) {
  auto inputs = tovrel::fixtures::MalformedInputs("fat-");
  // The fuzz seeds: the heads of real volumes (boot sector, FATs, root folder), cut short.
  for (const char* name : {"fat16", "fat32"}) {
    const auto image = tovrel::fixtures::FileBytes(FixtureImage(name));
    for (size_t cut : {size_t(0), size_t(1), size_t(511), size_t(512), size_t(4096), size_t(65536), size_t(1) << 20})
      inputs.emplace_back(std::string(name) + "-head-" + std::to_string(cut),
                          std::vector<uint8_t>(image.begin(), image.begin() + long(std::min(cut, image.size()))));
  }
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    fat_fuzz::FuzzFat(input.data(), input.size());
  }
}

}  // namespace
