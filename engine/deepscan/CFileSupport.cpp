#include "engine/deepscan/CFileSupport.h"

#include <cstring>

#include "engine/deepscan/CFileOtherSupport.h"

namespace tovrel {

CFileSupport::CFileSupport() { std::memset(ExtHint, 0, sizeof ExtHint); }

CFileSupport::~CFileSupport() { std::memset(ExtHint, 0, sizeof ExtHint); }

bool CFileSupport::GetFileSign(SUPERREC_SIMPLETYPE*) { return false; }

bool CFileSupport::GetComplexFileType(const unsigned char*) { return false; }

bool CFileSupport::GetPreviewData(void*, int64_t, unsigned char**, uint32_t*) { return false; }

void CFileSupport::WriteFormat(char* out, const char* identifier) {
  if (!out) return;
  std::memset(out, 0, 21);
  std::strncpy(out, identifier, 20);
}

bool CFileSupport::WriteSign(SUPERREC_SIMPLETYPE* sign, const void* bytes, int32_t length) {
  if (!sign || length < 0 || length > int32_t(sizeof sign->SignData)) return false;
  std::memcpy(sign->SignData, bytes, size_t(length));
  sign->SignLength = length;
  return true;
}

void CFileSupport::SetExtName(SUPERREC_FILEINFO* info, const char* ext) {
  std::memset(info->ExtName, 0, sizeof info->ExtName);
  std::strncpy(info->ExtName, ext, sizeof info->ExtName - 1);
  info->Flags |= kInfoExtName;
}

void CFileSupport::Accept(SUPERREC_FILEINFO* info, int64_t size, const char* ext) {
  info->FileSize = size;
  info->IsIntact = true;
  SetExtName(info, ext);
  info->Flags |= kInfoFileSize | kInfoIsIntact;
}

bool ListingText::Append(const void* name, size_t length, const char* separator) {
  const size_t sep = std::strlen(separator);
  if (!m_buf || length + sep >= size_t(m_cap) - m_len || m_cap == 0) return false;
  std::memcpy(m_buf + m_len, name, length);
  std::memcpy(m_buf + m_len + length, separator, sep);
  m_len += uint32_t(length + sep);
  m_buf[m_len] = 0;
  return true;
}

// ---- Identifiers, signatures and constant answers ------------------------------: identifiers, signatures, constant answers ----------------

#define TOVREL_SIGN(Name, ...)                                          \
  bool Name::GetFileSign(SUPERREC_SIMPLETYPE* sign) {                   \
    static constexpr uint8_t kSign[] = {__VA_ARGS__};                   \
    return WriteSign(sign, kSign, int32_t(sizeof kSign));               \
  }
#define TOVREL_FORMAT(Name, id) \
  void Name::GetSupportFormat(char* out) { WriteFormat(out, id); }

TOVREL_SIGN(CFileCabSupport, 0x4D, 0x53, 0x43, 0x46)
TOVREL_FORMAT(CFileCabSupport, "FILE_TYPE_CAB")

TOVREL_SIGN(CFileISOSupport, 0x01, 0x43, 0x44, 0x30, 0x30, 0x31)
TOVREL_FORMAT(CFileISOSupport, "FILE_TYPE_ISO")

TOVREL_SIGN(CFileRarSupport, 0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00)
TOVREL_FORMAT(CFileRarSupport, "FILE_TYPE_RAR")

TOVREL_SIGN(CFileZipSupport, 0x50, 0x4B, 0x03, 0x04)
TOVREL_FORMAT(CFileZipSupport, "FILE_TYPE_ZIP")

TOVREL_SIGN(CFileGZipSupport, 0x1F, 0x8B, 0x08)
TOVREL_FORMAT(CFileGZipSupport, "FILE_TYPE_GZIP")

TOVREL_SIGN(CFile7zSupport, 0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C)
TOVREL_FORMAT(CFile7zSupport, "FILE_TYPE_7Z")

TOVREL_FORMAT(CFileMovSupport, "FILE_TYPE_MOV")

TOVREL_FORMAT(CFileGifSupport, "FILE_TYPE_GIF")

TOVREL_FORMAT(CFileSwfSupport, "FILE_TYPE_SWF6")

TOVREL_FORMAT(CFileCameraSupport, "FILE_TYPE_CAMERA")

TOVREL_SIGN(CFileSqlSupport, 0x53, 0x51, 0x4C, 0x69, 0x74, 0x65, 0x20, 0x66, 0x6F, 0x72, 0x6D, 0x61, 0x74)
TOVREL_FORMAT(CFileSqlSupport, "FILE_TYPE_SQLite")

TOVREL_FORMAT(CFileOutlookSupport, "FILE_TYPE_OUTLOOK")

TOVREL_SIGN(CFilePDFSupport, 0x25, 0x50, 0x44, 0x46)
TOVREL_FORMAT(CFilePDFSupport, "FILE_TYPE_PDF")

TOVREL_SIGN(CFileExeSupport, 0x4D, 0x5A)
TOVREL_FORMAT(CFileExeSupport, "FILE_TYPE_PE")

TOVREL_SIGN(CFileOfficeSupport, 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1)
TOVREL_FORMAT(CFileOfficeSupport, "FILE_TYPE_OFFICE")

TOVREL_FORMAT(CFileTextSupport, "FILE_TYPE_TEXT")

TOVREL_SIGN(CFilePngSupport, 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A)
TOVREL_FORMAT(CFilePngSupport, "FILE_TYPE_PNG")
TOVREL_SIGN(CFileJpgSupport, 0xFF, 0xD8, 0xFF)
TOVREL_FORMAT(CFileJpgSupport, "FILE_TYPE_JPG")
TOVREL_SIGN(CFileAmrSupport, 0x23, 0x21, 0x41, 0x4D, 0x52, 0x0A)
TOVREL_FORMAT(CFileAmrSupport, "FILE_TYPE_AMR")
TOVREL_SIGN(CFileCADSupport, 0x41, 0x43, 0x31, 0x30)
TOVREL_FORMAT(CFileCADSupport, "FILE_TYPE_CAD")
TOVREL_SIGN(CFileBmpSupport, 0x42, 0x4D)
TOVREL_FORMAT(CFileBmpSupport, "FILE_TYPE_BMP")
TOVREL_SIGN(CFileMP3Support, 0x49, 0x44, 0x33)
TOVREL_FORMAT(CFileMP3Support, "FILE_TYPE_MP3")
TOVREL_SIGN(CFilePsdSupport, 0x38, 0x42, 0x50, 0x53)
TOVREL_FORMAT(CFilePsdSupport, "FILE_TYPE_PSD")
TOVREL_SIGN(CFileICOSupport, 0x00, 0x00, 0x01, 0x00)
TOVREL_FORMAT(CFileICOSupport, "FILE_TYPE_ICON")
TOVREL_SIGN(CFileRiffSupport, 0x52, 0x49, 0x46, 0x46)
TOVREL_FORMAT(CFileRiffSupport, "FILE_TYPE_RIFF")
TOVREL_SIGN(CFileOGGSupport, 0x4F, 0x67, 0x67, 0x53, 0x00)
TOVREL_FORMAT(CFileOGGSupport, "FILE_TYPE_OGG")

std::vector<CFileSupportPtr> MakeFormatClasses() {
  std::vector<CFileSupportPtr> v;
  v.reserve(27);
  v.push_back(std::make_unique<CFileCabSupport>());
  v.push_back(std::make_unique<CFilePngSupport>());
  v.push_back(std::make_unique<CFileISOSupport>());
  v.push_back(std::make_unique<CFileJpgSupport>());
  v.push_back(std::make_unique<CFileAmrSupport>());
  v.push_back(std::make_unique<CFileCADSupport>());
  v.push_back(std::make_unique<CFileRarSupport>());
  v.push_back(std::make_unique<CFileZipSupport>());
  v.push_back(std::make_unique<CFileBmpSupport>());
  v.push_back(std::make_unique<CFileGZipSupport>());
  v.push_back(std::make_unique<CFile7zSupport>());
  v.push_back(std::make_unique<CFileMP3Support>());
  v.push_back(std::make_unique<CFileMovSupport>());
  v.push_back(std::make_unique<CFilePsdSupport>());
  v.push_back(std::make_unique<CFileGifSupport>());
  v.push_back(std::make_unique<CFileSwfSupport>());
  v.push_back(std::make_unique<CFileCameraSupport>());
  v.push_back(std::make_unique<CFileICOSupport>());
  v.push_back(std::make_unique<CFileSqlSupport>());
  v.push_back(std::make_unique<CFileRiffSupport>());
  v.push_back(std::make_unique<CFileOGGSupport>());
  v.push_back(std::make_unique<CFileOutlookSupport>());
  v.push_back(std::make_unique<CFilePDFSupport>());
  v.push_back(std::make_unique<CFileExeSupport>());
  v.push_back(std::make_unique<CFileOfficeSupport>());
  v.push_back(std::make_unique<CFileTextSupport>());
  v.push_back(std::make_unique<CFileOtherSupport>());
  return v;
}

}  // namespace tovrel
