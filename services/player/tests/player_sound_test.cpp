// The sound of the real player's box at a `useradd` user's own sound server (a PulseAudio
// daemon made for the test). What a box taken over sends through its own end of the
// sound channel (copied out of the stopped box) holds the user's server to one stream of
// the relay, never ends the warden, and floods neither; the relay plays into a server
// that comes back; and a video plays its pictures where no server answers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ServiceProcess.h"
#include "services/player/PlayerProtocol.h"
#include "services/player/server/SoundChannel.h"
#include "tests/fixtures/SoundServer.h"
#include "tests/fixtures/Steps.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestUser.h"

namespace tovrel {
namespace {

namespace k = player_key;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// ---- Processes ------------------------------------------------------------------------

// A field of /proc/PID/stat after the name (0: the state letter); empty when it is gone.
std::string StatField(pid_t pid, size_t index) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return {};
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (size_t i = 0; i <= index; ++i)
    if (!(fields >> field)) return {};
  return field;
}

// Whether `pid` runs (a process that ended is a zombie until its parent, the test, waits).
bool Alive(pid_t pid) {
  const std::string state = StatField(pid, 0);
  return !state.empty() && state != "Z" && state != "X";
}

// The processor time `pid` has used, all its threads, in seconds.
double ProcessorSeconds(pid_t pid) {
  const std::string user = StatField(pid, 11), system = StatField(pid, 12);
  if (user.empty() || system.empty()) return 0;
  return double(std::stoull(user) + std::stoull(system)) / double(::sysconf(_SC_CLK_TCK));
}

// The player in its box: the warden's one child.
pid_t BoxOf(pid_t warden) {
  std::ifstream children("/proc/" + std::to_string(warden) + "/task/" + std::to_string(warden) + "/children");
  pid_t box = -1;
  return children >> box ? box : -1;
}

// The process at the other end of the local socket at `path`.
pid_t PeerOf(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ucred peer{};
  socklen_t length = sizeof peer;
  const bool known = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
  if (fd >= 0) ::close(fd);
  return known ? peer.pid : -1;
}

// Waits until `done` holds, looking every few milliseconds; false when `limit` passes
// first (a limit only ends a test that hangs).
template <typename F>
bool Until(F done, Clock::duration limit = 60s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// ---- The sound channel's messages, as a box sends them --------------------------------

Bytes Packet(sound::Kind kind, uint32_t stream, const void* body = nullptr, size_t length = 0) {
  const sound::Header header{sound::kMagic, uint32_t(kind), stream, 0};
  Bytes bytes(sizeof header + length);
  std::memcpy(bytes.data(), &header, sizeof header);
  if (length) std::memcpy(bytes.data() + sizeof header, body, length);
  return bytes;
}

Bytes FormatPacket(uint32_t stream, sound::SampleFormat sample, uint32_t rate, uint32_t channels) {
  const sound::FormatBody body{uint32_t(sample), rate, channels, 0};
  return Packet(sound::Kind::Format, stream, &body, sizeof body);
}

// Formats that change with every stream: S16LE 44.1 kHz stereo and F32LE 48 kHz mono by turns.
Bytes ChurnFormat(uint32_t stream) {
  return stream % 2 ? FormatPacket(stream, sound::SampleFormat::S16LE, 44100, 2)
                    : FormatPacket(stream, sound::SampleFormat::F32LE, 48000, 1);
}

using test::Tone;

bool Send(int fd, const Bytes& bytes) { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }

// ---- The fixture ----------------------------------------------------------------------

std::string MakeClip(const fixtures::TempDir& dir) {
  const std::string clip = dir.file("clip.mkv");
  const bool made = fixtures::RunArgv({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc=duration=60:size=160x120:rate=10", "-f", "lavfi", "-i",
                                       "sine=frequency=440:duration=60", "-c:v", "mpeg4", "-c:a", "flac", "-shortest",
                                       "-fflags", "+bitexact", clip}) == 0;
  return made ? clip : std::string();
}

// A user's player playing a clip of a minute into the user's own sound server; its
// warden's log in a file.
class BoxSound : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVREL_NEEDS_THE_BOX();
    m_user = std::make_unique<fixtures::TestUser>("boxsound");
    if (!fixtures::Report(m_user->outcome())) return;
    m_server = std::make_unique<fixtures::SoundServer>(m_user->uid(), m_user->gid());
    if (!fixtures::Report(m_server->outcome())) return;
    m_clip = MakeClip(m_dir);
    ASSERT_FALSE(m_clip.empty());
    m_log = m_dir.file("service.log");
    m_service = std::make_unique<test::PlayerProcess>(m_user->uid(), std::vector<std::string>{}, m_log);
    ASSERT_TRUE(PlaysFor(500));
  }
  void TearDown() override {
    if (m_server && m_serverStopped) ::kill(PeerOf(m_server->Socket()), SIGCONT);
    if (m_channel >= 0) ::close(m_channel);
    if (HasFailure()) std::fprintf(stderr, "the service's log:\n%s\n", Log().c_str());
  }

