#include "services/player/server/SoundRelay.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "services/player/server/SoundChannel.h"

namespace tovrel::sound {
namespace {

using Clock = std::chrono::steady_clock;

constexpr pa_usec_t kTick = 10 * 1000;
// What the relay reads ahead of what is played (the box waits meanwhile), and what the
// server is asked to hold: short, so that pause, seek and volume are heard soon.
constexpr uint64_t kLeadMs = 50;
constexpr uint64_t kServerMs = 100;
// While the stream is held the box sends no more than what was on its way; what a box
// sends beyond this is dropped.
constexpr uint64_t kHeldMs = 1000;
// A server that takes a connection but does not answer it is taken for none.
constexpr auto kConnectLimit = std::chrono::seconds(2);

pa_sample_format_t ServerFormat(SampleFormat sample) {
  return sample == SampleFormat::S16LE ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
}

class Relay {
 public:
  Relay(int box, std::string server) : m_box(box), m_server(std::move(server)) {}
  ~Relay() {
    DropStream();
    if (m_context) {
      pa_context_set_state_callback(m_context, nullptr, nullptr);
      pa_context_disconnect(m_context);
      pa_context_unref(m_context);
    }
    if (m_tick) m_api->time_free(m_tick);
    if (m_boxEvent) m_api->io_free(m_boxEvent);
    if (m_loop) pa_mainloop_free(m_loop);
  }

  RelayEnd Run() {
    m_loop = pa_mainloop_new();
    if (!m_loop) return {false, "no main loop"};
    m_api = pa_mainloop_get_api(m_loop);
    m_boxEvent = m_api->io_new(m_api, m_box, PA_IO_EVENT_INPUT, &Relay::OnBox, this);
    timeval when{};
    m_tick = m_api->time_new(m_api, pa_timeval_add(pa_gettimeofday(&when), kTick), &Relay::OnTick, this);
    m_lastTick = Clock::now();
    int ignored = 0;
    pa_mainloop_run(m_loop, &ignored);
    return m_end;
  }

 private:
  enum class Server { Unused, Connecting, Ready, None };

  // ---- The box's side ---------------------------------------------------------------

  static void OnBox(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self) {
    static_cast<Relay*>(self)->ReadBox();
  }

  void ReadBox() {
    // One packet at a time, while more may be taken; the box waits for the rest.
    while (!m_ended && Reading()) {
      uint8_t buffer[kMaxMessage + 1];
      iovec io{buffer, sizeof buffer};
      msghdr header{};
      header.msg_iov = &io;
      header.msg_iovlen = 1;
      const ssize_t n = ::recvmsg(m_box, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0) return End(false, std::strerror(errno));
      // Nothing read: the box's end closed, or an empty packet.
      if (n == 0) {
        pollfd end{m_box, POLLRDHUP, 0};
        if (::poll(&end, 1, 0) > 0 && (end.revents & (POLLHUP | POLLRDHUP))) return End(false, "the box has closed its end");
      }
      // Descriptors sent along were closed by the kernel, unread.
      if (header.msg_flags & MSG_CTRUNC) return End(true, "a message with descriptors");
      if (header.msg_flags & MSG_TRUNC) return End(true, "longer than any message");
      std::string why;
      const auto message = CheckBoxMessage({buffer, size_t(n)}, m_current, &why);
      if (!message) return End(true, why);
      Take(*message);
    }
    Pump();
  }

  // Whether the box's next message is read now: while the stream plays, only as far as
  // kLeadMs ahead of what is played.
  bool Reading() const { return !m_current || m_paused || Backlog() < Frames(kLeadMs); }

  uint64_t Frames(uint64_t ms) const { return m_current ? m_current->format.rate * ms / 1000 : 0; }
  size_t FrameBytes() const { return m_current ? m_current->format.FrameBytes() : 1; }

  // Frames read and not yet played or handed to the server.
  uint64_t Backlog() const {
    if (m_serverState == Server::None) return m_received - m_gone;
    return (m_pending.size() - m_pendingFrom) / FrameBytes();
  }

  void Take(const Message& m) {
    if (!m.current) return;
    switch (m.kind) {
      case Kind::Format:
        return NewStream(m.stream, m.format);
      case Kind::Samples: {
        const uint64_t frames = m.samples.size() / FrameBytes();
        if (m_paused && Backlog() + frames > Frames(kHeldMs)) {
          m_received += frames;
          m_gone += frames;
          return;
        }
        m_received += frames;
        if (m_serverState == Server::Unused) Connect();
        if (m_serverState != Server::None) m_pending.insert(m_pending.end(), m.samples.begin(), m.samples.end());
        return;
      }
      case Kind::Flush:
        return Flush();
      case Kind::Pause:
      case Kind::Resume:
        m_paused = m.kind == Kind::Pause;
        if (Playing()) pa_operation_unref_or_null(pa_stream_cork(m_stream, m_paused ? 1 : 0, nullptr, nullptr));
        return;
      case Kind::Gone:
        return;
    }
  }

