#include "app/home/NSDiskItemView.h"

#include <QPainter>
#include <QPainterPath>

#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"

namespace tovrel {

namespace {

using gui::PixelFont;

using gui::SetTextColor;

QString Upper(const std::string& text) { return QString::fromStdString(text).toUpper(); }

}  // namespace

NSDiskItemView::NSDiskItemView(QWidget* parent) : QWidget(parent) {
  gui::SetFlipped(this, true);
  // Subviews in the order icon, name, type, button: the button lies on top.
  m_icon = new PageImageView(this);
  m_icon->setGeometry(10, 6, 48, 48);
  m_icon->setImageNamed(QStringLiteral("Disk_Logic_Icon"));
  m_name = NSTextField::CreateLabel(QRectF(58, 0, 100, 30), this);
  m_name->setFont(PixelFont(15));
  m_type = NSTextField::CreateLabel(QRectF(58, 0, 100, 30), this);
  m_type->setFont(PixelFont(12));
  SetTextColor(m_type, NSColor::RGBA(120, 120, 120));
  m_selectBt = NSButton::CreateImage(QRectF(0, 0, 100, 50), QIcon(), this);
  connect(m_selectBt, &QPushButton::clicked, this, [this] { SelectBtEvent(); });
  DefaultSelectTextColor();
}

void NSDiskItemView::setDiskModel(NSDiskModelPtr model) {
  m_diskModel = std::move(model);
  if (m_diskModel) {
    QPointer<NSDiskItemView> weak(this);
    m_diskModel->setHandlerUpdateInfo([weak] {
      if (weak) weak->ShowDiskInfo();
    });
  }
  ShowDiskInfo();
}

QString NSDiskItemView::KindAndSizeText(const NSDiskModel& model, bool rightToLeft) {
  const QString total = QString::fromStdString(model.GetAllSize());
  const auto kind = model.DAVolumeKind();
  if (!kind) return total;
  const QString KIND = Upper(*kind);
  const QString gap = QStringLiteral("      ");
  if (model.MediaFreeSize()) {
    const QString sizes = QString::fromStdString(model.GetFreeSize()) + QLatin1Char('/') + total;
    return rightToLeft ? sizes + gap + KIND : KIND + gap + sizes;
  }
  return rightToLeft ? total + gap + KIND : KIND + gap + total;
}

void NSDiskItemView::ShowDiskInfo() {
  if (!m_diskModel) return;
  const auto path = m_diskModel->DAVolumePath();
  if (path && *path == "/") m_icon->setImageNamed(QStringLiteral("Disk_OS_Icon"));
  m_fullName = QString::fromStdString(m_diskModel->Name());
  m_name->setToolTip(gui::PlainToolTip(QString::fromStdString(m_diskModel->ToolTipName())));
  ShowName();
  m_type->setText(KindAndSizeText(*m_diskModel, gui::IsRightToLeft()));
  if (!m_diskModel->DAVolumeKind()) m_icon->setImageNamed(QStringLiteral("Disk_Icon"));
  update();
}

void NSDiskItemView::ShowName() {
  // Shortened in the middle when the label is too narrow. In a right-to-left window the
  // name is a run of its own, so brackets and digits at its ends keep their place.
  const int width = std::max(0, m_name->width());
  const QString shown = m_name->fontMetrics().elidedText(m_fullName, Qt::ElideMiddle, width);
  m_name->setText(gui::IsRightToLeft() ? gui::OwnDirection(shown) : shown);
}

void NSDiskItemView::DefaultSelectTextColor() { SetTextColor(m_name, Qt::black); }

void NSDiskItemView::SelectTextColor() { SetTextColor(m_name, NSColor::ColorHex(QStringLiteral("278ef2"))); }

QColor NSDiskItemView::nameColor() const { return m_name->palette().color(QPalette::WindowText); }

void NSDiskItemView::SelectBtEvent() {
  if (m_handlerSelectDiskModel) {
    auto handler = m_handlerSelectDiskModel;  // the handler may replace itself
    handler(this);
  }
  update();
}

void NSDiskItemView::UpdateLayout() {
  const int W = width(), H = height();
  const QSize icon = m_icon->size();
  // The icon takes its left-to-right place, mirrored right to left.
  gui::SetLogicalGeometry(m_icon, QRect(10, (H - icon.height()) / 2, icon.width(), icon.height()));
  // The texts do not mirror: left to right they start at the icon's end, the name ending 10
  // before the card's end and the type at it; right to left both start at the card's start
  // and end 10 before the icon.
  const int iconEnd = 10 + icon.width();
  const int nameW = std::max(0, W - iconEnd - 10), nameH = std::max(0, H / 2 - 8);
  const int typeY = 8 + nameH + 8, typeH = std::max(0, H / 2 - 16);
  if (!isRightToLeft()) {
    m_name->setGeometry(iconEnd, 8, nameW, nameH);
    m_type->setGeometry(iconEnd, typeY, std::max(0, W - iconEnd), typeH);
  } else {
    m_name->setGeometry(0, 8, nameW, nameH);
    m_type->setGeometry(0, typeY, nameW, typeH);
  }
  m_selectBt->setGeometry(0, 0, W, H);
  ShowName();
}

void NSDiskItemView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateLayout();
}

void NSDiskItemView::paintEvent(QPaintEvent*) {
  if (!m_backgroundColor.isValid()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 10, 10);
  painter.fillPath(path, m_backgroundColor);
}

}  // namespace tovrel
