#include "services/player/server/PlayerService.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAudioDevice>
#include <QAudioOutput>
#include <QGuiApplication>
#include <QImage>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QVideoSink>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/deepscan/VoiceConverter.h"
#include "platform/tasks/LoopTask.h"
#include "platform/system/ConsoleUser.h"
#include "platform/system/HeapPages.h"
#include "platform/system/MediaBox.h"
#include "platform/system/Privileges.h"
#include "services/player/server/BoxAudioSink.h"
#include "services/player/server/MediaErrors.h"
#include "services/player/server/MediaLoad.h"
#include "services/player/server/SoundChannel.h"
#include "services/player/server/SoundRelay.h"
#include "services/player/server/VideoPixels.h"
#include "services/thumbnail/PixelFrame.h"

namespace tovrel {
namespace {

namespace k = player_key;

const QByteArray kAmrMagic = QByteArrayLiteral("#!AMR\n");
// AMR speech of an hour at its highest rate is 5.5 MB: anything longer is no recording.
constexpr off_t kMaxAmrBytes = 64 << 20;
// Of longer speech the first hour plays (8,000 samples of 2 bytes a second: 57.6 MB).
constexpr uint64_t kMaxAmrPlayFrames = 3600 * 50;
// The service's address space: its threads and allocator arenas reserve far more than they
// use (1.7 GB reserved, 80 MB resident while a 640 × 480 video plays with sound). A
// sanitizer's shadow memory alone is larger than any such bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr rlim_t kMaxAddressSpace = RLIM_INFINITY;
#else
constexpr rlim_t kMaxAddressSpace = rlim_t(4) << 30;
#endif
// The allocator's arenas, whose count is fixed as the second thread first allocates.
constexpr int kMaxArenas = 8;
// A picture held after a seek is sent after this long whatever the sound does.
constexpr qint64 kMaxHoldMs = 600;
// The processors the service runs on, and its decoders start their threads by.
constexpr int kMaxProcessors = 8;

// The AMR speech read from `file`, decoded to WAVE in a buffer of no more than it can
// hold (each frame takes at least AmrFrameLength(0) bytes of the file) and no more than
// an hour; empty when it is no recording.
QByteArray DecodedSpeech(QIODevice* file, off_t size) {
  const uint64_t most = std::min<uint64_t>(kMaxAmrPlayFrames, uint64_t(size) / uint64_t(AmrFrameLength(0)));
  if (most == 0) return {};
  QByteArray wave(qsizetype(kWaveHeaderBytes + most * kWaveFrameBytes), Qt::Uninitialized);
  cookie_io_functions_t io{};
  io.read = [](void* device, char* data, size_t length) -> ssize_t {
    return ssize_t(static_cast<QIODevice*>(device)->read(data, qint64(length)));
  };
  FILE* amr = ::fopencookie(file, "r", io);
  if (!amr) return {};
  bool whole = false;
  const size_t used = DecodeAMRStreamToWAVEBuffer(amr, {reinterpret_cast<uint8_t*>(wave.data()), size_t(wave.size())}, &whole);
  std::fclose(amr);
  if (used == 0) return {};
  if (!whole)
    std::fprintf(stderr, "%s: plays the first %llu s of longer speech\n", kPlayerServiceName,
                 static_cast<unsigned long long>((used - kWaveHeaderBytes) / kWaveFrameBytes / 50));
  wave.truncate(qsizetype(used));
  wave.squeeze();
  return wave;
}

// The kind of a failure the back-end reports as `error`: that of the first error its
// elements posted, else what QMediaPlayer's own code says.
PlayerReason ReasonOf(QMediaPlayer::Error error) {
  if (const PlayerReason posted = media::FirstBackEndError(); posted != PlayerReason::None) return posted;
  switch (error) {
    case QMediaPlayer::FormatError:
      return PlayerReason::UnknownFormat;
    case QMediaPlayer::AccessDeniedError:
    case QMediaPlayer::NetworkError:
      return PlayerReason::Unreadable;
    default:
      return PlayerReason::Damaged;
  }
}

[[noreturn]] void Refuse(const std::string& why) {
  std::fprintf(stderr, "%s: refuses to play: %s\n", kPlayerServiceName, why.c_str());
  std::_Exit(3);
}

// The environment of the user the service now is, without what leads to a session's
// services (its runtime folder, its sound server): nothing looks for root's files, and
// the sound leaves the box through its own channel alone.
void TakeUserEnvironment(const sys::UserAccount& account) {
  ::setenv("HOME", account.home.empty() ? "/nonexistent" : account.home.c_str(), 1);
  ::setenv("USER", account.name.c_str(), 1);
  ::setenv("LOGNAME", account.name.c_str(), 1);
  for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "PULSE_SERVER",
                           "PULSE_COOKIE", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_CLIENTCONFIG"})
    ::unsetenv(name);
}

}  // namespace

// Writes the answers on a thread of its own. The program asks again only once it has
// read an answer, so at most one waits here.
class AnswerSender {
 public:
  AnswerSender() : m_thread([this] { Run(); }) {}
  ~AnswerSender() {
    {
      std::lock_guard lock(m_mutex);
      m_end = true;
    }
    m_wake.notify_one();
    m_thread.join();
  }
  AnswerSender(const AnswerSender&) = delete;
  AnswerSender& operator=(const AnswerSender&) = delete;