  // Opens the clip, plays it and waits until it has played `ms`; false when it fails first.
  bool PlaysFor(uint64_t ms) {
    const int fd = ::open(m_clip.c_str(), O_RDONLY | O_CLOEXEC);
    m_service->TrySend(test::PlayerProcess::Message("Open", test::Numbers({{k::kWidth, 160}, {k::kHeight, 120}, {k::kSequence, 1}})),
                       fd);
    ::close(fd);
    m_service->TrySend(test::PlayerProcess::Message("Play", test::Numbers({{k::kSequence, 2}})));
    for (;;) {
      const auto answer = m_service->Events(++m_events);
      if (!answer || answer->decodeUInt64(k::kStatus) == uint64_t(PlayerStatus::Invalid)) return false;
      if (answer->decodeUInt64(k::kPosition).value_or(0) >= ms) return true;
      if (m_events > 2000) return false;
    }
  }

  // The next answer to Events, read within `limit`; nullopt when none comes.
  std::optional<KeyedArchive> Answer(Clock::duration limit) {
    if (!m_service->TrySend(test::PlayerProcess::Message("Events", {}, ++m_events))) return std::nullopt;
    std::vector<uint8_t> buffer;
    const auto end = Clock::now() + limit;
    for (;;) {
      ipc::Frame frame;
      size_t consumed = 0;
      if (ipc::DecodeFrame(buffer, frame, consumed) == ipc::DecodeStatus::Complete) return frame.args;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd in{m_service->channel, POLLIN, 0};
      if (left <= 0 || ::poll(&in, 1, int(left)) <= 0) return std::nullopt;
      uint8_t chunk[65536];
      const ssize_t n = ::read(m_service->channel, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.insert(buffer.end(), chunk, chunk + n);
    }
  }

  std::string Log() const {
    std::ifstream in(m_log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The box's end of its sound channel, copied out of the box, which is stopped so that
  // what arrives there is read here alone.
  int TakeChannel() {
    const pid_t box = BoxOf(m_service->pid);
    if (box <= 0 || ::kill(box, SIGSTOP) != 0) return -1;
    if (!Until([box] { return StatField(box, 0) == "T"; })) return -1;
    const int pidfd = int(::syscall(SYS_pidfd_open, box, 0));
    if (pidfd < 0) return -1;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(box) + "/fd")) {
      std::error_code ec;
      if (fs::read_symlink(entry.path(), ec).string().rfind("socket:", 0) != 0) continue;
      const int fd = int(::syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename()), 0));
      int type = 0;
      socklen_t length = sizeof type;
      if (fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET) {
        ::close(pidfd);
        m_channel = fd;
        return fd;
      }
      if (fd >= 0) ::close(fd);
    }
    ::close(pidfd);
    return -1;
  }

  // The frames the relay last reported gone of `stream`, waiting for such a report up to
  // `limit`; what else comes is passed over.
  std::optional<uint64_t> Gone(uint32_t stream, Clock::duration limit) const {
    const auto end = Clock::now() + limit;
    std::optional<uint64_t> gone;
    while (!gone && Clock::now() < end) {
      pollfd in{m_channel, POLLIN, 100};
      if (::poll(&in, 1, 100) <= 0) continue;
      uint8_t packet[64];
      for (ssize_t n; (n = ::recv(m_channel, packet, sizeof packet, MSG_DONTWAIT)) > 0;) {
        sound::Header header;
        sound::GoneBody body;
        if (size_t(n) != sizeof header + sizeof body) continue;
        std::memcpy(&header, packet, sizeof header);
        std::memcpy(&body, packet + sizeof header, sizeof body);
        if (header.kind == uint32_t(sound::Kind::Gone) && header.stream == stream) gone = body.frames;
      }
    }
    return gone;
  }

  // Plays half a second of tone as stream `stream` and waits until the relay reports it
  // played: the relay serves, and the server's streams are settled.
  ::testing::AssertionResult PlaysATone(uint32_t stream) {
    if (!Send(m_channel, FormatPacket(stream, sound::SampleFormat::S16LE, 44100, 2)))
      return ::testing::AssertionFailure() << "the channel refused a format";
    std::thread sender([this, stream] {
      for (size_t at = 0; at < 22050; at += 1000)
        if (!Send(m_channel, Packet(sound::Kind::Samples, stream, Tone(1000, at).data(), 4000))) return;
    });
    uint64_t gone = 0;
    while (gone < 22050) {
      const auto report = Gone(stream, 30s);
      if (!report) break;
      gone = std::max(gone, *report);
    }
    sender.join();
    if (gone < 22050) return ::testing::AssertionFailure() << "the tone was reported played to " << gone;
    return ::testing::AssertionSuccess();
  }

  // Whether the relay has ended: it shuts its end of the channel.
  bool RelayEnded(Clock::duration limit) const {
    return Until(
        [this] {
          pollfd end{m_channel, POLLRDHUP, 0};
          return ::poll(&end, 1, 0) > 0 && (end.revents & (POLLHUP | POLLRDHUP));
        },
        limit);
  }

  fixtures::TempDir m_dir;
  std::unique_ptr<fixtures::TestUser> m_user;
  std::unique_ptr<fixtures::SoundServer> m_server;
  std::string m_clip, m_log;
  std::unique_ptr<test::PlayerProcess> m_service;
  uint64_t m_events = 0;
  int m_channel = -1;
  bool m_serverStopped = false;
};

