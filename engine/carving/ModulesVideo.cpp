// Carving modules: video containers, camera and recorder formats, video projects (mov
// and riff are built but no list registers them). One row per module built:
// {&file_hint_<name>, register_<name>}.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"
#include "engine/carving/CarvingWalk.h"
#include "engine/carving/VideoModules.h"

namespace tovrel {

using walk::accept;
using walk::advance;
using walk::be16;
using walk::be24;
using walk::be32;
using walk::be64;
using walk::le16;
using walk::header_check_named;
using walk::le32;
using walk::le64;
using walk::module_is;
using walk::read_at;
using walk::same;
using walk::set_sized;
using walk::walk_items;

namespace {

// Same-module guard: a header inside a file of this module starts nothing.
bool Guarded(const file_recovery_state* current, const file_recovery_state* candidate, const file_hint* hint) {
  // Has an effect besides its answer: on a match the candidate is passed to header_ignored.
  // Callers must therefore return 0 at once and not go on to accept it.
  if (!module_is(current, hint)) return false;
  header_ignored(candidate);
  return true;
}

// The first `n` bytes of a carved file by its target name; false when unreadable.
bool ReadHead(const file_recovery_state* state, unsigned char* out, size_t n) {
  // Opens the finished file by name and closes it again, for the rename hooks. A file shorter than
  // n counts as unreadable, so hooks asking for 512 bytes leave small files with their names.
  FILE* file = std::fopen(state->target_name, "rbe");
  if (file == nullptr) return false;
  const bool ok = fread(out, 1, n, file) == n;
  std::fclose(file);
  return ok;
}

// ---- Modules that only name their header ---------------------------------------------------

void register_bdm(file_stats_entry* stats) {
  register_header_check(0, "INDX0100", 8, header_check_named<&file_hint_bdm>, stats);
  register_header_check(0, "MOBJ0100", 8, header_check_named<&file_hint_bdm>, stats);
}
void register_mpl(file_stats_entry* stats) {
  register_header_check(0, "MPLS0100", 8, header_check_named<&file_hint_mpl>, stats);
}
void register_cpi(file_stats_entry* stats) {
  register_header_check(0, "HDMV0100", 8, header_check_named<&file_hint_cpi>, stats);
}
void register_bim(file_stats_entry* stats) {
  static const char kBim[] = "\x00\x1F\x01\x34urn:schemas-professionalDisc";
  // The signature starts with a zero byte, so its length is spelled out: 4 binary bytes and 28
  // characters of text.
  register_header_check(0, kBim, 32, header_check_named<&file_hint_bim>, stats);
}
void register_fcp(file_stats_entry* stats) {
  register_header_check(0, "\xA2\x4B\x65\x79\x47", 5, header_check_named<&file_hint_fcp>, stats);
}

// ---- ari ----------------------------------------------------------------------------------

int header_check_ari(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Three header fields must be non-zero, which weeds out chance hits. The minimum of 4096 is the
  // number that ends the registered signature, 00 10 00 00 in little-endian order.
  if (le32(buffer + 12) == 0 || le32(buffer + 20) == 0 || le32(buffer + 24) == 0) return 0;
  accept(candidate, file_hint_ari.ext_name)->min_size = 4096;
  return 1;
}

void register_ari(file_stats_entry* stats) {
  register_header_check(0, "ARRI\x12\x34\x56\x78\x00\x10\x00\x00", 12, header_check_ari, stats);
}

// ---- TiVo and weecast ------------------------------------------------------------------------

void tivo_file_check(file_recovery_state* state) {
  // An MPEG sequence end code directly followed by a program end code closes the recording, so the
  // two are searched as one 8-byte footer.
  file_search_footer(state, "\x00\x00\x01\xB7\x00\x00\x01\xB9", 8, 0);
}

int header_check_tivo(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                      file_recovery_state* candidate) {
  // The 7-byte signature is backed by XML text that must start at byte 28.
  if (!same(buffer + 28, "<?xml ")) return 0;
  accept(candidate, file_hint_tivo.ext_name)->file_check = tivo_file_check;
  return 1;
}

void register_tivo(file_stats_entry* stats) {
  register_header_check(0, "TiVo\x00\x04\x00", 7, header_check_tivo, stats);
}

const char kWee[] = "WEEX\x21\x01\x00";

// The footer searched for is the same 7 bytes that open the file.
void wee_file_check(file_recovery_state* state) { file_search_footer(state, kWee, 7, 17); }

int header_check_wee(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // 0x0A is the length of the name that follows: "onMetaData" has 10 characters.
  if (buffer[26] != 0x0A || !same(buffer + 27, "onMetaData")) return 0;
  accept(candidate, file_hint_wee.ext_name)->file_check = wee_file_check;
  return 1;
}

void register_wee(file_stats_entry* stats) { register_header_check(0, kWee, 7, header_check_wee, stats); }

// ---- mxf ----------------------------------------------------------------------------------

const unsigned char kMxf[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02};

int header_check_mxf(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Accepts just a header partition (2) marked closed and complete (4), the state in which the
  // footer position read below has been filled in.
  if (buffer[13] != 0x02 || buffer[14] != 0x04) return 0;
  // The footer partition's offset lies 24 bytes into the value. With a one-byte length at 16 the
  // value starts at 17, which gives 41; a first length byte of 0x83 adds three bytes and moves the
  // field to 44.
  unsigned int footer = 41;
  if (buffer[16] >= 0x81 && buffer[16] <= 0x84) footer += buffer[16] - 0x80u;
  accept(candidate, file_hint_mxf.ext_name);
  // The walk starts at the footer partition and not at the top of the file: expected_size is
  // preset to that offset, and mxf_data_check then adds the items found from there on.
  candidate->expected_size = be64(buffer + footer);
  candidate->data_check = mxf_data_check;
  candidate->file_check = file_check_size;
  return 1;
}

void register_mxf(file_stats_entry* stats) { register_header_check(0, kMxf, sizeof kMxf, header_check_mxf, stats); }

// ---- flv ----------------------------------------------------------------------------------

uint32_t g_flvLastDataSize = 0;

int header_check_flv(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Mask 0xFA leaves bits 0 and 2 free, the flags for video and audio; other bits must be clear.
  // The header length is at least 9, the size of the header itself.
  if ((buffer[4] & 0xFA) != 0 || be32(buffer + 5) < 9) return 0;
  accept(candidate, file_hint_flv.ext_name);
  // flv_data_check looks at 15 bytes at a time, so smaller blocks get no walk and the file is
  // accepted on its header alone.
  if (candidate->block_size > 14) {
    // The walk begins behind the header, at the 4-byte size field that precedes the first tag.
    candidate->expected_size = be32(buffer + 5);
    candidate->data_check = flv_data_check;
    candidate->file_check = file_check_size;
  }
  return 1;
}

void register_flv(file_stats_entry* stats) { register_header_check(0, "FLV\x01", 4, header_check_flv, stats); }

// ---- dad ----------------------------------------------------------------------------------

int dad_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // Each record states its own total length at byte 12, its 16-byte header included. A smaller
  // number would stall the walk or land inside the header, so it ends the walk.
  return walk_items(buffer, size, state, 16, [](const unsigned char* p, file_recovery_state* s) {
    if (!same(p, "DHAV") || le32(p + 12) < 16) return int(DC_STOP);
    advance(s, le32(p + 12));
    return 0;
  });
}

int header_check_dad(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state* current,
                     file_recovery_state* candidate) {
  if (le32(buffer + 12) <= 15) return 0;
  // A record header found exactly where the current file's walk stands is that file's next record,
  // not a new file. With blocks of 15 bytes or less no walk was installed, so there is no position
  // to compare and the header is taken as part of the current file.
  if (module_is(current, &file_hint_dad) &&
      (current->expected_size == current->current_size || current->block_size <= 15)) {
    header_ignored(candidate);
    return 0;
  }
  accept(candidate, file_hint_dad.ext_name)->min_size = le32(buffer + 12);
  if (candidate->block_size > 15) {
    candidate->data_check = dad_data_check;
    candidate->file_check = file_check_size_max;
  }
  return 1;
}

void register_dad(file_stats_entry* stats) { register_header_check(0, "DHAV", 4, header_check_dad, stats); }

// ---- axp ----------------------------------------------------------------------------------

// Latin text as UTF-16LE.
template <size_t N>
struct Utf16 {
  // N counts the terminating zero of the literal, which is dropped. The high byte of each pair
  // stays 0 from the initializer, so this works for characters below 256.
  unsigned char bytes[2 * (N - 1)];
  constexpr explicit Utf16(const char (&text)[N]) : bytes{} {
    for (size_t i = 0; i + 1 < N; ++i) bytes[2 * i] = static_cast<unsigned char>(text[i]);
  }
};

constexpr Utf16 kAxpHead("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<VFNGDocument>");
constexpr Utf16 kAxpTail("</VFNGDocument>\r\n");

// The signature: FF FE, then the declaration and the root tag in UTF-16LE.
struct AxpSignature {
  // The 112 bytes are 2 for the byte-order mark and 110 for the 55 characters of kAxpHead. A
  // change to that text must change this number and the loop bound with it.
  unsigned char bytes[112];
  constexpr AxpSignature() : bytes{} {
    bytes[0] = 0xFF;
    bytes[1] = 0xFE;
    for (size_t i = 2; i < 112; ++i) bytes[i] = kAxpHead.bytes[i - 2];
  }
};
constexpr AxpSignature kAxp;

int axp_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // The second half of the buffer holds the new bytes, beginning at file offset current_size. The
  // search starts 34 bytes earlier, the length of the closing tag in UTF-16, so that a tag split
  // between two blocks is found.
  const unsigned int half = size / 2;
  const unsigned int from = size < 70 ? 0 : half - 34;
  if (const unsigned char* p = find_bytes(buffer + from, size - from, kAxpTail.bytes, sizeof kAxpTail.bytes)) {
    // Turns a buffer position into a file offset. With a 1024-byte buffer, current_size 4096 and
    // the tag at 600, the file ends at 4096 + 600 + 34 - 512 = 4218.
    state->expected_size = state->current_size + uint64_t(p - buffer) + sizeof kAxpTail.bytes - half;
    return DC_STOP;
  }
  // While no closing tag has turned up, the expected end moves along with the data, so the bytes
  // seen so far all count.
  state->expected_size = state->current_size + half;
  return DC_CONTINUE;
}