  void Send(ipc::Listener::Reply reply, KeyedArchive answer) {
    {
      std::lock_guard lock(m_mutex);
      m_queue.emplace_back(std::move(reply), std::move(answer));
    }
    m_wake.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_end || !m_queue.empty(); });
      if (m_queue.empty()) return;
      auto [reply, answer] = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      reply(answer);
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::pair<ipc::Listener::Reply, KeyedArchive>> m_queue;
  bool m_end = false;
  std::thread m_thread;  // last: it starts once the rest is made
};

PlayerService::PlayerService()
    : m_player(std::make_unique<QMediaPlayer>()),
      m_pixels(std::make_unique<VideoPixels>()),
      m_sender(std::make_unique<AnswerSender>()),
      m_load(std::make_unique<MediaLoad>(m_player.get())) {
  // No device named: the back-end picks its sink itself, and in the box that is the
  // box's own sink, whatever sound devices a sound library lists.
  m_output = new QAudioOutput(QAudioDevice(), m_player.get());
  m_player->setAudioOutput(m_output);
  m_sink = new QVideoSink(this);
  m_player->setVideoOutput(m_sink);
  connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, this, &PlayerService::Changed);
  connect(m_player.get(), &QMediaPlayer::playbackStateChanged, this, &PlayerService::Changed);
  connect(m_player.get(), &QMediaPlayer::positionChanged, this, &PlayerService::Changed);
  connect(m_player.get(), &QMediaPlayer::durationChanged, this, &PlayerService::Changed);
  connect(m_player.get(), &QMediaPlayer::tracksChanged, this, &PlayerService::Changed);
  // The back-end's words go to the service's log; the program is told the kind of the
  // file's first error, which the back-end's later ones follow from ("Internal data
  // stream error." after a missing decoder).
  connect(m_player.get(), &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString& text) {
    std::fprintf(stderr, "%s: media error %d: %s\n", kPlayerServiceName, int(error), qPrintable(text.left(200)));
    if (error != QMediaPlayer::NoError && m_reason == PlayerReason::None) m_reason = ReasonOf(error);
    Changed();
  });
  // Called while the back-end's thread waits for the picture to be taken: it is only
  // kept (a reference to its buffer), and answered with on the next turn of the loop.
  connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
    m_frame = frame;
    m_frameShown = std::chrono::steady_clock::now();
    m_frameNew = frame.isValid();
    // Where a seek lands the back-end gives its picture at once, and again when its clock
    // reaches it: a picture that comes once the sound from there is heard is in step.
    if (m_landed && m_frameNew && SoundLanded()) m_landedInStep = true;
    if (!m_frameNew || m_framePosted) return;
    m_framePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          m_framePosted = false;
          Changed();
        },
        Qt::QueuedConnection);
  });
  // The program takes a question unanswered for long as a service that hangs.
  m_quiet = new QTimer(this);
  m_quiet->setSingleShot(true);
  m_quiet->setInterval(1000);
  connect(m_quiet, &QTimer::timeout, this, [this] { Answer(true); });
  m_hold = new QTimer(this);
  m_hold->setSingleShot(true);
  connect(m_hold, &QTimer::timeout, this, &PlayerService::Changed);
}

