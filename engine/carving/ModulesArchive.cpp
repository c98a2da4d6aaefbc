// Carving modules: archives, disk images and backups. One row per module built: {&file_hint_<name>, register_<name>}.
#include <algorithm>
#include <cstring>

#include "engine/carving/CarvingBytes.h"
#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"

namespace tovrel {

using namespace std::string_view_literals;

// Recognises archives, disk images and backups by their first bytes and sets up how the end of
// each carved file is found. The signature tables near the end tie byte patterns to header checks,
// which answer 0 to refuse a block or fill the candidate with an extension and, where the format
// allows, a size, a time and further hooks. Data checks follow the format's blocks through a
// sliding window and move expected_size, file checks settle current_size on the written file, and
// rename hooks take a name out of the saved file. The candidate and later the file's state carry
// everything between these stages, except the extension buffer of the EnCase check. The tar check
// is declared here because a table refers to it before its definition after the unnamed namespace.
int header_check_tar(const unsigned char* buffer, unsigned int buffer_size, unsigned int safe_only,
                     const file_recovery_state* current, file_recovery_state* candidate);

namespace {

// A data check that ends the file at once.
int data_check_stop(const unsigned char*, unsigned int, file_recovery_state*) { return DC_STOP; }

// ---- Disk images ---------------------------------------------------------------------------

int header_check_vdi(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The four signature bytes at 64 are backed by the value after them and by an offset of at least
  // 512, so a chance match is less likely.
  if (le32(b + 68) != 0x00010001 || le32(b + 344) < 512) return 0;
  // Only an image with 2 in this field gets a computed size; others are named and left without an
  // end.
  if (le32(b + 76) != 2) return accept_as(candidate, "vdi");
  // The size is the start of the data plus the product of two fields. With 2097152 at 344, 1048576
  // at 376 and 10 at 384 it is 2097152 + 10485760 = 12582912.
  const uint32_t data = le32(b + 376) * le32(b + 384);
  return accept_sized(candidate, "vdi", uint64_t(le32(b + 344)) + data);
}

int header_check_gi(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                    file_recovery_state* candidate) {
  const uint64_t size = le64(b + 12);
  // The stored length leaves out the first 20 bytes, so 100 means a file of 120. Lengths that
  // would wrap when the 20 are added are refused here.
  if (size > UINT64_MAX - 20) return 0;
  return accept_sized(candidate, "gi", size + 20);
}

int header_check_dim(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  return accept_as(candidate, file_hint_dim.ext_name);
}

int header_check_filevault(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                           file_recovery_state* candidate) {
  return accept_as(candidate, "img");
}

int header_check_hds(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The signature alone says nothing about these four fields; a zero in one of them refuses the
  // header.
  if (le32(b + 20) == 0 || le32(b + 24) == 0 || le32(b + 28) == 0 || le32(b + 36) == 0) return 0;
  return accept_as(candidate, "hds");
}

int header_check_cow(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  accept_as(candidate, "cow");
  // The signatures end with a four-byte version of 1, 2 or 3, whose low byte is this one. Version
  // 1 has its own field layout and is the one that supplies a time.
  if (b[7] == 1) {
    candidate->file_time = be32(b + 20);
    candidate->min_size = std::max(be64(b + 8), be64(b + 38));
    return 1;
  }
  const uint64_t backing = be64(b + 8);
  // The first of the offsets at 40 and 48 that lies beyond the one at 8 becomes the minimum, and
  // the rest are not looked at. With 0 at 8 and 196608 at 40 the minimum is 196608, whatever
  // stands at 48.
  if (be64(b + 40) > backing) candidate->min_size = be64(b + 40);
  else if (be64(b + 48) > backing) candidate->min_size = be64(b + 48);
  else candidate->min_size = std::max(be64(b + 64), backing);
  return 1;
}

int header_check_vmdk(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                      file_recovery_state* candidate) {
  // The tables admit just two leading words, COWD and KDMV, so the first letter is enough to
  // choose the layout. Each layout has its own fields that must not be zero.
  if (b[0] == 'C') {
    if (le32(b + 16) == 0) return 0;
  } else if (uint32_t(le32(b + 44) * le32(b + 20)) == 0) {
    return 0;
  }
  accept_as(candidate, "vmd");
  candidate->min_size = 512;
  return 1;
}

// EnCase segments name their extension after the segment number; one buffer for the module.
char g_e01_ext[4];

// Looks for a section named "next" first and for "done" only if that fails. The names are padded
// with zeros to 16 bytes, so the whole field has to match and not just the word.
void file_check_e01(file_recovery_state* state) {
  const uint64_t size = state->current_size;
  static const unsigned char kNext[16] = {'n', 'e', 'x', 't'};
  static const unsigned char kDone[16] = {'d', 'o', 'n', 'e'};
  file_search_footer(state, kNext, sizeof kNext, 60);
  if (state->current_size != 0) return;
  // A failed search leaves current_size at 0, so the saved size must be put back or the second
  // search would have nothing to look through.
  state->current_size = size;
  file_search_footer(state, kDone, sizeof kDone, 60);
}

int header_check_e01(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  const unsigned int segment = le16(b + 9);
  // The segment number becomes a letter and two digits: 12 gives 'E' + 0, '1' and '2', that is
  // "E12". The buffer is shared, so each matched header overwrites the previous name.
  g_e01_ext[0] = char('E' + segment / 100);
  g_e01_ext[1] = char('0' + segment / 10 % 10);
  g_e01_ext[2] = char('0' + segment % 10);
  g_e01_ext[3] = 0;
  accept_as(candidate, g_e01_ext);
  candidate->file_check = file_check_e01;
  return 1;
}

// ---- XFS structures -----------------------------------------------------------------------

int header_check_xfs_sb(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                        file_recovery_state* candidate) {
  // The limits come before the shifts below: a shift by more than 31 would be undefined, and one
  // by more than 15 could not equal a 16-bit field.
  if (b[120] > 31 || b[121] > 15 || b[122] > 15) return 0;
  const uint32_t block = be32(b + 4);
  // Each size is stored twice, as a number and as its base-2 logarithm, and both must agree. A
  // block size of 4096 needs 12 in byte 120.
  if (block != 1u << b[120] || be16(b + 102) != 1u << b[121] || be16(b + 104) != 1u << b[122]) return 0;
  // The carved file is this one block and not the whole file system.
  return accept_sized(candidate, "xfs", block);
}

// Shared ending for structures that do not tell their length: the data check stops at its first
// call, so the file stays a short piece of metadata.
int AcceptXfsBlock(file_recovery_state* candidate) {
  accept_as(candidate, "xfs");
  candidate->min_size = 512;
  candidate->data_check = data_check_stop;
  return 1;
}

int header_check_xfs_ag(const unsigned char*, unsigned int, unsigned int safe_only, const file_recovery_state*,
                        file_recovery_state* candidate) {
  // These are fragments of a file system and not files of their own, so they are refused when the
  // caller asks for safe matches only.
  return safe_only != 0 ? 0 : AcceptXfsBlock(candidate);
}

int header_check_xfs_inode(const unsigned char* b, unsigned int, unsigned int safe_only,
                           const file_recovery_state*, file_recovery_state* candidate) {
  // The signature is just the two letters "IN", which ordinary text contains too. Byte 4 and the
  // eight zero bytes from 22 to 29 carry most of the proof.
  if (safe_only != 0 || b[4] != 2) return 0;
  for (int i = 22; i <= 29; ++i)
    if (b[i] != 0) return 0;
  return AcceptXfsBlock(candidate);
}

// ---- Backups ---------------------------------------------------------------------------------

int data_check_bac(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // Half of the window is newly read data. Under 48 bytes that half cannot hold a 24-byte block
  // header, so both checks are dropped and the file goes on without a known end.
  if (size < 48) {
    state->data_check = nullptr;
    state->file_check = nullptr;
    return DC_CONTINUE;
  }
  for (;;) {
    // expected_size is the position of the next block header. A negative index means its 24 bytes
    // are not in this window, and the walk resumes at the same position on a later call.
    const int64_t i = window_index(state, size, state->expected_size, 24);
    if (i < 0) return DC_CONTINUE;
    const unsigned char* block = buffer + i;
    const uint32_t length = be32(block + 4);
    // Besides proving the block, the lower limit on the length keeps the loop moving, since a zero
    // length would read the same header forever. On a stop expected_size still marks the end of
    // the last good block.
    if (std::memcmp(block + 12, "BB02", 4) != 0 || length < 24) {
      log_redirect(128, "file_bac: invalid block at %llu\n", static_cast<unsigned long long>(state->expected_size));
      return DC_STOP;
    }
    state->expected_size += length;
  }
}

int header_check_bac(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  const uint32_t length = be32(b + 4);
  if (length < 24) return 0;
  accept_as(candidate, "bac");
  candidate->min_size = length;
  // The walk starts at 0 and not after the first block, so data_check_bac reads the first header
  // again and adds its length itself.
  candidate->expected_size = 0;
  // The same limit as in data_check_bac: blocks of 24 bytes or more give a window of at least 48.
  if (candidate->block_size > 23) {
    candidate->data_check = data_check_bac;
    candidate->file_check = file_check_size;
  }
  return 1;
}

// These are the first seven bytes of the second tib signature in reverse order, found at the very
// end of the last 512-byte block.
constexpr unsigned char kTibEnd[7] = {0x00, 0x00, 0x20, 0xA2, 0xB9, 0x24, 0xCE};

int data_check_tib(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  for (;;) {
    const int64_t i = window_index(state, size, state->expected_size, 512);
    if (i < 0) return DC_CONTINUE;
    // The block is counted before it is tested, so the one that carries the end marker belongs to
    // the file.
    state->expected_size += 512;
    if (std::memcmp(buffer + i + 512 - 7, kTibEnd, 7) == 0) return DC_STOP;
  }
}

// Starts from the size data_check_tib reached and cuts trailing blocks of zeros, for files whose
// end marker was never seen. With 2048 bytes and only the last block empty, the block at 1024
// holds data and the size becomes 1536.
void file_check_tib(file_recovery_state* state) {
  unsigned char block[512];
  state->current_size = state->expected_size;
  if (state->expected_size <= 512) return;
  // The last block, unless it carries the end marker, and those before it back to the
  // last that holds data.
  for (uint64_t at = state->expected_size - 512;; at -= 512) {
    if (!read_at(state->output_stream, at, block, 512)) {
      state->current_size = 0;
      return;
    }
    // The marker counts only in the last block; in an earlier one the same bytes are ordinary
    // data.
    if (at + 512 == state->expected_size && std::memcmp(block + 505, kTibEnd, 7) == 0) return;
    for (unsigned char c : block)
      if (c != 0) {
        state->current_size = at + 512;
        return;
      }
    // Leaves before at, which is unsigned, would drop below 0. If all blocks are zero, the size
    // set at the top stays.
    if (at < 512) return;
  }
}

int header_check_tib_a(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                       file_recovery_state* candidate) {
  return accept_as(candidate, "tib");
}

int header_check_tib_b(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                       file_recovery_state* candidate) {
  accept_as(candidate, "tib");
  // data_check_tib needs whole 512-byte blocks in its window; with smaller blocks the file is only
  // named.
  if (candidate->block_size >= 512) {
    candidate->data_check = data_check_tib;
    candidate->file_check = file_check_tib;
  }
  return 1;
}

int header_check_dump(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                      file_recovery_state* candidate) {
  // The signature stands at 24, so the start of the block is still unproved when this runs.
  if (le32(b) != 1) return 0;
  accept_as(candidate, "dmp");
  candidate->file_time = le32(b + 4);
  return 1;
}

// Follows the chain of "MRTS" records from byte 52, each a 24-byte header and the length it gives.
// One record of length 100 ends at 52 + 24 + 100 = 176, and 8 more bytes make the size 184.
// Without a single record the size is 0.
void file_check_mig(file_recovery_state* state) {
  uint64_t at = 52, end = 0;
  unsigned char record[24];
  while (at + 24 <= state->current_size && read_at(state->output_stream, at, record, 24) &&
         std::memcmp(record, "MRTS", 4) == 0) {
    at += uint64_t(le32(record + 8)) + 24;
    end = at;
  }
  state->current_size = end == 0 ? 0 : end + 8;
}

int header_check_mig(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // file_check_mig starts its walk at this same offset, so a header without a record here would
  // end with size 0.
  if (std::memcmp(b + 52, "MRTS", 4) != 0) return 0;
  accept_as(candidate, "mig");
  candidate->file_check = file_check_mig;
  return 1;
}

void file_check_bkf(file_recovery_state* state) { file_search_footer(state, "SFMB", 4, 1020); }

int header_check_bkf(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  if (le64(b + 20) != 0 || le32(b + 36) != 0 || b[48] > 2 || le16(b + 8) < 52) return 0;
  accept_as(candidate, "bkf");
  candidate->min_size = 52;
  candidate->file_check = file_check_bkf;
  return 1;
}

int header_check_wim(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The file must reach at least the end of its own header; the loop below only raises that end.
  const uint32_t header = le32(b + 8);
  if (header < 208) return 0;
  uint64_t end = header;
  // Each of the four entries is a size followed by an offset, and the one that reaches furthest
  // sets the length. With a header of 208 and 1000 bytes at offset 5000 the file is 6000 bytes
  // long.
  for (unsigned int at : {48u, 72u, 96u, 124u}) {
    // The top byte of this field is not part of the size and has to be masked off.
    const uint64_t size = le64(b + at) & 0x00FFFFFFFFFFFFFFull;
    const uint64_t offset = le64(b + at + 8);
    if (size == 0) continue;
    if (offset > UINT64_MAX - size) return 0;
    end = std::max(end, offset + size);
  }
  return accept_sized(candidate, "wim", end);
}

// The minimum length of 16 matters to the callers, which step from packet to packet by this value
// and would not advance on a zero.
bool Par2Packet(const unsigned char* p) {
  const uint64_t length = le64(p + 8);
  return std::memcmp(p, "PAR2\0PKT", 8) == 0 && length % 4 == 0 && length >= 16;
}

int data_check_par2(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  for (;;) {
    const int64_t i = window_index(state, size, state->expected_size, 16);
    if (i < 0) return DC_CONTINUE;
    // The first bytes that are not a packet end the file, and expected_size then stands just after
    // the last packet.
    if (!Par2Packet(buffer + i)) return DC_STOP;
    const uint64_t length = le64(buffer + i + 8);
    if (length > UINT64_MAX - state->expected_size) return DC_STOP;
    state->expected_size += length;
  }
}

// Steps through the packets of the saved file until one of the file description type, whose file
// name starts at byte 120 of the packet. Other packets are skipped by their length, so they may be
// larger than the buffer.
void rename_par2(file_recovery_state* state) {
  FILE* f = std::fopen(state->target_name, "rbe");
  if (f == nullptr) return;
  unsigned char buffer[4096];
  for (uint64_t at = 0;;) {
    if (my_fseek(f, int64_t(at), SEEK_SET) != 0) break;
    const size_t got = std::fread(buffer, 1, sizeof buffer, f);
    // The type field ends at byte 64, so a shorter read cannot be judged.
    if (got < 64 || !Par2Packet(buffer)) break;
    if (std::memcmp(buffer + 48, "PAR 2.0\0FileDesc", 16) == 0) {
      if (got > 120) file_rename(state->target_name, buffer, int(got), 120, nullptr, 1);
      break;
    }
    const uint64_t length = le64(buffer + 8);
    // The seek takes a signed offset, so the position must not pass INT64_MAX.
    if (at > uint64_t(INT64_MAX) - length) break;
    at += length;
  }
  std::fclose(f);
}

int header_check_par2(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state* current,
                      file_recovery_state* candidate) {
  if (!Par2Packet(b)) return 0;
  // Each packet of a set begins with the same signature. While a par2 file is being carved,
  // header_ignored_adv decides whether this packet is still part of it, and 0 keeps it from
  // starting a new file.
  if (module_is(current, &file_hint_par2) && header_ignored_adv(current, candidate) == 0) return 0;
  const uint64_t length = le64(b + 8);
  if (length > UINT64_MAX - 64) return 0;
  accept_as(candidate, "par2");
  candidate->min_size = length + 64;
  candidate->rename_hook = rename_par2;
  if (candidate->block_size > 15) {
    candidate->data_check = data_check_par2;
    candidate->file_check = file_check_size;
  }
  return 1;
}

int header_check_v2i(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  return le32(b + 20) == 525331 ? accept_as(candidate, "v2i") : 0;
}

// Ends the file after the first 512-byte block with something in its first 8 bytes and zeros in
// the other 504. If that block lies at 1024, the size is 1536.
void file_check_spf(file_recovery_state* state) {
  unsigned char buffer[16384];
  uint64_t at = 0;
  const uint64_t size = state->current_size;
  // The size stays 0 on each path that does not find the closing block.
  state->current_size = 0;
  if (state->output_stream == nullptr || my_fseek(state->output_stream, 0, SEEK_SET) != 0) return;
  for (;;) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, state->output_stream);
    for (size_t b = 0; b + 512 <= got; b += 512) {
      const unsigned char* block = buffer + b;
      bool tailZero = true, headZero = true;
      for (int i = 8; i < 512 && tailZero; ++i) tailZero = block[i] == 0;
      for (int i = 0; i < 8 && headZero; ++i) headZero = block[i] == 0;
      if (tailZero && !headZero) {
        state->current_size = at + b + 512;
        return;
      }
    }
    // A short read means the end of the stream. It also keeps at a multiple of the buffer size, so
    // blocks stay aligned.
    if (got < sizeof buffer) return;
    at += got;
    if (at >= size) return;
  }
}

