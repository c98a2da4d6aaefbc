// Carving modules: JPEG, followed marker by marker through its header segments and
// byte by byte through its scan data, with Multi-Picture (MPF) files measured from
// their APP2 index. One row per module built: {&file_hint_<name>, register_<name>}.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

// The XMP namespace an APP1 segment names at its sixth byte.
constexpr char kXmpId[] = "http://ns.adobe.com/xap/";
// The length leaves out the string's terminating zero, so the comparison is a prefix match and a
// version suffix after the text still counts as XMP.
constexpr unsigned int kXmpIdLength = 24;
// Both the buffer size of the file checks and their end test: a read that returns fewer bytes than
// this has reached the end of the output.
constexpr size_t kFileCheckRead = 327680;

bool IsXmpApp1(const unsigned char* p) { return std::memcmp(p, kXmpId, kXmpIdLength) == 0; }

// The caller must have four readable bytes at p, which is the segment's payload, two bytes past
// the start of its length field.
bool IsMpfApp2(const unsigned char* p) { return std::memcmp(p, "MPF\0", 4) == 0; }

// Markers whose segments the header walk skips by their length.
bool SkippedInHeader(unsigned char m) {
  // 0xC4 is left out because the header walk has to check its Huffman tables before skipping them.
  // 0xD8, 0xD9 and 0xDA are left out so that the walk stops on them.
  return (m >= 0x02 && m <= 0xBF) || (m >= 0xC0 && m <= 0xCF && m != 0xC4) || (m >= 0xD0 && m <= 0xD7) ||
         (m >= 0xDB && m <= 0xDE) || (m >= 0xE0 && m <= 0xEF) || (m >= 0xF0 && m <= 0xFE);
}

// Markers a marker search after a fault stops at.
bool MarkerAfterFault(unsigned char m) {
  // FF 00 and the restart markers D0 to D7 are not accepted, since both occur inside ordinary scan
  // data and would say nothing about where a header resumes.
  return (m >= 0xC0 && m <= 0xCF) || m == 0xD8 || m == 0xDA || m == 0xDB || m == 0xDD || (m >= 0xE0 && m <= 0xEF) ||
         m == 0xFE;
}

// Walks the header markers of a block from position 2 and tells whether a start-of-frame
// gives both dimensions between 1 and 199.
bool SmallPicture(const unsigned char* buffer, unsigned int buffer_size) {
  if (buffer_size < 11) return false;
  uint64_t pos = 2;
  // A start-of-frame holds its height at pos + 5 and its width at pos + 7, so pos + 8 must be
  // readable. Only 0xC0 is measured; other frame types are stepped over by their length.
  while (pos + 8 < buffer_size) {
    if (buffer[pos] != 0xFF) return false;
    const unsigned char m = buffer[pos + 1];
    if (m == 0xFF) {
      ++pos;
    } else if (m == 0xC0) {
      const unsigned int height = be16(buffer + pos + 5), width = be16(buffer + pos + 7);
      return height >= 1 && height <= 199 && width >= 1 && width <= 199;
    } else {
      // The length field counts itself but not the two marker bytes, hence the extra 2. It also
      // keeps the walk moving when the length is zero.
      pos += 2 + be16(buffer + pos + 2);
    }
  }
  return false;
}

