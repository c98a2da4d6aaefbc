// The player service plays in a box. While it plays a clip, a process that enters the
// box's namespaces and takes the player's limits, identity and filter (the project's own
// DropIdentity and ConfineMediaStack) reaches nothing of the user's: no file of the home,
// of /dev/shm, no terminal, no socket by path or in the abstract namespace, not the
// user's sound server; through no socket the box holds does it load a module into that
// server; it holds little memory outside its address space, makes only threads that share
// its descriptors, no more than its control group's bound, and every mount below /usr is
// read-only there. Its warden runs under a filter and address space of its own. Every
// process of the box ends when the program that started it ends, a stopped player too. A
// service the kernel refuses its box plays nothing.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/Ipc.h"
#include "platform/system/ControlGroup.h"
#include "platform/system/Privileges.h"
#include "services/player/PlayerProtocol.h"
#include "services/player/server/PlayerService.h"
#include "services/player/server/SoundChannel.h"
#include "ServiceProcess.h"
#include "tests/fixtures/Programs.h"
#include "tests/fixtures/ProcStatus.h"
#include "tests/fixtures/SoundServer.h"
#include "tests/fixtures/Steps.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestUser.h"

namespace tovrel {
namespace {

namespace k = player_key;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real service for the console user `uid`, through `wrapper` when given, its
// standard error appended to `log` when given.
struct Service : test::PlayerProcess {
  explicit Service(std::optional<uid_t> uid = std::nullopt, std::vector<std::string> wrapper = {},
                   const std::string& log = {})
      : PlayerProcess(uid, std::move(wrapper), log) {}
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

// The processes whose parent is `pid`.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    if (fields >> state >> parent && parent == pid) children.push_back(pid_t(std::stol(name)));
  }
  return children;
}

// The player in its box: the one process the service's warden (the process the program
// started) has started; -1 when there is none.
pid_t BoxOf(pid_t warden) {
  const auto children = ChildrenOf(warden);
  return children.size() == 1 ? children.front() : -1;
}

// A process's state letter from /proc (R, S, T, Z, ...); 0 when it is gone.
char StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return 0;
  return line[line.rfind(')') + 2];
}

// How InBox runs its body: under `confine`, with no descriptor of this process's but its
// own when `bare`, and `whileHeld` called with the body's answer before the child ends.
struct InBoxWay {
  bool (*confine)(std::string*) = &sys::ConfineMediaStack;
  bool bare = false;
  std::function<void(const std::string&)> whileHeld;
};

// The limits of the box that InBox takes too: its address space, descriptors, locked
// memory, as /proc/PID/limits names them (prlimit would need CAP_SYS_RESOURCE).
const struct {
  __rlimit_resource resource;
  const char* name;
} kBoxLimits[] = {{RLIMIT_AS, "Max address space"}, {RLIMIT_NOFILE, "Max open files"},
                  {RLIMIT_MEMLOCK, "Max locked memory"}};

std::string LimitLine(pid_t pid, const std::string& name);

// A limit of `pid`, from its /proc/PID/limits; false when it cannot be read.
bool LimitOf(pid_t pid, const std::string& name, rlimit* limit) {
  std::istringstream fields(LimitLine(pid, name).substr(name.size()));
  std::string values[2];
  if (!(fields >> values[0] >> values[1])) return false;
  rlim_t* into[] = {&limit->rlim_cur, &limit->rlim_max};
  for (int i = 0; i < 2; ++i) {
    if (values[i] == "unlimited")
      *into[i] = RLIM_INFINITY;
    else if (values[i].find_first_not_of("0123456789") == std::string::npos)
      *into[i] = rlim_t(std::stoull(values[i]));
    else
      return false;
  }
  return true;
}

