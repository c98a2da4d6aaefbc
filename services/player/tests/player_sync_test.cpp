// The player's pictures keep step with its sound as heard. A clip whose picture turns
// white as a tone starts and black as it stops, twice a second, plays in the real
// service into a `useradd` user's own sound server (a PulseAudio daemon made for the
// test), whose null sink's monitor is recorded; each picture's time is when the service
// hands it over. From the first picture on, and from the picture a seek lands on, no
// picture comes more than 0.1 s after its sound nor 0.05 s before it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ServiceProcess.h"
#include "services/player/PlayerProtocol.h"
#include "tests/fixtures/SoundServer.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestUser.h"

namespace tovrel {
namespace {

namespace k = player_key;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fixtures::SoundServer;

constexpr double kBehind = 0.1, kAhead = 0.05;

struct Kind {
  const char* file;
  std::vector<std::string> codecs;
};

// Nine seconds: white with a 440 Hz tone in the first half of each second, black and
// silence in the second.
std::string MakeClip(const fixtures::TempDir& dir, const Kind& kind) {
  const std::string clip = dir.file(kind.file);
  std::vector<std::string> argv = {
      "/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
      "color=c=black:s=176x144:r=25:d=9,format=yuv420p,geq=lum='if(lt(mod(T,1),0.5),235,16)':cb=128:cr=128",
      "-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t,1),0.5),0.5*sin(2*PI*440*t),0)':s=44100:d=9", "-shortest",
      "-fflags", "+bitexact"};
  argv.insert(argv.end(), kind.codecs.begin(), kind.codecs.end());
  argv.push_back(clip);
  return fixtures::RunArgv(argv) == 0 ? clip : std::string();
}

// A change seen: when, and whether to white (tone) or to black (silence).
struct Edge {
  double at;
  bool on;
};

// The changes of the recording: its samples at SoundServer::kRecordRate, the first
// recorded at `start` (seconds), judged loud or silent by 5 ms at a time.
std::vector<Edge> SoundEdges(const std::vector<int16_t>& samples, double start) {
  constexpr size_t kWindow = SoundServer::kRecordRate / 200;
  std::vector<Edge> edges;
  bool on = false;
  for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
    int peak = 0;
    for (size_t i = at; i < at + kWindow; ++i) peak = std::max(peak, std::abs(int(samples[i])));
    const bool loud = peak > 2000;
    if (loud != on) {
      // The change lies within the window: its first loud, or first silent, sample.
      size_t first = at;
      if (loud)
        while (first < at + kWindow && std::abs(int(samples[first])) <= 2000) ++first;
      edges.push_back({start + double(first) / SoundServer::kRecordRate, loud});
      on = loud;
    }
  }
  // The clip's changes are half a second apart: a state held much shorter is a dropout
  // of a busy machine, not a change of the clip, and the changes around it are passed over.
  std::vector<Edge> clean;
  for (size_t i = 0; i < edges.size(); ++i) {
    const bool held = i + 1 == edges.size() || edges[i + 1].at - edges[i].at > 0.3;
    const bool after = i == 0 || edges[i].at - edges[i - 1].at > 0.3;
    if (held && after) clean.push_back(edges[i]);
  }
  return clean;
}

class PictureAndSound : public ::testing::TestWithParam<Kind> {};

// One playing of `clip` into `server`: each change of the sound since Play, with the
// picture's like change nearest to it, before the seek and after it.
void Measure(SoundServer& server, uid_t uid, const std::string& clip, std::vector<double>& before,
             std::vector<double>& after) {
  before.clear();
  after.clear();
  const auto heard = server.Record();
  ASSERT_TRUE(heard);

  // When the recording had how many samples: the first sample's time is the earliest
  // any count implies (a sample is never written before it is played).
  std::atomic<bool> recording{true};
  double first = 1e300;
  const auto origin = Clock::now();
  const auto seconds = [origin](Clock::time_point t) { return std::chrono::duration<double>(t - origin).count(); };
  std::thread watch([&] {
    int64_t last = -1;
    while (recording) {
      const int64_t frames = heard->Frames();
      if (frames != last) {
        first = std::min(first, seconds(Clock::now()) - double(frames) / SoundServer::kRecordRate);
        last = frames;
      }
      std::this_thread::sleep_for(1ms);
    }
  });

  test::PlayerProcess service(uid);
  const int fd = ::open(clip.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  service.Send(test::PlayerProcess::Message("Open", test::Numbers({{k::kWidth, 176}, {k::kHeight, 144}, {k::kSequence, 1}})),
               fd);
  ::close(fd);
  // Played once loaded, as the preview does.
  uint64_t id = 0;
  for (bool loaded = false; !loaded;) {
    const auto answer = service.Events(++id);
    ASSERT_TRUE(answer);
    ASSERT_NE(answer->decodeUInt64(k::kStatus), uint64_t(PlayerStatus::Invalid));
    loaded = answer->decodeUInt64(k::kStatus) == uint64_t(PlayerStatus::Loaded);
  }
  service.Send(test::PlayerProcess::Message("Play", test::Numbers({{k::kSequence, 2}})));
  const double played = seconds(Clock::now());
  std::vector<Edge> pictures;
  double seeked = 0;
  bool white = false;
  for (bool seek = false;;) {
    const auto answer = service.Events(++id);
    ASSERT_TRUE(answer);
    ASSERT_NE(answer->decodeUInt64(k::kStatus), uint64_t(PlayerStatus::Invalid));
    const double now = seconds(Clock::now());
    const uint64_t position = answer->decodeUInt64(k::kPosition).value_or(0);
    if (const auto* frame = answer->decodeBytes(k::kFrame)) {
      // The middle pixel's green (Format_ARGB32_Premultiplied, little-endian words).
      ASSERT_EQ(frame->size(), 8u + 176u * 144u * 4u);
      const uint8_t green = (*frame)[8 + (72 * 176 + 88) * 4 + 1];
      if ((green > 128) != white) {
        white = green > 128;
        pictures.push_back({now, white});
      }
    }
    // From black and silence to white and a tone.
    if (!seek && position >= 3550) {
      service.Send(test::PlayerProcess::Message("Seek", test::Numbers({{k::kPosition, 5200}, {k::kSequence, 3}})));
      seek = true;
      seeked = now;
    }
    if (seek && position >= 8200 && position < 9000) break;
    if (answer->decodeUInt64(k::kStatus) == uint64_t(PlayerStatus::EndOfMedia)) break;
    ASSERT_LT(id, 20000u);
  }
  recording = false;
  watch.join();
  const std::vector<Edge> sounds = SoundEdges(heard->Samples(), first);

  // Each change of the sound since Play, with the picture's like change nearest to it.
  for (const Edge& sound : sounds) {
    if (sound.at < played) continue;
    const Edge* match = nullptr;
    for (const Edge& picture : pictures)
      if (picture.on == sound.on && std::abs(picture.at - sound.at) < 0.5 &&
          (!match || std::abs(picture.at - sound.at) < std::abs(match->at - sound.at)))
        match = &picture;
    if (!match) continue;
    (sound.at < seeked ? before : after).push_back(match->at - sound.at);
  }
}

TEST_P(PictureAndSound, KeepStep) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's pace is no player's";
#endif
  TOVREL_NEEDS_THE_BOX();
  fixtures::TestUser user("sync");
  if (!user.made()) GTEST_SKIP() << "needs root and useradd";
  if (!SoundServer::Installed()) GTEST_SKIP() << "needs pulseaudio";
  SoundServer server(user.uid(), user.gid());
  ASSERT_TRUE(server.running()) << server.why();
  fixtures::TempDir dir;
  const std::string clip = MakeClip(dir, GetParam());
  ASSERT_FALSE(clip.empty());
  // A machine busy elsewhere can hold the sound server back, which delays the sound and
  // not the clock: a kind is judged by the best of three playings, so that a player out
  // of step fails every one and a starved one fails none.
  std::vector<double> before, after;
  const auto within = [&] {
    bool in = before.size() >= 6 && after.size() >= 5;
    for (const auto* v : {&before, &after})
      for (double d : *v) in = in && d <= kBehind && d >= -kAhead;
    return in;
  };
  for (int playing = 0; playing < 3; ++playing) {
    Measure(server, user.uid(), clip, before, after);
    if (HasFatalFailure()) return;
    const auto range = [](const std::vector<double>& v) {
      if (v.empty()) return std::string("none");
      char text[64];
      std::snprintf(text, sizeof text, "%+.3f .. %+.3f s (%zu)", *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()), v.size());
      return std::string(text);
    };
    // The picture a seek lands on, which the pipeline shows before its clock runs, is held
    // to the same bounds as every other.
    const double seekPicture = after.empty() ? 0.0 : after.front();
    std::printf("%s: picture after sound: the first %+.3f s; from the start %s; the seek's own %+.3f s; after it %s\n",
                GetParam().file, before.empty() ? 0.0 : before.front(), range(before).c_str(), seekPicture,
                range(after).c_str());
    if (within()) break;
  }
  // The first picture and 0.5 s to 3.5 s; the seek's own and 5.5 s to 8.2 s.
  EXPECT_GE(before.size(), 6u);
  EXPECT_GE(after.size(), 5u);
  for (const auto* v : {&before, &after})
    for (double d : *v) {
      EXPECT_LE(d, kBehind) << GetParam().file;
      EXPECT_GE(d, -kAhead) << GetParam().file;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PictureAndSound,
    ::testing::Values(Kind{"clip.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
                      Kind{"clip.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"}},
                      Kind{"clip.webm", {"-c:v", "libvpx", "-c:a", "libvorbis"}},
                      Kind{"clip.mkv", {"-c:v", "mpeg4", "-c:a", "flac"}},
                      Kind{"clip.avi", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}},
                      Kind{"clip.3gp", {"-c:v", "h263", "-c:a", "aac", "-ac", "1", "-ar", "8000"}}),
    [](const auto& info) { return test::TestNameOf(info.param.file); });

}  // namespace
}  // namespace tovrel