// The current file's tests that may refuse a header lying inside it.
bool RefusedInsideCurrent(const unsigned char* buffer, unsigned int buffer_size, const file_recovery_state* current,
                          file_recovery_state* candidate) {
  // Throughout this function a result other than 1 from header_ignored_adv refuses the header,
  // while 1 lets the remaining tests run. The cheaper conditions stand first in each test, so that
  // call is made only when they hold.
  if (module_is(current, &file_hint_indd) && header_ignored_adv(current, candidate) != 1) return true;
  bool jpegTests = module_is(current, &file_hint_jpg);
  if (module_is(current, &file_hint_doc)) {
    if (std::strstr(current->target_name, ".albm") != nullptr) {
      if (header_ignored_adv(current, candidate) != 1) return true;
      jpegTests = true;
    }
  }
  if (jpegTests) {
    // buffer[3] is the code of the first marker after FF D8, so these tests tell kinds of JPEG
    // start apart by their first segment.
    if (current->current_size <= 1024 && buffer[3] == 0xEC) {
      log_redirect(8, "jpg %llu %llu\n", static_cast<unsigned long long>(current->expected_size),
                   static_cast<unsigned long long>(current->current_size));
      if (header_ignored_adv(current, candidate) != 1) return true;
    }
    if (current->current_size <= 4096 && buffer[3] == 0xE0 && SmallPicture(buffer, buffer_size) &&
        header_ignored_adv(current, candidate) != 1)
      return true;
    if (buffer[3] == 0xE1 && IsXmpApp1(buffer + 6) && header_ignored_adv(current, candidate) != 1) return true;
    // data_check_jpg installs mpf_file_check once it has measured a Multi-Picture index, so this
    // pointer marks a current file that is expected to contain further JPEG starts.
    if (current->file_check == mpf_file_check && header_ignored_adv(current, candidate) != 1) return true;
  }
  static const unsigned char kAvi1[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1', 0x00, 0x00};
  if (module_is(current, &file_hint_riff) && std::memcmp(buffer, kAvi1, sizeof kAvi1) == 0) {
    header_ignored(candidate);
    return true;
  }
  static const unsigned char kMovFrame[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',
                                              0x00, 0x01, 0x01, 0x01, 0, 0, 0, 0, 0, 0};
  if (module_is(current, &file_hint_mov) && std::memcmp(buffer, kMovFrame, sizeof kMovFrame) == 0) {
    header_ignored(candidate);
    return true;
  }
  if (module_is(current, &file_hint_rw2) && current->current_size <= 8192 &&
      header_ignored_adv(current, candidate) != 1)
    return true;
  // These last tests apply whatever module the current file belongs to. A start that opens
  // directly with a table (C4 or DB), an E0 without "JF", an E1 without "Exif" or a comment with
  // unprintable text is refused; other first markers pass.
  bool refuse = false;
  switch (buffer[3]) {
    case 0xC4:
    case 0xDB: refuse = true; break;
    case 0xE0: refuse = std::memcmp(buffer + 6, "JF", 2) != 0; break;
    case 0xE1: refuse = std::memcmp(buffer + 6, "Exif", 4) != 0; break;
    case 0xFE: refuse = !std::isprint(buffer[6]) || !std::isprint(buffer[7]); break;
    default: break;
  }
  if (refuse) header_ignored(candidate);
  return refuse;
}

// Reads up to n bytes of the output from `at`; the count read.
size_t ReadOutput(FILE* stream, uint64_t at, unsigned char* out, size_t n) {
  // An offset above INT64_MAX would turn negative in the cast. Failed seeks and the end of the
  // output both come back as 0, so callers treat them alike.
  if (at > uint64_t(INT64_MAX) || my_fseek(stream, int64_t(at), SEEK_SET) != 0) return 0;
  return fread(out, 1, n, stream);
}

// Writes an EXIF thumbnail beside the carved output: its name's last component begins
// with "t" where the output's begins with "f".
void WriteThumbnail(const file_recovery_state* state, const unsigned char* bytes, size_t length) {
  std::string name(state->target_name);
  const size_t slash = name.rfind('/');
  const size_t first = slash == std::string::npos ? 0 : slash + 1;
  // Without the leading "f" there is no distinct name to derive, and writing would go to the
  // carved output's own path, so nothing is written.
  if (first >= name.size() || name[first] != 'f') return;
  name[first] = 't';
  // The "x" makes the open fail if the file already exists, so an earlier thumbnail is never
  // overwritten.
  FILE* out = fopen(name.c_str(), "wbxe");
  if (out == nullptr) {
    log_redirect(128, "fopen %s failed\n", name.c_str());
    return;
  }
  if (fwrite(bytes, 1, length, out) != length) log_redirect(128, "Can't write to %s: %s\n", name.c_str(), strerror(errno));
  fclose(out);
  if (state->file_time != 0 && state->file_time != -1) set_date(name.c_str(), state->file_time, state->file_time);
}

// Fault means bad_offset has been set. RanOut means the bytes read ended before a start of scan,
// which is not held against the file.
enum class Walk { Fault, ScanStart, RanOut };

// Walks an EXIF thumbnail's markers; ScanStart when it reaches its start of scan.
Walk WalkThumbnail(file_recovery_state* state, const unsigned char* bytes, uint64_t read, uint64_t at) {
  // Positions index the buffer that was read from offset 0 of the output, so a position stored in
  // bad_offset is also a file offset. The start at `at` has already been checked by the caller.
  uint64_t pos = at + 2;
  while (pos + 4 < read) {
    if (bytes[pos] != 0xFF) {
      state->bad_offset = pos;
      return Walk::Fault;
    }
    const unsigned char m = bytes[pos + 1];
    if (m == 0xFF) {
      ++pos;
      continue;
    }
    if (m == 0xDA) return Walk::ScanStart;
    if (m == 0xC4) {
      if (jpg_dht_check(bytes, unsigned(read), unsigned(pos), be16(bytes + pos + 2) + 2u) != 0) {
        state->bad_offset = pos + 2;
        return Walk::Fault;
      }
    } else if (!((m >= 0xC0 && m <= 0xCF) || m == 0xDB || m == 0xDD || (m >= 0xE0 && m <= 0xEF) || m == 0xFE)) {
      log_redirect(8, "%s thumb unknown marker 0x%02x at 0x%x\n", state->target_name, m, unsigned(pos));
      state->bad_offset = pos;
      return Walk::Fault;
    }
    pos += 2 + be16(bytes + pos + 2);
  }
  return Walk::RanOut;
}

// An APP1 segment with a TIFF header: the date and the EXIF thumbnail. False after a fault.
bool ExifSegment(file_recovery_state* state, const unsigned char* bytes, uint64_t read, uint64_t pos) {
  const unsigned int length = be16(bytes + pos + 2);
  const uint64_t tiffAt = pos + 10;
  // A length of at least 9 keeps length - 8 below from wrapping round. A segment too short or cut
  // off by the read is passed over, not treated as a fault.
  if (length < 9 || tiffAt + 8 > read) return true;
  if (std::memcmp(bytes + tiffAt, "II*\0", 4) != 0 && std::memcmp(bytes + tiffAt, "MM\0*", 4) != 0) return true;
  const unsigned int tiffSize = unsigned(std::min<uint64_t>(length - 8, read - tiffAt));
  const unsigned char* tiff = bytes + tiffAt;
  if (state->file_time == 0) state->file_time = get_date_from_tiff_header(tiff, tiffSize);
  uint64_t potential = 0;
  // Tags 513 and 514 give the thumbnail's offset, counted from the TIFF header, and its length. A
  // non-zero `potential` is taken as the place of damage inside the TIFF data and becomes a file
  // offset by adding tiffAt.
  const int64_t thumbOffset = find_tag_from_tiff_header(tiff, tiffSize, 513, &potential);
  const int64_t thumbLength = find_tag_from_tiff_header(tiff, tiffSize, 514, &potential);
  if (potential != 0) {
    state->bad_offset = tiffAt + potential;
    return false;
  }
  if (thumbOffset < 0 || thumbLength <= 0) return true;
  const uint64_t thumbAt = tiffAt + uint64_t(thumbOffset);
  if (thumbAt + 2 > read) return true;
  if (bytes[thumbAt] != 0xFF || bytes[thumbAt + 1] != 0xD8) {
    // bad_offset names the first of the two start bytes that differs, and the marker search then
    // steps through the blocks from that position.
    state->bad_offset = bytes[thumbAt] != 0xFF ? thumbAt : thumbAt + 1;
    jpg_search_marker(state);
    return false;
  }
  const Walk walk = WalkThumbnail(state, bytes, read, thumbAt);
  if (walk == Walk::Fault) return false;
  const uint64_t after = pos + 2 + length;
  // The thumbnail is written only if its header walk reached the scan, the EXIF segment is
  // followed by another marker's FF, and all of its bytes lie within the read.
  if (walk == Walk::ScanStart && after < read && bytes[after] == 0xFF && thumbAt + uint64_t(thumbLength) <= read)
    WriteThumbnail(state, bytes + thumbAt, size_t(thumbLength));
  return true;
}

// A second JPEG start at a block boundary: FF D8 FF then EC, or E1 without XMP.
uint64_t SecondStart(const unsigned char* bytes, uint64_t read, uint32_t block_size) {
  // A zero block size would keep the loop below from advancing. The search starts at the second
  // block, so the file's own start is not found and 0 can stand for "none".
  if (block_size == 0) return 0;
  for (uint64_t at = block_size; at + 4 <= read; at += block_size) {
    if (bytes[at] != 0xFF || bytes[at + 1] != 0xD8 || bytes[at + 2] != 0xFF) continue;
    if (bytes[at + 3] == 0xEC) return at;
    // An E1 start too close to the end of the read for the XMP comparison counts as a second
    // start.
    if (bytes[at + 3] == 0xE1 && !(at + 6 + kXmpIdLength <= read && IsXmpApp1(bytes + at + 6))) return at;
  }
  return 0;
}

}  // namespace

