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
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/preview/ServicePlayer.h"
#include "app/preview/SoundPlayView.h"
#include "app/preview/XSMediaPlayer.h"
#include "tests/fixtures/LoopDevice.h"
#include "tests/fixtures/SoundServer.h"
#include "tests/fixtures/TestUser.h"

using namespace tovrel;
using namespace tovrel::players;

namespace {

constexpr int kSeconds = 12;
constexpr int kFrames = kSeconds * 25;
constexpr int kRate = fixtures::SoundServer::kRecordRate;
constexpr int kWindow = kRate / 100;  // 10 ms
constexpr double kLoadedLimit = 3.0;  // s: "Loading…" no longer than this
const double kTick = double(::sysconf(_SC_CLK_TCK));

struct Kind {
  const char* name;
  const char* extension;
  int width, height;
  std::vector<std::string> codecs;
};
const Kind kKinds[] = {
    {"mp4", "mp4", 640, 360, {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
    {"mov", "mov", 640, 360, {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
    {"mkv", "mkv", 640, 360, {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "libvorbis"}},
    {"webm", "webm", 640, 360,
     {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M", "-c:a", "libopus"}},
    {"avi", "avi", 640, 360, {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame"}},
    {"720p.mp4", "mp4", 1280, 720, {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
    {"720p.mkv", "mkv", 1280, 720,
     {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "libvorbis"}},
};

struct Clip {
  std::string name, path, wav;
  int width = 0, height = 0;
};

std::optional<Clip> MakeClip(const std::string& dir, const Kind& kind) {
  std::string base = kind.name;
  std::replace(base.begin(), base.end(), '.', '-');
  Clip clip{kind.name, dir + "/" + base + "." + kind.extension, dir + "/" + base + ".wav", kind.width, kind.height};
  const std::string size = std::to_string(kind.width) + "x" + std::to_string(kind.height);
  std::vector<std::string> argv = {
      "/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
      "testsrc=duration=" + std::to_string(kSeconds) + ":size=" + size +
          ":rate=25,drawtext=text='%{frame_num}':x=20:y=20:fontsize=64:fontcolor=white:box=1:boxcolor=black",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(kSeconds)};
  argv.insert(argv.end(), kind.codecs.begin(), kind.codecs.end());
  argv.insert(argv.end(), {"-shortest", clip.path});
  if (fixtures::RunArgv(argv) != 0) return std::nullopt;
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

// Every task of `pid` on `cpus`.
void PinProcess(pid_t pid, const cpu_set_t& cpus) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(folder.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr)
    if (e->d_name[0] != '.') ::sched_setaffinity(pid_t(std::atoi(e->d_name)), sizeof cpus, &cpus);
  if (d) ::closedir(d);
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

// Two processes that spin until they are ended, each in a session of its own.
struct BusyLoops {
  pid_t pids[2] = {-1, -1};
  BusyLoops() {
    for (pid_t& pid : pids) {
      pid = ::fork();
      if (pid == 0) {
        (void)::setsid();
        for (;;) asm volatile("" ::: "memory");
      }
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids)
      if (pid > 0) fixtures::EndChild(pid);
  }
};

// ---- Processor time -----------------------------------------------------------------------

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double ProcessSeconds(pid_t pid) {
  if (pid <= 0) return 0;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) / kTick;
}

std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

double OwnSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Seconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ---- What was heard -------------------------------------------------------------------------

struct Heard {
  double first = -1;  // s from the start to the first sound
  double seconds = 0;  // of sound, from the first to the last
  int breaks = 0;      // silences of 30 ms or more between them
  double lost = 0;     // s of those silences
};

Heard Listen(const std::vector<int16_t>& samples, int64_t from) {
  std::vector<bool> sound;
  for (size_t at = size_t(std::max<int64_t>(from, 0)); at + kWindow <= samples.size(); at += kWindow) {
    double energy = 0;
    for (int i = 0; i < kWindow; ++i) energy += double(samples[at + i]) * samples[at + i];
    sound.push_back(energy / kWindow >= 100.0 * 100.0);
  }
  Heard h;
  const auto first = std::find(sound.begin(), sound.end(), true);
  if (first == sound.end()) return h;
  const auto last = std::find(sound.rbegin(), sound.rend(), true).base();
  h.first = double(first - sound.begin()) * kWindow / kRate;
  h.seconds = double(std::count(first, last, true)) * kWindow / kRate;
  int quiet = 0;
  for (auto w = first; w != last; ++w) {
    if (!*w) {
      ++quiet;
      continue;
    }
    if (quiet >= 3) {
      ++h.breaks;
      h.lost += double(quiet) * kWindow / kRate;
    }
    quiet = 0;
  }
  return h;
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

std::unique_ptr<fixtures::SoundServer::Recording> Record(const Setup& setup) {
  return StartedOn(setup.aside, [&] { return setup.server->Record(); });
}

Play PlayPreview(const Setup& setup, const Clip& clip) {
  Play p;
  auto recording = Record(setup);
  if (!recording) return p.why = "no recording", p;
  BusyLoops loops;
  const int64_t start = recording->Frames();
  const double ownBefore = OwnSeconds();
  QElapsedTimer clock;
  clock.start();
  const QFileInfo file(QString::fromStdString(clip.path));
  const int folder = ::open(QFile::encodeName(file.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto held = HeldFile::OpenAt(folder, file.fileName());
  if (folder >= 0) ::close(folder);
  if (!held) return p.why = "cannot open it", p;
  XSMediaPlayer view(QRectF(0, 0, clip.width, clip.height + 30));
  view.show();
  // Play pressed at once, while the file is probed, as a person may.
  view.awaitPlayer();
  view.PlayButtonEvent();
  QObject receiver;
  std::unique_ptr<ServicePlayer> probe;
  bool handed = false;
  const auto hand = [&] {
    if (handed || !probe || !ProbedTracks(*probe)) return;
    handed = true;
    p.loaded = clock.nsecsElapsed() / 1e9;
    QObject::disconnect(probe.get(), nullptr, &receiver, nullptr);
    if (!ProbedTracks(*probe)->video) return;
    view.setVideoPlayer(std::move(probe));
  };
  probe = StartProbe(held->fd(), &receiver, hand);
  if (!QTest::qWaitFor([&] { hand(); return handed; }, 60000)) return p.why = "still loading after 60 s", p;
  if (!view.player()) return p.why = "the probe found no video", p;
  qint64 lastKey = 0;
  struct Painted : QObject {
    std::function<void()> painted;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) painted();
      return false;
    }
  } filter;
  filter.painted = [&] {
    const QImage& frame = view.videoView()->frame();
    if (frame.isNull() || frame.cacheKey() == lastKey) return;
    lastKey = frame.cacheKey();
    if (p.pictures++ == 0) p.firstPicture = clock.nsecsElapsed() / 1e9;
  };
  view.videoView()->installEventFilter(&filter);
  // Where the first picture's time goes: arrived, then painted.
  QObject::connect(view.player(), &ServicePlayer::frameChanged, &receiver, [&] {
    if (p.frameIn < 0) p.frameIn = clock.nsecsElapsed() / 1e9;
  });
  const pid_t warden = pid_t(view.player()->servicePid());
  pid_t box = -1;
  const auto sample = [&] {
    if (box <= 0) {
      const auto children = Children(warden);
      if (!children.empty()) box = children.front();
    }
    if (const double w = ProcessSeconds(warden); w > 0) p.warden = w;
    if (const double b = ProcessSeconds(box); b > 0) p.box = b;
  };
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, sample);
  sampler.start(200);
  bool played = false;
  const bool ended = QTest::qWaitFor(
      [&] {
        if (view.playState() == XSMediaPlayer::Playing) played = true;
        return played && view.playState() == XSMediaPlayer::AtStart;
      },
      (kSeconds + 60) * 1000);
  sample();
  view.del();
  p.app = OwnSeconds() - ownBefore;
  // The sound still on its way to the server.
  recording->Reaches(recording->Frames() + kRate / 2);
  recording->Stop();
  p.heard = Listen(recording->Samples(), start);
  p.ok = ended;
  if (!ended) p.why = !played ? "never played" : "did not end";
  return p;
}

// Runs /usr/bin/NAME with `args` under the loops, as the user's sound client; its
// standard error read as it comes, `line` called with the seconds since the start and
// what arrived.
Play PlayPlain(const Setup& setup, const std::string& name, std::vector<std::string> args,
               const std::function<void(double, const std::string&)>& heard) {
  Play p;
  auto recording = Record(setup);
  if (!recording) return p.why = "no recording", p;
  BusyLoops loops;
  const int64_t start = recording->Frames();
  const std::string runtime = setup.server->Socket().substr(0, setup.server->Socket().rfind("/pulse/"));
  const std::string server = "PULSE_SERVER=unix:" + setup.server->Socket(),
                    cookie = "PULSE_COOKIE=" + runtime + "/.config/pulse/cookie", display = "DISPLAY=" + setup.display;
  const std::string program = "/usr/bin/" + name;
  args.insert(args.begin(), name);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* env[] = {server.c_str(), cookie.c_str(), display.c_str(), "SDL_AUDIODRIVER=pulseaudio",
                       setup.display.empty() ? "SDL_VIDEODRIVER=offscreen" : "SDL_VIDEODRIVER=x11",
                       "PATH=/usr/bin:/bin", nullptr};
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return p.why = "pipe", p;
  QElapsedTimer clock;
  clock.start();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int quiet = ::open("/dev/null", O_RDWR);
    if (::dup2(quiet, STDIN_FILENO) < 0 || ::dup2(quiet, STDOUT_FILENO) < 0 || ::dup2(err[1], STDERR_FILENO) < 0)
      ::_exit(125);
    ::execve(program.c_str(), argv.data(), const_cast<char**>(env));
    ::_exit(127);
  }
  ::close(err[1]);
  // Read on a processor aside, so that the reading adds nothing to the loops' cores.
  std::thread reader([&, fd = err[0]] {
    ::sched_setaffinity(0, sizeof setup.aside, &setup.aside);
    char text[4096];
    for (ssize_t n; (n = ::read(fd, text, sizeof text)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      heard(clock.nsecsElapsed() / 1e9, std::string(text, size_t(n)));
    }
    ::close(fd);
  });
  int status = 0;
  rusage used{};
  while (::wait4(pid, &status, 0, &used) < 0 && errno == EINTR) {
  }
  reader.join();
  p.own = Seconds(used);
  recording->Reaches(recording->Frames() + kRate / 2);
  recording->Stop();
  p.heard = Listen(recording->Samples(), start);
  p.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!p.ok) p.why = name + " failed";
  return p;
}

Play PlayFfplay(const Setup& setup, const Clip& clip) {
  std::string log;
  double first = -1;
  Play p = PlayPlain(setup, "ffplay",
                     {"-autoexit", "-stats", "-hide_banner", "-loglevel", "info", "-vf", "showinfo=checksum=0", "-x",
                      std::to_string(clip.width), "-y", std::to_string(clip.height), clip.path},
                     [&](double at, const std::string& text) {
                       log += text;
                       // The first picture leaves its filters: shown next.
                       if (first < 0 && log.find("] n:") != std::string::npos) first = at;
                     });
  p.firstPicture = first;
  // Its last status line: "  11.95 A-V: ... fd=   6 ...", the pictures it dropped.
  std::replace(log.begin(), log.end(), '\r', '\n');
  const size_t fd = log.rfind("fd=");
  const size_t line = log.rfind('\n', fd == std::string::npos ? log.size() : fd);
  const double at = std::atof(log.c_str() + (line == std::string::npos ? 0 : line + 1));
  p.pictures = fd == std::string::npos ? 0 : int(std::lround(at * 25)) - std::atoi(log.c_str() + fd + 3);
  return p;
}

Play PlayPaplay(const Setup& setup, const Clip& clip) {
  return PlayPlain(setup, "paplay", {clip.wav}, [](double, const std::string&) {});
}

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

void PrintPlay(const char* who, int round, const Play& p) {
  const bool both = p.firstPicture >= 0 && p.heard.first >= 0;
  std::printf("  %-7s %2d %-4s loaded %s  1st pic %s  1st snd %s  pic-snd %s  pics %3d/%d  breaks %2d (%.2f s)  "
              "cpu %5.2f",
              who, round, p.ok ? "ok" : "FAIL", Field("%5.2f", p.loaded).c_str(), Field("%5.2f", p.firstPicture).c_str(),
              Field("%5.2f", p.heard.first).c_str(), both ? Field("%+5.2f", p.firstPicture - p.heard.first).c_str() : "    -",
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

  pid_t xserver = -1;
  if (::access("/usr/bin/Xvfb", X_OK) == 0) {
    setup.display = ":" + std::to_string(150 + ::getpid() % 100);
    xserver = ::fork();
    if (xserver == 0) {
      const int quiet = ::open("/dev/null", O_RDWR);
      ::dup2(quiet, STDOUT_FILENO);
      ::dup2(quiet, STDERR_FILENO);
      ::execl("/usr/bin/Xvfb", "Xvfb", setup.display.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
              nullptr);
      ::_exit(127);
    }
    const std::string socket = "/tmp/.X11-unix/X" + setup.display.substr(1);
    for (int i = 0; i < 500 && ::access(socket.c_str(), F_OK) != 0; ++i) ::usleep(20000);
    ::setenv("DISPLAY", setup.display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  struct EndServer {
    pid_t pid;
    ~EndServer() {
      if (pid > 0) fixtures::EndChild(pid);
    }
  } endX{xserver};
  int appArgc = 1;
  QApplication app(appArgc, argv);
  ServicePlayer::setServiceFolder(QCoreApplication::applicationDirPath().toStdString() + "/../bin");
  fixtures::TestUser user("busy");
  if (!user.made()) return std::fprintf(stderr, "useradd failed\n"), 1;
  auto server = StartedOn(*aside, [&] { return std::make_unique<fixtures::SoundServer>(user.uid(), user.gid()); });
  if (!server->running()) return std::fprintf(stderr, "the sound server does not start: %s\n", server->why().c_str()), 1;
  PinProcess(server->pid(), *aside);
  setup.server = server.get();
  ::setenv("PKEXEC_UID", std::to_string(user.uid()).c_str(), 1);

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
