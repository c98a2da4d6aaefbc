/*
 * Supplies the result panes' pictures by name. ResultImage looks in its cache, then for a PNG
 * among the resources, then for a drawing made by Drawn, and last makes a generic sheet, so an
 * unknown name still gets a picture. The drawing functions each paint on a Canvas in point units
 * and return the finished image. The cache is static and has no lock, so calls must not overlap on
 * several threads.
 */
#include "app/results/ResultImages.h"

#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/core/AppLog.h"
#include "app/kit/NSColorExternal.h"

namespace tovrel::results {

namespace {

constexpr int kScale = 2;  // drawn at twice the point size for sharp scaling

QColor Hex(const char* hex) { return NSColor::ColorHex(QString::fromLatin1(hex)); }

// A transparent image with an open painter on it. The image is declared before the painter so that
// it is destroyed after it; keep that order.
struct Canvas {
  QImage image;
  QPainter p;
  // Canvas(26, 26) makes 52 by 52 pixels, while drawing code keeps counting to 26. The device
  // pixel ratio isn't set, so users of the image see the doubled size and scale it into their own
  // rectangle.
  Canvas(int w, int h) : image(w * kScale, h * kScale, QImage::Format_ARGB32_Premultiplied) {
    // A new QImage holds uninitialised memory, so it has to be cleared before anything is drawn.
    image.fill(Qt::transparent);
    p.begin(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(kScale, kScale);
  }
  // The last call on a canvas: the painter is closed before the image is handed out, and nothing
  // can be drawn afterwards.
  QImage done() {
    p.end();
    return image;
  }
};

QImage RoundButton(const QColor& color, int glyph) {  // 0 stop, 1 pause, 2 start
  Canvas c(26, 26);
  c.p.setPen(QPen(color, 1.5));
  c.p.setBrush(Qt::NoBrush);
  // The pen reaches 0.75 to each side, so the ring spans 0.75 to 25.25 and isn't clipped by the 26
  // point canvas.
  c.p.drawEllipse(QRectF(1.5, 1.5, 23, 23));
  c.p.setPen(Qt::NoPen);
  c.p.setBrush(color);
  if (glyph == 0) c.p.drawRoundedRect(QRectF(9, 9, 8, 8), 1.5, 1.5);
  if (glyph == 1) {
    c.p.drawRoundedRect(QRectF(9, 8, 3, 10), 1, 1);
    c.p.drawRoundedRect(QRectF(14, 8, 3, 10), 1, 1);
  }
  // The corners average to (13, 13), which puts the triangle's centre of mass on the centre of the
  // ring.
  if (glyph == 2) c.p.drawPolygon(QPolygonF({QPointF(10.5, 8), QPointF(18, 13), QPointF(10.5, 18)}));
  return c.done();
}

QImage Funnel(const QColor& color, bool filled) {
  Canvas c(28, 28);
  QPainterPath path;
  path.moveTo(7, 8);
  path.lineTo(21, 8);
  path.lineTo(16, 14.5);
  path.lineTo(16, 20);
  path.lineTo(12, 22);
  path.lineTo(12, 14.5);
  path.closeSubpath();
  c.p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  c.p.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
  c.p.drawPath(path);
  return c.done();
}

QImage Magnifier() {
  Canvas c(20, 20);
  c.p.setPen(QPen(Hex("7e99a9"), 1.6, Qt::SolidLine, Qt::RoundCap));
  c.p.drawEllipse(QRectF(4, 4, 9, 9));
  // The handle starts about 4.9 from the lens centre (8.5, 8.5), just past the radius of 4.5 but
  // within the stroke's width, so the two join.
  c.p.drawLine(QPointF(12, 12), QPointF(16, 16));
  return c.done();
}

QImage CloseMark() {
  Canvas c(20, 20);
  c.p.setPen(Qt::NoPen);
  c.p.setBrush(Hex("b4c2ce"));
  c.p.drawEllipse(QRectF(3, 3, 14, 14));
  c.p.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap));
  c.p.drawLine(QPointF(7.5, 7.5), QPointF(12.5, 12.5));
  c.p.drawLine(QPointF(12.5, 7.5), QPointF(7.5, 12.5));
  return c.done();
}

QImage GridMark(bool selected) {
  Canvas c(16, 16);
  c.p.setPen(Qt::NoPen);
  c.p.setBrush(selected ? Hex("1f92ff") : Hex("787878"));
  // Tiles of 5 with a gap of 2 start at 2 and 9 and end at 14, leaving a margin of 2 all round.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) c.p.drawRoundedRect(QRectF(2 + x * 7, 2 + y * 7, 5, 5), 1, 1);
  return c.done();
}

QImage ListMark(bool selected) {
  Canvas c(16, 16);
  c.p.setPen(Qt::NoPen);
  c.p.setBrush(selected ? Hex("1f92ff") : Hex("787878"));
  // The rows start at 3, 7 and 11, and the last ends at 13, so the margin above and below is 3.
  for (int y = 0; y < 3; ++y) {
    c.p.drawEllipse(QRectF(2, 3 + y * 4, 2, 2));
    c.p.drawRoundedRect(QRectF(5.5, 3 + y * 4, 8.5, 2), 1, 1);
  }
  return c.done();
}

// The check box of the list: 0 off, 1 on, -1 mixed.
QImage CheckBox(int state) {
  // The same 18 by 15 as the size ResultCheckStyle paints at, so the picture isn't distorted
  // there.
  Canvas c(18, 15);
  const QRectF box(2, 0.5, 14, 14);
  if (state == 0) {
    c.p.setPen(QPen(Hex("9fb0bf"), 1.2));
    c.p.setBrush(Qt::white);
    // Drawn half a point inwards because the pen adds 0.6 outside the path; the empty box then
    // looks as large as the filled one.
    c.p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    return c.done();
  }
  c.p.setPen(Qt::NoPen);
  c.p.setBrush(Hex("1f92ff"));
  c.p.drawRoundedRect(box, 3, 3);
  c.p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  if (state == 1)
    c.p.drawPolyline(QPolygonF({QPointF(5.5, 7.5), QPointF(8, 10.2), QPointF(12.8, 4.6)}));
  else
    c.p.drawLine(QPointF(5.5, 7.5), QPointF(12.5, 7.5));
  return c.done();
}

QImage Eye() {
  Canvas c(20, 20);
  QPainterPath path;
  path.moveTo(2.5, 10);
  // The control points lie off the curve: the lids reach only y 6.25 and 13.75, halfway between
  // the corners and the control points. The pupil, from 7.6 to 12.4, fits between them.
  path.quadTo(10, 2.5, 17.5, 10);
  path.quadTo(10, 17.5, 2.5, 10);
  c.p.setPen(QPen(Hex("1f92ff"), 1.4));
  c.p.drawPath(path);
  c.p.setBrush(Hex("1f92ff"));
  c.p.drawEllipse(QRectF(7.6, 7.6, 4.8, 4.8));
  return c.done();
}

// A sheet of paper with a coloured band: the tree's category and file pictures.
QImage Sheet(const QColor& band, const QString& label) {
  Canvas c(20, 20);
  QPainterPath path;
  path.moveTo(4, 1.5);
  path.lineTo(12.5, 1.5);
  path.lineTo(16.5, 5.5);
  path.lineTo(16.5, 18.5);
  path.lineTo(4, 18.5);
  path.closeSubpath();
  c.p.setPen(QPen(Hex("9fb0bf"), 1));
  c.p.setBrush(Qt::white);
  c.p.drawPath(path);
  c.p.setPen(Qt::NoPen);
  c.p.setBrush(band);
  // Starts 2 points left of the paper's edge, so the band sticks out like a tag.
  c.p.drawRoundedRect(QRectF(2, 10, 13, 6.5), 1.5, 1.5);
  if (!label.isEmpty()) {
    QFont font = c.p.font();
    // Counted in canvas units, so the letters come out 10 pixels high in the image.
    font.setPixelSize(5);
    font.setBold(true);
    c.p.setFont(font);
    c.p.setPen(Qt::white);
    c.p.drawText(QRectF(2, 10, 13, 6.5), Qt::AlignCenter, label.left(4).toUpper());
  }
  return c.done();
}

QImage Folder(const QColor& color) {
  Canvas c(20, 20);
  c.p.setPen(Qt::NoPen);
  // The tab is painted first, and the body, starting at y 6, covers its lower 2 points.
  c.p.setBrush(color.darker(115));
  c.p.drawRoundedRect(QRectF(2, 4, 7, 4), 1, 1);
  c.p.setBrush(color);
  c.p.drawRoundedRect(QRectF(2, 6, 16, 11), 1.5, 1.5);
  return c.done();
}

QImage DiskIcon() {
  Canvas c(20, 20);
  c.p.setPen(Qt::NoPen);
  c.p.setBrush(Hex("8fa4b8"));
  c.p.drawRoundedRect(QRectF(2, 5, 16, 10), 2, 2);
  c.p.setBrush(Hex("47e08a"));
  c.p.drawEllipse(QRectF(13.5, 11, 2.5, 2.5));
  return c.done();
}

QImage Clock() {
  Canvas c(20, 20);
  c.p.setPen(QPen(Hex("f0a030"), 1.6));
  c.p.setBrush(Qt::white);
  c.p.drawEllipse(QRectF(2.5, 2.5, 15, 15));
  c.p.setPen(QPen(Hex("f0a030"), 1.6, Qt::SolidLine, Qt::RoundCap));
  c.p.drawLine(QPointF(10, 10), QPointF(10, 5.5));
  c.p.drawLine(QPointF(10, 10), QPointF(13.5, 11.5));
  return c.done();
}

// Maps a name, compared with its exact case, to its drawing. A null image means there is none;
// HasResultImage and the fallback in ResultImage both rely on that.
QImage Drawn(const QString& name) {
  const QColor blue = Hex("1f92ff");
  if (name == u"StopScanBt") return RoundButton(Hex("f25757"), 0);
  if (name == u"PauseScanBt") return RoundButton(blue, 1);
  if (name == u"StartScanBt") return RoundButton(blue, 2);
  if (name == u"FilterBt") return Funnel(Hex("7e99a9"), false);
  if (name == u"FilterSelectBt") return Funnel(blue, true);
  if (name == u"Search") return Magnifier();
  if (name == u"CloseSearch") return CloseMark();
  if (name == u"SelectPreviewMode") return GridMark(true);
  if (name == u"NoSelectPreviewMode") return GridMark(false);
  if (name == u"SelectListMode") return ListMark(true);
  if (name == u"NoSelectListMode") return ListMark(false);
  if (name == u"Check_YES") return CheckBox(1);
  if (name == u"Check_NO") return CheckBox(0);
  if (name == u"Check") return CheckBox(-1);
  if (name == u"PreViewFile") return Eye();
  if (name == u"List_Tree_AllType") return Folder(Hex("5b8def"));
  if (name == u"List_Tree_ImageType") return Sheet(Hex("3cb371"), QString());
  if (name == u"List_Tree_DocumentType") return Sheet(Hex("4a7bd0"), QString());
  if (name == u"List_Tree_VideoType") return Sheet(Hex("d05a9b"), QString());
  if (name == u"List_Tree_AudioType") return Sheet(Hex("f08a30"), QString());
  if (name == u"List_Tree_PackageType") return Sheet(Hex("9b6ad0"), QString());
  if (name == u"List_Tree_OtheType") return Sheet(Hex("8a9aa8"), QString());
  if (name == u"List_Tree_Disk") return DiskIcon();
  if (name == u"List_Tree_Folder") return Folder(Hex("6cb2f0"));
  if (name == u"List_Tree_Time") return Clock();
  return {};
}

}  // namespace

