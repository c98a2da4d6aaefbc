/*
 * Shows the progress of a run on screen and ends with one notice. RecoveryFile resets the shown
 * state and starts NSRecoveryRun, whose handlers post ShowCount, ShowFile, Progress and
 * ThreadEnded to the GUI thread, so the window's members need no lock. A run that went through its
 * files ends in ShowSummary, one stopped by its target in ShowTargetFailed; answering either sheet
 * leads to CloseEvent. Two flags decide who frees the window: CloseEvent does it when
 * m_threadAlive is false, otherwise ThreadEnded does it once m_closing is set.
 */
#include "app/results/NSRecvoeryFileWindow.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QMessageBox>
#include <QMetaObject>
#include <QRegularExpression>
#include <QScreen>

#include <cerrno>
#include <cstring>

#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSProgressHUD.h"
#include "platform/tasks/LoopTask.h"
#include "platform/desktop/OpenUrl.h"

namespace tovrel {
namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 200;
constexpr int kCardMargin = 16;
constexpr int kInset = 22;
constexpr int kStopWidth = 110;
constexpr int kStopHeight = 30;

// One handler serves every window of the process. It is returned by reference so that
// setOpenFolder can replace it in place.
std::function<void(const QString&)>& OpenFolderHandler() {
  static std::function<void(const QString&)> open = [](const QString& path) { sys::OpenFolder(path); };
  return open;
}

}  // namespace

// Copies the text between conversions and puts the next argument in place of each one: "%d of %d:
// %@" with 3, 10 and a.txt gives "3 of 10: a.txt". Only the format is scanned, so a file name that
// contains "%d" comes out unchanged. Spare arguments are ignored.
QString FormatText(const QString& format, const QStringList& args) {
  // Widths and positions are not matched: "%5d" stays in the text as it is and uses up no
  // argument.
  static const QRegularExpression conversion(QStringLiteral("%(%|@|s|(?:ll|l|h)?[diu])"));
  QString out;
  qsizetype last = 0;
  int next = 0;
  auto it = conversion.globalMatch(format);
  while (it.hasNext()) {
    const auto m = it.next();
    out += format.mid(last, m.capturedStart() - last);
    if (m.captured(1) == u"%")
      out += QLatin1Char('%');
    else if (next < args.size())
      out += args[next++];
    // Moves past the conversion even when no argument was left for it, so it vanishes from the
    // text instead of showing as "%d".
    last = m.capturedEnd();
  }
  out += format.mid(last);
  return out;
}

void NSRecvoeryFileWindow::setOpenFolder(std::function<void(const QString&)> open) {
  // An empty function brings back the default, so the handler can be called without a check.
  OpenFolderHandler() = open ? std::move(open) : [](const QString& path) { sys::OpenFolder(path); };
}

