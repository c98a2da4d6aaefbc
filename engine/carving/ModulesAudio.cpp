// Carving modules: audio streams, speech recordings, tracker modules, notation and
// audio-workstation projects. One row per module built: {&file_hint_<name>, register_<name>}.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/carving/AudioModules.h"
#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"
#include "engine/carving/CarvingWalk.h"

namespace tovrel {

using walk::accept;
using walk::advance;
using walk::be16;
using walk::be24;
using walk::be32;
using walk::le16;
using walk::header_check_named;
using walk::le32;
using walk::module_is;
using walk::read_at;
using walk::same;
using walk::set_sized;
using walk::walk_items;

namespace {

// ---- Modules that only name their header ---------------------------------------------------

void register_vdj(file_stats_entry* stats) {
  // The length is passed as 12 because the pattern itself contains zero bytes; a length taken from
  // the string's terminator would stop after "VDJ".
  register_header_check(0, "VDJ\0\0\0\0\0\x24\0\0\0", 12, header_check_named<&file_hint_vdj>, stats);
}
void register_sib(file_stats_entry* stats) {
  register_header_check(0, "\x0FSIBELIUS", 9, header_check_named<&file_hint_sib>, stats);
}
void register_shn(file_stats_entry* stats) {
  register_header_check(0, "ajkg\x02", 5, header_check_named<&file_hint_shn>, stats);
}
void register_rns(file_stats_entry* stats) {
  register_header_check(0, "Propellerheads Reason Song File", 31, header_check_named<&file_hint_rns>, stats);
}
void register_ses(file_stats_entry* stats) {
  register_header_check(0, "COOLNESS", 8, header_check_named<&file_hint_ses>, stats);
}
void register_logic(file_stats_entry* stats) {
  register_header_check(0, "\xAB\xC0\x47\x13\x05\x17\x00\x15\x00\x04\x00\x24", 12,
                        header_check_named<&file_hint_logic>, stats);
}

// "TuxGuitar File Format - 1.2" after its 16-bit length, in UTF-16LE.
struct TgSignature {
  // Two bytes of length plus 27 characters at two bytes each give 56. Changing the text means
  // changing this size and the 0x1B (27) below along with it.
  unsigned char bytes[56];
  constexpr TgSignature() : bytes{} {
    const char text[] = "TuxGuitar File Format - 1.2";
    bytes[0] = 0x1B;
    // The bound of i + 1 leaves out the terminating zero, so i runs from 0 to 26. Character i
    // lands at 2 + 2 * i and the odd byte after it keeps the zero from the initialiser: the final
    // '2' goes to byte 54 and byte 55 stays 0.
    for (size_t i = 0; i + 1 < sizeof text; ++i) bytes[2 + 2 * i] = static_cast<unsigned char>(text[i]);
  }
};
constexpr TgSignature kTg;

void register_tg(file_stats_entry* stats) {
  register_header_check(0, kTg.bytes, sizeof kTg.bytes, header_check_named<&file_hint_tg>, stats);
}

int header_check_gpx(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The four signature bytes "BCFZ" are weak alone, so a second pattern at byte 8 must match too.
  // memcmp with an explicit length compares the zero byte inside the pattern as data. Bytes 4 to 7
  // are not looked at.
  if (std::memcmp(buffer + 8, "\x68\x48\x68\xCD\x4C\x00\x01\x80", 8) != 0) return 0;
  accept(candidate, file_hint_gpx.ext_name);
  return 1;
}
void register_gpx(file_stats_entry* stats) { register_header_check(0, "BCFZ", 4, header_check_gpx, stats); }

int header_check_all(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  accept(candidate, file_hint_all.ext_name)->min_size = 122;
  return 1;
}
void register_all(file_stats_entry* stats) {
  register_header_check(0, "\x00\x00\x00\x48\x00\x00\x06\x04", 8, header_check_all, stats);
}

int header_check_it(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                    file_recovery_state* candidate) {
  if (le32(buffer + 58) != 0) return 0;
  accept(candidate, file_hint_it.ext_name);
  return 1;
}
void register_it(file_stats_entry* stats) { register_header_check(0, "IMPM", 4, header_check_it, stats); }

int header_check_ptb(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The 16-bit little-endian value after "ptab" must lie in 1 to 4. This narrows a signature of
  // four plain letters that could also turn up in ordinary text.
  if (le16(buffer + 4) < 1 || le16(buffer + 4) > 4) return 0;
  accept(candidate, file_hint_ptb.ext_name);
  return 1;
}
void register_ptb(file_stats_entry* stats) { register_header_check(0, "ptab", 4, header_check_ptb, stats); }

int header_check_rm(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                    file_recovery_state* candidate) {
  if (be32(buffer + 14) < 3) return 0;
  accept(candidate, file_hint_rm.ext_name);
  return 1;
}
void register_rm(file_stats_entry* stats) {
  register_header_check(0, ".RMF\x00\x00\x00\x12\x00", 9, header_check_rm, stats);
}

// ---- Footer searches -------------------------------------------------------------------------

void lso_file_check(file_recovery_state* state) { file_search_footer(state, "\xFF\xFF\xFF\x7F\x7F\x7F", 6, 70); }

int header_check_lso(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  accept(candidate, file_hint_lso.ext_name)->file_check = lso_file_check;
  return 1;
}
void register_lso(file_stats_entry* stats) {
  // Read as one 32-bit field followed by 16-bit fields, this is the register_logic signature in
  // the opposite byte order, with 3 where that one has 4 and one more 0x24 at the end. The two
  // patterns therefore differ from the first byte.
  register_header_check(0, "\x13\x47\xC0\xAB\x17\x05\x15\x00\x03\x00\x24\x00\x24\x00", 14, header_check_lso, stats);
}

void mus_file_check(file_recovery_state* state) { file_search_footer(state, "-^end", 5, 0); }

int header_check_mus(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // 18 is the length of the signature itself, so the minimum asks for no more than the text that
  // has already matched.
  accept(candidate, file_hint_mus.ext_name)->min_size = 18;
  candidate->file_check = mus_file_check;
  return 1;
}
void register_mus(file_stats_entry* stats) {
  register_header_check(0, "ENIGMA BINARY FILE", 18, header_check_mus, stats);
}

void gp5_file_check(file_recovery_state* state) {
  file_search_footer(state, "\x00\x00\x00\x01\x00\x00\x00\x40\x00\x00\x00\x00\x00", 13, 0);
}

int header_check_gp5(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The signature covers bytes 0 to 20 and ends in 'v', so byte 21 is the major version digit and
  // byte 22 the dot. For "v5.00" the digit is '5', which gives "gp5" and a footer search; '4'
  // gives "gp4" with no file check set here; other digits are refused.
  if (buffer[22] != '.') return 0;
  if (buffer[21] == '5') {
    accept(candidate, "gp5")->file_check = gp5_file_check;
    return 1;
  }
  if (buffer[21] == '4') {
    accept(candidate, "gp4");
    return 1;
  }
  return 0;
}
void register_gp5(file_stats_entry* stats) {
  // The literal is split because F is a hex digit: written as one string, the escape would swallow
  // it and no longer mean the byte 0x18. That byte is 24, the length of a text such as "FICHIER
  // GUITAR PRO v5.00".
  register_header_check(0, "\x18" "FICHIER GUITAR PRO v", 21, header_check_gp5, stats);
}

void als_file_check(file_recovery_state* state) {
  static const unsigned char footer[] = {0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 1};
  file_search_footer(state, footer, sizeof footer, 7);
}

int header_check_als(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The two comparisons overlap on "Doc" at bytes 16 to 18 and together cover bytes 11 to 23: the
  // length byte 0x0C (12) and the twelve letters of "LiveDocument".
  if (!same(buffer + 11, "\x0CLiveDoc") || !same(buffer + 16, "Document")) return 0;
  accept(candidate, file_hint_als.ext_name)->file_check = als_file_check;
  return 1;
}
void register_als(file_stats_entry* stats) {
  register_header_check(0, "\xAB\x1E\x56\x78\x03", 5, header_check_als, stats);
}

// ---- Sized formats ---------------------------------------------------------------------------

int header_check_au(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                    file_recovery_state* candidate) {
  // Both fields are widened to 64 bits so that their sum below cannot wrap at 32 bits.
  const uint64_t offset = be32(buffer + 4), size = be32(buffer + 8);
  const uint32_t encoding = be32(buffer + 12), channels = be32(buffer + 20);
  // Six 32-bit fields fill the first 24 bytes, so sound data cannot begin before byte 24. The
  // encoding and channel ranges filter out chance matches of the four-byte ".snd".
  if (offset <= 23 || encoding < 1 || encoding > 27 || channels < 1 || channels > 256) return 0;
  // All ones marks a stream whose length was unknown when the header was written. The candidate is
  // accepted with a minimum size but without set_sized, since adding this value to the offset
  // would give a meaningless end.
  if (size == 0xFFFFFFFF) {
    accept(candidate, file_hint_au.ext_name)->min_size = 111;
    return 1;
  }
  // Agrees with the minimum of 111 set next: an offset of 24 with 86 bytes of data makes 110 and
  // is refused, while 87 bytes make 111 and pass.
  if (size + offset <= 110) return 0;
  accept(candidate, file_hint_au.ext_name)->min_size = 111;
  set_sized(candidate, size + offset);
  return 1;
}
void register_au(file_stats_entry* stats) { register_header_check(0, ".snd", 4, header_check_au, stats); }

int header_check_aif(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The length counts what follows byte 8, and the four-byte form type is part of that, so a value
  // below 4 cannot be a real container.
  if (be32(buffer + 4) <= 3) return 0;
  const char* ext = nullptr;
  // FORM is a general container, so the type at byte 8 decides the extension: AIFF and AIFC become
  // "aif", an ILBM picture whose first chunk is BMHD becomes "iff", and other forms are left to
  // fail.
  if (same(buffer + 8, "AIF") && (buffer[11] == 'F' || buffer[11] == 'C')) ext = "aif";
  else if (same(buffer + 8, "ILBMBMHD")) ext = "iff";
  if (ext == nullptr) return 0;
  accept(candidate, ext);
  // The length leaves out the 8 bytes of "FORM" and the length field. It is widened before the
  // addition, because a value near 0xFFFFFFFF would otherwise wrap to a tiny size.
  set_sized(candidate, uint64_t(be32(buffer + 4)) + 8);
  return 1;
}
void register_aif(file_stats_entry* stats) { register_header_check(0, "FORM", 4, header_check_aif, stats); }

int header_check_rx2(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  if (!same(buffer + 8, "REX2HEAD") || be32(buffer + 4) < 4) return 0;
  accept(candidate, file_hint_rx2.ext_name);
  set_sized(candidate, uint64_t(be32(buffer + 4)) + 8);
  return 1;
}
void register_rx2(file_stats_entry* stats) { register_header_check(0, "CAT ", 4, header_check_rx2, stats); }

int header_check_flp(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The "FLhd" signature fixes a 6-byte header body, so the second chunk must start at 8 + 6 = 14
  // and its length is at 18. Data starts at 22, hence a length of 1000 gives a file of 1022 bytes.
  // An empty data chunk is refused.
  if (!same(buffer + 14, "FLdt") || le32(buffer + 18) == 0) return 0;
  accept(candidate, file_hint_flp.ext_name);
  set_sized(candidate, uint64_t(le32(buffer + 18)) + 22);
  return 1;
}
void register_flp(file_stats_entry* stats) {
  register_header_check(0, "FLhd\x06\x00\x00\x00", 8, header_check_flp, stats);
}

int header_check_ra(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                    file_recovery_state* candidate) {
  if (buffer[4] != 0) return 0;
  uint64_t size;
  // The version byte chooses the layout, as the two versions keep their lengths at different
  // offsets. In version 3, a 16-bit value of 58 at byte 6 and a 32-bit value of 1000 at byte 18
  // give 1000 + 8 + 58 = 1066. Other versions return before size is used, so it is not read
  // uninitialised.
  if (buffer[5] == 3) size = uint64_t(be32(buffer + 18)) + 8 + be16(buffer + 6);
  else if (buffer[5] == 4 && same(buffer + 8, ".ra4")) size = uint64_t(be32(buffer + 12)) + 40 + be16(buffer + 18);
  else return 0;
  accept(candidate, file_hint_ra.ext_name);
  set_sized(candidate, size);
  return 1;
}
void register_ra(file_stats_entry* stats) { register_header_check(0, "\x2E\x72\x61\xFD", 4, header_check_ra, stats); }

// ---- amr ----------------------------------------------------------------------------------

int header_check_amr(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Applies to the first frame the tests amr_data_check makes on the frames it walks: the top bit
  // and low two bits must be clear, and the first four bytes must not all be zero. Keep the two in
  // step, or a file could be accepted here and stopped at its first frame.
  if ((buffer[6] & 0x83) != 0 || (buffer[6] | buffer[7] | buffer[8] | buffer[9]) == 0) return 0;
  // The walk begins at byte 6, just past the "#!AMR\n" magic, where the first frame starts.
  accept(candidate, file_hint_amr.ext_name)->expected_size = 6;
  candidate->data_check = amr_data_check;
  candidate->file_check = file_check_size;
  return 1;
}
void register_amr(file_stats_entry* stats) { register_header_check(0, "#!AMR\n", 6, header_check_amr, stats); }

// ---- caf ----------------------------------------------------------------------------------

int header_check_caf(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Byte 12 is the top byte of the "desc" chunk's signed 64-bit big-endian length. Its high bit
  // would make the length negative, which has no meaning for this chunk.
  if (buffer[12] & 0x80) return 0;
  accept(candidate, file_hint_caf.ext_name)->min_size = 20;
  // caf_data_check needs a 12-byte chunk header, so the walk is set up only when a block can hold
  // one; with smaller blocks the file is still accepted, but without a computed end. The walk
  // starts at 8, on the "desc" chunk itself: a chunk length of 32 moves it to 8 + 12 + 32 = 52.
  if (candidate->block_size > 11) {
    candidate->expected_size = 8;
    candidate->data_check = caf_data_check;
    candidate->file_check = file_check_size;
  }
  return 1;
}
void register_caf(file_stats_entry* stats) {
  register_header_check(0, "caff\x00\x01\x00\x00" "desc", 12, header_check_caf, stats);
}

// ---- wv -----------------------------------------------------------------------------------

int header_check_wv(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                    file_recovery_state* candidate) {
  const uint32_t first = le32(buffer + 4) + 8u;  // wraps as the format's 32-bit field does
  // The 32-bit value at 16 is the block's sample index, so only a stream's first block starts a
  // file and later blocks of the same stream do not. A block is at least its 32-byte header; this
  // also catches the wrapped sums, such as 0xFFFFFFFE + 8 = 6.
  if (le32(buffer + 16) != 0 || first < 32) return 0;
  accept(candidate, file_hint_wv.ext_name)->min_size = first;
  if (candidate->block_size > 7) {
    candidate->data_check = wv_data_check;
    candidate->file_check = file_check_size;
  }
  return 1;
}
void register_wv(file_stats_entry* stats) { register_header_check(0, "wvpk", 4, header_check_wv, stats); }

// ---- mid ----------------------------------------------------------------------------------

int mid_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // The 8 is the size of a track header, the "MTrk" tag and its 32-bit length, which is exactly
  // what the callback reads. The step adds those 8 bytes since the length does not count them, and
  // the first thing that is not a track ends the walk.
  return walk_items(buffer, size, state, 8, [](const unsigned char* p, file_recovery_state* s) {
    if (!same(p, "MTrk")) return int(DC_STOP);
    advance(s, uint64_t(be32(p + 4)) + 8);
    return 0;
  });
}

int header_check_mid(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The format field knows the values 0, 1 and 2, and a file with no tracks has nothing to
  // recover.
  if (be16(buffer + 8) > 2 || be16(buffer + 10) == 0) return 0;
  accept(candidate, file_hint_mid.ext_name)->file_check = mid_file_check;
  if (candidate->block_size > 7) {
    // The first track follows the 8-byte chunk header and its 6-byte body, so the walk starts at
    // 14. mid_file_check is set for small blocks as well, since it reads the written file and does
    // not depend on the walk.
    candidate->expected_size = 14;
    candidate->data_check = mid_data_check;
  }
  return 1;
}
void register_mid(file_stats_entry* stats) {
  register_header_check(0, "MThd\x00\x00\x00\x06", 8, header_check_mid, stats);
}

// ---- gsm ----------------------------------------------------------------------------------

bool GsmFrameByte(unsigned char c) { return c >= 0xD0 && c <= 0xDF; }

int header_check_gsm(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                     const file_recovery_state* current, file_recovery_state* candidate) {
  // The signature is a single byte, so the real test is this stride of 33 bytes through the block.
  // With a limit of 512 it looks at bytes 0, 33 and so on up to 495, which is 16 frames. A zero at
  // a frame start is tolerated here, although gsm_data_check stops on one.
  const unsigned int limit = std::min(buffer_size, candidate->block_size);
  unsigned int frames = 0;
  for (unsigned int at = 0; at < limit; at += 33, ++frames)
    if (buffer[at] != 0 && !GsmFrameByte(buffer[at])) return 0;
  // Three frame starts are the least evidence accepted, so the limit must be at least 67 bytes,
  // enough to reach byte 66.
  if (frames <= 2) return 0;
  // Frames in the middle of a recording look just like its beginning. When the file being
  // recovered is already of this kind, the match is reported as ignored and refused, so that one
  // recording is not split into many.
  if (module_is(current, &file_hint_gsm)) {
    header_ignored(candidate);
    return 0;
  }
  accept(candidate, file_hint_gsm.ext_name)->min_size = 33;
  // There is no file header, so the walk starts on the first frame at byte 0.
  candidate->expected_size = 0;
  candidate->data_check = gsm_data_check;
  candidate->file_check = file_check_size;
  return 1;
}
void register_gsm(file_stats_entry* stats) {
  static const unsigned char kFrameBytes[16] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
                                                0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
  // Registers one single-byte signature for each value GsmFrameByte accepts. The loop variable is
  // a reference into a static array, so the pointer handed over stays valid after this function
  // returns; a copy in the loop would not.
  for (const unsigned char& b : kFrameBytes) register_header_check(0, &b, 1, header_check_gsm, stats);
}

// ---- Formats without a data check ------------------------------------------------------------

int header_check_flac(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                      file_recovery_state* candidate) {
  accept(candidate, "flc")->min_size = uint64_t(be24(buffer + 5)) + 4;
  return 1;
}
void register_flac(file_stats_entry* stats) {
  // Byte 4 holds the type of the first metadata block, with its top bit marking the last such
  // block. Stream information is type 0 and comes first, so the byte is 0x00, or 0x80 when no
  // other metadata follows.
  register_header_check(0, "fLaC\x00", 5, header_check_flac, stats);
  register_header_check(0, "fLaC\x80", 5, header_check_flac, stats);
}

template <const file_hint* Hint, unsigned int MinSize>
int header_check_dss(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Bytes 38 to 61 are 24 digits, two timestamps of 12 digits. Both must be numeric for the header
  // to count, though just the first is turned into the file time, so the parser is given digits
  // from byte 38 on.
  if (!std::all_of(buffer + 38, buffer + 62, [](unsigned char c) { return c >= '0' && c <= '9'; })) return 0;
  accept(candidate, Hint->ext_name)->min_size = MinSize;
  candidate->file_time = get_time_from_YYMMDDHHMMSS(reinterpret_cast<const char*>(buffer + 38));
  return 1;
}
void register_dss(file_stats_entry* stats) {
  register_header_check(0, "\x02" "dss", 4, header_check_dss<&file_hint_dss, 898>, stats);
}
void register_ds2(file_stats_entry* stats) {
  register_header_check(0, "\x03" "ds2", 4, header_check_dss<&file_hint_ds2, 512>, stats);
}

int header_check_ape(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                     const file_recovery_state*, file_recovery_state* candidate) {
  // From 3980 on, a descriptor of variable length comes before the header, so the channel count
  // must be found through it. Older files keep their fields at fixed offsets.
  if (le16(buffer + 4) >= 3980) {
    const uint32_t c = le32(buffer + 8), header = le32(buffer + 20);
    // c comes from the data and is about to be used as an offset, so it is bounded first, with a
    // 64-bit sum that cannot wrap. A descriptor of 52 bytes needs a buffer of more than 76 and
    // puts the channel count at byte 70.
    if (c < 52 || (header != 0 && header < 24) || c >= buffer_size || uint64_t(c) + 24 >= buffer_size) return 0;
    const uint16_t channels = le16(buffer + c + 18);
    if (channels != 1 && channels != 2) return 0;
  } else {
    const uint16_t channels = le16(buffer + 10);
    if ((channels != 1 && channels != 2) || le32(buffer + 12) == 0 || le32(buffer + 24) == 0) return 0;
  }
  accept(candidate, file_hint_ape.ext_name);
  return 1;
}
void register_ape(file_stats_entry* stats) { register_header_check(0, "MAC ", 4, header_check_ape, stats); }

int header_check_x4a(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  if (!same(buffer + 16, "Ver 01.0")) return 0;
  const unsigned char* kind = buffer + 6;
  const char* ext = "x4a";
  if (same(kind, "SONG")) ext = "x4s";
  else if (same(kind, "PATT") && same(buffer + 9, "TERN")) ext = "x4p";
  else if (same(kind, "ARPEGGIO")) ext = "x4g";
  // x4a_file_check reads a 512-byte head and leaves the size at 0 if it cannot, so a shorter file
  // would fail there anyway.
  accept(candidate, ext)->min_size = 512;
  candidate->file_check = x4a_file_check;
  return 1;
}
void register_x4a(file_stats_entry* stats) {
  register_header_check(48, "YSFC\xFF\xFF\xFF\xFF", 8, header_check_x4a, stats);
}

int header_check_ptf(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The signature covers bytes 0 to 17, and byte 18 tells the two project formats apart. The value
  // 5 also needs "Pro Tools" from byte 45, checked as eight letters and a final 's'.
  if (buffer[18] == 1) {
    accept(candidate, "ptf");
    return 1;
  }
  if (buffer[18] == 5 && same(buffer + 45, "Pro Tool") && buffer[53] == 's') {
    accept(candidate, "ptx");
    return 1;
  }
  return 0;
}
void register_ptf(file_stats_entry* stats) {
  register_header_check(0, "\x03" "0010111100101011\x00", 18, header_check_ptf, stats);
}

int header_check_xm(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                    file_recovery_state* candidate) {
  accept(candidate, file_hint_xm.ext_name)->min_size = 365;
  candidate->file_check = xm_file_check;
  return 1;
}
void register_xm(file_stats_entry* stats) {
  register_header_check(0, "Extended Module: ", 17, header_check_xm, stats);
}

void exs_rename(file_recovery_state* state) {
  unsigned char head[512];
  FILE* file = std::fopen(state->target_name, "rbe");
  if (file == nullptr) return;
  const size_t n = fread(head, 1, sizeof head, file);
  std::fclose(file);
  // The name is taken from byte 20, just after the "TBOS" tag checked at 16, so at least 21 bytes
  // must have been read. A file that cannot be opened or is too short keeps its name.
  if (n > 20) file_rename(state->target_name, head, int(n), 20, "exs", 1);
}

int header_check_exs(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  if (!same(buffer + 16, "TBOS")) return 0;
  accept(candidate, file_hint_exs.ext_name)->rename_hook = exs_rename;
  return 1;
}
void register_exs(file_stats_entry* stats) {
  register_header_check(0, "\x01\x01\x00\x00\x28\x00\x00\x00", 8, header_check_exs, stats);
}

}  // namespace

