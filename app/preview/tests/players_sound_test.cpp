// What the user hears from a preview: the players play into the user's own sound server
// (a PulseAudio daemon of a `useradd` user with a null sink, whose monitor is recorded),
// and the recording says which tone of a file was heard when. The files hold a tone that
// rises 100 Hz each second, so each second of the file is known by its frequency.
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/preview/ServicePlayer.h"
#include "app/preview/SoundPlayView.h"
#include "app/preview/XSMediaPlayer.h"
#include "app/preview/tests/players_media_support.h"
#include "tests/fixtures/QtTestApplication.h"
#include "tests/fixtures/SoundServer.h"
#include "tests/fixtures/TestUser.h"
#include "tests/fixtures/Steps.h"

namespace tovrel::players {
namespace {

using fixtures::SoundServer;

constexpr int kSeconds = 4;
constexpr double kFirstTone = 300, kStep = 100;  // second s of the file: 300 + 100 s Hz
constexpr int kRate = SoundServer::kRecordRate;
constexpr int kWindow = kRate / 20;  // 50 ms

// The tone file: `name`'s extension picks sound (wav, made by sox) or a video (mkv: the
// test picture with that sound, by ffmpeg). The path, or empty.
QString MakeRisingTone(const QString& dir, const QString& name) {
  const std::string wave = (dir + QStringLiteral("/rising.wav")).toStdString();
  std::vector<std::string> sox = {"/usr/bin/sox", "-n", "-r", "44100", "-c", "1", wave};
  for (int s = 0; s < kSeconds; ++s) {
    if (s > 0) sox.push_back(":");
    sox.insert(sox.end(), {"synth", "1", "sine", std::to_string(int(kFirstTone + kStep * s)), "vol", "0.5"});
  }
  if (fixtures::RunArgv(sox) != 0) return {};
  if (name.endsWith(QLatin1String(".wav"))) return QString::fromStdString(wave);
  const std::string out = (dir + QLatin1Char('/') + name).toStdString();
  return fixtures::RunArgv({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=duration=4:size=160x120:rate=25", "-i", wave, "-c:v", "mpeg4", "-c:a", "flac",
                            "-shortest", out}) == 0
             ? QString::fromStdString(out)
             : QString();
}

// Power of `frequency` in a window of samples (Goertzel).
double Power(const int16_t* samples, int count, double frequency) {
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / kRate);
  double s1 = 0, s2 = 0;
  for (int i = 0; i < count; ++i) {
    const double s0 = samples[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

constexpr int kSilence = -1, kNoTone = -2;

// What each 50 ms window of the recording holds: the second of the file whose tone it is,
// kSilence or kNoTone (sound, but none of the file's tones: a window across a change).
std::vector<int> Heard(const std::vector<int16_t>& samples) {
  std::vector<int> heard;
  for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
    const int16_t* window = samples.data() + at;
    double energy = 0;
    for (int i = 0; i < kWindow; ++i) energy += double(window[i]) * window[i];
    if (energy / kWindow < 100.0 * 100.0) {
      heard.push_back(kSilence);
      continue;
    }
    int tone = kNoTone;
    for (int s = 0; s < kSeconds; ++s)
      // A pure tone puts its energy (times count / 2) at its own frequency.
      if (Power(window, kWindow, kFirstTone + kStep * s) > 0.6 * energy * kWindow / 2) tone = s;
    heard.push_back(tone);
  }
  return heard;
}

// When a press was made, in samples of the recording, and what was heard from there on.
struct Hearing {
  int first = kSilence;  // the first tone heard
  double after = -1;     // seconds from the press to the first window of sound
  double onset = -1;     // seconds from the press to the first millisecond of sound, looked
                         // for from a window before the press: below 0 when the recording
                         // held sound before the press (-1 also when nothing was heard)
  double firstFor = 0;   // seconds of that tone heard before a later one (a loaded
                         // machine may break it up or delay it, not drop it)
  bool before = false;   // sound in the window before the press's own: heard before it
  std::string Describe() const {
    char text[160];
    std::snprintf(text, sizeof text, "tone of second %d after %.2f s (sound from %.3f s), for %.2f s%s", first,
                  after, onset, firstFor, before ? ", and sound before the press" : "");
    return text;
  }
};

Hearing HeardFrom(const std::vector<int16_t>& samples, int64_t pressFrame) {
  const std::vector<int> heard = Heard(samples);
  Hearing h;
  // A millisecond of the recording as loud as a window of sound is; the milliseconds
  // from a window before the press on, one of them starting at the press.
  constexpr int64_t kGrain = kRate / 1000;
  static_assert(kWindow % kGrain == 0);
  for (int64_t at = std::max<int64_t>(pressFrame - kWindow, 0); at + kGrain <= int64_t(samples.size()); at += kGrain) {
    double energy = 0;
    for (int64_t i = at; i < at + kGrain; ++i) energy += double(samples[size_t(i)]) * samples[size_t(i)];
    if (energy / kGrain >= 100.0 * 100.0) {
      h.onset = double(at - pressFrame) / kRate;
      break;
    }
  }
  size_t w = size_t(pressFrame / kWindow);
  h.before = w > 0 && w - 1 < heard.size() && heard[w - 1] != kSilence;
  while (w < heard.size() && heard[w] == kSilence) ++w;
  // A window across the start of the sound may hold only part of a tone.
  if (w < heard.size() && heard[w] == kNoTone && w + 1 < heard.size() && heard[w + 1] >= 0) ++w;
  if (w >= heard.size()) return h;
  h.first = heard[w];
  // Sound in the press's own window came after the press, within that window.
  h.after = double(std::max<int64_t>(int64_t(w) * kWindow - pressFrame, 0)) / kRate;
  size_t end = w;
  while (end < heard.size() && !(heard[end] > h.first)) ++end;
  h.firstFor = double(std::count(heard.begin() + long(w), heard.begin() + long(end), h.first)) * kWindow / kRate;
  return h;
}

// A recording of silence with the first tone from `from` (a frame) on, as loud as the files'.
std::vector<int16_t> ToneFrom(int64_t from, int64_t frames) {
  std::vector<int16_t> samples(size_t(frames), 0);
  for (int64_t i = std::max<int64_t>(from, 0); i < frames; ++i)
    samples[size_t(i)] = int16_t(16000 * std::sin(2 * M_PI * kFirstTone * double(i - from) / kRate));
  return samples;
}

struct PressCase {
  const char* name;
  int64_t press;  // frames of the recording at the press
  int64_t sound;  // the frame the tone starts at
  bool soundBefore;
  bool windowBefore;  // sound in the window before the press's own
};

// What the recording tells of a press: sound that starts with the press or after it, in
// the press's own window or later, came after it; sound in that window before the press,
// or in the window before, did not.
TEST(HeardFrom, ToldSoundBeforeThePressFromSoundAfterIt) {
  const PressCase cases[] = {
      {"WithThePress", 10 * kWindow, 10 * kWindow, false, false},
      {"LaterInThePresssWindow", 10 * kWindow + kWindow / 5, 10 * kWindow + kWindow / 2, false, false},
      {"WindowsLater", 10 * kWindow + kWindow / 5, 14 * kWindow, false, false},
      // The window before is silent and the press's own counts as after it: only the
      // milliseconds before the press tell.
      {"EarlierInThePresssWindow", 10 * kWindow + 4 * kWindow / 5, 10 * kWindow + kWindow / 5, true, false},
      {"AMillisecondBeforeThePress", 10 * kWindow + kWindow / 2, 10 * kWindow + kWindow / 2 - kRate / 1000, true,
       false},
      {"InTheWindowBefore", 10 * kWindow + kWindow / 5, 9 * kWindow + kWindow / 2, true, true},
      {"AllAlong", 10 * kWindow, 0, true, true},
  };
  for (const PressCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Hearing h = HeardFrom(ToneFrom(c.sound, 40 * kWindow), c.press);
    EXPECT_EQ(h.first, 0) << h.Describe();
    EXPECT_EQ(h.before, c.windowBefore) << h.Describe();
    if (c.soundBefore)
      EXPECT_LT(h.onset, 0) << h.Describe();
    else
      EXPECT_NEAR(h.onset, double(c.sound - c.press) / kRate, 0.0011) << h.Describe();
  }
  // Nothing heard.
  const Hearing none = HeardFrom(std::vector<int16_t>(size_t(40 * kWindow), 0), 10 * kWindow);
  EXPECT_EQ(none.first, kSilence);
  EXPECT_LT(none.onset, 0);
}

// A person at the console (a `useradd` user named by PKEXEC_UID, as the program is
// started for them) with their own sound server, recorded from the start of each test.
class HeardPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    m_user = std::make_unique<fixtures::TestUser>("heard");
    if (!fixtures::Report(m_user->outcome())) return;
    m_server = std::make_unique<SoundServer>(m_user->uid(), m_user->gid());
    if (!fixtures::Report(m_server->outcome())) return;
    ::setenv("PKEXEC_UID", std::to_string(m_user->uid()).c_str(), 1);
    m_recording = m_server->Record();
    ASSERT_TRUE(m_recording) << "pacat records nothing";
  }
  void TearDown() override { ::unsetenv("PKEXEC_UID"); }

