/*
 * Offers up to three scan modes as clickable panels under a three-step header and remembers which
 * one is picked. ScanDiskModel shows the panels that suit a disk and preselects one; a click on a
 * panel picks another. Both go through setSelectMode, which stores the mode, restyles the panels
 * and emits SelectModeChanged. Texts are set in UpdateLanguage, which then calls UpdateLayout,
 * where positions are worked out for the current width and direction.
 */
#include "app/home/NSSelectScanModeView.h"

#include "app/home/WizardStepsHeader.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"

namespace tovrel {

namespace {

constexpr double kHeaderWidth = 960, kHeaderHeight = 50;
constexpr double kPanelWidth = 930, kPanelHeight = 100;

const char* const kTitleKeys[3] = {"Mode1Name", "Mode2Name", "Mode3Name"};
const char* const kSubTitleKeys[3] = {"Mode1Title", "Mode2Title", "Mode3Title"};
const char* const kStepKeys[3] = {"SelectDiskTitle", "ScanModeTitle", "SelectFileTypeTitle"};

using gui::PixelFont;

using gui::SetTextColor;

}  // namespace

NSSelectScanModeView::NSSelectScanModeView(QWidget* parent) : QWidget(parent) {
  gui::SetFlipped(this, true);
  m_steps = new NSViewColor(this);
  m_steps->setGeometry(0, 20, static_cast<int>(kHeaderWidth), static_cast<int>(kHeaderHeight));
  // A third of the header, 320, so each label starts out 230 wide.
  const double n = std::floor(kHeaderWidth / 3);
  for (int i = 0; i < 3; ++i) {
    m_stepImages[i] = new PageImageView(m_steps);
    m_stepImages[i]->resize(static_cast<int>(n), 50);
  }
  m_stepImages[1]->setImageNamed(QStringLiteral("selectScanMode_2"));
  m_stepImages[2]->setImageNamed(QStringLiteral("selectFileType_1"));
  for (int i = 0; i < 3; ++i) {
    m_stepTexts[i] = NSTextField::CreateLabel(QRectF(0, 15, n - 90, 20), m_steps);
    m_stepTexts[i]->setLogicalAlignment(Qt::AlignCenter);
    m_stepTexts[i]->setFont(PixelFont(13));
    // The first two steps are blue and the third, still to come, is grey.
    SetTextColor(m_stepTexts[i], NSColor::ColorHex(i < 2 ? QStringLiteral("1e92ff") : QStringLiteral("7e99a9")));
  }
  m_selectBox = new PageImageView(m_steps);
  m_selectBox->resize(15, 15);
  m_selectBox->setImageNamed(QStringLiteral("SelectBox"));
  // All three panels must exist before the two calls below, which write to every one of them.
  for (int mode = 0; mode < 3; ++mode) m_panels[mode] = MakePanel(mode);
  UpdateLanguage();
  setSelectMode(0);
}

// Builds one panel and returns only pointers to its parts, which live as children of the panel's
// view. Frames count from the bottom left: the title at 70 sits above the description, which spans
// 10 to 60.
NSSelectScanModeView::Panel NSSelectScanModeView::MakePanel(int mode) {
  Panel p;
  p.view = new NSViewColor(this);
  p.view->setGeometry(0, 0, static_cast<int>(kPanelWidth), static_cast<int>(kPanelHeight));
  p.view->setCornerRadius(10);
  p.view->setBackgroundColor(NSColor::ColorHex(QStringLiteral("f5f7f9")));
  p.selectIcon = new PageImageView(p.view);
  p.selectIcon->resize(20, 20);
  p.selectIcon->setImageNamed(QStringLiteral("NoSelect"));
  p.title = NSTextField::CreateLabel(QRectF(45, 70, 885, 20), p.view);
  p.title->setFont(PixelFont(18));
  SetTextColor(p.title, Qt::black);
  p.subTitle = NSTextField::CreateLabel(QRectF(45, 10, 875, 50), p.view);
  p.subTitle->setFont(PixelFont(13));
  p.subTitle->setWordWrap(true);
  p.subTitle->setLogicalAlignment(Qt::AlignLeading | Qt::AlignTop);
  SetTextColor(p.subTitle, NSColor::RGBA(150, 150, 150));
  // A button without an icon covers the whole panel, so a click anywhere on it picks the mode.
  p.button = NSButton::CreateImage(QRectF(0, 0, kPanelWidth, kPanelHeight), QIcon(), p.view);
  connect(p.button, &QPushButton::clicked, this, [this, mode] { setSelectMode(mode); });
  return p;
}

void NSSelectScanModeView::ScanDiskModel(const NSDiskModelPtr& disk) {
  // Without a disk only the middle mode is offered; the null checks come first so that the model
  // is not read then.
  const bool offers[3] = {disk && disk->isDeleteScan(), !disk || disk->isDeepScan(), disk && disk->isFormattedScan()};
  for (int mode = 0; mode < 3; ++mode) m_panels[mode].view->setVisible(offers[mode]);
  // Takes the first offered mode: a disk with deep and formatted scan but no delete scan starts at
  // 1. This replaces an earlier choice each time a disk is set.
  setSelectMode(offers[0] ? 0 : offers[1] ? 1 : 2);
}

void NSSelectScanModeView::setSelectMode(int64_t mode) {
  m_selectMode = mode;
  // Any value other than 0 and 2 highlights the middle panel, while the stored and reported mode
  // stays as given.
  const int selected = mode == 0 ? 0 : mode == 2 ? 2 : 1;
  for (int i = 0; i < 3; ++i) {
    const bool on = i == selected;
    m_panels[i].view->setBackgroundColor(NSColor::ColorHex(on ? QStringLiteral("d5eafe") : QStringLiteral("f5f7f9")));
    m_panels[i].selectIcon->setImageNamed(on ? QStringLiteral("Select") : QStringLiteral("NoSelect"));
    m_panels[i].view->update();
  }
  // Sent last, so a listener finds the stored mode and the panels already up to date. It is sent
  // on every call, also when the mode did not change.
  emit SelectModeChanged(static_cast<qint64>(mode));
}

void NSSelectScanModeView::UpdateLanguage() {
  for (int i = 0; i < 3; ++i) {
    m_stepTexts[i]->setText(gui::Tr(QString::fromUtf8(kStepKeys[i])));
    m_panels[i].title->setText(gui::Tr(QString::fromUtf8(kTitleKeys[i])));
    m_panels[i].subTitle->setText(gui::Tr(QString::fromUtf8(kSubTitleKeys[i])));
  }
  // A new language can change the reading direction, which decides where the panel texts go.
  UpdateLayout();
  update();
}

void NSSelectScanModeView::UpdateLayout() {
  const double W = width();
  // Header and panels centred; their vertical places are fixed.
  const double headerW = m_steps->width(), headerH = m_steps->height();
  m_steps->setGeometry(static_cast<int>(std::floor((W - headerW) / 2)), 20, static_cast<int>(headerW),
                       static_cast<int>(headerH));
  // Tops come out at 120, 250 and 380. Hidden panels are counted too, so a visible one keeps its
  // place whichever others are offered.
  double top = 20 + headerH + 50;
  for (auto& p : m_panels) {
    p.view->setGeometry(static_cast<int>(std::floor((W - p.view->width()) / 2)), static_cast<int>(top),
                        p.view->width(), static_cast<int>(kPanelHeight));
    top += kPanelHeight + 30;
  }

  static const char* const kImages[3] = {"selectDisk_2", "selectScanMode_2", "selectFileType_1"};
  for (int i = 0; i < 3; ++i)
    PlaceWizardStep(i, i, m_stepImages[i], QString::fromLatin1(kImages[i]), m_stepTexts[i],
                    i == 0 ? m_selectBox : nullptr);

  // Panel contents (bottom-left frames inside each panel). The icon mirrors right to left;
  // the texts do not: left to right they start 10 after the icon, the title running to
  // the panel's end and the description to 10 before it; right to left both start 10
  // from the panel's start and end 15 before the icon.
  for (auto& p : m_panels) {
    const double pw = p.view->width(), ph = p.view->height();
    const double iconW = 20, iconH = 20;
    // In a panel 100 high the bottom edge is at 68, which leaves 12 above the icon.
    gui::SetLogicalFrame(p.selectIcon, QRectF(15, ph - (iconH + 12), iconW, iconH));
    if (!p.view->isRightToLeft()) {
      // For a panel 930 wide the texts start at 45; the title is 885 wide and ends at 930, the
      // description is 875 wide and ends at 920.
      const double textX = 15 + iconW + 10;
      gui::SetFrame(p.title, QRectF(textX, ph - 30, pw - (iconW + 25), 20));
      gui::SetFrame(p.subTitle, QRectF(textX, 10, pw - (15 + iconW + 20), 50));
    } else {
      // For the same panel the icon starts at 895, and both texts run from 10 to 880.
      const double iconX = pw - (iconW + 15);
      gui::SetFrame(p.title, QRectF(10, ph - 30, iconX - 25, 20));
      gui::SetFrame(p.subTitle, QRectF(10, 10, iconX - 25, 50));
    }
    gui::SetFrame(p.button, QRectF(0, 0, pw, ph));
    // Keeps the button above the icon and labels. A click that landed on one of those would pass
    // to the panel behind it, not to the button beside it.
    p.button->raise();
  }
}

void NSSelectScanModeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateLayout();
}

}  // namespace tovrel
