// Inputs that once broke, or stand for, the carving fuzz target: every one must be
// handled without a crash (the sanitizer preset checks the memory accesses).
#include <gtest/gtest.h>

#include "SampleFiles.h"
#include "TestFiles.h"
#include "engine/carving/fuzz/carving_fuzz_body.h"

namespace {

TEST(CarvingMalformed, FuzzInputsFailCleanly) {
  auto inputs = tovrel::fixtures::MalformedInputs("carving-");
  // The fuzz seeds: the heads of real files made by Debian tools.
  std::string error;
  const auto seeds = tovrel::fixtures::SampleFileHeads(tovrel::fixtures::ScratchDir("carving-seeds"), 65536, &error);
  ASSERT_FALSE(seeds.empty()) << error;
  inputs.insert(inputs.end(), seeds.begin(), seeds.end());
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    carving_fuzz::FuzzCarving(input.data(), input.size());
  }
}

}  // namespace
