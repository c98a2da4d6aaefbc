#pragma once
// Bounds-checked reads over a byte span. Every parser of on-disk, archived or peer data reads
// through this: explicit endianness, overflow-safe range tests, nothing read when a
// range fails.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace tovrel {

// True when [offset, offset + length) lies inside a buffer of `size` bytes.
constexpr bool RangeInside(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const void* data, size_t size)
      : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0) {}
  explicit ByteReader(std::span<const uint8_t> bytes) : m_data(bytes.data()), m_size(bytes.size()) {}

  size_t size() const { return m_size; }
  const uint8_t* data() const { return m_data; }
  bool has(uint64_t offset, uint64_t length) const { return RangeInside(offset, length, m_size); }

  // A sub-span; empty reader when the range fails.
  ByteReader sub(uint64_t offset, uint64_t length) const {
    if (!has(offset, length)) return {};
    return ByteReader(m_data + offset, static_cast<size_t>(length));
  }
  std::span<const uint8_t> span(uint64_t offset, uint64_t length) const {
    if (!has(offset, length)) return {};
    return {m_data + offset, static_cast<size_t>(length)};
  }

  std::optional<uint8_t> u8(uint64_t o) const { return has(o, 1) ? std::optional<uint8_t>(m_data[o]) : std::nullopt; }
  std::optional<uint16_t> u16le(uint64_t o) const { return le<uint16_t>(o); }
  std::optional<uint32_t> u32le(uint64_t o) const { return le<uint32_t>(o); }
  std::optional<uint64_t> u64le(uint64_t o) const { return le<uint64_t>(o); }
  std::optional<uint16_t> u16be(uint64_t o) const { return be<uint16_t>(o); }
  std::optional<uint32_t> u32be(uint64_t o) const { return be<uint32_t>(o); }
  std::optional<uint64_t> u64be(uint64_t o) const { return be<uint64_t>(o); }

  // Unsigned little-endian value of 1..8 bytes (data-run fields).
  std::optional<uint64_t> uleN(uint64_t o, unsigned n) const {
    if (n == 0 || n > 8 || !has(o, n)) return std::nullopt;
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint64_t(m_data[o + i]) << (8 * i);
    return v;
  }
  // Signed little-endian value of 1..8 bytes, sign-extended.
  std::optional<int64_t> sleN(uint64_t o, unsigned n) const {
    auto u = uleN(o, n);
    if (!u) return std::nullopt;
    if (n < 8 && (*u >> (8 * n - 1)) & 1) *u |= ~uint64_t(0) << (8 * n);
    return static_cast<int64_t>(*u);
  }

  // Copies length bytes into out; false (and nothing copied) when the range fails.
  bool copy(uint64_t o, void* out, uint64_t length) const {
    if (!has(o, length)) return false;
    if (length) std::memcpy(out, m_data + o, static_cast<size_t>(length));
    return true;
  }
  bool equals(uint64_t o, const void* bytes, uint64_t length) const {
    return has(o, length) && (length == 0 || std::memcmp(m_data + o, bytes, static_cast<size_t>(length)) == 0);
  }

  // Value-or-default forms for code that has already checked the range.
  uint8_t u8or(uint64_t o, uint8_t d = 0) const { return u8(o).value_or(d); }
  uint16_t u16le_or(uint64_t o, uint16_t d = 0) const { return u16le(o).value_or(d); }
  uint32_t u32le_or(uint64_t o, uint32_t d = 0) const { return u32le(o).value_or(d); }
  uint64_t u64le_or(uint64_t o, uint64_t d = 0) const { return u64le(o).value_or(d); }

 private:
  template <typename T>
  std::optional<T> le(uint64_t o) const {
    if (!has(o, sizeof(T))) return std::nullopt;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= T(T(m_data[o + i]) << (8 * i));
    return v;
  }
  template <typename T>
  std::optional<T> be(uint64_t o) const {
    if (!has(o, sizeof(T))) return std::nullopt;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = T((v << 8) | m_data[o + i]);
    return v;
  }

  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

}  // namespace tovrel
