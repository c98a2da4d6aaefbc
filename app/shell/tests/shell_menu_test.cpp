/*
 * Drives the delegate's menus, first-window choice, crash hand-over and quitting, with fake window
 * controllers and a recording page opener in place of the real ones. Tests mostly act as a user
 * would, by triggering a menu item, and then read the item texts, check marks and counters. Each
 * test gets a fresh delegate, but the language, configuration, vendor settings and ending flag
 * belong to the process and outlive it. A test that changes them therefore either restores them or
 * affects the tests that run after it.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/AppLog.h"
#include "app/core/Configuration.h"
#include "app/core/LanguageTable.h"
#include "app/core/NSLanguage.h"
#include "app/core/WebPages.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/TovrelApplication.h"
#include "app/vendor/NSWindowsAbout.h"
#include "app/vendor/VendorSettings.h"
#include "platform/crash/CrashReporter.h"
#include "platform/defaults/UserDefaults.h"

namespace tovrel {
namespace {

// A window controller that counts what the delegate asks of it.
class FakeController : public ShellWindowController {
 public:
  // The counter belongs to the fixture, so home and guide updates are counted apart and can be
  // read without reaching into the window.
  explicit FakeController(int* languageUpdates) : m_updates(languageUpdates) {}
  QWidget* window() override { return &m_window; }
  void showWindow() override { m_window.show(); }
  void UpdateLanguage() override { ++*m_updates; }
  // The handler is kept in a public member so that a test can call it in place of the user's
  // choice in the guide.
  void setHandlerComplete(std::function<void()> handler) override { complete = std::move(handler); }
  void QuitApp() override { ++quits; }
  std::function<void()> complete;
  int quits = 0;

 private:
  int* m_updates;
  // A real widget, because the delegate attaches its menu bar to it and the Ctrl+Q test needs it
  // to take keyboard input.
  QWidget m_window;
};

// Fixture that wires a new delegate to fakes before each test; the settings and log folders are
// shared by the whole suite.
class ShellMenu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Settings and logs of this test program stay in its own folders; set before the
    // first use of the settings store.
    s_dir = new QTemporaryDir();
    qputenv("XDG_CONFIG_HOME", (s_dir->path() + "/config").toLocal8Bit());
    qputenv("TOVREL_LOG_DIR", (s_dir->path() + "/log").toLocal8Bit());
  }
  static void TearDownTestSuite() {
    // Deleting the QTemporaryDir also removes the folder from disk, with the settings and logs
    // written there.
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    m_delegate = std::make_unique<AppDelegate>();
    ShellWindowFactories f;
    // Counts the calls as well as making the window, so a test can tell a second home window from
    // a reused one.
    f.home = [this] {
      ++m_homesMade;
      return std::make_unique<FakeController>(&m_homeUpdates);
    };
    f.guide = [this] { return std::make_unique<FakeController>(&m_guideUpdates); };
    m_delegate->setWindowFactories(f);
    // Records the address and reports success, so page items can be checked without starting a
    // browser or file manager.
    m_delegate->setUrlOpener([this](const QUrl& url) {
      m_opened << url;
      return true;
    });
  }
  // The layout direction is application-wide; a test that stops early while Arabic or Hebrew is
  // chosen would otherwise leave later tests laid out right to left.
  void TearDown() override { QApplication::setLayoutDirection(Qt::LeftToRight); }

  // Reads the expected text straight from the language file, independently of the delegate. A key
  // without an entry comes back as itself, so a comparison with this alone can't reveal an entry
  // missing from the file.
  static QString TableText(const QString& code, const QString& key) {
    const LanguageTable table = LoadLanguageStrings(ResourcesDirectory() + "/" + code + ".lproj/Language.strings");
    return table.value(key, key);
  }
  int CheckedCount() const {
    int n = 0;
    // Adds each item's checked state as 0 or 1 over the whole list, so a stale second mark shows
    // up as 2 and a lost one as 0.
    for (const auto& it : AppDelegate::LanguageItems()) n += m_delegate->item(it.name)->isChecked();
    return n;
  }

  static QTemporaryDir* s_dir;
  std::unique_ptr<AppDelegate> m_delegate;
  int m_homeUpdates = 0, m_guideUpdates = 0, m_homesMade = 0;
  QList<QUrl> m_opened;
};
QTemporaryDir* ShellMenu::s_dir = nullptr;

TEST_F(ShellMenu, OneCheckMarkForEveryLanguageNumber) {
  // Two numbers, 2 and 12, share MenuHK. Numbers without a language of their own fall back to
  // MenuSys: 24 lies just past the highest one in the table, 23, and -1 lies below the lowest.
  const struct {
    int64_t number;
    const char* item;
  } rows[] = {{0, "MenuGB"},  {1, "MenuCN"},  {2, "MenuHK"},  {12, "MenuHK"}, {3, "MenuJP"},
              {7, "MenuEG"},  {11, "MenuID"}, {13, "MenuEL"}, {17, "MenuHE"}, {23, "MenuTR"},
              {10001, "MenuSys"}, {24, "MenuSys"}, {-1, "MenuSys"}};
  EXPECT_EQ(AppDelegate::LanguageItems().size(), 24u);
  for (const auto& row : rows) {
    // Sets the number directly rather than through a menu item, since 2, 24 and -1 can't be
    // reached by choosing one; UpdateLanguage then has to move the mark by itself.
    NSLanguage::shareInstance()->setLanguage(row.number);
    m_delegate->UpdateLanguage();
    EXPECT_EQ(m_delegate->CheckedItemName(), row.item) << row.number;
    EXPECT_EQ(CheckedCount(), 1) << row.number;
  }
}

// An open About window lays out for the chosen language's direction.
TEST_F(ShellMenu, AnOpenAboutWindowFollowsTheChosenDirection) {
  // The About window is a shared instance, so it is closed at the end of the test and not
  // destroyed with the delegate.
  NSWindowsAbout* about = NSWindowsAbout::shareInstance();
  about->Show(nullptr);
  m_delegate->item("MenuEG")->trigger();
  // Right to left puts the logo to the right of the name, hence the larger x; the switch to
  // English must mirror it back while the window stays open.
  EXPECT_GT(about->Logo()->x(), about->AppName()->x());
  m_delegate->item("MenuGB")->trigger();
  EXPECT_LT(about->Logo()->x(), about->AppName()->x());
  about->Window()->close();
}

TEST_F(ShellMenu, ChoosingALanguageMovesTheMarkAndRetitlesFromTheTable) {
  m_delegate->OpenFirstWindow();  // first start: the guide
  ASSERT_TRUE(m_delegate->GuideWindow());
  // Starts from a language other than the one chosen next, because choosing the current language
  // again does nothing.
  NSLanguage::shareInstance()->setLanguage(1);
  m_delegate->UpdateLanguage();

  m_delegate->item("MenuGB")->trigger();
  EXPECT_EQ(m_delegate->CheckedItemName(), "MenuGB");
  EXPECT_EQ(CheckedCount(), 1);
  EXPECT_EQ(NSLanguage::shareInstance()->Language(), 0);
  // One, not two: the direct UpdateLanguage call above retitles the menu but is not expected to
  // reach the guide window, whereas choosing an item is.
  EXPECT_EQ(m_guideUpdates, 1);
  const struct {
    const char* item;
    const char* key;
  } titles[] = {{"Set", "高级设置"}, {"Language", "语言"}, {"MenuSys", "跟随系统"}, {"OutApp", "OutApp"},
                {"EHelp", "HelpBt"}, {"EWindow", "Window"}, {"OpenLogs", "打开日志"},
                {"Minimize", "Minimize"}, {"Zoom", "Zoom"}};
  for (const auto& t : titles) EXPECT_EQ(m_delegate->item(t.item)->text(), TableText("en", t.key)) << t.item;
  // A literal check beside the table comparison: if the entry could not be read, both sides above
  // might fall back to the same key and still agree.
  EXPECT_EQ(m_delegate->item("Set")->text(), "Settings");

  m_delegate->item("MenuCN")->trigger();
  EXPECT_EQ(m_delegate->CheckedItemName(), "MenuCN");
  for (const auto& t : titles) EXPECT_EQ(m_delegate->item(t.item)->text(), TableText("zh-Hans", t.key)) << t.item;
  EXPECT_EQ(m_guideUpdates, 2);

  // The current language again: nothing happens, the mark stays.
  m_delegate->item("MenuCN")->trigger();
  // Still 2, the count after the first choice of MenuCN, which shows that the repeated choice did
  // not update the window.
  EXPECT_EQ(m_guideUpdates, 2);
  EXPECT_EQ(m_delegate->CheckedItemName(), "MenuCN");
  EXPECT_EQ(CheckedCount(), 1);

  // MenuHK selects 12.
  m_delegate->item("MenuHK")->trigger();
  EXPECT_EQ(NSLanguage::shareInstance()->Language(), 12);
  // Arabic and Hebrew turn the application right to left; others back.
  m_delegate->item("MenuEG")->trigger();
  EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
  for (const auto& t : titles) EXPECT_EQ(m_delegate->item(t.item)->text(), TableText("ar", t.key)) << t.item;
  // Guards against the key fallback, where an untranslated item would show its own key and still
  // match TableText.
  EXPECT_NE(m_delegate->item("Minimize")->text(), "Minimize");
  m_delegate->item("MenuHE")->trigger();
  EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
  m_delegate->item("MenuGB")->trigger();
  EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
}

TEST_F(ShellMenu, GuideCompletionOpensHomeAndIsRemembered) {
  // Needs a configuration in which the guide has not been completed. The test itself sets that
  // flag and leaves it set, so it can't pass twice against the same settings.
  ASSERT_FALSE(Configuration::shareInstance()->isGuide());
  m_delegate->OpenFirstWindow();
  // The cast is valid because the factories installed in SetUp make nothing but FakeController
  // objects.
  auto* guide = static_cast<FakeController*>(m_delegate->GuideWindow());
  ASSERT_TRUE(guide);
  EXPECT_FALSE(m_delegate->HomeWindow());
  ASSERT_TRUE(guide->complete);
  guide->complete();
  EXPECT_TRUE(Configuration::shareInstance()->isGuide());
  ASSERT_TRUE(m_delegate->HomeWindow());
  // The pointer `guide` is used again below, and the handler being run is a member of that object,
  // so the delegate must not destroy the guide window on completion.
  EXPECT_TRUE(m_delegate->GuideWindow());  // kept
  guide->complete();                        // a second completion makes no second home window
  EXPECT_EQ(m_homesMade, 1);

  // A second delegate stands for the next start: it shares the process-wide configuration, where
  // the guide is now marked as done, and so must go straight to the home factory.
  AppDelegate next;  // the next start
  ShellWindowFactories f;
  int guides = 0, homes = 0;
  f.guide = [&] { ++guides; return std::make_unique<FakeController>(&m_guideUpdates); };
  f.home = [&] { ++homes; return std::make_unique<FakeController>(&m_homeUpdates); };
  next.setWindowFactories(f);
  next.OpenFirstWindow();
  EXPECT_EQ(guides, 0);
  EXPECT_EQ(homes, 1);
}

TEST_F(ShellMenu, EditionItemsAndPages) {
  m_delegate->UpdateLanguage();
  // Expectations are worked out from the current edition instead of being fixed, so the test holds
  // in either one.
  EXPECT_EQ(m_delegate->Language()->isVisible(), Configuration::shareInstance()->International() != 0);
  // Disk-access help pages belong to the Chinese edition.
  EXPECT_EQ(m_delegate->IntelSipHelp()->isVisible(), Configuration::shareInstance()->International() == 0);
  EXPECT_EQ(m_delegate->AppleSipHelp()->isVisible(), Configuration::shareInstance()->International() == 0);

  // The pages come from the settings: an empty one hides its item.
  const bool intl = Configuration::shareInstance()->International() != 0;
  EXPECT_EQ(WebPages::Privacy(true).toString(), "https://www.tovrel.com/privacy/");
  EXPECT_EQ(WebPages::Privacy(false).path(), "/pdf/tos.html");
  EXPECT_EQ(WebPages::Help(false).path(), "/help.html");
  EXPECT_EQ(WebPages::IntelSipHelp(false).path(), "/course/jcfl/computer/20210412/774.html");
  EXPECT_EQ(WebPages::AppleSipHelp(false).path(), "/course/jcfl/computer/20210409/769.html");
  EXPECT_TRUE(m_delegate->item("PrivacyAgreement")->isVisible());
  // Storing an empty value is not the same as removing the key: the first hides the item, the
  // second brings the default page back. The key differs by edition, so the one in use has to be
  // picked.
  UserDefaults::standard().setString(intl ? web_key::PrivacyPage : web_key::TermsPage, QString());
  m_delegate->UpdateLanguage();
  EXPECT_FALSE(m_delegate->item("PrivacyAgreement")->isVisible());
  UserDefaults::standard().removeObject(intl ? web_key::PrivacyPage : web_key::TermsPage);
  m_delegate->UpdateLanguage();
  EXPECT_TRUE(m_delegate->item("PrivacyAgreement")->isVisible());

  m_delegate->item("OpenLogs")->trigger();
  m_delegate->item("UseHelp")->trigger();
  // An assertion that stops the test, because the two lines below index into the list; the order
  // follows the triggers, logs first and help second.
  ASSERT_EQ(m_opened.size(), 2);
  EXPECT_EQ(m_opened[0], QUrl::fromLocalFile(s_dir->path() + "/log"));
  EXPECT_EQ(m_opened[1], WebPages::Help(intl));
}

// Feedback shows only where it can go: the international edition's service page, or
// the Chinese edition's form once its host and proof text are set.
TEST_F(ShellMenu, FeedbackItemShowsOnlyWhereFeedbackCanGo) {
  // Edition and vendor settings are process-wide, so both are saved here and put back after the
  // last row.
  const int edition = NSLanguage::shareInstance()->International();
  const VendorSettings vendor = VendorSettings::Current();
  const struct {
    int international;
    const char* host;
    const char* proof;
    bool shown;
  } rows[] = {
      {1, nullptr, nullptr, true},
      {0, nullptr, nullptr, false},
      {0, "127.0.0.1:9", nullptr, false},
      {0, nullptr, "0123456789abcdefghijklmnopqrstuv", false},
      {0, "127.0.0.1:9", "", false},
      {0, "127.0.0.1:9", "0123456789abcdefghijklmnopqrstuv", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.international << " " << (row.host ? row.host : "-") << " "
                                    << (row.proof ? row.proof : "-"));
    NSLanguage::shareInstance()->setInternational(row.international);
    VendorSettings settings = vendor;
    // Both fields are overwritten in each row, so nothing from the saved settings or the row
    // before can decide the outcome.
    settings.feedbackHost = QString::fromLatin1(row.host ? row.host : "");
    settings.feedbackProofText = QString::fromLatin1(row.proof ? row.proof : "");
    VendorSettings::SetCurrent(settings);
    // Visibility is worked out when the menu is updated, so the call is needed after each change
    // of settings.
    m_delegate->UpdateLanguage();
    EXPECT_EQ(m_delegate->item("Feedback")->isVisible(), row.shown);
  }
  VendorSettings::SetCurrent(vendor);
  NSLanguage::shareInstance()->setInternational(edition);
  m_delegate->UpdateLanguage();
}

TEST_F(ShellMenu, CrashReportOfAnEarlierRunBecomesOneFile) {
  const QString folder = s_dir->path() + "/crash";
  ASSERT_TRUE(QDir().mkpath(folder));
  crash::CrashReporter& reporter = crash::CrashReporter::shareInstance();
  reporter.setFolder(folder);
  // One readable report and two unusable ones. All three must be cleared away, but only the first
  // may leave a .crash file.
  const struct {
    QByteArray pending;
    int crashFiles;
  } rows[] = {{"TovrelCrash 1\npid 5\nsignal 11\nbacktrace\nframe\n", 1}, {"damaged", 0}, {"", 0}};
  for (const auto& row : rows) {
    // Removes the results of the row before, so the count below belongs to this row alone.
    for (const QString& f : QDir(folder).entryList({"*.crash"})) QFile::remove(folder + "/" + f);
    QFile pending(reporter.pendingPath());
    ASSERT_TRUE(pending.open(QIODevice::WriteOnly));
    pending.write(row.pending);
    // Closed before the hand-over so that the buffered bytes are on disk when the report is read.
    pending.close();
    m_delegate->handleCrashReport();
    // Checked for the unusable reports too: one left pending would be taken up again at each later
    // start.
    EXPECT_FALSE(reporter.hasPendingCrashReport());
    const QStringList files = QDir(folder).entryList({"*.crash"});
    // Stops the test on a wrong count, since files.first() below needs a non-empty list.
    ASSERT_EQ(files.size(), row.crashFiles) << row.pending.constData();
    if (row.crashFiles) {
      // The name is eight digits, a hyphen and six digits, followed by .crash.
      EXPECT_TRUE(QRegularExpression("^\\d{8}-\\d{6}\\.crash$").match(files.first()).hasMatch());
      QFile f(folder + "/" + files.first());
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      // The pending text holds only "signal 11", so finding SIGSEGV shows that the number was
      // turned into a name and the report was not merely copied.
      EXPECT_TRUE(f.readAll().contains("SIGSEGV"));
    }
  }
}

// Ctrl+Q asks the home window to quit from whichever window of the program has the
// keyboard: the home window with the menu bar, or a window of its own such as a preview.
TEST_F(ShellMenu, CtrlQQuitsFromEveryWindow) {
  ShellWindowFactories homeOnly;
  homeOnly.home = [this] { return std::make_unique<FakeController>(&m_homeUpdates); };
  m_delegate->setWindowFactories(homeOnly);
  m_delegate->OpenFirstWindow();  // the home window, with the menu bar
  auto* home = static_cast<FakeController*>(m_delegate->HomeWindow());
  ASSERT_TRUE(home);
  // Created without telling the delegate, so the shortcut has to work in a window that never
  // received the menu bar.
  QWidget preview;
  preview.setWindowTitle(QStringLiteral("preview"));
  preview.resize(300, 200);
  preview.show();
  // Both windows must be on screen before either is activated, as showing and activating are
  // asynchronous on a window system.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(home->window()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
  const struct {
    const char* name;
    QWidget* window;
  } rows[] = {{"HomeWindow", home->window()}, {"OwnWindow", &preview}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The counter runs on across the rows, so each row measures its own increase. It must be
    // exactly one: 0 means the shortcut did not arrive, 2 that it fired twice.
    const int before = home->quits;
    row.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == row.window; }, 3000));
    QTest::keyClick(row.window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(home->quits, before + 1);
  }
}

// Quitting while only the guide shows: the helper unloads and the program ends, once.
TEST_F(ShellMenu, QuitWithOnlyTheGuideEndsInOrderOnce) {
  // A type local to this test, so EXPECT_THROW accepts only the exception thrown by the exit hook
  // below.
  struct Ended {};
  int unloads = 0, exits = 0;
  TovrelApplication::setUnloadKext([&] { ++unloads; });
  TovrelApplication::setExitForTesting([&] {
    ++exits;
    // Throwing leaves OrderlyEnd before it reaches NSTools::Exit, which would end the test
    // program.
    throw Ended{};  // in place of ending the process
  });
  ASSERT_FALSE(m_delegate->HomeWindow());
  // Without a home window there is nobody to ask, so the quit command goes straight to the orderly
  // end.
  EXPECT_THROW(m_delegate->OutAppEvent(), Ended);
  EXPECT_EQ(unloads, 1);
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(TovrelApplication::isEnding());
  // Another path arriving later (last window closed, a signal) does not end twice.
  m_delegate->OutAppEvent();
  TovrelApplication::OrderlyEnd();
  EXPECT_EQ(unloads, 1);
  EXPECT_EQ(exits, 1);
  // The hooks refer to local counters and must be removed before these go out of scope. The ending
  // flag stays set, so a later test in this process can't run the orderly end again.
  TovrelApplication::setUnloadKext(nullptr);
  TovrelApplication::setExitForTesting(nullptr);
}

}  // namespace
}  // namespace tovrel
