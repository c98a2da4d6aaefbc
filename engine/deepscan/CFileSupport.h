#pragma once
// The format classes of the deep scan: one abstract interface, two plain records, and
// the 27 classes in the order in which the engine creates them.
//
// A class holds no state of its own beyond ExtHint and what it learns of the device
// during one scan (between ScanStarting and ScanEnded): one object may be asked any
// number of times, and each engine makes its own objects (nothing is shared between
// scans).
#include <algorithm>
#include <array>
#include <cstdint>
#include <typeinfo>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/disk/CDiskMappingPointer.h"

namespace tovrel {

// A fixed signature, matched at the first byte of a scan position.
struct SUPERREC_SIMPLETYPE {
  uint8_t SignData[256];
  int32_t SignLength;
};

// Flag values of SUPERREC_FILEINFO::Flags: which fields a class filled.
enum : uint8_t {
  kInfoFileSize = 1,
  kInfoExtName = 2,
  kInfoIsIntact = 4,
  kInfoDescription = 8,
};

// What a class found out about one file. The caller clears it and sets InfoSize.
struct SUPERREC_FILEINFO {
  uint8_t InfoSize;
  uint8_t Flags;
  int64_t FileSize;
  char ExtName[21];       // zero-terminated, no dot
  bool IsIntact;
  char Description[32];   // zero-terminated
  void* Reserved;
};

class CFileSupport;
using CFileSupportPtr = std::unique_ptr<CFileSupport>;

// A fixed signature at a file's first byte.
struct FormatSignature {
  std::array<uint8_t, 16> bytes{};
  int32_t length = 0;  // 0: none
};
template <size_t N>
constexpr FormatSignature Sign(const uint8_t (&bytes)[N]) {
  static_assert(N <= 16);
  FormatSignature out;
  for (size_t i = 0; i < N; ++i) out.bytes[i] = bytes[i];
  out.length = int32_t(N);
  return out;
}

// The constant facts of one format class.
struct FormatRecord {
  const std::type_info* type = nullptr;  // the class
  const char* identifier = "";
  FormatSignature signature;
  bool sizeAtOnce = false;
  bool hasSign = false;
  bool reservedA = false;
  bool reservedB = false;
  bool reservedC = false;
  bool contentTest = true;  // no: the class keeps the base content test
  CFileSupportPtr (*make)() = nullptr;
};

// One row per format class, in the order the deep scan asks them.
const std::vector<FormatRecord>& FormatRecords();

class CFileSupport {
 public:
  CFileSupport();
  virtual ~CFileSupport();
  CFileSupport(const CFileSupport&) = delete;
  CFileSupport& operator=(const CFileSupport&) = delete;

  // The constant answers below are read from the class's row of FormatRecords().
  // Yes when GetFileSizeAtOnce gives the size from the header bytes alone.
  virtual bool IsFileSizeAtOnce() { return Record().sizeAtOnce; }
  // Yes when the class may have a fixed signature (see GetFileSign).
  virtual bool IsFileSign() { return Record().hasSign; }
  virtual bool IsReservedA() { return Record().reservedA; }
  virtual bool IsReservedB() { return Record().reservedB; }
  // Fills SignData and SignLength and answers yes when the class has a signature.
  virtual bool GetFileSign(SUPERREC_SIMPLETYPE* sign);
  // The reader stands on the file's first byte. Fills the record (fields and their
  // flags together) and answers yes when the file was recognised. The scan's readers
  // fill their windows on demand: read the file through FileCursor, or call
  // reader.Fill for the bytes before reading them at m_pBuf.
  virtual bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) = 0;
  // The size from the first 28 bytes at the scan position; 512 when a class that
  // has this rule can't tell, 0 for classes without it.
  virtual int64_t GetFileSizeAtOnce(unsigned char* header) = 0;
  // Writes the format identifier into a 21-byte field, zero-padded.
  virtual void GetSupportFormat(char* out);
  // Thumbnail listing of a file (malloc'ed, owned by the caller, freed with free()).
  virtual bool GetThumbnailData(CDiskMappingPointer& reader, int64_t size, unsigned char** out,
                                uint32_t* outLength) = 0;
  // Content test at a scan position; at least ContentTestReadable() bytes are readable
  // there (zeros past the device end).
  virtual bool GetComplexFileType(const unsigned char* data);
  // The same with the scan position's device offset (-1 when not scanning); the scan
  // calls this one.
  virtual bool GetComplexFileTypeAt(const unsigned char* data, int64_t /*position*/) {
    return GetComplexFileType(data);
  }
  // Readable bytes the content test needs from the scan position on.
  virtual int64_t ContentTestReadable() const { return kContentTestBytes; }
  // A scan over `reader`'s source begins (the reader is the scan's own, read-only to
  // the class) and ends.
  virtual void ScanStarting(const CDiskMappingPointer& /*reader*/) {}
  virtual void ScanEnded() {}
  // No when the class keeps the base GetComplexFileType (it never claims a position),
  // so the scan need not ask it at every position. Classes with a content test keep
  // the default yes.
  virtual bool HasContentTest() { return Record().contentTest; }
  // Preview data from the whole file in memory (malloc'ed, owned by the caller).
  virtual bool GetPreviewData(void* data, int64_t size, unsigned char** out, uint32_t* outLength);
  virtual bool IsReservedC() { return Record().reservedC; }

