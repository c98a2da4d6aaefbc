// Carving modules: bitmap and vector images, camera raw pictures, colour and brush
// resources of image editors, scientific images. One row per module built:
// {&file_hint_<name>, register_<name>}.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

using namespace std::string_view_literals;

using Header = const unsigned char*;
using State = file_recovery_state;

// Compares as many bytes as the view holds, zero bytes included, so the literals need the sv
// suffix. The caller must make sure that many bytes are readable.
bool Is(Header p, std::string_view text) { return std::memcmp(p, text.data(), text.size()) == 0; }

// Resets the candidate before filling it in, so anything written earlier is lost. Checks that set
// min_size or file_time do so after this call, and those that need block_size read it before.
int Accept(State* candidate, const char* ext, data_check_t data = nullptr, file_check_t file = nullptr,
           uint64_t expected = 0) {
  reset_file_recovery(candidate);
  candidate->ext_name = ext;
  candidate->data_check = data;
  candidate->file_check = file;
  candidate->expected_size = expected;
  return 1;
}

// For formats whose header gives the full length: both size checks are set and work from the same
// expected size.
int AcceptSized(State* candidate, const char* ext, uint64_t expected) {
  return Accept(candidate, ext, data_check_size, file_check_size, expected);
}

// ---- Header checks ---------------------------------------------------------------------

int hc_pcx(Header b, unsigned int, unsigned int, const State*, State* c) {
  // The signature is the single byte 0x0A, so this check carries nearly all of the proof. Each
  // field must hold a permitted value, and the pair at 4 and 6 may not exceed the pair at 8 and
  // 10.
  if (b[1] >= 6 || b[1] == 1 || b[2] > 1) return 0;
  if (b[3] != 1 && b[3] != 4 && b[3] != 8 && b[3] != 24) return 0;
  if (b[62] != 0 || le16(b + 4) > le16(b + 8) || le16(b + 6) > le16(b + 10)) return 0;
  if (le16(b + 64) == 0 || (b[64] & 1) != 0) return 0;
  if (b[72] != 0 || b[73] != 0 || b[126] != 0 || b[127] != 0) return 0;
  return Accept(c, "pcx");
}

// Reads three variable-length numbers from byte 6 on: width, height and the length of the picture
// data. Each byte adds seven bits and a set high bit means that more follow, so 8A 00 gives 10 *
// 128 + 0 = 1280.
int hc_bpg(Header b, unsigned int, unsigned int, const State*, State* c) {
  uint64_t pos = 6, values[3];
  for (uint64_t& value : values) {
    value = 0;
    int bytes = 0;
    for (;;) {
      // Five bytes of seven bits are enough for a 32-bit value; a longer chain is refused, which
      // also limits how far the loop can read.
      if (++bytes > 5) return 0;
      const unsigned char byte = b[pos++];
      value = value << 7 | (byte & 0x7F);
      if (byte < 0x80) break;
    }
  }
  if (values[0] == 0 || values[1] == 0) return 0;
  // A data length of 0 means that the picture runs to the end of the file, so a fixed 8 MiB is
  // taken as the expected size. Otherwise the data starts at pos, right behind the third number.
  return AcceptSized(c, "bpg", values[2] == 0 ? 8388608 : pos + values[2]);
}

int hc_dcm(Header, unsigned int, unsigned int, const State*, State* c) { return Accept(c, "dcm"); }

int hc_x3f(Header b, unsigned int, unsigned int, const State*, State* c) {
  const uint32_t rotation = le32(b + 36);
  if (le32(b + 32) == 0 || le32(b + 28) == 0) return 0;
  // Only quarter turns are valid, which filters out most chance matches of the four-byte
  // signature.
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) return 0;
  return Accept(c, "x3f");
}

int hc_raw(Header, unsigned int, unsigned int, const State*, State* c) { return Accept(c, "raw"); }

int hc_raf(Header b, unsigned int, unsigned int, const State*, State* c) {
  uint64_t end = 0;
  // Three pairs of offset and length, the last of them ending at byte 108. A used offset must
  // therefore be 108 or more, while 0 marks an absent part. The file ends where the furthest part
  // ends, whatever their order.
  for (const unsigned int at : {84u, 100u, 92u}) {
    const uint64_t offset = be32(b + at), length = be32(b + at + 4);
    if (offset != 0 && offset < 108) return 0;
    end = std::max(end, offset + length);
  }
  if (end <= 107) return 0;
  // Only files with "01" at byte 60 take the computed end as the exact size. For the others it
  // goes to file_check_size_min instead, and no data check is set.
  if (Is(b + 60, "01"sv)) return AcceptSized(c, "raf", end);
  return Accept(c, "raf", nullptr, file_check_size_min, end);
}

