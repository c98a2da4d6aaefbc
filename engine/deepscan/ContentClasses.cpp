// Classes found by a content test rather than a signature: ISO base-media files,
// GIF images, Flash files, TIFF-based camera images and Outlook mail stores.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/deepscan/CFileSupport.h"
#include "engine/deepscan/FileCursor.h"

namespace tovrel {

// ---- ISO base-media (QuickTime, MP4, 3GP, HEIF, …) ------------------------------------

namespace {

// The size covers the whole atom, head included, so an atom's offset plus its size is the offset
// of the next one. The type has no ending zero.
struct Atom {
  uint64_t size;
  char type[4];
};

// An atom head: the BE size at 0, or the extended size at 8 when that is 1.
std::optional<Atom> ReadAtom(ByteReader b) {
  auto size32 = b.u32be(0);
  if (!size32 || !b.has(4, 4)) return std::nullopt;
  Atom a{*size32, {}};
  b.copy(4, a.type, 4);
  // A 32-bit size of 1 moves the real size to offset 8, which makes the head 16 bytes long and any
  // smaller value invalid. Sizes 0 and 2 to 7 are refused below, so each atom moves a walk on by
  // at least 8 bytes.
  if (*size32 == 1) {
    auto size64 = b.u64be(8);
    if (!size64 || *size64 < 16) return std::nullopt;
    a.size = *size64;
  } else if (*size32 < 8) {
    return std::nullopt;
  }
  return a;
}

// Exactly four bytes are compared, so short brands must be written with their padding, as in "M4A
// ".
bool Is(const char* type, std::string_view name) { return std::memcmp(type, name.data(), 4) == 0; }

// Maps the major brand at offset 8 to an extension. Null for an unlisted brand makes
// GetRawFileInfo return false.
const char* BrandExtension(ByteReader head) {
  char brand[4];
  if (!head.copy(8, brand, 4)) return nullptr;
  auto any = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names)
      if (Is(brand, n)) return true;
    return false;
  };
  // The fourth character is left open: "3gp4" and "3gp5" both give 3gp.
  auto starts = [&](std::string_view three) { return std::memcmp(brand, three.data(), 3) == 0; };
  if (any({"isom", "iso2", "isc2", "mp41", "mp42", "mp21", "mmp4", "mp71", "MPPI", "drc1", "avc1", "MSNV", "NDSC",
           "NDSH", "NDSM", "NDSP", "NDSS", "NDXC", "NDXH", "NDXM", "NDXP", "NDXS", "NDAS"}))
    return "mp4";
  if (Is(brand, "M4A ")) {
    // A "key " mark within the first 2048 bytes turns m4a into m4p. The data is binary and may
    // hold zeros, hence memmem with a length.
    ByteReader held = head.sub(0, std::min<uint64_t>(2048, head.size()));
    return memmem(held.data(), held.size(), "key ", 4) ? "m4p" : "m4a";
  }
  if (any({"M4V ", "M4VH", "M4VP"})) return "m4v";
  if (starts("M4B")) return "m4b";
  if (starts("M4P")) return "m4p";
  if (Is(brand, "mj2s") || starts("mjp")) return "mj2";
  if (starts("mqt")) return "mqv";
  if (starts("3gp") || any({"3ge6", "3ge7", "KDDI", "3gs7"})) return "3gp";
  if (starts("3g2")) return "3g2";
  if (Is(brand, "jp2 ")) return "jp2";
  if (Is(brand, "jpm ")) return "jpm";
  if (Is(brand, "jpx ")) return "jpx";
  if (Is(brand, "qt  ")) return "mov";
  // For these brands the second compatible-brand slot, at offset 20, chooses between avif and
  // heic.
  if (any({"heic", "heix", "hevc", "hevx", "mif1", "msf1"})) return head.equals(20, "avif", 4) ? "avif" : "heic";
  if (Is(brand, "f4v ")) return "f4v";
  if (Is(brand, "F4A ")) return "f4a";
  if (Is(brand, "F4B ")) return "f4b";
  if (Is(brand, "F4P ")) return "f4p";
  if (Is(brand, "crx ")) return "cr3";
  if (any({"dvr1", "dvt1"})) return "dvb";
  if (any({"CAEP", "odcf", "opf2", "opx2", "pana", "ROSS", "sdv ", "ssc1", "ssc2", "CDes", "caqv", "da0a", "da0b",
           "da1a", "da1b", "da2a", "da2b", "da3a", "da3b", "dmb1", "dmpf", "dv1a", "dv1b", "dv2a", "dv2b", "dv3a",
           "dv3b"}))
    return "mov";
  return nullptr;
}

