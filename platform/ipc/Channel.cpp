/*
 * Moves length-prefixed frames over a socket, a descriptor travelling with a frame's first bytes.
 * One writer blocks its caller until the frame is out; the other sends what the socket takes at
 * once and leaves the rest to a thread that runs while frames wait. The reader gathers bytes in
 * one buffer, lets callbacks judge a frame by its header and its values, and hands it out when
 * complete. Either writer stays closed after a failed send, since a half-sent frame would spoil
 * what follows.
 */
#include "platform/ipc/Channel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/coding/ByteReader.h"

namespace tovrel::ipc::detail {
namespace {

// The header of the frame at the front of `buffer` once all of it is there: length,
// kind, request id, name length and name.
std::optional<FrameReader::Header> HeaderOf(std::span<const uint8_t> buffer) {
  // Little-endian: body length at 0, kind at 4, id at 5, name length at 13, name from 17. A frame
  // named "open" so needs 21 bytes before it has a header. The body length leaves out its own four
  // bytes.
  const ByteReader bytes(buffer);
  const auto body = bytes.u32le(0);
  const auto kind = bytes.u8(4);
  const auto id = bytes.u64le(5);
  const auto nameSize = bytes.u32le(13);
  if (!body || !kind || !id || !nameSize || !bytes.has(17, *nameSize)) return std::nullopt;
  const auto name = bytes.span(17, *nameSize);
  return FrameReader::Header{FrameKind(*kind), *id, std::string(name.begin(), name.end()), *body};
}

}  // namespace

bool FrameWriter::write(const Frame& frame, int descriptor) { return writeEncoded(EncodeFrame(frame), descriptor); }

bool FrameWriter::writeEncoded(const std::vector<uint8_t>& bytes, int descriptor) {
  if (bytes.empty()) return false;
  return send({{const_cast<uint8_t*>(bytes.data()), bytes.size()}}, descriptor);
}

// Splices each piece in at its offset without copying: 10 bytes with a 3-byte piece at offset 4 go
// out as 4, 3 and 6 bytes. Offsets must not fall, or `a.at - from` would wrap round. The parts
// point into the caller's memory, which has to stay until the call returns.
bool FrameWriter::writeEncoded(const std::vector<uint8_t>& bytes, std::span<const KeyedArchive::Apart> apart) {
  if (bytes.empty()) return false;
  std::vector<iovec> parts;
  size_t from = 0;
  for (const KeyedArchive::Apart& a : apart) {
    parts.push_back({const_cast<uint8_t*>(bytes.data()) + from, a.at - from});
    parts.push_back({const_cast<uint8_t*>(a.bytes.data()), a.bytes.size()});
    from = a.at;
  }
  parts.push_back({const_cast<uint8_t*>(bytes.data()) + from, bytes.size() - from});
  return send(std::move(parts), -1);
}

// The lock is held until the whole frame is out, so frames of several threads cannot mix on the
// stream.
bool FrameWriter::send(std::vector<iovec> parts, int descriptor) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return false;
  // A descriptor goes with the first bytes, by sendmsg; the rest, part by part, by send,
  // which the player's box is allowed where sendmsg is not.
  bool first = descriptor >= 0;
  for (iovec& part : parts) {
    while (part.iov_len > 0) {
      ssize_t n;
      if (first) {
        n = SendWithDescriptor(m_fd, part.iov_base, part.iov_len, descriptor, MSG_NOSIGNAL);
      } else {
        n = ::send(m_fd, part.iov_base, part.iov_len, MSG_NOSIGNAL);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        m_closed = true;  // a partly written frame leaves the stream unusable
        return false;
      }
      first = false;
      part.iov_base = static_cast<uint8_t*>(part.iov_base) + n;
      part.iov_len -= size_t(n);
    }
  }
  return true;
}

void FrameWriter::close() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
}