int hc_dsc(Header, unsigned int buffer_size, unsigned int, const State*, State* c) {
  if (buffer_size < 1024) return 0;
  return Accept(c, "dsc");
}

int hc_abr(Header b, unsigned int buffer_size, unsigned int, const State*, State* c) {
  if (buffer_size < 12) return 0;
  // Leaving out the last 12 bytes keeps each block head read in the loop inside the buffer. The
  // test above prevents the subtraction from wrapping. Only blocks starting in the first 500 bytes
  // are examined.
  const uint64_t limit = std::min<uint64_t>(buffer_size - 12, 500);
  for (uint64_t pos = 4; pos < limit; pos += uint64_t(be32(b + pos + 8)) + 12)
    if (!Is(b + pos, "8BIM"sv)) return 0;
  // The first block starts at 4, so its length field is at 12 and its data at 16. A length of 1000
  // puts the next block at 1016, where abr_data_check takes over.
  const uint64_t size = uint64_t(be32(b + 12)) + 16;
  // A block head is 12 bytes long; with smaller disk blocks no walk is set up and only the minimum
  // size remains.
  const bool walk = c->block_size > 11;
  Accept(c, "abr", walk ? abr_data_check : nullptr, walk ? file_check_size : nullptr, size);
  c->min_size = size;
  return 1;
}

int hc_rdc(Header, unsigned int, unsigned int, const State*, State* c) { return Accept(c, "rdc"); }

int hc_psf(Header b, unsigned int, unsigned int, const State* current, State* c) {
  // A psf header found while a psf file is being carved starts a new file only if
  // header_ignored_adv returns 1.
  if (module_is(current, &file_hint_psf) && header_ignored_adv(current, c) != 1) return 0;
  return AcceptSized(c, "psf", uint64_t(be32(b + 28)) + 272);
}

int hc_tpl(Header, unsigned int, unsigned int, const State*, State* c) { return Accept(c, "tpl"); }

int hc_xcf(Header b, unsigned int, unsigned int, const State*, State* c) {
  // Byte 13 must be the zero that ends the 13-character signature. The values at 14 and 18 are
  // only tested against zero, so their byte order does not matter here.
  if (b[13] != 0 || le32(b + 14) == 0 || le32(b + 18) == 0 || be32(b + 22) > 2) return 0;
  return Accept(c, "xcf");
}

int hc_ado(Header b, unsigned int, unsigned int, const State*, State* c) {
  if (b[0] != 0 || b[1] != 1) return 0;
  return Accept(c, "ado");
}

int hc_cam(Header, unsigned int, unsigned int, const State*, State* c) { return Accept(c, "cam"); }

int hc_djv(Header b, unsigned int, unsigned int, const State*, State* c) {
  const uint64_t size = be32(b + 8);
  // The stored length leaves out the 8-byte signature and its own 4 bytes, hence the 12. The sum
  // is made in 64 bits, so a length near 4 GiB cannot wrap below the limit.
  if (size == 0 || size + 12 > file_hint_djv.max_size) return 0;
  return AcceptSized(c, "djv", size + 12);
}

int hc_pnm(Header b, unsigned int, unsigned int, const State*, State* c) {
  // The signature ends inside a comment line, "P5\n# ", so the next three bytes must be readable
  // text.
  if (!std::isprint(b[5]) || !std::isprint(b[6]) || !std::isprint(b[7])) return 0;
  // The digit in the signature picks the type: 1 and 4 are bitmaps, 2 and 5 grey maps. The
  // remaining registered digits, 3 and 6, are colour maps.
  switch (b[1]) {
    case '1': case '4': return Accept(c, "pbm");
    case '2': case '5': return Accept(c, "pgm");
    default: return Accept(c, "ppm");
  }
}

int hc_rw2(Header b, unsigned int buffer_size, unsigned int, const State*, State* c) {
  // The first directory cannot start inside the 8-byte header.
  if (le32(b + 4) < 8) return 0;
  Accept(c, "rw2", nullptr, file_check_tiff);
  c->file_time = get_date_from_tiff_header(b, buffer_size);
  return 1;
}