// Tells the walk in GetRawFileInfo whether it may step over an atom. A plausible size proves
// little, as unrelated bytes can form one, so an unlisted type ends the file before that atom.
bool AtomContinues(const Atom& a, ByteReader head) {
  static constexpr uint8_t kMarkup[16] = {0x64, 0x65, 0x72, 0x2E, 0x6D, 0x64, 0x61, 0x74,
                                          0x22, 0x20, 0x61, 0x6E, 0x69, 0x6D, 0x3D, 0x22};
  const char* t = a.type;
  // The head starts at the atom's own size field, so the table is matched against size and type as
  // well as the first payload bytes.
  if (Is(t, "mdat")) return !head.equals(0, kMarkup, sizeof kMarkup);
  // A moov above 16 MiB is taken as foreign data; the next two types are accepted at one fixed
  // size each.
  if (Is(t, "moov")) return a.size <= 16777216;
  if (Is(t, "pnot")) return a.size == 20;
  if (Is(t, "wide")) return a.size == 8;
  for (std::string_view name : {"cmov", "cmvd", "dcom", "ftyp", "free", "frea", "skip", "jp2h", "mdia", "meta", "stbl",
                                "trak", "uuid", "PICT"})
    if (Is(t, name)) return true;
  return false;
}

}  // namespace

bool CFileMovSupport::GetComplexFileType(const unsigned char* data) {
  if (std::memcmp(data + 4, "ftyp", 4) != 0) return false;
  return ReadAtom(ByteReader(data, size_t(kContentTestBytes))).has_value();
}

bool CFileMovSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  FileCursor file(reader);
  ByteReader head = file.At(0, 2048);
  auto first = ReadAtom(head);
  // An ftyp atom is 16 bytes of head, brand and version followed by four-byte brands: 20 bytes
  // hold one brand, and a size such as 22 cannot occur.
  if (!first || !Is(first->type, "ftyp") || first->size < 20 || first->size > 256 || first->size % 4) return false;
  const char* ext = BrandExtension(head);
  if (ext) SetExtName(info, ext);
  uint64_t total = first->size;
  // With ftyp 32, moov 1000 and mdat 50000 the total goes 32, 1032, 51032; if the bytes there are
  // no accepted atom, 51032 is the file size.
  while (!file.Beyond(total)) {
    // 16 bytes hold the longest atom head, with its extended size, and the whole table that
    // AtomContinues compares.
    ByteReader at = file.At(total, 16);
    auto atom = ReadAtom(at);
    if (!atom || !AtomContinues(*atom, at)) break;
    // An extended size can be close to 2^64. Testing before the addition keeps the total from
    // wrapping and within int64_t for the cast below.
    if (atom->size > (uint64_t(1) << 62) - total) break;  // no file is that long
    total += atom->size;
  }
  if (total == 0 || !ext) return false;
  info->FileSize = int64_t(total);
  info->IsIntact = true;
  info->Flags |= kInfoFileSize | kInfoIsIntact;
  return true;
}

// ---- GIF ------------------------------------------------------------------------------

bool CFileGifSupport::GetComplexFileType(const unsigned char* data) {
  return std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0;
}

