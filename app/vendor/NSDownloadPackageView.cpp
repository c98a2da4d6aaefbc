/*
 * Downloads the companion disk image, checks its SHA-256, saves it in the user's download folder
 * and opens it, or starts the application if it is already installed. One button does all this,
 * steered by m_eDownloadState: 0 not found, 1 downloading, 2 image saved, 3 installed, 4 failed.
 * DownloadPackage opens the window and starts a timer that keeps looking for the installed
 * application. A click goes through RunButtonEvent to StartDownload, whose reply then drives
 * Response, Data and Finished. While m_isCheck is set, clicks do nothing.
 */
#include "app/vendor/NSDownloadPackageView.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "app/core/AppLog.h"
#include "app/core/NSLanguage.h"
#include "app/core/NSTools.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSViewColor.h"
#include "app/vendor/VendorSettings.h"
#include "app/vendor/VendorWindow.h"
#include "platform/desktop/OpenUrl.h"
#include "platform/system/UserFiles.h"
#include "platform/system/UserIdentity.h"

namespace tovrel {

namespace {

constexpr int kWidth = 520;
constexpr int kHeight = 340;
// A disk image larger than this is not held in memory: the download fails.
constexpr int64_t kMaxDownloadBytes = int64_t{1} << 30;

// One plain file-name component: no separators, not "." or "..", not hidden.
bool IsSafeFileName(const QString& name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && !name.startsWith(QLatin1Char('.'));
}

}  // namespace

NSDownloadPackageView* NSDownloadPackageView::shareInstance() {
  static NSDownloadPackageView* instance = new NSDownloadPackageView();
  return instance;
}

// Returns a reference, so a caller can put another opener in its place; RunButtonEvent also copes
// with an empty one.
NSDownloadPackageView::FileOpener& NSDownloadPackageView::Opener() {
  static FileOpener opener = [](const QString& path) { return sys::OpenFolder(path); };
  return opener;
}

void NSDownloadPackageView::LoadWindow() {
  m_window = MakeVendorWindow(kWidth, kHeight, &m_contentView);
  const int width = m_contentView->width();
  m_title = new QLabel(m_contentView);
  m_title->setAlignment(Qt::AlignCenter);
  m_title->setGeometry(20, 40, width - 40, 36);
  QFont font = m_title->font();
  font.setPointSize(18);
  m_title->setFont(font);
  m_instructions = new QLabel(m_contentView);
  m_instructions->setAlignment(Qt::AlignCenter);
  m_instructions->setWordWrap(true);
  m_instructions->setGeometry(40, 90, width - 80, 80);
  // The button and the progress display share this rectangle, since only one of them is shown at a
  // time.
  const QRect button((width - 220) / 2, 210, 220, 40);
  m_runButton = new QPushButton(m_contentView);
  m_runButton->setGeometry(button);
  m_runButton->setStyleSheet(QStringLiteral("QPushButton{color:#FFFFFF;background:#1E92FF;border:none;border-radius:6px;}"));
  QObject::connect(m_runButton, &QPushButton::clicked, this, [this] { RunButtonEvent(); });
  m_progressBackground = new QLabel(m_contentView);
  m_progressBackground->setGeometry(button);
  m_progressBackground->setStyleSheet(QStringLiteral("background:#D6E8FA;border-radius:6px;"));
  m_progress = new QProgressBar(m_contentView);
  // Shrinks the 220 by 40 rectangle to a bar of 204 by 12, centred on its background.
  m_progress->setGeometry(button.adjusted(8, 14, -8, -14));
  m_progress->setTextVisible(false);
  m_progress->setRange(0, 100);
  m_progressBackground->hide();
  m_progress->hide();
  m_timerCheck = new QTimer(this);
  m_timerCheck->setInterval(3000);
  QObject::connect(m_timerCheck, &QTimer::timeout, this, [this] { Check(); });
  // With the pointer cleared, the next DownloadPackage builds a new window, and RunButtonEvent and
  // setLanguage return early.
  QObject::connect(m_window, &QObject::destroyed, this, [this] { m_window = nullptr; });
  m_eDownloadState = 0;
  m_isCheck = true;
  m_showSender = nullptr;
  SetTexts();
}

void NSDownloadPackageView::SetTexts() {
  m_window->setWindowTitle(gui::Tr(QStringLiteral("iPhoenRecoveryTitle")));
  m_title->setText(gui::Tr(QStringLiteral("iPhoenRecoveryTitle")));
  m_instructions->setText(gui::Tr(QStringLiteral("iPhoneRecoveryInstructions")));
  m_window->setLayoutDirection(NSLanguage::shareInstance()->Direction() == 1 ? Qt::RightToLeft : Qt::LeftToRight);
}

void NSDownloadPackageView::SetTitle(const char* key) { m_runButton->setText(gui::Tr(QString::fromUtf8(key))); }

// Must run before the application is looked for or an image is saved: ListApplications compares
// with this name, and SaveDiskImage derives the file name from it.
void NSDownloadPackageView::SetEdition() {
  const bool international = NSLanguage::shareInstance()->International() != 0;
  m_strRunAppName = international ? QStringLiteral("Tovrel Phone Salvage.app") : QStringLiteral("Vorquin手机恢复.app");
  m_strDownloadAddress = VendorSettings::Current().companionDownloadAddress;
}

// Only raises the state to 3 and never lowers it, so the result is also true when the state was 3
// before the call. A fresh search therefore needs the state set to 0 first.
bool NSDownloadPackageView::ListApplications() {
  const QStringList entries = QDir(m_applicationsFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    if (entry.startsWith(QLatin1Char('.')) || entry != m_strRunAppName) continue;
    m_eDownloadState = 3;
    m_strRunAppAddress = m_applicationsFolder + QLatin1Char('/') + entry;
  }
  return m_eDownloadState == 3;
}

// Both callers set the state to 0 just before, so it is 0 or 3 when the title is chosen. Clearing
// m_isCheck makes the button work.
void NSDownloadPackageView::ApplicationsCheck() {
  ListApplications();
  m_isCheck = false;
  if (m_eDownloadState == 0) SetTitle("UpLoading");
  else if (m_eDownloadState == 3) SetTitle("Run");
}

void NSDownloadPackageView::DownloadPackage(QObject* sender) {
  const QUrl address(VendorSettings::Current().companionDownloadAddress, QUrl::StrictMode);
  // Without an https address and an expected hash no download could be accepted, so this returns
  // before any window is built.
  if (!address.isValid() || address.scheme() != u"https" || address.host().isEmpty() ||
      VendorSettings::Current().companionDownloadSha256.isEmpty()) {
    AppLog(QStringLiteral("【日志】companion download address or hash not set: the window stays closed"));
    return;
  }
  if (!m_window) LoadWindow();
  m_showSender = sender;
  // Without a sender the search and the timer still run, but the window is not brought up.
  if (sender) {
    m_window->show();
    m_window->raise();
  }
  SetEdition();
  m_isCheck = true;
  SetTitle("Check");
  m_eDownloadState = 0;
  ApplicationsCheck();
  // Looks again every 3 seconds, so the button changes to "Run" by itself once the user has
  // installed the application from the image.
  m_timerCheck->start();
}

void NSDownloadPackageView::Check() {
  // A find sets the state to 3, and the tick after it stops the timer here.
  if (m_eDownloadState == 3) {
    m_timerCheck->stop();
    return;
  }
  if (ListApplications() && m_runButton) SetTitle("Run");
}

void NSDownloadPackageView::RunButtonEvent() {
  if (m_isCheck || !m_window) return;
  switch (m_eDownloadState) {
    case 0:
    // A failed download is started again by the same button.
    case 4:
      StartDownload();
      break;
    case 2:
      // The state stays 2 whether or not the image opens, so another click tries again.
      if (!Opener() || !Opener()(m_strOpenAddress)) AppLog(QStringLiteral("【日志】disk image not opened"));
      break;
    case 3:
      if (Opener() && Opener()(m_strRunAppAddress)) {
        closeWin();
      } else {
        // An application that does not start is treated as not installed: the next click downloads
        // it.
        SetTitle("UpLoading");
        m_eDownloadState = 0;
      }
      break;
    default:
      break;
  }
}

void NSDownloadPackageView::StartDownload() {
  const QUrl address(m_strDownloadAddress, QUrl::StrictMode);
  // Checked again because SetEdition, which setLanguage also calls, may have read a newer address
  // since DownloadPackage tested the settings.
  if (!address.isValid() || address.scheme() != u"https") {
    Fail(QStringLiteral("not an https address"));
    return;
  }
  // Blocks further clicks until StopProgress clears it, so two downloads cannot be started from
  // the button at once.
  m_isCheck = true;
  m_eDownloadState = 1;
  SetTitle("Downlaoding");
  m_WriteData.clear();
  m_totalLength = m_currentLength = 0;
  if (!m_network) m_network = new QNetworkAccessManager(this);
  QNetworkRequest request(address);
  request.setSslConfiguration(m_ssl);
  // Ends a transfer on which no data has moved for 30 seconds; a slow but steady one goes on.
  request.setTransferTimeout(30000);
  // Follows redirects, but not from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = m_network->get(request);
  // Marks the current download; Finished ignores any other reply.
  m_reply = reply;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { Response(reply); });
  QObject::connect(reply, &QNetworkReply::readyRead, this, [this, reply] { Data(reply); });
  QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] { Finished(reply); });
  m_runButton->hide();
  m_progress->setValue(0);
  m_progressBackground->show();
  m_progress->show();
}

