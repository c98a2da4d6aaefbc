#include "app/kit/NSColorExternal.h"

namespace tovrel {

namespace {

int HexDigit(QChar c) {
  if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
  if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
  return -1;
}

// A scanner over the group: its leading hexadecimal digits, 0 when there are none.
int ScanGroup(QStringView group) {
  int value = 0;
  // Like a scanner, blanks before the digits are skipped.
  while (!group.isEmpty() && group.front().isSpace()) group = group.mid(1);
  for (QChar c : group) {
    const int d = HexDigit(c);
    if (d < 0) break;
    value = value * 16 + d;
  }
  return value;
}

}  // namespace

QColor NSColor::ColorHex(const QString& text) {
  const QString t = text.trimmed().toUpper();
  if (t.size() != 6) return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 1.0f);
  const QStringView v(t);
  return QColor::fromRgbF(static_cast<float>(ScanGroup(v.mid(0, 2))) / 255.0f,
                          static_cast<float>(ScanGroup(v.mid(2, 2))) / 255.0f,
                          static_cast<float>(ScanGroup(v.mid(4, 2))) / 255.0f, 1.0f);
}

QColor NSColor::RGBA(int red, int green, int blue, double alpha) {
  return QColor::fromRgbF(red / 255.0f, green / 255.0f, blue / 255.0f, static_cast<float>(alpha));
}

}  // namespace tovrel