  // The recording's length now: the moment of a press.
  int64_t Now() const { return m_recording->Frames(); }
  // Runs the event loop until `seconds` more have been recorded; false when the
  // recording stops growing (a limit only ends a recording that hangs).
  bool Listen(double seconds) {
    const int64_t until = Now() + int64_t(seconds * kRate);
    return QTest::qWaitFor([&] { return Now() >= until; }, 60000);
  }
  Hearing HeardFrom(int64_t pressFrame) const { return players::HeardFrom(m_recording->Samples(), pressFrame); }
  // Runs the event loop until the tone of `second` (or a later one) has been heard since
  // `pressFrame`; false when it never is (a limit only ends a play that hangs).
  bool ListenUntilHeard(int64_t pressFrame, int second) {
    int64_t looked = 0;
    return QTest::qWaitFor(
        [&] {
          if (Now() < looked + kRate / 10) return false;
          looked = Now();
          const std::vector<int> heard = Heard(m_recording->Samples());
          return std::any_of(heard.begin() + std::min<long>(long(pressFrame / kWindow), long(heard.size())),
                             heard.end(), [&](int tone) { return tone >= second; });
        },
        60000);
  }

  std::unique_ptr<fixtures::TestUser> m_user;
  std::unique_ptr<SoundServer> m_server;
  std::unique_ptr<SoundServer::Recording> m_recording;
};

// How a preview gets its player, as the windows do.
enum class Handed { Descriptor, Memory, Probe };

struct Preview {
  const char* name;
  const char* file;  // rising.wav: a sound preview; rising.mkv: a video preview
  Handed handed;
};

void PrintTo(const Preview& c, std::ostream* out) { *out << c.name; }

// The first Play of a new preview is heard after the press, from the file's first second
// and all of it, for a sound as for a video, however the preview got its file. How soon is
// a figure of bench/player_press_bench.
class FirstPlay : public HeardPreview, public ::testing::WithParamInterface<Preview> {};

TEST_P(FirstPlay, IsHeardFromTheStart) {
  const Preview& preview = GetParam();
  QTemporaryDir dir;
  const QString path = MakeRisingTone(dir.path(), QString::fromLatin1(preview.file));
  ASSERT_FALSE(path.isEmpty());
  const auto held = test::Hold(path);
  ASSERT_TRUE(held);
  // A probe opens the file first and is handed over once it has seen what it holds.
  std::unique_ptr<ServicePlayer> probe;
  if (preview.handed == Handed::Probe) {
    QObject receiver;
    probe = StartProbe(held->fd(), &receiver, [] {});
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(ProbedTracks(*probe).has_value(), 30000);
    QObject::disconnect(probe.get(), nullptr, &receiver, nullptr);
  }
  std::unique_ptr<SoundPlayView> sound;
  std::unique_ptr<XSMediaPlayer> video;
  int64_t pressed = 0;
  if (path.endsWith(QLatin1String(".wav"))) {
    sound = std::make_unique<SoundPlayView>(QRectF(0, 0, 600, 200));
    switch (preview.handed) {
      case Handed::Descriptor: ASSERT_TRUE(sound->LoadSoundDescriptor(held->fd())); break;
      case Handed::Memory: ASSERT_TRUE(sound->LoadSoundData(test::ReadAll(path))); break;
      case Handed::Probe: ASSERT_TRUE(sound->LoadSoundPlayer(std::move(probe))); break;
    }
    pressed = Now();
    sound->playButton()->click();
  } else {
    video = std::make_unique<XSMediaPlayer>(QRectF(0, 0, 640, 400));
    switch (preview.handed) {
      case Handed::Descriptor: video->setVideoDescriptor(held->fd()); break;
      case Handed::Memory: video->playWithData(test::ReadAll(path)); break;
      case Handed::Probe: video->setVideoPlayer(std::move(probe)); break;
    }
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(video->playButton()->isEnabled(), 30000);
    pressed = Now();
    video->playButton()->click();
  }
  ASSERT_TRUE(ListenUntilHeard(pressed, 1));
  const Hearing h = HeardFrom(pressed);
  EXPECT_EQ(h.first, 0) << h.Describe();
  EXPECT_GE(h.onset, 0) << h.Describe();
  EXPECT_FALSE(h.before) << h.Describe();
  // The whole first second, not its end.
  EXPECT_GE(h.firstFor, 0.8) << h.Describe();
  std::printf("%s: %s\n", preview.name, h.Describe().c_str());
  if (sound) sound->del();
  if (video) video->del();
}

INSTANTIATE_TEST_SUITE_P(Previews, FirstPlay,
                         ::testing::Values(Preview{"SoundByDescriptor", "rising.wav", Handed::Descriptor},
                                           Preview{"SoundFromMemory", "rising.wav", Handed::Memory},
                                           Preview{"SoundThroughAProbe", "rising.wav", Handed::Probe},
                                           Preview{"VideoByDescriptor", "rising.mkv", Handed::Descriptor},
                                           Preview{"VideoFromMemory", "rising.mkv", Handed::Memory},
                                           Preview{"VideoThroughAProbe", "rising.mkv", Handed::Probe}),
                         [](const auto& info) { return std::string(info.param.name); });

// The loudness (root mean square) of the recording between two moments, of its sounding
// 5 ms stretches: a dropout of a busy machine is no softer sound.
double Loudness(const std::vector<int16_t>& samples, int64_t from, int64_t to) {
  constexpr int64_t kStretch = kRate / 200;
  double sum = 0;
  int64_t n = 0;
  for (int64_t at = std::max<int64_t>(from, 0); at + kStretch <= std::min<int64_t>(to, int64_t(samples.size()));
       at += kStretch) {
    int peak = 0;
    double stretch = 0;
    for (int64_t i = at; i < at + kStretch; ++i) {
      peak = std::max(peak, std::abs(int(samples[size_t(i)])));
      stretch += double(samples[size_t(i)]) * samples[size_t(i)];
    }
    if (peak < 500) continue;
    sum += stretch;
    n += kStretch;
  }
  return n > 0 ? std::sqrt(sum / double(n)) : 0;
}

// The volume slider is heard while the sound plays: at a quarter, a quarter as loud. Each
// is judged on half a second of the recording, once the sound has been heard (a busy
// machine may start it late) and once the change has been carried out.
TEST_F(HeardPreview, TheVolumeIsHeard) {
  QTemporaryDir dir;
  const QString path = MakeRisingTone(dir.path(), QStringLiteral("rising.wav"));
  ASSERT_FALSE(path.isEmpty());
  const auto held = test::Hold(path);
  SoundPlayView sound(QRectF(0, 0, 600, 200));
  ASSERT_TRUE(sound.LoadSoundDescriptor(held->fd()));
  const int64_t pressed = Now();
  sound.playButton()->click();
  // The first sound heard, and three quarters of a second of it.
  int64_t heard = -1;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        if (heard < 0) {
          const auto samples = m_recording->Samples();
          for (int64_t i = pressed; i < int64_t(samples.size()) && heard < 0; ++i)
            if (std::abs(int(samples[size_t(i)])) > 2000) heard = i;
        }
        return heard >= 0 && Now() >= heard + kRate * 3 / 4;
      },
      60000));
  const int64_t full = Now();
  sound.volumeSlider()->setValue(25);
  ASSERT_TRUE(Listen(1.2));
  const int64_t quarter = Now();
  const auto samples = m_recording->Samples();
  const double loud = Loudness(samples, full - kRate / 2, full);
  const double soft = Loudness(samples, quarter - kRate / 2, quarter);
  std::printf("full %.0f, a quarter %.0f\n", loud, soft);
  ASSERT_GT(loud, 1000);
  EXPECT_NEAR(soft / loud, 0.25, 0.08);
  sound.del();
}

