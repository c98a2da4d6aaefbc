#pragma once
// Keyed, typed values: how records cross process boundaries. A record encodes its
// fields under their own names; the service layer sends the archive as bytes.
// Decoding checks every type, length and nesting depth.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tovrel {

class KeyedArchive;

struct KeyedValue {
  enum class Type : uint8_t { Text = 1, Int64 = 2, UInt64 = 3, Bool = 4, Bytes = 5, Archive = 6, List = 7, Double = 8 };
  using Bytes = std::vector<uint8_t>;
  using List = std::vector<KeyedValue>;
  std::variant<std::string, int64_t, uint64_t, bool, Bytes, std::shared_ptr<const KeyedArchive>, List, double> value;

  KeyedValue() = default;
  KeyedValue(std::string v) : value(std::move(v)) {}
  KeyedValue(const char* v) : value(std::string(v)) {}
  KeyedValue(int64_t v) : value(v) {}
  KeyedValue(uint64_t v) : value(v) {}
  KeyedValue(bool v) : value(v) {}
  KeyedValue(Bytes v) : value(std::move(v)) {}
  KeyedValue(KeyedArchive v);
  KeyedValue(List v) : value(std::move(v)) {}
  KeyedValue(double v) : value(v) {}

  Type type() const { return static_cast<Type>(value.index() + 1); }
  const std::string* text() const { return std::get_if<std::string>(&value); }
  const KeyedArchive* archive() const;
};

class KeyedArchive {
 public:
  static constexpr size_t kMaxDepth = 16;

  void encodeObject(const std::string& key, std::string text) { m_values[key] = KeyedValue(std::move(text)); }
  void encodeNumber(const std::string& key, uint64_t v) { m_values[key] = KeyedValue(v); }
  void encodeInt64(const std::string& key, int64_t v) { m_values[key] = KeyedValue(v); }
  void encodeBool(const std::string& key, bool v) { m_values[key] = KeyedValue(v); }
  void encodeDouble(const std::string& key, double v) { m_values[key] = KeyedValue(v); }
  void encodeBytes(const std::string& key, KeyedValue::Bytes v) { m_values[key] = KeyedValue(std::move(v)); }
  void encodeArchive(const std::string& key, KeyedArchive v) { m_values[key] = KeyedValue(std::move(v)); }
  void encodeList(const std::string& key, KeyedValue::List v) { m_values[key] = KeyedValue(std::move(v)); }
  void encode(const std::string& key, KeyedValue v) { m_values[key] = std::move(v); }

  bool contains(const std::string& key) const { return m_values.count(key) != 0; }
  const KeyedValue* find(const std::string& key) const;

  // Typed decoders: nullopt (or null) when the key is missing or holds another type.
  std::optional<std::string> decodeText(const std::string& key) const;
  // Integers of either signedness; an unsigned value above INT64_MAX saturates.
  std::optional<int64_t> decodeInt64(const std::string& key) const;
  std::optional<uint64_t> decodeUInt64(const std::string& key) const;
  std::optional<bool> decodeBool(const std::string& key) const;
  std::optional<double> decodeDouble(const std::string& key) const;
  const KeyedValue::Bytes* decodeBytes(const std::string& key) const;
  // The bytes under `key` taken out of the archive, which then no longer holds the key;
  // nullopt (and nothing taken) when it is missing or holds another type.
  std::optional<KeyedValue::Bytes> takeBytes(const std::string& key);
  const KeyedArchive* decodeArchive(const std::string& key) const;
  const KeyedValue::List* decodeList(const std::string& key) const;

  const std::map<std::string, KeyedValue>& values() const { return m_values; }
  bool operator==(const KeyedArchive& other) const;

  std::vector<uint8_t> Serialize() const;
  // Serialize()'s bytes, appended to `out`.
  void AppendSerialized(std::vector<uint8_t>& out) const;
  // Bytes left out of a serialization: where in it they belong, and the value's own bytes.
  struct Apart {
    size_t at;
    std::span<const uint8_t> bytes;
  };
  // The same, less the bytes of this archive's own values of `least` bytes or more: their
  // places and bytes are added to `apart`, in order, for a writer to send them between
  // (a picture is not copied). The bytes are the archive's: valid while it is unchanged.
  void AppendSerialized(std::vector<uint8_t>& out, size_t least, std::vector<Apart>& apart) const;
  // Fails (nullopt) on any truncation, unknown type, oversized length or nesting deeper than kMaxDepth.
  static std::optional<KeyedArchive> Deserialize(std::span<const uint8_t> bytes);

 private:
  std::map<std::string, KeyedValue> m_values;
};

inline KeyedValue::KeyedValue(KeyedArchive v) : value(std::make_shared<const KeyedArchive>(std::move(v))) {}

}  // namespace tovrel
