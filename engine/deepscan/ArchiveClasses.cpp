// Cabinet, RAR, gzip and 7z archives, ISO 9660 images, SQLite databases, PDF
// documents and PE programs.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/deepscan/CFileSupport.h"
#include "engine/deepscan/FileCursor.h"

namespace tovrel {
namespace {

constexpr uint32_t kListingBytes = 4096;

// A zeroed listing buffer handed to the caller; its length written as the listing
// classes do (only when the caller's length is not 0).
unsigned char* NewListing(unsigned char** out, uint32_t* outLength, uint32_t bytes) {
  if (outLength && *outLength != 0) *outLength = bytes;
  auto* buffer = static_cast<unsigned char*>(std::calloc(bytes, 1));
  *out = buffer;
  return buffer;
}

// A listing buffer handed to the caller and filled by list(text): the listing classes'
// preview and thumbnail data.
template <typename List>
bool GiveListing(unsigned char** out, uint32_t* outLength, List list) {
  if (!out) return false;
  unsigned char* buffer = NewListing(out, outLength, kListingBytes);
  return buffer && list(reinterpret_cast<char*>(buffer));
}

// The file's bytes at the reader, as many of `size` as one read holds.
ByteReader FileBytes(CDiskMappingPointer& reader, int64_t size) {
  FileCursor file(reader);
  if (size <= 0) return {};
  const uint64_t n = std::min({uint64_t(size), file.OnDevice(), file.MaxRead()});
  return file.At(0, n);
}

}  // namespace

// ---- Cabinet ------------------------------------------------------------------

namespace {
bool CabHeaderSound(ByteReader h) { return h.u16le(24) == 0x0103 && h.u16le(30).value_or(5) <= 4; }
}  // namespace

bool CFileCabSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  info->Flags = 0;
  info->IsIntact = false;
  FileCursor file(reader);
  ByteReader h = file.At(0, 32);
  if (!CabHeaderSound(h)) return false;
  Accept(info, int64_t(h.u32le_or(8)), "cab");
  return true;
}

bool CFileCabSupport::GetCABPreivewText(const uint8_t* data, int64_t size, char* text, uint32_t n) {
  if (!text || n == 0) return false;
  std::memset(text, 0, n);
  if (!data || size <= 0) return false;
  ByteReader cab(data, size_t(size));
  if (!CabHeaderSound(cab)) return false;
  const uint64_t first = cab.u32le_or(16);
  const uint32_t count = cab.u16le_or(28);
  if (first >= uint64_t(size) || count == 0) return false;
  const uint32_t most = std::min<uint32_t>(count, 10);
  ListingText listing(text, n);
  uint64_t at = first;
  int64_t remaining = size - int64_t(first);
  uint32_t listed = 0;
  while (remaining > 16) {
    // 16 fixed bytes, then the zero-terminated name (inside the data).
    const uint64_t nameAt = at + 16;
    const size_t room = std::min<uint64_t>(256, uint64_t(size) - nameAt);
    const auto* name = reinterpret_cast<const char*>(data + nameAt);
    const size_t length = strnlen(name, room);
    if (length == 0 || length >= 256 || length == room) break;
    const char* part = name;
    for (const char* p = name; p < name + length; ++p)
      if (*p == '\\') part = p + 1;
    const size_t partLength = size_t(name + length - part);
    if (partLength < n) listing.Append(part, partLength, "\r\n");
    remaining -= int64_t(length) + 17;
    at += length + 17;
    if (remaining <= 0 || ++listed >= most) break;
  }
  return !listing.empty();
}

bool CFileCabSupport::GetPreviewData(void* data, int64_t size, unsigned char** out, uint32_t* outLength) {
  return GiveListing(out, outLength, [&](char* text) {
    return GetCABPreivewText(static_cast<const uint8_t*>(data), size, text, kListingBytes);
  });
}

bool CFileCabSupport::GetThumbnailData(CDiskMappingPointer& reader, int64_t size, unsigned char** out,
                                       uint32_t* outLength) {
  ByteReader bytes = FileBytes(reader, size);
  return GiveListing(out, outLength, [&](char* text) {
    return GetCABPreivewText(bytes.data(), int64_t(bytes.size()), text, kListingBytes);
  });
}

// ---- ISO 9660 image ---------------------------------------------------------------

namespace {

constexpr uint64_t kIsoDescriptor = 0x8000;
constexpr uint64_t kIsoSector = 2048;
// A root directory is walked over at most this many bytes.
constexpr uint64_t kIsoMaxDirectoryWalk = 1 << 20;

// The root directory's byte offset from the image start, when the primary volume
// descriptor (its bytes given) is sound.
std::optional<uint64_t> IsoRootDirectory(ByteReader pvd) {
  if (pvd.u8(0) != 1 || !pvd.equals(1, "CD001", 5) || pvd.u8(156) != 0x22) return std::nullopt;
  auto sector = pvd.u32le(158);
  if (!sector) return std::nullopt;
  return uint64_t(*sector) * kIsoSector;
}

// Walks the directory records from `at`: fetch(offset, length) gives record bytes or
// an empty span. Lists names of three or more characters, at most 11, while the sum
// of their lengths (each counted up to 100) stays within sumLimit.
template <typename Fetch>
void ListIsoDirectory(Fetch fetch, uint64_t at, uint64_t end, uint64_t sumLimit, ListingText& listing) {
  uint64_t sum = 0;
  int listed = 0;
  const uint64_t stop = std::min(end, at + kIsoMaxDirectoryWalk);
  while (at < stop) {
    ByteReader first = fetch(at, 1);
    const uint8_t length = first.u8or(0);
    if (length == 0) break;
    ByteReader record = fetch(at, length);
    const uint8_t nameLength = record.u8or(32);
    if (nameLength >= 3) {
      if (listed == 11) break;
      sum += std::min<uint64_t>(nameLength, 100);
      if (sum > sumLimit) break;
      ByteReader name = record.sub(33, nameLength);
      if (!name.size() || !listing.Append(name.data(), nameLength, "\n")) break;
      ++listed;
    }
    at += length;
  }
}

}  // namespace

bool CFileISOSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  FileCursor file(reader);
  ByteReader d = file.At(0, 132);
  if (!d.size()) return false;
  const uint32_t blocks = d.u32le_or(80), blockSize = d.u16le_or(128);
  if (blocks != *d.u32be(84) || blockSize != *d.u16be(130)) return false;
  const uint64_t size = uint64_t(blocks) * blockSize;
  if (size <= 33280) return false;
  const int64_t at = file.start();
  if (at < int64_t(kIsoDescriptor) || !reader.SetDiskPointer(at - int64_t(kIsoDescriptor))) return false;
  Accept(info, int64_t(size), "iso");
  return true;
}

bool CFileISOSupport::GetISOPreivewText(const uint8_t* data, int64_t size, char* text, uint32_t n) {
  if (!text || n == 0) return false;
  std::memset(text, 0, n);
  if (!data || size <= 0x7FFF) return false;
  ByteReader image(data, size_t(size));
  auto root = IsoRootDirectory(image.sub(kIsoDescriptor, 190));
  if (!root || *root >= uint64_t(size)) return false;
  ListingText listing(text, n);
  ListIsoDirectory([&](uint64_t at, uint64_t length) { return image.sub(at, length); }, *root, uint64_t(size), n,
                   listing);
  return !listing.empty();
}

bool CFileISOSupport::GetPreviewData(void* data, int64_t size, unsigned char** out, uint32_t* outLength) {
  return GiveListing(out, outLength, [&](char* text) {
    return GetISOPreivewText(static_cast<const uint8_t*>(data), size, text, kListingBytes);
  });
}

bool CFileISOSupport::GetThumbnailData(CDiskMappingPointer& reader, int64_t size, unsigned char** out,
                                       uint32_t* outLength) {
  constexpr uint32_t kBytes = 2048;
  if (!out || !outLength) return false;
  *outLength = kBytes;
  auto* buffer = static_cast<char*>(std::calloc(kBytes, 1));
  *out = reinterpret_cast<unsigned char*>(buffer);
  if (!buffer) return false;
  FileCursor file(reader);
  auto root = IsoRootDirectory(file.At(kIsoDescriptor, 190));
  if (!root || file.Beyond(*root)) return false;
  ListingText listing(buffer, kBytes);
  const uint64_t end = size > 0 ? uint64_t(size) : file.OnDevice();
  ListIsoDirectory([&](uint64_t at, uint64_t length) { return file.At(at, length); }, *root, end, kBytes - 1, listing);
  return !listing.empty();
}

// ---- RAR (1.5 to 4) -------------------------------------------------------------------

namespace {

constexpr uint8_t kRarEnd[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};
constexpr uint8_t kRarArchiveHeader = 0x73;  // "s"
constexpr uint8_t kRarFileHeader = 0x74;     // "t"
constexpr uint32_t kRarMaxNames = 11;

// Lists the top-level names of the file headers from the first block after the
// archive header; fetch(offset, length) gives the bytes or an empty span, size is the
// archive's length. With anyEarlier, a name listed anywhere before is skipped; else
// only one equal to the name listed last.
template <typename Fetch>
bool ListRar(Fetch fetch, uint64_t size, bool anyEarlier, ListingText& listing) {
  if (size < 8) return false;
  ByteReader archive = fetch(7, 7);
  if (archive.u8or(2) != kRarArchiveHeader || archive.u16le_or(3, 0x8000) >= 0x8000) return false;
  const uint64_t headerSize = archive.u16le_or(5);
  if (headerSize >= size - 7) return false;
  std::vector<std::string> listed;
  uint64_t at = 7 + headerSize;
  while (at < size) {
    const uint64_t remaining = size - at;
    ByteReader block = fetch(at, std::min<uint64_t>(remaining, 40));
    if (block.equals(0, kRarEnd, sizeof kRarEnd)) break;
    if (block.u8or(2) != kRarFileHeader || remaining < 33) break;
    const uint16_t flags = block.u16le_or(3);
    const uint64_t nameLength = block.u16le_or(26);
    uint64_t nameAt = 32;
    if (flags & 0x100) {
      if (remaining < 41) break;
      nameAt = 40;
    }
    if (nameAt + nameLength > remaining) break;
    if (nameLength >= 1 && nameLength <= 255) {
      ByteReader nameBytes = fetch(at + nameAt, nameLength);
      if (!nameBytes.size()) break;
      std::string_view name(reinterpret_cast<const char*>(nameBytes.data()), nameLength);
      const std::string top(name.substr(0, name.find('\\')));
      const bool again = anyEarlier ? std::find(listed.begin(), listed.end(), top) != listed.end()
                                    : !listed.empty() && listed.back() == top;
      if (!again) {
        if (!listing.Append(top.data(), top.size(), "\n")) break;
        listed.push_back(top);
        if (listed.size() >= kRarMaxNames) break;
      }
    }
    const uint64_t next = uint64_t(block.u16le_or(5)) + block.u32le_or(7);
    if (next == 0 || next > remaining) break;
    at += next;
  }
  return !listing.empty();
}

}  // namespace

