#pragma once
// Where a paused scan waits: the scan thread sleeps until its pause or stop flag changes
// (not in steps of a second), so a resume or a stop takes effect at once.
//
//   setter:  m_isPause.store(v); m_gate.Changed();
//   scan:    m_gate.Hold([&] { return isPause(); }, [&] { return isStop(); });
//            m_gate.WaitFor(std::chrono::seconds(5), [&] { return isStop(); });
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tovrel {

class PauseGate {
 public:
  // After either flag was stored.
  void Changed() {
    {
      // Under the lock, so that a WaitFor between its test and its sleep sees the change.
      std::lock_guard lock(m_mutex);
      m_changes.fetch_add(1, std::memory_order_release);
    }
    m_changes.notify_all();
    m_timed.notify_all();
  }
  // Returns once the scan is not paused, or is stopped.
  template <class Paused, class Stopped>
  void Hold(Paused paused, Stopped stopped) const {
    for (;;) {
      // A change after this load makes the wait below return at once.
      const uint32_t seen = m_changes.load(std::memory_order_acquire);
      if (!paused() || stopped()) return;
      m_holding.fetch_add(1, std::memory_order_relaxed);
      m_changes.wait(seen, std::memory_order_acquire);
      m_holding.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  // Whether a scan waits in Hold now.
  bool Holding() const { return m_holding.load(std::memory_order_relaxed) > 0; }
  // Sleeps for `limit`, or until either flag changes, or not at all when stopped.
  // True when the whole time passed.
  template <class Rep, class Period, class Stopped>
  bool WaitFor(std::chrono::duration<Rep, Period> limit, Stopped stopped) const {
    std::unique_lock lock(m_mutex);
    const uint32_t seen = m_changes.load(std::memory_order_acquire);
    if (stopped()) return false;
    return !m_timed.wait_for(lock, limit, [&] { return m_changes.load(std::memory_order_acquire) != seen; });
  }

 private:
  mutable std::atomic<uint32_t> m_changes{0};
  mutable std::atomic<int> m_holding{0};
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_timed;
};

}  // namespace tovrel
