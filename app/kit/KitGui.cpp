#include "app/kit/KitGui.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include "app/core/NSLanguage.h"

namespace tovrel::gui {

namespace {
constexpr char kFlippedProperty[] = "isFlipped";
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

double MirrorX(double x, double width, double parentWidth) { return parentWidth - x - width; }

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
