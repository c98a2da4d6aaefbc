// The video preview's time from the end of the copy to the first picture shown: what
// NSWindowPlayVideo does once its copy is complete (hold the copy, probe it for a video
// track, make the player, play as soon as it can) until the player's view has a frame.
// Beside it, the same run times ffmpeg decoding the clip's first picture in a process of
// its own, as a reference.
//
//   build/bench/player_first_frame_bench [ROUNDS]      (offscreen, as root like the program)
//
// Builds against the players before the player service too (QVideoWidget's sink), so
// that the same file times an older tree.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "app/preview/SoundPlayView.h"
#include "app/preview/XSMediaPlayer.h"
#include "tests/fixtures/Programs.h"

#if __has_include("app/preview/ServicePlayer.h")
#define TOVREL_PLAYER_SERVICE 1
#include "app/preview/ServicePlayer.h"
#else
#include <QMediaPlayer>
#include <QVideoSink>
#include <QVideoWidget>
#endif

using namespace tovrel;
using namespace tovrel::players;

namespace {

// One round: milliseconds from the copy's end to the first frame; nullopt on a failure.
std::optional<double> Round(const QString& copy) {
  QElapsedTimer clock;
  clock.start();
#ifdef TOVREL_PLAYER_SERVICE
  // Opened in its folder, as the window opens the copy in the folder it holds.
  const int folder = ::open(QFile::encodeName(QFileInfo(copy).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto held = HeldFile::OpenAt(folder, QFileInfo(copy).fileName());
  if (folder >= 0) ::close(folder);
#else
  auto held = HeldFile::Open(copy);
#endif
  if (!held) return std::nullopt;
  QObject receiver;
  bool probed = false;
#ifdef TOVREL_PLAYER_SERVICE
  std::unique_ptr<ServicePlayer> probe;
  probe = StartProbe(held->fd(), &receiver, [&] { probed = probe && ProbedTracks(*probe).has_value(); });
#else
  std::unique_ptr<QMediaPlayer> probe;
  probe = StartProbe(held->path(), &receiver, [&] { probed = probe && ProbedTracks(*probe).has_value(); });
#endif
  if (!QTest::qWaitFor([&] { return probed || ProbedTracks(*probe).has_value(); }, 30000)) return std::nullopt;
  if (!ProbedTracks(*probe)->video) return std::nullopt;
  XSMediaPlayer view(QRectF(0, 0, 640, 400));
  view.show();
  bool framed = false;
#ifdef TOVREL_PLAYER_SERVICE
  // The probe plays the copy it has open, as the window does.
  QObject::disconnect(probe.get(), nullptr, &receiver, nullptr);
  view.setVideoPlayer(std::move(probe));
  framed = !view.videoView()->frame().isNull();
  QObject::connect(view.player(), &ServicePlayer::frameChanged, &receiver, [&] { framed = true; });
#else
  ReleasePlayer(probe);
  view.setVideoAsset(held->url());
  auto* widget = view.findChild<QVideoWidget*>();
  if (!widget) return std::nullopt;
  QObject::connect(widget->videoSink(), &QVideoSink::videoFrameChanged, &receiver, [&] { framed = true; });
#endif
  if (!QTest::qWaitFor([&] { return framed || view.playButton()->isEnabled(); }, 30000)) return std::nullopt;
  if (!framed) view.PlayButtonEvent();
  if (!QTest::qWaitFor([&] { return framed; }, 30000)) return std::nullopt;
  const double ms = clock.nsecsElapsed() / 1e6;
  view.del();
  return ms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
#ifdef TOVREL_PLAYER_SERVICE
  // The service beside this program's build: build/bin.
  ServicePlayer::setServiceFolder(QCoreApplication::applicationDirPath().toStdString() + "/../bin");
#endif
  QTemporaryDir dir;
  const QString copy = dir.filePath(QStringLiteral(".clip.mp4"));
  if (fixtures::RunArgv({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=duration=5:size=640x360:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:duration=5",
                         "-c:v", "mpeg4", "-c:a", "aac", "-shortest", copy.toStdString()}) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the clip\n");
    return 1;
  }
  std::vector<double> player, reference;
  for (int i = 0; i < rounds; ++i) {
    const auto ms = Round(copy);
    if (!ms) {
      std::fprintf(stderr, "round %d: no frame\n", i + 1);
      return 1;
    }
    player.push_back(*ms);
    QElapsedTimer clock;
    clock.start();
    if (fixtures::RunArgv({"/usr/bin/ffmpeg", "-v", "error", "-i", copy.toStdString(), "-frames:v", "1", "-f", "null",
                           "-"}) != 0)
      return 1;
    reference.push_back(clock.nsecsElapsed() / 1e6);
  }
  const double p = Median(player), r = Median(reference);
  std::printf("copy end -> first frame (%s): median %.0f ms, min %.0f, max %.0f over %d rounds\n",
#ifdef TOVREL_PLAYER_SERVICE
              "player service",
#else
              "in process",
#endif
              p, *std::min_element(player.begin(), player.end()), *std::max_element(player.begin(), player.end()),
              rounds);
  std::printf("reference, ffmpeg's first picture in a process of its own: median %.0f ms; ratio %.2f\n", r, p / r);
  return 0;
}
