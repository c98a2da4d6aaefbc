/*
 * Exports scan results to a record file, or imports such a file, behind a small progress window.
 * SaveScanFileInfo and InputScanFile both go through Begin, which joins earlier threads and resets
 * the shared atomic flags, and then start a worker thread. The workers leave the widgets alone:
 * progress, the disk lookup and the outcome go through Post to the GUI thread, where the final
 * call joins the worker before it reports. An operation counts as running while m_isStop and
 * m_isComplete are both false; the workers poll m_isStop, and CloseWin sets both flags.
 */
#include "app/kit/NSIOScanFileRecordWindow.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <future>

#include "app/core/AppLog.h"
#include "app/core/NSDiskManager.h"
#include "app/core/NSLanguage.h"
#include "app/core/NSTools.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSProgressHUD.h"
#include "engine/disk/NSKextManager.h"
#include "platform/tasks/LoopTask.h"
#include "platform/desktop/OpenUrl.h"

namespace tovrel {

namespace {

constexpr int kWidth = 460;
constexpr int kHeight = 110;

QString WithDots(const QString& key) { return gui::Tr(key) + QStringLiteral("..."); }

// Over the record window while it shows, else over the main window.
void Notice(QWidget* asking, const QString& informative, QMessageBox::Icon icon = QMessageBox::Information) {
  QMessageBox* box = NSAlert::Make(asking, QString(), informative, {gui::Tr(QStringLiteral("确定"))});
  box->setIcon(icon);
  // exec() blocks in a nested event loop until the user closes the box, so whatever a caller does
  // after Notice happens after the message is dismissed. Other posted calls can run meanwhile.
  box->exec();
  box->deleteLater();
}

// A QPointer turns null by itself when the window is destroyed, so shareInstance then builds a new
// one instead of returning a dangling pointer.
QPointer<NSIOScanFileRecordWindow>& SharedWindow() {
  static QPointer<NSIOScanFileRecordWindow> instance;
  return instance;
}

}  // namespace

NSIOScanFileRecordWindow* NSIOScanFileRecordWindow::shareInstance() {
  QPointer<NSIOScanFileRecordWindow>& instance = SharedWindow();
  if (!instance) instance = new NSIOScanFileRecordWindow();
  return instance;
}

// Asks without creating: shareInstance here would build the window just to answer the question.
bool NSIOScanFileRecordWindow::isLoaded() { return !SharedWindow().isNull(); }

NSIOScanFileRecordWindow::NSIOScanFileRecordWindow(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  setObjectName(QStringLiteral("NSIOScanFileRecordWindow"));
  gui::MakeOwnedDialog(this);
  setFixedSize(kWidth, kHeight);
  gui::FillBackground(this, Qt::white);

  // Text and bar 20 from the sides, the stop button at the trailing bottom corner.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 15, 10, 10);
  column->setSpacing(0);
  auto* progress = new QVBoxLayout;
  // These 10 add to the column's own 10 to give the 20 at each side; the button row lacks them and
  // so ends 10 from the edge.
  progress->setContentsMargins(10, 0, 10, 0);
  progress->setSpacing(8);
  column->addLayout(progress);
  // Takes the spare height: 15 + 22 + 8 + 8 + 35 + 10 = 98 of the fixed 110, so 12 are left
  // between bar and button.
  column->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  column->addLayout(buttons);
  m_progressText = new QLabel(this);
  m_progressText->setObjectName(QStringLiteral("ProgressText"));
  m_progressText->setFixedHeight(22);
  m_progressText->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  progress->addWidget(m_progressText);
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("Progress"));
  m_progress->setTextVisible(false);
  m_progress->setFixedHeight(8);
  progress->addWidget(m_progress);
  m_stopBt = new QPushButton(this);
  m_stopBt->setObjectName(QStringLiteral("StopBt"));
  m_stopBt->setFixedSize(100, 35);
  buttons->addWidget(m_stopBt);
  connect(m_stopBt, &QPushButton::clicked, this, &NSIOScanFileRecordWindow::StopBtEvent);
  UpdateLanguage();
}

