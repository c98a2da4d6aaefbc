// The box's audio sink in a GStreamer pipeline of its own (in a child process, where the
// sink is registered once): with the relay gone it keeps time by the clock alone, as
// long as its sound would have played, whatever the size of its chunks.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "services/player/server/BoxAudioSink.h"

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

}  // namespace
}  // namespace tovrel::sound
