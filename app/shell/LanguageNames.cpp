/*
 * Keeps one constant table that ties a language item's name to its title and number, and serves
 * both lookups from it, so a row added there reaches titles and menus together. LanguageItemTitle
 * goes from name to title, while LanguageMenuItems copies names and numbers into a fresh list in
 * table order.
 */
#include "app/shell/LanguageNames.h"

#include "app/core/NSLanguage.h"

namespace tovrel {

namespace {

struct LanguageName {
  const char* item;
  const char* title;
  int64_t number;  // Traditional Chinese's is set by the menu
};

// Placeholder that LanguageMenuItems replaces with its argument, so no ordinary row may carry -1.
constexpr int64_t kTraditionalChinese = -1;

// Menu order.
constexpr LanguageName kNames[] = {
    {"MenuGB", "U.S.English", 0},     {"MenuDE", "Deutsch", 5},
    {"MenuRU", "русский", 6},         {"MenuJP", "日本語", 3},
    {"MenuKR", "한국어", 4},          {"MenuCN", "中文简体", 1},
    {"MenuHK", "正體中文", kTraditionalChinese},
    {"MenuEG", "العربية", 7},         {"MenuPT", "Português", 8},
    {"MenuES", "Español", 9},         {"MenuFR", "Français", 10},
    {"MenuID", "bahasa Indonesia", 11}, {"MenuEL", "Ελληνικά", 13},
    {"MenuCS", "Čeština", 14},        {"MenuDA", "Dansk", 15},
    {"MenuHU", "Magyar nyelv", 16},   {"MenuHE", "עברית", 17},
    {"MenuIT", "Italiano", 18},       {"MenuRO", "Română", 19},
    {"MenuNL", "Nederlands", 20},     {"MenuPL", "Polski", 21},
    {"MenuSV", "Svenska", 22},        {"MenuTR", "Türkçe", 23},
};

}  // namespace

QString LanguageItemTitle(const QString& item) {
  for (const LanguageName& name : kNames)
    if (item == QLatin1String(name.item)) return QString::fromUtf8(name.title);
  return {};
}

// With 12 passed in, the MenuHK item gets 12 and the other numbers come out unchanged. The result
// has 24 entries: 23 table rows plus the follow-the-system item.
std::vector<LanguageMenuItem> LanguageMenuItems(int64_t traditionalChinese) {
  std::vector<LanguageMenuItem> items{{"MenuSys", NSLanguage::kFollowSystem}};
  for (const LanguageName& name : kNames)
    items.push_back({name.item, name.number == kTraditionalChinese ? traditionalChinese : name.number});
  return items;
}

}  // namespace tovrel
