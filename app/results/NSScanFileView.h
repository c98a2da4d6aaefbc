#pragma once
// The scan-result view: the home window's fourth page. It starts deleted-file,
// formatted, deep and resumed scans through its scan session, shows their progress in
// the strip at the top (caption, bar, remaining time, pause and stop), covers the panes
// with the scan animation until the first results, and lets the user browse what was
// found: the type, path and time trees on one side, the file list (or a picture grid)
// on the other, the navigation bar above them and the prompt bar with the disk header
// and the offer of a deep scan below. Right-to-left languages mirror the layout.
//
// Threads. The session reports progress, files and refreshes on its scan thread: those
// handlers only post to the GUI thread (coalesced: at most one progress and one refresh
// post outstanding), and everything that touches a widget or a model runs there. The
// handlers reach the view through a relay that the view detaches before it stops or
// drops a session, so a late report of an old scan never reaches the view.
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/core/NSPreViewFileListManager.h"
#include "app/core/ScanRecord.h"
#include "app/kit/NSControls.h"
#include "app/kit/NSProgressHUD.h"
#include "app/kit/NSViewColor.h"
#include "app/kit/ScanResultPage.h"
#include "app/preview/PreviewWindows.h"
#include "app/results/NSFileListPreView.h"
#include "app/results/NSFileThumbPreView.h"
#include "app/results/NSFileTreeView.h"
#include "app/results/NSScanAnimationView.h"

namespace tovrel {

class NSScanFileView : public ScanResultPage {
  Q_OBJECT
 public:
  // `listModel` defaults to the process-wide result-list model.
  NSScanFileView(QWidget* parent, ScanSessionFactory sessions, NSPreViewFileListManager* listModel = nullptr);
  ~NSScanFileView() override;

  // ---- ScanResultPage ----------------------------------------------------------------
  void DeleteScanFile(const NSDiskModelPtr& disk, const std::vector<std::string>& ScanFileType) override;
  void FormattedScanDisk(const NSDiskModelPtr& disk, const std::vector<std::string>& ScanFileType) override;
  void DeepScanDisk(const NSDiskModelPtr& disk, const std::vector<std::string>& ScanFileType, uint64_t StartPoint,
                    uint64_t EndPoint) override;
  void InputScanFile(const NSDiskModelPtr& disk, const std::vector<std::string>& ScanFileType, uint64_t ScanPoint,
                     uint64_t StartPoint, uint64_t EndPoint, std::vector<NSFileDataPtr> AllFileList,
                     std::vector<NSFileTypeNodePtr> TypeList, std::vector<NSFilePathNodePtr> PathList,
                     std::vector<NSFileTimeNodePtr> TimeList, int64_t ScanMode) override;
  void StopScanBtEvent() override;
  void RecoveryFile() override;
  void SaveScanData(std::function<void()> completion) override;
  bool isBackHome() const override;
  void ClearData() override;
  void UpdateLanguage() override;
  void setHandlerScanEnd(std::function<void()> handler) override { m_handlerScanEnd = std::move(handler); }
  void setHandlerScanFileNum(std::function<void(uint64_t)> handler) override {
    m_handlerScanFileNum = std::move(handler);
  }
  void setHandlerSelectFileNum(std::function<void(uint64_t, uint64_t)> handler) override {
    m_handlerSelectFileNum = std::move(handler);
  }
  void setHandlerChangesScanType(std::function<void()> handler) override {
    m_handlerChangesScanType = std::move(handler);
  }

  // ---- Scan control ------------------------------------------------------------------
  // The session, made on first use.
  ScanSession* ScanDataManager();
  ScanSession* CurrentSession() const { return m_session.get(); }
  void InitData();
  void SetScanDiskInfo(const NSDiskModelPtr& disk);
  // Hands the session's trees to the three trees (and hides the animation once any
  // has data).
  void RefreshScanData();
  void ScanEnd();
  void ShowProgressView();
  void HiddenProgressView();
  // The confirmed stop: the stop goes to the session, the strip hides; the scan ends
  // through its completion.
  void StopScan();
  void PauseScanBtEvent();
  void ScanCountdownTimeEvent();
  // Step 4.1 and 4.2 on the GUI thread.
  void ScanProgress(float percent, float maximum);
  void ScanComplete(const QString& error);

