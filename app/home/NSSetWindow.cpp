/*
 * Builds the advanced-settings window on first use and keeps its six check boxes in step with the
 * stored settings. windowDidLoad creates the widgets once and ends in UpdateLanguage, which sets
 * the texts, derives the widths from them and loads the box states from the settings. A click goes
 * through BoxEvent, which writes the setting and then swaps the picture. The Box enumerators index
 * kBoxes, the action table and m_boxes alike, so all three must keep the same order.
 */
#include "app/home/NSSetWindow.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "app/core/Configuration.h"
#include "app/home/MenuImages.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSControls.h"
#include "engine/disk/NSKextManager.h"

namespace tovrel {

namespace {

// The grid fixes this height: margin 10, panel 265, gap 10, button row 30 and margin 10 make 325.
// Change one of these and kHeight has to follow.
constexpr double kHeight = 325;
constexpr double kPanelHeight = 265;
// Six boxes 20 apart from 20 below the panel's top leave 19 below the last.
constexpr double kBoxHeight = 21;
constexpr double kButtonHeight = 30;
constexpr double kOKWidth = 90;
const char* const kBlue = "0889fa";

struct BoxRow {
  const char* key;
  const char* name;
};
const BoxRow kBoxes[NSSetWindow::kBoxCount] = {
    {"快速扫描所有文件，包括未删除的文件", "ScanNoDeleteBt"}, {"扫描额外已知文件(仅支持深度扫描)", "ScanOtherTypeBt"},
    {"扫描文件显示缩略图", "ShowThumbnailBt"},               {"启用内核扫描(切换后需要重启软件)", "KextScanBt"},
    {"扫描并且保存记录(重新扫描可导入)", "ScanSaveRecordBt"}, {"启用多进程扫描", "XPCScanBt"},
};

QFont SystemFont(int points) {
  QFont font = QApplication::font();
  font.setPointSize(points);
  return font;
}

// Rounded up, so that the later casts to int do not cut off a fraction of the text.
double WidthOf(const QString& text, const QFont& font) { return std::ceil(QFontMetricsF(font).horizontalAdvance(text)); }

// Set by shareInstance; lets isWindowLoaded answer without creating the instance.
NSSetWindow* g_instance = nullptr;

// A check box: its picture at the reading side, the title right after it. (A style sheet's
// "text-align" would leave a right-to-left title at the far left, apart from its picture.)
class SettingBox : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  // Paints picture and title itself, so the base button's own look, such as a pressed state, does
  // not appear. Rectangles are worked out left to right and mirrored by visualRect: in a
  // right-to-left box 260 wide, the 16-wide picture moves from x = 0 to 244 and the title area
  // from 20..260 to 0..240.
  void paintEvent(QPaintEvent*) override {
    constexpr int kSpacing = 4;
    QPainter painter(this);
    const QSize picture = iconSize();
    const QRect iconRect(0, (height() - picture.height()) / 2, picture.width(), picture.height());
    painter.drawPixmap(QStyle::visualRect(layoutDirection(), rect(), iconRect),
                       icon().pixmap(picture, devicePixelRatio(), isEnabled() ? QIcon::Normal : QIcon::Disabled,
                                     isChecked() ? QIcon::On : QIcon::Off));
    int flags = Qt::AlignVCenter | Qt::TextShowMnemonic;
    if (!style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, this)) flags |= Qt::TextHideMnemonic;
    // visualAlignment already turns left into right for a right-to-left box; AlignAbsolute keeps
    // drawItemText from mirroring it a second time.
    flags |= QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft) | Qt::AlignAbsolute;
    const QRect textRect = rect().adjusted(picture.width() + kSpacing, 0, 0, 0);
    style()->drawItemText(&painter, QStyle::visualRect(layoutDirection(), rect(), textRect), flags, palette(),
                          isEnabled(), text(), QPalette::ButtonText);
  }
};

}  // namespace

NSSetWindow* NSSetWindow::shareInstance() {
  static NSSetWindow* instance = g_instance = new NSSetWindow();
  return instance;
}

bool NSSetWindow::isWindowLoaded() { return g_instance && g_instance->m_window; }

// The KextScan flag lives in NSKextManager, the other five in Configuration. With no default
// label, a compiler can warn when a new Box value is not handled here.
bool NSSetWindow::Setting(Box b) {
  Configuration* c = Configuration::shareInstance();
  switch (b) {
    case ScanNoDelete: return c->isScanNoDeleteFile();
    case ScanOtherType: return c->isScanOtherType();
    case ShowThumbnail: return c->isShowThumbnail();
    case KextScan: return NSKextManager::shareInstance().isKextScan();
    case ScanSaveRecord: return c->isScanSaveRecord();
    case XPCScan: return c->isXPCScan();
    case kBoxCount: break;
  }
  return false;
}

