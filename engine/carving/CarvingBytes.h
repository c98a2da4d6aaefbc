#pragma once
// Byte readers, signature rows and the accept steps the carving modules share.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "engine/carving/Carving.h"
#include "engine/carving/CarvingWalk.h"

namespace tovrel {

using walk::be16;
using walk::be32;
using walk::be64;
using walk::le16;
using walk::le32;
using walk::le64;
using walk::module_is;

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

// A match on the signature alone, with the module's own extension and a least size.
template <const file_hint* Hint, uint64_t MinSize = 0>
int header_check_plain(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                       file_recovery_state* candidate) {
  accept_as(candidate, Hint->ext_name);
  candidate->min_size = MinSize;
  return 1;
}

// Reads n bytes of a carved file at offset; false when they are not all there.
inline bool read_at(FILE* stream, uint64_t offset, unsigned char* out, size_t n) {
  if (stream == nullptr || offset > uint64_t(INT64_MAX)) return false;
  if (my_fseek(stream, int64_t(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, n, stream) == n;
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
  FILE* f = std::fopen(state->target_name, "rbe");
  if (f == nullptr) return 0;
  const size_t got = std::fread(out, 1, n, f);
  std::fclose(f);
  return got;
}

}  // namespace tovrel