// Answers for the built-in drawings alone: a name that has just a PNG, or would get the generic
// sheet, gives false. The picture is drawn afresh for each call, past the cache.
bool HasResultImage(const QString& name) { return !Drawn(name).isNull(); }

QImage ResultImage(const QString& name) {
  static QHash<QString, QImage> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it.value();
  QImage image;
  // Only plain names: never a path built from outside text.
  if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
      !name.startsWith(QLatin1Char('.'))) {
    // A resource file takes precedence over the drawing of the same name; if it can't be loaded,
    // the image stays null and the drawing is used.
    const QString file = ResourcesDirectory() + QStringLiteral("/images/") + name + QStringLiteral(".png");
    if (QFileInfo::exists(file)) image = OwnPicture(file, "png");
  }
  // After this, a name still without a picture gets a sheet: "docx" is labelled DOCX, while
  // "torrent", longer than 4, gets a plain band.
  if (image.isNull()) image = Drawn(name);
  // Any other name (an extension node): a sheet labelled with the extension.
  if (image.isNull()) image = Sheet(Hex("8a9aa8"), name.size() <= 4 ? name : QString());
  // Extension names are open-ended, so the cache is emptied as a whole once it holds more than 512
  // entries. Images already handed out are unaffected, since QImage shares its data by reference
  // count.
  if (cache.size() > 512) cache.clear();
  cache.insert(name, image);
  return image;
}

// The icon is built anew on each call and only the image behind it is cached. QPixmap needs the
// GUI application to exist.
QIcon ResultIcon(const QString& name) { return QIcon(QPixmap::fromImage(ResultImage(name))); }

}  // namespace tovrel::results