// The workers capture this, so they must end before the members go. Destroying a std::thread that
// is still joinable would also terminate the program.
NSIOScanFileRecordWindow::~NSIOScanFileRecordWindow() {
  m_isStop.store(true);
  JoinThreads();
}

// The flag has to be set before the join, which blocks the GUI thread. An import waiting in
// LookUpDisk for that same thread leaves its wait only because it sees the flag.
void NSIOScanFileRecordWindow::EndOperation() {
  m_isStop.store(true);
  JoinThreads();
}

// A thread that was never started or is already joined is not joinable and is passed over, so
// repeated calls do no harm. Call it from the GUI thread only: a worker cannot join itself.
void NSIOScanFileRecordWindow::JoinThreads() {
  for (std::thread* t : {&m_saveThread, &m_inputThread})
    if (t->joinable()) t->join();
}

// Needs the label and button to exist, so the constructor calls it last. The progress text depends
// on m_importing, which is why Begin sets that first.
void NSIOScanFileRecordWindow::UpdateLanguage() {
  m_stopBt->setText(gui::Tr(QStringLiteral("StopSave")));
  QPalette blue = m_stopBt->palette();
  blue.setColor(QPalette::ButtonText, NSColor::ColorHex(QStringLiteral("0789fa")));
  m_stopBt->setPalette(blue);
  m_progressText->setText(WithDots(m_importing ? QStringLiteral("导入扫描记录") : QStringLiteral("SaveScanBt")));
  layout()->activate();
}

void NSIOScanFileRecordWindow::Post(std::function<void()> call) {
  PostToMainThread(this, std::move(call));
}

// Called on the worker thread. The values are stored before m_progressPosted is tested, so an
// update already queued will pick up the newest ones.
void NSIOScanFileRecordWindow::SetProgress(int64_t value, int64_t maximum) {
  m_lProgress.store(value);
  m_lProgressMax.store(maximum);
  // A burst of entries costs one update of the bar.
  if (m_progressPosted.exchange(true)) return;
  // The flag is cleared before the values are read, so a change arriving during the update posts
  // another one instead of being lost. The bar runs in thousandths: 50 of 200 gives 50 * 1000 /
  // 200 = 250. A maximum of 0 is raised to 1 to avoid dividing by zero, and the result is capped
  // at 1000.
  Post([this] {
    m_progressPosted.store(false);
    const int64_t max = std::max<int64_t>(1, m_lProgressMax.load());
    m_progress->setRange(0, 1000);
    m_progress->setValue(int(std::min<int64_t>(1000, m_lProgress.load() * 1000 / max)));
  });
}

void NSIOScanFileRecordWindow::Begin(bool importing, int64_t maximum) {
  // Must come before m_isStop is cleared: a stopped worker that has not yet looked at the flag
  // would otherwise carry on, and this join would wait for its whole run. It also leaves both
  // thread members free, since assigning to a joinable std::thread terminates the program.
  JoinThreads();
  m_importing = importing;
  m_isStop.store(false);
  m_isComplete.store(false);
  UpdateLanguage();
  m_lProgress.store(0);
  m_lProgressMax.store(maximum);
  m_progress->setRange(0, 1000);
  m_progress->setValue(0);
}

// ---- Export ------------------------------------------------------------------------------

