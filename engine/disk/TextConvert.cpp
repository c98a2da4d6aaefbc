/*
 * Turns UTF-8 bytes into wide text and back one character at a time, and also formats times,
 * splits paths and parses numbers. UTF-8 input goes through DecodeAll, which calls DecodeUtf8
 * until the text ends or breaks; its flag lets one caller keep the part before the break and
 * another drop everything. Wide input is tested with ValidScalar before each AppendUtf8, and the
 * callers differ in whether a bad character fails the conversion or just ends it. No function
 * keeps state between calls.
 */
#include "engine/disk/TextConvert.h"

#include <cstdio>
#include <cwchar>
#include <ctime>
#include <limits>

namespace tovrel {
namespace {

bool ValidScalar(uint32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Decodes one UTF-8 sequence at text[i]; false for an invalid or truncated one.
bool DecodeUtf8(std::string_view text, size_t& i, uint32_t& out) {
  const auto b0 = static_cast<uint8_t>(text[i]);
  size_t n;
  uint32_t c;
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 1;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3;
    c = b0 & 0x07;
  } else {
    return false;
  }
  // The caller guarantees i < text.size(), so the subtraction cannot wrap. A three-byte lead with
  // two bytes left gives 2 <= 2 and is refused before the loop could read past the end.
  if (text.size() - i <= n) return false;
  for (size_t k = 1; k <= n; ++k) {
    const auto b = static_cast<uint8_t>(text[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  // Smallest value that needs n continuation bytes; n is at least 1 here. C1 81 decodes to 0x41,
  // below 0x80, and is refused, so each character has one accepted spelling.
  static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || !ValidScalar(c)) return false;  // overlong, surrogate or too large
  out = c;
  i += n + 1;
  return true;
}

std::wstring DecodeAll(std::string_view text, bool& complete) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  complete = true;
  while (i < text.size()) {
    uint32_t c;
    // A zero byte ends the text as in a C string and leaves complete true, so padding after a name
    // is no error.
    if (text[i] == '\0') break;
    if (!DecodeUtf8(text, i, c)) {
      complete = false;
      break;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

template <typename T>
T SaturatingParse(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate as a negative magnitude so the minimum value fits.
  T value = 0;
  const T lowest = std::numeric_limits<T>::min();
  bool saturated = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const T digit = text[i] - '0';
    // Tests for overflow before it happens. Division truncates toward zero, which gives the
    // smallest value that still fits: for int32_t and digit 8 the bound is -214748364, so
    // 2147483648 is still accumulated, while digit 9 gives -214748363 and saturates.
    if (value < (lowest + digit) / 10) {
      saturated = true;
      break;
    }
    value = value * 10 - digit;
  }
  if (saturated) return negative ? lowest : std::numeric_limits<T>::max();
  if (negative) return value;
  // An unsigned 2147483648 lands exactly on the int32_t minimum, whose negation does not fit, so
  // it becomes the maximum.
  return value == lowest ? std::numeric_limits<T>::max() : T(-value);
}

}  // namespace

// Does not test c, so callers must pass only valid scalars. 0x20AC takes the three-byte branch and
// becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

std::string FATFileDateTime(uint16_t date, uint16_t time) {
  char text[64];
  // Date 0x5821 splits into 44, 1 and 1 and prints as 2024-01-01; a zero date prints as
  // 1980-00-00.
  std::snprintf(text, sizeof text, "%d-%.2d-%.2d %.2d:%.2d:%.2d", (date >> 9) + 1980, (date >> 5) & 15, date & 31,
                time >> 11, (time >> 5) & 63, 0);
  return text;
}

size_t NextPathComponent(const wchar_t*& position, std::wstring& component) {
  component.clear();
  if (!position || *position == 0) return 0;
  do {
    // The first character is taken untested, so every call on remaining text advances. "/a/b"
    // therefore yields "/a" and then "b", and a name over 256 characters continues in the next
    // call.
    component.push_back(*position++);
  } while (component.size() < 256 && *position != 0 && *position != L'/' && *position != L'"');
  while (*position == L'/' || *position == L'"') ++position;
  return component.size();
}

std::wstring s2ws(std::string_view text) {
  bool complete;
  return DecodeAll(text, complete);
}

std::optional<std::string> w2a(const wchar_t* text) {
  if (!text) return std::nullopt;
  std::string out;
  for (const wchar_t* p = text; *p; ++p) {
    const auto c = static_cast<uint32_t>(*p);
    // Each element is tested alone, so a surrogate pair held as two UTF-16 units fails as well.
    if (!ValidScalar(c)) return std::nullopt;
    AppendUtf8(out, c);
  }
  return out;
}

std::optional<std::string> w2a(const std::wstring& text) { return w2a(text.c_str()); }

int64_t w2a(const wchar_t* text, char* buffer, size_t maxBytes) {
  if (!text || !buffer) return -1;
  size_t written = 0;
  std::string one;
  for (const wchar_t* p = text; *p; ++p) {
    const auto c = static_cast<uint32_t>(*p);
    if (!ValidScalar(c)) return -1;
    one.clear();
    AppendUtf8(one, c);
    // Stops before a character that would not fit whole: with maxBytes 4, two three-byte
    // characters give 3 bytes and a terminator. Characters after this point are not tested, so a
    // bad one there does not give -1.
    if (written + one.size() > maxBytes) break;
    for (char ch : one) buffer[written++] = ch;
  }
  if (written < maxBytes) buffer[written] = '\0';
  return static_cast<int64_t>(written);
}

std::string getStringFromWChar(const wchar_t* text) {
  std::string out;
  if (!text) return out;
  for (const wchar_t* p = text; *p; ++p) {
    const auto c = static_cast<uint32_t>(*p);
    if (!ValidScalar(c)) break;
    AppendUtf8(out, c);
  }
  return out;
}

std::string getStringFromWChar(const std::wstring& text) { return getStringFromWChar(text.c_str()); }

std::wstring getWStringFromString(const std::string* text) {
  if (!text) return {};
  return getWStringFromString(*text);
}

std::wstring getWStringFromString(const std::string& text) {
  bool complete;
  std::wstring out = DecodeAll(text, complete);
  return complete ? out : std::wstring();
}

std::string getTimeFormat(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  // Fails when the year does not fit struct tm; the caller then gets an empty string.
  if (!localtime_r(&t, &local)) return {};
  char buffer[64];
  size_t n = strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, n);
}

const wchar_t* PathFindFileName(const wchar_t* path) {
  if (!path) return nullptr;
  const wchar_t* slash = std::wcsrchr(path, L'/');
  // A path ending in '/' gives a pointer to the terminator, an empty name, not nullptr.
  return slash ? slash + 1 : nullptr;
}

int64_t TextIntegerValue(std::string_view text) { return SaturatingParse<int64_t>(text); }
int32_t TextIntValue(std::string_view text) { return SaturatingParse<int32_t>(text); }

bool TextBoolValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  // Zeros were skipped above, so "0" and "-00" end here as false, while "007" goes on to its 7 and
  // is true.
  if (i >= text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace tovrel