int header_check_spf(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  accept_as(candidate, "spf");
  candidate->file_check = file_check_spf;
  return 1;
}

int header_check_gho(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  return le16(b + 8) == 0x0101 ? accept_as(candidate, "gho") : 0;
}

int header_check_hdr(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  if (le16(b + 6) != 0x0100 || le32(b + 8) != 0) return 0;
  // Two kinds of file share this signature. With 0 at 16 and 512 at 20 the file is a cabinet and
  // its size is not known; otherwise the value at 20 is the length.
  if (le16(b + 16) == 0 && le32(b + 20) == 512) return accept_as(candidate, "cab");
  return accept_sized(candidate, "hdr", le32(b + 20));
}

// ---- Archives ------------------------------------------------------------------------------

int header_check_cab(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The length must at least cover the 36 bytes of the fixed header.
  if (le16(b + 24) != 0x0103 || le32(b + 8) < 36) return 0;
  return accept_sized(candidate, "cab", le32(b + 8));
}

void file_check_arj(file_recovery_state* state) {
  // An end marker is the normal header signature followed by a header length of 0.
  // header_check_arj refuses that length, so a marker does not start a file.
  static const unsigned char kEnd[4] = {0x60, 0xEA, 0x00, 0x00};
  file_search_footer(state, kEnd, 4, 0);
}

