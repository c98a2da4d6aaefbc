/*
 * Builds the home window's drop-down menu with its language submenu, and the support button of the
 * bar beside it. LoadMenu creates the actions and files them by object name in m_items, through
 * which ticking, retitling and hiding reach them later. Picking another language goes from
 * LanguageItemEvent to SelectLanguage, which stores the code, moves the tick, calls the owner's
 * handler and ends in UpdateLanguage. Both views place their children by hand in Layout, so it
 * runs again after a resize, a change of layout direction or a change of captions.
 */
#include "app/home/NSHomeWindowMenuView.h"

#include "app/shell/LanguageNames.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

#include "app/core/NSLanguage.h"
#include "app/core/NSTools.h"
#include "app/core/WebPages.h"
#include "app/home/HomePageImages.h"
#include "app/home/MenuImages.h"
#include "app/home/NSSetWindow.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSControls.h"
#include "app/vendor/NSWindowControllerCheckUpdateApp.h"
#include "app/vendor/NSWindowControllerNewFeedback.h"
#include "app/vendor/NSWindowsAbout.h"

namespace tovrel {

namespace {

bool International() { return NSLanguage::shareInstance()->International() != 0; }

const char* const kFollowSystemKey = "跟随系统";

// The command items with their title keys (the order of the menu).
const struct {
  // Must equal the object name LoadMenu gives the action: UpdateLanguage passes over a name it
  // can't find, and that item would keep its old title.
  const char* name;
  // Must be the key LoadMenu passes for the same item, because UpdateLanguage writes this one over
  // the title set there.
  const char* key;
} kCommands[] = {{"MenuItemTutorial", "使用帮助"}, {"MenuItemSet", "高级设置"}, {"MenuItemOpenLog", "打开日志"},
                 {"MenuItemLanguage", "语言"},     {"MenuItemUpdate", "检查更新"}, {"MenuItemPrivacy", "隐私协议"},
                 {"MenuItemFeedback", "意见反馈"}, {"MenuItemAbout", "关于我们"}};

}  // namespace

// ---- Home menu ---------------------------------------------------------------------------

const std::vector<NSHomeWindowMenuView::LanguageItem>& NSHomeWindowMenuView::LanguageItems() {
  // Built on the first call and shared from then on, so references into the list stay valid.
  static const std::vector<LanguageItem> items = LanguageMenuItems(2);
  return items;
}

// The frame grows leftwards from x: with x = 1000 the international view, 60 wide, starts at 940.
// The edition is read here for the width and the icon, and Layout later relies on m_menuIcon being
// null in the international edition.
NSHomeWindowMenuView::NSHomeWindowMenuView(double x, double y, double h, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("NSHomeWindowMenuView"));
  const bool intl = International();
  const double w = intl ? 60 : 50;
  gui::SetFrame(this, QRectF(x - w, y, w, h));
  // Has to come before the frame of m_popUpBt is set below, since LoadMenu creates that button.
  // The Layout calls made inside it return early because m_line is still null.
  LoadMenu();

  m_backgroundView = new NSViewColor(this);
  m_backgroundView->setBackgroundColor(NSColor::ColorHex(QStringLiteral("eef3f7")));
  gui::SetFrame(m_backgroundView, QRectF(0, 0, w, h));
  // The background is created after the pop-up button and would otherwise be stacked above it.
  m_backgroundView->lower();
  m_line = new NSViewColor(this);
  m_line->setBackgroundColor(QColor(210, 210, 210));
  gui::SetFrame(m_line, QRectF(5, (h - 25) / 2, 1, 25));
  if (!intl) {
    auto* icon = new PageImageView(this);
    icon->setImage(MenuImage(QStringLiteral("HomeMenuBt")));
    gui::SetFrame(icon, QRectF((w - 30) / 2, (h - 30) / 2, 30, 30));
    m_menuIcon = icon;
  }
  gui::SetFrame(m_popUpBt, m_menuIcon ? gui::Frame(m_menuIcon) : QRectF());

