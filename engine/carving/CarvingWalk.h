#pragma once
// Byte readers, header acceptance and the item walk the carving modules share.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/carving/Carving.h"

namespace tovrel::walk {

inline uint16_t be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint16_t le16(const unsigned char* p) { return uint16_t(p[1] << 8 | p[0]); }
inline uint32_t be24(const unsigned char* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | be24(p + 1); }
inline uint32_t le32(const unsigned char* p) { return uint32_t(le16(p + 2)) << 16 | le16(p); }
inline uint64_t be64(const unsigned char* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
inline uint64_t le64(const unsigned char* p) { return uint64_t(le32(p + 4)) << 32 | le32(p); }

inline bool same(const unsigned char* p, const char* text) { return std::memcmp(p, text, std::strlen(text)) == 0; }

// The state belongs to the module of this record.
inline bool module_is(const file_recovery_state* state, const file_hint* hint) {
  return state != nullptr && state->stats_entry != nullptr && state->stats_entry->file_hint == hint;
}

// A matched header: the candidate reset and named.
inline file_recovery_state* accept(file_recovery_state* candidate, const char* ext) {
  reset_file_recovery(candidate);
  candidate->ext_name = ext;
  return candidate;
}

// The file ends `size` bytes from its start.
inline void set_sized(file_recovery_state* candidate, uint64_t size) {
  candidate->expected_size = size;
  candidate->data_check = data_check_size;
  candidate->file_check = file_check_size;
}

// A header check that only names its file by its module's extension.
template <const file_hint* Hint>
int header_check_named(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                       file_recovery_state* candidate) {
  accept(candidate, Hint->ext_name);
  return 1;
}

// n bytes at offset of a stream; false when they are not all there.
inline bool read_at(FILE* stream, uint64_t offset, void* out, size_t n) {
  return my_fseek(stream, int64_t(offset), SEEK_SET) == 0 && fread(out, 1, n, stream) == n;
}

// expected_size grows by n without wrapping (a length past every limit stays there).
inline void advance(file_recovery_state* state, uint64_t n) {
  if (__builtin_add_overflow(state->expected_size, n, &state->expected_size)) state->expected_size = UINT64_MAX;
}

// Walks the items of a data check's window from state->expected_size: while the next
// item's first `n` bytes lie in the window, step(item, state) checks it and answers 0
// after advancing expected_size past it, or the data check's answer. An item before or
// reaching past the window answers continue.
template <class Step>
int walk_items(const unsigned char* buffer, unsigned int size, file_recovery_state* state, unsigned int n,
               Step step) {
  const uint64_t half = size / 2;
  for (;;) {
    if (state->expected_size + half < state->current_size || state->expected_size == UINT64_MAX)
      return DC_CONTINUE;
    const uint64_t at = state->expected_size + half - state->current_size;
    if (at + n > size) return DC_CONTINUE;
    const uint64_t before = state->expected_size;
    if (const int answer = step(buffer + at, state); answer != 0) return answer;
    if (state->expected_size <= before) return DC_STOP;  // an item of no length ends the walk
  }
}

}  // namespace tovrel::walk
