#pragma once
// The scan-record window: a small progress window (a text line, a bar and a stop
// button) that exports a scan's results to a record file or imports one, each on a
// thread of its own, reports the outcome and hands an imported scan to its caller.
//
// One operation at a time (isOperation). Threads: the export builds the entries and
// writes the file on its thread; the import reads and checks the file on one thread,
// looks the record's disk up on the GUI thread (the disk list lives there), then reads
// it again on a second thread, building the items and trees entry by entry. A file that
// does not read says why (not well-formed, not a record, truncated). Every window update, alert and handler runs
// on the GUI thread. A stop is a flag the threads read before each entry; a stopped
// export writes nothing, a stopped import hands nothing over. A failed write is an
// error alert, never the "saved" message, and the completion is not called.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/core/NSDiskModel.h"
#include "app/core/ScanRecord.h"

namespace tovrel {

class NSIOScanFileRecordWindow : public QWidget {
  Q_OBJECT
 public:
  // The imported files are handed over, not copied.
  using InputDataHandler = std::function<void(
      std::vector<NSFileDataPtr> files, std::vector<NSFileTypeNodePtr> typeList,
      std::vector<NSFilePathNodePtr> pathList, std::vector<NSFileTimeNodePtr> timeList, const QStringList& words,
      int64_t mode, const NSDiskModelPtr& disk, int64_t scanPoint, int64_t startPoint, int64_t endPoint)>;
  // The known disk with the record's name, kind (compared when not empty) and size.
  using DiskLookup = std::function<NSDiskModelPtr(const std::string& name, const std::string& kind, uint64_t size)>;

  static NSIOScanFileRecordWindow* shareInstance();
  // Whether the shared window has been made (a language change re-titles only then).
  static bool isLoaded();

  explicit NSIOScanFileRecordWindow(QWidget* parent = nullptr);
  ~NSIOScanFileRecordWindow() override;

  // Exports the files (a snapshot the caller took) with the disk, mode, positions and
  // category words to `SavePath`. The caller shows the window and sets handlerComplete.
  void SaveScanFileInfo(std::vector<NSFileDataPtr> SaveFileList, const NSDiskModelPtr& DiskModel, int64_t ScanMode,
                        const QString& SavePath, int64_t CurrentScanPost, int64_t StartScanPoint,
                        int64_t EndScanPoint, const QStringList& ScanType);
  // Imports the record file. The caller shows the window and sets handlerInputData.
  void InputScanFile(const QString& path);
  // The program ends: an export or import still running stops, and its thread is waited
  // for, so a cut export leaves its target as it was and no temporary file.
  void EndOperation();

  // Called once after a successful export's message was closed, then removed.
  void setHandlerComplete(std::function<void()> handler) { m_handlerComplete = std::move(handler); }
  void setHandlerInputData(InputDataHandler handler) { m_handlerInputData = std::move(handler); }
  void setCloseHandler(std::function<void()> handler) { m_closeHandler = std::move(handler); }
  // Tests: where the record's disk is looked up (default: the disk manager's list).
  void setDiskLookup(DiskLookup lookup) { m_diskLookup = std::move(lookup); }

  bool isOperation() const { return !m_isStop.load() && !m_isComplete.load(); }
  bool isStop() const { return m_isStop.load(); }
  bool isComplete() const { return m_isComplete.load(); }

  void StopBtEvent();
  void CloseEvent();
  void CloseWin();
  void UpdateLanguage();

  QLabel* ProgressText() const { return m_progressText; }
  QProgressBar* Progress() const { return m_progress; }
  QPushButton* StopBt() const { return m_stopBt; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Begin(bool importing, int64_t maximum);
  void JoinThreads();
  void SetProgress(int64_t value, int64_t maximum);
  // Asks the GUI thread for the record's disk and where its entries are built, and waits
  // for the answer (nullptr when the window stops first).
  NSDiskModelPtr LookUpDisk(const scan_record::RecordHeader& header, scan_record::RecordDisk& where);
  // The end of an import, on the GUI thread: refusals in their order, or the hand-over.
  void ImportRead(const scan_record::RecordHeader& header, scan_record::HeaderResult result,
                  scan_record::ReadFailure failure, const NSDiskModelPtr& disk,
                  const std::shared_ptr<scan_record::ImportedScan>& imported);
  void ImportFail(const QString& key);
  // The import-failed text with the reason.
  void ImportFailReason(scan_record::ReadFailure failure);
  // Posts to the GUI thread; dropped when the window is gone.
  void Post(std::function<void()> call);

  std::atomic<bool> m_isStop{true};
  std::atomic<bool> m_isComplete{true};
  std::atomic<bool> m_progressPosted{false};
  std::atomic<int64_t> m_lProgress{0}, m_lProgressMax{0};
  bool m_importing = false;
  std::function<void()> m_handlerComplete;
  InputDataHandler m_handlerInputData;
  std::function<void()> m_closeHandler;
  DiskLookup m_diskLookup;

  QLabel* m_progressText = nullptr;
  QProgressBar* m_progress = nullptr;
  QPushButton* m_stopBt = nullptr;
  std::thread m_saveThread, m_inputThread;
};

}  // namespace tovrel