NSRecvoeryFileWindow::NSRecvoeryFileWindow(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  setObjectName(QStringLiteral("NSRecvoeryFileWindow"));
  setFixedSize(kWidth, kHeight);
  gui::FillBackground(this, NSColor::ColorHex(QStringLiteral("eef3f7")));

  m_content = new NSViewColor(this);
  m_content->setBackgroundColor(Qt::white);
  m_content->setCornerRadius(5);
  NSViewEffect::YinyingNSView(m_content, QColor(0, 0, 0, 60));

  QFont font = this->font();
  font.setPixelSize(14);
  m_numText = NSTextField::CreateLabel(QRectF(), m_content);
  m_numText->setFont(font);
  m_numText->setPalette(QPalette(QColor(0x33, 0x33, 0x33)));
  m_numText->setStyleSheet(QStringLiteral("color: #333333;"));
  font.setPixelSize(12);
  m_fileText = NSTextField::CreateLabel(QRectF(), m_content);
  m_fileText->setFont(font);
  m_fileText->setStyleSheet(QStringLiteral("color: #666666;"));
  // Names come from the scanned disk: never read as markup.
  m_numText->setTextFormat(Qt::PlainText);
  m_fileText->setTextFormat(Qt::PlainText);

  m_track = new NSViewColor(m_content);
  m_track->setBackgroundColor(NSColor::ColorHex(QStringLiteral("d0dee9")));
  m_track->setCornerRadius(3);
  // The fill is a child of the track, so its geometry counts from the track's own corner and
  // Progress can start it at 0.
  m_fill = new NSViewColor(m_track);
  m_fill->setBackgroundColor(NSColor::ColorHex(QStringLiteral("1f92ff")));
  m_fill->setCornerRadius(3);

  m_stopBt = new QPushButton(m_content);
  m_stopBt->setObjectName(QStringLiteral("StopBt"));
  // Neither a click nor the Tab key gives the button the focus, so a stray space key does not end
  // the run.
  m_stopBt->setFocusPolicy(Qt::NoFocus);
  m_stopBt->setCursor(Qt::PointingHandCursor);
  m_stopBt->setStyleSheet(QStringLiteral(
      "QPushButton { color: #0789fa; background: white; border: 1px solid #0789fa; border-radius: 15px; "
      "font-size: 13px; padding: 0 12px; } QPushButton:pressed { background: #e6f2fe; }"));
  connect(m_stopBt, &QPushButton::clicked, this, [this] { StopRecoveryBtEvent(); });

  // The handlers are set here, before RecoveryFile can start a thread that reads them.
  m_run = std::make_unique<NSRecoveryRun>();
  // The run's reports arrive on the save thread (progress also on the engine's); each
  // is handed to the GUI thread. The window outlives the thread (the destructor stops
  // and joins it), so `this` is valid when a report is posted.
  m_run->handlers.count = [this](uint64_t saved, uint64_t total) {
    PostToMainThread(this, [this, saved, total] { ShowCount(saved, total); });
  };
  m_run->handlers.file = [this](uint64_t position, uint64_t total, const std::string& name) {
    // Converted before posting: the queued call owns its QString and does not depend on the
    // reporting thread's std::string.
    const QString text = QString::fromStdString(name);
    PostToMainThread(this, [this, position, total, text] { ShowFile(position, total, text); });
  };
  m_run->handlers.progress = [this](uint64_t total, uint64_t done) {
    PostToMainThread(this, [this, total, done] { Progress(total, done); });
  };
  m_run->handlers.failed = [this](const std::string& name) {
    const QString text = QString::fromStdString(name);
    // Names are added on the GUI thread, where ShowSummary reads the list.
    PostToMainThread(this, [this, text] { m_notSaved << text; });
  };
  m_run->handlers.finished = [this](uint64_t saved, uint64_t failed, uint64_t total) {
    PostToMainThread(this, [this, saved, failed, total] { ShowSummary(saved, failed, total); });
  };
  m_run->handlers.targetFailed = [this](int error, const std::vector<std::string>& notSaved) {
    QStringList names;
    for (const auto& name : notSaved) names << QString::fromStdString(name);
    PostToMainThread(this, [this, error, names] { ShowTargetFailed(error, names); });
  };
  m_run->handlers.ended = [this] { PostToMainThread(this, [this] { ThreadEnded(); }); };

  // Must come last: it sets texts on the widgets made above and lays them out.
  UpdateLanguage();
}

NSRecvoeryFileWindow::~NSRecvoeryFileWindow() {
  // The thread reports into this object: it ends before anything here goes.
  m_run->Stop();
  // Blocks until the save thread ends. CloseEvent leaves the deletion to ThreadEnded while
  // m_threadAlive is set, so a long wait here mainly concerns a window destroyed in mid-run by
  // something else, such as its parent.
  m_run->Wait();
}