int header_check_arj(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  const unsigned int header = le16(b + 2);
  if (header < 1 || header > 2600 || b[5] < b[6] || b[5] >= 13 || (b[8] & 0x01) != 0 || b[10] != 2) return 0;
  // This flag says that the length is stored in the header. Without it the end has to be searched
  // for by the end marker.
  if (b[8] & 0x40) {
    if (le32(b + 20) < 35) return 0;
    accept_sized(candidate, "arj", le32(b + 20));
  } else {
    accept_as(candidate, "arj");
    candidate->file_check = file_check_arj;
  }
  candidate->file_time = std::max(le32(b + 12), le32(b + 16));
  return 1;
}

void file_check_xz(file_recovery_state* state) { file_search_footer(state, "YZ", 2, 0); }

int header_check_xz(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                    file_recovery_state* candidate) {
  accept_as(candidate, "xz");
  candidate->min_size = 9;
  candidate->file_check = file_check_xz;
  return 1;
}

int header_check_xar(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  const unsigned int header = be16(b + 4), checksum = be16(b + 24);
  if (be16(b + 6) > 1 || header < 28 || checksum > 3) return 0;
  // Checksum kind 3 has its name in the header after the 28 fixed bytes, hence the larger minimum
  // and the multiple of 4.
  if (checksum == 3 && (header < 32 || header % 4 != 0)) return 0;
  uint64_t min;
  // This covers the header and the table after it, as with 28 and 1000 giving 1028. The contents
  // follow behind, so it is only a minimum.
  if (__builtin_add_overflow(be64(b + 8), uint64_t(header), &min)) return 0;
  accept_as(candidate, "xar");
  candidate->min_size = min;
  return 1;
}

