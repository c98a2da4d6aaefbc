#pragma once
// Internal to platform/ipc: blocking frame I/O on a connected stream socket.
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/ipc/Ipc.h"

namespace tovrel::ipc::detail {

// Writes whole frames; safe from several threads. Never raises SIGPIPE.
class FrameWriter {
 public:
  explicit FrameWriter(int fd) : m_fd(fd) {}
  // `descriptor`, when not -1, goes with the frame's first bytes.
  bool write(const Frame& frame, int descriptor = -1);
  // Later writes fail at once.
  void close();

 private:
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
class FrameReader {
 public:
  enum class Result { Frame, End, Malformed };
  explicit FrameReader(int fd, bool takesDescriptors = false) : m_fd(fd), m_takesDescriptors(takesDescriptors) {}
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;
  Result next(Frame& out);

 private:
  struct Arrival {
    int fd;
    uint64_t begin, end;  // the stream offsets of the read it came with
  };
  ssize_t receive(uint8_t* data, size_t size);

  int m_fd;
  bool m_takesDescriptors;
  bool m_broken = false;
  std::vector<uint8_t> m_buffer;
  uint64_t m_bufferStart = 0;  // stream offset of m_buffer[0]
  std::deque<Arrival> m_arrivals;
};

}  // namespace tovrel::ipc::detail
