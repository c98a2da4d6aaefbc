/*
 * Runs the application's start-up, owns its menus and its first windows, and carries out the menu
 * commands. The launch readies crash reporting, logging and statistics in that order, hands
 * network and crash work to the thread pool, and queues the first window for the event loop.
 * Windows come from factories given from outside, so those must be set before that queued call
 * runs. Menu actions are kept in one map by object name; the language code looks them up there to
 * set their texts, visibility and the single language mark.
 */
#include "app/shell/AppDelegate.h"

#include "app/shell/LanguageNames.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>

#include <sys/stat.h>

#include "app/core/AppLog.h"
#include "app/core/Configuration.h"
#include "app/core/NSLanguage.h"
#include "app/core/NSTools.h"
#include "app/core/ScanRecord.h"
#include "app/core/WebPages.h"
#include "app/kit/KitGui.h"
#include "app/shell/TovrelApplication.h"
#include "app/vendor/NSUserAnalysis.h"
#include "app/vendor/NSWindowControllerCheckUpdateApp.h"
#include "app/vendor/NSWindowControllerNewFeedback.h"
#include "app/vendor/NSWindowsAbout.h"
#include "app/vendor/UserActionAnalysis.h"
#include "app/vendor/VendorSettings.h"
#include "platform/crash/CrashReporter.h"
#include "platform/tasks/LoopTask.h"