void NSIOScanFileRecordWindow::SaveScanFileInfo(std::vector<NSFileDataPtr> SaveFileList, const NSDiskModelPtr& DiskModel,
                                                int64_t ScanMode, const QString& SavePath, int64_t CurrentScanPost,
                                                int64_t StartScanPoint, int64_t EndScanPoint,
                                                const QStringList& ScanType) {
  if (SaveFileList.empty() || !DiskModel) {
    Post([this] {
      NSProgressHUD::ShowAlert(gui::Tr(QStringLiteral("保存失败，没有找到扫描的文件")));
      CloseWin();
    });
    return;
  }
  if (isOperation()) return;
  Begin(false, int64_t(SaveFileList.size()));
  plist::Dictionary info = scan_record::MakeDiskInfo(scan_record::DiskIdentity::Of(*DiskModel), ScanMode, ScanType);
  // Negative positions become 0 before the unsigned conversion; -1 would otherwise be stored as
  // 18446744073709551615.
  scan_record::SetPositions(info, uint64_t(std::max<int64_t>(0, CurrentScanPost)),
                            uint64_t(std::max<int64_t>(0, StartScanPoint)), uint64_t(std::max<int64_t>(0, EndScanPoint)));
  // Fetched before the thread starts and captured by value, so the pointer given to the writer
  // refers to the thread's own copy.
  const sys::UserAccount owner = NSTools::shareInstance()->ConsoleUser();
  m_saveThread = std::thread([this, files = std::move(SaveFileList), info = std::move(info), path = SavePath.toStdString(),
                              owner]() mutable {
    // Written entry by entry into a hidden file that only a complete export replaces
    // the target with.
    scan_record::RecordWriter writer;
    std::string error = writer.Open(path, info, &owner);
    for (size_t i = 0; error.empty() && i < files.size(); ++i) {
      // A stop writes nothing and says nothing more (CloseWin closed the window).
      if (m_isStop.load()) return;
      // A null entry is left out of the record but still counts as progress, so the bar reaches
      // its end.
      if (files[i]) writer.Add(*files[i]);
      SetProgress(int64_t(i) + 1, int64_t(files.size()));
    }
    if (error.empty()) error = writer.Commit();
    const QString where = QString::fromStdString(path);
    if (!error.empty()) {
      AppLog(QStringLiteral("【日志】 写入扫描记录异常失败 [%1]. %2").arg(where, QString::fromStdString(error)));
      Post([this, error] {
        if (m_saveThread.joinable()) m_saveThread.join();  // posting was its last act
        // Dropped so that a failed export does not call it and a later export does not inherit it.
        m_handlerComplete = nullptr;
        CloseWin();
        Notice(this, gui::Tr(QStringLiteral("扫描记录保存失败(%@)"))
                         .replace(QStringLiteral("%@"), gui::LeftToRight(QString::fromStdString(error))),
               QMessageBox::Warning);
      });
      return;
    }
    // Set before the closing call is posted: CloseEvent asks whether to stop while isOperation
    // holds, and here it has to close at once.
    m_isComplete.store(true);
    Post([this, where] {
      if (m_saveThread.joinable()) m_saveThread.join();  // posting was its last act
      CloseEvent();
      Notice(this, gui::Tr(QStringLiteral("扫描记录已成功保存到该路径下(%@)")).replace(QStringLiteral("%@"), gui::LeftToRight(where)));
      // The member is emptied before the call, so the handler runs once and may itself set a
      // handler for a next export.
      if (auto complete = std::exchange(m_handlerComplete, nullptr)) complete();
    });
  });
}

// ---- Import ------------------------------------------------------------------------------