  // The visible opener over the menu area.
  m_menuBt = NSButton::CreateImage(QRectF((w - 30) / 2, (h - 30) / 2, 30, 30), MenuIcon(QStringLiteral("HomeMenuBt")), this);
  m_menuBt->setObjectName(QStringLiteral("MenuBt"));
  m_menuBt->setCursor(Qt::PointingHandCursor);
  connect(m_menuBt, &QPushButton::clicked, this, [this] { ShowMenu(); });
  m_menuBt->raise();
  // The first call that really places the children, now that the line, the background and the
  // opener exist.
  Layout();
}

NSHomeWindowMenuView::~NSHomeWindowMenuView() {
  // Both menus are created without a parent, and setMenu on a button or an action takes no
  // ownership, so they are deleted by hand. Their actions go with them.
  delete m_menuLanguage;
  delete m_menuMain;
}

// Makes one action of the main menu and files it under its name. The member function is captured
// by value and called on this view when the action is triggered.
QAction* NSHomeWindowMenuView::AddCommand(const QString& name, const char* key, const QString& picture,
                                          void (NSHomeWindowMenuView::*action)()) {
  QAction* a = m_menuMain->addAction(MenuIcon(picture), gui::Tr(QString::fromUtf8(key)));
  a->setObjectName(name);
  a->setShortcut(QKeySequence());
  connect(a, &QAction::triggered, this, [this, action] { (this->*action)(); });
  m_items.insert(name, a);
  return a;
}

void NSHomeWindowMenuView::LoadMenu() {
  m_popUpBt = new QPushButton(this);
  m_popUpBt->setObjectName(QStringLiteral("PopUpBt"));
  gui::SetFrame(m_popUpBt, QRectF(0, 0, 50, height()));
  m_popUpBt->hide();
  m_menuMain = new QMenu(QStringLiteral("MainMenu"));
  m_menuMain->setObjectName(QStringLiteral("MainMenu"));
  m_popUpBt->setMenu(m_menuMain);

  AddCommand(QStringLiteral("MenuItemTutorial"), "使用帮助", QStringLiteral("Menu_Tutorial"), &NSHomeWindowMenuView::MenuItemTutorialEvent);
  AddCommand(QStringLiteral("MenuItemSet"), "高级设置", QStringLiteral("Menu_Set"), &NSHomeWindowMenuView::MenuItemSetEvent);
  AddCommand(QStringLiteral("MenuItemOpenLog"), "打开日志", QStringLiteral("Menu_OpenLog"), &NSHomeWindowMenuView::MenuItemOpenLogEvent);
  QAction* language = AddCommand(QStringLiteral("MenuItemLanguage"), "语言", QStringLiteral("Menu_Language"),
                                 &NSHomeWindowMenuView::MenuItemLanguageEvent);
  // MenuLanguage ends in SelectLanguage and so in UpdateLanguage, which therefore runs while the
  // commands below are still missing from m_items. The null checks there are needed for this.
  language->setMenu(MenuLanguage());
  m_menuMain->addSeparator();
  AddCommand(QStringLiteral("MenuItemUpdate"), "检查更新", QStringLiteral("Menu_Update"), &NSHomeWindowMenuView::MenuItemUpdateEvent);
  AddCommand(QStringLiteral("MenuItemPrivacy"), "隐私协议", QStringLiteral("Menu_Privacy"), &NSHomeWindowMenuView::MenuItemPrivacyEvent);
  AddCommand(QStringLiteral("MenuItemFeedback"), "意见反馈", QStringLiteral("Menu_Feedback"), &NSHomeWindowMenuView::MenuItemFeedbackEvent);
  m_menuMain->addSeparator();
  AddCommand(QStringLiteral("MenuItemAbout"), "关于我们", QStringLiteral("Menu_About"), &NSHomeWindowMenuView::MenuItemAboutEvent);
  // The submenu is built even when its entry is hidden, because SelectLanguage looks up the
  // language items without a null check.
  language->setVisible(International());
  for (QAction* a : m_menuMain->actions()) a->setChecked(false);
  // Items whose page setting is empty are hidden.
  UpdateLanguage();
}