bool CFileRarSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  info->Flags = 0;
  info->IsIntact = false;
  FileCursor file(reader);
  ByteReader archive = file.At(7, 7);
  if (archive.u8or(2) != kRarArchiveHeader || (archive.u16le_or(3, 0x8000) & 0x8000)) return false;
  uint64_t total = 7 + uint64_t(archive.u16le_or(5));
  if (file.Beyond(total)) return false;
  for (;;) {
    ByteReader block = file.At(total, 11);
    if (!block.size()) return false;
    if (block.equals(0, kRarEnd, sizeof kRarEnd)) {
      Accept(info, int64_t(total + 7), "rar");
      return true;
    }
    const uint8_t type = block.u8or(2);
    const uint16_t flags = block.u16le_or(3);
    if (!(type == kRarFileHeader || (type >= 0x75 && type <= 0x7A && (flags & 0x8000)))) return false;
    const uint64_t headerSize = block.u16le_or(5);
    // A block header is at least its 7 fixed bytes: anything shorter is no archive.
    if (headerSize < 7) return false;
    total += headerSize + block.u32le_or(7);
    if (file.Beyond(total)) return false;
  }
}

bool CFileRarSupport::GetRARreivewText(const uint8_t* data, int64_t size, char* text, uint32_t n) {
  if (!text || n == 0) return false;
  std::memset(text, 0, n);
  if (!data || size <= 0) return false;
  ByteReader rar(data, size_t(size));
  ListingText listing(text, n);
  return ListRar([&](uint64_t at, uint64_t length) { return rar.sub(at, length); }, uint64_t(size), false, listing);
}

bool CFileRarSupport::GetPreviewData(void* data, int64_t size, unsigned char** out, uint32_t* outLength) {
  return GiveListing(out, outLength, [&](char* text) {
    return GetRARreivewText(static_cast<const uint8_t*>(data), size, text, kListingBytes);
  });
}

bool CFileRarSupport::GetThumbnailData(CDiskMappingPointer& reader, int64_t size, unsigned char** out,
                                       uint32_t* outLength) {
  FileCursor file(reader);
  return GiveListing(out, outLength, [&](char* text) {
    ListingText listing(text, kListingBytes);
    return size > 0 &&
           ListRar([&](uint64_t at, uint64_t length) { return file.At(at, length); }, uint64_t(size), true, listing);
  });
}

// ---- gzip ---------------------------------------------------------------------------

namespace {

constexpr uint64_t kInflatePiece = 1 << 20;
// Inflating is stopped after this much output: a stream that expands further is given
// the fixed size rather than hold the scan.
constexpr uint64_t kMaxInflated = uint64_t(4) << 30;

// The length of the gzip member whose deflate stream starts at `from`: the stream
// inflated to its end, then the 8-byte trailer. Nothing when the stream is damaged
// or does not end on the device.
std::optional<uint64_t> GzipMemberLength(FileCursor& file, uint64_t from) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  static thread_local std::vector<uint8_t> sink(1 << 16);
  uint64_t at = from;
  std::optional<uint64_t> length;
  for (bool done = false; !done;) {
    const uint64_t piece = std::min(kInflatePiece, file.OnDevice() > at ? file.OnDevice() - at : 0);
    ByteReader in = piece ? file.At(at, piece) : ByteReader();
    if (!in.size()) break;  // the stream runs past the device
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    while (z.avail_in > 0) {
      z.next_out = sink.data();
      z.avail_out = uInt(sink.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        length = at + (in.size() - z.avail_in) + 8;
        done = true;
        break;
      }
      if (rc != Z_OK || z.total_out > kMaxInflated) {
        done = true;
        break;
      }
    }
    at += in.size();
  }
  inflateEnd(&z);
  if (length && file.Beyond(*length)) return std::nullopt;
  return length;
}

}  // namespace

bool CFileGZipSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  FileCursor file(reader);
  const uint64_t window = uint64_t(std::max<int64_t>(reader.m_ReadBlockBytes, 0));
  ByteReader h = file.At(0, std::min<uint64_t>(window, 1024));
  static constexpr uint8_t kMagic[3] = {0x1F, 0x8B, 0x08};
  if (!h.equals(0, kMagic, 3) || h.u8or(3) >= 32) return false;
  const uint8_t flags = h.u8or(3);
  uint64_t i = 10;
  if (flags & 4) i = uint64_t(h.u16le_or(10)) + 12;
  // The name and comment end at their zero bytes; the search stops at the window.
  for (const uint8_t flag : {uint8_t(8), uint8_t(16)}) {
    if (!(flags & flag)) continue;
    while (i < window && i < h.size() && h.u8or(i) != 0) ++i;
    ++i;
  }
  if (flags & 2) i += 2;
  if (i >= 512 || i >= window) return false;
  // The member's own end where its stream ends on the device; the fixed size of the
  // format's rule otherwise, which would cut a larger archive short.
  Accept(info, int64_t(GzipMemberLength(file, i).value_or(uint64_t(kDefaultSize))), "tgz");
  return true;
}

// ---- 7z -----------------------------------------------------------------------------

int64_t CFile7zSupport::GetFileSizeAtOnce(unsigned char* header) {
  constexpr uint64_t kLimit = 10737418240ull;
  if (!header) return 512;
  ByteReader h(header, size_t(kSizeAtOnceBytes));
  // Version 0.4 is what current 7-Zip writes, with the same signature header.
  if (h.u8or(6) != 0 || h.u8or(7) > 4) return 512;
  const uint64_t offset = h.u64le_or(12), length = h.u64le_or(20);
  if (offset >= kLimit || length >= kLimit || 32 + offset + length >= kLimit) return 512;
  return int64_t(32 + offset + length);
}

bool CFile7zSupport::GetRawFileInfo(CDiskMappingPointer&, SUPERREC_FILEINFO* info) {
  SetExtName(info, "7z");
  info->IsIntact = true;
  info->Flags = kInfoExtName | kInfoIsIntact;
  return true;
}

// ---- SQLite -----------------------------------------------------------------------------

bool CFileSqlSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  FileCursor file(reader);
  ByteReader h = file.At(0, 32);
  if (!h.size()) return false;
  const uint16_t field = *h.u16be(16);
  const uint64_t pageSize = field == 1 ? 65536 : field;
  if (pageSize < 512 || (pageSize & (pageSize - 1))) return false;
  const uint32_t pages = *h.u32be(28);
  if (pages != 0) {
    Accept(info, int64_t(pageSize * pages), "db");
    return true;
  }
  // No page count: the pages are walked from the third on; a table leaf (13) extends
  // the file. The walk ends at the device end or after kMaxWalkBytes.
  uint64_t size = 0;
  for (uint64_t at = 2 * pageSize; at < kMaxWalkBytes; at += pageSize) {
    auto type = file.At(at, 1).u8(0);
    if (!type) break;  // beyond the device
    if (*type != 0 && *type != 2 && *type != 5 && *type != 10 && *type != 13) return false;
    if (*type == 13) size = at + pageSize;
  }
  if (size < 66) return false;
  Accept(info, int64_t(size), "db");
  return true;
}

// ---- PDF -------------------------------------------------------------------------------