  // This class's row of FormatRecords() (an empty one for a class without a row).
  const FormatRecord& Record() const;

  // Readable bytes the deep scan guarantees at a position handed to a content test.
  static constexpr int kContentTestBytes = 256;
  // Readable bytes GetFileSizeAtOnce may look at.
  static constexpr int kSizeAtOnceBytes = 28;

  char ExtHint[21];

 protected:
  static void WriteFormat(char* out, const char* identifier);
  static bool WriteSign(SUPERREC_SIMPLETYPE* sign, const void* bytes, int32_t length);
  static void SetExtName(SUPERREC_FILEINFO* info, const char* ext);
  // Accepts a complete file: FileSize, ExtName and IsIntact with their flags.
  static void Accept(SUPERREC_FILEINFO* info, int64_t size, const char* ext);
};

// A zero-terminated listing built in a fixed buffer: an append that would not fit
// (with the terminator) is refused and leaves the text as it was.
class ListingText {
 public:
  ListingText(char* buffer, uint32_t capacity) : m_buf(buffer), m_cap(capacity) {
    if (m_buf && m_cap) m_buf[0] = 0;
  }
  bool Append(const void* name, size_t length, const char* separator);
  uint32_t length() const { return m_len; }
  bool empty() const { return m_len == 0; }

 private:
  char* m_buf;
  uint32_t m_cap;
  uint32_t m_len = 0;
};


// ---- Image, drawing and audio classes -------------------------------------------

class CFilePngSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
  // One of the 24 chunk types the class knows.
  static bool IsValidChunkType(const uint8_t* type);
};

class CFileJpgSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return true; }
};

class CFileBmpSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char* header) override;
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
};

class CFilePsdSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
};

class CFileICOSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
};

class CFileCADSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
  bool GetPreviewData(void* data, int64_t size, unsigned char** out, uint32_t* outLength) override;
  // The preview bitmap of a drawing as a BMP file image (malloc'ed), or null.
  static unsigned char* GetPreivewBitmap(const void* data, int64_t size, uint32_t* length, int32_t* unused1,
                                         uint32_t* unused2);
};

class CFileAmrSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return true; }
};

class CFileMP3Support : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer& reader, int64_t size, unsigned char** out,
                        uint32_t* outLength) override;
  bool GetPreviewData(void*, int64_t, unsigned char**, uint32_t*) override { return false; }
  // Length of the MPEG audio frame whose 4 header bytes are given; 0 when invalid.
  static uint32_t CalcFrameSize(const uint8_t* header);
};

class CFileRiffSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
};

class CFileOGGSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
};

// ---- Compound-document and ZIP container classes --------------------------------

class CFileOfficeSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
};

class CFileZipSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  // Never asked by the scan (IsFileSizeAtOnce is no).
  int64_t GetFileSizeAtOnce(unsigned char* header) override;
  bool GetThumbnailData(CDiskMappingPointer& reader, int64_t size, unsigned char** out, uint32_t* outLength) override;
  // Top-level names of the archive, one a line (512-byte buffer, ExtHint excludes documents).
  bool GetPreviewData(void* data, int64_t size, unsigned char** out, uint32_t* outLength) override;
};

// ---- Content-tested classes ---------------------------------------------------

class CFileMovSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
  bool GetComplexFileType(const unsigned char* data) override;
  bool GetPreviewData(void*, int64_t, unsigned char**, uint32_t*) override { return false; }
};

class CFileGifSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
  bool GetComplexFileType(const unsigned char* data) override;
  bool GetPreviewData(void*, int64_t, unsigned char**, uint32_t*) override { return false; }
};

class CFileSwfSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
  bool GetComplexFileType(const unsigned char* data) override;
};

class CFileCameraSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
  bool GetComplexFileType(const unsigned char* data) override;
  bool GetPreviewData(void*, int64_t, unsigned char**, uint32_t*) override { return false; }
};

class CFileOutlookSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
  bool GetComplexFileType(const unsigned char* data) override;
};

// ---- Text class ----------------------------------------------------------------

class CFileTextSupport : public CFileSupport {
 public:
  // Found by its content test only: it answers yes to IsFileSign but enters no signature.
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer& reader, int64_t size, unsigned char** out, uint32_t* outLength) override;
  bool GetComplexFileType(const unsigned char* data) override;
  // Writes into the caller's buffer (*out, capacity *outLength); "rtf" in it asks for
  // the plain text of an RTF document.
  bool GetPreviewData(void* data, int64_t size, unsigned char** out, uint32_t* outLength) override;
};

// The text-header test of the text class (at least kContentTestBytes readable).
bool GetComplexFileType2(const unsigned char* data);
// "[" then at least three letters, digits or blanks up to "]".
bool is_ini(const char* text);
// Lower-case single-byte text of at most `length` input bytes into `out` (length + 1
// bytes), zero-terminated; the number of input bytes that gave text characters.
int UTF2Lat(char* out, const unsigned char* in, int length);
// Blanks off both ends.
void trim(std::string& text);
// Plain text of an RTF document into the caller's buffer (no terminator added).
bool GetRTFText(const void* data, int64_t size, char* buffer, uint32_t capacity);

// ---- Archive, disk-image, database, document and program classes ----------------

class CFileCabSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer& reader, int64_t size, unsigned char** out, uint32_t* outLength) override;
  bool GetPreviewData(void* data, int64_t size, unsigned char** out, uint32_t* outLength) override;
  // Names of at most ten entries, each with CR LF, into a zeroed text of n bytes.
  static bool GetCABPreivewText(const uint8_t* data, int64_t size, char* text, uint32_t n);
};

class CFileISOSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer& reader, int64_t size, unsigned char** out, uint32_t* outLength) override;
  bool GetPreviewData(void* data, int64_t size, unsigned char** out, uint32_t* outLength) override;
  // Names in the root directory of an image held from its start (at most 11).
  static bool GetISOPreivewText(const uint8_t* data, int64_t size, char* text, uint32_t n);
};

class CFileRarSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer& reader, int64_t size, unsigned char** out, uint32_t* outLength) override;
  bool GetPreviewData(void* data, int64_t size, unsigned char** out, uint32_t* outLength) override;
  // Top-level names of the archive's files (at most 11).
  static bool GetRARreivewText(const uint8_t* data, int64_t size, char* text, uint32_t n);
};

class CFileGZipSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
  // The size given to a gzip file whose stream does not end on the device.
  static constexpr int64_t kDefaultSize = 1833906;
};

class CFile7zSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char* header) override;
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return true; }
};

class CFileSqlSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
  // The page walk of a database without a page count ends here at the latest.
  static constexpr uint64_t kMaxWalkBytes = 100000000;
};

// The first device offset at or after a given one where a mark starts, learnt while
// searching ahead of the candidates of one scan: they come in rising order and their
// searches cover the same bytes, which are examined once. It keeps one mark at most.
class NextMark {
 public:
  // Starts examined at a time: a few at first (a mark is often near), more each time.
  static constexpr int64_t kFirstStep = 4096;
  static constexpr int64_t kStep = 262144;