  static void pa_operation_unref_or_null(pa_operation* o) {
    if (o) pa_operation_unref(o);
  }

  void NewStream(uint32_t number, const Format& format) {
    const bool same = m_current && m_current->format == format;
    m_current = Stream{number, format};
    m_pending.clear();
    m_pendingFrom = 0;
    m_received = m_gone = m_base = m_written = 0;
    m_reported.reset();
    m_credit = 0;
    m_paused = false;
    if (!m_stream) return MakeStream();
    if (!same) {
      DropStream();
      return MakeStream();
    }
    pa_operation_unref_or_null(pa_stream_flush(m_stream, nullptr, nullptr));
    pa_operation_unref_or_null(pa_stream_cork(m_stream, 0, nullptr, nullptr));
  }

  void Flush() {
    m_pending.clear();
    m_pendingFrom = 0;
    m_gone = m_base = m_received;
    m_written = 0;
    if (Playing()) pa_operation_unref_or_null(pa_stream_flush(m_stream, nullptr, nullptr));
  }

  // Tells the box how far the stream has played, when that is new.
  void Report() {
    if (!m_current || m_reported == m_gone) return;
    uint8_t packet[sizeof(Header) + sizeof(GoneBody)];
    const Header header{kMagic, uint32_t(Kind::Gone), m_current->number, 0};
    const GoneBody body{m_gone};
    std::memcpy(packet, &header, sizeof header);
    std::memcpy(packet + sizeof header, &body, sizeof body);
    // A box that reads none of these fills its own queue, not this one's.
    if (::send(m_box, packet, sizeof packet, MSG_DONTWAIT | MSG_NOSIGNAL) == ssize_t(sizeof packet)) m_reported = m_gone;
  }

  void End(bool refused, std::string why) {
    if (m_ended) return;
    m_ended = true;
    m_end = {refused, std::move(why)};
    pa_mainloop_quit(m_loop, 0);
  }

  // ---- Time -------------------------------------------------------------------------

  static void OnTick(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
    auto* relay = static_cast<Relay*>(self);
    timeval when{};
    api->time_restart(event, pa_timeval_add(pa_gettimeofday(&when), kTick));
    relay->Tick();
  }

  void Tick() {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - m_lastTick).count();
    m_lastTick = now;
    if (m_serverState == Server::Connecting && now - m_connectStart > kConnectLimit) NoServer("it does not answer");
    // Without a server the stream plays by the clock: what a stream lacks is not owed to it later.
    if (m_current && m_serverState == Server::None && !m_paused) {
      m_credit = std::min(m_credit + elapsed * m_current->format.rate, double(m_received - m_gone));
      const auto whole = uint64_t(m_credit);
      m_gone += whole;
      m_credit -= double(whole);
    }
    Pump();
  }

  // Hands what is read to the server as it takes it, tells the box, and reads on.
  void Pump() {
    if (m_ended) return;
    if (Playing()) {
      WriteToServer();
      pa_usec_t latency = 0;
      int negative = 0;
      if (pa_stream_get_latency(m_stream, &latency, &negative) == 0) {
        const uint64_t queued = negative ? 0 : latency * m_current->format.rate / PA_USEC_PER_SEC;
        const uint64_t played = m_written > queued ? m_written - queued : 0;
        m_gone = std::max(m_gone, std::min(m_base + played, m_received));
      }
    }
    Report();
    m_api->io_enable(m_boxEvent, Reading() ? PA_IO_EVENT_INPUT : PA_IO_EVENT_NULL);
  }

  // ---- The server's side ------------------------------------------------------------

  bool Playing() const { return m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY; }

  void Connect() {
    if (m_server.empty()) return NoServer("none is named");
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tovrel Data Recovery");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.tovrel.data");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_PROCESS_BINARY, "com.tovrel.data.Player");
    m_context = pa_context_new_with_proplist(m_api, "Tovrel Data Recovery", properties);
    pa_proplist_free(properties);
    if (!m_context) return NoServer("no sound client");
    m_serverState = Server::Connecting;
    m_connectStart = Clock::now();
    pa_context_set_state_callback(m_context, &Relay::OnContext, this);
    if (pa_context_connect(m_context, m_server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      NoServer(pa_strerror(pa_context_errno(m_context)));
  }

  static void OnContext(pa_context* context, void* self) {
    auto* relay = static_cast<Relay*>(self);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        relay->m_serverState = Server::Ready;
        relay->MakeStream();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        relay->NoServer(pa_strerror(pa_context_errno(context)));
        break;
      default:
        break;
    }
  }