namespace {

constexpr uint64_t kPdfChunk = 7864320;  // 0x780000
constexpr uint64_t kPdfMaxChunks = 136;
constexpr int64_t kSectorBytes = 512;

// The first `needle` in `hay`. Its first byte is looked for with memchr, which runs far
// ahead over bytes where it is rare (as in random data); where it is common, memmem
// takes over the rest.
const uint8_t* Find(ByteReader hay, std::string_view needle) {
  if (needle.empty() || needle.size() > hay.size()) return nullptr;
  const uint8_t* const begin = hay.data();
  const uint8_t* const last = begin + (hay.size() - needle.size());  // the last start
  const uint8_t first = uint8_t(needle[0]);
  size_t misses = 0;
  for (const uint8_t* p = begin; p <= last; ++p) {
    if (++misses > 16 && size_t(p - begin) < misses * 64)
      return static_cast<const uint8_t*>(memmem(p, size_t(last - p) + needle.size(), needle.data(), needle.size()));
    p = static_cast<const uint8_t*>(std::memchr(p, first, size_t(last - p) + 1));
    if (!p) return nullptr;
    if (std::memcmp(p + 1, needle.data() + 1, needle.size() - 1) == 0) return p;
  }
  return nullptr;
}

constexpr std::string_view kIllustrator = "<</Illustrator ";
// The bytes a search for a mark reads at first, and at most at a time.
constexpr uint64_t kFirstPiece = 64;
constexpr uint64_t kMostPiece = uint64_t(1) << 20;

// The first start in [from, to) of `needle` where `also(bytes, i)` holds, `bytes` holding
// the needle at i and at least 7 bytes from i on; -1 when there is none. The file starts
// at or before `from`. The bytes are read a piece at a time, a few dozen first, as far
// as the search goes.
template <typename Also>
int64_t FirstMark(FileCursor& file, int64_t from, int64_t to, std::string_view needle, Also also) {
  const uint64_t starts = uint64_t(to - from);
  const uint64_t after = std::max<uint64_t>(needle.size(), 7);
  ByteReader bytes = file.Reserve(uint64_t(from - file.start()), starts + after - 1);
  if (!bytes.size()) return -1;
  uint64_t loaded = 0;
  for (uint64_t d = 0, piece = kFirstPiece; d < starts; piece = std::min(2 * piece, kMostPiece)) {
    // The starts in [d, end), with the bytes their checks look at.
    const uint64_t end = std::min(starts, d + piece);
    file.Load(bytes, loaded, end + after - 1);
    loaded = std::max(loaded, end + after - 1);
    while (d < end) {
      const uint8_t* hit = Find(bytes.sub(d, end - d + needle.size() - 1), needle);
      if (!hit) {
        d = end;
        break;
      }
      d = uint64_t(hit - bytes.data());
      if (also(bytes, d)) return from + int64_t(d);
      ++d;
    }
  }
  return -1;
}

// The last start in [from, to) at which `needle` lies wholly before `to`; -1 when there is
// none. The file starts at or before `from`. Searched backwards, a piece at a time, a few
// dozen bytes first; the bytes read are counted in `read`.
int64_t LastMark(FileCursor& file, int64_t from, int64_t to, std::string_view needle, uint64_t& read) {
  const uint64_t most = std::min(kMostPiece, file.MaxRead());
  if (needle.empty() || most < 2 * needle.size()) return -1;
  int64_t end = to;
  for (uint64_t piece = kFirstPiece; end - from >= int64_t(needle.size()); piece = std::min(2 * piece, most)) {
    const int64_t begin = std::max<int64_t>(from, end - int64_t(piece));
    ByteReader bytes = file.At(uint64_t(begin - file.start()), uint64_t(end - begin));
    read += bytes.size();
    if (bytes.size() != uint64_t(end - begin)) return -1;
    size_t starts = bytes.size() >= needle.size() ? bytes.size() - needle.size() + 1 : 0;
    while (starts > 0) {
      const auto* hit = static_cast<const uint8_t*>(memrchr(bytes.data(), uint8_t(needle[0]), starts));
      if (!hit) break;
      if (std::memcmp(hit + 1, needle.data() + 1, needle.size() - 1) == 0) return begin + (hit - bytes.data());
      starts = size_t(hit - bytes.data());
    }
    if (begin == from) break;
    end = begin + int64_t(needle.size()) - 1;  // a needle across the pieces' border
  }
  return -1;
}

// A document's bytes in order, read a stretch at a time through the cursor: a few
// dozen bytes after a jump (or after others moved the reader), twice as many each time the
// reading goes on in order, up to `chunk`. The bytes read are counted in `read`.
class PdfBytes {
 public:
  PdfBytes(FileCursor& file, int64_t end, uint64_t& read, uint64_t chunk = uint64_t(1) << 20)
      : m_file(file), m_end(end), m_most(std::min(chunk, file.MaxRead())), m_read(read) {}
  int64_t end() const { return m_end; }
  // Others used the cursor: what it handed out stays valid only while the reader's window
  // stayed where it was.
  void Recheck() {
    if (m_file.WindowLoads() != m_loads) m_bytes = {};
  }
  // The byte at device offset `at`, or -1 outside the document's reach.
  int At(int64_t at) {
    if (at < m_file.start() || at >= m_end) return -1;
    if (at < m_from || at - m_from >= int64_t(m_bytes.size())) {
      // Reading goes on in order, or past a few bytes passed over (a short stream's data).
      const int64_t after = at - (m_from + int64_t(m_bytes.size()));
      const bool onwards = m_bytes.size() && after >= 0 && uint64_t(after) <= m_next;
      m_next = onwards ? std::min(2 * m_next, m_most) : std::min(kFirst, m_most);
      m_from = at;
      m_bytes = m_file.At(uint64_t(at - m_file.start()), std::min<uint64_t>(m_next, uint64_t(m_end - at)));
      m_loads = m_file.WindowLoads();
      m_read += m_bytes.size();
      if (!m_bytes.size()) return -1;
    }
    return m_bytes.u8or(uint64_t(at - m_from));
  }

