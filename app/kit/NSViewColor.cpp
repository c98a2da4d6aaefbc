/*
 * Paints two kinds of coloured widget by hand: a plain view that fills and borders itself, and a
 * view that puts a colour behind a flat push button. The plain view's colour, corner and border
 * setters only store their values, which take effect at the next paint; the button view's colour
 * setter also asks for a repaint. Title, font, icon and action go straight to the inner button.
 */
#include "app/kit/NSViewColor.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/kit/KitGui.h"
#include "app/kit/NSControls.h"

namespace tovrel {

NSViewColor::NSViewColor(QWidget* parent) : QWidget(parent) { gui::SetFlipped(this, false); }

NSViewColor::NSViewColor(const QRectF& frame, QWidget* parent) : NSViewColor(parent) { gui::SetFrame(this, frame); }

bool NSViewColor::isFlipped() const { return gui::IsFlipped(this); }

void NSViewColor::setFlipped(bool flipped) { gui::SetFlipped(this, flipped); }

void NSViewColor::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  QPainterPath shape;
  if (m_cornerRadius > 0) {
    shape.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
    // The clip rounds off the plain fillRect below and also cuts the outer half of the border.
    painter.setClipPath(shape);
  } else {
    shape.addRect(bounds);
  }
  if (m_backgroundColor.isValid()) painter.fillRect(bounds, m_backgroundColor);
  if (m_wantsLayer && m_miaobianW > 0) {
    // A layer border is drawn inside the bounds; its colour defaults to opaque black.
    QPen pen(m_miaobianColor.isValid() ? m_miaobianColor : QColor(Qt::black));
    // A pen is centred on its path, so only its inner half stays visible: for a border of 2 the
    // pen is 4 wide, and the outer 2 are cut off.
    pen.setWidthF(m_miaobianW * 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
  }
}

void NSViewColor::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  // The base class ignores the press, which passes it on to the parent. Running the handler
  // afterwards lets its own accept() stand.
  if (m_handlerMouseDown) m_handlerMouseDown(event);
}

NSButtonColor::NSButtonColor(const QRectF& frame, QWidget* parent) : QWidget(parent) {
  gui::SetFrame(this, frame);
  m_bt = new QPushButton(this);
  m_bt->setFlat(true);
  m_bt->setFocusPolicy(Qt::NoFocus);
  m_bt->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
  // Five pixels of the background stay free on each side: a view 100 wide gets a button 90 wide.
  // resizeEvent repeats these numbers, so change both together.
  m_bt->setGeometry(5, 0, width() - 10, height());
}

void NSButtonColor::setTitle(const QString& title) {
  // m_bt is a QPointer and turns null once the button is destroyed, hence the test here and in the
  // other setters.
  if (!m_bt) return;
  // The tool tip keeps the whole title when the button is too narrow for it.
  m_bt->setText(title);
  m_bt->setToolTip(title);
}

void NSButtonColor::setFont(const QFont& font) {
  if (m_bt) m_bt->setFont(font);
}

void NSButtonColor::setTextColor(const QColor& color) {
  if (m_bt) NSButton::setTextColor(m_bt, color);
}

void NSButtonColor::setImage(const QIcon& image) {
  if (m_bt) m_bt->setIcon(image);
}

void NSButtonColor::setAction(std::function<void()> action) {
  if (!m_bt) return;
  // Without dropping the former connection, one click would run both the old and the new action.
  // An empty function therefore just removes the action.
  QObject::disconnect(m_action);
  if (action) m_action = connect(m_bt, &QPushButton::clicked, this, [action] { action(); });
}

void NSButtonColor::setBackgroundColor(const QColor& color) {
  m_backgroundColor = color;
  update();
}

void NSButtonColor::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (m_cornerRadius > 0) {
    QPainterPath path;
    path.addRoundedRect(rect(), m_cornerRadius, m_cornerRadius);
    painter.setClipPath(path);
  }
  if (m_backgroundColor.isValid()) painter.fillRect(rect(), m_backgroundColor);
}

void NSButtonColor::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_bt) m_bt->setGeometry(5, 0, width() - 10, height());
}

}  // namespace tovrel
