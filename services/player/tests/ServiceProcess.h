#pragma once
// The real player service in a test, started as the program starts it: its channel is
// descriptor 3. Frames go out as the program's writer sends them and answers are read
// back whole.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ipc/Ipc.h"
#include "services/player/PlayerProtocol.h"

extern char** environ;

namespace tovrel::test {

// A media file's name as a test's name: letters and digits, the rest '_'.
inline std::string TestNameOf(std::string file) {
  for (char& c : file)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return file;
}

// `frames` of a loud 440 Hz tone, 16-bit stereo at 44.1 kHz, from frame `from` on: the
// samples a box's audio sink sends.
inline std::vector<uint8_t> Tone(size_t frames, size_t from = 0) {
  std::vector<uint8_t> bytes(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    const auto v = int16_t(12000 * std::sin(2 * M_PI * 440 * double(from + i) / 44100));
    std::memcpy(&bytes[i * 4], &v, 2);
    std::memcpy(&bytes[i * 4 + 2], &v, 2);
  }
  return bytes;
}

// Why the kernel refuses the player its box here (a run without root, a container
// without the right to make namespaces, a kernel without them), where the service
// refuses to play; empty where it may make one. `lack` is false where the try itself
// failed for another reason, which fails the test instead of skipping it. A test of
// playing begins with TOVREL_NEEDS_THE_BOX().
struct BoxRefusal {
  std::string why;
  bool lack = true;
};
inline const BoxRefusal& TheBoxRefusal() {
  static const BoxRefusal refusal = []() -> BoxRefusal {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(::unshare(CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET) == 0 ? 0 : errno);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
      return {"cannot try the box's namespaces: " + std::string(std::strerror(errno)), false};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    const int error = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return {"the kernel refuses the player's box here (PID, mount and network namespaces): " +
                (error ? std::string(std::strerror(error)) : "the try ended by a signal"),
            error == EPERM || error == EINVAL || error == ENOSPC || error == EUSERS};
  }();
  return refusal;
}
inline std::string BoxRefused() { return TheBoxRefusal().why; }

#define TOVREL_NEEDS_THE_BOX()                                                          \
  if (const auto& refusal = ::tovrel::test::TheBoxRefusal(); !refusal.why.empty()) {   \
    if (refusal.lack) GTEST_SKIP() << refusal.why;                                      \
    FAIL() << refusal.why;                                                              \
  }

inline KeyedArchive Numbers(std::initializer_list<std::pair<const char*, uint64_t>> values) {
  KeyedArchive args;
  for (const auto& [key, value] : values) args.encodeNumber(key, value);
  return args;
}

// Sends `bytes` as one message on `socket`, with `descriptor` (when not -1) alongside:
// whether all of it went.
inline bool SendOn(int socket, const std::vector<uint8_t>& bytes, int descriptor = -1) {
  const ssize_t sent = descriptor >= 0
                           ? ipc::SendWithDescriptor(socket, bytes.data(), bytes.size(), descriptor, MSG_NOSIGNAL)
                           : ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return sent == ssize_t(bytes.size());
}

struct PlayerProcess {
  pid_t pid = -1;
  int channel = -1;

  // For the console user `consoleUser` (PKEXEC_UID) when given, else the environment's;
  // through `wrapper` (argv put before the service) when given; its standard error
  // appended to the file `log` when given.
  explicit PlayerProcess(std::optional<uid_t> consoleUser = std::nullopt, std::vector<std::string> wrapper = {},
                         const std::string& log = {}) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    wrapper.push_back(std::string(TOVREL_BIN_DIR) + "/" + kPlayerServiceName);
    std::vector<char*> argv;
    for (auto& a : wrapper) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    if (consoleUser) env.push_back("PKEXEC_UID=" + std::to_string(*consoleUser));
    for (char** e = environ; *e; ++e)
      if (!consoleUser || std::strncmp(*e, "PKEXEC_UID=", 11) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], ipc::kServiceFd);
    if (!log.empty())
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                       0644);
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    channel = fds[0];
  }
  ~PlayerProcess() {
    if (channel >= 0) ::close(channel);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  PlayerProcess(const PlayerProcess&) = delete;
  PlayerProcess& operator=(const PlayerProcess&) = delete;

  static std::vector<uint8_t> Message(const std::string& name, KeyedArchive args, uint64_t id = 0) {
    ipc::Frame frame;
    frame.name = name;
    frame.requestId = id;
    frame.args = std::move(args);
    return ipc::EncodeFrame(frame);
  }
  // Sends `bytes` with `descriptor` (when not -1) alongside, as the program's writer does.
  void Send(const std::vector<uint8_t>& bytes, int descriptor = -1) { EXPECT_TRUE(TrySend(bytes, descriptor)); }
  // The same to a service that may have ended: whether all of it went.
  bool TrySend(const std::vector<uint8_t>& bytes, int descriptor = -1) { return SendOn(channel, bytes, descriptor); }
  // The next answer to Events; nullopt when the channel ends first. An answer larger
  // than its first read (one with a picture) is read on `late` after that, as a busy
  // program takes it.
  std::optional<KeyedArchive> Events(uint64_t id, std::chrono::milliseconds late = {}) {
    if (!TrySend(Message("Events", {}, id))) return std::nullopt;
    std::vector<uint8_t> buffer;
    for (int reads = 0;; ++reads) {
      ipc::Frame frame;
      size_t consumed = 0;
      if (ipc::DecodeFrame(buffer, frame, consumed) == ipc::DecodeStatus::Complete) return frame.args;
      if (reads == 1 && late.count() > 0) std::this_thread::sleep_for(late);
      uint8_t chunk[65536];
      const ssize_t n = ::read(channel, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.insert(buffer.end(), chunk, chunk + n);
    }
  }
  // The exit status once the service has ended by itself (-1 for a signal).
  int Status() {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

}  // namespace tovrel::test
