#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ipc/Channel.h"
#include "platform/ipc/Ipc.h"
#include "platform/ipc/ServiceOutput.h"

extern char** environ;

namespace tovrel::ipc {

struct Connection::State {
  struct Pending {
    std::string name;
    ReplyHandler handler;
    std::function<void()> onLost;
    uint32_t bound = kMaxFrameSize;  // of the reply's frame body
  };
  // A request whose caller gave up waiting: its reply may still come, once.
  struct Abandoned {
    std::string name;
    uint32_t bound;
  };
  // Requests given up on and never answered are forgotten beyond this many.
  static constexpr size_t kMaxAbandoned = 1024;

  // What ExitXPC and the frames before it may take to be written when the connection ends.
  static constexpr std::chrono::milliseconds kExitFlushLimit{250};

  State(Protocol p, int socket, pid_t child, int output, std::function<void()> interruption)
      : protocol(std::move(p)), fd(socket), pid(child), outputFd(output),
        writer(socket, [this](const std::string& why) { writerStopped(why); }),
        interruptionHandler(std::move(interruption)) {}
  // Closes what is left of the channel and the output pump; the child is the ending's.
  ~State();

  void readLoop();
  // The writer ended on its own: the service is ended as one that died.
  void writerStopped(const std::string& why);
  // Whether the frame with this header is read, read past or ends the connection.
  detail::FrameReader::Admission admit(const detail::FrameReader::Header& header);
  // Closes the channel (unless the connection's ending does); fires the interruption
  // handler when the end was unexpected.
  void lose(bool unexpected);
  // No more writes; the child sees EOF.
  void closeChannel();
  bool isInvalidated();
  bool hasStoppedReading();

  const Protocol protocol;
  const int fd;
  const pid_t pid;
  const int outputFd;     // our end of the child's standard output and error
  std::thread outputPump;  // copies what the child prints into our standard error
  detail::QueuedFrameWriter writer;
  const std::function<void()> interruptionHandler;
  std::thread::id readerId;

  std::mutex mutex;
  bool closed = false;          // no more sends; pending requests were dropped
  bool invalidated = false;     // no more handlers
  bool expectingExit = false;   // ExitXPC was sent
  bool stoppedReading = false;  // the writer ended: the child has no time to end by itself
  bool ending = false;          // handed to the ending thread
  Connection::Loss loss = Connection::Loss::None;  // the first cause of an end of its own
  uint64_t nextId = 1;
  std::map<uint64_t, Pending> pending;
  std::map<uint64_t, Abandoned> abandoned;
};

namespace {

bool PlainName(const std::string& name) {
  return !name.empty() && name.size() < 256 && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// What this process starts runs with its rights: the file and its folder must be root's
// (or, in a process without root, its own user's) and writable by no one else.
bool OwnedAlone(const struct stat& st) {
  const uid_t self = ::geteuid();
  return (st.st_uid == 0 || st.st_uid == self) && (self != 0 || st.st_uid == 0) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Copies what a service prints into this process's standard error (the program's log),
// a line at a time under the service's name and pid, control characters shown as '?',
// and at most kMaxServiceOutput bytes per service: a service cannot rewrite, forge
// unmarked lines in or fill the log.
constexpr size_t kMaxServiceLine = 1024;

void PumpServiceOutput(int fd, const std::string& prefix) {
  size_t forwarded = 0;
  bool dropped = false;
  std::string line;
  auto emit = [&] {
    if (line.empty()) return;
    if (forwarded + line.size() <= kMaxServiceOutput) {
      const std::string text = prefix + line + "\n";
      forwarded += line.size();
      for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += size_t(n);
      }
    } else if (!dropped) {
      dropped = true;
      const std::string note = prefix + "(further output dropped)\n";
      (void)!::write(STDERR_FILENO, note.data(), note.size());
    }
    line.clear();
  };
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(buffer[i]);
      if (c == '\n') {
        emit();
        continue;
      }
      line += (c < 0x20 && c != '\t') || c == 0x7f ? '?' : char(c);
      if (line.size() >= kMaxServiceLine) emit();
    }
  }
  emit();
}

}  // namespace

ssize_t SendWithDescriptor(int fd, const void* data, size_t size, int descriptor, int flags) {
  iovec part{const_cast<void*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
  return ::sendmsg(fd, &message, flags);
}

bool PeerIsParent(int fd) {
  struct ucred peer {};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) return false;
  return peer.pid == ::getppid();
}

