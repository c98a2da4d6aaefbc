// The home menu, the header bar, the settings window, the first-run guide, the
// disk-access window and the help document's window. Settings go to the test program's
// private folder; pages go to a recorder instead of the browser.
#include <QApplication>
#include <QPdfDocument>
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>

#include "QtTestApplication.h"
#include "app/core/Configuration.h"
#include "app/core/NSTools.h"
#include "app/core/WebPages.h"
#include "app/home/NSGuideWindowController.h"
#include "app/home/NSHomeWindowController.h"
#include "app/home/NSHomeWindowMenuView.h"
#include "app/home/NSKextWindow.h"
#include "app/home/NSSIPWindow.h"
#include "app/home/NSSelectScanDiskView.h"
#include "app/home/NSSetWindow.h"
#include "app/shell/AppDelegate.h"
#include "app/vendor/NSWindowsAbout.h"
#include "engine/disk/NSKextManager.h"
#include "page_support.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

using page_test::ScopedLanguage;

// What is stored on disk now, read through a second store over the same file.
std::optional<QVariant> Stored(const QString& key) {
  // The standard store is synchronized first, so a value it still holds in memory reaches the file
  // before the second store opens it. An empty optional means that the key is absent, which
  // differs from a stored false or an empty text.
  UserDefaults::standard().synchronize();
  return UserDefaults(UserDefaults::StandardPath()).objectForKey(key);
}

// Fixture for all tests here. The windows behind shareInstance() outlive a single test, so each
// test starts and ends with language 0 and with its own record of opened pages.
class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The opener captures this fixture, so TearDown has to take it out again before the fixture is
    // destroyed.
    WebPages::setOpenerForTesting([this](const QUrl& url) {
      m_opened << url;
      return true;
    });
    ScopedLanguage::Set(0);
  }
  void TearDown() override {
    WebPages::setOpenerForTesting(nullptr);
    ScopedLanguage::Set(0);
  }
  // Addresses in the order they were opened. Tests index this list, so both the order of clicks
  // and their number matter.
  QList<QUrl> m_opened;
};

// ---- Settings window ----------------------------------------------------------------------

TEST_F(Menus, SettingsBoxesWriteAtOnceAndRestoreWritesTheDefaults) {
  NSSetWindow* set = NSSetWindow::shareInstance();
  set->showWindow();
  ASSERT_TRUE(NSSetWindow::isWindowLoaded());
  // The keys stand in the order of NSSetWindow::Box, because the loop below uses one index for
  // both box and key. "KextScan" only holds its place and labels failures, as its stored value is
  // not looked up.
  const char* const keys[] = {"isScanNoDeleteFile", "isScanOtherType", "isShowThumbnail",
                              "KextScan",           "isScanSaveRecord", "isXPCScan"};

  // click() toggles, so this test relies on the boxes it clicks being ticked beforehand. A box
  // that starts unticked would be switched on, and the checks for false would fail.
  set->XPCScanBt()->click();  // untick
  EXPECT_FALSE(set->XPCScanBt()->isChecked());
  EXPECT_FALSE(Configuration::shareInstance()->isXPCScan());
  // This has to be an ASSERT: the next line dereferences the optional, which is undefined when the
  // key is absent.
  ASSERT_TRUE(Stored("isXPCScan"));
  EXPECT_FALSE(Stored("isXPCScan")->toBool());
  set->box(NSSetWindow::KextScan)->click();
  EXPECT_FALSE(NSKextManager::shareInstance().isKextScan());
  set->box(NSSetWindow::ShowThumbnail)->click();
  EXPECT_FALSE(Configuration::shareInstance()->isShowThumbnail());

  // Closing and showing again keeps what the boxes show.
  set->OKBt()->click();
  EXPECT_FALSE(set->window()->isVisible());
  set->showWindow();
  EXPECT_FALSE(set->XPCScanBt()->isChecked());

  // OKBt is not clicked after this, so the checks below prove that DefaultBt writes by itself.
  set->DefaultBt()->click();
  // Each setting defaults to on. Only three boxes were clicked above, but the other keys must be
  // in the store too: restoring writes all the defaults, not just the changed ones.
  for (int i = 0; i < NSSetWindow::kBoxCount; ++i) {
    EXPECT_TRUE(set->box(NSSetWindow::Box(i))->isChecked()) << keys[i];
    EXPECT_TRUE(NSSetWindow::Setting(NSSetWindow::Box(i))) << keys[i];
    // The kernel-extension setting is the block-reader manager's; it keeps it itself.
    if (i != NSSetWindow::KextScan) {
      ASSERT_TRUE(Stored(keys[i])) << keys[i];
      EXPECT_TRUE(Stored(keys[i])->toBool()) << keys[i];
    }
  }
  set->close();
}