  // The first mark starting in [from, to), or -1. `search(a, b)` examines the starts in
  // [a, b) and answers the same way. Only starts not examined before are searched.
  template <typename Search>
  int64_t First(int64_t from, int64_t to, Search&& search) {
    if (to <= from) return -1;
    if (from < m_from || from > m_to || (m_hit >= 0 && m_hit < from)) {
      m_from = m_to = from;
      m_hit = -1;
    }
    for (int64_t step = kFirstStep; m_hit < 0 && m_to < to; step = std::min(2 * step, kStep)) {
      const int64_t b = m_to + std::min(to - m_to, step);
      m_hit = search(m_to, b);
      m_to = m_hit >= 0 ? m_hit + 1 : b;
    }
    return m_hit >= 0 && m_hit < to ? m_hit : -1;
  }
  void Forget() { m_from = m_to = 0, m_hit = -1; }

 private:
  int64_t m_from = 0, m_to = 0;  // every start in [m_from, m_to) examined
  int64_t m_hit = -1;            // the one mark among them (the last), or -1
};

// The stream ends followed at once by the object that states a length ("endstream
// endobj N G obj LENGTH endobj", where writers put the length of a stream that refers
// to it), learnt over one scan: the candidates come in rising order and look ahead over
// the same bytes, which are examined once. The length search turns to these when it
// cannot judge the objects it learnt.
class StatedEnds {
 public:
  struct End {
    int64_t at;  // of "endstream"
    int64_t object, generation, length;
  };
  static constexpr size_t kMostLooked = 4096;  // ends judged for one stream at most
  static constexpr size_t kMostKept = 65536;   // ends kept at most

  // The first end in [from, to) that `fits`, among the first kMostLooked; null when none.
  // `search(a, b, ends)` appends the ends starting in [a, b) in order.
  template <typename Search, typename Fits>
  const End* First(int64_t from, int64_t to, Search&& search, Fits&& fits) {
    if (to <= from) return nullptr;
    if (from < m_from || from > m_to) {
      m_ends.clear();
      m_from = m_to = from;
    }
    const auto before = [](const End& e, int64_t at) { return e.at < at; };
    if (m_ends.size() > kMostKept / 2) {  // ends before the one asked about are asked about no more
      m_ends.erase(m_ends.begin(), std::lower_bound(m_ends.begin(), m_ends.end(), from, before));
      m_from = from;
    }
    size_t i = size_t(std::lower_bound(m_ends.begin(), m_ends.end(), from, before) - m_ends.begin());
    size_t looked = 0;
    for (int64_t step = NextMark::kFirstStep;; step = std::min(2 * step, NextMark::kStep)) {
      for (; i < m_ends.size() && m_ends[i].at < to; ++i) {
        if (fits(m_ends[i])) return &m_ends[i];
        if (++looked >= kMostLooked) return nullptr;
      }
      if (i < m_ends.size() || m_to >= to || m_ends.size() >= kMostKept) return nullptr;
      const int64_t b = m_to + std::min(to - m_to, step);
      search(m_to, b, m_ends);
      m_to = b;
    }
  }
  void Forget() {
    m_ends.clear();
    m_from = m_to = 0;
  }

 private:
  std::vector<End> m_ends;  // every end starting in [m_from, m_to), in order
  int64_t m_from = 0, m_to = 0;
};

// The objects that state a length alone ("N G obj LENGTH endobj", where writers put the
// length of a stream that refers to it) and the stream ends ("endstream"), learnt over
// one scan: the candidates come in rising order and look over the same bytes, which are
// examined once and never again. At most kMostKept objects and as many ends are kept:
// when room is needed, the oldest before the data asked about go. The objects learnt
// and judged over a scan, and those of the same number passed over, are bounded by the
// bytes examined, so that crafted data makes no document judge many.
class LengthObjects {
 public:
  struct Object {
    int64_t at;  // of its number
    int64_t object, generation, length;
    int64_t bytes;  // its own, up to "endobj"
  };
  // Answers of Find besides a length.
  static constexpr int64_t kNone = -1;         // every object of that number within reach examined: none fits
  static constexpr int64_t kCannotJudge = -2;  // not all could be examined
  static constexpr size_t kMostKept = 1 << 18;       // objects, and ends, kept at most
  static constexpr uint64_t kFirstJudged = 1 << 16;  // objects learnt or judged before any byte is examined
  static constexpr uint64_t kBytesPerJudged = 256;   // and one more for each this many bytes examined