int header_check_axp(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  accept(candidate, file_hint_axp.ext_name);
  candidate->data_check = axp_data_check;
  candidate->file_check = file_check_size;
  return 1;
}

void register_axp(file_stats_entry* stats) {
  register_header_check(0, kAxp.bytes, sizeof kAxp.bytes, header_check_axp, stats);
}

// ---- m2ts ---------------------------------------------------------------------------------

int m2ts_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // Packets are 192 bytes: a 4-byte prefix and a 188-byte transport packet, whose sync byte 0x47
  // is therefore at index 4. The first packet without it ends the file.
  return walk_items(buffer, size, state, 5, [](const unsigned char* p, file_recovery_state* s) {
    if (p[4] != 0x47) return int(DC_STOP);
    advance(s, 192);
    return 0;
  });
}

// The same walk for bare transport packets of 188 bytes, with the sync byte at index 0.
int ts_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  return walk_items(buffer, size, state, 1, [](const unsigned char* p, file_recovery_state* s) {
    if (p[0] != 0x47) return int(DC_STOP);
    advance(s, 188);
    return 0;
  });
}

// Names the file after the packet identifier in its first packet, the low 13 bits of the two bytes
// behind the sync byte. For 47 50 11 that is 0x5011 & 0x1FFF = 0x1011, giving pid_4113. The
// argument pid is the offset of those two bytes: 5 with the 4-byte prefix, 1 without.
void PidRename(file_recovery_state* state, size_t packet, size_t pid) {
  unsigned char head[192];
  if (!ReadHead(state, head, packet)) return;
  char name[16];
  std::snprintf(name, sizeof name, "pid_%u", unsigned(be16(head + pid) & 0x1FFF));
  file_rename(state->target_name, name, int(std::strlen(name)), 0, nullptr, 1);
}
void m2ts_rename(file_recovery_state* state) { PidRename(state, 192, 5); }
void ts_rename(file_recovery_state* state) { PidRename(state, 188, 1); }

int header_check_m2ts(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                      const file_recovery_state* current, file_recovery_state* candidate) {
  // Every packet start in the block must show the sync byte, because the four registered letters
  // are weak evidence on their own.
  for (unsigned int i = 4; i < buffer_size; i += 192)
    if (buffer[i] != 0x47) return 0;
  // While an m2ts file is being walked, or when its blocks are too small for a walk, further hits
  // belong to it. The comparison with m2ts_data_check leaves out files that header_check_ts
  // started, which use another walk.
  if (module_is(current, &file_hint_m2ts) && (current->data_check == m2ts_data_check || current->block_size <= 4)) {
    header_ignored(candidate);
    return 0;
  }
  const char* ext = "ts";
  // The letters must appear twice, 17 bytes apart, before they choose the extension; otherwise the
  // file is named ts.
  if (std::memcmp(buffer + 215, buffer + 232, 4) == 0) {
    if (same(buffer + 215, "HDMV") || same(buffer + 215, "HDPR")) ext = "m2t";
    else if (same(buffer + 215, "SDVS")) ext = "tod";
  }
  accept(candidate, ext);
  candidate->min_size = 192;
  candidate->rename_hook = m2ts_rename;
  if (candidate->block_size > 4) {
    candidate->data_check = m2ts_data_check;
    candidate->file_check = file_check_size_max;
  }
  return 1;
}

int header_check_ts(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                    const file_recovery_state* current, file_recovery_state* candidate) {
  // A hit at the very place where the current ts walk expects its next packet is a packet of that
  // file. Testing this first avoids the loop over the block.
  if (current != nullptr && current->stats_entry != nullptr && current->data_check == ts_data_check &&
      current->expected_size == current->current_size)
    return 0;
  for (unsigned int i = 0; i < buffer_size; i += 188)
    if (buffer[i] != 0x47) return 0;
  accept(candidate, "m2t");
  candidate->min_size = 188;
  candidate->data_check = ts_data_check;
  candidate->file_check = file_check_size_max;
  candidate->rename_hook = ts_rename;
  return 1;
}