namespace tovrel {

namespace {

// A plain pointer that does not own the delegate: setShareInstance fills it, and it stays null
// until then.
AppDelegate* g_shared = nullptr;

bool International() { return NSLanguage::shareInstance()->International() != 0; }

}  // namespace

void ShellWindowController::showWindow() {
  // A controller without a window makes this a no-op.
  QWidget* w = window();
  if (!w) return;
  // The first window of a start, and the home window opened while the guide still shows,
  // stand centred on the screen.
  gui::CentreOnScreen(w);
  // show alone would leave a window that is already open behind others; raising and activating
  // bring it to the front on repeated calls.
  w->show();
  w->raise();
  w->activateWindow();
}

void ShellWindowController::QuitApp() { TovrelApplication::OrderlyEnd(); }

// Built on first use and kept for the rest of the run. The menu, the name lookup and the mark all
// walk this same list, so they agree on which items exist.
const std::vector<AppDelegate::LanguageItem>& AppDelegate::LanguageItems() {
  static const std::vector<LanguageItem> items = LanguageMenuItems(12);
  return items;
}

QString AppDelegate::ItemNameForLanguage(int64_t number) {
  // Two language numbers share one menu item, so they are settled before the list is searched: 12
  // gives MenuHK whichever number that item itself carries.
  if (number == 2 || number == 12) return QStringLiteral("MenuHK");
  for (const LanguageItem& it : LanguageItems())
    if (it.number == number && number != NSLanguage::kFollowSystem) return QString::fromLatin1(it.name);
  // Following the system ends here, and so does a number that is not in the list, so that some
  // item can always be marked.
  return QStringLiteral("MenuSys");
}

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {
  // The default opener; setUrlOpener can replace it, and an empty replacement makes Open return
  // false.
  m_opener = [](const QUrl& url) { return WebPages::Open(url); };
  // The menus exist from construction on, with raw names as texts, because UpdateLanguage looks up
  // their items without checking for null.
  BuildMenus();
}

AppDelegate::~AppDelegate() {
  // Clears the pointer only if it is this object, so destroying one delegate does not drop another
  // that has since been set as the shared one.
  if (g_shared == this) g_shared = nullptr;
}

AppDelegate* AppDelegate::shareInstance() { return g_shared; }
void AppDelegate::setShareInstance(AppDelegate* delegate) { g_shared = delegate; }

void AppDelegate::setWindowFactories(ShellWindowFactories factories) { m_factories = std::move(factories); }

void AppDelegate::setUrlOpener(std::function<bool(const QUrl&)> opener) { m_opener = std::move(opener); }

// The name serves as first text, object name and map key. UpdateLanguage later replaces the text
// only, so lookups by name keep working in every language.
QAction* AppDelegate::AddItem(QMenu* menu, const QString& name, void (AppDelegate::*handler)()) {
  QAction* action = menu->addAction(name);
  action->setObjectName(name);
  connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
  m_items.insert(name, action);
  return action;
}

void AppDelegate::BuildMenus() {
  m_appMenu = std::make_unique<QMenu>(QStringLiteral("Tovrel"));
  m_appMenu->menuAction()->setObjectName(QStringLiteral("Menu"));
  m_items.insert(QStringLiteral("Menu"), m_appMenu->menuAction());
  AddItem(m_appMenu.get(), QStringLiteral("AboutMenu"), &AppDelegate::AboutEvent);
  m_appMenu->addSeparator();
  AddItem(m_appMenu.get(), QStringLiteral("Set"), &AppDelegate::SetEvent)->setShortcut(QKeySequence(QKeySequence::Preferences));

  m_languageMenu = std::make_unique<QMenu>(QStringLiteral("Language"));
  // addMenu does not take ownership; the unique_ptr keeps the submenu, and the returned action is
  // the submenu's own entry, through which it is hidden or renamed.
  QAction* language = m_appMenu->addMenu(m_languageMenu.get());
  language->setObjectName(QStringLiteral("Language"));
  m_items.insert(QStringLiteral("Language"), language);
  for (const LanguageItem& it : LanguageItems()) {
    const QString title = LanguageItemTitle(QString::fromLatin1(it.name));
    // A language without a title is shown by its internal name instead of as a blank entry.
    QAction* action = m_languageMenu->addAction(title.isEmpty() ? QString::fromLatin1(it.name) : title);
    action->setObjectName(QString::fromLatin1(it.name));
    // No action group makes these exclusive. UpdateLanguage keeps the rule of one mark by clearing
    // all of them and setting one.
    action->setCheckable(true);
    const int64_t number = it.number;
    connect(action, &QAction::triggered, this, [this, number] { LanguageEvent(number); });
    m_items.insert(action->objectName(), action);
    if (number == NSLanguage::kFollowSystem) m_languageMenu->addSeparator();
  }

  AddItem(m_appMenu.get(), QStringLiteral("Update"), &AppDelegate::UpdateEvent);
  AddItem(m_appMenu.get(), QStringLiteral("PrivacyAgreement"), &AppDelegate::PrivacyAgreementEvent);
  AddItem(m_appMenu.get(), QStringLiteral("Feedback"), &AppDelegate::FeedbackEvent);
  m_appMenu->addSeparator();
  QAction* quit = AddItem(m_appMenu.get(), QStringLiteral("OutApp"), &AppDelegate::OutAppEvent);
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  // The menu bar stands in the home and guide windows only; Quit is asked from every window.
  quit->setShortcutContext(Qt::ApplicationShortcut);

  m_windowMenu = std::make_unique<QMenu>(QStringLiteral("Window"));
  m_windowMenu->menuAction()->setObjectName(QStringLiteral("EWindow"));
  m_items.insert(QStringLiteral("EWindow"), m_windowMenu->menuAction());
  // Minimize and Zoom work on whichever window is active rather than on the delegate, so they are
  // wired by hand instead of through AddItem.
  QAction* minimize = m_windowMenu->addAction(QStringLiteral("Minimize"));
  minimize->setObjectName(QStringLiteral("Minimize"));
  m_items.insert(QStringLiteral("Minimize"), minimize);
  minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  connect(minimize, &QAction::triggered, this, [] {
    // There is no active window while another application has the focus; the command then does
    // nothing.
    if (QWidget* w = QApplication::activeWindow()) w->showMinimized();
  });
  QAction* zoom = m_windowMenu->addAction(QStringLiteral("Zoom"));
  zoom->setObjectName(QStringLiteral("Zoom"));
  m_items.insert(QStringLiteral("Zoom"), zoom);
  connect(zoom, &QAction::triggered, this, [] {
    if (QWidget* w = QApplication::activeWindow()) w->isMaximized() ? w->showNormal() : w->showMaximized();
  });

  m_helpMenu = std::make_unique<QMenu>(QStringLiteral("Help"));
  m_helpMenu->menuAction()->setObjectName(QStringLiteral("EHelp"));
  m_items.insert(QStringLiteral("EHelp"), m_helpMenu->menuAction());
  AddItem(m_helpMenu.get(), QStringLiteral("UseHelp"), &AppDelegate::UseHelpEvent)->setShortcut(QKeySequence::HelpContents);
  AddItem(m_helpMenu.get(), QStringLiteral("IntelSipHelp"), &AppDelegate::IntelSipHelpEvent);
  AddItem(m_helpMenu.get(), QStringLiteral("AppleSipHelp"), &AppDelegate::AppleSipHelpEvent);
  m_helpMenu->addSeparator();
  AddItem(m_helpMenu.get(), QStringLiteral("OpenLogs"), &AppDelegate::OpenLogsEvent);
}

// Gives a window its own bar filled with the shared menus. The window owns the bar as its parent,
// while the menus stay with the delegate, so the home and guide windows show the same actions and
// one text change reaches both.
QMenuBar* AppDelegate::AttachMenuBar(QWidget* window) {
  if (!window) return nullptr;
  auto* bar = new QMenuBar(window);
  bar->setObjectName(QStringLiteral("TovrelMenuBar"));
  bar->addMenu(m_appMenu.get());
  bar->addMenu(m_windowMenu.get());
  bar->addMenu(m_helpMenu.get());
  if (auto* main = qobject_cast<QMainWindow*>(window))
    main->setMenuBar(bar);
  else if (window->layout())
    window->layout()->setMenuBar(bar);
  else
    bar->setGeometry(0, 0, window->width(), bar->sizeHint().height());
  return bar;
}

// Gives null for an unknown name. Callers that use the result directly rely on BuildMenus having
// registered that name.
QAction* AppDelegate::item(const QString& name) const { return m_items.value(name, nullptr); }

QString AppDelegate::CheckedItemName() const {
  for (const LanguageItem& it : LanguageItems()) {
    QAction* a = item(QString::fromLatin1(it.name));
    if (a && a->isChecked()) return a->objectName();
  }
  // Empty when nothing is marked, as before the first UpdateLanguage.
  return {};
}

// ---- start-up ----

void AppDelegate::applicationDidFinishLaunching() {
  // 1. The crash reporter's folder is the fixed log folder, known before NSTools::Load
  //    has run; the main thread gets its signal stack here. The hand-over of an earlier
  //    crash starts once the statistics client is set (step 4).
  crash::CrashReporter& reporter = crash::CrashReporter::shareInstance();
  reporter.setFolder(NSTools::shareInstance()->LogFilePath());
  reporter.setProcessInfo(QStringLiteral("Tovrel"), AppShortVersion());
  crash::CrashReporter::ArmThisThread();

  // 2. Log file, system facts, no-sleep lock.
  NSTools::shareInstance()->Load();

  // 3. Root rights: without them the launcher restarts the program through pkexec.
  if (!NSTools::shareInstance()->isSudoRun()) {
    // pkexec starts a program with a reduced environment, so the user's number and the display and
    // session variables travel as arguments, for example "--user", "1000", "DISPLAY=:0".
    QStringList facts;
    facts << QStringLiteral("--user") << QString::number(NSTools::shareInstance()->ConsoleUser().uid);
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
      const QByteArray value = qgetenv(name);
      // Unset and empty variables are left out, so no bare "NAME=" is passed.
      if (!value.isEmpty()) facts << QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLocal8Bit(value);
    }
    NSTools::shareInstance()->RootRun(facts);
    // Reached when RootRun returns; the launch then carries on without root rights.
    AppLog(QStringLiteral("【日志】没有 root 权限，继续运行"));
  }

