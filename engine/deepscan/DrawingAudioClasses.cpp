// Drawing (DWG) and audio (AMR, MP3, RIFF, Ogg) classes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/deepscan/CFileSupport.h"
#include "engine/deepscan/FileCursor.h"

namespace tovrel {

// ---- DWG ---------------------------------------------------------------------

namespace {

// A drawing's header at the start of `b`: "AC10", the version's two digits, and the five
// zero bytes every drawing since release 13 has after them.
bool DrawingHeader(const ByteReader& b) {
  if (!b.equals(0, "AC10", 4)) return false;
  for (uint64_t i = 4; i < 6; ++i)
    if (b.u8or(i) < '0' || b.u8or(i) > '9') return false;
  for (uint64_t i = 6; i < 11; ++i)
    if (b.u8or(i, 1) != 0) return false;
  return true;
}

bool Sentinel(const ByteReader& b, uint64_t at, const uint8_t (&sentinel)[16]) {
  return b.size() >= at + 16 && std::memcmp(b.data() + at, sentinel, 16) == 0;
}

// Where a drawing reaches at least, by what its header names and the sentinels at the
// places named confirm: the sections of releases 13, 14 and 2000, whose locators the
// header holds, and the preview area (which lies near the end). 0 when nothing is sure.
uint64_t DrawingReach(FileCursor& file) {
  static constexpr uint8_t kLocatorsEnd[16] = {0x95, 0xA0, 0x4E, 0x28, 0x99, 0x82, 0x1A, 0xE5,
                                               0x5E, 0x41, 0xE0, 0x5F, 0x9D, 0x3A, 0x4D, 0x00};
  static constexpr uint8_t kPreviewStart[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                                0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
  constexpr uint64_t kMaxEntries = 8;
  uint64_t reach = 0;
  ByteReader head = file.At(0, 0x19 + 9 * kMaxEntries + 2 + 16);
  if (!head.size()) return 0;
  const uint8_t release = uint8_t((head.u8or(4) - '0') * 10 + (head.u8or(5) - '0'));
  const uint64_t locators = head.u32le_or(0x15);
  if (release >= 12 && release <= 15 && locators >= 1 && locators <= kMaxEntries &&
      Sentinel(head, 0x19 + 9 * locators + 2, kLocatorsEnd)) {
    for (uint64_t i = 0; i < locators; ++i) {
      const uint64_t at = 0x19 + 9 * i;
      reach = std::max(reach, uint64_t(head.u32le_or(at + 1)) + head.u32le_or(at + 5));
    }
  }
  // The preview area: its sentinel, its size, its entry count, then entries of a code, an
  // address and a length.
  const uint64_t preview = head.u32le_or(0x0D);
  ByteReader area = preview ? file.At(preview, 21 + 9 * kMaxEntries) : ByteReader();
  const uint64_t entries = area.u8or(20);
  if (Sentinel(area, 0, kPreviewStart) && entries >= 1 && entries <= kMaxEntries) {
    reach = std::max(reach, preview + 21 + 9 * entries);
    for (uint64_t i = 0; i < entries; ++i) {
      const uint64_t at = 21 + 9 * i;
      reach = std::max(reach, uint64_t(area.u32le_or(at + 1)) + area.u32le_or(at + 5));
    }
  }
  return reach;
}

}  // namespace

bool CFileCADSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  const int64_t W = reader.m_ReadBlockBytes;
  if (W <= 0) return false;
  FileCursor file(reader);
  // The drawing ends where a 512-byte block (counted from the file start) closes with
  // 16 zero bytes, or before a block that begins the next drawing (its own last block
  // may close with other bytes than zeros: the rest of a sector that held an older
  // file). A zero run is followed up to 512 bytes past the window. A block of its own
  // may begin with the same letters, or hold a whole header (an embedded drawing): the
  // next drawing's header is a full one, past where this drawing is known to reach.
  const uint64_t limit = uint64_t(W) + 512;
  const uint64_t reach = DrawingReach(file);
  uint64_t e = 0;
  auto ends = [&] {
    if (e > 512) {
      info->FileSize = int64_t(e);
      info->IsIntact = true;
      SetExtName(info, "dwg");
      info->Flags |= kInfoFileSize | kInfoIsIntact;
    }
    return true;
  };
  for (uint64_t block = 0; block < limit; block += 512) {
    ByteReader b = file.At(block, 512);
    if (!b.size()) return false;  // beyond the device
    if (block > 0 && block >= reach && DrawingHeader(b)) return ends();
    for (uint64_t o = 0; o < 512; o += 4) {
      const uint64_t at = block + o;
      if (at + 4 > limit) return false;
      if (b.u32le_or(o) != 0) {
        e = at + 4;
        if (e >= uint64_t(W)) return false;
        continue;
      }
      if (o != 508) continue;
      if (at >= 12 && b.u32le_or(o - 4) == 0 && b.u32le_or(o - 8) == 0 && b.u32le_or(o - 12) == 0) return ends();
      e = block + 512;  // a block that does not close with zeros is used to its end
      if (e >= uint64_t(W)) return false;
    }
  }
  return false;
}

unsigned char* CFileCADSupport::GetPreivewBitmap(const void* data, int64_t size, uint32_t* length, int32_t*,
                                                 uint32_t*) {
  if (!data || size <= 0) return nullptr;
  ByteReader file(data, size_t(size));
  if (!file.equals(0, "AC10", 4)) return nullptr;
  // Addresses in the file are taken as unsigned and checked against the file.
  auto addr = file.u32le(13);
  if (!addr) return nullptr;
  const uint64_t a = uint64_t(*addr) + 30;
  if (uint32_t(a) == 0 || a >= uint64_t(size)) return nullptr;
  auto type = file.u8(a);
  if (!type || (*type != 2 && *type != 3)) return nullptr;
  auto startField = file.u32le(a + 1);
  auto lengthField = file.u32le(a + 5);
  if (!startField || !lengthField || *startField == 0 || *lengthField == 0) return nullptr;
  const uint64_t start = *startField, n = *lengthField;
  if (start >= uint64_t(size) || !file.has(start, n)) return nullptr;
  auto bits = file.sleN(start, 2);
  if (!bits) return nullptr;
  uint64_t F;
  if (*bits > 8) F = n + 54;
  else if (*bits >= 0) F = n + 4 * (uint64_t(1) << *bits) + 54;
  else return nullptr;  // a negative bit count describes no palette
  if (F + 14 > UINT32_MAX) return nullptr;
  auto* out = static_cast<unsigned char*>(std::calloc(size_t(F + 14), 1));
  if (!out) return nullptr;
  out[0] = 'B';
  out[1] = 'M';
  const uint32_t f32 = uint32_t(F);
  for (int k = 0; k < 4; ++k) out[2 + k] = uint8_t(f32 >> (8 * k));
  const uint32_t dataOffset = 1078;  // after a 256-colour palette
  for (int k = 0; k < 4; ++k) out[10 + k] = uint8_t(dataOffset >> (8 * k));
  std::memcpy(out + 14, file.data() + start, size_t(n));
  if (length) *length = uint32_t(F + 14);
  return out;
}

bool CFileCADSupport::GetPreviewData(void* data, int64_t size, unsigned char** out, uint32_t* outLength) {
  uint32_t length = 0;
  unsigned char* bitmap = GetPreivewBitmap(data, size, &length, nullptr, nullptr);
  if (out) *out = bitmap;
  else std::free(bitmap);
  if (bitmap && outLength) *outLength = length;
  return bitmap != nullptr;
}

// ---- AMR ---------------------------------------------------------------------

bool CFileAmrSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  static constexpr uint32_t kFrameBytes[8] = {13, 14, 16, 18, 20, 21, 27, 32};
  FileCursor file(reader);
  ByteReader h = file.At(0, 10);
  if (!h.size()) return false;
  const uint8_t first = h.u8or(6);
  if ((first & 0x83) || (first == 0 && h.u8or(7) == 0 && h.u8or(8) == 0 && h.u8or(9) == 0)) return false;
  if (file.Beyond(6)) return false;
  uint64_t pos = 6, total = 6;
  for (;;) {
    ByteReader f = file.At(pos, 4);
    if (!f.size()) break;
    const uint8_t hb = f.u8or(0);
    if (hb & 0x83) break;
    uint32_t type;
    if (hb == 0) {
      if (f.u8or(1) == 0 && f.u8or(2) == 0 && f.u8or(3) == 0) break;
      type = 0;
    } else if (hb > 63) {
      break;
    } else {
      type = hb / 8;
    }
    pos += kFrameBytes[type];
    total += kFrameBytes[type];
    if (file.Beyond(pos)) break;
  }
  if (total < 39) return false;
  info->FileSize = int64_t(total);
  info->IsIntact = true;
  SetExtName(info, "amr");
  info->Flags |= kInfoFileSize | kInfoIsIntact;
  return true;
}

