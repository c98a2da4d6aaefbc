#pragma once
// Shared pieces of the raw-reader tests: a patterned source image, optionally behind a
// read-only loop device (tests/fixtures/LoopDevice.h, made in rawreader_support.cpp).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/Programs.h"
#include "tests/fixtures/ProcStatus.h"
#include "tests/fixtures/TempDir.h"

namespace tovrel::rawreader_test {

// The byte at device offset `o` of every patterned source (not periodic at powers of two).
uint8_t PatternByte(uint64_t o);
// Index of the first byte of `data` that differs from the pattern at `offset`, or -1.
int64_t FirstPatternMismatch(const uint8_t* data, uint64_t length, uint64_t offset);

using fixtures::TempDir;

// Writes a patterned file of `size` bytes.
bool WritePatternFile(const std::string& path, uint64_t size);

// The suite's patterned image (kSharedImageBytes), made once per test process.
inline constexpr uint64_t kSharedImageBytes = 128ull * 1024 * 1024;
const std::string& SharedImagePath();
// A loop device over the shared image, or empty when loop devices are unavailable.
const std::string& SharedLoopPath();
// Why SharedLoopPath() is empty (fixtures::Report tells the test).
fixtures::Outcome SharedLoopOutcome();

using fixtures::BytesRead;

}  // namespace tovrel::rawreader_test