namespace {

// Skips data sub-blocks from `pos` (a length byte, that many bytes, until a zero
// length); false when the walk leaves the window or the device.
bool GetExtIntroducer(FileCursor& file, uint64_t& pos, uint64_t window) {
  for (;;) {
    // The window is checked before each read, which bounds a walk through data that has no zero
    // length byte.
    if (pos > window) return false;
    auto length = file.At(pos, 1).u8(0);
    if (!length) return false;
    // The step comes before the zero test so that pos ends behind the terminator: bytes 02 AA BB
    // 00 at 100 move it to 103, then 104.
    pos += 1 + *length;
    if (*length == 0) return true;
  }
}

// Reads one block at `pos`: false ends the walk (pos is then the file's end).
bool ParseTBImageData(FileCursor& file, uint64_t& pos, uint64_t window) {
  auto kind = file.At(pos, 1).u8(0);
  if (!kind) return false;
  if (*kind == ',') {
    if (pos + 20 >= window / 2) return false;
    ByteReader d = file.At(pos, 11);
    const uint8_t packed = d.u8or(9);
    pos += 10;
    // Bit 7 announces a local colour table of 2^(n+1) three-byte entries, n being the low three
    // bits: 0x87 gives 256 entries, 768 bytes.
    if (packed & 0x80) pos += 3 * (uint64_t(1) << ((packed % 8) + 1));
    pos += 1;  // the code size
    return GetExtIntroducer(file, pos, window);
  }
  if (*kind == '!') {
    // Steps over the '!' and the label byte; what follows is read as sub-blocks whatever the label
    // says.
    pos += 2;
    return GetExtIntroducer(file, pos, window);
  }
  // The trailer byte belongs to the file and is counted. An unknown byte is not, so pos stays on
  // it.
  if (*kind == ';') ++pos;
  return false;
}

}  // namespace

bool CFileGifSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  // A negative window would become huge as an unsigned number, so it is clamped to 0 first.
  const uint64_t window = uint64_t(std::max<int64_t>(reader.m_ReadBlockBytes, 0));
  FileCursor file(reader);
  ByteReader h = file.At(0, 13);
  if (!h.size()) return false;
  const uint8_t flags = h.u8or(10);
  uint64_t pos = 13;
  // The global colour table follows the 13 header bytes and uses the same size rule as a local
  // one: flags 0xF7 put the first block at 781.
  if (flags & 0x80) pos += 3 * (uint64_t(1) << ((flags % 8) + 1));
  if (pos < window) {
    // The first block has to be an image or an extension, which weeds out a signature followed by
    // unrelated data.
    const uint8_t b = file.At(pos, 1).u8or(0);
    if (b != ',' && b != '!') return false;
  }
  // The body is empty because ParseTBImageData moves pos itself, and each call that returns true
  // has moved it forward.
  while (pos <= window && ParseTBImageData(file, pos, window)) {
  }
  if (pos < 43) return false;
  Accept(info, int64_t(pos), "gif");
  return true;
}

// ---- Flash ----------------------------------------------------------------------------

namespace {

// One signed number of n places from a bit cursor (most significant place first).
int32_t read_SB(const uint8_t*& cursor, int& place, int n) {
  // 64 bits leave room for the shift and for the sign correction with n up to 31.
  int64_t value = 0;
  for (int i = 0; i < n; ++i) {
    value = (value << 1) | ((*cursor >> (7 - place)) & 1);
    if (++place == 8) {
      place = 0;
      ++cursor;
    }
  }
  // Two's complement: a set top place means negative. Five places 11110 read as 30, and 30 - 32
  // gives -2.
  if (n > 0 && (value >> (n - 1)) & 1) value -= int64_t(1) << n;
  return int32_t(value);
}

// The frame rectangle: Xmin and Ymin 0, Xmax and Ymax above 0. rect holds at least 17
// bytes (five places and four numbers of at most 31 places).
bool FrameRectSound(const uint8_t* rect) {
  // Below 16 the width would be 0 or 1 places, and such a number can only be 0 or -1, so no
  // maximum could exceed 0.
  if (rect[0] < 16) return false;
  const int n = rect[0] / 8;
  const uint8_t* cursor = rect;
  // The first five places hold the width n itself, so the numbers start at place 5 of the first
  // byte.
  int place = 5;
  // The four calls share cursor and place, so their order is the stored order: Xmin, Xmax, Ymin,
  // Ymax.
  const int32_t xMin = read_SB(cursor, place, n), xMax = read_SB(cursor, place, n);
  const int32_t yMin = read_SB(cursor, place, n), yMax = read_SB(cursor, place, n);
  return xMin == 0 && yMin == 0 && xMax > 0 && yMax > 0;
}

}  // namespace

