#pragma once
// The style of the result panes: the application's style, except that the check boxes
// of tree and list rows are the view's own "Check_YES", "Check_NO" and "Check" pictures,
// like the select-all box of the list's header.
#include <QProxyStyle>

namespace tovrel::results {

class ResultCheckStyle : public QProxyStyle {
  Q_OBJECT
 public:
  explicit ResultCheckStyle(QObject* owner);
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace tovrel::results