void NSIOScanFileRecordWindow::InputScanFile(const QString& path) {
  if (isOperation()) return;
  // The 100 is only a starting maximum; the first progress report from the reader replaces it.
  Begin(true, 100);
  const bool international = NSLanguage::shareInstance()->International() != 0;
  // The user names the file: it is read with their rights, never root's.
  const sys::UserAccount reader = NSTools::shareInstance()->ConsoleUser();
  m_inputThread = std::thread([this, path = path.toStdString(), international, reader] {
    // The file is read once: the disk is looked up (on the GUI thread) as soon as the
    // record's DiskInfo is read, and the entries after it are built for that disk.
    NSDiskModelPtr disk;
    // Runs on the import thread and blocks there until the GUI thread answers. It also keeps the
    // disk in the outer variable, which is later passed to ImportRead.
    const auto diskOf = [this, &disk](const scan_record::RecordHeader& info) -> std::optional<scan_record::RecordDisk> {
      scan_record::RecordDisk where;
      disk = LookUpDisk(info, where);
      if (!disk) return std::nullopt;
      return where;
    };
    scan_record::RecordHeader header;
    scan_record::HeaderResult result = scan_record::HeaderResult::NoDiskInfo;
    // Shared because Post takes a std::function, whose callable must be copyable; the lists inside
    // are moved out at the hand-over, not copied.
    auto imported = std::make_shared<scan_record::ImportedScan>();
    scan_record::ReadOptions options;
    options.stopped = [this] { return m_isStop.load(); };
    options.reader = reader;
    options.progress = [this](int64_t value, int64_t maximum) { SetProgress(value, maximum); };
    const scan_record::ReadFailure failure =
        scan_record::ImportRecord(path, diskOf, international, header, result, *imported, options);
    if (failure == scan_record::ReadFailure::Stopped || m_isStop.load()) return;  // nothing is handed over
    if (failure != scan_record::ReadFailure::None)
      AppLog(QStringLiteral("【日志】扫描记录: 无法导入 [%1] (%2)")
                 .arg(QString::fromStdString(path), QString::fromLatin1(scan_record::ReadFailureText(failure))));
    else if (imported->skipped)
      AppLog(QStringLiteral("【日志】扫描记录: 跳过 %1 项").arg(imported->skipped));
    Post([this, header, result, failure, disk, imported] {
      if (m_inputThread.joinable()) m_inputThread.join();  // posting was its last act
      ImportRead(header, result, failure, disk, imported);
    });
  });
}

// Called on the import thread. It posts the search and then polls the answer every 20 ms instead
// of waiting without limit, because the GUI thread may itself be waiting in JoinThreads and never
// reach the posted call.
NSDiskModelPtr NSIOScanFileRecordWindow::LookUpDisk(const scan_record::RecordHeader& header,
                                                    scan_record::RecordDisk& where) {
  using Found = std::pair<NSDiskModelPtr, scan_record::RecordDisk>;
  // Shared with the posted call, so the promise is still valid if that call runs after a stop has
  // made this function return.
  auto found = std::make_shared<std::promise<Found>>();
  std::future<Found> answer = found->get_future();
  // The header's fields are copied into the call, as it may run after the import thread has left
  // and its header is gone.
  Post([this, found, name = header.mediaName.toStdString(), kind = header.volumeKind.toStdString(),
        size = header.mediaSize] {
    NSDiskModelPtr disk = m_diskLookup ? m_diskLookup(name, kind, size)
                                       : NSDiskManager::shareInstance()->SearchDisk(name, kind, size);
    scan_record::RecordDisk place;
    // Without a disk the place stays default and the null pointer reports the miss. Unknown values
    // fall back to an empty device name and 512-byte blocks.
    if (disk)
      place = {disk->DAMediaBSDName().value_or(""), disk->GetRootDir(), disk->DAMediaBlockSize().value_or(512)};
    found->set_value({std::move(disk), std::move(place)});
  });
  // A closed window answers nothing: its stop ends the wait.
  while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    if (m_isStop.load()) return nullptr;
  try {
    Found got = answer.get();
    where = std::move(got.second);
    return std::move(got.first);
  } catch (const std::future_error&) {
    return nullptr;  // the window went before it answered
  }
}

// Closing first hides this window, so the message appears over the main window; the close handler
// has then already run.
void NSIOScanFileRecordWindow::ImportFail(const QString& key) {
  CloseWin();
  Notice(this, gui::Tr(key));
}

void NSIOScanFileRecordWindow::ImportFailReason(scan_record::ReadFailure failure) {
  CloseWin();
  Notice(this, gui::Tr(QStringLiteral("导入失败(%@)"))
             .replace(QStringLiteral("%@"), gui::Tr(scan_record::ReadFailureKey(failure))));
}

