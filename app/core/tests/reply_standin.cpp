// A stand-in for any of the program's services, for tests of what root decodes of a reply
// from a service it cannot trust. It answers every request with a reply whose frame body
// holds exactly BODY bytes, made as it is sent (the stand-in holds none of it), and then
// writes to REPORT how many bytes of the frame it could send before the program ended the
// connection. Built under every service's name in a folder of its own.
//   standin FORM BODY REPORT KEY TYPE
//     values       many small values the reply does not declare
//     repeated     KEY over and over, each a value of TYPE (a KeyedValue::Type, text or
//                  bytes: the type the reply declares for KEY), empty but the last
//     archive-text an empty archive, then a text under KEY filling the rest
//     text         a text under KEY filling the body
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ipc/Ipc.h"

namespace {

using tovrel::KeyedValue;

// Sends what it is given as it fills, 64 KiB at a time; stops for good at the first failure.
class Sender {
 public:
  explicit Sender(int fd) : m_fd(fd) {}
  void u8(uint8_t v) { m_buffer.push_back(char(v)); Flush(false); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) m_buffer.push_back(char(v >> (8 * i)));
    Flush(false);
  }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) m_buffer.push_back(char(v >> (8 * i)));
    Flush(false);
  }
  void bytes(const std::string& text) { m_buffer += text; Flush(false); }
  void fill(uint64_t count, char c) {
    while (count > 0 && m_ok) {
      const size_t n = size_t(std::min<uint64_t>(count, 65536));
      m_buffer.append(n, c);
      count -= n;
      Flush(false);
    }
  }
  void Flush(bool all) {
    if (!m_ok || (!all && m_buffer.size() < 65536)) return;
    size_t at = 0;
    while (at < m_buffer.size()) {
      const ssize_t n = ::send(m_fd, m_buffer.data() + at, m_buffer.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        m_ok = false;
        break;
      }
      at += size_t(n);
      m_sent += uint64_t(n);
    }
    m_buffer.clear();
  }
  bool ok() const { return m_ok; }
  uint64_t sent() const { return m_sent; }

 private:
  int m_fd;
  bool m_ok = true;
  uint64_t m_sent = 0;
  std::string m_buffer;
};

void Key(Sender& out, const std::string& key, KeyedValue::Type type) {
  out.u32(uint32_t(key.size()));
  out.bytes(key);
  out.u8(uint8_t(type));
}

// The reply to request `id` of message `name`, whose frame body is `body` bytes.
void Answer(Sender& out, const std::string& form, uint64_t body, uint64_t id, const std::string& name,
            const std::string& key, KeyedValue::Type type) {
  out.u32(uint32_t(body));
  out.u8(uint8_t(tovrel::ipc::FrameKind::Reply));
  out.u64(id);
  out.u32(uint32_t(name.size()));
  out.bytes(name);
  uint64_t left = body - 13 - name.size() - 4;  // the archive's values
  if (form == "values") {
    // Each a bool under a key of its own: 15 bytes, the last key longer by what is left over.
    const uint64_t count = left / 15;
    out.u32(uint32_t(count));
    for (uint64_t i = 0; i < count && out.ok(); ++i) {
      char k[16];
      std::snprintf(k, sizeof k, "v%08llx", static_cast<unsigned long long>(i));
      Key(out, std::string(k) + (i + 1 == count ? std::string(left % 15, 'x') : ""), KeyedValue::Type::Bool);
      out.u8(1);
    }
  } else if (form == "repeated") {
    // Each 9 bytes besides its key; the last holds what is left over.
    const uint64_t each = 4 + key.size() + 1 + 4;
    const uint64_t count = left / each;
    out.u32(uint32_t(count));
    for (uint64_t i = 0; i < count && out.ok(); ++i) {
      Key(out, key, type);
      const uint64_t size = i + 1 == count ? left % each : 0;
      out.u32(uint32_t(size));
      out.fill(size, 'r');
    }
  } else {
    const bool archive = form == "archive-text";
    out.u32(archive ? 2 : 1);
    if (archive) {
      Key(out, "A", KeyedValue::Type::Archive);
      out.u32(0);
      left -= 10;
    }
    Key(out, key, KeyedValue::Type::Text);
    left -= 4 + key.size() + 1 + 4;
    out.u32(uint32_t(left));
    out.fill(left, 't');
  }
  out.Flush(true);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovrel;
  if (argc != 6) return 2;
  const std::string form = argv[1];
  const uint64_t body = std::strtoull(argv[2], nullptr, 10);
  const char* report = argv[3];
  const std::string key = argv[4];
  const auto type = KeyedValue::Type(std::strtoul(argv[5], nullptr, 10));
  if (form == "repeated" && type != KeyedValue::Type::Text && type != KeyedValue::Type::Bytes) return 2;
  std::vector<uint8_t> buffer;
  uint8_t chunk[65536];
  bool answered = false;
  for (;;) {
    ipc::Frame frame;
    size_t consumed = 0;
    const auto status = ipc::DecodeFrame(buffer, frame, consumed);
    if (status == ipc::DecodeStatus::Malformed) return 3;
    if (status == ipc::DecodeStatus::Complete) {
      buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(consumed));
      if (frame.requestId != 0 && !answered) {
        answered = true;
        Sender out(ipc::kServiceFd);
        Answer(out, form, body, frame.requestId, frame.name, key, type);
        if (FILE* f = std::fopen(report, "w")) {
          std::fprintf(f, "%llu\n", static_cast<unsigned long long>(out.sent()));
          std::fclose(f);
        }
      }
      continue;
    }
    const ssize_t n = ::read(ipc::kServiceFd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    buffer.insert(buffer.end(), chunk, chunk + n);
  }
}
