#include "app/kit/NSControls.h"

#include <QBuffer>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "app/kit/KitGui.h"
#include "app/kit/NSViewColor.h"

namespace tovrel {

QPushButton* NSButton::CreateColor(const QRectF& frame, const QColor& color, float radius, QWidget* parent) {
  auto* button = new QPushButton(parent);
  gui::SetFrame(button, frame);
  button->setFlat(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setText(QString());
  button->setStyleSheet(QStringLiteral("QPushButton{border:none;background-color:%1;border-radius:%2px;}")
                            .arg(color.name(QColor::HexArgb))
                            .arg(static_cast<double>(radius)));
  return button;
}

QPushButton* NSButton::CreateImage(const QRectF& frame, const QIcon& image, QWidget* parent) {
  auto* button = new QPushButton(parent);
  gui::SetFrame(button, frame);
  button->setFlat(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setText(QString());
  button->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
  button->setIcon(image);
  button->setIconSize(button->size());
  return button;
}

void NSButton::setTextColor(QPushButton* button, const QColor& color) {
  if (!button) return;
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, color);
  palette.setColor(QPalette::WindowText, color);
  button->setPalette(palette);
}

NSLabel::NSLabel(QWidget* parent) : QLabel(parent) { ApplyAlignment(); }

void NSLabel::setLogicalAlignment(Qt::Alignment alignment) {
  m_logical = alignment;
  ApplyAlignment();
}

void NSLabel::ApplyAlignment() {
  setAlignment(QStyle::visualAlignment(layoutDirection(), m_logical) | Qt::AlignAbsolute);
}

void NSLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) ApplyAlignment();
}

NSLabel* NSTextField::CreateLabel(const QRectF& frame, QWidget* parent) {
  auto* label = new NSLabel(parent);
  gui::SetFrame(label, frame);
  label->setAutoFillBackground(false);
  label->setFrameShape(QFrame::NoFrame);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setTextFormat(Qt::PlainText);
  return label;
}

CustomTextField* CustomTextField::CreateLabel(const QRectF& frame, QWidget* parent) {
  auto* label = new CustomTextField(parent);
  gui::SetFrame(label, frame);
  label->setFrameShape(QFrame::NoFrame);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

void CustomTextField::setBackgroundColor(const QColor& color) {
  m_backgroundColor = color;
  update();
}

void CustomTextField::paintEvent(QPaintEvent* event) {
  if (m_backgroundColor.isValid()) {
    QPainter painter(this);
    painter.fillRect(rect(), m_backgroundColor);
  }
  QLabel::paintEvent(event);
}

void NSViewEffect::YinyingNSView(QWidget* view, const QColor& color) {
  if (!view) return;
  auto* shadow = new QGraphicsDropShadowEffect(view);
  shadow->setColor(color);
  shadow->setOffset(0, 0);
  shadow->setBlurRadius(3);
  view->setGraphicsEffect(shadow);
}

bool NSViewEffect::Yinying(QWidget* view, const QColor& color) {
  QColor faint = color;
  faint.setAlphaF(color.alphaF() * 0.2f);
  YinyingNSView(view, faint);
  return false;
}

void NSViewEffect::Yuanjiao(QWidget* view, double cornerRadius) {
  if (!view) return;
  if (auto* colored = qobject_cast<NSViewColor*>(view)) {
    colored->setCornerRadius(static_cast<float>(cornerRadius));
    colored->update();
    return;
  }
  QPainterPath path;
  path.addRoundedRect(view->rect(), cornerRadius, cornerRadius);
  view->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void NSViewEffect::Miaobian(QWidget* view, double borderWidth, const QColor& borderColor) {
  if (auto* colored = qobject_cast<NSViewColor*>(view)) {
    colored->setWantsLayer(true);
    colored->setMiaobianW(static_cast<float>(borderWidth));
    colored->setMiaobianColor(borderColor);
    colored->update();
  }
}

QImage NSImage::WithColor(const QColor& color, const QSize& size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

float NSImage::CompressionFactor(qint64 byteLength, qint64 aimKB) {
  if (byteLength <= 0) return 0;
  return static_cast<float>(static_cast<double>(aimKB) * 1000.0 / static_cast<double>(byteLength));
}

QByteArray NSImage::CompressImgData(const QByteArray& data, qint64 aimKB) {
  if (data.isNull()) return {};
  QImage image;
  if (!image.loadFromData(data)) return {};
  const float factor = CompressionFactor(data.size(), aimKB);
  const int quality = std::clamp(static_cast<int>(std::lround(factor * 100.0f)), 0, 100);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "JPEG", quality)) return {};
  return out;
}

QImage NSImage::flipImage(const QImage& image) {
  if (image.isNull()) return {};
  return image.mirrored(true, false);
}

QIcon NSImage::flipImage(const QIcon& icon, const QSize& size) {
  if (icon.isNull()) return {};
  return QIcon(QPixmap::fromImage(flipImage(icon.pixmap(size).toImage())));
}

}  // namespace tovrel
