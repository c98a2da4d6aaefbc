#include "engine/deepscan/FileCursor.h"

#include <limits>

namespace tovrel {

ByteReader InMemory(const CDiskMappingPointer& reader) {
  if (!reader.m_pBuf || reader.m_ReadBlockBytes <= 0) return {};
  // Each buffer half holds the window and the slack that follows it.
  const int64_t valid = reader.m_ReadBlockBytes + CDiskMappingPointer::kSlackBytes;
  if (reader.m_CurPos < 0 || reader.m_CurPos >= valid) return {};
  return ByteReader(reader.m_pBuf + reader.m_CurPos, size_t(valid - reader.m_CurPos));
}

FileCursor::FileCursor(CDiskMappingPointer& reader) : m_reader(reader) {
  if (__builtin_add_overflow(reader.m_Base, reader.m_CurPos, &m_start)) m_start = std::numeric_limits<int64_t>::max();
}

bool FileCursor::Beyond(uint64_t off) const {
  if (m_start < 0 || off > uint64_t(std::numeric_limits<int64_t>::max() - m_start)) return true;
  return m_start + int64_t(off) > m_reader.m_DiskSize;
}

uint64_t FileCursor::MaxRead() const {
  if (m_reader.m_ReadBlockBytes <= 0) return 0;
  return uint64_t(m_reader.m_ReadBlockBytes / 2 + CDiskMappingPointer::kSlackBytes);
}

ByteReader FileCursor::At(uint64_t off, uint64_t length) {
  if (Beyond(off) || length > MaxRead() || !m_reader.m_pBuf) return {};
  const int64_t abs = m_start + int64_t(off);
  const int64_t valid = m_reader.m_ReadBlockBytes + CDiskMappingPointer::kSlackBytes;
  // In the current window already?
  if (abs >= m_reader.m_Base && abs - m_reader.m_Base < valid &&
      length <= uint64_t(valid - (abs - m_reader.m_Base)))
    return ByteReader(m_reader.m_pBuf + (abs - m_reader.m_Base), size_t(length));
  if (!m_reader.SetDiskPointer(abs)) return {};
  return InMemory(m_reader).sub(0, length);
}

}  // namespace tovrel
