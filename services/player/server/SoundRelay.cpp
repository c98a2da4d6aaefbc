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
// server is asked to hold: short, so that a volume is heard soon (a pause corks and a
// seek flushes what the server holds), and long enough that a busy machine, which holds
// the box's threads back for tenths of a second, leaves no gap in the sound.
constexpr uint64_t kLeadMs = 50;
constexpr uint64_t kServerMs = 250;
// While the stream is held the box sends no more than what was on its way; what a box
// sends beyond this is dropped.
constexpr uint64_t kHeldMs = 1000;
// How far the sound heard is carried on past the server's last word on it, which is asked
// for while the stream plays: a server held back (a busy machine) plays nothing meanwhile.
constexpr pa_usec_t kMaxCarryOn = 40 * 1000;
constexpr pa_usec_t kTimingAge = 15 * 1000;
// A server that takes a connection but does not answer it is taken for none.
constexpr auto kConnectLimit = std::chrono::seconds(2);
// How long the sound waits for a server that answers to take a new stream before the
// clock plays it; and how soon a server gone, or a stream it refused, is tried again.
constexpr auto kHold = std::chrono::milliseconds(250);
constexpr auto kRetry = std::chrono::seconds(1);
// The server hears a pause or resume at most this often: the state the box ends in.
constexpr auto kCorkInterval = std::chrono::milliseconds(10);
// The box's sound is never taken faster than it plays: over any stretch of time, at most
// this much more than the stretch itself (what the server and the lead hold, again after
// a seek). Flushes and new streams bring no allowance of their own.
constexpr double kAheadSeconds = 0.5;

pa_sample_format_t ServerFormat(SampleFormat sample) {
  return sample == SampleFormat::S16LE ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
}

// How often the box may do a thing: `burst` at once, then `rate` a second.
class Bound {
 public:
  Bound(double rate, double burst) : m_rate(rate), m_burst(burst), m_tokens(burst), m_last(Clock::now()) {}
  bool Take() {
    const auto now = Clock::now();
    m_tokens = std::min(m_burst, m_tokens + std::chrono::duration<double>(now - m_last).count() * m_rate);
    m_last = now;
    if (m_tokens < 1) return false;
    m_tokens -= 1;
    return true;
  }

 private:
  const double m_rate, m_burst;
  double m_tokens;
  Clock::time_point m_last;
};

// The relay runs on one libpulse main loop. The callbacks of the context and the stream
// only note that something changed; what follows (releasing either, a new stream, a new
// connection) is done by Settle, outside them, from a deferred event, the box's reads and
// the tick. The server holds at most one stream of the relay: a stream of another format
// is made once the last one is gone.
class Relay {
 public:
  Relay(int box, std::string server) : m_box(box), m_server(std::move(server)) {}
  ~Relay() {
    ReleaseStream();
    ReleaseContext();
    if (m_settle) m_api->defer_free(m_settle);
    if (m_tick) m_api->time_free(m_tick);
    if (m_boxEvent) m_api->io_free(m_boxEvent);
    if (m_loop) pa_mainloop_free(m_loop);
  }

  RelayEnd Run() {
    m_loop = pa_mainloop_new();
    if (!m_loop) return {false, "no main loop"};
    m_api = pa_mainloop_get_api(m_loop);
    m_boxEvent = m_api->io_new(m_api, m_box, PA_IO_EVENT_INPUT, &Relay::OnBox, this);
    m_settle = m_api->defer_new(m_api, &Relay::OnSettle, this);
    m_api->defer_enable(m_settle, 0);
    timeval when{};
    m_tick = m_api->time_new(m_api, pa_timeval_add(pa_gettimeofday(&when), kTick), &Relay::OnTick, this);
    m_lastTick = Clock::now();
    int ignored = 0;
    pa_mainloop_run(m_loop, &ignored);
    return m_end;
  }

