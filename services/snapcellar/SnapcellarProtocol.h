#pragma once
// TovrelSnapcellarProtocol: the thumbnail cache service com.tovrel.data.Snapcellar.
//   GetSnapcellar  {Key: text}                 -> reply {Image: pixel frame}, or {} when not cached
//   SaveSnapcellar {Key: text, Image: pixel frame}  one-way; ignored without both
// Images are the thumbnail service's pixel frames (services/thumbnail/PixelFrame.h),
// kept as the bytes they came as: the cache decodes nothing, the program takes them
// without a decoder.
//   ExitXPC                                       one-way; the service process ends
// The reply may also carry Text (the protocol's second answer); this service never sets it.
// The program stores only thumbnails here: an answer is read only within a thumbnail's
// frame, and a text within as many bytes; a service that sends more is ended unread.
#include "platform/ipc/Ipc.h"
#include "services/thumbnail/ThumbnailSize.h"

namespace tovrel {

inline constexpr const char* kSnapcellarServiceName = "com.tovrel.data.Snapcellar";
inline constexpr const char* kSnapcellarKey = "Key";
inline constexpr const char* kSnapcellarImage = "Image";
inline constexpr const char* kSnapcellarText = "Text";

// The largest answer to GetSnapcellar: a thumbnail's frame, with room for its key, the
// framing and the message's name.
inline constexpr uint32_t kSnapcellarAnswerBound = kThumbnailFrameBytes + 4096;

inline ipc::Protocol SnapcellarProtocol() {
  using T = KeyedValue::Type;
  return ipc::Protocol("TovrelSnapcellarProtocol",
                       {
                           {"GetSnapcellar",
                            {{kSnapcellarKey, T::Text, false}},
                            true,
                            {{kSnapcellarImage, T::Bytes, false, kThumbnailFrameBytes},
                             {kSnapcellarText, T::Text, false, kThumbnailFrameBytes}},
                            false,
                            kSnapcellarAnswerBound},
                           {"SaveSnapcellar", {{kSnapcellarKey, T::Text, false}, {kSnapcellarImage, T::Bytes, false}}, false, {}},
                       });
}

}  // namespace tovrel
