#pragma once
// TovrelFileThumbnailProtocol: the thumbnail service com.tovrel.data.Thumbnail.
//   DeleteScanFileThumbnai {Record: deleted-file record, BSDName, RootDir, Kind, VolumeType: text,
//                           ScanMode: unsigned}                  -> reply {Image: pixel frame} or {Text} or {}
//   DeepScanFileThumbnai   {Record: deep-scan record, FileName: text (not used)}  -> the same reply
//   DeleteScanFilePreview  {the arguments of DeleteScanFileThumbnai, Width, Height: unsigned,
//                           Content: bool}                       -> the same reply
//   DeepScanFilePreview    {Record: deep-scan record, Width, Height: unsigned, Content: bool}
//                                                                  -> the same reply
//   ExitXPC                                                        one-way; the service process ends
// A thumbnail is 150 × 150; a preview is the picture (a PDF's first page drawn at 1000
// pixels on its long side) fitted into Width × Height when larger, never enlarged. With
// Content the file's whole bytes are taken as a picture or a PDF whatever its extension
// (the Quick Look window, which tells a file by its content); without it the preview
// provider answers by extension. Images cross as pixel frames (PixelFrame.h), which the
// program takes without a decoder.
// An answer is read only within its bound: a thumbnail's 150 × 150 frame or a preview
// text; a preview's frame of the size asked for or a preview text, a text within a text's
// own bound whatever the size asked for; a thumbnail's picture within a thumbnail's frame.
// A service that sends more is ended unread. Texts are cut to kMaxPreviewTextBytes by the
// service, and by the program where it makes them itself.
// Records cross as keyed archives under their field names. The service is started with
// "--image PATH" for every image file the program lets it read; block devices need no naming.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/disk/NSDeepScanFileModel.h"
#include "engine/disk/NSDeletedFileModel.h"
#include "platform/ipc/Ipc.h"
#include "services/thumbnail/ThumbnailSize.h"