// The most of the relay's streams the server held at once, told by its events (`pactl
// subscribe`) from the streams in `listed` (`pactl list short sink-inputs`) on, and how
// many it holds after the last event; the events in *told.
struct HeldStreams {
  int most = 0;
  int now = 0;
  int told = 0;
};
HeldStreams StreamsHeld(const std::string& listed, const std::string& events) {
  std::set<std::string> held;
  for (size_t at = 0; at < listed.size();) {
    const size_t end = std::min(listed.find('\n', at), listed.size());
    if (const std::string line = listed.substr(at, end - at); !line.empty()) held.insert(line.substr(0, line.find('\t')));
    at = end + 1;
  }
  HeldStreams h;
  h.most = int(held.size());
  for (size_t at = 0; at < events.size();) {
    const size_t end = std::min(events.find('\n', at), events.size());
    const std::string line = events.substr(at, end - at);
    at = end + 1;
    const size_t on = line.find(" on sink-input #");
    if (on == std::string::npos) continue;
    const std::string index = line.substr(on + 16);
    ++h.told;
    if (line.find("'new'") != std::string::npos) held.insert(index);
    if (line.find("'remove'") != std::string::npos) held.erase(index);
    h.most = std::max(h.most, int(held.size()));
  }
  h.now = int(held.size());
  return h;
}

