#pragma once
// The home window: a navigation bar across the top, a tool bar across the bottom and a
// white panel between them holding the four wizard pages (0 disk, 1 scan mode, 2 file
// types, 3 scanning and results). The controller owns the window for the program's run.
//
// Closing the window asks the quit question (closeEvent is redirected to QuitApp); the
// window manager keeps its own title-bar buttons. Every "quit" answer ends the program
// through one orderly end, which runs at most once.
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/core/NSDiskModel.h"
#include "app/core/NSScanObject.h"
#include "app/kit/NSControls.h"
#include "app/kit/NSIOScanFileRecordWindow.h"
#include "app/kit/NSViewColor.h"
#include "app/kit/ScanResultPage.h"
#include "app/shell/AppDelegate.h"

class QMessageBox;
class QVariantAnimation;

namespace tovrel {

class NSSelectScanDiskScrollView;
class NSHomeWindowMenuView;
class NSHeadView;
class NSSelectScanModeView;
class NSSelectScanFileTypeView;
class NSHomeWindowController;

// The window itself: reports resizes and direction changes, and turns a close into the
// quit question.
class NSHomeWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit NSHomeWindow(NSHomeWindowController* controller);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  NSHomeWindowController* m_controller;
};

class NSHomeWindowController : public ShellWindowController {
 public:
  using DiskPageFactory = std::function<NSSelectScanDiskScrollView*()>;
  // Opens the scan-range window with the given maximum; the handler gets start and end.
  using RangeWindow = std::function<void(int64_t maximum, std::function<void(int64_t, int64_t)> handler)>;

  // `sessions` makes the scan sessions of the fourth page (default: NSScanDataManager);
  // `diskPage` makes the disk page (default: the system's disks).
  explicit NSHomeWindowController(ScanSessionFactory sessions = {}, DiskPageFactory diskPage = {});
  ~NSHomeWindowController() override;
  NSHomeWindowController(const NSHomeWindowController&) = delete;
  NSHomeWindowController& operator=(const NSHomeWindowController&) = delete;

  // ShellWindowController.
  QWidget* window() override;
  void UpdateLanguage() override;
  void QuitApp() override;

  // The end of the program after a "quit" answer (default TovrelApplication::OrderlyEnd).
  void setOrderlyEnd(std::function<void()> end) { m_orderlyEnd = std::move(end); }
  void setRangeWindow(RangeWindow window) { m_rangeWindow = std::move(window); }

  // Layout.
  void ResizeView();
  // The window manager places the title-bar buttons on Linux: nothing to do.
  void UpdateWindowsBt() {}
  void windowDidResize();

  // Counter labels.
  void UpdateScanFileNumInfo();
  void UpdateSelectFilsInfo();

  // Page switching.
  void setEScanViewType(int64_t page);
  int64_t eScanViewType() const { return m_eScanViewType; }
  // True while a switch's slides run or its button is still to be shown.
  bool isSwitching() const { return m_pendingSwitchSteps > 0; }

  // Button actions.
  void NextBtEvent();
  void InputScanBtEvent();
  void BackSelectScanDiskBtEvent();
  void BackSelectScanModeBtEvent();
  void ScanRangeBtEvent();
  void ScanBtEvent();
  void RecvoeryBtEvent();
  void StopScanBtEvent();
  void BackHomeBtEvent();
  void SaveScanBtEvent();
  // Offers the disk's autosaved record of the mode: `handler` runs when the wizard is to
  // go on normally, not when the record is shown or a record operation still runs.
  void isAutoImportScan(const NSDiskModelPtr& disk, int64_t ScanModel, const std::function<void()>& handler);
  // Shows the record window importing `path` (the Import button's file).
  void ImportScanRecord(const QString& path);

  // State.
  int View_W() const { return m_viewW; }
  int View_H() const { return m_viewH; }
  NSDiskModelPtr ScanDiskModel() const { return m_scanDiskModel; }
  void setScanDiskModel(NSDiskModelPtr disk);
  int64_t ScanMode() const { return m_scanMode; }
  void setScanMode(int64_t mode) { m_scanMode = mode; }
  NSScanObject* ScanObject();
  int64_t DeepScanStartPoint() const { return m_deepScanStartPoint; }
  int64_t DeepScanEndPoint() const { return m_deepScanEndPoint; }
  void setDeepScanRange(int64_t start, int64_t end) {
    m_deepScanStartPoint = start;
    m_deepScanEndPoint = end;
  }
  uint64_t ScanFileNum() const { return m_scanFileNum; }
  uint64_t SelectFileNum() const { return m_selectFileNum; }
  uint64_t SelectFileSize() const { return m_selectFileSize; }