TEST_F(Menus, SettingsWindowMirrorsRightToLeftAndKeepsItsHeight) {
  NSSetWindow* set = NSSetWindow::shareInstance();
  set->showWindow();
  // Left to right, mirrored, then left to right again, on one shared window. A position left over
  // from the mirrored layout would show up in the last round.
  for (int64_t language : {0, 7, 1}) {
    ScopedLanguage::Set(language);
    set->UpdateLanguage();
    const QRectF tab = gui::Frame(set->SwitchView()), panel = gui::Frame(set->ContentView());
    const QRectF restore = gui::Frame(set->DefaultBt()), ok = gui::Frame(set->OKBt());
    // The heights add up from the bottom: 10 margin, 30 button row, 10 gap, 265 panel, 10 margin,
    // which makes 325. The checks on y and height below pin each of these parts.
    EXPECT_EQ(set->window()->height(), 325) << language;
    EXPECT_GE(panel.width(), 300) << language;
    // Only the width may vary with the language: margin, tab column, gap, panel, margin. With a
    // tab column of 150 and a panel of 300 the window is 480 wide.
    EXPECT_EQ(set->window()->width(), tab.width() + 10 + 10 + panel.width() + 10) << language;
    // Bottom-left frames: the tab column and panel above the buttons' row.
    EXPECT_EQ(tab.y(), 50) << language;
    EXPECT_EQ(panel.y(), 50) << language;
    EXPECT_EQ(tab.height(), 265) << language;
    EXPECT_EQ(panel.height(), 265) << language;
    EXPECT_EQ(restore.y(), 10) << language;
    EXPECT_EQ(restore.height(), 30) << language;
    EXPECT_EQ(ok.y(), 10) << language;
    EXPECT_EQ(ok.size(), QSizeF(90, 30)) << language;
    if (language == 7) {
      // Mirrored, the panel takes the left margin and the tab column follows it. QRectF::right()
      // is x plus width, without the minus one of QRect, so a panel 300 wide ends at 310 and the
      // tabs start at 320.
      EXPECT_EQ(panel.x(), 10);
      EXPECT_EQ(tab.x(), panel.right() + 10);
      EXPECT_EQ(restore.right(), panel.right());
      EXPECT_EQ(ok.x(), 10);
      EXPECT_EQ(set->XPCScanBt()->layoutDirection(), Qt::RightToLeft);
    } else {
      EXPECT_EQ(tab.x(), 10);
      EXPECT_EQ(panel.x(), tab.right() + 10);
      EXPECT_EQ(restore.x(), panel.x());
      EXPECT_EQ(ok.right(), set->window()->width() - 10);
    }
    EXPECT_EQ(set->window()->windowTitle(), gui::Tr("高级设置"));
    EXPECT_EQ(set->XPCScanBt()->text(), gui::Tr("启用多进程扫描"));
    // The boxes hang 20 apart from 20 below the top; the last keeps as clear of the bottom.
    const QRectF firstBox = gui::Frame(set->ScanNoDeleteBt()), lastBox = gui::Frame(set->XPCScanBt());
    // With y counted from the bottom, a box's top edge is y + height. In a panel of 265, a box 20
    // high at y 225 ends at 245 and leaves the expected 20 above it.
    EXPECT_EQ(panel.height() - (firstBox.y() + firstBox.height()), 20) << language;
    EXPECT_GE(lastBox.y(), 15) << language << ": the last option sits on the panel's edge";
    // Each box's picture starts at its reading side, its text right after it.
    const QPushButton* box = set->XPCScanBt();
    // The box is cut out of a picture of the whole panel, so the test measures what is really
    // painted. geometry() is relative to the parent, so the cut is right only while the box is a
    // direct child of ContentView and one picture pixel equals one layout unit.
    const QImage whole = set->ContentView()->grab().toImage();
    const auto [first, last] = test::InkColumns(whole.copy(box->geometry()), qRgb(255, 255, 255));
    // The painted span may be at most the picture, a gap of 4 and the text. If the picture stood
    // at one end of a wide box and the text at the other, the span would be too large.
    EXPECT_LE(last - first, box->iconSize().width() + 4 + QFontMetrics(box->font()).horizontalAdvance(box->text()));
    // Right to left, the paint has to reach into the last 10 columns of the box; otherwise it has
    // to begin within the first 10.
    if (language == 7) {
      EXPECT_GT(last, box->width() - 10);
    } else {
      EXPECT_LT(first, 10);
    }
  }
  set->close();
}

// ---- Home menu ----------------------------------------------------------------------------

