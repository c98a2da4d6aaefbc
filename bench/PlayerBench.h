// What the player benchmarks share: their clips, the preview's play as the video window
// plays, plain players run as the user's sound clients, the processor time of processes,
// busy loops, the user's sound server, and what was heard.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/preview/ServicePlayer.h"
#include "app/preview/SoundPlayView.h"
#include "app/preview/XSMediaPlayer.h"
#include "tests/fixtures/Programs.h"
#include "tests/fixtures/SoundServer.h"
#include "tests/fixtures/TestUser.h"

namespace tovrel::playerbench {

using players::ServicePlayer;
using players::XSMediaPlayer;

constexpr int kSeconds = 12;  // of each clip
constexpr int kRate = fixtures::SoundServer::kRecordRate;

// Runs the event loop, as the program does, until `done` holds (looked at every 5 ms) or
// `ms` have passed. QTest's wait sleeps 10 ms between its turns of the loop, and a
// picture on its way to the screen would wait for them.
inline bool RunUntil(const std::function<bool()>& done, int ms) {
  if (done()) return true;
  QEventLoop loop;
  QTimer look, limit;
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  look.start(5);
  limit.setSingleShot(true);
  limit.start(ms);
  loop.exec();
  return done();
}

// `path` opened in its folder, as the preview window holds its copy.
inline std::shared_ptr<players::HeldFile> HoldInFolder(const std::string& path) {
  const QFileInfo file(QString::fromStdString(path));
  const int folder = ::open(QFile::encodeName(file.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto held = players::HeldFile::OpenAt(folder, file.fileName());
  if (folder >= 0) ::close(folder);
  return held;
}

// The median of the values not below zero; -1 when there are none.
inline double Median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double Max(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

// Calls `painted` as each paint event reaches the object it is installed on.
struct PaintWatch : QObject {
  std::function<void()> painted;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted();
    return false;
  }
};

// ---- Clips -------------------------------------------------------------------------------

inline const std::vector<std::string> kH264Aac = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                                  "-c:a", "aac"};
inline const std::vector<std::string> kH264Vorbis = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                                     "-c:a", "libvorbis"};
inline const std::vector<std::string> kVp9Opus = {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                                                  "-b:v", "1M", "-c:a", "libopus"};
inline const std::vector<std::string> kMpeg4Mp3 = {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame"};

// kSeconds of the test picture at 25 a second, its frame number drawn on each, with
// `sound` (a lavfi source) beside it, made by ffmpeg with `codecs` into `path`.
inline bool MakeVideo(const std::string& path, int width, int height, const std::string& sound,
                      const std::vector<std::string>& codecs) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::vector<std::string> argv = {
      "/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
      "testsrc=duration=" + std::to_string(kSeconds) + ":size=" + size +
          ":rate=25,drawtext=text='%{frame_num}':x=20:y=20:fontsize=64:fontcolor=white:box=1:boxcolor=black",
      "-f", "lavfi", "-i", sound};
  argv.insert(argv.end(), codecs.begin(), codecs.end());
  argv.insert(argv.end(), {"-shortest", path});
  return fixtures::RunArgv(argv) == 0;
}

// ---- Processors and processor time ------------------------------------------------------

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// utime + stime of a /proc stat line, in seconds; the name in *comm.
inline double StatSeconds(const std::string& stat, std::string* comm = nullptr) {
  static const double tick = double(::sysconf(_SC_CLK_TCK));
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
  return (utime + stime) / tick;
}

inline double ProcessSeconds(pid_t pid) {
  return pid > 0 ? StatSeconds(ReadFile("/proc/" + std::to_string(pid) + "/stat")) : 0;
}

inline std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

inline double Seconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double OwnSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return Seconds(u);
}

// Every task of `pid` on `cpus`.
inline void PinProcess(pid_t pid, const cpu_set_t& cpus) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(folder.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr)
    if (e->d_name[0] != '.') ::sched_setaffinity(pid_t(std::atoi(e->d_name)), sizeof cpus, &cpus);
  if (d) ::closedir(d);
}