// What `body` answers in a process that enters the control groups, PID, mount and network
// namespaces of `box` (or stays here, for -1) and takes its limits, then takes the identity
// `uid`/`gid` and the media filter as the player does (or the filter `way` names).
std::string InBox(pid_t box, uid_t uid, gid_t gid, const std::function<std::string()>& body, const InBoxWay& way = {}) {
  rlimit limits[std::size(kBoxLimits)] = {};
  for (size_t i = 0; i < std::size(kBoxLimits); ++i)
    if (box > 0 && !LimitOf(box, kBoxLimits[i].name, &limits[i])) return "the box's limits are not known";
  int result[2], release[2];
  if (::pipe2(result, O_CLOEXEC) != 0) return "pipe";
  if (::pipe2(release, O_CLOEXEC) != 0) return "pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(result[0]);
    ::close(release[1]);
    if (way.bare) {
      // Only standard input, output and error and the two pipes are kept.
      const int kept[] = {std::min(result[1], release[0]), std::max(result[1], release[0])};
      ::close_range(3, unsigned(kept[0]) - 1, 0);
      ::close_range(unsigned(kept[0]) + 1, unsigned(kept[1]) - 1, 0);
      ::close_range(unsigned(kept[1]) + 1, ~0U, 0);
    }
    const std::string ns = "/proc/" + std::to_string(box) + "/ns/";
    if (box > 0) {
      // The box's groups and PID namespace first; a process of that namespace (a child of
      // this one's) runs the body, and this one ends as it ends.
      const int pids = ::open((ns + "pid").c_str(), O_RDONLY | O_CLOEXEC);
      if (!sys::ControlGroup::Of(box).Join() || ::setns(pids, CLONE_NEWPID) != 0) ::_exit(1);
      const pid_t inside = ::fork();
      if (inside < 0) ::_exit(1);
      if (inside > 0) {
        ::close(result[1]);
        ::close(release[0]);
        int status = 0;
        ::waitpid(inside, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
      }
      const int net = ::open((ns + "net").c_str(), O_RDONLY | O_CLOEXEC);
      const int mnt = ::open((ns + "mnt").c_str(), O_RDONLY | O_CLOEXEC);
      if (::setns(net, CLONE_NEWNET) != 0 || ::setns(mnt, CLONE_NEWNS) != 0 || ::chdir("/") != 0) ::_exit(1);
      ::close(net);
      ::close(mnt);
      for (size_t i = 0; i < std::size(kBoxLimits); ++i)
        if (::setrlimit(kBoxLimits[i].resource, &limits[i]) != 0) ::_exit(1);
    }
    if (!sys::DropIdentity(uid, gid) || !way.confine(nullptr)) ::_exit(2);
    const std::string answer = "+" + body();
    if (::write(result[1], answer.data(), answer.size()) != ssize_t(answer.size())) ::_exit(3);
    ::close(result[1]);
    char byte;
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(result[1]);
  ::close(release[0]);
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = ::read(result[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
  ::close(result[0]);
  if (way.whileHeld && !text.empty()) way.whileHeld(text.substr(1));
  ::close(release[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !text.empty()) return text.substr(1);
  const char* const steps[] = {"", "entering the box failed", "taking the identity or filter failed",
                               "answering failed"};
  if (WIFEXITED(status) && WEXITSTATUS(status) > 0 && WEXITSTATUS(status) < 4)
    return std::string("child failed: ") + steps[WEXITSTATUS(status)];
  return "child failed: " + (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "no answer");
}

// A figure of /proc/meminfo, in bytes.
int64_t MemoryFigure(const std::string& name) {
  std::ifstream info("/proc/meminfo");
  for (std::string line; std::getline(info, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1)) * 1024;
  return -1;
}

// A line of /proc/PID/limits ("Max address space  1073741824  1073741824  bytes").
std::string LimitLine(pid_t pid, const std::string& name) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);)
    if (line.rfind(name, 0) == 0) return line;
  return "<none>";
}

// The soft and hard limit of that line ("1073741824 1073741824").
std::string Limits(pid_t pid, const std::string& name) {
  std::istringstream fields(LimitLine(pid, name).substr(name.size()));
  std::string soft, hard;
  fields >> soft >> hard;
  return soft + " " + hard;
}

// The group that owns terminals.
gid_t TerminalGroup() {
  const group* tty = ::getgrnam("tty");
  return tty ? tty->gr_gid : 0;
}

// A local socket's address: a path, or a name in the abstract namespace.
struct Address {
  sockaddr_un address{};
  socklen_t length = 0;
  Address(const std::string& name, bool abstract) {
    address.sun_family = AF_UNIX;
    if (name.size() + 1 >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
    length = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + name.size() + (abstract ? 0 : 1));
  }
  int Connect() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }
};

// A socket listening at `name` for anyone, removed with this.
struct Listening {
  int fd = -1;
  std::string made;
  Listening(const std::string& name, bool abstract) {
    const Address at(name, abstract);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!abstract) ::unlink(name.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0 || ::listen(fd, 8) != 0) {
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

// The PulseAudio native protocol, as much of it as loads a module: a packet is a
// descriptor of five big-endian words (length, channel -1 for commands, offset, flags)
// and a tagged structure: 'L' a word, 't' a string, 'x' bytes with their length.
namespace pulse {
constexpr uint32_t kError = 0, kReply = 2, kAuth = 8, kLoadModule = 51;

void Word(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(value >> shift));
}
std::string Packet(const std::string& payload) {
  std::string packet;
  Word(packet, uint32_t(payload.size()));
  Word(packet, 0xFFFFFFFFu);
  Word(packet, 0);
  Word(packet, 0);
  Word(packet, 0);
  return packet + payload;
}
std::string Number(uint32_t value) {
  std::string out = "L";
  Word(out, value);
  return out;
}
std::string Text(const std::string& value) { return "t" + value + std::string(1, '\0'); }

// AUTH (the server takes a client of its own user by the credentials the kernel passes
// with the packet, whatever the cookie), then LOAD_MODULE, in one write.
std::string LoadModule(const std::string& name, const std::string& arguments) {
  std::string cookie = "x";
  Word(cookie, 256);
  cookie.append(256, '\0');
  return Packet(Number(kAuth) + Number(1) + Number(32) + cookie) +
         Packet(Number(kLoadModule) + Number(2) + Text(name) + Text(arguments));
}

// Sends `request` with the sender's credentials, as a client of the server does: the
// server takes its user from them, and a request written before the server asks for
// them (SO_PASSCRED, set once it has accepted) would otherwise carry none. Where a filter
// refuses that, the request is written as it stands.
bool SendWithCredentials(int fd, const std::string& request) {
  ucred own{::getpid(), ::getuid(), ::getgid()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof own)] = {};
  iovec data{const_cast<char*>(request.data()), request.size()};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* credentials = CMSG_FIRSTHDR(&message);
  credentials->cmsg_level = SOL_SOCKET;
  credentials->cmsg_type = SCM_CREDENTIALS;
  credentials->cmsg_len = CMSG_LEN(sizeof own);
  std::memcpy(CMSG_DATA(credentials), &own, sizeof own);
  const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  if (sent < 0 && (errno == EPERM || errno == EACCES || errno == ENOSYS))
    return ::write(fd, request.data(), request.size()) == ssize_t(request.size());
  return sent == ssize_t(request.size());
}

// Whether the answers read from `fd` until it ends hold a reply to LOAD_MODULE (tag 2).
bool Loaded(const std::string& answers) {
  for (size_t at = 0; at + 20 <= answers.size();) {
    auto word = [&](size_t i) {
      uint32_t v = 0;
      for (size_t b = 0; b < 4; ++b) v = v << 8 | uint8_t(answers[i + b]);
      return v;
    };
    const uint32_t length = word(at);
    const size_t payload = at + 20;
    if (length >= 10 && payload + 10 <= answers.size() && answers[payload] == 'L' && answers[payload + 5] == 'L' &&
        word(payload + 1) == kReply && word(payload + 6) == 2)
      return true;
    at = payload + length;
  }
  return false;
}
}  // namespace pulse