void register_m2ts(file_stats_entry* stats) {
  // Both offsets name byte 19 of a transport packet. 215 = 192 + 4 + 19 is in the second packet of
  // a prefixed stream, and 395 = 2 * 188 + 19 in the third packet of a bare one, so the offset
  // also tells which packet size to check.
  register_header_check(215, "HDMV", 4, header_check_m2ts, stats);
  register_header_check(215, "HDPR", 4, header_check_m2ts, stats);
  register_header_check(215, "SDVS", 4, header_check_m2ts, stats);
  register_header_check(395, "TSHV", 4, header_check_ts, stats);
}

// ---- swf ----------------------------------------------------------------------------------

// n bits of the rectangle from bit `at` on (bit 0: the top bit of the first byte).
uint32_t Bits(const unsigned char* p, unsigned int at, unsigned int n) {
  uint32_t value = 0;
  // Takes one bit per step, top bit first, so a field may start and end anywhere in a byte. Bit
  // 13, for example, is byte 1, shifted right by 7 - 5 = 2.
  for (unsigned int i = 0; i < n; ++i, ++at) value = value << 1 | ((p[at / 8] >> (7 - at % 8)) & 1);
  return value;
}

int header_check_swf(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  const uint32_t length = le32(buffer + 4);
  if (buffer[0] == 'C') {
    // Behind the 8 plain bytes of a CWS file starts a zlib stream, and a low nibble of 8 in its
    // first byte means deflate.
    if (buffer[3] < 6 || buffer[3] > 20 || (buffer[8] & 0x0F) != 8 || length < 9) return 0;
    accept(candidate, "swc");
    // In a compressed movie this length counts the unpacked data, so it is not handled by
    // set_sized like the length of an FWS file.
    candidate->expected_size = length;
    candidate->data_check = data_check_size;
    candidate->file_check = file_check_size_max;
    return 1;
  }
  // Requiring at least 16 in byte 8 makes the field width n at least 2, which keeps the shifts by
  // n - 1 below meaningful.
  if (buffer[3] < 3 || buffer[3] > 20 || length <= 8 || buffer[8] < 16) return 0;
  const unsigned int n = buffer[8] >> 3;
  int64_t field[4];
  for (unsigned int i = 0; i < 4; ++i) {
    // The frame rectangle is a 5-bit width followed by four fields of that many bits. A first byte
    // of 0x78 gives n = 15, with the fields at bits 5, 20, 35 and 50.
    const uint32_t raw = Bits(buffer + 8, 5 + i * n, n);
    const int64_t magnitude = raw & ((1u << (n - 1)) - 1);
    field[i] = (raw >> (n - 1)) & 1 ? -magnitude : magnitude;
  }
  // Xmin, Xmax, Ymin, Ymax.
  if (field[0] != 0 || field[2] != 0 || field[1] <= 0 || field[3] <= 0) return 0;
  accept(candidate, file_hint_swf.ext_name);
  set_sized(candidate, length);
  return 1;
}

void register_swf(file_stats_entry* stats) {
  register_header_check(0, "CWS", 3, header_check_swf, stats);
  register_header_check(0, "FWS", 3, header_check_swf, stats);
}

// ---- bvr ----------------------------------------------------------------------------------

int bvr_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // A block is a 32-byte header plus the data length at byte 12. A length of 0 marks the last
  // block, which is added before the walk stops so that its 32 bytes belong to the file.
  return walk_items(buffer, size, state, 16, [](const unsigned char* p, file_recovery_state* s) {
    if (!same(p, "BLUE")) return int(DC_STOP);
    const uint32_t d = le32(p + 12);
    advance(s, uint64_t(d) + 32);
    return d == 0 ? int(DC_STOP) : 0;
  });
}

int header_check_bvr(const unsigned char*, unsigned int, unsigned int, const file_recovery_state* current,
                     file_recovery_state* candidate) {
  // Each block opens with the letters the signature starts with, so hits inside a bvr file are
  // turned away before anything is accepted.
  if (Guarded(current, candidate, &file_hint_bvr)) return 0;
  accept(candidate, file_hint_bvr.ext_name);
  candidate->data_check = bvr_data_check;
  candidate->file_check = file_check_size;
  return 1;
}

void register_bvr(file_stats_entry* stats) {
  register_header_check(0, "BLUE \x00\x10\x00", 8, header_check_bvr, stats);
}

// ---- mov ----------------------------------------------------------------------------------

bool KnownAtom(const unsigned char* type) {
  static const char* const kKnown[] = {"cmov", "cmvd", "dcom", "free", "frea", "ftyp", "jp2h",
                                       "mdat", "mdia", "meta", "moov", "PICT", "pnot", "skip",
                                       "stbl", "thum", "trak", "uuid", "wide"};
  for (const char* known : kKnown)
    if (std::memcmp(type, known, 4) == 0) return true;
  return false;
}

void mov_rename(file_recovery_state* state) {
  unsigned char head[512];
  // Builds the new name from the type of the first atom, the four letters at byte 4.
  if (ReadHead(state, head, sizeof head)) file_rename(state->target_name, head, 8, 4, nullptr, 1);
}

int header_check_mov_atoms(const unsigned char* buffer, unsigned int size, const file_recovery_state* current,
                           file_recovery_state* candidate) {
  // Steps from atom to atom until one settles the extension; atoms that say nothing, and ftyp with
  // a brand not listed, are stepped over. The bound leaves 16 bytes in view, enough for a header
  // with a 64-bit size. Reaching the end undecided means no file.
  for (uint64_t at = 0; size > 16 && at < size - 16;) {
    uint64_t atom = be32(buffer + at);
    // A size of 1 announces a 64-bit size behind the type, which makes the header 16 bytes long.
    // Sizes smaller than their own header are refused, so the loop always moves forward.
    if (atom == 1) {
      atom = be64(buffer + at + 8);
      if (atom <= 15) return 0;
    } else if (atom < 8) {
      return 0;
    }
    const unsigned char* type = buffer + at + 4;
    const char* ext = nullptr;
    bool always = false;
    if (same(type, "ftyp")) {
      // 20 bytes are the 8-byte header, brand, version and one compatible brand. Further brands
      // take 4 bytes each, hence the multiple of 4.
      if (atom < 20 || atom > 256 || atom % 4 != 0) return 0;
      const unsigned char* brand = buffer + at + 8;
      if (same(brand, "isom") || same(brand, "mp41") || same(brand, "mp42") || same(brand, "mmp4") ||
          same(brand, "M4B") || same(brand, "M4P"))
        ext = "mp4";
      else if (same(brand, "M4A ")) ext = "m4p";
      else if (same(brand, "3gp")) ext = "3gp";
      else if (same(brand, "3g2")) ext = "3g2", always = true;
      else if (same(brand, "heic")) ext = "heic", always = true;
      else if (same(brand, "jp2 ")) {
        accept(candidate, "jp2");
        return 1;
      } else if (same(brand, "qt  ")) ext = "mov";
    } else if (same(type, "moov")) {
      // Refuses an index atom above 16 MiB, a size far more likely to come from unrelated bytes.
      if (atom > 0x1000000) return 0;
      ext = "mov";
    } else if (same(type, "mdat")) {
      static const unsigned char kMarkup[] = {0x64, 0x65, 0x72, 0x2E, 0x6D, 0x64, 0x61, 0x74,
                                              0x22, 0x20, 0x61, 0x6E, 0x69, 0x6D, 0x3D, 0x22};
      if (std::memcmp(buffer, kMarkup, sizeof kMarkup) == 0) return 0;
      // While another file is being carved, a size made of four printable characters suggests that
      // "mdat" is part of running text, so the hit is ignored.
      if (current != nullptr && current->stats_entry != nullptr && buffer[8] == 'a' &&
          std::all_of(buffer, buffer + 4, [](unsigned char c) { return std::isprint(c); })) {
        header_ignored(candidate);
        return 0;
      }
      ext = "mov";
    } else if (same(type, "pnot") || same(type, "wide")) {
      // These two atoms have fixed sizes, 20 for pnot and 8 for wide, so any other number
      // disproves the header.
      if (atom != (same(type, "pnot") ? 20u : 8u)) return 0;
      ext = "mov";
    }
    if (ext == nullptr) {
      // Sizes may be 64-bit numbers, so the sum is checked: a wrapped offset would send the loop
      // back to bytes already passed.
      if (__builtin_add_overflow(at, atom, &at)) return 0;
      continue;
    }
    accept(candidate, ext);
    if (std::strcmp(ext, "mov") == 0) candidate->rename_hook = mov_rename;
    if (always || (current != nullptr && current->block_size >= 16)) {
      // Sets the end of the atom that decided, counted from the start of the file, and
      // mov_data_check goes on from there. A skip atom of 32 bytes before a moov atom of 1000
      // gives 1032.
      candidate->expected_size = at + atom;
      candidate->data_check = mov_data_check;
      candidate->file_check = file_check_size;
    }
    return 1;
  }
  return 0;
}

