#pragma once
// The "Language" tables: resources/<code>.lproj/Language.strings, lines of
// "key" = "value"; with /* */ and // comments, read as UTF-8 (UTF-16 with a byte-order
// mark too). A malformed entry is skipped up to its ';' and reading goes on.
#include <QByteArray>
#include <QHash>
#include <QString>

namespace tovrel {

using LanguageTable = QHash<QString, QString>;

LanguageTable ParseLanguageStrings(const QByteArray& bytes);
// The table of a file; empty when it cannot be read (or exceeds 8 MiB).
LanguageTable LoadLanguageStrings(const QString& path);

}  // namespace tovrel
