// Why a sound or a video does not play, in the user's language: the player service names
// the kind of failure, and the sound window, the video window and the Quick Look window
// word it from the interface language's table, with none of the media back-end's words.
// The files are broken as found on damaged disks, made by ffmpeg at test time.
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "app/core/MyExtensions.h"
#include "app/core/NSLanguage.h"
#include "app/core/NSTools.h"
#include "app/kit/KitGui.h"
#include "app/preview/tests/preview_fixture.h"
#include "app/preview/NSPreViewWindow.h"
#include "app/preview/NSWindowPlaySound.h"
#include "app/preview/NSWindowPlayVideo.h"
#include "app/preview/PreviewWindows.h"
#include "app/preview/SoundPlayView.h"
#include "app/preview/XSMediaPlayer.h"
#include "services/player/PlayerProtocol.h"
#include "tests/fixtures/Programs.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel {
namespace {

using test::kEnglish;
using test::kGerman;

using test::InterfaceLanguage;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps the first `keep` bytes of `path`; false when it is no longer or cannot be written.
bool Cut(const std::string& path, size_t keep) {
  const std::string bytes = Contents(path);
  if (keep >= bytes.size()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(keep));
  return out.good();
}

uint32_t BigEndian32(const std::string& bytes, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Broken files, as a damaged disk leaves them.
enum class Broken {
  UnknownVideoCodec,  // a QuickTime movie of ZMBV video (DOSBox's captures), which no decoder here knows
  UnknownDiracCodec,  // a Matroska file of Dirac (VC-2) video, which no decoder here knows
  UnknownSoundCodec,  // a WAVE file of IMA ADPCM sound, which no decoder here knows
  CutMovie,           // an MP4 movie (MPEG-4 video, AAC sound) cut halfway through its index ('moov', last)
  CutSoundMovie,      // an MP4 sound (AAC) cut halfway through its index
  CutMp3,             // an MP3 with its cover picture in its ID3 tag, cut halfway through the tag
};

// Makes `path` broken as `how` says; empty, or what failed.
std::string MakeBroken(const std::string& path, Broken how) {
  const std::string ffmpeg = "/usr/bin/ffmpeg";
  const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=duration=3:size=160x120:rate=10"};
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=3"};
  std::vector<std::string> argv = {ffmpeg, "-v", "error", "-y"};
  const auto add = [&argv](const std::vector<std::string>& more) { argv.insert(argv.end(), more.begin(), more.end()); };
  switch (how) {
    case Broken::UnknownVideoCodec:
      add(picture);
      add({"-c:v", "zmbv", "-f", "mov"});
      break;
    case Broken::UnknownDiracCodec:
      add(picture);
      add({"-c:v", "vc2", "-strict", "-2", "-f", "matroska"});
      break;
    case Broken::UnknownSoundCodec:
      add(tone);
      add({"-c:a", "adpcm_ima_wav", "-f", "wav"});
      break;
    case Broken::CutMovie:
      add(picture);
      add(tone);
      add({"-c:v", "mpeg4", "-c:a", "aac", "-shortest", "-f", "mp4"});
      break;
    case Broken::CutSoundMovie:
      add(tone);
      add({"-c:a", "aac", "-f", "mp4"});
      break;
    case Broken::CutMp3:
      add(tone);
      add({"-f", "lavfi", "-i", "testsrc=size=320x320:rate=1:duration=1", "-map", "0:a", "-map", "1:v", "-c:a",
           "libmp3lame", "-c:v", "png", "-frames:v", "1", "-id3v2_version", "3", "-metadata:s:v",
           "comment=Cover (front)", "-f", "mp3"});
      break;
  }
  add({"-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact", path});
  if (fixtures::RunArgv(argv) != 0) return "ffmpeg could not make " + path;
  const std::string bytes = Contents(path);
  switch (how) {
    case Broken::CutMovie:
    case Broken::CutSoundMovie: {
      // The last top-level box is the index.
      size_t at = 0, last = std::string::npos;
      while (at + 8 <= bytes.size() && BigEndian32(bytes, at) >= 8) {
        last = at;
        at += BigEndian32(bytes, at);
      }
      if (last == std::string::npos || bytes.compare(last + 4, 4, "moov") != 0) return "no index last in " + path;
      return Cut(path, last + BigEndian32(bytes, last) / 2) ? "" : "cannot cut " + path;
    }
    case Broken::CutMp3: {
      if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0) return "no ID3 tag in " + path;
      // The tag's size: four bytes of seven bits each.
      const auto b = [&bytes](size_t i) { return size_t(static_cast<unsigned char>(bytes[i])); };
      const size_t tag = b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9);
      if (tag < 1000) return "no cover picture in the tag of " + path;
      return Cut(path, 10 + tag / 2) ? "" : "cannot cut " + path;
    }
    default:
      return "";
  }
}

