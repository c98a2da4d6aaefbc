#pragma once
// The player strip of the audio preview: a picture, a position slider with elapsed and
// total time, play/pause and stop buttons and a volume slider. It plays audio held in
// memory (or a file) through the player service and starts nothing by itself: it loads,
// shows the total time and plays when the user presses play. A sound whose data ends well
// before its length stops there and says so. GUI thread only; the owner calls del()
// before dropping it.
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/preview/ServicePlayer.h"

class QLabel;
class QPushButton;
class QSlider;

namespace tovrel::players {

// The players' pictures: <resources>/images/<name>.png when present, else our own
// drawing of "Music", "PlayBt", "PauseBt", "StopBt" or "VolumeBt".
QIcon PlayerIcon(const QString& name);
// Stops and deletes a player; its service ends.
void ReleasePlayer(std::unique_ptr<ServicePlayer>& player);
// A player that opens the file behind `fd` (in its service) to see what it holds and
// never plays: `probed` runs, in `receiver`'s thread, on each change of its status and
// on an error.
std::unique_ptr<ServicePlayer> StartProbe(int fd, QObject* receiver, std::function<void()> probed);
// What a probe found, once it has opened the file or failed; nullopt while it opens.
struct MediaTracks {
  bool video = false;
  bool audio = false;
  // The player service could not start or ended: nothing was looked at.
  bool serviceFailed = false;
};
std::optional<MediaTracks> ProbedTracks(const ServicePlayer& probe);
// A file the players get as a descriptor held here, so that what they play is the file
// this process opened, never what its name leads to later.
class HeldFile {
 public:
  // The regular file `name` of the open folder `dirFd`, opened read-only without
  // following a link and without a path walk of its own; null when it does not open.
  // The caller picks the rights it opens with.
  static std::shared_ptr<HeldFile> OpenAt(int dirFd, const QString& name);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  // The held descriptor itself, handed to the player service.
  int fd() const { return m_fd; }

 private:
  explicit HeldFile(int fd) : m_fd(fd) {}
  int m_fd;
};
// Paints the player's panel: `view`'s bounds filled with `color`, rounded by `radius`.
void PaintPanel(QWidget* view, double radius, const QColor& color);

class SoundPlayView : public QWidget {
  Q_OBJECT
 public:
  // Builds the controls for a view of frame.size(); loads nothing.
  SoundPlayView(const QRectF& frame, QWidget* parent = nullptr);
  ~SoundPlayView() override;

  // Prepares playback of in-memory audio (AMR speech is decoded to WAVE first); NO when
  // the bytes cannot be decoded. Waits for the back-end to open the audio.
  bool LoadSoundData(const QByteArray& data, const QImage& image = {});
  // The file behind `fd` (a copy of it goes to the player service).
  bool LoadSoundDescriptor(int fd, const QImage& image = {});
  // Plays with `player`, which has its file already (a probe): no second service.
  bool LoadSoundPlayer(std::unique_ptr<ServicePlayer> player, const QImage& image = {});
  // Rewinds and stops playback and drops the timer; labels and button stay.
  void del();

  void playEvent();
  void StopEvent();
  void videoSlierChangeValue();
  void volumeSlierChangeValue();
  void playProgress();
  static QString stringFromTime(double seconds);

  bool isPlay() const { return m_isPlay; }
  ServicePlayer* player() const { return m_player.get(); }
  QPushButton* playButton() const { return m_playButton; }
  QPushButton* stopButton() const { return m_stopButton; }
  QLabel* TimerBeginText() const { return m_TimerBeginText; }
  QLabel* TimerEndText() const { return m_TimerEndText; }
  QSlider* videoSlider() const { return m_videoSlider; }
  QSlider* volumeSlider() const { return m_volumeSlider; }
  QLabel* imageView() const { return m_imageView; }
  bool timerRunning() const { return m_timer && m_timer->isActive(); }
  // The name of the play button's current picture ("PlayBt" or "PauseBt").
  QString playButtonImage() const { return m_playImage; }
  // Shown while the sound stands where its data ended early; hidden otherwise.
  QLabel* endNote() const { return m_endNote; }

 signals:
  // The player failed after it had loaded the audio (once for each load).
  void playerFailed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The sound ended at `ms`, well before its length: it stops there, the bar and the time
  // keep where it stopped, the note says so, and Play plays from the start.
  void EndedEarly(qint64 ms);
  void PlaceEndNote();
  // Waits until the service has opened what `hand` gave it; YES when it can play.
  bool Load(const std::function<bool(ServicePlayer&)>& hand, const QImage& image);
  bool Loaded(const QImage& image);
  void SetPlayImage(const char* name);
  void Rewind();
  void DropTimer();
  double DurationSeconds() const;

  bool m_isPlay = true;
  std::unique_ptr<ServicePlayer> m_player;
  QPushButton* m_playButton = nullptr;
  QPushButton* m_stopButton = nullptr;
  QLabel* m_TimerBeginText = nullptr;
  QLabel* m_TimerEndText = nullptr;
  QSlider* m_videoSlider = nullptr;
  QSlider* m_volumeSlider = nullptr;
  QLabel* m_imageView = nullptr;
  QLabel* m_iamgeVolumeLogo = nullptr;
  QLabel* m_endNote = nullptr;
  QPointer<QTimer> m_timer;
  QString m_playImage;
  bool m_failed = false;  // playerFailed was sent for the loaded player
};

}  // namespace tovrel::players
