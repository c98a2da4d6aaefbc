#pragma once
// Internal to platform/ipc: frame I/O on a connected stream socket.
#include <sys/types.h>
#include <sys/uio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ipc/Ipc.h"

namespace tovrel::ipc::detail {

// Writes whole frames, waiting for the socket to take them; safe from several threads.
// Never raises SIGPIPE. A service's end: the program reads what it sends.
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

// Writes whole frames to a service without ever waiting on it; safe from several threads,
// never raises SIGPIPE. What the socket cannot take at once waits, in order, in a queue
// that a thread of the writer's own hands on as the socket takes it (the thread runs only
// while something waits). A descriptor goes with its frame's first bytes; one that has to
// wait is a copy, closed once sent. A service that leaves frames waiting behind a frame for
// which this process holds more than kMaxWaiting bytes (each frame's room and its share of
// the queue, kFrameOverhead, counted: a flood of small frames holds several times their
// bytes), or takes no byte for kStallLimit while bytes wait, has stopped reading: the
// writer stops, `stopped` runs once with the reason (on the thread that saw it, with no
// lock of the writer's held), and later writes fail. A frame that finds nothing waiting is
// taken whatever its size.
class QueuedFrameWriter {
 public:
  static constexpr size_t kMaxWaiting = 8u * 1024 * 1024;
  static constexpr std::chrono::milliseconds kStallLimit{5000};

  QueuedFrameWriter(int fd, std::function<void(const std::string& why)> stopped);
  ~QueuedFrameWriter();
  QueuedFrameWriter(const QueuedFrameWriter&) = delete;
  QueuedFrameWriter& operator=(const QueuedFrameWriter&) = delete;

  // A frame EncodeFrame made (false for its empty answer), `descriptor` (when not -1,
  // the caller's own, which it keeps) with its first bytes. False when the writer is
  // closed or stopped, or stops on this frame.
  bool write(std::vector<uint8_t> bytes, int descriptor = -1);
  // Waits until nothing waits, the writer ends, or `limit` has passed; true when all was
  // written. (A write that fails for another reason than a full socket ends the writer too:
  // `stopped` runs with the error.)
  bool flush(std::chrono::milliseconds limit);
  // Whether nothing waits any more: all was written, or the writer ended.
  bool drained();
  // Later writes fail; what waits is dropped. Does not return while the writer's thread
  // runs, unless called on that thread.
  void close();

 private:
  struct Waiting {
    std::vector<uint8_t> bytes;
    size_t sent = 0;
    int descriptor = -1;  // a copy, sent with the first byte
  };
  // What a waiting frame holds beside its bytes' room: the allocator's header and rounding of
  // that room, and the queue's entry with its share of the queue's blocks.
  static constexpr size_t kFrameOverhead = sizeof(Waiting) + 32;
  static size_t Held(const std::vector<uint8_t>& bytes) { return bytes.capacity() + kFrameOverhead; }
  enum class Step { Done, Full, Failed };
  // Sends what the socket takes now, without waiting. Under m_mutex.
  Step drain();
  Step sendSome(const uint8_t* data, size_t size, int descriptor, size_t& sent);
  // Ends the writer; the caller then runs m_stopped, holding no lock. Under m_mutex.
  void stopLocked();
  void dropWaiting();
  void run();

  const int m_fd;
  const std::function<void(const std::string&)> m_stopped;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Waiting> m_waiting;
  size_t m_held = 0;  // by what waits (Held)
  std::chrono::steady_clock::time_point m_lastTaken;  // the socket's last progress while bytes wait
  bool m_closed = false;
  bool m_running = false;  // the thread hands on what waits
  std::thread m_thread;
  const int m_wake;        // an eventfd that ends the thread's wait for the socket (or -1)
};

// An allocator whose elements made without a value are left unset (a vector's bytes that
// a read is about to fill are not written over with zeros first); otherwise std::allocator.
template <class T>
struct UnsetBytes {
  using value_type = T;
  UnsetBytes() = default;
  template <class U>
  UnsetBytes(const UnsetBytes<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const UnsetBytes<U>&) const noexcept {
    return true;
  }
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

  int m_fd;
  bool m_takesDescriptors;
  bool m_broken = false;
  // Bytes it grows by are left for the reads to fill.
  std::vector<uint8_t, UnsetBytes<uint8_t>> m_buffer;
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
