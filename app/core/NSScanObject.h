#pragma once
// The home window's record of the scan request: plain fields, no side effects.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace tovrel {

class NSDiskModel;

// The home window's record of the scan request.
class NSScanObject {
 public:
  QString ScanFilePath() const { return m_scanFilePath; }
  void setScanFilePath(const QString& path) { m_scanFilePath = path; }
  std::shared_ptr<NSDiskModel> ScanDisk() const { return m_scanDisk; }
  void setScanDisk(std::shared_ptr<NSDiskModel> disk) { m_scanDisk = std::move(disk); }
  int64_t ScanMode() const { return m_scanMode; }
  void setScanMode(int64_t mode) { m_scanMode = mode; }
  QStringList ScanFileTypeList() const { return m_scanFileTypeList; }
  void setScanFileTypeList(const QStringList& list) { m_scanFileTypeList = list; }

 private:
  QString m_scanFilePath;
  std::shared_ptr<NSDiskModel> m_scanDisk;
  int64_t m_scanMode = 0;
  QStringList m_scanFileTypeList;
};

}  // namespace tovrel
