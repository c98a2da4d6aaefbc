#pragma once
// The About window: the program's logo and name centred side by side, its version, the
// maker's company line and a button with the maker's web-site address that opens it in
// the browser. Made on first Show; its texts are filled at load and by UpdateLanguage.
// GUI thread only.
#include <QObject>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace tovrel {

class NSViewColor;

class NSWindowsAbout : public QObject {
 public:
  static NSWindowsAbout* shareInstance();

  void Show(QObject* sender);
  void UpdateLanguage() { ShowContent(); }
  void ShowContent();
  // Width of `text` in the system font of `fontSize` points, wrapped at 360; 0 for none.
  static double widthForString(const QString& text, double fontSize);
  // Opens the edition's web site over https.
  bool OfficialButtonEvent();
  // The title-bar buttons belong to the window manager here: nothing to place.
  void UpdateWindowsBt() {}

  bool isWindowLoaded() const { return m_window != nullptr; }
  QWidget* Window() const { return m_window; }
  NSViewColor* ContentView() const { return m_contentView; }
  QWidget* Logo() const { return m_logo; }
  QLabel* AppName() const { return m_appName; }
  QLabel* ShowVersion() const { return m_showVersion; }
  QLabel* CompanyTitle() const { return m_companyTitle; }
  QPushButton* OfficialButton() const { return m_officialButton; }

 private:
  NSWindowsAbout() = default;
  void LoadWindow();

  QWidget* m_window = nullptr;
  NSViewColor* m_contentView = nullptr;
  QWidget* m_logo = nullptr;
  QLabel* m_appName = nullptr;
  QLabel* m_showVersion = nullptr;
  QLabel* m_companyTitle = nullptr;
  QPushButton* m_officialButton = nullptr;
};

}  // namespace tovrel
