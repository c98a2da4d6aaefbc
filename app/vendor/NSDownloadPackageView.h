#pragma once
// The companion-app window: one button whose title follows the state. When the app is in
// the applications folder the button runs it; otherwise it downloads the app's disk
// image over HTTPS into "<Downloads>/Vuduze-IOS/<app name without .app>.dmg" and then
// opens it.
//
//   0 nothing yet ("UpLoading")   1 downloading ("Downlaoding")   2 saved ("OpenInstall")
//   3 installed ("Run")            4 failed ("Downloadfailed")
//
// The address and the disk image's SHA-256 are settings: without an https address the
// window is not shown, and a download whose bytes do not match the hash is not saved
// (state 4), so nothing unchecked is ever opened. The saved file is created anew, without
// following links, and belongs to the console user; pages and files open as that user.
// GUI thread only: the download's callbacks and the 3-second re-check run on its loop.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>

#include <functional>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace tovrel {

class NSViewColor;

class NSDownloadPackageViewDelegate {
 public:
  virtual ~NSDownloadPackageViewDelegate() = default;
  virtual void NSDownloadPackageView_CloseEvent() = 0;
};

class NSDownloadPackageView : public QObject {
 public:
  static NSDownloadPackageView* shareInstance();

  void DownloadPackage(QObject* sender);
  void RunButtonEvent();
  void Check();
  void closeWin();
  void setLanguage(const QString& language);
  void UpdateViewDarkAqua() {}

  // Opens a local file or folder as the console user; tests replace it.
  using FileOpener = std::function<bool(const QString& path)>;
  static FileOpener& Opener();

  void setDelegate(NSDownloadPackageViewDelegate* delegate) { m_delegate = delegate; }
  // Where the app is looked for ("/Applications") and the Downloads folder (the console
  // user's); tests point them elsewhere.
  void setApplicationsFolder(const QString& folder) { m_applicationsFolder = folder; }
  void setDownloadsFolder(const QString& folder) { m_downloadsFolder = folder; }
  // The TLS settings of the download (the system's by default).
  void setSslConfiguration(const QSslConfiguration& configuration) { m_ssl = configuration; }

  bool isWindowLoaded() const { return m_window != nullptr; }
  QWidget* Window() const { return m_window; }
  int64_t eDownloadState() const { return m_eDownloadState; }
  bool isCheck() const { return m_isCheck; }
  QString strRunAppName() const { return m_strRunAppName; }
  QString strOpenAddress() const { return m_strOpenAddress; }
  QPushButton* RunButton() const { return m_runButton; }
  QProgressBar* Progress() const { return m_progress; }
  QLabel* ProgressBackground() const { return m_progressBackground; }
  int64_t totalLength() const { return m_totalLength; }
  int64_t currentLength() const { return m_currentLength; }

 private:
  NSDownloadPackageView() = default;
  void LoadWindow();
  void SetTexts();
  void SetTitle(const char* key);
  void SetEdition();
  bool ListApplications();
  void ApplicationsCheck();
  void StartDownload();
  void Response(QNetworkReply* reply);
  void Data(QNetworkReply* reply);
  void Finished(QNetworkReply* reply);
  void StopProgress();
  void Fail(const QString& why);
  QString SaveDiskImage();

  QWidget* m_window = nullptr;
  NSViewColor* m_contentView = nullptr;
  QLabel* m_title = nullptr;
  QLabel* m_instructions = nullptr;
  QPushButton* m_runButton = nullptr;
  QProgressBar* m_progress = nullptr;
  QLabel* m_progressBackground = nullptr;
  QTimer* m_timerCheck = nullptr;
  QNetworkAccessManager* m_network = nullptr;
  QPointer<QNetworkReply> m_reply;
  QPointer<QObject> m_showSender;
  NSDownloadPackageViewDelegate* m_delegate = nullptr;
  QSslConfiguration m_ssl = QSslConfiguration::defaultConfiguration();
  QString m_applicationsFolder = QStringLiteral("/Applications");
  QString m_downloadsFolder;
  int64_t m_eDownloadState = 0;
  bool m_isCheck = false;
  QString m_strRunAppName, m_strRunAppAddress, m_strDownloadAddress, m_strOpenAddress;
  QByteArray m_WriteData;
  int64_t m_totalLength = 0;
  int64_t m_currentLength = 0;
};

}  // namespace tovrel