// Returns 0 for plausible Huffman tables and 2 otherwise. segment_length includes the two marker
// bytes. Each table takes one class and number byte, 16 counts and as many symbols as the counts
// add up to. With segment_length 33 and counts adding up to 12, p goes from position + 4 to
// position + 33, exactly the end, and the result is 0.
int jpg_dht_check(const unsigned char* buffer, unsigned int size, unsigned int position,
                  unsigned int segment_length) {
  if (segment_length < 18) return 2;
  const uint64_t end = uint64_t(position) + segment_length;
  uint64_t p = uint64_t(position) + 4;
  while (p < std::min<uint64_t>(size, end)) {
    // The mask leaves only bit 4, the table class, and bits 0 and 1, the table number 0 to 3.
    if (buffer[p] & 0xEC) return 2;
    unsigned int sum = 0;
    // Counts past the readable bytes add nothing, so a segment cut off by the buffer is judged on
    // its visible part alone.
    for (uint64_t k = p + 1; k <= p + 16; ++k) sum += k < size ? buffer[k] : 0;
    if (sum > 255) return 2;
    p += 17 + sum;
  }
  return p > end ? 2 : 0;
}

// Returns the file offset where the furthest image ends, or 0 if the index is unusable. `header`
// is the index's TIFF header, `base` its file offset and `length` the readable bytes. Image
// offsets count from that header, except that offset 0 means the first image, whose size counts
// from the file start. With base 200, a first image of 390000 bytes and a second of 300000 at
// offset 400000, the result is 700200.
uint64_t mpf_end_offset(const unsigned char* header, uint64_t base, unsigned int length) {
  if (length < 8) return 0;
  const bool little = std::memcmp(header, "II*\0", 4) == 0;
  if (!little && std::memcmp(header, "MM\0*", 4) != 0) return 0;
  auto u16 = [&](uint64_t at) { return little ? le16(header + at) : be16(header + at); };
  auto u32 = [&](uint64_t at) { return little ? le32(header + at) : be32(header + at); };
  const uint64_t ifd = u32(4);
  if (ifd + 2 >= length) return 0;
  const unsigned int count = u16(ifd);
  if (count == 0) return 0;
  uint64_t images = 0, entries = 0;
  bool haveEntries = false;
  for (unsigned int i = 0; i < count; ++i) {
    const uint64_t at = ifd + 2 + 12 * uint64_t(i);
    if (at + 12 > length) return 0;
    const unsigned int tag = u16(at), type = u16(at + 2);
    const uint32_t n = u32(at + 4), value = u32(at + 8);
    if (tag == 0xB000) {
      if (type != 7 || n != 4) return 0;
    } else if (tag == 0xB001) {
      if (type != 4 || n != 1) return 0;
      images = value;
    } else if (tag == 0xB002) {
      // The entry table must hold 16 bytes per image. Since `images` comes from tag 0xB001, that
      // tag has to precede this one, as it does in a directory sorted by tag.
      if (type != 7 || uint64_t(n) != 16 * images) return 0;
      entries = value;
      haveEntries = true;
    }
  }
  // The whole entry table has to lie within the readable bytes before the loop below reads the
  // size and offset of each entry.
  if (images == 0 || !haveEntries || entries + 16 * images > length) return 0;
  uint64_t end = 0;
  for (uint64_t k = 0; k < images; ++k) {
    const uint64_t at = entries + 16 * k;
    const uint64_t size = u32(at + 4), offset = u32(at + 8);
    end = std::max(end, offset == 0 ? size : base + offset + size);
  }
  return end;
}

