// PNG, JPEG, BMP, PSD and icon classes.
#include <algorithm>
#include <cstring>

#include "engine/deepscan/CFileSupport.h"
#include "engine/deepscan/FileCursor.h"

namespace tovrel {
// ---- PNG ---------------------------------------------------------------------

bool CFilePngSupport::IsValidChunkType(const uint8_t* type) {
  // Each entry is five bytes with its terminator, but four are compared, since the type in the
  // file has no terminator. Case counts: "idat" is not "IDAT".
  static constexpr char kTypes[][5] = {"IHDR", "cHRM", "gAMA", "sBIT", "PLTE", "bKGD", "hIST", "tRNS",
                                       "oFFs", "pHYs", "sCAL", "IDAT", "tIME", "tEXt", "zTXt", "fRAc",
                                       "gIFg", "gIFt", "gIFx", "IEND", "iCCP", "sRGB", "iTXt", "sPLT"};
  for (const auto& t : kTypes)
    if (std::memcmp(type, t, 4) == 0) return true;
  return false;
}

bool CFilePngSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  info->Flags = 0;
  info->IsIntact = false;
  FileCursor file(reader);
  uint64_t pos = 8;  // after the signature
  ByteReader head = file.At(pos, 8);
  if (!head.size()) return false;
  uint64_t length = *head.u32be(0);
  // The total covers the chunk at pos as well: 8 signature bytes, then 12 for that chunk's length,
  // type and checksum fields, then its data. With chunks of 13, 100 and 0 data bytes it grows 33,
  // 145, 157, and 157 is the file size.
  uint64_t total = length + 20;
  for (;;) {
    uint8_t type[4];
    head.copy(4, type, 4);
    // IEND is tested before moving on because its length is already in the total.
    if (std::memcmp(type, "IEND", 4) == 0) break;
    // A type outside the table rejects the file, which also stops the walk when a damaged length
    // lands it in foreign data.
    if (!IsValidChunkType(type)) return false;
    pos += length + 12;  // at most 2^32 + 11 per chunk; the device bounds the walk
    head = file.At(pos, 8);
    if (!head.size()) return false;  // beyond the device
    length = *head.u32be(0);
    total += length + 12;
  }
  Accept(info, int64_t(total), "png");
  return true;
}

// ---- JPEG --------------------------------------------------------------------

namespace {

constexpr uint64_t kJpgHeaderLimit = 78643200;  // 0x4B00000
constexpr uint64_t kJpgChunk = 7864320;         // 0x780000
constexpr uint64_t kJpgMaxEnd = 31457279;       // 0x1DFFFFF
constexpr uint64_t kJpgZeroRunFrom = 8388609;   // 0x800001
constexpr uint64_t kJpgPiece = 262144;          // bytes of a chunk read at a time

// Byte `off` of the file, or nullopt beyond the device.
std::optional<uint8_t> ByteAt(FileCursor& file, uint64_t off) { return file.At(off, 1).u8(0); }
std::optional<uint16_t> Be16At(FileCursor& file, uint64_t off) { return file.At(off, 2).u16be(0); }

// Dimensions from the first SOF0 marker; 0 × 0 when there is none.
void jpg_get_size(FileCursor& file, uint64_t limit, uint32_t& height, uint32_t& width) {
  height = width = 0;
  // Markers start after the two signature bytes FF D8.
  uint64_t i = 2;
  while (i < limit && ByteAt(file, i) == 0xFF) {
    auto c = ByteAt(file, i + 1);
    if (!c) return;
    // A marker may be preceded by extra FF fill bytes; one is stepped over at a time.
    if (*c == 0xFF) {
      ++i;
      continue;
    }
    // After the two marker bytes, two length bytes and one precision byte, height stands at i + 5
    // and width at i + 7.
    if (*c == 0xC0) {
      height = Be16At(file, i + 5).value_or(0);
      width = Be16At(file, i + 7).value_or(0);
      return;
    }
    auto len = Be16At(file, i + 2);
    if (!len) return;
    // The length field counts itself but not the marker, hence the 2. Even a length of 0 moves i
    // forward, so the walk ends.
    i += uint64_t(*len) + 2;
  }
}

// 0 when the Huffman-table segment at i (n bytes) is sound, 2 when it is not.
int jpg_check_dht(FileCursor& file, uint64_t limit, uint64_t i, uint64_t n) {
  // n counts the two marker bytes too, which is why the caller adds 2 to the segment's length
  // field.
  if (n < 18) return 2;
  uint64_t t = i + 4;
  while (t < i + n && t < limit) {
    ByteReader table = file.At(t, 17);
    if (!table.size()) return 2;
    // The mask leaves bit 4, the table class, and bits 0 and 1, the table number 0 to 3; any other
    // bit set is an error.
    if (table.u8or(0) & 0xEC) return 2;
    // The 16 bytes after the class byte count the codes of each length from 1 to 16. Their sum is
    // the number of symbol bytes that follow.
    uint32_t sum = 0;
    for (int k = 1; k <= 16; ++k) sum += table.u8or(uint64_t(k));
    if (sum > 255) return 2;
    t += 17 + sum;
  }
  // The tables must not run past the segment. One table with 12 symbols in a segment of n = 33
  // moves t from i + 4 by 17 + 12 to i + 33, which is sound; a thirteenth symbol would overrun.
  return t <= i + n ? 0 : 2;
}

// Markers whose segment the header walk passes over by its length. C4 is left out because the
// caller handles it beside this test and checks its tables; DA is left out because it must stop
// the walk.
bool JpgSkips(uint8_t c) {
  return (c >= 0x02 && c <= 0xBF) || c == 0xC0 || c == 0xC2 || c == 0xC8 || c == 0xCC || c == 0xCF ||
         (c >= 0xD0 && c <= 0xD7) || (c >= 0xDB && c <= 0xDE) || (c >= 0xE0 && c <= 0xEF) ||
         (c >= 0xF0 && c <= 0xFE);
}

}  // namespace

