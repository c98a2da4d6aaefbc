/*
 * Shows a video played by a ServicePlayer, with its controls, and words the failure line of a
 * player's window. The ways of loading meet in Loaded(), which connects the player's signals
 * through Observe() and then evaluates its current status. Status changes lead to ReadyToPlay(),
 * Failed(), moviePlayDidEnd() or EndedEarly(), while position and frame signals move the bar and
 * replace the picture. m_ready, m_ended and m_playState decide which of these signals may still
 * change the view, so they must be set before the calls that can trigger them.
 */
#include "app/preview/XSMediaPlayer.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>

#include <cmath>

#include "app/kit/KitGui.h"
#include "app/kit/NSControls.h"
#include "app/kit/NSViewColor.h"
#include "app/preview/PlayerTexts.h"
#include "app/preview/SoundPlayView.h"

namespace tovrel::players {

namespace {
// The least a seek leaves of the video to play.
constexpr qint64 kLeastPlayedMs = 500;
}  // namespace

// With this attribute Qt does not erase the background, so paintEvent() has to cover the whole
// rectangle itself, also when there is no frame.
VideoFrameView::VideoFrameView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void VideoFrameView::setFrame(const QImage& frame) {
  m_frame = frame;
  update();
}

void VideoFrameView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (m_frame.isNull()) return;
  // A 1920x1080 frame in a 400x300 view becomes 400x225 and is drawn 37 pixels from the top,
  // leaving black bands above and below.
  const QSize fitted = m_frame.size().scaled(size(), Qt::KeepAspectRatio);
  const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, m_frame);
}

QString PlayerFailureText(const ServicePlayer* player, PlayerMedium medium) {
  const QString text = medium == PlayerMedium::Sound ? gui::Tr(QStringLiteral("FileCannotPlay"))
                                                     : gui::Tr(QStringLiteral("FileIsNoExists"));
  if (!player) return text;
  QString why;
  // A failure of the service takes precedence over the media's own reason, which is consulted only
  // when the service did not fail.
  if (player->serviceFailed()) {
    switch (player->serviceFailure()) {
      case ServicePlayer::ServiceEnded:
        why = gui::Tr(QStringLiteral("PreviewServiceEnded"));
        break;
      case ServicePlayer::StoppedReading:
        why = gui::Tr(QStringLiteral("PreviewServiceNotReading"));
        break;
      case ServicePlayer::RefusedAnswer:
        why = gui::Tr(QStringLiteral("PreviewServiceRefused"));
        break;
      case ServicePlayer::Silent:
        why = gui::Tr(QStringLiteral("PreviewServiceSilent"));
        break;
      case ServicePlayer::NotStarted:
      case ServicePlayer::NoServiceFailure:
        why = gui::Tr(QStringLiteral("PreviewServiceFailed"));
        break;
    }
  } else {
    switch (player->reason()) {
      case ServicePlayer::UnknownFormatReason:
        why = gui::Tr(QStringLiteral("PlayerReasonFormat"));
        break;
      case ServicePlayer::DamagedReason:
        why = gui::Tr(QStringLiteral("PlayerReasonDamaged"));
        break;
      case ServicePlayer::NoStreamsReason:
        why = gui::Tr(QStringLiteral("PlayerReasonNoStreams"));
        break;
      case ServicePlayer::UnreadableReason:
        why = gui::Tr(QStringLiteral("PlayerReasonUnreadable"));
        break;
      // No known reason leaves the second sentence empty.
      case ServicePlayer::NoReason:
        break;
    }
  }
  return JoinSentences(text, why);
}

