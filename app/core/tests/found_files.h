#pragma once
// Found files as the application has them: a fixture image scanned through the scan
// session with the real engines, and the item found for a manifest entry.
#include <QFile>
#include <QCryptographicHash>
#include <QStringList>
#include <QTest>

#include <string>
#include <vector>

#include "Fixtures.h"
#include "app/core/NSScanData.h"
#include "app/core/NSScanDataManager.h"
#include "app/core/NSTreeListNode.h"

namespace tovrel::test {

inline const QString kFoundRoot = QStringLiteral("/mnt/x/");

inline const QStringList& AllCategories() {
  static const QStringList all = {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"};
  return all;
}

// Runs one scan of `image` to its end; empty on failure. `mode`: 0 deleted, 1 deep.
inline std::vector<NSFileDataPtr> ScanFound(const std::string& image, const QString& kind, const QString& type,
                                            int mode = 0) {
  ScanEnvironment env = ScanEnvironment::Engines();
  env.isScanNoDeleteFile = [] { return false; };
  NSScanDataManager session(env);
  std::vector<QString> errors;
  session.setHandlerScanComplete([&](const QString& e) { errors.push_back(e); });
  const QString source = QString::fromStdString(image);
  bool started = false;
  if (mode == 1) {
    const qint64 size = QFile(source).size();
    started = session.DeepScan(source, kFoundRoot, 512, 512, AllCategories(), 0, uint64_t(size));
  } else {
    started = session.DeleteScanFile(source, kFoundRoot, kind, type, AllCategories());
  }
  if (!started || !QTest::qWaitFor([&] { return !errors.empty(); }, 120000)) return {};
  if (!errors.front().isNull()) return {};
  return session.AllScanFileList();
}

inline QString ManifestBaseName(const std::string& manifestPath) {
  const QString path = QString::fromStdString(manifestPath);
  return path.mid(path.lastIndexOf('/') + 1);
}

// The found item of a manifest entry: same folder and size, same name but for the
// first letter and case (FAT keeps a deleted short name in capitals without its first
// letter; NTFS writes the folders below the root with backslashes).
inline NSFileDataPtr FindFound(const std::vector<NSFileDataPtr>& files, const FixtureEntry& e) {
  const QString manifestPath = QString::fromStdString(e.path);
  const int slash = manifestPath.lastIndexOf('/');
  const QStringList folder =
      NSFilePathNode::Components(slash < 0 ? kFoundRoot : kFoundRoot + manifestPath.left(slash + 1));
  const QString want = ManifestBaseName(e.path);
  for (const auto& f : files) {
    if (!f->DeletedFile()) continue;
    QString path = f->FilePath();
    path.replace('\\', '/');
    if (NSFilePathNode::Components(path) == folder && f->FileSize() == e.size &&
        f->FileName().mid(1).compare(want.mid(1), Qt::CaseInsensitive) == 0)
      return f;
  }
  return nullptr;
}

inline std::string FileMd5(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return "(missing " + path + ")";
  QCryptographicHash h(QCryptographicHash::Md5);
  h.addData(&f);
  return h.result().toHex().toStdString();
}

}  // namespace tovrel::test