  // The length stated by object `object` (generation `generation`) in [first, to) that
  // ends the data at `data` at a stream end (less a line end): the nearest such object
  // before the data first, then the nearest after the stream's end. `search(a, b,
  // objects, ends)` appends the objects whose number starts in [a, b) and the stream
  // ends starting there, in order; `endAt(a, b)` tells whether a stream end starts in
  // [a, b) from the bytes themselves, where those learnt no longer tell; `first` lies at
  // or before `data`. The bytes of each object judged are counted in `looked`. kCannotJudge
  // when not every object of that number within reach could be judged.
  template <typename Search, typename EndAt>
  int64_t Find(int64_t first, int64_t data, int64_t to, int64_t object, int64_t generation, Search&& search,
               EndAt&& endAt, uint64_t& looked) {
    if (first > m_to) Reset(first);  // nothing kept is asked about again
    if (Spent()) return kCannotJudge;
    // Whether the stream's data ends `length` bytes on: 1 when it does, 0 when not, -1
    // when no more may be judged.
    const auto judge = [&](const Entry o) {  // a copy: the objects kept move as more are learnt
      if (Spent()) return -1;
      ++m_judged;
      looked += uint64_t(o.bytes);
      const int64_t end = data + o.length;
      // One after the data follows its end.
      if (o.length < 0 || end >= to || (o.at > data && o.at <= end)) return 0;
      // A stream end starting up to 2 bytes on, from those learnt when room allows.
      const int64_t need = std::min(end + 3, to);
      if (Learn(need, data, search) && end >= m_endsFrom) {
        const size_t e = size_t(std::lower_bound(m_ends.begin(), m_ends.end(), end) - m_ends.begin());
        return e < m_ends.size() && m_ends[e] < need ? 1 : 0;
      }
      return endAt(end, need) ? 1 : 0;
    };
    if (!Learn(data, data, search)) return kCannotJudge;  // whatever lies before the data may go
    // Those of the number learnt past the data already, the last first.
    int64_t g = Latest(object, generation);
    m_ahead.clear();
    for (; g >= m_base && At(g).at >= data; g = At(g).prev) {
      if (Spent()) return kCannotJudge;
      ++m_judged;
      m_ahead.push_back(g);
    }
    int64_t next = m_next;  // the objects learnt from here on are not looked at yet
    for (; g >= m_base && At(g).at >= first;) {
      const Entry o = At(g);
      if (const int answer = judge(o)) return answer > 0 ? o.length : kCannotJudge;
      g = o.prev;
    }
    for (size_t k = m_ahead.size(); k-- > 0;) {
      const Entry o = At(m_ahead[k]);
      if (o.at >= to) break;
      if (const int answer = judge(o)) return answer > 0 ? o.length : kCannotJudge;
    }
    for (int64_t step = kFirstStep;; step = std::min(2 * step, kStep)) {
      for (; next < m_next; ++next) {
        const Entry o = At(next);
        if (o.at >= to) return Known(first);
        if (o.object != object || o.generation != generation) continue;
        if (const int answer = judge(o)) return answer > 0 ? o.length : kCannotJudge;
      }
      if (m_to >= to) return Known(first);
      if (Spent() || !Learn(m_to + std::min(to - m_to, step), data, search)) return kCannotJudge;
    }
  }
  void Forget() {
    Reset(0);
    m_examined = m_judged = 0;
  }

 private:
  static constexpr int64_t kFirstStep = 4096;
  static constexpr int64_t kStep = 262144;
  struct Entry {
    int64_t at, object, generation, length, bytes;
    int64_t prev;  // the one of the same number and generation before, or -1
  };