TEST_F(Menus, HomeMenuLanguageItemsStoreTheLanguageAndTickOneItem) {
  NSHomeWindowMenuView menu(200, 0, 45, nullptr);
  int relayed = 0;
  menu.setHandlerUpdateLanguage([&] { ++relayed; });
  // The system row has no folder because that depends on the machine running the test. MenuGB must
  // stay last: the step after the loop triggers it again as the language already in force.
  const struct {
    const char* item;
    int64_t code;
    const char* folder;  // null: the system's
    const char* ticked;
  } rows[] = {{"MenuCN", 1, "zh-Hans", "MenuCN"}, {"MenuHK", 2, "zh-HK", "MenuHK"},  {"MenuEG", 7, "ar", "MenuEG"},
              {"MenuHE", 17, "he", "MenuHE"},     {"MenuDE", 5, "de", "MenuDE"},      {"MenuTR", 23, "tr", "MenuTR"},
              {"MenuSys", 10001, nullptr, "MenuSys"}, {"MenuGB", 0, "en", "MenuGB"}};
  EXPECT_EQ(NSHomeWindowMenuView::LanguageItems().size(), 24u);
  int expected = 0;
  for (const auto& row : rows) {
    menu.item(row.item)->trigger();
    ++expected;
    EXPECT_EQ(NSLanguage::shareInstance()->Language(), row.code) << row.item;
    EXPECT_EQ(Stored("Language_Key")->toString(), QString::number(row.code)) << row.item;
    if (row.folder) {
      EXPECT_EQ(Stored("AppLanguage")->toString(), row.folder) << row.item;
    }
    EXPECT_EQ(menu.CheckedLanguageItem(), row.ticked) << row.item;
    int ticks = 0;
    // The ticks are counted separately, since CheckedLanguageItem() names just one item and would
    // not reveal a second tick left from the previous row.
    for (const auto& it : NSHomeWindowMenuView::LanguageItems()) ticks += menu.item(it.name)->isChecked();
    EXPECT_EQ(ticks, 1) << row.item;
    EXPECT_EQ(relayed, expected) << row.item;
    // No UpdateLanguage() is called here, so triggering the item must by itself have put the
    // menu's own texts into the new language.
    EXPECT_EQ(menu.item("MenuItemSet")->text(), gui::Tr("高级设置")) << row.item;
  }
  // The current language again: nothing happens, the mark stays.
  menu.item("MenuGB")->trigger();
  EXPECT_EQ(relayed, expected);
  EXPECT_EQ(menu.CheckedLanguageItem(), "MenuGB");

  // Chosen elsewhere as 12 (zh-Hant): a menu built now ticks MenuSys.
  NSLanguage::shareInstance()->setLanguage(12);
  NSHomeWindowMenuView other(200, 0, 45, nullptr);
  EXPECT_EQ(other.CheckedLanguageItem(), "MenuSys");
  // The tick on MenuSys is only a display for a language without an item of its own. Building the
  // menu must leave 12 in force and not replace it with the 10001 that choosing MenuSys would set.
  EXPECT_EQ(NSLanguage::shareInstance()->Language(), 12);
}

// The home menu and the application menu name each language alike, as the home menu's
// table spells them, in every interface language.
TEST_F(Menus, BothMenusNameTheLanguagesAlike) {
  const struct {
    const char* item;
    const char* title;
  } spelled[] = {{"MenuGB", "U.S.English"}, {"MenuDE", "Deutsch"},          {"MenuRU", "русский"},
                 {"MenuCN", "中文简体"},    {"MenuID", "bahasa Indonesia"}, {"MenuHU", "Magyar nyelv"},
                 {"MenuHK", "正體中文"}};
  // Both menus are built anew after the language is set, so the comparison covers their texts as
  // built, not as updated later.
  for (int64_t language : {0, 5, 7}) {
    ScopedLanguage::Set(language);
    NSHomeWindowMenuView home(200, 0, 45, nullptr);
    AppDelegate delegate;
    for (const auto& it : NSHomeWindowMenuView::LanguageItems()) {
      if (QLatin1String(it.name) == u"MenuSys") continue;  // a text of the language table
      ASSERT_TRUE(delegate.item(it.name)) << it.name;
      EXPECT_EQ(home.item(it.name)->text(), delegate.item(it.name)->text()) << it.name << " in " << language;
    }
    for (const auto& row : spelled) EXPECT_EQ(home.item(row.item)->text(), QString::fromUtf8(row.title)) << row.item;
    // Runs only when TOVREL_SHOT_DIR is set and checks nothing. The language menu is reached as
    // the parent of one of its items; language 5 gives language-menu-5.png.
    if (const char* shot = std::getenv("TOVREL_SHOT_DIR"))
      if (auto* menu = qobject_cast<QWidget*>(home.item("MenuDE")->parent()))
        menu->grab().save(QString::fromLocal8Bit(shot) + "/language-menu-" + QString::number(language) + ".png");
  }
}

TEST_F(Menus, HomeMenuRelaysTheLanguageToLoadedWindows) {
  // Both windows are shown before the menu is used, so that they are loaded when the language
  // change is passed on.
  NSSetWindow::shareInstance()->showWindow();
  NSWindowsAbout::shareInstance()->Show(nullptr);
  NSHomeWindowMenuView menu(200, 0, 45, nullptr);
  EXPECT_EQ(gui::Frame(menu.Line()).x(), 5);
  menu.item("MenuEG")->trigger();
  EXPECT_EQ(NSSetWindow::shareInstance()->window()->windowTitle(), NSLanguage::shareInstance()->Text("高级设置"));
  // U+200F is the invisible right-to-left mark. It is removed first because it would otherwise
  // count as one of the seven characters compared. Whatever the label holds after those seven does
  // not matter here.
  EXPECT_EQ(NSWindowsAbout::shareInstance()->ShowVersion()->text().remove(QChar(0x200F)).left(7), gui::Tr("ShowVersion").left(7));
  EXPECT_EQ(gui::Frame(menu.Line()).x(), 10);  // right to left
  menu.item("MenuGB")->trigger();
  EXPECT_EQ(NSSetWindow::shareInstance()->window()->windowTitle(), "Settings");
  EXPECT_EQ(NSWindowsAbout::shareInstance()->ShowVersion()->text().remove(QChar(0x200F)).left(7), gui::Tr("ShowVersion").left(7));
  EXPECT_EQ(gui::Frame(menu.Line()).x(), 5);
  NSSetWindow::shareInstance()->close();
  NSWindowsAbout::shareInstance()->Window()->close();
}

