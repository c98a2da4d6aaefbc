#pragma once
// The home window's fourth page: the scan-result view as the home window sees it.
// The full view lives with the results; the program registers its factory at start-up
// (SetScanResultPageFactory). Without one, a small page stands in that runs the scan
// through the session and shows progress and the number of files found.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/NSDiskModel.h"
#include "app/core/ScanSession.h"

namespace tovrel {

// Makes the scan session a page runs its scans through (the program: NSScanDataManager).
using ScanSessionFactory = std::function<std::unique_ptr<ScanSession>()>;

class ScanResultPage : public QWidget {
 public:
  using QWidget::QWidget;
  ~ScanResultPage() override = default;

  // Starts; each clears earlier results and returns at once.
  virtual void DeleteScanFile(const NSDiskModelPtr& disk, const std::vector<std::string>& ScanFileType) = 0;
  virtual void FormattedScanDisk(const NSDiskModelPtr& disk, const std::vector<std::string>& ScanFileType) = 0;
  virtual void DeepScanDisk(const NSDiskModelPtr& disk, const std::vector<std::string>& ScanFileType,
                            uint64_t StartPoint, uint64_t EndPoint) = 0;
  virtual void InputScanFile(const NSDiskModelPtr& disk, const std::vector<std::string>& ScanFileType,
                             uint64_t ScanPoint, uint64_t StartPoint, uint64_t EndPoint,
                             std::vector<NSFileDataPtr> AllFileList, std::vector<NSFileTypeNodePtr> TypeList,
                             std::vector<NSFilePathNodePtr> PathList, std::vector<NSFileTimeNodePtr> TimeList,
                             int64_t ScanMode) = 0;

  // Asks on the window, then stops the scan.
  virtual void StopScanBtEvent() = 0;
  // The recover flow for the selected results.
  virtual void RecoveryFile() = 0;
  // Exports the results; `completion` runs on the main thread once they are saved.
  virtual void SaveScanData(std::function<void()> completion) = 0;
  // No file found, or the results are saved.
  virtual bool isBackHome() const = 0;
  // Drops all results, stops the scan and drops the session.
  virtual void ClearData() = 0;
  // The program ends: what the page keeps of its scan for a later start is written
  // before this returns, and no write is left running.
  virtual void SaveScanRecordAtEnd() {}
  // A scan runs or is paused whose record the end writes, so a later start can go on.
  virtual bool isScanRecordKept() const { return false; }
  virtual void UpdateLanguage() = 0;

  // All called on the main thread.
  virtual void setHandlerScanEnd(std::function<void()> handler) = 0;
  virtual void setHandlerScanFileNum(std::function<void(uint64_t count)> handler) = 0;
  virtual void setHandlerSelectFileNum(std::function<void(uint64_t count, uint64_t bytes)> handler) = 0;
  virtual void setHandlerChangesScanType(std::function<void()> handler) = 0;
};

using ScanResultPageFactory = std::function<ScanResultPage*(QWidget* parent, ScanSessionFactory sessions)>;

// The program's factory; an empty one brings back the stand-in page.
void SetScanResultPageFactory(ScanResultPageFactory factory);
// A page from the registered factory, else the stand-in.
ScanResultPage* MakeScanResultPage(QWidget* parent, ScanSessionFactory sessions);

}  // namespace tovrel