int hc_sit(Header, unsigned int, unsigned int, const State*, State* c) { return Accept(c, "sit"); }

int hc_afdesign(Header b, unsigned int, unsigned int, const State*, State* c) {
  if (!Is(b + 8, "nsrP"sv)) return 0;
  Accept(c, "afdesign");
  // The value at byte 32 is used only as a lower limit; no data or file check is set.
  c->min_size = le32(b + 32);
  return 1;
}

int hc_qkt(Header, unsigned int, unsigned int, const State*, State* c) { return Accept(c, "qkt"); }

int hc_ctg(Header, unsigned int, unsigned int, const State*, State* c) { return Accept(c, "ctg"); }

int hc_emf(Header b, unsigned int, unsigned int, const State*, State* c) {
  const uint32_t headerSize = le32(b + 4);
  // The first record must be of type 1 with a length that is a multiple of 4 and at least 52,
  // enough to reach past the total size at byte 48. That total must be 88 or more, but it does not
  // become the expected size.
  if (le32(b) != 1 || le32(b + 48) < 88 || le16(b + 58) != 0 || headerSize < 52 || headerSize % 4 != 0) return 0;
  if (c->block_size <= 7) return Accept(c, "emf");
  // Starts with the header record alone; emf_data_check adds the following records one by one. Its
  // record heads take 8 bytes, so smaller disk blocks go without the walk.
  return Accept(c, "emf", emf_data_check, file_check_size, headerSize);
}

int hc_icns(Header b, unsigned int, unsigned int, const State*, State* c) {
  static constexpr std::string_view kTypes[] = {
      "ICON"sv, "ICN#"sv, "icm#"sv, "icm4"sv, "icm8"sv, "ics#"sv, "ics4"sv, "ics8"sv, "is32"sv, "s8mk"sv,
      "icl4"sv, "icl8"sv, "il32"sv, "l8mk"sv, "ich#"sv, "ich4"sv, "ich8"sv, "ih32"sv, "h8mk"sv, "it32"sv,
      "t8mk"sv, "icp4"sv, "icp5"sv, "icp6"sv, "ic07"sv, "ic08"sv, "ic09"sv, "ic10"sv, "ic11"sv, "ic12"sv,
      "ic13"sv, "ic14"sv, "TOC "sv, "icnV"sv};
  const uint32_t size = be32(b + 4), first = be32(b + 12);
  // The total includes the 8-byte file header, and the first element's length includes its own
  // 8-byte head. Testing size first keeps size - 8 from wrapping.
  if (size <= 7 || first <= 7 || first > size - 8) return 0;
  if (std::none_of(std::begin(kTypes), std::end(kTypes), [&](std::string_view t) { return Is(b + 8, t); })) return 0;
  return AcceptSized(c, "icns", size);
}

int hc_x3i(Header, unsigned int, unsigned int, const State*, State* c) { return Accept(c, "x3i"); }

int hc_pct(Header b, unsigned int, unsigned int, const State* current, State* c) {
  const unsigned int top = be16(b + 514), left = be16(b + 516), bottom = be16(b + 518), right = be16(b + 520);
  // The picture frame must start at 0,0 and may not be inverted.
  if (top > bottom || left > right || top != 0 || left != 0) return 0;
  if (be16(b + 542) != 0 || !(be16(b + 540) <= be16(b + 544) || be16(b + 546) <= be16(b + 544))) return 0;
  if (!Is(b + 522, "\x00\x11\x02\xFF"sv)) return 0;
  // Inside an indd file a picture header may belong to that document, so it starts a new file only
  // if header_ignored_adv returns 1.
  if (module_is(current, &file_hint_indd) && header_ignored_adv(current, c) != 1) return 0;
  Accept(c, "pct", nullptr, pct_file_check);
  // The field has only 16 bits and so gives the size modulo 65536. It serves as the minimum here,
  // and pct_file_check uses it to trim the end.
  c->min_size = be16(b + 512);
  return 1;
}

int hc_wpb(Header, unsigned int, unsigned int, const State*, State* c) { return Accept(c, "wpb"); }

int hc_psp(Header b, unsigned int, unsigned int, const State*, State* c) {
  if (!Is(b + 36, "~BK\0"sv)) return 0;
  // Only versions above 3 are walked block by block. The expected size starts at 36, the position
  // of the first block, whose marker was tested above.
  if (le16(b + 32) > 3 && c->block_size > 15) return Accept(c, "psp", psp_data_check, file_check_size, 36);
  return Accept(c, "psp");
}

