// The no-sleep lock and the sleep notices against a stand-in logind on a private bus.
#include "platform/desktop/SleepInhibitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace tovrel::sys {
namespace {

// logind's Manager, as far as the program uses it.
class FakeLogind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
 public:
  ~FakeLogind() override {
    std::lock_guard lock(mutex);  // after the test thread's last look
    if (m_heldEnd >= 0) ::close(m_heldEnd);
  }
  std::mutex mutex;
  QStringList arguments;
  int m_heldEnd = -1;  // read end: EOF once every copy of the lock is closed

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    std::lock_guard lock(mutex);
    arguments = {what, who, why, mode};
    m_heldEnd = fds[0];
    QDBusUnixFileDescriptor out(fds[1]);  // keeps its own copy
    ::close(fds[1]);
    return out;
  }
};

// Runs the stand-in's event loop, then destroys it on this thread, where D-Bus calls reach
// it. `ended` hands the thread's work to whoever reads it after wait(), which orders
// through Qt's own locks only.
class ServiceThread : public QThread {
 public:
  FakeLogind* logind = new FakeLogind;
  std::atomic<bool> ended{false};

 protected:
  void run() override {
    exec();
    delete logind;
    ended.store(true, std::memory_order_release);
  }
};

class PrivateBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "platform_system_tests";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
  }

  void SetUp() override {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/dbus-daemon (dbus-daemon)";
    m_daemon.start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(m_daemon.waitForStarted(5000) && m_daemon.waitForReadyRead(5000))
        << "dbus-daemon --session gave no address: " << m_daemon.errorString().toStdString() << "; "
        << m_daemon.readAllStandardError().toStdString();
    const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    m_client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "client"));
    m_service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "logind"));
    ASSERT_TRUE(m_client->isConnected());
    ASSERT_TRUE(m_service->isConnected());
    ASSERT_TRUE(m_service->registerService("org.freedesktop.login1"));
    // The service answers on a thread of its own while the client blocks in its call.
    m_thread.start();
    m_logind->moveToThread(&m_thread);
    ASSERT_TRUE(m_service->registerObject("/org/freedesktop/login1", m_logind, QDBusConnection::ExportAllSlots));
  }

  void TearDown() override {
    m_thread.quit();
    m_thread.wait();
    if (!m_thread.ended.load(std::memory_order_acquire)) delete m_logind;  // the thread never ran
    m_logind = nullptr;
    if (m_service) m_service->unregisterObject("/org/freedesktop/login1");
    m_client.reset();
    m_service.reset();
    QDBusConnection::disconnectFromBus("client");
    QDBusConnection::disconnectFromBus("logind");
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
  }

  bool LockReleased() {
    std::lock_guard lock(m_logind->mutex);
    if (m_logind->m_heldEnd < 0) return false;
    pollfd p{m_logind->m_heldEnd, POLLIN, 0};
    return ::poll(&p, 1, 2000) == 1 && (p.revents & (POLLHUP | POLLIN));
  }

  QProcess m_daemon;
  std::unique_ptr<QDBusConnection> m_client, m_service;
  ServiceThread m_thread;
  FakeLogind* m_logind = m_thread.logind;
};

TEST_F(PrivateBus, InhibitorHoldsTheLockUntilReleased) {
  SleepInhibitor inhibitor(*m_client);
  ASSERT_TRUE(inhibitor.Acquire("Tovrel Data Recovery", "Prevent Sleep"));
  EXPECT_TRUE(inhibitor.isHeld());
  {
    std::lock_guard lock(m_logind->mutex);
    EXPECT_EQ(m_logind->arguments, (QStringList{"sleep:idle", "Tovrel Data Recovery", "Prevent Sleep", "block"}));
  }
  EXPECT_TRUE(inhibitor.Acquire("again", "again"));  // already held: no second lock
  {
    std::lock_guard lock(m_logind->mutex);
    EXPECT_EQ(m_logind->arguments.value(1), "Tovrel Data Recovery");
    pollfd p{m_logind->m_heldEnd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);  // still held
  }
  inhibitor.Release();
  EXPECT_FALSE(inhibitor.isHeld());
  EXPECT_TRUE(LockReleased());
}

TEST_F(PrivateBus, WatcherRelaysPrepareForSleep) {
  std::vector<bool> seen;
  SleepWatcher watcher([&](bool sleeping) { seen.push_back(sleeping); });
  ASSERT_TRUE(watcher.Start(*m_client));
  for (bool sleeping : {true, false}) {
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                     "PrepareForSleep");
    signal << sleeping;
    ASSERT_TRUE(m_service->send(signal));
  }
  QElapsedTimer timer;
  timer.start();
  while (seen.size() < 2 && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(SleepInhibitorNoBus, FailsCleanlyWithoutLogind) {
  SleepInhibitor inhibitor(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "none"));
  EXPECT_FALSE(inhibitor.Acquire("Tovrel Data Recovery", "Prevent Sleep"));
  EXPECT_FALSE(inhibitor.isHeld());
  inhibitor.Release();
  QDBusConnection::disconnectFromBus("none");
}

}  // namespace
}  // namespace tovrel::sys

#include "sleep_bus_test.moc"
