/*
 * Implements a scroll bar that paints itself at a stored opacity. A change of value sets the
 * opacity to full and starts a one-shot timer, whose end starts an animation down to zero; the
 * pointer entering holds a waiting timer, and its leaving starts a new one. The bar can also be
 * tied to another scroll area's vertical bar, with positions passed both ways. The rest keeps the
 * hover state of a group of title-bar buttons and computes where such buttons stand.
 */
#include "app/kit/RMSecondaryScroller.h"

#include <QPainter>

#include <algorithm>

namespace tovrel {

RMSecondaryScroller::RMSecondaryScroller(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
  // Makes Qt repaint on enter and leave. The hover handlers below only set m_hovered, so the
  // knob's darker colour relies on this.
  setAttribute(Qt::WA_Hover);
}

QSize RMSecondaryScroller::sizeHint() const {
  const QSize base = QScrollBar::sizeHint();
  return orientation() == Qt::Vertical ? QSize(kWidth, base.height()) : QSize(base.width(), kWidth);
}

void RMSecondaryScroller::setAlphaValue(double alpha) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha == m_alpha) return;
  m_alpha = alpha;
  update();
}

void RMSecondaryScroller::StartFadeOutTimer() {
  // Stopping the old timer restarts the wait: during steady scrolling the fade begins 600 ms after
  // the last change, not after the first.
  if (m_fadeOutTimer) m_fadeOutTimer->stop();
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, &RMSecondaryScroller::fadeOut);
  // A timer that has fired frees itself, and the QPointer field then becomes null.
  connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
  timer->start(kFadeDelayMs);
  // The previous timer object is dropped; the field keeps the last one scheduled.
  if (m_fadeOutTimer) m_fadeOutTimer->deleteLater();
  m_fadeOutTimer = timer;
}

void RMSecondaryScroller::sliderChange(SliderChange change) {
  QScrollBar::sliderChange(change);
  // Changes of range or step size do not bring a faded bar back; only a new value does.
  if (change != SliderValueChange) return;
  // A fade under way gives way to the new position.
  if (m_fade) m_fade->stop();
  // The fade has to be stopped before this, or its next step would overwrite the full opacity.
  setAlphaValue(1.0);
  StartFadeOutTimer();
  if (m_observed && m_observed->verticalScrollBar()) {
    QScrollBar* bar = m_observed->verticalScrollBar();
    // The position is carried over as a share of the range: 25 in 0 to 100 becomes 50 in 0 to 200.
    // An empty range is skipped, as it would divide by zero.
    if (maximum() > minimum())
      bar->setValue(bar->minimum() + static_cast<int>(static_cast<double>(value() - minimum()) / (maximum() - minimum()) *
                                                      (bar->maximum() - bar->minimum())));
  }
}

void RMSecondaryScroller::fadeOut() {
  if (m_fadeOutTimer) m_fadeOutTimer->stop();
  if (m_fade) m_fade->stop();
  auto* animation = new QVariantAnimation(this);
  animation->setDuration(250);
  // Starting from the present opacity avoids a jump when the bar is already partly faded.
  animation->setStartValue(m_alpha);
  animation->setEndValue(0.0);
  connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setAlphaValue(v.toDouble()); });
  m_fade = animation;
  // The animation deletes itself when it ends or is stopped, which clears m_fade, so the tests on
  // m_fade never meet a dead object.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void RMSecondaryScroller::enterEvent(QEnterEvent* event) {
  QScrollBar::enterEvent(event);
  // Only a wait still running is held, and the flag makes leaveEvent start a full new one. A fade
  // that has already begun carries on.
  if (m_fadeOutTimer && m_fadeOutTimer->isActive()) {
    m_fadeOutTimer->stop();
    m_fadingOutDelayed = true;
  }
  m_hovered = true;
}

void RMSecondaryScroller::leaveEvent(QEvent* event) {
  QScrollBar::leaveEvent(event);
  if (m_fadingOutDelayed) {
    StartFadeOutTimer();
    m_fadingOutDelayed = false;
  }
  m_hovered = false;
}