QueuedFrameWriter::QueuedFrameWriter(int fd, std::function<void(const std::string& why)> stopped)
    : m_fd(fd), m_stopped(std::move(stopped)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

QueuedFrameWriter::~QueuedFrameWriter() {
  close();
  if (m_wake >= 0) ::close(m_wake);
}

QueuedFrameWriter::Step QueuedFrameWriter::sendSome(const uint8_t* data, size_t size, int descriptor, size_t& sent) {
  for (;;) {
    ssize_t n;
    if (descriptor >= 0) {
      n = SendWithDescriptor(m_fd, data, size, descriptor, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
      n = ::send(m_fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::Full;
    if (n <= 0) return Step::Failed;
    sent = size_t(n);
    return Step::Done;
  }
}

// Called with the lock held. Done means that the queue is empty. A frame counts whole in m_held
// until its last byte is gone.
QueuedFrameWriter::Step QueuedFrameWriter::drain() {
  while (!m_waiting.empty()) {
    Waiting& w = m_waiting.front();
    size_t n = 0;
    const Step step = sendSome(w.bytes.data() + w.sent, w.bytes.size() - w.sent, w.sent == 0 ? w.descriptor : -1, n);
    if (step != Step::Done) return step;
    m_lastTaken = std::chrono::steady_clock::now();
    w.sent += n;
    if (w.descriptor >= 0) {
      ::close(w.descriptor);
      w.descriptor = -1;
    }
    if (w.sent == w.bytes.size()) {
      m_held -= Held(w.bytes);
      m_waiting.pop_front();
    }
  }
  m_changed.notify_all();
  return Step::Done;
}

void QueuedFrameWriter::dropWaiting() {
  for (const Waiting& w : m_waiting)
    if (w.descriptor >= 0) ::close(w.descriptor);
  m_waiting.clear();
  m_held = 0;
}

// Needs the lock. Callers run m_stopped themselves after unlocking, so a handler that calls back
// into the writer finds the lock free.
void QueuedFrameWriter::stopLocked() {
  m_closed = true;
  dropWaiting();
  m_changed.notify_all();
}

// Sends directly while nothing waits, else queues behind the earlier frames to keep their order.
// True means sent or queued, not read by the other side. On a failure m_stopped runs on the
// calling thread.
bool QueuedFrameWriter::write(std::vector<uint8_t> bytes, int descriptor) {
  if (bytes.empty()) return false;
  std::unique_lock lock(m_mutex);
  if (m_closed) return false;
  std::string why;
  size_t sent = 0;
  if (m_waiting.empty()) {
    while (sent < bytes.size()) {
      size_t n = 0;
      const Step step = sendSome(bytes.data() + sent, bytes.size() - sent, sent == 0 ? descriptor : -1, n);
      if (step == Step::Full) break;
      if (step == Step::Failed) {
        why = std::string("cannot be written to: ") + std::strerror(errno);
        break;
      }
      sent += n;
    }
    if (why.empty() && sent == bytes.size()) return true;
    // A new backlog starts the stall clock. A frame that joins one leaves it alone, so new writes
    // cannot hide a peer that takes nothing.
    m_lastTaken = std::chrono::steady_clock::now();
  } else if (m_held + Held(bytes) > kMaxWaiting) {
    why = "stopped reading: more than " + std::to_string(kMaxWaiting >> 20) + " MiB wait for it";
  }
  Waiting w;
  // The descriptor is still to go if no byte was sent. The queue keeps a duplicate, so the caller
  // may close its own once this returns.
  if (why.empty() && descriptor >= 0 && sent == 0) {
    w.descriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (w.descriptor < 0) why = std::string("cannot keep a descriptor to send: ") + std::strerror(errno);
  }
  if (!why.empty()) {
    stopLocked();
    lock.unlock();
    if (m_stopped) m_stopped(why);
    return false;
  }
  m_held += Held(bytes);
  w.bytes = std::move(bytes);
  w.sent = sent;
  m_waiting.push_back(std::move(w));
  if (!m_running) {
    // A thread that handed on all there was has set m_running and then let the lock go
    // for good: it ends at once.
    if (m_thread.joinable()) m_thread.join();
    m_running = true;
    m_thread = std::thread([this] { run(); });
  }
  return true;
}

// Drains the queue, then polls until the socket has room, the stall limit passes or close() wakes
// it. The lock is free only during the poll and at the end, so write() can add frames meanwhile.
// An empty queue ends the thread; the next backlog starts another.
void QueuedFrameWriter::run() {
  std::unique_lock lock(m_mutex);
  std::string why;
  while (!m_closed) {
    const Step step = drain();
    if (step == Step::Done) break;
    if (step == Step::Failed) {
      why = std::string("cannot be written to: ") + std::strerror(errno);
      stopLocked();
      break;
    }
    const auto waited = std::chrono::steady_clock::now() - m_lastTaken;
    if (waited >= kStallLimit) {
      why = "stopped reading: it took no byte for " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStallLimit).count()) + " s";
      stopLocked();
      break;
    }
    // Rounded up: 0.4 ms left polls for 1 ms, not for 0, which would spin.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(kStallLimit - waited);
    if (m_wake < 0) left = std::min(left, std::chrono::milliseconds(100));  // close() is seen in time
    lock.unlock();
    pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_wake, POLLIN, 0}};
    (void)::poll(fds, 2, int(left.count()));
    if (m_wake >= 0 && (fds[1].revents & POLLIN) != 0) {
      uint64_t count;
      (void)!::read(m_wake, &count, sizeof count);
    }
    lock.lock();
  }
  // Set in the same hold of the lock that found the queue empty, so no write() can add a frame in
  // between and leave it without a thread.
  m_running = false;
  m_changed.notify_all();
  lock.unlock();
  if (!why.empty() && m_stopped) m_stopped(why);
}

