#pragma once
// Byte readers, signature rows and the accept steps the carving modules share.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "engine/carving/Carving.h"

namespace tovrel {

inline uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint16_t be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t le32(const unsigned char* p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }
inline uint32_t be32(const unsigned char* p) { return uint32_t(be16(p)) << 16 | be16(p + 2); }
inline uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
inline uint64_t be64(const unsigned char* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

// The state's file was found by the module of `hint`.
inline bool module_is(const file_recovery_state* state, const file_hint* hint) {
  return state != nullptr && state->stats_entry != nullptr && state->stats_entry->file_hint == hint;
}

// Clears the candidate and names its extension; answers a match.
inline int accept_as(file_recovery_state* candidate, const char* ext) {
  reset_file_recovery(candidate);
  candidate->ext_name = ext;
  return 1;
}

// A match whose size the header gives: followed to `expected` bytes and cut there.
inline int accept_sized(file_recovery_state* candidate, const char* ext, uint64_t expected) {
  accept_as(candidate, ext);
  candidate->expected_size = expected;
  candidate->data_check = data_check_size;
  candidate->file_check = file_check_size;
  return 1;
}

// Index in a data check's window of the file byte at `offset`, or -1 when the `need`
// bytes from there do not lie wholly inside the window.
inline int64_t window_index(const file_recovery_state* state, unsigned int buffer_size, uint64_t offset,
                            unsigned int need) {
  const int64_t i = int64_t(offset) + buffer_size / 2 - int64_t(state->current_size);
  if (offset > uint64_t(INT64_MAX) / 2 || i < 0 || uint64_t(i) + need > buffer_size) return -1;
  return i;
}

struct signature_row {
  uint32_t offset;
  std::string_view bytes;
  header_check_t check;
};

template <size_t N>
void register_rows(const signature_row (&rows)[N], file_stats_entry* stats) {
  for (const signature_row& row : rows)
    register_header_check(row.offset, row.bytes.data(), uint32_t(row.bytes.size()), row.check, stats);
}

// The rename hooks read the saved file's first bytes: up to `n` of them into out.
inline size_t read_saved_head(const file_recovery_state* state, unsigned char* out, size_t n) {
  FILE* f = std::fopen(state->target_name, "rb");
  if (f == nullptr) return 0;
  const size_t got = std::fread(out, 1, n, f);
  std::fclose(f);
  return got;
}

}  // namespace tovrel