int hc_oci(Header b, unsigned int buffer_size, unsigned int, const State*, State* c) {
  // Held in 64 bits so that adding 8 or 16 cannot wrap. The second chunk starts at i + 8; if its
  // head lies beyond the buffer, the header is accepted without this test.
  const uint64_t i = le32(b + 4);
  if (buffer_size >= i + 16) {
    const unsigned char* chunk = b + i + 8;
    if (chunk[0] != 'O' || !std::isupper(chunk[1]) || !std::isupper(chunk[2]) || !std::isupper(chunk[3])) return 0;
  }
  // No expected size is given, so it starts at 0 and oci_data_check begins with the first chunk,
  // whose name "OPIM" passes the same letter test.
  if (c->block_size > 7) return Accept(c, "oci", oci_data_check, file_check_size);
  return Accept(c, "oci");
}

void crw_file_check(State* state) { file_search_footer(state, "\x0A\x30", 2, 12); }

int hc_crw(Header b, unsigned int, unsigned int, const State*, State* c) {
  // The signature is just "II" or "MM", so the longer text at byte 6 is what really identifies the
  // format.
  if (b[0] != b[1] || !Is(b + 6, "HEAPCCDR"sv)) return 0;
  return Accept(c, "crw", nullptr, crw_file_check);
}

int hc_info(Header, unsigned int, unsigned int, const State*, State* c) { return Accept(c, "info"); }

int hc_spe(Header b, unsigned int, unsigned int, const State*, State* c) {
  // The mark fills bytes 4098 and 4099, the last of a 4100-byte header, so this check needs at
  // least 4100 readable bytes.
  if (le16(b + 4098) != 0x5555) return 0;
  const uint64_t xdim = le16(b + 42), ydim = le16(b + 656), frames = le32(b + 1446), type = le16(b + 108);
  // Types 0 and 1 take four bytes per value, the others two. A 1024 by 256 image with 10 frames of
  // type 3 gives 5242880 + 4100 = 5246980 bytes.
  const uint64_t size = xdim * ydim * frames * (type < 2 ? 4 : 2) + 4100;
  log_redirect(1, "spe xdim=%u ydim=%u NumFrames=%u datatype=%u size=%llu\n", unsigned(xdim), unsigned(ydim),
               unsigned(frames), unsigned(type), static_cast<unsigned long long>(size));
  AcceptSized(c, "spe", size);
  c->min_size = 4100;
  return 1;
}

int hc_dpx(Header b, unsigned int, unsigned int, const State*, State* c) {
  if (!Is(b + 8, "V1.0"sv) || be32(b + 16) < 19) return 0;
  AcceptSized(c, "dpx", be32(b + 16));
  // Set after AcceptSized, whose reset would otherwise clear it.
  c->file_time = get_time_from_YYYY_MM_DD_HH_MM_SS(reinterpret_cast<const char*>(b + 136));
  return 1;
}

int hc_xv(Header b, unsigned int, unsigned int, const State*, State* c) {
  if (!std::isprint(b[7]) || !std::isprint(b[8]) || !std::isprint(b[9])) return 0;
  return Accept(c, "xv");
}

int hc_csh(Header, unsigned int, unsigned int, const State*, State* c) { return Accept(c, "csh"); }
int hc_acb(Header, unsigned int, unsigned int, const State*, State* c) { return Accept(c, "acb"); }
int hc_asl(Header, unsigned int, unsigned int, const State*, State* c) { return Accept(c, "asl"); }

int hc_icc(Header b, unsigned int, unsigned int, const State*, State* c) {
  const uint32_t size = be32(b);
  // The profile header alone is 128 bytes long. Its last 28 bytes, tested on the next line, must
  // be zero.
  if (size < 128 || b[10] != 0 || b[11] != 0) return 0;
  if (std::any_of(b + 100, b + 128, [](unsigned char x) { return x != 0; })) return 0;
  return AcceptSized(c, "icc", size);
}

int hc_nd2(Header b, unsigned int, unsigned int, const State*, State* c) {
  if (!std::isdigit(b[51])) return 0;
  return Accept(c, "nd2");
}

int hc_wmf_placeable(Header b, unsigned int, unsigned int, const State*, State* c) {
  if (b[16] != 0 || b[17] != 0) return 0;
  return Accept(c, "wmf");
}