PlayerService::~PlayerService() {
  m_player->stop();
  m_player->setSource(QUrl());
}

QSize PlayerService::Bounded(uint64_t width, uint64_t height) {
  const auto side = [](uint64_t v) { return int(std::clamp<uint64_t>(v, 1, kMaxPlayerFrameSide)); };
  return QSize(side(width), side(height));
}

void PlayerService::Open(int fd, QSize bounds, uint64_t sequence) {
  struct stat st {};
  if (m_file || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "%s: %s\n", kPlayerServiceName, m_file ? "a second file is refused" : "not a regular file");
    ::close(fd);
    m_refused = PlayerReason::Unreadable;
    return Applied(sequence);
  }
  m_bounds = bounds;
  Warm();
  m_file = std::make_unique<QFile>();
  if (!m_file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    m_refused = PlayerReason::Unreadable;
    return Applied(sequence);
  }
  QIODevice* source = m_file.get();
  if (m_file->peek(kAmrMagic.size()) == kAmrMagic) {
    // AMR speech, which the back-end may have no decoder for: decoded here by the
    // program's own converter, as WAVE, straight into the buffer the back-end reads.
    const QByteArray wave = st.st_size <= kMaxAmrBytes ? DecodedSpeech(m_file.get(), st.st_size) : QByteArray();
    if (wave.isEmpty()) {
      std::fprintf(stderr, "%s: the AMR speech does not decode\n", kPlayerServiceName);
      m_refused = PlayerReason::Damaged;
      return Applied(sequence);
    }
    m_decoded.setData(wave);
    m_decoded.open(QIODevice::ReadOnly);
    source = &m_decoded;
  }
  if (source == m_file.get()) {
    // Through a device the back-end's reads and seeks are answered out of order around a
    // seek, and the media ends there. It reads a file of its own reliably: the one handed
    // over, reopened through its descriptor's entry (its own offset, no path of the
    // user's). Where this identity may not reopen it, the device reads it.
    const QString own = QStringLiteral("/proc/self/fd/%1").arg(m_file->handle());
    const int again = ::open(QFile::encodeName(own).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat same {};
    const bool reopened = again >= 0 && ::fstat(again, &same) == 0 && same.st_dev == st.st_dev && same.st_ino == st.st_ino;
    if (again >= 0) ::close(again);
    if (reopened) {
      m_load->Load(QUrl::fromLocalFile(own));
      return Applied(sequence);
    }
  }
  // The back-end reads the bytes through the device.
  m_load->Load(source);
  Applied(sequence);
}

void PlayerService::Play(uint64_t sequence) {
  m_player->play();
  Applied(sequence);
}

void PlayerService::Pause(uint64_t sequence) {
  m_landed.reset();
  m_player->pause();
  Applied(sequence);
}

void PlayerService::Stop(uint64_t sequence) {
  m_landed.reset();
  m_player->stop();
  Applied(sequence);
}