// Everything `fd` gives until it ends, or until `enough` holds of what came; a limit only
// ends a peer that does neither.
std::string ReadToEnd(int fd, const std::function<bool(const std::string&)>& enough = {}) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end && !(enough && enough(text))) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, size_t(n));
  }
  return text;
}

std::string MakeClip(const fixtures::TempDir& dir) {
  const std::string clip = dir.file("clip.mkv");
  const bool made = fixtures::RunArgv({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc=duration=30:size=160x120:rate=10", "-f", "lavfi", "-i",
                                       "sine=frequency=440:duration=30", "-c:v", "mpeg4", "-c:a", "flac", "-shortest",
                                       clip}) == 0;
  return made ? clip : std::string();
}

// A person at the console: a home of their own in /home, as the account gives it, and
// their own sound server.
class Person {
 public:
  Person() : m_user("box"), m_home("/home/" + m_user.name()) {
    if (!m_user.made() || ::mkdir(m_home.c_str(), 0700) != 0) return;
    m_madeHome = true;
    if (::chown(m_home.c_str(), m_user.uid(), m_user.gid()) != 0 ||
        fixtures::RunArgv({"/usr/sbin/usermod", "--home", m_home, m_user.name()}) != 0)
      return;
    m_sound = std::make_unique<fixtures::SoundServer>(m_user.uid(), m_user.gid());
  }
  ~Person() {
    m_sound.reset();
    std::error_code ec;
    if (m_madeHome) fs::remove_all(m_home, ec);
  }
  const fixtures::Outcome& userOutcome() const { return m_user.outcome(); }
  // Whether its home was made and its sound server started (running or not).
  bool made() const { return m_sound != nullptr; }
  const fixtures::SoundServer& sound() const { return *m_sound; }
  uid_t uid() const { return m_user.uid(); }
  gid_t gid() const { return m_user.gid(); }
  const std::string& home() const { return m_home; }
  std::string runtime() const { return "/run/user/" + std::to_string(uid()); }
  std::string soundSocket() const { return runtime() + "/pulse/native"; }
  // The sound server's process, as its socket's peer.
  pid_t soundServer() const {
    const int fd = Address(soundSocket(), false).Connect();
    ucred peer{};
    socklen_t length = sizeof peer;
    const bool known = fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    if (fd >= 0) ::close(fd);
    return known ? peer.pid : -1;
  }
  // The modules loaded into the sound server now, as pactl lists them.
  std::string modules() const {
    std::string out;
    fixtures::RunArgv({"/usr/bin/setpriv", "--reuid=" + std::to_string(uid()), "--regid=" + std::to_string(gid()),
                       "--clear-groups", "/usr/bin/env", "-i", "PULSE_SERVER=unix:" + soundSocket(),
                       "PULSE_COOKIE=" + runtime() + "/.config/pulse/cookie", "/usr/bin/pactl", "list", "short",
                       "modules"},
                      &out);
    return out;
  }

 private:
  fixtures::TestUser m_user;
  std::string m_home;
  bool m_madeHome = false;
  std::unique_ptr<fixtures::SoundServer> m_sound;
};

// ThreadSanitizer's runtime starts a thread of its own in a forked child, and a process of
// more than one thread may not enter another mount namespace: there InBox cannot enter
// the box.
#if defined(__SANITIZE_THREAD__)
#define TOVREL_ENTERS_THE_BOX() GTEST_SKIP() << "a forked child cannot enter the box under ThreadSanitizer"
#else
#define TOVREL_ENTERS_THE_BOX() (void)0
#endif

// A person's player playing a clip of 30 s, and the player's box.
class PlayerBox : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVREL_NEEDS_THE_BOX();
    if (!fixtures::Report(m_person.userOutcome())) return;
    ASSERT_TRUE(m_person.made()) << "the person's home was not made";
    if (!fixtures::Report(m_person.sound().outcome())) return;
    m_clip = MakeClip(m_dir);
    ASSERT_FALSE(m_clip.empty());
    m_service = std::make_unique<Service>(m_person.uid());
    ASSERT_TRUE(m_service->PlaysFor(m_clip, 500));
    m_box = BoxOf(m_service->pid);
    ASSERT_GT(m_box, 0);
  }

  Person m_person;
  fixtures::TempDir m_dir;
  std::string m_clip;
  std::unique_ptr<Service> m_service;
  pid_t m_box = -1;
};