  // Views.
  NSHomeWindow* MainWindow() const { return m_window; }
  NSViewColor* NavView() const { return m_navView; }
  NSViewColor* AppInfoView() const { return m_appInfoView; }
  QWidget* AppLogo() const { return m_appLogo; }
  NSLabel* AppName() const { return m_appName; }
  // The home menu (international edition only, else null) and the header bar.
  NSHomeWindowMenuView* MenuView() const { return m_menuView; }
  NSHeadView* HeadView() const { return m_headView; }
  NSViewColor* ToolView() const { return m_toolView; }
  NSViewColor* ContentView() const { return m_contentView; }
  NSViewColor* SelectScanDiskToolView() const { return m_diskRow; }
  NSViewColor* SelectScanModeToolView() const { return m_modeRow; }
  NSViewColor* SelectScanFileToolView() const { return m_fileRow; }
  NSViewColor* SelectRecvoeryToolView() const { return m_resultRow; }
  QPushButton* NextBt() const { return m_nextBt; }
  QPushButton* ScanBt() const { return m_scanBt; }
  QPushButton* RecvoeryBt() const { return m_recoveryBt; }
  QPushButton* StopScanBt() const { return m_stopScanBt; }
  QPushButton* InputScanBt() const { return m_inputScanBt; }
  QPushButton* BackSelectScanDiskBt() const { return m_backDiskBt; }
  QPushButton* BackSelectScanModeBt() const { return m_backModeBt; }
  QPushButton* ScanRangeBt() const { return m_scanRangeBt; }
  QPushButton* BackHomeBt() const { return m_backHomeBt; }
  QPushButton* SaveScanBt() const { return m_saveScanBt; }
  NSLabel* ScanFileNumTitle() const { return m_scanFileNumTitle; }
  QLabel* SelectRecoveryFileNumTitle() const { return m_selectFileNumTitle; }
  NSSelectScanDiskScrollView* SelectScanDiskScrollView() const { return m_diskPage; }
  NSSelectScanModeView* SelectScanModeView() const { return m_modePage; }
  NSSelectScanFileTypeView* SelectScanFileTypeView() const { return m_fileTypePage; }
  ScanResultPage* ScanFileView() const { return m_scanFileView; }

  // Slides `view` between two bottom-left frames over `duration` seconds while fading it
  // in (shown when it starts) or out (hidden when it ends).
  void ViewAnimationIn(QWidget* view, const QRectF& StartFrame, const QRectF& EndRect, double Duration);
  void ViewAnimationOut(QWidget* view, const QRectF& StartFrame, const QRectF& EndRect, double Duration);

 private:
  void windowDidLoad();
  void BuildNavView();
  void BuildToolView();
  void BuildContentView();
  QPushButton* MakeLargeButton(const QString& name, void (NSHomeWindowController::*action)());
  QPushButton* MakeSmallButton(QWidget* row, const QString& name, const QString& image,
                               void (NSHomeWindowController::*action)());
  void SetSmallTitle(QPushButton* button, const QString& key, double width);
  void Animate(QWidget* view, const QRectF& from, const QRectF& to, double duration, bool fadeIn);
  // Slide helpers of the page switch: a view out of sight or in to its resting x.
  void SlideOut(QWidget* view, double distance, bool left);
  void SlideIn(QWidget* view, double restingX, double distance, bool left);
  void ShowPageButton(int64_t page);
  void GoOnFromDiskPage();
  // The picked disk is gone (none picked any more, or no longer listed): says so on
  // the window and shows the disk list anew.
  bool PickedDiskGone();
  // Shows an imported scan on the results page, which continues it.
  NSIOScanFileRecordWindow::InputDataHandler ImportedScanHandler();
  void EndProgram();
  // Before the program ends: a running export stops, the results page writes its record.
  void SaveBeforeEnd();
  bool ScanPageShown() const { return m_eScanViewType == 3; }

  ScanSessionFactory m_sessions;
  DiskPageFactory m_diskPageFactory;
  std::function<void()> m_orderlyEnd;
  RangeWindow m_rangeWindow;

  int m_viewW = 0, m_viewH = 0;
  int64_t m_eScanViewType = 0;
  NSDiskModelPtr m_scanDiskModel;
  int64_t m_scanMode = 0;
  std::unique_ptr<NSScanObject> m_scanObject;
  int64_t m_deepScanStartPoint = 0, m_deepScanEndPoint = 0;
  uint64_t m_scanFileNum = 0, m_selectFileNum = 0, m_selectFileSize = 0;
  bool m_quitAsking = false;
  int m_pendingSwitchSteps = 0;
  QPointer<QMessageBox> m_quitSheet;

  NSHomeWindow* m_window = nullptr;
  QWidget* m_root = nullptr;
  NSViewColor* m_navView = nullptr;
  NSViewColor* m_appInfoView = nullptr;
  QWidget* m_appLogo = nullptr;
  NSLabel* m_appName = nullptr;
  NSHomeWindowMenuView* m_menuView = nullptr;
  NSHeadView* m_headView = nullptr;
  NSViewColor* m_toolView = nullptr;
  NSViewColor* m_diskRow = nullptr;
  NSViewColor* m_modeRow = nullptr;
  NSViewColor* m_fileRow = nullptr;
  NSViewColor* m_resultRow = nullptr;
  QPushButton* m_nextBt = nullptr;
  QPushButton* m_scanBt = nullptr;
  QPushButton* m_recoveryBt = nullptr;
  QPushButton* m_stopScanBt = nullptr;
  QPushButton* m_inputScanBt = nullptr;
  QPushButton* m_backDiskBt = nullptr;
  QPushButton* m_backModeBt = nullptr;
  QPushButton* m_scanRangeBt = nullptr;
  QPushButton* m_backHomeBt = nullptr;
  QPushButton* m_saveScanBt = nullptr;
  NSLabel* m_scanFileNumTitle = nullptr;
  QLabel* m_selectFileNumTitle = nullptr;
  NSViewColor* m_contentView = nullptr;
  NSSelectScanDiskScrollView* m_diskPage = nullptr;
  NSSelectScanModeView* m_modePage = nullptr;
  NSSelectScanFileTypeView* m_fileTypePage = nullptr;
  ScanResultPage* m_scanFileView = nullptr;
};

}  // namespace tovrel