TEST_F(Menus, HomeMenuCommandsOpenTheirTargetsAndLeaveNoMark) {
  NSHomeWindowMenuView menu(200, 0, 45, nullptr);
  // The expected addresses below are those of the international edition, asked for with true, so
  // the test makes no sense in the other edition and stops here.
  const bool intl = NSLanguage::shareInstance()->International() != 0;
  ASSERT_TRUE(intl);
  for (const char* name : {"MenuItemTutorial", "MenuItemOpenLog", "MenuItemPrivacy", "MenuItemFeedback"})
    menu.item(name)->trigger();
  ASSERT_EQ(m_opened.size(), 4);
  EXPECT_EQ(m_opened[0], QUrl(gui::Tr("HelpUrl")));
  // The log folder goes through the same opener as the web pages, as a local file address made
  // from the absolute path.
  EXPECT_EQ(m_opened[1], QUrl::fromLocalFile(QDir(NSTools::shareInstance()->LogFilePath()).absolutePath()));
  EXPECT_EQ(m_opened[2], WebPages::Privacy(true));
  EXPECT_EQ(m_opened[3], QUrl(gui::Tr("ServiceURL")));
  menu.item("MenuItemSet")->trigger();
  EXPECT_TRUE(NSSetWindow::shareInstance()->window()->isVisible());
  NSSetWindow::shareInstance()->close();
  for (QAction* a : menu.MenuMain()->actions()) EXPECT_FALSE(a->isChecked()) << a->objectName().toStdString();
  EXPECT_TRUE(menu.item("MenuItemLanguage")->isVisible());
  EXPECT_FALSE(menu.PopUpBt()->isVisible());

  // An empty page setting hides its item; the Chinese edition has no language item.
  UserDefaults::standard().setString(web_key::PrivacyPage, QString());
  NSLanguage::shareInstance()->setInternational(0);
  NSHomeWindowMenuView chinese(200, 0, 45, nullptr);
  NSLanguage::shareInstance()->setInternational(1);
  menu.UpdateLanguage();
  UserDefaults::standard().removeObject(web_key::PrivacyPage);
  EXPECT_FALSE(chinese.item("MenuItemLanguage")->isVisible());
  EXPECT_TRUE(chinese.MenuIconView());
  // The menu view's width follows the edition: 50 in the Chinese one, 60 in the international one.
  EXPECT_EQ(chinese.width(), 50);
  EXPECT_EQ(menu.width(), 60);
  EXPECT_FALSE(menu.item("MenuItemPrivacy")->isVisible());
}

// The addresses: absent settings take the edition's page, empty or unsafe ones none.
TEST_F(Menus, PageSettings) {
  // Absent and empty differ: the first row gets the edition's page, the second none. Other schemes
  // and an https address without a host also give none, and blanks around a good address are
  // trimmed.
  const struct {
    const char* stored;  // null: absent
    const char* expected;
  } rows[] = {{nullptr, "https://help.tovrel.com/block-reader.html"},
              {"", ""},
              {"https://example.org/help", "https://example.org/help"},
              {"file:///etc/shadow", ""},
              {"javascript:alert(1)", ""},
              {"https:///no-host", ""},
              {"  https://example.org/x  ", "https://example.org/x"}};
  for (const auto& row : rows) {
    if (row.stored)
      UserDefaults::standard().setString(web_key::DiskAccessHelpPage, QString::fromUtf8(row.stored));
    else
      UserDefaults::standard().removeObject(web_key::DiskAccessHelpPage);
    // A QUrl that is empty prints as an empty string, so an expected "" means that there is no
    // page to open.
    EXPECT_EQ(WebPages::DiskAccessHelp(true).toString(), row.expected) << (row.stored ? row.stored : "(absent)");
  }
  UserDefaults::standard().removeObject(web_key::DiskAccessHelpPage);
  // An empty address is refused with false and never reaches the recorder, as the empty list on
  // the next line shows.
  EXPECT_FALSE(WebPages::Open(QUrl()));
  EXPECT_TRUE(m_opened.isEmpty());
}

// ---- Header bar ---------------------------------------------------------------------------