// ---- MP3 ---------------------------------------------------------------------

uint32_t CFileMP3Support::CalcFrameSize(const uint8_t* h) {
  static constexpr uint32_t kKbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
  const uint32_t rate = h[2] / 16, sample = (h[2] / 4) % 4;
  if (rate < 1 || rate > 14 || sample > 2) return 0;
  return 144000 * kKbps[rate] / kRates[sample] + (h[2] / 2) % 2;
}

bool CFileMP3Support::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  info->Flags = 0;
  info->IsIntact = false;
  FileCursor file(reader);
  ByteReader h = file.At(0, 10);
  if (!h.size() || h.u8or(3) != 3) return false;
  const uint64_t tag = (uint64_t(h.u8or(6) & 0x7F) << 21) | (uint64_t(h.u8or(7) & 0x7F) << 14) |
                       (uint64_t(h.u8or(8) & 0x7F) << 7) | uint64_t(h.u8or(9) & 0x7F);
  uint64_t pos = 10 + tag, total = tag + 10;
  bool ape = false;
  // Every step moves at least 5 bytes on; the device end bounds the walk.
  while (!file.Beyond(pos)) {
    ByteReader b = file.At(pos, 68);
    if (!b.size()) break;
    const uint8_t* d = b.data();
    uint64_t step;
    if (std::memcmp(d, "TAG", 3) == 0 || std::memcmp(d, "tag", 3) == 0) {
      total += 128;
      break;
    } else if (std::memcmp(d, "QMCI", 4) == 0) {
      step = 133;
    } else if (std::memcmp(d, "APET", 4) == 0) {
      step = uint64_t(b.u32le_or(12)) + 32;
    } else if (std::memcmp(d, "MAC ", 4) == 0) {
      const uint64_t low = uint32_t(b.u32le_or(20) + b.u32le_or(24) + b.u32le_or(32));
      const uint64_t length = low + 4 * uint64_t(b.u32le_or(64)) + 15 + (uint64_t(b.u32le_or(28)) << 32);
      step = length + 76;
      ape = true;
    } else if (d[0] == 0xFF && (d[1] == 0xFA || d[1] == 0xFB)) {
      step = CalcFrameSize(d);
      if (step < 5) break;
    } else {
      break;
    }
    if (__builtin_add_overflow(total, step, &total) || __builtin_add_overflow(pos, step, &pos)) return false;
  }
  if (total > uint64_t(INT64_MAX)) return false;
  info->FileSize = int64_t(total);
  info->IsIntact = true;
  SetExtName(info, ape ? "ape" : "mp3");
  info->Flags |= kInfoFileSize | kInfoIsIntact;
  return true;
}

