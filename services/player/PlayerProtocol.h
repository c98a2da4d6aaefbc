#pragma once
// TovrelPlayerProtocol: the media player service com.tovrel.data.Player. One service
// process plays one file for one player view of the program.
//   Open    {Width, Height: unsigned, Sequence} + descriptor   one-way; the file to play: a
//           regular file (the preview copy, or a sealed memfd of bytes kept in memory)
//           read through the descriptor alone. Video frames fit Width × Height.
//   Play, Pause, Stop {Sequence}                               one-way
//   Seek    {Position: unsigned ms, Sequence}                  one-way
//   Volume  {Volume: unsigned 0..100, Sequence}                one-way
//   Size    {Width, Height: unsigned, Sequence}                one-way; the frames' new bounds
//   Events  {}  -> reply {the player's state, below; Frame and Shown when a new picture is shown}
//           answered as soon as the state or the picture differs from the last answer,
//           and within a second in any case (the same state again); the program asks
//           again once it has taken an answer. An answer is at most
//           PlayerAnswerBound(the largest bounds asked for since the question).
//   ExitXPC                                                    one-way; the service process ends
// Every command carries the program's running number; an answer names the last one the
// service carried out, so that the program does not take an older state for the effect
// of a newer command. Frames are pixel frames (services/thumbnail/PixelFrame.h).
// The service gives up root (the console user's identity, or "nobody"), takes no new
// privileges and installs its system-call filter before it is handed a file.
#include <algorithm>
#include <cstdint>

#include "platform/ipc/Ipc.h"

namespace tovrel {

inline constexpr const char* kPlayerServiceName = "com.tovrel.data.Player";

namespace player_key {
inline constexpr const char* kWidth = "Width";
inline constexpr const char* kHeight = "Height";
inline constexpr const char* kSequence = "Sequence";
inline constexpr const char* kPosition = "Position";
inline constexpr const char* kVolume = "Volume";
// The answer to Events.
inline constexpr const char* kStatus = "Status";      // PlayerStatus
inline constexpr const char* kState = "State";        // PlayerState
inline constexpr const char* kDuration = "Duration";  // ms, 0 while unknown
inline constexpr const char* kVideo = "Video";        // has a video track
inline constexpr const char* kAudio = "Audio";        // has a sound track
inline constexpr const char* kError = "Error";        // PlayerError
inline constexpr const char* kReason = "Reason";      // PlayerReason
inline constexpr const char* kFrame = "Frame";        // pixel frame
// With a frame: when the service showed it (the back-end handed it over, or a hold after
// a seek let it go), in µs of the system's monotonic clock.
inline constexpr const char* kShown = "Shown";
}  // namespace player_key

// The media's status, as the back-end reports it.
enum class PlayerStatus : uint64_t { NoMedia, Loading, Loaded, Stalled, Buffering, Buffered, EndOfMedia, Invalid };
inline constexpr uint64_t kLastPlayerStatus = uint64_t(PlayerStatus::Invalid);
enum class PlayerState : uint64_t { Stopped, Playing, Paused };
inline constexpr uint64_t kLastPlayerState = uint64_t(PlayerState::Paused);
// Service: the player process could not start, or ended.
enum class PlayerError : uint64_t { None, Resource, Format, Network, AccessDenied, Service };
inline constexpr uint64_t kLastPlayerError = uint64_t(PlayerError::Service);
// Why the file does not play, in kinds the program words in the user's language (the
// back-end's own words stay in the service's log): with an error, the kind of the file's
// first one; without, NoStreams for media loaded with neither picture nor sound.
enum class PlayerReason : uint64_t { None, UnknownFormat, Damaged, NoStreams, Unreadable };
inline constexpr uint64_t kLastPlayerReason = uint64_t(PlayerReason::Unreadable);
// The largest side of a frame the program asks for.
inline constexpr uint64_t kMaxPlayerFrameSide = 4096;
// An answer's room for everything but its picture's pixels: the frame's header, the
// state's fields and the pixel frame's own 8-byte header (width, height).
inline constexpr uint32_t kPlayerAnswerFixed = 4096;
inline constexpr uint32_t kPlayerPixelFrameHeader = 8;

// The largest answer to Events (frame body) while frames are within width × height.
inline constexpr uint32_t PlayerAnswerBound(uint64_t width, uint64_t height) {
  return kPlayerAnswerFixed + kPlayerPixelFrameHeader + uint32_t(4 * std::min(width, kMaxPlayerFrameSide) *
                                                                 std::min(height, kMaxPlayerFrameSide));
}

inline ipc::Protocol PlayerProtocol() {
  using T = KeyedValue::Type;
  namespace k = player_key;
  const ipc::ArgSpec sequence{k::kSequence, T::UInt64};
  return ipc::Protocol(
      "TovrelPlayerProtocol",
      {
          {"Open", {{k::kWidth, T::UInt64}, {k::kHeight, T::UInt64}, sequence}, false, {}, true},
          {"Play", {sequence}, false, {}},
          {"Pause", {sequence}, false, {}},
          {"Stop", {sequence}, false, {}},
          {"Seek", {{k::kPosition, T::UInt64}, sequence}, false, {}},
          {"Volume", {{k::kVolume, T::UInt64}, sequence}, false, {}},
          {"Size", {{k::kWidth, T::UInt64}, {k::kHeight, T::UInt64}, sequence}, false, {}},
          {"Events",
           {},
           true,
           {sequence,
            {k::kStatus, T::UInt64},
            {k::kState, T::UInt64},
            {k::kPosition, T::UInt64},
            {k::kDuration, T::UInt64},
            {k::kVideo, T::Bool},
            {k::kAudio, T::Bool},
            {k::kError, T::UInt64},
            {k::kReason, T::UInt64},
            {k::kFrame, T::Bytes, false},
            {k::kShown, T::UInt64, false}},
           false,
           PlayerAnswerBound(kMaxPlayerFrameSide, kMaxPlayerFrameSide)},
      });
}

}  // namespace tovrel
