/*
 * Writes a keyed archive as a flat little-endian byte string, reads it back, and hands out stored
 * values as the type a caller asks for. An archive is a 4-byte entry count, then for each entry a
 * length-prefixed key, a type byte and the payload; lists and nested archives repeat the scheme by
 * recursion. Writing computes the size first and then appends, so SizeOfValue, PutValue and
 * ReadValue must change together. Reading moves one cursor forward and gives up on the whole input
 * at the first value that does not fit.
 */
#include "platform/coding/KeyedArchive.h"

#include <cstring>
#include <limits>

#include "platform/coding/ByteReader.h"

namespace tovrel {
namespace {

// Low byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// The length-prefixed form of keys, texts and byte values, which Cursor::bytes reads back.
void PutBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
  PutU32(out, static_cast<uint32_t>(size));
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}

// Declared ahead because archives and values contain each other.
void PutValue(std::vector<uint8_t>& out, const KeyedValue& v);

size_t SizeOfValue(const KeyedValue& v);

// The bytes PutArchive writes for `a`.
size_t SizeOfArchive(const KeyedArchive& a) {
  // The 4 bytes are the entry count, which an empty archive has too. An archive with one Bool
  // under "id" takes 4 + (4 + 2) + (1 + 1) = 12 bytes.
  size_t size = 4;
  for (const auto& [key, value] : a.values()) size += 4 + key.size() + SizeOfValue(value);
  return size;
}

size_t SizeOfValue(const KeyedValue& v) {
  // The leading 1 is the type byte. The sum has to match what PutValue appends, as
  // AppendSerialized reserves by it.
  return 1 + std::visit(
                 [](const auto& x) -> size_t {
                   using T = std::decay_t<decltype(x)>;
                   if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, KeyedValue::Bytes>) {
                     return 4 + x.size();
                   } else if constexpr (std::is_same_v<T, bool>) {
                     return 1;
                   } else if constexpr (std::is_same_v<T, std::shared_ptr<const KeyedArchive>>) {
                     // A null pointer counts as an empty archive, which is how PutValue writes it.
                     return x ? SizeOfArchive(*x) : 4;
                   } else if constexpr (std::is_same_v<T, KeyedValue::List>) {
                     size_t size = 4;
                     for (const auto& item : x) size += SizeOfValue(item);
                     return size;
                   } else {
                     return 8;
                   }
                 },
                 v.value);
}

void PutArchive(std::vector<uint8_t>& out, const KeyedArchive& a) {
  PutU32(out, static_cast<uint32_t>(a.values().size()));
  for (const auto& [key, value] : a.values()) {
    PutBytes(out, key.data(), key.size());
    PutValue(out, value);
  }
}

void PutValue(std::vector<uint8_t>& out, const KeyedValue& v) {
  // The type byte goes first, as ReadValue picks the payload's layout from it.
  out.push_back(static_cast<uint8_t>(v.type()));
  std::visit(
      [&out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          PutBytes(out, x.data(), x.size());
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          // Signed and unsigned share one 8-byte form and only the type byte tells them apart: -1
          // goes out as eight FF bytes.
          PutU64(out, static_cast<uint64_t>(x));
        } else if constexpr (std::is_same_v<T, bool>) {
          out.push_back(x ? 1 : 0);
        } else if constexpr (std::is_same_v<T, KeyedValue::Bytes>) {
          PutBytes(out, x.data(), x.size());
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const KeyedArchive>>) {
          // Null is written as an empty archive and reads back as one; ValuesEqual treats the two
          // as equal.
          PutArchive(out, x ? *x : KeyedArchive());
        } else if constexpr (std::is_same_v<T, KeyedValue::List>) {
          PutU32(out, static_cast<uint32_t>(x.size()));
          for (const auto& item : x) PutValue(out, item);
        } else if constexpr (std::is_same_v<T, double>) {
          uint64_t bits;
          // Copies the bit pattern instead of converting the number, so fractions and NaN keep
          // their bits.
          std::memcpy(&bits, &x, sizeof bits);
          PutU64(out, bits);
        }
      },
      v.value);
}

