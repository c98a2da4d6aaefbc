#pragma once
// A set of pointers in one flat table (open addressing, linear probing, at most half
// full): adding a file costs no allocation, and growing moves one array, so a set of a
// million files grows in a few milliseconds rather than relinking a million nodes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovrel {

template <class T>
class PointerSet {
 public:
  void reserve(size_t n) {
    if (n * 2 > m_slots.size()) Grow(n * 2);
  }
  // Null is never held.
  bool insert(const T* p) {
    if (!p) return false;
    if ((m_size + 1) * 2 > m_slots.size()) Grow(std::max<size_t>(16, m_slots.size() * 2));
    if (!Place(m_slots, p)) return false;
    ++m_size;
    return true;
  }
  size_t count(const T* p) const {
    if (!p || m_slots.empty()) return 0;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = Hash(p) & mask;; i = (i + 1) & mask) {
      if (m_slots[i] == p) return 1;
      if (!m_slots[i]) return 0;
    }
  }
  size_t size() const { return m_size; }
  // Length of the table: the set holds up to half as many pointers without growing.
  size_t tableLength() const { return m_slots.size(); }
  // Moves the set into `table`, a longer one of empty slots made elsewhere (a power of
  // two long), so that no table has to be made and cleared here; `table` is left with
  // the old one. False, leaving both as they were, when `table` is no longer than the
  // set's own.
  bool GrowInto(std::vector<const T*>& table) {
    const size_t n = table.size();
    if (n <= m_slots.size() || (n & (n - 1)) != 0) return false;
    for (const T* p : m_slots)
      if (p) Place(table, p);
    m_slots.swap(table);
    return true;
  }
  bool empty() const { return m_size == 0; }
  void clear() {
    m_slots = {};
    m_size = 0;
  }

 private:
  static size_t Hash(const T* p) {
    uint64_t x = reinterpret_cast<uintptr_t>(p);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<size_t>(x);
  }
  // False when `p` is there already.
  static bool Place(std::vector<const T*>& table, const T* p) {
    const size_t mask = table.size() - 1;
    for (size_t i = Hash(p) & mask;; i = (i + 1) & mask) {
      if (table[i] == p) return false;
      if (!table[i]) {
        table[i] = p;
        return true;
      }
    }
  }
  void Grow(size_t want) {
    size_t n = 16;
    while (n < want) n <<= 1;
    std::vector<const T*> next(n, nullptr);
    for (const T* p : m_slots)
      if (p) Place(next, p);
    m_slots.swap(next);
  }

  std::vector<const T*> m_slots;  // a power of two long, or empty
  size_t m_size = 0;
};

}  // namespace tovrel