bool CFileMP3Support::GetThumbnailData(CDiskMappingPointer& reader, int64_t size, unsigned char** out,
                                       uint32_t* outLength) {
  ByteReader here = InMemory(reader);
  return GetPreviewData(const_cast<uint8_t*>(here.data()), size, out, outLength);
}

// ---- RIFF --------------------------------------------------------------------

namespace {

bool RiffFormOk(ByteReader c) {
  auto up = [](uint8_t x) { return x >= 'A' && x <= 'Z'; };
  const uint8_t b11 = c.u8or(11);
  return up(c.u8or(8)) && up(c.u8or(9)) && up(c.u8or(10)) && (b11 == ' ' || (b11 >= '0' && b11 <= '9') || up(b11));
}

}  // namespace

bool CFileRiffSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  FileCursor file(reader);
  ByteReader c = file.At(0, 16);
  if (!c.size() || !RiffFormOk(c)) return false;
  info->Flags |= kInfoExtName;
  const uint8_t* form = c.data() + 8;
  const char* ext = "";
  if (std::memcmp(form, "CDDA", 4) == 0) ext = "cda";
  else if (std::memcmp(form, "CDR", 3) == 0) ext = "cdr";
  else if (std::memcmp(form, "RMP3", 4) == 0 || std::memcmp(form, "WAVE", 4) == 0) ext = "wav";
  else if (std::memcmp(form, "RMID", 4) == 0) ext = "mid";
  else if (std::memcmp(form, "IDF LIST", 8) == 0) ext = "idf";
  else if (std::memcmp(form, "AGNX", 4) == 0) ext = "agn";
  else if (std::memcmp(form, "MDLX", 4) == 0) ext = "mdl";
  else if (std::memcmp(form, "QLCM", 4) == 0) ext = "qcp";
  else if (std::memcmp(form, "WEBP", 4) == 0) ext = "webp";
  else if (std::memcmp(form, "ACON", 4) == 0) ext = "ani";
  else if (std::memcmp(form, "AVI ", 4) == 0) ext = "avi";
  std::memset(info->ExtName, 0, sizeof info->ExtName);
  std::strncpy(info->ExtName, ext, sizeof info->ExtName - 1);

  uint64_t sum = 0;
  // Each chunk adds at least 8 bytes; the device end bounds the walk.
  for (;;) {
    uint64_t length;
    if (c.equals(8, "NUND", 4)) {
      std::memset(info->ExtName, 0, sizeof info->ExtName);
      std::strncpy(info->ExtName, "cpr", sizeof info->ExtName - 1);
      length = uint64_t(*c.u32be(4)) + 12;
    } else {
      length = *c.u32le(4);
    }
    sum += length + 8;
    c = file.At(sum, 13);
    if (!c.size() || !c.equals(0, "RIFF", 4) || !RiffFormOk(c)) break;
  }
  if (sum <= 12 || info->ExtName[0] == 0) return false;
  info->FileSize = int64_t(sum);
  info->IsIntact = true;
  info->Flags |= kInfoFileSize | kInfoIsIntact;
  return true;
}

// ---- Ogg ---------------------------------------------------------------------

bool CFileOGGSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  const int64_t W = reader.m_ReadBlockBytes;
  if (W <= 41943039) return false;
  FileCursor file(reader);
  ByteReader first = file.At(0, 128);
  if (!first.size() || !(first.u8or(5) & 2)) return false;
  // Pages follow each other up to the window length.
  uint64_t sum = 0;
  while (sum < uint64_t(W)) {
    ByteReader page = file.At(sum, 27 + 255);
    if (!page.size() || !page.equals(0, "OggS\0", 5)) break;
    const uint8_t segments = page.u8or(26);
    uint64_t length = 27 + uint64_t(segments);
    for (uint8_t k = 0; k < segments; ++k) length += page.u8or(27 + uint64_t(k));
    sum += length;
  }
  static constexpr uint8_t kTheora[7] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
  const char* ext = first.equals(28, kTheora, 7) ? "ogm" : first.equals(120, kTheora, 7) ? "ogv" : "ogg";
  SetExtName(info, ext);
  if (sum <= 280) return false;
  info->FileSize = int64_t(sum);
  info->IsIntact = true;
  info->Flags |= kInfoFileSize | kInfoIsIntact;
  return true;
}

}  // namespace tovrel