TEST_F(Menus, HeaderBarFollowsTheLanguage) {
  NSHeadView head(QRectF(0, 0, 300, 45), nullptr);
  // The same bar goes to Arabic and back, so the last round also checks that nothing of the
  // mirrored layout remains.
  for (int64_t language : {0, 7, 0}) {
    ScopedLanguage::Set(language);
    head.UpdateLanguage();
    const bool rtl = language == 7;
    EXPECT_EQ(head.ServiceBt()->text(), " " + gui::Tr("客服"));
    EXPECT_EQ(head.ServiceBt()->palette().color(QPalette::ButtonText), QColor(0x6a, 0xa1, 0xd4));
    EXPECT_EQ(head.ServiceBt()->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
    const QRectF f = gui::Frame(head.ServiceBt());
    // Centred in the bar's height of 45: a button 25 high sits at y 10.
    EXPECT_EQ(f.y(), (45 - f.height()) / 2);
    // The button keeps 5 from the outer end. One 80 wide starts at 300 - 80 - 5 = 215, or at 5
    // when mirrored.
    EXPECT_EQ(f.x(), rtl ? 5 : 300 - f.width() - 5);
    head.ServiceBt()->click();
    EXPECT_EQ(m_opened.last(), QUrl(gui::Tr("ServiceURL")));
  }
  EXPECT_NE(m_opened[0], m_opened[1]);  // each language's own support page
}

// ---- Home window --------------------------------------------------------------------------

class MenusHome : public Menus {
 protected:
  // Builds the real home window with an empty session factory and a fake source of disks, so the
  // result does not depend on the disks of the machine.
  void MakeHome() {
    m_home = std::make_unique<NSHomeWindowController>(ScanSessionFactory(), [this] {
      return new NSSelectScanDiskScrollView(&m_manager, std::make_unique<disks::FakeDiskSource>());
    });
    m_home->setOrderlyEnd([] {});
  }
  // Must be declared before m_home. Members are destroyed in reverse order, so the window and its
  // disk view, which was given this pointer, go first.
  NSDiskManager m_manager;
  std::unique_ptr<NSHomeWindowController> m_home;
};

TEST_F(MenusHome, MenuAndHeaderBarStandAtTheBarsOuterEnd) {
  AppDelegate delegate;  // its menu bar's tick follows the home menu
  AppDelegate::setShareInstance(&delegate);
  MakeHome();
  ASSERT_TRUE(m_home->MenuView());
  ASSERT_TRUE(m_home->HeadView());
  m_home->showWindow();
  const double bar = m_home->NavView()->width();
  QRectF menu = gui::Frame(m_home->MenuView()), head = gui::Frame(m_home->HeadView());
  EXPECT_EQ(menu.right(), bar);
  // The header bar touches the menu without a gap. In a bar 900 wide with a menu of 60, both meet
  // at 840; mirrored, the menu starts at 0 and the header bar at 60.
  EXPECT_EQ(head.right(), menu.x());

  // Arabic from the home menu: stored, the window re-titled and mirrored.
  m_home->MenuView()->item("MenuEG")->trigger();
  EXPECT_EQ(Stored("AppLanguage")->toString(), "ar");
  EXPECT_EQ(delegate.CheckedItemName(), "MenuEG");
  EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(m_home->NextBt()->text(), gui::Tr("NextBt"));
  menu = gui::Frame(m_home->MenuView());
  head = gui::Frame(m_home->HeadView());
  EXPECT_EQ(menu.x(), 0);
  EXPECT_EQ(head.x(), menu.right());
  m_home->MenuView()->item("MenuGB")->trigger();
  EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(m_home->NextBt()->text(), "Next");
}

// ---- First-run guide ----------------------------------------------------------------------

class FakeHome : public ShellWindowController {
 public:
  // A bare widget is enough: the guide tests only ask whether a home window exists and is shown.
  QWidget* window() override { return &m_window; }
  void UpdateLanguage() override {}

 private:
  QWidget m_window;
};

// Fixture for program starts with the guide. It keeps Qt from quitting when a window closes, since
// these tests close windows themselves and only the last of them wants that effect.
class MenusGuide : public Menus {
 protected:
  void SetUp() override {
    Menus::SetUp();
    QApplication::setQuitOnLastWindowClosed(false);
    // Shared windows may still be open from earlier tests. Left visible, they would keep the guide
    // from being the last window, and closing it would not end the event loop.
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
  }
  void TearDown() override {
    QApplication::setQuitOnLastWindowClosed(true);
    Menus::TearDown();
  }
  // Plays one start of the program: a new delegate gets its window factories and then opens its
  // first window, the guide or home depending on Guide_Key. The factories must be set before
  // OpenFirstWindow(). The home factory captures the fixture and counts the home windows made.
  std::unique_ptr<AppDelegate> Start() {
    auto delegate = std::make_unique<AppDelegate>();
    ShellWindowFactories f;
    f.guide = [] { return std::make_unique<NSGuideWindowController>(); };
    f.home = [this] {
      ++m_homes;
      return std::make_unique<FakeHome>();
    };
    delegate->setWindowFactories(f);
    delegate->OpenFirstWindow();
    return delegate;
  }
  int m_homes = 0;
};

TEST_F(MenusGuide, ComputerChoiceIsRememberedAndOpensHome) {
  // Without this key the start counts as a first run, whatever earlier tests have stored.
  UserDefaults::standard().removeObject("Guide_Key");
  auto first = Start();
  auto* guide = dynamic_cast<NSGuideWindowController*>(first->GuideWindow());
  ASSERT_TRUE(guide);
  EXPECT_TRUE(guide->window()->isVisible());
  EXPECT_FALSE(first->HomeWindow());
  EXPECT_EQ(guide->TextTitle()->text(), gui::Tr("请选择要恢复的设备类型"));

  guide->RecoveryiPhoneBt()->click();  // the phone page; the guide stays
  ASSERT_EQ(m_opened.size(), 1);
  EXPECT_EQ(m_opened[0], WebPages::PhoneRecovery(true));
  // The phone button only opens a page. Nothing is stored, so the guide would come up again at the
  // next start.
  EXPECT_FALSE(Stored("Guide_Key"));
  EXPECT_TRUE(guide->window()->isVisible());

  guide->RecoveryPCBt()->click();
  EXPECT_TRUE(Stored("Guide_Key")->toBool());
  ASSERT_TRUE(first->HomeWindow());
  EXPECT_TRUE(first->HomeWindow()->window()->isVisible());
  // Polled, because the guide may be hidden only after the click has returned.
  TOVREL_TRY_VERIFY(!guide->window()->isVisible());
  EXPECT_EQ(m_opened.size(), 1);

  auto next = Start();  // the next start
  EXPECT_FALSE(next->GuideWindow());
  EXPECT_TRUE(next->HomeWindow());
  // One home window came from the click in the guide, the other directly from the second start,
  // which found the stored choice.
  EXPECT_EQ(m_homes, 2);
}

// The question above two cards centred side by side, the computer first in reading order;
// one card alone without a phone page.
TEST_F(Menus, GuideCardsMirrorRightToLeft) {
  // The positions fill a window 700 wide: 35 margin, a card of 300, 30 gap, a card of 300, 35
  // margin, so the cards start at 35 and 365. A single card sits at (700 - 300) / 2 = 200 in both
  // directions, and its -1 is not used.
  const struct {
    int64_t language;
    bool phonePage;
    int pcX, phoneX;
  } rows[] = {{0, true, 35, 365}, {7, true, 365, 35}, {0, false, 200, -1}, {7, false, 200, -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.language << (row.phonePage ? " with" : " without") << " phone page");
    ScopedLanguage::Set(row.language);
    // The setting has to be empty rather than absent, because an absent one falls back to the
    // edition's page. The guide reads it while being built, so it can be removed right afterwards,
    // before the window is shown.
    if (!row.phonePage) UserDefaults::standard().setString(web_key::PhoneRecoveryPage, QString());
    NSGuideWindowController guide;
    UserDefaults::standard().removeObject(web_key::PhoneRecoveryPage);
    guide.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(guide.window()));
    EXPECT_EQ(guide.window()->size(), QSize(700, 440));
    EXPECT_EQ(guide.TextTitle()->geometry(), QRect(20, 40, 660, 40));
    EXPECT_EQ(guide.RecoveryPCView()->geometry(), QRect(row.pcX, 100, 300, 300));
    EXPECT_EQ(guide.RecoveryiPhoneView()->isVisible(), row.phonePage);
    if (row.phonePage) {
      EXPECT_EQ(guide.RecoveryiPhoneView()->geometry(), QRect(row.phoneX, 100, 300, 300));
    }
    // These frames are relative to the card and leave equal margins, 16 + 268 + 16 and 20 + 260 +
    // 20, so they are the same in both directions.
    EXPECT_EQ(guide.TextPCTitle()->geometry(), QRect(16, 146, 268, 30));
    EXPECT_EQ(guide.TextPCTitle2()->geometry(), QRect(20, 182, 260, 90));
    guide.window()->close();
  }
  // An open guide follows a change of direction.
  ScopedLanguage::Set(0);
  NSGuideWindowController guide;
  guide.showWindow();
  ScopedLanguage::Set(7);
  // UpdateLanguage() is not called here: the open guide has to notice the change of direction
  // itself. That may take a turn of the event loop, hence the polling.
  TOVREL_TRY_COMPARE(guide.RecoveryPCView()->x(), 365);
  EXPECT_EQ(guide.RecoveryiPhoneView()->x(), 35);
  guide.window()->close();
}