// A box that changes its stream's format again and again, each with a frame of samples:
// 65 changes at once, then 500 at the pace the relay takes them. The user's server never
// holds more than one stream of the relay at once (told by each of its streams' coming and
// going), each time it holds the one stream of the stream in force in the end, and the
// warden lives.
TEST_F(BoxSound, FormatChangesLeaveOneStream) {
  ASSERT_GE(TakeChannel(), 0);
  const auto events = m_server->Subscribe();
  ASSERT_TRUE(events) << "pactl subscribe tells nothing";
  std::string listed;
  ASSERT_EQ(m_server->Pactl({"list", "short", "sink-inputs"}, &listed), 0);
  const uint32_t frame = 0;
  uint32_t stream = 1000;
  for (const int changes : {65, 500}) {
    const auto start = Clock::now();
    for (int i = 0; i < changes; ++i, ++stream) {
      ASSERT_TRUE(Send(m_channel, ChurnFormat(stream)));
      ASSERT_TRUE(Send(m_channel, Packet(sound::Kind::Samples, stream, &frame, sizeof frame)));
      // Past the first burst, within the bound of format changes a second.
      if (changes > sound::kMaxFormatBurst)
        std::this_thread::sleep_until(start + i * 1s / (sound::kMaxFormatsPerSecond / 2));
    }
    ASSERT_TRUE(PlaysATone(++stream)) << changes << " changes";
    EXPECT_EQ(m_server->Streams(), 1) << changes << " changes";
    EXPECT_TRUE(Alive(m_service->pid)) << changes << " changes";
    ++stream;
  }
  // Every event up to the one stream held now has been told.
  EXPECT_TRUE(Until([&] { return StreamsHeld(listed, events->Text()).now == m_server->Streams(); }, 30s));
  const HeldStreams held = StreamsHeld(listed, events->Text());
  std::printf("at most %d streams at once, told by %d events\n", held.most, held.told);
  EXPECT_GT(held.told, 0);
  EXPECT_EQ(held.most, 1);
}

// Four senders churn formats at once, as fast as the channel takes them: the relay ends,
// saying why, the warden lives, and the user's server holds no stream of it.
TEST_F(BoxSound, FourSendersChurningEndTheRelayNotTheWarden) {
  ASSERT_GE(TakeChannel(), 0);
  std::vector<std::thread> senders;
  for (uint32_t sender = 0; sender < 4; ++sender)
    senders.emplace_back([this, sender] {
      const uint32_t frame = 0;
      for (uint32_t i = 0; i < 2000; ++i) {
        const uint32_t stream = 10000 * (sender + 1) + i;
        if (!Send(m_channel, ChurnFormat(stream)) || !Send(m_channel, Packet(sound::Kind::Samples, stream, &frame, 4)))
          return;
      }
    });
  for (auto& sender : senders) sender.join();
  EXPECT_TRUE(RelayEnded(30s));
  EXPECT_NE(Log().find("sound relay: the box's sound is refused: more than"), std::string::npos) << Log();
  EXPECT_TRUE(Until([this] { return m_server->Streams() == 0; }, 30s)) << m_server->Streams() << " streams";
  EXPECT_TRUE(Alive(m_service->pid));
  EXPECT_TRUE(Alive(BoxOf(m_service->pid)));
}

// Pause and resume by turns: within the bound of controls the relay plays on, passing the
// server only the state it ends in now and then; past it (as fast as the channel takes
// them) the relay ends, saying why. The processor time of the warden and the server is
// printed for each.
TEST_F(BoxSound, PauseResumeFloodIsBounded) {
  ASSERT_GE(TakeChannel(), 0);
  const uint32_t stream = 500;
  ASSERT_TRUE(PlaysATone(stream));
  const pid_t warden = m_service->pid, server = PeerOf(m_server->Socket());
  ASSERT_GT(server, 0);
  const auto flood = [&](int rate, Clock::duration length) {
    const double wardenBefore = ProcessorSeconds(warden), serverBefore = ProcessorSeconds(server);
    const auto start = Clock::now();
    int sent = 0;
    while (Clock::now() - start < length) {
      if (!Send(m_channel, Packet(sent % 2 ? sound::Kind::Resume : sound::Kind::Pause, stream))) break;
      ++sent;
      if (rate > 0) std::this_thread::sleep_until(start + sent * 1s / rate);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%d controls in %.2f s: the warden used %.3f s of processor time, the sound server %.3f s\n", sent,
                seconds, ProcessorSeconds(warden) - wardenBefore, ProcessorSeconds(server) - serverBefore);
    return sent;
  };
  flood(sound::kMaxControlsPerSecond / 2, 3s);
  EXPECT_FALSE(RelayEnded(0s)) << Log();
  ASSERT_TRUE(PlaysATone(stream + 1));
  EXPECT_EQ(m_server->Streams(), 1);
  flood(0, 3s);
  EXPECT_TRUE(RelayEnded(30s));
  EXPECT_NE(Log().find("sound relay: the box's sound is refused: more than"), std::string::npos) << Log();
  EXPECT_TRUE(Alive(warden));
}