void PlayerService::Seek(uint64_t ms, uint64_t sequence) {
  // The flushes counted before the seek: the sound from where it lands follows one more.
  // A seek while an earlier one is held (a slider on its way) counts from that one's, as
  // a seek to where the player already is flushes nothing.
  const uint64_t flushes = m_landed.value_or(sound::HeardSinceFlush().flushes);
  m_player->setPosition(qint64(std::min<uint64_t>(ms, uint64_t(INT64_MAX))));
  m_landed.reset();
  if (m_player->playbackState() == QMediaPlayer::PlayingState && m_player->hasAudio()) {
    m_landed = flushes;
    m_landedInStep = false;
    m_sinceSeek.start();
  }
  Applied(sequence);
}

void PlayerService::Volume(uint64_t percent, uint64_t sequence) {
  m_output->setVolume(float(std::min<uint64_t>(percent, 100)) / 100.0f);
  Applied(sequence);
}

void PlayerService::Size(QSize bounds, uint64_t sequence) {
  m_bounds = bounds;
  Warm();
  // The last picture again at the new size.
  m_frameNew = m_frame.isValid();
  Applied(sequence);
}

void PlayerService::Applied(uint64_t sequence) {
  m_sequence = std::max(m_sequence, sequence);
  Changed();
}

KeyedArchive PlayerService::State() const {
  KeyedArchive state;
  state.encodeNumber(k::kSequence, m_sequence);
  state.encodeNumber(k::kStatus, uint64_t(m_player->mediaStatus()));
  state.encodeNumber(k::kState, uint64_t(m_player->playbackState()));
  state.encodeNumber(k::kPosition, uint64_t(std::max<qint64>(m_player->position(), 0)));
  state.encodeNumber(k::kDuration, uint64_t(std::max<qint64>(m_player->duration(), 0)));
  state.encodeBool(k::kVideo, m_player->hasVideo());
  state.encodeBool(k::kAudio, m_player->hasAudio());
  state.encodeNumber(k::kError, std::min<uint64_t>(uint64_t(m_player->error()), uint64_t(PlayerError::AccessDenied)));
  // The user is told why a file does not play.
  PlayerReason reason = PlayerReason::None;
  const auto status = m_player->mediaStatus();
  if (m_player->error() != QMediaPlayer::NoError)
    reason = m_reason != PlayerReason::None ? m_reason : ReasonOf(m_player->error());
  else if ((status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) && !m_player->hasVideo() &&
           !m_player->hasAudio())
    reason = PlayerReason::NoStreams;
  state.encodeNumber(k::kReason, uint64_t(reason));
  if (m_refused != PlayerReason::None) {
    state.encodeNumber(k::kStatus, uint64_t(PlayerStatus::Invalid));
    state.encodeNumber(k::kError, uint64_t(PlayerError::Resource));
    state.encodeNumber(k::kReason, uint64_t(m_refused));
  }
  return state;
}

bool PlayerService::SoundLanded() const {
  // The sound from where the seek landed is heard once sound sent after its flush is.
  const sound::SoundHeard heard = sound::HeardSinceFlush();
  return m_landed && heard.flushes != *m_landed && heard.since;
}

bool PlayerService::Held() {
  if (!m_landed) return false;
  const bool expired = m_sinceSeek.hasExpired(kMaxHoldMs);
  if (m_player->playbackState() != QMediaPlayer::PlayingState || m_landedInStep || expired) {
    // A picture that came once the sound was heard is shown as it came; one held is shown
    // as the hold lets it go.
    const auto now = std::chrono::steady_clock::now();
    const auto heldUntil = now - std::chrono::milliseconds(m_sinceSeek.elapsed() - kMaxHoldMs);
    if (!m_landedInStep) m_frameShown = std::max(m_frameShown, expired ? heldUntil : now);
    m_landed.reset();
    m_hold->stop();
    return false;
  }
  // The picture in step comes as any other; the hold's end is looked at again once.
  if (!m_hold->isActive()) m_hold->start(int(std::max<qint64>(kMaxHoldMs - m_sinceSeek.elapsed(), 0)) + 1);
  return true;
}

