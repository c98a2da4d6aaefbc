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

// The lengths stated by the objects that state a length alone ("N G obj LENGTH endobj")
// for the streams ending shortly before them, where writers put the length of a stream
// that refers to it: right after its "endstream", or after a comment or a few other
// objects. Each object is paired with the stream ends after the previous such object (the
// last kEndsBack of them, within kEndsReach bytes), and the pair is kept under the place
// where the data it would end begins (the end less the length): the stream whose data
// begins there finds its length at once, however long it is and however many ends lie in
// it. The bytes are examined in order, once over a scan; the documents come in rising
// order and each asks about rising places, so the pairs under places before the data
// asked about go. A document asking about a place before those (one held in another) has
// the bytes from there examined again, as it would alone.
class StatedLengths {
 public:
  struct Object {
    int64_t at;  // of its number
    int64_t object, generation, length;
  };
  static constexpr size_t kEndsBack = 3;
  static constexpr int64_t kEndsReach = 64 << 10;
  static constexpr size_t kMostKept = 1 << 19;  // pairs kept at most

  // The length stated by object `object` (generation `generation`) for the stream whose
  // data begins at `data`: that of the first such object lying before `to` that ends the
  // data, less a line end of up to 2 bytes, at one of the stream ends paired with it; -1
  // when there is none. `ends(a, b, found)` appends the stream ends starting in [a, b),
  // `objects(a, b, found)` the objects whose number starts there, in order.
  template <typename Ends, typename Objects>
  int64_t Find(int64_t data, int64_t to, int64_t object, int64_t generation, Ends&& ends, Objects&& objects) {
    if (data < m_floor || data > m_to) {
      Reset(data);
    } else {
      m_kept.erase(m_kept.begin(), m_kept.lower_bound(data));
      m_floor = data;
      if (m_dropped && m_droppedTo < data) m_dropped = false;
      // Pairs that could have answered were let go for room: examined again from here.
      if (m_dropped && data + 2 >= m_droppedFrom) Reset(data);
    }
    m_query = {data, to, object, generation};
    m_match = Pair{-1, -1, 0, 0, -1};
    for (auto it = m_kept.lower_bound(data); it != m_kept.end() && it->first <= data + 2; ++it)
      Consider(it->second);
    for (int64_t step = kFirstStep; m_match.objectAt < 0 && m_to < to; step = std::min(2 * step, kStep))
      Extend(std::min(to, m_to + step), ends, objects);
    return m_match.objectAt >= 0 ? m_match.length : -1;
  }
  void Forget() { Reset(0); }

 private:
  static constexpr int64_t kFirstStep = 4096;
  static constexpr int64_t kStep = 262144;
  struct Pair {
    int64_t end;       // of its "endstream"
    int64_t objectAt;  // of the object stating the length
    int64_t object, generation, length;
  };
  struct Query {
    int64_t data = 0, to = 0, object = -1, generation = -1;
  };

  void Reset(int64_t at) {
    m_kept.clear();
    m_ends.clear();
    m_to = m_floor = at;
    m_dropped = false;
  }
  // The first object (in order) that answers the question asked.
  void Consider(const Pair& p) {
    const int64_t begin = p.end - p.length;
    if (begin < m_query.data || begin > m_query.data + 2 || p.object != m_query.object ||
        p.generation != m_query.generation || p.objectAt >= m_query.to)
      return;
    if (m_match.objectAt < 0 || p.objectAt < m_match.objectAt) m_match = p;
  }
  // Examines [m_to, to): its stream ends, and the objects stating lengths only within
  // kEndsReach after an end, where one may be paired: a run of such objects far from any
  // end costs no more than the search for ends.
  template <typename Ends, typename Objects>
  void Extend(int64_t to, Ends&& ends, Objects&& objects) {
    m_found.clear();
    m_foundEnds.clear();
    ends(m_to, to, m_foundEnds);
    int64_t from = m_to, reach = m_ends.empty() ? m_to : std::min(to, m_ends.back() + kEndsReach);
    for (const int64_t end : m_foundEnds) {
      if (end > reach) {  // none in the gap before it can be paired
        if (reach > from) objects(from, reach, m_found);
        from = end;
      }
      reach = std::min(to, end + kEndsReach);
    }
    if (reach > from) objects(from, reach, m_found);
    size_t e = 0;
    for (const Object& o : m_found) {
      for (; e < m_foundEnds.size() && m_foundEnds[e] < o.at; ++e) EndAt(m_foundEnds[e]);
      for (const int64_t end : m_ends)
        if (o.length >= 0 && o.at - end <= kEndsReach) Keep(Pair{end, o.at, o.object, o.generation, o.length});
      m_ends.clear();
    }
    for (; e < m_foundEnds.size(); ++e) EndAt(m_foundEnds[e]);
    m_to = to;
  }
  void EndAt(int64_t end) {
    if (m_ends.size() == kEndsBack) m_ends.erase(m_ends.begin());
    m_ends.push_back(end);
  }
  // Kept unless its place lies before the data asked about; past the room, those under the
  // furthest places go first (they are asked about last).
  void Keep(const Pair& p) {
    const int64_t begin = p.end - p.length;
    if (begin < m_floor) return;
    Consider(p);
    if (m_kept.size() >= kMostKept) {
      auto last = std::prev(m_kept.end());
      if (begin >= last->first) {
        Dropped(begin);
        return;
      }
      Dropped(last->first);
      m_kept.erase(last);
    }
    m_kept.emplace(begin, p);
  }
  void Dropped(int64_t begin) {
    m_droppedFrom = m_dropped ? std::min(m_droppedFrom, begin) : begin;
    m_droppedTo = m_dropped ? std::max(m_droppedTo, begin) : begin;
    m_dropped = true;
  }

  std::multimap<int64_t, Pair> m_kept;  // by the place where the data they end begins
  std::vector<int64_t> m_ends;          // examined since the last object stating a length
  std::vector<Object> m_found;
  std::vector<int64_t> m_foundEnds;
  int64_t m_to = 0;     // examined up to here
  int64_t m_floor = 0;  // no pair under a place before here is kept
  bool m_dropped = false;  // pairs under places in [m_droppedFrom, m_droppedTo] were let go
  int64_t m_droppedFrom = 0, m_droppedTo = 0;
  Query m_query;
  Pair m_match{-1, -1, 0, 0, -1};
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
// document header (after a document's own, after one its walk passes by, and after a
// revision's end), and the next stream end and cross-reference offset the walk looks for
// lie, the lengths stated after stream ends and the last file end before a place, so that
// a document far from its end costs one pass over the bytes, not one a file; and the data
// of the streams holding the documents attached to one whose end was found, where each of
// those ends. What a document is answered does not depend on the documents before it.
class CFilePDFSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
  void ScanStarting(const CDiskMappingPointer&) override;
  void ScanEnded() override;
  // The bytes the walks of the documents' items, the objects and stream ends learnt, and
  // the trailers read have looked at since this was made.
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
  NextMark m_illustrator, m_end, m_passedEnd, m_revisionEnd, m_endstream, m_startxref;
  StatedLengths m_lengths;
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