bool CFileSwfSupport::GetComplexFileType(const unsigned char* data) {
  return std::memcmp(data, "FWS", 3) == 0 || std::memcmp(data, "CWS", 3) == 0;
}

bool CFileSwfSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  FileCursor file(reader);
  ByteReader h = file.At(0, 8 + 504);
  if (!h.size()) return false;
  // The reported size comes straight from this header field; the later checks only decide whether
  // the header is believed.
  const uint32_t length = h.u32le_or(4);
  const uint8_t version = h.u8or(3);
  if (length < 9) return false;
  // Zero filling matters: 16 unpacked bytes are accepted below, while FrameRectSound can read a
  // 17th when n is 31.
  uint8_t rect[512] = {};
  if (h.u8or(0) == 'C') {
    // The low four bits of a zlib stream's first byte name the method, and 8 is deflate.
    if (version < 6 || version > 20 || (h.u8or(8) & 0x0F) != 8) return false;
    // The start of the stream: at most 504 bytes in, 511 out.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(h.data() + 8);
    z.avail_in = 504;
    z.next_out = rect;
    z.avail_out = 511;
    // The input is cut off after 504 bytes, so reaching the stream's end is not required: Z_OK and
    // Z_BUF_ERROR pass if enough output came.
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    const uint64_t produced = 511 - z.avail_out;
    // Runs before the result is judged, so the inflate state is released on failure too.
    inflateEnd(&z);
    if ((rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) || produced < 16) return false;
  } else {
    if (version < 3 || version > 20) return false;
    h.copy(8, rect, 32);
  }
  if (!FrameRectSound(rect)) return false;
  Accept(info, int64_t(length), "swf");
  return true;
}

// ---- TIFF-based camera images -------------------------------------------------------------

namespace {

// Limits for damaged or looping offsets. Levels 0 to 4 are walked, with up to 16 IFDs in each
// chain, and the first 2048 entries of an offset array are measured.
constexpr int kTiffMaxDepth = 4;
constexpr int kTiffMaxChain = 16;
constexpr uint32_t kTiffMaxArray = 2048;
constexpr int kTiffMaxVisits = 256;

// Reads TIFF structures in the byte order given at construction. SetFirst has to precede Lookup,
// which starts at m_first; Size takes its own start offset. Fields that cannot be read count as 0.
class Tiff {
 public:
  Tiff(FileCursor& file, bool bigEndian) : m_file(file), m_be(bigEndian) {}

  uint16_t U16(ByteReader b, uint64_t o) const { return m_be ? b.u16be(o).value_or(0) : b.u16le_or(o); }
  uint32_t U32(ByteReader b, uint64_t o) const { return m_be ? b.u32be(o).value_or(0) : b.u32le_or(o); }

  // The IFD at `offset` (its count and entries), or an empty span.
  ByteReader Ifd(uint64_t offset) {
    // The length depends on the count, so the count is read first: 10 entries need 2 + 120 + 4 =
    // 126 bytes, the last four being the next IFD's offset.
    auto count = m_file.At(offset, 2);
    if (!count.size()) return {};
    return m_file.At(offset, 2 + 12 * uint64_t(U16(count, 0)) + 4);
  }
  uint16_t Count(ByteReader ifd) const { return U16(ifd, 0); }
  ByteReader Entry(ByteReader ifd, uint32_t i) const { return ifd.sub(2 + 12 * uint64_t(i), 12); }
  uint16_t Tag(ByteReader e) const { return U16(e, 0); }
  uint16_t Type(ByteReader e) const { return U16(e, 2); }
  uint32_t EntryCount(ByteReader e) const { return U32(e, 4); }
  // A single value of a SHORT or LONG entry (held in the entry itself).
  uint32_t Value(ByteReader e) const { return Type(e) == 3 ? U16(e, 8) : U32(e, 8); }

