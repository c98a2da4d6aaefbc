#pragma once
// The players' media player: the file plays in the player service (com.tovrel.data.Player),
// a process of its own that gave up root, and this object mirrors its state. It sends
// play, pause, stop, seek, volume and the size of the pictures wanted; it receives the
// media's status, the playback state, position, duration, tracks, errors and, for video,
// the pictures as plain pixel frames. Nothing of the file is demuxed or decoded here.
//
// A service that cannot start, ends, answers anything out of shape or beyond its bound,
// or stays silent past the silence limit is dropped: the player then reports
// ServiceError (serviceFailed()), and nothing plays. A service that has neither loaded
// nor refused the file some while after it was handed over (the media back-end's demuxer
// stalls now and then, and a stall tends to stay with its process) is ended quietly and
// the file handed to a fresh one, with what was asked for meanwhile. GUI thread only.
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/coding/KeyedArchive.h"

namespace tovrel {
class LoopTaskReceiver;
}
class QTimer;
namespace tovrel::ipc {
class Connection;
}
namespace tovrel::sys {
class LargeBlocksHold;
}

namespace tovrel::players {

class ServicePlayer : public QObject {
  Q_OBJECT
 public:
  enum MediaStatus { NoMedia, LoadingMedia, LoadedMedia, StalledMedia, BufferingMedia, BufferedMedia, EndOfMedia, InvalidMedia };
  enum PlaybackState { StoppedState, PlayingState, PausedState };
  enum Error { NoError, ResourceError, FormatError, NetworkError, AccessDeniedError, ServiceError };
  // Why the file does not play, as the service tells it (PlayerReason).
  enum Reason { NoReason, UnknownFormatReason, DamagedReason, NoStreamsReason, UnreadableReason };
  // What became of a service that was dropped (ServiceError): it could not start (or ended
  // before its first answer), ended or closed its channel, stopped reading what was sent
  // to it, sent an answer that could not be used, or left a question unanswered past the
  // silence limit.
  enum ServiceFailure { NoServiceFailure, NotStarted, ServiceEnded, StoppedReading, RefusedAnswer, Silent };

  // What one answer of the service says, once checked.
  struct Snapshot {
    uint64_t sequence = 0;
    MediaStatus status = NoMedia;
    PlaybackState state = StoppedState;
    qint64 position = 0;
    qint64 duration = 0;
    bool video = false;
    bool audio = false;
    Error error = NoError;
    Reason reason = NoReason;
    QImage frame;  // null when the answer brings none
    std::chrono::steady_clock::time_point shown;  // when the service showed the frame
  };
  // The answer taken only when every value is in range and a frame is a well-formed pixel
  // frame within `bounds`; nullopt, with the reason in `why`, otherwise. The snapshot's
  // image keeps the answer's frame bytes, uncopied.
  static std::optional<Snapshot> Check(KeyedArchive answer, QSize bounds, std::string* why = nullptr);

  explicit ServicePlayer(QObject* parent = nullptr);
  ~ServicePlayer() override;

  // Starts a service and hands it the file: a copy of `fd` (a regular file) or bytes held
  // in memory (through a sealed memfd). What an earlier file's service still said is
  // dropped. False when nothing could be handed over (then error() says why).
  bool setSourceDescriptor(int fd);
  bool setSourceData(const QByteArray& data);

  void play();
  void pause();
  void stop();
  void setPosition(qint64 ms);
  void setVolume(float volume);  // 0 .. 1
  float volume() const { return m_volume; }
  // The largest picture wanted (device pixels); larger ones are scaled down in the service.
  void setFrameBounds(QSize bounds);
  QSize frameBounds() const { return m_bounds; }

  MediaStatus mediaStatus() const { return m_now.status; }
  PlaybackState playbackState() const { return m_now.state; }
  qint64 position() const { return m_now.position; }
  qint64 duration() const { return m_now.duration; }
  bool hasVideo() const { return m_now.video; }
  bool hasAudio() const { return m_now.audio; }
  Error error() const { return m_now.error; }
  bool serviceFailed() const { return m_now.error == ServiceError; }
  // With ServiceError, what became of the service; NoServiceFailure otherwise.
  ServiceFailure serviceFailure() const { return serviceFailed() ? m_failure : NoServiceFailure; }
  // Why the file does not play: with an error, its kind (NoReason where the service could
  // not be asked); without, NoStreamsReason for media with neither picture nor sound.
  Reason reason() const { return m_now.reason; }
  const QImage& frame() const { return m_frame; }
  // When the service showed frame(): its back-end handed the picture over on this clock
  // (the system's monotonic one), however late the answer came here.
  std::chrono::steady_clock::time_point frameShownAt() const { return m_frameShown; }
  // The service process, or -1.
  int servicePid() const;

