// The player service as the program meets it: started over a socketpair, it refuses
// every message out of shape by ending the connection, refuses files that are not
// regular files, and plays what it is handed without root.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ProcStatus.h"
#include "platform/ipc/Ipc.h"
#include "services/player/PlayerProtocol.h"
#include "ServiceProcess.h"
#include "tests/fixtures/BrokenMedia.h"
#include "tests/fixtures/Programs.h"
#include "tests/fixtures/Steps.h"
#include "tests/fixtures/SoundServer.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/Terminal.h"
#include "tests/fixtures/TestUser.h"

namespace tovrel {
namespace {

namespace k = player_key;
using T = KeyedValue::Type;

using Service = test::PlayerProcess;
using test::Numbers;

KeyedArchive OpenArgs() { return Numbers({{k::kWidth, 320}, {k::kHeight, 240}, {k::kSequence, 1}}); }

TEST(PlayerService, RefusesEveryMessageOutOfShape) {
  TOVREL_NEEDS_THE_BOX();
  KeyedArchive textSequence;
  textSequence.encodeObject(k::kSequence, "1");
  KeyedArchive extra = Numbers({{k::kSequence, 1}, {"Path", 2}});
  const int file = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool withDescriptor;
  } rows[] = {
      {"OpenWithoutItsDescriptor", Service::Message("Open", OpenArgs()), false},
      {"PlayWithADescriptor", Service::Message("Play", Numbers({{k::kSequence, 1}})), true},
      {"SequenceAsText", Service::Message("Play", textSequence), false},
      {"UndeclaredArgument", Service::Message("Pause", extra), false},
      {"MissingArgument", Service::Message("Seek", Numbers({{k::kSequence, 1}})), false},
      {"UndeclaredMessage", Service::Message("OpenPath", Numbers({{k::kSequence, 1}})), false},
      {"ReplyAskedOfACommand", Service::Message("Play", Numbers({{k::kSequence, 1}}), 9), false},
      {"Oversized", {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0}, false},
      {"Garbage", {9, 0, 0, 0, 7, 7, 7, 7, 7, 7, 7, 7, 7}, false},
  };
  for (const auto& row : rows) {
    Service service;
    service.Send(row.bytes, row.withDescriptor ? file : -1);
    EXPECT_EQ(service.Status(), 3) << row.name;
  }
  ::close(file);
}

// What is not a regular file (a pipe, a folder) is not played: the media is invalid.
TEST(PlayerService, RefusesWhatIsNotARegularFile) {
  TOVREL_NEEDS_THE_BOX();
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const int fd : {pipeFds[0], folder}) {
    Service service;
    service.Send(Service::Message("Open", OpenArgs()), fd);
    std::optional<KeyedArchive> answer;
    for (uint64_t id = 1; id < 20; ++id) {
      answer = service.Events(id);
      ASSERT_TRUE(answer);
      if (answer->decodeUInt64(k::kSequence) == 1u) break;
    }
    EXPECT_EQ(answer->decodeUInt64(k::kStatus), uint64_t(PlayerStatus::Invalid));
    EXPECT_EQ(answer->decodeUInt64(k::kError), uint64_t(PlayerError::Resource));
    EXPECT_EQ(answer->decodeUInt64(k::kReason), uint64_t(PlayerReason::Unreadable));
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::close(folder);
}

// A clip handed over plays, and while it does the service holds no right of root's.
TEST(PlayerService, PlaysTheFileItIsHandedWithoutRoot) {
  TOVREL_NEEDS_THE_BOX();
  fixtures::TempDir dir;
  const std::string clip = dir.path() + "/clip.mkv";
  ASSERT_EQ(fixtures::RunArgv({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=duration=3:size=160x120:rate=10", "-c:v", "mpeg4", clip}),
            0);
  const int fd = ::open(clip.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Service service;
  // Half the clip's size: pictures are scaled down in the service.
  service.Send(Service::Message("Open", Numbers({{k::kWidth, 80}, {k::kHeight, 200}, {k::kSequence, 1}})), fd);
  ::close(fd);
  service.Send(Service::Message("Play", Numbers({{k::kSequence, 2}})));
  bool framed = false;
  uint64_t position = 0;
  for (uint64_t id = 1; id < 500 && (position < 500 || !framed); ++id) {
    const auto answer = service.Events(id);
    ASSERT_TRUE(answer);
    ASSERT_NE(answer->decodeUInt64(k::kStatus), uint64_t(PlayerStatus::Invalid));
    position = answer->decodeUInt64(k::kPosition).value_or(0);
    if (const auto* frame = answer->decodeBytes(k::kFrame)) {
      framed = true;
      // Never larger than asked for: the clip's 160 × 120 fitted into 80 × 200.
      ASSERT_GE(frame->size(), 8u);
      EXPECT_EQ((*frame)[0] | (*frame)[1] << 8, 80);
      EXPECT_EQ((*frame)[4] | (*frame)[5] << 8, 60);
    }
  }
  EXPECT_TRUE(framed);
  EXPECT_GE(position, 500u);
  EXPECT_EQ(fixtures::RightsKept(service.pid), "");
}

// A program slow to take its pictures (it reads each answer with one half a second late,
// as on a busy machine, and asks again at once) holds up none of the pictures the media
// back-end hands over: the clip plays to its end, with its pictures and its sound, and
// nothing fails.
TEST(PlayerService, PlaysToTheEndForAProgramSlowToReadItsPictures) {
  TOVREL_NEEDS_THE_BOX();
  fixtures::TempDir dir;
  const std::string clip = dir.path() + "/clip.mp4";
  // 640 × 360 pictures: an answer with one (921,600 bytes of pixels) is more than the
  // channel holds, so the service's write of it lasts until the program reads it.
  ASSERT_EQ(fixtures::RunArgv({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=duration=3:size=640x360:rate=25", "-f", "lavfi", "-i",
                               "sine=frequency=440:duration=3", "-shortest", "-c:v", "libx264", "-preset", "ultrafast",
                               "-pix_fmt", "yuv420p", "-c:a", "aac", clip}),
            0);
  const int fd = ::open(clip.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Service service;
  service.Send(Service::Message("Open", Numbers({{k::kWidth, 640}, {k::kHeight, 360}, {k::kSequence, 1}})), fd);
  ::close(fd);
  // A limit that only ends a service that stopped answering.
  const timeval limit{60, 0};
  ASSERT_EQ(::setsockopt(service.channel, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  service.Send(Service::Message("Play", Numbers({{k::kSequence, 2}})));
  int pictures = 0;
  bool sound = false, ended = false;
  uint64_t position = 0;
  for (uint64_t id = 1; id < 200 && !ended; ++id) {
    const auto answer = service.Events(id, std::chrono::milliseconds(500));
    ASSERT_TRUE(answer) << "the service ended or stopped answering";
    ASSERT_EQ(answer->decodeUInt64(k::kError), uint64_t(PlayerError::None)) << "at " << position << " ms";
    ASSERT_NE(answer->decodeUInt64(k::kStatus), uint64_t(PlayerStatus::Invalid)) << "at " << position << " ms";
    ended = answer->decodeUInt64(k::kStatus) == uint64_t(PlayerStatus::EndOfMedia);
    if (!ended) position = std::max(position, answer->decodeUInt64(k::kPosition).value_or(0));
    sound = sound || answer->decodeBool(k::kAudio).value_or(false);
    if (answer->decodeBytes(k::kFrame)) ++pictures;
  }
  EXPECT_TRUE(ended) << "stopped at " << position << " ms";
  EXPECT_GE(position, 2000u);
  EXPECT_GE(pictures, 3);
  EXPECT_TRUE(sound);
}

// A broken file is answered with the kind of its first error, which the errors that
// follow from it (a stream error once a decoder is found missing) do not change; the
// back-end's own words for it go to the service's log, and no further.
TEST(PlayerService, ABrokenFileIsAnsweredWithItsFirstReason) {
  TOVREL_NEEDS_THE_BOX();
  using fixtures::Breakage;
  const struct {
    const char* file;
    Breakage how;
    PlayerReason reason;
  } rows[] = {{"codec.mov", Breakage::UnknownCodec, PlayerReason::UnknownFormat},
              {"half.mov", Breakage::MovieCutInHalf, PlayerReason::Damaged},
              {"cut.mp4", Breakage::CutBeforeMovie, PlayerReason::Damaged}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    fixtures::TempDir dir;
    const std::string path = dir.path() + "/" + row.file;
    ASSERT_EQ(fixtures::MakeBrokenMedia(path, row.how), "");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string log = dir.path() + "/service.log";
    std::vector<uint64_t> reasons;  // of each answer with an error
    {
      Service service(std::nullopt, {}, log);
      service.Send(Service::Message("Open", OpenArgs()), fd);
      ::close(fd);
      // Once the media is invalid, two more answers: the service answers within a second
      // in any case, with whatever the back-end said meanwhile.
      int after = -1;
      for (uint64_t id = 1; id < 200 && after < 2; ++id) {
        const auto answer = service.Events(id);
        ASSERT_TRUE(answer) << "the service ended";
        if (answer->decodeUInt64(k::kError) != uint64_t(PlayerError::None))
          reasons.push_back(answer->decodeUInt64(k::kReason).value_or(~0ull));
        else
          EXPECT_EQ(answer->decodeUInt64(k::kReason), uint64_t(PlayerReason::None));
        if (after >= 0 || answer->decodeUInt64(k::kStatus) == uint64_t(PlayerStatus::Invalid)) ++after;
      }
      ASSERT_EQ(after, 2) << "the media never became invalid";
    }
    ASSERT_FALSE(reasons.empty());
    EXPECT_TRUE(std::all_of(reasons.begin(), reasons.end(), [&](uint64_t r) { return r == uint64_t(row.reason); }))
        << "first " << reasons.front() << ", last " << reasons.back() << ", not " << uint64_t(row.reason);
    std::ifstream in(log);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find(fixtures::BackEndReason(row.how)), std::string::npos) << logged;
  }
}

// Started by a program that holds a shell's terminal, the player holds none and leads a
// session of its own: it cannot push input into that terminal.
TEST(PlayerService, StartsWithoutTheProgramsTerminal) {
  TOVREL_NEEDS_THE_BOX();
  const int rc = fixtures::InTerminal([] {
    ipc::Connection::Options options;
    options.executableDir = TOVREL_BIN_DIR;
    auto c = ipc::Connection::Connect(kPlayerServiceName, PlayerProtocol(), options, nullptr);
    // Its first state: it runs, without root and under its filter.
    if (!c || !c->call("Events", {}, std::chrono::seconds(30))) return 1;
    if (!fixtures::RightsKept(c->pid()).empty()) return 2;
    const fixtures::ProcessSession session = fixtures::SessionOf(c->pid());
    if (session.terminal != 0) return 3;
    return session.session == c->pid() ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
}

// A kind of media the preview windows play, made by the real tools ("OUT" stands for the
// file's path).
struct Kind {
  const char* file;
  std::vector<std::string> maker;
  bool video;
};

std::vector<std::string> Sound(std::vector<std::string> codec) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=3"};
  argv.insert(argv.end(), codec.begin(), codec.end());
  argv.push_back("OUT");
  return argv;
}

// 176 × 144 pictures, a size every video codec here takes (H.263 takes a few only).
std::vector<std::string> Movie(std::vector<std::string> codecs) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=duration=3:size=176x144:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=3", "-shortest"};
  argv.insert(argv.end(), codecs.begin(), codecs.end());
  argv.push_back("OUT");
  return argv;
}

std::vector<std::string> Sox(const char* type, const char* rate) {
  return {"/usr/bin/sox", "-n", "-r", rate, "-c", "1", "-t", type, "OUT", "synth", "3", "sine", "440"};
}

// Each kind plays in the service under its filter: its sound (and pictures) are decoded
// and its position moves on; none is refused or ends the service. AIFF, CAF, Windows
// Media and MPEG program and transport streams are not rows: the media back-end
// installed here has no demuxer for them, filter or not.
// Opens `kind` (made now) in `service` and plays it until half a second has passed.
void PlayHalfASecond(const Kind& kind, Service& service) {
  fixtures::TempDir dir;
  const std::string path = dir.path() + "/" + kind.file;
  std::vector<std::string> argv;
  for (const std::string& word : kind.maker) argv.push_back(word == "OUT" ? path : word);
  ASSERT_EQ(fixtures::RunArgv(argv), 0) << kind.file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  service.Send(Service::Message("Open", OpenArgs()), fd);
  ::close(fd);
  service.Send(Service::Message("Play", Numbers({{k::kSequence, 2}})));
  bool framed = false, sound = false;
  uint64_t position = 0;
  for (uint64_t id = 1; id < 1000 && (position < 500 || framed != kind.video); ++id) {
    const auto answer = service.Events(id);
    ASSERT_TRUE(answer) << kind.file << ": the service ended";
    ASSERT_NE(answer->decodeUInt64(k::kStatus), uint64_t(PlayerStatus::Invalid)) << kind.file;
    ASSERT_EQ(answer->decodeUInt64(k::kError), uint64_t(PlayerError::None)) << kind.file;
    position = answer->decodeUInt64(k::kPosition).value_or(0);
    sound = sound || answer->decodeBool(k::kAudio).value_or(false);
    framed = framed || answer->decodeBytes(k::kFrame) != nullptr;
  }
  EXPECT_GE(position, 500u) << kind.file;
  EXPECT_TRUE(sound) << kind.file;
  EXPECT_EQ(framed, kind.video) << kind.file;
}

class PlaysEveryKind : public ::testing::TestWithParam<Kind> {};

TEST_P(PlaysEveryKind, UnderTheServicesFilter) {
  TOVREL_NEEDS_THE_BOX();
  Service service;
  PlayHalfASecond(GetParam(), service);
  EXPECT_EQ(fixtures::RightsKept(service.pid), "");
}

// With the user's own sound server running, as at a desk, a sound and a video play and
// their sound reaches that server as one stream of the warden's relay, outside the box:
// the player itself holds no connection to any sound server.
TEST(PlayerService, PlaysIntoTheUsersSoundServer) {
  TOVREL_NEEDS_THE_BOX();
  fixtures::TestUser user("sound");
  if (!fixtures::Report(user.outcome())) return;
  fixtures::SoundServer server(user.uid(), user.gid());
  if (!fixtures::Report(server.outcome())) return;
  for (const Kind& kind : {Kind{"tone.mp3", Sound({"-c:a", "libmp3lame"}), false},
                           Kind{"clip.mp4", Movie({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}), true}}) {
    // The user the program was started for (the service takes that user's identity).
    Service service(user.uid());
    PlayHalfASecond(kind, service);
    EXPECT_EQ(server.Streams(), 1) << kind.file;
    std::string inputs;
    ASSERT_EQ(server.Pactl({"list", "sink-inputs"}, &inputs), 0);
    EXPECT_NE(inputs.find("application.name = \"Tovrel Data Recovery\""), std::string::npos) << inputs;
    // The warden is the service's first process; the player is its one child.
    EXPECT_NE(inputs.find("application.process.id = \"" + std::to_string(service.pid) + "\""), std::string::npos)
        << inputs;
    std::ifstream children("/proc/" + std::to_string(service.pid) + "/task/" + std::to_string(service.pid) + "/children");
    pid_t player = -1;
    ASSERT_TRUE(children >> player);
    std::printf("%s: player %d: Uid %s | CapEff %s | NoNewPrivs %s | Seccomp %s | NSpid %s | Threads %s\n", kind.file,
                int(player), fixtures::StatusField(player, "Uid").c_str(), fixtures::StatusField(player, "CapEff").c_str(),
                fixtures::StatusField(player, "NoNewPrivs").c_str(), fixtures::StatusField(player, "Seccomp").c_str(),
                fixtures::StatusField(player, "NSpid").c_str(), fixtures::StatusField(player, "Threads").c_str());
    EXPECT_EQ(fixtures::RightsKept(player), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlaysEveryKind,
    ::testing::Values(
        Kind{"tone.wav", Sox("wav", "44100"), false},
        Kind{"tone.au", Sox("au", "8000"), false}, Kind{"tone.flac", Sox("flac", "44100"), false},
        Kind{"tone.ogg", Sox("vorbis", "44100"), false}, Kind{"voice.amr", Sox("amr-nb", "8000"), false},
        Kind{"tone.mp3", Sound({"-c:a", "libmp3lame"}), false},
        Kind{"tone.mpa", Sound({"-c:a", "mp2", "-f", "mp2"}), false},
        Kind{"tone.m4a", Sound({"-c:a", "aac"}), false}, Kind{"tone.aac", Sound({"-c:a", "aac", "-f", "adts"}), false},
        Kind{"tone.opus", Sound({"-c:a", "libopus"}), false},
        Kind{"clip.mp4", Movie({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}), true},
        Kind{"clip.m4v", Movie({"-c:v", "mpeg4", "-c:a", "aac", "-f", "mp4"}), true},
        Kind{"clip.mov", Movie({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"}), true},
        Kind{"clip.3gp", Movie({"-c:v", "h263", "-c:a", "aac", "-ac", "1", "-ar", "8000"}), true},
        Kind{"clip.flv", Movie({"-c:v", "flv", "-c:a", "libmp3lame", "-ar", "44100"}), true},
        Kind{"clip.avi", Movie({"-c:v", "mpeg4", "-c:a", "pcm_s16le"}), true},
        Kind{"clip.mkv", Movie({"-c:v", "mpeg4", "-c:a", "flac"}), true},
        Kind{"clip.webm", Movie({"-c:v", "libvpx", "-c:a", "libvorbis"}), true},
        Kind{"clip-vp9.webm", Movie({"-c:v", "libvpx-vp9", "-c:a", "libopus"}), true}),
    [](const auto& info) { return test::TestNameOf(info.param.file); });

}  // namespace
}  // namespace tovrel