int header_check_dar(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  if ((b[14] != 'T' && b[14] != 'N') || (b[15] != 'S' && b[15] != 'N')) return 0;
  return accept_as(candidate, "dar");
}

int header_check_bz2(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // After the digit for the block size, the start of the first compressed block must follow, which
  // makes up for a signature of only three bytes.
  if (b[3] < '0' || std::memcmp(b + 4, "1AY&SY", 6) != 0) return 0;
  return accept_as(candidate, "bz2");
}

uint32_t AceHeaderCrc(const unsigned char* header, unsigned int length) {
  // The format stores only the low 16 bits of the CRC-32, so the rest is cut before comparing.
  return get_crc32(header, length, 0xFFFFFFFF) & 0xFFFF;
}

// Walks the headers and checks each one's checksum. Only a mismatch changes the size, setting it
// to 0 and noting the position; an unreadable or unknown header just ends the walk.
void file_check_ace(file_recovery_state* state) {
  // The header length is a 16-bit number, so 4 + 65535 bytes are the most that are read and the
  // buffer holds them.
  unsigned char header[4 + 65536];
  uint64_t at = 0;
  while (at + 7 <= state->current_size) {
    if (!read_at(state->output_stream, at, header, 4)) break;
    const unsigned int length = le16(header + 2);
    if (length < 3 || !read_at(state->output_stream, at + 4, header + 4, length)) break;
    const unsigned int type = header[4];
    if (type != 0 && type != 1 && type != 2 && type != 5) break;
    if (AceHeaderCrc(header + 4, length) != le16(header)) {
      state->bad_offset = at;
      state->current_size = 0;
      return;
    }
    at += 4 + uint64_t(length);
    // Flag bit 0 says that data follows, with its size in the four bytes from 7. They lie inside
    // the header only if its length is 7 or more. A header of length 40 with 1000 bytes of data
    // moves at by 44 + 1000.
    if ((header[5] & 0x01) && length >= 7) at += le32(header + 7);
  }
}

