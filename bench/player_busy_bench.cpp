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
// With --click each preview is opened as a click on the found file opens it: its preview
// window (a carved record of a one-file image: the video window for mp4 and mov, Quick
// Look for the others), which copies the file, shows the player while "Loading" still
// shows, and plays once the copy is known to hold video. Play is pressed as soon as the
// window offers it, as a person pressing it at once would. Each round times the first
// picture from the click against ffplay's from its launch, both played for about 3 s;
// paplay does not run. ffplay's starts vary with the machine's other work: the worst
// preview is also set against ffplay's median.
//
//   build/bench/player_busy_bench [--click] CORES [ROUNDS] [FILTER] [ASIDE]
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

#include "app/core/MyExtensions.h"
#include "app/core/NSFileData.h"
#include "app/core/NSTools.h"
#include "app/preview/tests/carved_file.h"
#include "app/preview/NSPreViewWindow.h"
#include "app/preview/NSWindowPlayVideo.h"
#include "app/preview/PreviewWindows.h"
#include "bench/PlayerBench.h"
#include "engine/disk/NSDeepScanFileModel.h"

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
  double offered = -1;       // s to the player shown, and Play pressed (preview by click)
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

// `path` as a carved record of a one-file image, found under `name`.
NSFileDataPtr Found(const std::string& path, const QString& name) {
  return test::CarvedWhole(QString::fromStdString(path), name);
}

constexpr int kClickSeconds = 3;  // played after the click, a second past the first picture at least

// The video player a preview window shows (its video window's, or Quick Look's for the
// kinds that open there), or null.
players::XSMediaPlayer* WindowPlayer(NSPreViewObject* window) {
  if (auto* video = qobject_cast<NSWindowPlayVideo*>(window)) return video->PlayVideo();
  if (auto* look = qobject_cast<NSPreViewWindow*>(window))
    return look->QuickLookView() ? look->QuickLookView()->VideoPlayer() : nullptr;
  return nullptr;
}

