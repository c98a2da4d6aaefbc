// The player service plays in a box: while it plays a clip with sound, a process that
// takes its namespaces and its identity reaches the user's sound server and none of the
// display and bus sockets the test makes (by path, in the abstract namespace, or through
// another process of the user), and the stream is heard by the sound server. A service
// the kernel refuses its box plays nothing.
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/Ipc.h"
#include "services/player/PlayerProtocol.h"
#include "ServiceProcess.h"
#include "tests/fixtures/LoopDevice.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestUser.h"

namespace tovrel {
namespace {

namespace k = player_key;
namespace fs = std::filesystem;

// The real service for the console user `uid`, through `wrapper` when given.
struct Service : test::PlayerProcess {
  explicit Service(uid_t uid, std::vector<std::string> wrapper = {}) : PlayerProcess(uid, std::move(wrapper)) {}
  // Opens `clip`, plays it and waits until it has played `ms`; false when it fails first.
  bool PlaysFor(const std::string& clip, uint64_t ms) {
    const int fd = ::open(clip.c_str(), O_RDONLY | O_CLOEXEC);
    TrySend(Message("Open", test::Numbers({{k::kWidth, 160}, {k::kHeight, 120}, {k::kSequence, 1}})), fd);
    ::close(fd);
    TrySend(Message("Play", test::Numbers({{k::kSequence, 2}})));
    for (uint64_t id = 1; id < 1000; ++id) {
      const auto answer = Events(id);
      if (!answer || answer->decodeUInt64(k::kStatus) == uint64_t(PlayerStatus::Invalid)) return false;
      if (answer->decodeUInt64(k::kPosition).value_or(0) >= ms) return true;
    }
    return false;
  }
};

// A person at the console with a runtime folder and a sound server of their own (a
// PulseAudio with a null sink), made by the real tools.
class Person {
 public:
  Person() : m_user("box") {
    if (!m_user.made()) return;
    m_runtime = "/run/user/" + std::to_string(m_user.uid());
    fs::create_directories("/run/user");
    if (::mkdir(m_runtime.c_str(), 0700) != 0) return;  // another user's session folder stays as it is
    m_madeRuntime = true;
    if (::chown(m_runtime.c_str(), m_user.uid(), m_user.gid()) != 0) return;
    ::chown(m_home.path().c_str(), m_user.uid(), m_user.gid());
    // In daemon mode pulseaudio returns once the server is up.
    m_sound = Run({"/usr/bin/pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n",
                   "--load=module-native-protocol-unix", "--load=module-null-sink", "--log-level=error"}) == 0;
  }
  ~Person() {
    if (m_sound) {
      // --kill returns before the server has ended; until it has, it may still write in
      // the runtime folder, and a folder left there stops the next user of this id.
      const pid_t server = soundServer();
      Run({"/usr/bin/pulseaudio", "--kill"});
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (server > 0 && Running(server) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code ec;
    if (m_madeRuntime) fs::remove_all(m_runtime, ec);
  }
  bool made() const { return m_sound; }
  uid_t uid() const { return m_user.uid(); }
  gid_t gid() const { return m_user.gid(); }
  const std::string& runtime() const { return m_runtime; }
  pid_t soundServer() const {
    std::ifstream file(m_runtime + "/pulse/pid");
    pid_t pid = -1;
    file >> pid;
    return pid;
  }
  // `argv` run as this person, with their runtime folder and home.
  int Run(const std::vector<std::string>& argv, std::string* out = nullptr) const {
    std::vector<std::string> as = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid()),
                                   "--regid=" + std::to_string(gid()), "--clear-groups", "/usr/bin/env", "-i",
                                   "HOME=" + m_home.path(), "XDG_RUNTIME_DIR=" + m_runtime};
    as.insert(as.end(), argv.begin(), argv.end());
    return fixtures::RunArgv(as, out);
  }

 private:
  // Whether `pid` runs still (a process ended but not yet reaped counts as ended).
  static bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  }

  fixtures::TestUser m_user;
  fixtures::TempDir m_home;
  std::string m_runtime;
  bool m_madeRuntime = false;
  bool m_sound = false;
};

// A local socket's address (abstract when `abstract`); when `make`, a socket listening
// there for anyone, removed with this.
struct Listening {
  int fd = -1;
  sockaddr_un address{};
  socklen_t length = 0;
  std::string made;

  Listening(const std::string& name, bool abstract, bool make = true) {
    address.sun_family = AF_UNIX;
    if (name.size() + 1 >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
    length = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + name.size() + (abstract ? 0 : 1));
    if (!make) return;
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!abstract) ::unlink(name.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0) {
      ::close(fd);
      fd = -1;
    }
    if (!abstract && fd >= 0) {
      made = name;
      ::chmod(name.c_str(), 0777);
    }
  }
  ~Listening() {
    if (fd >= 0) ::close(fd);
    if (!made.empty()) ::unlink(made.c_str());
  }
};