 private:
  static constexpr uint64_t kFirst = 32;
  FileCursor& m_file;
  const int64_t m_end;
  const uint64_t m_most;
  uint64_t m_next = kFirst;
  int64_t m_from = 0;
  ByteReader m_bytes;
  uint64_t m_loads = 0;  // the reader's window loads when m_bytes was handed out
  uint64_t& m_read;
};

// The most digits of an object or generation number or of a stated length: longer runs
// are judged as none (each mark checked would otherwise follow them to their end).
constexpr int64_t kPdfNumberDigits = 10;

bool PdfSpace(int c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool PdfDelimiter(int c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
bool PdfRegular(int c) { return c >= 0 && !PdfSpace(c) && !PdfDelimiter(c); }
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Walks a document from its first byte as a reader parses it: comments, objects (their
// strings, dictionaries and streams), cross-reference tables and trailers at the top
// level, up to a byte that is none of these (where the document has ended: what follows
// is the rest of an older file, or the next file). Tells whether a place lies within one
// of the document's items, so that a document header found there is part of the
// document (an attached file, text shown on a page, a string of an appended update)
// and not the next document.
class PdfWalk {
 public:
  enum class Place {
    kOutside,   // past the document's end, or between its items
    kInside,    // within an item: a string, a dictionary, a comment, a stream of unsure length
    kInStream,  // within the data of a stream whose stated length ends at its "endstream"
  };

  // The walk begins at `start`, where an item of the document begins (its first byte, or
  // the first of an update after a file end). `endstream(at)` is the first "endstream"
  // from `at` on, or -1. `stated(data, object, generation, to)` is the length stated by
  // that object, after the stream and before `to`, for the stream whose data begins at
  // `data`; -1 when none does. The bytes the walk reads are counted in `read`.
  PdfWalk(FileCursor& file, int64_t start, int64_t end, std::function<int64_t(int64_t)> endstream,
          std::function<int64_t(int64_t, int64_t, int64_t, int64_t)> stated, uint64_t& read)
      : m_bytes(file, end, read),
        m_endstream(std::move(endstream)),
        m_stated(std::move(stated)),
        m_first(file.start()),
        m_pos(start) {}

  // Where `at` lies. Places are asked about in increasing order.
  Place Reach(int64_t at) {
    m_bytes.Recheck();
    while (!m_ended) {
      if (at < m_pos) {
        for (const auto& [from, to] : m_streams)
          if (at >= from && at < to) return Place::kInStream;
        return Place::kInside;
      }
      SkipSpace(at);
      if (m_pos >= at) return Place::kOutside;  // an item of its own between the document's items
      m_streams.clear();
      m_at = at;
      m_reachEnd = at + kPastReach;
      m_itemEnd = ItemEnd();
      switch (TopItem()) {
        case Item::kWhole: break;
        case Item::kCut: m_pos = m_bytes.end(); break;  // all that follows lies within it
        case Item::kForeign: m_ended = true; break;
      }
    }
    return Place::kOutside;
  }

  // Where the data of the stream that `at` lies in (kInStream) begins.
  int64_t StreamStart(int64_t at) const {
    for (const auto& [from, to] : m_streams)
      if (at >= from && at < to) return from;
    return at;
  }
  // Where the data of the stream that `at` lies in (kInStream) ends: every place before
  // there lies in it too.
  int64_t StreamEnd(int64_t at) const {
    for (const auto& [from, to] : m_streams)
      if (at >= from && at < to) return to;
    return at + 1;
  }

  // Whether the first "startxref" after `at`, at `mark`, states the offset of a
  // cross-reference section counted from this document's start, and not from `at`: the
  // document goes on past `at` to that end of its own.
  bool OwnEndFollows(int64_t at, int64_t mark) {
    m_bytes.Recheck();
    if (mark < 0) return false;
    int64_t i = SkipSpaceFrom(mark + 9);
    int64_t offset = 0;
    int digits = 0;
    for (int c; (c = m_bytes.At(i)) >= '0' && c <= '9' && digits < 15; ++i, ++digits) offset = offset * 10 + (c - '0');
    if (digits == 0) return false;
    return IsXref(m_first + offset, mark) && !IsXref(at + offset, mark);
  }

 private:
  // A cross-reference table or stream begins at `at`, before `before`.
  bool IsXref(int64_t at, int64_t before) {
    if (at < m_first || at >= before) return false;
    std::string word;
    for (int64_t i = at; i < at + 4; ++i) word.push_back(char(m_bytes.At(i)));
    if (word == "xref") return true;
    // "N G obj" of a cross-reference stream, whose dictionary names its type.
    int64_t i = at;
    for (int n = 0; n < 2; ++n) {
      const int64_t digits = i;
      while (m_bytes.At(i) >= '0' && m_bytes.At(i) <= '9' && i - digits < kPdfNumberDigits) ++i;
      if (i == digits || !PdfSpace(m_bytes.At(i))) return false;
      i = SkipSpaceFrom(i);
    }
    if (m_bytes.At(i) != 'o' || m_bytes.At(i + 1) != 'b' || m_bytes.At(i + 2) != 'j') return false;
    const std::string_view type = "/XRef";
    for (int64_t j = i + 3; j < i + 512 && j < before; ++j) {
      size_t k = 0;
      while (k < type.size() && m_bytes.At(j + int64_t(k)) == uint8_t(type[k])) ++k;
      if (k == type.size()) return true;
    }
    return false;
  }

  // Past the white space, up to `limit` at most.
  void SkipSpace(int64_t limit) {
    while (m_pos < limit && PdfSpace(m_bytes.At(m_pos))) ++m_pos;
  }
  // Past the white space at `at`, of which at most kSpaceRun bytes: a longer run is no
  // separator a writer puts between the parts of a cross-reference mark.
  int64_t SkipSpaceFrom(int64_t at) {
    const int64_t from = at;
    while (PdfSpace(m_bytes.At(at)) && at - from < kSpaceRun) ++at;
    return at;
  }
  // A comment up to its line end; false when the item's bytes end first.
  bool SkipLine() {
    for (int c; (c = m_bytes.At(m_pos)) >= 0 && c != '\n' && c != '\r'; ++m_pos)
      if (m_pos >= m_itemEnd) return false;
    return m_bytes.At(m_pos) >= 0;
  }
  // The word at the reader (its first 16 bytes), up to the item's end at most.
  std::string Word() {
    std::string word;
    for (int c; m_pos < m_itemEnd && PdfRegular(c = m_bytes.At(m_pos)); ++m_pos)
      if (word.size() < 16) word.push_back(char(c));
    return word;
  }

  enum class Item { kWhole, kCut, kForeign };
  // One item at the top level: whole, cut off by the end of the reach, or not one of a
  // document's.
  Item TopItem() {
    const int c = m_bytes.At(m_pos);
    if (c < 0) return Item::kForeign;
    if (c == '%') {
      // The end mark stands alone: what follows it on its line is judged by itself.
      if (m_bytes.At(m_pos + 1) == '%' && m_bytes.At(m_pos + 2) == 'E' && m_bytes.At(m_pos + 3) == 'O' &&
          m_bytes.At(m_pos + 4) == 'F') {
        m_pos += 5;
        m_integers = 0;
        return Item::kWhole;
      }
      return SkipLine() ? Item::kWhole : Item::kCut;
    }
    if (c == '<' && m_bytes.At(m_pos + 1) == '<') {  // a trailer's dictionary
      m_integers = 0;
      return Body(true, -1, -1) ? Item::kWhole : Item::kCut;
    }
    const std::string word = Word();
    if (AllDigits(word)) {
      ++m_integers;
      m_numbers[0] = m_numbers[1];
      m_numbers[1] = word.size() <= kPdfNumberDigits ? std::strtoll(word.c_str(), nullptr, 10) : -1;
      return Item::kWhole;
    }
    const bool objectStart = word == "obj" && m_integers >= 2;
    m_integers = 0;
    if (objectStart) return Body(false, m_numbers[0], m_numbers[1]) ? Item::kWhole : Item::kCut;
    const bool known = word == "xref" || word == "trailer" || word == "startxref" || word == "f" || word == "n";
    return known ? Item::kWhole : Item::kForeign;
  }

  // An object's body up to its "endobj", or (`dictionary`) one dictionary. False when
  // the document's reach ends first. An object `object` `generation` that holds one
  // integer alone is kept as a length stated for the streams after it.
  bool Body(bool dictionary, int64_t object, int64_t generation) {
    int depth = 0;
    int items = 0;       // of the body, up to 3
    int64_t alone = -1;  // the integer it holds, when it is its first item
    // The words after the name /Length, up to the next delimiter: its value.
    std::string length[3];
    int lengthWords = 0;
    bool afterLength = false;
    while (true) {
      SkipSpace(m_itemEnd);
      if (m_pos >= m_itemEnd) return false;
      const int c = m_bytes.At(m_pos);
      if (c < 0) return false;
      if (PdfDelimiter(c)) afterLength = false;
      if (c != '%' && items < 3) ++items;
      if (c == '%') {
        if (!SkipLine()) return false;
      } else if (c == '(') {
        if (!String()) return false;
      } else if (c == '<' && m_bytes.At(m_pos + 1) == '<') {
        m_pos += 2, ++depth;
      } else if (c == '>' && m_bytes.At(m_pos + 1) == '>') {
        m_pos += 2, --depth;
        if (dictionary && depth <= 0) return true;
      } else if (c == '<') {  // a hexadecimal string
        while (m_bytes.At(m_pos) >= 0 && m_bytes.At(m_pos) != '>' && m_pos < m_itemEnd) ++m_pos;
        if (m_bytes.At(m_pos) != '>') return false;
        ++m_pos;
      } else if (c == '/') {
        ++m_pos;
        if (Word() == "Length") afterLength = true, lengthWords = 0;
      } else if (PdfDelimiter(c)) {
        ++m_pos;
      } else {
        const std::string word = Word();
        if (word == "endobj" && !dictionary) {
          if (items == 2 && alone >= 0) Stated(object, generation, alone);  // the integer, then this word
          return true;
        }
        if (items == 1) alone = AllDigits(word) && word.size() <= kPdfNumberDigits ? std::strtoll(word.c_str(), nullptr, 10) : -1;
        if (word == "stream" && !dictionary) {
          // A stated length, or one stated by the object referred to, is taken where the
          // data ends there with "endstream"; otherwise the data ends at the first
          // "endstream".
          const bool reference = lengthWords >= 3 && AllDigits(length[0]) && AllDigits(length[1]) &&
                                 length[2] == "R" && length[0].size() <= kPdfNumberDigits && length[1].size() <= 5;
          const bool direct = !reference && lengthWords >= 1 && AllDigits(length[0]);
          const auto number = [&](int k) { return std::strtoll(length[k].c_str(), nullptr, 10); };
          if (!Stream(direct ? number(0) : -1, reference ? number(0) : -1, reference ? number(1) : -1)) return false;
          lengthWords = 0;
        } else if (afterLength && lengthWords < 3) {
          length[lengthWords++] = word;
        }
      }
    }
  }

  // A literal string, its balanced parentheses and escapes included.
  bool String() {
    int depth = 0;
    for (int c; (c = m_bytes.At(m_pos)) >= 0 && m_pos < m_itemEnd; ++m_pos) {
      if (c == '\\') ++m_pos;
      else if (c == '(') ++depth;
      else if (c == ')' && --depth == 0) {
        ++m_pos;
        return true;
      }
    }
    return false;
  }

  // A stream's data and its "endstream", the reader just past "stream". Its length is
  // `length`, or the one stated by object `object` (generation `generation`), or unknown
  // (-1).
  bool Stream(int64_t length, int64_t object, int64_t generation) {
    if (m_bytes.At(m_pos) == '\r') ++m_pos;
    if (m_bytes.At(m_pos) == '\n') ++m_pos;
    const int64_t data = m_pos;
    if (length < 0 && object >= 0) length = StatedBefore(data, object, generation);
    if (length < 0 && object >= 0) {
      length = m_stated(data, object, generation, m_bytes.end());
      m_bytes.Recheck();
    }
    if (length >= 0 && length < m_bytes.end() - data) {
      int64_t i = data + length;
      for (int n = 0; n < 2 && PdfSpace(m_bytes.At(i)); ++n) ++i;
      if (WordIs(i, "endstream")) {
        if (m_streams.size() >= 64) m_streams.erase(m_streams.begin(), m_streams.begin() + 32);
        m_streams.emplace_back(data, data + length);
        m_pos = i + 9;
        // The rest of an item whose stream holds the place asked about is followed as far
        // past the stream's end as past that place.
        if (m_at >= data && m_at < data + length) m_reachEnd = std::max(m_reachEnd, m_pos + kPastReach);
        m_itemEnd = ItemEnd();
        return true;
      }
    }
    const int64_t end = m_endstream(data);
    m_bytes.Recheck();
    if (end < 0) return false;
    m_pos = end + 9;
    m_itemEnd = ItemEnd();
    return true;
  }
  // The objects stating a length alone that the walk passed, by number and generation: the
  // last kLengthsKept lengths of each, the latest first, for kMostStated numbers at most.
  void Stated(int64_t object, int64_t generation, int64_t length) {
    if (object < 0 || generation < 0 || generation >= (1 << 17)) return;
    const uint64_t key = uint64_t(object) << 17 | uint64_t(generation);
    auto it = m_statedBefore.find(key);
    if (it == m_statedBefore.end()) {
      if (m_statedBefore.size() >= kMostStated) return;
      it = m_statedBefore.emplace(key, StatedList{}).first;
    }
    StatedList& l = it->second;
    const auto end = l.lengths.begin() + l.count;
    const auto same = std::find(l.lengths.begin(), end, length);
    if (same != end) {
      std::rotate(l.lengths.begin(), same, same + 1);
      return;
    }
    if (l.count < kLengthsKept) ++l.count;
    std::copy_backward(l.lengths.begin(), l.lengths.begin() + l.count - 1, l.lengths.begin() + l.count);
    l.lengths[0] = length;
  }
  // The length stated by an object the walk passed that ends the data at `data` at an
  // "endstream" (less a line end); -1 when none does.
  int64_t StatedBefore(int64_t data, int64_t object, int64_t generation) {
    if (object < 0 || generation < 0 || generation >= (1 << 17)) return -1;
    const auto it = m_statedBefore.find(uint64_t(object) << 17 | uint64_t(generation));
    if (it == m_statedBefore.end()) return -1;
    for (size_t k = 0; k < it->second.count; ++k) {
      const int64_t length = it->second.lengths[k];
      if (length >= m_bytes.end() - data) continue;
      int64_t i = data + length;
      for (int n = 0; n < 2 && PdfSpace(m_bytes.At(i)); ++n) ++i;
      if (WordIs(i, "endstream")) return length;
    }
    return -1;
  }

  // Whether the word at `at` is `word`, looking at no more bytes than it has and the one
  // after.
  bool WordIs(int64_t at, std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k)
      if (m_bytes.At(at + int64_t(k)) != uint8_t(word[k])) return false;
    return !PdfRegular(m_bytes.At(at + int64_t(word.size())));
  }
  // Where the item walked now is taken as cut off.
  int64_t ItemEnd() const { return std::min(m_pos + kItemBytes, m_reachEnd); }

  // The most bytes an item's dictionaries and strings are followed through; an item
  // longer is taken as cut off.
  static constexpr int64_t kItemBytes = 16 << 20;
  // The most bytes an item is followed past the place asked about: one running further
  // is taken as cut off there, so that the walks from the headers found close together
  // within one long item do not each follow it to its end.
  static constexpr int64_t kPastReach = 8 << 10;
  // The most white space taken as one separator when a cross-reference mark is checked:
  // a longer run is judged as not one (each mark checked would otherwise follow it to
  // its end).
  static constexpr int64_t kSpaceRun = 256;
  static constexpr size_t kLengthsKept = 4;
  static constexpr size_t kMostStated = 1 << 18;

  struct StatedList {
    std::array<int64_t, kLengthsKept> lengths{};
    size_t count = 0;
  };

  PdfBytes m_bytes;
  std::function<int64_t(int64_t)> m_endstream;
  std::function<int64_t(int64_t, int64_t, int64_t, int64_t)> m_stated;
  const int64_t m_first;  // the document's first byte
  int64_t m_pos;          // the first byte not walked
  bool m_ended = false;  // the bytes from m_pos on are not the document's
  int m_integers = 0;    // integers just before, at the top level
  int64_t m_numbers[2] = {-1, -1};  // the last two of them (-1: too long)
  std::unordered_map<uint64_t, StatedList> m_statedBefore;
  int64_t m_itemEnd = 0;  // where the item walked is taken as cut off
  int64_t m_at = 0;        // the place asked about
  int64_t m_reachEnd = 0;  // past the place asked about, where any item is taken as cut off
  std::vector<std::pair<int64_t, int64_t>> m_streams;  // the data of the last item's streams of sure length
};

// Appends to `objects` those stating a length alone ("N G obj LENGTH endobj", white space
// between) whose number starts in [from, to); the bytes read are counted in `read`. The
// file starts at or before `from`.
void LengthObjectsIn(FileCursor& file, int64_t from, int64_t to, std::vector<StatedLengths::Object>& objects,
                     uint64_t& read) {
  const std::string_view mark = "obj";
  constexpr uint64_t kBefore = 40;  // the most bytes its number and generation take before "obj"
  constexpr uint64_t kAfter = 48;   // the most bytes the rest takes after it
  const int64_t begin = std::max(file.start(), from - 1);  // the byte before the number tells where it starts
  const uint64_t starts = uint64_t(to - begin) + kBefore;
  ByteReader bytes = file.At(uint64_t(begin - file.start()), starts + kAfter);
  read += bytes.size();
  if (bytes.size() < mark.size()) return;
  const auto integer = [&](uint64_t& i, int64_t& value) {
    const uint64_t first = i;
    value = 0;
    for (int c; i - first < kPdfNumberDigits && (c = bytes.u8or(i, 'x')) >= '0' && c <= '9'; ++i)
      value = value * 10 + (c - '0');
    return i > first && !PdfRegular(bytes.u8or(i, 'x'));
  };
  const auto space = [&](uint64_t& i) {
    const uint64_t first = i;
    while (i - first < 8 && PdfSpace(bytes.u8or(i, 'x'))) ++i;
    return i > first;
  };
  // Back from `i` (just past them) over digits, or over white space: where they start,
  // or npos when there are none.
  const auto digitsBack = [&](uint64_t i) {
    uint64_t first = i;
    while (first > 0 && i - first < kPdfNumberDigits && bytes.u8or(first - 1) >= '0' && bytes.u8or(first - 1) <= '9')
      --first;
    return first < i ? first : std::string_view::npos;
  };
  const auto spaceBack = [&](uint64_t i) {
    uint64_t first = i;
    while (first > 0 && i - first < 8 && PdfSpace(bytes.u8or(first - 1))) --first;
    return first < i ? first : std::string_view::npos;
  };
  for (uint64_t d = 0; d < starts;) {
    const uint64_t left = std::min<uint64_t>(bytes.size() - d, starts - d + mark.size() - 1);
    const uint8_t* hit = Find(bytes.sub(d, left), mark);
    if (!hit) break;
    d = uint64_t(hit - bytes.data());
    const uint64_t found = d;
    d += mark.size();
    StatedLengths::Object o{};
    const uint64_t afterGeneration = spaceBack(found);
    if (afterGeneration == std::string_view::npos) continue;
    const uint64_t generation = digitsBack(afterGeneration);
    if (generation == std::string_view::npos) continue;
    const uint64_t afterNumber = spaceBack(generation);
    if (afterNumber == std::string_view::npos) continue;
    const uint64_t number = digitsBack(afterNumber);
    if (number == std::string_view::npos) continue;
    // Its number starts after a byte of no word, in [from, to).
    if ((number == 0 ? begin != file.start() : PdfRegular(bytes.u8or(number - 1))) || begin + int64_t(number) < from ||
        begin + int64_t(number) >= to)
      continue;
    uint64_t i = number;
    if (!integer(i, o.object) || !space(i) || !integer(i, o.generation)) continue;
    i = found + mark.size();
    if (PdfRegular(bytes.u8or(i, 'x')) || !space(i) || !integer(i, o.length) || !space(i)) continue;
    if (!bytes.equals(i, "endobj", 6) || PdfRegular(bytes.u8or(i + 6, 'x'))) continue;
    o.at = begin + int64_t(number);
    objects.push_back(o);
  }
}

// What the trailer before a file end tells.
struct PdfTrailer {
  int64_t offset = -1;  // stated by the "startxref" just before the file end; -1 when none
  bool own = false;     // it leads to a section of the document's own that ends there
  int64_t prev = -1;    // the previous section that one names (/Prev); -1 when none
  // (When asked for) the first and last entry in use of each of the section's
  // subsections lead, from the document's start, to an object of their number.
  bool entriesLead = false;
};

// What a section's dictionary (a trailer's, or a cross-reference stream's) states at
// its first level.
struct SectionDictionary {
  bool xrefType = false;  // /Type /XRef
  int64_t length = -1;    // /Length, when stated in place
  int64_t prev = -1;      // /Prev
  int64_t size = -1;      // /Size
  std::vector<int64_t> widths, index;  // /W, /Index
  int filter = 0;                      // 0: none, 1: /FlateDecode alone, 2: another
  int64_t predictor = 1, columns = 1;  // of /DecodeParms
};

// The cross-reference stream's entries as rows of `row` bytes (the fields of /W), its
// data being `raw`: unfiltered or inflated, a PNG predictor undone. Empty when they cannot
// be read; no more than `most` bytes.
std::vector<uint8_t> XrefRows(const SectionDictionary& d, const std::vector<uint8_t>& raw, size_t row, size_t most) {
  std::vector<uint8_t> data;
  if (d.filter == 2) return {};
  if (d.filter == 1) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    data.resize(std::min<size_t>(most, std::max<size_t>(raw.size() * 4, 4096)));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = uInt(raw.size());
    size_t out = 0;
    int status = Z_OK;
    while (status == Z_OK && out < most) {
      if (out == data.size()) data.resize(std::min(most, data.size() * 2));
      z.next_out = data.data() + out;
      z.avail_out = uInt(data.size() - out);
      status = inflate(&z, Z_NO_FLUSH);
      out = data.size() - z.avail_out;
      if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // the data ends without an end mark
    }
    inflateEnd(&z);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return {};
    data.resize(out);
  } else {
    data.assign(raw.begin(), raw.begin() + std::ptrdiff_t(std::min(raw.size(), most)));
  }
  if (d.predictor < 10) return d.predictor <= 1 ? data : std::vector<uint8_t>{};
  // PNG rows: a filter byte, then the row; each byte predicted from the one before (one
  // byte a pixel) and from the one above.
  if (d.columns != int64_t(row)) return {};
  std::vector<uint8_t> rows;
  std::vector<uint8_t> above(row, 0);
  for (size_t at = 0; at + row + 1 <= data.size(); at += row + 1) {
    const uint8_t filter = data[at];
    for (size_t k = 0; k < row; ++k) {
      const int left = k ? rows[rows.size() - 1] : 0, up = above[k], corner = k ? above[k - 1] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: break;
        case 1: predicted = left; break;
        case 2: predicted = up; break;
        case 3: predicted = (left + up) / 2; break;
        case 4: {
          const int p = left + up - corner, pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - corner);
          predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
          break;
        }
        default: return {};
      }
      rows.push_back(uint8_t(data[at + 1 + k] + predicted));
    }
    std::copy(rows.end() - std::ptrdiff_t(row), rows.end(), above.begin());
  }
  return rows;
}

