#pragma once
// The titles of the language items, one table for the application menu and the home
// window's menu: each language named in its own writing, the same in every interface
// language.
#include <QString>

namespace tovrel {

// The title of the language item named `item` ("MenuDE" → "Deustsch"); empty for the
// follow-the-system item, whose title is a text of the language table, and for any
// other name.
QString LanguageItemTitle(const QString& item);

}  // namespace tovrel
