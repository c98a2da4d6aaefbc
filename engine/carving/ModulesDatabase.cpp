// Carving modules: databases, finance and science files. One row per module built: {&file_hint_<name>, register_<name>}.
#include <algorithm>
#include <cstring>

#include "engine/carving/CarvingBytes.h"
#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"

namespace tovrel {

using namespace std::string_view_literals;

namespace {

// Recognises database, finance and science files by magic bytes and, where the format allows,
// works out their size. Each module registers a table of signature rows; when a row's bytes match,
// its header check tests more fields and either returns 0 or fills the candidate with an extension
// and perhaps a size, a minimum size or hooks. Those hooks work later on the recovered file: a
// file check adjusts its size and a rename hook derives a name from its content. Some checks also
// look at the file currently being recovered, so that a repeated header inside it does not start a
// new one.
bool Digit(unsigned char c) { return c >= '0' && c <= '9'; }

// ---- QuickBooks ------------------------------------------------------------------------------

// Walks the records from offset 0; answers the record-2 value b and where the walk ended.
uint32_t QbbWalk(const unsigned char* b, unsigned int size, uint64_t* end, uint64_t* nameAt) {
  uint32_t found = 0;
  uint64_t at = 0;
  if (nameAt) *nameAt = 0;
  // A record starts with the marker 0x8645, its type at 2 and its payload length at 4; the payload
  // follows 8 bytes in. With length 6 the next record is at 14. The bound keeps the fields up to
  // at + 29 readable, including the name length that rename_qbb takes, and each step moves at
  // least 8 bytes, so the walk ends.
  while (at + 30 < size) {
    if (le16(b + at) != 0x8645) break;
    // The first type 2 record with a nonzero value decides; later ones leave both the value and
    // nameAt alone.
    if (le16(b + at + 2) == 2 && found == 0) {
      found = le32(b + at + 14);
      if (nameAt) *nameAt = at;
    }
    at += uint64_t(le16(b + at + 4)) + 8;
  }
  *end = at;
  return found;
}

// Repeats the walk on the head of the saved file to find the type 2 record again, then takes the
// name from it: a 16-bit length at 28 and the text from 30. Without such a record, or when the
// name runs past the bytes read, the file keeps its name.
void rename_qbb(file_recovery_state* state) {
  unsigned char head[4096];
  const size_t got = read_saved_head(state, head, sizeof head);
  uint64_t end, at;
  if (QbbWalk(head, unsigned(got), &end, &at) == 0) return;
  const unsigned int length = le16(head + at + 28);
  if (at + 30 + length > got) return;
  file_rename(state->target_name, head, int(at + 30 + length), int(at + 30), nullptr, 1);
}

int header_check_qbb_a(const unsigned char* b, unsigned int size, unsigned int, const file_recovery_state*,
                       file_recovery_state* candidate) {
  // Both signatures for this check hold a first length of 6, so the second record must begin at 6
  // + 8 = 14.
  if (b[14] != 0x45 || b[15] != 0x86 || size <= 30) return 0;
  uint64_t end;
  const uint32_t found = QbbWalk(b, size, &end, nullptr);
  if (found == 0) return 0;
  // The value found counts bytes after the end of the walk: a walk ending at 200 with a value of
  // 5000 gives 5200. Bytes 6 and 7 are the type of the first record and choose the extension.
  accept_sized(candidate, le16(b + 6) == 1 ? "qbmb" : "qbb", end + found);
  candidate->rename_hook = rename_qbb;
  return 1;
}

int header_check_qbb_b(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                       file_recovery_state* candidate) {
  if (std::memcmp(b + 96, "MAUI", 4) != 0) return 0;
  // The count is in units of 1024 bytes with one more unit added: 9 gives 9 * 1024 + 1024 = 10240.
  // Widening before the multiplication keeps large counts from wrapping.
  return accept_sized(candidate, "qbw", uint64_t(le32(b + 52)) * 1024 + 1024);
}

int header_check_qbb_c(const unsigned char* b, unsigned int size, unsigned int, const file_recovery_state*,
                       file_recovery_state* candidate) {
  // The two comparisons reach up to byte 2176, hence the size test before them.
  if (size < 2176 || std::memcmp(b + 2170, "Syba", 4) != 0 || std::memcmp(b + 2174, "se", 2) != 0) return 0;
  return accept_as(candidate, "qbw");
}

// ---- Flow cytometry ------------------------------------------------------------------------

// A decimal field: leading spaces, then digits up to the end (or `stop`); else 0.
uint64_t Decimal(const unsigned char* p, size_t n, int stop = -1) {
  size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  uint64_t v = 0;
  for (; i < n; ++i) {
    // With a stop byte given, a space also ends the number. Without one, a space after a digit
    // makes the whole field 0, so fixed-width fields must be right-aligned.
    if (int(p[i]) == stop || (stop >= 0 && p[i] == ' ')) break;
    // The limit leaves room for v * 10 + 9, so the next step cannot overflow; a number too long
    // for 64 bits gives 0.
    if (!Digit(p[i]) || v > UINT64_MAX / 10 - 9) return 0;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

// Reads six 8-byte decimal fields from offset 10, as begin and end pairs for text, data and
// analysis. An end before its begin refuses the header. If the data or analysis end is 0, the text
// segment is searched for the keywords that carry the values, and the size follows from the
// furthest end.
int header_check_fcs(const unsigned char* b, unsigned int size, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  uint64_t f[6];
  for (int i = 0; i < 6; ++i) f[i] = Decimal(b + 10 + 8 * i, 8);
  const uint64_t textBegin = f[0], textEnd = f[1];
  uint64_t dataEnd = f[3], analysisEnd = f[5], stextEnd = 0;
  if (f[1] < f[0] || f[3] < f[2] || f[5] < f[4]) return 0;
  if ((dataEnd == 0 || analysisEnd == 0) && textBegin < size && textEnd != 0) {
    // The first byte of the text segment is the delimiter used throughout it, so it is read from
    // the file instead of being fixed here.
    const unsigned char delimiter = b[textBegin];
    const uint64_t stop = std::min<uint64_t>(textEnd, size);
    struct Key {
      const char* name;
      uint64_t* value;
    } keys[] = {{"$ENDDATA", &dataEnd}, {"$ENDSTEXT", &stextEnd}, {"$ENDANALYSIS", &analysisEnd}};
    for (uint64_t at = textBegin; at < stop; ++at) {
      if (b[at] != delimiter) continue;
      for (const Key& k : keys) {
        const size_t n = std::strlen(k.name);
        // A keyword must stand between two delimiters. For /$ENDDATA/5000/ with the first slash at
        // 256, the name takes 257 to 264, the second slash is at 265 and the value starts at 266.
        // The bound comes first so that the comparison stays inside the segment and from never
        // passes stop.
        if (at + 2 + n > stop || std::memcmp(b + at + 1, k.name, n) != 0 || b[at + 1 + n] != delimiter) continue;
        const uint64_t from = at + 2 + n;
        *k.value = Decimal(b + from, size_t(stop - from), delimiter);
      }
    }
  }
  accept_sized(candidate, "fcs", 9 + std::max({dataEnd, analysisEnd, stextEnd}));
  // The last of the six fields ends at 10 + 6 * 8 = 58.
  candidate->min_size = 58;
  return 1;
}

// ---- SQL and table stores ----------------------------------------------------------------------

int header_check_sqlite(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                        file_recovery_state* candidate) {
  // A page of 65536 bytes does not fit in the 16-bit field, so the format stores it as 1.
  const uint32_t page = be16(b + 16) == 1 ? 65536 : be16(b + 16);
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1000 & 999 is
  // not.
  if (page < 512 || (page & (page - 1)) != 0) return 0;
  const uint32_t pages = be32(b + 28);
  // The page count in the header is current just when the change counter at 24 equals the copy at
  // 92. Otherwise the file is accepted without a size, since an older writer may have left the
  // count stale.
  if (pages != 0 && be32(b + 24) == be32(b + 92)) accept_sized(candidate, "sql", uint64_t(page) * pages);
  else accept_as(candidate, "sql");
  candidate->min_size = 100;
  return 1;
}

// The signature is an ordinary word such as "Table ", so one of the two markers must also appear
// in the buffer. The minimum size is the position of the later marker: NAVW at 300 and NAVNL at
// 420 give 420.
int header_check_fob(const unsigned char* b, unsigned int size, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  const unsigned char* nl = size > 4 ? find_bytes(b, size - 4 + 4, "NAVNL", 5) : nullptr;
  const unsigned char* w = size > 3 ? find_bytes(b, size - 3 + 3, "NAVW", 4) : nullptr;
  const uint64_t nlAt = nl ? uint64_t(nl - b) : 0;
  if (w != nullptr) {
    accept_as(candidate, "fob");
    candidate->min_size = std::max<uint64_t>(uint64_t(w - b), nlAt);
    return 1;
  }
  if (nl == nullptr) return 0;
  accept_as(candidate, "fob");
  candidate->min_size = nlAt;
  return 1;
}

int header_check_ddf(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  const uint32_t a = le32(b + 16), c = le32(b + 24);
  // Byte 3 is the last byte of the signature. The value 5 allows four choices at 16 and a range of
  // 512 to 4096 at 24; 3 and 4 allow 48 or 96 with exactly 512.
  if (b[3] == 5) {
    if ((a != 48 && a != 64 && a != 96 && a != 128) || c < 512 || c > 4096) return 0;
  } else if ((a != 48 && a != 96) || c != 512) {
    return 0;
  }
  accept_as(candidate, "ddf");
  // The date text starts at 63, so in YYYY-MM-DD_ the separators fall at 67, 70 and 73. The time
  // is set when all three are there.
  if (b[67] == '-' && b[70] == '-' && b[73] == '_')
    candidate->file_time = get_time_from_YYYY_MM_DD_HHMMSS(reinterpret_cast<const char*>(b + 63));
  return 1;
}

int header_check_1cd(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // A count of zero would give an empty file and is refused; a count of 10 gives 10 * 4096 = 40960
  // bytes.
  if (le32(b + 12) == 0) return 0;
  return accept_sized(candidate, "1cd", uint32_t(le32(b + 12) * 4096u));
}

int header_check_gct(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  return accept_sized(candidate, "gct", 2416);
}

int header_check_bin(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The size field fills bytes 2 to 5, right before the signature at 6. Sizes under the minimum of
  // 65 are refused.
  if (le32(b + 2) < 65) return 0;
  accept_sized(candidate, "Ticket.bin", le32(b + 2));
  candidate->min_size = 65;
  return 1;
}

int header_check_msa(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  return b[19] == 0x40 ? accept_sized(candidate, "msa", le32(b + 4)) : 0;
}

int header_check_myo(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state* current,
                     file_recovery_state* candidate) {
  // The signature lies at 2510 to 2515 and the file is one byte longer than this value. The
  // smallest value accepted, 2515, gives 2516 bytes, which just holds the signature.
  if (le32(b) <= 2514) return 0;
  // A match inside a file of the same kind does not start a new one; it is passed to
  // header_ignored before the refusal.
  if (module_is(current, &file_hint_myo)) {
    header_ignored(candidate);
    return 0;
  }
  return accept_sized(candidate, "myo", uint64_t(le32(b)) + 1);
}

int header_check_ibd(const unsigned char* b, unsigned int size, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  const unsigned int kind = le16(b + 24);
  const uint32_t flags = le32(b + 54);
  // The flags are judged by the kind: with 0x0800 they may be zero or must have bit 0x20000000
  // set, with 0 they must be nonzero, and other kinds are refused.
  if (kind == 0x0800) {
    if (flags != 0 && (flags & 0x20000000) == 0) return 0;
  } else if (kind != 0 || flags == 0) {
    return 0;
  }
  // The second marker ends at 49264 + 8 = 49272, which is also the minimum size. A shorter buffer
  // cannot show it, so the header is then accepted on the signature alone.
  if (size >= 49272 && std::memcmp(b + 49264, "supremum", 8) != 0) return 0;
  accept_as(candidate, "ibd");
  candidate->min_size = 49272;
  return 1;
}

int header_check_edb(const unsigned char*, unsigned int, unsigned int, const file_recovery_state* current,
                     file_recovery_state* candidate) {
  // This format keeps a second copy of its header. A match exactly 4096 bytes into a current edb
  // file is taken as that copy, not as a new file.
  if (module_is(current, &file_hint_edb) && current->current_size == 4096) return 0;
  return accept_as(candidate, "edb");
}

int header_check_dmp(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The signature covers 11 bytes and ends in "V", so byte 11 must be the first digit of the
  // version.
  return Digit(b[11]) ? accept_as(candidate, "dmp") : 0;
}

int header_check_dbn(const unsigned char* b, unsigned int size, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The search covers at most 505 + 8 - 1 = 512 bytes, so the marker can start no later than
  // offset 504.
  const unsigned char* at = find_bytes(b, std::min(size, 505u + 8u - 1u), "[HEADER]", 8);
  return at != nullptr ? accept_as(candidate, "dbn") : 0;
}

// Data and log files share the same magic bytes; byte 22 tells them apart, with 1 for mdf and 2
// for ldf. The zero run before it and the fixed bytes after it reduce chance matches.
bool SqlServer(const unsigned char* b, unsigned char kind) {
  for (int i = 8; i <= 21; ++i)
    if (b[i] != 0) return false;
  return b[22] == kind && b[23] == 0 && b[24] == 0x63 && b[25] == 0 && b[26] == 0 && b[27] == 0;
}

int header_check_mdf(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  return SqlServer(b, 1) ? accept_as(candidate, "mdf") : 0;
}

int header_check_ldf(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  return SqlServer(b, 2) ? accept_as(candidate, "ldf") : 0;
}

int header_check_fdb(const unsigned char*, unsigned int, unsigned int, const file_recovery_state* current,
                     file_recovery_state* candidate) {
  // The same bytes may recur within such a file, so a match during its recovery is not a new
  // start.
  return module_is(current, &file_hint_fdb) ? 0 : accept_as(candidate, "fdb");
}

void file_check_fp7(file_recovery_state* state) { state->current_size &= 0xF000; }

int header_check_fp7(const unsigned char* b, unsigned int size, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  if (size < 560 || std::memcmp(b + 525, "HBAM", 4) != 0) return 0;
  // The signature is shared by both generations; the text at 542 picks the extension. The size
  // test above covers this comparison too, as it ends at 548.
  accept_as(candidate, std::memcmp(b + 542, "Pro 12", 6) == 0 ? "fp12" : "fp7");
  candidate->min_size = 4096;
  candidate->file_check = file_check_fp7;
  return 1;
}

int header_check_steuer(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                        file_recovery_state* candidate) {
  // Two equal values at 8 and 12 confirm the header, and the same value chooses between the two
  // extensions: 18 gives steuer2014, 19 gives steuer2015.
  if (le32(b + 8) != le32(b + 12)) return 0;
  return accept_as(candidate, le32(b + 8) >= 19 ? "steuer2015" : "steuer2014");
}

int header_check_dbf(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The signature is a single byte, so these tests carry the proof: a year byte of 0 to 19 or 81
  // to 119, a month of 1 to 12 and a day of 1 to 31, followed by areas that must be zero.
  if (!((b[1] >= 81 && b[1] <= 119) || b[1] < 20) || b[2] < 1 || b[2] > 12 || b[3] < 1 || b[3] > 31) return 0;
  for (int i = 12; i <= 27; ++i)
    if (b[i] != 0) return 0;
  if (b[30] != 0 || b[31] != 0) return 0;
  return accept_as(candidate, "dbf");
}

int header_check_berkeley(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                          file_recovery_state* candidate) {
  accept_as(candidate, "db");
  // The signature starts at 12 and has 8 bytes, so a valid file holds at least 20.
  candidate->min_size = 20;
  return 1;
}

int header_check_mat(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  const uint32_t v = le32(b + 124);
  // The two values are the version and the endian mark "MI" as written by machines of either byte
  // order.
  return v == 0x4D490100 || v == 0x494D0001 ? accept_as(candidate, "mat") : 0;
}

int header_check_ahn(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The signature matched at 8, so the start of the file still has to be confirmed.
  return std::memcmp(b, "dbf\0", 4) == 0 ? accept_as(candidate, "ahn") : 0;
}

int header_check_pgdump(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                        file_recovery_state* candidate) {
  return b[8] >= 1 && b[8] <= 32 ? accept_as(candidate, "dump") : 0;
}

void file_check_hr9(file_recovery_state* state) {
  static const unsigned char kFooter[4] = {0xC0, 0xDE, 0xCA, 0xFE};
  // The footer has the same four bytes as the start of the file.
  file_search_footer(state, kFooter, 4, 76);
}

int header_check_hr9(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  accept_as(candidate, "hr9");
  candidate->file_check = file_check_hr9;
  return 1;
}

int header_check_mysql(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                       file_recovery_state* candidate) {
  // Both signatures begin with 0xFE, and the second byte separates them: 0xFE is an index file,
  // 0x01 a table definition. The definition has a signature of just two bytes, so more fields are
  // tested.
  if (b[1] == 0xFE) return accept_as(candidate, "MYI");
  if (b[2] < 7 || b[2] > 10 || b[3] != 9 || b[5] != 0) return 0;
  return accept_as(candidate, "frm");
}

// Follows the data-descriptor blocks; the file ends one past the furthest element.
void file_check_hdf(file_recovery_state* state) {
  uint64_t block = 4, furthest = 0;
  unsigned char head[6], dd[12];
  // The first block follows the 4-byte magic. The cap limits the work on damaged chains.
  for (int blocks = 0; block != 0 && blocks < 65536; ++blocks) {
    // A block header that starts too late or cannot be read means the chain is broken, and the
    // size becomes 0.
    if (block + 6 > state->current_size || my_fseek(state->output_stream, int64_t(block), SEEK_SET) != 0 ||
        std::fread(head, 1, 6, state->output_stream) != 6) {
      state->current_size = 0;
      return;
    }
    // The block header is a 16-bit entry count and the 32-bit position of the next block, both
    // big-endian. The 12-byte entries follow directly, so reading goes on without another seek.
    const unsigned int count = be16(head);
    for (unsigned int i = 0; i < count; ++i) {
      if (std::fread(dd, 1, 12, state->output_stream) != 12) {
        state->current_size = 0;
        return;
      }
      const uint32_t offset = be32(dd + 4), length = be32(dd + 8);
      // An offset or length of all ones marks an entry with no data, which must not push the end
      // out to 4 GiB.
      if (offset != 0xFFFFFFFF && length != 0xFFFFFFFF)
        furthest = std::max(furthest, uint64_t(offset) + length);
    }
    // The block itself counts as well, since it may lie behind its data: a block at 4 with 16
    // entries reaches 4 + 6 + 192 = 202.
    furthest = std::max<uint64_t>(furthest, block + 6 + 12ull * count);
    const uint32_t next = be32(head + 2);
    if (next != 0 && next <= block) break;  // a loop back
    block = next;
  }
  // If the computed end lies beyond the bytes recovered, the file is incomplete and its size
  // becomes 0.
  state->current_size = furthest + 1 <= state->current_size ? furthest + 1 : 0;
}

int header_check_hdf(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Zero looks the same in either byte order, so this test for an empty first block agrees with
  // the big-endian read in file_check_hdf.
  if (le16(b + 4) == 0) return 0;
  accept_as(candidate, "hdf");
  candidate->file_check = file_check_hdf;
  return 1;
}

const signature_row kFob[] = {
    {0, "Codeunit "sv, header_check_fob}, {0, "Dataport "sv, header_check_fob}, {0, "Form "sv, header_check_fob},
    {0, "MenuSuite "sv, header_check_fob}, {0, "Report "sv, header_check_fob}, {0, "Table "sv, header_check_fob},
    {0, "XMLport "sv, header_check_fob},
};
const signature_row kHdf[] = {{0, "\x0E\x03\x13\x01"sv, header_check_hdf}};
const signature_row kEdb[] = {{4, "\xEF\xCD\xAB\x89\x20\x06\x00\x00"sv, header_check_edb}};
// The literal is split because "E" is a hex digit and would otherwise be absorbed into the \x01
// escape.
const signature_row kDmp[] = {{0, "\x03\x00\x01" "EXPORT:V"sv, header_check_dmp}};
const signature_row kDdf[] = {
    {0, "DDF\x03"sv, header_check_ddf}, {0, "DDF\x04"sv, header_check_ddf}, {0, "DDF\x05"sv, header_check_ddf}};
// Where the signature alone decides, the row uses header_check_plain with the module's hint as
// template argument.
const signature_row kXfi[] = {{16, ", Fuel Air Spark Technologies   "sv, header_check_plain<&file_hint_xfi>}};
const signature_row kIbd[] = {{49251, "infimum"sv, header_check_ibd}};
const signature_row kDbn[] = {{0, "File created on "sv, header_check_dbn}};
const signature_row kMdf[] = {{0, "\x01\x0F\x00\x00"sv, header_check_mdf}};
const signature_row kFdb[] = {{5, "\x00\x00\x00\x5C\xA0\x83\x02"sv, header_check_fdb}};
const signature_row kLdf[] = {{0, "\x01\x0F\x00\x00"sv, header_check_ldf}};
const signature_row kPds[] = {{0, "\x0C\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x04[HEADER]"sv,
                               header_check_plain<&file_hint_pds>}};
const signature_row kTax[] = {{0, "TTFN\x01\x01"sv, header_check_plain<&file_hint_tax>}};
// The sv suffix keeps the length of the literal, so zero bytes inside and at its end belong to the
// signature.
const signature_row kMdb[] = {{0, "\x00\x01\x00\x00Standard Jet DB\x00"sv, header_check_plain<&file_hint_mdb>}};
const signature_row kAccdb[] = {{0, "\x00\x01\x00\x00Standard ACE DB\x00"sv, header_check_plain<&file_hint_accdb>}};
const signature_row kAtd[] = {{0, "ABS0LUTEDATABASE"sv, header_check_plain<&file_hint_atd>}};
const signature_row kFwd[] = {{0, "FRWD0120"sv, header_check_plain<&file_hint_fwd>}};
// Shares its first 15 bytes with the kFp5 row; the next byte, "H" here and zero there, separates
// them.
const signature_row kFp7[] = {
    {0, "\x00\x01\x00\x00\x00\x02\x00\x01\x00\x05\x00\x02\x00\x02\xC0HBAM7"sv, header_check_fp7}};
const signature_row kQbb[] = {
    {0, "\x45\x86\x00\x00\x06\x00\x02\x00"sv, header_check_qbb_a},
    {0, "\x45\x86\x00\x00\x06\x00\x01\x00"sv, header_check_qbb_a},
    {4, "\x56\x00\x00\x00"sv, header_check_qbb_b},
    {20, "\x5E\xBA\x7A\xDA"sv, header_check_qbb_c},
};
const signature_row kFbk[] = {{0, "TableData "sv, header_check_plain<&file_hint_fbk>}};
// Registered under the steuer2014 hint, though its check can also answer steuer2015.
const signature_row kSteuer[] = {{0, "\x52\x26\x53\x1A\x11\x01\x01\x00"sv, header_check_steuer}};
const signature_row k1cd[] = {{0, "1CDBMSV8\x08"sv, header_check_1cd}};
const signature_row kSgcta[] = {
    {0, "CamBFile\x01\x00\x00\x00\x00\x00\x00\x00"sv, header_check_plain<&file_hint_sgcta>}};
const signature_row kGct[] = {{0, "JLGEN2XFI"sv, header_check_gct}};
const signature_row kBin[] = {{6, "\x07\x00\x07\x09TaTickets"sv, header_check_bin}};
const signature_row kSqlite[] = {{0, "SQLite format 3\x00"sv, header_check_sqlite}};
const signature_row kDbf[] = {{0, "\x03"sv, header_check_dbf}};
const signature_row kBerkeley[] = {
    {12, "\x61\x15\x06\x00\x08\x00\x00\x00"sv, header_check_berkeley},
    {12, "\x61\x15\x06\x00\x09\x00\x00\x00"sv, header_check_berkeley},
    {12, "\x62\x31\x05\x00\x08\x00\x00\x00"sv, header_check_berkeley},
    {12, "\x62\x31\x05\x00\x09\x00\x00\x00"sv, header_check_berkeley},
};
const signature_row kSpss[] = {{0, "$FL2@(#) SPSS DATA FILE"sv, header_check_plain<&file_hint_spss>}};
const signature_row kFp5[] = {
    {0, "\x00\x01\x00\x00\x00\x02\x00\x01\x00\x05\x00\x02\x00\x02\xC0\x00"sv, header_check_plain<&file_hint_fp5>}};
const signature_row kMat[] = {{0, "MATLAB "sv, header_check_mat}};
const signature_row kMsa[] = {{0, "\xFB\xFF\xFF\xFF"sv, header_check_msa}, {0, "\xFC\xFF\xFF\xFF"sv, header_check_msa}};
// Split after each escape that digits follow, since \x00 would swallow the next "500".
const signature_row kPaf[] = {{0, "500\x00" "500\x00PAF"sv, header_check_plain<&file_hint_paf>}};
const signature_row kMyo[] = {{2510, "FC!DEF"sv, header_check_myo}};
const signature_row kAhn[] = {{8, "AHNENBLATT"sv, header_check_ahn}};
const signature_row kPgdump[] = {{0, "PGDMP"sv, header_check_pgdump}};
const signature_row kHr9[] = {{0, "\xC0\xDE\xCA\xFE\x00\x00\x00\x00Heredis\x99\x20"sv, header_check_hr9}};
const signature_row kDta[] = {{0, "\x71\x02\x01"sv, header_check_plain<&file_hint_dta>},
                              {0, "\x72\x02\x01"sv, header_check_plain<&file_hint_dta>}};
const signature_row kFcs[] = {{0, "FCS3.0"sv, header_check_fcs}};
const signature_row kMysql[] = {{0, "\xFE\xFE\x07\x01"sv, header_check_mysql}, {0, "\xFE\x01"sv, header_check_mysql}};

// Builds one register function per table by pasting the name after "k" and "register_". A new
// format needs its table, an entry in this list and a row in kModules.
#define ROWS(name) \
  void register_##name(file_stats_entry* stats) { register_rows(k##name, stats); }
ROWS(Fob) ROWS(Hdf) ROWS(Edb) ROWS(Dmp) ROWS(Ddf) ROWS(Xfi) ROWS(Ibd) ROWS(Dbn) ROWS(Mdf) ROWS(Fdb) ROWS(Ldf)
ROWS(Pds) ROWS(Tax) ROWS(Mdb) ROWS(Accdb) ROWS(Atd) ROWS(Fwd) ROWS(Fp7) ROWS(Qbb) ROWS(Fbk) ROWS(Steuer) ROWS(1cd)
ROWS(Sgcta) ROWS(Gct) ROWS(Bin) ROWS(Sqlite) ROWS(Dbf) ROWS(Berkeley) ROWS(Spss) ROWS(Fp5) ROWS(Mat) ROWS(Msa)
ROWS(Paf) ROWS(Myo) ROWS(Ahn) ROWS(Pgdump) ROWS(Hr9) ROWS(Dta) ROWS(Fcs) ROWS(Mysql)
#undef ROWS

const carving_module kModules[] = {
    {&file_hint_fob, register_Fob},         {&file_hint_hdf, register_Hdf},
    {&file_hint_edb, register_Edb},         {&file_hint_dmp, register_Dmp},
    {&file_hint_ddf, register_Ddf},         {&file_hint_xfi, register_Xfi},
    {&file_hint_ibd, register_Ibd},         {&file_hint_dbn, register_Dbn},
    {&file_hint_mdf, register_Mdf},         {&file_hint_fdb, register_Fdb},
    {&file_hint_ldf, register_Ldf},         {&file_hint_pds, register_Pds},
    {&file_hint_tax, register_Tax},         {&file_hint_mdb, register_Mdb},
    {&file_hint_accdb, register_Accdb},     {&file_hint_atd, register_Atd},
    {&file_hint_fwd, register_Fwd},         {&file_hint_fp7, register_Fp7},
    {&file_hint_qbb, register_Qbb},         {&file_hint_fbk, register_Fbk},
    {&file_hint_steuer2014, register_Steuer}, {&file_hint_1cd, register_1cd},
    {&file_hint_sgcta, register_Sgcta},     {&file_hint_gct, register_Gct},
    {&file_hint_bin, register_Bin},         {&file_hint_sqlite, register_Sqlite},
    {&file_hint_dbf, register_Dbf},         {&file_hint_berkeley, register_Berkeley},
    {&file_hint_spss, register_Spss},       {&file_hint_fp5, register_Fp5},
    {&file_hint_mat, register_Mat},         {&file_hint_msa, register_Msa},
    {&file_hint_paf, register_Paf},         {&file_hint_myo, register_Myo},
    {&file_hint_ahn, register_Ahn},         {&file_hint_pgdump, register_Pgdump},
    {&file_hint_hr9, register_Hr9},         {&file_hint_dta, register_Dta},
    {&file_hint_fcs, register_Fcs},         {&file_hint_mysql, register_Mysql},
};

}  // namespace

const carving_family kCarvingFamilyDatabase = {"database", kModules, std::size(kModules)};

}  // namespace tovrel