// The trailer of the file end at `mark` (its "%EOF"). It is the one the document starting
// at the file's start gives itself (`own`) when the "startxref" just before it states the
// offset, from that start, of a cross-reference section running up to that "startxref"
// and no further, as the section itself states: a table ("xref", its subsections each of
// as many entries of 20 or 19 bytes as it counts, "trailer" and a dictionary) or a stream
// ("N G obj", a dictionary naming the type /XRef and stating its length, the data,
// "endstream", "endobj"). A document held in another counts its offsets from its own
// start, so that from this one's they lead to no section ending at its "startxref". With
// `entries`, the first and last entry in use of each subsection are followed to the
// object they place. The bytes read are counted in `read`; none past the "startxref".
PdfTrailer TrailerAt(FileCursor& file, int64_t end, int64_t mark, uint64_t& read, bool entries = false) {
  PdfTrailer trailer;
  PdfBytes bytes(file, end, read);
  const int64_t first = file.start();
  const auto digit = [](int c) { return c >= '0' && c <= '9'; };

  // "startxref", the offset and the "%" before the mark, white space between: read back.
  constexpr int64_t kTail = 64;
  const int64_t tailFrom = std::max(first, mark - kTail);
  std::string tail;
  for (int64_t at = tailFrom; at < mark; ++at) tail.push_back(char(bytes.At(at)));
  size_t i = tail.size();
  const auto back = [&](auto&& is, size_t most) {
    const size_t from = i;
    while (i > 0 && from - i < most && is(uint8_t(tail[i - 1]))) --i;
    return i < from;
  };
  if (i == 0 || tail[--i] != '%' || !back(PdfSpace, 8)) return trailer;
  const size_t digitsEnd = i;
  if (!back(digit, 15)) return trailer;
  const int64_t offset = std::strtoll(tail.substr(i, digitsEnd - i).c_str(), nullptr, 10);
  const std::string_view startxrefWord = "startxref";
  if (!back(PdfSpace, 8) || i < startxrefWord.size() ||
      tail.compare(i - startxrefWord.size(), startxrefWord.size(), startxrefWord) != 0)
    return trailer;
  const int64_t startxref = tailFrom + int64_t(i - startxrefWord.size());
  if (PdfRegular(bytes.At(startxref - 1))) return trailer;
  trailer.offset = offset;
  if (offset <= 0 || offset >= startxref - first) return trailer;

  // Forward from the section, never past the "startxref".
  int64_t at = first + offset;
  const auto more = [&] { return at < startxref; };
  const auto word = [&](std::string_view w) {
    for (size_t k = 0; k < w.size(); ++k)
      if (at + int64_t(k) >= startxref || bytes.At(at + int64_t(k)) != uint8_t(w[k])) return false;
    if (PdfRegular(bytes.At(at + int64_t(w.size())))) return false;
    at += int64_t(w.size());
    return true;
  };
  const auto space = [&](int64_t most) {
    const int64_t from = at;
    while (more() && at - from < most && PdfSpace(bytes.At(at))) ++at;
    return at > from;
  };
  const auto integer = [&](int64_t& value) {
    const int64_t from = at;
    value = 0;
    for (int c; more() && at - from < kPdfNumberDigits && digit(c = bytes.At(at)); ++at) value = value * 10 + (c - '0');
    return at > from && !PdfRegular(bytes.At(at));
  };
  // A dictionary up to its ">>", its strings passed over.
  SectionDictionary d;
  const auto dictionary = [&] {
    int depth = 0;
    bool inArray = false;
    std::string key, inner;  // the keys whose value is read, at the first level and within /DecodeParms
    const auto value = [&](int64_t number) {
      if (depth == 1 && inArray) {
        std::vector<int64_t>& list = key == "W" ? d.widths : d.index;
        if ((key == "W" || key == "Index") && list.size() < (size_t(1) << 22)) list.push_back(number);
      } else if (depth == 1) {
        if (key == "Length") d.length = number;
        else if (key == "Prev") d.prev = number;
        else if (key == "Size") d.size = number;
        key.clear();
      } else if (depth == 2 && key == "DecodeParms") {
        if (inner == "Predictor") d.predictor = number;
        else if (inner == "Columns") d.columns = number;
        inner.clear();
      }
    };
    while (more()) {
      const int c = bytes.At(at);
      if (c == '<' && bytes.At(at + 1) == '<') {
        at += 2, ++depth;
        inner.clear();
      } else if (c == '>' && bytes.At(at + 1) == '>') {
        at += 2;
        if (--depth == 0) return true;
        if (depth == 1 && !inArray) key.clear();
      } else if (c == '(') {
        for (int nested = 0; more(); ++at) {
          const int s = bytes.At(at);
          if (s == '\\') ++at;
          else if (s == '(') ++nested;
          else if (s == ')' && --nested == 0) break;
        }
        ++at;
        if (depth == 1 && !inArray) key.clear();
      } else if (c == '<') {
        while (more() && bytes.At(at) != '>') ++at;
        ++at;
        if (depth == 1 && !inArray) key.clear();
      } else if (c == '[') {
        ++at;
        if (depth == 1) inArray = true;
      } else if (c == ']') {
        ++at;
        if (depth == 1) inArray = false, key.clear();
      } else if (c == '/') {
        std::string name;
        for (++at; more() && PdfRegular(bytes.At(at)) && name.size() < 16; ++at) name.push_back(char(bytes.At(at)));
        if (depth == 1 && !inArray && key.empty()) {
          key = name;
        } else if (depth == 1) {
          if (key == "Type" && name == "XRef") d.xrefType = true;
          if (key == "Filter") d.filter = name == "FlateDecode" && d.filter == 0 ? 1 : 2;
          if (!inArray) key.clear();
        } else if (depth == 2 && key == "DecodeParms") {
          inner = inner.empty() ? name : std::string();
        }
      } else if (digit(c)) {
        int64_t number = 0, generation = 0;
        if (!integer(number)) {  // a real number, or digits running on: no value read here
          while (more() && PdfRegular(bytes.At(at))) ++at;
          if (depth == 1 && !inArray) key.clear();
          continue;
        }
        // "N G R" refers to another object: no value stated here.
        const int64_t after = at;
        space(8);
        if (!inArray && integer(generation) && space(8) && word("R")) {
          if (depth == 1) key.clear();
          continue;
        }
        at = after;
        value(number);
      } else if (c < 0) {
        return false;
      } else {
        ++at;
        if (!PdfSpace(c) && depth == 1 && !inArray) key.clear();
      }
    }
    return false;
  };
  const auto reachesStartxref = [&] {
    space(kPdfNumberDigits * 4);
    return at == startxref;
  };
  // Whether "N G obj" of object `number` and generation `generation` begins at `offset`
  // from the document's start (after a line end at most), before the "startxref".
  const auto objectAt = [&](int64_t offset, int64_t number, int64_t generation) {
    if (offset <= 0 || offset >= startxref - first) return false;
    const int64_t keep = at;
    at = first + offset;
    for (int n = 0; n < 2 && PdfSpace(bytes.At(at)); ++n) ++at;
    int64_t n = -1, g = -1;
    const bool ok = integer(n) && n == number && space(8) && integer(g) && g == generation && space(8) && word("obj");
    at = keep;
    return ok;
  };
  // Followed are the first and the last entry in use among the first and last few of a
  // subsection (`inUse(k)`: whether entry k is, `leads(k)`: whether it leads to its
  // object).
  const auto subsection = [&](int64_t count, auto&& inUse, auto&& leads) {
    constexpr int64_t kLooked = 16;
    for (int64_t k = 0; k < std::min(count, kLooked); ++k)
      if (inUse(k)) {
        if (!leads(k)) return false;
        break;
      }
    for (int64_t k = count - 1; k >= std::max<int64_t>(0, count - kLooked); --k)
      if (inUse(k)) return leads(k);
    return true;
  };
  const auto own = [&](bool ends) {
    trailer.own = ends;
    if (ends) trailer.prev = d.prev;
    return trailer;
  };

  if (word("xref")) {
    // Subsections ("first count", then that many entries, each "offset generation n|f"
    // and a line end: 20 bytes, or 19 with a line end of one byte), up to "trailer".
    trailer.entriesLead = true;
    // The size of the entry at `e`, as its line end tells (0: no entry).
    const auto entrySize = [&](int64_t e) -> int64_t {
      for (int64_t k = 0; k < 18; ++k) {
        const int c = bytes.At(e + k);
        const bool ok = k == 10 || k == 16 ? c == ' ' : k < 16 ? digit(c) : c == 'n' || c == 'f';
        if (!ok) return 0;
      }
      const int c18 = bytes.At(e + 18), c19 = bytes.At(e + 19);
      const int64_t size = c18 == ' ' || (c18 == '\r' && c19 == '\n') ? (PdfSpace(c19) ? 20 : 0)
                           : c18 == '\r' || c18 == '\n'                ? 19
                                                                      : 0;
      return size && e + size <= startxref ? size : 0;
    };
    const auto field = [&](int64_t e, int64_t from, int64_t digits) {
      int64_t value = 0;
      for (int64_t k = from; k < from + digits; ++k) value = value * 10 + (bytes.At(e + k) - '0');
      return value;
    };
    while (true) {
      space(kPdfNumberDigits * 4);
      if (word("trailer")) break;
      int64_t start = 0, count = 0;
      if (!more() || !integer(start) || !space(8) || !integer(count) || !space(8)) return trailer;
      if (count == 0) continue;
      const int64_t size = entrySize(at);
      if (size == 0 || count > (startxref - at) / size || entrySize(at + (count - 1) * size) != size) return trailer;
      if (entries && trailer.entriesLead) {
        const int64_t entriesAt = at;
        trailer.entriesLead = subsection(
            count, [&](int64_t k) { return bytes.At(entriesAt + k * size + 17) == 'n'; },
            [&](int64_t k) {
              const int64_t e = entriesAt + k * size;
              return objectAt(field(e, 0, 10), start + k, field(e, 11, 5));
            });
      }
      at += count * size;
    }
    space(kPdfNumberDigits * 4);
    return own(bytes.At(at) == '<' && dictionary() && reachesStartxref());
  }
  int64_t object = 0, generation = 0;
  if (!integer(object) || !space(8) || !integer(generation) || !space(8) || !word("obj")) return trailer;
  space(kPdfNumberDigits * 4);
  if (bytes.At(at) != '<' || !dictionary() || !d.xrefType || d.length < 0) return trailer;
  space(kPdfNumberDigits * 4);
  if (!word("stream")) return trailer;
  if (bytes.At(at) == '\r') ++at;
  if (bytes.At(at) == '\n') ++at;
  if (d.length > startxref - at) return trailer;
  const int64_t data = at;
  at += d.length;
  space(2);
  if (!own(word("endstream") && space(kPdfNumberDigits * 4) && word("endobj") && reachesStartxref()).own)
    return trailer;
  trailer.entriesLead = true;
  if (!entries) return trailer;
  // The entries: /W's three fields a row, big-endian; subsections from /Index (all of
  // /Size without it). Rows that cannot be read (another filter, damaged data) leave the
  // update judged by its /Prev alone.
  size_t row = 0;
  for (const int64_t w : d.widths) {
    if (w < 0 || w > 8) return trailer;
    row += size_t(w);
  }
  if (d.widths.size() != 3 || row == 0) return trailer;
  std::vector<int64_t> index = d.index;
  if (index.empty() && d.size > 0) index = {0, d.size};
  constexpr size_t kMostRows = size_t(16) << 20;
  std::vector<uint8_t> raw;
  for (int64_t k = 0; k < d.length && raw.size() < kMostRows;) {
    const uint64_t piece = std::min<uint64_t>(uint64_t(d.length - k), std::min<uint64_t>(1 << 20, file.MaxRead()));
    ByteReader b = file.At(uint64_t(data + k - first), piece);
    read += b.size();
    if (b.size() != piece) return trailer;
    raw.insert(raw.end(), b.data(), b.data() + b.size());
    k += int64_t(piece);
  }
  bytes.Recheck();
  const std::vector<uint8_t> rows = XrefRows(d, raw, row, kMostRows);
  if (rows.empty()) return trailer;
  const auto fieldOf = [&](size_t r, int which, int64_t otherwise) -> int64_t {
    if (d.widths[size_t(which)] == 0) return otherwise;
    size_t from = r * row;
    for (int w = 0; w < which; ++w) from += size_t(d.widths[size_t(w)]);
    uint64_t value = 0;
    for (int64_t k = 0; k < d.widths[size_t(which)]; ++k) value = value << 8 | rows[from + size_t(k)];
    return value > uint64_t(INT64_MAX) ? -1 : int64_t(value);
  };
  size_t r = 0;
  const size_t available = rows.size() / row;
  for (size_t k = 0; k + 1 < index.size() && trailer.entriesLead; k += 2) {
    const int64_t start = index[k], count = index[k + 1];
    if (start < 0 || count < 0 || uint64_t(count) > available - r) break;  // past the rows read
    const size_t base = r;
    trailer.entriesLead = subsection(
        count, [&](int64_t e) { return fieldOf(base + size_t(e), 0, 1) == 1; },
        [&](int64_t e) {
          return objectAt(fieldOf(base + size_t(e), 1, 0), start + e, fieldOf(base + size_t(e), 2, 0));
        });
    r += size_t(count);
  }
  return trailer;
}