int header_check_mov(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                     const file_recovery_state* current, file_recovery_state* candidate) {
  // An ftyp atom opens a file, so it is tried even inside a mov file. Other atom types found where
  // the current walk expects its next atom, or in a file with blocks too small to track, are taken
  // as part of that file.
  if (!same(buffer + 4, "ftyp") && module_is(current, &file_hint_mov) &&
      (current->expected_size == current->current_size || current->block_size <= 15)) {
    header_ignored(candidate);
    return 0;
  }
  return header_check_mov_atoms(buffer, buffer_size, current, candidate);
}

void register_mov(file_stats_entry* stats) {
  static const char* const kTypes[] = {"cmov", "cmvd", "dcom", "free", "ftyp", "jp2h", "mdat", "mdia",
                                       "moov", "PICT", "pnot", "skip", "stbl", "trak", "wide", "jP  "};
  // Registered at offset 4 because each type is preceded by its four size bytes.
  for (const char* type : kTypes) register_header_check(4, type, 4, header_check_mov, stats);
}

// ---- riff ---------------------------------------------------------------------------------

int riff_sequence_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // Long AVI files continue in further RIFF segments of form AVIX. The stated length leaves out
  // the 8 bytes of tag and length, so they are added.
  return walk_items(buffer, size, state, 12, [](const unsigned char* p, file_recovery_state* s) {
    if (!same(p, "RIFF") || !same(p + 8, "AVIX")) return int(DC_STOP);
    advance(s, uint64_t(le32(p + 4)) + 8);
    return 0;
  });
}

// Walks the chunks of [offset, end), descending into lists; false on a fault.
bool RiffChunks(file_recovery_state* state, uint64_t offset, uint64_t end, unsigned int depth) {
  while (offset + 8 <= end) {
    unsigned char chunk[12];
    // A chunk header that cannot be read means the file was cut short. Its offset goes to
    // bad_offset before the walk gives up.
    if (!read_at(state->output_stream, offset, chunk, 12)) {
      state->bad_offset = offset;
      return false;
    }
    const uint64_t length = le32(chunk + 4);
    // A list holds chunks behind its 4-byte type, so the inner walk starts 12 bytes in and may not
    // pass the end of the enclosing range. Below six levels a list is stepped over as a whole,
    // which bounds the recursion.
    if (same(chunk, "LIST") && depth < 6 && length >= 4 &&
        !RiffChunks(state, offset + 12, std::min(end, offset + 8 + length), depth + 1))
      return false;
    // Chunks are padded to an even offset: a chunk at 12 with 5 bytes of data is followed by one
    // at 12 + 5 + 8 + 1 = 26.
    offset += length + 8 + ((offset + length) & 1);
  }
  return true;
}

void riff_structure_check(file_recovery_state* state) {
  // current_size is saved and then rebuilt from 0, one verified segment at a time. Foreign bytes
  // after a segment keep what was verified and set bad_offset; an unreadable header or a broken
  // chunk inside a segment rejects the whole file.
  const uint64_t covered = state->current_size;
  state->current_size = 0;
  state->good_offset = 0;
  state->bad_offset = 0;
  uint64_t offset = 0;
  while (offset != state->expected_size && offset < covered) {
    unsigned char header[12];
    if (!read_at(state->output_stream, offset, header, 12)) {
      state->current_size = 0;
      return;
    }
    if (!same(header, "RIFF")) {
      state->bad_offset = offset;
      return;
    }
    const uint64_t end = offset + uint64_t(le32(header + 4)) + 8;
    if (!RiffChunks(state, offset + 12, end, 0)) {
      state->current_size = 0;
      return;
    }
    state->current_size = offset = end;
  }
}

int header_check_riff(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                      const file_recovery_state*, file_recovery_state* candidate) {
  auto upper = [](unsigned char c) { return c >= 'A' && c <= 'Z'; };
  // The form type needs three capitals and then a capital, a digit or a space, which rejects most
  // chance hits on "RIFF".
  if (!upper(buffer[8]) || !upper(buffer[9]) || !upper(buffer[10]) ||
      !(upper(buffer[11]) || std::isdigit(buffer[11]) || buffer[11] == ' '))
    return 0;
  const uint64_t l = le32(buffer + 4);
  const unsigned char* form = buffer + 8;
  if (same(form, "NUND")) {
    accept(candidate, "cpr");
    // This form stores its length in big-endian order, and 12 bytes are added to it.
    set_sized(candidate, uint64_t(be32(buffer + 4)) + 12);
    return 1;
  }
  if (same(form, "ACON")) {
    if (l < 12) return 0;
    accept(candidate, "ani");
    set_sized(candidate, l + 8);
    return 1;
  }
  if (same(form, "AVI ")) {
    accept(candidate, "avi");
    candidate->expected_size = l + 8;
    // Detects an AVI whose stated length ends with an empty movi list and whose frames follow
    // behind it. With a length of 2040, LIST is at 2036, its size 4 at 2040, movi at 2044, and the
    // first frame chunk at 2048 has its letters db at 2050. The range tests stand first because
    // the others index the buffer by the stated length.
    const bool streamsAfter = l + 8 + 4 < buffer_size && l >= 4 && l + 16 <= kCarvingHeaderReadable &&
                              same(buffer + l - 4, "LIST") && le32(buffer + l) == 4 && same(buffer + l + 4, "movi") &&
                              buffer[l + 10] == 'd' && buffer[l + 11] == 'b';
    if (streamsAfter) {
      if (candidate->block_size >= 8) {
        candidate->data_check = data_check_avi_stream;
        candidate->file_check = file_check_size_max;
      }
    } else if (candidate->block_size >= 12) {
      // The ordinary case: the data check follows AVIX segments while carving, and the structure
      // check later goes through the chunks of every segment.
      candidate->data_check = riff_sequence_data_check;
      candidate->file_check = riff_structure_check;
    }
    return 1;
  }
  if (l < 4) return 0;
  // A form type that matches no name below keeps avi as its extension.
  const char* ext = "avi";
  if (same(form, "CDDA")) ext = "cda";
  else if (same(form, "CDR") || same(form, "cdr6")) ext = "cdr";
  else if (same(form, "RMP3") || same(form, "WAVE")) ext = "wav";
  else if (same(form, "RMID")) ext = "mid";
  else if (same(form, "IDF LIST")) ext = "idf";
  else if (same(form, "AGNX")) ext = "agn";
  else if (same(form, "MDLX")) ext = "mdl";
  else if (same(form, "QLCM")) ext = "qcp";
  else if (same(form, "WEBP")) ext = "webp";
  accept(candidate, ext);
  set_sized(candidate, l + 8);
  return 1;
}

