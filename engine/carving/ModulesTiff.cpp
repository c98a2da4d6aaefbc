// Carving modules: TIFF, and the TIFF structure routines that EXIF data and camera raw
// formats share. One row per module built: {&file_hint_<name>, register_<name>}.
#include <algorithm>
#include <cstring>

#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"
#include "engine/carving/ImageModules.h"

namespace tovrel {

using walk::be16;
using walk::be32;
using walk::le16;
using walk::le32;
using walk::module_is;

namespace {

// Byte-order policy passed as E to the templates below. The tag search and the length walk are
// written once against E::u16 and E::u32, so the byte order is settled at compile time and each
// algorithm has a single body to maintain.
struct LittleEndian {
  static uint16_t u16(const unsigned char* p) { return le16(p); }
  static uint32_t u32(const unsigned char* p) { return le32(p); }
};

// Counterpart for blocks that start with MM; it must keep the same two function names, since the
// templates call them by name.
struct BigEndian {
  static uint16_t u16(const unsigned char* p) { return be16(p); }
  static uint32_t u32(const unsigned char* p) { return be32(p); }
};

// Exact, case-sensitive match. A state without an extension matches nothing, so callers need no
// null test of their own.
bool ExtIs(const file_recovery_state* state, const char* ext) {
  return state->ext_name != nullptr && std::strcmp(state->ext_name, ext) == 0;
}

// ---- Tag search in memory --------------------------------------------------------------

template <class E>
int64_t IfdFind(const unsigned char* tiff, unsigned int size, unsigned int tag, uint64_t* potential_error,
                uint64_t ifd) {
  // Offset 0 stands for "no IFD". Testing ifd >= size first keeps size - ifd from wrapping, and 14
  // bytes are the entry count plus one 12-byte entry. The answer is an entry's raw 32-bit value
  // field, so 0 is a hit and -1 is the miss.
  if (ifd == 0 || ifd >= size || size - ifd < 14) return -1;
  const unsigned int count = E::u16(tiff + ifd);
  for (unsigned int i = 0; i < count; ++i) {
    // Entries are 12 bytes each behind a 2-byte count: with the IFD at 8, entry 2 starts at 8 + 2
    // + 24 = 34. A table that runs past the block is searched up to its last whole entry.
    const uint64_t at = ifd + 2 + 12 * uint64_t(i);
    if (at + 12 > size) break;
    // A field type above 18 is noted as likely damage, by the position of the second byte of the
    // type field. The lowest position is kept, with 0 meaning none so far, and the search goes on
    // because a later entry may still match.
    if (E::u16(tiff + at + 2) > 18 && potential_error != nullptr &&
        (*potential_error == 0 || at + 3 < *potential_error))
      *potential_error = at + 3;
    if (E::u16(tiff + at) == tag) return E::u32(tiff + at + 8);
  }
  return -1;
}

// Looks for the tag in the first IFD, then in the EXIF IFD that tag 34665 points to, then in the
// IFD linked after the first one. The first hit wins, so a tag in the main IFD hides one of the
// same number in the others.
template <class E>
int64_t FindTag(const unsigned char* tiff, unsigned int size, unsigned int tag, uint64_t* potential_error) {
  if (size <= 7) return -1;
  const uint64_t ifd = E::u32(tiff + 4);
  // The first comparison also rules out an offset beyond the block, without which size - ifd in
  // the second would wrap to a huge number and let the read at ifd through.
  if (ifd + 12 > size || size - ifd < 14) return -1;
  int64_t found = IfdFind<E>(tiff, size, tag, potential_error, ifd);
  if (found >= 0) return found;
  const int64_t exif = IfdFind<E>(tiff, size, 34665, potential_error, ifd);
  if (exif >= 0) {
    found = IfdFind<E>(tiff, size, tag, potential_error, uint64_t(exif));
    if (found >= 0) return found;
  }
  // The link to the next IFD follows the last entry: an IFD at 8 with 10 entries has it at 8 + 2 +
  // 120 = 130. One link is followed, not a whole chain, and 0 ends the list.
  const uint64_t nextAt = ifd + 2 + 12 * uint64_t(E::u16(tiff + ifd));
  if (nextAt + 4 <= size) {
    const uint32_t next = E::u32(tiff + nextAt);
    if (next != 0) return IfdFind<E>(tiff, size, tag, potential_error, next);
  }
  return -1;
}

// ---- Length walk over the carved bytes -------------------------------------------------

// IFDs one walk reads at most: nested arrays of sub-IFDs could otherwise multiply.
constexpr unsigned int kTiffWalkIfds = 256;

// One IFD entry held back until the whole IFD is read, because offsets and byte counts arrive as
// separate tags and can be combined only when both are known. kept tells an entry that was seen
// from the default one.
struct Entry {
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;
  bool kept = false;
};

// Computes how far a TIFF reaches by taking the largest end among its IFDs, the values stored
// outside them and the image data they point to. Walk calls itself for sub-IFDs and linked IFDs,
// all on the same output stream, so every read seeks first. Use one object per walk, since the IFD
// budget is counted in it.
template <class E>
class TiffWalk {
 public:
  TiffWalk(const file_recovery_state* state, bool arwSubIfd) : m_state(state), m_arwSubIfd(arwSubIfd) {}

