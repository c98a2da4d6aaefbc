#pragma once
// The recovery window: saves the selected files one after another on a save thread
// (NSRecoveryRun) into the target folder in the chosen layout, shows the counts, the
// current file and a bar, and at the end offers to open the folder.
//
// Closing (stop button, title-bar close, the summary) ends the run before the next
// file and calls handlerClose at once; the window object itself is freed only after
// its save thread has ended (a save that hangs inside the engine keeps it, hidden,
// until the engine returns). Everything here runs on the GUI thread; the run's
// reports reach the window through queued calls.
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/NSDiskModel.h"
#include "app/core/NSFileData.h"
#include "app/core/NSRecoveryRun.h"
#include "app/kit/NSControls.h"
#include "app/kit/NSViewColor.h"

#include <QMessageBox>

namespace tovrel {

// A localized text used as a format: %@, %s and the integer conversions (%d, %u,
// %ld, %lu, %lld, %llu, %i) take the arguments in order; "%%" is a percent sign.
QString FormatText(const QString& format, const QStringList& args);

// The notice of a run stopped by its target: full (ENOSPC, EDQUOT), not the user's to
// write (EACCES, EPERM) or failing (any other errno, named), then the files not saved.
QString TargetFailureText(int error, const QString& target, const QStringList& notSaved);

// "These files were not saved:" and the first names of `notSaved`, then how many more.
QString NotSavedListText(const QStringList& notSaved);

// The end notice of a run that tried every file: where the files went and, when some
// could not be saved, how many of the total and which.
QString RecoveredText(const QString& target, uint64_t failed, uint64_t total, const QStringList& notSaved);

class NSRecvoeryFileWindow : public QWidget {
  Q_OBJECT
 public:
  explicit NSRecvoeryFileWindow(QWidget* parent = nullptr);
  ~NSRecvoeryFileWindow() override;

  // Starts a run (an empty list does nothing). A second call while one runs replaces
  // the files, folder, disk and layout.
  void RecoveryFile(const std::vector<NSFileDataPtr>& files, const QString& Path, const NSDiskModelPtr& Disk,
                    int64_t eType);
  // Shows the window over `sender`'s window.
  void Show(QWidget* sender);
  void StopRecoveryBtEvent();
  // Ends the run, calls handlerClose and closes; the object goes once its thread ended.
  void CloseEvent();
  bool isRecovery() const;
  // Sets the bar to done ÷ total of the track.
  void Progress(uint64_t total, uint64_t Num);
  void UpdateLanguage();

  std::function<void()> handlerClose;

  // What the summary's first button does with the folder (the file manager; tests
  // put their own).
  static void setOpenFolder(std::function<void(const QString&)> open);

  // For tests and the launch.
  const std::vector<NSFileDataPtr>& RecoveryFileList() const { return m_files; }
  QString SavePath() const { return m_savePath; }
  int64_t eSaveType() const { return m_saveType; }
  uint64_t lSaveSuccessfulFileNum() const { return m_saved; }
  uint64_t lSaveFailedFileNum() const { return m_failed; }
  // The files of this run that could not be saved, in the order they were tried.
  const QStringList& NotSavedFiles() const { return m_notSaved; }
  QLabel* RecoverNumText() const { return m_numText; }
  QLabel* RecoverFileNameText() const { return m_fileText; }
  NSViewColor* ProgressBackground() const { return m_track; }
  NSViewColor* ProgressFill() const { return m_fill; }
  QPushButton* StopBt() const { return m_stopBt; }
  // The summary sheet while it is up.
  QMessageBox* Summary() const { return m_summary; }
  // The run ended on its own and the summary came.
  bool isFinished() const { return m_finished; }
  // The run stopped because the target took no more; the notice names the target, the
  // reason and the files not saved.
  bool isTargetFailed() const { return m_targetFailed; }

 signals:
  void RunEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Layout();
  void ShowCount(uint64_t saved, uint64_t total);
  void ShowFile(uint64_t position, uint64_t total, const QString& name);
  void ShowSummary(uint64_t saved, uint64_t failed, uint64_t total);
  void ShowTargetFailed(int error, const QStringList& notSaved);
  void PlaceSummary();
  void ThreadEnded();

  std::vector<NSFileDataPtr> m_files;
  QString m_savePath;
  NSDiskModelPtr m_disk;
  int64_t m_saveType = 0;
  uint64_t m_saved = 0;
  uint64_t m_failed = 0;
  QStringList m_notSaved;
  uint64_t m_progressTotal = 0, m_progressDone = 0;
  bool m_closing = false;
  bool m_threadAlive = false;
  bool m_finished = false;
  bool m_targetFailed = false;

  std::unique_ptr<NSRecoveryRun> m_run;

  NSViewColor* m_content = nullptr;  // ContentView: the white card
  NSLabel* m_numText = nullptr;
  NSLabel* m_fileText = nullptr;
  NSViewColor* m_track = nullptr;
  NSViewColor* m_fill = nullptr;
  QPushButton* m_stopBt = nullptr;
  QPointer<QMessageBox> m_summary;
};

}  // namespace tovrel
