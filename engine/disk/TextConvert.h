#pragma once
// Engine text, path and time conversions. File-system parsers keep names as wide
// text (one wchar_t per character, or per UTF-16 unit for NTFS and exFAT names);
// records carry UTF-8. The codec is locale-free UTF-8 <-> UTF-32, so conversions
// from several threads never disturb each other.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrel {

// UTF-8 bytes to wide text; stops at the first byte sequence that is not UTF-8.
std::wstring s2ws(std::string_view text);

// Wide text to UTF-8; nullopt for a null pointer, a value above 0x10FFFF or a lone
// surrogate anywhere in the text.
std::optional<std::string> w2a(const wchar_t* text);
std::optional<std::string> w2a(const std::wstring& text);

// Converts into `buffer`, writing at most `maxBytes` bytes and never splitting a
// character; the text is zero-terminated when room remains. Returns the byte count
// written (without the terminator), or -1 when a character does not convert.
int64_t w2a(const wchar_t* text, char* buffer, size_t maxBytes);

// UTF-8 of the characters before the first one that does not convert.
std::string getStringFromWChar(const wchar_t* text);
std::string getStringFromWChar(const std::wstring& text);

// Wide text of a UTF-8 string; empty for nil (nullptr) or for bytes that are not UTF-8.
std::wstring getWStringFromString(const std::string* text);
std::wstring getWStringFromString(const std::string& text);

// "yyyy-MM-dd HH:mm:ss" of a moment in seconds since 1970 UTC, in the local time zone.
std::string getTimeFormat(int64_t seconds);

// Position just after the last '/', or nullptr for a null path or one without '/'.
const wchar_t* PathFindFileName(const wchar_t* path);

// Number values of text as Foundation reads them: leading blanks, an optional sign,
// then digits; saturating at the type's limits; 0 for text that is no number.
int64_t TextIntegerValue(std::string_view text);
int32_t TextIntValue(std::string_view text);
// YES for text starting (after blanks, a sign and zeros) with Y, y, T, t or 1-9.
bool TextBoolValue(std::string_view text);

}  // namespace tovrel
