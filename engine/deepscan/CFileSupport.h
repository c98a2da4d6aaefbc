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

#include "engine/deepscan/PdfIndex.h"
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

// Remembers, over one scan, where the illustration marks, the file ends and document
// headers, the stream ends, the cross-reference offsets and the last file ends lie, and
// the objects stating lengths, as far as documents asked about them, so that a document
// far from its end, or held in another, costs no further pass over bytes already
// examined; and the data of the streams holding the documents attached to one whose end
// was found, where each of those ends. What a document is answered does not depend on the
// documents before it.
class CFilePDFSupport : public CFileSupport {
 public:
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
  void ScanStarting(const CDiskMappingPointer&) override;
  void ScanEnded() override;
  // The bytes read since this was made: by the walks of the documents' items, the
  // examination of the objects stating lengths and the trailers read (walked), by the
  // searches back for a document's last file end, and in all.
  uint64_t BytesWalked() const { return m_walked; }
  uint64_t BytesSearchedBack() const { return m_searchedBack; }
  uint64_t BytesRead() const { return m_read; }

  // The streams holding document headers kept at most over a scan.
  static constexpr size_t kMostHolding = 1 << 16;

 private:
  // The data of a stream holding document headers, in a document whose end was found,
  // up to `to`: a document that begins there ends within it.
  struct Holding {
    int64_t to;
  };
  void Forget();
  // No document asks about a place before `at` again.
  void Floor(int64_t at);

  bool m_scanning = false;
  // The marks: illustrations; file ends followed by zeros and headers; any file end and
  // headers (after a revision); stream ends; cross-reference offsets; any file end.
  KnownMarks m_illustrator, m_marks, m_revisionMarks, m_endstream, m_startxref, m_fileEnds;
  StatedLengths m_lengths;
  std::map<int64_t, Holding> m_holding;  // by where their data begins
  uint64_t m_walked = 0, m_searchedBack = 0, m_read = 0;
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