// ---- Walks and file checks other code and tests reach ------------------------------------------

int amr_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // Frame lengths in bytes, including the one-byte frame header, indexed by three bits of that
  // header. A first byte of 0x3C gives (0x3C >> 3) & 7 = 7, a frame of 32 bytes. The table is
  // static, so the lambda can use it without a capture.
  static const unsigned int kFrame[8] = {13, 14, 16, 18, 20, 21, 27, 32};
  return walk_items(buffer, size, state, 4, [](const unsigned char* p, file_recovery_state* s) {
    if (p[0] & 0x83) return int(DC_STOP);
    // A single zero byte is a valid frame header of 13 bytes, so zero-filled space after the
    // recording would be walked as sound without this stop.
    if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) return int(DC_STOP);
    advance(s, p[0] == 0 ? 13 : kFrame[(p[0] >> 3) & 7]);
    return 0;
  });
}

int caf_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  return walk_items(buffer, size, state, 12, [](const unsigned char* p, file_recovery_state* s) {
    // Past the last chunk: the file ends where that chunk ended.
    if (p[0] == 0) return int(DC_STOP);
    // Read as signed because a data chunk may carry -1 for a length not known in advance.
    const int64_t chunk = int64_t(walk::be64(p + 4));
    if (chunk < 0) {  // the audio data of open length
      // With no length to add, the end cannot be computed. Both callbacks are cleared so that
      // neither the walk nor the size check goes on to use an expected size that does not cover
      // this chunk.
      s->data_check = nullptr;
      s->file_check = nullptr;
      return int(DC_STOP);
    }
    advance(s, uint64_t(chunk) + 12);
    return 0;
  });
}