  // Scans linearly and returns the first match, so it does not rely on sorted tags. An empty IFD
  // has count 0 and gives an empty entry.
  ByteReader Find(ByteReader ifd, uint16_t tag) const {
    for (uint32_t i = 0; i < Count(ifd); ++i)
      if (Tag(Entry(ifd, i)) == tag) return Entry(ifd, i);
    return {};
  }

  // An IFD the lookup may read: one that lies in what the reader holds from the file start.
  ByteReader HeldIfd(uint64_t offset) {
    ByteReader ifd = Ifd(offset);
    return offset + ifd.size() <= m_file.MaxRead() ? ifd : ByteReader();
  }

  // Tag lookup in IFD0, then the EXIF IFD, then IFD1.
  ByteReader Lookup(uint16_t tag) {
    ByteReader ifd0 = HeldIfd(m_first);
    if (!ifd0.size()) return {};
    if (ByteReader e = Find(ifd0, tag); e.size()) return e;
    // Tag 34665 points to the EXIF IFD. If that IFD is not held or lacks the tag, the lookup goes
    // on to IFD1.
    if (ByteReader exif = Find(ifd0, 34665); exif.size())
      if (ByteReader ifd = HeldIfd(Value(exif)); ifd.size())
        if (ByteReader e = Find(ifd, tag); e.size()) return e;
    const uint32_t next = U32(ifd0, 2 + 12 * uint64_t(Count(ifd0)));
    if (ByteReader ifd1 = next ? HeldIfd(next) : ByteReader(); ifd1.size())
      if (ByteReader e = Find(ifd1, tag); e.size()) return e;
    return {};
  }

  // The bytes of a string entry (inline up to 4 bytes).
  ByteReader Text(ByteReader e) {
    const uint32_t count = EntryCount(e);
    if (count <= 4) return e.sub(8, count);
    return m_file.At(U32(e, 8), count);
  }

  // End of the data two entries (offsets, byte counts) describe.
  std::optional<uint64_t> ComputeStrip(ByteReader offsets, ByteReader counts) {
    // Here 0 means nothing measurable, which leaves the caller's maximum unchanged, while nullopt
    // means the arrays could not be read and makes the caller fail.
    const uint32_t n = EntryCount(offsets);
    if (n == 0) return 0;
    if (n == 1) return uint64_t(Value(offsets)) + Value(counts);
    if (EntryCount(counts) != n || Type(offsets) != 4 || Type(counts) != 4) return 0;
    const uint32_t k = std::min(n, kTiffMaxArray);
    ByteReader o = m_file.At(U32(offsets, 8), 4 * uint64_t(k)), c = m_file.At(U32(counts, 8), 4 * uint64_t(k));
    if (!o.size() || !c.size()) return std::nullopt;
    uint64_t end = 0;
    // Strips need not be in file order, so the largest end counts: offsets 1000 and 3000 with
    // lengths 2000 and 500 give 3500. The sum is 64-bit and cannot wrap.
    for (uint32_t i = 0; i < k; ++i) end = std::max(end, uint64_t(U32(o, 4 * uint64_t(i))) + U32(c, 4 * uint64_t(i)));
    return end;
  }

