/*
 * Paints the check box of item view rows from ResultImage pictures and passes all other primitives
 * to the base style.
 */
#include "app/results/ResultCheckStyle.h"

#include <QPainter>
#include <QStyleOption>

#include "app/results/ResultImages.h"

namespace tovrel::results {

// No base style is given, so QProxyStyle falls back on the application's; the owner deletes this
// object as its parent.
ResultCheckStyle::ResultCheckStyle(QObject* owner) : QProxyStyle() { setParent(owner); }

void ResultCheckStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const {
  if (element != PE_IndicatorItemViewItemCheck) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  const QString name = option->state & State_NoChange ? QStringLiteral("Check")
                       : option->state & State_On     ? QStringLiteral("Check_YES")
                                                      : QStringLiteral("Check_NO");
  const QSizeF size(18, 15);
  // Floating point keeps half steps when centring: in a 21 by 20 rectangle the picture starts at
  // 1.5, 2.5.
  const QRectF r = option->rect;
  painter->save();
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(QRectF(r.x() + (r.width() - size.width()) / 2, r.y() + (r.height() - size.height()) / 2,
                            size.width(), size.height()),
                     ResultImage(name));
  painter->restore();
}

}  // namespace tovrel::results
