#pragma once
// The player box's audio sink: a GStreamer audio sink that writes the stream's samples
// to the box's end of the sound channel (SoundChannel.h) and nowhere else. Its writes
// wait for the relay outside the box, so the relay's pace is the audio clock's; its delay
// is what was sent and is not yet gone. Pause, resume and flushes (stop, seek) go to the
// relay as controls; none waits long for room in the channel (one that cannot go yet goes
// before the next samples), so a stalled relay stalls neither them nor the clock. When the
// relay is gone the sink keeps time by the clock alone, in silence, so that pictures still
// show. One sink at a time has the channel; another keeps time in silence. Its clock is
// the pipeline's: the pictures follow the sound as heard.
#include <cstdint>
#include <string>

namespace tovrel::sound {

// Initialises GStreamer and registers the sink ("tovrelboxsink") above every audio sink
// installed, so that automatic sink choice (autoaudiosink) takes it: every sink made
// from now on writes to `channel`, which stays open. Call once, before the media back-end
// makes its first pipeline. False, with the reason, when GStreamer refuses.
bool RegisterBoxAudioSink(int channel, std::string* error = nullptr);

// How many times the sound was flushed (a seek, a stop) so far, and whether sound sent
// since the last flush has been heard: the sound from where a seek landed has begun.
// Any thread.
struct SoundHeard {
  uint64_t flushes = 0;
  bool since = false;
};
SoundHeard HeardSinceFlush();

}  // namespace tovrel::sound