// Reads values one after another, each through the bounds-checked reader.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> b) : m_reader(b) {}
  // Cannot wrap below zero: m_pos moves only by widths already found to lie inside the input.
  size_t remaining() const { return m_reader.size() - m_pos; }
  bool u8(uint8_t& v) { return Take(m_reader.u8(m_pos), 1, v); }
  bool u32(uint32_t& v) { return Take(m_reader.u32le(m_pos), 4, v); }
  bool u64(uint64_t& v) { return Take(m_reader.u64le(m_pos), 8, v); }
  // Gives a view into the input, not a copy, so the callers build their own string or vector from
  // it.
  bool bytes(std::span<const uint8_t>& out) {
    uint32_t n;
    if (!u32(n) || !m_reader.has(m_pos, n)) return false;
    out = m_reader.span(m_pos, n);
    m_pos += n;
    return true;
  }

 private:
  template <typename T>
  bool Take(std::optional<T> value, size_t width, T& v) {
    // A failed read leaves both v and the position unchanged.
    if (!value) return false;
    v = *value;
    m_pos += width;
    return true;
  }

  ByteReader m_reader;
  size_t m_pos = 0;
};

bool ReadArchive(Cursor& c, KeyedArchive& out, size_t depth);

// Reads one type byte and its payload; out is assigned only on success. Depth counts the lists and
// nested archives around this value: 0 for an entry of the outermost archive, one more for each
// level inside.
bool ReadValue(Cursor& c, KeyedValue& out, size_t depth) {
  uint8_t type;
  if (!c.u8(type)) return false;
  switch (static_cast<KeyedValue::Type>(type)) {
    case KeyedValue::Type::Text: {
      std::span<const uint8_t> b;
      if (!c.bytes(b)) return false;
      out = KeyedValue(std::string(b.begin(), b.end()));
      return true;
    }
    case KeyedValue::Type::Int64:
    case KeyedValue::Type::UInt64: {
      uint64_t v;
      if (!c.u64(v)) return false;
      // The stored type is kept: eight FF bytes become -1 as Int64 and 18446744073709551615 as
      // UInt64.
      out = type == uint8_t(KeyedValue::Type::Int64) ? KeyedValue(static_cast<int64_t>(v)) : KeyedValue(v);
      return true;
    }
    case KeyedValue::Type::Bool: {
      uint8_t v;
      // Only 0 and 1 are accepted, the two bytes PutValue writes.
      if (!c.u8(v) || v > 1) return false;
      out = KeyedValue(v == 1);
      return true;
    }
    case KeyedValue::Type::Bytes: {
      std::span<const uint8_t> b;
      if (!c.bytes(b)) return false;
      out = KeyedValue(KeyedValue::Bytes(b.begin(), b.end()));
      return true;
    }
    case KeyedValue::Type::Archive: {
      // Bounds the recursion between ReadValue and ReadArchive, so deeply nested input fails
      // instead of using up the stack.
      if (depth >= KeyedArchive::kMaxDepth) return false;
      KeyedArchive nested;
      if (!ReadArchive(c, nested, depth + 1)) return false;
      out = KeyedValue(std::move(nested));
      return true;
    }
    case KeyedValue::Type::List: {
      if (depth >= KeyedArchive::kMaxDepth) return false;
      uint32_t n;
      // Each value takes at least two bytes: a count beyond that is a lie.
      if (!c.u32(n) || n > c.remaining() / 2) return false;
      KeyedValue::List list;
      // Memory is reserved only after the count was held against the input: with 10 bytes left, a
      // count of 6 has already been refused.
      list.reserve(n);
      for (uint32_t i = 0; i < n; ++i) {
        KeyedValue item;
        if (!ReadValue(c, item, depth + 1)) return false;
        list.push_back(std::move(item));
      }
      out = KeyedValue(std::move(list));
      return true;
    }
    case KeyedValue::Type::Double: {
      uint64_t bits;
      if (!c.u64(bits)) return false;
      double d;
      std::memcpy(&d, &bits, sizeof d);
      out = KeyedValue(d);
      return true;
    }
  }
  // A type byte that matches no case fails the read, as its payload length would be unknown.
  return false;
}