int header_check_ace(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  if (le16(b + 2) < 3 || b[4] != 0) return 0;
  accept_as(candidate, "ace");
  candidate->min_size = 30;
  candidate->file_check = file_check_ace;
  return 1;
}

void rename_lzh(file_recovery_state* state) {
  unsigned char head[512];
  const size_t got = read_saved_head(state, head, sizeof head);
  // Byte 21 is the length of the name that starts at 22. The first test makes that byte readable,
  // the second keeps the name inside what was read: a length of 12 needs 34 bytes.
  if (got < 22 || size_t(head[21]) + 22 > got) return;
  size_t n = 0;
  while (n < head[21] && head[22 + n] != 0 && head[22 + n] != '.') ++n;
  file_rename(state->target_name, head + 22, int(22 + n), 0, nullptr, 1);
}

int header_check_lzh(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  if (b[20] == 2 || (b[20] == 1 && b[19] == 0x20)) return accept_as(candidate, "lzh");
  // In this header level the first byte counts 22 bytes plus the name, so a name of 8 needs 30
  // there. Only this level gets the rename hook, which relies on the same position of the name.
  if (b[20] == 0 && b[21] + 22 == b[0]) {
    accept_as(candidate, "lzh");
    candidate->rename_hook = rename_lzh;
    return 1;
  }
  return 0;
}

