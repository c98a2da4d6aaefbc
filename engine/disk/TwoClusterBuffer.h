#pragma once
// Two clusters side by side, so that what runs over a cluster's edge is read whole: a
// FAT folder cluster with the one before it (a long name's entries may begin there),
// an exFAT folder cluster with the one after it (an entry set may run on into it).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/coding/ByteReader.h"

namespace tovrel {

class TwoClusterBuffer {
 public:
  explicit TwoClusterBuffer(uint32_t clusterSize) : m_clusterSize(clusterSize), m_bytes(size_t(clusterSize) * 2, 0) {}

  uint8_t* first() { return m_bytes.data(); }
  uint8_t* second() { return m_bytes.data() + m_clusterSize; }
  size_t size() const { return m_bytes.size(); }

  // The second cluster moves to the first place; the second keeps its bytes.
  void ShiftBack() { std::memcpy(first(), second(), m_clusterSize); }
  // ShiftBack, then `read(second())`; a cluster that does not read leaves zeros in the
  // second place. Returns what `read` returned.
  template <class Read>
  bool ShiftAndRead(Read&& read) {
    ShiftBack();
    if (read(second())) return true;
    std::memset(second(), 0, m_clusterSize);
    return false;
  }
  void Clear() { std::fill(m_bytes.begin(), m_bytes.end(), 0); }

  // The first `length` bytes (both clusters when not given).
  ByteReader reader(size_t length = SIZE_MAX) const { return ByteReader(m_bytes.data(), std::min(length, m_bytes.size())); }

 private:
  uint32_t m_clusterSize;
  std::vector<uint8_t> m_bytes;
};

}  // namespace tovrel
