/*
 * Drives the download window of NSDownloadPackageView against an HTTPS server in the same process,
 * so client and server take turns on one event loop. Each test points VendorSettings at that
 * server, makes its certificate the view's sole trusted root, presses the run button and reads the
 * state number. In these tests 0 is a freshly opened window, 1 a running download, 2 a saved
 * image, 3 an installed app and 4 a failed download. The view is a shared instance that keeps its
 * folders and TLS configuration, so these are set before DownloadPackage is called.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/core/NSLanguage.h"
#include "app/home/tests/page_support.h"
#include "app/kit/KitGui.h"
#include "app/vendor/NSDownloadPackageView.h"
#include "app/vendor/VendorSettings.h"
#include "app/vendor/tests/shot_support.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel {
namespace {

// An HTTPS server on 127.0.0.1 with a certificate made by openssl for this test only; it
// answers every request with `body`, announcing its length or not.
class LocalHttpsServer {
 public:
  // Key and certificate are read into memory here, so the files in `dir` are not needed
  // afterwards. If openssl makes no certificate, `certificate` stays null, which the tests check
  // before using the server.
  explicit LocalHttpsServer(const QTemporaryDir& dir) {
    const QString key = dir.filePath(QStringLiteral("key.pem")), cert = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.setStandardOutputFile(QProcess::nullDevice());
    openssl.setStandardErrorFile(QProcess::nullDevice());
    // -nodes leaves the key without a passphrase, so QSslKey can read it directly. The
    // subjectAltName carries the same IP as address(), because the client compares the certificate
    // with the host it connects to.
    openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
                       "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    openssl.waitForFinished(-1);
    QFile keyFile(key), certFile(cert);
    keyFile.open(QIODevice::ReadOnly);
    certFile.open(QIODevice::ReadOnly);
    certificate = QSslCertificate(certFile.readAll());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    m_server.setSslConfiguration(tls);
    // Port 0 lets the system choose a free port, which address() then reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    // QSslServer queues a socket here once its TLS handshake is done, so the handler reads
    // decrypted requests.
    QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, &m_server, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // One buffer serves all connections, so requests must come one after another. It is
          // cleared before each answer.
          m_request += socket->readAll();
          if (!m_request.contains("\r\n\r\n")) return;
          m_request.clear();
          ++requests;
          QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
          // Without a length, the client learns where the body ends from the connection closing.
          if (announceLength) head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
          socket->write(head + "\r\n" + body);
          // The socket closes only after the bytes still waiting have been written, so the body is
          // not cut short.
          socket->disconnectFromHost();
        });
      }
    });
  }
  // arg() replaces the lowest-numbered marker, %1, and leaves the %20 escapes alone although they
  // look like markers too.
  QString address() const { return QStringLiteral("https://127.0.0.1:%1/Tovrel%20Phone%20Salvage.dmg").arg(m_server.serverPort()); }

  QSslCertificate certificate;
  QByteArray body;
  bool announceLength = true;
  int requests = 0;

 private:
  QSslServer m_server;
  QByteArray m_request;
};

// Builds on default settings and replaces the current ones whole. The tests also call this with
// the window open and expect the next press to use the new hash.
void UseDownload(const QString& address, const QByteArray& sha256) {
  VendorSettings settings;
  settings.companionDownloadAddress = address;
  settings.companionDownloadSha256 = QString::fromLatin1(sha256);
  VendorSettings::SetCurrent(settings);
}

QByteArray Sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

// One window goes through the states in sequence, and each section starts from the state the
// section before it left, so their order matters.
TEST(VendorShowDownload, SavesOnlyTheCheckedDiskImageThenRunsTheInstalledApp) {
  QTemporaryDir dir;
  LocalHttpsServer server(dir);
  ASSERT_FALSE(server.certificate.isNull());
  // 22 bytes times 50000 make 1,100,000 bytes, far more than one TLS record, so the body arrives
  // in pieces.
  server.body = QByteArray("koly-disk-image-bytes ").repeated(50000);
  const QString apps = dir.filePath(QStringLiteral("Applications")), downloads = dir.filePath(QStringLiteral("Downloads"));
  ASSERT_TRUE(QDir().mkpath(apps));
  ASSERT_TRUE(QDir().mkpath(downloads));
  // Neither a hidden entry nor one that differs in case is the app.
  ASSERT_TRUE(QDir().mkpath(apps + QStringLiteral("/.Tovrel Phone Salvage.app")));
  ASSERT_TRUE(QDir().mkpath(apps + QStringLiteral("/tovrel phone salvage.app")));
  QStringList opened;
  NSDownloadPackageView::Opener() = [&](const QString& path) {
    opened.append(path);
    return true;
  };
  NSDownloadPackageView* view = NSDownloadPackageView::shareInstance();
  view->setApplicationsFolder(apps);
  view->setDownloadsFolder(downloads);
  QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
  trust.setCaCertificates({server.certificate});  // this test's server only
  view->setSslConfiguration(trust);
  ASSERT_EQ(NSLanguage::shareInstance()->International() != 0, true);

  // Only an https address with a hash opens the window.
  UseDownload(QStringLiteral("http://127.0.0.1/x.dmg"), Sha256(server.body));
  // The hash is the right one here, so the http scheme alone is what keeps the window shut.
  view->DownloadPackage(view);
  EXPECT_FALSE(view->isWindowLoaded());

  // A hash of the right length but the wrong value opens the window; the mismatch can show only
  // once the body has been downloaded.
  UseDownload(server.address(), QByteArray(64, '0'));
  view->DownloadPackage(view);
  ASSERT_TRUE(view->isWindowLoaded());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->Window()));
  // An installed app would give state 3, so 0 shows that neither lookalike folder was taken for
  // it.
  EXPECT_EQ(view->eDownloadState(), 0);
  EXPECT_FALSE(view->isCheck());
  EXPECT_EQ(view->RunButton()->text(), gui::Tr(QStringLiteral("UpLoading")));
  EXPECT_EQ(page_test::RawKeys(page_test::VisibleTexts(view->Window())), QStringList());
  vendor_test::Shot(view->Window(), QStringLiteral("download-window"));

  const QString saved = downloads + QStringLiteral("/Vuduze-IOS/Tovrel Phone Salvage.dmg");
  // A disk image whose hash is not the configured one is refused and not kept.
  view->RunButton()->click();
  EXPECT_EQ(view->eDownloadState(), 1);
  EXPECT_TRUE(view->Progress()->isVisible());
  // State 1 is set within the first click, so this press comes before the event loop could deliver
  // anything. The request count of 1 below confirms that it started no second download.
  view->RunButton()->click();  // presses while downloading do nothing
  // The wait runs the event loop that both the view and the server need. It ends on success and
  // failure alike, so the state is checked next.
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(view->eDownloadState() != 1, 20000);
  EXPECT_EQ(view->eDownloadState(), 4);
  EXPECT_EQ(view->RunButton()->text(), gui::Tr(QStringLiteral("Downloadfailed")));
  EXPECT_FALSE(view->Progress()->isVisible());
  EXPECT_TRUE(view->RunButton()->isVisible());
  EXPECT_FALSE(QFile::exists(saved));
  EXPECT_EQ(server.requests, 1);

  // The right hash, with and without an announced length: saved, owned by the console
  // user, and only then offered for installing.
  UseDownload(server.address(), Sha256(server.body));
  // A press in state 4 downloads again. The first round leaves an image at `saved`, which the
  // second round then has to replace.
  for (const bool announce : {false, true}) {
    server.announceLength = announce;
    view->RunButton()->click();
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(view->eDownloadState() != 1, 20000);
    ASSERT_EQ(view->eDownloadState(), 2) << announce;
    EXPECT_EQ(view->RunButton()->text(), gui::Tr(QStringLiteral("OpenInstall")));
    EXPECT_EQ(view->strOpenAddress(), saved);
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), server.body);
    struct stat st {};
    // lstat does not follow links, so this checks the entry at `saved` itself.
    ASSERT_EQ(::lstat(saved.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Back to state 4 for the next round through a refused download.
    if (!announce) {
      vendor_test::Shot(view->Window(), QStringLiteral("download-window-saved"));
      UseDownload(server.address(), QByteArray(64, 'f'));
      view->RunButton()->click();  // state 2: opens the saved image
      ASSERT_EQ(opened, QStringList{saved});
      // A press in state 2 only opens the image, so DownloadPackage is called first to make the
      // next press download.
      view->DownloadPackage(view);
      view->RunButton()->click();
      TOVREL_TRY_VERIFY_WITH_TIMEOUT(view->eDownloadState() != 1, 20000);
      ASSERT_EQ(view->eDownloadState(), 4);
      EXPECT_TRUE(QFile::exists(saved));  // the earlier, checked copy stays
      UseDownload(server.address(), Sha256(server.body));
    }
  }

  // A link planted at the file's name is replaced, not followed.
  const QString target = dir.filePath(QStringLiteral("elsewhere"));
  QFile::remove(saved);
  // QFile::link fails if the name is taken, hence the removal before it. The target does not
  // exist, so writing through the link would create it and fail the check below.
  ASSERT_TRUE(QFile::link(target, saved));
  view->DownloadPackage(view);
  view->RunButton()->click();
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(view->eDownloadState() != 1, 20000);
  ASSERT_EQ(view->eDownloadState(), 2);
  EXPECT_FALSE(QFile::exists(target));
  EXPECT_FALSE(QFileInfo(saved).isSymLink());

  // Installed by hand: the next tick offers to run it, a press runs it and closes.
  ASSERT_TRUE(QDir().mkpath(apps + QStringLiteral("/Tovrel Phone Salvage.app")));
  // Called directly instead of waiting for the view's own tick.
  view->Check();
  EXPECT_EQ(view->eDownloadState(), 3);
  EXPECT_EQ(view->RunButton()->text(), gui::Tr(QStringLiteral("Run")));
  opened.clear();
  view->RunButton()->click();
  EXPECT_EQ(opened, QStringList{apps + QStringLiteral("/Tovrel Phone Salvage.app")});
  EXPECT_FALSE(view->Window()->isVisible());
  // The hook outlives this test but refers to the local `opened`, so it must be cleared.
  NSDownloadPackageView::Opener() = {};
}

// With a console user other than root, the disk image is written with that user's
// rights: a Downloads folder the user may not write in takes nothing; the user's own
// gets the file, theirs, with no partial file left beside it.
TEST(VendorShowDownload, TheDiskImageIsWrittenWithTheConsoleUsersRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // QTemporaryDir makes its folder 0700; the other user needs search permission on it to reach
  // Downloads at all.
  ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
  LocalHttpsServer server(dir);
  ASSERT_FALSE(server.certificate.isNull());
  server.body = QByteArray("koly-disk-image-bytes ").repeated(1000);
  const QString apps = dir.filePath(QStringLiteral("Applications")), downloads = dir.filePath(QStringLiteral("Downloads"));
  ASSERT_TRUE(QDir().mkpath(apps));
  ASSERT_TRUE(QDir().mkpath(downloads));  // root's, 0755
  // A null value means the variable was unset, an empty one that it was set to nothing; Restore
  // keeps the two apart.
  const QByteArray pkexec = qgetenv("PKEXEC_UID");
  qputenv("PKEXEC_UID", "65534");
  // A destructor also runs when an ASSERT leaves the test early, so later tests do not inherit the
  // user or the hook.
  struct Restore {
    QByteArray value;
    ~Restore() {
      if (value.isNull()) qunsetenv("PKEXEC_UID"); else qputenv("PKEXEC_UID", value);
      NSDownloadPackageView::Opener() = {};
    }
  } restore{pkexec};
  NSDownloadPackageView::Opener() = [](const QString&) { return true; };
  NSDownloadPackageView* view = NSDownloadPackageView::shareInstance();
  view->setApplicationsFolder(apps);
  view->setDownloadsFolder(downloads);
  QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
  trust.setCaCertificates({server.certificate});
  view->setSslConfiguration(trust);
  UseDownload(server.address(), Sha256(server.body));
  view->DownloadPackage(view);
  ASSERT_TRUE(view->isWindowLoaded());

  view->RunButton()->click();
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(view->eDownloadState() != 1, 20000);
  // Root could write in this folder, so the failure shows that the write was made with the other
  // user's rights.
  EXPECT_EQ(view->eDownloadState(), 4);
  EXPECT_TRUE(QDir(downloads).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

  // Only the owner changes between the two presses, so the folder's permissions alone decide the
  // outcome.
  ASSERT_EQ(::chown(downloads.toLocal8Bit().constData(), 65534, 65534), 0);
  view->RunButton()->click();
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(view->eDownloadState() != 1, 20000);
  ASSERT_EQ(view->eDownloadState(), 2);
  const QString folder = downloads + QStringLiteral("/Vuduze-IOS");
  EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("Tovrel Phone Salvage.dmg")});
  // The subfolder is created by the download as well, so it must belong to the user just as the
  // file does.
  for (const QString& path : {folder, folder + QStringLiteral("/Tovrel Phone Salvage.dmg")}) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << path.toStdString();
  }
  view->closeWin();
}

}  // namespace
}  // namespace tovrel