// On failure out may hold the entries read so far; both callers pass a local archive and drop it
// then.
bool ReadArchive(Cursor& c, KeyedArchive& out, size_t depth) {
  uint32_t n;
  // An entry is at least a 4-byte key length and a 2-byte value.
  if (!c.u32(n) || n > c.remaining() / 6) return false;
  for (uint32_t i = 0; i < n; ++i) {
    std::span<const uint8_t> key;
    KeyedValue value;
    if (!c.bytes(key) || !ReadValue(c, value, depth)) return false;
    out.encode(std::string(key.begin(), key.end()), std::move(value));
  }
  return true;
}

// Compares type and content. Values of different types are unequal even when the numbers agree, as
// with Int64 1 and UInt64 1.
bool ValuesEqual(const KeyedValue& a, const KeyedValue& b) {
  if (a.type() != b.type()) return false;
  if (const auto* x = std::get_if<std::shared_ptr<const KeyedArchive>>(&a.value)) {
    const auto& y = std::get<std::shared_ptr<const KeyedArchive>>(b.value);
    // Compares the archives themselves, since equal ones may sit behind different pointers; null
    // stands for an empty one.
    return (x->get() ? **x : KeyedArchive()) == (y ? *y : KeyedArchive());
  }
  if (const auto* x = std::get_if<KeyedValue::List>(&a.value)) {
    const auto& y = std::get<KeyedValue::List>(b.value);
    if (x->size() != y.size()) return false;
    for (size_t i = 0; i < x->size(); ++i)
      if (!ValuesEqual((*x)[i], y[i])) return false;
    return true;
  }
  // Plain values use their own ==, so a NaN is not equal even to itself, while 0.0 equals -0.0.
  return std::visit(
      [&b](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, KeyedValue::List> || std::is_same_v<T, std::shared_ptr<const KeyedArchive>>)
          return false;  // handled above
        else
          return x == std::get<T>(b.value);
      },
      a.value);
}

}  // namespace

// Null for a value of another type as well as for a stored null pointer.
const KeyedArchive* KeyedValue::archive() const {
  const auto* p = std::get_if<std::shared_ptr<const KeyedArchive>>(&value);
  return p ? p->get() : nullptr;
}

// The result points into this archive and ends with its entry, which takeBytes for one removes.
const KeyedValue* KeyedArchive::find(const std::string& key) const {
  auto it = m_values.find(key);
  return it == m_values.end() ? nullptr : &it->second;
}

std::optional<std::string> KeyedArchive::decodeText(const std::string& key) const {
  const KeyedValue* v = find(key);
  if (!v || !v->text()) return std::nullopt;
  return *v->text();
}

// Takes integers and Bool; text and doubles give nullopt. A UInt64 above the signed range is
// clamped, not wrapped: 9223372036854775808 gives 9223372036854775807.
std::optional<int64_t> KeyedArchive::decodeInt64(const std::string& key) const {
  const KeyedValue* v = find(key);
  if (!v) return std::nullopt;
  if (const auto* i = std::get_if<int64_t>(&v->value)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&v->value))
    return *u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(*u);
  if (const auto* b = std::get_if<bool>(&v->value)) return *b ? 1 : 0;
  return std::nullopt;
}

// Unlike decodeInt64 this does not clamp: a negative Int64 keeps its bits, so -1 gives
// 18446744073709551615.
std::optional<uint64_t> KeyedArchive::decodeUInt64(const std::string& key) const {
  const KeyedValue* v = find(key);
  if (!v) return std::nullopt;
  if (const auto* u = std::get_if<uint64_t>(&v->value)) return *u;
  if (const auto* i = std::get_if<int64_t>(&v->value)) return static_cast<uint64_t>(*i);
  if (const auto* b = std::get_if<bool>(&v->value)) return *b ? 1 : 0;
  return std::nullopt;
}

