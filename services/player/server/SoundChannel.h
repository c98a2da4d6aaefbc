#pragma once
// The sound of the player's box, handed out of it: a SOCK_SEQPACKET socketpair, one
// message a packet. The box's audio sink sends the format of its stream, its samples and
// the stream's controls; the relay outside the box, which plays them into the user's
// sound server, answers how many frames of the stream are gone (played or dropped).
// The box runs decoders that a crafted file may have taken over, so the relay takes
// nothing from it but these messages, each checked whole: a fixed header, a format from
// a short list, samples of whole frames within a bound. Both ends are this program on
// one machine: fields are in its own byte order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tovrel::sound {

constexpr uint32_t kMagic = 0x546f5653;  // "SVoT" in memory

enum class Kind : uint32_t {
  Format = 1,   // box: a new stream; a FormatBody follows
  Samples = 2,  // box: interleaved frames of the stream's format follow
  Flush = 3,    // box: drop what of the stream is not yet played
  Pause = 4,    // box: hold the stream where it is
  Resume = 5,   // box: play on
  Gone = 6,     // relay: a GoneBody follows
};

enum class SampleFormat : uint32_t { S16LE = 1, F32LE = 2 };

struct Header {
  uint32_t magic;   // kMagic
  uint32_t kind;    // Kind
  uint32_t stream;  // the box's number for the stream (set by its Format)
  uint32_t zero;    // 0
};
static_assert(sizeof(Header) == 16);

struct FormatBody {
  uint32_t sample;    // SampleFormat
  uint32_t rate;      // one of kRates
  uint32_t channels;  // 1 or 2
  uint32_t zero;      // 0
};
static_assert(sizeof(FormatBody) == 16);

struct GoneBody {
  uint64_t frames;  // frames of the stream played or dropped since its Format
};
static_assert(sizeof(GoneBody) == 8);

constexpr uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};
constexpr uint32_t kMaxChannels = 2;
// Samples a message carries at most: 5 ms of the largest format (96 kHz, two channels of
// 32-bit floats), 23 ms of CD sound.
constexpr size_t kMaxSampleBytes = 4096;
constexpr size_t kMaxMessage = sizeof(Header) + kMaxSampleBytes;
// The box's send buffer (the kernel doubles it): what may be on the way to the relay, a
// few messages, so that a control sent after them soon takes effect.
constexpr int kBoxSendBuffer = int(kMaxMessage);

// What the relay takes of a box's changes: a new format at most kMaxFormatsPerSecond times
// a second, a control (flush, pause, resume) kMaxControlsPerSecond times, each after a
// first burst of as many. A box that sends more is refused.
constexpr int kMaxFormatsPerSecond = 100;
constexpr int kMaxFormatBurst = 100;
constexpr int kMaxControlsPerSecond = 500;
constexpr int kMaxControlBurst = 500;

struct Format {
  SampleFormat sample = SampleFormat::S16LE;
  uint32_t rate = 0;
  uint32_t channels = 0;
  size_t FrameBytes() const { return (sample == SampleFormat::S16LE ? 2u : 4u) * channels; }
  bool operator==(const Format&) const = default;
};

// The stream in force: the last Format's.
struct Stream {
  uint32_t number = 0;
  Format format;
};

// One message of the box, checked.
struct Message {
  Kind kind = Kind::Flush;
  uint32_t stream = 0;
  // Of the stream in force (a Format always is). Others are of a stream the box has
  // left: harmless, and dropped.
  bool current = false;
  Format format;                     // of a Format message
  std::span<const uint8_t> samples;  // of a Samples message of the stream in force: whole frames
  size_t bytes = 0;                  // of a Samples message of any stream: the bytes of its samples
};

// `bytes` (one whole packet) as a message of the box, or nullopt with the reason in `why`.
std::optional<Message> CheckBoxMessage(std::span<const uint8_t> bytes, const std::optional<Stream>& current,
                                       std::string* why);

}  // namespace tovrel::sound
