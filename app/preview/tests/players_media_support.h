#pragma once
// Short sound and video files made at test time by sox and ffmpeg: 3 s of a 440 Hz tone,
// and a 160 × 120 test picture with that tone.
#include <QString>

#include <string>
#include <vector>

#include "tests/fixtures/LoopDevice.h"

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
  return tovrel::fixtures::RunArgv(argv) == 0 ? QString::fromStdString(out) : QString();
}

}  // namespace tovrel::players::test