int header_check_rifx(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                      file_recovery_state* candidate) {
  // Big-endian RIFF is accepted for this one form type, and its length is read accordingly.
  if (!same(buffer + 8, "Egg!")) return 0;
  accept(candidate, "aep");
  candidate->expected_size = uint64_t(be32(buffer + 4)) + 8;
  candidate->file_check = file_check_size_min;
  return 1;
}

void register_riff(file_stats_entry* stats) {
  register_header_check(0, "RIFF", 4, header_check_riff, stats);
  register_header_check(0, "RIFX", 4, header_check_rifx, stats);
}

// ---- asf ----------------------------------------------------------------------------------

const unsigned char kAsfHeader[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const unsigned char kAsfFileProperties[] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                            0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const unsigned char kAsfStreamProperties[] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const unsigned char kAsfAudioMedia[] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                        0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const unsigned char kAsfVideoMedia[] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                        0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

int header_check_asf(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                     const file_recovery_state*, file_recovery_state* candidate) {
  const uint64_t headerSize = le64(buffer + 16), objects = le32(buffer + 24);
  // The header object cannot be smaller than its own fixed part of 30 bytes, and it has to fit in
  // the block.
  if (headerSize < 30 || headerSize > buffer_size || objects < 4) return 0;
  if (buffer_size <= 70) {
    accept(candidate, file_hint_asf.ext_name);
    return 1;
  }
  const char* ext = file_hint_asf.ext_name;
  int64_t time = 0;
  uint64_t fileSize = 0;
  // The first inner object follows the fixed part: a 16-byte identifier, an 8-byte size, a 4-byte
  // count and 2 reserved bytes.
  uint64_t at = 30;
  for (uint64_t count = 1; at + 40 < buffer_size; ++count) {
    const unsigned char* object = buffer + at;
    const uint64_t objectSize = le64(object + 16);
    // Identifier and size alone take 24 bytes. A smaller size is a contradiction and could also
    // keep the loop from moving on, so the header is refused.
    if (objectSize < 24) {
      log_redirect(8, "header_check_asf object_size too small %llu\n", static_cast<unsigned long long>(objectSize));
      return 0;
    }
    if (std::memcmp(object, kAsfFileProperties, 16) == 0) {
      if (objectSize < 40 || le64(object + 40) < 86) return 0;
      // File size and creation date lie 40 and 48 bytes into the object, behind its identifier,
      // its size and the 16-byte file identifier. The date counts from 1601 as NTFS does, so it is
      // converted.
      fileSize = le64(object + 40);
      time = td_ntfs2utc(int64_t(le64(object + 48)));
    } else if (std::memcmp(object, kAsfStreamProperties, 16) == 0) {
      if (objectSize < 40) return 0;
      // Each audio or video stream overwrites the extension, so the last one seen decides: audio
      // followed by video gives wmv.
      if (std::memcmp(object + 24, kAsfAudioMedia, 16) == 0) ext = "wma";
      else if (std::memcmp(object + 24, kAsfVideoMedia, 16) == 0) ext = "wmv";
    }
    // Running out of objects or block ends the search but not the file; it is accepted with what
    // was learned so far.
    if (objectSize > buffer_size || count >= objects || __builtin_add_overflow(at, objectSize, &at)) break;
  }
  accept(candidate, ext)->file_time = time;
  // Without a file properties object in view the size is unknown, and no size is imposed.
  if (fileSize != 0) set_sized(candidate, fileSize);
  return 1;
}

void register_asf(file_stats_entry* stats) {
  register_header_check(0, kAsfHeader, sizeof kAsfHeader, header_check_asf, stats);
}

// ---- mkv ----------------------------------------------------------------------------------

int header_check_mkv(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                     const file_recovery_state*, file_recovery_state* candidate) {
  uint64_t headerLength = 0;
  const unsigned int lengthBytes = ebml_read_number(buffer + 4, buffer_size - 4, &headerLength);
  if (lengthBytes == 0 || headerLength < 2) return 0;
  // The segment follows the EBML header: 4 identifier bytes, the length field, then the content.
  // With a one-byte length of 31 it starts at 4 + 1 + 31 = 36.
  const uint64_t segmentAt = 4 + lengthBytes + headerLength;
  // Also guarantees that the EBML header ends inside the block, on which the search for the
  // document type below relies.
  if (segmentAt >= buffer_size || segmentAt + 4 > buffer_size) return 0;
  if (!same(buffer + segmentAt, "\x18\x53\x80\x67")) return 0;
  uint64_t segmentSize = 0;
  const unsigned int sizeBytes =
      ebml_read_number(buffer + segmentAt + 4, unsigned(buffer_size - segmentAt - 4), &segmentSize);
  if (sizeBytes == 0) return 0;
  // All value bits set is the EBML mark for an unknown size, as live recordings write it: 127 in a
  // one-byte field. Clearing it keeps the file from being given a nonsensical length.
  if (segmentSize == (uint64_t(1) << (7 * sizeBytes)) - 1) segmentSize = 0;  // no stated size
  // The document type inside the EBML header.
  const unsigned char* header = buffer + 4 + lengthBytes;
  const unsigned char* docType = find_bytes(header, unsigned(headerLength - 1), "\x42\x82", 2);
  if (docType == nullptr) return 0;
  const unsigned int left = unsigned(buffer + buffer_size - (docType + 2));
  uint64_t typeLength = 0;
  const unsigned int typeBytes = ebml_read_number(docType + 2, left, &typeLength);
  // The type's length comes from the data, so it is checked against the bytes left in the block
  // before the text is compared.
  if (typeBytes == 0 || typeBytes + typeLength > left) return 0;
  const unsigned char* type = docType + 2 + typeBytes;
  const char* ext = "ebml";
  if (typeLength == 8 && same(type, "matroska")) ext = "mkv";
  else if (typeLength == 4 && same(type, "webm")) ext = "webm";
  accept(candidate, ext);
  // The segment size leaves out its own header. A segment at 36 with an 8-byte size field and 1000
  // bytes of content ends at 36 + 4 + 8 + 1000 = 1048.
  if (segmentSize != 0) set_sized(candidate, segmentAt + 4 + sizeBytes + segmentSize);
  return 1;
}

void register_mkv(file_stats_entry* stats) {
  register_header_check(0, "\x1A\x45\xDF\xA3", 4, header_check_mkv, stats);
}

// ---- mlv ----------------------------------------------------------------------------------

bool MlvBlock(const unsigned char* p) {
  // The block size includes the 16 bytes of the common header. This minimum also guarantees
  // progress to the loops that add the size to their offset.
  if (le32(p + 4) < 16) return false;
  return std::all_of(p, p + 4, [](unsigned char c) { return std::isdigit(c) || std::isalpha(c); });
}

int mlv_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  return walk_items(buffer, size, state, 8, [](const unsigned char* p, file_recovery_state* s) {
    if (!MlvBlock(p)) return int(DC_STOP);
    advance(s, le32(p + 4));
    return 0;
  });
}

