#include "app/core/AppLog.h"

#include "platform/desktop/Process.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

#include <cstdio>

#ifndef TOVREL_VERSION
#define TOVREL_VERSION "1.0.0"
#endif

namespace tovrel {

void AppLog(const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

QString ResourcesDirectory() {
  const QString exe = QString::fromStdString(sys::ExecutablePath());
  const QString dir = QFileInfo(exe).absolutePath();
  return QDir::cleanPath(dir + QStringLiteral("/../share/tovrel"));
}

QImage OwnPicture(const QString& path, const char* format) {
  QImageReader reader(path, format);
  // Asked with a format and no detection, Qt goes to that format's decoder alone; else it
  // loads every image plug-in to ask each what the file is.
  reader.setAutoDetectImageFormat(false);
  return reader.read();
}

QByteArray PictureFormatOf(const QByteArray& data) {
  if (data.startsWith("\x89PNG\r\n\x1a\n")) return QByteArrayLiteral("png");
  if (data.startsWith("\xff\xd8\xff")) return QByteArrayLiteral("jpeg");
  if (data.startsWith("GIF87a") || data.startsWith("GIF89a")) return QByteArrayLiteral("gif");
  return {};
}

QString AppShortVersion() { return QStringLiteral(TOVREL_VERSION); }

}  // namespace tovrel
