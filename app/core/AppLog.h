#pragma once
// Log lines and resource folders of the application.
#include <QString>

namespace tovrel {

// One line to standard output (the log file once NSTools::Load has run).
void AppLog(const QString& line);

// The application's resources (Language tables, Configuration.plist): "../share/tovrel"
// beside the executable; in the build tree that is a link to the source's resources/.
QString ResourcesDirectory();

// The program's version text ("1.0.0").
QString AppShortVersion();

}  // namespace tovrel
