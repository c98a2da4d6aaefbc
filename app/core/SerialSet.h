#pragma once
// A set of found-file items as one bit per item serial, in pages of 65,536 items made
// as they are needed: asking whether a long list's items are in it reads the pages in
// the order the items were made, not one scattered table entry per item.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/core/NSFileData.h"

namespace tovrel {

class SerialSet {
 public:
  bool contains(const NSFileData* file) const {
    if (!file) return false;
    const uint64_t n = file->Serial();
    const size_t page = static_cast<size_t>(n >> kPageBits);
    if (page >= m_pages.size() || !m_pages[page]) return false;
    return ((*m_pages[page])[(n & kPageMask) >> 6] >> (n & 63)) & 1;
  }
  // False when it was there already.
  bool insert(const NSFileData* file) {
    if (!file) return false;
    const uint64_t n = file->Serial();
    const size_t page = static_cast<size_t>(n >> kPageBits);
    if (page >= m_pages.size()) m_pages.resize(page + 1);
    if (!m_pages[page]) m_pages[page] = std::make_unique<Page>();
    uint64_t& word = (*m_pages[page])[(n & kPageMask) >> 6];
    const uint64_t bit = uint64_t{1} << (n & 63);
    if (word & bit) return false;
    word |= bit;
    ++m_size;
    return true;
  }
  // False when it was not there.
  bool erase(const NSFileData* file) {
    if (!contains(file)) return false;
    const uint64_t n = file->Serial();
    (*m_pages[static_cast<size_t>(n >> kPageBits)])[(n & kPageMask) >> 6] &= ~(uint64_t{1} << (n & 63));
    --m_size;
    return true;
  }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  void clear() {
    m_pages.clear();
    m_size = 0;
  }

 private:
  static constexpr unsigned kPageBits = 16;
  static constexpr uint64_t kPageMask = (uint64_t{1} << kPageBits) - 1;
  using Page = std::array<uint64_t, (size_t{1} << kPageBits) / 64>;
  std::vector<std::unique_ptr<Page>> m_pages;
  size_t m_size = 0;
};

}  // namespace tovrel
