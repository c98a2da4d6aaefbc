#include "services/player/server/BoxAudioSink.h"

#include <gst/audio/audio.h>
#include <gst/audio/gstaudiosink.h>
#include <gst/gst.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/system/HandOver.h"
#include "services/player/server/SoundChannel.h"

namespace tovrel::sound {
namespace {

std::atomic<int> g_channel{-1};
// Each sink's stream is a stream of its own for the relay.
std::atomic<uint32_t> g_streams{0};

using Clock = std::chrono::steady_clock;

// The flushes of the sound so far, and whether sound sent since the last one was heard.
std::atomic<uint64_t> g_flushes{0};
std::atomic<bool> g_heardSinceFlush{false};

// How long a control (pause, resume, flush) or a stream's format waits for room in the
// channel before it is left owed: it then goes before the next samples, or when the
// clock is next read.
constexpr int kControlWaitMs = 200;

struct SinkState;
// The sink that has the channel: the relay plays one stream, so one sink at a time
// sends. The service plays one file through one player, which makes one audio sink; a
// sink opened while another has the channel keeps time by the clock alone, in silence.
std::atomic<SinkState*> g_owner{nullptr};

// The sink's own state, beside its GObject.
struct SinkState {
  int wake = -1;  // eventfd: a pause or stop unblocks a waiting write
  std::atomic<uint64_t> interruptions{0};
  // Has the channel: set by Open, dropped by Close, read by every call that sends (a
  // delay asked for on any thread while the sink closes).
  std::atomic<bool> owner{false};
  // The counts below, the controls owed and the reading of the relay's reports; never
  // held while waiting for the channel.
  std::mutex mutex;
  // Set while a thread sends what is owed: one at a time, so that the format and the
  // controls leave in the order they were asked for (a pause sent late would hold the
  // relay after a later resume).
  bool sending = false;
  std::condition_variable turnFree;  // sending was cleared
  uint32_t stream = 0;
  Format format;
  bool formatOwed = false;  // the stream's Format has not gone yet
  uint64_t sent = 0;   // frames sent in this stream
  uint64_t gone = 0;   // frames the relay last reported heard or dropped
  uint64_t floor = 0;  // frames sent before the last flush: gone with it
  // Controls asked for and sent: a flush is owed while flushesSent < flushesAsked, the
  // state (Pause or Resume) while stateSent < stateAsked.
  uint64_t flushesAsked = 0, flushesSent = 0;
  Kind state = Kind::Resume;
  uint64_t stateAsked = 0, stateSent = 0;
  Clock::time_point due{};          // silent: when the frames taken so far would have played
  std::atomic<bool> silent{false};  // the relay has ended (or another sink has the channel): time is kept here

  void Interrupt() {
    interruptions.fetch_add(1);
    const uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  // Sends one message, waiting while the channel is full: up to `limitMs` (-1: no limit),
  // and with `interruption` (the count when the wait began) until a pause or stop comes.
  // False when it did not go; the sink turns silent when the relay has ended.
  bool Send(const void* bytes, size_t length, const uint64_t* interruption, int limitMs) {
    const int channel = g_channel.load();
    const auto end = Clock::now() + std::chrono::milliseconds(std::max(limitMs, 0));
    while (!silent) {
      const ssize_t n = ::send(channel, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n == ssize_t(length)) return true;
      if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        silent = true;
        break;
      }
      int wait = -1;
      if (limitMs >= 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        wait = int(left);
      }
      pollfd fds[2] = {{channel, POLLOUT, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, interruption ? 2 : 1, wait) < 0 && errno != EINTR) {
        silent = true;
        break;
      }
      if (interruption && (fds[1].revents & POLLIN)) {
        uint64_t count;
        (void)!::read(wake, &count, sizeof count);
        if (interruptions.load() != *interruption) return false;
      }
    }
    return false;
  }

  // Asks for a control: it is owed until it has gone, and goes now if the channel takes
  // it within kControlWaitMs.
  void Control(Kind kind) {
    {
      std::lock_guard lock(mutex);
      if (kind == Kind::Flush) {
        ++flushesAsked;
        floor = sent;
        g_heardSinceFlush = false;
        ++g_flushes;
      } else {
        state = kind;
        ++stateAsked;
      }
    }
    SendOwed(nullptr, kControlWaitMs);
  }