// Returns 1 and fills the candidate if the block starts a JPEG, 0 if not. The walk goes from
// segment to segment until it meets a marker it does not skip, a byte that is not FF, or the end
// of the span.
int header_check_jpg(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                     const file_recovery_state* current, file_recovery_state* candidate) {
  if (current != nullptr && current->stats_entry != nullptr &&
      RefusedInsideCurrent(buffer, buffer_size, current, candidate))
    return 0;
  // The start of scan must follow the header segments wherever they end below the
  // current block size (or 512); the walk reads the bytes the caller supplies up to there,
  // since the tables of most files reach past the block's first 256 bytes.
  const uint64_t tested = std::max<uint64_t>(current != nullptr ? current->block_size : 0, 512);
  const unsigned int span =
      unsigned(std::max<uint64_t>(buffer_size, std::min<uint64_t>(tested, kCarvingHeaderReadable)));
  uint64_t pos = 2;
  int64_t date = 0;
  if (buffer_size >= 7) {
    while (pos + 4 < span) {
      if (buffer[pos] != 0xFF) break;
      const unsigned char m = buffer[pos + 1];
      if (m == 0xFF) {
        ++pos;
        continue;
      }
      const unsigned int length = be16(buffer + pos + 2);
      if (m == 0xC4) {
        if (jpg_dht_check(buffer, span, unsigned(pos), length + 2) != 0) return 0;
      } else if (m == 0xE1) {
        // The TIFF header sits ten bytes past the marker, after the length and the six-byte EXIF
        // identifier. The test keeps both length - 8 and span - pos - 10 above zero.
        if (pos + 10 < span && length + 2 >= 11)
          date = get_date_from_tiff_header(buffer + pos + 10, unsigned(std::min<uint64_t>(length - 8, span - pos - 10)));
      } else if (!SkippedInHeader(m)) {
        break;
      }
      pos += 2 + length;
    }
  }
  // A header ending below the limit must show the start of scan there. One whose segments jump
  // past it is accepted on the walk alone: with 4096-byte blocks, a header that ends at 5000 is
  // not tested further.
  if (pos + 1 < tested) {
    if (pos + 1 >= kCarvingHeaderReadable) return 0;  // beyond what a caller supplies
    if (buffer[pos + 1] != 0xDA) return 0;
  }
  reset_file_recovery(candidate);
  candidate->min_size = pos;
  // Zero tells data_check_jpg that its walk has not begun; the first call changes it to 2, just
  // past FF D8.
  candidate->expected_size = 0;
  candidate->file_time = date;
  candidate->ext_name = file_hint_jpg.ext_name;
  candidate->file_check = jpg_file_check;
  if (buffer_size >= 4) candidate->data_check = data_check_jpg;
  return 1;
}

