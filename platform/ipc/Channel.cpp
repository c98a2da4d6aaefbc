#include "platform/ipc/Channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tovrel::ipc::detail {

bool FrameWriter::write(const Frame& frame) {
  const std::vector<uint8_t> bytes = EncodeFrame(frame);
  if (bytes.empty()) return false;
  std::lock_guard lock(m_mutex);
  if (m_closed) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_closed = true;  // a partly written frame leaves the stream unusable
      return false;
    }
    done += size_t(n);
  }
  return true;
}

void FrameWriter::close() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
}

FrameReader::Result FrameReader::next(Frame& out) {
  constexpr size_t kChunk = 64 * 1024;
  for (;;) {
    size_t consumed = 0;
    switch (DecodeFrame(m_buffer, out, consumed)) {
      case DecodeStatus::Complete:
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(consumed));
        return Result::Frame;
      case DecodeStatus::Malformed:
        return Result::Malformed;
      case DecodeStatus::Incomplete:
        break;
    }
    // The buffer grows only as bytes arrive, never by the announced length.
    const size_t old = m_buffer.size();
    m_buffer.resize(old + kChunk);
    ssize_t n;
    do {
      n = ::read(m_fd, m_buffer.data() + old, kChunk);
    } while (n < 0 && errno == EINTR);
    m_buffer.resize(old + size_t(n > 0 ? n : 0));
    if (n <= 0) return old == 0 ? Result::End : Result::Malformed;  // EOF inside a frame: truncated
  }
}

}  // namespace tovrel::ipc::detail