std::filesystem::path OwnExecutableDir() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

namespace {

using Clock = std::chrono::steady_clock;

// Whether `child` has ended, reaping it if so: what it left of its process group (its own,
// from its session) is killed first, while its id still names the group.
bool Reap(pid_t child) {
  siginfo_t info{};
  int r;
  while ((r = ::waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {
  }
  if (r < 0) return errno == ECHILD;  // reaped already (SIGCHLD ignored)
  if (info.si_pid == 0) return false;
  ::kill(-child, SIGKILL);
  while (::waitpid(child, nullptr, WNOHANG) < 0 && errno == EINTR) {
  }
  return true;
}

void KillGroup(pid_t child) {
  if (::kill(-child, SIGKILL) != 0) ::kill(child, SIGKILL);
}

// Ends the services of connections that went, on a thread of its own, so that no caller
// waits on a service: what still waits to be written (ExitXPC among it) has
// kExitFlushLimit to go out, then the channel closes; a child that has not ended kGrace
// later (at once when it stopped reading) is killed with its process group, and reaped
// whenever it goes (a read of a failing disk can hold a killed child in the kernel; so can
// a child we may not signal, one started through a privileged launcher). The thread runs
// while anything is ending. At the program's exit what is still ending is killed at once
// and the exit waits up to kExitBound for it to be reaped; connections that end later are
// ended so on their caller.
class Ender {
 public:
  static constexpr std::chrono::milliseconds kGrace{500};
  static constexpr std::chrono::milliseconds kTick{10};
  // A killed child still there this long after is looked at less often.
  static constexpr std::chrono::milliseconds kSlowAfter{250};
  static constexpr std::chrono::milliseconds kSlowTick{100};
  static constexpr std::chrono::milliseconds kExitBound{1000};

  // Never destroyed: connections may still end while the program's static objects go.
  static Ender& Instance() {
    static Ender* ender = [] {
      auto* made = new Ender();
      std::atexit([] { Instance().exit(); });
      return made;
    }();
    return *ender;
  }

  void add(std::shared_ptr<Connection::State> state, bool flush) {
    const std::chrono::milliseconds flushing = flush ? Connection::State::kExitFlushLimit : std::chrono::milliseconds(0);
    Ending e{std::move(state), Step::Flush, Clock::now() + flushing, {}};
    // In a child process made by fork, which has no thread of ours (nor takes our lock).
    if (::getpid() != m_owner) return endNow(e);
    std::unique_lock lock(m_mutex);
    // After the exit began.
    if (m_exiting) {
      lock.unlock();
      endNow(e);
      return;
    }
    m_added.push_back(std::move(e));
    m_changed.notify_all();
    if (!m_running) {
      m_running = true;
      // Detached: the thread touches nothing of ours once it has let m_running go, and a
      // program (or a child made by fork) may end while it runs.
      std::thread([this] { run(); }).detach();
    }
  }

 private:
  enum class Step { Flush, Grace, Killed };
  struct Ending {
    std::shared_ptr<Connection::State> state;
    Step step;
    Clock::time_point due;  // when the step's wait ends
    Clock::time_point killed;
  };

  // Takes `e` as far as it goes now; true when its child is reaped.
  static bool advance(Ending& e, Clock::time_point now, bool hurry) {
    Connection::State& state = *e.state;
    switch (e.step) {
      case Step::Flush:
        if (!hurry && now < e.due && !state.writer.drained()) return false;
        state.closeChannel();
        e.step = Step::Grace;
        e.due = state.hasStoppedReading() ? now : now + kGrace;
        [[fallthrough]];
      case Step::Grace:
        if (state.pid <= 0 || Reap(state.pid)) return true;
        if (!hurry && now < e.due) return false;
        KillGroup(state.pid);
        e.step = Step::Killed;
        e.killed = now;
        [[fallthrough]];
      case Step::Killed:
        return Reap(state.pid);
    }
    return true;
  }

  // Ends `e` on the caller: killed at once, reaped if it goes within kSlowAfter.
  static void endNow(Ending& e) {
    const auto end = Clock::now() + kSlowAfter;
    while (!advance(e, Clock::now(), true) && Clock::now() < end) std::this_thread::sleep_for(kTick);
  }

  void run() {
    std::vector<Ending> ending;
    std::unique_lock lock(m_mutex);
    for (;;) {
      for (Ending& e : m_added) ending.push_back(std::move(e));
      m_added.clear();
      if (ending.empty()) {
        m_running = false;
        m_changed.notify_all();
        return;
      }
      const bool hurry = m_exiting;
      lock.unlock();
      const Clock::time_point now = Clock::now();
      // Each State let go here is closed here too (its output pump joined), with no lock held.
      std::erase_if(ending, [&](Ending& e) { return advance(e, now, hurry); });
      auto tick = kSlowTick;
      for (const Ending& e : ending)
        if (e.step != Step::Killed || now - e.killed < kSlowAfter) tick = kTick;
      lock.lock();
      if (!ending.empty())
        m_changed.wait_for(lock, tick, [&] { return !m_added.empty() || m_exiting != hurry; });
    }
  }

  void exit() {
    if (::getpid() != m_owner) return;
    std::unique_lock lock(m_mutex);
    m_exiting = true;
    m_changed.notify_all();
    // A child the kernel still holds past the bound is left to the system.
    m_changed.wait_for(lock, kExitBound, [this] { return !m_running; });
  }

  const pid_t m_owner = ::getpid();
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Ending> m_added;
  bool m_running = false;  // a thread runs run()
  bool m_exiting = false;
};

}  // namespace

Connection::State::~State() {
  writer.close();
  if (outputFd >= 0) {
    // Whatever the child printed is still read; then the pump ends, even if some other
    // process still holds the child's end.
    ::shutdown(outputFd, SHUT_RDWR);
    if (outputPump.joinable()) {
      if (outputPump.get_id() == std::this_thread::get_id())
        outputPump.detach();
      else
        outputPump.join();
    }
    ::close(outputFd);
  }
  if (fd >= 0) ::close(fd);
}

void Connection::State::closeChannel() {
  // Its thread polls the socket: ended before the socket is shut.
  writer.close();
  ::shutdown(fd, SHUT_RDWR);
}

bool Connection::State::isInvalidated() {
  std::lock_guard lock(mutex);
  return invalidated;
}

bool Connection::State::hasStoppedReading() {
  std::lock_guard lock(mutex);
  return stoppedReading;
}

void Connection::State::lose(bool unexpected) {
  std::map<uint64_t, Pending> lost;
  bool fire = false;
  bool owned;
  {
    std::lock_guard lock(mutex);
    fire = unexpected && !closed && !invalidated && !expectingExit;
    owned = ending;
    closed = true;
    lost.swap(pending);
  }
  // An ending connection's channel is closed by its ending, once what waits went out.
  if (!owned) closeChannel();
  for (auto& [id, p] : lost)
    if (p.onLost) p.onLost();
  if (fire && interruptionHandler) interruptionHandler();
}

void Connection::State::writerStopped(const std::string& why) {
  bool unexpected;
  {
    std::lock_guard lock(mutex);
    unexpected = !closed && !invalidated && !expectingExit;
    stoppedReading = true;
    // A write that fails meets a service that has gone; one that waits meets a deaf one.
    if (unexpected && loss == Connection::Loss::None)
      loss = why.rfind("stopped reading", 0) == 0 ? Connection::Loss::StoppedReading : Connection::Loss::Ended;
  }
  if (unexpected) std::fprintf(stderr, "ipc: %s %s\n", protocol.name().c_str(), why.c_str());
  // The reader sees the end and reports the interruption.
  ::shutdown(fd, SHUT_RDWR);
}

detail::FrameReader::Admission Connection::State::admit(const detail::FrameReader::Header& header) {
  using Admission = detail::FrameReader::Admission;
  const char* why = nullptr;
  Admission verdict = Admission::Refuse;
  {
    std::lock_guard lock(mutex);
    // What comes after the end is read past unheard.
    if (invalidated) return Admission::Refuse;
    auto bound = [&](const std::string& name, uint32_t limit) {
      if (header.name != name) {
        why = "a reply that names another message";
        return false;
      }
      if (header.bodySize > limit) {
        why = "a reply larger than its bound";
        return false;
      }
      return true;
    };
    if (header.kind != FrameKind::Reply) {
      why = "not a reply";
    } else if (auto it = pending.find(header.requestId); it != pending.end()) {
      if (bound(it->second.name, it->second.bound)) verdict = Admission::Read;
    } else if (auto late = abandoned.find(header.requestId); late != abandoned.end()) {
      // Its caller gave up waiting: read past, and not taken twice.
      if (bound(late->second.name, late->second.bound)) verdict = Admission::Skip;
      abandoned.erase(late);
    } else {
      why = "a reply to no request";
    }
  }
  if (verdict == Admission::Refuse)
    std::fprintf(stderr, "ipc: rejected frame from %s: %s\n", protocol.name().c_str(), why);
  return verdict;
}

void Connection::State::readLoop() {
  detail::FrameReader reader(fd);
  reader.setAdmission([this](const detail::FrameReader::Header& header) { return admit(header); });
  // A reply holds only the values its message declares, each of its declared type and
  // within its bound; what a declared archive or list holds is bounded by the reader's cost.
  reader.setValueAdmission([this](const detail::FrameReader::Header& header, size_t depth, const std::string& key,
                                  KeyedValue::Type type, uint64_t size) {
    if (depth > 0) return true;
    const MessageSpec* message = protocol.find(header.name);
    if (!message) return true;  // refused on its header already
    const char* why = "an undeclared reply value";
    for (const ArgSpec& value : message->reply) {
      if (value.key != key) continue;
      if (value.type != type)
        why = "a reply value of another type";
      else if (value.maxSize > 0 && size > value.maxSize)
        why = "a reply value beyond its bound";
      else
        return true;
      break;
    }
    std::fprintf(stderr, "ipc: rejected frame from %s: %s\n", protocol.name().c_str(), why);
    return false;
  });
  Connection::Loss cause = Connection::Loss::Ended;
  for (;;) {
    Frame frame;
    const auto result = reader.next(frame);
    if (result != detail::FrameReader::Result::Frame) {
      if (result == detail::FrameReader::Result::Malformed && !isInvalidated()) {
        std::fprintf(stderr, "ipc: malformed frame from %s%s%s\n", protocol.name().c_str(), reader.why() ? ": " : "",
                     reader.why() ? reader.why() : "");
        // A frame cut off by the service's end is its end, not a refusal.
        char next;
        if (::recv(fd, &next, 1, MSG_PEEK | MSG_DONTWAIT) != 0) cause = Connection::Loss::Refused;
      }
      break;
    }
    std::string why;
    if (!protocol.checkReply(frame.name, frame.args, &why)) {
      std::fprintf(stderr, "ipc: rejected frame from %s: %s\n", protocol.name().c_str(), why.c_str());
      cause = Connection::Loss::Refused;
      break;
    }
    Pending p;
    {
      std::lock_guard lock(mutex);
      if (invalidated) return;
      auto it = pending.find(frame.requestId);
      if (it == pending.end()) {
        abandoned.erase(frame.requestId);  // its caller gave up waiting while it was read
        continue;
      }
      p = std::move(it->second);
      pending.erase(it);
    }
    if (p.handler) p.handler(frame.args);
  }
  {
    std::lock_guard lock(mutex);
    if (loss == Connection::Loss::None && !closed && !invalidated && !expectingExit) loss = cause;
  }
  lose(true);
}

std::unique_ptr<Connection> Connection::Connect(const std::string& serviceName, Protocol protocol,
                                                const Options& options, std::string* error) {
  if (!PlainName(serviceName)) {
    SetError(error, "invalid service name");
    return nullptr;
  }
  const std::filesystem::path dir = options.executableDir.empty() ? OwnExecutableDir() : options.executableDir;
  if (dir.empty()) {
    SetError(error, "cannot find the program's own folder");
    return nullptr;
  }
  const std::string path = (dir / serviceName).string();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    SetError(error, "cannot start service " + serviceName + ": " + path + ": " + std::strerror(errno));
    return nullptr;
  }
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    SetError(error, "cannot start service " + serviceName + ": " + path + ": not an executable file");
    return nullptr;
  }
  struct stat folder;
  if (!OwnedAlone(st) || ::stat(dir.c_str(), &folder) != 0 || !OwnedAlone(folder)) {
    SetError(error, "cannot start service " + serviceName + ": " + path +
                        ": it or its folder is not root's or may be changed by others");
    return nullptr;
  }
  for (const std::string& word : options.launcher) {
    if (word.find('\0') != std::string::npos) {
      SetError(error, "invalid launcher");
      return nullptr;
    }
  }
  if (!options.launcher.empty() && options.launcher.front().rfind('/', 0) != 0) {
    SetError(error, "the launcher must be an absolute path");
    return nullptr;
  }