// The most white space (line ends, zeros) taken between a revision's end and an update
// appended after it: a file's last cluster filled.
constexpr int64_t kRevisionGap = 64 << 10;
// The trailers read after a document's first end, besides twice the document's bytes up
// to the one read.
constexpr uint64_t kTrailerBytes = 64 << 10;

// Where an update appended after the end at `at` begins ("N G obj" of its first object, or
// "xref" of its cross-reference table), past white space and zeros; -1 when none begins
// there.
int64_t UpdateAfter(FileCursor& file, int64_t at, int64_t reach) {
  const int64_t limit = std::min(reach, at + kRevisionGap);
  ByteReader gap = at < limit ? file.At(uint64_t(at - file.start()), std::min(uint64_t(limit - at), file.MaxRead()))
                              : ByteReader{};
  uint64_t i = 0;
  while (i < gap.size() && PdfSpace(gap.u8or(i))) ++i;
  if (i >= gap.size()) return -1;
  const int64_t update = at + int64_t(i);
  ByteReader b = file.At(uint64_t(update - file.start()), 48);
  if (b.equals(0, "xref", 4) && !PdfRegular(b.u8or(4, 'x'))) return update;
  i = 0;
  for (int n = 0; n < 2; ++n) {
    const uint64_t digits = i;
    while (i - digits < kPdfNumberDigits && b.u8or(i, 'x') >= '0' && b.u8or(i, 'x') <= '9') ++i;
    const uint64_t space = i;
    while (i - space < 8 && PdfSpace(b.u8or(i, 'x'))) ++i;
    if (digits == space || space == i) return -1;
  }
  return b.equals(i, "obj", 3) && !PdfRegular(b.u8or(i + 3, 'x')) ? update : -1;
}

