// The relay of the player's sound: what it takes from the box (each message checked
// whole, anything else refused and the relay ended), what it plays into a real sound
// server (a PulseAudio daemon of a `useradd` user, recorded from its null sink's monitor),
// and its pace without one. The relay runs as in the warden: as the user, under the
// sound relay's filter.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/Privileges.h"
#include "services/player/server/SoundChannel.h"
#include "services/player/server/SoundRelay.h"
#include "services/player/tests/ServiceProcess.h"
#include "tests/fixtures/SoundServer.h"
#include "tests/fixtures/Steps.h"
#include "tests/fixtures/TestUser.h"

namespace tovrel::sound {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Packet(uint32_t kind, uint32_t stream, const Bytes& body = {}, uint32_t magic = kMagic, uint32_t zero = 0) {
  const Header header{magic, kind, stream, zero};
  Bytes bytes(sizeof header);
  std::memcpy(bytes.data(), &header, sizeof header);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

Bytes FormatOf(uint32_t sample, uint32_t rate, uint32_t channels, uint32_t zero = 0) {
  const FormatBody body{sample, rate, channels, zero};
  Bytes bytes(sizeof body);
  std::memcpy(bytes.data(), &body, sizeof body);
  return bytes;
}

constexpr uint32_t kS16 = uint32_t(SampleFormat::S16LE);
constexpr uint32_t kStream = 7;

Bytes CdFormat() { return Packet(uint32_t(Kind::Format), kStream, FormatOf(kS16, 44100, 2)); }

using test::Tone;

struct Malformed {
  const char* name;
  Bytes bytes;
  const char* why;
};

std::vector<Malformed> MalformedMessages() {
  const Bytes tone = Tone(100);
  return {
      {"Empty", {}, "shorter than a header"},
      {"HalfAHeader", Bytes(8, 0), "shorter than a header"},
      {"NotASoundMessage", Packet(uint32_t(Kind::Pause), kStream, {}, 0x12345678), "not a sound message"},
      {"ReservedFieldSet", Packet(uint32_t(Kind::Pause), kStream, {}, kMagic, 1), "reserved"},
      {"UnknownKind", Packet(99, kStream), "kind"},
      {"ReportFromTheBox", Packet(uint32_t(Kind::Gone), kStream, Bytes(8, 0)), "kind"},
      {"FormatCutShort", Packet(uint32_t(Kind::Format), 8, Bytes(12, 0)), "format of the wrong size"},
      {"FormatTooLong", Packet(uint32_t(Kind::Format), 8, Bytes(20, 0)), "format of the wrong size"},
      {"UnknownSampleFormat", Packet(uint32_t(Kind::Format), 8, FormatOf(9, 44100, 2)), "sample format"},
      {"BigEndianSamples", Packet(uint32_t(Kind::Format), 8, FormatOf(0x01000000, 44100, 2)), "sample format"},
      {"RateNotInTheList", Packet(uint32_t(Kind::Format), 8, FormatOf(kS16, 44101, 2)), "rate"},
      {"RateZero", Packet(uint32_t(Kind::Format), 8, FormatOf(kS16, 0, 2)), "rate"},
      {"RateHuge", Packet(uint32_t(Kind::Format), 8, FormatOf(kS16, 0xFFFFFFFF, 2)), "rate"},
      {"NoChannel", Packet(uint32_t(Kind::Format), 8, FormatOf(kS16, 44100, 0)), "channel"},
      {"ThreeChannels", Packet(uint32_t(Kind::Format), 8, FormatOf(kS16, 44100, 3)), "channel"},
      {"ChannelsHuge", Packet(uint32_t(Kind::Format), 8, FormatOf(kS16, 44100, 0xFFFFFFFF)), "channel"},
      {"FormatReservedSet", Packet(uint32_t(Kind::Format), 8, FormatOf(kS16, 44100, 2, 5)), "reserved"},
      {"SamplesWithoutASample", Packet(uint32_t(Kind::Samples), kStream), "without a sample"},
      {"SamplesOfHalfAFrame", Packet(uint32_t(Kind::Samples), kStream, Bytes(tone.begin(), tone.begin() + 2)),
       "whole frames"},
      {"SamplesNotWholeFrames", Packet(uint32_t(Kind::Samples), kStream, Bytes(tone.begin(), tone.end() - 1)),
       "whole frames"},
      {"SamplesOneByteTooMany", Packet(uint32_t(Kind::Samples), kStream, Bytes(kMaxSampleBytes + 4, 1)), "longer"},
      {"SamplesHuge", Packet(uint32_t(Kind::Samples), kStream, Bytes(1 << 20, 1)), "longer"},
      {"ControlWithABody", Packet(uint32_t(Kind::Flush), kStream, Bytes(4, 0)), "control with a body"},
  };
}

// Every message the box's sink sends is taken; each of the table is refused, with its reason.
TEST(SoundMessages, EachIsCheckedWhole) {
  const std::optional<Stream> cd = Stream{kStream, Format{SampleFormat::S16LE, 44100, 2}};
  const Bytes samples = Tone(1024);
  for (const Bytes& good : {CdFormat(), Packet(uint32_t(Kind::Format), 8, FormatOf(uint32_t(SampleFormat::F32LE), 8000, 1)),
                            Packet(uint32_t(Kind::Samples), kStream, samples), Packet(uint32_t(Kind::Flush), kStream),
                            Packet(uint32_t(Kind::Pause), kStream), Packet(uint32_t(Kind::Resume), kStream)}) {
    std::string why;
    const auto m = CheckBoxMessage(good, cd, &why);
    ASSERT_TRUE(m) << why;
    EXPECT_TRUE(m->current);
    EXPECT_EQ(m->samples.size(), m->kind == Kind::Samples ? samples.size() : 0u);
  }
  // Of a stream the box has left: taken, and not the stream in force.
  const auto stale = CheckBoxMessage(Packet(uint32_t(Kind::Samples), 3, Bytes(3, 0)), cd, nullptr);
  ASSERT_TRUE(stale);
  EXPECT_FALSE(stale->current);
  EXPECT_TRUE(stale->samples.empty());
  EXPECT_EQ(stale->bytes, 3u);
  for (const Malformed& row : MalformedMessages()) {
    std::string why;
    EXPECT_FALSE(CheckBoxMessage(row.bytes, cd, &why)) << row.name;
    EXPECT_NE(why.find(row.why), std::string::npos) << row.name << ": " << why;
  }
}

// A relay run as the warden runs it, in a child process: as `user`, under the media
// filter. Its end: 0 when the box closed its end, 1 when it refused a message (the
// reason comes back through `reason`), 2 when it could not take the user's rights.
struct RelayProcess {
  pid_t pid = -1;
  int box = -1;
  int reason = -1;