int wv_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  return walk_items(buffer, size, state, 8, [](const unsigned char* p, file_recovery_state* s) {
    // Walks the audio blocks and any tags among or after them; an old "TAG" block has a fixed 128
    // bytes, while a block's length field leaves out its own first 8. Unknown bytes stop the walk
    // only once expected_size is no longer beyond current_size.
    if (same(p, "wvpk")) advance(s, uint64_t(le32(p + 4)) + 8);
    else if (same(p, "TAG")) advance(s, 128);
    else if (same(p, "APETAGEX")) advance(s, uint64_t(le32(p + 12)) + 32);
    else return int(s->expected_size > s->current_size ? DC_CONTINUE : DC_STOP);
    return 0;
  });
}

int gsm_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  return walk_items(buffer, size, state, 1, [](const unsigned char* p, file_recovery_state* s) {
    if (!GsmFrameByte(p[0])) return int(DC_STOP);
    advance(s, 33);
    return 0;
  });
}

void mid_file_check(file_recovery_state* state) {
  const uint64_t covered = state->current_size;
  // The size is cleared first and set again only at the end, so each early return below leaves it
  // at 0. covered keeps the recovered length for the bounds.
  state->current_size = 0;
  unsigned char header[14];
  if (!read_at(state->output_stream, 0, header, sizeof header)) return;
  const unsigned int tracks = std::max<unsigned int>(1, be16(header + 10));
  uint64_t offset = 14;
  for (unsigned int i = 0; i < tracks; ++i) {
    unsigned char track[8];
    if (offset + 8 > covered || !read_at(state->output_stream, offset, track, sizeof track) || !same(track, "MTrk"))
      return;
    // A track may run past covered here: either the next header fails the bound or the final
    // comparison does. With covered at 100 and one track of length 50, the offset goes from 14 to
    // 72 and the size becomes 72, dropping the 28 bytes after it.
    offset += uint64_t(be32(track + 4)) + 8;
  }
  if (offset <= covered) state->current_size = offset;
}