void mlv_file_check(file_recovery_state* state) {
  uint64_t offset = 0, last = 0, first = 0;
  unsigned char block[16];
  while (offset + 16 <= state->current_size && read_at(state->output_stream, offset, block, 16) && MlvBlock(block)) {
    // Remembers the size of the header block, so that a file consisting of that block alone can be
    // told apart at the end.
    if (offset == 0) first = le32(block + 4);
    last = offset;
    offset += le32(block + 4);
  }
  // A block reaching past the bytes covered is not counted.
  const uint64_t end = offset > state->current_size ? last : offset;
  // Blocks of 52, 100 and 1000 bytes in a carved size of 900 give an offset of 1152, so the end
  // falls back to 152, the start of the incomplete block. A file with nothing complete behind its
  // first block is rejected.
  state->current_size = end > first ? end : 0;
}

void mlv_rename(file_recovery_state* state) {
  unsigned char head[28];
  if (!ReadHead(state, head, sizeof head)) return;
  char ext[8];
  // The extension carries the number of the part, as in M03 for part 3, and wraps at 100 to stay
  // at two digits.
  std::snprintf(ext, sizeof ext, "M%02u", unsigned(le16(head + 24)) % 100);
  file_rename(state->target_name, nullptr, 0, 0, ext, 1);
}

int header_check_mlv(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  const uint32_t blockSize = le32(buffer + 4);
  const uint16_t fileNum = le16(buffer + 24), fileCount = le16(buffer + 26);
  if (blockSize < 52) return 0;
  // A part number without a total count: the file is sized to its header block and renamed to its
  // part extension.
  if (fileCount == 0 && fileNum != 0) {
    accept(candidate, file_hint_mlv.ext_name);
    set_sized(candidate, blockSize);
    candidate->rename_hook = mlv_rename;
    return 1;
  }
  // Part numbers start at 0, so with a stated total they must stay below it.
  if (fileNum >= fileCount && fileCount != 0) return 0;
  accept(candidate, file_hint_mlv.ext_name)->file_check = mlv_file_check;
  if (candidate->block_size > 16) candidate->data_check = mlv_data_check;
  return 1;
}

void register_mlv(file_stats_entry* stats) { register_header_check(0, "MLVI", 4, header_check_mlv, stats); }

// ---- r3d ----------------------------------------------------------------------------------

int r3d_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  return walk_items(buffer, size, state, 8, [](const unsigned char* p, file_recovery_state* s) {
    const uint32_t record = be32(p);
    if (record < 8 || p[4] != 'R') return int(DC_STOP);
    advance(s, record);
    // The closing record is added to the length, then the walk is switched off, so that later
    // blocks cannot move the expected end.
    if (p[5] == 'E' && p[6] == 'O') {
      s->data_check = nullptr;
      return int(DC_CONTINUE);
    }
    return 0;
  });
}

void r3d_rename(file_recovery_state* state) {
  unsigned char head[512];
  if (!ReadHead(state, head, sizeof head)) return;
  size_t n = 0;
  // The clip name starts at byte 67 and ends at a zero byte or a dot. A character other than a
  // letter, digit or underscore means there is no usable name, and the file keeps the one it has.
  while (67 + n < sizeof head && head[67 + n] != 0 && head[67 + n] != '.') {
    const unsigned char c = head[67 + n];
    if (!std::isalnum(c) && c != '_') return;
    ++n;
  }
  if (n > 0) file_rename(state->target_name, head + 67, int(67 + n), 67, nullptr, 1);
}

int header_check_r3d(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Files marked RED2 are recognized by name only: they get no walk, no size and no rename.
  if (same(buffer + 4, "RED2")) {
    if (!same(buffer + 10, "R2")) return 0;
    accept(candidate, file_hint_r3d.ext_name);
    return 1;
  }
  if (be32(buffer) < 8 || !same(buffer + 10, "R1")) return 0;
  accept(candidate, file_hint_r3d.ext_name)->rename_hook = r3d_rename;
  if (candidate->block_size > 7) {
    candidate->data_check = r3d_data_check;
    candidate->file_check = file_check_size;
  }
  return 1;
}

void register_r3d(file_stats_entry* stats) {
  register_header_check(4, "RED1", 4, header_check_r3d, stats);
  register_header_check(4, "RED2", 4, header_check_r3d, stats);
}

// ---- wtv, ifo, veg --------------------------------------------------------------------------

int header_check_wtv(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state* current,
                     file_recovery_state* candidate) {
  if (le32(buffer + 92) == 0) return 0;
  // Near the start of a wtv file, within its first 12288 bytes, a second header may belong to that
  // file, so header_ignored_adv decides. Further in, the header is accepted as a new file.
  if (module_is(current, &file_hint_wtv) && current->current_size <= 0x3000 &&
      header_ignored_adv(current, candidate) == 0)
    return 0;
  accept(candidate, file_hint_wtv.ext_name);
  // The field counts sectors of 4096 bytes. Widening it before the multiplication keeps large
  // recordings from wrapping at 4 GiB.
  set_sized(candidate, uint64_t(le32(buffer + 92)) * 4096);
  return 1;
}

void register_wtv(file_stats_entry* stats) {
  static const unsigned char kWtv[] = {0xB7, 0xD8, 0x00, 0x20, 0x37, 0x49, 0xDA, 0x11,
                                       0xA6, 0x4E, 0x00, 0x07, 0xE9, 0x5E, 0xAD, 0x8D};
  register_header_check(0, kWtv, sizeof kWtv, header_check_wtv, stats);
}

int header_check_ifo(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  accept(candidate, file_hint_ifo.ext_name);
  // Byte 28 holds the number of the last sector, counted from 0, so one more sector is added: 9
  // means ten sectors, or 20480 bytes.
  set_sized(candidate, uint64_t(be32(buffer + 28)) * 2048 + 2048);
  return 1;
}

void register_ifo(file_stats_entry* stats) {
  register_header_check(0, "DVDVIDEO-VMG", 12, header_check_ifo, stats);
  register_header_check(0, "DVDVIDEO-VTS", 12, header_check_ifo, stats);
}

int header_check_veg(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The size field ends at byte 20, so a file that states less than that contradicts itself.
  if (le32(buffer + 16) < 20) return 0;
  accept(candidate, file_hint_veg.ext_name);
  set_sized(candidate, le32(buffer + 16));
  return 1;
}

void register_veg(file_stats_entry* stats) { register_header_check(0, "riff.", 5, header_check_veg, stats); }

// ---- mpg ----------------------------------------------------------------------------------

bool Mpeg1Pack(const unsigned char* p) {
  // Tests the fixed bits of an MPEG-1 pack header: the 0010 prefix and the marker bits set between
  // the parts of the clock and the rate. The 01 prefix of MPEG-2 differs, so a header cannot pass
  // both tests.
  return (p[4] & 0xF1) == 0x21 && (p[6] & 0x01) && (p[8] & 0x01) && (p[9] & 0x80) && (p[11] & 0x01);
}
bool Mpeg2Pack(const unsigned char* p) {
  return (p[4] & 0xC4) == 0x44 && (p[6] & 0x04) && (p[8] & 0x04) && (p[9] & 0x01) && (p[12] & 0x03) == 0x03;
}