QMenu* NSHomeWindowMenuView::MenuLanguage() {
  // A second call hands back the same menu, so items are neither doubled nor connected twice.
  if (m_menuLanguage) return m_menuLanguage;
  m_menuLanguage = new QMenu(gui::Tr(QStringLiteral("语言")));
  m_menuLanguage->setObjectName(QStringLiteral("MenuLanguage"));
  for (const LanguageItem& it : LanguageItems()) {
    const QString title = LanguageItemTitle(QString::fromLatin1(it.name));
    // An empty title marks the follow-the-system item, whose text is translated; the other titles
    // are used as they come.
    QAction* a = m_menuLanguage->addAction(title.isEmpty() ? gui::Tr(QString::fromUtf8(kFollowSystemKey)) : title);
    a->setObjectName(QString::fromLatin1(it.name));
    a->setCheckable(true);
    a->setShortcut(QKeySequence());
    const int64_t code = it.number;
    connect(a, &QAction::triggered, this, [this, code] { LanguageItemEvent(code); });
    m_items.insert(a->objectName(), a);
  }
  // Has to follow the loop: SelectLanguage dereferences the action of each listed language. It
  // stores the current code again and sets the first tick.
  SelectLanguage(NSLanguage::shareInstance()->Language());
  return m_menuLanguage;
}

QAction* NSHomeWindowMenuView::item(const QString& name) const { return m_items.value(name, nullptr); }

QString NSHomeWindowMenuView::CheckedLanguageItem() const {
  for (const LanguageItem& it : LanguageItems())
    if (QAction* a = item(QString::fromLatin1(it.name)); a && a->isChecked()) return a->objectName();
  return {};
}

void NSHomeWindowMenuView::LanguageItemEvent(int64_t code) {
  // Picking the current language skips the store, the owner's handler and the retitling; just the
  // tick needs repair.
  if (NSLanguage::shareInstance()->Language() != code) {
    SelectLanguage(code);
    return;
  }
  // Triggering a checkable item toggled its mark: the current item keeps it.
  for (const LanguageItem& it : LanguageItems())
    if (it.number == code) item(QString::fromLatin1(it.name))->setChecked(true);
}

// Needs the items made by MenuLanguage. The order matters: the code is stored before the handler
// and UpdateLanguage run, so both work with the new language.
void NSHomeWindowMenuView::SelectLanguage(int64_t code) {
  // Clearing all ticks first leaves one at the end. setChecked does not emit triggered, so
  // LanguageItemEvent is not entered again from here.
  for (const LanguageItem& it : LanguageItems()) item(QString::fromLatin1(it.name))->setChecked(false);
  NSLanguage::shareInstance()->setLanguage(code);
  // The code is read back instead of reusing the argument, so the tick follows what the store
  // reports. If no item has that number, as with 12, the tick stays on MenuSys.
  const int64_t current = NSLanguage::shareInstance()->Language();
  QString checked = QStringLiteral("MenuSys");  // codes without an item: 10001, 12, ...
  for (const LanguageItem& it : LanguageItems())
    if (it.number == current) checked = QString::fromLatin1(it.name);
  item(checked)->setChecked(true);
  // Empty while the constructor runs, so the selection made during LoadMenu reaches no owner.
  if (m_handlerUpdateLanguage) m_handlerUpdateLanguage();
  UpdateLanguage();
}

// Safe to call before all items exist, as LoadMenu does. Besides titles it renews the visibility
// of the items that depend on a page or a feedback window, and it passes the change on to other
// windows.
void NSHomeWindowMenuView::UpdateLanguage() {
  // 1. Titles; the submenu's own title and the language names stay.
  for (const auto& c : kCommands)
    if (QAction* a = item(QString::fromLatin1(c.name))) a->setText(gui::Tr(QString::fromUtf8(c.key)));
  if (QAction* sys = item(QStringLiteral("MenuSys"))) sys->setText(gui::Tr(QString::fromUtf8(kFollowSystemKey)));
  const bool intl = International();
  if (QAction* a = item(QStringLiteral("MenuItemTutorial"))) a->setVisible(!WebPages::Help(intl).isEmpty());
  if (QAction* a = item(QStringLiteral("MenuItemPrivacy"))) a->setVisible(!WebPages::Privacy(intl).isEmpty());
  // Tests the same target that MenuItemFeedbackEvent opens: the service page in the international
  // edition, otherwise the feedback window. Change the two together.
  if (QAction* a = item(QStringLiteral("MenuItemFeedback"))) a->setVisible(intl ? !WebPages::Service(true).isEmpty() : NSWindowControllerNewFeedback::isAvailable());
  // 2. Loaded windows re-title themselves.
  if (NSWindowsAbout::shareInstance()->isWindowLoaded()) NSWindowsAbout::shareInstance()->UpdateLanguage();
  if (NSWindowControllerCheckUpdateApp::shareInstance()->isWindowLoaded())
    NSWindowControllerCheckUpdateApp::shareInstance()->UpdateLanguage();
  if (NSSetWindow::isWindowLoaded()) NSSetWindow::shareInstance()->UpdateLanguage();
  // 3.
  Layout();
  update();
}

