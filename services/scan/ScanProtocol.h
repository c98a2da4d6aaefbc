#pragma once
// TovrelDiskScanProtocol: the disk-scan service com.tovrel.data.Scan, one scan per
// connection. Starts and commands are one-way; the four poll messages are answered.
//   DeleteScan / FormatScan {BSDName, RootDir, Kind, VolumeType, ScanFileType: text, ScanNoDelete: bool}
//   DeepScan {BSDName, ScanFileType: text, ReadBlockSize, ScanBlockSize: int64,
//             StartPoint, OffsetPoint, EndPoint: uint64, ScanNoDelete: bool}
//     ScanFileType: engine format identifiers joined by "," (deep) or as given.
//   ScanStop, ScanPause, ResumeScan, GenerateThumbnail, CancelGenerateThumbnail {}
//   ScanProgress {}          -> {Current, Total: int64}
//   handlerScanDeepFile {}   -> {Text: {"FileList":[...]} or empty}
//   handlerScanDeleteFile {} -> {Text: the same}
//   handlerScanState {}      -> {End: bool, ErrInfo: text (absent when none)}
//   ExitXPC                     the service process ends
#include "platform/ipc/Ipc.h"

namespace tovrel::disk_scan {

inline constexpr const char* kServiceName = "com.tovrel.data.Scan";

inline constexpr const char* kDeleteScan = "DeleteScan";
inline constexpr const char* kFormatScan = "FormatScan";
inline constexpr const char* kDeepScan = "DeepScan";
inline constexpr const char* kScanStop = "ScanStop";
inline constexpr const char* kScanPause = "ScanPause";
inline constexpr const char* kResumeScan = "ResumeScan";
inline constexpr const char* kGenerateThumbnail = "GenerateThumbnail";
inline constexpr const char* kCancelGenerateThumbnail = "CancelGenerateThumbnail";
inline constexpr const char* kScanProgress = "ScanProgress";
inline constexpr const char* kScanDeepFile = "handlerScanDeepFile";
inline constexpr const char* kScanDeleteFile = "handlerScanDeleteFile";
inline constexpr const char* kScanState = "handlerScanState";

inline constexpr const char* kBSDName = "BSDName";
inline constexpr const char* kRootDir = "RootDir";
inline constexpr const char* kKind = "Kind";
inline constexpr const char* kVolumeType = "VolumeType";
inline constexpr const char* kScanFileType = "ScanFileType";
inline constexpr const char* kScanNoDelete = "ScanNoDelete";
inline constexpr const char* kReadBlockSize = "ReadBlockSize";
inline constexpr const char* kScanBlockSize = "ScanBlockSize";
inline constexpr const char* kStartPoint = "StartPoint";
inline constexpr const char* kOffsetPoint = "OffsetPoint";
inline constexpr const char* kEndPoint = "EndPoint";
inline constexpr const char* kCurrent = "Current";
inline constexpr const char* kTotal = "Total";
inline constexpr const char* kText = "Text";
inline constexpr const char* kEnd = "End";
inline constexpr const char* kErrInfo = "ErrInfo";

// The key of a record batch's array.
inline constexpr const char* kFileList = "FileList";

// The largest answers read: two numbers; the end and an error's text. kSmallReply is also
// an answer's room for its keys, their framing and the message's name.
inline constexpr uint32_t kSmallReply = 4096;
inline constexpr uint32_t kStateReply = 1 << 20;
inline constexpr uint32_t kErrInfoBound = kStateReply - kSmallReply;
// A batch's text ends once it holds this many bytes; the record that passes it goes with
// it, and no record's text comes near a second as many. A service that sends a longer
// text, or a larger answer, is ended on its header, unread.
inline constexpr uint32_t kMaxBatchText = uint32_t(32) << 20;
inline constexpr uint32_t kBatchTextBound = 2 * kMaxBatchText;
inline constexpr uint32_t kBatchReply = kBatchTextBound + kSmallReply;

inline ipc::Protocol DiskScanProtocol() {
  using T = KeyedValue::Type;
  const std::vector<ipc::ArgSpec> volume = {{kBSDName, T::Text},     {kRootDir, T::Text},
                                            {kKind, T::Text},        {kVolumeType, T::Text},
                                            {kScanFileType, T::Text}, {kScanNoDelete, T::Bool}};
  const std::vector<ipc::ArgSpec> deep = {{kBSDName, T::Text},     {kReadBlockSize, T::Int64}, {kScanBlockSize, T::Int64},
                                          {kScanFileType, T::Text}, {kStartPoint, T::UInt64},   {kOffsetPoint, T::UInt64},
                                          {kEndPoint, T::UInt64},   {kScanNoDelete, T::Bool}};
  return ipc::Protocol("TovrelDiskScanProtocol",
                       {
                           {kDeleteScan, volume, false, {}},
                           {kFormatScan, volume, false, {}},
                           {kDeepScan, deep, false, {}},
                           {kScanStop, {}, false, {}},
                           {kScanPause, {}, false, {}},
                           {kResumeScan, {}, false, {}},
                           {kGenerateThumbnail, {}, false, {}},
                           {kCancelGenerateThumbnail, {}, false, {}},
                           {kScanProgress, {}, true, {{kCurrent, T::Int64}, {kTotal, T::Int64}}, false, kSmallReply},
                           {kScanDeepFile, {}, true, {{kText, T::Text, true, kBatchTextBound}}, false, kBatchReply},
                           {kScanDeleteFile, {}, true, {{kText, T::Text, true, kBatchTextBound}}, false, kBatchReply},
                           {kScanState, {}, true, {{kEnd, T::Bool}, {kErrInfo, T::Text, false, kErrInfoBound}}, false,
                            kStateReply},
                       });
}

}  // namespace tovrel::disk_scan