void NSRecvoeryFileWindow::RecoveryFile(const std::vector<NSFileDataPtr>& files, const QString& Path,
                                        const NSDiskModelPtr& Disk, int64_t eType) {
  std::vector<NSFileDataPtr> list;
  for (const auto& f : files)
    if (f) list.push_back(f);
  // Leaves before any member is touched, so a refused call keeps the files and counts of the run
  // before. Null entries were dropped above, so a list of nothing but nulls counts as empty.
  if (list.empty() || m_closing) return;
  m_files = list;
  m_savePath = Path;
  m_disk = Disk;
  m_saveType = eType;
  m_saved = 0;
  m_failed = 0;
  m_notSaved.clear();
  m_finished = false;
  m_stopBt->show();
  ShowCount(0, m_files.size());
  m_fileText->setText(gui::Tr(QStringLiteral("文件准备中...")));
  Progress(m_files.size(), 0);
  // Without a disk the run gets a default-constructed volume.
  RecoveryVolume volume;
  if (Disk) volume = RecoveryVolume::FromDisk(*Disk);
  // The flag makes CloseEvent leave the deletion to ThreadEnded. That call is queued and cannot
  // run before the flag is set, because this function still holds the GUI thread.
  if (m_run->RecoveryFile(MakeRecoveryItems(m_files), m_savePath.toStdString(), volume, eType))
    m_threadAlive = true;
}

void NSRecvoeryFileWindow::Show(QWidget* sender) {
  QWidget* parent = sender ? sender->window() : nullptr;
  // Done before show(), because setParent hides the widget. The Qt::Dialog flag is passed again,
  // since without it the window would become a plain child inside the parent.
  if (parent && parentWidget() != parent) setParent(parent, Qt::Dialog);
  if (parent) {
    const QRect p = parent->geometry();
    move(p.center() - QPoint(width() / 2, height() / 2));
  }
  show();
  raise();
  activateWindow();
}

void NSRecvoeryFileWindow::StopRecoveryBtEvent() {
  m_run->Stop();
  CloseEvent();
}

// Takes effect once. m_closing is set before anything else because closing the summary or calling
// the handler can lead back here.
void NSRecvoeryFileWindow::CloseEvent() {
  if (m_closing) return;
  m_closing = true;
  m_run->Stop();
  if (m_summary) m_summary->close();
  hide();
  // Moved into a local and cleared before the call, so it runs at most once and may set
  // handlerClose anew without destroying the function being run.
  auto close = std::move(handlerClose);
  handlerClose = nullptr;
  if (close) close();
  if (!m_threadAlive) deleteLater();
}

bool NSRecvoeryFileWindow::isRecovery() const { return m_run->isRecovery(); }

// RunEnded goes out while the window still exists. If the window is still open it stays for its
// notice, and CloseEvent frees it later because m_threadAlive is now false.
void NSRecvoeryFileWindow::ThreadEnded() {
  m_threadAlive = false;
  emit RunEnded();
  if (m_closing) deleteLater();
}

void NSRecvoeryFileWindow::Progress(uint64_t total, uint64_t Num) {
  m_progressTotal = total;
  m_progressDone = Num;
  const int track = m_track->width();
  int width = 0;
  if (total >= 1 || Num >= 1)
    width = total == 0 ? track : int(std::min(1.0f, float(Num) / float(total)) * float(track));
  gui::SetLogicalGeometry(m_fill, QRect(0, 0, width, m_track->height()));
  m_fill->setVisible(width > 0);
}

void NSRecvoeryFileWindow::ShowCount(uint64_t saved, uint64_t total) {
  m_numText->setText(
      FormatText(gui::Tr(QStringLiteral("RecoveredCount")), {QString::number(saved), QString::number(total)}));
}

void NSRecvoeryFileWindow::ShowFile(uint64_t position, uint64_t total, const QString& name) {
  // `position` is the file being tried, not the number saved, so the count is asked of the run
  // itself.
  m_saved = m_run->SavedCount();
  ShowCount(m_saved, total);
  const QString text = FormatText(gui::Tr(QStringLiteral("InRecovering")),
                                  {QString::number(position), QString::number(total), name});
  // The tooltip carries the whole text, since the label below may cut it. Cutting in the middle
  // keeps both the count at one end and the file extension at the other.
  m_fileText->setToolTip(gui::PlainToolTip(text));
  m_fileText->setText(QFontMetrics(m_fileText->font()).elidedText(text, Qt::ElideMiddle, m_fileText->width()));
}

