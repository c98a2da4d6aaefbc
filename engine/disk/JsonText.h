#pragma once
// JSON text of records: one line per record, every value a JSON string.
#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>

namespace tovrel {

// The text as a JSON string body (without the quotes), escaped per RFC 8259:
// '"', '\\' and control characters are escaped; everything else is kept as it is.
std::string JsonEscape(std::string_view text);
// The same, appended to `out`.
void AppendJsonEscaped(std::string& out, std::string_view text);

// Parses one JSON object; nullopt for anything that is not an object.
std::optional<Json::Value> ParseJsonObject(std::string_view text);

// The member's text when it is a JSON string of non-zero length.
std::optional<std::string> JsonNonEmptyText(const Json::Value& object, const char* key);

}  // namespace tovrel