  // Sends what is owed, the stream's format before a flush before the state, waiting
  // up to `limitMs` (-1: no limit) for the turn to send and for room; false when
  // something is still owed.
  bool SendOwed(const uint64_t* interruption, int limitMs) {
    if (!owner || silent) return true;
    {
      std::unique_lock lock(mutex);
      const auto free = [this] { return !sending; };
      if (limitMs < 0)
        turnFree.wait(lock, free);
      else if (!turnFree.wait_for(lock, std::chrono::milliseconds(limitMs), free))
        return false;  // the thread sending sends this too before it stops
      sending = true;
    }
    struct Turn {
      SinkState* s;
      ~Turn() {
        {
          std::lock_guard lock(s->mutex);
          s->sending = false;
        }
        s->turnFree.notify_all();
      }
    } turn{this};
    for (;;) {
      uint8_t packet[sizeof(Header) + sizeof(FormatBody)];
      Header header{kMagic, 0, 0, 0};
      size_t length = sizeof header;
      uint64_t asked = 0;
      enum { kFormat, kFlush, kState } what;
      {
        std::lock_guard lock(mutex);
        header.stream = stream;
        if (formatOwed) {
          what = kFormat;
          header.kind = uint32_t(Kind::Format);
          const FormatBody body{uint32_t(format.sample), format.rate, format.channels, 0};
          std::memcpy(packet + sizeof header, &body, sizeof body);
          length += sizeof body;
        } else if (flushesSent < flushesAsked) {
          what = kFlush;
          asked = flushesAsked;
          header.kind = uint32_t(Kind::Flush);
        } else if (stateSent < stateAsked) {
          what = kState;
          asked = stateAsked;
          header.kind = uint32_t(state);
        } else {
          return true;
        }
      }
      std::memcpy(packet, &header, sizeof header);
      if (!Send(packet, length, interruption, limitMs)) return silent;
      std::lock_guard lock(mutex);
      if (what == kFormat) {
        if (stream == header.stream) formatOwed = false;
      } else {
        uint64_t& sentCount = what == kFlush ? flushesSent : stateSent;
        sentCount = std::max(sentCount, asked);
      }
    }
  }