 private:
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
    Settle();
  }

  // Whether the box's next message is read now: within the allowance, and while the
  // stream plays only as far as kLeadMs ahead of what is played.
  bool Reading() const { return m_allowance > 0 && (!m_current || m_paused || Backlog() < Frames(kLeadMs)); }

  uint64_t Frames(uint64_t ms) const { return m_current ? m_current->format.rate * ms / 1000 : 0; }
  size_t FrameBytes() const { return m_current ? m_current->format.FrameBytes() : 1; }
  double BytesPerSecond() const {
    return m_current ? double(m_current->format.rate) * double(FrameBytes()) : double(kRates[0]) * 2;
  }

  // Frames read and not yet played by the clock or handed to the server.
  uint64_t Backlog() const { return (m_pending.size() - m_pendingFrom) / FrameBytes(); }

  void Take(const Message& m) {
    // Every message counts against the bounds, of a stream left or not.
    if (m.kind == Kind::Format && !m_formats.Take())
      return End(true, "more than " + std::to_string(kMaxFormatsPerSecond) + " formats a second");
    if ((m.kind == Kind::Flush || m.kind == Kind::Pause || m.kind == Kind::Resume) && !m_controls.Take())
      return End(true, "more than " + std::to_string(kMaxControlsPerSecond) + " controls a second");
    // Samples of a stream left are read no faster than the current one plays: their
    // bytes are charged at its rate (at the slowest format's before any stream).
    if (m.kind == Kind::Samples && !m.current) m_allowance -= double(m.bytes) / BytesPerSecond();
    if (!m.current) return;
    switch (m.kind) {
      case Kind::Format:
        return NewStream(m.stream, m.format);
      case Kind::Samples: {
        const uint64_t frames = m.samples.size() / FrameBytes();
        m_allowance -= double(frames) / m_current->format.rate;
        m_received += frames;
        if (m_paused && Backlog() + frames > Frames(kHeldMs)) {
          m_gone += frames;
          return;
        }
        m_pending.insert(m_pending.end(), m.samples.begin(), m.samples.end());
        // The server is sought once there is something to play.
        m_wanted = true;
        return;
      }
      case Kind::Flush:
        return Flush();
      case Kind::Pause:
      case Kind::Resume:
        // Only the state: the server hears it at the next Settle.
        m_paused = m.kind == Kind::Pause;
        return;
      case Kind::Gone:
        return;
    }
  }

  void NewStream(uint32_t number, const Format& format) {
    LeaveServer();
    m_current = Stream{number, format};
    m_pending.clear();
    m_pendingFrom = 0;
    m_received = m_gone = m_base = m_written = 0;
    m_reported.reset();
    m_credit = 0;
    m_paused = false;
    // The server's stream of the same format plays the new one, from empty.
    if (m_stream && !m_streamDropping && m_streamFormat == format) FlushServer();
  }

  void Flush() {
    m_pending.clear();
    m_pendingFrom = 0;
    m_gone = m_base = m_received;
    m_written = 0;
    m_credit = 0;
    if (m_onServer) FlushServer();
  }

  // Drops what the server holds of the stream, when it holds anything since the last time.
  void FlushServer() {
    if (!m_serverHolds || !m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY) return;
    pa_operation_unref_or_null(pa_stream_flush(m_stream, nullptr, nullptr));
    m_serverHolds = false;
  }

  static void pa_operation_unref_or_null(pa_operation* o) {
    if (o) pa_operation_unref(o);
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
    m_allowance = std::min(kAheadSeconds, m_allowance + elapsed);
    // Where no stream of the server plays it, the stream plays by the clock: what it
    // lacks is not owed to it later.
    if (m_current && !m_onServer && !m_paused && now >= m_holdUntil) {
      m_credit = std::min(m_credit + elapsed * m_current->format.rate, double(Backlog()));
      const auto whole = uint64_t(m_credit);
      m_pendingFrom += whole * FrameBytes();
      m_gone += whole;
      m_credit -= double(whole);
      if (m_pendingFrom == m_pending.size()) {
        m_pending.clear();
        m_pendingFrom = 0;
      }
    } else {
      m_credit = 0;
    }
    Settle();
    if (!m_ended) AskTiming();
  }

  // Hands what is read to the server as it takes it, tells the box, and reads on.
  void Pump() {
    if (m_ended) return;
    if (Playing()) {
      WriteToServer();
      if (const auto heard = Heard()) m_gone = std::max(m_base, std::min(m_base + *heard, m_received));
    }
    Report();
    m_api->io_enable(m_boxEvent, Reading() ? PA_IO_EVENT_INPUT : PA_IO_EVENT_NULL);
  }

  // Frames of those handed to the server since it took the stream (or its last flush)
  // that have been heard: what its last report says it read, less what its sink still
  // held then, carried on by the time since while it played (kMaxCarryOn at most) and
  // through the sink's part when it had run dry. This goes back when a report shows the
  // server fell behind (a break in the sound): the box's clock then waits for the sound.
  std::optional<uint64_t> Heard() {
    if (!Playing()) return std::nullopt;
    const pa_timing_info* t = pa_stream_get_timing_info(m_stream);
    if (!t || t->read_index_corrupt || t->write_index_corrupt) return std::nullopt;
    const pa_sample_spec* played = pa_stream_get_sample_spec(m_stream);
    const auto bytes = [played](pa_usec_t usec) { return int64_t(pa_usec_to_bytes(usec, played)); };
    const pa_usec_t age = pa_timeval_age(&t->timestamp);
    const int64_t queued = std::max<int64_t>(t->write_index - t->read_index, 0);
    const int64_t sink = bytes(t->sink_usec);
    const int64_t pending = t->playing ? std::max<int64_t>(queued + sink - bytes(std::min(age, kMaxCarryOn)), 0)
                                       : queued + std::max<int64_t>(sink - bytes(age), 0);
    const uint64_t frames = uint64_t(pending) / FrameBytes();
    return m_written > frames ? m_written - frames : 0;
  }

  // Asks the server where the stream is, unless asked already or its last word is fresh.
  void AskTiming() {
    if (m_timing && pa_operation_get_state(m_timing) == PA_OPERATION_RUNNING) return;
    if (m_timing) pa_operation_unref(m_timing);
    m_timing = nullptr;
    if (!Playing()) return;
    const pa_timing_info* t = pa_stream_get_timing_info(m_stream);
    if (t && pa_timeval_age(&t->timestamp) < kTimingAge) return;
    m_timing = pa_stream_update_timing_info(m_stream, nullptr, nullptr);
  }

  // ---- The server's side ------------------------------------------------------------

  // Whether the box's stream plays into the server's now.
  bool Playing() const { return m_onServer && m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY; }

  // The box's stream from now on plays into the server's stream: what the clock took is gone.
  void EnterServer() {
    m_onServer = true;
    m_base = m_gone;
    m_written = 0;
    m_credit = 0;
    m_trouble = false;
  }

  // From now on the stream plays by the clock; what the server was given is taken as played.
  void LeaveServer() {
    if (!m_onServer) return;
    m_onServer = false;
    m_gone = std::max(m_gone, std::min(m_base + m_written, m_received));
    m_credit = 0;
  }

  static void OnSettle(pa_mainloop_api* api, pa_defer_event* event, void* self) {
    api->defer_enable(event, 0);
    static_cast<Relay*>(self)->Settle();
  }

  // What the callbacks of the context and the stream call: Settle, soon, outside them.
  void Wake() {
    if (m_settle) m_api->defer_enable(m_settle, 1);
  }

  void Settle() {
    if (m_ended) return;
    const auto now = Clock::now();
    if (m_context) {
      const pa_context_state_t state = pa_context_get_state(m_context);
      if (!PA_CONTEXT_IS_GOOD(state))
        Lost(pa_strerror(pa_context_errno(m_context)));
      else if (state != PA_CONTEXT_READY && now - m_connectStart > kConnectLimit)
        Lost("it does not answer");
    }
    if (!m_context && m_wanted && m_current && now >= m_retryAt) Connect(now);
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY) SettleStream(now);
    Pump();
  }

  void Connect(Clock::time_point now) {
    m_wanted = false;
    if (m_server.empty()) return Lost("none is named");
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tovrel Data Recovery");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.tovrel.data");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_PROCESS_BINARY, "com.tovrel.data.Player");
    // Samples go through the connection's socket alone: no memory is shared with the server.
    pa_proplist_sets(properties, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
    m_context = pa_context_new_with_proplist(m_api, "Tovrel Data Recovery", properties);
    pa_proplist_free(properties);
    if (!m_context) return Lost("no sound client");
    m_connectStart = now;
    if (!m_trouble) m_holdUntil = now + kHold;
    pa_context_set_state_callback(m_context, [](pa_context*, void* self) { static_cast<Relay*>(self)->Wake(); }, this);
    if (pa_context_connect(m_context, m_server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      Lost(pa_strerror(pa_context_errno(m_context)));
  }

  // The server is gone (or none answers): the stream plays by the clock, and the server is
  // sought again once the box sends more after kRetry.
  void Lost(const char* why) {
    if (!m_trouble) std::fprintf(stderr, "sound relay: no sound server: %s\n", why);
    m_trouble = true;
    LeaveServer();
    ReleaseStream();
    ReleaseContext();
    m_retryAt = Clock::now() + kRetry;
    m_holdUntil = Clock::now();
  }

  void SettleStream(Clock::time_point now) {
    if (m_stream) {
      const pa_stream_state_t state = pa_stream_get_state(m_stream);
      if (!PA_STREAM_IS_GOOD(state)) {
        if (!m_streamDropping) {
          if (!m_trouble)
            std::fprintf(stderr, "sound relay: the sound server refuses the stream: %s\n",
                         pa_strerror(pa_context_errno(m_context)));
          m_trouble = true;
          m_retryAt = now + kRetry;
          m_holdUntil = now;
        }
        LeaveServer();
        ReleaseStream();
      } else if (!m_streamDropping && (m_broken || !m_current || m_streamFormat != m_current->format)) {
        // Another format: this stream goes first, once made, then the next is made.
        LeaveServer();
        if (state == PA_STREAM_READY) {
          m_streamDropping = true;
          if (pa_stream_disconnect(m_stream) < 0) ReleaseStream();
        }
      }
    }
    if (!m_stream && m_current && now >= m_retryAt) MakeStream(now);
    if (m_stream && !m_streamDropping && pa_stream_get_state(m_stream) == PA_STREAM_READY) {
      if (!m_onServer) EnterServer();
      if (m_corked != m_paused && now - m_corkedAt >= kCorkInterval) {
        pa_operation_unref_or_null(pa_stream_cork(m_stream, m_paused ? 1 : 0, nullptr, nullptr));
        m_corked = m_paused;
        m_corkedAt = now;
      }
    }
  }

  void MakeStream(Clock::time_point now) {
    const Format& f = m_current->format;
    const pa_sample_spec samples{ServerFormat(f.sample), f.rate, uint8_t(f.channels)};
    m_stream = pa_stream_new(m_context, "Preview", &samples, nullptr);
    if (!m_stream) return Lost(pa_strerror(pa_context_errno(m_context)));
    m_streamFormat = f;
    m_streamDropping = m_broken = m_serverHolds = false;
    m_corked = m_paused;
    if (!m_trouble) m_holdUntil = std::max(m_holdUntil, now + kHold);
    pa_stream_set_state_callback(m_stream, [](pa_stream*, void* self) { static_cast<Relay*>(self)->Wake(); }, this);
    pa_stream_set_write_callback(m_stream, [](pa_stream*, size_t, void* self) { static_cast<Relay*>(self)->Pump(); },
                                 this);
    // The server has played all it was given: what its sink holds is heard in its time (Heard).
    pa_stream_set_underflow_callback(m_stream, [](pa_stream*, void* self) { static_cast<Relay*>(self)->Pump(); },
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
      Lost(pa_strerror(pa_context_errno(m_context)));
  }

  // Never from within a callback of the stream or its context.
  void ReleaseStream() {
    if (m_timing) {
      pa_operation_cancel(m_timing);
      pa_operation_unref(m_timing);
      m_timing = nullptr;
    }
    if (!m_stream) return;
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
    if (pa_stream_get_state(m_stream) == PA_STREAM_READY) pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
    m_onServer = m_streamDropping = false;
  }

  // Never from within a callback of the context. Disconnecting ends every stream of the
  // connection at the server, one still being made too.
  void ReleaseContext() {
    if (!m_context) return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
  }

  void WriteToServer() {
    const size_t frame = FrameBytes();
    size_t room = pa_stream_writable_size(m_stream);
    if (room == size_t(-1)) return;
    const size_t have = m_pending.size() - m_pendingFrom;
    const size_t bytes = std::min(room, have) / frame * frame;
    if (bytes == 0) return;
    if (pa_stream_write(m_stream, m_pending.data() + m_pendingFrom, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      // The stream is dropped and made again, by Settle.
      m_broken = true;
      LeaveServer();
      return Wake();
    }
    m_serverHolds = true;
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
  pa_defer_event* m_settle = nullptr;
  Clock::time_point m_lastTick;

  // The server: its connection, and the one stream of it (of m_streamFormat). A stream
  // being dropped (m_streamDropping) is released once the server has ended it.
  pa_context* m_context = nullptr;
  pa_stream* m_stream = nullptr;
  pa_operation* m_timing = nullptr;  // a question of where m_stream is, while one is out
  Format m_streamFormat;
  bool m_streamDropping = false;
  bool m_broken = false;       // a write failed: the stream is made again
  bool m_serverHolds = false;  // samples were written since the stream's last flush
  bool m_corked = false;       // what the server was last told
  Clock::time_point m_corkedAt;
  Clock::time_point m_connectStart;
  bool m_wanted = false;   // samples came: a connection is sought
  bool m_trouble = false;  // the last connection or stream failed (said once)
  Clock::time_point m_retryAt;
  Clock::time_point m_holdUntil;  // the clock plays nothing before this

  Bound m_formats{kMaxFormatsPerSecond, kMaxFormatBurst};
  Bound m_controls{kMaxControlsPerSecond, kMaxControlBurst};

  std::optional<Stream> m_current;
  bool m_paused = false;
  bool m_onServer = false;  // the box's stream plays into m_stream (else by the clock)
  // Bytes read and not yet played by the clock or handed to the server (from m_pendingFrom on).
  std::vector<uint8_t> m_pending;
  size_t m_pendingFrom = 0;
  // Frames of the stream: read; played or dropped; gone when it last went to the server
  // or was flushed; handed to the server since then.
  uint64_t m_received = 0, m_gone = 0, m_base = 0, m_written = 0;
  std::optional<uint64_t> m_reported;
  double m_credit = 0;  // frames the clock owes the stream, below one
  double m_allowance = kAheadSeconds;  // seconds of sound that may be taken now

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
