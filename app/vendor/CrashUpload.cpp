/*
 * Sends stored crash reports after a delay: UpCrash settles the folder and sets a one-shot timer,
 * and SendReports passes each report on as text and as a file. A report whose upload fails stays
 * on disk for a later call.
 */
#include "app/vendor/CrashUpload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include "app/core/NSTools.h"
#include "app/vendor/NSUserAnalysis.h"
#include "app/vendor/UserActionAnalysis.h"

namespace tovrel {
namespace {

// A report larger than this is no report of ours.
constexpr qint64 kMostReportBytes = 1 << 20;

void SendReports(const QString& folder) {
  const QFileInfoList reports =
      QDir(folder).entryInfoList({QStringLiteral("*.crash")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
  for (const QFileInfo& report : reports) {
    QFile file(report.filePath());
    // A report over 1 MiB, or one that cannot be opened, is skipped and stays in the folder.
    if (report.size() > kMostReportBytes || !file.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    UserActionAnalysis::shareInstance()->ErrorAction(text, false);
    const QString path = report.filePath();
    // The path is captured by value because the answer may come after the loop has ended.
    NSUserAnalysis::shareInstance()->AppCrashFile(report.fileName(), path, [path](bool ok) {
      if (!ok) return;
      NSUserAnalysis::shareInstance()->AppCrash();
      QFile::remove(path);
    });
  }
}

}  // namespace

void UpCrash(const QString& folder, std::chrono::milliseconds delay) {
  const QString from = folder.isEmpty() ? NSTools::shareInstance()->LogFilePath() : folder;
  QTimer::singleShot(delay, QCoreApplication::instance(), [from] { SendReports(from); });
}

}  // namespace tovrel