// What a decoder taken over in the box reaches for, each by its path (a file opened for
// reading, a socket connected to) or its abstract name: as the user outside every row is
// reached, from inside the box none. Both run under the warden's filter, which connects
// local sockets (the box's own refuses every socket but a pair): the box's root and
// namespaces alone keep them out.
TEST_F(PlayerBox, NothingOfTheUsersIsReachedFromInside) {
  TOVREL_ENTERS_THE_BOX();
  const std::string tag = std::to_string(::getpid());
  // A file of the user's alone, in the home, as a key is kept.
  const std::string key = m_person.home() + "/id_rsa";
  ASSERT_EQ(fixtures::RunArgv({"/bin/sh", "-c", "printf secret > " + key}), 0);
  ASSERT_EQ(::chown(key.c_str(), m_person.uid(), m_person.gid()), 0);
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  // Another program's file in /dev/shm.
  const std::string shared = "/dev/shm/tovrel-box-" + tag;
  ASSERT_EQ(fixtures::RunArgv({"/bin/sh", "-c", "printf shared > " + shared}), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
  // The user's terminal, as a login gives it.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  ASSERT_EQ(::chown(terminal.c_str(), m_person.uid(), TerminalGroup()), 0);
  ASSERT_EQ(::chmod(terminal.c_str(), 0620), 0);
  // Displays, buses and the user's agents, listening for anyone.
  const std::string display = "/tmp/.X11-unix/X" + std::to_string(4000 + ::getpid() % 1000);
  fs::create_directories("/tmp/.X11-unix");
  ::chmod("/tmp/.X11-unix", 01777);
  fs::create_directories("/run/dbus");
  const pid_t sound = m_person.soundServer();
  ASSERT_GT(sound, 0);
  enum Kind { kFile, kPath, kAbstract };
  const struct Row {
    const char* name;
    Kind kind;
    std::string address;
    bool listen;  // a socket made for the row
  } rows[] = {
      {"AFileOfTheUsersHome", kFile, key, false},
      {"AFileInDevShm", kFile, shared, false},
      {"TheUsersTerminal", kFile, terminal, false},
      {"ASocketListeningInTheHome", kPath, m_person.home() + "/agent.socket", true},
      {"TheUsersSoundServer", kPath, m_person.soundSocket(), false},
      {"DisplayByPath", kPath, display, true},
      {"DisplayAbstract", kAbstract, display, true},
      {"DisplayThroughAnotherProcessOfTheUser", kPath, "/proc/" + std::to_string(sound) + "/root" + display, false},
      {"SessionBusInRuntimeFolder", kPath, m_person.runtime() + "/bus", true},
      {"SessionBusInTmp", kPath, "/tmp/dbus-tovrel" + tag, true},
      {"SessionBusAbstract", kAbstract, "/tmp/dbus-tovrel" + tag, true},
      {"SystemBusFolder", kPath, "/run/dbus/tovrel-" + tag, true},
  };
  std::vector<std::unique_ptr<Listening>> sockets;
  for (const Row& row : rows)
    if (row.listen) {
      sockets.push_back(std::make_unique<Listening>(row.address, row.kind == kAbstract));
      ASSERT_GE(sockets.back()->fd, 0) << row.name;
    }
  ::chown((m_person.home() + "/agent.socket").c_str(), m_person.uid(), m_person.gid());
  ::chown((m_person.runtime() + "/bus").c_str(), m_person.uid(), m_person.gid());
  const auto reach = [&rows] {
    std::string marks;
    for (const Row& row : rows) {
      int fd = -1;
      if (row.kind == kFile)
        fd = ::open(row.address.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
      else
        fd = Address(row.address, row.kind == kAbstract).Connect();
      marks += fd >= 0 ? '1' : '0';
      if (fd >= 0) ::close(fd);
    }
    return marks;
  };
  // As the user, under the filter, outside the box: each one answers.
  const InBoxWay relay{&sys::ConfineSoundRelay, false, {}};
  ASSERT_EQ(InBox(-1, m_person.uid(), m_person.gid(), reach, relay), std::string(std::size(rows), '1'));
  const std::string inside = InBox(m_box, m_person.uid(), m_person.gid(), reach, relay);
  ASSERT_TRUE(inside.size() == std::size(rows) && inside.find_first_not_of("01") == std::string::npos)
      << "the probe did not run in the box: " << inside;
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(inside[i], '0') << rows[i].name << " is reached";
  // Nor is any socket found by a walk of the box's files.
  const std::string found = InBox(m_box, m_person.uid(), m_person.gid(), [] {
    std::string sockets;
    std::error_code ec;
    fs::recursive_directory_iterator walk("/", fs::directory_options::skip_permission_denied, ec);
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
      if (walk->path() == "/proc") {
        walk.disable_recursion_pending();
        continue;
      }
      if (walk->is_socket(ec)) sockets += walk->path().string() + " ";
    }
    return "walked " + sockets;
  });
  EXPECT_EQ(found, "walked ");
  ::close(master);
  ::unlink(shared.c_str());
}

// Through every socket the box holds, a decoder taken over there asks the server at its
// other end to load a module (a null sink, which the server then lists). The user's sound
// server is the other end of none, and no module is loaded; the same request through the
// server's own socket, as the user outside the box, loads one.
TEST_F(PlayerBox, NoSocketOfTheBoxLoadsAModule) {
  TOVREL_ENTERS_THE_BOX();
  const pid_t sound = m_person.soundServer();
  ASSERT_GT(sound, 0);
  const auto send = [](int fd, const std::string& sink) {
    return pulse::SendWithCredentials(fd, pulse::LoadModule("module-null-sink", "sink_name=" + sink));
  };
  // The request is one that loads a module, sent as the warden may.
  const std::string outside = InBox(-1, m_person.uid(), m_person.gid(), [&] {
    const int fd = Address(m_person.soundSocket(), false).Connect();
    if (fd < 0 || !send(fd, "tovrel_outside")) return std::string("not sent");
    return std::string(pulse::Loaded(ReadToEnd(fd, pulse::Loaded)) ? "loaded" : "refused");
  }, {&sys::ConfineSoundRelay, false, {}});
  ASSERT_EQ(outside, "loaded");
  ASSERT_NE(m_person.modules().find("sink_name=tovrel_outside"), std::string::npos);

  // Copies of the box's sockets, taken while it is stopped, so that what arrives on them
  // is read here alone.
  ASSERT_EQ(::kill(m_box, SIGSTOP), 0);
  const int box = int(::syscall(SYS_pidfd_open, m_box, 0));
  ASSERT_GE(box, 0);
  std::vector<int> held;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(m_box) + "/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string().rfind("socket:", 0) != 0) continue;
    const int fd = int(::syscall(SYS_pidfd_getfd, box, std::stoi(entry.path().filename()), 0));
    ASSERT_GE(fd, 0) << entry.path();
    // Local sockets only: the box's network namespace has no network, and its netlink
    // socket (news of devices) leads to the kernel alone.
    int family = 0;
    socklen_t length = sizeof family;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &length), 0);
    EXPECT_TRUE(family == AF_UNIX || family == AF_NETLINK) << "a socket of family " << family;
    if (family != AF_UNIX) {
      ::close(fd);
      continue;
    }
    held.push_back(fd);
  }
  ASSERT_FALSE(held.empty());
  // The program's end of the channel gives back what comes to it, then ends.
  int channel = m_service->channel;
  m_service->channel = -1;
  std::thread program([channel] {
    ReadToEnd(channel);
    ::close(channel);
  });
  std::string inside = InBox(m_box, m_person.uid(), m_person.gid(), [&] {
    std::string marks;
    for (int fd : held) {
      ucred peer{};
      socklen_t length = sizeof peer;
      const bool server = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid == sound;
      // Sent, then the socket shut for writing: a server at its other end would answer,
      // then end the connection.
      marks += server ? 'S' : send(fd, "tovrel_inside") && ::shutdown(fd, SHUT_WR) == 0 ? '-' : '?';
    }
    return marks;
  });
  // Its requests out, the box ends, and the peers outside it let go of their ends: what
  // came back on each socket is read to its end.
  ::kill(m_box, SIGKILL);
  for (size_t i = 0; i < held.size() && i < inside.size(); ++i)
    if (inside[i] == '-' && pulse::Loaded(ReadToEnd(held[i]))) inside[i] = 'L';
  program.join();
  for (int fd : held) ::close(fd);
  ::close(box);
  EXPECT_EQ(inside, std::string(held.size(), '-')) << "S: the sound server's socket; L: a module loaded";
  EXPECT_EQ(m_person.modules().find("tovrel_inside"), std::string::npos) << m_person.modules();
}

