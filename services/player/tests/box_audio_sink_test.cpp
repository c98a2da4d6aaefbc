// The box's audio sink in GStreamer pipelines of its own (in a child process, where the
// sink is registered once): with the relay gone it keeps time by the clock alone, as
// long as its sound would have played, whatever the size of its chunks; a full channel
// holds up no stream's start; a sink that had to play in silence while another had the
// channel sends once it has it; a pipeline that says it is live starts with its sound.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Programs.h"
#include "services/player/server/BoxAudioSink.h"
#include "services/player/server/SoundChannel.h"

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer's reports: it calls this for each it prints. A child's are its own.
std::atomic<int> g_raceReports{0};
extern "C" void __tsan_on_report(const void*) { g_raceReports.fetch_add(1); }
#endif

namespace tovrel::sound {
namespace {

// Seconds from PLAYING to the end of `pipeline` (a gst-launch description whose sink is
// the box's), run in a child whose sink writes into a channel whose relay is gone; a
// negative number when it did not play.
double PlayingSeconds(const std::string& pipeline) {
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) ::_exit(1);
    ::close(channel[0]);
    if (!RegisterBoxAudioSink(channel[1])) ::_exit(2);
    GstElement* element = gst_parse_launch(pipeline.c_str(), nullptr);
    if (!element) ::_exit(3);
    GstBus* bus = gst_element_get_bus(element);
    if (gst_element_set_state(element, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
        gst_element_get_state(element, nullptr, nullptr, 30 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS)
      ::_exit(4);
    const auto start = std::chrono::steady_clock::now();
    gst_element_set_state(element, GST_STATE_PLAYING);
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!end || GST_MESSAGE_TYPE(end) != GST_MESSAGE_EOS) ::_exit(5);
    (void)!::write(result[1], &seconds, sizeof seconds);
    ::_exit(0);
  }
  ::close(result[1]);
  double seconds = -1;
  if (::read(result[0], &seconds, sizeof seconds) != ssize_t(sizeof seconds)) seconds = -1;
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return seconds;
}

// Chunks of 1,024 frames at 48 kHz (21.33 ms each), and of 10 ms: four seconds of sound
// take four seconds, never less (a busy machine only makes them longer), and never
// three times as long.
TEST(BoxAudioSink, WithoutTheRelayKeepsRealTime) {
  for (const char* latency : {"21334", "10000"}) {
    // 188 buffers of 1,024 frames: 4.011 s.
    const double seconds = PlayingSeconds(
        "audiotestsrc num-buffers=188 samplesperbuffer=1024 ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! "
        "tovrelboxsink latency-time=" +
        std::string(latency));
    ASSERT_GT(seconds, 0) << latency;
    std::printf("chunks of %s us: 4.011 s of sound took %.3f s\n", latency, seconds);
    EXPECT_GE(seconds, 4.011 - 0.005) << latency;
    EXPECT_LE(seconds, 3 * 4.011) << latency;
  }
}

// Runs `scene` in a child whose box sink is registered on a channel; `scene` gets the
// channel's ends (the relay's, the sink's) and returns what went wrong, or null. Empty
// when nothing did; in the thread sanitizer's build a race it reported in the child went
// wrong too (the child's end would drop it).
std::string InChild(const char* (*scene)(int relay, int box)) {
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    int channel[2];
    const int sendBuffer = kBoxSendBuffer;
    const char* wrong = ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0 ? "no channel"
                        : ::setsockopt(channel[1], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer) != 0
                            ? "cannot bound the channel"
                        : !RegisterBoxAudioSink(channel[1]) ? "the sink is not registered"
                                                           : scene(channel[0], channel[1]);
#if defined(__SANITIZE_THREAD__)
    if (!wrong && g_raceReports.load() > 0) wrong = "the thread sanitizer reported a race";
#endif
    if (wrong) (void)!::write(result[1], wrong, std::strlen(wrong));
    ::_exit(0);
  }
  ::close(result[1]);
  // Its end closes the pipe; a minute only ends a child that hangs.
  pollfd done{result[0], POLLIN, 0};
  char text[256];
  const bool ended = ::poll(&done, 1, 60000) > 0;
  const ssize_t n = ended ? ::read(result[0], text, sizeof text) : 0;
  ::close(result[0]);
  if (!fixtures::WaitForChild(child, std::chrono::seconds(30))) fixtures::EndChild(child);
  if (!ended) return "the child hangs";
  return n > 0 ? std::string(text, size_t(n)) : std::string();
}