  RelayProcess(const fixtures::TestUser& user, const std::string& server) {
    int channel[2], why[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel), 0);
    EXPECT_EQ(::pipe2(why, O_CLOEXEC), 0);
    const int sendBuffer = kBoxSendBuffer;
    ::setsockopt(channel[0], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    pid = ::fork();
    if (pid == 0) {
      if (!sys::DropIdentity(user.uid(), user.gid()) || !sys::ConfineSoundRelay()) ::_exit(2);
      const RelayEnd end = RelaySound(channel[1], server);
      (void)!::write(why[1], end.why.data(), end.why.size());
      ::_exit(end.refused ? 1 : 0);
    }
    ::close(channel[1]);
    ::close(why[1]);
    box = channel[0];
    reason = why[0];
  }
  ~RelayProcess() {
    if (box >= 0) ::close(box);
    if (reason >= 0) ::close(reason);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  bool Send(const Bytes& bytes) const { return ::send(box, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }
  // The frames the relay last reported gone, waiting for a report up to `limit`.
  std::optional<uint64_t> Gone(std::chrono::milliseconds limit) const {
    pollfd in{box, POLLIN, 0};
    if (::poll(&in, 1, int(limit.count())) <= 0) return std::nullopt;
    std::optional<uint64_t> gone;
    uint8_t packet[64];
    for (ssize_t n; (n = ::recv(box, packet, sizeof packet, MSG_DONTWAIT)) > 0;) {
      GoneBody body;
      if (size_t(n) != sizeof(Header) + sizeof body) continue;
      std::memcpy(&body, packet + sizeof(Header), sizeof body);
      gone = body.frames;
    }
    return gone;
  }
  // Sends `frames` of the tone, as a sink does: in messages of at most kMaxSampleBytes,
  // each when the channel takes it.
  bool SendTone(size_t frames) const {
    for (size_t at = 0; at < frames;) {
      const size_t n = std::min(frames - at, kMaxSampleBytes / 4);
      if (!Send(Packet(uint32_t(Kind::Samples), kStream, Tone(n, at)))) return false;
      at += n;
    }
    return true;
  }
  // How it ended, and why.
  int End(std::string* why) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    char text[256];
    const ssize_t n = ::read(reason, text, sizeof text);
    if (why && n > 0) why->assign(text, size_t(n));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

class RelayToServer : public ::testing::Test {
 protected:
  void SetUp() override {
    m_user = std::make_unique<fixtures::TestUser>("relay");
    if (!fixtures::Report(m_user->outcome())) return;
    m_server = std::make_unique<fixtures::SoundServer>(m_user->uid(), m_user->gid());
    if (!fixtures::Report(m_server->outcome())) return;
  }
  std::string Address() const { return "unix:" + m_server->Socket(); }
  // Whether any of `samples` is louder than silence.
  static bool Heard(const std::vector<int16_t>& samples) {
    for (int16_t s : samples)
      if (std::abs(int(s)) > 500) return true;
    return false;
  }

  std::unique_ptr<fixtures::TestUser> m_user;
  std::unique_ptr<fixtures::SoundServer> m_server;
};

// A malformed message ends the relay: it says why, and the server has heard nothing of
// it (the relay connects with the first samples of a stream, and none were whole).
TEST_F(RelayToServer, RefusesEachMalformedMessageAndEndsBeforeAnythingReachesTheServer) {
  const auto heard = m_server->Record();
  ASSERT_TRUE(heard);
  for (const Malformed& row : MalformedMessages()) {
    RelayProcess relay(*m_user, Address());
    ASSERT_TRUE(relay.Send(CdFormat())) << row.name;
    if (!relay.Send(row.bytes)) {
      // Only a packet larger than the box's send buffer: the kernel refuses it, and the
      // relay never sees it.
      EXPECT_GT(row.bytes.size(), size_t(2 * kBoxSendBuffer)) << row.name;
      ::shutdown(relay.box, SHUT_WR);
      EXPECT_EQ(relay.End(nullptr), 0) << row.name;
      continue;
    }
    // What follows a refused message is never read.
    relay.SendTone(4410);
    std::string why;
    EXPECT_EQ(relay.End(&why), 1) << row.name;
    EXPECT_NE(why.find(row.why), std::string::npos) << row.name << ": " << why;
  }
  // Whatever those relays sent the server would have been played by now (it holds a
  // tenth of a second): all of it was silence.
  ASSERT_TRUE(heard->Reaches(heard->Frames() + fixtures::SoundServer::kRecordRate / 2));
  const auto silence = heard->Samples();
  EXPECT_FALSE(Heard(silence)) << "a malformed relay was heard";
  EXPECT_EQ(m_server->Streams(), 0);
  // A well-formed second is heard by the same recording.
  {
    RelayProcess relay(*m_user, Address());
    ASSERT_TRUE(relay.Send(CdFormat()));
    ASSERT_TRUE(relay.SendTone(44100));
    ::shutdown(relay.box, SHUT_WR);
    EXPECT_EQ(relay.End(nullptr), 0);
  }
  const auto all = heard->Samples();
  EXPECT_TRUE(Heard(std::vector<int16_t>(all.begin() + long(silence.size()), all.end())));
}

// A descriptor sent along with a message is refused too (and closed unread by the kernel).
TEST_F(RelayToServer, RefusesAMessageWithADescriptor) {
  RelayProcess relay(*m_user, Address());
  ASSERT_TRUE(relay.Send(CdFormat()));
  const Bytes pause = Packet(uint32_t(Kind::Pause), kStream);
  ASSERT_TRUE(test::SendOn(relay.box, pause, STDERR_FILENO));
  std::string why;
  EXPECT_EQ(relay.End(&why), 1);
  EXPECT_NE(why.find("descriptor"), std::string::npos) << why;
}

// Well-formed sound is played as one stream of the relay's own, heard at the monitor,
// and every frame is reported gone once played; the relay ends with the box's end.
TEST_F(RelayToServer, PlaysTheStreamAndReportsWhatIsGone) {
  const auto heard = m_server->Record();
  ASSERT_TRUE(heard);
  RelayProcess relay(*m_user, Address());
  ASSERT_TRUE(relay.Send(CdFormat()));
  ASSERT_TRUE(relay.SendTone(44100));
  std::string inputs;
  ASSERT_EQ(m_server->Pactl({"list", "sink-inputs"}, &inputs), 0);
  EXPECT_NE(inputs.find("application.name = \"Tovrel Data Recovery\""), std::string::npos) << inputs;
  EXPECT_NE(inputs.find("application.process.id = \"" + std::to_string(relay.pid) + "\""), std::string::npos) << inputs;
  EXPECT_EQ(m_server->Streams(), 1);
  uint64_t gone = 0;
  while (gone < 44100) {
    const auto report = relay.Gone(std::chrono::seconds(20));
    ASSERT_TRUE(report) << "no report; the last said " << gone;
    gone = std::max(gone, *report);
  }
  EXPECT_EQ(gone, 44100u);
  EXPECT_TRUE(Heard(heard->Samples()));
  ::shutdown(relay.box, SHUT_WR);
  std::string why;
  EXPECT_EQ(relay.End(&why), 0) << why;
  EXPECT_EQ(m_server->Streams(), 0);
}

// A flush before every 50 ms of sound, 490 a second (within the bound of controls): the
// relay still takes the box's sound no faster than it plays over the whole flood, at most
// half a second ahead of it, and plays on.
TEST_F(RelayToServer, FlushesTakeTheSoundNoFasterThanItPlays) {
  using namespace std::chrono_literals;
  RelayProcess relay(*m_user, Address());
  ASSERT_TRUE(relay.Send(CdFormat()));
  const Bytes flush = Packet(uint32_t(Kind::Flush), kStream);
  const auto start = std::chrono::steady_clock::now();
  size_t frames = 0;
  int flushes = 0;
  while (std::chrono::steady_clock::now() - start < 3s) {
    ASSERT_TRUE(relay.Send(flush));
    ASSERT_TRUE(relay.SendTone(2205));
    frames += 2205;
    ++flushes;
    std::this_thread::sleep_until(start + flushes * 1s / 490);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double taken = double(frames) / 44100;
  std::printf("%d flushes in %.2f s: %.2f s of sound taken\n", flushes, seconds, taken);
  // Besides the allowance, what the channel holds (two messages).
  EXPECT_LE(taken, seconds + 0.5 + 0.1);
  ::shutdown(relay.box, SHUT_WR);
  std::string why;
  EXPECT_EQ(relay.End(&why), 0) << why;
}

// Samples of a stream that is not the current one (one left, or before any stream) are
// dropped, and read no faster than the current stream plays (the slowest format before
// any): the box cannot make the relay read at the channel's own pace. Sending them takes
// at least as long as they would play, less the allowance and what the channel holds (a
// slow machine only takes longer); the relay then plays on.
TEST_F(RelayToServer, SamplesOfAnotherStreamAreTakenNoFasterThanTheCurrentOnePlays) {
  const struct {
    const char* name;
    bool formatFirst;
    uint32_t stream;
    double bytesPerSecond;
    size_t bytes;
  } rows[] = {
      {"AnotherStream", true, kStream + 1, 44100.0 * 4, 2 * 44100 * 4},
      {"BeforeAnyStream", false, kStream, 8000.0 * 2, 3 * 8000 * 2},
  };
  for (const auto& row : rows) {
    RelayProcess relay(*m_user, Address());
    if (row.formatFirst) {
      ASSERT_TRUE(relay.Send(CdFormat())) << row.name;
    }
    const Bytes other = Packet(uint32_t(Kind::Samples), row.stream, Bytes(kMaxSampleBytes, 1));
    const auto start = std::chrono::steady_clock::now();
    for (size_t sent = 0; sent < row.bytes; sent += kMaxSampleBytes) ASSERT_TRUE(relay.Send(other)) << row.name;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Read of them at least: all less what the channel holds (its send buffer, which the
    // kernel doubles, and a message past it) and a message read past the allowance.
    const double taken = double(row.bytes - 2 * kBoxSendBuffer - 2 * kMaxMessage) / row.bytesPerSecond;
    std::printf("%s: %.2f s of sound sent in %.2f s\n", row.name, double(row.bytes) / row.bytesPerSecond, seconds);
    EXPECT_GE(seconds, taken - 0.5) << row.name;
    ASSERT_TRUE(relay.Send(CdFormat())) << row.name;
    ASSERT_TRUE(relay.SendTone(22050)) << row.name;
    uint64_t gone = 0;
    while (gone < 22050) {
      const auto report = relay.Gone(std::chrono::seconds(20));
      ASSERT_TRUE(report) << row.name << ": no report; the last said " << gone;
      gone = std::max(gone, *report);
    }
    ::shutdown(relay.box, SHUT_WR);
    std::string why;
    EXPECT_EQ(relay.End(&why), 0) << row.name << ": " << why;
  }
}

// Without a server the frames go at their real-time rate: the box's clock still runs.
TEST_F(RelayToServer, WithoutAServerTakesTheSoundAtItsRate) {
  RelayProcess relay(*m_user, "unix:/nonexistent/native");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(relay.Send(CdFormat()));
  ASSERT_TRUE(relay.SendTone(22050));
  uint64_t gone = 0;
  while (gone < 22050) {
    const auto report = relay.Gone(std::chrono::seconds(20));
    ASSERT_TRUE(report) << "no report; the last said " << gone;
    gone = std::max(gone, *report);
  }
  // Half a second of sound is not gone before half a second has passed (a slow machine
  // only takes longer).
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
  EXPECT_EQ(gone, 22050u);
  ::shutdown(relay.box, SHUT_WR);
  EXPECT_EQ(relay.End(nullptr), 0);
}

}  // namespace
}  // namespace tovrel::sound
