#pragma once
// Internal to platform/ipc: blocking frame I/O on a connected stream socket.
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ipc/Ipc.h"

namespace tovrel::ipc::detail {

// Writes whole frames; safe from several threads. Never raises SIGPIPE.
class FrameWriter {
 public:
  explicit FrameWriter(int fd) : m_fd(fd) {}
  // `descriptor`, when not -1, goes with the frame's first bytes.
  bool write(const Frame& frame, int descriptor = -1);
  // A frame EncodeFrame made; false for its empty answer.
  bool writeEncoded(const std::vector<uint8_t>& bytes, int descriptor = -1);
  // One made with bytes left apart, each sent in its place.
  bool writeEncoded(const std::vector<uint8_t>& bytes, std::span<const KeyedArchive::Apart> apart);
  // Later writes fail at once.
  void close();

 private:
  // Sends `parts` whole, `descriptor` with the first bytes.
  bool send(std::vector<iovec> parts, int descriptor);

  int m_fd;
  bool m_closed = false;
  std::mutex m_mutex;
};

// Reads frames one by one from a socket; owned by one thread. A reader that takes
// descriptors gives each frame the descriptor sent with it (Frame::descriptor, which the
// caller then owns); any other reader lets the kernel close what arrives.
//
// The kernel ends a read right after the bytes a descriptor came with, and the writer
// sends it with a frame's first bytes: the descriptor belongs to the frame that starts
// inside that read and reaches its end. A descriptor no frame claims that way, or more
// than one with a frame, makes the stream malformed.
//
// A reader given an admission judges each frame on its header (kind, request id, name and
// body length) before any more of its body is buffered than arrived with the header: a
// frame it refuses makes the stream malformed, one it skips is read past in small chunks
// and never held whole. A frame it reads gets room for its whole body at once, whose pages
// are touched only as its bytes arrive, so that it is never copied while it grows. That room
// is kept for the next frame up to kKeptRoom (a stream of video pictures lands in pages
// already touched); more is let go once the frame is decoded.
class FrameReader {
 public:
  enum class Result { Frame, End, Malformed };
  struct Header {
    FrameKind kind;
    uint64_t requestId;
    std::string name;
    uint32_t bodySize;  // the frame's length field
  };
  enum class Admission { Read, Skip, Refuse };
  using Admit = std::function<Admission(const Header&)>;
  // Whether a frame it reads may hold the value under `key` of `type` and `size` bytes (a
  // text's or bytes', else the value's fixed width, 0 for an archive or list), `depth`
  // archives or lists down from the frame's own (0: a value of the frame itself; an item of
  // a list has no key). Every value is judged, those inside others too.
  using AdmitValue = std::function<bool(const Header&, size_t depth, const std::string& key, KeyedValue::Type type,
                                        uint64_t size)>;
  // What decoding an admitted frame's values may cost at most: this many times its body,
  // and kDecodeSlack besides for the few values of a small frame.
  static constexpr uint64_t kDecodeFactor = 2;
  static constexpr uint64_t kDecodeSlack = 64 * 1024;
  static constexpr size_t kKeptRoom = 16 * 1024 * 1024;

  explicit FrameReader(int fd, bool takesDescriptors = false) : m_fd(fd), m_takesDescriptors(takesDescriptors) {}
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;
  // Only for a reader that takes no descriptors.
  void setAdmission(Admit admit) { m_admit = std::move(admit); }
  // Judges each value of an admitted frame on its header as it arrives, before the value
  // is buffered past the read it came with: one refused, one the decoder would refuse, or
  // values whose decoding would cost more than kDecodeFactor times the frame, make the
  // stream malformed. With an admission only.
  void setValueAdmission(AdmitValue admit) { m_admitValue = std::move(admit); }
  Result next(Frame& out);
  // Why the stream became malformed, where the reader itself judged it so (the
  // admissions give their own reasons); null otherwise.
  const char* why() const { return m_why; }

 private:
  struct Arrival {
    int fd;
    uint64_t begin, end;  // the stream offsets of the read it came with
  };
  ssize_t receive(uint8_t* data, size_t size);
  // Judges the values of the admitted frame whose headers have arrived; false when one is refused.
  bool judgeValues();

  // Bytes it grows by are not written over with zeros first: the reads fill them.
  struct UnsetBytes {
    using value_type = uint8_t;
    template <class>
    struct rebind {
      using other = UnsetBytes;
    };
    uint8_t* allocate(size_t n) { return std::allocator<uint8_t>().allocate(n); }
    void deallocate(uint8_t* p, size_t n) { std::allocator<uint8_t>().deallocate(p, n); }
    void construct(uint8_t* p) { ::new (static_cast<void*>(p)) uint8_t; }
    void construct(uint8_t* p, uint8_t v) { ::new (static_cast<void*>(p)) uint8_t(v); }
    bool operator==(const UnsetBytes&) const = default;
  };

  int m_fd;
  bool m_takesDescriptors;
  bool m_broken = false;
  std::vector<uint8_t, UnsetBytes> m_buffer;
  uint64_t m_bufferStart = 0;  // stream offset of m_buffer[0]
  std::deque<Arrival> m_arrivals;
  Admit m_admit;
  bool m_judged = false;    // the frame at the front of the buffer was admitted
  size_t m_admittedEnd = 0;  // where it ends in the buffer
  // The admitted frame's values being judged: its header, where the next value's header
  // starts (a buffer offset; at the frame's value count before it is read), the archives
  // and lists it is inside with how many of their values are still to come, and what the
  // values judged so far cost decoded.
  struct Level {
    bool list;
    uint32_t left;
  };
  AdmitValue m_admitValue;
  std::optional<Header> m_valuesOf;
  uint64_t m_nextValue = 0;
  std::vector<Level> m_levels;
  bool m_counted = false;  // the frame's own value count was read
  uint64_t m_decodeCost = 0;
  const char* m_why = nullptr;
  uint64_t m_skipping = 0;  // bytes of a skipped frame still to be read past
};

}  // namespace tovrel::ipc::detail