void rename_rpm(file_recovery_state* state) {
  unsigned char head[76];
  if (read_saved_head(state, head, sizeof head) == sizeof head)
    file_rename(state->target_name, head, sizeof head, 10, "rpm", 0);
}

int header_check_rpm(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  const unsigned int sigType = be16(b + 78);
  // The name starts at byte 10, where rename_rpm reads it, so an empty one is refused.
  if (be16(b + 6) > 1 || (sigType != 0 && sigType != 1 && sigType != 5) || b[10] == 0) return 0;
  accept_as(candidate, "rpm");
  candidate->min_size = 128;
  candidate->rename_hook = rename_rpm;
  return 1;
}

int header_check_a(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                   file_recovery_state* candidate) {
  // The first member header starts at 8, after the signature, and its 60 bytes end with a
  // backquote and a line feed, which are these two bytes.
  if (le16(b + 66) != 0x0A60) return 0;
  // A Debian package is the same kind of archive and is told apart by its first member, whose name
  // starts with "debian".
  return accept_as(candidate, std::memcmp(b, "!<arch>\ndebian", 14) == 0 ? "deb" : "a");
}

// Signature only: the module's own extension.
const signature_row kVdi[] = {{64, "\x7F\x10\xDA\xBE"sv, header_check_vdi}};
// The sv suffix keeps the literal's full length, so zero bytes inside a signature and at its end
// are compared too. A plain C string would stop at the first one.
const signature_row kGi[] = {{0, "\xDA\xDA\xFE\xFE\x00\x06\x1C\x04\x00\x04\x00\x00"sv, header_check_gi}};
const signature_row kLzo[] = {{0, "\x89LZO\x00\x0D\x0A\x1A\x0A"sv, header_check_plain<&file_hint_lzo>}};
const signature_row kDar[] = {{0, "\x00\x00\x00\x7B"sv, header_check_dar}};
const signature_row kXar[] = {{0, "xar!"sv, header_check_xar}};
const signature_row kDim[] = {{12, "SPCI"sv, header_check_dim}};
const signature_row kDump[] = {{24, "\x6B\xEA\x00\x00"sv, header_check_dump}, {24, "\x6C\xEA\x00\x00"sv, header_check_dump}};
// The literal is split because 7 is a hexadecimal digit and would otherwise be read as part of the
// escape before it. The bac signature is split before its B for the same reason.
const signature_row kXz[] = {{0, "\xFD" "7zXZ\x00\x00"sv, header_check_xz}};
const signature_row kMig[] = {{0, "1giM\x02\x00\x00\x00"sv, header_check_mig}};
const signature_row kBac[] = {{8, "\x00\x00\x00\x00" "BB02"sv, header_check_bac}};
const signature_row kCab[] = {{0, "MSCF"sv, header_check_cab}};
const signature_row kStuffit[] = {{0, "StuffIt"sv, header_check_plain<&file_hint_stuffit>}};
const signature_row kXfs[] = {
    {0, "XFSB"sv, header_check_xfs_sb},
    {0, "XAGF\x00\x00\x00\x01"sv, header_check_xfs_ag},
    {0, "XAGI\x00\x00\x00\x01"sv, header_check_xfs_ag},
    {0, "ABTB\x00\x00\x00\x01"sv, header_check_xfs_ag},
    {0, "ABTC\x00\x00\x00\x01"sv, header_check_xfs_ag},
    {0, "IABT\x00\x00\x00\x01"sv, header_check_xfs_ag},
    {0, "IN"sv, header_check_xfs_inode},
};
const signature_row kFilevault[] = {{0, "encrcdsa"sv, header_check_filevault}};
const signature_row kArj[] = {{0, "\x60\xEA"sv, header_check_arj}};
const signature_row kBkf[] = {{0, "TAPE"sv, header_check_bkf}};
const signature_row kCompress[] = {{0, "SZDD\x88\xF0\x27\x33\x41"sv, header_check_plain<&file_hint_compress>}};
const signature_row kHds[] = {{0, "WithoutFreeSpace\x02\x00\x00\x00"sv, header_check_hds}};
// The first form is only named; the second has blocks that data_check_tib can follow to an end
// marker.
const signature_row kTib[] = {{0, "\xB4\x6E\x68\x44"sv, header_check_tib_a},
                              {0, "\xCE\x24\xB9\xA2\x20\x00\x00"sv, header_check_tib_b}};
