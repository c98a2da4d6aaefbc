// Inputs that once broke, or stand for, the NTFS fuzz target: every one must be
// handled without a crash (the sanitizer preset checks the memory accesses).
#include <gtest/gtest.h>

#include <filesystem>

#include "Fixtures.h"
#include "TestFiles.h"
#include "engine/ntfs/fuzz/ntfs_fuzz_body.h"
#include "engine/ntfs/tests/ntfs_support.h"

namespace {

TEST(NtfsMalformed, FuzzInputsFailCleanly) {
  std::vector<std::vector<uint8_t>> inputs;
  // The fuzz seed: the head of a real volume (boot sector and MFT), and cuts of it.
  auto image = ntfs_test::ReadAll(FixtureImage("ntfs"));
  for (size_t cut : {size_t(0), size_t(1), size_t(511), size_t(512), size_t(1024), size_t(20000), size_t(131072)})
    inputs.emplace_back(image.begin(), image.begin() + long(cut));
  for (auto& [name, bytes] : tovrel::fixtures::MalformedInputs("ntfs-")) inputs.push_back(std::move(bytes));
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    ntfs_fuzz::FuzzNtfs(input.data(), input.size());
  }
}

}  // namespace