XSMediaPlayer::XSMediaPlayer(const QRectF& frame, QWidget* parent) : QWidget(parent) {
  gui::SetFrame(this, frame);
  m_ToolsView = new NSViewColor(this);
  m_ToolsView->setBackgroundColor(Qt::white);
  m_playButton = NSButton::CreateImage(QRectF(10, 5, 20, 20), {}, m_ToolsView);
  SetPlayImage("PlayBt");
  // Stays disabled until the media has loaded or awaitPlayer() allows an early press.
  m_playButton->setEnabled(false);
  m_videoSlider = NSSlider::CreateSeek(Qt::Horizontal, m_ToolsView);
  m_videoSlider->setFocusPolicy(Qt::NoFocus);
  m_videoSlider->setTracking(false);
  m_videoSlider->setEnabled(false);
  m_TimeTextField = new QLabel(QStringLiteral("00:00/00:00"), m_ToolsView);
  m_TimeTextField->setAlignment(Qt::AlignCenter);
  m_TimeTextField->setStyleSheet(QStringLiteral("color:black;background:transparent;"));
  // A click sets the volume where it lands, as a click on the seek bar seeks there.
  m_volumeSlider = NSSlider::CreateSeek(Qt::Horizontal, m_ToolsView);
  m_volumeSlider->setFocusPolicy(Qt::NoFocus);
  m_volumeSlider->setRange(0, 100);
  m_endNote = new QLabel(this);
  m_endNote->setTextFormat(Qt::PlainText);
  m_endNote->setWordWrap(true);
  m_endNote->setAlignment(Qt::AlignCenter);
  m_endNote->setStyleSheet(QStringLiteral("color:white;background:rgba(0,0,0,170);padding:6px;"));
  m_endNote->hide();
  // Places the bar and its controls, so it has to follow their creation.
  LayoutControls();
  connect(m_playButton, &QPushButton::clicked, this, &XSMediaPlayer::PlayButtonEvent);
  // Not tracking: the slider reports on release; the view's own moves block its signals.
  connect(m_videoSlider, &QSlider::valueChanged, this, &XSMediaPlayer::videoSlierChangeValue);
  connect(m_volumeSlider, &QSlider::valueChanged, this, &XSMediaPlayer::volumeSlierChangeValue);
}

XSMediaPlayer::~XSMediaPlayer() { del(); }

QString XSMediaPlayer::convertTime(int64_t seconds) { return VideoTimeText(seconds); }

QWidget* XSMediaPlayer::ToolsView() const { return m_ToolsView; }

void XSMediaPlayer::SetPlayImage(const char* name) {
  m_playImage = QString::fromLatin1(name);
  m_playButton->setIcon(PlayerIcon(m_playImage));
  m_playButton->setIconSize(m_playButton->size());
}

void XSMediaPlayer::MakePlayer() {
  // Picture and player are created only when absent, so another load reuses them. The picture is
  // lowered to stay beneath the bar and the note, and shown explicitly because a child added to a
  // visible widget starts hidden.
  if (!m_playerLayer) {
    m_playerLayer = new VideoFrameView(this);
    m_playerLayer->lower();
    m_playerLayer->show();
  }
  if (!m_player) m_player = std::make_unique<ServicePlayer>();
  // Comes after the player exists, because it also tells the player how large its frames should
  // be.
  PlacePicture();
}

void XSMediaPlayer::PlacePicture() {
  if (!m_playerLayer) return;
  m_playerLayer->setGeometry(0, 0, width(), std::max(0, height() - 30));
  // The bounds are in device pixels: a 400x270 view on a screen with ratio 2 asks for 800x540.
  if (m_player) m_player->setFrameBounds((QSizeF(m_playerLayer->size()) * m_playerLayer->devicePixelRatioF()).toSize());
}

void XSMediaPlayer::LayoutControls() {
  // The bar spans the view's foot at any size; frames given left to right, mirrored right
  // to left, except the seek bar's: 10 points narrower, starting 10 further from the time.
  const double W = width();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  gui::SetFrame(m_ToolsView, QRectF(0, 0, W, 32));
  gui::SetLogicalFrame(m_playButton, QRectF(10, 5, 20, 20));
  // At a width of 500 the bar covers 40 to 340 left to right, ending where the time begins. Right
  // to left it covers 170 to 460, while the mirrored time covers 60 to 160. The maximum keeps a
  // narrow view from giving a negative width.
  gui::SetFrame(m_videoSlider, rtl ? QRectF(170, 6, std::max(0.0, W - 210), 20) : QRectF(40, 6, std::max(0.0, W - 200), 20));
  gui::SetLogicalFrame(m_TimeTextField, QRectF(W - 160, 6, 100, 18));
  gui::SetLogicalFrame(m_volumeSlider, QRectF(W - 50, 5, 40, 18));
  m_ToolsView->raise();
}