int hc_wmf(Header b, unsigned int, unsigned int, const State*, State* c) {
  const uint64_t objects = le16(b + 10), words = le32(b + 6), largest = le32(b + 12);
  // Both sizes count 16-bit words, so 500 words make a file of 1000 bytes. With 3 objects and a
  // largest record of 100 words, 3 + 200 - 1 = 202 must be less than that.
  if (objects == 0 || objects + 2 * largest - 1 >= 2 * words) return 0;
  return AcceptSized(c, "wmf", 2 * words);
}

int hc_mrw(Header b, unsigned int, unsigned int, const State*, State* c) {
  if (!Is(b + 8, "\0PRD"sv)) return 0;
  // The product is a number of bits, since byte 32 holds the bits per pixel. The first factor is
  // widened so that the multiplication runs in 64 bits.
  const uint64_t pixels = uint64_t(be16(b + 24)) * be16(b + 26) * b[32];
  // The header length leaves out its own first 8 bytes. Bits are rounded up to whole bytes, so 9
  // bits would take 2.
  return AcceptSized(c, "mrw", uint64_t(be32(b + 4)) + 8 + (pixels + 7) / 8);
}

// ---- FITS -------------------------------------------------------------------------------

constexpr uint64_t kFitsBlock = 2880;
// A header is a run of 80-byte cards, 36 to a block of 2880.
constexpr unsigned int kFitsCard = 80;
// Card values and data sizes stop growing at 2^40, far beyond any file the scan reports.
constexpr uint64_t kFitsLargest = uint64_t(1) << 40;

// Raises to a whole number of blocks: 0 stays 0, 2880 stays 2880 and 2881 becomes 5760.
uint64_t RoundFits(uint64_t n) { return (n + kFitsBlock - 1) / kFitsBlock * kFitsBlock; }

// The decimal number after "=" and spaces (a minus sign passed over).
uint64_t CardValue(const unsigned char* card) {
  // The keyword fills the first 8 bytes. A card without "=" or with a value that is not a number
  // gives 0, because no digits are read.
  unsigned int i = 8;
  while (i < kFitsCard && card[i] != '=') ++i;
  ++i;
  while (i < kFitsCard && card[i] == ' ') ++i;
  // Dropping the sign suits BITPIX, where a negative value marks floating-point data: -32 still
  // means 32 bits.
  if (i < kFitsCard && card[i] == '-') ++i;
  uint64_t value = 0;
  for (; i < kFitsCard && std::isdigit(card[i]); ++i) {
    value = value * 10 + (card[i] - '0');
    // Stopping here keeps value from overflowing. The result may lie somewhat above the limit, and
    // Times brings the product back to it.
    if (value > kFitsLargest) return value;
  }
  return value;
}

// Multiplies with saturation: an overflow or a product above the limit gives the limit. A factor
// of 0 still gives 0, and later factors do not change that.
uint64_t Times(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) || product > kFitsLargest ? kFitsLargest : product;
}

struct FitsHeader {
  bool ended = false;
  uint64_t headerSize = 0;  // the END card's end, raised to the next block
  // Begins at 1 so that the factors can be multiplied in as their cards appear, in whatever order.
  // FitsData takes an unchanged 1 to mean that there is no data.
  uint64_t dataSize = 1;
  int64_t fileTime = 0;
};

// Reads the cards of one header from `at` while whole cards lie below `limit`.
FitsHeader ReadFitsHeader(const unsigned char* bytes, uint64_t at, uint64_t limit) {
  FitsHeader h;
  for (uint64_t pos = at; pos + kFitsCard <= limit; pos += kFitsCard) {
    const unsigned char* card = bytes + pos;
    if (Is(card, "END "sv)) {
      h.ended = true;
      // The END card itself is counted. If it is the 37th card, 2880 + 80 = 2960 is raised to
      // 5760.
      h.headerSize = RoundFits(pos - at + kFitsCard);
      break;
    }
    if (Is(card, "BITPIX"sv)) {
      // Bits become bytes, with at least 1. BITPIX 16 with axes of 1024 and 512 gives 2 * 1024 *
      // 512 = 1048576, which FitsData raises to 1051200.
      h.dataSize = Times(h.dataSize, std::max<uint64_t>(CardValue(card) / 8, 1));
    } else if (Is(card, "NAXIS "sv)) {
      // The form with a blank is the number of axes, not a length, so it must be tested before the
      // shorter "NAXIS" below, which it would match too. No axes means no data.
      if (CardValue(card) == 0) h.dataSize = 0;
    } else if (Is(card, "NAXIS"sv)) {
      h.dataSize = Times(h.dataSize, CardValue(card));
    } else if (Is(card, "CREA_DAT="sv)) {
      // Searching only 60 bytes leaves room for the date: text starts at 60 at the latest, and its
      // 19 characters then end at 79, inside the card.
      const void* quote = std::memchr(card, '\'', 60);
      if (quote != nullptr) {
        const auto* text = static_cast<const unsigned char*>(quote) + 1;
        if (text + 19 <= card + kFitsCard)
          h.fileTime = get_time_from_YYYY_MM_DD_HH_MM_SS(reinterpret_cast<const char*>(text));
      }
    }
  }
  return h;
}