  // A run that was killed while it wrote a scan record left its temporary file in the
  // record folder; a write of a run still going holds its file and is passed over.
  const sys::UserAccount owner = NSTools::shareInstance()->ConsoleUser();
  if (const QString records = NSTools::shareInstance()->SaveRecordCachePath(); !records.isEmpty())
    scan_record::RemoveStaleRecordTemporaries(records.toStdString(), &owner);

  // 4. Statistics client, from the vendor settings (an empty host sends nothing). Set
  //    before the crash hand-over starts, which reports through it.
  const VendorSettings vendor = VendorSettings::Current();
  // The client is filled in completely here, before the two pool tasks below send anything through
  // it.
  UserActionAnalysis* stats = UserActionAnalysis::shareInstance();
  stats->SetDomainName(vendor.statisticsHost);
  stats->SetOS(QStringLiteral("Mac-%1").arg(NSTools::shareInstance()->SysVersion()));
  stats->SetAppId(vendor.appId);
  stats->SetVersion(AppShortVersion());
  stats->SetChannelCode(Configuration::shareInstance()->Partner());
  stats->SetMachineCode(Configuration::shareInstance()->MachineCode());
  // The quit sends the event log; nothing is sent while it is empty.
  NSTools::shareInstance()->setExitStatistic([] { UserActionAnalysis::shareInstance()->EventAction(true); });
  // The task uses this delegate from a pool thread, so the delegate has to outlive it.
  StartOnThreadPool([this] { InstallCrashUnit(); });