  // The channel, and the child's standard output and error, which we read into our log.
  int fds[2], out[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    SetError(error, std::string("socketpair: ") + std::strerror(errno));
    return nullptr;
  }
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) {
    SetError(error, std::string("socketpair: ") + std::strerror(errno));
    ::close(fds[0]);
    ::close(fds[1]);
    return nullptr;
  }
  ::shutdown(out[0], SHUT_WR);
  ::shutdown(out[1], SHUT_RD);
  // Keep the child's ends away from descriptors 0 to kServiceFd, so that dup2 really
  // copies them and clears close-on-exec on the copies.
  const int childEnd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, kServiceFd + 1);
  const int childOut = ::fcntl(out[1], F_DUPFD_CLOEXEC, kServiceFd + 1);
  ::close(fds[1]);
  ::close(out[1]);
  if (childEnd < 0 || childOut < 0) {
    SetError(error, std::string("fcntl: ") + std::strerror(errno));
    for (int d : {fds[0], out[0], childEnd, childOut})
      if (d >= 0) ::close(d);
    return nullptr;
  }

  std::vector<std::string> words = options.launcher;
  words.push_back(path);
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  // The service gets /dev/null to read, our pipe to print into and its channel: nothing
  // else of ours (never our log).
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, childOut, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, childOut, STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, childEnd, kServiceFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kServiceFd + 1);
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A session of its own, without our controlling terminal: a service (or the launcher
  // in front of it) can neither open /dev/tty nor push input into the terminal of the
  // shell that started the program, nor get its signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // glibc reports a failed exec here, synchronously.
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(childEnd);
  ::close(childOut);
  if (rc != 0) {
    SetError(error, "cannot start service " + serviceName + ": " + argv[0] + ": " + std::strerror(rc));
    ::close(fds[0]);
    ::close(out[0]);
    return nullptr;
  }

  std::unique_ptr<Connection> connection(new Connection());
  connection->m_serviceName = serviceName;
  connection->m_state = std::make_shared<State>(std::move(protocol), fds[0], pid, out[0], options.interruptionHandler);
  std::shared_ptr<State> state = connection->m_state;
  state->outputPump = std::thread(PumpServiceOutput, out[0], "[" + serviceName + " " + std::to_string(pid) + "] ");
  connection->m_reader = std::thread([state] { state->readLoop(); });
  state->readerId = connection->m_reader.get_id();
  return connection;
}

