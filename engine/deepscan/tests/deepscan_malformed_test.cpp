// Inputs that once broke, or stand for, the deep-scan and RTF fuzz targets: every one
// must be handled without a crash (the sanitizer preset checks the memory accesses).
#include <gtest/gtest.h>

#include "SampleFiles.h"
#include "TestFiles.h"
#include "engine/deepscan/fuzz/deepscan_fuzz_body.h"
#include "engine/deepscan/fuzz/rtf_fuzz_body.h"

namespace {

TEST(DeepScanMalformed, FuzzInputsFailCleanly) {
  auto inputs = tovrel::fixtures::MalformedInputs("deepscan-");
  // The fuzz seeds: the heads of real files made by Debian tools.
  std::string error;
  const auto seeds = tovrel::fixtures::SampleFileHeads(tovrel::fixtures::ScratchDir("deepscan-seeds"), 65536, &error);
  ASSERT_FALSE(seeds.empty()) << error;
  inputs.insert(inputs.end(), seeds.begin(), seeds.end());
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    deepscan_fuzz::FuzzDeepScan(input.data(), input.size());
  }
}

TEST(RtfMalformed, FuzzInputsFailCleanly) {
  auto inputs = tovrel::fixtures::MalformedInputs("rtf-");
  // The fuzz seed: a document pandoc wrote, and cuts of it.
  std::string error;
  const auto seeds = tovrel::fixtures::SampleFileHeads(tovrel::fixtures::ScratchDir("rtf-seeds"), size_t(1) << 20, &error);
  ASSERT_FALSE(seeds.empty()) << error;
  for (const auto& [name, bytes] : seeds) {
    if (!name.ends_with(".rtf")) continue;
    for (size_t cut : {size_t(1), size_t(7), bytes.size() / 2, bytes.size()})
      inputs.emplace_back(name + "-" + std::to_string(cut), std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
  }
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    rtf_fuzz::FuzzRtf(input.data(), input.size());
  }
}

}  // namespace
