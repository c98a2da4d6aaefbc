#pragma once
// Log lines and resource folders of the application.
#include <QByteArray>
#include <QImage>
#include <QString>

namespace tovrel {

// One line to standard output (the log file once NSTools::Load has run).
void AppLog(const QString& line);

// The application's resources (Language tables, Configuration.plist): "../share/tovrel"
// beside the executable; in the build tree that is a link to the source's resources/.
QString ResourcesDirectory();

// One of the program's own pictures, read as `format` ("png", "gif") and nothing else:
// no other decoder is asked what the file is, so none is loaded for it. Null when the
// file is absent or not of that format.
QImage OwnPicture(const QString& path, const char* format);
// The format word of a PNG, JPEG or GIF by its signature; empty for anything else.
QByteArray PictureFormatOf(const QByteArray& data);

// The program's version text ("1.0.0").
QString AppShortVersion();

}  // namespace tovrel
