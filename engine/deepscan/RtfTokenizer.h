#pragma once
// Cuts an RTF document into parts: text runs, group starts and ends, control words with
// their numeric parameters, and single bytes given in hexadecimal. The group processor
// pulls one part at a time and can push the last one back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/deepscan/RtfFormat.h"

namespace tovrel::rtfcore {

enum PartType : int32_t {
  kPartText = 0,
  kPartGroupStart = 1,
  kPartGroupEnd = 2,
  kPartWord = 3,
  kPartHexByte = 4,
};

struct Part {
  int32_t type = kPartText;
  bool hasParameter = false;
  int32_t parameter = 0;  // with its sign; wraps like a 4-byte integer
  std::string text;       // text run, word name without backslash, or the escaped byte
};

// A text run ends after this many bytes; the next byte starts a new part.
constexpr size_t kMaxTextRun = 256;

struct Reader {
  Reader(format::source& in, format::observer& log) : source(in), observer(log) {}

  format::source& source;
  format::observer& observer;
  Part current;
  bool pushedBack = false;
  int lastChar = 0;
  // Pushed-back characters, the most recent last.
  int ungot[3] = {-1, -1, -1};
  size_t ungotCount = 0;
  std::vector<uint8_t> buffer;
  size_t readPosition = 0;
  size_t bytesInBuffer = 0;
  bool ended = false;
};

// The next part, or nullptr at the end of the input. The part is the reader's own
// record, valid until the next call.
Part* get_next_part(Reader& reader);
// The next get_next_part returns the current part again.
void push_back_current_part(Reader& reader);
// Reads up to and including the group end that closes the current group (nested
// groups counted); that group end, or nullptr when the input ends first.
Part* skip_block_to_outside(Reader& reader);
// skip_block_to_outside, leaving the closing group end to be read again.
Part* skip_block_to_end(Reader& reader);
// The first control word of the current group: nested groups are skipped whole, text
// is ignored; a group end is consumed and gives nullptr, so does the end of the input.
Part* get_next_command(Reader& reader);
// Discards `count` raw bytes (binary data after \binN), characters pushed back first.
void skip_raw_bytes(Reader& reader, uint64_t count);

}  // namespace tovrel::rtfcore
