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

// The objects that state a length alone ("N G obj LENGTH endobj", where writers put the
// length of a stream that refers to it) by their number and generation, and the stream
// ends ("endstream"), learnt over one scan: the candidates come in rising order and look
// over the same bytes, which are examined once. The objects judged over a scan are
// bounded by the bytes examined, so that crafted data makes no document judge many.
class LengthObjects {
 public:
  struct Object {
    int64_t at;  // of its number
    int64_t object, generation, length;
    int64_t bytes;  // its own, up to "endobj"
  };
  static constexpr size_t kMostKept = 1 << 18;       // objects and ends kept at most
  static constexpr uint64_t kFirstJudged = 1 << 16;  // objects judged before any byte is examined
  static constexpr uint64_t kBytesPerJudged = 256;   // and one more for each this many bytes examined

  // The length stated by object `object` (generation `generation`) in [first, to) that
  // ends the data at `data` at a stream end (less a line end): the nearest such object
  // before the data first, then the nearest after the stream's end; -1 when none does.
  // `search(a, b, objects, ends)` appends the objects whose number starts in [a, b) and
  // the stream ends starting there, in order; `first` lies at or before `data`. The
  // bytes of each object judged are counted in `looked`.
  template <typename Search>
  int64_t Find(int64_t first, int64_t data, int64_t to, int64_t object, int64_t generation, Search&& search,
               uint64_t& looked) {
    if (first < m_from || first > m_to) {
      Clear();
      m_from = m_to = first;
    }
    // Those before the document asked about are asked about no more: dropped when room
    // is needed, a quarter of those kept at least at a time.
    if (Kept() >= kMostKept && Before(m_order, first) + Before(m_ends, first) >= kMostKept / 4) Drop(first);
    const auto room = [&] { return Kept() < kMostKept; };
    // Whether the stream's data ends `length` bytes on: 1 when it does, 0 when not, -1
    // when no more may be judged.
    const auto judge = [&](const Known o) {  // a copy: the objects kept may move as more are learnt
      if (m_judged >= kFirstJudged + m_examined / kBytesPerJudged) return -1;
      ++m_judged;
      looked += uint64_t(o.bytes);
      const int64_t end = data + o.length;
      // One after the data follows its end.
      if (o.length < 0 || end >= to || (o.at > data && o.at <= end)) return 0;
      // Every stream end starting up to 2 bytes on examined, within the reach.
      const int64_t need = std::min(end + 3, to);
      while (m_to < need && room()) Extend(std::min(need, m_to + kStep), search);
      const size_t e = Before(m_ends, end);
      return e < m_ends.size() && m_ends[e] <= end + 2 ? 1 : 0;
    };
    while (m_to < data && room()) Extend(std::min(data, m_to + kStep), search);
    const std::vector<Known>* same = Same(object, generation);
    const auto before = [](const Known& o, int64_t at) { return o.at < at; };
    size_t i = same ? size_t(std::lower_bound(same->begin(), same->end(), data, before) - same->begin()) : 0;
    for (size_t k = i; k-- > 0 && (*same)[k].at >= first;)
      if (const int answer = judge((*same)[k])) return answer > 0 ? (*same)[k].length : -1;
    for (int64_t step = kFirstStep;; step = std::min(2 * step, kStep)) {
      for (; same && i < same->size() && (*same)[i].at < to; ++i)
        if (const int answer = judge((*same)[i])) return answer > 0 ? (*same)[i].length : -1;
      if ((same && i < same->size()) || m_to >= to || !room() || m_to < data) return -1;
      if (m_judged >= kFirstJudged + m_examined / kBytesPerJudged) return -1;
      Extend(m_to + std::min(to - m_to, step), search);
      same = Same(object, generation);
    }
  }
  void Forget() {
    Clear();
    m_examined = m_judged = 0;
  }

 private:
  static constexpr int64_t kFirstStep = 4096;
  static constexpr int64_t kStep = 262144;
  struct Known {
    int64_t at, length, bytes;
  };

  void Clear() {
    m_objects.clear();
    m_order.clear();
    m_ends.clear();
    m_from = m_to = 0;
  }
  size_t Kept() const { return m_order.size() + m_ends.size(); }
  static size_t Before(const std::deque<int64_t>& places, int64_t at) {
    return size_t(std::lower_bound(places.begin(), places.end(), at) - places.begin());
  }
  const std::vector<Known>* Same(int64_t object, int64_t generation) const {
    const auto it = m_objects.find({object, generation});
    return it == m_objects.end() ? nullptr : &it->second;
  }
  template <typename Search>
  void Extend(int64_t to, Search&& search) {
    m_found.clear();
    search(m_to, to, m_found, m_ends);
    for (const Object& o : m_found) {
      m_objects[{o.object, o.generation}].push_back({o.at, o.length, o.bytes});
      m_order.push_back(o.at);
    }
    m_examined += uint64_t(to - m_to);
    m_to = to;
  }
  void Drop(int64_t first) {
    for (auto it = m_objects.begin(); it != m_objects.end();) {
      auto& same = it->second;
      same.erase(same.begin(), std::find_if(same.begin(), same.end(), [&](const Known& o) { return o.at >= first; }));
      it = same.empty() ? m_objects.erase(it) : std::next(it);
    }
    m_order.erase(m_order.begin(), m_order.begin() + std::ptrdiff_t(Before(m_order, first)));
    m_ends.erase(m_ends.begin(), m_ends.begin() + std::ptrdiff_t(Before(m_ends, first)));
    m_from = first;
  }

  std::map<std::pair<int64_t, int64_t>, std::vector<Known>> m_objects;  // every one in [m_from, m_to), in order
  std::deque<int64_t> m_order;  // where each object kept is, in order
  std::deque<int64_t> m_ends;   // every stream end in [m_from, m_to), in order
  std::vector<Object> m_found;
  int64_t m_from = 0, m_to = 0;
  uint64_t m_examined = 0, m_judged = 0;  // over the scan
};

// Remembers, over one scan, where the next illustration mark, the next file end or
// document header (after a document's own, and after one its walk passes by), and the
// next stream end, objects stating lengths, cross-reference offset and file end the walk
// looks for lie, so that a document far from its end costs one pass over the bytes, not
// one a file; and the data of the streams holding the documents attached to one whose
// end was found, where each of those ends.
class CFilePDFSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
  void ScanStarting(const CDiskMappingPointer&) override;
  void ScanEnded() override;
  // The bytes the walks of the documents' items have looked at since this was made.
  uint64_t BytesWalked() const { return m_walked; }

 private:
  bool m_scanning = false;
  NextMark m_illustrator, m_end, m_passedEnd, m_endstream, m_startxref, m_fileEnd;
  LengthObjects m_lengths;
  // The data of the streams holding document headers, in the documents whose end was
  // found: a document that begins there ends within it.
  std::vector<std::pair<int64_t, int64_t>> m_holding;
  uint64_t m_walked = 0;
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
