#pragma once
// A thin scroll bar that shows itself while its value changes and fades out 0.6 seconds
// later unless the pointer rests on it; and the group of a window's own title-bar buttons.
#include <QAbstractScrollArea>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <array>

namespace tovrel {

class RMSecondaryScroller : public QScrollBar {
  Q_OBJECT
 public:
  static constexpr int kFadeDelayMs = 600;
  static constexpr int kWidth = 10;

  explicit RMSecondaryScroller(Qt::Orientation orientation = Qt::Vertical, QWidget* parent = nullptr);

  // The alpha value the scroller is drawn with (1 visible, 0 faded). It is drawn with it
  // rather than through a graphics effect, which would not show inside a view that has
  // an effect of its own (the panels' shadows).
  double alphaValue() const { return m_alpha; }
  void setAlphaValue(double alpha);
  void fadeOut();
  bool hovered() const { return m_hovered; }
  bool fadingOutDelayed() const { return m_fadingOutDelayed; }
  QTimer* fadeOutTimer() const { return m_fadeOutTimer; }

  // Secondary mode: mirrors and drives another scroll area's vertical position.
  void setObservedScrollView(QAbstractScrollArea* view);
  QAbstractScrollArea* observedScrollView() const { return m_observed; }
  void setHideObservedScrollViewScrollers(bool hide);
  bool hideObservedScrollViewScrollers() const { return m_hideObserved; }

  QSize sizeHint() const override;

 protected:
  void sliderChange(SliderChange change) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void StartFadeOutTimer();

  double m_alpha = 1.0;
  QPointer<QVariantAnimation> m_fade;
  QPointer<QTimer> m_fadeOutTimer;
  bool m_fadingOutDelayed = false;
  bool m_hovered = false;
  QPointer<QAbstractScrollArea> m_observed;
  bool m_hideObserved = false;
};

// Gives `view` the thin scroller above as its vertical and horizontal scroll bars, the
// look of every scrolling list and text of the program.
void SetSecondaryScrollers(QAbstractScrollArea* view);

// The close, minimise and zoom buttons of a window with its own title bar; all three
// show their hover look while the pointer is anywhere over the group.
class CustomWindowButtonView : public QWidget {
  Q_OBJECT
 public:
  explicit CustomWindowButtonView(QWidget* parent = nullptr);
  bool mouseInside() const { return m_mouseInside; }
  QPushButton* closeButton() const { return m_close; }
  QPushButton* minitButton() const { return m_mini; }
  QPushButton* zoomButton() const { return m_zoom; }
  void setCloseButton(QPushButton* b) { m_close = b; }
  void setMinitButton(QPushButton* b) { m_mini = b; }
  void setZoomButton(QPushButton* b) { m_zoom = b; }
  // The buttons ask this before drawing their hover symbols.
  bool _mouseInGroup(QPushButton*) const { return m_mouseInside; }
  void setNeedsDisplayForStandardWindowButtons();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool m_mouseInside = false;
  QPointer<QPushButton> m_close, m_mini, m_zoom;
};

struct WindowButtonPlacement {
  std::array<double, 3> x;  // close, miniaturize, zoom
  double y;
};

// Positions of close, miniaturize and zoom for a window that draws its own title-bar
// buttons: left to right from x = 12; right to left zoom, miniaturize, close from
// x = windowWidth − 66; each next x is the previous x plus the previous button's width
// plus 6; y is 5. Windows framed by the window manager leave their buttons to it.
WindowButtonPlacement UpdateWindowsBt(double windowWidth, const std::array<double, 3>& widths, bool rightToLeft);

}  // namespace tovrel