Connection::~Connection() { invalidate(); }

void Connection::invalidate() {
  if (!m_state) return;
  std::map<uint64_t, State::Pending> lost;
  bool exiting, handOver;
  {
    std::lock_guard lock(m_state->mutex);
    exiting = m_state->expectingExit && !m_state->closed;
    handOver = !m_state->ending;
    m_state->ending = true;
    m_state->invalidated = true;
    m_state->closed = true;
    lost.swap(m_state->pending);
  }
  // The reader stops at once. ExitXPC, and what waits before it, still goes out where the
  // service takes it in a short while: the ending closes the channel after that.
  if (exiting)
    ::shutdown(m_state->fd, SHUT_RD);
  else
    m_state->closeChannel();
  for (auto& [id, p] : lost)
    if (p.onLost) p.onLost();
  std::thread reader;
  {
    std::lock_guard lock(m_readerMutex);
    reader = std::move(m_reader);
  }
  if (reader.joinable()) {
    if (reader.get_id() == std::this_thread::get_id())
      reader.detach();  // called from a handler: the loop ends when it returns
    else
      reader.join();
  }
  if (handOver) Ender::Instance().add(m_state, exiting);
}

bool Connection::isValid() const {
  std::lock_guard lock(m_state->mutex);
  return !m_state->closed;
}