  // The folder the service is started from; empty: the program's own folder.
  static void setServiceFolder(const std::filesystem::path& folder);
  // How long a service may leave a question unanswered before it is dropped (it answers
  // every second); for tests.
  static void setSilenceLimit(std::chrono::milliseconds limit);

  // The first wait for a file to load before a fresh service is given it: the service's
  // own in-process retry (at 5 s) has its chance first. Each next wait is twice the one
  // before; after kMaxFreshServices fresh services the last keeps its own retries.
  static constexpr int kFirstStalledLoadWaitMs = 10000;
  static constexpr int kMaxFreshServices = 3;
  // The first wait; for tests.
  static void setStalledLoadWait(std::chrono::milliseconds first);

 signals:
  void mediaStatusChanged(int status);
  void playbackStateChanged(int state);
  void positionChanged(qint64 ms);
  void durationChanged(qint64 ms);
  void tracksChanged();
  void errorOccurred(int error);
  void frameChanged();

 private:
  bool Start(int fd);
  void Command(const char* name, KeyedArchive args = {});
  void AskForEvents();
  // Takes `m_bounds` as the pictures' size to come (see m_warm).
  void WantRoom();
  // An answer, checked (nullopt: refused, for `why`).
  void Take(const std::optional<Snapshot>& next, const std::string& why);
  // Drops the service, which failed as `how` says.
  void Lost(ServiceFailure how);
  // How the current connection ended on its own (ServiceEnded when it does not say).
  ServiceFailure ConnectionLoss() const;
  // Ends the connection, if any, and the heap's hold on the pictures' blocks.
  void Drop();
  void Apply(const Snapshot& next, bool commandsPending);
  // Starts a service, with answers and its end marked `generation`; null when it cannot
  // start (`error` says why).
  std::shared_ptr<ipc::Connection> Connect(uint64_t generation, std::string* error);
  // Keeps a copy of the file handed over for a fresh service, while it loads.
  void KeepWhileLoading(int fd);
  void ReleaseKept();
  // Reopens the kept file off this thread (the open may wait on a network or FUSE file
  // system), then hands it to a fresh service (FreshService).
  void LoadInFreshService();
  // Ends the service still loading the file of `generation` and hands `fd`, the file
  // reopened, to a fresh one; `fd` is this function's.
  void FreshService(uint64_t generation, int fd);

  // The connection's reader thread hands its answers and its end over through this;
  // each carries the number of the connection it came from.
  LoopTaskReceiver* m_tasks;  // a child
  QTimer* m_silence;          // a child; runs while a question is unanswered
  std::shared_ptr<ipc::Connection> m_connection;
  uint64_t m_generation = 0;  // of the current connection
  uint64_t m_question = 0;    // the id of the unanswered Events, or 0
  QSize m_questionBounds;     // the largest bounds asked for since it was sent
  Snapshot m_now;
  QImage m_frame;
  std::chrono::steady_clock::time_point m_frameShown;
  QSize m_bounds{640, 480};
  // The connection's thread reads and decodes each picture into blocks of its size, which
  // the heap keeps for the next while the connection is open (m_heapHold): the first of a
  // size finds its pages touched, by that thread as it takes the answer before it
  // (`m_warm` bytes, then 0). The process gives them back once no player is open.
  std::unique_ptr<sys::LargeBlocksHold> m_heapHold;
  size_t m_room = 0;
  std::atomic<size_t> m_warm{0};
  float m_volume = 1.0f;
  uint64_t m_sent = 0;  // the running number of the last command sent
  QTimer* m_stalled = nullptr;  // a child; runs while the kept file loads
  int m_kept = -1;              // the file handed over, while it loads
  int m_freshServices = 0;      // started for the kept file
  int64_t m_stalledWaitMs = 0;  // the wait running
  bool m_answered = false;      // the service has answered since it was handed the file
  bool m_reopening = false;     // the kept file is being reopened for a fresh service
  ServiceFailure m_failure = NoServiceFailure;  // of the last service dropped
  std::optional<qint64> m_seek;  // the position asked for since the file was handed over
};

}  // namespace tovrel::players