  // 5. Install and activity notices, off the main thread: they never hold the first window.
  StartOnThreadPool([this] {
    // Both run one after the other in a single task, so the installation notice is tried before
    // the activity notice.
    UpInstallation();
    UpActive();
  });

  // 6. The first window, once the launch has returned to the event loop.
  QMetaObject::invokeMethod(this, &AppDelegate::OpenFirstWindow, Qt::QueuedConnection);

  // 7. Menu texts.
  UpdateLanguage();
}

// Creates the home window on the first call and shows the same one again on later calls. Without a
// home factory it does nothing.
void AppDelegate::ShowHome() {
  if (!m_factories.home) return;
  // If the factory gave nothing, the pointer stays empty and the next call tries again. The menu
  // bar is attached only at creation, so showing the window again does not add a second bar.
  if (!m_homeWindow) {
    m_homeWindow = m_factories.home();
    if (m_homeWindow && m_homeWindow->window()) AttachMenuBar(m_homeWindow->window());
  }
  if (m_homeWindow) m_homeWindow->showWindow();
}

// Runs from the event loop after the launch has returned, so menu texts and layout direction are
// already set when the window appears.
void AppDelegate::OpenFirstWindow() {
  // isGuide is true once the guide has been completed. The home window also opens directly when
  // there is no guide factory to call.
  if (Configuration::shareInstance()->isGuide() || !m_factories.guide) {
    ShowHome();
  } else {
    m_guideWindow = m_factories.guide();
    if (m_guideWindow && m_guideWindow->window()) {
      AttachMenuBar(m_guideWindow->window());
      m_guideWindow->setHandlerComplete([this] {
        // Saved before the home window opens, so that the next start skips the guide.
        Configuration::shareInstance()->SaveGuide();
        ShowHome();
      });
      m_guideWindow->showWindow();
    }
  }
  AppLog(QStringLiteral("【日志】首个窗口已显示"));
  // Emitted on every path through this function, including one where no factory gave a window.
  emit firstWindowShown();
}

// ---- statistics ----

void AppDelegate::UpInstallation() {
  Configuration* config = Configuration::shareInstance();
  if (!config->isStatInstallation()) {
    // Either channel is enough to set the mark: this call's return value or the callback below. If
    // both fail the mark stays unset and the notice is tried again on the next start.
    if (UserActionAnalysis::shareInstance()->ProductAction(1, true)) config->SaveStatInstallation();
    // The callbacks hold the configuration pointer and not this delegate, so a late answer does
    // not depend on the delegate still being there.
    NSUserAnalysis::shareInstance()->AppInstalled([config](bool ok) {
      if (ok) config->SaveStatInstallation();
    });
  }
  // A separate report with its own mark; success of the one above does not stop this from being
  // retried, nor the other way round.
  if (!config->isSoftInstallData_Installation()) {
    NSUserAnalysis::shareInstance()->SoftInstallData(1, [config](bool ok) {
      if (ok) config->SaveSoftInstallData_Installation();
    });
  }
}

