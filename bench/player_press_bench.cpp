// How soon a press of Play is heard: the time from the press to the first sound at the
// user's own sound server (a `useradd` user's PulseAudio with a null sink, its monitor
// recorded), ROUNDS times each, for
//   - the first Play of a new sound preview (a wav) and of a new video preview (an mkv),
//     each given its file as the windows give it: held open, in memory, or through the
//     probe that first looked at it (the video's Play once the view offers it);
//   - a new sound preview's Play after a seek, and its Play again after it played to its end.
// Median and worst per case beside the half second a person takes as "at once".
//
//   build/bench/player_press_bench [ROUNDS]   (as root; offscreen)
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include "bench/PlayerBench.h"

using namespace tovrel;
using namespace tovrel::playerbench;

namespace {

constexpr double kAtOnce = 0.5;  // s
constexpr int kWindow = kRate / 200;  // 5 ms

enum class Handed { Descriptor, Memory, Probe };
enum class Kind { First, AfterSeek, AgainAfterEnd };

struct Case {
  const char* name;
  bool video;
  Handed handed;
  Kind kind;
};
const Case kCases[] = {
    {"sound, held open", false, Handed::Descriptor, Kind::First},
    {"sound, in memory", false, Handed::Memory, Kind::First},
    {"sound, probed", false, Handed::Probe, Kind::First},
    {"video, held open", true, Handed::Descriptor, Kind::First},
    {"video, in memory", true, Handed::Memory, Kind::First},
    {"video, probed", true, Handed::Probe, Kind::First},
    {"sound after a seek", false, Handed::Descriptor, Kind::AfterSeek},
    {"sound again at its end", false, Handed::Descriptor, Kind::AgainAfterEnd},
};

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Seconds from the press to the first sound heard; -1 when none was within 10 s.
double HeardAfter(fixtures::SoundServer::Recording& recording, int64_t pressed) {
  double first = -1;
  RunUntil(
      [&] {
        first = Listen(recording.Samples(), pressed, kWindow, 1).first;
        return first >= 0 || recording.Frames() > pressed + 10 * kRate;
      },
      15000);
  return first;
}

// One round of `c` on the clip at `path`; the seconds from the (last) press to the sound.
double Round(fixtures::SoundServer::Recording& recording, const Case& c, const QString& path) {
  auto held = HoldInFolder(path.toStdString());
  if (!held) return -1;
  std::unique_ptr<ServicePlayer> probe;
  if (c.handed == Handed::Probe) {
    QObject receiver;
    probe = players::StartProbe(held->fd(), &receiver, [] {});
    if (!RunUntil([&] { return players::ProbedTracks(*probe).has_value(); }, 30000)) return -1;
    QObject::disconnect(probe.get(), nullptr, &receiver, nullptr);
  }
  if (c.video) {
    XSMediaPlayer video(QRectF(0, 0, 640, 400));
    switch (c.handed) {
      case Handed::Descriptor: video.setVideoDescriptor(held->fd()); break;
      case Handed::Memory: video.playWithData(ReadAll(path)); break;
      case Handed::Probe: video.setVideoPlayer(std::move(probe)); break;
    }
    if (!RunUntil([&] { return video.playButton()->isEnabled(); }, 30000)) return video.del(), -1;
    const int64_t pressed = recording.Frames();
    video.playButton()->click();
    const double after = HeardAfter(recording, pressed);
    video.del();
    return after;
  }
  players::SoundPlayView sound(QRectF(0, 0, 600, 200));
  bool loaded = false;
  switch (c.handed) {
    case Handed::Descriptor: loaded = sound.LoadSoundDescriptor(held->fd()); break;
    case Handed::Memory: loaded = sound.LoadSoundData(ReadAll(path)); break;
    case Handed::Probe: loaded = sound.LoadSoundPlayer(std::move(probe)); break;
  }
  if (!loaded) return sound.del(), -1;
  if (c.kind == Kind::AfterSeek) {
    sound.videoSlider()->setValue(1500);
    sound.videoSlierChangeValue();
    RunUntil([] { return false; }, 200);
  }
  if (c.kind == Kind::AgainAfterEnd) {
    sound.playButton()->click();
    RunUntil([&] { return sound.playButtonImage() == "PauseBt"; }, 5000);
    if (!RunUntil([&] { return sound.playButtonImage() == "PlayBt"; }, (kSeconds + 30) * 1000)) return sound.del(), -1;
    RunUntil([] { return false; }, 300);
  }
  const int64_t pressed = recording.Frames();
  sound.playButton()->click();
  const double after = HeardAfter(recording, pressed);
  sound.del();
  return after;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (::geteuid() != 0) {
    std::fprintf(stderr, "runs as root, as the program does (it makes a user and its sound server)\n");
    return 1;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int appArgc = 1;
  QApplication app(appArgc, argv);
  fixtures::TestUser user("press");
  const auto server = UserSoundServer(user);
  if (!server) return 1;
  const auto recording = server->Record();
  if (!recording) return std::fprintf(stderr, "pacat records nothing\n"), 1;

  QTemporaryDir dir;
  const std::string wav = dir.path().toStdString() + "/tone.wav", mkv = dir.path().toStdString() + "/clip.mkv";
  if (fixtures::RunArgv({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=44100:duration=4", wav}) != 0 ||
      !MakeVideo(mkv, 160, 120, "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(kSeconds),
                 {"-c:v", "mpeg4", "-c:a", "flac"}))
    return std::fprintf(stderr, "ffmpeg could not make the files\n"), 1;

  std::printf("From the press of Play to the first sound heard, %d rounds: median [worst]\n", rounds);
  for (const Case& c : kCases) {
    std::vector<double> after;
    int failed = 0;
    for (int r = 0; r < rounds; ++r) {
      const double s = Round(*recording, c, QString::fromStdString(c.video ? mkv : wav));
      s < 0 ? ++failed : (after.push_back(s), 0);
      // The sound of a round gone before the next press.
      RunUntil([] { return false; }, 300);
    }
    std::printf("%-24s %5.2f [%5.2f] s%s%s\n", c.name, Median(after), Max(after),
                Max(after) > kAtOnce ? "  (over half a second)" : "",
                failed ? ("  " + std::to_string(failed) + " failed").c_str() : "");
    std::fflush(stdout);
  }
  return 0;
}