  // ---- Scan record ---------------------------------------------------------------------
  // Begins the running record of a deep scan (a resume starts it from the scan's own
  // files and positions); written at the interval after each position report and at
  // the scan's end, to the disk's file in the record cache folder.
  void SaveScanRecord(const NSDiskModelPtr& disk, int64_t Mode, const QStringList& arrFileType);
  void SaveScanRecordPost(uint64_t current, uint64_t nStartScanPoint, uint64_t nEndScanPoint);
  void SaveScanRecordFileInfo(const NSFileDataPtr& file);
  void SaveScanRecordTimerEvent();
  // The program ends during (or after) a scan: the running record is written, after any
  // write in progress, while the window shows that it saves; the next start offers to
  // continue from here. No write starts afterwards.
  void SaveScanRecordAtEnd() override;
  bool isScanRecordKept() const override;
  // The export once the panel gave a path (tests call it directly).
  void SaveScanDataTo(const QString& path, std::function<void()> completion);
  QString SaveScanRecordPath() const { return m_autosave->Path(); }
  const std::shared_ptr<ScanRecordAutosave>& ScanRecord() const { return m_autosave; }
  QTimer* SaveScanRecordTimer() const { return m_saveScanRecordTimer; }
  // Tests: the delay of the pending write (60 s).
  void setSaveScanRecordInterval(int milliseconds) { m_saveScanRecordIntervalMs = milliseconds; }
  void setIsSaveScan(bool value) { m_isSaveScan = value; }
  // A resumed list this long is copied into the record on the thread pool, and the scan
  // starts once the record holds it.
  static constexpr size_t kRecordCopyOnThisThread = 10000;

  // ---- Browsing ----------------------------------------------------------------------
  void SwitchListMode(int64_t mode);
  void setListMode(int64_t mode);
  void setPreViewMode(int64_t mode);
  void SearchEvent();
  void CloseSearchBtEvent();
  void SortByColumn(const QString& identifier);
  // Opens the filter dialog seeded with the model's codes; its OK or reset applies them.
  void FilterBtEvent();
  void ApplyFilter(int64_t sizeCode, int64_t timeCode);
  // The switch to a deep scan, after the question was answered with OK.
  void SwitchToDeepScan();
  void SwitchDepthBtEvent();
  void UpdateDiskInfo();
  // A box changed the selection: every pane re-reads its boxes.
  void SelectionToggled();
  // Fits every element to the view's size and direction.
  void Relayout();

  // ---- Previews ------------------------------------------------------------------------
  // Closes the open preview and opens the window of the file's kind.
  void PreviewEvent(const NSFileDataPtr& file);
  void ClosePreView();
  PreviewWindows* Previews() const { return m_previews; }

  // ---- State, for the home window and tests ---------------------------------------------
  int64_t ScanMode() const { return m_scanMode; }
  const QStringList& ScanFileType() const { return m_scanFileType; }
  const NSDiskModelPtr& ScanDiskModel() const { return m_scanDiskModel; }
  bool isSaveScan() const { return m_isSaveScan; }
  double fProgress() const { return m_fProgress; }
  double fProgressMax() const { return m_fProgressMax; }
  int32_t ScanTimeSeconds() const { return m_scanTimeSeconds; }
  QTimer* ScanCountdownTimer() const { return m_countdownTimer; }
  int64_t ListMode() const { return m_listMode; }
  int64_t PreViewMode() const { return m_preViewMode; }
  NSPreViewFileListManager* ListModel() const { return m_listModel; }