void XSMediaPlayer::Observe() {
  // Earlier connections are removed first, since the same player may be loaded again and would
  // otherwise report each signal twice.
  disconnect(m_player.get(), &ServicePlayer::mediaStatusChanged, this, nullptr);
  disconnect(m_player.get(), &ServicePlayer::errorOccurred, this, nullptr);
  disconnect(m_player.get(), &ServicePlayer::positionChanged, this, nullptr);
  disconnect(m_player.get(), &ServicePlayer::frameChanged, this, nullptr);
  connect(m_player.get(), &ServicePlayer::frameChanged, this, [this] {
    // After the end the picture stays clear until playback starts again: a frame still on
    // its way is the last one.
    if (m_playerLayer && m_player && !m_ended) m_playerLayer->setFrame(m_player->frame());
  });
  // A player handed over may have shown its first picture already.
  if (!m_player->frame().isNull()) m_playerLayer->setFrame(m_player->frame());
  connect(m_player.get(), &ServicePlayer::mediaStatusChanged, this, &XSMediaPlayer::StatusChanged);
  connect(m_player.get(), &ServicePlayer::errorOccurred, this, [this] { Failed(); });
  connect(m_player.get(), &ServicePlayer::positionChanged, this, &XSMediaPlayer::PositionChanged);
  // Clears what the previous media left, so that the next loaded status runs ReadyToPlay() again.
  m_ready = false;
  m_ended = false;
  m_endNote->hide();
  SetPlayImage("PlayBt");
  m_playButton->show();
  m_playState = AtStart;
  // A volume set while the view awaited its player is that player's.
  if (m_awaiting) {
    m_player->setVolume(float(m_volumeSlider->value() / 100.0));
  } else {
    // Moving the slider signals volumeSlierChangeValue(), so the player can get its volume back
    // rounded to a whole percent: 0.456 becomes 46, then 0.46.
    m_volumeSlider->setValue(int(std::lround(m_player->volume() * 100)));
  }
}

void XSMediaPlayer::Loaded(bool handed) {
  Observe();
  // Cleared only after Observe(), which reads it to decide whether the slider or the player
  // supplies the volume.
  m_awaiting = false;
  if (!handed) return Failed();
  // The status may have been reached before the signals were connected, so it is evaluated once by
  // hand.
  StatusChanged();
}

void XSMediaPlayer::awaitPlayer() {
  // A player already present needs no waiting; its controls are left as they are.
  if (m_player) return;
  m_awaiting = true;
  m_volumeSlider->blockSignals(true);
  m_volumeSlider->setValue(100);
  m_volumeSlider->blockSignals(false);
  m_playButton->setEnabled(true);
  m_playButton->show();
}

void XSMediaPlayer::setVideoDescriptor(int fd) {
  MakePlayer();
  Loaded(m_player->setSourceDescriptor(fd));
}

void XSMediaPlayer::setVideoPlayer(std::unique_ptr<ServicePlayer> player) {
  if (!player) return;
  // The old player is released before the new one takes its place, and the new one is stored
  // before MakePlayer(), which would otherwise create another.
  ReleasePlayer(m_player);
  m_player = std::move(player);
  MakePlayer();
  Loaded(!m_player->serviceFailed());
}

void XSMediaPlayer::playWithData(const QByteArray& data) {
  m_resouerLoader = std::make_unique<VideoURLConnection>();
  m_resouerLoader->SetData(data);
  MakePlayer();
  // The player receives the loader's whole byte array here rather than fetching ranges by
  // requests.
  Loaded(m_player->setSourceData(m_resouerLoader->VideoData()));
}