  uint64_t Walk(uint64_t ifdOffset, unsigned int depth, unsigned int chain) {
    FILE* stream = m_state->output_stream;
    // No IFD can start inside the 8-byte header. The depth limit stops IFDs that point at each
    // other, and the last test keeps the cast to a signed seek offset in range.
    if (ifdOffset < 8 || depth > 4 || chain > 16 || ifdOffset > uint64_t(INT64_MAX)) return kTiffError;
    if (++m_ifds > kTiffWalkIfds) return kTiffError;
    if (my_fseek(stream, int64_t(ifdOffset), SEEK_SET) != 0) return kTiffError;
    unsigned char buffer[8192];
    const size_t got = fread(buffer, 1, sizeof buffer, stream);
    if (got < 2) return kTiffError;
    const unsigned int count = E::u16(buffer);
    // Entries are limited to those actually read: a full buffer holds (8192 - 2) / 12 = 682. The
    // length still uses the declared count, so a longer table is covered although its tail is not
    // interpreted.
    const unsigned int n = std::min<unsigned int>(count, unsigned((got - 2) / 12));
    if (n == 0) return kTiffError;

    // The IFD itself (entries and next-IFD offset) is part of the file too.
    uint64_t length = ifdOffset + 2 + 12 * uint64_t(count) + 4;
    // kTiffError marks an offset that was not seen, which 0 could not do without being mistaken
    // for a stated offset.
    uint64_t stripOffset = kTiffError, stripCount = 0, tileOffset = kTiffError, tileCount = 0;
    uint64_t thumbOffset = 0, thumbLength = 0, imageOffset = 0, imageCount = 0, alphaOffset = 0, alphaCount = 0;
    Entry stripOffsets, stripCounts, tileOffsets, tileCounts;
    unsigned int previousTag = 0, descents = 0;
    for (unsigned int i = 0; i < n; ++i) {
      const unsigned char* e = buffer + 2 + 12 * i;
      const unsigned int tag = E::u16(e);
      const Entry entry{E::u16(e + 2), E::u32(e + 4), E::u32(e + 8), true};
      // TIFF sorts entries by tag. One step backwards is tolerated, since some writers are
      // careless; a second one means these bytes are not an IFD.
      if (i > 0 && tag < previousTag && ++descents > 1) return kTiffError;
      previousTag = tag;
      // Values of up to 4 bytes sit in the entry itself. From 5 bytes on the field holds an
      // offset, so two 8-byte values at 1000 push the length to at least 1016.
      const uint64_t size = uint64_t(entry.count) * tiff_type2size(entry.type);
      if (size >= 5) length = std::max(length, uint64_t(entry.value) + size);
      if (size <= 4 && entry.count == 1) {
        // A short or a byte is stored at the start of the 4-byte field, so it is read from there
        // and not cut out of entry.value. In big-endian order, 00 08 00 00 is the short 8, while
        // the same bytes read as 32 bits give 524288.
        const uint64_t v = entry.type == 4 ? entry.value : entry.type == 3 ? E::u16(e + 8) : entry.type == 1 ? e[8] : 0;
        switch (tag) {
          case 273: stripOffset = v; break;
          case 279: stripCount = v; break;
          case 324: tileOffset = v; break;
          case 325: tileCount = v; break;
          case 513: thumbOffset = v; break;
          case 514: thumbLength = v; break;
          case 48320: imageOffset = v; break;
          case 48321: imageCount = v; break;
          case 48322: alphaOffset = v; break;
          case 48323: alphaCount = v; break;
          case 330:
            // For an arw file walked in little-endian order the sub-IFD is not entered; its offset
            // merely counts as a position the file must reach.
            if (m_arwSubIfd && ExtIs(m_state, "arw")) {
              length = std::max(length, v);
              break;
            }
            [[fallthrough]];
          case 33424:
          case 34665: {
            // The chain count restarts while the depth grows. A sub-IFD that fails makes the whole
            // walk fail, unlike a linked IFD below.
            const uint64_t sub = Walk(v, depth + 1, 0);
            if (sub == kTiffError) return kTiffError;
            length = std::max(length, sub);
            break;
          }
          default: break;
        }
      } else if (entry.count >= 2) {
        switch (tag) {
          case 273: stripOffsets = entry; break;
          case 279: stripCounts = entry; break;
          case 324: tileOffsets = entry; break;
          case 325: tileCounts = entry; break;
          case 330:
          case 33424:
          case 34665:
            if (entry.type == 4) {
              const uint64_t sub = WalkArray(entry, depth);
              if (sub == kTiffError) return kTiffError;
              length = std::max(length, sub);
            }
            break;
          default: break;
        }
      }
    }
    if (alphaCount != 0) length = std::max(length, alphaOffset + alphaCount);
    length = std::max(length, imageOffset + imageCount);
    length = std::max(length, thumbOffset + thumbLength);
    if (stripCount != 0 && stripOffset != kTiffError) length = std::max(length, stripOffset + stripCount);
    if (tileCount != 0 && tileOffset != kTiffError) length = std::max(length, tileOffset + tileCount);
    // Strips and tiles get the same treatment: both arrays must have been seen, and a pair that
    // cannot be evaluated fails the walk.
    for (const auto& [offsets, counts] : {std::pair{stripOffsets, stripCounts}, std::pair{tileOffsets, tileCounts}}) {
      if (!offsets.kept || !counts.kept) continue;
      const uint64_t end = PairEnd(offsets, counts);
      if (end == kTiffError) return kTiffError;
      length = std::max(length, end);
    }
    // The link is taken from the buffer already read; when the table fills it and the link lies
    // beyond, the IFD counts as the last one.
    const uint64_t nextAt = 2 + 12 * uint64_t(count);
    const uint32_t next = nextAt + 4 <= got ? E::u32(buffer + nextAt) : 0;
    if (next == 0) return length;
    // A linked IFD that fails leaves the length found so far in force, so a damaged link after the
    // main image does not reject the file. Links add to depth as well as to chain.
    const uint64_t further = Walk(next, depth + 1, chain + 1);
    return further == kTiffError ? length : std::max(length, further);
  }