// Every language's texts fit the guide: the card descriptions wrap within their boxes,
// none loses a line at the bottom.
TEST_F(Menus, GuideTextsFitInEveryLanguage) {
  for (int64_t language = 0; language < 24; ++language) {
    SCOPED_TRACE(page_test::LanguageName(language));
    ScopedLanguage::Set(language);
    // A new guide for each language, since its texts are set when it is built and do not follow a
    // later change.
    NSGuideWindowController guide;
    guide.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(guide.window()));
    for (NSLabel* label : {guide.TextTitle(), guide.TextPCTitle(), guide.TextPCTitle2(), guide.TextiPhoneTitle(),
                           guide.TextiPhoneTitle2()}) {
      // heightForWidth() gives the height the text needs once wrapped to the label's inner width.
      // In a room 90 high, five lines of 18 just fit, while a sixth would need 108 and fail.
      const QRect room = label->contentsRect();
      EXPECT_LE(label->heightForWidth(room.width()), room.height())
          << label->objectName().toStdString() << ": " << label->text().toStdString();
    }
    guide.window()->close();
  }
}

TEST_F(MenusGuide, ClosingTheGuideWithoutAChoiceEndsTheProgram) {
  UserDefaults::standard().removeObject("Guide_Key");
  auto delegate = Start();
  ASSERT_TRUE(delegate->GuideWindow());
  // A language change leaves the guide's texts alone.
  NSLabel* title = static_cast<NSGuideWindowController*>(delegate->GuideWindow())->TextTitle();
  const QString english = title->text();
  ScopedLanguage::Set(7);
  delegate->GuideWindow()->UpdateLanguage();
  EXPECT_EQ(title->text(), english);

  // The guide is the last window: closing it ends the event loop (and so the program,
  // whose end follows the loop's). The guard only stops a loop that would never end.
  QApplication::setQuitOnLastWindowClosed(true);
  // The timer fires only once exec() is running, so the window closes inside the loop. Closed
  // before that, it would have no loop to end.
  QTimer::singleShot(0, delegate->GuideWindow()->window(), [&] { delegate->GuideWindow()->window()->close(); });
  QTimer guard;
  guard.setSingleShot(true);
  // Exit code 2 sets a timeout apart from the normal end, so the check for 0 fails instead of the
  // test hanging.
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
  guard.start(10000);
  EXPECT_EQ(QApplication::exec(), 0);
  // Either an absent key or a stored false will do; the first half also protects the dereference
  // in the second.
  EXPECT_FALSE(Stored("Guide_Key") && Stored("Guide_Key")->toBool());
  EXPECT_FALSE(delegate->HomeWindow());
  EXPECT_EQ(m_homes, 0);
}