  bool Spent() const { return m_judged >= kFirstJudged + m_examined / kBytesPerJudged; }
  // kNone when every object in [first, m_to) was kept, else kCannotJudge.
  int64_t Known(int64_t first) const { return first >= m_objectsFrom ? kNone : kCannotJudge; }
  // Objects are numbered in the order learnt; those from m_base on are kept.
  const Entry& At(int64_t g) const { return m_kept[size_t(g - m_base)]; }

  void Reset(int64_t at) {
    m_kept.clear();
    m_ends.clear();
    m_slots.clear();
    m_used = 0;
    m_base = m_next;
    m_to = m_objectsFrom = m_endsFrom = at;
  }
  bool Room() const { return m_kept.size() < kMostKept && m_ends.size() < kMostKept; }
  // Learns up to `to`, making room by letting go of the oldest before `data`; false when
  // the room is taken by those after it, or no more may be learnt.
  template <typename Search>
  bool Learn(int64_t to, int64_t data, Search&& search) {
    while (m_to < to) {
      if (Spent()) return false;
      if (!Room()) LetGo(data);
      if (!Room()) return false;
      Extend(std::min(to, m_to + kStep), search);
    }
    return true;
  }
  template <typename Search>
  void Extend(int64_t to, Search&& search) {
    m_found.clear();
    m_foundEnds.clear();
    search(m_to, to, m_found, m_foundEnds);
    for (const Object& o : m_found) Add(o);
    m_judged += m_found.size();  // learning one costs as much as judging one
    m_ends.insert(m_ends.end(), m_foundEnds.begin(), m_foundEnds.end());
    m_examined += uint64_t(to - m_to);
    m_to = to;
  }
  // The oldest before `data`, a quarter of the room's worth at most at a time.
  void LetGo(int64_t data) {
    for (size_t n = 0; n < kMostKept / 4 && !m_kept.empty() && m_kept.front().at < data; ++n) {
      m_objectsFrom = m_kept.front().at + 1;
      m_kept.pop_front();
      ++m_base;
    }
    for (size_t n = 0; n < kMostKept / 4 && !m_ends.empty() && m_ends.front() < data; ++n) {
      m_endsFrom = m_ends.front() + 1;
      m_ends.pop_front();
    }
  }

  // The number and generation index: open addressing over the place of the last one
  // kept of each (-1: free); a slot whose object was let go is passed over, and reused.
  static uint64_t Hash(int64_t object, int64_t generation) {
    return (uint64_t(object) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(generation) * 0xC2B2AE3D27D4EB4Full);
  }
  bool Same(int64_t g, int64_t object, int64_t generation) const {
    return g >= m_base && At(g).object == object && At(g).generation == generation;
  }
  int64_t Latest(int64_t object, int64_t generation) const {
    if (m_slots.empty()) return -1;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = Hash(object, generation) & mask;; i = (i + 1) & mask) {
      const int64_t g = m_slots[i];
      if (g < 0) return -1;
      if (Same(g, object, generation)) return g;
    }
  }
  void Add(const Object& o) {
    if (2 * (m_used + 1) > m_slots.size()) Rehash();
    const size_t mask = m_slots.size() - 1;
    size_t place = SIZE_MAX;
    int64_t prev = -1;
    for (size_t i = Hash(o.object, o.generation) & mask;; i = (i + 1) & mask) {
      const int64_t g = m_slots[i];
      if (g >= 0 && Same(g, o.object, o.generation)) {
        place = i, prev = g;
        break;
      }
      if (g >= 0 && g < m_base && place == SIZE_MAX) place = i;  // let go of: free to reuse
      if (g < 0) {
        if (place == SIZE_MAX) place = i, ++m_used;
        break;
      }
    }
    m_slots[place] = m_next++;
    m_kept.push_back({o.at, o.object, o.generation, o.length, o.bytes, prev});
  }
  // The index made again from the objects kept, with room for as many again.
  void Rehash() {
    size_t size = 1024;
    while (size < 4 * (m_kept.size() + 1)) size *= 2;
    m_slots.assign(size, -1);
    m_used = 0;
    const size_t mask = size - 1;
    for (int64_t g = m_base; g < m_next; ++g) {
      const Entry& e = At(g);
      size_t i = Hash(e.object, e.generation) & mask;
      while (m_slots[i] >= 0 && !Same(m_slots[i], e.object, e.generation)) i = (i + 1) & mask;
      if (m_slots[i] < 0) ++m_used;
      m_slots[i] = g;
    }
  }

  std::deque<Entry> m_kept;  // in the order learnt (the order of their places)
  int64_t m_base = 0;        // the number of the first kept
  int64_t m_next = 0;        // the number of the next learnt
  std::vector<int64_t> m_slots;
  size_t m_used = 0;  // slots taken
  std::deque<int64_t> m_ends;  // in order
  std::vector<Object> m_found;
  std::vector<int64_t> m_foundEnds, m_ahead;
  int64_t m_to = 0;              // learnt up to here
  int64_t m_objectsFrom = 0;     // every object in [m_objectsFrom, m_to) is kept
  int64_t m_endsFrom = 0;        // every stream end in [m_endsFrom, m_to) is kept
  uint64_t m_examined = 0, m_judged = 0;  // over the scan
};

