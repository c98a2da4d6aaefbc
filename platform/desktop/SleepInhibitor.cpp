/*
 * Deals with logind over D-Bus in two independent ways: SleepInhibitor calls Inhibit and keeps the
 * returned descriptor, and SleepWatcher passes PrepareForSleep signals to a callback. m_fd is the
 * whole lock state, with -1 for none, so a repeated Acquire takes no second lock and a repeated
 * Release does nothing.
 */
#include "platform/desktop/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace tovrel::sys {

namespace {
const char* kService = "org.freedesktop.login1";
const char* kPath = "/org/freedesktop/login1";
const char* kManager = "org.freedesktop.login1.Manager";
}  // namespace

SleepInhibitor::SleepInhibitor() = default;
SleepInhibitor::SleepInhibitor(const QDBusConnection& bus) : m_bus(bus) {}
SleepInhibitor::~SleepInhibitor() { Release(); }

bool SleepInhibitor::Acquire(const QString& who, const QString& why) {
  if (m_fd >= 0) return true;
  QDBusConnection bus = m_bus ? *m_bus : QDBusConnection::systemBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
  call << QStringLiteral("sleep:idle") << who << why << QStringLiteral("block");
  // Blocks the calling thread for up to 5000 ms while waiting for the answer.
  const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
  if (!reply.isValid() || !reply.value().isValid()) return false;
  // The reply owns its descriptor; keep a copy of our own.
  m_fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
  return m_fd >= 0;
}

void SleepInhibitor::Release() {
  // logind ends the inhibition once the last copy of the descriptor is closed.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

SleepWatcher::SleepWatcher(std::function<void(bool)> handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {}

bool SleepWatcher::Start() { return Start(QDBusConnection::systemBus()); }

bool SleepWatcher::Start(QDBusConnection bus) {
  if (!bus.isConnected()) return false;
  // The slot is matched by its text signature at run time, so renaming it or changing its
  // parameter compiles but fails here.
  return bus.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                     SLOT(onPrepareForSleep(bool)));
}

void SleepWatcher::onPrepareForSleep(bool start) {
  if (m_handler) m_handler(start);
}

}  // namespace tovrel::sys