// True only when everything was handed to the socket in time; a close, which drops the queue,
// gives false.
bool QueuedFrameWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, limit, [this] { return m_waiting.empty() || m_closed; });
  return m_waiting.empty() && !m_closed;
}

bool QueuedFrameWriter::drained() {
  std::lock_guard lock(m_mutex);
  return m_waiting.empty() || m_closed;
}

// Taking the thread out under the lock leaves a second close() nothing to join. The join waits
// until the lock is released, since run() needs it to end.
void QueuedFrameWriter::close() {
  std::thread thread;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    dropWaiting();
    thread = std::move(m_thread);
    m_changed.notify_all();
  }
  if (m_wake >= 0) {
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
  }
  if (!thread.joinable()) return;
  // The m_stopped handler may call close() on the writer's own thread, which cannot join itself.
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

FrameReader::~FrameReader() {
  for (const Arrival& a : m_arrivals) ::close(a.fd);
}

ssize_t FrameReader::receive(uint8_t* data, size_t size) {
  if (!m_takesDescriptors) return ::read(m_fd, data, size);
  iovec part{data, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(m_fd, &message, MSG_CMSG_CLOEXEC);
  if (n < 0) return n;
  // A stream position, not a buffer index, so it holds when the buffer's front is erased. With
  // m_bufferStart 1000, 200 bytes held and 50 read, the range is [1200, 1250); next() matches it
  // to a frame.
  const uint64_t begin = m_bufferStart + (data - m_buffer.data());
  int received = 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      m_arrivals.push_back({fd, begin, begin + uint64_t(n > 0 ? n : 0)});
      ++received;
    }
  }
  // One descriptor a frame; what the kernel cut off for want of room it closed itself.
  if (received > 1 || (message.msg_flags & MSG_CTRUNC) != 0 || (received > 0 && n <= 0)) m_broken = true;
  return n;
}

