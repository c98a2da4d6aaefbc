// Carving modules: CAD, 3D, code, fonts, ROMs and games. One row per module built: {&file_hint_<name>, register_<name>}.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/carving/CarvingBytes.h"
#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"

namespace tovrel {

using namespace std::string_view_literals;

namespace {

// The signature match is the whole test here: the header bytes go unread and the length comes from
// the template argument, so a row is right only for formats whose files all share one size. With
// Size 1856 a hit claims exactly 1856 bytes.
template <const file_hint* Hint, uint64_t Size>
int header_check_fixed(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                       file_recovery_state* candidate) {
  return accept_sized(candidate, Hint->ext_name, Size);
}

// Taking unsigned bytes matters: isprint is undefined for negative values other than EOF, which
// plain char could produce for bytes above 0x7F. A count of zero or less yields true.
bool Printable(const unsigned char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isprint(p[i])) return false;
  return true;
}

// ---- Footer file checks ----------------------------------------------------------------------

void file_check_ugc(file_recovery_state* state) { file_search_footer(state, "#END_OF_UGC", 11, 1); }

void file_check_pzf(file_recovery_state* state) {
  // Fifteen 0xFF bytes and then 01 40. The long run makes a chance match inside the data unlikely,
  // and the trailing pair fixes where the run ends.
  static const unsigned char kFooter[17] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x40};
  file_search_footer(state, kFooter, sizeof kFooter, 0);
}

void file_check_mfa(file_recovery_state* state) { file_search_footer(state, "!DNE!", 5, 132); }

