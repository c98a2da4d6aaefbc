/*
 * Turns mouse drags on two thumbs into a lower and an upper value. eventFilter passes the distance
 * since the press to LeftImageEvent or RightImageEvent, which check it against the other thumb and
 * the track, move the thumb, get the value from ValueAt and report both values. Grey covers over
 * the blue track leave only the chosen stretch blue. PlaceLeft and PlaceRight move widgets without
 * storing a position; m_leftX and m_rightX change in Load and when a drag ends.
 */
#include "app/home/QuorSlider.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/kit/DecorationViews.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSControls.h"

namespace tovrel {

namespace {

constexpr double kTrackX = 17, kTrackY = 12.5, kTrackHeight = 10;

// The thumb: a white disc with a blue ring and a faint shadow.
class SliderThumb : public QWidget {
 public:
  explicit SliderThumb(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("QuorSliderBt"));
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = QRectF(rect()).adjusted(4, 4, -4, -4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 30));
    painter.drawEllipse(disc.translated(0, 1.5));
    QPen ring(NSColor::ColorHex(QStringLiteral("0789fa")));
    ring.setWidthF(2.5);
    painter.setPen(ring);
    painter.setBrush(Qt::white);
    painter.drawEllipse(disc);
  }
};

}  // namespace

QuorSlider::QuorSlider(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("QuorSlider"));
  resize(435, static_cast<int>(kThumb));
  // Creation order is stacking order: the covers lie over the track, and the right thumb lies over
  // the left one where they meet.
  m_track = new NSBlueColorView(this);
  m_leftCover = new NSGrayColorView(this);
  m_leftThumb = new SliderThumb(this);
  m_rightCover = new NSGrayColorView(this);
  m_rightThumb = new SliderThumb(this);
  for (QWidget* thumb : {m_leftThumb, m_rightThumb}) thumb->installEventFilter(this);
  Load(0, 100, 100, 0);
}

void QuorSlider::resizeEvent(QResizeEvent*) {
  gui::SetFrame(m_track, QRectF(kTrackX, kTrackY, std::max(0.0, TrackLength()), kTrackHeight));
  NSViewEffect::Yuanjiao(m_track, 5);
  PlaceLeft(m_leftX);
  PlaceRight(m_rightX);
}

// The right value comes before the left one in the parameters. On a slider 435 wide, where L is
// 400, Load(0, 100, 75, 25) puts the left thumb at 100 and the right one at 300.
void QuorSlider::Load(int minimum, int maximum, int right, int left) {
  m_min = minimum;
  m_max = maximum;
  m_leftValue = left;
  m_rightValue = right;
  const double L = TrackLength();
  // An empty value range places the thumbs at the track's two ends.
  const double span = static_cast<double>(maximum) - minimum;
  m_leftX = span > 0 ? static_cast<float>(L * (m_leftValue - minimum) / span) : 0.0;
  m_rightX = span > 0 ? static_cast<float>(L * (m_rightValue - minimum) / span) : L;
  PlaceLeft(m_leftX);
  PlaceRight(m_rightX);
}

double QuorSlider::ValueAt(double position) const {
  const double L = TrackLength();
  if (L <= 0) return m_min;
  return m_min + static_cast<double>(m_max - m_min) * (position / L);
}

void QuorSlider::PlaceLeft(double x) {
  gui::SetFrame(m_leftCover, QRectF(kTrackX, kTrackY, std::max(0.0, x), kTrackHeight));
  m_leftCover->setVisible(x > 0);
  gui::SetFrame(m_leftThumb, QRectF(x, 0, kThumb, kThumb));
}

// The cover runs from under the thumb to the track's end: at x = 300 with L = 400 it starts at 317
// and is 100 wide. At x = L no width is left and it is hidden.
void QuorSlider::PlaceRight(double x) {
  const double coverWidth = TrackLength() - x;
  gui::SetFrame(m_rightCover, QRectF(static_cast<float>(x + kTrackX), kTrackY, std::max(0.0, coverWidth), kTrackHeight));
  m_rightCover->setVisible(coverWidth > 0);
  gui::SetFrame(m_rightThumb, QRectF(x, 0, kThumb, kThumb));
}

void QuorSlider::NoticeMessgae() {
  if (m_block) m_block(static_cast<float>(m_leftValue), static_cast<float>(m_rightValue));
}

// Translations count from the press, so each step adds to the unchanged m_leftX: from 100, a step
// of 50 shows the thumb at 150 and, with L = 400 and a range of 0 to 100, gives 37.5. Steps that
// land at or below 0 are skipped, so a drag reaches the minimum only through the clamp on release.
void QuorSlider::LeftImageEvent(PanState state, double translation) {
  m_leftTranslation = translation;
  if (state == PanState::Changed) {
    const double s = m_leftX + translation;
    if (s <= 0) return;
    const float x = static_cast<float>(s);
    if (x > m_rightX) return;
    PlaceLeft(x);
    m_leftValue = ValueAt(x);
    NoticeMessgae();
  } else if (state == PanState::Ended) {
    const float x = static_cast<float>(m_leftX + translation);
    if (x > m_rightX) return;
    m_leftX += translation;
    if (m_leftX <= 0) m_leftX = 0;
    PlaceLeft(m_leftX);
    m_leftValue = ValueAt(m_leftX);
    NoticeMessgae();
  }
}

void QuorSlider::RightImageEvent(PanState state, double translation) {
  m_rightTranslation = translation;
  const double L = TrackLength();
  if (state == PanState::Changed) {
    const double s = m_rightX + translation;
    if (s <= 0 || s >= L) return;
    const float x = static_cast<float>(s);
    if (m_leftX >= x) return;
    PlaceRight(x);
    m_rightValue = ValueAt(x);
    NoticeMessgae();
  } else if (state == PanState::Ended) {
    m_rightX += translation;
    if (m_leftX > m_rightX) {
      m_rightX = m_leftX;
      return;
    }
    // Changed steps stop short of L, so a drag reaches the maximum by being released at or past
    // the end: 300 + 150 becomes 400.
    if (m_rightX > L) m_rightX = L;
    PlaceRight(m_rightX);
    m_rightValue = ValueAt(m_rightX);
    NoticeMessgae();
  }
}

bool QuorSlider::eventFilter(QObject* watched, QEvent* event) {
  QWidget* thumb = qobject_cast<QWidget*>(watched);
  if (thumb != m_leftThumb && thumb != m_rightThumb) return QWidget::eventFilter(watched, event);
  // Global positions are needed because the thumb moves with the pointer, which shifts its own
  // coordinates during the drag.
  const auto step = [&](PanState state, double globalX) {
    const double translation = globalX - m_dragStartX;
    if (thumb == m_leftThumb)
      LeftImageEvent(state, translation);
    else
      RightImageEvent(state, translation);
  };
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      m_dragging = thumb;
      m_dragStartX = mouse->globalPosition().x();
      step(PanState::Began, m_dragStartX);
      return true;
    }
    case QEvent::MouseMove:
      if (m_dragging != thumb) break;
      step(PanState::Changed, static_cast<QMouseEvent*>(event)->globalPosition().x());
      return true;
    case QEvent::MouseButtonRelease:
      if (m_dragging != thumb) break;
      // Cleared before the last step, so the block already runs with no drag in progress.
      m_dragging = nullptr;
      step(PanState::Ended, static_cast<QMouseEvent*>(event)->globalPosition().x());
      return true;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tovrel
