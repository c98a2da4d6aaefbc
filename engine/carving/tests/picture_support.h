#pragma once
// Helpers of the picture-module tests: byte builders for JPEG and TIFF structures, and
// running one module's checks on bytes as the deep scan does.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/carving/Carving.h"

namespace tovrel::test {

using Bytes = std::vector<uint8_t>;

Bytes Str(const std::string& s);
void PutAt(Bytes& b, size_t at, const Bytes& v);
Bytes U16(uint16_t v, bool big);
Bytes U32(uint32_t v, bool big);
Bytes Cat(std::initializer_list<Bytes> parts);

// One JPEG marker segment: FF, marker, big-endian length (payload + 2), payload.
Bytes Segment(uint8_t marker, const Bytes& payload);
// A sound DHT segment (one table of 12 codes).
Bytes Dht();
// SOI, JFIF APP0, then `before` (segments such as EXIF), DQT, SOF0 of the size, DHT,
// SOS of one component, the scan bytes and EOI.
Bytes Jpeg(uint16_t width, uint16_t height, const Bytes& before, const Bytes& scan);

struct TiffEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  Bytes data;  // the values; up to 4 bytes stand in the entry, more are placed after the IFD
};
// A TIFF of one IFD at `ifdOffset` (bytes 8 up to it zero unless `prefix` fills them),
// followed by the out-of-line values, then `tail`. Values that are offsets into the
// file are the caller's.
Bytes Tiff(bool big, const std::vector<TiffEntry>& entries, uint32_t ifdOffset = 8, const Bytes& prefix = {},
           const Bytes& tail = {}, uint32_t nextIfd = 0);
// An ASCII entry (with its terminating 0).
TiffEntry Ascii(uint16_t tag, const std::string& text);
TiffEntry Long(uint16_t tag, uint32_t value, bool big);

// The outcome of one module's checks on a file's bytes.
struct Carved {
  bool accepted = false;
  std::string ext;
  uint64_t size = 0;  // followed through the data checks and file check; 0 rejected or unknown
  file_recovery_state state{};  // the candidate as the header check left it
};
// Runs the header checks of `hint`'s signatures that the bytes carry (at any offset,
// with buffer_size as given and the bytes padded to what a header check may read), and
// follows an accepted file over the bytes followed by random data.
Carved CarveWith(const file_hint* hint, const Bytes& file, const file_recovery_state* current = nullptr,
                 unsigned int buffer_size = kCarvingBlockBytes);
// Success when the file was refused and `ext` is null, or taken with that extension and
// followed to `size`.
testing::AssertionResult Outcome(const Carved& carved, const char* ext, uint64_t size);
// A read-only stream over bytes (fmemopen); the bytes must outlive it.
FILE* MemoryStream(const Bytes& bytes);

}  // namespace tovrel::test