void NSDownloadPackageView::Response(QNetworkReply* reply) {
  const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
  m_totalLength = length.isValid() ? length.toLongLong() : -1;
  // Each new set of headers starts the count afresh, so the buffer holds only the bytes that came
  // after the last one.
  m_WriteData.clear();
  m_currentLength = 0;
  // Without an announced length the bar shows activity, not a share.
  if (m_totalLength > 0) m_progress->setRange(0, 100);
  else m_progress->setRange(0, 0);
}

void NSDownloadPackageView::Data(QNetworkReply* reply) {
  const QByteArray bytes = reply->readAll();
  // Tested before the bytes are added, so the buffer never grows past 1 GiB. The abort ends the
  // reply with an error, which Finished reports as a failed download.
  if (m_currentLength + bytes.size() > kMaxDownloadBytes) {
    reply->abort();
    return;
  }
  m_WriteData += bytes;
  m_currentLength += bytes.size();
  if (m_totalLength > 0)
    m_progress->setValue(static_cast<int>(std::min(100.0, double(m_currentLength) / double(m_totalLength) * 100.0)));
}

void NSDownloadPackageView::StopProgress() {
  m_isCheck = false;
  m_totalLength = m_currentLength = 0;
  m_runButton->show();
  m_progress->hide();
  m_progressBackground->hide();
  // Leaves the 0 to 0 range that Response sets for an unknown length and that shows a moving bar.
  m_progress->setRange(0, 100);
}

