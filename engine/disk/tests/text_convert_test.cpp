/*
 * Checks conversion between UTF-8 and wide text, local time formatting, path splitting and lenient
 * number parsing by calling the helpers with literal input. The expected values fix the edge
 * behaviour: some helpers refuse bad text whole, others keep the part before it. The process time
 * zone is the one piece of shared state, which the time test changes and then restores.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "engine/disk/TextConvert.h"

using namespace tovrel;

TEST(TextConvert, WideAndUtf8RoundTrip) {
  const std::string samples[] = {"", "plain.txt", "Résumé.txt", "照片/假期.jpg", "emoji \xF0\x9F\x98\x80"};
  for (const auto& s : samples) {
    std::wstring w = getWStringFromString(s);
    EXPECT_EQ(w2a(w).value_or("<null>"), s);
    EXPECT_EQ(getStringFromWChar(w), s);
    EXPECT_EQ(s2ws(s), w);
  }
  // Six UTF-8 bytes become two wide characters, so one wchar_t has to hold a whole code point.
  EXPECT_EQ(getWStringFromString(std::string("照片")).size(), 2u);
}

TEST(TextConvert, UnconvertibleValues) {
  // One past the last Unicode code point, 0x10FFFF; like a lone surrogate, it has no UTF-8 form.
  const wchar_t tooLarge[] = {L'a', static_cast<wchar_t>(0x110000), L'b', 0};
  const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  EXPECT_FALSE(w2a(tooLarge));
  EXPECT_FALSE(w2a(surrogate));
  EXPECT_FALSE(w2a(static_cast<const wchar_t*>(nullptr)));
  EXPECT_EQ(getStringFromWChar(tooLarge), "a");  // stops at the first unconvertible
  EXPECT_EQ(getStringFromWChar(surrogate), "a");
  EXPECT_EQ(getWStringFromString(static_cast<const std::string*>(nullptr)), L"");
  EXPECT_EQ(getWStringFromString(std::string("ok\xC3")), L"");   // truncated sequence
  EXPECT_EQ(getWStringFromString(std::string("\xC0\xAF")), L"");  // overlong
  // Unlike getWStringFromString, s2ws keeps the text before the bad byte. The literal is split so
  // that c and d are not read as more digits of the hex escape.
  EXPECT_EQ(s2ws("ab\xFF" "cd"), L"ab");
}

TEST(TextConvert, BoundedConversionNeverSplitsACharacter) {
  char buffer[8];
  const std::wstring w = L"a照片";  // 1 + 3 + 3 bytes
  EXPECT_EQ(w2a(w.c_str(), buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "a照片");
  EXPECT_EQ(w2a(w.c_str(), buffer, 5), 4);  // the second character does not fit
  EXPECT_EQ(std::string(buffer, 4), "a照");
  const wchar_t bad[] = {static_cast<wchar_t>(0x110000), 0};
  EXPECT_EQ(w2a(bad, buffer, sizeof buffer), -1);
}

TEST(TextConvert, TimeFormatUsesTheLocalZone) {
  // setenv may invalidate the pointer from getenv, so the value is copied first; afterwards old
  // only tells whether TZ was set.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  EXPECT_EQ(getTimeFormat(0), "1970-01-01 08:00:00");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(getTimeFormat(1710498030), "2024-03-15 10:20:30");
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(TextConvert, PathComponentsSkipDoubledSeparators) {
  const wchar_t* text = L"Photos//2019\"x";
  std::wstring out;
  EXPECT_EQ(NextPathComponent(text, out), 6u);
  EXPECT_EQ(out, L"Photos");
  EXPECT_EQ(NextPathComponent(text, out), 4u);
  EXPECT_EQ(out, L"2019");
  // The quote ended the component 2019 and is skipped like a slash, which leaves the single letter
  // x.
  EXPECT_EQ(NextPathComponent(text, out), 1u);
  EXPECT_EQ(*text, L'\0');
  EXPECT_EQ(NextPathComponent(text, out), 0u);
  std::wstring longName(300, L'a');
  const wchar_t* p = longName.c_str();
  EXPECT_EQ(NextPathComponent(p, out), 256u);
}

TEST(TextConvert, PathFindFileName) {
  const wchar_t* path = L"/a/b.txt";
  EXPECT_EQ(PathFindFileName(path), path + 3);
  EXPECT_EQ(PathFindFileName(L"b.txt"), nullptr);
  EXPECT_EQ(PathFindFileName(nullptr), nullptr);
  EXPECT_STREQ(PathFindFileName(L"/dir/"), L"");
}

TEST(TextConvert, NumberValuesOfText) {
  struct Case { const char* text; int64_t integer; int32_t i32; bool boolean; };
  // Numbers beyond a type's range clamp to its limit: 4294967295 fits 64 bits but gives INT32_MAX
  // as int32_t.
  const Case cases[] = {
      {"", 0, 0, false},
      {"  42xyz", 42, 42, true},
      {"-7", -7, -7, true},
      {"0007", 7, 7, true},
      {"YES", 0, 0, true},
      {"true", 0, 0, true},
      {"no", 0, 0, false},
      {"9223372036854775808", INT64_MAX, INT32_MAX, true},
      {"-9223372036854775809", INT64_MIN, INT32_MIN, true},
      {"4294967295", 4294967295LL, INT32_MAX, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextIntegerValue(c.text), c.integer);
    EXPECT_EQ(TextIntValue(c.text), c.i32);
    EXPECT_EQ(TextBoolValue(c.text), c.boolean);
  }
}