  // The largest offset + count over two arrays of 32-bit values.
  uint64_t PairEnd(const Entry& offsets, const Entry& counts) {
    if (offsets.type != 4 || counts.type != 4 || offsets.count == 0 || offsets.count != counts.count)
      return kTiffError;
    // The first 2048 pairs are examined, which bounds the two stack arrays at 8192 bytes each.
    const size_t n = std::min<uint32_t>(offsets.count, 2048);
    unsigned char a[4 * 2048], b[4 * 2048];
    if (!ReadAt(offsets.value, a, 4 * n) || !ReadAt(counts.value, b, 4 * n)) return kTiffError;
    uint64_t end = 0;
    for (size_t i = 0; i < n; ++i) end = std::max(end, uint64_t(E::u32(a + 4 * i)) + E::u32(b + 4 * i));
    return end;
  }

 private:
  bool ReadAt(uint64_t at, unsigned char* out, size_t n) {
    return my_fseek(m_state->output_stream, int64_t(at), SEEK_SET) == 0 &&
           fread(out, 1, n, m_state->output_stream) == n;
  }

  // Walks up to 32 sub-IFDs whose offsets are stored as an array and returns the largest end. One
  // failing sub-IFD fails them all.
  uint64_t WalkArray(const Entry& entry, unsigned int depth) {
    const size_t n = std::min<uint32_t>(entry.count, 32);
    unsigned char offsets[4 * 32];
    if (!ReadAt(entry.value, offsets, 4 * n)) return kTiffError;
    uint64_t length = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t sub = Walk(E::u32(offsets + 4 * i), depth + 1, 0);
      if (sub == kTiffError) return kTiffError;
      length = std::max(length, sub);
    }
    return length;
  }

