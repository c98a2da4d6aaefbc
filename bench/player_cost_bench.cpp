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

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/preview/ServicePlayer.h"
#include "app/preview/SoundPlayView.h"
#include "app/preview/XSMediaPlayer.h"
#include "tests/fixtures/Programs.h"
#include "tests/fixtures/SoundServer.h"
#include "tests/fixtures/TestUser.h"

using namespace tovrel;
using namespace tovrel::players;

namespace {

constexpr int kSeconds = 12;
constexpr int kRate = fixtures::SoundServer::kRecordRate;
constexpr int kWindow = kRate / 20;  // 50 ms
const double kTick = double(::sysconf(_SC_CLK_TCK));

struct Kind {
  const char* extension;
  std::vector<std::string> codecs;
  // H.263 knows a few picture sizes alone: the nearest to each size asked for.
  bool cif = false;
};
const Kind kKinds[] = {
    {"mp4", {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
    {"mov", {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
    {"mkv", {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "libvorbis"}},
    {"webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M", "-c:a", "libopus"}},
    {"avi", {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame"}},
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
  const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
  std::vector<std::string> argv = {
      "/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
      "testsrc=duration=" + std::to_string(kSeconds) + ":size=" + size +
          ":rate=25,drawtext=text='%{frame_num}':x=20:y=20:fontsize=64:fontcolor=white:box=1:boxcolor=black",
      "-f", "lavfi", "-i",
      "aevalsrc='0.5*sin(2*PI*(300+100*floor(t))*t)':s=44100:d=" + std::to_string(kSeconds)};
  argv.insert(argv.end(), kind.codecs.begin(), kind.codecs.end());
  argv.insert(argv.end(), {"-shortest", clip.path});
  if (fixtures::RunArgv(argv) != 0) return std::nullopt;
  return clip;
}

// ---- Processor time ---------------------------------------------------------------------

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// utime + stime of a /proc stat line, in seconds; the name in *comm.
double StatSeconds(const std::string& stat, std::string* comm = nullptr) {
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return 0;
  if (comm) *comm = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) / kTick;
}

// A process's threads by name, their seconds summed (threads that ended count in none).
std::map<std::string, double> Threads(pid_t pid) {
  std::map<std::string, double> threads;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(folder.c_str());
  if (!d) return threads;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string comm;
    const double s = StatSeconds(ReadFile(folder + "/" + e->d_name + "/stat"), &comm);
    if (std::atoi(e->d_name) == pid) comm = "main";
    // Numbered threads of one kind as one.
    while (!comm.empty() && std::isdigit(static_cast<unsigned char>(comm.back()))) comm.pop_back();
    threads[comm] += s;
  }
  ::closedir(d);
  return threads;
}

std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

double ProcessSeconds(pid_t pid) { return pid > 0 ? StatSeconds(ReadFile("/proc/" + std::to_string(pid) + "/stat")) : 0; }

double OwnSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Every task of this process (and `also`) on `cpus`.
void Pin(const cpu_set_t& cpus, pid_t also) {
  DIR* d = ::opendir("/proc/self/task");
  while (dirent* e = d ? ::readdir(d) : nullptr)
    if (e->d_name[0] != '.') ::sched_setaffinity(pid_t(std::atoi(e->d_name)), sizeof cpus, &cpus);
  if (d) ::closedir(d);
  if (also > 0) ::sched_setaffinity(also, sizeof cpus, &cpus);
}

// ---- What was heard ---------------------------------------------------------------------

struct Heard {
  double seconds = 0;   // of sound
  int breaks = 0;       // silences of 100 ms or more between the first and the last sound
  double first = -1;    // seconds from the start to the first sound
};

Heard Listen(const std::vector<int16_t>& samples, int64_t from) {
  std::vector<bool> sound;
  for (size_t at = size_t(from); at + kWindow <= samples.size(); at += kWindow) {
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
    if (!*w) ++quiet;
    else {
      if (quiet >= 2) ++h.breaks;
      quiet = 0;
    }
  }
  return h;
}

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
  QElapsedTimer clock;
  clock.start();
  const QFileInfo file(QString::fromStdString(clip.path));
  const int folder = ::open(QFile::encodeName(file.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto held = HeldFile::OpenAt(folder, file.fileName());
  if (folder >= 0) ::close(folder);
  if (!held) return std::fprintf(stderr, "%s: cannot open it\n", clip.name.c_str()), p;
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
    QObject::disconnect(probe.get(), nullptr, &receiver, nullptr);
    if (!ProbedTracks(*probe)->video) return;
    view.setVideoPlayer(std::move(probe));
  };
  probe = StartProbe(held->fd(), &receiver, hand);
  if (!QTest::qWaitFor([&] { hand(); return handed; }, 30000) || !view.player())
    return std::fprintf(stderr, "%s: the probe found no video\n", clip.name.c_str()), p;
  // Painted pictures, told apart by their image.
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
  const pid_t warden = pid_t(view.player()->servicePid());
  pid_t box = -1;
  bool played = false;
  QTimer sampler;
  const auto sample = [&] {
    if (box <= 0) {
      const auto children = Children(warden);
      if (!children.empty()) box = children.front();
    }
    if (const double w = ProcessSeconds(warden); w > 0) {
      p.warden = w;
      p.wardenThreads = Threads(warden);
    }
    if (const double b = ProcessSeconds(box); b > 0) {
      p.box = b;
      p.boxThreads = Threads(box);
    }
  };
  QObject::connect(&sampler, &QTimer::timeout, sample);
  sampler.start(200);
  const bool ended = QTest::qWaitFor(
      [&] {
        if (view.playState() == XSMediaPlayer::Playing) played = true;
        return played && view.playState() == XSMediaPlayer::AtStart;
      },
      (kSeconds + 60) * 1000);
  sample();
  p.played = view.player() ? double(view.player()->duration()) / 1000 : 0;
  view.del();
  // The sound still on its way to the server.
  QTest::qWait(500);
  recording->Stop();
  p.window = OwnSeconds() - ownBefore;
  p.xserver = ProcessSeconds(setup.xserver) - xBefore;
  p.heard = Listen(recording->Samples(), start);
  p.ok = ended && p.played > 0;
  if (!p.ok) std::fprintf(stderr, "%s: the preview %s\n", clip.name.c_str(), !played ? "never played" : !ended ? "did not end" : "has no duration");
  return p;
}

Play PlayPlain(const Setup& setup, const Clip& clip) {
  Play p;
  auto recording = setup.server->Record();
  if (!recording) return p;
  const int64_t start = recording->Frames();
  const double xBefore = ProcessSeconds(setup.xserver);
  char errPath[] = "/tmp/tovrel-ffplay-XXXXXX";
  const int err = ::mkstemp(errPath);
  const std::string runtime = setup.server->Socket().substr(0, setup.server->Socket().rfind("/pulse/"));
  const std::string server = "PULSE_SERVER=unix:" + setup.server->Socket(),
                    cookie = "PULSE_COOKIE=" + runtime + "/.config/pulse/cookie", display = "DISPLAY=" + setup.display;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string w = std::to_string(clip.width), h = std::to_string(clip.height);
    const char* argv[] = {"ffplay", "-autoexit", "-stats", "-hide_banner", "-loglevel", "info", "-x", w.c_str(),
                          "-y", h.c_str(), clip.path.c_str(), nullptr};
    const char* env[] = {server.c_str(), cookie.c_str(), display.c_str(), "SDL_AUDIODRIVER=pulseaudio",
                         setup.display.empty() ? "SDL_VIDEODRIVER=offscreen" : "SDL_VIDEODRIVER=x11",
                         "PATH=/usr/bin:/bin", nullptr};
    const int quiet = ::open("/dev/null", O_RDWR);
    if (::dup2(quiet, STDIN_FILENO) < 0 || ::dup2(quiet, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(125);
    ::execve("/usr/bin/ffplay", const_cast<char**>(argv), const_cast<char**>(env));
    ::_exit(127);
  }
  ::close(err);
  int status = 0;
  rusage used{};
  while (::wait4(pid, &status, 0, &used) < 0 && errno == EINTR) {
  }
  QTest::qWait(500);
  recording->Stop();
  p.plain = double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
            double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
  p.xserver = ProcessSeconds(setup.xserver) - xBefore;
  p.heard = Listen(recording->Samples(), start);
  // Its last status line: "  11.95 A-V: ... fd=   6 ...", the pictures it dropped.
  std::string log = ReadFile(errPath);
  ::unlink(errPath);
  std::replace(log.begin(), log.end(), '\r', '\n');
  const size_t fd = log.rfind("fd=");
  const size_t line = log.rfind('\n', fd == std::string::npos ? log.size() : fd);
  const double at = std::atof(log.c_str() + (line == std::string::npos ? 0 : line + 1));
  p.played = at;
  p.pictures = fd == std::string::npos ? 0 : int(std::lround(at * 25)) - std::atoi(log.c_str() + fd + 3);
  p.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && at > 0;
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

// A process that spins until it is ended.
pid_t BusyLoop() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) asm volatile("" ::: "memory");
  }
  return pid;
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
  if (::access("/usr/bin/Xvfb", X_OK) == 0) {
    setup.display = ":" + std::to_string(90 + ::getpid() % 100);
    setup.xserver = ::fork();
    if (setup.xserver == 0) {
      const int quiet = ::open("/dev/null", O_RDWR);
      ::dup2(quiet, STDOUT_FILENO);
      ::dup2(quiet, STDERR_FILENO);
      ::execl("/usr/bin/Xvfb", "Xvfb", setup.display.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
              nullptr);
      ::_exit(127);
    }
    const std::string socket = "/tmp/.X11-unix/X" + setup.display.substr(1);
    for (int i = 0; i < 200 && ::access(socket.c_str(), F_OK) != 0; ++i) ::usleep(20000);
    ::setenv("DISPLAY", setup.display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  int appArgc = 1;
  QApplication app(appArgc, argv);
  ServicePlayer::setServiceFolder(QCoreApplication::applicationDirPath().toStdString() + "/../bin");
  fixtures::TestUser user("cost");
  if (!user.made()) return std::fprintf(stderr, "useradd failed\n"), 1;
  fixtures::SoundServer server(user.uid(), user.gid());
  if (!server.running()) return std::fprintf(stderr, "the sound server does not start\n"), 1;
  setup.server = &server;
  ::setenv("PKEXEC_UID", std::to_string(user.uid()).c_str(), 1);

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
    Pin(two, setup.xserver);
    const pid_t loops[] = {BusyLoop(), BusyLoop()};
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
    for (pid_t loop : loops) fixtures::EndChild(loop);
  }
  if (setup.xserver > 0) fixtures::EndChild(setup.xserver);
  return 0;
}