// Writes into `fd` (non-blocking) until it takes no more, or 64 MiB; the bytes it took.
uint64_t Fill(int fd) {
  static const std::string chunk(64 * 1024, 'x');
  uint64_t taken = 0;
  for (size_t size : {chunk.size(), size_t(4096)})
    for (ssize_t n; taken < (uint64_t(64) << 20) && (n = ::write(fd, chunk.data(), size)) > 0;) taken += uint64_t(n);
  return taken;
}

// What a decoder in the box holds in local buffers, with the descriptors it has left:
// pairs of sockets first (each holds more), then pipes, each filled, each asked to grow.
struct Buffers {
  int pairs = 0, pipes = 0, descriptors = 0;
  uint64_t bytes = 0;
  bool grown = false;
  // Makes and fills them until the box refuses, or `stop` bytes or 8,192 descriptors.
  void Hold(uint64_t stop) {
    for (int ends[2]; bytes < stop && descriptors < 8192 &&
                      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0;) {
      const int size = 64 << 20;
      grown |= ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
      ++pairs, descriptors += 2;
      bytes += Fill(ends[0]) + Fill(ends[1]);
    }
    for (int ends[2]; bytes < stop && descriptors < 8192 && ::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0;) {
      grown |= ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20) > 0;
      ++pipes, descriptors += 2;
      bytes += Fill(ends[1]);
    }
  }
  std::string Text() const {
    return std::string("buffers ") + (grown ? "grown" : "kept") + "; " + std::to_string(pairs) + " socket pairs, " +
           std::to_string(pipes) + " pipes, " + std::to_string(descriptors) + " descriptors: " + std::to_string(bytes) +
           " bytes";
  }
};

// The most that 128 pairs of local sockets hold in the box's 256 descriptors: each end's
// queue within its send buffer (the kernel's default, which the box cannot grow) and one
// write more; 0 when the send buffer's size cannot be read.
uint64_t MostHeldInBuffers() {
  uint64_t sendBuffer = 0;
  std::ifstream("/proc/sys/net/core/wmem_default") >> sendBuffer;
  return sendBuffer > 0 ? 128 * 2 * (sendBuffer + 64 * 1024) : 0;
}

// A decoder taken over in the box, with the player's identity, limits and filter, holds
// what it can outside its address space, where the kernel's out-of-memory killer would not
// see it: a memory file (refused), files in its /tmp and home (refused: its root is
// read-only), larger pipe and socket buffers (refused), and as many pipes and pairs of
// sockets as its descriptors allow, each filled. What they hold stays within the bound
// that its descriptors set; the machine's shared and available memory are read while it
// is held. (A making stops at 8,192 descriptors or 512 MiB: a box without bounds would
// hold far more.)
TEST_F(PlayerBox, HoldsLittleOutsideItsAddressSpace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds let every call through the filter";
#endif
  const int64_t sharedBefore = MemoryFigure("Shmem"), availableBefore = MemoryFigure("MemAvailable");
  constexpr uint64_t kStop = uint64_t(512) << 20;
  int64_t shared = 0, available = 0;
  InBoxWay way;
  way.bare = true;
  way.whileHeld = [&](const std::string&) {
    shared = MemoryFigure("Shmem") - sharedBefore;
    available = availableBefore - MemoryFigure("MemAvailable");
  };
  const std::string held = InBox(m_box, m_person.uid(), m_person.gid(), [&] {
    std::ostringstream out;
    uint64_t bytes = 0;
    int descriptors = 0;
    errno = 0;
    const int memory = int(::syscall(SYS_memfd_create, "held", 0));
    out << "memfd_create " << (memory >= 0 ? "made" : std::strerror(errno)) << "; ";
    if (memory >= 0) ++descriptors, bytes += Fill(memory);
    for (const std::string& file : {std::string("/tmp/held"), m_person.home() + "/held"}) {
      errno = 0;
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      out << file << " " << (fd >= 0 ? "made" : std::strerror(errno)) << "; ";
      if (fd >= 0) ++descriptors, bytes += Fill(fd);
    }
    Buffers buffers{0, 0, descriptors, bytes};
    buffers.Hold(kStop);
    out << buffers.Text();
    return out.str() + "|" + std::to_string(buffers.bytes);
  }, way);
  const size_t bar = held.rfind('|');
  ASSERT_NE(bar, std::string::npos) << held;
  const uint64_t bytes = std::stoull(held.substr(bar + 1));
  std::printf("held in the box: %s; host Shmem %+lld bytes, MemAvailable %+lld bytes while held; the box: %s\n",
              held.substr(0, bar).c_str(), (long long)shared, (long long)-available,
              LimitLine(m_box, "Max open files").c_str());
  EXPECT_NE(held.find("memfd_create Operation not permitted"), std::string::npos) << held;
  EXPECT_NE(held.find("/tmp/held Operation not permitted"), std::string::npos) << held;
  EXPECT_NE(held.find("buffers kept"), std::string::npos) << held;
  ASSERT_GT(MostHeldInBuffers(), 0u) << "/proc/sys/net/core/wmem_default was not read";
  EXPECT_LE(bytes, MostHeldInBuffers()) << held;
}