void NSHomeWindowMenuView::ShowMenu() {
  // Below the button, opening towards the window's inside: left to right it ends at the
  // button's right edge, which the layout direction mirrors.
  const int width = m_menuMain->sizeHint().width();
  // For a button 30 wide and a menu 200 wide, x is 30 - 200 = -170, so the right edges meet.
  // VisualFrame turns this into the position for the current direction.
  const QRectF below(m_menuBt->width() - width, m_menuBt->height(), width, 0);
  const QPoint topLeft = m_menuBt->mapToGlobal(gui::VisualFrame(m_menuBt, below).topLeft().toPoint());
  m_menuMain->popup(topLeft);
  // popup may shift the menu, for instance to keep it on the screen; this puts it back on the
  // computed point.
  if (m_menuMain->pos() != topLeft) m_menuMain->move(topLeft);
}

void NSHomeWindowMenuView::CommandDone() {
  // The pop-up shows its first item again, and no command carries a mark.
  for (QAction* a : m_menuMain->actions()) a->setChecked(false);
}

void NSHomeWindowMenuView::MenuItemTutorialEvent() {
  WebPages::Open(WebPages::Help(International()));
  CommandDone();
}

void NSHomeWindowMenuView::MenuItemSetEvent() {
  NSSetWindow::shareInstance()->showWindow();
  CommandDone();
}

void NSHomeWindowMenuView::MenuItemOpenLogEvent() {
  // A file URL needs an absolute path; a relative log path is resolved against the working
  // directory first.
  WebPages::Open(QUrl::fromLocalFile(QDir(NSTools::shareInstance()->LogFilePath()).absolutePath()));
  CommandDone();
}

// The entry carries the submenu, whose own actions do the selecting, so nothing is left to do
// here.
void NSHomeWindowMenuView::MenuItemLanguageEvent() { CommandDone(); }

void NSHomeWindowMenuView::MenuItemUpdateEvent() {
  NSWindowControllerCheckUpdateApp::shareInstance()->Show(this);
  CommandDone();
}

void NSHomeWindowMenuView::MenuItemPrivacyEvent() {
  WebPages::Open(WebPages::Privacy(International()));
  CommandDone();
}

void NSHomeWindowMenuView::MenuItemFeedbackEvent() {
  if (International())
    WebPages::Open(WebPages::Service(true));
  else
    NSWindowControllerNewFeedback::shareInstance()->Show(this);
  CommandDone();
}

void NSHomeWindowMenuView::MenuItemAboutEvent() {
  NSWindowsAbout::shareInstance()->Show(this);
  CommandDone();
}

void NSHomeWindowMenuView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void NSHomeWindowMenuView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Qt does not mirror children placed by hand, so a change of direction needs a new pass.
  if (event->type() == QEvent::LayoutDirectionChange) Layout();
}