void XSMediaPlayer::StatusChanged() {
  if (!m_player) return;
  switch (m_player->mediaStatus()) {
    case ServicePlayer::LoadedMedia:
    case ServicePlayer::BufferedMedia:
      // Both statuses can occur for one load; m_ready keeps the preparation to the first.
      if (!m_ready) ReadyToPlay();
      // Loaded media can play without stalling: the controls become usable.
      m_playButton->setEnabled(true);
      m_videoSlider->setEnabled(true);
      // Play pressed while it loaded.
      if (m_playWanted && m_ready) {
        // Cleared before playing, so that a later status change does not start playback again. The
        // state is tested because PlayButtonEvent() toggles and would pause a video already
        // playing.
        m_playWanted = false;
        if (m_playState != Playing) PlayButtonEvent();
      }
      break;
    case ServicePlayer::EndOfMedia:
      // The namespace is spelled out because the member function of the same name hides the free
      // one.
      if (m_ready && players::EndedEarly(m_player->position(), m_player->duration()))
        EndedEarly(m_player->position());
      else
        moviePlayDidEnd();
      break;
    case ServicePlayer::InvalidMedia:
      Failed();
      break;
    default:
      break;
  }
}

void XSMediaPlayer::ReadyToPlay() {
  m_ready = true;
  // Qt counts in milliseconds: value and time scale 1000. An unknown length (0) has no
  // usable duration.
  const int64_t value = m_player->duration(), timescale = 1000;
  // A new range can clamp the slider's value, and the resulting signal would be taken for a seek
  // and start playback.
  m_videoSlider->blockSignals(true);
  m_videoSlider->setRange(0, int(WholeSeconds(value, timescale)));
  m_videoSlider->blockSignals(false);
  int64_t total = 0;
  if (value > 0) {
    total = WholeSeconds(value, timescale);
  } else {
    // Without a length a kept press is dropped and the delegate is told, but unlike in Failed()
    // the controls remain visible and the total shows zero.
    m_playWanted = false;
    if (m_delegate) m_delegate->PlayerStatusFailed();
  }
  m_totalTime = convertTime(total);
  m_TimeTextField->setText(QStringLiteral("00:00/") + m_totalTime);
}

// Reached from a refused source, an invalid status and the error signal, so the delegate may be
// told more than once about the same video.
void XSMediaPlayer::Failed() {
  m_playWanted = false;
  m_playButton->hide();
  m_TimeTextField->hide();
  m_videoSlider->hide();
  if (m_delegate) m_delegate->PlayerStatusFailed();
}

void XSMediaPlayer::PositionChanged(qint64 ms) {
  // Positions count only during playback; EndedEarly() relies on this to rewind without moving the
  // bar.
  if (!m_ready || m_playState != Playing) return;
  const int64_t elapsed = WholeSeconds(ms, 1000);
  // While the user holds the handle it is left alone, though the time text keeps following
  // playback.
  if (!m_videoSlider->isSliderDown()) {
    m_videoSlider->blockSignals(true);
    m_videoSlider->setValue(int(elapsed));
    m_videoSlider->blockSignals(false);
  }
  m_TimeTextField->setText(convertTime(elapsed) + QLatin1Char('/') + m_totalTime);
}

void XSMediaPlayer::PlayButtonEvent() {
  if (!m_player) {
    // Before its player: kept (a second press takes it back), and shown as playing.
    if (!m_awaiting) return;
    // Only the wish is recorded; m_playState stays unchanged until StatusChanged() acts on it.
    m_playWanted = !m_playWanted;
    SetPlayImage(m_playWanted ? "PauseBt" : "PlayBt");
    return;
  }
  if (m_playState == Playing) {
    m_player->pause();
    SetPlayImage("PlayBt");
    m_playState = Paused;
  } else {
    // Cleared before play(), since the frame handler discards pictures as long as it is set.
    m_ended = false;
    m_endNote->hide();
    m_player->play();
    SetPlayImage("PauseBt");
    m_playState = Playing;
  }
}

// A seek always goes on to play, even from pause or after the end.
void XSMediaPlayer::videoSlierChangeValue() {
  if (!m_player) return;
  m_ended = false;
  m_endNote->hide();
  // The seek bar's last value may stand at the very end (a video of whole seconds): a
  // seek there would end the video at once. It plays the last whole second instead.
  qint64 target = qint64(m_videoSlider->value()) * 1000;
  // With the slider at 10 and a duration of 10300 ms, only 300 ms would remain, so the target
  // drops to 9000. An unknown duration of 0 skips the adjustment, and a target of 0 ends it.
  const qint64 duration = m_player->duration();
  while (duration > 0 && target > 0 && duration - target < kLeastPlayedMs) target -= 1000;
  m_player->setPosition(target);
  m_player->play();
  SetPlayImage("PauseBt");
  m_playState = Playing;
}