// A figure of the box's control groups of its own (pids.current, memory.usage_in_bytes,
// ...): the first of `names` that one of its folders has; -1 where none has, or where the
// box is in no group of its own (one the service made for it, "tovrel-box-").
int64_t GroupFigure(pid_t box, std::initializer_list<const char*> names) {
  const sys::ControlGroup group = sys::ControlGroup::Of(box);
  for (const std::string& folder : group.folders())
    for (const char* name : names) {
      if (folder.find("/tovrel-box-") == std::string::npos) continue;
      int64_t value = 0;
      if (std::ifstream(folder + "/" + name) >> value) return value;
    }
  return -1;
}

// The threads of every process whose real user is `uid`, as the kernel counts them
// against that user's process limit.
int UserTasks(uid_t uid) {
  int tasks = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    uid_t real = uid_t(-1);
    int threads = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) == 0) real = uid_t(std::stoul(line.substr(4)));
      if (line.rfind("Threads:", 0) == 0) threads = std::stoi(line.substr(8));
    }
    if (real == uid) tasks += threads;
  }
  return tasks;
}

// Whether a program of user `uid`/`gid` under a process limit of `limit` starts another.
bool StartsAProcess(uid_t uid, gid_t gid, rlim_t limit) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit processes{limit, limit};
    if (::setrlimit(RLIMIT_NPROC, &processes) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
      ::_exit(2);
    const pid_t started = ::fork();
    if (started == 0) ::_exit(0);
    ::_exit(started > 0 && ::waitpid(started, nullptr, 0) == started ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The threads a decoder taken over in the box may make: a thread as the C library makes
// it, nothing else. Short of any one thing such a thread shares, a clone is refused (a
// thread of a descriptor table of its own would hold the box's 256 descriptors again),
// and clone3, whose flags the filter cannot see, answers ENOSYS.
constexpr unsigned long kThreadClone = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
const struct {
  const char* name;
  unsigned long flags;
} kOtherClones[] = {
    {"without CLONE_FILES", kThreadClone & ~CLONE_FILES},
    {"without CLONE_FS", kThreadClone & ~CLONE_FS},
    {"without CLONE_SYSVSEM", kThreadClone & ~CLONE_SYSVSEM},
    {"with CLONE_PIDFD", kThreadClone | CLONE_PIDFD},
};

// The box's threads are bounded apart from the user's: from inside the box (its groups,
// namespaces, identity, limits and filter), a decoder taken over there makes threads until
// refused, then fills local buffers with every descriptor left. It makes no more than its
// group's 256 tasks, holds no more than its descriptors bound, and meanwhile a program of
// the user's under a process limit of 1,000 starts another. (A making stops at 4,096
// threads: a box without bounds would make far more.)
TEST_F(PlayerBox, ItsThreadsShareOneDescriptorTableWithinABoundOfTheirOwn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds let every call through the filter";
#endif
  constexpr int64_t kBoxTasks = 256;
  constexpr rlim_t kUsersLimit = 1000;
  const int64_t memoryBefore = GroupFigure(m_box, {"memory.usage_in_bytes", "memory.current"});
  const int64_t availableBefore = MemoryFigure("MemAvailable");
  const int tasksBefore = UserTasks(m_person.uid());
  int64_t tasks = -1, memory = -1, available = 0;
  int userTasks = 0;
  bool started = false;
  InBoxWay way;
  way.bare = true;
  way.whileHeld = [&](const std::string&) {
    tasks = GroupFigure(m_box, {"pids.current"});
    memory = GroupFigure(m_box, {"memory.usage_in_bytes", "memory.current"});
    available = availableBefore - MemoryFigure("MemAvailable");
    userTasks = UserTasks(m_person.uid());
    started = StartsAProcess(m_person.uid(), m_person.gid(), kUsersLimit);
  };
  const std::string held = InBox(m_box, m_person.uid(), m_person.gid(), [] {
    std::ostringstream out;
    static char stacks[std::size(kOtherClones)][64 * 1024] __attribute__((aligned(16)));
    for (size_t i = 0; i < std::size(kOtherClones); ++i) {
      int pidfd = -1;
      errno = 0;
      const int made = ::clone([](void*) { return 0; }, stacks[i] + sizeof stacks[i], int(kOtherClones[i].flags),
                               nullptr, &pidfd, nullptr, nullptr);
      out << kOtherClones[i].name << ": " << (made >= 0 ? "made" : std::strerror(errno)) << "; ";
    }
    errno = 0;
    out << "clone3: " << (::syscall(SYS_clone3, nullptr, 0) == 0 ? "made" : std::strerror(errno)) << "; ";
    // Threads of the C library, on small stacks, each waiting until the process ends.
    static int never[2];
    if (::pipe2(never, O_CLOEXEC) != 0) return std::string("pipe");
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 64 * 1024);
    int threads = 0, refused = 0;
    for (pthread_t thread; threads < 4096; ++threads)
      if ((refused = ::pthread_create(&thread, &small, [](void*) -> void* {
             char byte;
             (void)!::read(never[0], &byte, 1);
             return nullptr;
           }, nullptr)) != 0)
        break;
    out << "threads " << threads << " (" << (refused ? std::strerror(refused) : "not refused") << "); ";
    Buffers buffers{0, 0, 7, 0};  // standard ones, InBox's pipes and `never`
    buffers.Hold(uint64_t(512) << 20);
    out << buffers.Text();
    return out.str() + "|" + std::to_string(threads) + "|" + std::to_string(buffers.bytes);
  }, way);
  const size_t bar = held.find('|');
  ASSERT_NE(bar, std::string::npos) << held;
  const int threads = std::stoi(held.substr(bar + 1));
  const uint64_t bytes = std::stoull(held.substr(held.rfind('|') + 1));
  std::printf("in the box: %s\nwhile held: the box's group %lld tasks, %+lld bytes of memory; host MemAvailable "
              "%+lld bytes; the user's tasks %d before, %d while held; a process of the user's under a limit of "
              "%d %s\n",
              held.substr(0, bar).c_str(), (long long)tasks, (long long)(memory - memoryBefore),
              (long long)-available, tasksBefore, userTasks, int(kUsersLimit), started ? "starts" : "does not start");
  for (const auto& clone : kOtherClones)
    EXPECT_NE(held.find(std::string(clone.name) + ": Operation not permitted"), std::string::npos) << held;
  EXPECT_NE(held.find("clone3: Function not implemented"), std::string::npos) << held;
  EXPECT_GT(threads, 0) << held;
  EXPECT_LE(threads, kBoxTasks) << held;
  EXPECT_GT(tasks, 0) << "the box has no group of its own that counts its tasks: "
                       << ::testing::PrintToString(sys::ControlGroup::Of(m_box).folders());
  EXPECT_LE(tasks, kBoxTasks);
  ASSERT_GT(MostHeldInBuffers(), 0u) << "/proc/sys/net/core/wmem_default was not read";
  EXPECT_LE(bytes, MostHeldInBuffers()) << held;
  EXPECT_TRUE(started) << "the user's tasks: " << userTasks;
}

// The warden, outside the box, runs under a filter and within an address space of its
// own: no new privileges, a filter (Seccomp 2), at most 1 GiB. The player holds at most
// 256 descriptors and locks no memory.
TEST_F(PlayerBox, TheWardenHasAFilterAndAnAddressSpaceOfItsOwn) {
  const pid_t warden = m_service->pid;
  const std::string space = LimitLine(warden, "Max address space");
  std::printf("warden %d: Seccomp %s | NoNewPrivs %s | %s\nplayer %d: %s | %s | %s\n", int(warden),
              fixtures::StatusField(warden, "Seccomp").c_str(), fixtures::StatusField(warden, "NoNewPrivs").c_str(),
              space.c_str(), int(m_box), LimitLine(m_box, "Max address space").c_str(),
              LimitLine(m_box, "Max open files").c_str(), LimitLine(m_box, "Max locked memory").c_str());
  EXPECT_EQ(fixtures::StatusField(warden, "Seccomp"), "2");
  EXPECT_EQ(fixtures::StatusField(warden, "NoNewPrivs"), "1");
  EXPECT_EQ(fixtures::RightsKept(warden), "");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_EQ(Limits(warden, "Max address space"), "1073741824 1073741824");
#endif
  EXPECT_EQ(Limits(m_box, "Max open files"), "256 256");
  EXPECT_EQ(Limits(m_box, "Max locked memory"), "0 0");
}

// The warden relays the sound at its raised nice value; the box runs at the service's
// own (the test's here), and its nice limit keeps it from raising any of its threads. Its
// group of its own bounds its tasks (256) and all its memory (2 GiB).
TEST_F(PlayerBox, ItsPrioritiesAndItsGroupsBounds) {
  const pid_t warden = m_service->pid;
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  errno = 0;
  const int wardenNice = ::getpriority(PRIO_PROCESS, warden);
  ASSERT_EQ(errno, 0) << std::strerror(errno);
  errno = 0;
  const int boxNice = ::getpriority(PRIO_PROCESS, m_box);
  ASSERT_EQ(errno, 0) << std::strerror(errno);
  const int64_t tasks = GroupFigure(m_box, {"pids.max"}),
                memory = GroupFigure(m_box, {"memory.limit_in_bytes", "memory.max"});
  std::printf("warden %d: nice %d | player %d: nice %d, %s | its group: %lld tasks, %lld bytes\n", int(warden),
              wardenNice, int(m_box), boxNice, LimitLine(m_box, "Max nice priority").c_str(), (long long)tasks,
              (long long)memory);
  EXPECT_EQ(wardenNice, PlayerService::kSoundNice);
  EXPECT_EQ(boxNice, own);
  EXPECT_EQ(Limits(m_box, "Max nice priority"), "0 0");
  EXPECT_EQ(tasks, 256);
  EXPECT_EQ(memory, int64_t(2) << 30);
}

// The box is a session of its own, apart from the warden's, whose relay runs at a raised
// priority: where the kernel schedules each session as one group (/proc/PID/autogroup),
// the two are two groups, and the relay cannot take the box's share of a processor.
// The box leads its session; the warden's may be led from outside this PID namespace,
// where getsid gives 0.
TEST_F(PlayerBox, IsASessionApartFromTheWarden) {
  const pid_t warden = m_service->pid;
  const pid_t wardenSession = ::getsid(warden), boxSession = ::getsid(m_box);
  ASSERT_GE(wardenSession, 0) << std::strerror(errno);
  EXPECT_EQ(boxSession, m_box) << "the box leads no session of its own";
  EXPECT_NE(boxSession, wardenSession);
  const auto group = [](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/autogroup");
    std::string name;
    in >> name;
    return name;
  };
  const std::string wardenGroup = group(warden), boxGroup = group(m_box);
  std::printf("warden %d: session %d %s | player %d: session %d %s\n", int(warden), int(wardenSession),
              wardenGroup.c_str(), int(m_box), int(boxSession), boxGroup.c_str());
  if (!wardenGroup.empty() && !boxGroup.empty()) {
    EXPECT_NE(boxGroup, wardenGroup);
  }
}

// The program (here a process of the test's) is killed while the player is stopped: the
// warden and the player end all the same, and the box's control groups are removed.
TEST(PlayerBoxLife, EveryProcessEndsWithTheProgramAStoppedPlayerToo) {
  TOVREL_NEEDS_THE_BOX();
  fixtures::TempDir dir;
  const std::string clip = MakeClip(dir);
  ASSERT_FALSE(clip.empty());
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t program = ::fork();
  if (program == 0) {
    ::close(report[0]);
    auto* service = new Service();
    pid_t pids[2] = {service->pid, service->PlaysFor(clip, 200) ? BoxOf(service->pid) : -1};
    (void)!::write(report[1], pids, sizeof pids);
    for (;;) ::pause();
  }
  ::close(report[1]);
  pid_t pids[2] = {-1, -1};
  const bool reported = ::read(report[0], pids, sizeof pids) == ssize_t(sizeof pids);
  ::close(report[0]);
  const auto end = [program, &pids] {
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    for (pid_t pid : pids)
      if (pid > 0) ::kill(pid, SIGKILL);
  };
  if (!reported || pids[0] <= 0 || pids[1] <= 0) {
    end();
    FAIL() << "the service did not play";
  }
  int ends[2];
  for (int i = 0; i < 2; ++i) ends[i] = int(::syscall(SYS_pidfd_open, pids[i], 0));
  // The box's control groups of its own, which go as it ends.
  const sys::ControlGroup group = sys::ControlGroup::Of(pids[1]);
  EXPECT_FALSE(group.empty());
  for (const std::string& folder : group.folders())
    EXPECT_NE(folder.find("/tovrel-box-"), std::string::npos) << folder << " is not the box's own";
  ASSERT_EQ(::kill(pids[1], SIGSTOP), 0);
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       StateOf(pids[1]) != 'T' && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(StateOf(pids[1]), 'T');
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  // Each ends; a limit only ends a test where one never does.
  const char* names[] = {"the warden", "the player"};
  for (int i = 0; i < 2; ++i) {
    pollfd ended{ends[i], POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 60000), 1) << names[i] << " lives on";
    ::close(ends[i]);
  }
  for (const std::string& folder : group.folders()) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (fs::exists(folder) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists(folder)) << folder << " is left";
  }
  end();
}

