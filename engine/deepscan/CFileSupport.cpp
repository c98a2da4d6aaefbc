/*
 * Holds what the format classes share: default answers, helpers that fill the caller's records,
 * and the table of constant facts with one row per class. An object finds its own row through its
 * dynamic type, and its signature, identifier and yes/no answers come from there.
 * MakeFormatClasses builds one object per row from the same table, so a new format needs a row
 * here before the engine can create it or the base class can answer for it.
 */
#include "engine/deepscan/CFileSupport.h"

#include <cstring>

#include "engine/deepscan/CFileOtherSupport.h"

namespace tovrel {

// Zeroed throughout, so a hint nobody has set reads as an empty string.
CFileSupport::CFileSupport() { std::memset(ExtHint, 0, sizeof ExtHint); }

CFileSupport::~CFileSupport() { std::memset(ExtHint, 0, sizeof ExtHint); }

// Claims no position. Rows with contentTest false tell the scan that a class keeps this version; a
// class overriding it must leave contentTest at true, or the scan may skip its test.
bool CFileSupport::GetComplexFileType(const unsigned char*) { return false; }

// The output arguments stay untouched, so callers must go by the return value.
bool CFileSupport::GetPreviewData(void*, int64_t, unsigned char**, uint32_t*) { return false; }

void CFileSupport::WriteFormat(char* out, const char* identifier) {
  if (!out) return;
  // Clearing 21 bytes and copying at most 20 keeps the last one zero, since strncpy adds no
  // terminator when it cuts a long name. "FILE_TYPE_CAMERA" has 16 characters and leaves five
  // zeros.
  std::memset(out, 0, 21);
  std::strncpy(out, identifier, 20);
}

// A length of 0 to 256 is accepted; anything else leaves the record as it was. Bytes of SignData
// past the length are not cleared, so readers must stop at SignLength.
bool CFileSupport::WriteSign(SUPERREC_SIMPLETYPE* sign, const void* bytes, int32_t length) {
  if (!sign || length < 0 || length > int32_t(sizeof sign->SignData)) return false;
  std::memcpy(sign->SignData, bytes, size_t(length));
  sign->SignLength = length;
  return true;
}

void CFileSupport::SetExtName(SUPERREC_FILEINFO* info, const char* ext) {
  std::memset(info->ExtName, 0, sizeof info->ExtName);
  std::strncpy(info->ExtName, ext, sizeof info->ExtName - 1);
  // Flags are added with OR, so those set earlier for other fields survive.
  info->Flags |= kInfoExtName;
}

// Starting from cleared flags, the result is 1 + 2 + 4 = 7; the description and its flag are left
// to the calling class.
void CFileSupport::Accept(SUPERREC_FILEINFO* info, int64_t size, const char* ext) {
  info->FileSize = size;
  info->IsIntact = true;
  SetExtName(info, ext);
  info->Flags |= kInfoFileSize | kInfoIsIntact;
}

bool ListingText::Append(const void* name, size_t length, const char* separator) {
  const size_t sep = std::strlen(separator);
  // The >= keeps one byte for the terminator: with capacity 8, a 5-byte name and a 2-byte
  // separator fill 7 and fit, while one more byte is refused. As m_len thus stays below a non-zero
  // m_cap, the subtraction can't wrap.
  if (!m_buf || length + sep >= size_t(m_cap) - m_len || m_cap == 0) return false;
  std::memcpy(m_buf + m_len, name, length);
  std::memcpy(m_buf + m_len + length, separator, sep);
  m_len += uint32_t(length + sep);
  m_buf[m_len] = 0;
  return true;
}

// ---- The format records ------------------------------------------------------------

namespace {

// Takes the type and the factory from the same template argument, so a row can't be looked up as
// one class and create another. The lambda captures nothing and therefore converts to the plain
// function pointer in make.
template <class T>
FormatRecord Row(FormatRecord record) {
  record.type = &typeid(T);
  record.make = [] { return CFileSupportPtr(std::make_unique<T>()); };
  return record;
}

}  // namespace

// Built on the first call and kept until the program ends, so references to rows stay valid. Row
// order is the order of asking and of creation, so moving a row changes both. A row may say
// hasSign without giving a signature, as the text row does; GetFileSign then answers no.
const std::vector<FormatRecord>& FormatRecords() {
  static const std::vector<FormatRecord> rows = {
      Row<CFileCabSupport>({.identifier = "FILE_TYPE_CAB", .signature = Sign({0x4D, 0x53, 0x43, 0x46}), .hasSign = true, .reservedA = true, .contentTest = false}),
      Row<CFilePngSupport>({.identifier = "FILE_TYPE_PNG", .signature = Sign({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}), .hasSign = true, .reservedB = true, .contentTest = false}),
      Row<CFileISOSupport>({.identifier = "FILE_TYPE_ISO", .signature = Sign({0x01, 0x43, 0x44, 0x30, 0x30, 0x31}), .hasSign = true, .reservedB = true, .contentTest = false}),
      Row<CFileJpgSupport>({.identifier = "FILE_TYPE_JPG", .signature = Sign({0xFF, 0xD8, 0xFF}), .hasSign = true, .reservedB = true, .contentTest = false}),
      Row<CFileAmrSupport>({.identifier = "FILE_TYPE_AMR", .signature = Sign({0x23, 0x21, 0x41, 0x4D, 0x52, 0x0A}), .hasSign = true, .reservedB = true, .contentTest = false}),
      Row<CFileCADSupport>({.identifier = "FILE_TYPE_CAD", .signature = Sign({0x41, 0x43, 0x31, 0x30}), .hasSign = true, .reservedB = true, .contentTest = false}),
      Row<CFileRarSupport>({.identifier = "FILE_TYPE_RAR", .signature = Sign({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00}), .hasSign = true, .reservedA = true, .contentTest = false}),
      Row<CFileZipSupport>({.identifier = "FILE_TYPE_ZIP", .signature = Sign({0x50, 0x4B, 0x03, 0x04}), .hasSign = true, .contentTest = false}),
      Row<CFileBmpSupport>({.identifier = "FILE_TYPE_BMP", .signature = Sign({0x42, 0x4D}), .sizeAtOnce = true, .hasSign = true, .reservedB = true, .contentTest = false}),
      Row<CFileGZipSupport>({.identifier = "FILE_TYPE_GZIP", .signature = Sign({0x1F, 0x8B, 0x08}), .hasSign = true, .reservedB = true, .contentTest = false}),
      Row<CFile7zSupport>({.identifier = "FILE_TYPE_7Z", .signature = Sign({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}), .sizeAtOnce = true, .hasSign = true, .reservedB = true, .contentTest = false}),
      Row<CFileMP3Support>({.identifier = "FILE_TYPE_MP3", .signature = Sign({0x49, 0x44, 0x33}), .hasSign = true, .reservedB = true, .contentTest = false}),
      Row<CFileMovSupport>({.identifier = "FILE_TYPE_MOV", .reservedB = true}),
      Row<CFilePsdSupport>({.identifier = "FILE_TYPE_PSD", .signature = Sign({0x38, 0x42, 0x50, 0x53}), .hasSign = true, .reservedB = true, .contentTest = false}),
      Row<CFileGifSupport>({.identifier = "FILE_TYPE_GIF", .reservedB = true}),
      Row<CFileSwfSupport>({.identifier = "FILE_TYPE_SWF6"}),
      Row<CFileCameraSupport>({.identifier = "FILE_TYPE_CAMERA"}),
      Row<CFileICOSupport>({.identifier = "FILE_TYPE_ICON", .signature = Sign({0x00, 0x00, 0x01, 0x00}), .hasSign = true, .reservedB = true, .contentTest = false}),
      Row<CFileSqlSupport>({.identifier = "FILE_TYPE_SQLite", .signature = Sign({0x53, 0x51, 0x4C, 0x69, 0x74, 0x65, 0x20, 0x66, 0x6F, 0x72, 0x6D, 0x61, 0x74}), .hasSign = true, .contentTest = false}),
      Row<CFileRiffSupport>({.identifier = "FILE_TYPE_RIFF", .signature = Sign({0x52, 0x49, 0x46, 0x46}), .hasSign = true, .contentTest = false}),
      Row<CFileOGGSupport>({.identifier = "FILE_TYPE_OGG", .signature = Sign({0x4F, 0x67, 0x67, 0x53, 0x00}), .hasSign = true, .contentTest = false}),
      Row<CFileOutlookSupport>({.identifier = "FILE_TYPE_OUTLOOK"}),
      Row<CFilePDFSupport>({.identifier = "FILE_TYPE_PDF", .signature = Sign({0x25, 0x50, 0x44, 0x46}), .hasSign = true, .contentTest = false}),
      Row<CFileExeSupport>({.identifier = "FILE_TYPE_PE", .signature = Sign({0x4D, 0x5A}), .hasSign = true, .contentTest = false}),
      Row<CFileOfficeSupport>({.identifier = "FILE_TYPE_OFFICE", .signature = Sign({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), .hasSign = true, .contentTest = false}),
      Row<CFileTextSupport>({.identifier = "FILE_TYPE_TEXT", .hasSign = true, .reservedB = true}),
      Row<CFileOtherSupport>({.identifier = "FILE_TYPE_COMMON", .hasSign = true, .reservedC = true}),
  };
  return rows;
}

// Compares exact dynamic types, so a class derived from a listed one does not inherit its row and
// gets the empty record: no signature, an empty identifier and contentTest true. During the base
// constructor the type is still CFileSupport, so no row would match there either.
const FormatRecord& CFileSupport::Record() const {
  static const FormatRecord kNone;
  for (const FormatRecord& row : FormatRecords())
    if (*row.type == typeid(*this)) return row;
  return kNone;
}

bool CFileSupport::GetFileSign(SUPERREC_SIMPLETYPE* sign) {
  const FormatSignature& signature = Record().signature;
  // A signature length of 0 answers no before WriteSign runs, leaving the caller's record
  // untouched.
  return signature.length > 0 && WriteSign(sign, signature.bytes.data(), signature.length);
}

void CFileSupport::GetSupportFormat(char* out) { WriteFormat(out, Record().identifier); }

// Element i comes from row i, so an index into the result also fits FormatRecords(). Each call
// makes new objects, which the caller owns.
std::vector<CFileSupportPtr> MakeFormatClasses() {
  std::vector<CFileSupportPtr> v;
  v.reserve(FormatRecords().size());
  for (const FormatRecord& row : FormatRecords()) v.push_back(row.make());
  return v;
}

}  // namespace tovrel