// Works like UpInstallation with the activity marks, and passes 3 where that passes 1.
void AppDelegate::UpActive() {
  Configuration* config = Configuration::shareInstance();
  if (!config->isStatActive()) {
    if (UserActionAnalysis::shareInstance()->ProductAction(3, true)) config->SaveStatActive();
    NSUserAnalysis::shareInstance()->AppActive([config](bool ok) {
      if (ok) config->SaveStatActive();
    });
  }
  if (!config->isSoftInstallData_Active()) {
    NSUserAnalysis::shareInstance()->SoftInstallData(3, [config](bool ok) {
      if (ok) config->SaveSoftInstallData_Active();
    });
  }
}

// ---- crash reports ----

void AppDelegate::InstallCrashUnit() {
  crash::CrashReporter& reporter = crash::CrashReporter::shareInstance();
  // An earlier crash is read, handed over and purged before the reporter is enabled for this run,
  // so the old report is dealt with before a new one can be recorded.
  if (reporter.hasPendingCrashReport()) handleCrashReport();
  QString error;
  if (!reporter.enableCrashReporter(&error))
    AppLog(QStringLiteral("Warning: Could not enable crash reporter: %1").arg(error));
  else
    AppLog(QStringLiteral("【日志】crash reporter enabled"));
}

void AppDelegate::handleCrashReport() {
  crash::CrashReporter& reporter = crash::CrashReporter::shareInstance();
  // Stays empty when the report cannot be loaded or parsed; nothing is then sent, but the purge at
  // the end still happens.
  QString text;
  if (const auto data = reporter.loadPendingCrashReport()) {
    if (const auto report = crash::ParsePendingReport(*data)) text = crash::FormatReport(*report);
  }
  if (!text.isEmpty()) {
    const QString folder = reporter.folder();
    // Taken once, so that the file written and the file name reported carry the same time.
    const QDateTime now = QDateTime::currentDateTime();
    const QString path = crash::WriteCrashFile(folder, text, now);
    // Sent whether or not the file could be written; only the upload below depends on the path.
    UserActionAnalysis::shareInstance()->ErrorAction(text, false);
    if (!path.isEmpty()) {
      NSUserAnalysis::shareInstance()->AppCrashFile(crash::CrashFileName(now), path, [](bool ok) {
        // The crash itself is counted only after its file has been accepted.
        if (ok) NSUserAnalysis::shareInstance()->AppCrash();
      });
    }
  }
  // Purged on every path, otherwise an unreadable report would come back at each start. The upload
  // works from the written file, so it does not need the pending one.
  reporter.purgePendingCrashReport();
}

// ---- menu actions ----

bool AppDelegate::Open(const QUrl& url) { return m_opener ? m_opener(url) : false; }

void AppDelegate::SetEvent() {
  if (m_factories.showSettings) m_factories.showSettings();
}

// A different number goes through the full language change. Picking the current one again changes
// no language.
void AppDelegate::LanguageEvent(int64_t number) {
  if (NSLanguage::shareInstance()->Language() != number) {
    SelectLanguage(number);
  } else {
    // Triggering a checkable item toggled its mark: put the one mark back.
    UpdateLanguage();
  }
}

void AppDelegate::UpdateEvent() { NSWindowControllerCheckUpdateApp::shareInstance()->Show(this); }

void AppDelegate::PrivacyAgreementEvent() { Open(WebPages::Privacy(International())); }

void AppDelegate::FeedbackEvent() {
  // The same choice as in UpdateLanguage, which shows this item only when the page or the form it
  // leads to is available.
  if (International())
    Open(WebPages::Service(true));
  else
    NSWindowControllerNewFeedback::shareInstance()->Show(this);
}

void AppDelegate::AboutEvent() { NSWindowsAbout::shareInstance()->Show(this); }

void AppDelegate::OutAppEvent() {
  // Once a home window exists, the quit goes through its controller. While only the guide is up
  // there is none, and the application is ended directly.
  if (m_homeWindow) {
    m_homeWindow->QuitApp();
    return;
  }
  TovrelApplication::OrderlyEnd();
}

void AppDelegate::UseHelpEvent() { Open(WebPages::Help(International())); }
void AppDelegate::IntelSipHelpEvent() { Open(WebPages::IntelSipHelp(International())); }
void AppDelegate::AppleSipHelpEvent() { Open(WebPages::AppleSipHelp(International())); }

