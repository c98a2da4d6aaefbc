#pragma once
// Colours given as six hexadecimal digits ("f5f7f9").
#include <QColor>
#include <QString>

namespace tovrel {

struct NSColor {
  // Opaque colour of "RRGGBB" (blanks and line breaks around it ignored, any case);
  // opaque white for any other length, a leading '#' included. A group that does not
  // start with a hexadecimal digit reads as 0; a group reads its leading digits only.
  static QColor ColorHex(const QString& text);
  // Components n/255 with an alpha.
  static QColor RGBA(int red, int green, int blue, double alpha = 1.0);
};

}  // namespace tovrel