// Data bytes of a header as a file holds them (a data size of 1 counts as 0).
uint64_t FitsData(const FitsHeader& h) { return h.dataSize == 1 ? 0 : RoundFits(h.dataSize); }

int hc_fits(Header b, unsigned int buffer_size, unsigned int, const State*, State* c) {
  // Read before Accept, which resets the candidate.
  const uint32_t block = c->block_size;
  Accept(c, "fts");
  c->min_size = kFitsBlock;
  // Disk blocks smaller than one card leave the file with just its minimum size, without checks.
  if (block < kFitsCard) return 1;
  // The whole header is read where the caller's bytes hold it.
  const FitsHeader h = ReadFitsHeader(b, 0, std::max(buffer_size, kCarvingHeaderReadable));
  c->file_time = h.fileTime;
  // Without an END card in reach, or with an axis of length 0, no end can be computed. The file is
  // still accepted, keeping its date and minimum size.
  if (!h.ended || h.dataSize == 0) return 1;
  // This is the end of the first header and its data; fits_data_check moves it on over any
  // extensions that follow.
  c->expected_size = FitsData(h) + h.headerSize;
  c->data_check = fits_data_check;
  c->file_check = file_check_size;
  return 1;
}

// ---- Signatures -------------------------------------------------------------------------

struct SignatureRow {
  // Ties a row to its module. RegisterRows compares the address, so it must be the same object
  // that the module table names.
  const file_hint* hint;
  uint32_t offset;
  // A view keeps its length, so signatures may contain zero bytes or end in them.
  std::string_view value;
  header_check_t check;
};