using PlayerReasons = test::PreviewWindowTest;

enum class Window { Sound, Video, QuickLook };

struct BrokenCase {
  const char* test;
  Broken how;
  const char* name;      // found under; its extension picks the window
  Window window;
  const char* sentence;  // the window's sentence's key: a sound cannot be played, a video shown
  const char* reason;    // the reason's key
};

void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.test; }

class BrokenFile : public PlayerReasons, public ::testing::WithParamInterface<BrokenCase> {};

// The window the file's name opens says, in English and in German, that it cannot be
// played (or shown) and why, in its own words: the two sentences of the language's table,
// as they are written there.
TEST_P(BrokenFile, SaysWhyInTheUsersLanguage) {
  const BrokenCase& c = GetParam();
  const std::string made = m_dir.filePath(QStringLiteral("made")).toStdString();
  ASSERT_EQ(MakeBroken(made, c.how), "");
  for (const int64_t language : {kEnglish, kGerman}) {
    SCOPED_TRACE(NSLanguage::CodeOf(language).toStdString());
    InterfaceLanguage shown(language);
    const QString expected = gui::Tr(QString::fromLatin1(c.sentence)) + QLatin1Char(' ') +
                             gui::Tr(QString::fromLatin1(c.reason));
    // The table has the words (not the key shown for a missing one).
    ASSERT_NE(gui::Tr(QString::fromLatin1(c.reason)), QString::fromLatin1(c.reason));
    QString failure;
    if (NSPreViewObject* w = Open(Found(QString::fromStdString(made), QString::fromLatin1(c.name)))) {
      switch (c.window) {
        case Window::Sound: ASSERT_TRUE(qobject_cast<NSWindowPlaySound*>(w)); break;
        case Window::Video: ASSERT_TRUE(qobject_cast<NSWindowPlayVideo*>(w)); break;
        case Window::QuickLook: ASSERT_TRUE(qobject_cast<NSPreViewWindow*>(w)); break;
      }
      (void)QTest::qWaitFor([&] { return !FailureShown(w).isEmpty(); }, 30000);
      failure = FailureShown(w);
    }
    m_windows.ClosePreView();
    EXPECT_EQ(failure.toStdString(), expected.toStdString());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenFile,
    ::testing::Values(
        BrokenCase{"UnknownVideoCodec", Broken::UnknownVideoCodec, "dosbox.mov", Window::Video, "FileIsNoExists",
                   "PlayerReasonFormat"},
        BrokenCase{"UnknownSoundCodec", Broken::UnknownSoundCodec, "memo.wav", Window::Sound, "FileCannotPlay",
                   "PlayerReasonFormat"},
        BrokenCase{"UnknownCodecQuickLook", Broken::UnknownDiracCodec, "clip.mkv", Window::QuickLook,
                   "FileIsNoExists", "PlayerReasonFormat"},
        BrokenCase{"CutMovie", Broken::CutMovie, "clip.mp4", Window::Video, "FileIsNoExists", "PlayerReasonDamaged"},
        BrokenCase{"CutSoundMovie", Broken::CutSoundMovie, "song.m4a", Window::Sound, "FileCannotPlay",
                   "PlayerReasonDamaged"},
        BrokenCase{"CutMovieQuickLook", Broken::CutMovie, "clip.mkv", Window::QuickLook, "FileIsNoExists",
                   "PlayerReasonDamaged"},
        BrokenCase{"CutMp3", Broken::CutMp3, "song.mp3", Window::Sound, "FileCannotPlay", "PlayerReasonDamaged"},
        BrokenCase{"CutMp3AsVideo", Broken::CutMp3, "song.mov", Window::Video, "FileIsNoExists",
                   "PlayerReasonDamaged"},
        // Not a name of the lists: Quick Look, where its content says it is a sound.
        BrokenCase{"CutMp3QuickLook", Broken::CutMp3, "track.bin", Window::QuickLook, "FileCannotPlay",
                   "PlayerReasonDamaged"}),
    [](const auto& info) { return std::string(info.param.test); });

// A player that reports its file loaded and then fails once Play is pressed (a stand-in
// for the service) is dropped, and its window says why in the user's language: the sound
// window as the video window and Quick Look do. Each kind of failure, in English and in
// German.
TEST_F(PlayerReasons, AFailureOnceLoadedSaysWhyInEveryWindow) {
  const struct {
    PlayerReason reason;
    const char* key;
  } reasons[] = {{PlayerReason::UnknownFormat, "PlayerReasonFormat"},
                 {PlayerReason::Damaged, "PlayerReasonDamaged"},
                 {PlayerReason::NoStreams, "PlayerReasonNoStreams"},
                 {PlayerReason::Unreadable, "PlayerReasonUnreadable"}};
  const QString made = m_dir.filePath(QStringLiteral("tone.wav"));
  ASSERT_EQ(fixtures::RunArgv({"/usr/bin/sox", "-n", "-r", "8000", "-c", "1", made.toStdString(), "synth", "3", "sine",
                               "440"}),
            0);
  players::ServicePlayer::setServiceFolder(TOVREL_STANDIN_PLAYER_DIR);
  ASSERT_EQ(::setenv("TOVREL_STANDIN_PLAYER", "fails", 1), 0);
  struct Restore {
    ~Restore() {
      players::ServicePlayer::setServiceFolder(TOVREL_BIN_DIR);
      ::unsetenv("TOVREL_STANDIN_PLAYER");
      ::unsetenv("TOVREL_STANDIN_REASON");
    }
  } restore;
  for (const int64_t language : {kEnglish, kGerman}) {
    InterfaceLanguage shown(language);
    for (const auto& r : reasons) {
      ASSERT_EQ(::setenv("TOVREL_STANDIN_REASON", std::to_string(uint64_t(r.reason)).c_str(), 1), 0);
      // The stand-in's file is a video with sound: the video window and Quick Look show it
      // as a video, the sound window as a sound.
      for (const char* name : {"song.wav", "clip.mp4", "clip.mkv"}) {
        SCOPED_TRACE(NSLanguage::CodeOf(language).toStdString() + " " + r.key + " " + name);
        const bool sound = QString::fromLatin1(name).endsWith(QLatin1String(".wav"));
        const QString expected = gui::Tr(sound ? QStringLiteral("FileCannotPlay") : QStringLiteral("FileIsNoExists")) +
                                 QLatin1Char(' ') + gui::Tr(QString::fromLatin1(r.key));
        NSPreViewObject* w = Open(Found(made, QString::fromLatin1(name)));
        ASSERT_TRUE(w);
        // Loaded: the player shows, and Play is pressed.
        if (auto* window = qobject_cast<NSWindowPlaySound*>(w)) {
          ASSERT_TRUE(window->PlayView());
          window->PlayView()->playEvent();
        } else {
          auto* quickLook = qobject_cast<NSPreViewWindow*>(w);
          auto* video = qobject_cast<NSWindowPlayVideo*>(w);
          ASSERT_TRUE(quickLook || video);
          if (quickLook) TOVREL_TRY_VERIFY_WITH_TIMEOUT(quickLook->QuickLookView()->VideoPlayer(), 30000);
          players::XSMediaPlayer* player = quickLook ? quickLook->QuickLookView()->VideoPlayer() : video->PlayVideo();
          ASSERT_TRUE(player);
          TOVREL_TRY_VERIFY_WITH_TIMEOUT(player->playButton()->isEnabled() && player->player(), 30000);
          player->PlayButtonEvent();
        }
        TOVREL_TRY_VERIFY_WITH_TIMEOUT(!FailureShown(w).isEmpty(), 30000);
        EXPECT_EQ(FailureShown(w).toStdString(), expected.toStdString());
        m_windows.ClosePreView();
      }
    }
  }
}

}  // namespace
}  // namespace tovrel