int Connection::pid() const { return m_state->pid; }

Connection::Loss Connection::loss() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->loss;
}

uint64_t Connection::sendFrame(const std::string& name, const KeyedArchive& args, ReplyHandler handler,
                               std::function<void()> onLost, int descriptor, uint32_t replyBound) {
  std::string why;
  if (!m_state->protocol.checkMessage(name, args, &why)) {
    std::fprintf(stderr, "ipc: not sent to %s: %s\n", m_serviceName.c_str(), why.c_str());
    return 0;
  }
  if (m_state->protocol.find(name)->descriptor != (descriptor >= 0)) {
    std::fprintf(stderr, "ipc: not sent to %s: %s\n", m_serviceName.c_str(),
                 descriptor >= 0 ? "a descriptor with a message declared without one" : "a descriptor is missing");
    return 0;
  }
  const bool wantsReply = handler != nullptr;
  if (wantsReply && !m_state->protocol.find(name)->hasReply) {
    std::fprintf(stderr, "ipc: %s has no reply\n", name.c_str());
    return 0;
  }
  uint64_t id = 0, requestId = 0;
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->closed) return 0;
    id = m_state->nextId++;
    if (wantsReply) {
      requestId = id;
      m_state->pending[id] = State::Pending{name, std::move(handler), std::move(onLost),
                                            std::min(replyBound, m_state->protocol.find(name)->replyBound)};
    }
    if (name == kExitMessage) m_state->expectingExit = true;
  }
  // Never waits on the service: what its socket cannot take now waits in the writer.
  if (!m_state->writer.write(EncodeFrame(FrameKind::Message, requestId, name, args), descriptor)) {
    {
      std::lock_guard lock(m_state->mutex);
      m_state->pending.erase(id);
    }
    // The reader sees the end and reports the interruption.
    ::shutdown(m_state->fd, SHUT_RDWR);
    return 0;
  }
  return id;
}