// Any nonzero integer counts as true, 2 and -1 alike.
std::optional<bool> KeyedArchive::decodeBool(const std::string& key) const {
  const KeyedValue* v = find(key);
  if (!v) return std::nullopt;
  if (const auto* b = std::get_if<bool>(&v->value)) return *b;
  if (const auto* i = std::get_if<int64_t>(&v->value)) return *i != 0;
  if (const auto* u = std::get_if<uint64_t>(&v->value)) return *u != 0;
  return std::nullopt;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 gives 9007199254740992. A Bool is not
// converted here and gives nullopt.
std::optional<double> KeyedArchive::decodeDouble(const std::string& key) const {
  const KeyedValue* v = find(key);
  if (!v) return std::nullopt;
  if (const auto* d = std::get_if<double>(&v->value)) return *d;
  if (const auto* i = std::get_if<int64_t>(&v->value)) return double(*i);
  if (const auto* u = std::get_if<uint64_t>(&v->value)) return double(*u);
  return std::nullopt;
}

const KeyedValue::Bytes* KeyedArchive::decodeBytes(const std::string& key) const {
  const KeyedValue* v = find(key);
  return v ? std::get_if<KeyedValue::Bytes>(&v->value) : nullptr;
}

// Hands the bytes over without copying them and removes the entry. A value of another type stays
// in place and gives nullopt.
std::optional<KeyedValue::Bytes> KeyedArchive::takeBytes(const std::string& key) {
  const auto it = m_values.find(key);
  if (it == m_values.end()) return std::nullopt;
  auto* bytes = std::get_if<KeyedValue::Bytes>(&it->second.value);
  if (!bytes) return std::nullopt;
  // Has to come before the erase, which destroys the vector that `bytes` points to.
  KeyedValue::Bytes taken = std::move(*bytes);
  m_values.erase(it);
  return taken;
}

const KeyedArchive* KeyedArchive::decodeArchive(const std::string& key) const {
  const KeyedValue* v = find(key);
  return v ? v->archive() : nullptr;
}

const KeyedValue::List* KeyedArchive::decodeList(const std::string& key) const {
  const KeyedValue* v = find(key);
  return v ? std::get_if<KeyedValue::List>(&v->value) : nullptr;
}

bool KeyedArchive::operator==(const KeyedArchive& other) const {
  // The loop below tests only the end of the first map, so equal sizes are what keeps the second
  // iterator in range.
  if (m_values.size() != other.m_values.size()) return false;
  auto a = m_values.begin();
  auto b = other.m_values.begin();
  for (; a != m_values.end(); ++a, ++b)
    if (a->first != b->first || !ValuesEqual(a->second, b->second)) return false;
  return true;
}

std::vector<uint8_t> KeyedArchive::Serialize() const {
  std::vector<uint8_t> out;
  AppendSerialized(out);
  return out;
}

void KeyedArchive::AppendSerialized(std::vector<uint8_t>& out) const {
  // Room for all of it at once: a picture's bytes are copied once, never moved on growth.
  out.reserve(out.size() + SizeOfArchive(*this));
  PutArchive(out, *this);
}

// Writes the same layout, but leaves out the contents of byte values of at least `least` bytes and
// notes in `apart` where they belong. Only direct entries are set apart; bytes inside lists or
// nested archives are written in place.
void KeyedArchive::AppendSerialized(std::vector<uint8_t>& out, size_t least, std::vector<Apart>& apart) const {
  const auto large = [least](const KeyedValue& value) {
    const auto* bytes = std::get_if<KeyedValue::Bytes>(&value.value);
    return bytes && bytes->size() >= least ? bytes : nullptr;
  };
  size_t size = SizeOfArchive(*this);
  // Only the contents are taken off; the type byte and length of a large value still go into out.
  for (const auto& [key, value] : m_values)
    if (const auto* bytes = large(value)) size -= bytes->size();
  out.reserve(out.size() + size);
  PutU32(out, static_cast<uint32_t>(m_values.size()));
  for (const auto& [key, value] : m_values) {
    PutBytes(out, key.data(), key.size());
    const auto* bytes = large(value);
    if (!bytes) {
      PutValue(out, value);
      continue;
    }
    out.push_back(static_cast<uint8_t>(KeyedValue::Type::Bytes));
    PutU32(out, static_cast<uint32_t>(bytes->size()));
    // The position counts from the start of out, without contents set apart earlier. With out
    // empty at first and 100 large bytes under the key "a", it is 4 + 4 + 1 + 1 + 4 = 14.
    apart.push_back({out.size(), *bytes});
  }
}

std::optional<KeyedArchive> KeyedArchive::Deserialize(std::span<const uint8_t> bytes) {
  Cursor c(bytes);
  KeyedArchive a;
  // The archive must use up the input exactly, so trailing bytes fail like missing ones. Four zero
  // bytes give an empty archive, while empty input gives nullopt.
  if (!ReadArchive(c, a, 0) || c.remaining() != 0) return std::nullopt;
  return a;
}

}  // namespace tovrel
