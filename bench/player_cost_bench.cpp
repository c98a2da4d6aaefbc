// What a video preview costs beside a plain player on the same file. Each kind of video
// (12 s, a frame number drawn on the test picture, a tone of 300 + 100 N Hz in second N)
// plays at two sizes through the whole preview (the video view under its window, Play
// pressed while the file is probed, as the video window does) and through ffplay, one
// after the other, into a `useradd` user's own PulseAudio with a null sink:
//   1. quiet: processor seconds per second played of every process of each (the window's,
//      the player service's warden and its box; ffplay; the X server), their ratio, and
//      the time to the first picture (the preview) and to the first sound heard (both);
//   2. busy: everything pinned to two cores beside two busy loops on those cores: the
//      pictures shown, the sound heard at the server and its breaks, side by side.
// Where the preview's time goes: the threads of each of its processes by name.
//
//   build/bench/player_cost_bench [quiet|busy|both] [FILTER]   (as root; under Xvfb when
//   it is installed, else offscreen; FILTER picks the files whose name holds it)
#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/PlayerBench.h"

using namespace tovrel;
using namespace tovrel::playerbench;

namespace {

constexpr int kWindow = kRate / 20;  // 50 ms

struct Kind {
  const char* extension;
  std::vector<std::string> codecs;
  // H.263 knows a few picture sizes alone: the nearest to each size asked for.
  bool cif = false;
};
const Kind kKinds[] = {
    {"mp4", kH264Aac},
    {"mov", kH264Aac},
    {"mkv", kH264Vorbis},
    {"webm", kVp9Opus},
    {"avi", kMpeg4Mp3},
    {"3gp", {"-c:v", "h263", "-q:v", "4", "-c:a", "aac", "-ar", "16000"}, true},
};

struct Clip {
  std::string path, name;
  int width = 0, height = 0;
};

std::optional<Clip> MakeClip(const std::string& dir, const Kind& kind, int width, int height) {
  Clip clip;
  clip.width = kind.cif ? (width <= 640 ? 704 : 1408) : width;
  clip.height = kind.cif ? (width <= 640 ? 576 : 1152) : height;
  clip.name = std::to_string(height) + "p." + kind.extension;
  clip.path = dir + "/" + clip.name;
  if (!MakeVideo(clip.path, clip.width, clip.height,
                 "aevalsrc='0.5*sin(2*PI*(300+100*floor(t))*t)':s=44100:d=" + std::to_string(kSeconds), kind.codecs))
    return std::nullopt;
  return clip;
}

// Silences of 100 ms or more count as breaks.
Heard Listen(const std::vector<int16_t>& samples, int64_t from) { return playerbench::Listen(samples, from, kWindow, 2); }

// ---- One play ----------------------------------------------------------------------------

struct Play {
  bool ok = false;
  double window = 0, warden = 0, box = 0, plain = 0, xserver = 0;  // processor seconds
  double played = 0;                                             // seconds of media
  double firstPicture = -1;                                      // s, the preview's
  int pictures = 0;  // distinct pictures painted (preview), or shown (ffplay: all but those dropped)
  Heard heard;
  std::map<std::string, double> wardenThreads, boxThreads;
  double Total() const { return window + warden + box + plain; }
};

struct Setup {
  fixtures::SoundServer* server;
  std::string display;  // empty: offscreen
  pid_t xserver = -1;
};

Play PlayPreview(const Setup& setup, const Clip& clip) {
  Play p;
  auto recording = setup.server->Record();
  if (!recording) return p;
  const int64_t start = recording->Frames();
  const double ownBefore = OwnSeconds(), xBefore = ProcessSeconds(setup.xserver);
  const PreviewPlay pre = PlayThroughPreview(clip.path, clip.width, clip.height, 30, true);
  p.warden = pre.warden;
  p.box = pre.box;
  p.wardenThreads = pre.wardenThreads;
  p.boxThreads = pre.boxThreads;
  p.pictures = pre.pictures;
  p.firstPicture = pre.firstPicture;
  p.played = pre.duration;
  // The sound still on its way to the server.
  QTest::qWait(500);
  recording->Stop();
  p.window = OwnSeconds() - ownBefore;
  p.xserver = ProcessSeconds(setup.xserver) - xBefore;
  p.heard = Listen(recording->Samples(), start);
  p.ok = pre.ok && p.played > 0;
  if (!p.ok)
    std::fprintf(stderr, pre.probed ? "%s: the preview %s\n" : "%s: %s\n", clip.name.c_str(),
                 pre.ok ? "has no duration" : pre.why.c_str());
  return p;
}

Play PlayPlain(const Setup& setup, const Clip& clip) {
  Play p;
  auto recording = setup.server->Record();
  if (!recording) return p;
  const int64_t start = recording->Frames();
  const double xBefore = ProcessSeconds(setup.xserver);
  std::string log;
  const PlainRun run = RunClient(*setup.server, setup.display, "ffplay", FfplayArgs(clip.path, clip.width, clip.height),
                                 [&](double, const std::string& text) { log += text; });
  QTest::qWait(500);
  recording->Stop();
  p.plain = run.seconds;
  p.xserver = ProcessSeconds(setup.xserver) - xBefore;
  p.heard = Listen(recording->Samples(), start);
  double at = 0;
  p.pictures = FfplayShown(log, &at);
  p.played = at;
  p.ok = run.Ok() && at > 0;
  return p;
}

void PrintThreads(const char* what, const std::map<std::string, double>& threads, double played) {
  std::vector<std::pair<double, std::string>> most;
  for (const auto& [name, s] : threads) most.emplace_back(s, name);
  std::sort(most.rbegin(), most.rend());
  std::printf("      %s:", what);
  for (size_t i = 0; i < most.size() && i < 7; ++i)
    if (most[i].first > 0) std::printf(" %s %.3f", most[i].second.c_str(), most[i].first / played);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string part = argc > 1 ? argv[1] : "both";
  const std::string only = argc > 2 ? argv[2] : "";
  if (::geteuid() != 0) {
    std::fprintf(stderr, "runs as root, as the program does (it makes a user and its sound server)\n");
    return 1;
  }
  Setup setup;
  // An X server of its own, for both players' windows.
  setup.xserver = StartDisplay(90, &setup.display);
  int appArgc = 1;
  QApplication app(appArgc, argv);
  fixtures::TestUser user("cost");
  const auto server = UserSoundServer(user);
  if (!server) return 1;
  setup.server = server.get();

  QTemporaryDir dir;
  std::vector<Clip> clips;
  for (const auto& [w, h] : {std::pair{640, 360}, std::pair{1280, 720}})
    for (const Kind& kind : kKinds) {
      if (!only.empty() && (std::to_string(h) + "p." + kind.extension).find(only) == std::string::npos) continue;
      const auto clip = MakeClip(dir.path().toStdString(), kind, w, h);
      if (!clip) return std::fprintf(stderr, "ffmpeg could not make the %dp %s\n", h, kind.extension), 1;
      clips.push_back(*clip);
    }
  std::printf("%s; processor seconds per second played\n",
              setup.display.empty() ? "offscreen" : "under Xvfb");

  if (part == "quiet" || part == "both") {
    std::printf("\nQuiet machine\n%-10s %7s %7s %7s %7s | %7s | %6s | %7s %7s | %7s %7s | %6s %6s\n", "file",
                "window", "warden", "box", "preview", "ffplay", "ratio", "Xv(pre)", "Xv(ffp)", "1st pic", "1st snd",
                "ffp snd", "ratio");
    std::fflush(stdout);
    double sumRatio = 0;
    int n = 0;
    for (const Clip& clip : clips) {
      const Play pre = PlayPreview(setup, clip), ffp = PlayPlain(setup, clip);
      if (!pre.ok || !ffp.ok) {
        std::printf("%-10s failed (preview %d, ffplay %d)\n", clip.name.c_str(), int(pre.ok), int(ffp.ok));
        continue;
      }
      const double a = pre.Total() / pre.played, b = ffp.Total() / ffp.played;
      std::printf("%-10s %7.3f %7.3f %7.3f %7.3f | %7.3f | %6.2f | %7.3f %7.3f | %7.2f %7.2f | %6.2f %6.2f\n",
                  clip.name.c_str(), pre.window / pre.played, pre.warden / pre.played, pre.box / pre.played, a, b,
                  a / b, pre.xserver / pre.played, ffp.xserver / ffp.played, pre.firstPicture, pre.heard.first,
                  ffp.heard.first, pre.firstPicture / std::max(ffp.heard.first, 0.01));
      std::printf("      pictures painted %d, ffplay shown %d; sound heard %.2f s (%d breaks), ffplay %.2f s (%d breaks)\n",
                  pre.pictures, ffp.pictures, pre.heard.seconds, pre.heard.breaks, ffp.heard.seconds, ffp.heard.breaks);
      PrintThreads("box", pre.boxThreads, pre.played);
      PrintThreads("warden", pre.wardenThreads, pre.played);
      std::fflush(stdout);
      sumRatio += a / b;
      ++n;
    }
    if (n > 0) std::printf("mean ratio preview / ffplay: %.2f over %d files\n", sumRatio / n, n);
  }

  if (part == "busy" || part == "both") {
    // The last two processors, for this program, its services, ffplay, the X server and
    // two loops that never wait.
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(int(cpus - 1), &two);
    CPU_SET(int(cpus - 2), &two);
    PinProcess(::getpid(), two);
    if (setup.xserver > 0) ::sched_setaffinity(setup.xserver, sizeof two, &two);
    const BusyLoops loops(false);
    std::printf("\nTwo cores (%ld, %ld) beside two busy loops: pictures shown of %d, sound heard of %d s\n", cpus - 2,
                cpus - 1, kSeconds * 25, kSeconds);
    std::printf("%-10s | %8s %8s %7s %6s | %8s %8s %7s %6s\n", "file", "pre pics", "pre snd", "breaks", "ok",
                "ffp pics", "ffp snd", "breaks", "ok");
    for (const Clip& clip : clips) {
      const Play pre = PlayPreview(setup, clip), ffp = PlayPlain(setup, clip);
      std::printf("%-10s | %8d %8.2f %7d %6d | %8d %8.2f %7d %6d\n", clip.name.c_str(), pre.pictures,
                  pre.heard.seconds, pre.heard.breaks, int(pre.ok), ffp.pictures, ffp.heard.seconds, ffp.heard.breaks,
                  int(ffp.ok));
      std::fflush(stdout);
    }
  }
  if (setup.xserver > 0) fixtures::EndChild(setup.xserver);
  return 0;
}
