// The video preview beside two busy loops, as a plain player is: each kind of video
// (about 12 s, its frame number drawn on each picture, a tone) opened ROUNDS times
// through the whole preview (the video view, Play pressed while the file is probed, as
// the video window does), then played by ffplay and its sound by paplay, each with two
// fresh busy loops (sessions of their own) started on CORES just before it opens.
// Everything that shows or plays runs on CORES: this program (and so the player service,
// its warden and its box), the X server, ffplay and paplay. The user's sound server and
// its recorder run on ASIDE (default: every other processor), so that what is heard is
// recorded as it arrives.
//
// Per play: the time to "loaded" (the probe's answer, when the window's "Loading…" goes),
// to the first picture's arrival, to its painting and to the first sound heard, the
// pictures shown of the file's, the breaks in the sound, and the processor time of the
// window, the service's warden and its box (ffplay's, paplay's own). Then per kind the
// medians beside ffplay's. ffplay's first picture is taken as it leaves its filters
// (showinfo, without checksums), just before it is shown.
//
//   build/bench/player_busy_bench CORES [ROUNDS] [FILTER] [ASIDE]
//   e.g. player_busy_bench 0,1 10          (as root; under Xvfb when it is installed)
//   FILTER picks the files whose name holds it ("" for all); CORES and ASIDE are lists
//   as taskset takes them (0,1 or 0-1).
#include <sched.h>

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/PlayerBench.h"

using namespace tovrel;
using namespace tovrel::playerbench;