void XSMediaPlayer::volumeSlierChangeValue() {
  // Without a player the value just stays in the slider, from where Observe() passes it on if the
  // view was awaiting one.
  if (m_player) m_player->setVolume(float(m_volumeSlider->value() / 100.0));
}

void XSMediaPlayer::moviePlayDidEnd() {
  if (!m_player) return;
  m_player->stop();
  m_player->setPosition(0);
  m_videoSlider->blockSignals(true);
  m_videoSlider->setValue(0);
  m_videoSlider->blockSignals(false);
  // Rewound as after loading: no picture, the time at the start.
  m_ended = true;
  // A null image paints as plain black. m_ended is already set, so a late frame cannot bring the
  // last picture back.
  if (m_playerLayer) m_playerLayer->setFrame(QImage());
  // The total is known only once ReadyToPlay() has run.
  if (m_ready) m_TimeTextField->setText(QStringLiteral("00:00/") + m_totalTime);
  SetPlayImage("PlayBt");
  m_playButton->show();
  m_playState = AtStart;
}

void XSMediaPlayer::EndedEarly(qint64 ms) {
  // Not playing before the rewind: the bar keeps where the video stopped.
  m_playState = AtStart;
  m_player->stop();
  m_player->setPosition(0);
  // Taken from the position passed in, as the player itself has just been rewound: a stop at 12000
  // ms leaves the bar at 12, while its next play starts from 0.
  const int64_t stopped = WholeSeconds(ms, 1000);
  m_videoSlider->blockSignals(true);
  m_videoSlider->setValue(int(stopped));
  m_videoSlider->blockSignals(false);
  m_TimeTextField->setText(convertTime(stopped) + QLatin1Char('/') + m_totalTime);
  // The last picture stays under the note; Play plays from the start.
  m_ended = true;
  SetPlayImage("PlayBt");
  m_playButton->show();
  m_endNote->setText(EndsEarlyText(stopped));
  // Follows setText(), because the note's height depends on how its text wraps.
  PlaceEndNote();
  m_endNote->show();
  m_endNote->raise();
}

void XSMediaPlayer::PlaceEndNote() {
  // Across the foot of the picture, above the control bar.
  const int w = std::max(0, width() - 40);
  // In a 400x300 view the note is 360 wide; if its text needs a height of 50, it covers 210 to
  // 260. The cap keeps a long text from rising above the view's top.
  const int h = std::min(m_endNote->heightForWidth(w), std::max(0, height() - 40));
  m_endNote->setGeometry(20, std::max(0, height() - 40 - h), w, h);
}

void XSMediaPlayer::del() {
  // The flags are reset with the note, so a press after this, without a player, has no effect
  // until awaitPlayer() is called again.
  m_endNote->hide();
  m_awaiting = false;
  m_playWanted = false;
  if (m_player) {
    m_player->pause();
    ReleasePlayer(m_player);
  }
  if (m_playerLayer) {
    delete m_playerLayer;
    // Null tells PlacePicture() and the frame handler that there is no picture, and lets
    // MakePlayer() build a new one. It also makes a second call harmless here, as the destructor
    // calls del() after the owner has.
    m_playerLayer = nullptr;
  }
}

void XSMediaPlayer::resizeEvent(QResizeEvent*) {
  LayoutControls();
  // A new width wraps the note differently, so its height and place are worked out again even
  // while it is hidden.
  PlaceEndNote();
  PlacePicture();
}

void XSMediaPlayer::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The seek bar's position is chosen by direction, so a change of direction needs a new layout
  // even when the size stays the same.
  if (event->type() == QEvent::LayoutDirectionChange) LayoutControls();
}

void XSMediaPlayer::paintEvent(QPaintEvent*) { PaintPanel(this, 5, Qt::black); }

}  // namespace tovrel::players
