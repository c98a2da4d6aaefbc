#pragma once
// Previews of found files: a file's bytes, read straight from the device (a deleted
// file through its file system's reader, a carved file through the raw reader), and
// from them either image data for the platform to decode or a short text.
//
// Every preview operation answers through its handler before it returns, on the
// caller's thread, with at most one of the two values set. A provider keeps no state
// that changes after construction, so one provider may serve several threads at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/disk/NSDeepScanFileModel.h"
#include "engine/disk/NSDeletedFileModel.h"

namespace tovrel {

class CDiskMappingPointer;
class NSRecoverFileFAT16;
class NSRecoverFileFAT32;
class NSRecoverFileExFAT;
class NSRecoverFileNTFS;

// The extensions (with their dot) the interface previews, one list per kind.
class NSFilePreviewFormat {
 public:
  NSFilePreviewFormat();
  static NSFilePreviewFormat& shareInstance();

  // Exact, case-sensitive (callers pass lower-case extensions).
  bool isPreviewImage(const std::string& ext) const;
  bool isPreviewText(const std::string& ext) const;
  bool isPreviewPackge(const std::string& ext) const;
  bool isPreviewVideo(const std::string& ext) const;
  bool isPreviewAudio(const std::string& ext) const;
  // Image, text or archive extensions, and ".mp3".
  bool isThumbnailPreview(const std::string& ext) const;
  bool isNoPreView(const std::string& ext) const;

  std::vector<std::string> PreviewFile_Image;
  std::vector<std::string> PreviewFile_Text;
  std::vector<std::string> PreviewFile_Packge;
  std::vector<std::string> PreviewFile_Video;
  std::vector<std::string> PreviewFile_Audio;
};

class NSFilePreview {
 public:
  // A preview reads at most this many bytes of a file; a larger file gets none.
  static constexpr uint64_t kMaxPreviewBytes = 100000000;

  using Bytes = std::vector<uint8_t>;
  // (image data, text): at most one is set.
  using Handler = std::function<void(std::optional<Bytes> imageData, std::optional<std::string> text)>;

  NSFilePreview();
  ~NSFilePreview();
  NSFilePreview(const NSFilePreview&) = delete;
  NSFilePreview& operator=(const NSFilePreview&) = delete;

  void GetDeleteFilePreview(const NSDeletedFileModelPtr& record, const std::string& BSDName,
                            const std::string& RootDir, const std::string& Kind, const std::string& VolumeType,
                            uint64_t ScanMode, const Handler& handler) const;
  void GetDeepFilePreview(const NSDeepScanFileModelPtr& record, const Handler& handler) const;

  // The file's bytes (at most its recorded size), or nullopt: no record, a volume kind
  // without a reader, an unreadable source, or a file above kMaxPreviewBytes.
  std::optional<Bytes> GetDeleteFileData(const NSDeletedFileModelPtr& record, const std::string& BSDName,
                                         const std::string& RootDir, const std::string& Kind,
                                         const std::string& VolumeType, uint64_t ScanMode) const;
  std::optional<Bytes> GetDeepFileData(const NSDeepScanFileModelPtr& record) const;
  // `size` bytes from the reader's position, window by window; nullopt when they do not
  // all lie on the device or a read fails.
  static std::optional<Bytes> GetFileData(CDiskMappingPointer& reader, uint64_t size);

  // The per-extension dispatch of a file's bytes.
  void GetPreviewData(std::span<const uint8_t> bytes, const std::string& ext, const Handler& handler) const;

  // The lower-cased extension of a file name, with its dot (the whole name without one).
  static std::string Suffix(const std::string& fileName);

  // Per-format workers: image data or text, or nullopt.
  static std::optional<Bytes> GetCADPreviewData(std::span<const uint8_t> bytes);
  static std::optional<Bytes> GetMp3PreviewData(std::span<const uint8_t> bytes);
  static std::optional<std::string> GetCabPreviewData(std::span<const uint8_t> bytes);
  static std::optional<std::string> GetRarPreviewData(std::span<const uint8_t> bytes);
  static std::optional<std::string> GetZipPreviewData(std::span<const uint8_t> bytes, const std::string& ext);
  static std::optional<std::string> GetISOPreviewData(std::span<const uint8_t> bytes);
  static std::optional<std::string> GetRTFPreview(std::span<const uint8_t> bytes);
  static std::optional<std::string> GetTextPrviewImage(std::span<const uint8_t> bytes);

  // Reader-based variants: `reader` stands on the file's first byte and `length` is the
  // file's size; nothing for a length of 0. They read through the format class's
  // thumbnail listing instead of the whole file in memory. The CAD class keeps no
  // thumbnail, so its variant answers a bitmap only where one is given.
  static std::optional<Bytes> GetCADPreviewDeepData(CDiskMappingPointer& reader, uint64_t length);
  static std::optional<std::string> GetRarPreviewDeepData(CDiskMappingPointer& reader, uint64_t length);
  static std::optional<std::string> GetZipPreviewDeepData(CDiskMappingPointer& reader, uint64_t length);
  static std::optional<std::string> GetISOPreviewDeepData(CDiskMappingPointer& reader, uint64_t length);
  // A Sketch document is a ZIP archive: its listing through the ZIP class.
  static std::optional<std::string> GetSketchPreviewData(CDiskMappingPointer& reader, uint64_t length);

  // Text of bytes meant as one string: UTF-8 when they are, else one character per byte
  // (Latin-1). `mayBeCut`: the bytes filled a buffer, so a last UTF-8 character may be
  // cut short; it is dropped.
  static std::string DecodeText(std::span<const uint8_t> bytes, bool mayBeCut);

  NSFilePreviewFormat FilePreviewFormat;

 private:
  std::unique_ptr<NSRecoverFileFAT16> RecoverFileFAT16;
  std::unique_ptr<NSRecoverFileFAT32> RecoverFileFAT32;
  std::unique_ptr<NSRecoverFileExFAT> RecoverFileExFAT;
  std::unique_ptr<NSRecoverFileNTFS> RecoverFileNTFS;
};

}  // namespace tovrel
