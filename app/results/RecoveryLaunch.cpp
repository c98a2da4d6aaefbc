/*
 * Takes a selection of files from the first question to a running recovery. StartRecoveryLaunch
 * turns away what can't start, ShowRecovery asks for the layout, SelectRecoveryPath for a folder,
 * CheckTarget and CheckSpace judge that folder, and Launch opens the window. None of these steps
 * waits for an answer: a sheet or panel gets a handler that queues the next step, and a rejected
 * folder leads back to SelectRecoveryPath. Input, path and layout travel as copies inside the
 * handlers; the state shared between flows is the window pointer held by RecoveryWindow.
 */
#include "app/results/RecoveryLaunch.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>

#include "app/core/NSTools.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSProgressHUD.h"
#include "app/results/NSRecvoeryFileWindow.h"
#include "app/results/RecoveryTarget.h"

namespace tovrel {
namespace {

using gui::Tr;

// The one recovery window (the results page has one); cleared when it reports closing.
QPointer<NSRecvoeryFileWindow>& RecoveryWindow() {
  // A QPointer also falls back to null when the window is destroyed without its close handler
  // having run, so a dead window can't block later launches.
  static QPointer<NSRecvoeryFileWindow> window;
  return window;
}

// Runs f on a later turn of the event loop, so the sheet or panel whose handler calls this can
// finish before the next one opens. If context is destroyed while the call is queued, Qt drops it;
// if context is already null, qApp takes its place and f still runs, with a null window.
void Later(QWidget* context, std::function<void()> f) {
  QMetaObject::invokeMethod(context ? static_cast<QObject*>(context) : qApp, std::move(f), Qt::QueuedConnection);
}

QMessageBox* Sheet(QWidget* window, const QString& message, const QString& informative, const QStringList& buttons,
                   std::function<void(int)> handler, const std::function<void(QMessageBox*)>& prepare = nullptr) {
  // The callback holds prepare by reference, so it must run before BeginSheet returns. The handler
  // is moved in instead, because it is called long after.
  return NSAlert::BeginSheet(window, message, informative, buttons, std::move(handler), [&prepare](QMessageBox* box) {
    box->setIcon(QMessageBox::Information);
    // Runs after the default icon is set, so that prepare can replace it, as the scanned-volume
    // sheet does.
    if (prepare) prepare(box);
  });
}

uint64_t SelectFileSize(const std::vector<NSFileDataPtr>& files) {
  uint64_t total = 0;
  for (const auto& f : files)
    if (f) total += f->FileSize();
  return total;
}

// Declared ahead because the flow is a loop: the checks below send the user back to this step.
void SelectRecoveryPath(QWidget* window, const RecoveryLaunchInput& input, int64_t eSaveType);

void Launch(QWidget* window, const RecoveryLaunchInput& input, const QString& path, int64_t eSaveType) {
  // Tested again although StartRecoveryLaunch did so: several questions were answered in between,
  // and another flow may have opened its window meanwhile. This flow then ends silently.
  if (RecoveryWindow()) return;
  auto* recovery = new NSRecvoeryFileWindow(window ? window->window() : nullptr);
  // The close handler and the shared pointer are set before the run starts, so a close reported
  // during RecoveryFile or Show still clears the pointer.
  recovery->handlerClose = [] { RecoveryWindow() = nullptr; };
  RecoveryWindow() = recovery;
  recovery->RecoveryFile(input.files, path, input.disk, eSaveType);
  recovery->Show(window);
}

// A doubt about the target: the first button picks another folder, the second recovers there.
void AskReselectOrLaunch(QWidget* window, const QString& text, const RecoveryLaunchInput& input, const QString& path,
                         int64_t eSaveType) {
  QPointer<QWidget> w(window);
  Sheet(window, Tr(QStringLiteral("提示")), text, {Tr(QStringLiteral("ReSelectBt")), Tr(QStringLiteral("ContinueBt"))},
        [w, input, path, eSaveType](int code) {
          Later(w, [w, input, path, eSaveType, code] {
            // Any code but the first button's launches; the scanned-volume sheet does the reverse
            // and goes on only for its second button.
            if (code == NSAlertFirstButtonReturn)
              SelectRecoveryPath(w, input, eSaveType);
            else
              Launch(w, input, path, eSaveType);
          });
        });
}

// The free-room test, then the launch.
void CheckSpace(QWidget* window, const RecoveryLaunchInput& input, const QString& path, int64_t eSaveType,
                const RecoveryTarget& target) {
  // Room must be strictly greater: a selection of 100 bytes with 100 bytes free still asks. Free
  // room that couldn't be read asks too.
  if (target.freeBytes && *target.freeBytes > SelectFileSize(input.files)) {
    Launch(window, input, path, eSaveType);
    return;
  }
  AskReselectOrLaunch(window, Tr(QStringLiteral("恢复的磁盘空间不足，请选择足够空间进行恢复")), input, path, eSaveType);
}

// The checks of the chosen folder's volume, in order: unknown, NTFS, the volume being
// scanned, free room.
void CheckTarget(QWidget* window, const RecoveryLaunchInput& input, const QString& path, int64_t eSaveType) {
  QPointer<QWidget> w(window);
  if (!UserMayWriteTarget(path.toStdString(), NSTools::shareInstance()->ConsoleUser())) {
    // The files are written with the user's rights: a folder the user may not write in
    // would fail at the first file.
    Sheet(window, Tr(QStringLiteral("提示")), FormatText(Tr(QStringLiteral("TargetNotWritable")), {gui::LeftToRight(path)}),
          {Tr(QStringLiteral("ReSelectBt"))},
          [w, input, eSaveType](int) { Later(w, [w, input, eSaveType] { SelectRecoveryPath(w, input, eSaveType); }); });
    return;
  }
  // Inspected once per chosen folder. CheckSpace gets this same record, so the free room it
  // compares was measured before any sheet was answered.
  const RecoveryTarget target = InspectRecoveryTarget(path.toStdString());
  // Without a known mount the later checks have nothing to work on, so the user decides, and
  // continuing launches directly.
  if (!target.known) {
    AskReselectOrLaunch(window, Tr(QStringLiteral("请检查恢复路径，是否支持文件恢复？")), input, path, eSaveType);
    return;
  }
  // The sheet has a single button and its handler ignores the code, so no answer leads from here
  // to Launch.
  if (IsNTFSTarget(target)) {
    Sheet(window, Tr(QStringLiteral("提示")), Tr(QStringLiteral("NtfsNotWrite")), {Tr(QStringLiteral("ReSelectBt"))},
          [w, input, eSaveType](int) { Later(w, [w, input, eSaveType] { SelectRecoveryPath(w, input, eSaveType); }); });
    return;
  }
  // Skipped when the input names no disk. It stands before the room test because continuing here
  // still has to pass CheckSpace, which may put up a second sheet.
  if (input.disk && IsOnScannedVolume(target, *input.disk)) {
    // Saving onto the scanned volume overwrites the free space the lost files are in:
    // only a deliberate "continue" goes on; Escape picks again.
    Sheet(window, Tr(QStringLiteral("提示")), Tr(QStringLiteral("RecoverToScannedVolume")),
          {Tr(QStringLiteral("ReSelectBt")), Tr(QStringLiteral("ContinueBt"))},
          [w, input, path, eSaveType, target](int code) {
            Later(w, [w, input, path, eSaveType, target, code] {
              if (code == NSAlertSecondButtonReturn)
                CheckSpace(w, input, path, eSaveType, target);
              else
                SelectRecoveryPath(w, input, eSaveType);
            });
          },
          [](QMessageBox* box) {
            box->setIcon(QMessageBox::Warning);
            box->setEscapeButton(box->buttons().value(0));
          });
    return;
  }
  CheckSpace(window, input, path, eSaveType, target);
}

// The start folder is found by climbing: with /home/u/Desktop missing and /home/u present, the
// panel starts in /home/u. A path that is its own parent, such as the root, ends the climb with an
// empty string.
void SelectRecoveryPath(QWidget* window, const RecoveryLaunchInput& input, int64_t eSaveType) {
  // The desktop, or the nearest folder of it that exists (a missing start folder
  // would stand in the panel's name field).
  QString start = NSTools::shareInstance()->DesktopPath();
  while (!start.isEmpty() && !QFileInfo(start).isDir()) start = QFileInfo(start).path() == start ? QString() : QFileInfo(start).path();
  QFileDialog* panel = gui::MakeFileDialog(window, start);
  panel->setObjectName(QStringLiteral("RecoveryFolderPanel"));
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setLabelText(QFileDialog::Accept, Tr(QStringLiteral("保存")));
  QPointer<QWidget> w(window);
  // The panel is also the connection's context, so the captured raw pointer is valid whenever the
  // handler runs.
  QObject::connect(panel, &QFileDialog::finished, panel, [panel, w, input, eSaveType](int result) {
    // Cancelling ends the whole flow; nothing has been started that would need undoing.
    if (result != QDialog::Accepted) return;
    const QString path = panel->selectedFiles().value(0);
    if (path.isEmpty()) return;
    Later(w, [w, input, path, eSaveType] { CheckTarget(w, input, path, eSaveType); });
  });
  panel->open();
}

void ShowRecovery(QWidget* window, const RecoveryLaunchInput& input) {
  QString name = QApplication::applicationDisplayName();
  if (name.isEmpty()) name = QApplication::applicationName();
  QPointer<QWidget> w(window);
  // The click handler is built before the message box exists. This shared holder lets the prepare
  // callback store the box and the handler read its tick later; it reads null if the box is gone
  // by then.
  auto box = std::make_shared<QPointer<QMessageBox>>();
  Sheet(
      window, name,
      FormatText(Tr(QStringLiteral("CreateChildFileTitle")), {QString::number(uint64_t(input.files.size()))}),
      {Tr(QStringLiteral("确定")), Tr(QStringLiteral("取消"))},
      [w, input, box](int code) {
        if (code != NSAlertFirstButtonReturn) return;
        // Stands in when the check box can't be read, and matches its initial ticked state.
        bool ticked = true;
        if (*box && (*box)->checkBox()) ticked = (*box)->checkBox()->checkState() != Qt::Unchecked;
        // Worked out here and not in the queued step, because the box may no longer exist by then.
        const int64_t layout = RecoveryLayoutFor(input.scanMode, ticked);
        Later(w, [w, input, layout] { SelectRecoveryPath(w, input, layout); });
      },
      [&input, box](QMessageBox* alert) {
        *box = alert;
        if (!QApplication::windowIcon().isNull()) alert->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
        // The label depends on the same mode test as RecoveryLayoutFor; change both together, or
        // the question won't match the layout used.
        auto* check = new QCheckBox(input.scanMode == 1 ? Tr(QStringLiteral("isCreateChildFileBt"))
                                                        : Tr(QStringLiteral("为每个文件创建对应的路径")));
        check->setChecked(true);
        check->setStyleSheet(QStringLiteral("QCheckBox { color: #0088D3; }"));
        alert->setCheckBox(check);
      });
}

}  // namespace

int64_t RecoveryLayoutFor(int64_t scanMode, bool ticked) {
  if (!ticked) return 2;
  return scanMode == 1 ? 1 : 0;
}

bool IsRecoveryWindowOpen() { return !RecoveryWindow().isNull(); }

NSRecvoeryFileWindow* CurrentRecoveryWindow() { return RecoveryWindow().data(); }

void StartRecoveryLaunch(QWidget* window, RecoveryLaunchInput input) {
  if (RecoveryWindow()) {
    NSProgressHUD::ShowAlert(Tr(QStringLiteral("文件正在恢复中，不支持处理")));
    return;
  }
  if (input.files.empty()) {
    Sheet(window, QString(), Tr(QStringLiteral("NoSelectFile")), {Tr(QStringLiteral("确定"))}, nullptr);
    return;
  }
  if (input.isScanning && input.isScanning()) {
    QPointer<QWidget> w(window);
    Sheet(window, QString(), Tr(QStringLiteral("RecoverWhenScanning")),
          {Tr(QStringLiteral("确定")), Tr(QStringLiteral("取消"))}, [w, input](int code) mutable {
            if (code != NSAlertFirstButtonReturn) return;
            if (input.pauseScan) input.pauseScan();
            // Without this the restarted flow could ask the same question again if the page still
            // reports a running scan.
            input.isScanning = nullptr;  // paused: the flow goes on
            // Starts from the top, so the test for an open window is repeated after the wait for
            // the answer.
            Later(w, [w, input] { StartRecoveryLaunch(w, input); });
          });
    return;
  }
  ShowRecovery(window, input);
}

}  // namespace tovrel
