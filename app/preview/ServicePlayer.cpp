#include "app/preview/ServicePlayer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/tasks/LoopTask.h"
#include "platform/ipc/Ipc.h"
#include "platform/system/HeapPages.h"
#include "services/player/PlayerProtocol.h"
#include "services/thumbnail/PixelFrame.h"

namespace tovrel::players {
namespace {

namespace k = player_key;

// A time beyond any media's: 1,000 days.
constexpr uint64_t kMaxMilliseconds = 1000ull * 24 * 3600 * 1000;

static_assert(kPlayerPixelFrameHeader == kPixelFrameHeader);
static_assert(uint64_t(ServicePlayer::NoReason) == uint64_t(PlayerReason::None) &&
              uint64_t(ServicePlayer::UnknownFormatReason) == uint64_t(PlayerReason::UnknownFormat) &&
              uint64_t(ServicePlayer::DamagedReason) == uint64_t(PlayerReason::Damaged) &&
              uint64_t(ServicePlayer::NoStreamsReason) == uint64_t(PlayerReason::NoStreams) &&
              uint64_t(ServicePlayer::UnreadableReason) == uint64_t(PlayerReason::Unreadable) &&
              kLastPlayerReason == uint64_t(PlayerReason::Unreadable));

std::mutex g_folderMutex;
std::filesystem::path g_folder;
// Generous for a loaded machine and the sanitizer builds: the service answers every second.
std::atomic<int64_t> g_silenceLimitMs{30000};
std::atomic<int64_t> g_stalledLoadWaitMs{ServicePlayer::kFirstStalledLoadWaitMs};

std::filesystem::path ServiceFolder() {
  std::lock_guard lock(g_folderMutex);
  return g_folder;
}

// Bytes in a memfd sealed against any change: the service reads exactly these.
int SealedMemory(const QByteArray& data) {
  const int fd = ::memfd_create("tovrel-media", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  for (qsizetype done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += n;
  }
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The regular file `fd` opened again for reading, with an offset of its own; -1 when it
// cannot be (errno says why).
int ReopenForReading(int fd) {
  struct stat was {};
  if (::fstat(fd, &was) != 0) return -1;
  const std::string own = "/proc/self/fd/" + std::to_string(fd);
  const int again = ::open(own.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (again < 0) return -1;
  struct stat now {};
  if (::fstat(again, &now) != 0 || now.st_dev != was.st_dev || now.st_ino != was.st_ino) {
    ::close(again);
    errno = ESTALE;
    return -1;
  }
  return again;
}

}  // namespace

void ServicePlayer::setServiceFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(g_folderMutex);
  g_folder = folder;
}

void ServicePlayer::setSilenceLimit(std::chrono::milliseconds limit) { g_silenceLimitMs = limit.count(); }

void ServicePlayer::setStalledLoadWait(std::chrono::milliseconds first) { g_stalledLoadWaitMs = first.count(); }

std::optional<ServicePlayer::Snapshot> ServicePlayer::Check(KeyedArchive answer, QSize bounds, std::string* why) {
  auto refuse = [why](const char* reason) -> std::optional<Snapshot> {
    if (why) *why = reason;
    return std::nullopt;
  };
  std::string protocolWhy;
  if (!PlayerProtocol().checkReply("Events", answer, &protocolWhy)) return refuse("not an answer to Events");
  Snapshot s;
  const uint64_t status = *answer.decodeUInt64(k::kStatus), state = *answer.decodeUInt64(k::kState),
                 error = *answer.decodeUInt64(k::kError), reason = *answer.decodeUInt64(k::kReason),
                 position = *answer.decodeUInt64(k::kPosition), duration = *answer.decodeUInt64(k::kDuration);
  if (status > kLastPlayerStatus) return refuse("an unknown media status");
  if (state > kLastPlayerState) return refuse("an unknown playback state");
  if (error > kLastPlayerError || error == uint64_t(PlayerError::Service)) return refuse("an unknown error");
  if (reason > kLastPlayerReason) return refuse("an unknown reason");
  if (position > kMaxMilliseconds || duration > kMaxMilliseconds) return refuse("a time beyond any media's");
  s.sequence = *answer.decodeUInt64(k::kSequence);
  s.status = MediaStatus(status);
  s.state = PlaybackState(state);
  s.error = Error(error);
  s.reason = Reason(reason);
  s.position = qint64(position);
  s.duration = qint64(duration);
  s.video = *answer.decodeBool(k::kVideo);
  s.audio = *answer.decodeBool(k::kAudio);
  if (auto frame = answer.takeBytes(k::kFrame)) {
    std::string frameWhy;
    s.frame = ImageFromPixelFrame(std::move(*frame), &frameWhy);
    if (s.frame.isNull()) return refuse("a frame that is not a pixel frame");
    if (s.frame.width() > bounds.width() || s.frame.height() > bounds.height()) return refuse("a frame beyond the size asked for");
    const uint64_t shown = std::min<uint64_t>(answer.decodeUInt64(k::kShown).value_or(0), INT64_MAX);
    s.shown = std::chrono::steady_clock::time_point(std::chrono::microseconds(int64_t(shown)));
  }
  return s;
}

ServicePlayer::ServicePlayer(QObject* parent)
    : QObject(parent), m_tasks(new LoopTaskReceiver(this)), m_silence(new QTimer(this)) {
  m_silence->setSingleShot(true);
  connect(m_silence, &QTimer::timeout, this, [this] {
    std::fprintf(stderr, "player: the service has not answered for %lld ms\n", static_cast<long long>(g_silenceLimitMs));
    Lost(Silent);
  });
  m_stalled = new QTimer(this);
  m_stalled->setSingleShot(true);
  connect(m_stalled, &QTimer::timeout, this, &ServicePlayer::LoadInFreshService);
}

ServicePlayer::~ServicePlayer() {
  // No handler runs once this returns; the service sees its channel end and stops.
  Drop();
}

void ServicePlayer::Drop() {
  ReleaseKept();
  m_reopening = false;
  if (!m_connection) return;
  // Let go before the connection's reader ends: the blocks it frees then give their
  // heap's top back. The pictures still held by this player and its view go soon after.
  const bool held = m_heapHold != nullptr;
  m_heapHold.reset();
  m_connection->invalidate();
  m_connection.reset();
  if (held)
    if (QCoreApplication* app = QCoreApplication::instance())
      QTimer::singleShot(0, app, [] { sys::GiveBackFreeHeap(); });
}

int ServicePlayer::servicePid() const { return m_connection ? m_connection->pid() : -1; }

bool ServicePlayer::setSourceDescriptor(int fd) { return Start(fd); }

bool ServicePlayer::setSourceData(const QByteArray& data) {
  const int fd = SealedMemory(data);
  const bool started = Start(fd);
  if (fd >= 0) ::close(fd);
  return started;
}

bool ServicePlayer::Start(int fd) {
  Drop();
  // Answers and the end of the earlier connection may still be queued: they are its own.
  const uint64_t generation = ++m_generation;
  m_question = 0;
  m_silence->stop();
  m_now = Snapshot();
  m_frame = QImage();
  m_frameShown = {};
  m_seek.reset();
  m_freshServices = 0;
  m_answered = false;
  m_failure = NoServiceFailure;
  if (fd < 0) {
    m_now.status = InvalidMedia;
    m_now.error = ResourceError;
    m_now.reason = UnreadableReason;
    emit mediaStatusChanged(m_now.status);
    emit errorOccurred(m_now.error);
    return false;
  }
  std::string error;
  m_connection = Connect(generation, &error);
  if (!m_connection) {
    std::fprintf(stderr, "player: %s\n", error.c_str());
    Lost(NotStarted);
    return false;
  }
  m_now.status = LoadingMedia;
  KeyedArchive args;
  args.encodeNumber(k::kWidth, uint64_t(m_bounds.width()));
  args.encodeNumber(k::kHeight, uint64_t(m_bounds.height()));
  args.encodeNumber(k::kSequence, ++m_sent);
  if (!m_connection->send("Open", args, fd)) {
    Lost(ConnectionLoss());
    return false;
  }
  KeepWhileLoading(fd);
  if (m_volume != 1.0f) setVolume(m_volume);
  // While the service is open the pictures' blocks stay in the heap for the next ones;
  // this connection's thread touches those of the first.
  m_heapHold = std::make_unique<sys::LargeBlocksHold>();
  m_room = 0;
  WantRoom();
  AskForEvents();
  emit mediaStatusChanged(m_now.status);
  return true;
}

std::shared_ptr<ipc::Connection> ServicePlayer::Connect(uint64_t generation, std::string* error) {
  ipc::Connection::Options options;
  options.executableDir = ServiceFolder();
  // The reader thread only posts: the connection is dropped on this object's thread.
  options.interruptionHandler = [this, generation] {
    m_tasks->Post([this, generation] {
      if (generation == m_generation) Lost(ConnectionLoss());
    });
  };
  return ipc::Connection::Connect(kPlayerServiceName, PlayerProtocol(), options, error);
}

void ServicePlayer::KeepWhileLoading(int fd) {
  ReleaseKept();
  // A regular file only (the sealed memfd is one): it reopens without waiting on anyone.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  m_kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (m_kept < 0) return;
  m_stalledWaitMs = g_stalledLoadWaitMs;
  m_stalled->start(int(std::min<int64_t>(m_stalledWaitMs, INT32_MAX)));
}

void ServicePlayer::ReleaseKept() {
  if (m_stalled) m_stalled->stop();
  if (m_kept >= 0) ::close(m_kept);
  m_kept = -1;
}

void ServicePlayer::LoadInFreshService() {
  if (!m_connection || m_kept < 0 || m_now.status != LoadingMedia || m_now.error != NoError) return ReleaseKept();
  // A service yet to answer is busy on its one thread (speech it decodes before loading),
  // not stalled: the silence limit judges it.
  if (!m_answered) {
    m_stalled->start(int(std::min<int64_t>(m_stalledWaitMs, INT32_MAX)));
    return;
  }
  if (m_reopening) return;
  const int kept = ::fcntl(m_kept, F_DUPFD_CLOEXEC, 0);
  if (kept < 0) {
    std::fprintf(stderr, "player: the file does not open again for a new service: %s\n", std::strerror(errno));
    return ReleaseKept();
  }
  m_reopening = true;
  // Read from its start: the stalled service may still hold the description it was handed
  // and move its offset.
  QPointer<ServicePlayer> self(this);
  const uint64_t generation = m_generation;
  StartOnThreadPool([self, generation, kept] {
    const int fd = ReopenForReading(kept);
    const int why = errno;
    ::close(kept);
    PostToMainThread(qApp, [self, generation, fd, why] {
      if (!self) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) std::fprintf(stderr, "player: the file does not open again for a new service: %s\n", std::strerror(why));
      self->FreshService(generation, fd);
    });
  });
}

void ServicePlayer::FreshService(uint64_t generation, int fd) {
  // Meanwhile the file may have loaded or failed, or another been given.
  const bool wanted = m_reopening && generation == m_generation && m_connection && m_kept >= 0 &&
                      m_now.status == LoadingMedia && m_now.error == NoError;
  if (generation == m_generation) m_reopening = false;
  if (!wanted || fd < 0) {
    if (fd >= 0) ::close(fd);
    if (generation == m_generation && fd < 0) ReleaseKept();
    return;
  }
  const uint64_t fresh = m_generation + 1;
  std::string error;
  std::shared_ptr<ipc::Connection> started = Connect(fresh, &error);
  if (!started) {
    ::close(fd);
    std::fprintf(stderr, "player: %s\n", error.c_str());
    return ReleaseKept();
  }
  std::fprintf(stderr, "player: the file has neither loaded nor failed in %lld ms: loading it in a new service\n",
               static_cast<long long>(m_stalledWaitMs));
  // What the ended service answered or its end, still queued, are its own; the views keep
  // seeing the file load.
  m_generation = fresh;
  m_connection->invalidate();
  m_connection = std::move(started);
  m_question = 0;
  m_answered = false;
  m_silence->stop();
  KeyedArchive args;
  args.encodeNumber(k::kWidth, uint64_t(m_bounds.width()));
  args.encodeNumber(k::kHeight, uint64_t(m_bounds.height()));
  args.encodeNumber(k::kSequence, ++m_sent);
  const bool sent = m_connection->send("Open", args, fd);
  ::close(fd);
  if (!sent) return Lost(ConnectionLoss());
  // What was asked for meanwhile, as the views show it.
  if (m_volume != 1.0f) setVolume(m_volume);
  if (m_seek) {
    KeyedArchive seek;
    seek.encodeNumber(k::kPosition, uint64_t(*m_seek));
    Command("Seek", std::move(seek));
  }
  if (m_now.state == PlayingState) Command("Play");
  if (m_now.state == PausedState) Command("Pause");
  // This connection's thread touches the first picture's blocks.
  m_room = 0;
  WantRoom();
  AskForEvents();
  if (!m_connection) return;
  if (++m_freshServices >= kMaxFreshServices) return ReleaseKept();
  m_stalledWaitMs *= 2;
  m_stalled->start(int(std::min<int64_t>(m_stalledWaitMs, INT32_MAX)));
}

void ServicePlayer::Command(const char* name, KeyedArchive args) {
  if (!m_connection) return;
  args.encodeNumber(k::kSequence, ++m_sent);
  m_connection->send(name, args);
}

void ServicePlayer::play() {
  if (!m_connection) return;
  Command("Play");
  if (m_now.state != PlayingState) emit playbackStateChanged(m_now.state = PlayingState);
}

void ServicePlayer::pause() {
  if (!m_connection) return;
  Command("Pause");
  if (m_now.state != PausedState) emit playbackStateChanged(m_now.state = PausedState);
}

void ServicePlayer::stop() {
  if (!m_connection) return;
  Command("Stop");
  m_seek.reset();
  // A slot may release this player.
  QPointer<ServicePlayer> alive(this);
  if (m_now.state != StoppedState) emit playbackStateChanged(m_now.state = StoppedState);
  if (alive && m_now.position != 0) emit positionChanged(m_now.position = 0);
}

void ServicePlayer::setPosition(qint64 ms) {
  if (!m_connection) return;
  KeyedArchive args;
  args.encodeNumber(k::kPosition, uint64_t(std::max<qint64>(ms, 0)));
  Command("Seek", std::move(args));
  m_seek = std::max<qint64>(ms, 0);
  if (m_now.position != std::max<qint64>(ms, 0)) emit positionChanged(m_now.position = std::max<qint64>(ms, 0));
}

void ServicePlayer::setVolume(float volume) {
  m_volume = std::clamp(volume, 0.0f, 1.0f);
  KeyedArchive args;
  args.encodeNumber(k::kVolume, uint64_t(std::lround(m_volume * 100)));
  Command("Volume", std::move(args));
}

void ServicePlayer::setFrameBounds(QSize bounds) {
  const auto side = [](int v) { return std::clamp<int>(v, 1, int(kMaxPlayerFrameSide)); };
  bounds = QSize(side(bounds.width()), side(bounds.height()));
  if (bounds == m_bounds) return;
  m_bounds = bounds;
  WantRoom();
  // The unanswered question may now be answered with a picture of these bounds.
  if (m_connection && m_question != 0) {
    m_questionBounds = m_questionBounds.expandedTo(bounds);
    m_connection->widenReplyBound(
        m_question, PlayerAnswerBound(uint64_t(m_questionBounds.width()), uint64_t(m_questionBounds.height())));
  }
  KeyedArchive args;
  args.encodeNumber(k::kWidth, uint64_t(bounds.width()));
  args.encodeNumber(k::kHeight, uint64_t(bounds.height()));
  Command("Size", std::move(args));
}

void ServicePlayer::WantRoom() {
  // The read's room, and the decoded copies of the picture shown and the next, each a read
  // larger than the answer.
  const size_t room =
      3 * (size_t(PlayerAnswerBound(uint64_t(m_bounds.width()), uint64_t(m_bounds.height()))) + 64 * 1024);
  if (room <= m_room) return;
  m_room = room;
  m_warm = room;
}

void ServicePlayer::AskForEvents() {
  if (!m_connection) return;
  const uint64_t generation = m_generation;
  m_questionBounds = m_bounds;
  m_question = m_connection->request(
      "Events", {},
      [this, generation](KeyedArchive& answer) {
        if (const size_t bytes = m_warm.exchange(0)) sys::WarmHeap(bytes);
        // Checked on the connection's thread, where the answer arrives: its picture
        // becomes the image, and this thread is handed the image alone. A frame may have
        // been asked for at an earlier, larger size.
        std::string why;
        auto next = Check(std::move(answer), QSize(int(kMaxPlayerFrameSide), int(kMaxPlayerFrameSide)), &why);
        m_tasks->Post([this, generation, next = std::move(next), why = std::move(why)] {
          if (generation == m_generation) Take(next, why);
        });
      },
      PlayerAnswerBound(uint64_t(m_bounds.width()), uint64_t(m_bounds.height())));
  if (m_question == 0) return Lost(ConnectionLoss());
  m_silence->start(int(std::min<int64_t>(g_silenceLimitMs, INT32_MAX)));
}

void ServicePlayer::Take(const std::optional<Snapshot>& next, const std::string& why) {
  if (!m_connection) return;
  m_question = 0;
  m_silence->stop();
  if (!next) {
    std::fprintf(stderr, "player: the service's answer is refused: %s\n", why.c_str());
    return Lost(RefusedAnswer);
  }
  m_answered = true;
  // A slot of a signal sent below may release this player (a nested event loop of a
  // view, a probe that has seen enough).
  QPointer<ServicePlayer> alive(this);
  Apply(*next, next->sequence < m_sent);
  if (alive) AskForEvents();
}

void ServicePlayer::Apply(const Snapshot& next, bool commandsPending) {
  QPointer<ServicePlayer> alive(this);
  const Snapshot was = m_now;
  m_now.status = next.status;
  m_now.duration = next.duration;
  m_now.video = next.video;
  m_now.audio = next.audio;
  m_now.error = next.error;
  m_now.reason = next.reason;
  // The state and position of a command not yet carried out stay as the command set them.
  if (!commandsPending) {
    m_now.state = next.state;
    m_now.position = next.position;
  }
  // Loaded or failed: no fresh service will be given the file.
  if (m_kept >= 0 && (m_now.error != NoError || (m_now.status != LoadingMedia && m_now.status != NoMedia))) ReleaseKept();
  if (!next.frame.isNull()) {
    m_frame = next.frame;
    m_frameShown = next.shown;
    emit frameChanged();
  }
  const Snapshot now = m_now;
  if (alive && now.duration != was.duration) emit durationChanged(now.duration);
  if (alive && (now.video != was.video || now.audio != was.audio)) emit tracksChanged();
  if (alive && now.position != was.position) emit positionChanged(now.position);
  if (alive && now.state != was.state) emit playbackStateChanged(now.state);
  if (alive && now.status != was.status) emit mediaStatusChanged(now.status);
  if (alive && now.error != was.error && now.error != NoError) emit errorOccurred(now.error);
}

ServicePlayer::ServiceFailure ServicePlayer::ConnectionLoss() const {
  switch (m_connection ? m_connection->loss() : ipc::Connection::Loss::None) {
    case ipc::Connection::Loss::StoppedReading:
      return StoppedReading;
    case ipc::Connection::Loss::Refused:
      return RefusedAnswer;
    case ipc::Connection::Loss::Ended:
    case ipc::Connection::Loss::None:
      break;
  }
  // One that ends before it has answered at all never came to serve (it refused to run).
  return m_answered ? ServiceEnded : NotStarted;
}

void ServicePlayer::Lost(ServiceFailure how) {
  if (m_now.error != ServiceError) m_failure = how;
  Drop();
  m_question = 0;
  m_silence->stop();
  const bool changed = m_now.error != ServiceError;
  m_now.error = ServiceError;
  m_now.reason = NoReason;
  m_now.status = InvalidMedia;
  m_now.state = StoppedState;
  if (!changed) return;
  QPointer<ServicePlayer> alive(this);
  emit mediaStatusChanged(m_now.status);
  if (alive) emit errorOccurred(m_now.error);
}

}  // namespace tovrel::players