  NSViewColor* ProgressView() const { return m_progressView; }
  NSViewColor* Progress() const { return m_progress; }
  QLabel* PrgressText() const { return m_progressText; }
  QLabel* ScanTimeText() const { return m_scanTimeText; }
  QPushButton* StopScanBt() const { return m_stopScanBt; }
  QPushButton* PauseScanBt() const { return m_pauseScanBt; }
  QString PauseScanBtImage() const { return m_pauseImage; }
  NSScanAnimationView* ScanAnimationView() const { return m_animationView; }
  NSViewColor* NavView() const { return m_navView; }
  NSViewColor* ListType() const { return m_listType; }
  NSButtonColor* TypeBt() const { return m_typeBt; }
  NSButtonColor* PathBt() const { return m_pathBt; }
  NSButtonColor* TimeBt() const { return m_timeBt; }
  NSViewColor* PreViewType() const { return m_preViewType; }
  NSButtonColor* PreViewModeBt() const { return m_preViewModeBt; }
  NSButtonColor* ListViewModeBt() const { return m_listViewModeBt; }
  QPushButton* FilterBt() const { return m_filterBt; }
  NSViewColor* SearchView() const { return m_searchView; }
  QLineEdit* SearchInput() const { return m_searchInput; }
  QPushButton* SearchBt() const { return m_searchBt; }
  QPushButton* CloseSearchBt() const { return m_closeSearchBt; }
  QSplitter* FilePreView() const { return m_filePreView; }
  NSViewColor* LeftView() const { return m_leftView; }
  NSViewColor* RightView() const { return m_rightView; }
  NSFileTreeView* TypeListTreeView() const { return m_typeTree; }
  NSFileTreeView* PathListTreeView() const { return m_pathTree; }
  NSFileTreeView* TimeListTreeView() const { return m_timeTree; }
  NSFileListPreView* FileListPreView() const { return m_fileList; }
  NSFileThumbPreView* FileThumbPreView() const { return m_thumbView; }
  NSViewColor* PromptView() const { return m_promptView; }
  QLabel* PromptDiskInfo() const { return m_promptDiskInfo; }
  QLabel* PromptOtheTitle() const { return m_promptOtheTitle; }
  NSButtonColor* SwitchDepthBt() const { return m_switchDepthBt; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Relay;
  enum class Start { Delete, Formatted, Deep, Resume };
  // A resumed scan waiting for its start.
  struct PendingResume {
    NSDiskModelPtr disk;
    QStringList categories;
    uint64_t scanPoint = 0, startPoint = 0, endPoint = 0;
    std::vector<NSFileDataPtr> files;
    std::vector<NSFileTypeNodePtr> typeList;
    std::vector<NSFilePathNodePtr> pathList;
    std::vector<NSFileTimeNodePtr> timeList;
  };
  // A resume whose record copy is made on the thread pool starts only while its
  // generation is current; every start and drop moves the generation on (GUI thread,
  // under the mutex, which the pool holds while it fills the record).
  struct ResumeGate {
    std::mutex mutex;
    uint64_t generation = 0;
  };

  void MakeProgressView();
  void MakeNavView();
  void MakeFilePreView();
  void BeginScan(Start kind, const NSDiskModelPtr& disk, int64_t mode, const std::vector<std::string>& types);
  void StartResumedScan(const std::shared_ptr<PendingResume>& resume);
  void CancelPendingResume();
  // Stops the session's scan (if any), cuts its reports off and drops it.
  void DropSession();
  // Empties the model, the trees and the list after dropping the session.
  void ClearResults();
  void AttachSession();
  void UpdateCaption();
  void UpdateCountdownText(const QString& h, const QString& m, const QString& s);
  // The remaining time estimated from the elapsed count and the progress. A paused scan
  // with no estimate yet (nothing counted, or no progress) shows none.
  void ShowEstimate();
  void LayoutProgress();
  void LayoutNav();
  void LayoutLeft();
  void LayoutRight();
  void SetPauseImage(const QString& name);
  // The shown list changed: list and grid re-read it.
  void ShownListChanged();
  // Runs a browsing update under a heads-up message.
  void BrowsingUpdate(const QString& messageKey, std::function<void()> call);
  void ApplyTabTitles();
  void UpdatePromptHint();
  void FitPromptHint();
  // The disk header's text for the label's width.
  void FitDiskHeader();
  void TreeRowSelected(results::TreeKind kind, const NSTreeListNodePtr& node);
  // Shows the node's files unless the model shows that node already.
  void ShowTreeNode(results::TreeKind kind, const NSTreeListNodePtr& node);

  ScanSessionFactory m_sessions;
  PreviewWindows* m_previews;
  NSPreViewFileListManager* m_listModel;
  std::unique_ptr<ScanSession> m_session;
  std::shared_ptr<Relay> m_relay;
  std::shared_ptr<ResumeGate> m_resumeGate = std::make_shared<ResumeGate>();

  int64_t m_scanMode = 0;
  QStringList m_scanFileType;
  NSDiskModelPtr m_scanDiskModel;
  bool m_isSaveScan = false;
  // How many of the session's files stand in that scan-record file (a resumed record's,
  // or an export's): files a continued scan finds beyond them are not saved.
  int64_t m_savedFileNum = 0;
  // The running record; shared with the writes on the thread pool.
  std::shared_ptr<ScanRecordAutosave> m_autosave = std::make_shared<ScanRecordAutosave>();
  // The record was begun for the scan now running or last ended.
  bool m_recordForThisScan = false;
  QPointer<QTimer> m_saveScanRecordTimer;
  int m_saveScanRecordIntervalMs = 60000;
  bool m_stopRequested = false;
  // A resume loads its record's files until the scan's first progress report: the strip
  // says it loads, with no percentage or remaining time yet.
  bool m_awaitingProgress = false;
  bool m_splitPlaced = false;
  double m_fProgress = 0, m_fProgressMax = 0;
  QString m_scanProgressLanguage;
  QString m_countdownTimerLanguage;
  int32_t m_scanTimeSeconds = 0;
  QPointer<QTimer> m_countdownTimer;
  QString m_pauseImage;
  QPointer<NSProgressHUD> m_hud;
  QPointer<QMessageBox> m_stopQuestion;
  qint64 m_lastRefreshMs = 0;
  bool m_refreshScheduled = false;

  std::function<void()> m_handlerScanEnd;
  std::function<void(uint64_t)> m_handlerScanFileNum;
  std::function<void(uint64_t, uint64_t)> m_handlerSelectFileNum;
  std::function<void()> m_handlerChangesScanType;

  int64_t m_listMode = 0;
  int64_t m_preViewMode = 1;
  QString m_searchStr;

  NSViewColor* m_progressView = nullptr;
  NSViewColor* m_progress = nullptr;
  NSViewColor* m_progressBackground = nullptr;
  NSLabel* m_progressText = nullptr;
  NSLabel* m_scanTimeText = nullptr;
  QPushButton* m_stopScanBt = nullptr;
  QPushButton* m_pauseScanBt = nullptr;
  NSScanAnimationView* m_animationView = nullptr;

  NSViewColor* m_navView = nullptr;
  NSViewColor* m_navLineView = nullptr;
  NSViewColor* m_listType = nullptr;
  NSButtonColor* m_typeBt = nullptr;
  NSButtonColor* m_pathBt = nullptr;
  NSButtonColor* m_timeBt = nullptr;
  NSViewColor* m_preViewType = nullptr;
  NSButtonColor* m_preViewModeBt = nullptr;
  NSButtonColor* m_listViewModeBt = nullptr;
  QPushButton* m_filterBt = nullptr;
  NSViewColor* m_searchView = nullptr;
  QPushButton* m_searchBt = nullptr;
  QPushButton* m_closeSearchBt = nullptr;
  QLineEdit* m_searchInput = nullptr;

  QSplitter* m_filePreView = nullptr;
  NSViewColor* m_leftView = nullptr;
  NSViewColor* m_rightView = nullptr;
  NSFileTreeView* m_typeTree = nullptr;
  NSFileTreeView* m_pathTree = nullptr;
  NSFileTreeView* m_timeTree = nullptr;
  NSFileListPreView* m_fileList = nullptr;
  NSFileThumbPreView* m_thumbView = nullptr;
  NSViewColor* m_promptView = nullptr;
  NSViewColor* m_promptLineView = nullptr;
  NSLabel* m_promptDiskInfo = nullptr;
  NSLabel* m_promptOtheTitle = nullptr;
  NSButtonColor* m_switchDepthBt = nullptr;
};

}  // namespace tovrel
