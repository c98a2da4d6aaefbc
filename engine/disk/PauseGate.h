#pragma once
// Where a paused scan waits: the scan thread sleeps until its pause or stop flag changes
// (not in steps of a second), so a resume or a stop takes effect at once.
//
//   setter:  m_isPause.store(v); m_gate.Changed();
//   scan:    m_gate.Hold([&] { return isPause(); }, [&] { return isStop(); });
#include <atomic>
#include <cstdint>

namespace tovrel {

class PauseGate {
 public:
  // After either flag was stored.
  void Changed() {
    m_changes.fetch_add(1, std::memory_order_release);
    m_changes.notify_all();
  }
  // Returns once the scan is not paused, or is stopped.
  template <class Paused, class Stopped>
  void Hold(Paused paused, Stopped stopped) const {
    for (;;) {
      // A change after this load makes the wait below return at once.
      const uint32_t seen = m_changes.load(std::memory_order_acquire);
      if (!paused() || stopped()) return;
      m_changes.wait(seen, std::memory_order_acquire);
    }
  }

 private:
  mutable std::atomic<uint32_t> m_changes{0};
};

}  // namespace tovrel
