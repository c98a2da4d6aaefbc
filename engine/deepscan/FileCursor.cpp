/*
 * Gives bounds-checked access to a file that lies somewhere inside a raw reader's moving window.
 * FileCursor turns file offsets into device offsets from a fixed start; Reserve finds or positions
 * the window, Load has its bytes filled, and At does both in turn. The cursor shares the reader
 * with its creator, so repositioning by either one moves the window under spans already handed
 * out.
 */
#include "engine/deepscan/FileCursor.h"

#include <algorithm>
#include <limits>

namespace tovrel {

ByteReader WindowView(const CDiskMappingPointer& reader) {
  if (!reader.m_pBuf || reader.m_ReadBlockBytes <= 0) return {};
  // Each buffer half holds the window and the slack that follows it.
  const int64_t valid = reader.m_ReadBlockBytes + CDiskMappingPointer::kSlackBytes;
  if (reader.m_CurPos < 0 || reader.m_CurPos >= valid) return {};
  return ByteReader(reader.m_pBuf + reader.m_CurPos, size_t(valid - reader.m_CurPos));
}

ByteReader InMemory(CDiskMappingPointer& reader) {
  ByteReader view = WindowView(reader);
  // Fill takes offsets within the window buffer, not device offsets.
  if (view.size()) reader.Fill(reader.m_CurPos, reader.m_CurPos + int64_t(view.size()));
  return view;
}

FileCursor::FileCursor(CDiskMappingPointer& reader) : m_reader(reader) {
  // An overflowing sum is pinned to the largest offset instead of wrapping to a negative start.
  if (__builtin_add_overflow(reader.m_Base, reader.m_CurPos, &m_start)) m_start = std::numeric_limits<int64_t>::max();
}

bool FileCursor::Beyond(uint64_t off) const {
  // Testing the room left above m_start first keeps the addition below from overflowing.
  if (m_start < 0 || off > uint64_t(std::numeric_limits<int64_t>::max() - m_start)) return true;
  return m_start + int64_t(off) > m_reader.m_DiskSize;
}

uint64_t FileCursor::OnDevice() const {
  if (m_start < 0 || m_start >= m_reader.m_DiskSize) return 0;
  return uint64_t(m_reader.m_DiskSize - m_start);
}

uint64_t FileCursor::MaxRead() const {
  if (m_reader.m_ReadBlockBytes <= 0) return 0;
  return uint64_t(m_reader.m_ReadBlockBytes / 2 + CDiskMappingPointer::kSlackBytes);
}

ByteReader FileCursor::Reserve(uint64_t off, uint64_t length) {
  if (Beyond(off) || length > MaxRead() || !m_reader.m_pBuf) return {};
  const int64_t abs = m_start + int64_t(off);
  const int64_t valid = m_reader.m_ReadBlockBytes + CDiskMappingPointer::kSlackBytes;
  // In the current window already?
  if (abs >= m_reader.m_Base && abs - m_reader.m_Base < valid &&
      length <= uint64_t(valid - (abs - m_reader.m_Base)))
    return ByteReader(m_reader.m_pBuf + (abs - m_reader.m_Base), size_t(length));
  if (!m_reader.SetDiskPointer(abs)) return {};
  return WindowView(m_reader).sub(0, length);
}

void FileCursor::Load(const ByteReader& span, uint64_t from, uint64_t to) {
  if (!span.data() || !m_reader.m_pBuf) return;
  // Recovers the span's place in the buffer from its address, so the span must come from the
  // current window.
  const int64_t at = span.data() - m_reader.m_pBuf;
  // A request past the span is trimmed to its end.
  to = std::min<uint64_t>(to, span.size());
  if (from >= to) return;
  m_read += to - from;
  m_reader.Fill(at + int64_t(from), at + int64_t(to));
}

ByteReader FileCursor::At(uint64_t off, uint64_t length) {
  ByteReader span = Reserve(off, length);
  Load(span, 0, length);
  return span;
}

}  // namespace tovrel