namespace {

constexpr int kFrames = kSeconds * 25;
constexpr int kWindow = kRate / 100;  // 10 ms
constexpr double kLoadedLimit = 3.0;  // s: "Loading…" no longer than this

struct Kind {
  const char* name;
  const char* extension;
  int width, height;
  std::vector<std::string> codecs;
};
const Kind kKinds[] = {
    {"mp4", "mp4", 640, 360, kH264Aac},          {"mov", "mov", 640, 360, kH264Aac},
    {"mkv", "mkv", 640, 360, kH264Vorbis},       {"webm", "webm", 640, 360, kVp9Opus},
    {"avi", "avi", 640, 360, kMpeg4Mp3},         {"720p.mp4", "mp4", 1280, 720, kH264Aac},
    {"720p.mkv", "mkv", 1280, 720, kH264Vorbis},
};

struct Clip {
  std::string name, path, wav;
  int width = 0, height = 0;
};

std::optional<Clip> MakeClip(const std::string& dir, const Kind& kind) {
  std::string base = kind.name;
  std::replace(base.begin(), base.end(), '.', '-');
  Clip clip{kind.name, dir + "/" + base + "." + kind.extension, dir + "/" + base + ".wav", kind.width, kind.height};
  if (!MakeVideo(clip.path, kind.width, kind.height,
                 "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(kSeconds), kind.codecs))
    return std::nullopt;
  // paplay's file: the clip's own sound, decoded.
  if (fixtures::RunArgv({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", clip.path, "-vn", "-c:a", "pcm_s16le",
                         clip.wav}) != 0)
    return std::nullopt;
  return clip;
}

// ---- Processors ---------------------------------------------------------------------------

std::optional<cpu_set_t> ParseCpus(const std::string& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::istringstream in(list);
  for (std::string part; std::getline(in, part, ',');) {
    if (part.empty()) continue;
    const size_t dash = part.find('-');
    const int from = std::atoi(part.c_str()), to = dash == std::string::npos ? from : std::atoi(part.c_str() + dash + 1);
    if (from < 0 || to < from || to >= CPU_SETSIZE) return std::nullopt;
    for (int c = from; c <= to; ++c) CPU_SET(c, &set);
  }
  if (CPU_COUNT(&set) == 0) return std::nullopt;
  return set;
}

// Runs `make` with this thread on `cpus`, so that what it starts runs there.
template <typename F>
auto StartedOn(const cpu_set_t& cpus, F make) {
  cpu_set_t own;
  ::sched_getaffinity(0, sizeof own, &own);
  ::sched_setaffinity(0, sizeof cpus, &cpus);
  auto made = make();
  ::sched_setaffinity(0, sizeof own, &own);
  return made;
}

// ---- Plays --------------------------------------------------------------------------------

struct Setup {
  fixtures::SoundServer* server = nullptr;
  cpu_set_t aside{};
  std::string display;  // empty: offscreen
};

struct Play {
  bool ok = false;
  double loaded = -1;        // s to the probe's answer (preview)
  double firstPicture = -1;  // s
  double frameIn = -1;       // s to the first picture's arrival (preview)
  int pictures = 0;
  Heard heard;
  double app = 0, warden = 0, box = 0, own = 0;  // processor seconds; own: ffplay's or paplay's
  double Cpu() const { return app + warden + box + own; }
  std::string why;
};

// `play` run beside two fresh busy loops (sessions of their own), what is heard recorded
// on ASIDE from just before it starts until the sound on its way has reached the server.
Play Measured(const Setup& setup, const std::function<void(Play&)>& play) {
  Play p;
  auto recording = StartedOn(setup.aside, [&] { return setup.server->Record(); });
  if (!recording) return p.why = "no recording", p;
  BusyLoops loops(true);
  const int64_t start = recording->Frames();
  play(p);
  recording->Reaches(recording->Frames() + kRate / 2);
  recording->Stop();
  // Silences of 30 ms or more count as breaks.
  p.heard = Listen(recording->Samples(), start, kWindow, 3);
  return p;
}

Play PlayPreview(const Setup& setup, const Clip& clip) {
  return Measured(setup, [&](Play& p) {
    const double ownBefore = OwnSeconds();
    const PreviewPlay pre = PlayThroughPreview(clip.path, clip.width, clip.height, 60, false);
    p.app = OwnSeconds() - ownBefore;
    p.ok = pre.ok;
    p.why = pre.why;
    p.loaded = pre.loaded;
    p.firstPicture = pre.firstPicture;
    p.frameIn = pre.frameIn;
    p.pictures = pre.pictures;
    p.warden = pre.warden;
    p.box = pre.box;
  });
}

// Runs /usr/bin/NAME with `args` under the loops, as the user's sound client; its
// standard error read on ASIDE as it comes, so that the reading adds nothing to the
// loops' cores, and `heard` called with the seconds since the start and what arrived.
Play PlayPlain(const Setup& setup, const std::string& name, std::vector<std::string> args,
               const std::function<void(double, const std::string&)>& heard) {
  return Measured(setup, [&](Play& p) {
    const PlainRun run = RunClient(*setup.server, setup.display, name, std::move(args), heard, &setup.aside);
    if (run.status < 0) return void(p.why = "pipe");
    p.own = run.seconds;
    p.ok = run.Ok();
    if (!p.ok) p.why = name + " failed";
  });
}

Play PlayFfplay(const Setup& setup, const Clip& clip) {
  std::string log;
  double first = -1;
  Play p = PlayPlain(setup, "ffplay", FfplayArgs(clip.path, clip.width, clip.height, {"-vf", "showinfo=checksum=0"}),
                     [&](double at, const std::string& text) {
                       log += text;
                       // The first picture leaves its filters: shown next.
                       if (first < 0 && log.find("] n:") != std::string::npos) first = at;
                     });
  p.firstPicture = first;
  double at = 0;
  p.pictures = FfplayShown(log, &at);
  return p;
}

Play PlayPaplay(const Setup& setup, const Clip& clip) {
  return PlayPlain(setup, "paplay", {clip.wav}, [](double, const std::string&) {});
}

// The median of the values not below zero; -1 when there are none.
double Median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Max(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

std::string Field(const char* format, double value) {
  if (value < 0) return "    -";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A difference of times, which may be below 0.
std::string Difference(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%+5.2f", value);
  return text;
}

void PrintPlay(const char* who, int round, const Play& p) {
  const bool both = p.firstPicture >= 0 && p.heard.first >= 0;
  std::printf("  %-7s %2d %-4s loaded %s  1st pic %s  1st snd %s  pic-snd %s  pics %3d/%d  breaks %2d (%.2f s)  "
              "cpu %5.2f",
              who, round, p.ok ? "ok" : "FAIL", Field("%5.2f", p.loaded).c_str(), Field("%5.2f", p.firstPicture).c_str(),
              Field("%5.2f", p.heard.first).c_str(), both ? Difference(p.firstPicture - p.heard.first).c_str() : "    -",
              p.pictures, kFrames, p.heard.breaks, p.heard.lost, p.Cpu());
  if (p.own == 0)
    std::printf(" (app %.2f warden %.2f box %.2f)  pic in %s", p.app, p.warden, p.box,
                Field("%5.2f", p.frameIn).c_str());
  std::printf("%s%s\n", p.why.empty() ? "" : "  ", p.why.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORES [ROUNDS] [FILTER] [ASIDE]\n", argv[0]);
    return 2;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "runs as root, as the program does (it makes a user and its sound server)\n");
    return 1;
  }
  const auto cores = ParseCpus(argv[1]);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const std::string only = argc > 3 ? argv[3] : "";
  std::optional<cpu_set_t> aside;
  if (argc > 4) {
    aside = ParseCpus(argv[4]);
  } else if (cores) {
    cpu_set_t all, rest;
    ::sched_getaffinity(0, sizeof all, &all);
    CPU_XOR(&rest, &all, &*cores);
    CPU_AND(&rest, &rest, &all);
    if (CPU_COUNT(&rest) > 0) aside = rest;
  }
  if (!cores || !aside) return std::fprintf(stderr, "cannot read the processors\n"), 2;
  Setup setup;
  setup.aside = *aside;
  // This program and all it starts on CORES from here on.
  ::sched_setaffinity(0, sizeof *cores, &*cores);

  const pid_t xserver = StartDisplay(150, &setup.display);
  struct EndServer {
    pid_t pid;
    ~EndServer() {
      if (pid > 0) fixtures::EndChild(pid);
    }
  } endX{xserver};
  int appArgc = 1;
  QApplication app(appArgc, argv);
  fixtures::TestUser user("busy");
  const auto server = StartedOn(*aside, [&] { return UserSoundServer(user); });
  if (!server) return 1;
  PinProcess(server->pid(), *aside);
  setup.server = server.get();

  QTemporaryDir dir;
  std::vector<Clip> clips;
  {
    // Made aside: the clips are no part of what is measured.
    const auto made = StartedOn(*aside, [&] {
      for (const Kind& kind : kKinds) {
        if (!only.empty() && std::string(kind.name).find(only) == std::string::npos) continue;
        const auto clip = MakeClip(dir.path().toStdString(), kind);
        if (!clip) return std::fprintf(stderr, "ffmpeg could not make the %s\n", kind.name), false;
        clips.push_back(*clip);
      }
      return true;
    });
    if (!made) return 1;
  }
  std::printf("%s; cores %s, two busy loops started on them before each play; %d rounds; "
              "times in s from the open (ffplay: its launch)\n",
              setup.display.empty() ? "offscreen" : "under Xvfb", argv[1], rounds);
  struct Sums {
    std::vector<double> loaded, picture, sound, lag, pictures, breaks, lost, cpu;
    int late = 0, failed = 0;
    void Add(const Play& p) {
      if (!p.ok) ++failed;
      if (p.loaded >= 0) loaded.push_back(p.loaded);
      if (p.loaded < 0 || p.loaded > kLoadedLimit) ++late;
      picture.push_back(p.firstPicture);
      sound.push_back(p.heard.first);
      if (p.firstPicture >= 0 && p.heard.first >= 0) lag.push_back(p.firstPicture - p.heard.first);
      pictures.push_back(p.pictures);
      breaks.push_back(p.heard.breaks);
      lost.push_back(p.heard.lost);
      cpu.push_back(p.Cpu());
    }
  };
  struct Row {
    std::string name;
    Sums preview, ffplay, paplay;
  };
  std::vector<Row> rows;
  for (const Clip& clip : clips) {
    Row row{clip.name, {}, {}, {}};
    std::printf("%s (%dx%d)\n", clip.name.c_str(), clip.width, clip.height);
    for (int r = 1; r <= rounds; ++r) {
      const Play pre = PlayPreview(setup, clip);
      PrintPlay("preview", r, pre);
      const Play ffp = PlayFfplay(setup, clip);
      PrintPlay("ffplay", r, ffp);
      const Play pa = PlayPaplay(setup, clip);
      PrintPlay("paplay", r, pa);
      row.preview.Add(pre);
      row.ffplay.Add(ffp);
      row.paplay.Add(pa);
    }
    rows.push_back(std::move(row));
  }
  std::printf("\nMedians over %d rounds (max in brackets); pic-snd: first picture after first sound\n", rounds);
  std::printf("%-9s | %-28s | %-13s | %-16s | %-11s | %-14s | %-10s | %-9s\n", "file", "loaded (>3s, failed)",
              "1st pic/ffp", "pic-snd", "pics %ffp", "breaks pre/ffp/pa", "lost s pre", "cpu /ffp");
  for (const Row& row : rows) {
    const Sums &a = row.preview, &f = row.ffplay, &s = row.paplay;
    auto sum = [](const std::vector<double>& v) { double t = 0; for (double x : v) t += x; return t; };
    const double fp = Median(f.picture), ap = Median(a.picture);
    std::printf("%-9s | %5.2f [%5.2f] (%d late, %d) | %5.2f/%5.2f %4.1fx | %+5.2f [%+5.2f] | %3.0f/%3.0f %3.0f%% | %3.0f/%3.0f/%3.0f "
                "| %4.2f     | %4.2f/%4.2f %4.2fx\n",
                row.name.c_str(), Median(a.loaded), Max(a.loaded), a.late, a.failed, ap, fp, fp > 0 ? ap / fp : 0,
                Median(a.lag), Max(a.lag), Median(a.pictures), Median(f.pictures),
                Median(f.pictures) > 0 ? 100 * Median(a.pictures) / Median(f.pictures) : 0, sum(a.breaks),
                sum(f.breaks), sum(s.breaks), sum(a.lost), Median(a.cpu), Median(f.cpu),
                Median(f.cpu) > 0 ? Median(a.cpu) / Median(f.cpu) : 0);
  }
  std::fflush(stdout);
  return 0;
}
