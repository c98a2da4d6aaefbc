#pragma once
// Following a matched file to its end with its module's data check, and its file
// check, over a read-only source of the file's bytes.
#include <cstdint>

#include "engine/carving/Carving.h"

namespace tovrel {

// The bytes of one found file, from its first byte on.
class CarvingSource {
 public:
  virtual ~CarvingSource() = default;
  // Fills out[0, n) with the bytes at file offset `at` (zeros past the device end);
  // false when they cannot be read.
  virtual bool Read(uint64_t at, uint8_t* out, size_t n) = 0;
  // Number of the file's bytes on the device; bytes from here on read as zero.
  virtual uint64_t OnDevice() const = 0;
};

// Half of the data check's buffer: the step by which a followed file grows.
constexpr unsigned int kCarvingFollowStep = 4096;
// Sizes above this end the following.
constexpr uint64_t kCarvingFollowLimit = 2147483646;

// Follows `state` (a matched candidate) through its data checks and its file check,
// and answers the file's size (0: rejected or no end found). The data checks see
// 8192-byte buffers whose middle is the file's byte at current_size (zeros before the
// file). The size is the file check's answer where the module has one (run over the
// bytes covered, as a read-only stream), else expected_size when a data check ended
// the file, else the bytes accepted so far.
uint64_t carving_follow(file_recovery_state& state, CarvingSource& source);

// A read-only stream of the source's first `length` bytes; fclose releases it.
FILE* carving_open_stream(CarvingSource& source, uint64_t length);

}  // namespace tovrel
