/*
 * Supplies pictures looked up by name. A request goes through PageImage, which answers from a
 * process-wide cache, else loads a PNG from the resources directory, else falls back to Drawn,
 * which paints a simple shape with QPainter. The icon functions and PageImageView sit on top of
 * that lookup and add mirroring or scaling to fit. The cache has no lock, so requests must stay on
 * one thread. A null image stands for an unknown name, and the consumers here test for it.
 */
#include "app/home/HomePageImages.h"

#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/core/AppLog.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSControls.h"

namespace tovrel {

namespace {

constexpr int kScale = 2;  // drawn at twice the point size for sharp scaling

// Takes points and allocates pixels: Canvas(16, 16) gives a 32 by 32 image. The fill is required
// because a new QImage has uninitialised pixels.
QImage Canvas(int w, int h) {
  QImage image(w * kScale, h * kScale, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// Call it once, before drawing on a Canvas image. The scale lets shapes use point coordinates, so
// (8, 10) lands on pixel (16, 20), and pen widths double as well.
void Begin(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(kScale, kScale);
}

QImage Chevron(bool down, const QColor& color) {
  QImage image = Canvas(16, 16);
  QPainter p(&image);
  Begin(p);
  QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  if (down)
    p.drawPolyline(QPolygonF({QPointF(4, 6), QPointF(8, 10), QPointF(12, 6)}));
  else
    p.drawPolyline(QPolygonF({QPointF(4, 10), QPointF(8, 6), QPointF(12, 10)}));
  return image;
}

QImage Refresh() {
  QImage image = Canvas(20, 20);
  QPainter p(&image);
  Begin(p);
  const QColor blue = NSColor::ColorHex(QStringLiteral("278ef2"));
  p.setPen(QPen(blue, 2, Qt::SolidLine, Qt::RoundCap));
  // Qt measures arcs in sixteenths of a degree, counterclockwise from three o'clock. This one runs
  // from 60 to 350 degrees, leaving a 70 degree gap at the right; the triangle below covers its
  // starting end as the arrow head.
  p.drawArc(QRectF(4, 4, 12, 12), 60 * 16, 290 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(blue);
  p.drawPolygon(QPolygonF({QPointF(12, 1.5), QPointF(16.5, 5.5), QPointF(11, 7.5)}));
  return image;
}

// A drive: a rounded body with a light on its front; `os` adds a window mark, `whole` a
// darker body.
QImage Disk(const QColor& body, bool os) {
  QImage image = Canvas(48, 48);
  QPainter p(&image);
  Begin(p);
  p.setPen(Qt::NoPen);
  // The darker shape reaches down to y 38 and the lighter one painted over it stops at 34, which
  // leaves a 4 point rim as the lower edge.
  p.setBrush(body.darker(115));
  p.drawRoundedRect(QRectF(5, 12, 38, 26), 5, 5);
  p.setBrush(body);
  p.drawRoundedRect(QRectF(5, 10, 38, 24), 5, 5);
  p.setBrush(QColor(255, 255, 255, 200));
  p.drawRoundedRect(QRectF(9, 27, 18, 3), 1.5, 1.5);
  p.setBrush(QColor(80, 220, 120));
  p.drawEllipse(QPointF(37, 28.5), 2, 2);
  if (os) {
    p.setBrush(Qt::white);
    p.drawRect(QRectF(17, 14, 6, 5));
    p.drawRect(QRectF(25, 14, 6, 5));
    p.drawRect(QRectF(17, 20.5, 6, 5));
    p.drawRect(QRectF(25, 20.5, 6, 5));
  }
  return image;
}

// A step of the wizard header: a round badge with a glyph at the leading end.
QImage Step(int glyph, bool active) {
  // The canvas is 320 points wide but the badge fills only x 8 to 38; the rest stays transparent.
  QImage image = Canvas(320, 50);
  QPainter p(&image);
  Begin(p);
  const QColor color = NSColor::ColorHex(active ? QStringLiteral("1e92ff") : QStringLiteral("7e99a9"));
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QRectF(8, 10, 30, 30));
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case 0:  // disk
      p.drawRoundedRect(QRectF(15, 19, 16, 12), 2, 2);
      // With a round-capped pen a point comes out as a dot as wide as the pen, here 2 points.
      p.drawPoint(QPointF(27, 27));
      break;
    case 1:  // magnifier
      p.drawEllipse(QRectF(15, 17, 11, 11));
      p.drawLine(QPointF(24, 26), QPointF(30, 32));
      break;
    default:  // document
      // The first point is repeated at the end because drawPolyline does not close the shape
      // itself.
      p.drawPolyline(QPolygonF({QPointF(17, 17), QPointF(25, 17), QPointF(29, 21), QPointF(29, 33), QPointF(17, 33),
                                QPointF(17, 17)}));
      p.drawLine(QPointF(20, 25), QPointF(26, 25));
      p.drawLine(QPointF(20, 29), QPointF(26, 29));
      break;
  }
  return image;
}

QImage SelectBox() {
  QImage image = Canvas(15, 15);
  QPainter p(&image);
  Begin(p);
  p.setPen(QPen(NSColor::ColorHex(QStringLiteral("1e92ff")), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(5, 3), QPointF(10, 7.5), QPointF(5, 12)}));
  return image;
}

QImage Check(bool selected) {
  QImage image = Canvas(20, 20);
  QPainter p(&image);
  Begin(p);
  const QColor blue = NSColor::ColorHex(QStringLiteral("1e92ff"));
  if (selected) {
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawRoundedRect(QRectF(1, 1, 18, 18), 4, 4);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(5, 10), QPointF(8.5, 13.5), QPointF(15, 6.5)}));
  } else {
    p.setPen(QPen(QColor(170, 170, 170), 1.5));
    p.setBrush(Qt::white);
    // The stroke straddles the rectangle's edge, so a 1.5 inset with a 1.5 wide pen puts the outer
    // edge at 0.75, still inside the canvas.
    p.drawRoundedRect(QRectF(1.5, 1.5, 17, 17), 4, 4);
  }
  return image;
}

