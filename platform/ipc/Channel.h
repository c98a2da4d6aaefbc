#pragma once
// Internal to platform/ipc: blocking frame I/O on a connected stream socket.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/ipc/Ipc.h"

namespace tovrel::ipc::detail {

// Writes whole frames; safe from several threads. Never raises SIGPIPE.
class FrameWriter {
 public:
  explicit FrameWriter(int fd) : m_fd(fd) {}
  bool write(const Frame& frame);
  // Later writes fail at once.
  void close();

 private:
  int m_fd;
  bool m_closed = false;
  std::mutex m_mutex;
};

// Reads frames one by one from a socket; owned by one thread.
class FrameReader {
 public:
  enum class Result { Frame, End, Malformed };
  explicit FrameReader(int fd) : m_fd(fd) {}
  Result next(Frame& out);

 private:
  int m_fd;
  std::vector<uint8_t> m_buffer;
};

}  // namespace tovrel::ipc::detail
