#pragma once
// The first-run guide: asks whether to recover a computer or a phone. The computer choice
// runs handlerComplete (the delegate saves Guide_Key and opens the home window) and then
// closes the guide in a later turn of the event loop; the phone choice opens the
// companion application's page and leaves the guide open. Closing the guide without a
// choice closes the program's last window, which ends it.
#include <QPushButton>
#include <QWidget>

#include <functional>

#include "app/kit/NSControls.h"
#include "app/shell/AppDelegate.h"

namespace tovrel {

class NSGuideWindowController : public ShellWindowController {
 public:
  NSGuideWindowController();
  ~NSGuideWindowController() override;

  QWidget* window() override { return m_window; }
  // Does nothing: the guide keeps the texts it loaded with.
  void UpdateLanguage() override {}
  void setHandlerComplete(std::function<void()> handler) override { m_handlerComplete = std::move(handler); }
  const std::function<void()>& handlerComplete() const { return m_handlerComplete; }

  void RecoveryPCBtEvent();
  void RecoveryiPhoneBtEvent();

  NSLabel* TextTitle() const { return m_textTitle; }
  NSLabel* TextPCTitle() const { return m_textPCTitle; }
  NSLabel* TextPCTitle2() const { return m_textPCTitle2; }
  NSLabel* TextiPhoneTitle() const { return m_textiPhoneTitle; }
  NSLabel* TextiPhoneTitle2() const { return m_textiPhoneTitle2; }
  // The two choice cards (the phone card hidden without a phone page).
  QWidget* RecoveryPCView() const { return m_pcCard; }
  QWidget* RecoveryiPhoneView() const { return m_phoneCard; }
  QPushButton* RecoveryPCBt() const { return m_pcBt; }
  QPushButton* RecoveryiPhoneBt() const { return m_phoneBt; }

 private:
  void windowDidLoad();

  QWidget* m_window = nullptr;
  QWidget* m_pcCard = nullptr;
  QWidget* m_phoneCard = nullptr;
  NSLabel* m_textTitle = nullptr;
  NSLabel* m_textPCTitle = nullptr;
  NSLabel* m_textPCTitle2 = nullptr;
  NSLabel* m_textiPhoneTitle = nullptr;
  NSLabel* m_textiPhoneTitle2 = nullptr;
  QPushButton* m_pcBt = nullptr;
  QPushButton* m_phoneBt = nullptr;
  std::function<void()> m_handlerComplete;
};

}  // namespace tovrel