// Walks the values of an admitted frame as its bytes arrive. True means no objection so far: the
// walk is done or needs more bytes. In the latter case it returns before the value is charged,
// with m_nextValue still at its start, so the next call takes it up again without counting it
// twice.
bool FrameReader::judgeValues() {
  // What a decoded value takes beside its bytes: an archive's entry (the value, its key and
  // the map's node), an archive's own object; a list's items are its reserved room.
  constexpr uint64_t kEntryCost = sizeof(KeyedValue) + sizeof(std::string) + 64;
  constexpr uint64_t kArchiveCost = sizeof(KeyedArchive) + 32;
  const ByteReader bytes(m_buffer);
  const uint64_t end = 4 + uint64_t(m_valuesOf->bodySize);
  const uint64_t most = kDecodeFactor * m_valuesOf->bodySize + kDecodeSlack;
  auto tooCostly = [this] {
    m_why = "values whose decoding would cost more than twice the frame";
    return false;
  };
  // Reads a container's value count; each of its values takes at least `least` bytes.
  auto open = [&](uint64_t at, bool list, uint64_t least) -> std::optional<bool> {
    const auto count = bytes.u32le(at);
    if (!count) return std::nullopt;
    // A false count fails at once: 1000 archive values need at least 6000 bytes (key length 4,
    // type 1, a Bool's 1), too many if 500 are left. List items have no key, hence 2. The depth
    // check precedes the push, so kMaxDepth + 1 levels fit, the outermost included.
    if (at + 4 + uint64_t(*count) * least > end || m_levels.size() > KeyedArchive::kMaxDepth) return false;
    m_levels.push_back({list, *count});
    return true;
  };
  if (!m_counted) {
    const auto opened = open(m_nextValue, false, 6);
    if (!opened) return true;
    if (!*opened) return false;
    m_counted = true;
    m_nextValue += 4;
  }
  while (!m_levels.empty()) {
    if (m_levels.back().left == 0) {
      m_levels.pop_back();
      continue;
    }
    const bool inList = m_levels.back().list;
    uint64_t typeAt = m_nextValue;
    std::string key;
    if (!inList) {
      const auto keySize = bytes.u32le(m_nextValue);
      if (!keySize) return true;
      if (*keySize > kMaxNameSize) return false;  // no declared key is as long
      typeAt = m_nextValue + 4 + *keySize;
      if (typeAt >= end) return false;
      const auto name = bytes.span(m_nextValue + 4, *keySize);
      if (name.size() != *keySize) return true;
      key.assign(name.begin(), name.end());
    }
    const auto type = bytes.u8(typeAt);
    if (!type) return true;
    const size_t depth = m_levels.size() - 1;
    uint64_t size = 0, next = 0, cost = inList ? 0 : kEntryCost + key.size();
    switch (KeyedValue::Type(*type)) {
      case KeyedValue::Type::Text:
      case KeyedValue::Type::Bytes: {
        // The length is enough: a text can be refused before its own bytes arrive.
        const auto length = bytes.u32le(typeAt + 1);
        if (!length) return true;
        size = *length;
        next = typeAt + 5 + size;
        cost += size;
        break;
      }
      case KeyedValue::Type::Int64:
      case KeyedValue::Type::UInt64:
      case KeyedValue::Type::Double: size = 8, next = typeAt + 9; break;
      case KeyedValue::Type::Bool: size = 1, next = typeAt + 2; break;
      case KeyedValue::Type::Archive:
      case KeyedValue::Type::List: {
        // With the count's four bytes known to be here, the `*open(...)` below has a value to
        // dereference.
        if (!bytes.has(typeAt + 1, 4)) return true;
        next = typeAt + 5;
        cost += *type == uint8_t(KeyedValue::Type::Archive) ? kArchiveCost : 0;
        break;
      }
      default: return false;
    }
    if (next > end) return false;
    m_decodeCost += cost;
    if (m_decodeCost > most) return tooCostly();
    if (!m_admitValue(*m_valuesOf, depth, key, KeyedValue::Type(*type), size)) return false;
    // Counted off before open() adds a level, as back() would then be the child.
    --m_levels.back().left;
    if (*type == uint8_t(KeyedValue::Type::Archive) || *type == uint8_t(KeyedValue::Type::List)) {
      const bool list = *type == uint8_t(KeyedValue::Type::List);
      if (!*open(typeAt + 1, list, list ? 2 : 6)) return false;
      // A list's items are held side by side as soon as it is read.
      if (list) m_decodeCost += uint64_t(m_levels.back().left) * sizeof(KeyedValue);
      if (m_decodeCost > most) return tooCostly();
    }
    m_nextValue = next;
  }
  m_valuesOf.reset();
  return true;
}