// The last file end ("%EOF") lying wholly before a place, remembered for the places asked
// about again: the documents of one scan, in rising order, ask about the same end of a
// stream or the same next header, and what was searched once is not searched again.
class LastFileEnd {
 public:
  // The last start in [from, to) of a "%EOF" wholly before `to`, or -1. `last(a, b)`
  // answers the same by searching the bytes.
  template <typename Last>
  int64_t Find(int64_t from, int64_t to, Last&& last) {
    if (from >= to) return -1;
    if (m_to < 0 || to < m_to) {
      m_from = from, m_to = to, m_hit = last(from, to);
      return m_hit;
    }
    // The starts up to 3 before m_to may not have lain wholly before it.
    if (to > m_to) {
      const int64_t hit = last(std::max(from, m_to - 3), to);
      if (from > m_to - 3) {
        m_from = from, m_to = to, m_hit = hit;
        return hit;
      }
      m_to = to;
      if (hit >= 0) m_hit = hit;
    }
    if (from < m_from) {
      if (m_hit < 0) m_hit = last(from, std::min(m_from + 3, m_to));
      m_from = from;
    }
    return m_hit >= from ? m_hit : -1;
  }

 private:
  int64_t m_from = 0, m_to = -1;  // every start in [m_from, m_to - 3) examined, or none when m_to < 0
  int64_t m_hit = -1;             // the last of them, or -1
};

// Remembers, over one scan, where the next illustration mark, the next file end or
// document header (after a document's own, and after one its walk passes by), and the
// next stream end, objects stating lengths and cross-reference offset the walk looks for
// lie, and the last file end before a place, so that a document far from its end costs
// one pass over the bytes, not one a file; and the data of the streams holding the
// documents attached to one whose end was found, where each of those ends.
class CFilePDFSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
  void ScanStarting(const CDiskMappingPointer&) override;
  void ScanEnded() override;
  // The bytes the walks of the documents' items, and the objects and stream ends learnt
  // and judged, have looked at since this was made.
  uint64_t BytesWalked() const { return m_walked; }
  // The bytes the searches back for a document's last file end have looked at.
  uint64_t BytesSearchedBack() const { return m_searchedBack; }

  // The streams holding document headers kept at most over a scan.
  static constexpr size_t kMostHolding = 1 << 16;

 private:
  // The data of a stream holding document headers, in a document whose end was found,
  // up to `to`: a document that begins there ends within it.
  struct Holding {
    int64_t to;
    LastFileEnd end;  // the last file end in it
  };
  void Forget();

  bool m_scanning = false;
  NextMark m_illustrator, m_end, m_passedEnd, m_endstream, m_startxref;
  LengthObjects m_lengths;
  StatedEnds m_statedEnds;
  LastFileEnd m_lastEnd;  // before the next header
  std::map<int64_t, Holding> m_holding;  // by where their data begins
  uint64_t m_walked = 0, m_searchedBack = 0;
};

class CFileExeSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
};

// The 27 classes in creation order (the order the engine offers them).
std::vector<CFileSupportPtr> MakeFormatClasses();

}  // namespace tovrel
