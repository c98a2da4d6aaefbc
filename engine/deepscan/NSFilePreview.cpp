/*
 * Turns a recoverable file into something to show: picture bytes or text, passed to a handler. For
 * deleted files the volume kind picks the reader that fetches the contents, for carved files a
 * disk reader is opened, and both paths then meet in GetPreviewData, which chooses a format class
 * by extension. A second set of methods works straight from a disk reader and skips loading the
 * whole file. Format classes hand out buffers that are copied or decoded and then freed here, and
 * their text passes through DecodeText, so it leaves as UTF-8.
 */
#include "engine/deepscan/NSFilePreview.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/deepscan/CFileSupport.h"
#include "engine/disk/CDiskMappingPointer.h"
#include "engine/disk/EngineLog.h"
#include "engine/volumes/NSFileRecovery.h"
#include "engine/exfat/NSRecoverFileExFAT.h"
#include "engine/fat/NSRecoverFileFAT.h"
#include "engine/ntfs/NSRecoverFileNTFS.h"

namespace tovrel {
namespace {

// Compares exactly, so callers pass the extension in lower case with its dot, as the lists hold
// it.
bool Contains(const std::vector<std::string>& list, const std::string& ext) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

// The casts to unsigned char are needed because tolower is undefined for negative values, which
// plain char can give for bytes from 0x80 up.
bool SameIgnoringCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A buffer a format class handed out; released on every path.
struct ClassBuffer {
  // Stays null when the class hands out nothing, and freeing null does nothing.
  unsigned char* data = nullptr;
  uint32_t length = 0;
  // The buffer must come from malloc or its relatives. The struct must not be copied, or both
  // copies would free the same buffer.
  ~ClassBuffer() { std::free(data); }
};

// Sizes of the listing buffers the classes hand out (the listing classes leave a
// preset length of 0 as it is).
constexpr uint32_t kListingBytes = 4096;
constexpr uint32_t kZipListingBytes = 512;

// The class's listing: its buffer up to the first zero byte, never beyond the buffer.
std::optional<std::string> ListingOf(CFileSupport& format, std::span<const uint8_t> bytes, uint32_t capacity) {
  if (bytes.empty()) return std::nullopt;
  ClassBuffer out;
  // The const_cast is there because the class interface takes a non-const pointer.
  if (!format.GetPreviewData(const_cast<uint8_t*>(bytes.data()), int64_t(bytes.size()), &out.data, &out.length) ||
      !out.data)
    return std::nullopt;
  // The scan is bounded by the known buffer size because the class may leave the length at 0.
  // Capacity must not exceed what the class really allocates, or a listing without a terminator
  // would be read past its end.
  const size_t n = strnlen(reinterpret_cast<const char*>(out.data), capacity);
  return NSFilePreview::DecodeText({out.data, n}, false);
}

std::optional<NSFilePreview::Bytes> ImageOf(CFileSupport& format, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  ClassBuffer out;
  if (!format.GetPreviewData(const_cast<uint8_t*>(bytes.data()), int64_t(bytes.size()), &out.data, &out.length) ||
      !out.data)
    return std::nullopt;
  // Here the class's length is taken as it stands, unlike for listings, since picture data may
  // contain zero bytes. The bytes are copied before out frees them.
  return NSFilePreview::Bytes(out.data, out.data + out.length);
}

// The class's thumbnail listing of the file at the reader: its buffer up to the first
// zero byte, within the length the class gives (else `capacity`, the size it allocates).
std::optional<std::string> ThumbnailListingOf(CFileSupport& format, CDiskMappingPointer& reader, uint64_t length,
                                              uint32_t capacity) {
  // The upper limit keeps the conversion to int64_t below from turning negative.
  if (length == 0 || length > uint64_t(INT64_MAX)) return std::nullopt;
  ClassBuffer out;
  if (!format.GetThumbnailData(reader, int64_t(length), &out.data, &out.length) || !out.data) return std::nullopt;
  // With a capacity of 4096, a length of 300 gives 300, a length of 0 gives 4096 and a length of
  // 10000 is cut to 4096.
  const uint32_t within = out.length != 0 ? std::min(out.length, capacity) : capacity;
  const size_t n = strnlen(reinterpret_cast<const char*>(out.data), within);
  return NSFilePreview::DecodeText({out.data, n}, false);
}

// Clearing the whole field first and copying at most its size less one leaves a terminator in
// place and nothing of an earlier, longer hint.
void SetExtHint(CFileSupport& format, const char* ext) {
  std::memset(format.ExtHint, 0, sizeof format.ExtHint);
  std::memcpy(format.ExtHint, ext, std::min(std::strlen(ext), sizeof format.ExtHint - 1));
}

// Whether `bytes` hold a Windows bitmap whose header agrees with their length.
bool IsBitmap(std::span<const uint8_t> bytes) {
  if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M') return false;
  // The fields are little-endian. Each byte is widened to uint32_t before the shift, since
  // shifting a promoted int by 24 could reach its sign bit.
  const uint32_t fileSize = uint32_t(bytes[2]) | uint32_t(bytes[3]) << 8 | uint32_t(bytes[4]) << 16 | uint32_t(bytes[5]) << 24;
  const uint32_t dataAt = uint32_t(bytes[10]) | uint32_t(bytes[11]) << 8 | uint32_t(bytes[12]) << 16 | uint32_t(bytes[13]) << 24;
  // Bytes after the declared size are accepted, a declared size beyond the buffer is not, and the
  // pixel data must start inside the file.
  return fileSize <= bytes.size() && dataAt < fileSize;
}

// Length of the UTF-8 character that starts with `lead`; 0 when no character starts so.
size_t Utf8Length(uint8_t lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could start only overlong forms. Values from F5 up would
  // exceed U+10FFFF, and 80 to BF are continuation bytes, so all of these end at 0.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether bytes[at, at + n) is one well-formed character (no overlong form, no surrogate).
bool Utf8Character(std::span<const uint8_t> bytes, size_t at, size_t n) {
  // The caller must have checked that at + n lies within bytes; nothing here tests it.
  const uint8_t lead = bytes[at];
  for (size_t k = 1; k < n; ++k)
    if ((bytes[at + k] & 0xC0) != 0x80) return false;
  if (n >= 2) {
    // Four lead bytes narrow the range of the second byte: after E0 or F0 a low value would be an
    // overlong form, after ED a high one a surrogate, and after F4 a high one a code point above
    // U+10FFFF.
    const uint8_t second = bytes[at + 1];
    if (lead == 0xE0 && second < 0xA0) return false;
    if (lead == 0xED && second > 0x9F) return false;
    if (lead == 0xF0 && second < 0x90) return false;
    if (lead == 0xF4 && second > 0x8F) return false;
  }
  return true;
}

// The length of `bytes` as UTF-8, less a last character cut short when `mayBeCut`;
// nullopt when they are not UTF-8.
std::optional<size_t> Utf8Prefix(std::span<const uint8_t> bytes, bool mayBeCut) {
  // For the bytes 61 E4 BD the result is 1 when the end may be cut, since E4 needs three bytes and
  // has two; otherwise it is nullopt. An empty span gives 0, which is a success.
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t n = Utf8Length(bytes[at]);
    if (n == 0) return std::nullopt;
    if (at + n > bytes.size()) {
      if (!mayBeCut) return std::nullopt;
      // A character cut short by a buffer's end: its start must still be well formed.
      for (size_t k = at + 1; k < bytes.size(); ++k)
        if ((bytes[k] & 0xC0) != 0x80) return std::nullopt;
      return at;
    }
    if (!Utf8Character(bytes, at, n)) return std::nullopt;
    at += n;
  }
  // Reached only when every character was complete, so this equals the span's size.
  return at;
}

// The bytes in hexadecimal, four to a group, as "<0a1b2c3d 4e>"; long buffers are cut.
std::string HexDescription(std::span<const uint8_t> bytes) {
  // The cap bounds the text: 4096 bytes make 8192 digits, 1023 spaces, the brackets and the " ..."
  // mark, 9221 characters in all.
  constexpr size_t kMostBytes = 4096;
  static const char digits[] = "0123456789abcdef";
  std::string out = "<";
  const size_t n = std::min(bytes.size(), kMostBytes);
  for (size_t i = 0; i < n; ++i) {
    if (i && i % 4 == 0) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  if (n < bytes.size()) out += " ...";
  out += '>';
  return out;
}

}  // namespace

// ---- Extension lists ------------------------------------------------------------

NSFilePreviewFormat::NSFilePreviewFormat()
    : PreviewFile_Image{".bmp", ".jpg", ".jpeg", ".png", ".pdf", ".icns", ".psd", ".tga", ".ai", ".dwg", ".heic",
                        ".ico", ".gif", ".nef", ".pic", ".tif", ".cr2", ".tiff", ".eps", ".ppm", ".pgm", ".webp"},
      PreviewFile_Text{".url", ".h",    ".cpp",  ".c",   ".xib",   ".m",   ".mm",  ".ini",   ".xml", ".txt", ".htm",
                       ".html", ".php", ".css",  ".java", ".hpp",  ".sh",  ".map", ".swift", ".plist", ".log", ".json",
                       ".js",  ".chm",  ".hxx",  ".csh", ".md",    ".inl", ".patch", ".cxx", ".py",  ".rtf"},
      PreviewFile_Packge{".cab", ".rar", ".zip", ".jar", ".sketch"},
      PreviewFile_Video{".mp4", ".3gp", ".m4v", ".mov", ".mpeg", ".m2t", ".flv"},
      PreviewFile_Audio{".wma", ".wav", ".s48", ".ram", ".ra",  ".ogg", ".mpa", ".mp3", ".mmf", ".mid", ".m4r",  ".m4p",
                        ".m4a", ".cda", ".au",  ".ape", ".amr", ".aiff", ".aif", ".afc", ".aac", ".3gpp", ".caf", ".flac"} {}

NSFilePreviewFormat& NSFilePreviewFormat::shareInstance() {
  // Built on first use, with thread-safe initialisation, and kept until the program exits.
  static NSFilePreviewFormat instance;
  return instance;
}

bool NSFilePreviewFormat::isPreviewImage(const std::string& ext) const { return Contains(PreviewFile_Image, ext); }
bool NSFilePreviewFormat::isPreviewText(const std::string& ext) const { return Contains(PreviewFile_Text, ext); }
bool NSFilePreviewFormat::isPreviewPackge(const std::string& ext) const { return Contains(PreviewFile_Packge, ext); }
bool NSFilePreviewFormat::isPreviewVideo(const std::string& ext) const { return Contains(PreviewFile_Video, ext); }
bool NSFilePreviewFormat::isPreviewAudio(const std::string& ext) const { return Contains(PreviewFile_Audio, ext); }

// Of the audio types .mp3 alone counts here, matching GetMp3PreviewData, which takes a picture out
// of such a file.
bool NSFilePreviewFormat::isThumbnailPreview(const std::string& ext) const {
  return isPreviewImage(ext) || isPreviewText(ext) || isPreviewPackge(ext) || ext == ".mp3";
}

// The .ogg extension is also in the audio list, so this test and isPreviewAudio both hold for it;
// a caller that uses both must decide which goes first.
bool NSFilePreviewFormat::isNoPreView(const std::string& ext) const {
  return ext == ".exe" || ext == ".db" || ext == ".swf" || ext == ".ogg" || ext == ".mkv";
}

// ---- Provider ---------------------------------------------------------------------

NSFilePreview::NSFilePreview()
    : RecoverFileFAT16(std::make_unique<NSRecoverFileFAT16>()),
      RecoverFileFAT32(std::make_unique<NSRecoverFileFAT32>()),
      RecoverFileExFAT(std::make_unique<NSRecoverFileExFAT>()),
      RecoverFileNTFS(std::make_unique<NSRecoverFileNTFS>()) {}

// Defined here rather than inline because unique_ptr needs the complete reader types to destroy
// them, and the includes above supply those.
NSFilePreview::~NSFilePreview() = default;

// Cuts at the last dot and lowers the case: "a.tar.GZ" gives ".gz". A name without a dot comes
// back whole, so "README" gives "readme", which matches no list since their entries start with a
// dot.
std::string NSFilePreview::Suffix(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  std::string ext = dot == std::string::npos ? fileName : fileName.substr(dot);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

void NSFilePreview::GetDeleteFilePreview(const NSDeletedFileModelPtr& record, const std::string& BSDName,
                                         const std::string& RootDir, const std::string& Kind,
                                         const std::string& VolumeType, uint64_t ScanMode,
                                         const Handler& handler) const {
  // The handler is called once on each path through this method and before it returns; two empty
  // values mean there is nothing to show.
  if (!record) return handler(std::nullopt, std::nullopt);
  auto data = GetDeleteFileData(record, BSDName, RootDir, Kind, VolumeType, ScanMode);
  if (!data) return handler(std::nullopt, std::nullopt);
  GetPreviewData(*data, Suffix(record->FileName()), handler);
}

void NSFilePreview::GetDeepFilePreview(const NSDeepScanFileModelPtr& record, const Handler& handler) const {
  if (!record) return handler(std::nullopt, std::nullopt);
  auto data = GetDeepFileData(record);
  if (!data) return handler(std::nullopt, std::nullopt);
  // Extname comes without a dot, so one is put in front to match the lists. Unlike Suffix, this
  // does not lower the case, and the list lookups need lower case.
  GetPreviewData(*data, "." + record->Extname(), handler);
}

std::optional<NSFilePreview::Bytes> NSFilePreview::GetDeleteFileData(const NSDeletedFileModelPtr& record,
                                                                     const std::string& BSDName,
                                                                     const std::string& RootDir,
                                                                     const std::string& Kind,
                                                                     const std::string& VolumeType,
                                                                     uint64_t ScanMode) const {
  if (!record) return std::nullopt;
  const uint64_t size = record->FileSize();
  // The limit is tested before any reading because the whole file is held in memory. A file of
  // exactly kMaxPreviewBytes still passes.
  if (size > kMaxPreviewBytes) {
    EngineLog("preview: %s is larger than %llu bytes\n", record->FileName().c_str(),
                 (unsigned long long)kMaxPreviewBytes);
    return std::nullopt;
  }
  // The readers take a size of 0 as "the whole file": an empty file is read as nothing.
  if (size == 0) return Bytes();
  // Kind and VolumeType are compared exactly. Within "msdos" a volume type other than the FAT32
  // text goes to the FAT16 reader, and an unknown Kind gives nullopt.
  if (Kind == "exfat") return RecoverFileExFAT->GetData(record, BSDName, RootDir, ScanMode, size);
  if (Kind == "msdos") {
    if (VolumeType == "MS-DOS (FAT32)") return RecoverFileFAT32->GetData(record, BSDName, RootDir, ScanMode, size);
    return RecoverFileFAT16->GetData(record, BSDName, RootDir, ScanMode, size);
  }
  if (Kind == "ntfs") return RecoverFileNTFS->GetData(record, BSDName, RootDir, size);
  return std::nullopt;
}

std::optional<NSFilePreview::Bytes> NSFilePreview::GetDeepFileData(const NSDeepScanFileModelPtr& record) const {
  if (!record) return std::nullopt;
  // Tested before the reader is opened, so an oversized file costs no disk access.
  if (record->FileSize() > kMaxPreviewBytes) {
    EngineLog("preview: carved file at %llu is larger than %llu bytes\n",
                 (unsigned long long)(record->Base() + record->Offset()), (unsigned long long)kMaxPreviewBytes);
    return std::nullopt;
  }
  auto reader = OpenDeepFileReader(*record);
  if (!reader) {
    EngineLog("【日志】深度扫描文件，磁盘打开失败[VolumeName:%s]\n", record->VolumeName().c_str());
    return std::nullopt;
  }
  return GetFileData(*reader, record->FileSize());
}

std::optional<NSFilePreview::Bytes> NSFilePreview::GetFileData(CDiskMappingPointer& reader, uint64_t size) {
  if (size > kMaxPreviewBytes) return std::nullopt;
  Bytes data;
  // The size check above bounds this allocation; reserving once avoids repeated growth while
  // pieces are appended.
  data.reserve(size_t(size));
  const ReaderCopy copied = CopyReaderBytes(reader, size, [&data](const uint8_t* bytes, uint64_t length, uint64_t) {
    data.insert(data.end(), bytes, bytes + length);
    return true;
  });
  // A copy that did not finish is dropped whole, so callers never get a shortened file.
  if (copied != ReaderCopy::Done) return std::nullopt;
  return data;
}

// The handler's first argument carries picture bytes, its second text, and at most one is filled.
// The order of tests matters: .dwg is also in the image list and .rtf in the text list, so their
// own conversions must come before those general tests. For instance, .png reaches the image test
// and its bytes go out unchanged, while .rtf is turned into plain text first.
void NSFilePreview::GetPreviewData(std::span<const uint8_t> bytes, const std::string& e,
                                   const Handler& handler) const {
  if (SameIgnoringCase(e, ".nef")) return handler(Bytes(bytes.begin(), bytes.end()), std::nullopt);
  if (SameIgnoringCase(e, ".dwg")) return handler(GetCADPreviewData(bytes), std::nullopt);
  if (SameIgnoringCase(e, ".mp3")) return handler(GetMp3PreviewData(bytes), std::nullopt);
  if (FilePreviewFormat.isPreviewImage(e)) return handler(Bytes(bytes.begin(), bytes.end()), std::nullopt);
  if (SameIgnoringCase(e, ".cab")) return handler(std::nullopt, GetCabPreviewData(bytes));
  if (SameIgnoringCase(e, ".rar")) return handler(std::nullopt, GetRarPreviewData(bytes));
  if (SameIgnoringCase(e, ".zip") || SameIgnoringCase(e, ".jar")) return handler(std::nullopt, GetZipPreviewData(bytes, e));
  // This extension is in none of the lists, so this test is its one way to a listing.
  if (SameIgnoringCase(e, ".iso")) return handler(std::nullopt, GetISOPreviewData(bytes));
  if (SameIgnoringCase(e, ".rtf")) return handler(std::nullopt, GetRTFPreview(bytes));
  if (FilePreviewFormat.isPreviewText(e)) return handler(std::nullopt, GetTextPrviewImage(bytes));
  // Extensions without a preview still get their one call, with both values empty.
  handler(std::nullopt, std::nullopt);
}

// Each call uses a new format object, so no state passes from one file to the next.
std::optional<NSFilePreview::Bytes> NSFilePreview::GetCADPreviewData(std::span<const uint8_t> bytes) {
  CFileCADSupport format;
  return ImageOf(format, bytes);
}

std::optional<NSFilePreview::Bytes> NSFilePreview::GetMp3PreviewData(std::span<const uint8_t> bytes) {
  CFileMP3Support format;
  return ImageOf(format, bytes);
}

std::optional<std::string> NSFilePreview::GetCabPreviewData(std::span<const uint8_t> bytes) {
  CFileCabSupport format;
  return ListingOf(format, bytes, kListingBytes);
}

std::optional<std::string> NSFilePreview::GetRarPreviewData(std::span<const uint8_t> bytes) {
  CFileRarSupport format;
  return ListingOf(format, bytes, kListingBytes);
}

std::optional<std::string> NSFilePreview::GetZipPreviewData(std::span<const uint8_t> bytes, const std::string& ext) {
  CFileZipSupport format;
  std::memset(format.ExtHint, 0, sizeof format.ExtHint);
  // The extension is handed on as given, so the class can tell .jar from .zip. At most the field's
  // size less one is copied, which keeps the terminator.
  std::memcpy(format.ExtHint, ext.data(), std::min<size_t>(ext.size(), sizeof format.ExtHint - 1));
  return ListingOf(format, bytes, kZipListingBytes);
}

std::optional<std::string> NSFilePreview::GetISOPreviewData(std::span<const uint8_t> bytes) {
  CFileISOSupport format;
  return ListingOf(format, bytes, kListingBytes);
}

std::optional<NSFilePreview::Bytes> NSFilePreview::GetCADPreviewDeepData(CDiskMappingPointer& reader,
                                                                         uint64_t length) {
  if (length == 0 || length > uint64_t(INT64_MAX)) return std::nullopt;
  CFileCADSupport format;
  ClassBuffer out;
  if (!format.GetThumbnailData(reader, int64_t(length), &out.data, &out.length) || !out.data) return std::nullopt;
  const std::span<const uint8_t> bitmap(out.data, out.length);
  // The class's output is passed on only if its header agrees with its length; otherwise the
  // caller gets nullopt instead of a picture that cannot be drawn.
  if (!IsBitmap(bitmap)) return std::nullopt;
  return Bytes(bitmap.begin(), bitmap.end());
}

std::optional<std::string> NSFilePreview::GetRarPreviewDeepData(CDiskMappingPointer& reader, uint64_t length) {
  CFileRarSupport format;
  return ThumbnailListingOf(format, reader, length, kListingBytes);
}

std::optional<std::string> NSFilePreview::GetZipPreviewDeepData(CDiskMappingPointer& reader, uint64_t length) {
  CFileZipSupport format;
  // The hint must be set before the thumbnail call, as it is the class's means of telling a plain
  // archive from a .sketch file.
  SetExtHint(format, ".zip");
  return ThumbnailListingOf(format, reader, length, kZipListingBytes);
}

std::optional<std::string> NSFilePreview::GetISOPreviewDeepData(CDiskMappingPointer& reader, uint64_t length) {
  // Half the bound used for the in-memory listing; it applies when the class gives no length and
  // caps any longer one.
  constexpr uint32_t kIsoListingBytes = 2048;
  CFileISOSupport format;
  return ThumbnailListingOf(format, reader, length, kIsoListingBytes);
}

std::optional<std::string> NSFilePreview::GetSketchPreviewData(CDiskMappingPointer& reader, uint64_t length) {
  CFileZipSupport format;
  SetExtHint(format, ".sketch");
  return ThumbnailListingOf(format, reader, length, kZipListingBytes);
}

std::optional<std::string> NSFilePreview::GetRTFPreview(std::span<const uint8_t> bytes) {
  constexpr uint32_t kCapacity = 4096;
  // Zero-filled, so a text shorter than the buffer is followed by a zero byte that ends the scan
  // below.
  std::vector<unsigned char> buffer(kCapacity, 0);
  std::memcpy(buffer.data(), "rtf", 3);  // asks the text class for an RTF document's plain text
  // The class gets our own buffer here, with the request in its first three bytes, so ClassBuffer
  // is not used and nothing is freed by hand. The text is read back from buffer and not through
  // out, so the class has to write in place.
  unsigned char* out = buffer.data();
  uint32_t capacity = kCapacity;
  CFileTextSupport format;
  if (!format.GetPreviewData(const_cast<uint8_t*>(bytes.data()), int64_t(bytes.size()), &out, &capacity))
    return std::nullopt;
  // The text may fill the buffer without a terminator, its last character cut short.
  const size_t n = strnlen(reinterpret_cast<const char*>(buffer.data()), kCapacity);
  // Only a completely filled buffer may have a cut last character. With 4095 bytes or fewer a
  // broken ending is treated as text that is not UTF-8.
  return DecodeText({buffer.data(), n}, n == kCapacity);
}

std::optional<std::string> NSFilePreview::GetTextPrviewImage(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto zero = std::find(bytes.begin(), bytes.end(), uint8_t(0));
  const size_t n = size_t(zero - bytes.begin());
  // Text ends at the first zero byte, and what follows it is not shown.
  if (n > 0) return DecodeText(bytes.first(n), false);
  // Begins with a zero byte (UTF-16, for one): all of it as UTF-8, else its bytes in hex.
  if (auto valid = Utf8Prefix(bytes, false))
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return HexDescription(bytes);
}

// Never fails. Bytes that are not UTF-8 are all read as Latin-1, one character per byte, so a
// single bad byte changes how the whole buffer is decoded. An empty span gives an empty string.
std::string NSFilePreview::DecodeText(std::span<const uint8_t> bytes, bool mayBeCut) {
  if (auto valid = Utf8Prefix(bytes, mayBeCut)) return std::string(reinterpret_cast<const char*>(bytes.data()), *valid);
  std::string out;
  // Twice the input is the largest result, reached when every byte is 0x80 or above.
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    if (b < 0x80) {
      out += char(b);
    } else {
      // Splits the code point into its top two and lower six bits: E9 becomes C3 A9.
      out += char(0xC0 | (b >> 6));
      out += char(0x80 | (b & 0x3F));
    }
  }
  return out;
}

}  // namespace tovrel
