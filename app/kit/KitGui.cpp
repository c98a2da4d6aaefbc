#include "app/kit/KitGui.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include "app/core/NSLanguage.h"

namespace tovrel::gui {

namespace {
constexpr char kFlippedProperty[] = "isFlipped";
}

QFont PixelFont(int pixels, bool bold) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

void SetTextColor(QWidget* view, const QColor& color) {
  QPalette palette = view->palette();
  palette.setColor(QPalette::WindowText, color);
  view->setPalette(palette);
}

void FillBackground(QWidget* view, const QColor& color) {
  view->setAutoFillBackground(true);
  QPalette palette = view->palette();
  palette.setColor(QPalette::Window, color);
  view->setPalette(palette);
}

QRect FrameFromBottomLeft(const QRectF& frame, double parentHeight) {
  return QRectF(frame.x(), parentHeight - frame.y() - frame.height(), frame.width(), frame.height()).toRect();
}

bool IsFlipped(const QWidget* view) { return view && view->property(kFlippedProperty).toBool(); }

void SetFlipped(QWidget* view, bool flipped) {
  if (view) view->setProperty(kFlippedProperty, flipped);
}

void SetFrame(QWidget* view, const QRectF& frame) {
  if (!view) return;
  QWidget* parent = view->parentWidget();
  if (!parent || IsFlipped(parent)) {
    view->setGeometry(frame.toRect());
    return;
  }
  view->setGeometry(FrameFromBottomLeft(frame, parent->height()));
}

QRectF Frame(const QWidget* view) {
  if (!view) return {};
  const QRect g = view->geometry();
  const QWidget* parent = view->parentWidget();
  if (!parent || IsFlipped(parent)) return g;
  return QRectF(g.x(), parent->height() - g.y() - g.height(), g.width(), g.height());
}

QRectF VisualFrame(const QWidget* parent, const QRectF& frame) {
  if (!parent || !parent->isRightToLeft()) return frame;
  QRectF mirrored = frame;
  mirrored.moveLeft(parent->width() - frame.x() - frame.width());
  return mirrored;
}

void SetLogicalFrame(QWidget* view, const QRectF& frame) {
  if (view) SetFrame(view, VisualFrame(view->parentWidget(), frame));
}

QRectF LogicalFrame(const QWidget* view) {
  return view ? VisualFrame(view->parentWidget(), Frame(view)) : QRectF();
}

void SetLogicalGeometry(QWidget* view, const QRect& rect) {
  if (view) view->setGeometry(VisualFrame(view->parentWidget(), rect).toRect());
}

QString Tr(const QString& key) { return LanguageText(key); }

bool IsRightToLeft() { return NSLanguage::shareInstance()->Direction() == 1; }

void ApplyLayoutDirection() {
  QApplication::setLayoutDirection(IsRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
}

bool IsDarkAppearance(const QWidget* view) {
  const QPalette palette = view ? view->palette() : QApplication::palette();
  return palette.color(QPalette::Window).lightness() < 128;
}

}  // namespace tovrel::gui
