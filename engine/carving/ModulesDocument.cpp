// Carving modules: page-layout, word-processing, spreadsheet, e-book and print
// documents. One row per module built: {&file_hint_<name>, register_<name>}.
#include "engine/carving/DocumentModules.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"
#include "engine/carving/CarvingWalk.h"

namespace tovrel {

using walk::be32;
using walk::le16;
using walk::le32;
using walk::read_at;
using walk::le64;
using walk::same;

namespace {

// Returns 1 so a header check can end with "return Accept(...)". Checks that also set sizes or
// hooks call it first and fill in those fields afterwards.
int Accept(file_recovery_state* candidate, const char* ext) {
  walk::accept(candidate, ext);
  return 1;
}

// ---- fh5 ----------------------------------------------------------------------------------

const unsigned char kFh5[] = {'A', 'G', 'D', '1', 0xBE, 0xB8, 0xBB, 0xCE};

int header_check_fh5(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The size field takes bytes 8 to 11, so a total below 12 would not even cover the field itself.
  if (be32(buffer + 8) < 12) return 0;
  Accept(candidate, file_hint_fh5.ext_name);
  candidate->min_size = 4096;
  // This size is a lower bound rather than the exact end: fh5_file_check lets the file run up to
  // 4096 bytes past it.
  candidate->expected_size = be32(buffer + 8);
  candidate->file_check = fh5_file_check;
  return 1;
}

void register_fh5(file_stats_entry* stats) { register_header_check(0, kFh5, sizeof kFh5, header_check_fh5, stats); }

// ---- apa ----------------------------------------------------------------------------------

const char kApa[] = "com.apa.Document";

int header_check_apa(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  if (std::memcmp(buffer + 8, kApa, 16) != 0) return 0;
  return Accept(candidate, file_hint_apa.ext_name);
}

// The length 16 counts the characters of kApa without its terminating zero, so the byte that
// follows the text in a file may have any value.
void register_apa(file_stats_entry* stats) { register_header_check(8, kApa, 16, header_check_apa, stats); }

// ---- wks ----------------------------------------------------------------------------------

const unsigned char kWks[] = {0x00, 0x00, 0x02, 0x00, 0x04, 0x04, 0x06, 0x00, 0x08, 0x00};
// Shares header_check_wks with kWks. That check takes whatever does not match kWks to be this
// signature, so a third signature would need its own branch there.
const unsigned char kWk4[] = {0x00, 0x00, 0x1A, 0x00, 0x02, 0x10, 0x04, 0x00};

int header_check_wks(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The check is not told which registered signature matched, so it compares the buffer again to
  // choose the extension.
  return Accept(candidate, std::memcmp(buffer, kWks, sizeof kWks) == 0 ? file_hint_wks.ext_name : "wk4");
}

void register_wks(file_stats_entry* stats) {
  register_header_check(0, kWks, sizeof kWks, header_check_wks, stats);
  register_header_check(0, kWk4, sizeof kWk4, header_check_wks, stats);
}

// ---- ps -----------------------------------------------------------------------------------

int header_check_ps(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                    file_recovery_state* candidate) {
  // "EPSF-" in bytes 11 to 19, before a line end.
  for (unsigned int i = 11; i + 5 <= 20 && buffer[i] != '\n' && buffer[i] != '\r'; ++i)
    if (std::memcmp(buffer + i, "EPSF-", 5) == 0) return Accept(candidate, "eps");
  // Plain PostScript gets its end from the data: ps_data_check moves expected_size along until it
  // meets the end marker, and file_check_size works with the result. The "eps" return above sets
  // neither hook. In "%!PS-Adobe-3.0 EPSF-3.0" the marker starts at byte 15, the last position the
  // loop tries.
  Accept(candidate, file_hint_ps.ext_name);
  candidate->data_check = ps_data_check;
  candidate->file_check = file_check_size;
  return 1;
}

void register_ps(file_stats_entry* stats) { register_header_check(0, "%!PS-Adobe-", 11, header_check_ps, stats); }

// ---- indd ---------------------------------------------------------------------------------

const unsigned char kIndd[] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5, 0xBD, 0x31, 0xEF, 0xE7,
                               0xFE, 0x74, 0xB7, 0x1D, 'D',  'O',  'C',  'U',  'M',  'E',  'N',  'T'};
// The marker that starts the header of each object stored behind the pages; indd_file_check
// follows these headers to find the end.
const unsigned char kInddObject[] = {0xDE, 0x39, 0x39, 0x79, 0x51, 0x88, 0x4B, 0x6C,
                                     0x8E, 0x63, 0xEE, 0xF8, 0xAE, 0xE0, 0xDD, 0x38};

int header_check_indd(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state* current,
                      file_recovery_state* candidate) {
  // Two candidate pages lie at 0 and 4096, each with a 64-bit number at 264. The page with the
  // higher number is used, and on a tie the second one. Bytes up to 4096 + 284 must therefore be
  // readable.
  const unsigned char* page = le64(buffer + 4096 + 264) >= le64(buffer + 264) ? buffer + 4096 : buffer;
  // A page count of zero is refused, because the expected size would then be zero too.
  if ((page[24] != 1 && page[24] != 2) || le32(page + 280) == 0) return 0;
  // An indd header met while an indd file is already being carved counts as a new file only if
  // header_ignored_adv does not return 0.
  if (walk::module_is(current, &file_hint_indd) && header_ignored_adv(current, candidate) == 0) return 0;
  Accept(candidate, "ind");
  // The page count is widened to 64 bits before the multiplication, so large counts do not wrap. A
  // count of 300 gives 1228800 bytes, which is where the objects begin, not yet the end of the
  // file.
  candidate->expected_size = uint64_t(le32(page + 280)) * 4096;
  candidate->file_check = indd_file_check;
  return 1;
}

void register_indd(file_stats_entry* stats) {
  register_header_check(0, kIndd, sizeof kIndd, header_check_indd, stats);
}

// ---- pdf ----------------------------------------------------------------------------------

int header_check_pdf(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                     const file_recovery_state*, file_recovery_state* candidate) {
  // Byte 6 follows the signature "%PDF-1" and is the '.' in "%PDF-1.4"; anything outside printable
  // ASCII is refused.
  if (buffer[6] < 0x20 || buffer[6] > 0x7E) return 0;
  reset_file_recovery(candidate);
  // Only the "pdf" branch sets the rename hook, so files recognised as "ai" are not renamed after
  // their title.
  if (buffer_size >= 15 && find_bytes(buffer, buffer_size, "<</Illustrator ", 15) != nullptr) {
    candidate->ext_name = "ai";
  } else {
    candidate->ext_name = file_hint_pdf.ext_name;
    candidate->rename_hook = pdf_title_rename;
  }
  // The default way to find the end. It stays in force on each early return below and is replaced
  // only when a "/L" entry is found.
  candidate->file_check = pdf_footer_check;
  // A linearized file states its total length in its first dictionary, so only the first 512 bytes
  // are searched.
  const unsigned char* linearized = find_bytes(buffer, 512, "Linearized", 10);
  if (linearized == nullptr) return 1;
  // Starting behind the word keeps the "/L" of "/Linearized" itself from being taken for the
  // length entry.
  unsigned int i = unsigned(linearized - buffer) + 10;
  // Stops at the dictionary's closing '>' or at the end of the 512-byte window. The bound on i + 1
  // keeps the look at the following byte inside that window.
  for (; i + 1 <= 511 && buffer[i] != '>'; ++i)
    if (buffer[i] == '/' && buffer[i + 1] == 'L') break;
  // Without a "/L" entry the size is unknown, and the footer search set above decides the end.
  if (i + 1 > 511 || buffer[i] != '/') return 1;
  // Steps over "/L" and any white space before the number. For "<</Linearized 1/L 945/H" the loops
  // end on '9' and the digits below give 945.
  for (i += 2; i <= 511 && (buffer[i] == ' ' || buffer[i] == '\t' || buffer[i] == '\n' || buffer[i] == '\r'); ++i) {
  }
  uint64_t size = 0;
  if (i <= 509)
    for (; i <= 511 && std::isdigit(buffer[i]); ++i) size = size * 10 + uint64_t(buffer[i] - '0');
  candidate->expected_size = size;
  candidate->data_check = data_check_size;
  // Takes the place of pdf_footer_check: the end is now known, so it only has to be confirmed.
  candidate->file_check = pdf_linearized_check;
  return 1;
}

void register_pdf(file_stats_entry* stats) { register_header_check(0, "%PDF-1", 6, header_check_pdf, stats); }

// ---- dvi ----------------------------------------------------------------------------------

const unsigned char kDvi[] = {0xF7, 0x02, 0x01, 0x83, 0x92, 0xC0, 0x1C, 0x3B, 0x00, 0x00, 0x00, 0x00};

int header_check_dvi(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  Accept(candidate, file_hint_dvi.ext_name);
  // Byte 14 holds the length of a comment that starts at byte 15, so the file must at least reach
  // the comment's end. A comment of 27 bytes gives a minimum of 42.
  candidate->min_size = 15 + uint64_t(buffer[14]);
  return 1;
}

void register_dvi(file_stats_entry* stats) { register_header_check(0, kDvi, sizeof kDvi, header_check_dvi, stats); }

// ---- cwk ----------------------------------------------------------------------------------

void cwk_file_check(file_recovery_state* state) {
  // Static, like the footers of the other file checks here, so the bytes are not rebuilt for each
  // carved file.
  static const unsigned char footer[] = {0xF0, 0xF1, 0xF2, 0xF3};
  file_search_footer(state, footer, sizeof footer, 4);
}

int header_check_cwk(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  static const unsigned char zero[8] = {};
  // The four-byte signature at offset 4 is short, so two more places must agree: bytes 12 to 19
  // are zero, and bytes 20 and 21 are 00 and 01, which read as 0x100 in little-endian order.
  if (std::memcmp(buffer + 12, zero, 8) != 0 || le16(buffer + 20) != 0x100) return 0;
  Accept(candidate, file_hint_cwk.ext_name);
  candidate->file_check = cwk_file_check;
  return 1;
}

void register_cwk(file_stats_entry* stats) { register_header_check(4, "BOBO", 4, header_check_cwk, stats); }

// ---- one ----------------------------------------------------------------------------------

const unsigned char kOne[] = {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D,
                              0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3};

int header_check_one(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The total size lies in bytes 196 to 199, so a valid value covers at least the 200 bytes up to
  // the end of that field. The same 200 is the minimum size set below.
  if (le32(buffer + 196) < 200) return 0;
  Accept(candidate, file_hint_one.ext_name);
  candidate->min_size = 200;
  walk::set_sized(candidate, le32(buffer + 196));
  return 1;
}

void register_one(file_stats_entry* stats) { register_header_check(0, kOne, sizeof kOne, header_check_one, stats); }

// ---- wpd ----------------------------------------------------------------------------------

int header_check_wpd(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Offset of the document data. It must lie behind the header fields, which is why the branches
  // below ask for at least 20, or 24 where a size field follows at byte 20.
  const uint32_t pointer = le32(buffer + 4);
  const unsigned char type = buffer[9], major = buffer[10], minor = buffer[11];
  // Set only for the variant that stores its total size in the header.
  bool sized = false;
  if (type == ',') {
    if ((major < 2 || major > 4) || pointer < 20) return 0;
  } else if (type == '\n' || type == '\r') {
    // The empty branches accept a header that carries no total size. With major 2, a minor version
    // other than 0 decides that bytes 20 to 23 hold the size, and that size may not be smaller
    // than the data offset. A pointer of 512 with a size of 400 is refused.
    if (major == 0 && pointer >= 20) {
    } else if (major == 2 && minor == 0 && pointer >= 20) {
    } else if (major == 2 && minor != 0 && pointer >= 24 && le32(buffer + 20) >= pointer) {
      sized = true;
    } else {
      return 0;
    }
  } else {
    return 0;
  }
  Accept(candidate, file_hint_wpd.ext_name);
  if (sized) {
    // The total size is stored in the header, so it can be used directly.
    walk::set_sized(candidate, le32(buffer + 20));
  } else {
    // Without a stored size, the one thing known is that the file reaches its document data, so
    // the offset serves as the minimum.
    candidate->min_size = pointer;
  }
  return 1;
}

void register_wpd(file_stats_entry* stats) { register_header_check(0, "\xFFWPC", 4, header_check_wpd, stats); }

// ---- fh10 ---------------------------------------------------------------------------------

const unsigned char kFh10[] = {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C, 0x01, 0x14, 0x00, 0x02, 0x00, 0x14,
                               0x1C, 0x01, 0x16, 0x00, 0x02, 0x00, 0x08, 0x1C, 0x01, 0x1E, 0x00, 0x0A, 'F',  'r',
                               'e',  'e',  'H',  'a',  'n',  'd',  '1',  '0'};

int header_check_fh10(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                      file_recovery_state* candidate) {
  // The extension differs from the module's own name. No size or footer is looked up here, so the
  // minimum of 4096 bytes is the only limit this check sets.
  Accept(candidate, "fh1");
  candidate->min_size = 4096;
  return 1;
}

void register_fh10(file_stats_entry* stats) {
  register_header_check(0, kFh10, sizeof kFh10, header_check_fh10, stats);
}

// ---- gp2 ----------------------------------------------------------------------------------

void gp2_file_check(file_recovery_state* state) {
  // The marker is eight bytes: a four-byte number with the value 1 in big-endian order, then the
  // text "END!".
  static const unsigned char footer[] = {0x00, 0x00, 0x00, 0x01, 'E', 'N', 'D', '!'};
  file_search_footer(state, footer, sizeof footer, 0);
}

int header_check_gp2(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  Accept(candidate, file_hint_gp2.ext_name);
  candidate->file_check = gp2_file_check;
  return 1;
}

void register_gp2(file_stats_entry* stats) {
  register_header_check(0, "GOBE SCOTT/01/02DOC!", 20, header_check_gp2, stats);
}

// ---- chm ----------------------------------------------------------------------------------

const unsigned char kChm[] = {'I', 'T', 'S', 'F', 0x03, 0x00, 0x00, 0x00, 0x60, 0x00,
                              0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

int header_check_chm(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The size field takes bytes 104 to 107, so 108 is the smallest total that covers it.
  if (le32(buffer + 104) < 108) return 0;
  Accept(candidate, file_hint_chm.ext_name);
  walk::set_sized(candidate, le32(buffer + 104));
  return 1;
}

void register_chm(file_stats_entry* stats) { register_header_check(0, kChm, sizeof kChm, header_check_chm, stats); }

// ---- mobi ---------------------------------------------------------------------------------

void mobi_file_check(file_recovery_state* state) {
  static const unsigned char footer[] = {
      0x46, 0x4C, 0x49, 0x53, 0x00, 0x00, 0x00, 0x08, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
      0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x46, 0x43, 0x49, 0x53, 0x00, 0x00, 0x00, 0x14, 0x00,
      0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  file_search_footer(state, footer, sizeof footer, 26);
}

int header_check_mobi(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                      file_recovery_state* candidate) {
  Accept(candidate, file_hint_mobi.ext_name);
  candidate->file_check = mobi_file_check;
  return 1;
}

// The signature starts at byte 60. What stands before it is not looked at, because the header
// check accepts every match.
void register_mobi(file_stats_entry* stats) { register_header_check(60, "BOOKMOBI", 8, header_check_mobi, stats); }

// ---- qxd ----------------------------------------------------------------------------------

int header_check_qxd(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // One check serves three signatures. "XPR3" at byte 0 gives the module's own extension; the two
  // forms that start at byte 2 give "qxp". Each minimum size is the end of the signature: 0 + 4 =
  // 4 and 2 + 6 = 8.
  if (same(buffer, "XPR3")) {
    Accept(candidate, file_hint_qxd.ext_name);
    candidate->min_size = 4;
  } else {
    Accept(candidate, "qxp");
    candidate->min_size = 8;
  }
  return 1;
}

void register_qxd(file_stats_entry* stats) {
  register_header_check(0, "XPR3", 4, header_check_qxd, stats);
  register_header_check(2, "IIXPR3", 6, header_check_qxd, stats);
  register_header_check(2, "MMXPR3", 6, header_check_qxd, stats);
}

// ---- njx ----------------------------------------------------------------------------------

void njx_file_check(file_recovery_state* state) { file_search_footer(state, "NJ*\x04", 4, 0); }

int header_check_njx(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The signature covers bytes 0 to 3 and this text bytes 6 to 11; bytes 4 and 5 may hold
  // anything.
  if (!same(buffer + 6, "NJStar")) return 0;
  Accept(candidate, file_hint_njx.ext_name);
  candidate->file_check = njx_file_check;
  return 1;
}

void register_njx(file_stats_entry* stats) { register_header_check(0, "\x04Nj\x0F", 4, header_check_njx, stats); }

// ---- Modules that only name their header ---------------------------------------------------

void register_max(file_stats_entry* stats) { register_header_check(0, "ViGFk", 5, walk::header_check_named<&file_hint_max>, stats); }
// The lengths in these calls are written out. Here the signature contains zero bytes, so a length
// measured up to the first zero would give 9 instead of 12.
void register_lit(file_stats_entry* stats) {
  register_header_check(0, "ITOLITLS\x01\0\0\0", 12, walk::header_check_named<&file_hint_lit>, stats);
}
void register_cm(file_stats_entry* stats) { register_header_check(0, "fLmC0001", 8, walk::header_check_named<&file_hint_cm>, stats); }
void register_pap(file_stats_entry* stats) { register_header_check(0, "PAP1", 4, walk::header_check_named<&file_hint_pap>, stats); }

// ---- Footers and dates read from the carved bytes -------------------------------------------


}  // namespace

// Looks for the end marker in a buffer whose second half begins at current_size, the first half
// being data already passed. The first marker found fixes expected_size just behind itself and
// stops the carving.
int ps_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  const unsigned int half = size / 2;
  // Sizes of 9 and more make half at least 4, so half - 4 cannot wrap below zero. Starting 4 bytes
  // early catches a marker split between the halves. With size 1024, current_size 4096 and the
  // marker at 510, the end is 4096 - 2 + 5 = 4099.
  if (size > 8)
    for (unsigned int p = half - 4; p + 5 <= size; ++p)
      if (std::memcmp(buffer + p, "%%EOF", 5) == 0) {
        // The marker may begin in the first half, before current_size.
        const int64_t end = int64_t(state->current_size) + (int64_t(p) - int64_t(half)) + 5;
        state->expected_size = end < 0 ? 0 : uint64_t(end);
        return DC_STOP;
      }
  // Without a marker the file is expected to cover the whole new half, so expected_size keeps up
  // with the data.
  state->expected_size = state->current_size + half;
  return DC_CONTINUE;
}

// Setting current_size to 0 rejects the file, here and in the checks below. With an expected size
// of 10000, a file of 9000 bytes is rejected, one of 12000 is kept as it is, and one of 20000 is
// cut to 14096.
void fh5_file_check(file_recovery_state* state) {
  if (state->current_size < state->expected_size) {
    state->current_size = 0;
    return;
  }
  if (state->current_size > state->expected_size + 4096) state->current_size = state->expected_size + 4096;
}

void indd_file_check(file_recovery_state* state) {
  if (state->current_size < state->expected_size) {
    state->current_size = 0;
    return;
  }
  // The pages end at expected_size, and the objects follow one after another from there.
  uint64_t offset = state->expected_size;
  unsigned char header[32];
  // The walk ends at the first position without an object marker, on a failed read or at the end
  // of the carved data. Each turn moves on by at least 64 bytes, so it cannot stall.
  while (offset < state->current_size && read_at(state->output_stream, offset, header, sizeof header) &&
         std::memcmp(header, kInddObject, sizeof kInddObject) == 0)
    offset += uint64_t(le32(header + 24)) + 64;
  // The file ends on a 4096-byte boundary. With pages up to 1228800 and one object of length 1000,
  // the offset is 1229864 and is raised to 1232896. If that lies beyond the carved bytes, the last
  // part is absent and the file is rejected.
  offset = (offset + 4095) / 4096 * 4096;
  state->current_size = offset > state->current_size ? 0 : offset;
}

// Takes the creation date from the XMP metadata. The stream is read in chunks up to current_size,
// so callers must settle the size first. The first occurrence of the key decides; if no date form
// follows it, file_time stays as it was.
void pdf_date(file_recovery_state* state) {
  static const char kKey[] = "xap:CreateDate";
  constexpr size_t kKeyLength = sizeof kKey - 1;
  if (my_fseek(state->output_stream, 0, SEEK_SET) != 0) return;
  unsigned char chunk[4096];
  uint64_t offset = 0;
  // Number of key characters matched so far. It lives outside the chunk loop, so a key split
  // between two chunks is still found.
  size_t matched = 0;
  while (offset < state->current_size) {
    const size_t want = size_t(std::min<uint64_t>(sizeof chunk, state->current_size - offset));
    const size_t got = fread(chunk, 1, want, state->output_stream);
    if (got == 0) return;
    for (size_t i = 0; i < got; ++i) {
      if (chunk[i] == static_cast<unsigned char>(kKey[matched])) {
        if (++matched < kKeyLength) continue;
        // One byte more than is read, so the date text stays zero-terminated.
        unsigned char after[23] = {};
        // Each path from here returns, so moving the stream position does not disturb the chunk
        // loop.
        if (!read_at(state->output_stream, offset + i + 1, after, 22)) return;
        const char* date = nullptr;
        // The date may stand as element text, ">2004-05-06...", or as a quoted attribute value,
        // "=\"2004-05-06...".
        if (after[0] == '>') date = reinterpret_cast<const char*>(after + 1);
        else if (after[0] == '=' && (after[1] == '"' || after[1] == '\''))
          date = reinterpret_cast<const char*>(after + 2);
        if (date != nullptr) state->file_time = get_time_from_YYYY_MM_DD_HH_MM_SS(date);
        return;
      }
      // Falling back to 1 or 0 is enough, because 'x' occurs in the key only as its first
      // character; no longer partial match can be hidden in what was already read.
      matched = chunk[i] == static_cast<unsigned char>(kKey[0]) ? 1 : 0;
    }
    offset += got;
  }
}

// Cuts the file to the length stated in its header and keeps it only if "%EOF" stands within the
// last 20 bytes. A file shorter than stated is rejected.
void pdf_linearized_check(file_recovery_state* state) {
  if (state->current_size < state->expected_size) {
    state->current_size = 0;
    return;
  }
  state->current_size = state->expected_size;
  unsigned char tail[20];
  const uint64_t n = std::min<uint64_t>(sizeof tail, state->current_size);
  // Fewer than 4 bytes cannot hold the marker, and the test also keeps n - 4 below from wrapping.
  if (n < 4 || !read_at(state->output_stream, state->current_size - n, tail, size_t(n))) {
    state->current_size = 0;
    return;
  }
  // Runs backwards and tests i before lowering it, so the unsigned index ends cleanly after 0.
  // With n = 20 it visits 16 down to 0.
  for (uint64_t i = n - 4 + 1; i-- > 0;)
    if (std::memcmp(tail + i, "%EOF", 4) == 0) {
      pdf_date(state);
      return;
    }
  state->current_size = 0;
}

void pdf_footer_check(file_recovery_state* state) {
  file_search_footer(state, "%EOF", 4, 0);
  file_allow_nl(state, 7);
  // The date comes last because pdf_date reads no further than current_size.
  pdf_date(state);
}

// Turns the text behind a "/Title" key into a plain name. It first collects the raw string, then
// reduces UTF-16 text to one byte per character, then drops an office file ending. Text that is
// neither a hexadecimal nor a parenthesised string gives an empty title.
std::string pdf_title(const unsigned char* text, size_t length) {
  size_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  std::string literal;
  if (i < length && text[i] == '<') {  // a hexadecimal string
    // First digit of a pair, or -1 when none is waiting. Characters that are not hexadecimal
    // digits are skipped, and a digit left without a partner adds nothing.
    int high = -1;
    for (++i; i < length && text[i] != '>'; ++i) {
      const int digit = std::isdigit(text[i]) ? text[i] - '0'
                        : std::isxdigit(text[i]) ? std::tolower(text[i]) - 'a' + 10
                                                 : -1;
      if (digit < 0) continue;
      if (high < 0) {
        high = digit;
      } else {
        literal += char(high << 4 | digit);
        high = -1;
      }
    }
  } else if (i < length && text[i] == '(') {
    for (++i; i < length && text[i] != ')'; ++i) literal += char(text[i]);
  } else {
    return {};
  }
  std::string title;
  // The byte order mark may be written as octal escapes, eight characters of text. Other octal
  // escapes are dropped whole and the rest is kept, so "\376\377\000A\000B" becomes "AB".
  if (literal.rfind("\\376\\377", 0) == 0) {
    for (size_t k = 8; k < literal.size();) {
      if (literal[k] == '\\' && k + 3 < literal.size() && std::isdigit(uint8_t(literal[k + 1])) &&
          std::isdigit(uint8_t(literal[k + 2])) && std::isdigit(uint8_t(literal[k + 3]))) {
        k += 4;
      } else {
        title += literal[k++];
      }
    }
  } else if (literal.size() >= 2 && uint8_t(literal[0]) == 0xFE && uint8_t(literal[1]) == 0xFF) {
    // Big-endian UTF-16 behind a two-byte mark: the low byte of each pair is taken, starting at
    // index 3. The hexadecimal string <FEFF00410042> gives "AB".
    for (size_t k = 3; k < literal.size(); k += 2) title += literal[k];
  } else {
    title = literal;
  }
  // At most one ending is removed; the break keeps "a.xls.doc" as "a.xls" instead of shortening it
  // to "a".
  for (const char* ending : {".docx", ".xlsx", ".doc", ".xls"}) {
    const size_t n = std::strlen(ending);
    if (title.size() >= n && title.compare(title.size() - n, n, ending) == 0) {
      title.resize(title.size() - n);
      break;
    }
  }
  return title;
}

void pdf_title_rename(file_recovery_state* state) {
  FILE* file = std::fopen(state->target_name, "rbe");
  if (file == nullptr) return;
  std::string title;
  if (my_fseek(file, 0, SEEK_END) == 0) {
    const long end = std::ftell(file);
    // Searches backwards from the end, since an updated PDF has its newer objects appended.
    // Position 0 can stand for "not found", because a PDF starts with its signature and not with
    // this key.
    const uint64_t at = end > 0 ? file_rsearch(file, uint64_t(end), "/Title", 6) : 0;
    unsigned char text[512];
    if (at != 0 && my_fseek(file, int64_t(at + 6), SEEK_SET) == 0) {
      // Near the end of the file fewer than 512 bytes may come back, so pdf_title is given the
      // count actually read.
      const size_t n = fread(text, 1, sizeof text, file);
      title = pdf_title(text, n);
    }
  }
  // The file is closed before it is renamed. The rename is also requested when no title was found,
  // with an empty name of length 0.
  std::fclose(file);
  file_rename(state->target_name, title.data(), int(title.size()), 0, nullptr, 1);
}

namespace {

// The register functions in this file are reached only through these rows, so a new module needs a
// row here as well as its function.
const carving_module kModules[] = {
    {&file_hint_fh5, register_fh5},   {&file_hint_apa, register_apa},   {&file_hint_wks, register_wks},
    {&file_hint_ps, register_ps},     {&file_hint_max, register_max},   {&file_hint_lit, register_lit},
    {&file_hint_indd, register_indd}, {&file_hint_pdf, register_pdf},   {&file_hint_dvi, register_dvi},
    {&file_hint_cwk, register_cwk},   {&file_hint_one, register_one},   {&file_hint_cm, register_cm},
    {&file_hint_pap, register_pap},   {&file_hint_wpd, register_wpd},   {&file_hint_fh10, register_fh10},
    {&file_hint_gp2, register_gp2},   {&file_hint_chm, register_chm},   {&file_hint_mobi, register_mobi},
    {&file_hint_qxd, register_qxd},   {&file_hint_njx, register_njx},
};

}  // namespace

// std::size takes the count from the table, so adding a row needs no change here.
const carving_family kCarvingFamilyDocument = {"document", kModules, std::size(kModules)};

}  // namespace tovrel