  const file_recovery_state* m_state;
  bool m_arwSubIfd;
  // Counts every Walk call of this object, across nesting and links, so the budget covers the
  // whole tree.
  unsigned int m_ifds = 0;
};

// Per scan thread, like the rest of a scan's carving state.
thread_local uint64_t g_lastTiffLength = 0;

// Make text found inside the block with at least `margin` bytes after it, or null.
const unsigned char* MakeText(const unsigned char* buffer, unsigned int buffer_size, bool bigEndian,
                              unsigned int margin) {
  uint64_t potential = 0;
  const int64_t at = bigEndian ? find_tag_from_tiff_header_be(buffer, buffer_size, 271, &potential)
                               : find_tag_from_tiff_header_le(buffer, buffer_size, 271, &potential);
  // The margin is what lets callers compare a fixed number of bytes without a length test, so it
  // must be at least as long as their longest literal.
  if (at < 0 || uint64_t(at) + margin >= buffer_size) return nullptr;
  return buffer + at;
}

// Asks for presence alone: a tag whose value is 0 counts as found.
bool HasTag(const unsigned char* buffer, unsigned int buffer_size, unsigned int tag) {
  uint64_t potential = 0;
  return find_tag_from_tiff_header(buffer, buffer_size, tag, &potential) >= 0;
}

// The reset comes first so that the fields set afterwards stay. The date is taken from the header
// block at this point; the length is left to file_check_tiff.
void AcceptTiff(const unsigned char* buffer, unsigned int buffer_size, file_recovery_state* candidate,
                const char* ext) {
  reset_file_recovery(candidate);
  candidate->ext_name = ext;
  candidate->file_time = get_date_from_tiff_header(buffer, buffer_size);
  candidate->file_check = file_check_tiff;
}

}  // namespace

// Bytes per value of a TIFF field type. Types not listed, unknown ones included, count as 1 byte,
// so a size computed from them stays a lower bound.
unsigned int tiff_type2size(unsigned int type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 1;
  }
}

int64_t find_tag_from_tiff_header_le(const unsigned char* tiff, unsigned int size, unsigned int tag,
                                     uint64_t* potential_error) {
  return FindTag<LittleEndian>(tiff, size, tag, potential_error);
}

int64_t find_tag_from_tiff_header_be(const unsigned char* tiff, unsigned int size, unsigned int tag,
                                     uint64_t* potential_error) {
  return FindTag<BigEndian>(tiff, size, tag, potential_error);
}

int64_t find_tag_from_tiff_header(const unsigned char* tiff, unsigned int size, unsigned int tag,
                                  uint64_t* potential_error) {
  if (size < 4) return -1;
  if (std::memcmp(tiff, "II", 2) == 0) return find_tag_from_tiff_header_le(tiff, size, tag, potential_error);
  if (std::memcmp(tiff, "MM", 2) == 0) return find_tag_from_tiff_header_be(tiff, size, tag, potential_error);
  return -1;
}

int64_t get_date_from_tiff_header(const unsigned char* tiff, unsigned int size) {
  // Tried in order of preference: when the picture was taken, when it was digitized, when the file
  // was changed. The text "YYYY:MM:DD HH:MM:SS" has 19 characters and must lie wholly in the
  // block. Without such a text the answer is 0.
  for (const unsigned int tag : {36867u, 36868u, 306u}) {
    uint64_t potential = 0;
    const int64_t at = find_tag_from_tiff_header(tiff, size, tag, &potential);
    if (at >= 0 && uint64_t(at) + 19 <= size)
      return get_time_from_YYYY_MM_DD_HH_MM_SS(reinterpret_cast<const char*>(tiff + at));
  }
  return 0;
}

// Builds a fresh TiffWalk, so each call starts with a full IFD budget. depth and chain let a
// caller enter below the top level.
uint64_t header_check_tiff_le(const file_recovery_state* state, uint64_t ifd_offset, unsigned int depth,
                              unsigned int chain) {
  return TiffWalk<LittleEndian>(state, true).Walk(ifd_offset, depth, chain);
}

uint64_t header_check_tiff_be(const file_recovery_state* state, uint64_t ifd_offset, unsigned int depth,
                              unsigned int chain) {
  return TiffWalk<BigEndian>(state, false).Walk(ifd_offset, depth, chain);
}