// The length a linearised file states (its "/L" entry); 0 when none is stated.
uint64_t LinearizedLength(ByteReader head) {
  const uint8_t* mark = Find(head, "Linearized");
  if (!mark) return 0;
  const uint64_t end = head.size();
  for (uint64_t i = uint64_t(mark - head.data()) + 10; i < end; ++i) {
    const uint8_t c = head.u8or(i);
    if (c == '>') return 0;
    if (c != '/' || head.u8or(i + 1) != 'L') continue;
    i += 2;
    while (i < end && (head.u8or(i) == ' ' || head.u8or(i) == '\t' || head.u8or(i) == '\n' || head.u8or(i) == '\r'))
      ++i;
    uint64_t value = 0;
    while (i < end && head.u8or(i) >= '0' && head.u8or(i) <= '9' && value < (uint64_t(1) << 56))
      value = value * 10 + uint64_t(head.u8or(i++) - '0');
    return value;
  }
  return 0;
}

}  // namespace

bool CFilePDFSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  FileCursor file(reader);
  ByteReader head = file.At(0, 512);
  const uint8_t first = head.u8or(6);
  if (!head.size() || first < 0x20 || first > 0x7E) return false;

  std::string version;
  for (uint64_t i = 5; i < head.size() && version.size() < 16; ++i) {
    const uint8_t c = head.u8or(i);
    if (c == '\n' || c == '\r' || c == '%') break;
    version.push_back(char(c));
  }
  std::memset(info->Description, 0, sizeof info->Description);
  std::snprintf(info->Description, sizeof info->Description, "version:%s", version.c_str());
  info->Flags |= kInfoDescription;

  // Outside a scan nothing is known of the device between two files. Within one, no
  // document asks about a place before this one's start again.
  if (!m_scanning) Forget();
  const int64_t P = file.start();
  Floor(P);
  // Everything read through the cursor is counted when the answer is given.
  struct Count {
    FileCursor& file;
    uint64_t& read;
    ~Count() { read += file.Read(); }
  } count{file, m_read};

  // The mark lies wholly within the first half-window.
  const uint64_t half = uint64_t(std::max<int64_t>(reader.m_ReadBlockBytes / 2, 0));
  const int64_t markEnd = P + int64_t(std::min(half, file.OnDevice()));
  const int64_t lastStart = markEnd - int64_t(kIllustrator.size()) + 1;
  const int64_t illustration = m_illustrator.First(P, lastStart, [&](int64_t a, int64_t b) {
    return FirstMark(file, a, b, kIllustrator, [](const ByteReader&, uint64_t) { return true; });
  });
  SetExtName(info, illustration >= 0 ? "ai" : "pdf");

  // A linearised file tells its length. Within a scan its items are still walked up to
  // there, for the streams holding the documents attached to it, and the updates appended
  // after it are followed.
  const uint64_t linearized = LinearizedLength(head);
  if (linearized && (linearized <= 4096 || !m_scanning)) {
    if (linearized > 4096) {
      info->FileSize = int64_t(linearized);
      info->IsIntact = true;
      info->Flags |= kInfoFileSize | kInfoIsIntact;
    }
    return true;
  }

  // The first "%EOF" followed within 3 bytes by the zero bytes after a file's end, or
  // the header of the next document (at a sector start, where files begin, with a
  // printable byte 6), in the file's first 136 chunks (no further than the device end,
  // past which no such mark can start). A header within this document's own items (an
  // attached document, text on a page, a string of an update) is passed by: it lies in
  // a stream whose stated length runs past it, or the first end after it is this
  // document's (its cross-reference offset counts from this document's start). A file
  // end in such a stream (an attached document's, one in an archive attached) is passed
  // by too.
  const int64_t reach = P + int64_t(std::min(kPdfChunk * kPdfMaxChunks, file.OnDevice()));
  const int64_t searchEnd =
      linearized ? std::min(reach, P + int64_t(std::min<uint64_t>(linearized, file.OnDevice()))) : reach;
  // The last stream end asked for, answered again without a search (the length search
  // and the walk ask about the same data in turn).
  int64_t endstreamFrom = -1, endstreamAt = -1;
  std::optional<PdfWalk> walk;
  int64_t mark = -1;
  const auto fileEnd = [](const ByteReader& bytes, uint64_t i) {
    return bytes.equals(i, "%EOF", 4) &&
           (bytes.u8or(i + 4, 1) == 0 || bytes.u8or(i + 5, 1) == 0 || bytes.u8or(i + 6, 1) == 0);
  };
  const auto header = [](const ByteReader& bytes, uint64_t i, int64_t at) {
    const uint8_t version = bytes.u8or(i + 6);
    return bytes.equals(i, "%PDF", 4) && at % kSectorBytes == 0 && version >= 0x20 && version <= 0x7E;
  };
  const auto endSearch = [&](int64_t a, int64_t b) {
    return FirstMark(file, a, b, "%", [&](const ByteReader& bytes, uint64_t i) {
      return bytes.equals(i, "%EOF", 4) ? fileEnd(bytes, i) : header(bytes, i, a + int64_t(i));
    });
  };
  // A document in the data of a stream holding document headers, within a document
  // whose end was found, ends within that data: in the innermost such stream when it is
  // attached to one attached in turn. Those that ended before this document are asked
  // about no more.
  Holding* held = nullptr;
  if (m_scanning && !linearized) {
    for (auto it = m_holding.upper_bound(P); it != m_holding.begin();) {
      --it;
      if (it->second.to > P) {
        held = &it->second;
        break;
      }
      it = m_holding.erase(it);
    }
  }
  // Whether `at` lies in the data of a stream holding documents that begins after this
  // document's start (true too when too many such begin before `at` to look at).
  const auto inOtherHolding = [&](int64_t at) {
    int looked = 0;
    for (auto it = m_holding.upper_bound(at); it != m_holding.begin();) {
      --it;
      if (it->first <= P) return false;
      if (it->second.to > at || ++looked > 16) return true;
    }
    return false;
  };
  // The walk of the document's items from `start`, made when first needed.
  const auto walkFrom = [&](int64_t start) -> PdfWalk& {
    if (walk) return *walk;
    const auto endstream = [&](int64_t at) {
      if (at == endstreamFrom) return endstreamAt;
      endstreamFrom = at;
      return endstreamAt = m_endstream.First(at, reach, [&](int64_t a, int64_t b) {
        return FirstMark(file, a, b, "endstream", [](const ByteReader&, uint64_t) { return true; });
      });
    };
    // The length stated after the stream by the object it refers to: one that ends the
    // data at a stream end (less a line end of up to 2 bytes).
    const auto stated = [&, endstream](int64_t data, int64_t object, int64_t generation, int64_t to) -> int64_t {
      // With no stream end after the data, no object can end it.
      const int64_t firstEnd = endstream(data);
      if (firstEnd < 0 || firstEnd >= to) return -1;
      const auto ends = [&](int64_t at, int64_t length) {
        ByteReader b = file.At(uint64_t(at + length - P), 12);
        m_walked += b.size();
        uint64_t i = 0;
        for (int n = 0; n < 2 && PdfSpace(b.u8or(i, 'x')); ++n) ++i;
        return b.equals(i, "endstream", 9) && !PdfRegular(b.u8or(i + 9, 'x'));
      };
      return m_lengths.Find(
          {data, to, object, generation},
          [&](int64_t a, int64_t b, std::vector<StatedLengths::Object>& objects) {
            LengthObjectsIn(file, a, b, objects, m_walked);
          },
          ends);
    };
    return walk.emplace(file, start, reach, endstream, stated, m_walked);
  };
  // The data of this document's streams holding headers (the earliest kMostHolding).
  std::vector<std::pair<int64_t, int64_t>> holding;
  const auto hold = [&](std::vector<std::pair<int64_t, int64_t>>& into, int64_t at) {
    if (into.size() < kMostHolding) into.emplace_back(walk->StreamStart(at), walk->StreamEnd(at));
  };
  for (int64_t from = P + 1;;) {
    // The first mark after the header, or after the ones passed by: what one document's
    // search learnt serves the documents after it and those it holds.
    mark = m_marks.First(from, searchEnd, endSearch);
    if (mark < 0) break;
    const bool isHeader = file.At(uint64_t(mark - P), 4).equals(0, "%PDF", 4);
    // A file end needs no walk where the document's trailer shows it its own, or where
    // no mark follows it in a linearised document's stated length (its end, whatever
    // the walk would tell), unless it lies in another document's stream holding others.
    // Once the walk was needed it tells, for it knows the streams the mark may lie in:
    // the trailer is read for one mark at most.
    if (!isHeader && !walk && !inOtherHolding(mark) &&
        (TrailerAt(file, reach, mark, m_walked).own ||
         (linearized && m_marks.First(mark + 1, searchEnd, endSearch) < 0)))
      break;
    const PdfWalk::Place place = walkFrom(P).Reach(mark);
    if (place == PdfWalk::Place::kOutside) break;
    from = mark + 1;
    if (place == PdfWalk::Place::kInStream) {
      // The other marks in the same stream are passed by with it.
      if (isHeader) hold(holding, mark);
      from = walk->StreamEnd(mark);
      continue;
    }
    if (!isHeader) break;  // this document's own end
    const int64_t startxref = m_startxref.First(mark + 1, searchEnd, [&](int64_t a, int64_t b) {
      return FirstMark(file, a, b, "startxref", [](const ByteReader&, uint64_t) { return true; });
    });
    if (!walk->OwnEndFollows(mark, startxref)) break;
  }
  // The file offset just past a "%EOF" at `eof` and its line end, no further than `to`; 0
  // when there is none.
  const auto endAfter = [&](int64_t eof, int64_t to) -> uint64_t {
    if (eof < 0) return 0;
    uint64_t end = uint64_t(eof - P) + 4;
    ByteReader after = file.At(end, 2);
    if (after.u8or(0) == '\n') end += 1;
    else if (after.u8or(0) == '\r') end += after.u8or(1) == '\n' ? 2 : 1;
    return std::min(end, uint64_t(to - P));
  };
  // The last "%EOF" wholly before `to`, from `from` on.
  const auto lastEnd = [&](int64_t from, int64_t to) {
    return m_fileEnds.Last(from, to - 3, [&](int64_t a, int64_t b) {
      return LastMark(file, a, b + 3, "%EOF", m_searchedBack);
    });
  };
  uint64_t size = linearized;
  int64_t eof = -1;  // the "%EOF" of the revision that ends the document, when known
  ByteReader tail = mark >= 0 && !linearized ? file.At(uint64_t(mark - P), 7) : ByteReader{};
  if (tail.equals(0, "%PDF", 4)) {
    // The next document begins here: this one ends with the last "%EOF" before it and
    // its line end (an update appended to the file later ends with one of its own).
    // Its own end is often followed by other bytes than zeros: the rest of a sector
    // that held an older file, or the next file.
    size = endAfter(lastEnd(P, mark), mark);
  } else if (mark >= 0 && !linearized) {
    for (uint64_t z = 4; z <= 6 && size == 0; ++z)
      if (tail.u8or(z, 1) == 0) size = uint64_t(mark - P) + z;
    eof = mark;
  } else if (linearized && size <= file.OnDevice()) {
    const int64_t stated = P + int64_t(size);
    eof = LastMark(file, std::max(P, stated - 16), stated, "%EOF", m_searchedBack);
  }
  // An update appended after that end (its objects, a cross-reference section, a trailer
  // and a file end of its own) belongs to the document when its section names, as the
  // previous one, the section the end before it states, whether it follows at once,
  // after line ends or after zeros; the end moves to the last of them. The update's own
  // end is the first file end after it, in none of its streams, whose trailer leads from
  // the document's start to such a section. Bytes after an end that begin no update, or
  // an update that does not lead back, are not taken.
  if (m_scanning && eof >= 0 && size > 0) {
    const auto revisionSearch = [&](int64_t a, int64_t b) {
      return FirstMark(file, a, b, "%", [&](const ByteReader& bytes, uint64_t i) {
        return bytes.equals(i, "%EOF", 4) || header(bytes, i, a + int64_t(i));
      });
    };
    // The trailers read, for no more than a few KiB and twice the bytes of the updates.
    uint64_t trailers = 0;
    int64_t previous = TrailerAt(file, reach, eof, trailers).offset;
    // Each update taken moves the end on.
    while (previous >= 0) {
      const int64_t update = UpdateAfter(file, P + int64_t(size), reach);
      if (update < 0) break;
      PdfWalk& w = walkFrom(update);
      std::vector<std::pair<int64_t, int64_t>> updateHolding;
      int64_t end = -1;
      PdfTrailer trailer;
      for (int64_t from = update; end < 0;) {
        const int64_t at = m_revisionMarks.First(from, reach, revisionSearch);
        if (at < 0) break;
        const bool isHeader = file.At(uint64_t(at - P), 4).equals(0, "%PDF", 4);
        const PdfWalk::Place place = w.Reach(at);
        if (place == PdfWalk::Place::kOutside) break;  // the next document, or not the document's
        from = at + 1;
        if (place == PdfWalk::Place::kInStream) {
          if (isHeader) hold(updateHolding, at);
          from = w.StreamEnd(at);
        } else if (!isHeader) {
          if (trailers > kTrailerBytes + 2 * uint64_t(at - P)) break;
          trailer = TrailerAt(file, reach, at, trailers, true);
          if (trailer.own && trailer.prev == previous && trailer.entriesLead) end = at;
        }
      }
      if (end < 0) break;
      size = endAfter(end, reach);
      previous = trailer.offset;
      for (const auto& h : updateHolding)
        if (holding.size() < kMostHolding) holding.push_back(h);
    }
    m_walked += trailers;
  }
  if (held) {
    // Its own end lies within the data holding it, which its marks may run past: with
    // no end mark there, it has no end of its own.
    const uint64_t own = endAfter(lastEnd(P, held->to), held->to);
    if (size == 0 || size > own) size = own;
  }
  if (m_scanning && size > 0 && !holding.empty()) {
    for (const auto& [data, end] : holding) m_holding.emplace(data, Holding{end});
    // Past the most kept, three quarters of them are kept, those ending first: the
    // documents found next lie there.
    if (m_holding.size() > kMostHolding) std::erase_if(m_holding, [&](const auto& h) { return h.second.to <= P; });
    if (m_holding.size() > kMostHolding) {
      const size_t keep = kMostHolding * 3 / 4;
      std::vector<int64_t> ends;
      for (const auto& [data, h] : m_holding) ends.push_back(h.to);
      std::nth_element(ends.begin(), ends.begin() + std::ptrdiff_t(keep - 1), ends.end());
      const int64_t cut = ends[keep - 1];  // those ending before are kept, and enough ending there
      size_t atCut = keep - size_t(std::count_if(ends.begin(), ends.end(), [&](int64_t e) { return e < cut; }));
      std::erase_if(m_holding, [&](const auto& h) {
        if (h.second.to < cut) return false;
        if (h.second.to == cut && atCut > 0) return --atCut, false;
        return true;
      });
    }
  }
  if (size > 4096) {
    info->FileSize = int64_t(size);
    info->IsIntact = true;
    info->Flags |= kInfoFileSize | kInfoIsIntact;
  }
  return true;
}

