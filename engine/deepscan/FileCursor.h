#pragma once
// Bounded reads of a found file through a raw reader. The classes read a file only
// through this: bytes already in the reader's window (with its slack) are read in
// place, anything else is reached by positioning the reader; nothing is read outside
// the reader's buffer. A reader that fills its windows on demand is asked for exactly
// the bytes handed out.
#include <cstdint>

#include "platform/coding/ByteReader.h"
#include "engine/disk/CDiskMappingPointer.h"

namespace tovrel {

// The bytes of the reader's current window from its position on, slack included.
ByteReader InMemory(CDiskMappingPointer& reader);
// The same span without reading anything: for users that call reader.Fill themselves.
ByteReader WindowView(const CDiskMappingPointer& reader);

class FileCursor {
 public:
  // The file starts where the reader stands.
  explicit FileCursor(CDiskMappingPointer& reader);

  // Device offset of the file's first byte.
  int64_t start() const { return m_start; }
  // True when file offset `off` lies beyond the end of the device.
  bool Beyond(uint64_t off) const;
  // The number of the file's bytes on the device: from this file offset on, bytes read
  // as zero.
  uint64_t OnDevice() const;
  // `length` bytes at file offset `off`: empty when they start beyond the device or
  // exceed what one positioned window holds (half a window plus the slack). Bytes past
  // the device end read as zero.
  ByteReader At(uint64_t off, uint64_t length);
  // Like At, but of the span only the bytes that Load asks for are readable: for long
  // spans examined piece by piece. The span stays valid until the cursor is used again.
  ByteReader Reserve(uint64_t off, uint64_t length);
  // Makes bytes [from, to) of a span from Reserve readable.
  void Load(const ByteReader& span, uint64_t from, uint64_t to);
  // The longest single read At grants.
  uint64_t MaxRead() const;
  // The bytes made readable through this cursor so far (by At and Load).
  uint64_t Read() const { return m_read; }
  // Spans handed out stay valid while this stays the same.
  uint64_t WindowLoads() const { return m_reader.WindowLoads(); }

 private:
  CDiskMappingPointer& m_reader;
  int64_t m_start;
  uint64_t m_read = 0;
};

}  // namespace tovrel