// ---- Disk-access and help-document windows ------------------------------------------------

TEST_F(Menus, DiskAccessWindow) {
  NSKextWindow* kext = NSKextWindow::shareInstance();
  // The instance is shared, so this holds only while nothing earlier in the same process has shown
  // the window.
  kext->UpdateLanguage();  // never shown: nothing is built
  EXPECT_FALSE(kext->isWindowLoaded());

  // Only 1, 2, 7 and 11 have pictures of their own. The others take the English one, including 12,
  // which does not share the picture of 2, and the system's 10001.
  const struct {
    int64_t language;
    const char* image;
  } pictures[] = {{1, "KextAuthorization"},     {2, "KextAuthorization_tw"}, {7, "KextAuthorization_ar"},
                  {11, "KextAuthorization_id"}, {0, "KextAuthorization_en"}, {12, "KextAuthorization_en"},
                  {23, "KextAuthorization_en"}, {10001, "KextAuthorization_en"}};
  for (const auto& row : pictures) EXPECT_EQ(NSKextWindow::ImageName(row.language), row.image) << row.language;

  kext->showWindow();
  const QString title = kext->TextTitle()->text();
  EXPECT_EQ(title, gui::Tr("允许Vorquin数据恢复获取您电脑磁盘访问权限"));
  EXPECT_EQ(kext->OtheBt()->palette().color(QPalette::ButtonText), QColor(Qt::red));
  // Set once when built: a later language leaves the texts.
  ScopedLanguage::Set(1);
  EXPECT_EQ(kext->TextTitle()->text(), title);
  // Two rounds show that the buttons go on working after use. The pages alternate, so entries 0
  // and 1 belong to the two different buttons.
  for (int i = 0; i < 2; ++i) {
    kext->OpenSetBt()->click();
    kext->OtheBt()->click();
  }
  ASSERT_EQ(m_opened.size(), 4);
  EXPECT_EQ(m_opened[0], WebPages::DiskAccessHelp(true));
  EXPECT_EQ(m_opened[1], WebPages::OtherDiskAccess(true, false));
  EXPECT_TRUE(kext->window()->isVisible());
  kext->window()->close();
}

TEST_F(Menus, HelpDocumentWindow) {
  // The M1 document needs both the true flag and language 1; changing either one gives MacSIP_CN.
  EXPECT_EQ(NSSIPWindow::DocumentName(true, 1), "M1SIP_CN");
  for (int64_t language : {0, 2, 7, 12}) EXPECT_EQ(NSSIPWindow::DocumentName(true, language), "MacSIP_CN");
  for (int64_t language : {0, 1}) EXPECT_EQ(NSSIPWindow::DocumentName(false, language), "MacSIP_CN");
  QWidget* window = NSSIPWindow::shareInstance()->window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(NSSIPWindow::shareInstance()->pdfDocumen());
  // Checked without waiting, so the document must be fully loaded by the time the window has been
  // handed out.
  EXPECT_EQ(NSSIPWindow::shareInstance()->pdfDocumen()->status(), QPdfDocument::Status::Ready);
  EXPECT_GE(NSSIPWindow::shareInstance()->pdfDocumen()->pageCount(), 1);
}