// The kind of the next message of a sink on `relay` within `ms` (packets that are no
// sink's passed over); 0 when none comes.
uint32_t NextKind(int relay, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd in{relay, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&in, 1, int(left.count())) <= 0) return 0;
    uint8_t packet[kMaxMessage];
    const ssize_t n = ::recv(relay, packet, sizeof packet, 0);
    Header header;
    if (n < ssize_t(sizeof header)) return 0;
    std::memcpy(&header, packet, sizeof header);
    if (header.magic == kMagic) return header.kind;
  }
}

constexpr char kTone[] = "audiotestsrc ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! tovrelboxsink";

// A relay that takes nothing for a while: the channel is full when a stream starts. The
// pipeline reaches PAUSED all the same, and once the relay reads again the stream's
// format arrives before anything else of it.
TEST(BoxAudioSink, AFullChannelHoldsUpNoStreamsStart) {
  EXPECT_EQ(InChild([](int relay, int box) -> const char* {
              const uint8_t filler[64] = {};
              while (::send(box, filler, sizeof filler, MSG_DONTWAIT) == ssize_t(sizeof filler)) {
              }
              GstElement* pipeline = gst_parse_launch(kTone, nullptr);
              if (!pipeline) return "no pipeline";
              (void)gst_element_set_state(pipeline, GST_STATE_PAUSED);
              if (gst_element_get_state(pipeline, nullptr, nullptr, 20 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS)
                return "not PAUSED within 20 s";
              gst_element_set_state(pipeline, GST_STATE_PLAYING);
              return NextKind(relay, 20000) == uint32_t(Kind::Format) ? nullptr : "the format did not come first";
            }),
            "");
}

// One sink has the channel while a second opens, which plays in silence; once both have
// closed and the second opens again, it has the channel and sends its sound.
TEST(BoxAudioSink, ASinkOpenedAgainOnceTheChannelIsFreeSends) {
  EXPECT_EQ(InChild([](int relay, int) -> const char* {
              GstElement* first = gst_parse_launch(kTone, nullptr);
              GstElement* second = gst_parse_launch(kTone, nullptr);
              if (!first || !second) return "no pipeline";
              if (gst_element_set_state(first, GST_STATE_READY) != GST_STATE_CHANGE_SUCCESS ||
                  gst_element_set_state(second, GST_STATE_READY) != GST_STATE_CHANGE_SUCCESS)
                return "a sink does not open";
              gst_element_set_state(second, GST_STATE_NULL);
              gst_element_set_state(first, GST_STATE_NULL);
              gst_element_set_state(second, GST_STATE_PLAYING);
              for (uint32_t kind; (kind = NextKind(relay, 20000)) != 0;)
                if (kind == uint32_t(Kind::Samples)) return nullptr;
              return "no samples within 20 s";
            }),
            "");
}

// The sink's delay is asked for on a thread of its own (position queries read the sink's
// clock) while the sink plays and closes, again and again: each ends, and the sink
// opens again each time. The thread sanitizer's build checks that what the calls share
// is guarded: an unguarded close racing a delay is caught about every other run of a
// thousand rounds. The sink's sound is read by another process, as the relay reads it:
// the sanitizer takes a socket's two ends for one lock, and a thread here that read them
// would order the sink's calls for it.
TEST(BoxAudioSink, ClosesWhileItsDelayIsAskedFor) {
  EXPECT_EQ(InChild([](int relay, int) -> const char* {
              const pid_t reader = ::fork();
              if (reader == 0) {
                const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
                if (quiet < 0 || ::dup2(relay, STDIN_FILENO) < 0 || ::dup2(quiet, STDOUT_FILENO) < 0) ::_exit(126);
                ::execl("/bin/cat", "cat", static_cast<char*>(nullptr));
                ::_exit(127);
              }
              ::close(relay);
              if (reader < 0) return "cannot start the channel's reader";
              GstElement* pipeline = gst_parse_launch(kTone, nullptr);
              if (!pipeline) return "no pipeline";
              // Relaxed: the count orders nothing between the threads, which would hide
              // from the sanitizer what the sink's own calls leave unordered.
              std::atomic<bool> done{false};
              std::atomic<uint64_t> asked{0};
              std::thread asker([&] {
                while (!done.load(std::memory_order_relaxed)) {
                  gint64 at = 0;
                  (void)gst_element_query_position(pipeline, GST_FORMAT_TIME, &at);
                  asked.fetch_add(1, std::memory_order_relaxed);
                }
              });
              const char* wrong = nullptr;
              for (int round = 0; round < 1000 && !wrong; ++round) {
                gst_element_set_state(pipeline, GST_STATE_PLAYING);
                if (gst_element_get_state(pipeline, nullptr, nullptr, 20 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS)
                  wrong = "not PLAYING within 20 s";
                const uint64_t before = asked.load(std::memory_order_relaxed);
                while (asked.load(std::memory_order_relaxed) < before + 10) std::this_thread::yield();
                if (gst_element_set_state(pipeline, GST_STATE_NULL) != GST_STATE_CHANGE_SUCCESS) wrong = "not closed";
              }
              done.store(true, std::memory_order_relaxed);
              asker.join();
              gst_object_unref(pipeline);
              if (!fixtures::EndChild(reader)) return "the channel's reader does not end";
              return wrong;
            }),
            "");
}

// The media back-end's pipelines say they are live (their stream selectors, which keep to
// the clock, answer so, as the one here does): a stream still starts with its sound, not
// with the sink's ring buffer (200 ms) of silence ahead of it, which its pictures would
// wait for as well, at every start and every seek.
TEST(BoxAudioSink, AStreamStartsWithItsSoundWhereThePipelineSaysItIsLive) {
  const std::string wrong = InChild([](int relay, int) -> const char* {
    GstElement* pipeline = gst_parse_launch(
        "audiotestsrc ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! input-selector sync-mode=clock ! "
        "tovrelboxsink",
        nullptr);
    if (!pipeline) return "no pipeline";
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Frames of silence before the first of the tone; the tone's first is 0.
    uint64_t silent = 0;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < end;) {
      pollfd in{relay, POLLIN, 0};
      if (::poll(&in, 1, 1000) <= 0) continue;
      uint8_t packet[kMaxMessage];
      const ssize_t n = ::recv(relay, packet, sizeof packet, 0);
      Header header;
      if (n < ssize_t(sizeof header)) return "the channel ended";
      std::memcpy(&header, packet, sizeof header);
      if (header.magic != kMagic || header.kind != uint32_t(Kind::Samples)) continue;
      for (ssize_t at = sizeof header; at + 4 <= n; at += 4, ++silent) {
        int16_t sample[2];
        std::memcpy(sample, packet + at, sizeof sample);
        if (sample[0] == 0 && sample[1] == 0) continue;
        std::printf("%.1f ms of silence before the sound\n", double(silent) * 1000 / 48000);
        std::fflush(stdout);
        if (silent <= 48000 / 20) return nullptr;
        static char text[64];
        std::snprintf(text, sizeof text, "%.0f ms of silence came first", double(silent) * 1000 / 48000);
        return text;
      }
    }
    return "no sound within 20 s";
  });
  EXPECT_EQ(wrong, "");
}

}  // namespace
}  // namespace tovrel::sound