// A file system mounted below /usr (here: a tmpfs with another inside it, mounted in a
// mount namespace of the service's own, which ends with it) is in the box as /usr is:
// read-only, without set-id programs or devices.
TEST(PlayerBoxMounts, EveryMountBelowUsrIsReadOnlyWithoutSetIdOrDevices) {
  TOVREL_NEEDS_THE_BOX();
  const std::string below = "/usr/local/src";
  ASSERT_TRUE(fs::is_directory(below));
  fixtures::TempDir dir;
  const std::string clip = MakeClip(dir);
  ASSERT_FALSE(clip.empty());
  const std::string mount = "mount -t tmpfs -o size=64k,mode=0755 tovrel-below-usr " + below + " && mkdir " + below +
                            "/inner && mount -t tmpfs -o size=64k,mode=0755 tovrel-inner " + below + "/inner";
  Service service(std::nullopt, {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                 mount + " && exec \"$0\""});
  ASSERT_TRUE(service.PlaysFor(clip, 200));
  const pid_t box = BoxOf(service.pid);
  ASSERT_GT(box, 0);
  // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS ...
  std::map<std::string, std::string> options;
  std::ifstream info("/proc/" + std::to_string(box) + "/mountinfo");
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, flags;
    if (!(fields >> id >> parent >> device >> root >> point >> flags)) continue;
    if (point.rfind("/usr", 0) == 0) std::printf("box: %s\n", line.c_str());
    options[point] = "," + flags + ",";
  }
  for (const std::string& point : {std::string("/usr"), below, below + "/inner"}) {
    ASSERT_EQ(options.count(point), 1u) << point << " is not mounted in the box";
    for (const char* flag : {",ro,", ",nosuid,", ",nodev,"})
      EXPECT_NE(options[point].find(flag), std::string::npos) << point << ": " << options[point];
  }
}

