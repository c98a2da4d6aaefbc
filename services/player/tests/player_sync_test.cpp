// The player's pictures keep step with its sound as heard. A clip whose picture turns
// white as a tone starts and black as it stops, twice a second, plays in the real
// service into a `useradd` user's own sound server (a PulseAudio daemon made for the
// test), whose null sink's monitor is recorded. The first picture comes with the first
// sound; after a break in the sound (the server held back), after a seek and after the
// server comes back, no picture comes more than 0.1 s after its sound nor 0.05 s before.
//
// A busy machine holds this test's own thread back, and each picture reaches it later
// than the service showed it: a picture is judged by when the service showed it (its
// back-end handed it over, the time its answer carries), and a sound by when the
// recording heard it, both on the system's monotonic clock. The service answers with the
// picture it shows when it is asked: where the pictures that reached the test are further
// apart than the clip's, the ones between were shown and not seen here, and a change among
// them was shown as early as just after the picture before it. What the service did is
// counted by its pictures: the changes it showed before the seek and after it; a busy
// machine's dropouts of the sound leave fewer changes heard to judge them by.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ServiceProcess.h"
#include "app/preview/ServicePlayer.h"
#include "services/player/tests/GuiApplication.h"
#include "tests/fixtures/SoundServer.h"
#include "tests/fixtures/Steps.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestUser.h"

namespace tovrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fixtures::SoundServer;
using players::ServicePlayer;

constexpr double kBehind = 0.1, kAhead = 0.05;
// The clip's pictures are 1/25 s apart: further apart, the service showed some between.
constexpr double kPicturesApart = 1.5 / 25;

struct Kind {
  const char* file;
  std::vector<std::string> codecs;
};

// What happens to the sound while a clip plays, besides a seek from 3.55 s to 5.2 s.
enum class Break {
  None,
  // The server is stopped for a quarter of a second in the second second, as a busy
  // machine holds it back: its stream runs dry and the sound resumes late.
  ServerHeld,
  // The server goes in the second second and a new one comes in its place.
  ServerBack,
};

struct Case {
  Kind kind;
  Break brk;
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

// A change seen or heard: when, and whether to white (tone) or to black (silence); a
// picture's from the earliest it may have been shown (`from`, at most `at`).
struct Edge {
  double at;
  bool on;
  double from = at;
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

// A recording of a sound server, with when its first sample was played: the earliest
// time any count of its samples implies (a sample is never written before it is
// played), its count watched on a thread of its own until the listening ends.
class Listening {
 public:
  Listening(const SoundServer& server, Clock::time_point origin) : m_heard(server.Record()), m_origin(origin) {
    if (m_heard) m_watch = std::thread([this] { Watch(); });
  }
  ~Listening() { Stop(); }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;

  bool recording() const { return m_heard != nullptr; }
  // Ends the listening; the changes of what was heard, on the test's clock.
  std::vector<Edge> Stop() {
    m_on = false;
    if (m_watch.joinable()) m_watch.join();
    if (m_heard) {
      m_samples = m_heard->Samples();
      m_edges = SoundEdges(m_samples, m_first);
    }
    m_heard.reset();
    return m_edges;
  }
  // When the first loud sample at or after `at` was heard, once stopped; -1 for none.
  double FirstLoud(double at) const {
    for (size_t i = 0; i < m_samples.size(); ++i) {
      const double when = m_first + double(i) / SoundServer::kRecordRate;
      if (when >= at && std::abs(int(m_samples[i])) > 2000) return when;
    }
    return -1;
  }

