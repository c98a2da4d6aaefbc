#pragma once
// The player service's object: one QMediaPlayer with its sound output and a video sink
// whose pictures go to the program as pixel frames, driven by the program's commands.
// GUI thread of the service only; the channel's reader thread posts every message here.
//
// The back-end hands each picture over on this thread while its own waits (a picture
// not taken within its limit fails the media): the picture is only kept then, and
// converted on a later turn of the event loop, the latest one kept winning. Answers
// leave through a thread of their own, so a program slow to read them holds up neither.
//
// After a seek while playing, the back-end shows the picture it lands on at once, before
// its clock (the box's audio sink's: the sound as heard) runs: the picture is held until
// the box's sink hears sound sent after the seek's flush.
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QSize>
#include <QTimer>
#include <QVideoFrame>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/ipc/Ipc.h"
#include "services/player/PlayerProtocol.h"

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

namespace tovrel {

class AnswerSender;
class MediaLoad;
class VideoPixels;

class PlayerService : public QObject {
  Q_OBJECT
 public:
  PlayerService();
  ~PlayerService() override;

  // Plays the regular file behind `fd` (taken over); refused (closed, and the media
  // reported invalid) for anything else or for a second file.
  void Open(int fd, QSize bounds, uint64_t sequence);
  void Play(uint64_t sequence);
  void Pause(uint64_t sequence);
  void Stop(uint64_t sequence);
  void Seek(uint64_t ms, uint64_t sequence);
  void Volume(uint64_t percent, uint64_t sequence);
  void Size(QSize bounds, uint64_t sequence);
  // Answers now when something is new since the last answer, else at the next change,
  // and after a second at the latest (the same state again).
  void Events(ipc::Listener::Reply reply);

  // Bounds asked for, kept within 1 .. kMaxPlayerFrameSide a side.
  static QSize Bounded(uint64_t width, uint64_t height);

  // The warden's nice value, which it takes from the service as the box is made: its
  // thread relays the sound, and a busy machine drops pictures before sound.
  static constexpr int kSoundNice = -10;

  // The service's entry: checks the channel's peer, loads the media back-end, gives up
  // root, confines itself and serves until the channel ends; the exit status.
  static int Serve(int argc, char** argv, int fd = ipc::kServiceFd);

 private:
  void Changed();
  // Answers the waiting question; with `always`, also when nothing is new.
  void Answer(bool always);
  void Applied(uint64_t sequence);
  KeyedArchive State() const;
  // Whether the new picture waits for the sound of a seek made while playing.
  bool Held();
  // Whether the sound from where that seek landed has been heard.
  bool SoundLanded() const;
  // Takes `m_bounds` as the pictures' size to come: a frame of up to that size is made
  // in pages already touched.
  void Warm();

  std::unique_ptr<QMediaPlayer> m_player;
  QAudioOutput* m_output = nullptr;  // owned by the player
  QVideoSink* m_sink = nullptr;      // owned by this object
  std::unique_ptr<QFile> m_file;
  QBuffer m_decoded;  // AMR speech, decoded here to WAVE, which the back-end may lack
  QTimer* m_quiet;    // owned by this object; a waiting question is answered when it fires
  // Why a file given was refused before the back-end saw it; None while none was.
  PlayerReason m_refused = PlayerReason::None;
  PlayerReason m_reason = PlayerReason::None;  // of the file's first error
  QSize m_bounds{1, 1};
  size_t m_warmed = 0;  // the largest frame the heap's pages are touched for
  uint64_t m_sequence = 0;
  std::optional<ipc::Listener::Reply> m_waiting;
  std::optional<KeyedArchive> m_lastState;
  QVideoFrame m_frame;
  std::chrono::steady_clock::time_point m_frameShown;  // when m_frame was shown (kShown)
  std::unique_ptr<VideoPixels> m_pixels;  // the pictures as they are sent
  bool m_frameNew = false;
  bool m_framePosted = false;  // a turn of the event loop is asked for the new picture
  std::optional<uint64_t> m_landed;  // a seek made while playing, until its sound is heard: the flushes before it
  bool m_landedInStep = false;       // a picture came since the sound from where the seek landed was heard
  QElapsedTimer m_sinceSeek;
  QTimer* m_hold;  // owned by this object; a held picture is looked at again when it fires
  std::unique_ptr<AnswerSender> m_sender;
  std::unique_ptr<MediaLoad> m_load;  // after the player: ends before it
};

}  // namespace tovrel
