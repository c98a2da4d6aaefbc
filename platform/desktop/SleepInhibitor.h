#pragma once
// Keeping the machine awake while the program runs: a logind "sleep:idle" inhibitor
// lock over the system bus, held as an open descriptor until released. Without logind
// (no system bus, or the call refused) Acquire answers false and nothing is held.
#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <optional>

namespace tovrel::sys {

class SleepInhibitor {
 public:
  // On the system bus unless a test gives another connection.
  SleepInhibitor();
  explicit SleepInhibitor(const QDBusConnection& bus);
  ~SleepInhibitor();
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Takes the lock when none is held; true when one is held afterwards.
  bool Acquire(const QString& who, const QString& why);
  void Release();
  bool isHeld() const { return m_fd >= 0; }

 private:
  std::optional<QDBusConnection> m_bus;  // the system bus when empty, found at Acquire
  int m_fd = -1;
};

// Relays logind's PrepareForSleep(bool) signal: true before sleeping, false on waking.
class SleepWatcher : public QObject {
  Q_OBJECT
 public:
  explicit SleepWatcher(std::function<void(bool)> handler, QObject* parent = nullptr);
  // Subscribes on the system bus (or `bus`); false without one.
  bool Start();
  bool Start(QDBusConnection bus);

 public slots:
  void onPrepareForSleep(bool start);

 private:
  std::function<void(bool)> m_handler;
};

}  // namespace tovrel::sys