// The clip opened by a click (its preview window), Play pressed as soon as the window
// offers it; played until kClickSeconds after the click, then closed.
Play PlayByClick(const Setup& setup, PreviewWindows& windows, const Clip& clip) {
  const QString name = QStringLiteral("clip.") + QFileInfo(QString::fromStdString(clip.path)).suffix();
  const NSFileDataPtr file = Found(clip.path, name);
  return Measured(setup, [&](Play& p) {
    const double ownBefore = OwnSeconds();
    QElapsedTimer clock;
    clock.start();
    const auto now = [&] { return clock.nsecsElapsed() / 1e9; };
    windows.PreviewEvent(file, nullptr);
    QPointer<NSPreViewObject> window = windows.Current();
    if (!window) return void(p.why = "no window");
    bool shown = false;
    QObject receiver;
    const auto shows = [&] {
      shown = true;
      p.loaded = now();
    };
    if (auto* video = qobject_cast<NSWindowPlayVideo*>(window.data()))
      QObject::connect(video, &NSWindowPlayVideo::previewShown, &receiver, shows);
    else if (auto* look = qobject_cast<NSPreViewWindow*>(window.data()))
      QObject::connect(look, &NSPreViewWindow::previewShown, &receiver, shows);
    // Painted pictures, told apart by their image.
    qint64 lastKey = 0;
    PaintWatch filter;
    players::XSMediaPlayer* view = nullptr;
    players::ServicePlayer* player = nullptr;
    bool watching = false;
    pid_t warden = -1, box = -1;
    const auto sample = [&] {
      if (warden <= 0) return;
      if (box <= 0) {
        const auto children = Children(warden);
        if (!children.empty()) box = children.front();
      }
      if (const double w = ProcessSeconds(warden); w > 0) p.warden = w;
      if (const double b = ProcessSeconds(box); b > 0) p.box = b;
    };
    const auto look = [&] {
      if (!window) return;
      if (!view && WindowPlayer(window)) {
        view = WindowPlayer(window);
        view->PlayButtonEvent();
        p.offered = now();
      }
      if (view && !watching && view->videoView() && view->player()) {
        watching = true;
        player = view->player();
        warden = pid_t(player->servicePid());
        filter.painted = [&] {
          const QImage& frame = view->videoView()->frame();
          if (frame.isNull() || frame.cacheKey() == lastKey) return;
          lastKey = frame.cacheKey();
          if (p.pictures++ == 0) p.firstPicture = now();
        };
        view->videoView()->installEventFilter(&filter);
        if (!player->frame().isNull()) p.frameIn = now();
        QObject::connect(player, &players::ServicePlayer::frameChanged, &receiver, [&] {
          if (p.frameIn < 0) p.frameIn = now();
        });
      }
      if (view && view->playState() == players::XSMediaPlayer::Playing) p.ok = true;
    };
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, sample);
    sampler.start(200);
    RunUntil(
        [&] {
          look();
          // A second of pictures after the first, and kClickSeconds after the click at least.
          return !window || (shown && !WindowPlayer(window)) ||
                 (p.firstPicture >= 0 && now() >= std::max<double>(kClickSeconds, p.firstPicture + 1));
        },
        60 * 1000);
    sample();
    if (view && view->videoView()) view->videoView()->removeEventFilter(&filter);
    if (!window || !WindowPlayer(window)) p.ok = false, p.why = "the window shows no player";
    else if (!p.ok) p.why = "never played";
    else if (p.firstPicture < 0) p.ok = false, p.why = "no picture";
    windows.ClosePreView();
    // The window goes on the next turn of the loop.
    RunUntil([&] { return !window; }, 5000);
    p.app = OwnSeconds() - ownBefore;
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

Play PlayFfplay(const Setup& setup, const Clip& clip, int seconds = 0) {
  std::string log;
  double first = -1;
  std::vector<std::string> more = {"-vf", "showinfo=checksum=0"};
  if (seconds > 0) more.insert(more.end(), {"-t", std::to_string(seconds)});
  Play p = PlayPlain(setup, "ffplay", FfplayArgs(clip.path, clip.width, clip.height, more),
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
  if (p.offered >= 0) std::printf("  offered %5.2f", p.offered);
  std::printf("%s%s\n", p.why.empty() ? "" : "  ", p.why.c_str());
  std::fflush(stdout);
}

// Each clip opened by a click ROUNDS times, and played by ffplay as often: the first
// picture from the click against ffplay's from its launch.
int ClickRounds(const Setup& setup, const std::vector<Clip>& clips, int rounds) {
  QTemporaryDir home;
  NSTools::shareInstance()->setHomePathForTesting(home.path());
  PreviewWindows windows;
  std::printf("Play pressed as soon as the window offers it (while \"Loading\" shows); times in s from the click "
              "(ffplay: its launch), %d s played\n",
              kClickSeconds);
  struct Row {
    std::string name;
    std::vector<double> preview, ffplay, ratio, sound;
    int failed = 0;
  };
  std::vector<Row> rows;
  for (const Clip& clip : clips) {
    Row row{clip.name, {}, {}, {}, {}, 0};
    std::printf("%s (%dx%d)\n", clip.name.c_str(), clip.width, clip.height);
    for (int r = 1; r <= rounds; ++r) {
      const Play pre = PlayByClick(setup, windows, clip);
      PrintPlay("preview", r, pre);
      const Play ffp = PlayFfplay(setup, clip, kClickSeconds);
      PrintPlay("ffplay", r, ffp);
      if (!pre.ok || pre.firstPicture < 0) ++row.failed;
      row.preview.push_back(pre.firstPicture);
      row.sound.push_back(pre.heard.first);
      row.ffplay.push_back(ffp.firstPicture);
      if (pre.firstPicture >= 0 && ffp.firstPicture > 0) row.ratio.push_back(pre.firstPicture / ffp.firstPicture);
    }
    rows.push_back(std::move(row));
  }
  NSTools::shareInstance()->setHomePathForTesting(QString());
  std::printf("\nFirst picture from the click over %d rounds: median [worst]; ratio: each round's over ffplay's\n",
              rounds);
  std::printf("%-9s | %-13s | %-13s | %-13s | %-15s | %-17s | %s\n", "file", "preview", "1st sound", "ffplay", "ratio",
              "worst/ffp median", "failed");
  for (const Row& row : rows) {
    const double ffplay = Median(row.ffplay);
    std::printf("%-9s | %5.2f [%5.2f] | %5.2f [%5.2f] | %5.2f [%5.2f] | %4.2fx [%4.2fx] | %4.2fx            | %d\n",
                row.name.c_str(), Median(row.preview), Max(row.preview), Median(row.sound), Max(row.sound), ffplay,
                Max(row.ffplay), Median(row.ratio), Max(row.ratio), ffplay > 0 ? Max(row.preview) / ffplay : 0,
                row.failed);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool click = argc > 1 && std::string(argv[1]) == "--click";
  if (click) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--click] CORES [ROUNDS] [FILTER] [ASIDE]\n", argv[0]);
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
  if (click) {
    std::printf("%s; cores %s, two busy loops started on them before each play; %d rounds\n",
                setup.display.empty() ? "offscreen" : "under Xvfb", argv[1], rounds);
    return ClickRounds(setup, clips, rounds);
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
