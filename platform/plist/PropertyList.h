#pragma once
// XML property lists (libplist): reading configuration dictionaries and writing or
// reading whole value trees. Files may come from a user's folder, so sizes and the
// nesting depth are bounded before the parser sees them, and markup that could hide
// nesting from that count (comments, CDATA, processing instructions after the prolog)
// is refused; binary lists are refused too.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::plist {

struct Value;
using Dictionary = std::map<std::string, Value>;
using Array = std::vector<Value>;

// One property-list value. Integers are kept as signed 64-bit values (libplist stores
// every integer in 64 bits); dates as seconds since 2001-01-01 as Apple keeps them.
struct Value {
  enum class Type { Boolean, Integer, Real, String, Data, Date, Array, Dictionary };
  Type type = Type::String;
  bool boolean = false;
  int64_t integer = 0;
  double real = 0.0;
  std::string text;               // String
  std::vector<uint8_t> data;      // Data
  std::shared_ptr<Array> array;            // Array
  std::shared_ptr<Dictionary> dictionary;  // Dictionary

  static Value MakeString(std::string v);
  static Value MakeInteger(int64_t v);
  static Value MakeBoolean(bool v);
  static Value MakeReal(double v);
  static Value MakeData(std::vector<uint8_t> v);
  static Value MakeArray(Array v = {});
  static Value MakeDictionary(Dictionary v = {});

  bool isDictionary() const { return type == Type::Dictionary && dictionary; }
  // The entry under `key` of a dictionary, or nullptr.
  const Value* find(const std::string& key) const;
};

constexpr size_t kDefaultMaxBytes = 1u << 20;  // configuration files are tiny
constexpr int kMaxDepth = 64;

// Parses XML property-list text; nullopt for anything that is not a well-formed XML
// list, is larger than `maxBytes`, nests deeper than kMaxDepth, or holds comments,
// CDATA sections, processing instructions or a document type after the prolog (none of
// which a property list needs).
std::optional<Value> ParseXml(std::string_view text, size_t maxBytes = kDefaultMaxBytes);

// Reads and parses a file (regular files only, never through a final link).
std::optional<Value> ReadFile(const std::string& path, size_t maxBytes = kDefaultMaxBytes);

// The root dictionary of a file, or nullopt when the file does not read as one.
std::optional<Dictionary> ReadDictionary(const std::string& path, size_t maxBytes = kDefaultMaxBytes);

// XML text of a value tree.
std::string ToXml(const Value& value);

// Convenience readers of one key of a file's root dictionary. A key of another type
// counts as absent.
std::optional<std::string> ReadStringKey(const std::string& path, const std::string& key);
std::optional<int64_t> ReadIntegerKey(const std::string& path, const std::string& key);

}  // namespace tovrel::plist