// Two processes that spin until they are ended; in sessions of their own when asked.
struct BusyLoops {
  pid_t pids[2] = {-1, -1};
  explicit BusyLoops(bool ownSessions) {
    for (pid_t& pid : pids) {
      pid = ::fork();
      if (pid == 0) {
        if (ownSessions) (void)::setsid();
        for (;;) asm volatile("" ::: "memory");
      }
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids)
      if (pid > 0) fixtures::EndChild(pid);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
};

// ---- The display and the sound server ----------------------------------------------------

// An X server of its own at :BASE + this process's number % 100 when Xvfb is installed,
// for the players' windows (offscreen else). Its process; the display in *display ("" offscreen).
inline pid_t StartDisplay(int base, std::string* display) {
  display->clear();
  if (::access("/usr/bin/Xvfb", X_OK) != 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return -1;
  }
  *display = ":" + std::to_string(base + ::getpid() % 100);
  const pid_t xserver = ::fork();
  if (xserver == 0) {
    const int quiet = ::open("/dev/null", O_RDWR);
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    ::execl("/usr/bin/Xvfb", "Xvfb", display->c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp", nullptr);
    ::_exit(127);
  }
  const std::string socket = "/tmp/.X11-unix/X" + display->substr(1);
  for (int i = 0; i < 500 && ::access(socket.c_str(), F_OK) != 0; ++i) ::usleep(20000);
  ::setenv("DISPLAY", display->c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  return xserver;
}

// The sound server of `user` (made by useradd, as a person's own), with the player service
// as built beside this program told to play as that user (once the application is made);
// null, said on standard error, when the user or the server is missing.
inline std::unique_ptr<fixtures::SoundServer> UserSoundServer(const fixtures::TestUser& user) {
  if (!user.made()) return std::fprintf(stderr, "useradd failed\n"), nullptr;
  auto server = std::make_unique<fixtures::SoundServer>(user.uid(), user.gid());
  if (!server->running())
    return std::fprintf(stderr, "the sound server does not start: %s\n", server->why().c_str()), nullptr;
  ServicePlayer::setServiceFolder(QCoreApplication::applicationDirPath().toStdString() + "/../bin");
  ::setenv("PKEXEC_UID", std::to_string(user.uid()).c_str(), 1);
  return server;
}

// ---- What was heard ----------------------------------------------------------------------

struct Heard {
  double first = -1;   // s from the start to the first sound
  double seconds = 0;  // of sound, from the first to the last
  int breaks = 0;      // silences of `breakWindows` windows or more between them
  double lost = 0;     // s of those silences
};

// The recorded `samples` from `from` on, in windows of `window` samples.
inline Heard Listen(const std::vector<int16_t>& samples, int64_t from, int window, int breakWindows) {
  std::vector<bool> sound;
  for (size_t at = size_t(std::max<int64_t>(from, 0)); at + window <= samples.size(); at += window) {
    double energy = 0;
    for (int i = 0; i < window; ++i) energy += double(samples[at + i]) * samples[at + i];
    sound.push_back(energy / window >= 100.0 * 100.0);
  }
  Heard h;
  const auto first = std::find(sound.begin(), sound.end(), true);
  if (first == sound.end()) return h;
  const auto last = std::find(sound.rbegin(), sound.rend(), true).base();
  h.first = double(first - sound.begin()) * window / kRate;
  h.seconds = double(std::count(first, last, true)) * window / kRate;
  int quiet = 0;
  for (auto w = first; w != last; ++w) {
    if (!*w) {
      ++quiet;
      continue;
    }
    if (quiet >= breakWindows) {
      ++h.breaks;
      h.lost += double(quiet) * window / kRate;
    }
    quiet = 0;
  }
  return h;
}

// ---- Plays -------------------------------------------------------------------------------

// One play through the whole preview; times in s from its start.
struct PreviewPlay {
  bool ok = false;
  std::string why;           // why not
  bool probed = false;       // the view had the probed player: what failed after, failed in the play
  bool played = false;       // it was playing at some time
  double loaded = -1;        // to the probe's answer
  double frameIn = -1;       // to the first picture's arrival
  double firstPicture = -1;  // to its painting
  int pictures = 0;          // distinct pictures painted
  double duration = 0;       // s of media, as the player has it
  double warden = 0, box = 0;  // processor seconds of the service's warden and its box
  std::map<std::string, double> wardenThreads, boxThreads;
};

// A process's threads by name, their seconds summed (threads that ended count in none).
inline std::map<std::string, double> Threads(pid_t pid) {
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

// Opens `path` in its folder and plays it through the video view (width x height, its
// controls below) as the video window does: Play pressed at once, while the file is
// probed, as a person may; then to its end. The warden and its box are sampled every
// 200 ms (their threads too when `byThread`).
inline PreviewPlay PlayThroughPreview(const std::string& path, int width, int height, int loadSeconds,
                                      bool byThread) {
  PreviewPlay p;
  QElapsedTimer clock;
  clock.start();
  auto held = HoldInFolder(path);
  if (!held) return p.why = "cannot open it", p;
  XSMediaPlayer view(QRectF(0, 0, width, height + 30));
  view.show();
  view.awaitPlayer();
  view.PlayButtonEvent();
  QObject receiver;
  std::unique_ptr<ServicePlayer> probe;
  bool handed = false;
  const auto hand = [&] {
    if (handed || !probe || !players::ProbedTracks(*probe)) return;
    handed = true;
    p.loaded = clock.nsecsElapsed() / 1e9;
    QObject::disconnect(probe.get(), nullptr, &receiver, nullptr);
    if (!players::ProbedTracks(*probe)->video) return;
    view.setVideoPlayer(std::move(probe));
  };
  probe = players::StartProbe(held->fd(), &receiver, hand);
  if (!RunUntil([&] { hand(); return handed; }, loadSeconds * 1000))
    return p.why = "still loading after " + std::to_string(loadSeconds) + " s", p;
  if (!view.player()) return p.why = "the probe found no video", p;
  p.probed = true;
  // Painted pictures, told apart by their image.
  qint64 lastKey = 0;
  PaintWatch filter;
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
    if (const double w = ProcessSeconds(warden); w > 0) {
      p.warden = w;
      if (byThread) p.wardenThreads = Threads(warden);
    }
    if (const double b = ProcessSeconds(box); b > 0) {
      p.box = b;
      if (byThread) p.boxThreads = Threads(box);
    }
  };
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, sample);
  sampler.start(200);
  const bool ended = RunUntil(
      [&] {
        if (view.playState() == XSMediaPlayer::Playing) p.played = true;
        return p.played && view.playState() == XSMediaPlayer::AtStart;
      },
      (kSeconds + 60) * 1000);
  sample();
  p.duration = view.player() ? double(view.player()->duration()) / 1000 : 0;
  view.del();
  p.ok = ended;
  if (!ended) p.why = !p.played ? "never played" : "did not end";
  return p;
}

// A plain player's run.
struct PlainRun {
  int status = -1;     // as wait gives it; -1: not started
  double seconds = 0;  // its processor time
  bool Ok() const { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs /usr/bin/NAME with `args` as the sound server's client, its windows on `display`
// ("" offscreen), to its end; its standard error handed to `text` as it comes, with the
// seconds since its start, read on `readOn` when given.
inline PlainRun RunClient(const fixtures::SoundServer& sound, const std::string& display, const std::string& name,
                          std::vector<std::string> args, const std::function<void(double, const std::string&)>& text,
                          const cpu_set_t* readOn = nullptr) {
  PlainRun run;
  const std::string runtime = sound.Socket().substr(0, sound.Socket().rfind("/pulse/"));
  const std::string server = "PULSE_SERVER=unix:" + sound.Socket(),
                    cookie = "PULSE_COOKIE=" + runtime + "/.config/pulse/cookie", screen = "DISPLAY=" + display;
  const std::string program = "/usr/bin/" + name;
  args.insert(args.begin(), name);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* env[] = {server.c_str(), cookie.c_str(), screen.c_str(), "SDL_AUDIODRIVER=pulseaudio",
                       display.empty() ? "SDL_VIDEODRIVER=offscreen" : "SDL_VIDEODRIVER=x11", "PATH=/usr/bin:/bin",
                       nullptr};
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return run;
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
  std::thread reader([&, fd = err[0]] {
    if (readOn) ::sched_setaffinity(0, sizeof *readOn, readOn);
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text(clock.nsecsElapsed() / 1e9, std::string(chunk, size_t(n)));
    }
    ::close(fd);
  });
  int status = 0;
  rusage used{};
  while (::wait4(pid, &status, 0, &used) < 0 && errno == EINTR) {
  }
  reader.join();
  run.status = status;
  run.seconds = Seconds(used);
  return run;
}

// ffplay's arguments for `path` in a window of width x height, its status shown, `more` before the size.
inline std::vector<std::string> FfplayArgs(const std::string& path, int width, int height,
                                           const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"-autoexit", "-stats", "-hide_banner", "-loglevel", "info"};
  args.insert(args.end(), more.begin(), more.end());
  args.insert(args.end(), {"-x", std::to_string(width), "-y", std::to_string(height), path});
  return args;
}

// From ffplay's last status line ("  11.95 A-V: ... fd=   6 ..."): the seconds it played
// (*at) and the pictures it showed, all but those it dropped.
inline int FfplayShown(std::string log, double* at) {
  std::replace(log.begin(), log.end(), '\r', '\n');
  const size_t fd = log.rfind("fd=");
  const size_t line = log.rfind('\n', fd == std::string::npos ? log.size() : fd);
  *at = std::atof(log.c_str() + (line == std::string::npos ? 0 : line + 1));
  return fd == std::string::npos ? 0 : int(std::lround(*at * 25)) - std::atoi(log.c_str() + fd + 3);
}

}  // namespace tovrel::playerbench