  // Takes the relay's reports waiting on the channel; the latest of this stream counts,
  // also when it is less than the last (the sound heard fell behind: the clock waits).
  void ReadReports() {
    uint8_t packet[sizeof(Header) + sizeof(GoneBody) + 1];
    for (;;) {
      const ssize_t n = ::recv(g_channel.load(), packet, sizeof packet, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (size_t(n) != sizeof packet - 1) continue;
      Header header;
      GoneBody body;
      std::memcpy(&header, packet, sizeof header);
      std::memcpy(&body, packet + sizeof header, sizeof body);
      if (header.magic == kMagic && header.kind == uint32_t(Kind::Gone) && header.stream == stream)
        gone = std::min(body.frames, sent);
    }
    if (gone > floor) g_heardSinceFlush = true;
  }
};

// Waits as long as `frames` of `format` play in real time, or until a pause or stop: a
// silent sink's pace. Kept by the time they are due, so that no rounding adds up.
void WaitAsIfPlayed(SinkState* s, uint64_t frames, uint64_t interruption) {
  const auto now = Clock::now();
  // After a pause or a stall nothing is owed.
  if (s->due < now - std::chrono::milliseconds(100)) s->due = now;
  s->due += std::chrono::nanoseconds(frames * 1000000000ull / std::max<uint32_t>(s->format.rate, 1));
  for (;;) {
    const auto left = s->due - Clock::now();
    if (left <= Clock::duration::zero()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{time_t(ns / 1000000000), long(ns % 1000000000)};
    pollfd wake{s->wake, POLLIN, 0};
    if (::ppoll(&wake, 1, &wait, nullptr) > 0) {
      uint64_t count;
      (void)!::read(s->wake, &count, sizeof count);
      if (s->interruptions.load() != interruption) {
        s->due = Clock::now();
        return;
      }
    }
  }
}

}  // namespace
}  // namespace tovrel::sound

extern "C" {

struct TovrelBoxSink {
  GstAudioSink parent;
  tovrel::sound::SinkState* state;
};
struct TovrelBoxSinkClass {
  GstAudioSinkClass parent_class;
};

G_DEFINE_TYPE(TovrelBoxSink, tovrel_box_sink, GST_TYPE_AUDIO_SINK)

}  // extern "C"

namespace tovrel::sound {
namespace {

// The sink's state as made: a thread that GStreamer hands the element to reads it after
// it was made, whatever else it does.
SinkState* State(GstAudioSink* sink) {
  auto* self = reinterpret_cast<TovrelBoxSink*>(sink);
  sys::TakeOver(&self->state);
  return self->state;
}

// GStreamer opens, prepares, unprepares and closes the sink, and resets, pauses and
// resumes it, under its ring buffer's lock (which the thread sanitizer does not see):
// each of these calls takes the sink over and hands it over again. Its writes come on
// the ring buffer's thread, started after the sink was prepared and joined before it is
// unprepared, and its delay and clear_all on any thread: none of these is marked.
class Locked {
 public:
  explicit Locked(GstAudioSink* sink) : m_sink(sink) { sys::TakeOver(sink); }
  ~Locked() { sys::HandOver(m_sink); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  GstAudioSink* m_sink;
};

gboolean Open(GstAudioSink* sink) {
  const Locked locked(sink);
  SinkState* s = State(sink);
  if (g_channel.load() < 0) return FALSE;
  if (s->wake < 0) s->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->wake < 0) return FALSE;
  SinkState* none = nullptr;
  s->owner = g_owner.compare_exchange_strong(none, s);
  // Silent again only if the relay has ended since.
  s->silent = !s->owner;
  if (!s->owner)
    std::fprintf(stderr, "box audio sink: another sink has the sound channel; this one plays in silence\n");
  return TRUE;
}

gboolean Close(GstAudioSink* sink) {
  const Locked locked(sink);
  SinkState* s = State(sink);
  if (s->owner.exchange(false)) g_owner = nullptr;
  return TRUE;
}

gboolean Prepare(GstAudioSink* sink, GstAudioRingBufferSpec* ring) {
  const Locked locked(sink);
  SinkState* s = State(sink);
  const GstAudioInfo& info = ring->info;
  Format format;
  if (GST_AUDIO_INFO_FORMAT(&info) == GST_AUDIO_FORMAT_S16LE) format.sample = SampleFormat::S16LE;
  else if (GST_AUDIO_INFO_FORMAT(&info) == GST_AUDIO_FORMAT_F32LE) format.sample = SampleFormat::F32LE;
  else return FALSE;
  format.rate = uint32_t(GST_AUDIO_INFO_RATE(&info));
  format.channels = uint32_t(GST_AUDIO_INFO_CHANNELS(&info));
  {
    std::lock_guard lock(s->mutex);
    s->stream = g_streams.fetch_add(1) + 1;
    s->format = format;
    s->sent = s->gone = s->floor = 0;
    // A new stream starts empty and playing: nothing of the last is owed.
    s->flushesSent = s->flushesAsked;
    s->stateSent = s->stateAsked;
    s->state = Kind::Resume;
    s->formatOwed = true;
  }
  // Goes now if the channel takes it in time, else before the stream's first samples. A
  // relay that has ended leaves the sink silent, not failed: pictures still show.
  s->SendOwed(nullptr, kControlWaitMs);
  return TRUE;
}

gboolean Unprepare(GstAudioSink* sink) {
  const Locked locked(sink);
  State(sink)->Control(Kind::Flush);
  return TRUE;
}

gint Write(GstAudioSink* sink, gpointer data, guint length) {
  SinkState* s = State(sink);
  const uint64_t interruption = s->interruptions.load();
  const size_t frame = s->format.FrameBytes();
  const size_t most = kMaxSampleBytes / frame * frame;
  uint8_t packet[kMaxMessage];
  const Header header{kMagic, uint32_t(Kind::Samples), s->stream, 0};
  std::memcpy(packet, &header, sizeof header);
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t done = 0; done + frame <= length;) {
    const size_t chunk = std::min<size_t>(most, (length - done) / frame * frame);
    if (s->silent) {
      WaitAsIfPlayed(s, (length - done) / frame, interruption);
      g_heardSinceFlush = true;
      break;
    }
    // The controls owed go first; a pause or stop ends the wait, and the rest of this
    // chunk is dropped.
    if (!s->SendOwed(&interruption, -1)) {
      if (!s->silent) break;
      continue;
    }
    std::memcpy(packet + sizeof header, bytes + done, chunk);
    if (!s->Send(packet, sizeof header + chunk, &interruption, -1)) {
      if (!s->silent) break;
      continue;
    }
    done += chunk;
    std::lock_guard lock(s->mutex);
    s->sent += chunk / frame;
    s->ReadReports();
  }
  return gint(length);
}

guint Delay(GstAudioSink* sink) {
  SinkState* s = State(sink);
  if (s->silent) return 0;
  // Controls owed go when the channel has room.
  s->SendOwed(nullptr, 0);
  std::lock_guard lock(s->mutex);
  s->ReadReports();
  const uint64_t gone = std::max(s->gone, s->floor);
  return guint(s->sent > gone ? s->sent - gone : 0);
}

// A flush: what was sent is dropped by the relay, and a waiting write returns.
void Stop(GstAudioSink* sink) {
  const Locked locked(sink);
  SinkState* s = State(sink);
  s->Interrupt();
  s->Control(Kind::Flush);
}

// The samples a seek leaves behind: the relay drops them (the ring buffer is cleared
// while paused, without a stop).
void ClearAll(GstAudioSink* sink) { State(sink)->Control(Kind::Flush); }

void Pause(GstAudioSink* sink) {
  const Locked locked(sink);
  SinkState* s = State(sink);
  s->Interrupt();
  s->Control(Kind::Pause);
}

void Resume(GstAudioSink* sink) {
  const Locked locked(sink);
  State(sink)->Control(Kind::Resume);
}

void Finalize(GObject* object) {
  sys::TakeOver(object);
  auto* self = reinterpret_cast<TovrelBoxSink*>(object);
  if (self->state->owner) g_owner = nullptr;
  if (self->state->wake >= 0) ::close(self->state->wake);
  delete self->state;
  G_OBJECT_CLASS(tovrel_box_sink_parent_class)->finalize(object);
}

// The pipeline's clock is this sink's: its time is the sound as heard (what the relay
// reports heard), and it stands while the sound breaks, so the pictures wait for the
// sound. The media back-end sets the system clock on its pipeline, by which the pictures
// would run on through a break in the sound and stay ahead of it after.
GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    GstObject* top = GST_OBJECT(gst_object_ref(element));
    while (GstObject* parent = gst_object_get_parent(top)) {
      gst_object_unref(top);
      top = parent;
    }
    if (GST_IS_PIPELINE(top)) gst_pipeline_auto_clock(GST_PIPELINE(top));
    gst_object_unref(top);
  }
  return GST_ELEMENT_CLASS(tovrel_box_sink_parent_class)->change_state(element, transition);
}

// The media back-end's pipeline says it is live (its stream selectors answer so), on
// which the audio base sink adds its whole ring buffer to the pipeline's latency: every
// start and every seek would begin with that much silence, and the pictures wait as long.
// The box plays files, read ahead of the clock: the ring buffer fills just the same, and
// the latency is what the elements upstream ask for, as a plain sink answers it.
gboolean Query(GstElement* element, GstQuery* query) {
  if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
    return GST_ELEMENT_CLASS(tovrel_box_sink_parent_class)->query(element, query);
  gboolean live = FALSE, upstreamLive = FALSE;
  GstClockTime least = 0, most = GST_CLOCK_TIME_NONE;
  if (!gst_base_sink_query_latency(GST_BASE_SINK(element), &live, &upstreamLive, &least, &most)) return FALSE;
  gst_query_set_latency(query, live, least, most);
  return TRUE;
}

// What the relay plays: interleaved 16-bit or float samples at a rate of kRates, one or
// two channels. The media back-end converts and resamples everything else to these.
constexpr char kCaps[] =
    "audio/x-raw, format = (string) { S16LE, F32LE }, layout = (string) interleaved, "
    "rate = (int) { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000 }, "
    "channels = (int) [ 1, 2 ]";

}  // namespace