const signature_row kBz2[] = {{0, "BZh"sv, header_check_bz2}};
// Two spellings of the magic are in use, one with a zero and one with two spaces and a zero. Both
// stand at 257, so the header starts that many bytes earlier.
const signature_row kTar[] = {{257, "ustar\x00"sv, header_check_tar}, {257, "ustar  \x00"sv, header_check_tar}};
const signature_row kWim[] = {{0, "MSWIM\x00\x00\x00"sv, header_check_wim}};
const signature_row kPar2[] = {{0, "PAR2\x00PKT"sv, header_check_par2}};
const signature_row kCow[] = {{0, "QFI\xFB\x00\x00\x00\x01"sv, header_check_cow},
                              {0, "QFI\xFB\x00\x00\x00\x02"sv, header_check_cow},
                              {0, "QFI\xFB\x00\x00\x00\x03"sv, header_check_cow}};
const signature_row kE01[] = {{0, "EVF\x09\x0D\x0A\xFF\x00\x01"sv, header_check_e01}};
const signature_row kV2i[] = {{0, "$CAN"sv, header_check_v2i}};
const signature_row kHdr[] = {{0, "ISc("sv, header_check_hdr}};
const signature_row kSpf[] = {{0, "SPFI\x00\x02\x00\x00\x41\x00\x00\x00"sv, header_check_spf}};
const signature_row kAce[] = {{7, "**ACE**"sv, header_check_ace}};
const signature_row kGho[] = {{0, "\xFE\xEF\x01"sv, header_check_gho}};
const signature_row kFbf[] = {{0, "SymBakUp  1.0\x0A\x1A\x01"sv, header_check_plain<&file_hint_fbf>}};
const signature_row kLzh[] = {
    {2, "-lh0-"sv, header_check_lzh}, {2, "-lh1-"sv, header_check_lzh}, {2, "-lh2-"sv, header_check_lzh},
    {2, "-lh3-"sv, header_check_lzh}, {2, "-lh4-"sv, header_check_lzh}, {2, "-lh5-"sv, header_check_lzh},
    {2, "-lh6-"sv, header_check_lzh}, {2, "-lh7-"sv, header_check_lzh}, {2, "-lhd-"sv, header_check_lzh},
    {2, "-lzs-"sv, header_check_lzh}, {2, "-lz4-"sv, header_check_lzh},
};
const signature_row kRpm[] = {{0, "\xED\xAB\xEE\xDB\x03"sv, header_check_rpm}};
const signature_row kVib[] = {{4, "\x01\x00\x00\x00\x03\x00\x00\x00md5\x00"sv, header_check_plain<&file_hint_vib>}};
const signature_row kVmdk[] = {{0, "COWD\x01\x00\x00\x00"sv, header_check_vmdk},
                               {0, "KDMV\x01\x00\x00\x00"sv, header_check_vmdk},
                               {0, "KDMV\x02\x00\x00\x00"sv, header_check_vmdk},
                               {0, "KDMV\x03\x00\x00\x00"sv, header_check_vmdk}};