void x4a_file_check(file_recovery_state* state) {
  // The catalogue: entries of a chunk name and its BE offset from byte 64; the chunk
  // named last (the highest offset) ends the file with its BE length at +4.
  const uint64_t covered = state->current_size;
  state->current_size = 0;
  unsigned char head[512];
  if (!read_at(state->output_stream, 0, head, sizeof head)) return;
  uint64_t last = 0;
  for (unsigned int at = 64; at + 8 <= sizeof head; at += 8) {
    // The catalogue has no count, so the first entry whose name does not begin with a capital
    // letter ends it, or else the end of the 512-byte head.
    if (!std::isupper(head[at])) break;
    last = std::max<uint64_t>(last, be32(head + at + 4));
  }
  unsigned char chunk[8];
  // Refuses an empty catalogue, where last is still 0, as well as offsets that point back into the
  // head.
  if (last < sizeof head || !read_at(state->output_stream, last, chunk, sizeof chunk)) return;
  // Adds the chunk's 8-byte header to its length: a chunk at 1000 with length 200 ends at 1208.
  // The sum is 64-bit because last is, and an end beyond the recovered data leaves the size at 0.
  const uint64_t end = last + 8 + be32(chunk + 4);
  if (end <= covered) state->current_size = end;
}

void xm_file_check(file_recovery_state* state) {
  FILE* in = state->output_stream;
  const uint64_t covered = state->current_size;
  unsigned char header[80];
  // Shared exit for a broken structure: it records where the walk failed and sets the size to 0.
  // Unlike the two checks above, current_size is not cleared at the start, so a failing path must
  // go through here or the last line.
  auto lost = [&](uint64_t at) {
    log_redirect(1, "xm: lost sync at pos %li\n", long(at));
    state->bad_offset = at;
    state->current_size = 0;
  };
  if (!read_at(in, 0, header, sizeof header)) return lost(0);
  const unsigned int patterns = le16(header + 70), instruments = le16(header + 72);
  log_redirect(1, "xm: %u patterns, %u instruments\n", patterns, instruments);
  // The header size field is at byte 60 and counts from its own position. The usual value of 276
  // puts the first pattern at 336.
  uint64_t offset = 60 + uint64_t(le32(header + 60));
  for (unsigned int i = 0; i < patterns; ++i) {
    unsigned char p[9];
    if (!read_at(in, offset, p, sizeof p)) return lost(offset);
    const uint32_t headerSize = le32(p), dataSize = le16(p + 7);
    log_redirect(1, "xm: pattern header of size %u\n", headerSize);
    if (headerSize != 9) log_redirect(1, "xm: UNEXPECTED HEADER SIZE OF %u,  PLEASE REPORT THE FILE!\n", headerSize);
    // The nine bytes just read are the smallest possible header. A larger one is logged as unusual
    // but still stepped over by its declared size.
    if (headerSize < 9) return lost(offset);
    log_redirect(1, "xm: pattern data of size %u\n", dataSize);
    offset += uint64_t(headerSize) + dataSize;
  }
  for (unsigned int i = 0; i < instruments; ++i) {
    // The first 29 bytes end with the sample count, and an instrument without samples may stop
    // there. The next four are therefore required only when samples follow.
    unsigned char p[33] = {};
    if (!read_at(in, offset, p, 29)) return lost(offset);
    const uint32_t headerSize = le32(p);
    const unsigned int samples = le16(p + 27);
    log_redirect(1, "xm: instrument header of size %u\n", headerSize);
    if (headerSize < 29) return lost(offset);
    log_redirect(1, "xm: instrument with %u samples\n", samples);
    if (samples > 0 && !read_at(in, offset + 29, p + 29, 4)) return lost(offset);
    offset += headerSize;
    // The 40-byte sample headers stand together, followed by the data of those samples in one run,
    // so the lengths are summed and added after the loop. Two samples of 1000 and 500 bytes
    // advance the offset by 80 + 1500.
    uint64_t lengths = 0;
    for (unsigned int k = 0; k < samples; ++k) {
      unsigned char sample[40];
      if (!read_at(in, offset, sample, sizeof sample)) return lost(offset);
      log_redirect(1, "xm: sample with length of %u\n", le32(sample));
      lengths += le32(sample);
      offset += 40;
    }
    offset += lengths;
  }
  // The walk checks headers but not that the last sample's data is present, so a file cut short
  // there is caught by this comparison. Bytes after the computed end are dropped.
  state->current_size = offset <= covered ? offset : 0;
}

