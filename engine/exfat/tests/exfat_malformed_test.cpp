// Inputs that once broke, or stand for, the exFAT fuzz target: every one must be
// handled without a crash (the sanitizer preset checks the memory accesses).
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "TestFiles.h"
#include "engine/exfat/fuzz/exfat_fuzz_body.h"

namespace {

TEST(ExFatMalformed, FuzzInputsFailCleanly) {
  auto inputs = tovrel::fixtures::MalformedInputs("exfat-");
  // The fuzz seeds: a real volume's head as a whole image (form byte 0), cut short, and
  // entry bytes over the small template volume (form byte 1, each cluster size).
  const auto image = tovrel::fixtures::FileBytes(FixtureImage("exfat"));
  for (size_t cut : {size_t(0), size_t(1), size_t(512), size_t(4096), size_t(65536), size_t(1) << 20}) {
    std::vector<uint8_t> input{0x00};
    input.insert(input.end(), image.begin(), image.begin() + long(std::min(cut, image.size())));
    inputs.emplace_back("exfat-head-" + std::to_string(cut), input);
  }
  for (uint8_t shape = 0; shape < 8; ++shape) {
    std::vector<uint8_t> input{0x01, shape};
    input.insert(input.end(), image.begin() + 0x4000, image.begin() + 0x6000);
    inputs.emplace_back("template-" + std::to_string(shape), input);
  }
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    exfat_fuzz::FuzzExFat(input.data(), input.size());
  }
}

}  // namespace
