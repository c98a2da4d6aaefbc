// On a machine of many processors the player's address space stays well within its
// bound: its threads each reserve a stack and the allocator an arena of its own for each
// of them, and the decoders start threads by the processors they see. The service is
// shown a 64-processor machine (a preloaded library for every call that counts them, the
// allocator's own limit through its tunable) and plays large video there.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "ProcStatus.h"
#include "services/player/PlayerProtocol.h"
#include "ServiceProcess.h"
#include "tests/fixtures/Programs.h"
#include "tests/fixtures/TempDir.h"

namespace tovrel {
namespace {

namespace k = player_key;
using test::Numbers;

// The most the player may reserve on any machine: half its limit of 4 GiB, which
// leaves what a file's own pictures and buffers take.
constexpr uint64_t kWellWithinKiB = uint64_t(2) << 20;

// A status field in kB ("VmPeak:\t  1234 kB" → 1234); 0 when absent.
uint64_t KiB(pid_t pid, const char* name) {
  const std::string field = fixtures::StatusField(pid, name);
  return field == "<none>" ? 0 : std::stoull(field);
}

struct Clip {
  const char* file;
  std::vector<std::string> codecs;
};

void PrintTo(const Clip& clip, std::ostream* out) { *out << clip.file; }

class PlayerOnManyCores : public ::testing::TestWithParam<Clip> {};

// While it plays, the player (the one child of the process the program started) never
// reserved more than kWellWithinKiB, and the clip plays on with pictures and sound.
TEST_P(PlayerOnManyCores, ReservesWellWithinItsBound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' runtime must be the first library preloaded, and its shadow memory is the "
                  "address space measured";
#endif
  TOVREL_NEEDS_THE_BOX();
  fixtures::TempDir dir;
  const std::string clip = dir.path() + "/" + GetParam().file;
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=duration=4:size=1280x720:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=4", "-shortest"};
  argv.insert(argv.end(), GetParam().codecs.begin(), GetParam().codecs.end());
  argv.push_back(clip);
  ASSERT_EQ(fixtures::RunArgv(argv), 0);
  const int fd = ::open(clip.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  test::PlayerProcess service(std::nullopt, {"/usr/bin/env", std::string("LD_PRELOAD=") + TOVREL_MANY_CORES,
                                             "GLIBC_TUNABLES=glibc.malloc.arena_max=512"});
  // Pictures scaled down, as a preview shows them.
  service.Send(test::PlayerProcess::Message("Open", Numbers({{k::kWidth, 640}, {k::kHeight, 360}, {k::kSequence, 1}})),
               fd);
  ::close(fd);
  // A limit that only ends a player that stopped answering.
  const timeval limit{60, 0};
  ASSERT_EQ(::setsockopt(service.channel, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  service.Send(test::PlayerProcess::Message("Play", Numbers({{k::kSequence, 2}})));
  bool framed = false, sound = false;
  uint64_t position = 0;
  for (uint64_t id = 1; id < 2000 && (position < 2000 || !framed); ++id) {
    const auto answer = service.Events(id);
    ASSERT_TRUE(answer) << "the service ended or stopped answering";
    ASSERT_NE(answer->decodeUInt64(k::kStatus), uint64_t(PlayerStatus::Invalid))
        << "error " << answer->decodeUInt64(k::kError).value_or(0) << " at " << position << " ms";
    ASSERT_EQ(answer->decodeUInt64(k::kError), uint64_t(PlayerError::None));
    position = answer->decodeUInt64(k::kPosition).value_or(0);
    sound = sound || answer->decodeBool(k::kAudio).value_or(false);
    framed = framed || answer->decodeBytes(k::kFrame) != nullptr;
  }
  EXPECT_GE(position, 2000u);
  EXPECT_TRUE(framed);
  EXPECT_TRUE(sound);
  std::ifstream children("/proc/" + std::to_string(service.pid) + "/task/" + std::to_string(service.pid) + "/children");
  pid_t player = -1;
  ASSERT_TRUE(children >> player);
  const uint64_t peak = KiB(player, "VmPeak");
  std::printf("%s on 64 processors: player VmPeak %llu kB, Threads %s\n", GetParam().file,
              static_cast<unsigned long long>(peak), fixtures::StatusField(player, "Threads").c_str());
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, kWellWithinKiB);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, PlayerOnManyCores,
    ::testing::Values(Clip{"h264.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
                      Clip{"vp9.webm",
                           {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-tile-columns", "2",
                            "-c:a", "libopus"}}),
    [](const auto& info) {
      const std::string file = info.param.file;
      return file.substr(0, file.find('.'));
    });

}  // namespace
}  // namespace tovrel