void RMSecondaryScroller::paintEvent(QPaintEvent*) {
  if (m_alpha <= 0) return;
  QPainter painter(this);
  painter.setOpacity(m_alpha);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  const int range = maximum() - minimum();
  const bool vertical = orientation() == Qt::Vertical;
  const double length = vertical ? height() : width();
  const double page = std::max(1, pageStep());
  // The knob covers the visible share of the content. With length 200, range 300 and page 100 it
  // is 200 * 100 / 400 = 50 long, leaving 150 to travel, so value 150 puts its start at 75. Long
  // content stops shrinking it at 20.
  const double knobLength = range > 0 ? std::max(20.0, length * page / (range + page)) : length;
  const double travel = length - knobLength;
  double start = range > 0 ? travel * (value() - minimum()) / range : 0;
  // Mirrors the horizontal knob: with 150 to travel, a start of 30 becomes 120.
  if (!vertical && isRightToLeft()) start = travel - start;
  const QRectF knob = vertical ? QRectF(2, start + 2, width() - 4, knobLength - 4)
                               : QRectF(start + 2, 2, knobLength - 4, height() - 4);
  QColor color(0, 0, 0, 90);
  // Hovering darkens the knob, as drawing it twice would.
  if (m_hovered) color.setAlpha(160);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  const double r = (vertical ? knob.width() : knob.height()) / 2;
  painter.drawRoundedRect(knob, r, r);
}

void RMSecondaryScroller::setObservedScrollView(QAbstractScrollArea* view) {
  m_observed = view;
  if (!view) return;
  QScrollBar* bar = view->verticalScrollBar();
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setRange(bar->minimum(), bar->maximum());
  setPageStep(bar->pageStep());
  connect(bar, &QScrollBar::rangeChanged, this, [this](int min, int max) { setRange(min, max); });
  connect(bar, &QScrollBar::valueChanged, this, [this](int v) {
    // Keeps the two bars from answering each other: a value that came from this bar is not set on
    // it again.
    if (v != value()) setValue(v);
  });
}

void RMSecondaryScroller::setHideObservedScrollViewScrollers(bool hide) {
  m_hideObserved = hide;
  if (m_observed)
    m_observed->setVerticalScrollBarPolicy(hide ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

void SetSecondaryScrollers(QAbstractScrollArea* view) {
  if (!view) return;
  // The scroll area takes ownership of the new bar and deletes the one it had, so pointers to and
  // connections with the former bars end here. Call this before connecting to them.
  view->setVerticalScrollBar(new RMSecondaryScroller(Qt::Vertical));
  view->setHorizontalScrollBar(new RMSecondaryScroller(Qt::Horizontal));
}

CustomWindowButtonView::CustomWindowButtonView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_Hover); }

void CustomWindowButtonView::setNeedsDisplayForStandardWindowButtons() {
  // Buttons that were not set or are already destroyed are null here and are skipped.
  for (QPushButton* b : {m_close.data(), m_mini.data(), m_zoom.data()})
    if (b) b->update();
}

void CustomWindowButtonView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  m_mouseInside = true;
  setNeedsDisplayForStandardWindowButtons();
}

void CustomWindowButtonView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  m_mouseInside = false;
  setNeedsDisplayForStandardWindowButtons();
}

// Widths and results are both indexed close, miniaturize, zoom in either direction; only the order
// of placing changes. With three widths of 14, left to right gives 12, 32, 52. Right to left in a
// window 800 wide, zoom stands at 734, miniaturize at 754 and close at 774.
WindowButtonPlacement UpdateWindowsBt(double windowWidth, const std::array<double, 3>& widths, bool rightToLeft) {
  WindowButtonPlacement p{{0, 0, 0}, 5};
  if (!rightToLeft) {
    double x = 12;
    for (int i = 0; i < 3; ++i) {
      p.x[i] = x;
      x += widths[i] + 6;
    }
  } else {
    // zoom (2), miniaturize (1), close (0)
    double x = windowWidth - 66;
    for (int i = 2; i >= 0; --i) {
      p.x[i] = x;
      x += widths[i] + 6;
    }
  }
  return p;
}

}  // namespace tovrel