  // From here on the stream plays by the clock.
  void NoServer(const char* why) {
    if (m_serverState != Server::None) std::fprintf(stderr, "sound relay: no sound server: %s\n", why);
    m_serverState = Server::None;
    DropStream();
    // What was held for the server is the clock's now; the frames stay counted.
    m_pending.clear();
    m_pendingFrom = 0;
    if (m_context) {
      pa_context_set_state_callback(m_context, nullptr, nullptr);
      pa_context_disconnect(m_context);
      pa_context_unref(m_context);
      m_context = nullptr;
    }
  }

  void MakeStream() {
    if (m_stream || !m_current || m_serverState != Server::Ready) return;
    const Format& f = m_current->format;
    const pa_sample_spec samples{ServerFormat(f.sample), f.rate, uint8_t(f.channels)};
    m_stream = pa_stream_new(m_context, "Preview", &samples, nullptr);
    if (!m_stream) return NoServer(pa_strerror(pa_context_errno(m_context)));
    pa_stream_set_state_callback(m_stream, &Relay::OnStream, this);
    pa_stream_set_write_callback(m_stream, [](pa_stream*, size_t, void* self) { static_cast<Relay*>(self)->Pump(); },
                                 this);
    // The server has played all it was given: the latency it reports then still counts
    // its sink's own.
    pa_stream_set_underflow_callback(
        m_stream,
        [](pa_stream*, void* self) {
          auto* relay = static_cast<Relay*>(self);
          relay->m_gone = std::max(relay->m_gone, relay->m_base + relay->m_written);
          relay->Pump();
        },
        this);
    pa_buffer_attr attributes{};
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(pa_usec_to_bytes(kServerMs * 1000, &samples));
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                         PA_STREAM_ADJUST_LATENCY | (m_paused ? PA_STREAM_START_CORKED : 0));
    if (pa_stream_connect_playback(m_stream, nullptr, &attributes, flags, nullptr, nullptr) < 0)
      NoServer(pa_strerror(pa_context_errno(m_context)));
  }

  static void OnStream(pa_stream* stream, void* self) {
    auto* relay = static_cast<Relay*>(self);
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_READY:
        relay->Pump();
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        relay->NoServer(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
        break;
      default:
        break;
    }
  }

  void DropStream() {
    if (!m_stream) return;
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
  }

  void WriteToServer() {
    const size_t frame = FrameBytes();
    size_t room = pa_stream_writable_size(m_stream);
    if (room == size_t(-1)) return;
    const size_t have = m_pending.size() - m_pendingFrom;
    const size_t bytes = std::min(room, have) / frame * frame;
    if (bytes == 0) return;
    if (pa_stream_write(m_stream, m_pending.data() + m_pendingFrom, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
      return NoServer(pa_strerror(pa_context_errno(m_context)));
    m_pendingFrom += bytes;
    m_written += bytes / frame;
    if (m_pendingFrom == m_pending.size()) {
      m_pending.clear();
      m_pendingFrom = 0;
    }
  }

  const int m_box;
  const std::string m_server;
  pa_mainloop* m_loop = nullptr;
  pa_mainloop_api* m_api = nullptr;
  pa_io_event* m_boxEvent = nullptr;
  pa_time_event* m_tick = nullptr;
  pa_context* m_context = nullptr;
  pa_stream* m_stream = nullptr;
  Server m_serverState = Server::Unused;
  Clock::time_point m_connectStart;
  Clock::time_point m_lastTick;

  std::optional<Stream> m_current;
  bool m_paused = false;
  // Bytes read and not yet handed to the server (from m_pendingFrom on).
  std::vector<uint8_t> m_pending;
  size_t m_pendingFrom = 0;
  // Frames of the stream: read; played or dropped; gone at the last flush; handed to the
  // server since then.
  uint64_t m_received = 0, m_gone = 0, m_base = 0, m_written = 0;
  std::optional<uint64_t> m_reported;
  double m_credit = 0;  // frames the clock owes the stream, below one

  bool m_ended = false;
  RelayEnd m_end;
};

}  // namespace

RelayEnd RelaySound(int box, const std::string& server) { return Relay(box, server).Run(); }

void RunSoundRelay(int descriptor, const sys::UserAccount& account) {
  const RelayEnd end = RelaySound(descriptor, "unix:/run/user/" + std::to_string(account.uid) + "/pulse/native");
  if (end.refused) std::fprintf(stderr, "sound relay: the box's sound is refused: %s\n", end.why.c_str());
  // The box hears the end of its sound channel; it goes on without sound.
  ::shutdown(descriptor, SHUT_RDWR);
}

}  // namespace tovrel::sound
