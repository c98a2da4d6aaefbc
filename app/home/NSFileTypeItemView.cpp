/*
 * Builds and lays out one selectable card: a check picture, an icon and two labels under a button
 * that covers the whole card, so a click anywhere on it lands on the button. The click flips the
 * stored flag through setIsSelect, which updates the check picture and then reports, while
 * SetSelectStatus stops after the picture. Places are worked out from the card's own width and
 * height, again on each resize.
 */
#include "app/home/NSFileTypeItemView.h"

#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"

namespace tovrel {

namespace {
using gui::PixelFont;
}  // namespace

NSFileTypeItemView::NSFileTypeItemView(const QRect& frame, QWidget* parent) : QWidget(parent) {
  gui::SetFlipped(this, true);
  setGeometry(frame);
  // Added in the order check image, icon, title, subtitle, button: the button is on top.
  m_selectImage = new PageImageView(this);
  m_selectImage->resize(16, 16);
  m_typeIcon = new PageImageView(this);
  m_typeIcon->resize(48, 48);
  m_title = NSTextField::CreateLabel(QRectF(74, 0, 100, 20), this);
  m_title->setFont(PixelFont(16));
  m_subTitle = NSTextField::CreateLabel(QRectF(74, 20, 100, 50), this);
  m_subTitle->setFont(PixelFont(13));
  m_subTitle->setLogicalAlignment(Qt::AlignLeading | Qt::AlignTop);
  m_subTitle->setWordWrap(true);
  gui::SetTextColor(m_subTitle, NSColor::RGBA(180, 180, 180));
  m_selectBt = NSButton::CreateImage(QRectF(0, 0, 100, 70), QIcon(), this);
  connect(m_selectBt, &QPushButton::clicked, this, [this] { SelectBtEvent(); });
  // Goes through the reporting setter, but handlerSelect is still empty and nothing is connected
  // to Toggled yet, so here it just loads the unchecked picture.
  setIsSelect(false);
  UpdateLayout();
}

NSFileTypeItemView* NSFileTypeItemView::Create(const QRect& frame, const QImage& image, const QString& title,
                                               const QString& subTitle, QWidget* parent) {
  auto* card = new NSFileTypeItemView(frame, parent);
  card->SetIcon(image);
  card->SetTitle(title);
  card->SetSubTitle(subTitle);
  return card;
}

void NSFileTypeItemView::SetIcon(const QImage& image) { m_typeIcon->setImage(image); }
void NSFileTypeItemView::SetTitle(const QString& title) { m_title->setText(title); }
void NSFileTypeItemView::SetSubTitle(const QString& subTitle) { m_subTitle->setText(subTitle); }

void NSFileTypeItemView::ShowState() {
  m_selectImage->setImageNamed(m_isSelect ? QStringLiteral("Select") : QStringLiteral("NoSelect"));
}

void NSFileTypeItemView::setIsSelect(bool select) {
  m_isSelect = select;
  ShowState();
  if (handlerSelect) {
    // A copy is called, so the running function stays alive even if the handler replaces or clears
    // handlerSelect.
    auto handler = handlerSelect;
    handler(m_isSelect);
  }
  emit Toggled(m_isSelect);
}

void NSFileTypeItemView::SetSelectStatus(bool select) {
  m_isSelect = select;
  ShowState();
}

void NSFileTypeItemView::UpdateLayout() {
  const int W = width(), H = height();
  // Left-to-right places; a right-to-left card mirrors them.
  gui::SetLogicalGeometry(m_selectImage, QRect(10, (H - 16) / 2, 16, 16));
  gui::SetLogicalGeometry(m_typeIcon, QRect(26, (H - 48) / 2, 48, 48));
  // The texts start at 74, where the icon ends (26 + 48). A narrower card gives them width 0
  // instead of a negative one.
  const int textW = std::max(0, W - 74);
  gui::SetLogicalGeometry(m_title, QRect(74, H / 2 - 20, textW, 20));
  gui::SetLogicalGeometry(m_subTitle, QRect(74, H / 2, textW, 50));
  m_selectBt->setGeometry(0, 0, W, H);
}

void NSFileTypeItemView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateLayout();
}

}  // namespace tovrel