// A module may have several rows, one for each signature. Some literals are split, as in "\x02"
// "8BIMsamp", because a hexadecimal escape would otherwise take in the digits 8 and B that follow.
const SignatureRow kSignatures[] = {
    {&file_hint_pcx, 0, "\x0A"sv, hc_pcx},
    {&file_hint_bpg, 0, "BPG\xFB"sv, hc_bpg},
    {&file_hint_dcm, 128, "DICM\x02\0\0\0UL"sv, hc_dcm},
    {&file_hint_x3f, 0, "FOVb"sv, hc_x3f},
    {&file_hint_raw, 25, "ARECOYK"sv, hc_raw},
    {&file_hint_raf, 0, "FUJIFILMCCD-RAW "sv, hc_raf},
    {&file_hint_dsc, 588, "MLT"sv, hc_dsc},
    {&file_hint_abr, 2, "\0\x02" "8BIMsamp\0"sv, hc_abr},
    {&file_hint_rdc, 0, "DSC-Image"sv, hc_rdc},
    {&file_hint_psf, 12, "PSD5RDOC"sv, hc_psf},
    {&file_hint_tpl, 0, "8BTP\0\0\0"sv, hc_tpl},
    {&file_hint_xcf, 0, "gimp xcf file"sv, hc_xcf},
    {&file_hint_xcf, 0, "gimp xcf v001"sv, hc_xcf},
    {&file_hint_xcf, 0, "gimp xcf v002"sv, hc_xcf},
    {&file_hint_ado, 44, "\x05" "Black\0\0"sv, hc_ado},
    {&file_hint_cam, 0, "\x07\x20MM"sv, hc_cam},
    {&file_hint_djv, 0, "AT&TFORM"sv, hc_djv},
    {&file_hint_pnm, 0, "P1\n# "sv, hc_pnm},
    {&file_hint_pnm, 0, "P2\n# "sv, hc_pnm},
    {&file_hint_pnm, 0, "P3\n# "sv, hc_pnm},
    {&file_hint_pnm, 0, "P4\n# "sv, hc_pnm},
    {&file_hint_pnm, 0, "P5\n# "sv, hc_pnm},
    {&file_hint_pnm, 0, "P6\n# "sv, hc_pnm},
    {&file_hint_rw2, 0, "IIU\0"sv, hc_rw2},
    {&file_hint_sit, 0, "7100 3.3D 7100"sv, hc_sit},
    {&file_hint_afdesign, 0, "\x00\xFF\x4B\x41"sv, hc_afdesign},
    {&file_hint_qkt, 0, "qktk\0\0\0\x08"sv, hc_qkt},
    {&file_hint_ctg, 1, ":\\DCIM\\"sv, hc_ctg},
    {&file_hint_emf, 40, " EMF"sv, hc_emf},
    {&file_hint_icns, 0, "icns"sv, hc_icns},
    {&file_hint_x3i, 0, "FOVi\0\0\x01\0"sv, hc_x3i},
    {&file_hint_pct, 522, "\x00\x11\x02\xFF\x0C\x00"sv, hc_pct},
    {&file_hint_wpb, 0, "WPB2\0\0\0\0"sv, hc_wpb},
    {&file_hint_psp, 0, "Paint Shop Pro Image File\x0A\x1A\0\0\0\0\0"sv, hc_psp},
    {&file_hint_oci, 0, "OPIM0\0\0\0"sv, hc_oci},
    {&file_hint_crw, 0, "II"sv, hc_crw},
    {&file_hint_crw, 0, "MM"sv, hc_crw},
    {&file_hint_info, 0, "zbex\x04\0\0\x4C\0\0\0\0\0\x02\0\0\0\x04\0\0"sv, hc_info},
    {&file_hint_spe, 2996, "\x67\x45\x23\x01"sv, hc_spe},
    {&file_hint_dpx, 0, "SDPX"sv, hc_dpx},
    {&file_hint_dpx, 0, "XPDS"sv, hc_dpx},
    {&file_hint_xv, 0, "P7 332\n"sv, hc_xv},
    {&file_hint_csh, 0, "cush\0\0\0\x02\0\0"sv, hc_csh},
    {&file_hint_acb, 0, "8BCB\0\x01\x0B"sv, hc_acb},
    {&file_hint_asl, 0, "\0\x02" "8BSL\0\x03\0"sv, hc_asl},
    {&file_hint_icc, 36, "acsp"sv, hc_icc},
    {&file_hint_nd2, 16, "ND2 FILE SIGNATURE CHUNK NAME01!Ver"sv, hc_nd2},
    {&file_hint_fits, 0, "SIMPLE  ="sv, hc_fits},
    {&file_hint_wmf, 0, "\xD7\xCD\xC6\x9A\0\0"sv, hc_wmf_placeable},
    {&file_hint_wmf, 0, " EMF\0\0"sv, hc_wmf_placeable},
    {&file_hint_wmf, 0, "\x01\0\x09\0\0\x03"sv, hc_wmf},
    {&file_hint_mrw, 0, "\0MRM"sv, hc_mrw},
};

// Registers the signature rows of the module whose stats entry this is.
void RegisterRows(file_stats_entry* stats) {
  // One function can serve every module because the stats entry carries the hint. The signature
  // pointers refer to string literals, which stay valid for the whole run.
  for (const SignatureRow& row : kSignatures)
    if (row.hint == stats->file_hint)
      register_header_check(row.offset, row.value.data(), uint32_t(row.value.size()), row.check, stats);
}

}  // namespace

// ---- Walks across data checks ---------------------------------------------------------------

int abr_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // Goes from block to block: a 12-byte head plus the length stored at its byte 8. The first block
  // without the marker ends the walk, and expected_size then stands at its start.
  return walk::walk_items(buffer, size, state, 12, [](const unsigned char* block, file_recovery_state* s) {
    if (!Is(block, "8BIM"sv)) return int(DC_STOP);
    walk::advance(s, uint64_t(be32(block + 8)) + 12);
    return 0;
  });
}