// The user's sound server ends while a clip plays and starts again: the relay plays into
// the new one.
TEST_F(BoxSound, PlaysIntoAServerThatComesBack) {
  EXPECT_TRUE(Until([this] { return m_server->Streams() == 1; }, 30s));
  m_server.reset();
  m_server = std::make_unique<fixtures::SoundServer>(m_user->uid(), m_user->gid());
  ASSERT_TRUE(m_server->running()) << m_server->why();
  const auto heard = m_server->Record();
  ASSERT_TRUE(heard);
  EXPECT_TRUE(Until([this] { return m_server->Streams() == 1; }, 30s)) << m_server->Streams() << " streams";
  // The clip's tone is heard there.
  EXPECT_TRUE(Until(
      [&heard] {
        for (int16_t s : heard->Samples())
          if (std::abs(int(s)) > 500) return true;
        return false;
      },
      30s));
  EXPECT_TRUE(Alive(m_service->pid));
}

// The user's server stalls (stopped) while a clip plays, so that the relay takes nothing
// and the box's channel fills: pause and seek still take effect, answered at once.
TEST_F(BoxSound, PauseAndSeekAnswerWhileTheServerStalls) {
  const pid_t daemon = PeerOf(m_server->Socket());
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  m_serverStopped = true;
  // Half a second of the clip past the stop (the pipeline's clock is the system's), or
  // the clip stopped with its sound (the same position twice, a second apart): by then
  // the relay holds all it may, and the box's end of the channel is full.
  std::optional<uint64_t> first, last;
  for (;;) {
    const auto answer = Answer(30s);
    ASSERT_TRUE(answer) << "no answer while the server stalls";
    const uint64_t position = answer->decodeUInt64(k::kPosition).value_or(0);
    if (!first) first = position;
    if (last == position || position >= *first + 500) break;
    last = position;
  }
  // Each command is applied (its sequence answered) while the server still stalls.
  const struct {
    const char* name;
    std::vector<uint8_t> message;
    uint64_t sequence;
  } commands[] = {
      {"Pause", test::PlayerProcess::Message("Pause", test::Numbers({{k::kSequence, 10}})), 10},
      {"Seek", test::PlayerProcess::Message("Seek", test::Numbers({{k::kPosition, 20000}, {k::kSequence, 11}})), 11},
      {"Play", test::PlayerProcess::Message("Play", test::Numbers({{k::kSequence, 12}})), 12},
  };
  for (const auto& command : commands) {
    m_service->Send(command.message);
    for (;;) {
      const auto answer = Answer(20s);
      ASSERT_TRUE(answer) << command.name << " is not applied while the server stalls";
      if (answer->decodeUInt64(k::kSequence).value_or(0) >= command.sequence) break;
    }
  }
  ::kill(daemon, SIGCONT);
  m_serverStopped = false;
  // And the clip plays on from where it was sent.
  for (;;) {
    const auto answer = Answer(30s);
    ASSERT_TRUE(answer);
    if (answer->decodeUInt64(k::kPosition).value_or(0) >= 20500) break;
  }
}

// The open-file flags of descriptor `fd` of `pid` (its fdinfo's, octal); -1 when unknown.
long FileFlags(pid_t pid, int fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  for (std::string line; std::getline(info, line);)
    if (line.rfind("flags:", 0) == 0) return std::stol(line.substr(6), nullptr, 8);
  return -1;
}