// Works in two stages: the header segments are walked up to the start-of-scan marker, then the
// data behind it is searched for an end. A header failure returns false, while the search settles
// on some end unless a chunk cannot be reserved.
bool CFileJpgSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  FileCursor file(reader);
  ByteReader head = file.At(0, 20);
  if (!head.size()) return false;
  static constexpr uint8_t kAvi1[12] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x41, 0x56, 0x49, 0x31, 0x00, 0x00};
  static constexpr uint8_t kBareJfif[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46,
                                            0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  if (head.equals(0, kAvi1, sizeof kAvi1) || head.equals(0, kBareJfif, sizeof kBareJfif)) return false;
  const bool app0 = head.u8or(3) == 0xE0;

  uint32_t height = 0, width = 0;
  jpg_get_size(file, kJpgHeaderLimit, height, width);
  // Small pictures with an APP0 header are refused when both sides are 1 to 47. A size of 0 × 0,
  // meaning no SOF0 was found, passes.
  if (app0 && width >= 1 && width <= 47 && height >= 1 && height <= 47) return false;

  uint64_t i = 2;
  while (i + 4 < kJpgHeaderLimit && ByteAt(file, i) == 0xFF) {
    auto c = ByteAt(file, i + 1);
    if (!c) break;
    if (*c == 0xFF) {
      ++i;
      continue;
    }
    if (*c == 0xC4 || JpgSkips(*c)) {
      auto len = Be16At(file, i + 2);
      if (!len) break;
      if (*c == 0xC4 && jpg_check_dht(file, kJpgHeaderLimit, i, uint64_t(*len) + 2) != 0) return false;
      i += 2 + uint64_t(*len);
      continue;
    }
    break;
  }
  if (ByteAt(file, i + 1) != 0xDA) return false;
  // A provisional size that stays in place if the search below returns false; a found end
  // overwrites it.
  info->FileSize = int64_t(i + 1);
  info->Flags |= kInfoFileSize;
  info->IsIntact = false;

  // End search over the file's bytes from s on, chunk by chunk from the file start.
  const uint64_t s = i + 1;
  const uint64_t onDevice = file.OnDevice();
  // UINT64_MAX stands for "no end yet" and also lets every "before found" comparison below hold
  // until one is set.
  uint64_t found = UINT64_MAX;
  for (uint64_t k = 0; found == UINT64_MAX; ++k) {
    const uint64_t chunkStart = k * kJpgChunk;
    if (k > 0 && file.Beyond(chunkStart)) {
      found = chunkStart;  // the first byte not examined
      break;
    }
    const uint64_t lo = std::max(s, chunkStart);
    const uint64_t hi = chunkStart + kJpgChunk;
    // The scan data may start beyond this chunk; chunks wholly before s are passed over.
    if (lo >= hi) continue;
    // Past 30 MiB the file is cut at the first byte examined there.
    const uint64_t cut = std::max(lo, kJpgMaxEnd + 1);
    // Chunks are 7.5 MiB, so the fifth starts exactly at 31457280, one past kJpgMaxEnd. If the
    // first four hold no end, found becomes 31457280, or s when that is later.
    if (cut < hi) found = cut;
    if (lo > kJpgMaxEnd) break;
    // The four extra bytes let the two-byte and four-byte tests look past the chunk's last
    // position.
    ByteReader chunk = file.Reserve(chunkStart, kJpgChunk + 4);
    if (!chunk.size()) return false;
    const uint8_t* data = chunk.data();
    // The chunk is examined piece by piece, reading only what is examined: the first
    // end found in a piece comes before any in the pieces after it.
    for (uint64_t p0 = lo - chunkStart; p0 < kJpgChunk && chunkStart + p0 < found; p0 += kJpgPiece) {
      const uint64_t p1 = std::min(p0 + kJpgPiece, kJpgChunk);
      // Bytes past the device end are known to be zero, so they are not loaded and cannot hold an
      // FF; the zero-run test alone applies to them.
      const bool zeros = chunkStart + p0 >= onDevice;  // past the device end: all zero
      if (!zeros) file.Load(chunk, p0, p1 + 4);
      // End of image (FF D9).
      for (uint64_t d = p0; !zeros && d < p1 && chunkStart + d < found;) {
        const void* ff = std::memchr(data + d, 0xFF, size_t(p1 - d));
        if (!ff) break;
        d = uint64_t(static_cast<const uint8_t*>(ff) - data);
        if (chunkStart + d >= found) break;
        if (data[d + 1] == 0xD9) {
          found = chunkStart + d;
          break;
        }
        ++d;
      }
      // Four zero bytes at a 508-byte step of a chunk, from 8 MiB + 1 on.
      for (uint64_t m = std::max<uint64_t>(508, (p0 + 507) / 508 * 508); m < p1; m += 508) {
        // m is a multiple of 508 counted from the chunk start, rounded up from the piece start: a
        // piece at 262144 is first tested at 262636. In the second chunk the first position past
        // the 8 MiB limit is 7864320 + 524764 = 8389084.
        const uint64_t d = chunkStart + m;
        // An end-of-image marker already found in this piece stands unless a zero run comes before
        // it.
        if (d >= found) break;
        if (d < lo || d < kJpgZeroRunFrom) continue;
        // The fallback of 1 keeps unreadable bytes from counting as a zero run.
        if (zeros || chunk.u32le_or(m, 1) == 0) {
          found = d;
          break;
        }
      }
    }
  }
  // The 2 covers the marker itself: FF D9 at 1000 gives a size of 1002. The other kinds of end get
  // the same 2 added.
  info->FileSize = int64_t(found + 2);
  info->IsIntact = true;
  SetExtName(info, "jpg");
  info->Flags |= kInfoIsIntact;
  return true;
}

// ---- BMP ---------------------------------------------------------------------

namespace {

// The header test; the declared file size when it passes.
std::optional<uint32_t> BmpHeader(ByteReader h) {
  if (!h.has(0, 18) || h.u8or(0) != 'B' || h.u8or(1) != 'M') return std::nullopt;
  // Both reserved fields must be zero; the fallback of 1 makes a failed read fail the test.
  if (h.u16le_or(6, 1) != 0 || h.u16le_or(8, 1) != 0) return std::nullopt;
  const uint8_t infoSize = h.u8or(14);
  static constexpr uint8_t kInfoSizes[] = {12, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kInfoSizes), std::end(kInfoSizes), infoSize) == std::end(kInfoSizes)) return std::nullopt;
  // The info header size is a 32-bit field at 14. Its low byte was matched against the list, so
  // the upper three must be zero: 40 is stored as 28 00 00 00.
  if (h.u8or(15) || h.u8or(16) || h.u8or(17)) return std::nullopt;
  const uint32_t size = h.u32le_or(2), dataOffset = h.u32le_or(10);
  if (!(dataOffset < size && size > 64)) return std::nullopt;
  return size;
}

}  // namespace

// A null header or one that fails the test yields 512 rather than an error. A non-null header must
// have kSizeAtOnceBytes readable bytes.
int64_t CFileBmpSupport::GetFileSizeAtOnce(unsigned char* header) {
  if (!header) return 512;
  auto size = BmpHeader(ByteReader(header, size_t(kSizeAtOnceBytes)));
  return size ? int64_t(*size) : 512;
}