// Follows the header segments as data arrives. expected_size is the file offset of the next
// marker, and the buffer's second half begins at file offset current_size. So offset `next` lies
// at index next + half - current_size: with size 1024, current_size 4096 and next 4000, the index
// is 416. Progress is kept in expected_size between calls.
int data_check_jpg(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  const uint64_t half = size / 2;
  if (state->expected_size == 0) state->expected_size = 2;
  uint64_t next = state->expected_size;
  if (next + half < state->current_size) return DC_CONTINUE;
  // The marker and its length field must both be in the buffer; otherwise the walk resumes from
  // expected_size on a later call.
  while (next + 4 < state->current_size + half) {
    const uint64_t i = next + half - state->current_size;
    if (buffer[i] != 0xFF) return DC_STOP;
    const unsigned char m = buffer[i + 1];
    if (m == 0xFF) {
      state->expected_size = ++next;
      continue;
    }
    const unsigned int length = be16(buffer + i + 2);
    state->expected_size = next + length + 2;
    if (m == 0xC0) {
      // A baseline frame needs 8-bit samples, a non-zero width and at least one component, with 8
      // bytes plus 3 per component within its length: three components need 17.
      if (i + 10 <= size && (length < 8 || buffer[i + 4] != 8 || be16(buffer + i + 7) == 0 || buffer[i + 9] == 0 ||
                             3u * buffer[i + 9] + 8 > length))
        return DC_STOP;
    } else if (m == 0xC4) {
      if (jpg_dht_check(buffer, size, unsigned(i), length + 2) != 0) return DC_STOP;
    } else if (m == 0xDA) {
      // expected_size already points past the scan header, which is where jpg_scan_data_check
      // starts. The two functions hand over to each other as scans and segments alternate.
      state->data_check = jpg_scan_data_check;
      return jpg_scan_data_check(buffer, size, state);
    } else if (m == 0xE2 && i + 8 < size && IsMpfApp2(buffer + i + 4)) {
      // A segment that starts in the newer half is put off by pointing expected_size back at its
      // FF, so that a later call can read its index with more bytes behind it.
      if (i >= half) {
        state->expected_size = next;
        return DC_CONTINUE;
      }
      if (length >= 13) {
        const uint64_t avail = i + 2 + length < size ? length : size - 2 - i;
        const uint64_t end = avail >= 8 ? mpf_end_offset(buffer + i + 8, next + 8, unsigned(avail - 8)) : 0;
        if (end != 0) {
          // The index gives the end of the last image, so the marker walk stops here. Going on
          // would end the file at the first image's end marker and lose the others.
          state->expected_size = end;
          state->data_check = data_check_size;
          state->file_check = mpf_file_check;
          return DC_CONTINUE;
        }
      }
    }
    next = state->expected_size;
    if (next + half < state->current_size) return DC_CONTINUE;
  }
  return DC_CONTINUE;
}