// The box's standard error is an open file of its own: O_NONBLOCK set on it (as a box
// taken over may set it) leaves the warden's as it was, whose log lines would otherwise
// be lost to a full pipe.
TEST_F(BoxSound, TheBoxSharesNoStandardErrorWithItsWarden) {
  const pid_t warden = m_service->pid, box = BoxOf(warden);
  ASSERT_GT(box, 0);
  const int pidfd = int(::syscall(SYS_pidfd_open, box, 0));
  ASSERT_GE(pidfd, 0);
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    const int boxs = int(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    ASSERT_GE(boxs, 0) << fd;
    ASSERT_EQ(::fcntl(boxs, F_SETFL, ::fcntl(boxs, F_GETFL) | O_NONBLOCK), 0) << fd;
    ::close(boxs);
    const long flags = FileFlags(warden, fd);
    ASSERT_GE(flags, 0) << fd;
    EXPECT_EQ(flags & O_NONBLOCK, 0) << "the warden's descriptor " << fd << " was made non-blocking by the box";
  }
  ::close(pidfd);
}

// ---- Without a sound server -------------------------------------------------------------

// Where the user's server does not answer (stopped, or ended with its socket left), the
// first video opened after it shows its pictures and runs, without sound.
struct Silence {
  const char* name;
  int signal;  // sent to the server
};

void PrintTo(const Silence& c, std::ostream* out) { *out << c.name; }

class NoSoundServer : public ::testing::TestWithParam<Silence> {};

TEST_P(NoSoundServer, TheFirstVideoShowsItsPictures) {
  TOVREL_NEEDS_THE_BOX();
  fixtures::TestUser user("nosound");
  if (!fixtures::Report(user.outcome())) return;
  fixtures::SoundServer server(user.uid(), user.gid());
  if (!fixtures::Report(server.outcome())) return;
  fixtures::TempDir dir;
  const std::string clip = MakeClip(dir);
  ASSERT_FALSE(clip.empty());
  const pid_t daemon = PeerOf(server.Socket());
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, GetParam().signal), 0);
  if (GetParam().signal != SIGSTOP) {
    ASSERT_TRUE(Until([daemon] { return !Alive(daemon); }));
  }
  const std::string log = dir.file("service.log");
  {
    test::PlayerProcess service(user.uid(), {}, log);
    const int fd = ::open(clip.c_str(), O_RDONLY | O_CLOEXEC);
    service.Send(test::PlayerProcess::Message("Open", test::Numbers({{k::kWidth, 160}, {k::kHeight, 120}, {k::kSequence, 1}})), fd);
    ::close(fd);
    // As the preview does: Play once the clip is loaded.
    uint64_t id = 0;
    for (bool loaded = false; !loaded;) {
      const auto answer = service.Events(++id);
      ASSERT_TRUE(answer) << "the service ended";
      ASSERT_NE(answer->decodeUInt64(k::kStatus), uint64_t(PlayerStatus::Invalid));
      loaded = answer->decodeUInt64(k::kStatus) == uint64_t(PlayerStatus::Loaded);
      ASSERT_LT(id, 100u);
    }
    service.Send(test::PlayerProcess::Message("Play", test::Numbers({{k::kSequence, 2}})));
    int pictures = 0;
    uint64_t position = 0;
    for (; id < 3000 && (pictures < 10 || position < 1500); ++id) {
      const auto answer = service.Events(id);
      ASSERT_TRUE(answer) << "the service ended";
      ASSERT_NE(answer->decodeUInt64(k::kStatus), uint64_t(PlayerStatus::Invalid));
      ASSERT_EQ(answer->decodeUInt64(k::kError), uint64_t(PlayerError::None));
      position = answer->decodeUInt64(k::kPosition).value_or(0);
      pictures += answer->decodeBytes(k::kFrame) != nullptr;
    }
    EXPECT_GE(pictures, 10);
    EXPECT_GE(position, 1500u);
  }
  if (GetParam().signal == SIGSTOP) ::kill(daemon, SIGCONT);
  if (HasFailure()) {
    std::ifstream in(log);
    std::fprintf(stderr, "the service's log:\n%s\n", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, NoSoundServer,
                         ::testing::Values(Silence{"Stopped", SIGSTOP}, Silence{"Ended", SIGTERM},
                                           Silence{"EndedItsSocketLeft", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrel
