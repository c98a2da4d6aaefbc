#pragma once
// The application delegate: the start-up sequence, the main menu (settings, interface
// language, update, privacy, feedback, about, help, logs, quit), the language switch and
// the hand-over of a crash report left by an earlier run.
#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/shell/LanguageNames.h"

class QMenuBar;
class QWidget;

namespace tovrel {

// What the delegate needs of the windows it opens. The home and guide window controllers
// implement it; until they exist, placeholders do.
class ShellWindowController {
 public:
  virtual ~ShellWindowController() = default;
  virtual QWidget* window() = 0;
  // Shows the window, raises it and activates it.
  virtual void showWindow();
  virtual void UpdateLanguage() = 0;
  // Home window: asks the user and ends the program (TovrelApplication::OrderlyEnd).
  virtual void QuitApp();
  // Guide window: the block run when the user chooses to recover from the computer.
  virtual void setHandlerComplete(std::function<void()> handler) { (void)handler; }
};

struct ShellWindowFactories {
  std::function<std::unique_ptr<ShellWindowController>()> home;
  std::function<std::unique_ptr<ShellWindowController>()> guide;
  // The settings window: shown by SetEvent, re-titled on a language change when loaded.
  std::function<void()> showSettings;
  std::function<void()> updateSettingsLanguage;
};

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  // One language item of the menu (its title comes from LanguageItemTitle).
  using LanguageItem = LanguageMenuItem;
  static const std::vector<LanguageItem>& LanguageItems();

  explicit AppDelegate(QObject* parent = nullptr);
  ~AppDelegate() override;
  // The delegate of the running application, set by whoever made it (main), or null;
  // cleared when that one goes.
  static AppDelegate* shareInstance();
  static void setShareInstance(AppDelegate* delegate);

  void setWindowFactories(ShellWindowFactories factories);
  // Opening pages and folders (default WebPages::Open); replaced by tests. Answers whether
  // it was started.
  void setUrlOpener(std::function<bool(const QUrl&)> opener);

  // The start-up sequence; the first window opens from the event loop afterwards.
  void applicationDidFinishLaunching();
  void applicationWillTerminate() {}
  bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

  // Gives `window` a menu bar carrying the application's menus.
  QMenuBar* AttachMenuBar(QWidget* window);

  // Menu actions.
  void SetEvent();
  void LanguageEvent(int64_t number);
  void UpdateEvent();
  void PrivacyAgreementEvent();
  void FeedbackEvent();
  void AboutEvent();
  void OutAppEvent();
  void UseHelpEvent();
  void IntelSipHelpEvent();
  void AppleSipHelpEvent();
  void OpenLogsEvent();

  void SelectLanguage(int64_t number);
  void UpdateLanguage();

  void UpInstallation();
  void UpActive();
  void InstallCrashUnit();
  void handleCrashReport();

  // Menu items by name ("MenuGB", "Set", "OutApp", ...); null for an unknown name.
  QAction* item(const QString& name) const;
  QAction* Set() const { return item(QStringLiteral("Set")); }
  QAction* Language() const { return item(QStringLiteral("Language")); }
  QAction* MenuSys() const { return item(QStringLiteral("MenuSys")); }
  QAction* OutApp() const { return item(QStringLiteral("OutApp")); }
  QAction* EWindow() const { return item(QStringLiteral("EWindow")); }
  QAction* EHelp() const { return item(QStringLiteral("EHelp")); }
  QAction* IntelSipHelp() const { return item(QStringLiteral("IntelSipHelp")); }
  QAction* AppleSipHelp() const { return item(QStringLiteral("AppleSipHelp")); }
  // The item whose check mark stands for a language number.
  QString CheckedItemName() const;
  static QString ItemNameForLanguage(int64_t number);

  ShellWindowController* GuideWindow() const { return m_guideWindow.get(); }
  ShellWindowController* HomeWindow() const { return m_homeWindow.get(); }
  // Opens the first window now (the queued block of the start-up).
  void OpenFirstWindow();

 signals:
  void firstWindowShown();

 private:
  void BuildMenus();
  QAction* AddItem(QMenu* menu, const QString& name, void (AppDelegate::*handler)());
  void ShowHome();
  bool Open(const QUrl& url);

  std::unique_ptr<QMenu> m_appMenu, m_languageMenu, m_windowMenu, m_helpMenu;
  QHash<QString, QAction*> m_items;
  ShellWindowFactories m_factories;
  std::function<bool(const QUrl&)> m_opener;
  std::unique_ptr<ShellWindowController> m_guideWindow;
  std::unique_ptr<ShellWindowController> m_homeWindow;
};

}  // namespace tovrel
