/*
 * Builds the strip of controls that plays one sound through a ServicePlayer, and holds the helpers
 * for opening a file, probing its tracks and releasing a player. Each load drops the old timer and
 * player first, then waits in a nested event loop until the new player has loaded or failed, and
 * only then connects it to the controls. From there the play button starts a 100 ms timer that
 * copies the player's position into the slider and the elapsed time. m_isPlay ties the methods
 * together: it is true while the next press would start playback and false while the sound plays.
 * Pause, stop, either kind of end and a failure all drop the timer.
 */
#include "app/preview/SoundPlayView.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>

#include <cmath>

#include "app/core/AppLog.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSControls.h"
#include "app/preview/PlayerTexts.h"

namespace tovrel::players {

namespace {

QImage DrawPlayerImage(const QString& name) {
  // Shapes are laid out on a 90 by 90 grid, and the scale below fits them to the image: "Music"
  // has a side of 180, so its factor is 2; the others have 90 and a factor of 1.
  const int side = name == QLatin1String("Music") ? 180 : 90;
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(side / 90.0, side / 90.0);
  const QColor blue(0x2f, 0x7c, 0xf6), grey(0x7e, 0x99, 0xa9);
  p.setPen(Qt::NoPen);
  if (name == QLatin1String("Music")) {
    p.setBrush(QColor(0xee, 0xf3, 0xf7));
    p.drawRoundedRect(QRectF(5, 5, 80, 80), 10, 10);
    p.setBrush(blue);
    p.drawEllipse(QRectF(22, 55, 18, 14));
    p.drawEllipse(QRectF(50, 49, 18, 14));
    p.drawRect(QRectF(36, 24, 4, 38));
    p.drawRect(QRectF(64, 18, 4, 38));
    p.drawPolygon(QPolygonF({QPointF(36, 24), QPointF(68, 18), QPointF(68, 26), QPointF(36, 32)}));
  } else if (name == QLatin1String("VolumeBt")) {
    p.setBrush(grey);
    p.drawPolygon(QPolygonF({QPointF(15, 35), QPointF(30, 35), QPointF(50, 18), QPointF(50, 72), QPointF(30, 55),
                             QPointF(15, 55)}));
    p.setPen(QPen(grey, 6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree: the arc starts at -50 degrees and spans 100,
    // so it ends at +50 and opens towards the speaker on its left.
    p.drawArc(QRectF(40, 25, 35, 40), -50 * 16, 100 * 16);
  } else {
    // A name not handled here or above ends up as the bare blue disc.
    p.setBrush(blue);
    p.drawEllipse(QRectF(3, 3, 84, 84));
    p.setBrush(Qt::white);
    if (name == QLatin1String("PlayBt")) p.drawPolygon(QPolygonF({QPointF(35, 25), QPointF(67, 45), QPointF(35, 65)}));
    if (name == QLatin1String("PauseBt")) {
      p.drawRoundedRect(QRectF(30, 26, 10, 38), 3, 3);
      p.drawRoundedRect(QRectF(50, 26, 10, 38), 3, 3);
    }
    if (name == QLatin1String("StopBt")) p.drawRoundedRect(QRectF(29, 29, 32, 32), 4, 4);
  }
  return image;
}

// Waits until the service has loaded what `player` was given or given up; YES when it
// is playable.
bool WaitForLoaded(ServicePlayer* player) {
  // EndOfMedia and InvalidMedia end the wait too, though neither counts as playable below.
  // Loading, stalled and buffering states keep it going unless an error is set.
  auto settled = [player] {
    const auto status = player->mediaStatus();
    return status == ServicePlayer::LoadedMedia || status == ServicePlayer::BufferedMedia ||
           status == ServicePlayer::EndOfMedia || status == ServicePlayer::InvalidMedia ||
           player->error() != ServicePlayer::NoError;
  };
  // A player handed over already loaded, such as a finished probe, may send no further change, so
  // its state is tested before any loop starts.
  if (!settled()) {
    QEventLoop loop;
    QObject::connect(player, &ServicePlayer::mediaStatusChanged, &loop, [&] {
      if (settled()) loop.quit();
    });
    QObject::connect(player, &ServicePlayer::errorOccurred, &loop, &QEventLoop::quit);
    // A guard against a back-end that never answers, not a measure of anything.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    // The nested loop goes on delivering events, so other slots of the program can run before this
    // function returns.
    loop.exec();
  }
  // The state is read afresh because the loop may have ended by the guard timer: a player still
  // loading then gives false.
  const auto status = player->mediaStatus();
  return player->error() == ServicePlayer::NoError &&
         (status == ServicePlayer::LoadedMedia || status == ServicePlayer::BufferedMedia);
}


}  // namespace

QIcon PlayerIcon(const QString& name) {
  const QString file = ResourcesDirectory() + QStringLiteral("/images/") + name + QStringLiteral(".png");
  QImage image;
  // A missing file and one that yields a null image both fall through to the drawing.
  if (QFileInfo::exists(file)) image = OwnPicture(file, "png");
  if (image.isNull()) image = DrawPlayerImage(name);
  return QIcon(QPixmap::fromImage(image));
}

SoundPlayView::SoundPlayView(const QRectF& frame, QWidget* parent) : QWidget(parent) {
  gui::SetFrame(this, frame);
  const double W = frame.width(), H = frame.height();
  // Read once, here: a later change of layout direction does not move the controls. With W = 600
  // the seek bar spans 230 to 580 left to right, and 20 to 380 right to left.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  auto label = [this](const QRectF& f, Qt::Alignment alignment) {
    auto* text = new QLabel(QStringLiteral("00:00:00"), this);
    gui::SetFrame(text, f);
    text->setAlignment(alignment | Qt::AlignVCenter);
    text->setStyleSheet(QStringLiteral("color:black;background:transparent;"));
    return text;
  };
  m_imageView = new QLabel(this);
  gui::SetLogicalFrame(m_imageView, QRectF(20, (H - 200) / 2, 180, 200));
  // The controls below have their own right-to-left places: not mirrors of these.
  m_imageView->setAlignment(Qt::AlignCenter);
  m_imageView->setPixmap(PlayerIcon(QStringLiteral("Music")).pixmap(180, 180));
  m_videoSlider = NSSlider::CreateSeek(Qt::Horizontal, this);
  gui::SetFrame(m_videoSlider, rtl ? QRectF(20, H - 34, W - 240, 14) : QRectF(230, H - 34, W - 250, 14));
  m_videoSlider->setFocusPolicy(Qt::NoFocus);
  m_TimerBeginText = label(rtl ? QRectF(20, H - 61, 150, 17) : QRectF(230, H - 61, 150, 17), Qt::AlignLeft);
  m_TimerEndText = label(rtl ? QRectF(W - 370, H - 61, 150, 17) : QRectF(W - 170, H - 61, 150, 17), Qt::AlignRight);
  m_playButton = NSButton::CreateImage(rtl ? QRectF(W - 265, 20, 45, 45) : QRectF(230, 20, 45, 45), {}, this);
  SetPlayImage("PlayBt");
  m_stopButton = NSButton::CreateImage(rtl ? QRectF(W - 330, 20, 45, 45) : QRectF(295, 20, 45, 45),
                                       PlayerIcon(QStringLiteral("StopBt")), this);
  // A click sets the volume where it lands, as a click on the seek bar seeks there.
  m_volumeSlider = NSSlider::CreateSeek(Qt::Horizontal, this);
  gui::SetFrame(m_volumeSlider, rtl ? QRectF(62, 32, 80, 20) : QRectF(W - 100, 32, 80, 20));
  m_volumeSlider->setFocusPolicy(Qt::NoFocus);
  m_volumeSlider->setRange(0, 100);
  m_iamgeVolumeLogo = new QLabel(this);
  gui::SetFrame(m_iamgeVolumeLogo, rtl ? QRectF(20, 31, 22, 22) : QRectF(W - 132, 31, 22, 22));
  m_iamgeVolumeLogo->setPixmap(PlayerIcon(QStringLiteral("VolumeBt")).pixmap(22, 22));
  m_endNote = new QLabel(this);
  m_endNote->setTextFormat(Qt::PlainText);
  m_endNote->setWordWrap(true);
  m_endNote->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  m_endNote->setStyleSheet(QStringLiteral("color:#7a4b00;background:#fff4dc;border-radius:4px;padding:4px;"));
  m_endNote->hide();
  connect(m_playButton, &QPushButton::clicked, this, &SoundPlayView::playEvent);
  connect(m_stopButton, &QPushButton::clicked, this, &SoundPlayView::StopEvent);
  connect(m_videoSlider, &QSlider::sliderReleased, this, &SoundPlayView::videoSlierChangeValue);
  connect(m_videoSlider, &QSlider::actionTriggered, this, [this](int action) {
    // Qt sends actionTriggered before the slider's value has taken the new position, so the seek
    // waits for the next turn of the event loop. Drags (SliderMove) are left out because
    // sliderReleased seeks once at their end.
    if (action != QAbstractSlider::SliderMove) QTimer::singleShot(0, this, &SoundPlayView::videoSlierChangeValue);
  });
  connect(m_volumeSlider, &QSlider::valueChanged, this, &SoundPlayView::volumeSlierChangeValue);
}

std::shared_ptr<HeldFile> HeldFile::OpenAt(int dirFd, const QString& name) {
  const QByteArray component = QFile::encodeName(name);
  // One component: a '/' would make the open walk a path again.
  if (dirFd < 0 || component.isEmpty() || component.contains('/') || component == "." || component == "..")
    return nullptr;
  // Non-blocking, so that a FIFO put in its place cannot hold the open.
  const int fd = ::openat(dirFd, component.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st {};
  // The check is made on the open descriptor, not on the name, so it holds for the very file that
  // is returned.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<HeldFile>(new HeldFile(fd));
}

HeldFile::~HeldFile() { ::close(m_fd); }


// The signals are connected before the file is handed over, so that an early failure is not
// missed. The result of the hand-over is not returned: a failure shows in the probe's error(),
// which ProbedTracks reads.
std::unique_ptr<ServicePlayer> StartProbe(int fd, QObject* receiver, std::function<void()> probed) {
  auto probe = std::make_unique<ServicePlayer>();
  QObject::connect(probe.get(), &ServicePlayer::mediaStatusChanged, receiver, [probed] { probed(); });
  QObject::connect(probe.get(), &ServicePlayer::errorOccurred, receiver, [probed] { probed(); });
  probe->setSourceDescriptor(fd);
  return probe;
}

// Failure is judged first, so an error counts whatever the status. InvalidMedia without a service
// error gives no tracks and serviceFailed false; ServiceError gives no tracks and serviceFailed
// true.
std::optional<MediaTracks> ProbedTracks(const ServicePlayer& probe) {
  const auto status = probe.mediaStatus();
  const bool failed = status == ServicePlayer::InvalidMedia || probe.error() != ServicePlayer::NoError;
  if (!failed && status != ServicePlayer::LoadedMedia) return std::nullopt;
  if (failed) return MediaTracks{false, false, probe.serviceFailed()};
  return MediaTracks{probe.hasVideo(), probe.hasAudio(), false};
}

// Disconnecting comes before stop(), so that changes caused by the stop do not reach slots of a
// view that is letting the player go. The caller's pointer is null afterwards.
void ReleasePlayer(std::unique_ptr<ServicePlayer>& player) {
  if (!player) return;
  QObject::disconnect(player.get(), nullptr, nullptr, nullptr);
  player->stop();
  player.reset();
}

SoundPlayView::~SoundPlayView() {
  DropTimer();
  ReleasePlayer(m_player);
}

QString SoundPlayView::stringFromTime(double seconds) { return SoundTimeText(seconds); }

void SoundPlayView::SetPlayImage(const char* name) {
  m_playImage = QString::fromLatin1(name);
  m_playButton->setIcon(PlayerIcon(m_playImage));
  m_playButton->setIconSize(m_playButton->size());
}

bool SoundPlayView::LoadSoundData(const QByteArray& data, const QImage& image) {
  // Handed over as they are: even AMR speech is decoded in the player service alone.
  if (data.isEmpty()) {
    // The earlier sound goes as well: after a refused load nothing old is left to play.
    DropTimer();
    ReleasePlayer(m_player);
    return false;
  }
  return Load([&data](ServicePlayer& player) { return player.setSourceData(data); }, image);
}

bool SoundPlayView::LoadSoundDescriptor(int fd, const QImage& image) {
  return Load([fd](ServicePlayer& player) { return player.setSourceDescriptor(fd); }, image);
}

// Takes ownership even when the load fails. Connections the caller made to the player are left as
// they are.
bool SoundPlayView::LoadSoundPlayer(std::unique_ptr<ServicePlayer> player, const QImage& image) {
  DropTimer();
  ReleasePlayer(m_player);
  m_player = std::move(player);
  return m_player && Loaded(image);
}

bool SoundPlayView::Load(const std::function<bool(ServicePlayer&)>& hand, const QImage& image) {
  DropTimer();
  ReleasePlayer(m_player);
  m_player = std::make_unique<ServicePlayer>();
  // A player that took no file or did not load stays in m_player, so the owner can still read its
  // error through player().
  if (!hand(*m_player)) return false;
  return Loaded(image);
}

bool SoundPlayView::Loaded(const QImage& image) {
  // The connections below are made after this wait, so changes during loading do not reach them;
  // the range and the times are therefore also set directly further down.
  if (!WaitForLoaded(m_player.get())) return false;
  if (!image.isNull()) m_imageView->setPixmap(QPixmap::fromImage(image).scaled(m_imageView->size(), Qt::KeepAspectRatio));
  // The length may only be known once the stream has been read further.
  connect(m_player.get(), &ServicePlayer::durationChanged, this, [this] {
    m_videoSlider->setRange(0, int(m_player->duration()));
    m_TimerEndText->setText(stringFromTime(DurationSeconds()));
  });
  // The back-end's own end of the stream ends playback like the progress tick does; an
  // end well before the length is where the data ends.
  connect(m_player.get(), &ServicePlayer::mediaStatusChanged, this, [this](int status) {
    // With m_isPlay true the sound is already paused or rewound, for instance by playProgress, and
    // a late end of the stream must not rewind it again.
    if (status != ServicePlayer::EndOfMedia || m_isPlay) return;
    // The namespace is spelled out because the member EndedEarly hides the free function of the
    // same name.
    if (players::EndedEarly(m_player->position(), m_player->duration()))
      EndedEarly(m_player->position());
    else
      StopEvent();
  });
  // A player that fails from here on is the owner's to drop and say why.
  m_failed = false;
  // One failure can arrive both as a status change and as an error; m_failed lets only the first
  // through. It is set before the signal goes out, since a slot may load again and so reset it.
  const auto failed = [this] {
    if (m_failed || !m_player) return;
    if (m_player->error() == ServicePlayer::NoError && m_player->mediaStatus() != ServicePlayer::InvalidMedia) return;
    m_failed = true;
    DropTimer();
    emit playerFailed();
  };
  connect(m_player.get(), &ServicePlayer::mediaStatusChanged, this, failed);
  connect(m_player.get(), &ServicePlayer::errorOccurred, this, failed);
  m_videoSlider->setRange(0, int(m_player->duration()));  // milliseconds
  m_TimerBeginText->setText(QStringLiteral("00:00:00"));
  m_TimerEndText->setText(stringFromTime(DurationSeconds()));
  m_isPlay = true;
  SetPlayImage("PlayBt");
  // Rounded to the nearest step: a volume of 0.756 puts the slider at 76. If this moves the
  // slider, volumeSlierChangeValue sends the rounded volume back to the player.
  m_volumeSlider->setValue(int(std::lround(m_player->volume() * 100)));
  return true;
}

double SoundPlayView::DurationSeconds() const { return m_player ? m_player->duration() / 1000.0 : 0; }

void SoundPlayView::playEvent() {
  if (!m_player) return;
  if (m_isPlay) {
    m_endNote->hide();
    m_player->play();
    // Pressing play after a pause or a stop finds no timer, since both delete it; the test keeps a
    // second one from running beside the first.
    if (!m_timer) {
      m_timer = new QTimer(this);
      m_timer->setInterval(100);
      connect(m_timer, &QTimer::timeout, this, &SoundPlayView::playProgress);
      m_timer->start();
    }
    m_isPlay = false;
    SetPlayImage("PauseBt");
  } else {
    m_player->pause();
    DropTimer();
    m_isPlay = true;
    SetPlayImage("PlayBt");
  }
}

void SoundPlayView::playProgress() {
  if (!m_player) return DropTimer();
  const qint64 position = m_player->position();
  // A handle the user holds stays where the user put it: its release seeks there.
  if (!m_videoSlider->isSliderDown()) m_videoSlider->setValue(int(position));
  m_TimerBeginText->setText(stringFromTime(position / 1000.0));
  // Playback ends half a second before the end. An unknown length (0) is left to the
  // back-end's end of the stream.
  const qint64 duration = m_player->duration();
  // For a sound of 10000 ms, position 9400 plays on and 9500 ends it. m_isPlay turns true here,
  // which makes the mediaStatusChanged slot ignore an end of stream that still follows.
  if (duration > 0 && position + 500 >= duration) {
    Rewind();
    m_TimerBeginText->setText(QStringLiteral("00:00:00"));
    m_isPlay = true;
    SetPlayImage("PlayBt");
    DropTimer();
  }
}

// Needs a player, which the callers make sure of. The timer, the elapsed time, m_isPlay and the
// button are left to them, because del() wants the labels and the button unchanged.
void SoundPlayView::Rewind() {
  m_player->setPosition(0);
  m_videoSlider->setValue(0);
  m_player->stop();
}

void SoundPlayView::EndedEarly(qint64 ms) {
  DropTimer();
  // Rewound in the service: Play plays from the start.
  m_player->setPosition(0);
  m_player->stop();
  // Rewind() is not used here because it would put the slider at 0. After an end at 3000 ms the
  // bar stays at 3000 while the service is already back at the start.
  m_videoSlider->setValue(int(ms));
  const QString stopped = stringFromTime(ms / 1000.0);
  m_TimerBeginText->setText(stopped);
  m_isPlay = true;
  SetPlayImage("PlayBt");
  m_endNote->setText(EndsEarlyText(stopped));
  PlaceEndNote();
  m_endNote->show();
}

void SoundPlayView::PlaceEndNote() {
  // Between the buttons and the time, across the controls' side of the strip.
  const double W = width(), H = height();
  // The top, 70, lies just below the buttons, which end at 65, and the bottom stays 4 above the
  // time labels at H - 61. A height of 200 gives 65 for the note; below 135 the height is held at
  // 0 instead of going negative.
  gui::SetLogicalFrame(m_endNote, QRectF(230, 70, std::max(0.0, W - 250), std::max(0.0, H - 61 - 4 - 70)));
}

// Only the note follows a new size; the other controls keep the places the constructor gave them.
void SoundPlayView::resizeEvent(QResizeEvent*) { PlaceEndNote(); }

void SoundPlayView::StopEvent() {
  m_endNote->hide();
  if (m_player) {
    Rewind();
    m_TimerBeginText->setText(QStringLiteral("00:00:00"));
    m_isPlay = true;
    SetPlayImage("PlayBt");
  }
  DropTimer();
}

void SoundPlayView::del() {
  m_endNote->hide();
  if (m_player) Rewind();
  DropTimer();
}

void SoundPlayView::DropTimer() {
  if (m_timer) {
    m_timer->stop();
    // m_timer is a QPointer and becomes null with the delete, which is what playEvent tests before
    // it makes a new timer.
    delete m_timer;
  }
}

void SoundPlayView::videoSlierChangeValue() {
  if (!m_player) return;
  m_endNote->hide();
  // The slider's range is the duration in milliseconds, so its value is passed on as the position
  // without conversion.
  m_player->setPosition(m_videoSlider->value());
}

void SoundPlayView::volumeSlierChangeValue() {
  // The slider runs from 0 to 100 and the player takes 0 to 1: 35 becomes 0.35.
  if (m_player) m_player->setVolume(float(m_volumeSlider->value() / 100.0));
}

// To be called from the view's own paintEvent, as Qt lets a painter open on a widget only there.
void PaintPanel(QWidget* view, double radius, const QColor& color) {
  QPainter p(view);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(view->rect()), radius, radius);
  p.fillPath(path, color);
}

void SoundPlayView::paintEvent(QPaintEvent*) { PaintPanel(this, 1, Qt::white); }

}  // namespace tovrel::players