SoundHeard HeardSinceFlush() { return {g_flushes.load(), g_heardSinceFlush.load()}; }

bool RegisterBoxAudioSink(int channel, std::string* error) {
  GError* failure = nullptr;
  if (!gst_init_check(nullptr, nullptr, &failure)) {
    if (error) *error = std::string("GStreamer: ") + (failure ? failure->message : "cannot start");
    if (failure) g_error_free(failure);
    return false;
  }
  g_channel = channel;
  // Above every audio sink installed, whatever its rank.
  guint rank = GST_RANK_PRIMARY + 1;
  GList* sinks = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_SINK | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO,
                                                       GST_RANK_NONE);
  for (GList* l = sinks; l; l = l->next)
    rank = std::max(rank, gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(l->data)) + 1);
  gst_plugin_feature_list_free(sinks);
  if (!gst_element_register(nullptr, "tovrelboxsink", rank, tovrel_box_sink_get_type())) {
    if (error) *error = "GStreamer refuses the box's audio sink";
    return false;
  }
  return true;
}

}  // namespace tovrel::sound

extern "C" {

static void tovrel_box_sink_class_init(TovrelBoxSinkClass* klass) {
  using namespace tovrel::sound;
  G_OBJECT_CLASS(klass)->finalize = Finalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  element->change_state = ChangeState;
  element->query = Query;
  gst_element_class_set_static_metadata(element, "Player box sound", "Sink/Audio",
                                        "Hands the sound out of the player's box to its relay", "Tovrel");
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, gst_caps_from_string(kCaps)));
  auto* audio = GST_AUDIO_SINK_CLASS(klass);
  audio->open = Open;
  audio->prepare = Prepare;
  audio->unprepare = Unprepare;
  audio->close = Close;
  audio->write = Write;
  audio->delay = Delay;
  audio->reset = Stop;
  audio->stop = Stop;
  audio->pause = Pause;
  audio->resume = Resume;
  // The class's own copy of the extension (the pointer inherited is the parent's).
  audio->extension = G_TYPE_CLASS_GET_PRIVATE(klass, GST_TYPE_AUDIO_SINK, GstAudioSinkClassExtension);
  audio->extension->clear_all = ClearAll;
}

static void tovrel_box_sink_init(TovrelBoxSink* self) {
  self->state = new tovrel::sound::SinkState;
  tovrel::sys::HandOver(&self->state);
}

}  // extern "C"