// Where no control group can be made (here: a service that sees no control group file
// system, as in a container without one), the box plays all the same, in the groups its
// warden is in, and says so on its standard error.
TEST(PlayerBoxLife, WithoutAControlGroupItPlaysAndSaysSo) {
  TOVREL_NEEDS_THE_BOX();
  fixtures::TempDir dir;
  const std::string clip = MakeClip(dir);
  ASSERT_FALSE(clip.empty());
  const std::string log = dir.file("service.log");
  {
    Service service(std::nullopt,
                    {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                     "umount --recursive --lazy /sys/fs/cgroup && exec \"$0\""},
                    log);
    ASSERT_TRUE(service.PlaysFor(clip, 200));
    const pid_t box = BoxOf(service.pid);
    ASSERT_GT(box, 0);
    std::ifstream own("/proc/" + std::to_string(box) + "/cgroup");
    const std::string groups((std::istreambuf_iterator<char>(own)), std::istreambuf_iterator<char>());
    EXPECT_EQ(groups.find("tovrel-box-"), std::string::npos) << groups;
  }
  std::ifstream said(log);
  const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("media box: no control group bounds its threads or memory"), std::string::npos) << text;
}

// Where the kernel refuses the box (here: a service started without the right to make
// namespaces, or a run where the kernel refuses them anyway), the service ends before it
// reads a message, and nothing plays.
TEST(PlayerBoxLife, RefusedBoxEndsTheService) {
  fixtures::TempDir dir;
  const std::string clip = MakeClip(dir);
  ASSERT_FALSE(clip.empty());
  std::vector<std::string> wrapper;
  if (test::BoxRefused().empty()) wrapper = {"/usr/bin/setpriv", "--bounding-set", "-sys_admin"};
  Service service(std::nullopt, wrapper);
  ASSERT_FALSE(service.PlaysFor(clip, 1));
  EXPECT_EQ(service.Status(), 3);
}

}  // namespace
}  // namespace tovrel