namespace tovrel {

inline constexpr const char* kThumbnailServiceName = "com.tovrel.data.Thumbnail";
inline constexpr const char* kThumbnailImageOption = "--image";

namespace thumbnail_key {
inline constexpr const char* kRecord = "Record";
inline constexpr const char* kBSDName = "BSDName";
inline constexpr const char* kRootDir = "RootDir";
inline constexpr const char* kKind = "Kind";
inline constexpr const char* kVolumeType = "VolumeType";
inline constexpr const char* kScanMode = "ScanMode";
inline constexpr const char* kFileName = "FileName";
inline constexpr const char* kImage = "Image";
inline constexpr const char* kWidth = "Width";
inline constexpr const char* kHeight = "Height";
inline constexpr const char* kContent = "Content";
inline constexpr const char* kText = "Text";
}  // namespace thumbnail_key

// What a preview shows of a document's text: its first MiB (a tile its first lines, the
// document window the whole of it). No more is sent or kept.
inline constexpr size_t kMaxPreviewTextBytes = size_t(1) << 20;
// The largest side a preview is drawn at: a frame of it stays within a message.
inline constexpr int kMaxPreviewSide = 8000;
// Room in an answer for its keys, their framing and the message's name.
inline constexpr uint32_t kAnswerOverhead = 4096;

// The most a text of an answer holds: a document's first MiB, with the room a text-only
// answer has beside it. A longer text ends the service on the text's header, unread,
// whatever the bound of the picture asked for.
inline constexpr uint32_t kAnswerTextBound = uint32_t(kMaxPreviewTextBytes) + kAnswerOverhead;

// The answer to a picture of at most width × height: its pixel frame (an 8-byte header
// and 4 bytes a pixel, PixelFrame.h), or a text (kAnswerTextBound).
constexpr uint32_t AnswerBound(uint64_t width, uint64_t height) {
  const uint64_t frame = 8 + 4 * std::max<uint64_t>(width, 1) * std::max<uint64_t>(height, 1);
  return uint32_t(std::max<uint64_t>(frame, kMaxPreviewTextBytes) + kAnswerOverhead);
}

// The largest thumbnail answer.
inline constexpr uint32_t kThumbnailAnswerBound = AnswerBound(kThumbnailSide, kThumbnailSide);
// The largest preview answer of any request.
inline constexpr uint32_t kPreviewAnswerBound = AnswerBound(kMaxPreviewSide, kMaxPreviewSide);
static_assert(kPreviewAnswerBound <= ipc::kMaxFrameSize);

// UTF-8 text cut to at most kMaxPreviewTextBytes, at the start of a character.
inline std::string PreviewTextOf(std::string text) {
  if (text.size() <= kMaxPreviewTextBytes) return text;
  size_t end = kMaxPreviewTextBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

inline ipc::Protocol ThumbnailProtocol() {
  using T = KeyedValue::Type;
  namespace k = thumbnail_key;
  const std::vector<ipc::ArgSpec> reply = {{k::kImage, T::Bytes, false}, {k::kText, T::Text, false, kAnswerTextBound}};
  const std::vector<ipc::ArgSpec> thumbnail = {{k::kImage, T::Bytes, false, kThumbnailFrameBytes},
                                               {k::kText, T::Text, false, kAnswerTextBound}};
  return ipc::Protocol("TovrelFileThumbnailProtocol",
                       {
                           {"DeleteScanFileThumbnai",
                            {{k::kRecord, T::Archive},
                             {k::kBSDName, T::Text},
                             {k::kRootDir, T::Text},
                             {k::kKind, T::Text},
                             {k::kVolumeType, T::Text},
                             {k::kScanMode, T::UInt64}},
                            true,
                            thumbnail,
                            false,
                            kThumbnailAnswerBound},
                           {"DeepScanFileThumbnai",
                            {{k::kRecord, T::Archive}, {k::kFileName, T::Text}},
                            true,
                            thumbnail,
                            false,
                            kThumbnailAnswerBound},
                           {"DeleteScanFilePreview",
                            {{k::kRecord, T::Archive},
                             {k::kBSDName, T::Text},
                             {k::kRootDir, T::Text},
                             {k::kKind, T::Text},
                             {k::kVolumeType, T::Text},
                             {k::kScanMode, T::UInt64},
                             {k::kWidth, T::UInt64},
                             {k::kHeight, T::UInt64},
                             {k::kContent, T::Bool}},
                            true,
                            reply,
                            false,
                            kPreviewAnswerBound},
                           {"DeepScanFilePreview",
                            {{k::kRecord, T::Archive}, {k::kWidth, T::UInt64}, {k::kHeight, T::UInt64}, {k::kContent, T::Bool}},
                            true,
                            reply,
                            false,
                            kPreviewAnswerBound},
                       });
}

// The arguments of the two requests.
inline KeyedArchive DeleteScanFileThumbnaiArgs(const NSDeletedFileModel& record, const std::string& BSDName,
                                               const std::string& RootDir, const std::string& Kind,
                                               const std::string& VolumeType, uint64_t ScanMode) {
  namespace k = thumbnail_key;
  NSDeletedFileModel copy(record);  // encoding fills the copy's nil fields
  KeyedArchive archived;
  copy.encodeWithCoder(archived);
  KeyedArchive args;
  args.encodeArchive(k::kRecord, std::move(archived));
  args.encodeObject(k::kBSDName, BSDName);
  args.encodeObject(k::kRootDir, RootDir);
  args.encodeObject(k::kKind, Kind);
  args.encodeObject(k::kVolumeType, VolumeType);
  args.encodeNumber(k::kScanMode, ScanMode);
  return args;
}

// The record alone: the arguments of DeepScanFilePreview before the request's.
inline KeyedArchive DeepScanFileRecordArgs(const NSDeepScanFileModel& record) {
  NSDeepScanFileModel copy(record);
  KeyedArchive archived;
  copy.encodeWithCoder(archived);
  KeyedArchive args;
  args.encodeArchive(thumbnail_key::kRecord, std::move(archived));
  return args;
}

inline KeyedArchive DeepScanFileThumbnaiArgs(const NSDeepScanFileModel& record, const std::string& FileName) {
  KeyedArchive args = DeepScanFileRecordArgs(record);
  args.encodeObject(thumbnail_key::kFileName, FileName);
  return args;
}

// The size and kind of a preview request.
struct PreviewRequest {
  uint64_t width = 0;
  uint64_t height = 0;
  // The whole file as a picture or a PDF, whatever its extension.
  bool content = false;
};

// The largest answer to a preview request: a frame of the size asked for (within
// kMaxPreviewSide), or a text.
inline uint32_t PreviewAnswerBound(const PreviewRequest& request) {
  return AnswerBound(std::min<uint64_t>(request.width, kMaxPreviewSide),
                     std::min<uint64_t>(request.height, kMaxPreviewSide));
}

inline void AddPreviewArgs(KeyedArchive& args, const PreviewRequest& request) {
  namespace k = thumbnail_key;
  args.encodeNumber(k::kWidth, request.width);
  args.encodeNumber(k::kHeight, request.height);
  args.encodeBool(k::kContent, request.content);
}

}  // namespace tovrel