void NSSetWindow::setSetting(Box b, bool value) {
  Configuration* c = Configuration::shareInstance();
  switch (b) {
    case ScanNoDelete: c->setIsScanNoDeleteFile(value); break;
    case ScanOtherType: c->setIsScanOtherType(value); break;
    case ShowThumbnail: c->setIsShowThumbnail(value); break;
    case KextScan: NSKextManager::shareInstance().setIsKextScan(value); break;
    case ScanSaveRecord: c->setIsScanSaveRecord(value); break;
    case XPCScan: c->setIsXPCScan(value); break;
    case kBoxCount: break;
  }
}

QWidget* NSSetWindow::window() {
  if (!m_window) windowDidLoad();
  return m_window;
}

void NSSetWindow::showWindow() {
  QWidget* w = window();
  w->show();
  w->raise();
  w->activateWindow();
}

void NSSetWindow::close() {
  if (m_window) m_window->close();
}

void NSSetWindow::windowDidLoad() {
  // Only the close button in the title bar.
  m_window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  m_window->setObjectName(QStringLiteral("NSSetWindow"));
  gui::MakeOwnedDialog(m_window);
  gui::CloseOnEscape(m_window);
  // Closing only hides the window, so m_window and the child pointers stay valid for the next
  // showWindow. With WA_QuitOnClose off, it does not count as a last window whose closing ends the
  // application.
  m_window->setAttribute(Qt::WA_DeleteOnClose, false);
  m_window->setAttribute(Qt::WA_QuitOnClose, false);
  gui::FillBackground(m_window, NSColor::ColorHex(QStringLiteral("eef3f7")));
  m_window->resize(480, static_cast<int>(kHeight));

  const QColor shadow(0, 0, 0, static_cast<int>(0.1 * 255));
  m_contentView = new NSViewColor(m_window);
  m_contentView->setObjectName(QStringLiteral("ContentView"));
  m_contentView->setBackgroundColor(Qt::white);
  m_contentView->setCornerRadius(5);
  NSViewEffect::YinyingNSView(m_contentView, shadow);
  m_switchView = new NSViewColor(m_window);
  m_switchView->setObjectName(QStringLiteral("SwitchView"));
  m_switchView->setBackgroundColor(NSColor::ColorHex(QStringLiteral("C7D7E4")));
  m_switchView->setCornerRadius(5);
  NSViewEffect::YinyingNSView(m_switchView, shadow);
  // The heights set here stay; UpdateLanguage changes only the widths. They must be set before the
  // tab button's frame below is computed from height().
  m_switchView->setFixedSize(120, static_cast<int>(kPanelHeight));
  m_contentView->setFixedSize(300, static_cast<int>(kPanelHeight));

  m_scanTypeBt = NSButton::CreateImage(QRectF(5, m_switchView->height() - 35, m_switchView->width() - 10, 30),
                                       MenuIcon(QStringLiteral("SetScanBt")), m_switchView);
  m_scanTypeBt->setObjectName(QStringLiteral("ScanTypeBt"));
  m_scanTypeBt->setIconSize(QSize(18, 18));
  m_scanTypeBt->setFont(SystemFont(14));
  m_scanTypeBt->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:5px;background:white;}"));

  void (NSSetWindow::*actions[kBoxCount])() = {&NSSetWindow::ScanNoDeleteBtEvent, &NSSetWindow::ScanOtherTypeBtEvent,
                                               &NSSetWindow::ShowThumbnailBtEvent, &NSSetWindow::KextScanBtEvent,
                                               &NSSetWindow::ScanSaveRecordBtEvent, &NSSetWindow::XPCScanBtEvent};
  for (int i = 0; i < kBoxCount; ++i) {
    auto* b = new SettingBox(m_contentView);
    b->setObjectName(QString::fromLatin1(kBoxes[i].name));
    b->setCheckable(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFont(SystemFont(13));
    b->setIconSize(QSize(16, 16));
    // NSSetWindow is no QObject, so m_window serves as the context that ends the connection. The
    // action is captured by value because the table is local to this method.
    QObject::connect(b, &QPushButton::clicked, m_window, [this, action = actions[i]] { (this->*action)(); });
    m_boxes[i] = b;
  }

  m_defaultBt = new QPushButton(m_window);
  m_defaultBt->setObjectName(QStringLiteral("DefaultBt"));
  m_defaultBt->setFocusPolicy(Qt::NoFocus);
  m_defaultBt->setStyleSheet(QStringLiteral("QPushButton{border:1px solid #%1;border-radius:4px;background:white;padding:0 10px;}")
                                 .arg(QString::fromLatin1(kBlue)));
  QObject::connect(m_defaultBt, &QPushButton::clicked, m_window, [this] { DefaultBtEvent(); });
  m_okBt = new QPushButton(m_window);
  m_okBt->setObjectName(QStringLiteral("OKBt"));
  m_okBt->setFocusPolicy(Qt::NoFocus);
  m_okBt->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:4px;background:#%1;}").arg(QString::fromLatin1(kBlue)));
  m_okBt->setFixedSize(static_cast<int>(kOKWidth), static_cast<int>(kButtonHeight));
  QObject::connect(m_okBt, &QPushButton::clicked, m_window, [this] { OKBtEvent(); });

  // Left to right: the tab column, then the panel; below the panel the restore button at
  // its start and OK at the window's end, 10 apart and from the edges. The layout
  // direction mirrors it.
  auto* grid = new QGridLayout(m_window);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setSpacing(10);
  grid->addWidget(m_switchView, 0, 0);
  grid->addWidget(m_contentView, 0, 1);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(0);
  buttons->addWidget(m_defaultBt);
  buttons->addStretch(1);
  buttons->addWidget(m_okBt);
  grid->addLayout(buttons, 1, 1);

  UpdateLanguage();
}