void CFilePDFSupport::Forget() {
  for (KnownMarks* marks : {&m_illustrator, &m_marks, &m_revisionMarks, &m_endstream, &m_startxref, &m_fileEnds})
    marks->Forget();
  m_lengths.Forget();
  m_holding.clear();
}

void CFilePDFSupport::Floor(int64_t at) {
  for (KnownMarks* marks : {&m_illustrator, &m_marks, &m_revisionMarks, &m_endstream, &m_startxref, &m_fileEnds})
    marks->Floor(at);
  m_lengths.Floor(at);
}

void CFilePDFSupport::ScanStarting(const CDiskMappingPointer&) {
  m_scanning = true;
  Forget();
}

void CFilePDFSupport::ScanEnded() { m_scanning = false; }

// ---- PE program ------------------------------------------------------------------------

bool CFileExeSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  FileCursor file(reader);
  ByteReader mz = file.At(0, 64);
  if (!mz.size()) return false;
  for (uint64_t o = 28; o < 36; o += 2)
    if (mz.u16le_or(o) != 0) return false;
  for (uint64_t o = 40; o < 60; o += 2)
    if (mz.u16le_or(o) != 0) return false;
  const uint64_t H = mz.u32le_or(60);
  if (H == 0) return false;
  ByteReader pe = file.At(H, 24);
  if (!pe.equals(0, "PE", 2)) return false;
  const uint16_t characteristics = pe.u16le_or(22);
  if (characteristics & 0x2000) {
    SetExtName(info, "dll");
    return false;
  }
  if (!(characteristics & 0x0002)) return false;
  SetExtName(info, "exe");
  uint32_t c = 0;  // sums modulo 2^32, as the format's 32-bit fields
  const uint32_t sections = pe.u16le_or(6);
  const uint64_t table = H + 24 + pe.u16le_or(20);
  for (uint32_t s = 0; s < sections; ++s) {
    ByteReader section = file.At(table + 40 * uint64_t(s), 40);
    if (!section.size()) break;  // the table leaves the device
    const uint32_t rawSize = section.u32le_or(16);
    if (rawSize != 0 && rawSize % 32 == 0) c = std::max(c, rawSize + section.u32le_or(20));
    const uint32_t relocations = section.u16le_or(32);
    if (relocations != 0) c = std::max(c, 10 * relocations + section.u32le_or(24));
  }
  const uint32_t symbols = pe.u32le_or(16);
  if (symbols >= 1 && symbols <= 65535) c = std::max(c, symbols * 18 + pe.u32le_or(12));
  info->IsIntact = true;
  info->Flags |= kInfoIsIntact;
  if (c != 0) {
    info->FileSize = c;
    info->Flags |= kInfoFileSize;
  }
  return true;
}

}  // namespace tovrel