// The fields are set before the m_closing check, so the accessors give the final numbers even when
// the window was closed first.
void NSRecvoeryFileWindow::ShowSummary(uint64_t saved, uint64_t failed, uint64_t total) {
  m_saved = saved;
  m_failed = failed;
  m_finished = true;
  // Nothing is left to stop: the summary does not stand over a live Stop button.
  m_stopBt->hide();
  ShowCount(saved, total);
  // Fills the bar whatever the last progress report said, also when some files failed.
  Progress(100, 100);
  if (m_closing) return;
  const QString path = m_savePath;
  // The answer may come after the window is gone: the guarded pointer covers that, and the copied
  // path still lets the folder open.
  QPointer<NSRecvoeryFileWindow> self(this);
  m_summary = NSAlert::BeginSheet(this, QString(), RecoveredText(path, failed, total, m_notSaved),
                                  {gui::Tr(QStringLiteral("打开")), gui::Tr(QStringLiteral("取消"))},
                                  [self, path](int code) {
                                    if (code == NSAlertFirstButtonReturn) OpenFolderHandler()(path);
                                    // CloseEvent closes the sheet whose callback is running now,
                                    // so it is queued to run after the callback returns. The
                                    // pointer is tested again then, as the window may go in
                                    // between.
                                    if (self)
                                      QMetaObject::invokeMethod(self, [self] {
                                        if (self) self->CloseEvent();
                                      }, Qt::QueuedConnection);
                                  });
  m_summary->setIcon(failed > 0 ? QMessageBox::Warning : QMessageBox::Information);
  // The detailed text lists every name; the notice itself stops after ten.
  if (failed > 0) m_summary->setDetailedText(m_notSaved.join(QLatin1Char('\n')));
  // Room for a folder path on one or two lines rather than a narrow column.
  m_summary->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 380px; }"));
  // The texts, icon and style must be in place first, because PlaceSummary works from the final
  // size.
  m_summary->adjustSize();
  PlaceSummary();
}

void NSRecvoeryFileWindow::PlaceSummary() {
  // Below the bar, so the final count and the full bar stay in view; above the window
  // when the screen has no room below.
  const QRect frame = frameGeometry();
  const int below = m_track->mapToGlobal(QPoint(0, m_track->height())).y() + 12;
  QRect place(QPoint(frame.center().x() - m_summary->width() / 2, below), m_summary->size());
  if (const QScreen* screen = this->screen()) {
    const QRect room = screen->availableGeometry();
    // Goes above only if it fits there: with the window's top at 700 and a sheet 200 high, 700 - 8
    // - 200 = 492 must not lie above the screen's usable top. Otherwise it stays below, even if it
    // runs past the bottom edge.
    if (place.bottom() > room.bottom() && frame.top() - 8 - place.height() >= room.top())
      place.moveBottom(frame.top() - 8);
  }
  m_summary->move(place.topLeft());
}

QString TargetFailureText(int error, const QString& target, const QStringList& notSaved) {
  // The path reads left to right inside a right-to-left sentence too.
  const QString isolated = gui::LeftToRight(target);
  // Only the general case quotes the system's message. strerror gives bytes in the locale's
  // encoding, hence fromLocal8Bit.
  QString text = error == ENOSPC || error == EDQUOT
                     ? FormatText(gui::Tr(QStringLiteral("TargetFull")), {isolated})
                 : error == EACCES || error == EPERM
                     ? FormatText(gui::Tr(QStringLiteral("TargetNotWritable")), {isolated})
                     : FormatText(gui::Tr(QStringLiteral("TargetWriteFailed")),
                                  {isolated, QString::fromLocal8Bit(std::strerror(error))});
  return text + QLatin1Char('\n') + NotSavedListText(notSaved);
}

QString NotSavedListText(const QStringList& notSaved) {
  QString text = gui::Tr(QStringLiteral("FilesNotSaved"));
  constexpr int kShown = 10;
  // Names are appended, not passed through arg(), so a "%1" inside a name stays as it is.
  for (int i = 0; i < notSaved.size() && i < kShown; ++i) text += QStringLiteral("\n") + notSaved[i];
  // 13 names give ten lines and "… (+3)"; exactly ten give no such line.
  if (notSaved.size() > kShown) text += QStringLiteral("\n… (+%1)").arg(notSaved.size() - kShown);
  return text;
}