bool CFileBmpSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  FileCursor file(reader);
  // The header test decides only the intact mark; the name is set and true returned either way,
  // and FileSize is left untouched.
  if (BmpHeader(file.At(0, 18))) {
    info->IsIntact = true;
    info->Flags |= kInfoIsIntact;
  }
  SetExtName(info, "bmp");
  return true;
}

// ---- PSD ---------------------------------------------------------------------

bool CFilePsdSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  info->Flags = 0;
  info->IsIntact = false;
  FileCursor file(reader);
  ByteReader h = file.At(0, 26);
  if (!h.size()) return false;
  const uint16_t version = *h.u16be(4);
  const char* ext = version == 1 ? "psd" : version == 2 ? "psb" : nullptr;
  if (!ext) return false;
  const uint16_t channels = *h.u16be(12);
  const uint32_t height = *h.u32be(14), width = *h.u32be(18);
  const uint16_t depth = *h.u16be(22);
  // Depth must be 1 or a non-zero multiple of 8.
  if (*h.u32be(6) != 0 || channels < 1 || channels > 56 || height < 1 || height > 30000 || width < 1 ||
      width > 30000 || depth == 0 || !(depth == 1 || (depth & 7) == 0))
    return false;
  const uint64_t window = uint64_t(std::max<int64_t>(reader.m_ReadBlockBytes, 0));
  // 26 header bytes plus the length fields of the three sections; the loop adds the sections'
  // contents. The colour data, the resources and the layer data each follow their own four-byte
  // length.
  uint64_t pos = 26, total = 26 + 4 + 4 + 4;
  for (int section = 0; section < 3; ++section) {
    auto len = file.At(pos, 4).u32be(0);
    if (!len || *len > window) return false;
    total += *len;
    pos += 4 + uint64_t(*len);
  }
  auto compression = file.At(pos, 2).u16be(0);
  if (!compression || *compression > 1) return false;
  // At most 30,000 × 30,000 × 8,191 × 56: no overflow in 64 bits.
  total += 2 + uint64_t(height) * width * (depth / 8) * channels;
  // An 8-bit picture of 100 × 50 with three channels and empty sections comes to 38 + 2 + 15000 =
  // 15040. Totals of 4 GiB or more are refused.
  if (total >= (uint64_t(1) << 32)) return false;
  info->FileSize = int64_t(total);
  info->IsIntact = true;
  SetExtName(info, ext);
  info->Flags |= kInfoFileSize | kInfoIsIntact;
  return true;
}

// ---- Icon --------------------------------------------------------------------

bool CFileICOSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  FileCursor file(reader);
  // 22 bytes are the 6-byte directory header and the first 16-byte entry.
  ByteReader h = file.At(0, 22);
  if (!h.size()) return false;
  const uint8_t b9 = h.u8or(9);
  const uint16_t bpp = h.u16le_or(12);
  const uint64_t count = h.u16le_or(4);
  const uint64_t offset = h.u32le_or(18), size = h.u32le_or(14);
  if (h.u16le_or(0) != 0 || h.u16le_or(2) != 1 || !(b9 == 0 || b9 == 0xFF) || h.u16le_or(10) >= 2 ||
      h.u8or(6) != h.u8or(7) || !(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 32) ||
      offset < 16 * count + 6 || size == 0)
    return false;
  // The end of the first entry's image: offset 22 and size 1128 give 1150. The offset test above
  // keeps that image behind the directory, so three entries need an offset of at least 54.
  info->FileSize = int64_t(offset + size);
  info->Flags |= kInfoFileSize;
  // A sum of exactly 1 MiB still passes. On refusal the size and its flag have already been
  // written.
  if (offset + size >= 1048577) return false;
  info->IsIntact = true;
  SetExtName(info, "ico");
  info->Flags |= kInfoIsIntact;
  return true;
}

}  // namespace tovrel
