#pragma once
// The home menu at the outer end of the home window's navigation bar: the menu
// "MainMenu" with help, settings, logs, the interface language (23 languages and
// follow-the-system), updates, privacy, feedback and About. A language chosen here
// applies at once: the language store, this menu's titles, the home window (through
// handlerUpdateLanguage) and the settings, About and update windows when loaded.
//
// The view makes its pop-up button hidden; a visible menu button over the area opens
// the menu.
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/kit/NSViewColor.h"
#include "app/shell/LanguageNames.h"

namespace tovrel {

class NSHomeWindowMenuView : public QWidget {
  Q_OBJECT
 public:
  // One language item (its title comes from LanguageItemTitle; the follow-the-system
  // item's is the text for "跟随系统").
  using LanguageItem = LanguageMenuItem;
  static const std::vector<LanguageItem>& LanguageItems();

  // The view with its right edge at x, at y, h high, in `parent` (bottom-left frames).
  NSHomeWindowMenuView(double x, double PointY, double SizeH, QWidget* parent);
  ~NSHomeWindowMenuView() override;

  void LoadMenu();
  QMenu* MenuLanguage();
  void SelectLanguage(int64_t code);
  void UpdateLanguage();
  // Opens MainMenu below the menu button.
  void ShowMenu();

  // Command actions.
  void MenuItemTutorialEvent();
  void MenuItemSetEvent();
  void MenuItemOpenLogEvent();
  void MenuItemLanguageEvent();
  void MenuItemUpdateEvent();
  void MenuItemPrivacyEvent();
  void MenuItemFeedbackEvent();
  void MenuItemAboutEvent();
  // A language item's action: selects its code unless it is current.
  void LanguageItemEvent(int64_t code);

  void setHandlerUpdateLanguage(std::function<void()> handler) { m_handlerUpdateLanguage = std::move(handler); }

  NSViewColor* BackgroundView() const { return m_backgroundView; }
  NSViewColor* Line() const { return m_line; }
  QWidget* MenuIconView() const { return m_menuIcon; }
  QPushButton* PopUpBt() const { return m_popUpBt; }
  QPushButton* MenuBt() const { return m_menuBt; }
  QMenu* MenuMain() const { return m_menuMain; }
  // Items by property name ("MenuItemSet", "MenuGB", ...); null for an unknown name.
  QAction* item(const QString& name) const;
  // The name of the ticked language item; empty when none.
  QString CheckedLanguageItem() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Layout();
  QAction* AddCommand(const QString& name, const char* key, const QString& picture, void (NSHomeWindowMenuView::*action)());
  void CommandDone();

  NSViewColor* m_backgroundView = nullptr;
  NSViewColor* m_line = nullptr;
  QWidget* m_menuIcon = nullptr;
  QPushButton* m_popUpBt = nullptr;
  QPushButton* m_menuBt = nullptr;
  QMenu* m_menuMain = nullptr;
  QMenu* m_menuLanguage = nullptr;
  QHash<QString, QAction*> m_items;
  std::function<void()> m_handlerUpdateLanguage;
};

// The header bar beside the home menu: the customer-service button.
class NSHeadView : public QWidget {
  Q_OBJECT
 public:
  NSHeadView(const QRectF& frame, QWidget* parent);
  QPushButton* ServiceBt() const { return m_serviceBt; }
  void ServiceBtEvent();
  void UpdateLanguage();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Layout();
  QPushButton* m_serviceBt = nullptr;
};

}  // namespace tovrel
