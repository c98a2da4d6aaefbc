#pragma once
// The text feedback form: a feedback text and an optional contact, sent through the
// statistics client's feedback report ("suggest.ashx"). The window takes no input until
// the report's outcome is in; every outcome is told in an application-modal notice. The
// form is emptied only when the window is first made, so a reopened form shows its last
// text. GUI thread only.
//
// The web window shows one page: without an embedded browser here, the page opens in
// the console user's browser (http and https only).
#include <QObject>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QUrl;
class QWidget;

namespace tovrel {

class NSViewColor;

class NSWindowControllerFeedback : public QObject {
 public:
  static NSWindowControllerFeedback* shareInstance();

  void Show(QObject* sender);
  void UpdateLanguage();
  void SubmitButtonEvent();
  void CloesButtonEvent();
  static void ShowMessageInfo(const QString& text);

  bool isWindowLoaded() const { return m_window != nullptr; }
  QWidget* Window() const { return m_window; }
  QLabel* TitleText() const { return m_titleText; }
  QPlainTextEdit* Content() const { return m_content; }
  QLineEdit* Contact() const { return m_contact; }
  QPushButton* SubmitButton() const { return m_submitButton; }
  QPushButton* CloesButton() const { return m_cloesButton; }

 private:
  NSWindowControllerFeedback() = default;
  void LoadWindow();

  QWidget* m_window = nullptr;
  NSViewColor* m_contentView = nullptr;
  NSViewColor* m_contentBackgroundView = nullptr;
  NSViewColor* m_inputBackgroundView = nullptr;
  QLabel* m_titleText = nullptr;
  QPlainTextEdit* m_content = nullptr;
  QLineEdit* m_contact = nullptr;
  QPushButton* m_submitButton = nullptr;
  QPushButton* m_cloesButton = nullptr;
};

class WebWindowController {
 public:
  static WebWindowController* shareInstance();
  // Opens the page; false when the address is not http(s) or cannot be opened.
  bool LoadURL(const QString& url, QObject* sender);
};

}  // namespace tovrel