// Does nothing until the window is built, so it may be called at any language change. Texts come
// first: the widths depend on them, and the window size and the frames depend on the widths.
void NSSetWindow::UpdateLanguage() {
  if (!m_window) return;
  const QColor blue = NSColor::ColorHex(QString::fromLatin1(kBlue));

  // Title and tab.
  m_window->setWindowTitle(gui::Tr(QStringLiteral("高级设置")));
  const QString tab = gui::Tr(QStringLiteral("扫描设定"));
  m_scanTypeBt->setText(tab);
  m_scanTypeBt->setToolTip(tab);
  // The button is 10 narrower than the column, which leaves 40 beside the text for the 18-wide
  // picture and some space.
  const double tabW = std::max(120.0, WidthOf(tab, m_scanTypeBt->font()) + 30 + 20);

  // Boxes and the panel width.
  double widest = 0;
  for (int i = 0; i < kBoxCount; ++i) {
    const QString text = gui::Tr(QString::fromUtf8(kBoxes[i].key));
    m_boxes[i]->setText(text);
    m_boxes[i]->setToolTip(text);
    widest = std::max(widest, WidthOf(text, SystemFont(13)));
  }
  // A box is 40 narrower than the panel, so the longest title has exactly 20 beside it: the
  // 16-wide picture and the spacing of 4 in SettingBox. A title 300 wide gives a panel of 360 and
  // boxes of 320.
  const double panelW = std::max(300.0, widest + 20 + 40);

  // Fixed window size.
  const QSize size(static_cast<int>(tabW + 10 + 10 + panelW + 10), static_cast<int>(kHeight));
  m_window->setMinimumSize(size);
  m_window->setMaximumSize(size);
  m_window->resize(size);

  // The buttons' titles and widths.
  m_defaultBt->setText(gui::Tr(QStringLiteral("恢复默认值")));
  NSButton::setTextColor(m_defaultBt, blue);
  // The 20 covers the style sheet's padding of 10 on either side.
  const double restoreW = WidthOf(m_defaultBt->text(), m_defaultBt->font()) + 20;
  m_okBt->setText(gui::Tr(QStringLiteral("确定")));
  NSButton::setTextColor(m_okBt, Qt::white);
  NSButton::setTextColor(m_scanTypeBt, blue);

  // The widths; the layout direction places them and the buttons' pictures.
  m_switchView->setFixedWidth(static_cast<int>(tabW));
  m_contentView->setFixedWidth(static_cast<int>(panelW));
  m_defaultBt->setFixedSize(static_cast<int>(restoreW), static_cast<int>(kButtonHeight));
  m_window->layout()->activate();

  // Tab button.
  gui::SetFrame(m_scanTypeBt, QRectF(5, m_switchView->height() - 35, tabW - 10, 30));

  // Boxes hang from 20 below the panel's top, 20 apart; states from the settings.
  const double H = m_contentView->height();
  // y counts from the panel's bottom, so it shrinks from box to box: 265 − 41 = 224 for the first,
  // 19 for the sixth.
  double y = H;
  for (int i = 0; i < kBoxCount; ++i) {
    QPushButton* b = m_boxes[i];
    y -= kBoxHeight + 20;
    gui::SetFrame(b, QRectF(20, y, panelW - 40, kBoxHeight));
    b->setChecked(Setting(static_cast<Box>(i)));
    ShowState(static_cast<Box>(i));
    NSButton::setTextColor(b, Qt::black);
  }
  UpdateWindowsBt();
}

// Reads the box, not the setting, so the checked state has to be set before this call.
void NSSetWindow::ShowState(Box b) {
  m_boxes[b]->setIcon(MenuIcon(m_boxes[b]->isChecked() ? QStringLiteral("Check_YES") : QStringLiteral("Check_NO")));
}

// A checkable button toggles before it sends clicked, so isChecked already gives the new value.
void NSSetWindow::BoxEvent(Box b) {
  setSetting(b, m_boxes[b]->isChecked());
  ShowState(b);
}

// Restoring turns all six settings on. setChecked does not send clicked, so BoxEvent does not run,
// and the settings and pictures have to be updated here.
void NSSetWindow::DefaultBtEvent() {
  for (QPushButton* b : m_boxes) b->setChecked(true);
  for (int i = 0; i < kBoxCount; ++i) setSetting(static_cast<Box>(i), true);
  for (int i = 0; i < kBoxCount; ++i) ShowState(static_cast<Box>(i));
}

}  // namespace tovrel
