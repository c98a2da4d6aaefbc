/*
 * Creates sliders, buttons and labels with fixed styling, decorates existing widgets with shadows,
 * rounded corners and borders, and converts images. Rounding takes one of two paths: an
 * NSViewColor is handed the radius as a property, while another widget is clipped by a mask. A
 * shadow is a separate sibling widget that watches its view's events, follows its place, size,
 * visibility and stacking, and reads the radius back from an NSViewColor when it paints. The image
 * functions keep no state, and those that convert a picture give an empty result when there is
 * nothing to read.
 */
#include "app/kit/NSControls.h"

#include <QBuffer>
#include <QEvent>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QRegion>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/core/AppLog.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSViewColor.h"

namespace tovrel {

namespace {

// The application's style, but a left click on a slider's track sets the position.
class SeekSliderStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    const int value = QProxyStyle::styleHint(hint, option, widget, returnData);
    // The handle jumps to the point clicked instead of moving a page towards it. Buttons the base
    // style already lists stay in the mask.
    if (hint == SH_Slider_AbsoluteSetButtons) return value | Qt::LeftButton;
    // The left button has to leave the paging set as well, or a base style that lists it there
    // would have one press claimed by both behaviours.
    if (hint == SH_Slider_PageSetButtons) return value & ~Qt::LeftButton;
    return value;
  }
};

}  // namespace

QSlider* NSSlider::CreateSeek(Qt::Orientation orientation, QWidget* parent) {
  auto* slider = new QSlider(orientation, parent);
  auto* style = new SeekSliderStyle();
  // QWidget::setStyle takes no ownership, so the slider is made the style's parent and deletes it
  // along with itself. Each slider gets its own instance.
  style->setParent(slider);
  slider->setStyle(style);
  return slider;
}

QPushButton* NSButton::CreateColor(const QRectF& frame, const QColor& color, float radius, QWidget* parent) {
  auto* button = new QPushButton(parent);
  gui::SetFrame(button, frame);
  button->setFlat(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setText(QString());
  // HexArgb keeps the transparency and writes alpha first, the order style sheets read: red with
  // alpha 128 becomes "#80ff0000".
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
  // Uses the size SetFrame has just given, so the frame must be set first. The icon size is fixed
  // here and does not follow a later resize of the button.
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

// Turns the left-to-right alignment in m_logical into the side it means on screen. In a
// right-to-left label AlignLeft becomes AlignRight, and AlignAbsolute then keeps QLabel from
// mirroring it a second time. Change the alignment through setLogicalAlignment: one set directly
// on the QLabel is overwritten at the next direction change.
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
  // Markup in the text is shown literally; QLabel's default would guess the format from the
  // content.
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
  // The painter lives in this block so that it has ended before QLabel opens its own on the same
  // widget. An invalid colour means no fill.
  if (m_backgroundColor.isValid()) {
    QPainter painter(this);
    painter.fillRect(rect(), m_backgroundColor);
  }
  QLabel::paintEvent(event);
}

namespace {

// A view's shadow, drawn by a sibling just below it from a picture made once per size.
// A graphics effect on the view would render the view and everything in it again and
// blur the result whenever anything inside changes, which on a large panel costs a
// frame a tenth of a second or more and leaves animations inside it half drawn.
class ShadowPlate : public QWidget {
 public:
  // Serves as the number of blur passes and, doubled, as the margin around the view. Three passes
  // of radius one reach 3 pixels out, so the 6-pixel margin holds the whole blur. A view of 100 by
  // 40 gets a plate of 112 by 52.
  static constexpr int kBlur = 3;

  ShadowPlate(QWidget* view, const QColor& color) : QWidget(view->parentWidget()), m_view(view), m_color(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("tovrelShadow"));
    view->installEventFilter(this);
    Follow();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_view) {
      switch (event->type()) {
        case QEvent::ParentChange:
          // setParent hides the plate, so Follow must run afterwards to show and stack it among
          // its new siblings. If the view has become a window, the plate has no parent either, and
          // Follow leaves it hidden.
          setParent(m_view->parentWidget());
          [[fallthrough]];
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
          Follow();
          break;
        default:
          break;
      }
    }
    return QWidget::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent*) override {
    const float radius = Radius();
    // The picture is rebuilt only when size or radius differs from the cached one. The colour
    // needs no check because it is fixed at construction; the initial radius of -1 matches no
    // ordinary radius.
    if (m_picture.isNull() || m_picture.size() != size() || m_pictureRadius != radius) {
      m_picture = Picture(size(), radius);
      m_pictureRadius = radius;
    }
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
  }

 private:
  float Radius() const {
    const auto* colored = qobject_cast<const NSViewColor*>(m_view.data());
    // A view of another type counts as square-cornered, even if a mask rounds it.
    return colored ? colored->cornerRadius() : 0;
  }

  void Follow() {
    if (!m_view || !parentWidget()) return;
    // isHidden rather than isVisible: a view whose window is not shown yet still counts as shown,
    // so its plate appears together with it.
    const bool shown = !m_view->isHidden();
    // Re-stacking answers with another ZOrderChange of the view: only when out of place.
    setGeometry(m_view->geometry().adjusted(-2 * kBlur, -2 * kBlur, 2 * kBlur, 2 * kBlur));
    setVisible(shown);
    if (shown) {
      // Children are listed from bottom to top, so the plate belongs at the index just before the
      // view: 4 when the view is at 5.
      const QObjectList& siblings = parentWidget()->children();
      const qsizetype at = siblings.indexOf(m_view.data()), mine = siblings.indexOf(this);
      if (mine != at - 1) stackUnder(m_view);
    }
  }

  // The view's shape in the colour, blurred by three box passes of radius one.
  QImage Picture(const QSize& size, float radius) const {
    const int W = size.width(), H = size.height();
    if (W <= 0 || H <= 0) return {};
    std::vector<float> alpha(size_t(W) * size_t(H), 0.0f);
    {
      QImage mask(size, QImage::Format_Alpha8);
      mask.fill(0);
      QPainter painter(&mask);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(Qt::black);
      // The shape is inset by the margin, which restores the view's own size: 112 - 12 = 100 wide.
      painter.drawRoundedRect(QRectF(2 * kBlur, 2 * kBlur, W - 4 * kBlur, H - 4 * kBlur), radius, radius);
      painter.end();
      for (int y = 0; y < H; ++y) {
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < W; ++x) alpha[size_t(y) * W + x] = line[x] / 255.0f;
      }
    }
    std::vector<float> pass(alpha.size());
    // Each round averages along rows into `pass`, then along columns back into `alpha`; the second
    // buffer keeps neighbours from being read after they were overwritten. Pixels beyond the
    // picture count as 0. Outside a long straight edge the three rounds leave 10/27, 4/27 and 1/27
    // of the full strength, then nothing.
    for (int round = 0; round < kBlur; ++round) {
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const size_t i = size_t(y) * W + x;
          pass[i] = (alpha[i] + (x > 0 ? alpha[i - 1] : 0) + (x + 1 < W ? alpha[i + 1] : 0)) / 3;
        }
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const size_t i = size_t(y) * W + x;
          alpha[i] = (pass[i] + (y > 0 ? pass[i - W] : 0) + (y + 1 < H ? pass[i + W] : 0)) / 3;
        }
    }
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    const float r = m_color.redF(), g = m_color.greenF(), b = m_color.blueF(), a = m_color.alphaF();
    for (int y = 0; y < H; ++y) {
      auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
      for (int x = 0; x < W; ++x) {
        const float k = alpha[size_t(y) * W + x] * a;
        // The format is premultiplied, so each colour component is scaled by the same coverage as
        // alpha and cannot exceed it. Opaque red at k = 0.2 gives red 51 and alpha 51.
        line[x] = qRgba(int(r * k * 255 + 0.5f), int(g * k * 255 + 0.5f), int(b * k * 255 + 0.5f), int(k * 255 + 0.5f));
      }
    }
    return picture;
  }

  QPointer<QWidget> m_view;
  QColor m_color;
  QImage m_picture;
  float m_pictureRadius = -1;
};

}  // namespace

