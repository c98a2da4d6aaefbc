#pragma once
// Short sound and video files made at test time by sox and ffmpeg: 3 s of a 440 Hz tone,
// and a 160 × 120 test picture with that tone.
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/preview/ServicePlayer.h"
#include "app/preview/SoundPlayView.h"
#include "app/preview/XSMediaPlayer.h"
#include "tests/fixtures/Programs.h"

namespace tovrel::players::test {

// Makes `name` in `dir` (its extension picks the kind: wav, mp3, ogg, flac, amr, mp4,
// mkv; "voice.mkv" holds sound only); the path, or empty when the maker failed.
inline QString MakeMediaFile(const QString& dir, const QString& name) {
  const std::string out = (dir + QLatin1Char('/') + name).toStdString();
  const QString ext = name.section(QLatin1Char('.'), -1);
  const std::string ffmpeg = "/usr/bin/ffmpeg", sox = "/usr/bin/sox";
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=3"};
  std::vector<std::string> argv;
  if (ext == QLatin1String("amr")) {
    argv = {sox, "-n", "-r", "8000", "-c", "1", "-t", "amr-nb", out, "synth", "3", "sine", "440"};
  } else if (ext == QLatin1String("wav") || ext == QLatin1String("flac") || ext == QLatin1String("ogg")) {
    argv = {sox, "-n", "-r", "44100", "-c", "1", out, "synth", "3", "sine", "440"};
  } else if (name.startsWith(QLatin1String("voice."))) {
    argv = {ffmpeg, "-v", "error", "-y"};
    argv.insert(argv.end(), tone.begin(), tone.end());
    argv.insert(argv.end(), {"-c:a", "flac", out});
  } else if (ext == QLatin1String("mp3")) {
    argv = {ffmpeg, "-v", "error", "-y"};
    argv.insert(argv.end(), tone.begin(), tone.end());
    argv.push_back(out);
  } else {
    argv = {ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=3:size=160x120:rate=10"};
    argv.insert(argv.end(), tone.begin(), tone.end());
    argv.insert(argv.end(), {"-c:v", "mpeg4", "-c:a", ext == QLatin1String("mp4") ? "aac" : "flac", "-shortest", out});
  }
  if (argv.front() == ffmpeg)  // the same bytes in every run: no version, no random stream ids
    argv.insert(argv.end() - 1, {"-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact"});
  return tovrel::fixtures::RunArgv(argv) == 0 ? QString::fromStdString(out) : QString();
}

// The containers the Quick Look window meets: `name`'s extension picks one of avi, mkv,
// wmv, mpg, webm, ts, m2ts (3 s of the test picture with the tone, in that container's
// usual codecs) or opus (the tone through opusenc). The path, or empty.
inline QString MakeContainerFile(const QString& dir, const QString& name) {
  const std::string out = (dir + QLatin1Char('/') + name).toStdString();
  const QString ext = name.section(QLatin1Char('.'), -1);
  if (ext == QLatin1String("opus")) {
    const std::string wav = out + ".wav";
    if (tovrel::fixtures::RunArgv({"/usr/bin/sox", "-n", "-r", "48000", "-c", "1", "-b", "16", wav, "synth", "3",
                                   "sine", "440"}) != 0 ||
        tovrel::fixtures::RunArgv({"/usr/bin/opusenc", "--quiet", "--serial", "1", wav, out}) != 0)
      return {};
    return QString::fromStdString(out);
  }
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=duration=3:size=160x120:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=3", "-shortest"};
  if (ext == QLatin1String("avi")) argv.insert(argv.end(), {"-c:v", "mpeg4", "-c:a", "pcm_s16le"});
  else if (ext == QLatin1String("mkv")) argv.insert(argv.end(), {"-c:v", "mpeg4", "-c:a", "flac"});
  else if (ext == QLatin1String("wmv")) argv.insert(argv.end(), {"-c:v", "wmv2", "-c:a", "wmav2"});
  else if (ext == QLatin1String("mpg")) argv.insert(argv.end(), {"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"});
  else if (ext == QLatin1String("webm")) argv.insert(argv.end(), {"-c:v", "libvpx", "-c:a", "libvorbis"});
  else if (ext == QLatin1String("ts")) argv.insert(argv.end(), {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"});
  else if (ext == QLatin1String("m2ts"))
    argv.insert(argv.end(), {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts", "-mpegts_m2ts_mode", "1"});
  else return {};
  argv.insert(argv.end(), {"-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact", out});
  return tovrel::fixtures::RunArgv(argv) == 0 ? QString::fromStdString(out) : QString();
}

// A QuickTime movie of about 150 MB, as large as a few seconds of camera video: 10 s of
// uncompressed 640 × 480 pictures (614,400 bytes each, 25 a second) with the tone.
inline QString MakeLargeVideo(const QString& dir, const QString& name) {
  const std::string out = (dir + QLatin1Char('/') + name).toStdString();
  const std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=size=640x480:rate=25:duration=10", "-f", "lavfi", "-i",
                                         "sine=frequency=440:duration=10", "-c:v", "rawvideo", "-pix_fmt", "uyvy422",
                                         "-c:a", "pcm_s16le", "-shortest", out};
  return tovrel::fixtures::RunArgv(argv) == 0 ? QString::fromStdString(out) : QString();
}

// `path` held open as the preview window holds its copy.
inline std::shared_ptr<HeldFile> Hold(const QString& path) {
  const QFileInfo info(path);
  const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto held = HeldFile::OpenAt(dir, info.fileName());
  if (dir >= 0) ::close(dir);
  return held;
}

inline QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits until the player's position has passed `ms`.
inline ::testing::AssertionResult Advances(ServicePlayer* player, qint64 ms) {
  QSignalSpy spy(player, &ServicePlayer::positionChanged);
  while (player->position() <= ms)
    if (!spy.wait(10000)) return ::testing::AssertionFailure() << "position stays at " << player->position();
  return ::testing::AssertionSuccess();
}

// Counts the failures a video player reports to its delegate.
struct FailureRecorder : XSMediaPlayerDelegate {
  int failures = 0;
  void PlayerStatusFailed() override { ++failures; }
};

}  // namespace tovrel::players::test