// Clicks on a new sound preview before and while it plays, as a user makes them.
enum Click { Play, Pause, SeekTo300, SeekTo700, SeekTo1500 };

struct Clicks {
  const char* name;
  std::vector<Click> clicks;  // the last is Play
  int second;                 // the second of the file the position shown is in then
};

void PrintTo(const Clicks& c, std::ostream* out) { *out << c.name; }

class ClicksOnASound : public HeardPreview, public ::testing::WithParamInterface<Clicks> {};

// Whatever the order of clicks, the last Play is heard from the position shown; the sound
// plays to its end, and Play then plays it again from the start.
TEST_P(ClicksOnASound, PlayIsHeardFromThePositionShownAndAgainAfterTheEnd) {
  QTemporaryDir dir;
  const QString path = MakeRisingTone(dir.path(), QStringLiteral("rising.wav"));
  ASSERT_FALSE(path.isEmpty());
  const auto held = test::Hold(path);
  SoundPlayView sound(QRectF(0, 0, 600, 200));
  ASSERT_TRUE(sound.LoadSoundDescriptor(held->fd()));
  int64_t pressed = 0;
  for (const Click click : GetParam().clicks) {
    switch (click) {
      case Play:
      case Pause:
        // The play button is both; a click acts by what it shows.
        ASSERT_EQ(sound.playButtonImage(), click == Play ? "PlayBt" : "PauseBt");
        pressed = Now();
        sound.playButton()->click();
        break;
      default: {
        const int ms = click == SeekTo300 ? 300 : click == SeekTo700 ? 700 : 1500;
        sound.videoSlider()->setValue(ms);
        sound.videoSlierChangeValue();
        break;
      }
    }
    // A person's clicks are apart by the time a hand takes; the service may still be
    // carrying out the one before.
    ASSERT_TRUE(Listen(0.2));
  }
  ASSERT_EQ(sound.playButtonImage(), "PauseBt");
  // Plays to the end (the view stops half a second before it) and shows Play again.
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(sound.playButtonImage() == "PlayBt", 15000);
  const Hearing h = HeardFrom(pressed);
  EXPECT_EQ(h.first, GetParam().second) << h.Describe();
  EXPECT_GE(h.onset, 0) << h.Describe();
  EXPECT_FALSE(h.before) << h.Describe();
  std::printf("%s: %s\n", GetParam().name, h.Describe().c_str());
  // Again, from the start.
  EXPECT_EQ(sound.TimerBeginText()->text(), "00:00:00");
  ASSERT_TRUE(Listen(0.3));
  const int64_t again = Now();
  sound.playButton()->click();
  ASSERT_TRUE(ListenUntilHeard(again, 1));
  const Hearing a = HeardFrom(again);
  EXPECT_EQ(a.first, 0) << a.Describe();
  EXPECT_GE(a.firstFor, 0.8) << a.Describe();
  std::printf("%s, again: %s\n", GetParam().name, a.Describe().c_str());
  sound.del();
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ClicksOnASound,
    ::testing::Values(Clicks{"SeekThenPlay", {SeekTo700, Play}, 0},
                      Clicks{"SeekFurtherThenPlay", {SeekTo1500, Play}, 1},
                      Clicks{"SeekTwiceThenPlay", {SeekTo1500, SeekTo300, Play}, 0},
                      Clicks{"PlayPauseSeekPlay", {Play, Pause, SeekTo1500, Play}, 1},
                      Clicks{"PlaySeekPauseSeekPlay", {Play, SeekTo300, Pause, SeekTo1500, Play}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrel::players