 private:
  void Watch() {
    int64_t last = -1;
    while (m_on) {
      const int64_t frames = m_heard->Frames();
      if (frames != last) {
        const double now = std::chrono::duration<double>(Clock::now() - m_origin).count();
        m_first = std::min(m_first, now - double(frames) / SoundServer::kRecordRate);
        last = frames;
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  std::unique_ptr<SoundServer::Recording> m_heard;
  const Clock::time_point m_origin;
  double m_first = 1e300;  // the watch's alone until it is joined
  std::vector<int16_t> m_samples;
  std::vector<Edge> m_edges;
  std::atomic<bool> m_on{true};
  std::thread m_watch;  // last: it starts once the rest is made
};

// What one playing showed and sounded: times in seconds on one clock, a picture's less
// its sound's.
struct Playing {
  double firstSound = -1;    // the first change of the sound since Play
  double firstPicture = -1;  // the first picture shown since Play
  std::optional<double> first;       // the first picture after the first sound
  std::vector<double> before, after;  // each change heard before the seek and after
  size_t shownBefore = 0, shownAfter = 0;  // the changes of the pictures before the seek and after
};

// The sound server of the test's user, which a playing may end and make anew.
struct Server {
  uid_t uid;
  gid_t gid;
  std::unique_ptr<SoundServer> server;
};

// One playing of `clip` through a ServicePlayer, its sound heard at `server`.
void Measure(Server& sound, const std::string& clip, Break brk, Playing& out) {
  out = Playing();
  test::EnsureGuiApplication();
  ServicePlayer::setServiceFolder(TOVREL_BIN_DIR);
  const auto origin = Clock::now();
  const auto seconds = [origin](Clock::time_point t) { return std::chrono::duration<double>(t - origin).count(); };
  auto heard = std::make_unique<Listening>(*sound.server, origin);
  ASSERT_TRUE(heard->recording());
  // The sound heard at a server that went.
  std::vector<Edge> heardBefore;
  std::unique_ptr<Listening> heardFirst;

  // The service plays as the console user, whose server that is.
  const char* was = std::getenv("PKEXEC_UID");
  const std::string keep = was ? was : "";
  ::setenv("PKEXEC_UID", std::to_string(sound.uid).c_str(), 1);
  ServicePlayer player;
  player.setFrameBounds(QSize(176, 144));
  const int fd = ::open(clip.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const bool handed = player.setSourceDescriptor(fd);
  ::close(fd);
  if (was) ::setenv("PKEXEC_UID", keep.c_str(), 1);
  else ::unsetenv("PKEXEC_UID");
  ASSERT_TRUE(handed);

  QEventLoop loop;
  std::string failure;
  double played = -1, seeked = 1e300, broke = -1;
  std::vector<Edge> pictures;
  double lastShown = -1;  // when the picture before was shown
  // Seeking: the player reports the position asked for itself, not the service's.
  bool seeking = false;
  bool white = false;
  const auto fail = [&](std::string why) {
    if (failure.empty()) failure = std::move(why);
    loop.quit();
  };
  QObject::connect(&player, &ServicePlayer::mediaStatusChanged, &loop, [&] {
    if (player.mediaStatus() == ServicePlayer::InvalidMedia) return fail("the media failed");
    // Played once loaded, as the preview does.
    if (played < 0 && player.mediaStatus() == ServicePlayer::LoadedMedia) {
      player.play();
      played = seconds(Clock::now());
    }
    if (player.mediaStatus() == ServicePlayer::EndOfMedia) loop.quit();
  });
  QObject::connect(&player, &ServicePlayer::errorOccurred, &loop, [&] { fail("a player error"); });
  QObject::connect(&player, &ServicePlayer::frameChanged, &loop, [&] {
    const double shown = seconds(player.frameShownAt());
    if (played >= 0 && shown >= played && out.firstPicture < 0) out.firstPicture = shown;
    const QImage& frame = player.frame();
    const bool light = qGreen(frame.pixel(frame.width() / 2, frame.height() / 2)) > 128;
    if (light != white) {
      white = light;
      const bool between = lastShown >= 0 && shown - lastShown > kPicturesApart;
      pictures.push_back({shown, white, between ? lastShown : shown});
    }
    lastShown = shown;
  });
  QObject::connect(&player, &ServicePlayer::positionChanged, &loop, [&](qint64 position) {
    if (played < 0 || seeking) return;
    // Within the tone of the second second.
    if (brk != Break::None && broke < 0 && position >= 1100) {
      broke = seconds(Clock::now());
      if (brk == Break::ServerHeld) {
        ::kill(sound.server->pid(), SIGSTOP);
        QTimer::singleShot(250, &loop, [&] { ::kill(sound.server->pid(), SIGCONT); });
      } else {
        heardBefore = heard->Stop();
        heardFirst = std::move(heard);
        sound.server.reset();
        sound.server = std::make_unique<SoundServer>(sound.uid, sound.gid);
        if (!sound.server->running()) return fail("the sound server did not come back");
        heard = std::make_unique<Listening>(*sound.server, origin);
        if (!heard->recording()) return fail("the new sound server is not recorded");
      }
    }
    // From black and silence to white and a tone, asked twice at once as a slider's
    // value may change on its way: the second lands where the first did.
    if (seeked > 1e299 && position >= 3550) {
      seeked = seconds(Clock::now());
      // The service holds the pictures of where it lands until their sound is heard: the
      // first it lets go is judged by its own time.
      lastShown = -1;
      seeking = true;
      player.setPosition(5200);
      player.setPosition(5200);
      seeking = false;
    }
    if (seeked < 1e299 && position >= 8200 && position < 9000) loop.quit();
  });
  // A limit that only ends a playing that hangs.
  QTimer::singleShot(60000, &loop, [&] { fail("no end within a minute"); });
  loop.exec();
  // A server held back when the playing ended early goes on.
  if (brk == Break::ServerHeld && sound.server) ::kill(sound.server->pid(), SIGCONT);
  ASSERT_EQ(failure, "");
  ASSERT_GE(played, 0);
  std::vector<Edge> sounds = heard->Stop();
  // The first server's sound ends where it went; the new one's follows.
  if (!heardBefore.empty()) sounds.insert(sounds.begin(), heardBefore.begin(), heardBefore.end());
  // The clip's first sound, before any break.
  out.firstSound = (heardFirst ? *heardFirst : *heard).FirstLoud(played);
  if (out.firstSound >= 0 && out.firstPicture >= 0) out.first = out.firstPicture - out.firstSound;
  for (const Edge& picture : pictures)
    if (picture.at >= played) ++(picture.at < seeked ? out.shownBefore : out.shownAfter);
  // Each change of the sound since Play, with the picture's like change nearest to it;
  // around a break the sound's changes are not the clip's. The seek's own change has its
  // picture: one held back half a second or more counts as that late. A picture that
  // may have been shown over a span is judged by the time of the span nearest the sound.
  const auto after = [](const Edge& picture, const Edge& sound) {
    return std::clamp(0.0, picture.from - sound.at, picture.at - sound.at);
  };
  bool own = true;
  for (const Edge& sound : sounds) {
    if (sound.at < played || (broke >= 0 && sound.at >= broke - 0.1 && sound.at < broke + 1.0)) continue;
    const Edge* match = nullptr;
    for (const Edge& picture : pictures)
      if (picture.on == sound.on && std::abs(after(picture, sound)) < 0.5 &&
          (!match || std::abs(after(picture, sound)) < std::abs(after(*match, sound))))
        match = &picture;
    const bool seeks = sound.at >= seeked && std::exchange(own, false);
    if (!match && !seeks) continue;
    (sound.at < seeked ? out.before : out.after).push_back(match ? after(*match, sound) : 0.5);
  }
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.kind.file << " break " << int(c.brk); }

class PictureAndSound : public ::testing::TestWithParam<Case> {};

TEST_P(PictureAndSound, KeepStep) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's pace is no player's";
#endif
  TOVREL_NEEDS_THE_BOX();
  const Case& c = GetParam();
  fixtures::TestUser user("sync");
  if (!fixtures::Report(user.outcome())) return;
  Server sound{user.uid(), user.gid(), std::make_unique<SoundServer>(user.uid(), user.gid())};
  if (!fixtures::Report(sound.server->outcome())) return;
  fixtures::TempDir dir;
  const std::string clip = MakeClip(dir, c.kind);
  ASSERT_FALSE(clip.empty());
  // A machine busy elsewhere can hold the sound server back for longer than a test's
  // break: a kind is judged by the best of three playings, so that a player out of step
  // fails every one and one starved once fails none.
  Playing p;
  // The changes the service showed since the first picture before the seek, from the
  // seek's own picture after it; of those, at least two heard on each side.
  const size_t least = c.brk == Break::None ? 6 : 4;
  const auto inStep = [](double after, double ahead) { return after <= kBehind && after >= -ahead; };
  const auto within = [&] {
    bool in = p.shownBefore >= least && p.shownAfter >= 5 && p.before.size() >= 2 && p.after.size() >= 2 &&
              p.first && inStep(*p.first, kBehind);
    for (const auto* v : {&p.before, &p.after})
      for (const double after : *v) in = in && inStep(after, kAhead);
    return in;
  };
  for (int playing = 0; playing < 3; ++playing) {
    Measure(sound, clip, c.brk, p);
    if (HasFatalFailure()) return;
    const auto range = [](const std::vector<double>& v) {
      if (v.empty()) return std::string("none");
      char text[64];
      std::snprintf(text, sizeof text, "%+.3f .. %+.3f s (%zu)", *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()), v.size());
      return std::string(text);
    };
    const auto one = [](std::optional<double> after) {
      if (!after) return std::string("none");
      char text[32];
      std::snprintf(text, sizeof text, "%+.3f s", *after);
      return std::string(text);
    };
    std::printf("%s: picture after sound: the first picture %s; the changes before the seek %s of %zu shown; the "
                "seek's own %s; after it %s of %zu shown\n",
                c.kind.file, one(p.first).c_str(), range(p.before).c_str(), p.shownBefore,
                one(p.after.empty() ? std::nullopt : std::optional<double>(p.after.front())).c_str(),
                range(p.after).c_str(), p.shownAfter);
    if (within()) break;
  }
  ASSERT_GE(p.firstPicture, 0) << "no picture";
  ASSERT_GE(p.firstSound, 0) << "no sound";
  ASSERT_TRUE(p.first);
  EXPECT_LE(*p.first, kBehind) << "the first picture after the first sound";
  EXPECT_GE(*p.first, -kBehind) << "the first picture before the first sound";
  EXPECT_GE(p.shownBefore, least);
  EXPECT_GE(p.shownAfter, 5u);
  EXPECT_GE(p.before.size(), 2u);
  EXPECT_GE(p.after.size(), 2u);
  for (const auto* v : {&p.before, &p.after})
    for (const double after : *v) {
      EXPECT_LE(after, kBehind) << c.kind.file;
      EXPECT_GE(after, -kAhead) << c.kind.file;
    }
}

const Kind kKinds[] = {
    {"clip.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
    {"clip.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"}},
    {"clip.webm", {"-c:v", "libvpx", "-c:a", "libvorbis"}},
    {"clip.mkv", {"-c:v", "mpeg4", "-c:a", "flac"}},
    {"clip.avi", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}},
    {"clip.3gp", {"-c:v", "h263", "-c:a", "aac", "-ac", "1", "-ar", "8000"}},
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Kind& kind : kKinds) cases.push_back({kind, Break::None});
  // Breaks of the sound, one kind each.
  cases.push_back({kKinds[5], Break::ServerHeld});
  cases.push_back({kKinds[3], Break::ServerHeld});
  cases.push_back({kKinds[2], Break::ServerBack});
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  static const char* const kBreaks[] = {"", "_ServerHeld", "_ServerBack"};
  return test::TestNameOf(info.param.kind.file) + kBreaks[int(info.param.brk)];
}

INSTANTIATE_TEST_SUITE_P(Kinds, PictureAndSound, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace tovrel
