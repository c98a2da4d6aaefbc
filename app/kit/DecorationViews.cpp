/*
 * Paints plain backgrounds for widgets and for a table. The named views differ only in the two
 * colours and the shape they hand to the shared base constructor; at paint time the base picks a
 * colour by appearance, then fills by shape. The table does not share that base: it fills its
 * viewport first and then lets the stock table painting run on top.
 */
#include "app/kit/DecorationViews.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"

namespace tovrel {

namespace {
QColor C(int r, int g, int b, double a = 1.0) { return NSColor::RGBA(r, g, b, a); }
const QColor kWhite = C(255, 255, 255);
const QColor kSystemGray = C(142, 142, 147);
const QColor kSystemGreen = C(52, 199, 89);
}  // namespace

DecorationView::DecorationView(QColor light, QColor dark, DecorationShape shape, bool clipsSubviews, QWidget* parent)
    : QWidget(parent), m_light(light), m_dark(dark), m_shape(shape) {
  // Children are always clipped to their parent in Qt; the flag needs no setting.
  Q_UNUSED(clipsSubviews);
  // With no fill of its own, such a view must let what lies behind it show through.
  if (shape == DecorationShape::Nothing) setAttribute(Qt::WA_TranslucentBackground);
}

// Dark means the palette's Window colour has a lightness below 128: 127 gives m_dark, 128 gives
// m_light.
QColor DecorationView::CurrentColor() const { return gui::IsDarkAppearance(this) ? m_dark : m_light; }

void DecorationView::paintEvent(QPaintEvent* event) {
  // Leaving here also keeps the invalid colours PageBackgroundView passes from reaching a fill.
  if (m_shape == DecorationShape::Nothing) return;
  QPainter painter(this);
  const QColor color = CurrentColor();
  switch (m_shape) {
    case DecorationShape::DirtyRect:
      painter.fillRect(event->rect(), color);
      break;
    case DecorationShape::WholeBounds:
      painter.fillRect(rect(), color);
      break;
    case DecorationShape::RoundedBounds: {
      painter.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      // The path spans the whole widget even for a partial repaint, so the corners, one pixel in
      // radius, stay at the widget's own corners.
      path.addRoundedRect(QRectF(rect()), 1, 1);
      painter.fillPath(path, color);
      break;
    }
    case DecorationShape::Nothing:
      break;
  }
}

// `shape` is a bare enumerator name, qualified by the macro.
#define TOVREL_DECORATION_DEF(Name, light, dark, shape, clips) \
  Name::Name(QWidget* parent) : DecorationView(light, dark, DecorationShape::shape, clips, parent) {}

TOVREL_DECORATION_DEF(NSWhiteAquaDark, kWhite, C(33, 34, 35), DirtyRect, false)
TOVREL_DECORATION_DEF(NSGrayAquaDark, C(245, 245, 245), C(30, 32, 35), DirtyRect, false)
TOVREL_DECORATION_DEF(NSLightGreyDark, C(225, 249, 254, 0.9), C(225, 249, 254, 0.4), DirtyRect, false)
TOVREL_DECORATION_DEF(NSViewWhiteColor, kWhite, kWhite, RoundedBounds, false)
TOVREL_DECORATION_DEF(NSViewBlueColor, C(211, 239, 255), C(211, 239, 255), RoundedBounds, false)
TOVREL_DECORATION_DEF(NSViewBlue2Color, C(255, 249, 230), C(255, 249, 230), RoundedBounds, false)
TOVREL_DECORATION_DEF(NSViewBlue3Color, C(238, 238, 238), C(238, 238, 238), RoundedBounds, false)
TOVREL_DECORATION_DEF(NSViewTransparent, C(211, 239, 255, 0), C(33, 34, 35), RoundedBounds, false)
TOVREL_DECORATION_DEF(NSViewBlackAColor, C(0, 0, 0, 0.5), C(0, 0, 0, 0.5), RoundedBounds, false)
TOVREL_DECORATION_DEF(PageBackgroundView, QColor(), QColor(), Nothing, false)
TOVREL_DECORATION_DEF(WhiteView, kWhite, kWhite, WholeBounds, false)
TOVREL_DECORATION_DEF(NSGrayColorView, kSystemGray, kSystemGray, DirtyRect, true)
TOVREL_DECORATION_DEF(NSGreenColorView, kSystemGreen, kSystemGreen, DirtyRect, true)
TOVREL_DECORATION_DEF(NSBlueColorView, C(8, 136, 250), C(8, 136, 250), DirtyRect, true)
#undef TOVREL_DECORATION_DEF

NSTableBackground::NSTableBackground(QWidget* parent) : QTableView(parent) {}

QColor NSTableBackground::CurrentColor() const {
  return gui::IsDarkAppearance(this) ? C(50, 52, 54, 0.5) : C(255, 255, 255);
}

void NSTableBackground::paintEvent(QPaintEvent* event) {
  {
    // Under the rows, so the table's own drawing stays visible.
    QPainter painter(viewport());
    painter.fillRect(event->rect(), CurrentColor());
  }
  // The painter above must have ended by now, since a device takes one active painter at a time
  // and the base class opens its own on the viewport.
  QTableView::paintEvent(event);
}

}  // namespace tovrel
