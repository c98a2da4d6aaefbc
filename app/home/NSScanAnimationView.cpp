/*
 * Plays a GIF in a white widget by swapping pixmaps on a centred label. The constructor decodes
 * the frames up front and shows a still icon; StartAnimation() then runs a timer whose ticks step
 * m_payNum through m_frames, and StopAnimation() ends it, leaving the picture last shown. Without
 * a decoded frame the icon stays.
 */
#include "app/home/NSScanAnimationView.h"

#include <QImageReader>
#include <QPainter>

#include "app/core/AppLog.h"

namespace tovrel {

namespace {
constexpr int kImageSide = 150;
constexpr int kTickMs = 50;
constexpr int kMaxFrames = 1000;  // a damaged resource must not eat memory
}  // namespace

NSScanAnimationView::NSScanAnimationView(QWidget* parent)
    : NSScanAnimationView(ResourcesDirectory() + QStringLiteral("/ScanAnimation.gif"),
                          ResourcesDirectory() + QStringLiteral("/ScanIcon.png"), parent) {}

NSScanAnimationView::NSScanAnimationView(const QString& gifPath, const QString& iconPath, QWidget* parent)
    : QWidget(parent) {
  // Runs before the label is made, so LoadingGif() does not set a frame on it and the icon is what
  // shows first.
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
  if (!reader.canRead()) return;
  QSize size;
  // Each read() gives the next frame.
  while (m_frames.size() < kMaxFrames) {
    const QImage frame = reader.read();
    // A null image means the end of the animation or a frame that cannot be decoded; the frames
    // read so far are kept.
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
  // deleteLater() allows a stop from within the timer's own timeout. The pointer is cleared at
  // once, so StartAnimation() can make a new timer straight away.
  m_timer->deleteLater();
  m_timer = nullptr;
}

void NSScanAnimationView::AnimationTimeEvent() {
  if (m_frames.isEmpty()) return;
  // With 3 frames the ticks after a start show 1, 2, 0, 1 and so on; a single frame stays at 0.
  m_payNum = (m_payNum + 1 < m_frames.size()) ? m_payNum + 1 : 0;
  QPixmap frame = m_frames[static_cast<qsizetype>(m_payNum)];
  if (frame.width() > kImageSide || frame.height() > kImageSide)
    frame = frame.scaled(kImageSide, kImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  m_imageView->setPixmap(frame);
}

void NSScanAnimationView::Center() {
  if (m_imageView) m_imageView->move((width() - m_imageView->width()) / 2, (height() - m_imageView->height()) / 2);
}

void NSScanAnimationView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
}

void NSScanAnimationView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Center();
}

}  // namespace tovrel