int header_check_tiff_le_new(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                             const file_recovery_state* current, file_recovery_state* candidate) {
  static const unsigned char kRafPart[] = {0x00, 0x01, 0x00, 0x00, 0xF0, 0x0D, 0x00, 0x01};
  if (le32(buffer + 4) < 8) return 0;
  // Inside a raf file this pattern belongs to the file being carved, so no new one starts. The
  // comparison begins at byte 7, the last byte of the IFD offset, which is 0 when the offset is 8.
  if (module_is(current, &file_hint_raf) && le32(buffer + 4) == 8 &&
      std::memcmp(buffer + 7, kRafPart, sizeof kRafPart) == 0) {
    header_ignored(candidate);
    return 0;
  }
  if (module_is(current, &file_hint_jpg) && header_ignored_adv(current, candidate) == 0) return 0;
  const char* ext = "tif";
  // The order decides: a CR2 mark in the header wins, then the DNG version tag 50706, and the
  // maker's name comes last, so a DNG from a SONY camera is still named dng. The margin of 5
  // matches the 5 bytes compared.
  if (std::memcmp(buffer + 8, "CR\x02", 3) == 0) {
    ext = "cr2";
  } else if (HasTag(buffer, buffer_size, 50706)) {
    ext = "dng";
  } else if (const unsigned char* make = MakeText(buffer, buffer_size, false, 5)) {
    if (std::memcmp(make, "SONY\0", 5) == 0)
      ext = "sr2";
    else if (std::memcmp(make, "SONY ", 5) == 0)
      ext = "arw";
  }
  AcceptTiff(buffer, buffer_size, candidate, ext);
  return 1;
}

int header_check_tiff_be_new(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                             const file_recovery_state* current, file_recovery_state* candidate) {
  if (be32(buffer + 4) < 8) return 0;
  if (module_is(current, &file_hint_jpg) && header_ignored_adv(current, candidate) == 0) return 0;
  const char* ext = "tif";
  // As in the little-endian check, the DNG tag goes before the maker's name. The margin of 20
  // covers the longest literal compared, 19 bytes.
  if (HasTag(buffer, buffer_size, 50706)) {
    ext = "dng";
  } else if (const unsigned char* make = MakeText(buffer, buffer_size, true, 20)) {
    if (std::memcmp(make, "PENTAX Corporation ", 19) == 0 || std::memcmp(make, "PENTAX             ", 19) == 0)
      ext = "pef";
    else if (std::memcmp(make, "NIKON CORPORATION", 17) == 0)
      ext = "nef";
    else if (std::memcmp(make, "Kodak\0", 6) == 0)
      ext = "dcr";
  }
  AcceptTiff(buffer, buffer_size, candidate, ext);
  return 1;
}

uint64_t tiff_last_length() { return g_lastTiffLength; }

// Sets current_size to 0 to reject the file. The walk's raw result stays in g_lastTiffLength for
// tiff_last_length, even when it is kTiffError; clearing it first keeps the previous file's length
// from showing after an unreadable header.
void file_check_tiff(file_recovery_state* state) {
  g_lastTiffLength = 0;
  unsigned char header[8];
  if (my_fseek(state->output_stream, 0, SEEK_SET) != 0 || fread(header, 1, 8, state->output_stream) != 8) {
    state->current_size = 0;
    return;
  }
  if (std::memcmp(header, "II", 2) == 0)
    g_lastTiffLength = header_check_tiff_le(state, le32(header + 4), 0, 0);
  else if (std::memcmp(header, "MM", 2) == 0)
    g_lastTiffLength = header_check_tiff_be(state, be32(header + 4), 0, 0);
  const uint64_t length = g_lastTiffLength;
  // A length beyond the bytes carved means that the end of the file is missing, so the file is
  // rejected and not kept in part.
  if (length == 0 || length == kTiffError || length > state->current_size) {
    state->current_size = 0;
    return;
  }
  bool cut = false;
  for (const char* ext : {"cr2", "dcr", "nef", "orf", "pef", "wdp"}) cut = cut || ExtIs(state, ext);
  // The listed formats are cut to the walked length. A plain tif is cut only above 1 GiB
  // (1073741824 bytes); every other accepted file keeps its carved size, with whatever follows the
  // walked end.
  if (cut || (ExtIs(state, "tif") && length >= 1073741825)) state->current_size = length;
}

void register_tiff(file_stats_entry* stats) {
  static const unsigned char kBig[] = {'M', 'M', 0, '*'};
  static const unsigned char kLittle[] = {'I', 'I', '*', 0};
  register_header_check(0, kBig, 4, header_check_tiff_be_new, stats);
  register_header_check(0, kLittle, 4, header_check_tiff_le_new, stats);
}

namespace {

const carving_module kModules[] = {
    {&file_hint_tiff, register_tiff},
};

}  // namespace

const carving_family kCarvingFamilyTiff = {"tiff", kModules, std::size(kModules)};

}  // namespace tovrel