void file_check_vfb(file_recovery_state* state) {
  // This pattern contains zero bytes, so its length has to come from sizeof; a string length
  // function would stop at the first byte.
  static const unsigned char kFooter[9] = {0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
  file_search_footer(state, kFooter, sizeof kFooter, 0);
}

void file_check_dxf(file_recovery_state* state) {
  // The leading newline is part of the pattern, so EOF matches at the start of a line and not in
  // the middle of one; the length 4 counts it.
  file_search_footer(state, "\nEOF", 4, 0);
  file_allow_nl(state, 3);
}

// Shared header check for formats whose end is marked by a footer: no size is known at this point,
// so the job of finding the end is left to Check. PrintableAt is the offset of four extra bytes
// that must be printable, and its default 0 means no such test, so offset 0 itself can't be
// tested. For the DRAWING row it is 14, the signature's length, so bytes 14 to 17 right after it
// are examined.
template <const file_hint* Hint, file_check_t Check, int PrintableAt = 0>
int header_check_footer(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                        file_recovery_state* candidate) {
  if (PrintableAt != 0 && !Printable(b + PrintableAt, 4)) return 0;
  accept_as(candidate, Hint->ext_name);
  candidate->file_check = Check;
  return 1;
}

// ---- CAD, 3D and cutting ---------------------------------------------------------------------

int header_check_cdt(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  static const char* const kExt[] = {"cdl", "cdd", "cdt"};
  // The subtraction is unsigned, so a single bound covers both sides: 0xEE gives 0 and cdl, 0xEF
  // gives cdd, 0xF0 gives cdt, while a byte below 0xEE wraps to a huge index and falls back to cdt
  // like one above 0xF0.
  const unsigned int i = unsigned(b[0]) - 0xEE;
  return accept_as(candidate, i < 3 ? kExt[i] : "cdt");
}

int header_check_mk5(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // A second fixed value backs up the four-byte signature, which is mostly 0xFF and would be weak
  // alone. In file order these bytes are 00 40 1C 46.
  return le32(b + 28) == 0x461C4000 ? accept_as(candidate, "mk5") : 0;
}

int header_check_dst(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The registered signature is the ST label at offset 19; checking the labels at 0 and 30 as well
  // ties the match to the fixed layout of the text header.
  if (std::memcmp(b, "LA:", 3) != 0 || std::memcmp(b + 30, "\rCO:", 4) != 0) return 0;
  // The ST label fills bytes 19 to 22, so its number starts at 23, possibly after padding.
  unsigned int at = 23;
  while (at < 64 && std::isspace(b[at])) ++at;
  if (b[at] == 0) return 0;
  uint64_t count = 0;
  // Digits are read up to offset 64 at most. A count of 1200 gives 1200 * 3 + 512 = 4112 bytes:
  // three per stitch after a 512-byte header.
  for (; at < 64 && std::isdigit(b[at]); ++at) count = count * 10 + (b[at] - '0');
  return accept_sized(candidate, "dst", count * 3 + 512);
}

// FORM is a generic IFF container signature, so the type at offset 8 decides whether the hit is
// one of ours and which extension it gets. Just three letters are compared, which leaves the
// fourth free to vary.
int header_check_lxo(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  const uint32_t length = be32(b + 4);
  // The length counts what follows the first eight bytes, so below 3 there is no room for the type
  // letters compared next. A length of 100 means a file of 108 bytes, and the sum is done in 64
  // bits so a length near 4 GiB can't wrap.
  if (length < 3) return 0;
  const char* ext = std::memcmp(b + 8, "LWO", 3) == 0 ? "lwo" : std::memcmp(b + 8, "LXO", 3) == 0 ? "lxo" : nullptr;
  return ext != nullptr ? accept_sized(candidate, ext, uint64_t(length) + 8) : 0;
}

// Serves two signatures of different length. Byte 10 is the F of File in one and the T of Tool in
// the other, and this tells where the version text sits: at 16 directly after the first signature,
// or at 21 behind a V in the second.
int header_check_amd(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  if (b[10] == 'F') return accept_as(candidate, std::memcmp(b + 16, "1.19", 4) == 0 ? "atd" : "amd");
  return accept_as(candidate, b[20] == 'V' && std::memcmp(b + 21, "1.08", 4) == 0 ? "att" : "amt");
}

// The signatures match at offset 8, so the outer FOR4 tag at offset 0 still has to be checked
// here.
int header_check_mb(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                    file_recovery_state* candidate) {
  if (std::memcmp(b, "FOR4", 4) != 0) return 0;
  // In this variant the length field is not used, so the candidate gets a minimum size but no
  // computed one.
  if (b[9] == 'P') {  // "MPLEFOR4"
    accept_as(candidate, "mp");
    candidate->min_size = 16;
    return 1;
  }
  // The chunk must at least hold the eight signature bytes at offset 8; the total then adds the
  // eight bytes of tag and length, so a length of 1000 gives 1008.
  if (be32(b + 4) < 8) return 0;
  accept_sized(candidate, "mb", uint64_t(be32(b + 4)) + 8);
  candidate->min_size = 16;
  return 1;
}

// Finds the real end by walking the records in the recovered output. Each has a 28-byte head with
// its payload length, little-endian, at offset 20; a record at 25 with 100 payload bytes puts the
// next one at 153. The offset grows by at least 28 each turn, so the walk ends even on zero
// lengths.
void file_check_che(file_recovery_state* state) {
  unsigned char record[28];
  uint64_t at = 25, end = 0;
  while (at + 28 <= state->current_size && my_fseek(state->output_stream, int64_t(at), SEEK_SET) == 0 &&
         std::fread(record, 1, 28, state->output_stream) == 28) {
    const uint64_t next = at + 28 + le32(record + 20);
    // A record reaching past the recovered data is not counted, so end stays at the last complete
    // record.
    if (next > state->current_size) break;
    // Set before the ConnectionInfo test so that this closing record is kept in the file.
    end = next;
    if (std::memcmp(record, "ConnectionInfo", 14) == 0) break;
    at = next;
  }
  // If not even the first record was complete, end is still 0 and the file size becomes 0.
  state->current_size = end;
}

int header_check_che(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  accept_as(candidate, "che");
  // 25 is the offset where file_check_che starts reading records.
  candidate->min_size = 25;
  candidate->file_check = file_check_che;
  return 1;
}

int header_check_studio(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                        file_recovery_state* candidate) {
  // The stored length excludes 77 bytes of the file, so 1000 gives 1077. The cast comes before the
  // addition to keep it from wrapping at 32 bits.
  accept_sized(candidate, "studio", uint64_t(le32(b + 14)) + 77);
  candidate->min_size = 65;
  return 1;
}

int header_check_zpr(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  return std::memcmp(b + 76, "RPZ", 3) == 0 ? accept_as(candidate, "zpr") : 0;
}

int header_check_mcd(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  return b[0] == 0 && b[1] == 0 ? accept_as(candidate, "mcd") : 0;
}

// Accepts binary STL files whose 80-byte header happens to begin with the word that also opens
// text STL. Text files normally hold no zero byte in their first 80 bytes and drop out at the
// first test.
int header_check_stl(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  const void* nul = std::memchr(b, 0, 80);
  if (nul == nullptr) return 0;
  const int at = int(static_cast<const unsigned char*>(nul) - b);
  if (at > 64) return 0;
  // Past the terminator the header must be padded with spaces up to offset 80, where the
  // little-endian triangle count starts. Each triangle takes 50 bytes, so 12 of them give 12 * 50
  // + 84 = 684.
  for (int i = at + 1; i < 80; ++i)
    if (b[i] != ' ') return 0;
  return accept_sized(candidate, "stl", uint64_t(le32(b + 80)) * 50 + 84);
}

// Walks the chain of blocks while data arrives. expected_size holds the file offset of the next
// block head and survives between calls, so a block larger than the buffer is simply stepped over
// until its successor comes into view.
int data_check_blend(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // The layout rides in the state's flags: bit 0 eight-byte pointers, bit 1 big-endian.
  const unsigned int header = (state->flags & 1) ? 24 : 20;
  for (;;) {
    const int64_t i = window_index(state, size, state->expected_size, header);
    // A negative index means the next block head is not fully inside this buffer; more data is
    // needed before going on.
    if (i < 0) return DC_CONTINUE;
    const unsigned char* block = buffer + i;
    if (std::memcmp(block, "ENDB", 4) == 0) {
      // The end block counts as a bare head and its length field is not read, so the file ends
      // right behind it.
      state->expected_size += header;
      return DC_STOP;
    }
    const uint32_t length = (state->flags & 2) ? be32(block + 4) : le32(block + 4);
    // Each step adds at least the head size, so a zero length can't stall the loop. With 24-byte
    // heads, a first block at 12 holding 100 bytes puts the next at 136.
    state->expected_size += uint64_t(length) + header;
  }
}

int header_check_blend(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                       file_recovery_state* candidate) {
  if (b[7] != '_' && b[7] != '-') return 0;
  accept_as(candidate, "blend");
  // A block head takes 20 bytes or more. With smaller device blocks the walk is not set up, and
  // the file is accepted without a known size.
  if (candidate->block_size > 19) {
    // A dash marks eight-byte pointers and an underscore four-byte ones; v marks little-endian. So
    // "-v" gives 1 and "_V" gives 2, and any byte other than v counts as big-endian.
    // data_check_blend depends on these two bits.
    candidate->flags = (b[7] == '-' ? 1u : 0u) | (b[8] == 'v' ? 0u : 2u);
    // The first block follows the 12-byte file header: seven name letters, the pointer mark, the
    // byte order mark and three version digits.
    candidate->expected_size = 12;
    candidate->data_check = data_check_blend;
    candidate->file_check = file_check_size;
  }
  return 1;
}

int header_check_3dm(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Starts right after the 24-byte signature. The version number is padded on the left with
  // spaces, so the first other byte must be a digit; the bound of 256 keeps a long run of spaces
  // from leading the scan further.
  unsigned int at = 24;
  while (at < 256 && b[at] == ' ') ++at;
  return std::isdigit(b[at]) ? accept_as(candidate, "3dm") : 0;
}

int header_check_z2d(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Together with the signature at 40 these pairs sit eight bytes apart, which makes up for a
  // signature of just two bytes.
  if (b[48] != 0xC3 || b[49] != 0x40 || b[56] != 0xBF || b[57] != 0x40 || b[64] != 0xBF || b[65] != 0x40 ||
      b[72] != 0xB7 || b[73] != 0x40)
    return 0;
  return accept_as(candidate, "z2d");
}

// The buffer's second half holds the newly read data and the first half what came before, and
// current_size does not yet include the new half.
int data_check_dxf(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // Starting three bytes before the middle catches a marker split across the two halves; one
  // starting any earlier would lie wholly in data already searched.
  for (unsigned int i = size / 2 - 3; i + 4 <= size; ++i)
    if (buffer[i] == '\n' && std::memcmp(buffer + i + 1, "EOF", 3) == 0) {
      // Gives the offset just past the F. With a size of 1024, a match at 512 adds 4 bytes, and
      // one at 509, begun in the old half, adds 1.
      state->expected_size = state->current_size + (i + 4) - size / 2;
      return DC_STOP;
    }
  // No marker yet, so the expected end moves forward with the data.
  state->expected_size = state->current_size + size / 2;
  return DC_CONTINUE;
}

int header_check_dxf(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  accept_as(candidate, "dxf");
  candidate->file_check = file_check_dxf;
  // data_check_dxf starts at size / 2 - 3, which would wrap below zero for blocks smaller than
  // three bytes. Without it the end is still looked for by file_check_dxf.
  if (candidate->block_size > 2) candidate->data_check = data_check_dxf;
  return 1;
}

// ---- Code, fonts, ROMs and games ---------------------------------------------------------------

int header_check_xpt(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The total size is stored big-endian at offset 20; a value below the 65-byte minimum rejects
  // the hit.
  if (be32(b + 20) < 65) return 0;
  accept_sized(candidate, "xpt", be32(b + 20));
  candidate->min_size = 65;
  return 1;
}

int header_check_dex(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The four signature bytes must be followed by a three-digit version and a zero byte.
  if (!std::isdigit(b[4]) || !std::isdigit(b[5]) || !std::isdigit(b[6]) || b[7] != 0) return 0;
  const uint32_t header = le32(b + 36), size = le32(b + 32);
  // The header size field itself ends at byte 40, so a smaller header could not contain it, and a
  // header as large as the whole file would leave no content. For example, header 112 with size
  // 4096 passes.
  if (header <= 39 || header >= size) return 0;
  return accept_sized(candidate, "dex", size);
}

int header_check_fds(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Byte 4 counts units of 65500 bytes behind a 16-byte header: 2 gives 131016. A count of 0 gives
  // 16, which still meets the minimum size.
  accept_sized(candidate, "fds", uint64_t(b[4]) * 65500 + 16);
  candidate->min_size = 16;
  return 1;
}

int header_check_nes(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Two counts with different units: 2 in byte 4 and 1 in byte 5 give 32768 + 8192 + 16 = 40976
  // bytes.
  accept_sized(candidate, "nes", uint64_t(b[4]) * 16384 + uint64_t(b[5]) * 8192 + 16);
  candidate->min_size = 16;
  return 1;
}

void rename_d2s(file_recovery_state* state) {
  unsigned char head[512];
  const size_t got = read_saved_head(state, head, sizeof head);
  // The name starts at offset 20, so the head must reach beyond it; a shorter file keeps its name.
  if (got > 20) file_rename(state->target_name, head, int(got), 20, nullptr, 1);
}

int header_check_d2s(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The stored size must at least reach offset 20, where rename_d2s looks for the name.
  if (le32(b + 8) < 20) return 0;
  accept_sized(candidate, "d2s", le32(b + 8));
  candidate->rename_hook = rename_d2s;
  return 1;
}

// The header does not state a total size, so this check derives a lower bound. Byte 4 selects the
// 32-bit or 64-bit layout and byte 5 the byte order, and each later field depends on both being
// taken into account.
int header_check_elf(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  const bool big = b[5] == 2;
  if (b[5] != 1 && !big) return 0;
  auto u32 = [big](const unsigned char* p) { return big ? be32(p) : le32(p); };
  auto u64 = [big](const unsigned char* p) { return big ? be64(p) : le64(p); };
  // The version field must be 1 in the byte order just chosen, which also confirms that byte 5 was
  // plausible.
  if (u32(b + 20) != 1) return 0;
  accept_as(candidate, "elf");
  // The file must reach at least the start of whichever header table lies further on. With the
  // program headers at 64 and the section headers at 14000, the minimum is 14000. The two layouts
  // store these offsets in different places and widths.
  candidate->min_size = b[4] == 1 ? std::max(u32(b + 28), u32(b + 32)) : std::max(u64(b + 32), u64(b + 40));
  return 1;
}

int header_check_class(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                       file_recovery_state* candidate) {
  const unsigned int major = be16(b + 6);
  // Universal Mach-O binaries start with the same four bytes, but there bytes 4 to 7 hold a small
  // architecture count, which falls below 45. The constant pool count must not be zero; for a test
  // against zero the byte order is irrelevant.
  if (major < 45 || major > 100 || le16(b + 8) == 0) return 0;
  return accept_as(candidate, "class");
}

// The signature is mostly zeros, so the table directory's redundant search fields are recomputed
// from the table count and compared before the hit is accepted.
int header_check_ttf(const unsigned char* b, unsigned int size, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  const unsigned int n = be16(b + 4);
  unsigned int e = 0;
  while ((2u << e) <= n) ++e;
  // For 12 tables e is 3, so the fields must read 128, 3 and 192 - 128 = 64. Zero tables fail
  // here, since 0 can't equal 16 plus something.
  if (be16(b + 8) != e || be16(b + 6) != 16u << e || n * 16 != be16(b + 6) + unsigned(be16(b + 10))) return 0;
  accept_as(candidate, "ttf");
  // If the directory runs past the buffer, its records can't all be read, so the font is accepted
  // without a size.
  if (uint64_t(size) < uint64_t(n) * 16 + 12) return 1;
  uint64_t end = 0;
  for (unsigned int k = 0; k < n; ++k) {
    const unsigned char* record = b + 12 + 16 * k;
    // Tables need not be stored in directory order, so the file's end is the largest offset plus
    // length over all records. The sum is made in 64 bits so that large offsets don't wrap.
    end = std::max(end, uint64_t(be32(record + 8)) + be32(record + 12));
  }
  // Tables are padded to four bytes and so is the file: the end rounds up to four.
  return accept_sized(candidate, "ttf", (end + 3) & ~uint64_t(3));
}

void rename_nds(file_recovery_state* state) {
  unsigned char head[12];
  // The new name comes from the first 12 bytes, so nothing is renamed unless all 12 could be read.
  if (read_saved_head(state, head, sizeof head) == sizeof head)
    file_rename(state->target_name, head, sizeof head, 0, "nds", 0);
}

int header_check_nds(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  if (std::memcmp(b + 12, "NTRJ", 4) == 0) return 0;
  accept_as(candidate, "nds");
  candidate->min_size = 384;
  candidate->rename_hook = rename_nds;
  return 1;
}

int header_check_gm6(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The signatures already fix this number to one of eleven values, so the default case stands for
  // those from 430 to 530.
  switch (le32(b + 4)) {
    case 810: return accept_as(candidate, "gm81");
    case 800: case 702: case 701: case 620: return accept_as(candidate, "gmk");
    case 600: return accept_as(candidate, "gm6");
    default: return accept_as(candidate, "gmd");
  }
}

int header_check_woff(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                      file_recovery_state* candidate) {
  const uint64_t length = be32(b + 8), meta = be32(b + 24), priv = be32(b + 36);
  // The header takes 44 bytes, so the file must be at least that long, and the optional metadata
  // and private blocks can't start inside it. Offset 0 means the block is absent.
  if (length <= 43 || (meta != 0 && meta < 44) || (priv != 0 && priv < 44)) return 0;
  // Both blocks must end within the file: length 5000 with metadata at 4500 and 600 bytes long
  // would end at 5100 and is rejected. The 64-bit operands keep these sums from wrapping.
  if (length < meta + be32(b + 28) || length < priv + be32(b + 40) || le16(b + 14) != 0) return 0;
  return accept_sized(candidate, "woff", length);
}

void rename_wld(file_recovery_state* state) {
  unsigned char head[4096];
  const size_t got = read_saved_head(state, head, sizeof head);
  // The field at 26 takes four bytes, so 30 bytes are needed to read it.
  if (got < 30) return;
  const uint32_t at = le32(head + 26);
  // The first test must come first, as it makes reading head[at] valid and keeps at small enough
  // for the sum. That byte is the name's length, and the whole name has to lie in the bytes read.
  if (at >= got || at + 1 + size_t(head[at]) > got) return;
  // Passes the end and the start of the name: with at 100 and a length byte of 5 these are 106 and
  // 101.
  file_rename(state->target_name, head, int(at + 1 + head[at]), int(at + 1), nullptr, 1);
}

int header_check_wld(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The signature covers bytes 1 to 10, and the byte after it gives the kind of file. Of the three
  // kinds, just 2 gets the rename hook.
  switch (b[11]) {
    case 1: return accept_as(candidate, "map");
    case 2:
      accept_as(candidate, "wld");
      candidate->rename_hook = rename_wld;
      return 1;
    case 3: return accept_as(candidate, "plr");
    default: return 0;
  }
}

int header_check_prc(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  if (le32(b + 68) != 0) return 0;
  accept_as(candidate, "prc");
  candidate->file_time = be32(b + 38);
  return 1;
}

int header_check_pyc(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Behind the four magic bytes and the four-byte timestamp a marshalled code object must begin,
  // marked by the letter c and followed here by three zero bytes.
  if (b[8] != 'c' || b[9] != 0 || b[10] != 0 || b[11] != 0) return 0;
  accept_as(candidate, "pyc");
  candidate->file_time = le32(b + 4);
  return 1;
}

// Rows give the offset of the signature, its bytes and the check to run on a match. The array
// names matter: ROWS builds them by putting k before the module name.
const signature_row kCdt[] = {{12, "CONCEPT"sv, header_check_cdt}};
const signature_row kMk5[] = {{0, "\x36\xFF\xFF\xFF"sv, header_check_mk5}};
// The sv suffix keeps the full literal length. As a plain C string this signature would end at the
// first zero byte, and so would many of those below.
const signature_row kSkp[] = {
    {0, "\xFF\xFE\xFF\x0ES\0k\0e\0t\0c\0h\0U\0p\0 \0M\0o\0d\0e\0l\0"sv, header_check_plain<&file_hint_skp>}};
const signature_row kDst[] = {{19, "\x0DST:"sv, header_check_dst}};
const signature_row kC4d[] = {{0, "QC4DC4D6"sv, header_check_plain<&file_hint_c4d>}};
const signature_row kLxo[] = {{0, "FORM"sv, header_check_lxo}};
const signature_row kCatdrawing[] = {{0, "V5_CFV2\x00\x00"sv, header_check_plain<&file_hint_catdrawing>}};
const signature_row kPlt[] = {
    {2, "Gerber Scientific Products GRAPHIX ADVANTAGE"sv, header_check_plain<&file_hint_plt>}};
const signature_row kAmd[] = {{0, "Licom-APS File V"sv, header_check_amd}, {0, "Licom-APS Tool File "sv, header_check_amd}};
const signature_row kMb[] = {
    {8, "MayaFOR4"sv, header_check_mb}, {8, "MAYAFOR4"sv, header_check_mb}, {8, "MPLEFOR4"sv, header_check_mb}};
const signature_row kChe[] = {{0, "Compucon EOS Design File"sv, header_check_che}};
const signature_row kPrt[] = {{0, "#UGC:2 PART "sv, header_check_footer<&file_hint_prt, file_check_ugc>}};
const signature_row kStudio[] = {{0, "silhouette04;"sv, header_check_studio}};
const signature_row kDrw[] = {{0, "#UGC:2 DRAWING"sv, header_check_footer<&file_hint_drw, file_check_ugc, 14>}};
const signature_row kFrm[] = {{0, "#UGC:2 DWGFORM"sv, header_check_footer<&file_hint_frm, file_check_ugc, 14>}};
const signature_row kZcode[] = {{0, "ZCode\x00\x00\x00"sv, header_check_plain<&file_hint_zcode>}};
const signature_row kTph[] = {
    {0, "#UGC:2 MFG_TOOL_PATH"sv, header_check_footer<&file_hint_tph, file_check_ugc, 20>}};
const signature_row kZpr[] = {{0, "ZBrush File."sv, header_check_zpr}};
const signature_row kMfg[] = {{0, "#UGC:2 MFG_ASSEM"sv, header_check_footer<&file_hint_mfg, file_check_ugc>}};
const signature_row kMcd[] = {{14, "VectorWorks"sv, header_check_mcd}};
const signature_row kStl[] = {{0, "solid "sv, header_check_stl}};
const signature_row kDwg[] = {
    {0, "AC1012\0\0\0\0\0"sv, header_check_plain<&file_hint_dwg>}, {0, "AC1013\0\0\0\0\0"sv, header_check_plain<&file_hint_dwg>},
    {0, "AC1014\0\0\0\0\0"sv, header_check_plain<&file_hint_dwg>}, {0, "AC1015\0\0\0\0\0"sv, header_check_plain<&file_hint_dwg>},
    {0, "AC1018\0\0\0\0\0"sv, header_check_plain<&file_hint_dwg>}, {0, "AC1021\0\0\0\0\0"sv, header_check_plain<&file_hint_dwg>},
    {0, "AC1023\0\0\0\0\0"sv, header_check_plain<&file_hint_dwg>}, {0, "AC1024\0\0\0\0\0"sv, header_check_plain<&file_hint_dwg>},
    {0, "AC1027\0\0\0\0\0"sv, header_check_plain<&file_hint_dwg>},
};
const signature_row kSkd[] = {{0, "AutoSketch drawing database\x0D\x0A"sv, header_check_plain<&file_hint_skd>}};
const signature_row kHm[] = {{0, "\0\0\0\0\0\0\0\0\0\0\x14\x40\x1F\x8B\x08\0\0\0\0\0\0\x0B\xED"sv,
                              header_check_plain<&file_hint_hm>}};
const signature_row kBlend[] = {{0, "BLENDER"sv, header_check_blend}};
// The literal is split because a hex escape takes in as many hex digits as follow: joined up, the
// d of dim would become part of \x0A. The dxflib and ELF rows are split for the same reason.
const signature_row kBinvox[] = {{0, "#binvox 1\x0A" "dim "sv, header_check_plain<&file_hint_binvox>}};
const signature_row k3dm[] = {{0, "3D Geometry File Format "sv, header_check_3dm}};
const signature_row kPzf[] = {{0, "PCFFGRA4"sv, header_check_footer<&file_hint_pzf, file_check_pzf>}};
const signature_row kPcb[] = {{0, "Dsg\x00\x0A\x64\x0A\x00"sv, header_check_plain<&file_hint_pcb, 8>}};
const signature_row kAsm[] = {{0, "#UGC:2 ASSEMBLY "sv, header_check_footer<&file_hint_asm, file_check_ugc, 16>}};
// Each opening appears twice, with LF and with CRLF line ends.
const signature_row kDxf[] = {{0, "  0\x0ASECTION"sv, header_check_dxf},
                              {0, "  0\x0D\x0ASECTION"sv, header_check_dxf},
                              {0, "999\x0A" "dxflib"sv, header_check_dxf},
                              {0, "999\x0D\x0A" "dxflib"sv, header_check_dxf}};
const signature_row kZ2d[] = {{40, "\xC3\x40"sv, header_check_z2d}};

const signature_row kXpt[] = {{0, "XPCOM\x0ATypeLib\x0D\x0A\x1A"sv, header_check_xpt}};
const signature_row kDex[] = {{0, "dex\x0A"sv, header_check_dex}};
const signature_row kFds[] = {{0, "FDS\x1A"sv, header_check_fds}};
const signature_row kD2s[] = {{0, "\x55\xAA\x55\xAA\x60\x00\x00\x00"sv, header_check_d2s}};
const signature_row kGam[] = {{0, "GAPP\x07\x02"sv, header_check_plain<&file_hint_gam>}};
// The class byte is part of the signature, so header_check_elf can treat a value other than 1 as
// 64-bit.
const signature_row kElf[] = {{0, "\x7F" "ELF\x01"sv, header_check_elf}, {0, "\x7F" "ELF\x02"sv, header_check_elf}};
const signature_row kClass[] = {{0, "\xCA\xFE\xBA\xBE"sv, header_check_class}};
const signature_row kXsv[] = {{20, "BLOCK\x4C\xDC\x1D\x64"sv, header_check_fixed<&file_hint_xsv, 202772>}};
// The fifth byte is the high half of the table count, so fonts with 256 or more tables are not
// matched.
const signature_row kTtf[] = {{0, "\x00\x01\x00\x00\x00"sv, header_check_ttf}};
const signature_row kNds[] = {{192, "\x24\xFF\xAE\x51\x69\x9A"sv, header_check_nds}};
const signature_row kPlr[] = {{0, "\x0F\x77\x67\xFE\xB1\x4A\xB2\xEF\xFC\x6A\x9B\x4B\x78\x5B\xF4\x56"sv,
                               header_check_fixed<&file_hint_plr, 1856>}};
// The last four bytes are the little-endian number that header_check_gm6 switches on: 2A 03 is 810
// and AE 01 is 430. A number added here without a case there gets the extension gmd.
const signature_row kGm6[] = {
    {0, "\x91\xD5\x12\x00\x2A\x03\x00\x00"sv, header_check_gm6}, {0, "\x91\xD5\x12\x00\x20\x03\x00\x00"sv, header_check_gm6},
    {0, "\x91\xD5\x12\x00\xBE\x02\x00\x00"sv, header_check_gm6}, {0, "\x91\xD5\x12\x00\xBD\x02\x00\x00"sv, header_check_gm6},
    {0, "\x91\xD5\x12\x00\x6C\x02\x00\x00"sv, header_check_gm6}, {0, "\x91\xD5\x12\x00\x58\x02\x00\x00"sv, header_check_gm6},
    {0, "\x91\xD5\x12\x00\x12\x02\x00\x00"sv, header_check_gm6}, {0, "\x91\xD5\x12\x00\x08\x02\x00\x00"sv, header_check_gm6},
    {0, "\x91\xD5\x12\x00\xFE\x01\x00\x00"sv, header_check_gm6}, {0, "\x91\xD5\x12\x00\xF4\x01\x00\x00"sv, header_check_gm6},
    {0, "\x91\xD5\x12\x00\xAE\x01\x00\x00"sv, header_check_gm6},
};
const signature_row kWoff[] = {{0, "wOFF"sv, header_check_woff}};
const signature_row kFos[] = {{0, "FO4_SAVEGAM"sv, header_check_plain<&file_hint_fos, 16>}};
const signature_row kSave[] = {{8, "A\0C\0I\0I\0"sv, header_check_plain<&file_hint_save>}};
const signature_row kNes[] = {{0, "NES\x1A"sv, header_check_nes}};
const signature_row kEss[] = {{0, "TESV_SAVEGAME"sv, header_check_plain<&file_hint_ess>}};
const signature_row kWld[] = {{1, "\x00\x00\x00relogic"sv, header_check_wld}};
const signature_row kMfa[] = {{0, "MMF2\x04\x00\x00\x00"sv, header_check_footer<&file_hint_mfa, file_check_mfa>}};
const signature_row kVfb[] = {{0, "\x1AWLF10\x03\x00"sv, header_check_footer<&file_hint_vfb, file_check_vfb>}};
const signature_row kPrc[] = {{48, "\0\0\0\0\0\0\0\0\0\0\0\0appl"sv, header_check_prc}};
const signature_row kRes[] = {
    {0, "\x00\x00\x00\x00\x20\x00\x00\x00\xFF\xFF\x00\x00\xFF\xFF"sv, header_check_plain<&file_hint_res>}};
// Each row is one interpreter magic number followed by CR LF, so bytecode with another magic is
// not recognised until it gets a row.
const signature_row kPyc[] = {
    {0, "\x99\x4E\x0D\x0A"sv, header_check_pyc}, {0, "\x87\xC6\x0D\x0A"sv, header_check_pyc},
    {0, "\x2A\xEB\x0D\x0A"sv, header_check_pyc}, {0, "\x2D\xED\x0D\x0A"sv, header_check_pyc},
    {0, "\x3B\xF2\x0D\x0A"sv, header_check_pyc}, {0, "\x6D\xF2\x0D\x0A"sv, header_check_pyc},
    {0, "\xB3\xF2\x0D\x0A"sv, header_check_pyc}, {0, "\xD1\xF2\x0D\x0A"sv, header_check_pyc},
    {0, "\x03\xF3\x0D\x0A"sv, header_check_pyc}, {0, "\x3B\x0C\x0D\x0A"sv, header_check_pyc},
    {0, "\x4F\x0C\x0D\x0A"sv, header_check_pyc}, {0, "\x6C\x0C\x0D\x0A"sv, header_check_pyc},
    {0, "\x9E\x0C\x0D\x0A"sv, header_check_pyc}, {0, "\xEE\x0C\x0D\x0A"sv, header_check_pyc},
};

// Defines the registration function for one table. A new format needs its table, a ROWS entry and
// a line in kModules; a table without the last two is never registered.
#define ROWS(name) \
  void register_##name(file_stats_entry* stats) { register_rows(k##name, stats); }
// Token pasting lets 3dm work here although it is not a valid identifier by itself: k3dm and
// register_3dm are.
ROWS(Cdt) ROWS(Mk5) ROWS(Skp) ROWS(Dst) ROWS(C4d) ROWS(Lxo) ROWS(Catdrawing) ROWS(Plt) ROWS(Amd) ROWS(Mb)
ROWS(Che) ROWS(Prt) ROWS(Studio) ROWS(Drw) ROWS(Frm) ROWS(Zcode) ROWS(Tph) ROWS(Zpr) ROWS(Mfg) ROWS(Mcd)
ROWS(Stl) ROWS(Dwg) ROWS(Skd) ROWS(Hm) ROWS(Blend) ROWS(Binvox) ROWS(3dm) ROWS(Pzf) ROWS(Pcb) ROWS(Asm)
ROWS(Dxf) ROWS(Z2d) ROWS(Xpt) ROWS(Dex) ROWS(Fds) ROWS(D2s) ROWS(Gam) ROWS(Elf) ROWS(Class) ROWS(Xsv)
ROWS(Ttf) ROWS(Nds) ROWS(Plr) ROWS(Gm6) ROWS(Woff) ROWS(Fos) ROWS(Save) ROWS(Nes) ROWS(Ess) ROWS(Wld)
ROWS(Mfa) ROWS(Vfb) ROWS(Prc) ROWS(Res) ROWS(Pyc)
#undef ROWS

const carving_module kModules[] = {
    {&file_hint_cdt, register_Cdt},       {&file_hint_mk5, register_Mk5},
    {&file_hint_skp, register_Skp},       {&file_hint_dst, register_Dst},
    {&file_hint_c4d, register_C4d},       {&file_hint_lxo, register_Lxo},
    {&file_hint_catdrawing, register_Catdrawing}, {&file_hint_plt, register_Plt},
    {&file_hint_amd, register_Amd},       {&file_hint_mb, register_Mb},
    {&file_hint_che, register_Che},       {&file_hint_prt, register_Prt},
    {&file_hint_studio, register_Studio}, {&file_hint_drw, register_Drw},
    {&file_hint_frm, register_Frm},       {&file_hint_zcode, register_Zcode},
    {&file_hint_tph, register_Tph},       {&file_hint_zpr, register_Zpr},
    {&file_hint_mfg, register_Mfg},       {&file_hint_mcd, register_Mcd},
    {&file_hint_stl, register_Stl},       {&file_hint_dwg, register_Dwg},
    {&file_hint_skd, register_Skd},       {&file_hint_hm, register_Hm},
    {&file_hint_blend, register_Blend},   {&file_hint_binvox, register_Binvox},
    {&file_hint_3dm, register_3dm},       {&file_hint_pzf, register_Pzf},
    {&file_hint_pcb, register_Pcb},       {&file_hint_asm, register_Asm},
    {&file_hint_dxf, register_Dxf},       {&file_hint_z2d, register_Z2d},
    {&file_hint_xpt, register_Xpt},       {&file_hint_dex, register_Dex},
    {&file_hint_fds, register_Fds},       {&file_hint_d2s, register_D2s},
    {&file_hint_gam, register_Gam},       {&file_hint_elf, register_Elf},
    {&file_hint_class, register_Class},   {&file_hint_xsv, register_Xsv},
    {&file_hint_ttf, register_Ttf},       {&file_hint_nds, register_Nds},
    {&file_hint_plr, register_Plr},       {&file_hint_gm6, register_Gm6},
    {&file_hint_woff, register_Woff},     {&file_hint_fos, register_Fos},
    {&file_hint_save, register_Save},     {&file_hint_nes, register_Nes},
    {&file_hint_ess, register_Ess},       {&file_hint_wld, register_Wld},
    {&file_hint_mfa, register_Mfa},       {&file_hint_vfb, register_Vfb},
    {&file_hint_prc, register_Prc},       {&file_hint_res, register_Res},
    {&file_hint_pyc, register_Pyc},
};

}  // namespace

// The sole way to the tables from outside, since everything above sits in an unnamed namespace.
// The count is taken from the array, so it follows when a module is added to kModules.
const carving_family kCarvingFamilyCadCode = {"cadcode", kModules, std::size(kModules)};

}  // namespace tovrel
