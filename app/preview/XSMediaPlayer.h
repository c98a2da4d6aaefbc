#pragma once
// The video surface of the video preview: a black rounded panel showing the video over a
// white control bar (play/pause, position slider, elapsed/total time, volume). A video
// whose data ends well before its length stops there: the bar keeps where it stopped and
// a note over the last picture says that the file ends early. The owner
// gives it a file it holds open (setVideoDescriptor) or bytes in memory (playWithData)
// and hears through XSMediaPlayerDelegate when the video cannot be played. The video plays in the player
// service; its pictures arrive as pixel frames, drawn here at the panel's size. GUI
// thread only; the owner calls del() before dropping it.
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "app/preview/ServicePlayer.h"
#include "app/preview/VideoURLConnection.h"

class QLabel;
class QPushButton;
class QSlider;

namespace tovrel {
class NSViewColor;
}

namespace tovrel::players {

// What a player's file is to the user: a sound is played, a video is shown.
enum class PlayerMedium { Sound, Video };
// The failure line of a player's window, in the interface language: "This file cannot be
// played." for a sound, "This file cannot be shown." for a video, then why, when known:
// the kind of failure the player service gave, or that the service could not start or
// ended.
QString PlayerFailureText(const ServicePlayer* player, PlayerMedium medium);

class XSMediaPlayerDelegate {
 public:
  virtual ~XSMediaPlayerDelegate() = default;
  virtual void PlayerStatusFailed() = 0;
};

// The picture of the video: the last frame, fitted into the view with its aspect on black.
class VideoFrameView : public QWidget {
  Q_OBJECT
 public:
  explicit VideoFrameView(QWidget* parent = nullptr);
  void setFrame(const QImage& frame);
  const QImage& frame() const { return m_frame; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage m_frame;
};

class XSMediaPlayer : public QWidget {
  Q_OBJECT
 public:
  // 1 playing, 2 at the start (after creation, loading, the end and an early end), 3 paused.
  enum PlayState : int { Playing = 1, AtStart = 2, Paused = 3 };

  XSMediaPlayer(const QRectF& frame, QWidget* parent = nullptr);
  ~XSMediaPlayer() override;

  void setDelegate(XSMediaPlayerDelegate* delegate) { m_delegate = delegate; }
  // Loads the file behind `fd` for playback (a copy of it goes to the player service);
  // does not start it.
  void setVideoDescriptor(int fd);
  // Plays with `player`, which has its file already (a probe that found a video track):
  // no second service is started.
  void setVideoPlayer(std::unique_ptr<ServicePlayer> player);
  // Loads video bytes held in memory through the in-memory loader.
  void playWithData(const QByteArray& data);
  // Shown before its file is opened: Play may be pressed already, and is kept until the
  // player handed over (setVideoPlayer) is ready, which then plays.
  void awaitPlayer();
  // Play was pressed while the view awaits its player.
  bool playWanted() const { return m_playWanted; }
  // Pauses and releases the player and its observers.
  void del();

  void PlayButtonEvent();
  void videoSlierChangeValue();
  void volumeSlierChangeValue();
  void moviePlayDidEnd();
  static QString convertTime(int64_t seconds);

  int playState() const { return m_playState; }
  ServicePlayer* player() const { return m_player.get(); }
  VideoFrameView* videoView() const { return m_playerLayer; }
  QPushButton* playButton() const { return m_playButton; }
  QSlider* videoSlider() const { return m_videoSlider; }
  QSlider* volumeSlider() const { return m_volumeSlider; }
  QLabel* TimeTextField() const { return m_TimeTextField; }
  // The control bar: play/pause, seek bar, time and volume.
  QWidget* ToolsView() const;
  // Over the picture while the video stands where its data ended early; hidden otherwise.
  QLabel* endNote() const { return m_endNote; }
  const QString& totalTime() const { return m_totalTime; }
  QString playButtonImage() const { return m_playImage; }
  VideoURLConnection* resouerLoader() const { return m_resouerLoader.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void MakePlayer();
  // The control bar across the view's foot, for its width and direction.
  void LayoutControls();
  // The picture above the bar, and the pictures' size asked of the service.
  void PlacePicture();
  void Loaded(bool handed);
  void Observe();
  void StatusChanged();
  void ReadyToPlay();
  void Failed();
  void PositionChanged(qint64 ms);
  // The media ended at `ms`, well before its length.
  void EndedEarly(qint64 ms);
  void PlaceEndNote();
  void SetPlayImage(const char* name);

  XSMediaPlayerDelegate* m_delegate = nullptr;
  std::unique_ptr<ServicePlayer> m_player;
  VideoFrameView* m_playerLayer = nullptr;
  int m_playState = AtStart;
  NSViewColor* m_ToolsView = nullptr;
  QPushButton* m_playButton = nullptr;
  QSlider* m_videoSlider = nullptr;
  QSlider* m_volumeSlider = nullptr;
  QLabel* m_TimeTextField = nullptr;
  QLabel* m_endNote = nullptr;
  QString m_totalTime;
  QString m_playImage;
  bool m_ready = false;
  bool m_ended = false;  // rewound at the end, not played since
  bool m_awaiting = false;    // shown before it has a player
  bool m_playWanted = false;  // Play pressed before the player was ready
  std::unique_ptr<VideoURLConnection> m_resouerLoader;
};

}  // namespace tovrel::players