void NSDownloadPackageView::Fail(const QString& why) {
  AppLog(QStringLiteral("【日志】companion download failed: %1").arg(why));
  m_WriteData.clear();
  m_eDownloadState = 4;
  SetTitle("Downloadfailed");
}

void NSDownloadPackageView::Finished(QNetworkReply* reply) {
  // The reply is still sending its own signal here, so it may only be deleted later.
  reply->deleteLater();
  if (reply != m_reply) return;
  // Takes in bytes that no readyRead has delivered yet; without them the hash would cover only
  // part of the file.
  if (reply->bytesAvailable() > 0) Data(reply);
  // Comes before the result is judged, so the button is back after success and failure alike.
  StopProgress();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() != QNetworkReply::NoError || status != 200) {
    Fail(reply->error() != QNetworkReply::NoError ? reply->errorString() : QStringLiteral("HTTP status %1").arg(status));
    return;
  }
  // toHex gives lower-case digits and the comparison is exact, so the hash in the settings has to
  // be lower case too.
  const QString digest = QString::fromLatin1(QCryptographicHash::hash(m_WriteData, QCryptographicHash::Sha256).toHex());
  if (digest != VendorSettings::Current().companionDownloadSha256) {
    Fail(QStringLiteral("SHA-256 %1 is not the expected one").arg(digest));
    return;
  }
  // Reached only when the hash matches, so no other content is written to the disk.
  const QString saved = SaveDiskImage();
  m_WriteData.clear();
  if (saved.isEmpty()) {
    m_eDownloadState = 4;
    SetTitle("Downloadfailed");
    return;
  }
  m_strOpenAddress = saved;
  m_eDownloadState = 2;
  SetTitle("OpenInstall");
}