// ---- What a user sees ---------------------------------------------------------------------

// The home menu opened over the home window, the settings, guide and disk-access windows,
// in English, Chinese and Arabic: every part present, no raw key. Under Xvfb (the CTest
// entry app_home_gui_xvfb) TOVREL_SHOW_OUT names a folder for their pictures.
class MenusShow : public MenusHome, public ::testing::WithParamInterface<int64_t> {
 protected:
  // Shared check for one window. The ASSERT leaves only this helper, so the test goes on with its
  // next window after a failure.
  void Check(QWidget* window, const QString& step) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << step.toStdString();
    QTest::qWait(20);
    const QStringList texts = page_test::VisibleTexts(window);
    // Guards the next check: a window without any texts would also have no raw keys and pass
    // unnoticed.
    EXPECT_GE(texts.size(), 3) << step.toStdString();
    EXPECT_EQ(page_test::RawKeys(texts), QStringList()) << step.toStdString() << ": " << texts.join(" | ").toStdString();
    page_test::SaveShot(window, QStringLiteral("menus-%1-%2").arg(GetParam()).arg(step));
  }
};

TEST_P(MenusShow, MenuHeaderBarAndWindows) {
  ScopedLanguage language(GetParam());
  MakeHome();
  m_home->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_home->window()));
  EXPECT_TRUE(m_home->HeadView()->ServiceBt()->isVisible());
  EXPECT_TRUE(m_home->MenuView()->MenuBt()->isVisible());
  Check(m_home->window(), QStringLiteral("1-home"));

  // The menu with its language submenu open.
  m_home->MenuView()->MenuBt()->click();
  QMenu* menu = m_home->MenuView()->MenuMain();
  TOVREL_TRY_VERIFY(menu->isVisible());
  // Below the button, opening towards the window's inside: their outer edges line up.
  const QPushButton* opener = m_home->MenuView()->MenuBt();
  // A rectangle of the button's size directly below it, in screen coordinates. For a button 45
  // high at y 100, the menu has to open at y 145.
  const QRect below(opener->mapToGlobal(QPoint(0, opener->height())), opener->size());
  EXPECT_EQ(menu->y(), below.y());
  if (GetParam() == 7) {
    EXPECT_EQ(menu->x(), below.x());
  } else {
    EXPECT_EQ(menu->geometry().right(), below.right());
  }
  QAction* languages = m_home->MenuView()->item(QStringLiteral("MenuItemLanguage"));
  menu->setActiveAction(languages);
  // The submenu beside its item, towards the window's inside.
  const QRect item = menu->actionGeometry(languages);
  // The submenu has not been shown yet, so its width comes from the size hint. Left to right it
  // opens on the left of its item: one 180 wide starts 180 before the item's left edge. Right to
  // left it starts at the item's right edge.
  const int subWidth = languages->menu()->sizeHint().width();
  languages->menu()->popup(menu->mapToGlobal(GetParam() == 7 ? item.topRight() : item.topLeft() - QPoint(subWidth, 0)));
  TOVREL_TRY_VERIFY(languages->menu()->isVisible());
  EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
  EXPECT_TRUE(QTest::qWaitForWindowExposed(languages->menu()));
  QTest::qWait(50);
  // Hidden items and separators are skipped, since the user sees no text of theirs.
  for (QAction* a : menu->actions())
    if (a->isVisible() && !a->isSeparator()) {
      EXPECT_EQ(page_test::RawKeys({a->text()}), QStringList());
    }
  page_test::SaveShot(m_home->window(), QStringLiteral("menus-%1-2-menu").arg(GetParam()));
  languages->menu()->hide();
  menu->hide();

  NSSetWindow::shareInstance()->showWindow();
  // The settings window is shared by all the languages run in one process, so it has to be updated
  // or it would keep the texts of an earlier one.
  NSSetWindow::shareInstance()->UpdateLanguage();
  Check(NSSetWindow::shareInstance()->window(), QStringLiteral("3-settings"));
  NSSetWindow::shareInstance()->close();

  NSGuideWindowController guide;
  guide.showWindow();
  Check(guide.window(), QStringLiteral("4-guide"));
  guide.window()->close();

  // Built once per process: shown in the first language only (its texts stay as built).
  NSKextWindow::shareInstance()->showWindow();
  Check(NSKextWindow::shareInstance()->window(), QStringLiteral("5-disk-access"));
  NSKextWindow::shareInstance()->window()->close();
}

// 0 and 1 take the left-to-right branches above, 7 the right-to-left ones.
INSTANTIATE_TEST_SUITE_P(Languages, MenusShow, ::testing::Values(0, 1, 7));

}  // namespace
}  // namespace tovrel
