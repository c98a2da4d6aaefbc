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

// Appends the UTF-8 form of a valid scalar value.
void AppendUtf8(std::string& out, uint32_t c);

inline bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The character at units[i] of UTF-16 text (any container of units), moving i past
// it: a surrogate pair joined into one; a lone surrogate comes back as it is.
template <class Units>
uint32_t NextUtf16Scalar(const Units& units, size_t& i) {
  const uint32_t u = uint32_t(units[i++]) & 0xFFFF;
  if (u >= 0xD800 && u <= 0xDBFF && i < units.size()) {
    const uint32_t low = uint32_t(units[i]) & 0xFFFF;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++i;
      return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return u;
}

// "yyyy-MM-dd HH:mm:00" of an MS-DOS date and time as FAT and exFAT keep them, fields
// as they stand (no range check); seconds are never shown.
std::string FATFileDateTime(uint16_t date, uint16_t time);

// Splits the next folder name (at most 256 characters) off `position`, skipping the
// separators ('/' and '"') that follow it; returns the name's length (0 at the end).
size_t NextPathComponent(const wchar_t*& position, std::wstring& component);

// Position just after the last '/', or nullptr for a null path or one without '/'.
const wchar_t* PathFindFileName(const wchar_t* path);

// Number values of text as Foundation reads them: leading blanks, an optional sign,
// then digits; saturating at the type's limits; 0 for text that is no number.
int64_t TextIntegerValue(std::string_view text);
int32_t TextIntValue(std::string_view text);
// YES for text starting (after blanks, a sign and zeros) with Y, y, T, t or 1-9.
bool TextBoolValue(std::string_view text);

}  // namespace tovrel