  // The largest end offset of an IFD chain and everything it names.
  std::optional<uint64_t> Size(uint64_t offset, int depth) {
    if (depth > kTiffMaxDepth) return 0;
    uint64_t end = 0;
    // Offsets below 8 would lie in the TIFF header; 0 is the regular end of a chain. The count
    // also stops a chain that points back to itself.
    for (int chain = 0; chain < kTiffMaxChain && offset >= 8; ++chain) {
      // Chains of sub-IFD lists fan out: the whole walk reads a bounded number of IFDs.
      if (++m_visits > kTiffMaxVisits) return end;
      ByteReader ifd = Ifd(offset);
      if (!ifd.size()) return std::nullopt;
      const uint16_t count = Count(ifd);
      // The IFD's own bytes count too: at offset 8 with 10 entries it ends at 134.
      end = std::max(end, offset + 2 + 12 * uint64_t(count) + 4);
      // Pairs of offset and byte-count tags, among them strips (273, 279), tiles (324, 325) and
      // the embedded JPEG (513, 514). A pair with one half absent is passed over.
      for (auto [a, b] : {std::pair<uint16_t, uint16_t>{273, 279}, {324, 325}, {513, 514}, {48320, 48321},
                          {48322, 48323}}) {
        ByteReader ea = Find(ifd, a), eb = Find(ifd, b);
        if (!ea.size() || !eb.size()) continue;
        auto stripEnd = ComputeStrip(ea, eb);
        if (!stripEnd) return std::nullopt;
        end = std::max(end, *stripEnd);
      }
      // These tags lead to further IFDs, such as 330 for SubIFDs. One that cannot be read is left
      // out of the maximum, whereas an unreadable IFD in this chain fails the call.
      for (uint16_t tag : {uint16_t(330), uint16_t(33424), uint16_t(34665)}) {
        ByteReader e = Find(ifd, tag);
        if (!e.size()) continue;
        const uint32_t n = std::min(EntryCount(e), uint32_t(16));
        // A single offset is stored in the entry itself; two or more are in a list the entry
        // points to.
        if (n <= 1) {
          if (auto sub = Size(Value(e), depth + 1)) end = std::max(end, *sub);
          continue;
        }
        ByteReader list = m_file.At(U32(e, 8), 4 * uint64_t(n));
        for (uint32_t i = 0; i < n && list.size(); ++i)
          if (auto sub = Size(U32(list, 4 * uint64_t(i)), depth + 1)) end = std::max(end, *sub);
      }
      offset = U32(ifd, 2 + 12 * uint64_t(count));
    }
    return end;
  }

  void SetFirst(uint32_t first) { m_first = first; }

 private:
  FileCursor& m_file;
  bool m_be;
  uint32_t m_first = 0;
  // Shared by the whole recursion and not reset, so the limit covers the sum of all branches.
  int m_visits = 0;
};

// A prefix test: text after the given characters is ignored.
bool TextIs(ByteReader text, std::string_view what) { return text.equals(0, what.data(), what.size()); }

}  // namespace

bool CFileCameraSupport::GetComplexFileType(const unsigned char* data) {
  static constexpr uint8_t kLe[4] = {0x49, 0x49, 0x2A, 0x00}, kBe[4] = {0x4D, 0x4D, 0x00, 0x2A};
  return std::memcmp(data, kLe, 4) == 0 || std::memcmp(data, kBe, 4) == 0;
}