// Looks for the pair of FF and a marker code in the scan data. expected_size is the offset of the
// byte under test and buffer[at - 1] is the one before it, so a pair split between two calls is
// still seen.
int jpg_scan_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  const uint64_t half = size / 2;
  uint64_t i = state->expected_size;
  if (i < 2) {
    state->data_check = data_check_jpg;
    return data_check_jpg(buffer, size, state);
  }
  if (i + half < state->current_size || i >= state->current_size + half) return DC_CONTINUE;
  for (;;) {
    const uint64_t at = i + half - state->current_size;
    if (at > 0 && buffer[at - 1] == 0xFF) {
      const unsigned char m = buffer[at];
      if (m == 0xD9) {
        // i is the offset of the D9 byte, so the file's size is one more.
        state->expected_size = i + 1;
        return DC_STOP;
      }
      if (m == 0xDA || m == 0xC4 || m == 0xDB || m == 0xDD || m == 0xFE || (m >= 0xE0 && m <= 0xEF)) {
        // A segment between the scans of a progressive or multi-scan file: the header
        // walk takes it from its FF.
        state->expected_size = i - 1;
        state->data_check = data_check_jpg;
        return data_check_jpg(buffer, size, state);
      }
      // FF 00 is a stuffed data byte and D0 to D7 are restart markers; both belong to the scan.
      // Any other code ends the file, and the non-zero bad_offset later makes jpg_file_check
      // reject it.
      if (m != 0x00 && !(m >= 0xD0 && m <= 0xD7)) {
        state->bad_offset = i;
        return DC_STOP;
      }
    }
    state->expected_size = ++i;
    if (i >= state->current_size + half) return DC_CONTINUE;
  }
}

void jpg_search_marker(file_recovery_state* state) {
  const uint32_t block = state->block_size;
  if (block == 0 || state->output_stream == nullptr) return;
  // extra_bytes is counted from the start of the block holding bad_offset. With 512-byte blocks
  // and bad_offset 1300, start is 1024 and the places tried are 1300, 1812, 2324 and so on; a
  // marker at 1812 gives 788. If none is found, extra_bytes keeps its value.
  const uint64_t start = state->bad_offset - state->bad_offset % block;
  std::vector<unsigned char> chunk(kFileCheckRead);
  // Positions at bad_offset's place in each block, from bad_offset on.
  uint64_t at = state->bad_offset;
  for (;;) {
    const uint64_t base = at;
    const size_t got = ReadOutput(state->output_stream, base, chunk.data(), chunk.size());
    if (got == 0) return;
    // Both bytes of a marker must be in the chunk. A place whose second byte is not becomes the
    // base of the next read, so it is not missed.
    for (; at + 1 < base + got; at += block) {
      if (chunk[at - base] == 0xFF && MarkerAfterFault(chunk[at - base + 1])) {
        state->extra_bytes = at - start;
        if (state->extra_bytes % block != 0)
          log_redirect(8, "jpg_search_marker %s extra=%llu\n", state->target_name,
                       static_cast<unsigned long long>(state->extra_bytes));
        return;
      }
    }
    if (got < chunk.size()) return;
  }
}