int emf_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  return walk::walk_items(buffer, size, state, 8, [](const unsigned char* record, file_recovery_state* s) {
    const uint32_t length = le32(record + 4);
    // The length includes the 8-byte head, so a smaller value would stall the walk or leave it
    // inside the record. Unlike a missing marker in the other walks, a bad length is an error.
    if (length < 8 || length % 4 != 0 || length > 1048576) return int(DC_ERROR);
    // Moves on before the type is tested, so the closing record is counted as part of the file.
    walk::advance(s, length);
    return le32(record) == 14 ? int(DC_STOP) : 0;  // the end-of-file record
  });
}

int psp_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  return walk::walk_items(buffer, size, state, 10, [](const unsigned char* block, file_recovery_state* s) {
    if (!Is(block, "~BK\0"sv)) return int(DC_STOP);
    // The block head is 10 bytes: the marker, two bytes not looked at here, and the length at byte
    // 6, which leaves the head out.
    walk::advance(s, uint64_t(le32(block + 6)) + 10);
    return 0;
  });
}

int oci_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  return walk::walk_items(buffer, size, state, 8, [](const unsigned char* chunk, file_recovery_state* s) {
    // A chunk name is 'O' and three capital letters. Anything else is taken as the end of the
    // file.
    if (chunk[0] != 'O' || !std::isupper(chunk[1]) || !std::isupper(chunk[2]) || !std::isupper(chunk[3]))
      return int(DC_STOP);
    walk::advance(s, uint64_t(le32(chunk + 4)) + 8);
    return 0;
  });
}

int fits_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // An item in the second half of the buffer can be seen again with more data behind it. One in
  // the first half has already had at least half a buffer for its cards, so the walk gives up on
  // it.
  const uint64_t half = size / 2;
  const unsigned char* end = buffer + size;
  return walk::walk_items(buffer, size, state, 8, [&](const unsigned char* item, file_recovery_state* s) {
    if (!Is(item, "XTENSION"sv)) return int(DC_STOP);
    // The limit is what remains of the buffer from this item on, so no card is read past its end.
    const FitsHeader h = ReadFitsHeader(item, 0, uint64_t(end - item));
    // Cards that run past the buffer are read again once it has moved on.
    if (!h.ended) return uint64_t(item - buffer) >= half ? int(DC_CONTINUE) : int(DC_STOP);
    if (h.dataSize == 0) {
      // An extension without a computable data size leaves the end unknown, so both checks are
      // removed and the size reached so far no longer limits the file.
      s->data_check = nullptr;
      s->file_check = nullptr;
      return int(DC_CONTINUE);
    }
    // Header and data are both whole blocks, so the next extension again starts on a multiple of
    // 2880 from the file's start.
    walk::advance(s, h.headerSize + FitsData(h));
    return 0;
  });
}

void pct_file_check(file_recovery_state* state) {
  // After this test current_size is not below min_size, so the subtraction further down cannot
  // wrap.
  if (state->current_size < 528 || state->current_size < state->min_size) {
    state->current_size = 0;
    return;
  }
  // The header stores only the low 16 bits of the size, so the file is cut to the largest length
  // that agrees with them. With min_size 1000 and 70000 carved bytes, 3464 are cut off, leaving
  // 66536 = 65536 + 1000.
  state->current_size -= (state->current_size - state->min_size) % 65536;
}


namespace {

// Every module registers its rows of the signature table.
#define ROW(name) {&file_hint_##name, RegisterRows}
// A module needs an entry here and at least one row in kSignatures. With the entry alone,
// RegisterRows finds nothing to register; a signature row whose hint is not listed here is not
// reached through this table.
const carving_module kModules[] = {
    ROW(pcx), ROW(bpg), ROW(dcm),  ROW(x3f), ROW(raw), ROW(raf), ROW(dsc),      ROW(abr), ROW(rdc),
    ROW(psf), ROW(tpl), ROW(xcf),  ROW(ado), ROW(cam), ROW(djv), ROW(pnm),      ROW(rw2), ROW(sit),
    ROW(afdesign),      ROW(qkt),  ROW(ctg), ROW(emf), ROW(icns), ROW(x3i),     ROW(pct), ROW(wpb),
    ROW(psp), ROW(oci), ROW(crw),  ROW(info), ROW(spe), ROW(dpx), ROW(xv),      ROW(csh), ROW(acb),
    ROW(asl), ROW(icc), ROW(nd2),  ROW(fits), ROW(wmf), ROW(mrw),
};
#undef ROW

}  // namespace

const carving_family kCarvingFamilyImage = {"image", kModules, std::size(kModules)};

}  // namespace tovrel
