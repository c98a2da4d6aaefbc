/*
 * Plays a looped sequence of pictures in a centred label, read from a GIF or painted here with
 * QPainter. The constructors fill m_frames and set the first picture; StartAnimation then makes a
 * timer whose ticks run AnimationTimeEvent, which steps m_payNum through m_frames and back to 0.
 * StopAnimation drops the timer and leaves the last picture standing. Only the constructor without
 * paths falls back to the painted pictures.
 */
#include "app/results/NSScanAnimationView.h"

#include <QConicalGradient>
#include <QImageReader>
#include <QPainter>

#include <cmath>
#include <optional>

#include "app/core/AppLog.h"

namespace tovrel {

namespace {
constexpr int kImageSide = 150;
constexpr int kTickMs = 50;
constexpr int kMaxFrames = 1000;  // a damaged resource must not eat memory
// At 50 ms a tick, 24 frames make one turn in 1.2 seconds, 15 degrees a frame.
constexpr int kDrawnFrames = 24;
constexpr double kPi = 3.14159265358979323846;

// One picture of the drawn animation; `turn` in [0, 1) is where the sweep stands,
// none for the still picture.
QPixmap DrawScanPicture(std::optional<double> turn) {
  QImage image(kImageSide, kImageSide, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor blue(0x1f, 0x92, 0xff), pale(0xd5, 0xea, 0xfe), ink(0x6a, 0xa1, 0xd4);
  const QPointF centre(75, 75);
  // The platter and its hub.
  p.setPen(QPen(ink, 3));
  p.setBrush(pale);
  p.drawEllipse(centre, 50, 50);
  p.setPen(QPen(ink, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(centre, 33, 33);
  p.setBrush(Qt::white);
  p.drawEllipse(centre, 9, 9);
  // The still picture has no sweep and holds the lens at an eighth of a turn, 45 degrees: 30 × cos
  // 45° is about 21, so its centre lies near (96, 96), to the lower right.
  const double t = turn.value_or(0.125);
  // Gradient angles run counter-clockwise, while the lens goes clockwise because y points down.
  // The minus keeps them together: at t = 0.25 both the leading edge and the lens are straight
  // below the centre.
  if (turn) {
    // The sweep: a fading wedge behind its leading edge.
    QConicalGradient sweep(centre, -t * 360.0);
    QColor lead = blue, tail = blue;
    lead.setAlphaF(0.55f);
    tail.setAlphaF(0.0f);
    // Positions grow counter-clockwise, thus backwards from the leading edge. The colour fades out
    // over a quarter turn, and the remaining three quarters stay clear.
    sweep.setColorAt(0.0, lead);
    sweep.setColorAt(0.25, tail);
    sweep.setColorAt(1.0, tail);
    p.setPen(Qt::NoPen);
    p.setBrush(sweep);
    p.drawEllipse(centre, 48, 48);
  }
  // The magnifier, going round the platter.
  const double angle = t * 2 * kPi;
  const QPointF lens(centre.x() + 30 * std::cos(angle), centre.y() + 30 * std::sin(angle));
  // The handle points to the lower right in every frame, so the magnifier travels without turning.
  // It starts 14 from the lens centre, inside the radius of 18, and the glass drawn afterwards
  // covers the joint.
  const QPointF handle(lens.x() + 14 * std::cos(kPi / 4), lens.y() + 14 * std::sin(kPi / 4));
  p.setPen(QPen(blue, 7, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(handle, handle + QPointF(16, 16));
  p.setPen(QPen(blue, 5));
  QColor glass = Qt::white;
  glass.setAlphaF(0.7f);
  p.setBrush(glass);
  p.drawEllipse(lens, 18, 18);
  p.end();
  return QPixmap::fromImage(image);
}

}  // namespace

QList<QPixmap> NSScanAnimationView::DrawnFrames() {
  QList<QPixmap> frames;
  // The cast avoids integer division, which would give 0 for every frame. The last turn is 23/24,
  // not 1, so frame 0 follows without a repeated picture.
  for (int i = 0; i < kDrawnFrames; ++i) frames << DrawScanPicture(static_cast<double>(i) / kDrawnFrames);
  return frames;
}

QPixmap NSScanAnimationView::DrawnIcon() { return DrawScanPicture(std::nullopt); }

NSScanAnimationView::NSScanAnimationView(QWidget* parent)
    : NSScanAnimationView(ResourcesDirectory() + QStringLiteral("/ScanAnimation.gif"),
                          ResourcesDirectory() + QStringLiteral("/ScanIcon.png"), parent) {
  // The two fallbacks are independent: a missing GIF does not replace an icon that was read, nor
  // the other way round.
  if (m_frames.isEmpty()) m_frames = DrawnFrames();
  if (m_imageView->pixmap().isNull()) m_imageView->setPixmap(DrawnIcon());
}

NSScanAnimationView::NSScanAnimationView(const QString& gifPath, const QString& iconPath, QWidget* parent)
    : QWidget(parent) {
  // Runs before the label exists, so LoadingGif finds m_imageView null and only fills the frames;
  // the icon becomes the first picture.
  LoadingGif(gifPath);
  m_imageView = new QLabel(this);
  m_imageView->setAlignment(Qt::AlignCenter);
  m_imageView->setFixedSize(kImageSide, kImageSide);
  QPixmap icon(iconPath);
  // Scaled proportionally down, never up.
  if (!icon.isNull() && (icon.width() > kImageSide || icon.height() > kImageSide))
    icon = icon.scaled(kImageSide, kImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  m_imageView->setPixmap(icon);
  Center();
}

void NSScanAnimationView::LoadingGif(const QString& gifPath) {
  QImageReader reader(gifPath, "gif");
  // Only the GIF decoder: detection would load every image plug-in to ask.
  reader.setAutoDetectImageFormat(false);
  if (!reader.canRead()) return;
  QSize size;
  // Each read() gives the next frame.
  while (m_frames.size() < kMaxFrames) {
    // A null image means the end or a frame that cannot be decoded; the frames read so far are
    // kept.
    const QImage frame = reader.read();
    if (frame.isNull()) break;
    if (!size.isValid()) size = frame.size();
    m_frames << QPixmap::fromImage(frame.size() == size ? frame : frame.scaled(size));
  }
  if (!m_frames.isEmpty()) {
    m_payNum = 0;
    if (m_imageView) m_imageView->setPixmap(m_frames.first());
  }
}

void NSScanAnimationView::StartAnimation() {
  // A second start while running changes nothing, neither the position nor the timer.
  if (m_timer) return;
  m_payNum = 0;
  m_timer = new QTimer(this);
  m_timer->setInterval(kTickMs);
  connect(m_timer, &QTimer::timeout, this, &NSScanAnimationView::AnimationTimeEvent);
  m_timer->start();
}

void NSScanAnimationView::StopAnimation() {
  if (!m_timer) return;
  m_timer->stop();
  // Deleted later, since this may be called from the timer's own tick. Clearing the pointer lets
  // StartAnimation make a new timer at once.
  m_timer->deleteLater();
  m_timer = nullptr;
}

void NSScanAnimationView::AnimationTimeEvent() {
  if (m_frames.isEmpty()) return;
  // Advances before drawing, so the first tick after a start shows frame 1; with 24 frames, 23 is
  // followed by 0.
  m_payNum = (m_payNum + 1 < m_frames.size()) ? m_payNum + 1 : 0;
  QPixmap frame = m_frames[static_cast<qsizetype>(m_payNum)];
  if (frame.width() > kImageSide || frame.height() > kImageSide)
    frame = frame.scaled(kImageSide, kImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  m_imageView->setPixmap(frame);
}

void NSScanAnimationView::Center() {
  // In a widget smaller than the label the offsets turn negative, so the picture is cut evenly on
  // opposite sides.
  if (m_imageView) m_imageView->move((width() - m_imageView->width()) / 2, (height() - m_imageView->height()) / 2);
}

void NSScanAnimationView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The painted frames are transparent around the disk, and this white shows through there.
  painter.fillRect(rect(), Qt::white);
}

void NSScanAnimationView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Center();
}

}  // namespace tovrel