// Rereads the finished output from its start and leaves current_size at 0 unless no fault is
// found, in which case it becomes expected_size. bad_offset and good_offset record how far the
// header held up.
void jpg_file_check(file_recovery_state* state) {
  if (state->expected_size <= 2) {
    state->expected_size = 0;
    state->current_size = 0;
    state->bad_offset = 0;
  } else {
    state->current_size = 0;
    // The scan check has already placed the fault, so the header is not walked again.
    if (state->bad_offset != 0) return;
  }
  state->flags = 1;
  state->extra_bytes = 0;
  if (state->output_stream == nullptr) return;
  std::vector<unsigned char> bytes(kFileCheckRead);
  const uint64_t read = ReadOutput(state->output_stream, 0, bytes.data(), bytes.size());
  if (read == 0) return;
  const unsigned char* b = bytes.data();
  state->bad_offset = SecondStart(b, read, state->block_size);
  bool reachedScan = false;
  uint64_t pos = 2;
  // When a second start was found, the segments before it are still walked, for good_offset, the
  // date and the thumbnail, but the file stays rejected unless bad_offset returns to 0.
  while ((state->bad_offset == 0 || pos < state->bad_offset) && pos + 4 < read) {
    if (b[pos] != 0xFF) {
      state->bad_offset = pos;
      jpg_search_marker(state);
      break;
    }
    const unsigned char m = b[pos + 1];
    if (m == 0xFF) {
      ++pos;
      continue;
    }
    if (m == 0xC4) {
      if (jpg_dht_check(b, unsigned(read), unsigned(pos), be16(b + pos + 2) + 2u) != 0) {
        state->bad_offset = pos + 2;
        break;
      }
      state->good_offset = std::max(state->good_offset, pos + 1);
    } else if (m == 0xDA) {
      state->good_offset = pos + 1;
      reachedScan = true;
      break;
    } else if (m == 0xE1) {
      // ExifSegment has set bad_offset whenever it returns false.
      if (!ExifSegment(state, b, read, pos)) break;
    } else if ((m >= 0xC0 && m <= 0xCF) || m == 0xDB || m == 0xDD || (m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
      state->good_offset = std::max(state->good_offset, pos + 1);
    } else {
      log_redirect(8, "%s unknown marker 0x%02x at 0x%x\n", state->target_name, m, unsigned(pos));
      state->bad_offset = pos + 1;
      break;
    }
    pos += 2 + be16(b + pos + 2);
  }
  // Output that ends before any start of scan is faulty at its end. A full read that did not reach
  // the scan is not, since the header may go on past it.
  if (!reachedScan && state->bad_offset == 0 && read < kFileCheckRead) state->bad_offset = read;
  if (state->bad_offset == 0) state->current_size = state->expected_size;
}

// Runs the ordinary header check first, then finds the MPF index again in the output and cuts the
// file to the end it gives. The size is saved beforehand because jpg_file_check overwrites it.
void mpf_file_check(file_recovery_state* state) {
  const uint64_t kept = state->current_size;
  jpg_file_check(state);
  if (state->current_size == 0) return;
  state->current_size = kept;
  unsigned char segment[512];
  uint64_t pos = 2;
  for (;;) {
    const size_t got = ReadOutput(state->output_stream, pos, segment, sizeof segment);
    // Reaching the scan, a byte that is not FF or the end of the output means there is no index to
    // measure by, so the file is rejected.
    if (got < 8 || segment[0] != 0xFF || segment[1] == 0xDA) {
      state->current_size = 0;
      return;
    }
    const unsigned int length = be16(segment + 2);
    if (segment[1] == 0xE2 && IsMpfApp2(segment + 4)) {
      const uint64_t avail = got >= uint64_t(length) + 2 ? length : got - 2;
      if (avail < 12) {
        state->current_size = 0;
        return;
      }
      const uint64_t end = mpf_end_offset(segment + 8, pos + 8, unsigned(avail - 8));
      // An end beyond the bytes carved means an image is incomplete, and the file is rejected; an
      // unusable index gives 0 and has the same effect.
      state->current_size = end <= state->current_size ? end : 0;
      return;
    }
    pos += 2 + length;
  }
}

void register_jpg(file_stats_entry* stats) {
  static const unsigned char kStart[] = {0xFF, 0xD8, 0xFF};
  // The third byte is the FF of the first marker, so header_check_jpg can begin its walk at offset
  // 2. Which marker follows is left to that function.
  register_header_check(0, kStart, 3, header_check_jpg, stats);
}

namespace {

const carving_module kModules[] = {
    {&file_hint_jpg, register_jpg},
};

}  // namespace

const carving_family kCarvingFamilyJpeg = {"jpeg", kModules, std::size(kModules)};

}  // namespace tovrel