void NSViewEffect::YinyingNSView(QWidget* view, const QColor& color) {
  // A window (no parent) has the window manager's shadow, if any.
  if (!view || !view->parentWidget()) return;
  auto* plate = new ShadowPlate(view, color);
  // The plate is a child of the view's parent, not of the view, so it would outlive the view
  // without this connection. Each call adds another plate, so call this once per view.
  QObject::connect(view, &QObject::destroyed, plate, &QObject::deleteLater);
}

bool NSViewEffect::Yinying(QWidget* view, const QColor& color) {
  QColor faint = color;
  // Keeps a fifth of the given alpha: 1.0 becomes 0.2 and 0.5 becomes 0.1. The return value is
  // false in every case and says nothing about success.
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
  // The mask is cut from the view's current rectangle, so size the view first and call again after
  // a resize. A mask either keeps or drops a pixel, which leaves the curve without smoothing.
  QPainterPath path;
  path.addRoundedRect(view->rect(), cornerRadius, cornerRadius);
  view->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void NSViewEffect::Miaobian(QWidget* view, double borderWidth, const QColor& borderColor) {
  // The cast yields null for a null view or another widget type, and the call then does nothing.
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
  // A kilobyte is 1000 bytes here: an aim of 200 for 1,000,000 bytes gives 0.2. The ratio exceeds
  // 1 when the data is already smaller than the aim.
  return static_cast<float>(static_cast<double>(aimKB) * 1000.0 / static_cast<double>(byteLength));
}

QByteArray NSImage::CompressImgData(const QByteArray& data, qint64 aimKB) {
  if (data.isNull()) return {};
  // Read by its own format only: detection would load every image plug-in to ask.
  const QByteArray format = PictureFormatOf(data);
  if (format.isEmpty()) return {};
  QBuffer source;
  source.setData(data);
  QImageReader reader(&source, format);
  reader.setAutoDetectImageFormat(false);
  const QImage image = reader.read();
  if (image.isNull()) return {};
  const float factor = CompressionFactor(data.size(), aimKB);
  // The size ratio is used directly as JPEG quality: 0.2 becomes 20, and 2.0 is clamped to 100.
  // There is one encoding and no check of its size, so aimKB is a target rather than a limit.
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
  // The new icon holds just the one picture rendered for `size`; other sizes and the disabled or
  // selected variants of the source are not carried over.
  return QIcon(QPixmap::fromImage(flipImage(icon.pixmap(size).toImage())));
}

}  // namespace tovrel