bool Connection::send(const std::string& name, const KeyedArchive& args) {
  return sendFrame(name, args, nullptr, nullptr) != 0;
}

bool Connection::send(const std::string& name, const KeyedArchive& args, int descriptor) {
  if (descriptor < 0) return false;
  return sendFrame(name, args, nullptr, nullptr, descriptor) != 0;
}

bool Connection::send(const std::string& name, const KeyedArchive& args, ReplyHandler handler) {
  if (!handler) return false;
  return sendFrame(name, args, std::move(handler), nullptr) != 0;
}

uint64_t Connection::request(const std::string& name, const KeyedArchive& args, ReplyHandler handler,
                             uint32_t replyBound) {
  if (!handler) return 0;
  return sendFrame(name, args, std::move(handler), nullptr, -1, replyBound);
}

void Connection::widenReplyBound(uint64_t id, uint32_t replyBound) {
  std::lock_guard lock(m_state->mutex);
  auto it = m_state->pending.find(id);
  if (it == m_state->pending.end()) return;
  it->second.bound = std::max(it->second.bound, std::min(replyBound, m_state->protocol.find(it->second.name)->replyBound));
}

std::optional<KeyedArchive> Connection::call(const std::string& name, const KeyedArchive& args,
                                             std::chrono::milliseconds timeout) {
  return call(name, args, timeout, kMaxFrameSize);
}

std::optional<KeyedArchive> Connection::call(const std::string& name, const KeyedArchive& args,
                                             std::chrono::milliseconds timeout, uint32_t replyBound) {
  if (m_state->readerId == std::this_thread::get_id()) return std::nullopt;
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<KeyedArchive> reply;
  };
  auto slot = std::make_shared<Slot>();
  const uint64_t id = sendFrame(
      name, args,
      [slot](const KeyedArchive& reply) {
        std::lock_guard lock(slot->mutex);
        slot->reply = reply;
        slot->done = true;
        slot->cv.notify_all();
      },
      [slot] {
        std::lock_guard lock(slot->mutex);
        slot->done = true;
        slot->cv.notify_all();
      },
      -1, replyBound);
  if (id == 0) return std::nullopt;
  {
    std::unique_lock lock(slot->mutex);
    if (slot->cv.wait_for(lock, timeout, [&] { return slot->done; })) return std::move(slot->reply);
  }
  std::lock_guard lock(m_state->mutex);
  // A late reply is read past once.
  if (auto it = m_state->pending.find(id); it != m_state->pending.end()) {
    if (m_state->abandoned.size() >= State::kMaxAbandoned) m_state->abandoned.erase(m_state->abandoned.begin());
    m_state->abandoned[id] = State::Abandoned{it->second.name, it->second.bound};
    m_state->pending.erase(it);
  }
  return std::nullopt;
}

void Connection::exitService() { send(kExitMessage); }

}  // namespace tovrel::ipc