// The order of the tests decides which message is shown: a newer record wins over a read failure,
// and a read failure over a missing disk. Each refusal closes the window and leaves
// m_handlerInputData uncalled.
void NSIOScanFileRecordWindow::ImportRead(const scan_record::RecordHeader& header, scan_record::HeaderResult result,
                                          scan_record::ReadFailure failure, const NSDiskModelPtr& disk,
                                          const std::shared_ptr<scan_record::ImportedScan>& imported) {
  // The user may have stopped after the worker posted this call; the window is then already closed
  // and nothing more is said.
  if (m_isStop.load() || failure == scan_record::ReadFailure::Stopped) return;
  if (result == scan_record::HeaderResult::Newer) {
    ImportFail(QStringLiteral("导入失败，因软件版本太低，请前往官网下载最新版本."));
    return;
  }
  // A file that does not read as a record says why; the disk lookup is for records.
  if (failure != scan_record::ReadFailure::None) {
    ImportFailReason(failure);
    return;
  }
  if (!disk) {
    ImportFail(QStringLiteral("ErrWhenOpenHistoryObject"));
    return;
  }
  // State 1 goes straight to the hand-over, state 3 only once the kext is loaded, and any other
  // state is refused.
  const int32_t state = disk->ReadState();
  if (state == 3) {
    NSKextManager& kext = NSKextManager::shareInstance();
    // LoadKext is tried only if isKextScan holds. If either is false, the sheet is shown, and both
    // of its answers close the window; the first also opens the help page.
    if (!(kext.isKextScan() && kext.LoadKext())) {
      QMessageBox* box = NSAlert::BeginSheet(
          this, QString(), gui::Tr(QStringLiteral("HighSierraTitle")),
          {gui::Tr(QStringLiteral("查看教程")), gui::Tr(QStringLiteral("取消"))}, [this](int code) {
            CloseWin();
            if (code == NSAlertFirstButtonReturn) {
              const bool m1 = NSTools::shareInstance()->AppleCPU() && NSLanguage::shareInstance()->International() == 0;
              sys::OpenUrl(QUrl(gui::Tr(m1 ? QStringLiteral("HighSierraHelpUrlM1Clip") : QStringLiteral("HighSierraHelpUrl"))));
            }
          });
      box->setIcon(QMessageBox::Warning);
      return;
    }
  } else if (state != 1) {
    ImportFail(QStringLiteral("导入失败，无法读取磁盘数据，请重启软件和检查设备连接状态。"));
    return;
  }
  // As in the export, marking completion first lets CloseEvent close without asking. The input
  // handler therefore runs with the window hidden and isOperation false, after the close handler.
  m_isComplete.store(true);
  CloseEvent();
  if (!m_handlerInputData) return;
  m_handlerInputData(std::move(imported->files), std::move(imported->typeList), std::move(imported->pathList),
                     std::move(imported->timeList), header.words, header.mode, disk, header.current, header.start,
                     header.end);
}

// ---- Stop and close ----------------------------------------------------------------------

void NSIOScanFileRecordWindow::StopBtEvent() {
  if (!isOperation()) {
    CloseWin();
    return;
  }
  QMessageBox* box = NSAlert::BeginSheet(this, QString(), gui::Tr(QStringLiteral("扫描记录正在处理中，是否立即停止")),
                                         {gui::Tr(QStringLiteral("StopSave")), gui::Tr(QStringLiteral("取消"))},
                                         [this](int code) {
                                           if (code == NSAlertFirstButtonReturn) CloseWin();
                                         });
  box->setIcon(QMessageBox::Warning);
}

void NSIOScanFileRecordWindow::CloseEvent() { StopBtEvent(); }

// Ends successful operations as well as cancelled ones, so isStop alone does not tell them apart.
// It does not wait for the worker, which leaves at its next check of the flag and is joined later
// by Begin, EndOperation or the destructor.
void NSIOScanFileRecordWindow::CloseWin() {
  m_isStop.store(true);
  m_isComplete.store(true);
  hide();
  if (m_closeHandler) m_closeHandler();
}

void NSIOScanFileRecordWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps Qt from closing the window on its own; it is hidden only through
  // CloseWin, after the stop question if an operation is running.
  event->ignore();
  CloseEvent();
}

}  // namespace tovrel
