/*
 * Cuts a byte stream into RTF parts, one per call, all delivered in the single Part the reader
 * owns. Bytes pass from the buffer through a character layer, which drops carriage returns, turns
 * tabs into spaces and hands out pushed-back characters first, to get_next_part, which picks the
 * part type from the first character. Reader holds all the state and offers two separate ways
 * back: a small stack of characters, and a flag that repeats the whole current part. The
 * block-skipping functions work on parts, while skip_raw_bytes goes beneath the character layer.
 */
#include "engine/deepscan/RtfTokenizer.h"

namespace tovrel::rtfcore {
namespace {

constexpr int kEnd = -1;
constexpr size_t kInputBuffer = 256;

// The next byte of the input, or kEnd. A short read is the end of the input.
int RawByte(Reader& r) {
  if (r.ended) return kEnd;
  if (r.readPosition >= r.bytesInBuffer) {
    // A short read was the last one.
    if (r.bytesInBuffer < r.buffer.size()) {
      r.ended = true;
      return kEnd;
    }
    // On the first call the buffer size and the byte count are both 0, so the short-read test
    // above does not fire and the buffer is made here.
    if (r.buffer.empty()) r.buffer.resize(kInputBuffer);
    const size_t got = r.source.read(r.buffer.data(), r.buffer.size());
    r.readPosition = 0;
    r.bytesInBuffer = got < r.buffer.size() ? got : r.buffer.size();
    if (r.bytesInBuffer == 0) {
      r.ended = true;
      return kEnd;
    }
  }
  return r.buffer[r.readPosition++];
}

void unget_char(Reader& r, int c) {
  // A stack with the newest character on top; when it is full, the oldest one is dropped to make
  // room.
  if (r.ungotCount == 3) {
    r.observer.error(2, "More than 3 ungot chars");
    r.ungot[0] = r.ungot[1];
    r.ungot[1] = r.ungot[2];
    r.ungotCount = 2;
  }
  r.ungot[r.ungotCount++] = c;
}

int get_next_char(Reader& r) {
  int c;
  if (r.ungotCount > 0) {
    c = r.ungot[--r.ungotCount];
    r.ungot[r.ungotCount] = -1;
  } else {
    // Dropped before lastChar is set, so backslash, carriage return, line feed still counts as
    // backslash and line feed.
    do c = RawByte(r);
    while (c == '\r');
    if (c == '\t') {
      c = ' ';
    } else if (c == '\n' && r.lastChar == '\\') {
      // Backslash and line feed read as the word "par" and its delimiter.
      unget_char(r, ' ');
      // Pushed in reverse, since the last one in is the first one out. This branch runs only with
      // an empty stack, so the three fit exactly.
      unget_char(r, 'r');
      unget_char(r, 'a');
      c = 'p';
    }
  }
  r.lastChar = c;
  return c;
}

// Pushes back a character unless it is the end of the input, which stays the end.
void PushBack(Reader& r, int c) {
  if (c != kEnd) unget_char(r, c);
}

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

void ReadWord(Reader& r, int c, Part& part) {
  part.type = kPartWord;
  bool negative = false;
  // Unsigned, so that long numbers wrap instead of overflowing.
  uint32_t value = 0;
  for (;; c = get_next_char(r)) {
    if (c == '\n' || c == kEnd || c == ' ') break;
    // These stay for the next part, while the space or line feed tested above is a delimiter and
    // is swallowed.
    if (c == '\\' || c == '{' || c == '}' || c == ';') {
      unget_char(r, c);
      break;
    }
    const bool digit = c >= '0' && c <= '9';
    if (part.hasParameter) {
      if (!digit) {
        unget_char(r, c);
        break;
      }
      value = value * 10u + uint32_t(c - '0');
    } else if (digit) {
      part.hasParameter = true;
      value = uint32_t(c - '0');
    } else if (c == '-') {
      part.hasParameter = true;
      negative = true;
    } else {
      part.text.push_back(char(c));
    }
  }
  // For "\li-720" the loop collects "li", notes the minus and builds 720, which becomes -720 here.
  if (negative) value = 0u - value;
  part.parameter = int32_t(value);
}

void ReadText(Reader& r, int c, Part& part) {
  for (;; c = get_next_char(r)) {
    if (c == '\n') continue;
    if (c == kEnd) break;
    // A semicolon is no stop here: "Arial;" stays one part, and only a semicolon that opens a part
    // stands alone.
    if (c == '\\' || c == '{' || c == '}' || c == ' ') {
      unget_char(r, c);
      break;
    }
    part.text.push_back(char(c));
    if (part.text.size() >= kMaxTextRun) break;
  }
}

}  // namespace

Part* get_next_part(Reader& r) {
  if (r.pushedBack) {
    r.pushedBack = false;
    return &r.current;
  }
  Part& part = r.current;
  part.type = kPartText;
  part.hasParameter = false;
  part.parameter = 0;
  part.text.clear();

  int c;
  do c = get_next_char(r);
  while (c == '\n');

  switch (c) {
    case kEnd:
      return nullptr;
    case ' ': {
      int next;
      do next = get_next_char(r);
      while (next == ' ');
      PushBack(r, next);
      part.text = " ";
      break;
    }
    case ';':
      part.text = ";";
      break;
    case '{':
      part.type = kPartGroupStart;
      break;
    case '}':
      part.type = kPartGroupEnd;
      break;
    case '\\': {
      const int c2 = get_next_char(r);
      if (c2 == '\'') {
        const int h1 = get_next_char(r);
        const int h2 = get_next_char(r);
        part.type = kPartHexByte;
        // The digits e9 give 14 * 16 + 9 = 233; a character that is no hex digit counts as 0.
        const int byte = HexValue(h1) * 16 + HexValue(h2);
        if (byte != 0) part.text.push_back(char(byte));
      } else if (c2 == '\\' || c2 == '{' || c2 == '}') {
        part.text.push_back(char(c2));
      } else if (c2 == '-' || c2 == '_' || c2 == '~') {
        part.type = kPartWord;
        part.text.push_back(char(c2));
      } else {
        ReadWord(r, c2, part);
      }
      break;
    }
    default:
      ReadText(r, c, part);
      break;
  }
  return &part;
}

void push_back_current_part(Reader& r) { r.pushedBack = true; }

Part* skip_block_to_outside(Reader& r) {
  uint64_t depth = 0;
  while (Part* p = get_next_part(r)) {
    if (p->type == kPartGroupStart) {
      ++depth;
    } else if (p->type == kPartGroupEnd) {
      // Depth 0 is the group the caller stands in: in "a{b}c}" the first end brings the depth from
      // 1 back to 0, and the second is returned.
      if (depth == 0) return p;
      --depth;
    }
  }
  return nullptr;
}

Part* skip_block_to_end(Reader& r) {
  Part* end = skip_block_to_outside(r);
  if (end) push_back_current_part(r);
  return end;
}

Part* get_next_command(Reader& r) {
  while (Part* p = get_next_part(r)) {
    switch (p->type) {
      case kPartWord:
        return p;
      case kPartGroupStart:
        if (!skip_block_to_outside(r)) return nullptr;
        break;
      case kPartGroupEnd:
        return nullptr;
      default:
        break;
    }
  }
  return nullptr;
}

void skip_raw_bytes(Reader& r, uint64_t count) {
  for (; count > 0 && r.ungotCount > 0; --count) r.ungot[--r.ungotCount] = -1;
  while (count > 0 && !r.ended) {
    if (r.readPosition >= r.bytesInBuffer) {
      // RawByte refills the buffer and consumes one byte of it, hence the count; the rest is then
      // skipped in bulk.
      if (RawByte(r) == kEnd) break;
      --count;
      continue;
    }
    const uint64_t inBuffer = r.bytesInBuffer - r.readPosition;
    const uint64_t take = count < inBuffer ? count : inBuffer;
    r.readPosition += size_t(take);
    count -= take;
  }
  // The byte before the data was the word's delimiter, not a backslash.
  r.lastChar = 0;
}

}  // namespace tovrel::rtfcore