namespace {

// A row must pair a hint with its own register function. The functions share one type, so a
// mixed-up pair would still compile.
const carving_module kModules[] = {
    {&file_hint_vdj, register_vdj}, {&file_hint_gpx, register_gpx},     {&file_hint_all, register_all},
    {&file_hint_it, register_it},   {&file_hint_amr, register_amr},     {&file_hint_au, register_au},
    {&file_hint_x4a, register_x4a}, {&file_hint_rx2, register_rx2},     {&file_hint_lso, register_lso},
    {&file_hint_flp, register_flp}, {&file_hint_mus, register_mus},     {&file_hint_sib, register_sib},
    {&file_hint_shn, register_shn}, {&file_hint_gp5, register_gp5},     {&file_hint_aif, register_aif},
    {&file_hint_exs, register_exs}, {&file_hint_rns, register_rns},     {&file_hint_ptb, register_ptb},
    {&file_hint_flac, register_flac}, {&file_hint_ape, register_ape},   {&file_hint_dss, register_dss},
    {&file_hint_caf, register_caf}, {&file_hint_rm, register_rm},       {&file_hint_wv, register_wv},
    {&file_hint_xm, register_xm},   {&file_hint_mid, register_mid},     {&file_hint_ds2, register_ds2},
    {&file_hint_ses, register_ses}, {&file_hint_logic, register_logic}, {&file_hint_gsm, register_gsm},
    {&file_hint_ra, register_ra},   {&file_hint_tg, register_tg},       {&file_hint_ptf, register_ptf},
    {&file_hint_als, register_als},
};

}  // namespace

// The count is taken from the array, so a new row needs no second edit here.
const carving_family kCarvingFamilyAudio = {"audio", kModules, std::size(kModules)};

}  // namespace tovrel