void PlayerService::Warm() {
  // Touched while the file loads or the view settles, not as the first picture waits.
  const size_t frame = PlayerAnswerBound(uint64_t(m_bounds.width()), uint64_t(m_bounds.height()));
  if (frame <= m_warmed) return;
  m_warmed = frame;
  sys::WarmHeap(frame);
}

void PlayerService::Events(ipc::Listener::Reply reply) {
  m_waiting = std::move(reply);
  m_quiet->start();
  Changed();
}

void PlayerService::Changed() {
  if (!m_load->Reloading()) Answer(false);
}

void PlayerService::Answer(bool always) {
  if (!m_waiting) return;
  KeyedArchive state = State();
  const bool same = m_lastState && m_lastState->Serialize() == state.Serialize();
  const bool show = m_frameNew && !Held();
  if (same && !show && !always) return;
  m_quiet->stop();
  m_lastState = state;
  if (show) {
    m_frameNew = false;
    auto frame = m_pixels->Frame(m_frame, m_bounds);
    if (!frame.empty()) {
      state.encodeBytes(k::kFrame, std::move(frame));
      const auto shown = std::chrono::duration_cast<std::chrono::microseconds>(m_frameShown.time_since_epoch());
      state.encodeNumber(k::kShown, uint64_t(std::max<int64_t>(shown.count(), 0)));
    }
  }
  ipc::Listener::Reply reply = std::move(*m_waiting);
  m_waiting.reset();
  m_sender->Send(std::move(reply), std::move(state));
}