int mpg_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // The 14 bytes are what mpg_packet_length needs at most; its last look is at byte 13 of an
  // MPEG-2 pack header.
  return walk_items(buffer, size, state, 14, [](const unsigned char* p, file_recovery_state* s) {
    const unsigned int length = mpg_packet_length(p);
    if (length == 0) return int(DC_STOP);
    advance(s, length);
    return 0;
  });
}

int header_check_mpg(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                     const file_recovery_state* current, file_recovery_state* candidate) {
  const unsigned char* p = buffer;
  bool guard = true;
  switch (buffer[3]) {
    case 0xB3:
      // Width and height are 12-bit numbers that share byte 5, and neither may be 0. The lines
      // below require aspect and frame rate codes from 1 to 14, a non-zero bit rate and the marker
      // bit after it.
      if (!((buffer[4] != 0 || (buffer[5] >> 4) != 0) && ((buffer[5] & 0x0F) != 0 || buffer[6] != 0))) return 0;
      if (buffer[7] < 16 || buffer[7] > 239 || (buffer[7] & 0x0F) == 0 || (buffer[7] & 0x0F) == 15) return 0;
      if (!(buffer[8] != 0 || buffer[9] != 0 || buffer[10] > 63) || !(buffer[10] & 0x20)) return 0;
      break;
    case 0xB5:
      if (buffer[4] < 0x89 || buffer[4] > 0x8F || buffer[5] < 0x10 || buffer[5] > 0xEF) return 0;
      break;
    case 0xBB:
      if (!(buffer[6] & 0x80) || !(buffer[8] & 0x01) || buffer[11] != 0xFF) return 0;
      break;
    default:
      break;
  }
  // Packets are followed from the start, and each one that begins below this limit must be
  // recognized. Starting below 498 leaves the 14 bytes a packet header may need within the first
  // 512.
  const unsigned int limit = std::min(buffer_size, 498u);
  for (unsigned int at = 0; at < limit;) {
    const unsigned int length = mpg_packet_length(buffer + at);
    if (length == 0) return 0;
    at += length;
  }
  if (buffer[3] == 0xBA) {
    if (!Mpeg1Pack(p) && !Mpeg2Pack(p)) return 0;
    // A pack whose clock reads zero, with just the marker bits set, marks the beginning of a
    // recording. It may start a new file even inside another mpg file, so the guard is lifted for
    // it.
    const bool zeroClock1 = p[5] == 0 && p[7] == 0 && p[6] == 1 && p[8] == 1;
    const bool zeroClock2 = p[4] == 0x44 && p[5] == 0 && p[7] == 0 && p[6] == 4 && p[8] >= 4 && p[8] <= 7;
    guard = !(zeroClock1 || zeroClock2);
  }
  if (guard && Guarded(current, candidate, &file_hint_mpg)) return 0;
  accept(candidate, file_hint_mpg.ext_name);
  if (candidate->block_size > 13) {
    candidate->data_check = mpg_data_check;
    candidate->file_check = file_check_size;
  }
  return 1;
}

void register_mpg(file_stats_entry* stats) {
  register_header_check(0, "\x00\x00\x01\xB3", 4, header_check_mpg, stats);
  register_header_check(0, "\x00\x00\x01\xB5", 4, header_check_mpg, stats);
  register_header_check(0, "\x00\x00\x01\xBA", 4, header_check_mpg, stats);
  register_header_check(0, "\x00\x00\x01\xBB", 4, header_check_mpg, stats);
}

// ---- dv -----------------------------------------------------------------------------------

bool DvFrame(const unsigned char* p) {
  return p[0] == 0x1F && p[1] == 0x07 && p[2] == 0x00 && p[5] == 0x78 && p[6] == 0x78 && p[7] == 0x78;
}

// The frame size is a template argument because the data check is installed as a plain function
// pointer, which leaves the callback no other way to learn it.
template <uint32_t Frame>
int dv_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  return walk_items(buffer, size, state, 8, [](const unsigned char* p, file_recovery_state* s) {
    if (!DvFrame(p)) return int(DC_STOP);
    advance(s, Frame);
    return 0;
  });
}

// Verifies the last two whole frames and drops a partial one. With frames of 120000 bytes and a
// carved size of 1000000, checking starts at 720000 and the file ends at 960000.
template <uint32_t Frame>
void dv_file_check(file_recovery_state* state) {
  unsigned char first[2];
  if (!read_at(state->output_stream, 0, first, 2)) {
    state->current_size = 0;
    return;
  }
  uint64_t offset = state->current_size / Frame * Frame;
  offset = offset >= 2 * uint64_t(Frame) ? offset - 2 * uint64_t(Frame) : 0;
  if (state->current_size < 3 * uint64_t(Frame)) offset = 0;
  std::vector<unsigned char> frame(Frame);
  while (offset + Frame <= state->current_size && read_at(state->output_stream, offset, frame.data(), Frame)) {
    // A frame consists of 80-byte blocks, and the low four bits of each block's second byte must
    // equal those at the start of the file. The first mismatch cuts the file before that frame,
    // since foreign data has replaced part of it.
    for (uint32_t block = 0; block < Frame; block += 80)
      if ((frame[block + 1] & 0x0F) != (first[1] & 0x0F)) {
        state->current_size = offset;
        return;
      }
    offset += Frame;
  }
  state->current_size = offset;
}

int header_check_dv(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state* current,
                    file_recovery_state* candidate) {
  if (!DvFrame(buffer) || Guarded(current, candidate, &file_hint_dv)) return 0;
  accept(candidate, file_hint_dv.ext_name);
  // The top bit of byte 3 separates the two systems: set means frames of 144000 bytes, clear means
  // 120000.
  const bool pal = buffer[3] & 0x80;
  candidate->file_check = pal ? dv_file_check<144000> : dv_file_check<120000>;
  if (candidate->block_size > 7) candidate->data_check = pal ? dv_data_check<144000> : dv_data_check<120000>;
  return 1;
}

void register_dv(file_stats_entry* stats) { register_header_check(0, "\x1F\x07\x00", 3, header_check_dv, stats); }

}  // namespace

// ---- Walks other code and tests reach --------------------------------------------------------

unsigned int ebml_read_number(const unsigned char* p, unsigned int available, uint64_t* value) {
  // A first byte of 0 would announce more than 8 bytes, and counting leading zeros of 0 is
  // undefined, so it is refused. Failure returns 0 and leaves *value untouched.
  if (available == 0 || p[0] == 0) return 0;
  const unsigned int length = unsigned(__builtin_clz(uint32_t(p[0]) << 24)) + 1;
  if (length > available) return 0;
  // The number of leading zero bits gives the field's length, and the marker bit is masked off. 40
  // 02 has one leading zero, so it is two bytes long and reads as 2.
  uint64_t v = p[0] & (0xFFu >> length);
  for (unsigned int i = 1; i < length; ++i) v = v << 8 | p[i];
  *value = v;
  return length;
}

