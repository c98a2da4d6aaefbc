#pragma once
// Factories and small operations on buttons, labels, images and view effects.
#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRectF>
#include <QSize>
#include <QSlider>

namespace tovrel {

struct NSButton {
  // Borderless button painted with `color`, rounded by `radius`, empty title.
  static QPushButton* CreateColor(const QRectF& frame, const QColor& color, float radius, QWidget* parent = nullptr);
  // Borderless button showing `image` scaled to its size, empty title.
  static QPushButton* CreateImage(const QRectF& frame, const QIcon& image, QWidget* parent = nullptr);
  // Title colour of the button.
  static void setTextColor(QPushButton* button, const QColor& color);
};

struct NSSlider {
  // A position slider: a click on its track moves the handle there and goes on as a
  // drag of it, as a player's seek bar does, instead of stepping a page towards it.
  static QSlider* CreateSeek(Qt::Orientation orientation, QWidget* parent = nullptr);
};

// A label whose leading/trailing alignment follows the layout direction, not the
// direction of its text: in right-to-left languages a Latin text is right-aligned too.
class NSLabel : public QLabel {
  Q_OBJECT
 public:
  explicit NSLabel(QWidget* parent = nullptr);
  // Alignment in logical terms (Qt::AlignLeading is the leading edge).
  void setLogicalAlignment(Qt::Alignment alignment);
  Qt::Alignment logicalAlignment() const { return m_logical; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void ApplyAlignment();
  Qt::Alignment m_logical = Qt::AlignLeading | Qt::AlignVCenter;
};

struct NSTextField {
  // A label: no background, no border, not editable; text aligned to the leading edge
  // (right in right-to-left languages).
  static NSLabel* CreateLabel(const QRectF& frame, QWidget* parent = nullptr);
};

// A label that fills its bounds with its background colour under the text.
class CustomTextField : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  static CustomTextField* CreateLabel(const QRectF& frame, QWidget* parent = nullptr);
  QColor backgroundColor() const { return m_backgroundColor; }
  void setBackgroundColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_backgroundColor;
};

struct NSViewEffect {
  // Shadow of `color` around the view: offset (0, 0), blur radius 3. Drawn below the view
  // by a sibling (named "tovrelShadow") that follows it; what changes inside the view
  // does not draw the shadow again.
  static void YinyingNSView(QWidget* view, const QColor& color);
  // The same at opacity 0.2; answers NO like the original.
  static bool Yinying(QWidget* view, const QColor& color);
  // Rounded corners (NSViewColor views round their drawing; others get a mask).
  static void Yuanjiao(QWidget* view, double cornerRadius);
  // Border of an NSViewColor view (which becomes layer-backed).
  static void Miaobian(QWidget* view, double borderWidth, const QColor& borderColor);
};

struct NSImage {
  static QImage WithColor(const QColor& color, const QSize& size);
  // (aimKB × 1000) / byte length, not limited.
  static float CompressionFactor(qint64 byteLength, qint64 aimKB);
  // JPEG of the image data at that factor (quality 0-100); null for null or unreadable data.
  static QByteArray CompressImgData(const QByteArray& data, qint64 aimKB);
  // The image mirrored left to right; null for a null image.
  static QImage flipImage(const QImage& image);
  static QIcon flipImage(const QIcon& icon, const QSize& size);
};

}  // namespace tovrel