void AppDelegate::OpenLogsEvent() {
  const QString folder = NSTools::shareInstance()->LogFilePath();
  // Made absolute first, because a file URL built from a relative path would not point to the
  // folder.
  Open(QUrl::fromLocalFile(QDir(folder).absolutePath()));
}

// ---- language ----

void AppDelegate::SelectLanguage(int64_t number) {
  // Stored first, since the updates that follow take their texts from the current language.
  NSLanguage::shareInstance()->setLanguage(number);
  // The direction first, so the windows lay out for it when they re-title.
  gui::ApplyLayoutDirection();
  // The About and update windows are re-titled only if already loaded; otherwise there is nothing
  // on screen to change.
  if (NSWindowsAbout::shareInstance()->isWindowLoaded()) NSWindowsAbout::shareInstance()->UpdateLanguage();
  if (NSWindowControllerCheckUpdateApp::shareInstance()->isWindowLoaded())
    NSWindowControllerCheckUpdateApp::shareInstance()->UpdateLanguage();
  if (m_factories.updateSettingsLanguage) m_factories.updateSettingsLanguage();
  if (m_homeWindow) m_homeWindow->UpdateLanguage();
  if (m_guideWindow) m_guideWindow->UpdateLanguage();
  // The menus come last and also move the language mark, which triggering the item had merely
  // toggled.
  UpdateLanguage();
}

void AppDelegate::UpdateLanguage() {
  const bool intl = Configuration::shareInstance()->International() != 0;
  // Hiding this action hides the whole language submenu, since it is the submenu's entry in the
  // application menu.
  Language()->setVisible(intl);
  // The disk-access help pages belong to the Chinese edition; an item whose page
  // setting is empty is hidden.
  IntelSipHelp()->setVisible(!intl && !WebPages::IntelSipHelp(intl).isEmpty());
  AppleSipHelp()->setVisible(!intl && !WebPages::AppleSipHelp(intl).isEmpty());
  item(QStringLiteral("UseHelp"))->setVisible(!WebPages::Help(intl).isEmpty());
  item(QStringLiteral("PrivacyAgreement"))->setVisible(!WebPages::Privacy(intl).isEmpty());
  // Feedback goes to the service page (international) or the photo feedback form, which
  // needs its host and proof text.
  item(QStringLiteral("Feedback"))
      ->setVisible(International() ? !WebPages::Service(true).isEmpty() : NSWindowControllerNewFeedback::isAvailable());

  const QString checked = ItemNameForLanguage(NSLanguage::shareInstance()->Language());
  // Every mark is cleared before one is set, which also undoes the toggle Qt makes when a
  // checkable item is triggered.
  for (const LanguageItem& it : LanguageItems()) item(QString::fromLatin1(it.name))->setChecked(false);
  item(checked)->setChecked(true);

  // Pairs item names with text keys. Of the language entries only MenuSys is here; the others keep
  // the title they got in BuildMenus, so each language goes on being shown the same way.
  const struct {
    const char* item;
    const char* key;
  } titles[] = {
      {"Set", "高级设置"},          {"Language", "语言"},         {"MenuSys", "跟随系统"},
      {"Update", "检查更新"},       {"PrivacyAgreement", "隐私协议"}, {"Feedback", "意见反馈"},
      {"AboutMenu", "关于我们"},    {"UseHelp", "使用帮助"},      {"OpenLogs", "打开日志"},
      {"OutApp", "OutApp"},         {"EHelp", "HelpBt"},          {"EWindow", "Window"},
      {"Minimize", "Minimize"},     {"Zoom", "Zoom"},
  };
  // Each name in the table must be registered in BuildMenus, because the lookup result is used
  // without a null check.
  for (const auto& t : titles) item(QString::fromLatin1(t.item))->setText(LanguageText(QString::fromUtf8(t.key)));
  // After the loop, because the menu titles are copied from the action texts it has just set.
  m_helpMenu->setTitle(EHelp()->text());
  m_windowMenu->setTitle(EWindow()->text());
  m_languageMenu->setTitle(Language()->text());
  // Needed here as well for start-up, where SelectLanguage has not run; after a language change it
  // merely repeats the earlier call.
  gui::ApplyLayoutDirection();
}

}  // namespace tovrel