bool CFileCameraSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  static constexpr uint8_t kRejected[15] = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,
                                            0x01, 0x00, 0x00, 0xF0, 0x0D, 0x00, 0x01};
  FileCursor file(reader);
  ByteReader h = file.At(0, 16);
  if (!h.size() || h.equals(0, kRejected, sizeof kRejected)) return false;
  // The default name; the maker and format checks below replace it where they recognise more.
  SetExtName(info, "tif");
  const bool be = h.u8or(0) == 'M';
  Tiff tiff(file, be);
  const uint32_t first = tiff.U32(h, 4);
  if (first < 8) return false;
  tiff.SetFirst(first);
  // The Make counts only where its text lies well inside what the reader holds.
  auto make = [&]() -> ByteReader {
    ByteReader e = tiff.Lookup(271);
    if (!e.size()) return {};
    const uint32_t count = tiff.EntryCount(e);
    // Up to four characters sit in the entry, so there is no outside address to check.
    const uint64_t at = count <= 4 ? 0 : tiff.U32(e, 8);
    if (at + 20 > file.MaxRead()) return {};
    return tiff.Text(e);
  };
  bool sonyOther = false;
  if (be) {
    ByteReader m = make();
    if (TextIs(m, "PENTAX Corporation ") || TextIs(m, "PENTAX             ")) SetExtName(info, "pef");
    else if (TextIs(m, "NIKON CORPORATION")) SetExtName(info, "nef");
    else if (TextIs(m, "Kodak")) SetExtName(info, "dcr");
  } else if (h.equals(8, "CR\x02", 3)) {
    SetExtName(info, "cr2");
  } else if (tiff.Lookup(50706).size()) {
    SetExtName(info, "dng");
  } else {
    ByteReader m = make();
    // The explicit length keeps the zero byte in the comparison, which separates "SONY" alone from
    // "SONY " with more text; the latter is refused below.
    if (TextIs(m, std::string_view("SONY\0", 5))) SetExtName(info, "sr2");
    else if (TextIs(m, "SONY ")) sonyOther = true;
    else if (TextIs(m, "NIKON CORPORATION")) SetExtName(info, "nef");
  }
  auto size = tiff.Size(first, 0);
  // Without a measured size there is no file end to report.
  if (!size || sonyOther) return false;
  const std::string_view ext = info->ExtName;
  const bool plain = ext == "tif";
  if (!(plain || ext == "cr2" || ext == "dcr" || ext == "nef" || ext == "pef" || ext == "sr2" || ext == "dng"))
    return false;
  // The limits apply to the measured size, before the extra for a plain TIFF: 104857599 can still
  // be reported as 104862719.
  if (*size <= 512 || *size > 104857599) return false;
  // Tag values stored after the last IFD are not measured: a plain TIFF keeps 5 KiB more.
  info->FileSize = int64_t(*size + (plain ? 5120 : 0));
  info->IsIntact = true;
  info->Flags |= kInfoFileSize | kInfoIsIntact;
  return true;
}

// ---- Outlook mail stores ---------------------------------------------------------------------

bool CFileOutlookSupport::GetComplexFileType(const unsigned char* data) {
  static constexpr uint8_t kDbx[4] = {0xCF, 0xAD, 0x12, 0xFE};
  static constexpr uint8_t kGuid[16] = {0x9C, 0xCB, 0xCB, 0x8D, 0x13, 0x75, 0xD2, 0x11,
                                        0x91, 0x58, 0x00, 0xC0, 0x4F, 0x79, 0x56, 0xA4};
  return std::memcmp(data, "!BDN", 4) == 0 || std::memcmp(data, kDbx, 4) == 0 || std::memcmp(data, kGuid, 16) == 0;
}

namespace {

// The byte at 10 selects the layout: 0x0E and 0x0F keep a 32-bit file size at 168, other values a
// 64-bit one at 184, which ends exactly at the 192 bytes the caller reads.
bool check_data_pst(ByteReader h, SUPERREC_FILEINFO* info) {
  const uint8_t kind = h.u8or(10);
  const bool ansi = kind == 0x0E || kind == 0x0F;
  const uint64_t size = ansi ? h.u32le_or(168) : h.u64le_or(184);
  // The size must exceed a layout-specific minimum and fit the signed FileSize field.
  if (size <= (ansi ? 460u : 512u) || size > uint64_t(INT64_MAX)) return false;
  info->FileSize = int64_t(size);
  info->Flags |= kInfoFileSize;
  return true;
}

}  // namespace

bool CFileOutlookSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  FileCursor file(reader);
  ByteReader h = file.At(0, 192);
  if (!h.size()) return false;
  // One byte is enough to choose the branch, since the signatures in GetComplexFileType all begin
  // with different bytes.
  if (h.u8or(0) == 0xCF) {
    const uint32_t size = h.u32le_or(124);
    // The size field itself ends at offset 128, so a smaller file could not contain it.
    if (size < 128) return false;
    Accept(info, size, "dbx");
    return true;
  }
  if (h.u8or(0) == '!') {
    // This call stores FileSize, which the Accept call below reads back, so the order matters.
    if (!check_data_pst(h, info)) return false;
    Accept(info, info->FileSize, "pst");
    return true;
  }
  return false;
}

}  // namespace tovrel
