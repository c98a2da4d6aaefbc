#pragma once
// The titles of the language items, one table for the application menu and the home
// window's menu: each language named in its own writing, the same in every interface
// language.
#include <QString>

#include <cstdint>
#include <vector>

namespace tovrel {

// The title of the language item named `item` ("MenuDE" → "Deutsch"); empty for the
// follow-the-system item, whose title is a text of the language table, and for any
// other name.
QString LanguageItemTitle(const QString& item);

// A language item of a menu: its property name and the language number it picks.
struct LanguageMenuItem {
  const char* name;
  int64_t number;
};

// Both menus' language items in menu order, the follow-the-system item first. The menus
// number Traditional Chinese differently; its item carries `traditionalChinese`.
std::vector<LanguageMenuItem> LanguageMenuItems(int64_t traditionalChinese);

}  // namespace tovrel
