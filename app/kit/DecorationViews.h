#pragma once
// Views that only paint a background: one fixed colour, or one of two colours chosen by
// the light or dark appearance (read at every paint).
#include <QColor>
#include <QTableView>
#include <QWidget>

namespace tovrel {

// Which part a decoration view fills.
enum class DecorationShape { DirtyRect, RoundedBounds, WholeBounds, Nothing };

class DecorationView : public QWidget {
  Q_OBJECT
 public:
  DecorationView(QColor light, QColor dark, DecorationShape shape, bool clipsSubviews, QWidget* parent);
  // The colour of this paint: light, or dark when the palette is dark.
  QColor CurrentColor() const;
  DecorationShape shape() const { return m_shape; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_light, m_dark;
  DecorationShape m_shape;
};

#define TOVREL_DECORATION(Name)                 \
  class Name : public DecorationView {          \
   public:                                      \
    explicit Name(QWidget* parent = nullptr);   \
  };

TOVREL_DECORATION(NSWhiteAquaDark)
TOVREL_DECORATION(NSGrayAquaDark)
TOVREL_DECORATION(NSLightGreyDark)
TOVREL_DECORATION(NSViewWhiteColor)
TOVREL_DECORATION(NSViewBlueColor)
TOVREL_DECORATION(NSViewBlue2Color)
TOVREL_DECORATION(NSViewBlue3Color)
TOVREL_DECORATION(NSViewTransparent)
TOVREL_DECORATION(NSViewBlackAColor)
TOVREL_DECORATION(PageBackgroundView)
TOVREL_DECORATION(WhiteView)
TOVREL_DECORATION(NSGrayColorView)
TOVREL_DECORATION(NSGreenColorView)
TOVREL_DECORATION(NSBlueColorView)
#undef TOVREL_DECORATION

// A table view whose background is white, or 50, 52, 54 at alpha 0.5 when dark.
class NSTableBackground : public QTableView {
  Q_OBJECT
 public:
  explicit NSTableBackground(QWidget* parent = nullptr);
  QColor CurrentColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tovrel