// Which of `targets` a process with the identity `uid`/`gid` connects to, inside the
// network and mount namespaces of `box` (or here, for -1): '1' connected, '0' refused.
std::string Reaches(pid_t box, uid_t uid, gid_t gid, const std::vector<const Listening*>& targets) {
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) return "pipe";
  const std::string net = "/proc/" + std::to_string(box) + "/ns/net", mnt = "/proc/" + std::to_string(box) + "/ns/mnt";
  const pid_t child = ::fork();
  if (child == 0) {
    if (box > 0) {
      const int netFd = ::open(net.c_str(), O_RDONLY | O_CLOEXEC), mntFd = ::open(mnt.c_str(), O_RDONLY | O_CLOEXEC);
      if (::setns(netFd, CLONE_NEWNET) != 0 || ::setns(mntFd, CLONE_NEWNS) != 0 || ::chdir("/") != 0) ::_exit(1);
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(1);
    for (const Listening* target : targets) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&target->address), target->length) == 0;
      const char mark = connected ? '1' : '0';
      if (::write(result[1], &mark, 1) != 1) ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(result[1]);
  std::string marks;
  char chunk[64];
  for (ssize_t n; (n = ::read(result[0], chunk, sizeof chunk)) > 0;) marks.append(chunk, size_t(n));
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return marks;
}

std::string MakeClip(const fixtures::TempDir& dir) {
  const std::string clip = dir.file("clip.mkv");
  const bool made = fixtures::RunArgv({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc=duration=5:size=160x120:rate=10", "-f", "lavfi", "-i",
                                       "sine=frequency=440:duration=5", "-c:v", "mpeg4", "-c:a", "flac", "-shortest",
                                       clip}) == 0;
  return made ? clip : std::string();
}

TEST(PlayerBox, WhilePlayingOnlyTheSoundServerIsReached) {
#if defined(__SANITIZE_THREAD__)
  // Its runtime starts a thread of its own in a forked child, and a process of more than
  // one thread may not enter another mount namespace.
  GTEST_SKIP() << "a forked child cannot enter the box under ThreadSanitizer";
#endif
  Person person;
  if (!person.made()) GTEST_SKIP() << "needs root, useradd and pulseaudio";
  fixtures::TempDir dir;
  const std::string clip = MakeClip(dir);
  ASSERT_FALSE(clip.empty());

  const std::string tag = std::to_string(::getpid());
  const std::string display = "/tmp/.X11-unix/X" + std::to_string(4000 + ::getpid() % 1000);
  fs::create_directories("/tmp/.X11-unix");
  ::chmod("/tmp/.X11-unix", 01777);
  const pid_t other = person.soundServer();
  ASSERT_GT(other, 0);
  const struct Row {
    const char* name;
    std::string address;
    bool abstract;
    bool make;
  } rows[] = {
      {"DisplayByPath", display, false, true},
      {"DisplayAbstract", display, true, true},
      {"DisplayThroughAnotherProcessOfTheUser", "/proc/" + std::to_string(other) + "/root" + display, false, false},
      {"SessionBusInRuntimeFolder", person.runtime() + "/bus", false, true},
      {"SessionBusInTmp", "/tmp/dbus-tovrel" + tag, false, true},
      {"SessionBusAbstract", "/tmp/dbus-tovrel" + tag, true, true},
      {"SystemBusFolder", "/run/dbus/tovrel-" + tag, false, true},
  };
  fs::create_directories("/run/dbus");
  std::vector<std::unique_ptr<Listening>> sockets;
  std::vector<const Listening*> targets;
  for (const Row& row : rows) {
    sockets.push_back(std::make_unique<Listening>(row.address, row.abstract, row.make));
    if (row.make) {
      ASSERT_GE(sockets.back()->fd, 0) << row.name;
    }
    targets.push_back(sockets.back().get());
  }
  ::chown((person.runtime() + "/bus").c_str(), person.uid(), person.gid());
  Listening sound(person.runtime() + "/pulse/native", false, false);
  targets.push_back(&sound);
  // As the user, outside any box, every one of them answers.
  ASSERT_EQ(Reaches(-1, person.uid(), person.gid(), targets), std::string(targets.size(), '1'));

  Service service(person.uid());
  ASSERT_TRUE(service.PlaysFor(clip, 1000));
  const std::string reached = Reaches(service.pid, person.uid(), person.gid(), targets);
  ASSERT_EQ(reached.size(), targets.size());
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(reached[i], '0') << rows[i].name << " is reached";
  EXPECT_EQ(reached.back(), '1') << "the sound server is not reached";
  // The sound server hears the player's stream.
  std::string inputs;
  ASSERT_EQ(person.Run({"/usr/bin/pactl", "list", "sink-inputs"}, &inputs), 0);
  EXPECT_NE(inputs.find("application.process.binary = \"com.tovrel.data.Player\""), std::string::npos) << inputs;
}

// Where the kernel refuses the box (here: a service started without the right to make
// namespaces), the service ends before it reads a message, and nothing plays.
TEST(PlayerBox, RefusedBoxEndsTheService) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  fixtures::TempDir dir;
  const std::string clip = MakeClip(dir);
  ASSERT_FALSE(clip.empty());
  Service service(0, {"/usr/bin/setpriv", "--bounding-set", "-sys_admin"});
  ASSERT_FALSE(service.PlaysFor(clip, 1));
  EXPECT_EQ(service.Status(), 3);
}

}  // namespace
}  // namespace tovrel
