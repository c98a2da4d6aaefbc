#include "app/core/AppLog.h"

#include "platform/desktop/Process.h"

#include <QDir>
#include <QFileInfo>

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

QString AppShortVersion() { return QStringLiteral(TOVREL_VERSION); }

}  // namespace tovrel