// A file-type icon: a coloured tile with a glyph.
QImage FileType(int kind) {
  static const char* const kColors[] = {"1e92ff", "f5a623", "9b59b6", "2ecc71", "e74c3c", "8d6e63", "7e99a9"};
  QImage image = Canvas(48, 48);
  QPainter p(&image);
  Begin(p);
  p.setPen(Qt::NoPen);
  p.setBrush(NSColor::ColorHex(QString::fromLatin1(kColors[kind])));
  p.drawRoundedRect(QRectF(4, 4, 40, 40), 9, 9);
  p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (kind) {
    case 0:  // all: four squares
      // The remainder picks the column and the quotient the row: i = 2 lands at (13, 25) and i = 3
      // at (25, 25).
      for (int i = 0; i < 4; ++i) p.drawRoundedRect(QRectF(13 + (i % 2) * 12, 13 + (i / 2) * 12, 9, 9), 2, 2);
      break;
    case 1:  // image: a mountain and the sun
      p.drawPolyline(QPolygonF({QPointF(12, 34), QPointF(20, 22), QPointF(26, 30), QPointF(30, 25), QPointF(36, 34)}));
      p.drawEllipse(QPointF(31, 16), 3, 3);
      break;
    case 2:  // audio: a note
      p.drawLine(QPointF(28, 13), QPointF(28, 31));
      p.drawLine(QPointF(28, 13), QPointF(35, 16));
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(23.5, 32), 4.5, 3.5);
      break;
    case 3:  // document: lines
      // Lines sit at y 15, 21, 27 and 33; the last ends at x 26 instead of 33, like the end of a
      // paragraph.
      for (int i = 0; i < 4; ++i) p.drawLine(QPointF(15, 15 + i * 6), QPointF(i == 3 ? 26 : 33, 15 + i * 6));
      break;
    case 4:  // video: a play triangle
      p.setBrush(Qt::white);
      p.drawPolygon(QPolygonF({QPointF(19, 14), QPointF(34, 24), QPointF(19, 34)}));
      break;
    case 5:  // package: a box
      p.drawRect(QRectF(13, 17, 22, 17));
      p.drawLine(QPointF(13, 17), QPointF(17, 12));
      p.drawLine(QPointF(35, 17), QPointF(31, 12));
      p.drawLine(QPointF(17, 12), QPointF(31, 12));
      p.drawLine(QPointF(24, 17), QPointF(24, 24));
      break;
    default:  // other: three dots
      p.setBrush(Qt::white);
      for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(15 + i * 9, 24), 2.5, 2.5);
      break;
  }
  return image;
}

