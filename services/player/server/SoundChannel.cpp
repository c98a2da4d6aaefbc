/*
 * Turns one packet from the box into a Message, or refuses it with a reason. The header is checked
 * first, then the body by its kind, and a body is read as a struct only once its size matches. No
 * state is kept here: the caller passes the stream in force and takes over the one a Format
 * brings.
 */
#include "services/player/server/SoundChannel.h"

#include <algorithm>
#include <cstring>

namespace tovrel::sound {

namespace {

std::optional<Message> Refuse(std::string* why, const char* reason) {
  if (why) *why = reason;
  return std::nullopt;
}

template <typename T>
T Read(std::span<const uint8_t> bytes, size_t at) {
  T value;
  // Copied out because the bytes may not be aligned for T; the size is not checked here, so
  // callers do that first.
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

}  // namespace

std::optional<Message> CheckBoxMessage(std::span<const uint8_t> bytes, const std::optional<Stream>& current,
                                       std::string* why) {
  if (bytes.size() < sizeof(Header)) return Refuse(why, "shorter than a header");
  if (bytes.size() > kMaxMessage) return Refuse(why, "longer than any message");
  const auto header = Read<Header>(bytes, 0);
  if (header.magic != kMagic) return Refuse(why, "not a sound message");
  if (header.zero != 0) return Refuse(why, "a header's reserved field is set");
  const std::span<const uint8_t> body = bytes.subspan(sizeof(Header));
  Message m;
  // A number outside the enum matches no case below and ends at the last refusal, as Gone does.
  m.kind = Kind(header.kind);
  m.stream = header.stream;
  m.current = current && current->number == header.stream;
  switch (m.kind) {
    case Kind::Format: {
      if (body.size() != sizeof(FormatBody)) return Refuse(why, "a format of the wrong size");
      const auto f = Read<FormatBody>(body, 0);
      if (f.sample != uint32_t(SampleFormat::S16LE) && f.sample != uint32_t(SampleFormat::F32LE))
        return Refuse(why, "a sample format not played");
      if (std::find(std::begin(kRates), std::end(kRates), f.rate) == std::end(kRates))
        return Refuse(why, "a rate not played");
      // Zero channels would make FrameBytes() zero, the divisor for the samples that follow.
      if (f.channels == 0 || f.channels > kMaxChannels) return Refuse(why, "a channel count not played");
      if (f.zero != 0) return Refuse(why, "a format's reserved field is set");
      m.format = Format{SampleFormat(f.sample), f.rate, f.channels};
      m.current = true;
      return m;
    }
    case Kind::Samples:
      if (body.empty()) return Refuse(why, "samples without a sample");
      // With S16LE in two channels a frame is 4 bytes: 4096 bytes pass as 1024 frames, 4094 are
      // refused.
      if (m.current && body.size() % current->format.FrameBytes() != 0)
        return Refuse(why, "samples that are no whole frames");
      // A view into the caller's packet, not a copy: it lasts only as long as that buffer.
      if (m.current) m.samples = body;
      m.bytes = body.size();
      return m;
    case Kind::Flush:
    case Kind::Pause:
    case Kind::Resume:
      if (!body.empty()) return Refuse(why, "a control with a body");
      return m;
    case Kind::Gone:
      break;
  }
  return Refuse(why, "a kind of message the box does not send");
}

}  // namespace tovrel::sound
