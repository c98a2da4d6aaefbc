#include "app/shell/LanguageNames.h"

#include <iterator>

namespace tovrel {

namespace {

struct LanguageName {
  const char* item;
  const char* title;
};

constexpr LanguageName kNames[] = {
    {"MenuGB", "U.S.English"}, {"MenuDE", "Deustsch"},      {"MenuRU", "русский"},   {"MenuJP", "日本語"},
    {"MenuKR", "한국어"},      {"MenuCN", "中文简体"},      {"MenuHK", "正體中文"},  {"MenuEG", "العربية"},
    {"MenuPT", "Português"},   {"MenuES", "Español"},       {"MenuFR", "Français"},  {"MenuID", "bahasa Indonesia"},
    {"MenuEL", "Ελληνικά"},    {"MenuCS", "Čeština"},       {"MenuDA", "Dansk"},     {"MenuHU", "Magyar nyelv"},
    {"MenuHE", "עברית"},       {"MenuIT", "Italiano"},      {"MenuRO", "Română"},    {"MenuNL", "Nederlands"},
    {"MenuPL", "Polski"},      {"MenuSV", "Svenska"},       {"MenuTR", "Türkçe"},
};

}  // namespace

QString LanguageItemTitle(const QString& item) {
  for (const LanguageName& name : kNames)
    if (item == QLatin1String(name.item)) return QString::fromUtf8(name.title);
  return {};
}

}  // namespace tovrel