// Each round works on what the buffer holds and reads only if that gave no result. With m_admit
// set, a frame is handed out only after it was admitted, even if it is already complete.
FrameReader::Result FrameReader::next(Frame& out) {
  constexpr size_t kChunk = 64 * 1024, kAdmittedChunk = 256 * 1024;
  for (;;) {
    if (m_broken) return Result::Malformed;
    if (m_skipping > 0) {
      const size_t dropped = size_t(std::min<uint64_t>(m_skipping, m_buffer.size()));
      m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(dropped));
      m_bufferStart += dropped;
      m_skipping -= dropped;
      // The next frame may already be in the buffer, so it is tried before a read that could
      // block. A skip of 300000 with 65536 bytes held leaves 234464 and reads on.
      if (m_skipping == 0) continue;
    } else {
      if (m_valuesOf && !judgeValues()) {
        m_broken = true;
        return Result::Malformed;
      }
      size_t consumed = 0;
      // Until its frame is judged, the buffer holds no more than one read past the header.
      const DecodeStatus status = DecodeFrame(m_buffer, out, consumed);
      if (status == DecodeStatus::Malformed) return Result::Malformed;
      if (m_admit && !m_judged) {
        if (const auto header = HeaderOf(m_buffer)) {
          switch (m_admit(*header)) {
            case Admission::Refuse:
              m_broken = true;
              return Result::Malformed;
            case Admission::Skip:
              m_skipping = 4 + uint64_t(header->bodySize);
              break;
            case Admission::Read:
              m_judged = true;
              m_admittedEnd = 4 + size_t(header->bodySize);
              // Room for the whole frame at once, within its admitted bound: no copy of it
              // while it grows, and no page is touched before its bytes arrive.
              m_buffer.reserve(4 + size_t(header->bodySize) + kChunk);
              if (m_admitValue) {
                m_valuesOf = *header;
                m_nextValue = 17 + header->name.size();
                m_levels.clear();
                m_counted = false;
                m_decodeCost = 0;
              }
              break;
          }
          continue;
        }
      } else if (status == DecodeStatus::Complete) {
        m_judged = false;
        m_valuesOf.reset();
        const uint64_t start = m_bufferStart, end = m_bufferStart + consumed;
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(consumed));
        // The swapped-in copy gives back the room of a large frame, which erase() would keep.
        if (m_buffer.capacity() > kKeptRoom) decltype(m_buffer)(m_buffer).swap(m_buffer);
        m_bufferStart = end;
        out.descriptor = -1;
        if (!m_arrivals.empty()) {
          const Arrival& a = m_arrivals.front();
          // The descriptor goes to the last frame begun in the read that brought it. For a read of
          // [1000, 1300), a frame at [1000, 1100) ends too early and leaves it, while one at
          // [1100, 1400) takes it. A frame at [900, 1400) began before the read, so it gets
          // nothing and fails the check below.
          if (a.begin <= start && start < a.end && end >= a.end) {
            out.descriptor = a.fd;
            m_arrivals.pop_front();
          }
        }
        // A descriptor whose read this frame went past belongs to no frame.
        if (!m_arrivals.empty() && m_arrivals.front().end <= end) {
          if (out.descriptor >= 0) ::close(out.descriptor);
          out.descriptor = -1;
          return Result::Malformed;
        }
        return Result::Frame;
      }
    }
    // Unless an admission reserved its frame's room, the buffer grows only as bytes arrive,
    // never by the announced length. Within that room a read takes up to what a socket
    // holds, and the values it brings are judged before the next.
    const size_t old = m_buffer.size();
    // With 934464 bytes of an admitted frame to come this asks for 262144, with 10000 for 65536. A
    // read can thus pass the frame's end by less than kChunk, the extra room reserved above, so
    // resize() does not reallocate.
    const size_t ask =
        std::clamp(m_judged && m_admittedEnd > old ? m_admittedEnd - old : 0, kChunk, kAdmittedChunk);
    m_buffer.resize(old + ask);
    ssize_t n;
    do {
      n = receive(m_buffer.data() + old, ask);
    } while (n < 0 && errno == EINTR);
    m_buffer.resize(old + size_t(n > 0 ? n : 0));
    if (m_broken) return Result::Malformed;
    if (n <= 0) return old == 0 && m_skipping == 0 ? Result::End : Result::Malformed;  // EOF inside a frame: truncated
  }
}

}  // namespace tovrel::ipc::detail