// Names are compared exactly, including case, and a name that matches nothing yields a null image.
QImage Drawn(const QString& name) {
  const QColor grey(100, 100, 100);
  if (name == u"DownIcon") return Chevron(true, grey);
  if (name == u"UpIcon") return Chevron(false, grey);
  if (name == u"Refresh") return Refresh();
  if (name == u"Disk_Logic_Icon") return Disk(NSColor::ColorHex(QStringLiteral("8fa4b8")), false);
  if (name == u"Disk_OS_Icon") return Disk(NSColor::ColorHex(QStringLiteral("5b8def")), true);
  if (name == u"Disk_Icon") return Disk(NSColor::ColorHex(QStringLiteral("6c7a89")), false);
  if (name == u"selectDisk_2") return Step(0, true);
  if (name == u"selectScanMode_2") return Step(1, true);
  if (name == u"selectFileType_1") return Step(2, false);
  if (name == u"selectFileType_2") return Step(2, true);
  if (name == u"SelectBox") return SelectBox();
  if (name == u"Select") return Check(true);
  if (name == u"NoSelect") return Check(false);
  // A name's position here is the `kind` passed to FileType, so the order must follow its cases,
  // and the loop bound of 7 must follow the length of this list.
  static const char16_t* const kTypes[] = {u"AllFileType",   u"ImageFileType",   u"AudioFileType", u"DocumentFileType",
                                           u"VideoFileType", u"PackageFileType", u"OtheFileType"};
  for (int i = 0; i < 7; ++i)
    if (name == kTypes[i]) return FileType(i);
  return {};
}

}  // namespace

// Whatever the lookup ends with is cached, null results included, so an unknown name costs one
// search and a file added later is not noticed while the process runs.
QImage PageImage(const QString& name) {
  static QHash<QString, QImage> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it.value();
  QImage image;
  // Only plain names: never a path built from outside text.
  if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'))) {
    const QString file = ResourcesDirectory() + QStringLiteral("/images/") + name + QStringLiteral(".png");
    if (QFileInfo::exists(file)) image = OwnPicture(file, "png");
  }
  // Reached without a file, with a file that gave a null picture, and with a name refused above. A
  // refused name stays null, since Drawn knows none with a slash or a leading dot.
  if (image.isNull()) image = Drawn(name);
  cache.insert(name, image);
  return image;
}

QIcon PageIcon(const QString& name) {
  const QImage image = PageImage(name);
  return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// Mouse events pass through to whatever lies beneath, so a picture placed over a clickable widget
// does not swallow its clicks.
PageImageView::PageImageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void PageImageView::setImage(const QImage& image) {
  m_image = image;
  // Without this, imageName() would still report the name of the earlier picture.
  m_name.clear();
  update();
}

// The name is kept even when the lookup gives a null image, in which case nothing is painted. It
// does not record whether the picture was mirrored.
void PageImageView::setImageNamed(const QString& name, bool mirrored) {
  const QImage image = PageImage(name);
  m_image = mirrored ? NSImage::flipImage(image) : image;
  m_name = name;
  update();
}

void PageImageView::paintEvent(QPaintEvent*) {
  if (m_image.isNull() || width() <= 0 || height() <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Floating-point sizes keep the centring exact. A 96 by 96 image in a 100 by 50 view becomes 50
  // by 50, drawn from (25, 0).
  const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height());
  painter.drawImage(target, m_image);
}

// The cache holds the unmirrored picture, so the flip is done again on each mirrored call.
QIcon PageIcon(const QString& name, bool mirrored) {
  const QImage image = PageImage(name);
  if (image.isNull()) return {};
  return QIcon(QPixmap::fromImage(mirrored ? NSImage::flipImage(image) : image));
}

}  // namespace tovrel