void NSHomeWindowMenuView::Layout() {
  // Resizes and UpdateLanguage can get here before the constructor has made these children.
  if (!m_line || !m_backgroundView) return;
  const double W = width(), H = height();
  gui::SetFrame(m_backgroundView, QRectF(0, 0, W, H));
  const double lineH = m_line->height();
  // Right to left, the line moves to the other side of the icon. In the view 50 wide, the 30 wide
  // icon stands at 5 and the line at 5 + 30 + 10 = 45; without an icon the line stands at 10.
  if (gui::IsRightToLeft()) {
    double lineX = 10;
    if (m_menuIcon) {
      gui::SetFrame(m_menuIcon, QRectF(5, (H - m_menuIcon->height()) / 2, m_menuIcon->width(), m_menuIcon->height()));
      lineX = 5 + m_menuIcon->width() + 10;
    }
    gui::SetFrame(m_line, QRectF(lineX, (H - lineH) / 2, 1, lineH));
  } else {
    gui::SetFrame(m_line, QRectF(5, (H - lineH) / 2, 1, lineH));
    if (m_menuIcon)
      gui::SetFrame(m_menuIcon, QRectF((W - m_menuIcon->width()) / 2, (H - m_menuIcon->height()) / 2, m_menuIcon->width(),
                                       m_menuIcon->height()));
  }
  // The pop-up button keeps its size and just follows the icon's corner, or goes to the origin
  // when there is no icon.
  const QRectF pop = gui::Frame(m_popUpBt);
  const QPointF origin = m_menuIcon ? gui::Frame(m_menuIcon).topLeft() : QPointF(0, 0);
  gui::SetFrame(m_popUpBt, QRectF(origin, pop.size()));
  if (m_menuBt) {
    // The opener stands where the icon is, or centred in the area beside the line.
    const QRectF line = gui::Frame(m_line);
    // International view, left to right: the line ends at 6, so x = 6 + (60 - 6 - 30) / 2 = 18,
    // which leaves 12 on both sides of the button.
    const double x = m_menuIcon ? origin.x() : line.right() + (W - line.right() - 30) / 2;
    gui::SetFrame(m_menuBt, QRectF(x, (H - 30) / 2, 30, 30));
  }
}

// ---- Header bar --------------------------------------------------------------------------

NSHeadView::NSHeadView(const QRectF& frame, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("NSHeadView"));
  gui::SetFrame(this, frame);
  const double H = frame.height();
  // The x of 5 and the width of 80 are starting values; UpdateLanguage below fits the width and
  // Layout moves the button to its place.
  m_serviceBt = NSButton::CreateImage(QRectF(5, (H - 35) / 2, 80, 35), MenuIcon(QStringLiteral("ServiceBt")), this);
  m_serviceBt->setObjectName(QStringLiteral("ServiceBt"));
  m_serviceBt->setIconSize(QSize(20, 20));
  QFont font = QApplication::font();
  font.setPointSize(13);
  m_serviceBt->setFont(font);
  m_serviceBt->setCursor(Qt::PointingHandCursor);
  connect(m_serviceBt, &QPushButton::clicked, this, [this] { ServiceBtEvent(); });
  UpdateLanguage();
}

void NSHeadView::ServiceBtEvent() { WebPages::Open(WebPages::Service(NSLanguage::shareInstance()->International() != 0)); }

void NSHeadView::UpdateLanguage() {
  // The leading space keeps the caption off the icon. Text and font have to be set before the
  // width is measured.
  m_serviceBt->setText(QStringLiteral(" %1").arg(gui::Tr(QStringLiteral("客服"))));
  NSButton::setTextColor(m_serviceBt, NSColor::ColorHex(QStringLiteral("6aa1d4")));
  // 80 points wide, wider only where a caption would not fit.
  const int needed = QFontMetrics(m_serviceBt->font()).horizontalAdvance(m_serviceBt->text()) +
                     m_serviceBt->iconSize().width() + 16;
  m_serviceBt->resize(std::max(80, needed), m_serviceBt->height());
  // No support page: no button.
  m_serviceBt->setVisible(!WebPages::Service(NSLanguage::shareInstance()->International() != 0).isEmpty());
  // Comes after the resize because Layout computes the position from the button's new width.
  Layout();
  update();
}

void NSHeadView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void NSHeadView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) Layout();
}

void NSHeadView::Layout() {
  // The constructor sets the bar's frame before the button exists, so a resize may arrive too
  // early.
  if (!m_serviceBt) return;
  const double W = width(), H = height();
  const double w = m_serviceBt->width(), h = m_serviceBt->height();
  // At the bar's end, its picture leading the caption; the layout direction mirrors both.
  gui::SetLogicalFrame(m_serviceBt, QRectF(W - w - 5, (H - h) / 2, w, h));
}

}  // namespace tovrel