QString RecoveredText(const QString& target, uint64_t failed, uint64_t total, const QStringList& notSaved) {
  // The path reads left to right inside a right-to-left sentence too.
  const QString isolated = gui::LeftToRight(target);
  QString text = FormatText(gui::Tr(QStringLiteral("SavePathTitle")), {isolated});
  if (failed == 0) return text;
  text += QLatin1Char('\n') +
          FormatText(gui::Tr(QStringLiteral("FilesNotSavedCount")), {QString::number(failed), QString::number(total)});
  // With failures but no names, the count line stands alone, without an empty list under it.
  if (!notSaved.isEmpty()) text += QLatin1Char('\n') + NotSavedListText(notSaved);
  return text;
}

// m_finished stays false here, which lets callers tell this end from a full run. The bar keeps the
// place of its last report.
void NSRecvoeryFileWindow::ShowTargetFailed(int error, const QStringList& notSaved) {
  m_targetFailed = true;
  m_saved = m_run->SavedCount();
  m_failed = uint64_t(notSaved.size());
  m_stopBt->hide();
  // The report carries no total, so it comes from the list the run was started with.
  ShowCount(m_saved, m_files.size());
  if (m_closing) return;
  QPointer<NSRecvoeryFileWindow> self(this);
  m_summary = NSAlert::BeginSheet(this, gui::Tr(QStringLiteral("提示")), TargetFailureText(error, m_savePath, notSaved),
                                  {gui::Tr(QStringLiteral("确定"))}, [self](int) {
                                    if (self)
                                      QMetaObject::invokeMethod(self, [self] {
                                        if (self) self->CloseEvent();
                                      }, Qt::QueuedConnection);
                                  });
  m_summary->setIcon(QMessageBox::Warning);
  m_summary->setDetailedText(notSaved.join(QLatin1Char('\n')));
  m_summary->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 380px; }"));
  m_summary->adjustSize();
  PlaceSummary();
}

// Qt's own close event, told apart from CloseEvent only by its first letter. Accepting it just
// hides the window; CloseEvent ends the run and sees to the deletion.
void NSRecvoeryFileWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  CloseEvent();
}

void NSRecvoeryFileWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) UpdateLanguage();
}

void NSRecvoeryFileWindow::UpdateLanguage() {
  setWindowTitle(gui::Tr(QStringLiteral("正在恢复中")));
  m_stopBt->setText(gui::Tr(QStringLiteral("StopSave")));
  const bool rtl = gui::IsRightToLeft();
  // A change of direction sends LayoutDirectionChange, which calls this method again through
  // changeEvent. The nested call sets the same direction, which sends no event, so it stops there.
  setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  m_numText->setLogicalAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  m_fileText->setLogicalAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  // Follows the texts, because the stop button's width depends on its label.
  Layout();
}

void NSRecvoeryFileWindow::Layout() {
  // The card is 480 - 32 = 448 by 200 - 32 = 168, and the texts and the bar are 448 - 44 = 404
  // wide.
  const int cardW = kWidth - 2 * kCardMargin, cardH = kHeight - 2 * kCardMargin;
  m_content->setGeometry(kCardMargin, kCardMargin, cardW, cardH);
  const int textW = cardW - 2 * kInset;
  m_numText->setGeometry(kInset, 20, textW, 22);
  m_fileText->setGeometry(kInset, 48, textW, 20);
  m_track->setGeometry(kInset, 82, textW, 6);
  // Grows with a long translation: a label 100 wide gives 132. The 32 covers the style sheet's 12
  // of padding on each side and the border.
  const int stopW = std::max(kStopWidth, QFontMetrics(m_stopBt->font()).horizontalAdvance(m_stopBt->text()) + 32);
  // The stop button sits at the trailing end.
  gui::SetLogicalGeometry(m_stopBt, QRect(cardW - kInset - stopW, cardH - kStopHeight - 18, stopW, kStopHeight));
  // The fill's width derives from the track's, so it is worked out again after the track is
  // placed.
  Progress(m_progressTotal, m_progressDone);
}

}  // namespace tovrel
