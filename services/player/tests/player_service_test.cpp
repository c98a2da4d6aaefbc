// The player service as the program meets it: started over a socketpair, it refuses
// every message out of shape by ending the connection, refuses files that are not
// regular files, and plays what it is handed without root.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "ProcStatus.h"
#include "platform/ipc/Ipc.h"
#include "services/player/PlayerProtocol.h"
#include "tests/fixtures/LoopDevice.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/Terminal.h"

extern char** environ;

namespace tovrel {
namespace {

namespace k = player_key;
using T = KeyedValue::Type;

// The service, started as the program starts it: its channel is descriptor 3.
struct Service {
  pid_t pid = -1;
  int channel = -1;

  Service() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const std::string path = std::string(TOVREL_BIN_DIR) + "/" + kPlayerServiceName;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], ipc::kServiceFd);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    EXPECT_EQ(::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    channel = fds[0];
  }
  ~Service() {
    if (channel >= 0) ::close(channel);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Sends `frame` with `descriptor` (when not -1) alongside, as the program's writer does.
  void Send(const std::vector<uint8_t>& bytes, int descriptor = -1) {
    iovec io{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    if (descriptor >= 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    }
    EXPECT_EQ(::sendmsg(channel, &message, MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // The exit status once the service has ended by itself (-1 for a signal).
  int Status() {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The next answer to Events; nullopt when the channel ends first.
  std::optional<KeyedArchive> Events(uint64_t id) {
    Send(Message("Events", {}, id));
    std::vector<uint8_t> buffer;
    for (;;) {
      ipc::Frame frame;
      size_t consumed = 0;
      if (ipc::DecodeFrame(buffer, frame, consumed) == ipc::DecodeStatus::Complete) return frame.args;
      uint8_t chunk[65536];
      const ssize_t n = ::read(channel, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.insert(buffer.end(), chunk, chunk + n);
    }
  }
  static std::vector<uint8_t> Message(const std::string& name, KeyedArchive args, uint64_t id = 0) {
    ipc::Frame frame;
    frame.name = name;
    frame.requestId = id;
    frame.args = std::move(args);
    return ipc::EncodeFrame(frame);
  }
};

KeyedArchive Numbers(std::initializer_list<std::pair<const char*, uint64_t>> values) {
  KeyedArchive args;
  for (const auto& [key, value] : values) args.encodeNumber(key, value);
  return args;
}

KeyedArchive OpenArgs() { return Numbers({{k::kWidth, 320}, {k::kHeight, 240}, {k::kSequence, 1}}); }

TEST(PlayerService, RefusesEveryMessageOutOfShape) {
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
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::close(folder);
}

// A clip handed over plays, and while it does the service holds no right of root's.
TEST(PlayerService, PlaysTheFileItIsHandedWithoutRoot) {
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

// Started by a program that holds a shell's terminal, the player holds none and leads a
// session of its own: it cannot push input into that terminal.
TEST(PlayerService, StartsWithoutTheProgramsTerminal) {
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

}  // namespace
}  // namespace tovrel