int PlayerService::Serve(int argc, char** argv, int fd) {
  if (argc > 1) {
    std::fprintf(stderr, "%s: unknown argument %s\n", kPlayerServiceName, argv[1]);
    return 2;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return ipc::Listener(PlayerProtocol()).run(fd);
  if (!ipc::PeerIsParent(fd)) {
    std::fprintf(stderr, "%s: the channel was not made by the program that started this service\n",
                 kPlayerServiceName);
    return 2;
  }
  // Every thread that allocates would reserve an arena of its own (64 MiB, up to eight a
  // processor): a few serve them all, on any machine.
  ::mallopt(M_ARENA_MAX, kMaxArenas);
  // A picture's buffers (its conversion, its frame) are made and freed for every
  // picture: they stay in the heap, to be taken again, rather than be mapped, faulted in
  // page by page and given back each time.
  sys::KeepLargeBlocksInHeap();
  // The decoders start threads by the processors they may run on: a few are enough here.
  cpu_set_t processors;
  if (::sched_getaffinity(0, sizeof processors, &processors) == 0 && CPU_COUNT(&processors) > kMaxProcessors) {
    for (int cpu = CPU_SETSIZE - 1; CPU_COUNT(&processors) > kMaxProcessors; --cpu) CPU_CLR(cpu, &processors);
    (void)::sched_setaffinity(0, sizeof processors, &processors);
  }
  const auto account = sys::UnprivilegedAccount(sys::ConsoleUser());
  if (!account) Refuse("no unprivileged account (not even \"nobody\")");
  std::string error;
  // The box reaches no sound server: its sound leaves through this channel, whose other
  // end the warden relays into the user's own server. The box's end holds little, so
  // that what is on its way is soon played, paused or dropped.
  int channel[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) Refuse("no sound channel");
  const int sendBuffer = sound::kBoxSendBuffer;
  if (::setsockopt(channel[1], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer) != 0)
    Refuse("cannot bound the sound channel");
  // The sound runs ahead of the rest: the warden, whose thread relays it, takes its nice
  // value from this process as the box is made. The box goes back to the service's own
  // value, and its limit keeps it from raising any of its threads (no process of a file's
  // decoders outranks the machine's other work).
  errno = 0;
  const int ownNice = ::getpriority(PRIO_PROCESS, 0);
  const bool niceKnown = errno == 0;
  (void)::setpriority(PRIO_PROCESS, 0, kSoundNice);
  // The box is made while the service is root and has one thread: the back-end starts
  // threads of its own as it loads.
  if (!sys::EnterMediaBox(*account, {channel[0], &sound::RunSoundRelay}, &error)) Refuse(error);
  // In the box: its threads start from the service's own value.
  if (niceKnown) (void)::setpriority(PRIO_PROCESS, 0, ownNice);
  // The media back-end and its plug-in registry load first, from the files they are
  // in, with the box's sink above every other; nothing of a file to play has arrived yet.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!sound::RegisterBoxAudioSink(channel[1], &error)) Refuse(error);
  if (!media::WatchBackEndErrors(&error)) Refuse(error);
  (void)QMediaFormat().supportedFileFormats(QMediaFormat::Decode);
  if (!sys::DropIdentity(account->uid, account->gid, &error)) Refuse(error);
  TakeUserEnvironment(*account);
  int appArgc = 1;
  QGuiApplication app(appArgc, argv);
  PlayerService service;
  // What a file can make the service take is bounded: beyond it an allocation fails here,
  // and the kernel need not end another of the user's programs.
  if (!sys::LowerLimit(RLIMIT_AS, kMaxAddressSpace)) Refuse("cannot bound its address space");
  if (!sys::ConfineMediaStack(&error)) Refuse(error);

  ipc::Listener listener(PlayerProtocol());
  PlayerService* object = &service;
  // Every call, with what it carries (its reply, its descriptor), goes to this thread as
  // a marked task.
  LoopTaskReceiver tasks;
  const auto post = [&tasks](std::function<void()> call) { tasks.Post(std::move(call)); };
  const auto sequence = [](const KeyedArchive& args) { return args.decodeUInt64(k::kSequence).value_or(0); };
  listener.on("Open", [=](const KeyedArchive& args, int descriptor, const ipc::Listener::Reply&) {
    const QSize bounds = Bounded(args.decodeUInt64(k::kWidth).value_or(1), args.decodeUInt64(k::kHeight).value_or(1));
    const uint64_t n = sequence(args);
    post([object, descriptor, bounds, n] { object->Open(descriptor, bounds, n); });
  });
  listener.on("Play", [=](const KeyedArchive& args, const ipc::Listener::Reply&) {
    post([object, n = sequence(args)] { object->Play(n); });
  });
  listener.on("Pause", [=](const KeyedArchive& args, const ipc::Listener::Reply&) {
    post([object, n = sequence(args)] { object->Pause(n); });
  });
  listener.on("Stop", [=](const KeyedArchive& args, const ipc::Listener::Reply&) {
    post([object, n = sequence(args)] { object->Stop(n); });
  });
  listener.on("Seek", [=](const KeyedArchive& args, const ipc::Listener::Reply&) {
    post([object, ms = args.decodeUInt64(k::kPosition).value_or(0), n = sequence(args)] { object->Seek(ms, n); });
  });
  listener.on("Volume", [=](const KeyedArchive& args, const ipc::Listener::Reply&) {
    post([object, v = args.decodeUInt64(k::kVolume).value_or(100), n = sequence(args)] { object->Volume(v, n); });
  });
  listener.on("Size", [=](const KeyedArchive& args, const ipc::Listener::Reply&) {
    const QSize bounds = Bounded(args.decodeUInt64(k::kWidth).value_or(1), args.decodeUInt64(k::kHeight).value_or(1));
    post([object, bounds, n = sequence(args)] { object->Size(bounds, n); });
  });
  listener.on("Events", [=](const KeyedArchive&, const ipc::Listener::Reply& reply) {
    post([object, reply] { object->Events(reply); });
  });
  int status = 0;
  // The channel is read on a thread of its own; its end (or a malformed message) ends
  // the service.
  std::thread reader([&listener, &status, &tasks, fd] {
    status = listener.run(fd);
    tasks.Post([] { QCoreApplication::exit(0); });
  });
  app.exec();
  reader.join();
  // The back-end's threads are not waited for.
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace tovrel