const signature_row kA[] = {{0, "!<arch>\x0A"sv, header_check_a}};

// Makes the register routine for one table by pasting the name, so the table must be called k plus
// that name. A new module needs a table, an entry in this list and a row in kModules.
#define ROWS(name) \
  void register_##name(file_stats_entry* stats) { register_rows(k##name, stats); }
ROWS(Vdi) ROWS(Gi) ROWS(Lzo) ROWS(Dar) ROWS(Xar) ROWS(Dim) ROWS(Dump) ROWS(Xz) ROWS(Mig) ROWS(Bac) ROWS(Cab)
ROWS(Stuffit) ROWS(Xfs) ROWS(Filevault) ROWS(Arj) ROWS(Bkf) ROWS(Compress) ROWS(Hds) ROWS(Tib) ROWS(Bz2)
ROWS(Tar) ROWS(Wim) ROWS(Par2) ROWS(Cow) ROWS(E01) ROWS(V2i) ROWS(Hdr) ROWS(Spf) ROWS(Ace) ROWS(Gho) ROWS(Fbf)
ROWS(Lzh) ROWS(Rpm) ROWS(Vib) ROWS(Vmdk) ROWS(A)
#undef ROWS

const carving_module kModules[] = {
    {&file_hint_vdi, register_Vdi},         {&file_hint_gi, register_Gi},
    {&file_hint_lzo, register_Lzo},         {&file_hint_dar, register_Dar},
    {&file_hint_xar, register_Xar},         {&file_hint_dim, register_Dim},
    {&file_hint_dump, register_Dump},       {&file_hint_xz, register_Xz},
    {&file_hint_mig, register_Mig},         {&file_hint_bac, register_Bac},
    {&file_hint_cab, register_Cab},         {&file_hint_stuffit, register_Stuffit},
    {&file_hint_xfs, register_Xfs},         {&file_hint_filevault, register_Filevault},
    {&file_hint_arj, register_Arj},         {&file_hint_bkf, register_Bkf},
    {&file_hint_compress, register_Compress}, {&file_hint_hds, register_Hds},
    {&file_hint_tib, register_Tib},         {&file_hint_bz2, register_Bz2},
    {&file_hint_tar, register_Tar},         {&file_hint_wim, register_Wim},
    {&file_hint_par2, register_Par2},       {&file_hint_cow, register_Cow},
    {&file_hint_e01, register_E01},         {&file_hint_v2i, register_V2i},
    {&file_hint_hdr, register_Hdr},         {&file_hint_spf, register_Spf},
    {&file_hint_ace, register_Ace},         {&file_hint_gho, register_Gho},
    {&file_hint_fbf, register_Fbf},         {&file_hint_lzh, register_Lzh},
    {&file_hint_rpm, register_Rpm},         {&file_hint_vib, register_Vib},
    {&file_hint_vmdk, register_Vmdk},       {&file_hint_a, register_A},
};

}  // namespace

// Byte 148 begins the header's checksum, written as octal text, so it must be an octal digit or
// white space. Members inside an archive carry the same magic, so while a tar is being carved a
// further header is refused and does not split the file.
int header_check_tar(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state* current,
                     file_recovery_state* candidate) {
  const unsigned char c = b[148];
  if (!((c >= '0' && c <= '7') || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'))
    return 0;
  if (module_is(current, &file_hint_tar)) return 0;
  accept_as(candidate, "tar");
  candidate->min_size = 512;
  return 1;
}

// The header declares this extern, which gives the constant external linkage; without that
// declaration a const at namespace scope would stay private to its file.
const carving_family kCarvingFamilyArchive = {"archive", kModules, std::size(kModules)};

}  // namespace tovrel
