/*
 * Supplies menu and small-window pictures by name. MenuImage asks PageImage first, which covers
 * both image files and the drawings known there, and turns to the local Drawn only when that gives
 * null. The shapes here are laid out directly in pixels, with no scaling step, and are painted
 * anew on each call because only PageImage keeps a cache.
 */
#include "app/home/MenuImages.h"

#include <QPainter>
#include <QPainterPath>

#include "app/home/HomePageImages.h"
#include "app/kit/NSColorExternal.h"

namespace tovrel {

namespace {

QColor Hex(const char* hex) { return NSColor::ColorHex(QString::fromLatin1(hex)); }

// Sizes are real pixels here, unlike the function of the same name in HomePageImages.cpp, so
// coordinates must not be halved.
QImage Canvas(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

QImage Drawn(const QString& name) {
  if (name == u"Check_YES" || name == u"Check_NO") {
    QImage image = Canvas(36, 36);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = name == u"Check_YES";
    p.setPen(QPen(on ? Hex("0889fa") : Hex("9aa5b1"), 2.5));
    p.setBrush(on ? Hex("0889fa") : QColor(Qt::white));
    p.drawRoundedRect(QRectF(4, 4, 28, 28), 6, 6);
    if (on) {
      p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(10, 18), QPointF(16, 24), QPointF(26, 12)}));
    }
    return image;
  }
  if (name == u"SetScanBt") {
    QImage image = Canvas(40, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Hex("0889fa"), 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(QPointF(17, 17), 10, 10);
    // The handle starts about 11.3 from the lens centre, just past the radius of 10, so its round
    // cap meets the 3.5 wide ring.
    p.drawLine(QPointF(25, 25), QPointF(34, 34));
    return image;
  }
  if (name == u"ServiceBt") {
    QImage image = Canvas(40, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Hex("6aa1d4"), 3.2, Qt::SolidLine, Qt::RoundCap));
    // A half circle over the top, its ends at (7, 19) and (33, 19), where the two ear pieces drawn
    // next cover them.
    p.drawArc(QRectF(7, 6, 26, 26), 0, 180 * 16);
    p.setBrush(Hex("6aa1d4"));
    p.drawRoundedRect(QRectF(5, 18, 7, 11), 2, 2);
    p.drawRoundedRect(QRectF(28, 18, 7, 11), 2, 2);
    p.setBrush(Qt::NoBrush);
    // The quarter from six to three o'clock, running from (23, 34) up to (32, 27) inside the right
    // ear piece.
    p.drawArc(QRectF(14, 20, 18, 14), 270 * 16, 90 * 16);
    return image;
  }
  if (name == u"HomeMenuBt") {
    QImage image = Canvas(40, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Hex("6aa1d4"), 3.5, Qt::SolidLine, Qt::RoundCap));
    for (int y : {11, 20, 29}) p.drawLine(QPointF(9, y), QPointF(31, y));
    return image;
  }
  if (name == u"GuidePC" || name == u"GuidePhone") {
    QImage image = Canvas(120, 120);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Hex("0889fa"), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Hex("d5eafe"));
    if (name == u"GuidePC") {
      p.drawRoundedRect(QRectF(14, 18, 92, 62), 8, 8);
      p.drawLine(QPointF(60, 80), QPointF(60, 98));
      p.drawLine(QPointF(36, 100), QPointF(84, 100));
    } else {
      p.drawRoundedRect(QRectF(36, 10, 48, 100), 10, 10);
      p.drawLine(QPointF(54, 96), QPointF(66, 96));
    }
    return image;
  }
  // Only the prefix is compared, so names with different endings share this drawing.
  if (name.startsWith(u"KextAuthorization")) {
    // A disk behind a lock: the helper asks for the right to read it.
    QImage image = Canvas(320, 180);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Hex("f5f7f9"));
    p.drawRoundedRect(QRectF(0, 0, 320, 180), 10, 10);
    p.setBrush(Hex("c7d7e4"));
    p.drawRoundedRect(QRectF(40, 60, 140, 70), 10, 10);
    p.setBrush(Hex("0889fa"));
    p.drawEllipse(QPointF(160, 95), 7, 7);
    p.setPen(QPen(Hex("0889fa"), 8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The arc's ends fall at y 68, the top edge of the lock body painted afterwards, so the two
    // join without a gap.
    p.drawArc(QRectF(220, 40, 50, 56), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(Hex("0889fa"));
    p.drawRoundedRect(QRectF(208, 68, 74, 62), 8, 8);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(245, 95), 7, 7);
    // The slot starts at y 98, inside the circle that reaches 102, so both merge into one keyhole
    // centred on x 245.
    p.drawRect(QRectF(242, 98, 6, 16));
    return image;
  }
  return {};
}

}  // namespace

QImage MenuImage(const QString& name) {
  // Despite the variable's name this may be a drawing from PageImage, so a name known there takes
  // precedence over one in Drawn above.
  const QImage file = PageImage(name);
  return file.isNull() ? Drawn(name) : file;
}

QIcon MenuIcon(const QString& name) {
  const QImage image = MenuImage(name);
  return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

}  // namespace tovrel
