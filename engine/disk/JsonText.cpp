/*
 * Escapes text into JSON string bodies and reads JSON objects back through jsoncpp, with every
 * failure on the reading side reported as nullopt.
 */
#include "engine/disk/JsonText.h"

#include <json/reader.h>

#include <memory>

namespace tovrel {

void AppendJsonEscaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  for (char ch : text) {
    // Unsigned, because where char is signed a UTF-8 byte of 0x80 or more would be negative and
    // pass the test for control characters below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
}

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendJsonEscaped(out, text);
  return out;
}

std::optional<Json::Value> ParseJsonObject(std::string_view text) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = 64;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
    return std::nullopt;
  return root;
}

std::optional<std::string> JsonNonEmptyText(const Json::Value& object, const char* key) {
  if (!object.isObject()) return std::nullopt;
  // The key goes in as a begin and end pointer, and an absent member comes back as a null pointer,
  // so absence, a number and an empty string all end as nullopt.
  const Json::Value* v = object.find(key, key + std::char_traits<char>::length(key));
  if (!v || !v->isString()) return std::nullopt;
  std::string s = v->asString();
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace tovrel
