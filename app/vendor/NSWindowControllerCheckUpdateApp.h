#pragma once
// The update window: on the user's request it fetches the update document
// http://<update host>/update6/macos/newversionex.htm ({"version": "6.1.2", "download":
// "<address>"}), compares its version with the program's part by part, and either offers
// the newer version with a button that opens the download address in the browser (http
// and https addresses only) or says the program is up to date. The fetch runs on the
// HTTP client's thread; everything else on the GUI thread. Once a reply with data has
// arrived, later showings do not fetch again; a failed fetch is repeated at the next Show.
// An empty update host means no fetch: the window says the check is not possible.
#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace tovrel {

class NSProgressHUD;
class NSViewColor;

class NSWindowControllerCheckUpdateApp : public QObject {
 public:
  static NSWindowControllerCheckUpdateApp* shareInstance();

  void Show(QObject* sender);
  void UpdateLanguage();
  void CheckUpdate();
  // Opens the offered download address; false when there is none or it is not http(s).
  bool UpdateButtonEvent();
  // YES when version `a` is newer than `b`.
  static bool isVersion(const QString& a, const QString& b);
  // The title-bar buttons belong to the window manager here: nothing to place.
  void UpdateWindowsBt() {}

  bool isWindowLoaded() const { return m_window != nullptr; }
  QWidget* Window() const { return m_window; }
  NSViewColor* ContentView() const { return m_contentView; }
  QLabel* UpdateInfoText() const { return m_updateInfoText; }
  QPushButton* UpdateAppButton() const { return m_updateAppButton; }
  QPushButton* CloesButton() const { return m_cloesButton; }
  QString strUrlDownload() const { return m_strUrlDownload; }
  bool isLoadUrl() const { return m_isLoadUrl; }
  // The version the document is compared with (the program's own unless a test sets it).
  void setOwnVersion(const QString& version) { m_ownVersion = version; }

 private:
  NSWindowControllerCheckUpdateApp() = default;
  void LoadWindow();
  void Finish(bool received, const QByteArray& data);

  QWidget* m_window = nullptr;
  NSViewColor* m_contentView = nullptr;
  QLabel* m_updateInfoText = nullptr;
  QPushButton* m_updateAppButton = nullptr;
  QPushButton* m_cloesButton = nullptr;
  QPointer<NSProgressHUD> m_hud;
  QString m_strUrlDownload;
  QString m_ownVersion;
  bool m_isLoadUrl = false;
};

}  // namespace tovrel