// Returns the full path of the saved image, or an empty string on any failure. The image takes the
// application's name, so "Tovrel Phone Salvage.app" becomes "Tovrel Phone Salvage.dmg".
QString NSDownloadPackageView::SaveDiskImage() {
  const sys::UserAccount user = sys::ConsoleUser();
  const QString downloads = m_downloadsFolder.isEmpty() ? NSTools::shareInstance()->DownloadsPath() : m_downloadsFolder;
  QString name = m_strRunAppName;
  name.remove(QStringLiteral(".app")).append(QStringLiteral(".dmg"));
  if (downloads.isEmpty() || !IsSafeFileName(name)) {
    AppLog(QStringLiteral("【日志】no place for the disk image"));
    return {};
  }
  const auto folder = sys::MakeUserDirectory(downloads.toStdString(), "Vuduze-IOS", user, 0755);
  if (!folder) {
    AppLog(QStringLiteral("【日志】download folder not made under %1").arg(downloads));
    return {};
  }
  // Written with the user's rights below the folder's descriptor: a new hidden file,
  // synced, then renamed over an earlier copy (a rename replaces a link, never follows it).
  sys::UserIdentity as(user);
  // Gives up if the change to the user's rights failed, so the file is not written with the
  // program's own.
  if (!as.active()) return {};
  // A link in place of the folder is refused. The steps below work from this descriptor, so they
  // stay in the same folder even if its path is changed meanwhile.
  const int dirFd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return {};
  const std::string finalName = name.toStdString();
  std::random_device random;
  std::string partial;
  int fd = -1;
  // O_EXCL refuses a name that already exists, and only that error leads to another random number,
  // up to 16 tries; any other error ends the loop.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    partial = "." + finalName + "." + std::to_string(random() % 1000000000u) + ".part";
    fd = ::openat(dirFd, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    ::close(dirFd);
    return {};
  }
  const char* data = m_WriteData.constData();
  qsizetype left = m_WriteData.size();
  // A write may take fewer bytes than asked, so the loop goes on from where it stopped, and an
  // interrupted call is simply repeated.
  while (left > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= n;
  }
  // The data is on disk before the rename, so the final name does not come to stand for a
  // half-written image after a power loss.
  bool ok = left == 0 && ::fsync(fd) == 0;
  // `close` stands first in the condition so that it runs even when an earlier step failed.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::renameat(dirFd, partial.c_str(), dirFd, finalName.c_str()) == 0;
  // On failure only the partial file goes; an earlier image under the final name is left as it
  // was.
  if (!ok) ::unlinkat(dirFd, partial.c_str(), 0);
  ::close(dirFd);
  if (!ok) return {};
  return QString::fromStdString(*folder + "/" + finalName);
}

void NSDownloadPackageView::closeWin() {
  m_showSender = nullptr;
  if (m_window) m_window->close();
  // The delegate is told even when there was no window to close.
  if (m_delegate) m_delegate->NSDownloadPackageView_CloseEvent();
}

// The language comes from NSLanguage and not from the argument. A change can also switch the
// edition and with it the application's name, so the search starts over from state 0.
void NSDownloadPackageView::setLanguage(const QString&) {
  if (!m_window) return;
  SetTexts();
  SetEdition();
  SetTitle("Check");
  m_eDownloadState = 0;
  ApplicationsCheck();
}

}  // namespace tovrel