unsigned int mpg_packet_length(const unsigned char* p) {
  // Returns the length of the packet or header at p, start code included, and 0 for anything
  // unknown, which callers treat as the end of the stream. Up to 14 bytes at p must be readable.
  if (p[0] != 0 || p[1] != 0 || p[2] != 1) return 0;
  const unsigned char t = p[3];
  if (t == 0xB3) return (p[10] & 0x20) == 0 ? 0 : (p[11] & 0x03) ? 76 : 12;
  if (t == 0xB5) {
    const unsigned char b = p[4];
    if ((b & 0xF0) == 0x10 && (p[7] & 0x01)) return 10;
    if ((b & 0xF1) == 0x21) return (p[9] & 0x02) ? 12 : 0;
    if ((b & 0xF1) == 0x20 && (p[6] & 0x02)) return 9;
    if ((b & 0xF0) == 0x40) return (p[8] & 0x40) ? 11 : 9;
    return 0;
  }
  if (t == 0xB8) return (p[5] & 0x40) ? 8 : 0;
  if (t == 0xB9) return 4;
  if (t == 0xBA) {
    // An MPEG-2 pack header is 14 bytes plus the stuffing counted in the low three bits of byte
    // 13; the MPEG-1 form is always 12.
    if (Mpeg2Pack(p)) return 14 + (p[13] & 7);
    if (Mpeg1Pack(p)) return 12;
    return 0;
  }
  // These packets store the length of what follows their first 6 bytes, so 07 EC gives 2028 + 6 =
  // 2034.
  if (t == 0xBB || (t >= 0xBD && t <= 0xEF)) return be16(p + 4) + 6u;
  return 0;
}

int mxf_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // The 25 bytes cover the longest item header: a 16-byte key, the first length byte and up to 8
  // more.
  return walk_items(buffer, size, state, 25, [](const unsigned char* p, file_recovery_state* s) {
    if (!same(p, "\x06\x0E\x2B\x34")) return int(DC_STOP);
    // Key, BER length (short form, or 0x80 + n then n bytes), value.
    uint64_t length = p[16];
    unsigned int lengthBytes = 1;
    // A first byte of 0x83 followed by 00 10 00 makes four length bytes and a value of 4096. 0x80,
    // which states no length, and counts above 8 bytes end the walk.
    if (length > 0x80 && length <= 0x88) {
      lengthBytes += unsigned(length - 0x80);
      length = 0;
      for (unsigned int i = 1; i < lengthBytes; ++i) length = length << 8 | p[16 + i];
    } else if (length == 0x80 || length > 0x88) {
      return int(DC_STOP);
    }
    // Header and value are added in separate steps, since a length near the 64-bit limit would
    // wrap if the two were summed first.
    advance(s, 16 + lengthBytes);
    advance(s, length);
    return 0;
  });
}

int flv_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  return walk_items(buffer, size, state, 15, [size](const unsigned char* p, file_recovery_state* s) {
    const uint32_t previous = be32(p);
    // The 4 bytes before a tag repeat the size of the previous one: its data plus an 11-byte tag
    // header, so 111 after a tag with 100 bytes of data. Near the start of the file a 0 is allowed
    // as well, because no tag precedes the first.
    if (previous != g_flvLastDataSize + 11 && !(s->expected_size < size / 2 && previous == 0)) return int(DC_ERROR);
    const uint32_t dataSize = be24(p + 5);
    // What follows does not look like a tag. The 4 size bytes still belong to the last tag, so
    // they are counted before the walk stops.
    if (p[4] > 0x3F || dataSize == 0 || p[12] != 0 || p[13] != 0 || p[14] != 0) {
      advance(s, 4);
      return int(DC_STOP);
    }
    g_flvLastDataSize = dataSize;
    // 4 bytes of previous size and 11 of tag header come before the data: a tag with 100 bytes of
    // data moves the walk by 115.
    advance(s, uint64_t(dataSize) + 15);
    return 0;
  });
}

int mov_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // An atom with an 8-byte size needs 16 bytes; a first look needs 8.
  const uint64_t half = size / 2;
  for (;;) {
    // Walks as many atoms as the buffer shows. The buffer's middle corresponds to file offset
    // current_size, so with a 1024-byte buffer, current_size 4096 and an atom at 4200, its header
    // is at index 4200 + 512 - 4096 = 616. A position before the buffer would make that difference
    // wrap, so it is left alone.
    if (state->expected_size + half < state->current_size) return DC_CONTINUE;
    const uint64_t at = state->expected_size + half - state->current_size;
    // A header cut off by the end of the buffer is left for a later call.
    if (at + 8 > size) return DC_CONTINUE;
    const unsigned char* p = buffer + at;
    uint64_t atom = be32(p);
    if (atom == 1) {
      if (at + 16 > size) return DC_CONTINUE;
      atom = be64(p + 8);
      if (atom <= 15) return DC_STOP;
    } else if (atom < 8) {
      return DC_STOP;
    }
    // A type of four zero bytes ends the file quietly, while other unknown types are also logged.
    if (std::memcmp(p + 4, "\0\0\0\0", 4) == 0) return DC_STOP;
    if (!KnownAtom(p + 4)) {
      log_redirect(64, "file_mov: unknown atom 0x%02x%02x%02x%02x at %llu\n", p[4], p[5], p[6], p[7],
                   static_cast<unsigned long long>(state->expected_size));
      return DC_STOP;
    }
    advance(state, atom);
    // The sum has reached its upper limit. Another round would add half to it and wrap, so the
    // loop is left here.
    if (state->expected_size == UINT64_MAX) return DC_CONTINUE;
  }
}

int data_check_avi_stream(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // Frame chunks carry db as the last two letters of their identifier; the first chunk without
  // them ends the file. Unlike RiffChunks, this walk adds no padding after odd lengths.
  return walk_items(buffer, size, state, 8, [](const unsigned char* p, file_recovery_state* s) {
    if (p[2] != 'd' || p[3] != 'b') return int(DC_STOP);
    advance(s, uint64_t(le32(p + 4)) + 8);
    return 0;
  });
}

// Forgets the last tag, for callers that start an unrelated FLV stream and must not have its first
// size field compared with an old one.
void flv_reset() { g_flvLastDataSize = 0; }

namespace {

// Each row pairs a hint with the function that registers its signatures. The two must name the
// same format, since the checks compare the current file's module with the hint.
const carving_module kModules[] = {
    {&file_hint_bdm, register_bdm},   {&file_hint_mpl, register_mpl},   {&file_hint_cpi, register_cpi},
    {&file_hint_bim, register_bim},   {&file_hint_fcp, register_fcp},   {&file_hint_ari, register_ari},
    {&file_hint_tivo, register_tivo}, {&file_hint_wee, register_wee},   {&file_hint_mxf, register_mxf},
    {&file_hint_flv, register_flv},   {&file_hint_dad, register_dad},   {&file_hint_axp, register_axp},
    {&file_hint_m2ts, register_m2ts}, {&file_hint_swf, register_swf},   {&file_hint_bvr, register_bvr},
    {&file_hint_mov, register_mov},   {&file_hint_mkv, register_mkv},   {&file_hint_asf, register_asf},
    {&file_hint_mlv, register_mlv},   {&file_hint_r3d, register_r3d},   {&file_hint_wtv, register_wtv},
    {&file_hint_mpg, register_mpg},   {&file_hint_ifo, register_ifo},   {&file_hint_riff, register_riff},
    {&file_hint_dv, register_dv},     {&file_hint_veg, register_veg},
};

}  // namespace

const carving_family kCarvingFamilyVideo = {"video", kModules, std::size(kModules)};

}  // namespace tovrel
