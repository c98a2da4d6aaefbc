/*
 * Runs the results page of a disk scan: a progress strip on top, a tree of results by type, path
 * or time at one side, and a file list or thumbnail grid at the other. A start passes through
 * BeginScan, which resets the page, and then goes to the ScanSession. The session's handlers put
 * their reports in a shared Relay and post to the GUI thread, where ScanProgress, RefreshScanData
 * and ScanComplete redraw the page. Tree picks, search, filter and sort go through BrowsingUpdate
 * to one list model, which answers through ShownListChanged. Recorded deep scans also feed
 * m_autosave. DropSession has to come before anything the scan fills is cleared.
 */
#include "app/results/NSScanFileView.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QIdentityProxyModel>
#include <QMessageBox>
#include <QResizeEvent>

#include <mutex>
#include <thread>
#include <utility>

#include "app/core/AppLog.h"
#include "app/core/Configuration.h"
#include "app/core/MyExtensions.h"
#include "app/core/NSFileThumbnailsManager.h"
#include "app/core/NSScanDataManager.h"
#include "app/core/NSTools.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSIOScanFileRecordWindow.h"
#include "app/kit/NSProgressHUD.h"
#include "app/results/NSFilterWindow.h"
#include "app/results/RecoveryLaunch.h"
#include "app/results/ResultImages.h"
#include "app/results/ResultTexts.h"
#include "engine/disk/NSScanDelegate.h"
#include "platform/tasks/LoopTask.h"

namespace tovrel {

using results::FormatText;
using results::ResultIcon;
using results::TreeKind;

namespace {

// Used both to build the panes and in Relayout, so a height changed here moves everything below it
// too.
constexpr double kStripHeight = 33;
constexpr double kNavHeight = 40;
constexpr double kPromptHeight = 25;
constexpr int kRefreshIntervalMs = 300;  // trees re-read at most this often while scanning

QColor Hex(const char* hex) { return NSColor::ColorHex(QString::fromLatin1(hex)); }
QColor Grey() { return QColor(120, 120, 120); }

// A scan's failure as the window shows it: a scan cut short at the device's end, stopped
// at the memory its `found` files may take, or stopped with its service (its files stay
// listed in each case), in the interface language; any other text as the scan gave it.
QString ScanFailureText(const QString& error, int64_t found) {
  // The error is matched by its exact text against the engine's constants, so a reworded constant
  // still matches but a text with anything added falls through to the last line and is shown
  // untranslated.
  if (error == QString::fromUtf8(kScanFailureCutShort)) return gui::Tr(QStringLiteral("ScanCutShort"));
  const QString count = QString::number(std::max<int64_t>(0, found));
  if (error == QString::fromUtf8(kScanStoppedMemoryFull)) return FormatText(gui::Tr(QStringLiteral("ScanMemoryFull")), {count});
  if (error == QString::fromUtf8(kScanStoppedServiceLost))
    return FormatText(gui::Tr(QStringLiteral("ScanServiceLost")), {count});
  return error;
}

QFont SystemFont(int pixels) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  return font;
}

QStringList Categories(const std::vector<std::string>& types) {
  QStringList out;
  for (const auto& t : types) out << QString::fromStdString(t);
  return out;
}

// An absent value and an empty string come out the same, so callers of the disk's optional fields
// cannot tell them apart.
QString Str(const std::optional<std::string>& value) { return QString::fromStdString(value.value_or(std::string())); }

}  // namespace

// What the session's handlers hold: the view (read on the GUI thread only), the cut-off
// flag and the latest progress, so that a burst of reports costs one post each.
struct NSScanFileView::Relay {
  explicit Relay(NSScanFileView* v) : view(v) {}
  // Clears itself when the view is destroyed, so a task still waiting in the event queue finds
  // null instead of a dead view.
  QPointer<NSScanFileView> view;
  // Set once by DropSession and not cleared again: the next session gets a new Relay. Handlers
  // test it on the reporting thread, and the posted tasks test it again, because a drop can happen
  // between the post and its run.
  std::atomic<bool> detached{false};
  // True while a progress task waits in the GUI queue. Reports arriving meanwhile replace the
  // numbers below and post nothing.
  std::atomic<bool> progressPosted{false};
  std::atomic<bool> refreshPosted{false};
  // Guards percent and maximum together, so the GUI thread cannot pair a new percent with an old
  // maximum.
  std::mutex mutex;
  float percent = 0, maximum = 0;
  // The running record of this scan, fed on the reporting thread while `recording`.
  std::shared_ptr<ScanRecordAutosave> autosave;
  // Needed besides the pointer because the autosave object is attached to every session, recorded
  // or not.
  std::atomic<bool> recording{false};
  std::atomic<bool> recordTimerPosted{false};
};

// Construction order matters: MakeFilePreView ends in UpdateLanguage, which already uses the
// preview windows, the strip, the nav bar and the animation view. A null listModel selects the
// shared model.
NSScanFileView::NSScanFileView(QWidget* parent, ScanSessionFactory sessions, NSPreViewFileListManager* listModel)
    : ScanResultPage(parent),
      m_sessions(std::move(sessions)),
      m_previews(new PreviewWindows(this)),
      m_listModel(listModel ? listModel : NSPreViewFileListManager::shareInstance()) {
  gui::SetFlipped(this, true);
  gui::FillBackground(this, Qt::white);

  MakeProgressView();
  m_animationView = new NSScanAnimationView(this);
  m_animationView->hide();
  MakeNavView();
  MakeFilePreView();
  m_animationView->raise();  // above the panes

  // Selection counts reach the home window on the GUI thread, where the model works.
  m_listModel->setHandlerUpdateSelectInfo([guard = QPointer<NSScanFileView>(this)](int64_t count, int64_t bytes) {
    // Negative counts are raised to 0 before the cast, since -1 cast to uint64_t would reach the
    // home window as 18446744073709551615.
    if (guard && guard->m_handlerSelectFileNum)
      guard->m_handlerSelectFileNum(static_cast<uint64_t>(std::max<int64_t>(0, count)),
                                    static_cast<uint64_t>(std::max<int64_t>(0, bytes)));
  });
  // The model rebuilds the shown list on its worker and tells us here, on the GUI thread.
  m_listModel->setHandlerShownListChanged([guard = QPointer<NSScanFileView>(this)] {
    if (!guard) return;
    guard->ShownListChanged();
    // While isFilter() still holds, another rebuild is under way, so the busy message stays up
    // until a later call finds the model idle.
    if (guard->m_hud && !guard->m_listModel->isFilter()) {
      guard->m_hud->Hidden();
      guard->m_hud = nullptr;
    }
  });
  m_fileList->RefreshData();
  // Until the first start the caption has no wording.
  m_scanProgressLanguage = QString();
  Relayout();
}

NSScanFileView::~NSScanFileView() {
  // The scan is stopped before the model loses its handlers. The handlers are then taken off
  // because the model may be the shared instance, which outlives this view.
  DropSession();
  m_listModel->setHandlerUpdateSelectInfo(nullptr);
  m_listModel->setHandlerFileListNewFile(nullptr);
  m_listModel->setHandlerShownListChanged(nullptr);
}

// ---- Building ----------------------------------------------------------------------------

void NSScanFileView::MakeProgressView() {
  // The positions given while building are provisional; LayoutProgress places the same widgets
  // again on each Relayout.
  m_progressView = new NSViewColor(QRectF(0, 0, width(), kStripHeight), this);
  m_progressView->setObjectName(QStringLiteral("ProgressView"));
  m_progressView->setBackgroundColor(Qt::white);
  const double W = m_progressView->width(), H = kStripHeight;

  m_progressText = NSTextField::CreateLabel(QRectF(20, (H - 18) / 2 + 3, 300, 18), m_progressView);
  m_progressText->setFont(SystemFont(14));
  QPalette blue = m_progressText->palette();
  blue.setColor(QPalette::WindowText, Hex("1f92ff"));
  m_progressText->setPalette(blue);
  m_scanProgressLanguage = QString();

  m_scanTimeText = NSTextField::CreateLabel(QRectF((W - 350) / 2, (H - 18) / 2 + 3, 350, 18), m_progressView);
  m_scanTimeText->setFont(SystemFont(14));
  m_scanTimeText->setLogicalAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  // Must be set before ShowEstimate, which builds the countdown text from this wording.
  m_countdownTimerLanguage = gui::Tr(QStringLiteral("ScanTimeText2"));
  ShowEstimate();

  m_progress = new NSViewColor(QRectF(0, 0, 0, 5), m_progressView);
  m_progress->setBackgroundColor(Hex("1f92ff"));
  m_progressBackground = new NSViewColor(QRectF(0, 0, W, 1), m_progressView);
  m_progressBackground->setBackgroundColor(Hex("d0dee9"));

  m_stopScanBt = NSButton::CreateImage(QRectF(W - 46, (H - 26) / 2 + 3, 26, 26), ResultIcon(QStringLiteral("StopScanBt")),
                                       m_progressView);
  m_stopScanBt->setObjectName(QStringLiteral("StopScanBt"));
  connect(m_stopScanBt, &QPushButton::clicked, this, &NSScanFileView::StopScanBtEvent);
  m_pauseScanBt = NSButton::CreateImage(QRectF(W - 82, (H - 26) / 2 + 3, 26, 26), QIcon(), m_progressView);
  m_pauseScanBt->setObjectName(QStringLiteral("PauseScanBt"));
  SetPauseImage(QStringLiteral("PauseScanBt"));
  connect(m_pauseScanBt, &QPushButton::clicked, this, &NSScanFileView::PauseScanBtEvent);
}

void NSScanFileView::MakeNavView() {
  m_navView = new NSViewColor(QRectF(0, kStripHeight, width(), kNavHeight), this);
  m_navView->setObjectName(QStringLiteral("NavView"));
  m_navView->setBackgroundColor(Qt::white);
  m_navLineView = new NSViewColor(QRectF(0, 0, width(), 1), m_navView);
  m_navLineView->setBackgroundColor(Hex("d0dee9"));

  m_listType = new NSViewColor(QRectF(0, 5, 200, 30), m_navView);
  m_listType->setObjectName(QStringLiteral("ListType"));
  m_listType->setBackgroundColor(Hex("c9d5e2"));
  m_listType->setCornerRadius(4);
  // The modes 0, 1 and 2 stand for type, path and time. setListMode and RefreshScanData read the
  // same codes and treat any value other than 1 or 2 as the type tree.
  auto makeTab = [this](void (NSScanFileView::*)(), int mode) {
    auto* tab = new NSButtonColor(QRectF(0, 2.5, 60, 25), m_listType);
    tab->setFont(SystemFont(12));
    tab->setCornerRadius(4);
    tab->setBackgroundColor(Qt::white);
    tab->setAction([this, mode] { SwitchListMode(mode); });
    return tab;
  };
  m_typeBt = makeTab(nullptr, 0);
  m_pathBt = makeTab(nullptr, 1);
  m_timeBt = makeTab(nullptr, 2);
  m_typeBt->setObjectName(QStringLiteral("TypeBt"));
  m_pathBt->setObjectName(QStringLiteral("PathBt"));
  m_timeBt->setObjectName(QStringLiteral("TimeBt"));
  ApplyTabTitles();

  m_preViewType = new NSViewColor(QRectF(0, 5, 269, 30), m_navView);
  m_preViewType->setBackgroundColor(Hex("c9d5e2"));
  m_preViewType->setCornerRadius(4);
  m_preViewModeBt = new NSButtonColor(QRectF(3, 2.5, 130, 25), m_preViewType);
  m_preViewModeBt->setObjectName(QStringLiteral("PreViewModeBt"));
  m_listViewModeBt = new NSButtonColor(QRectF(136, 2.5, 130, 25), m_preViewType);
  m_listViewModeBt->setObjectName(QStringLiteral("ListViewModeBt"));
  for (NSButtonColor* bt : {m_preViewModeBt, m_listViewModeBt}) {
    bt->setFont(SystemFont(12));
    bt->setCornerRadius(4);
  }
  m_preViewModeBt->setTitle(gui::Tr(QStringLiteral("PreviewMode")));
  m_listViewModeBt->setTitle(gui::Tr(QStringLiteral("ListMode")));
  // Mode 0 is the thumbnail grid; setPreViewMode takes any other value as the file list.
  m_preViewModeBt->setAction([this] { setPreViewMode(0); });
  m_listViewModeBt->setAction([this] { setPreViewMode(1); });

  m_filterBt = NSButton::CreateImage(QRectF(0, 6, 28, 28), ResultIcon(QStringLiteral("FilterBt")), m_navView);
  m_filterBt->setObjectName(QStringLiteral("FilterBt"));
  connect(m_filterBt, &QPushButton::clicked, this, &NSScanFileView::FilterBtEvent);

  m_searchView = new NSViewColor(QRectF(0, 5, 300, 30), m_navView);
  m_searchView->setBackgroundColor(Hex("eef4f8"));
  m_searchView->setCornerRadius(4);
  m_searchBt = NSButton::CreateImage(QRectF(5, 5, 20, 20), ResultIcon(QStringLiteral("Search")), m_searchView);
  m_closeSearchBt =
      NSButton::CreateImage(QRectF(275, 5, 20, 20), ResultIcon(QStringLiteral("CloseSearch")), m_searchView);
  m_closeSearchBt->hide();
  m_searchInput = new QLineEdit(m_searchView);
  m_searchInput->setObjectName(QStringLiteral("SearchInput"));
  m_searchInput->setFrame(false);
  m_searchInput->setFont(SystemFont(13));
  m_searchInput->setPlaceholderText(gui::Tr(QStringLiteral("此处可以过滤文件名")));
  m_searchInput->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette field = m_searchInput->palette();
  field.setColor(QPalette::Base, Hex("eef4f8"));
  m_searchInput->setPalette(field);
  // A search starts on the button or on Return, not at each keystroke, because each one may make
  // the model rebuild the whole shown list.
  connect(m_searchBt, &QPushButton::clicked, this, &NSScanFileView::SearchEvent);
  connect(m_searchInput, &QLineEdit::returnPressed, this, &NSScanFileView::SearchEvent);
  connect(m_closeSearchBt, &QPushButton::clicked, this, &NSScanFileView::CloseSearchBtEvent);
}

void NSScanFileView::MakeFilePreView() {
  m_filePreView = new QSplitter(Qt::Horizontal, this);
  m_filePreView->setObjectName(QStringLiteral("FilePreView"));
  m_filePreView->setHandleWidth(1);
  // With collapsing on, a pane dragged far enough below its minimum width of 100 folds away
  // completely instead of stopping there.
  m_filePreView->setChildrenCollapsible(true);
  m_filePreView->setOpaqueResize(true);
  m_filePreView->setStyleSheet(QStringLiteral("QSplitter::handle { background: #d0dee9; }"));

  // Made without a parent, as is the right pane; addWidget below hands both to the splitter, which
  // then owns them.
  m_leftView = new NSViewColor(QRectF(0, 0, 200, 300), nullptr);
  m_leftView->setObjectName(QStringLiteral("LeftView"));
  m_leftView->setBackgroundColor(Qt::white);
  m_leftView->setMinimumWidth(100);
  // The three trees lie on top of one another in the left pane, and setListMode keeps one of them
  // visible.
  m_pathTree = new NSFilePathTreeView(m_listModel, m_leftView);
  m_timeTree = new NSFileTimeTreeView(m_listModel, m_leftView);
  m_typeTree = new NSFileTypeTreeView(m_listModel, m_leftView);
  const std::pair<NSFileTreeView*, TreeKind> trees[] = {
      {m_typeTree, TreeKind::Type}, {m_pathTree, TreeKind::Path}, {m_timeTree, TreeKind::Time}};
  // Registers each tree under its kind and wires it. The preview handler passes the node straight
  // on, while the click handler goes through ShowTreeNode, which skips a node the model already
  // shows.
  for (const auto& [tree, kind] : trees) {
    NSFileTreeView::setShareInstance(kind, tree);
    // Written as kind = kind because C++17 does not let a lambda capture a structured binding by
    // its bare name.
    tree->setHandlerPreviewFileList([guard = QPointer<NSScanFileView>(this), kind = kind](const NSTreeListNodePtr& node) {
      if (guard) guard->TreeRowSelected(kind, node);
    });
    tree->setHandlerSelectedRowClicked(
        [guard = QPointer<NSScanFileView>(this), kind = kind](const NSTreeListNodePtr& node) {
          if (guard) guard->ShowTreeNode(kind, node);
        });
    connect(tree, &NSFileTreeView::selectionToggled, this, &NSScanFileView::SelectionToggled);
  }

  m_rightView = new NSViewColor(QRectF(0, 0, 400, 300), nullptr);
  m_rightView->setObjectName(QStringLiteral("RightView"));
  m_rightView->setBackgroundColor(Qt::white);
  m_rightView->setMinimumWidth(100);
  m_fileList = new NSFileListPreView(m_listModel, m_rightView);
  NSFileListPreView::setShareInstance(m_fileList);
  m_fileList->setHandlerSort([guard = QPointer<NSScanFileView>(this)](const QString& identifier) {
    if (guard) guard->SortByColumn(identifier);
  });
  m_fileList->setHandlerPreView([guard = QPointer<NSScanFileView>(this)](const NSFileDataPtr& file) {
    if (guard) guard->PreviewEvent(file);
  });
  connect(m_fileList, &NSFileListPreView::selectionToggled, this, &NSScanFileView::SelectionToggled);

  m_thumbView = new NSFileThumbPreView(m_listModel, m_rightView);
  // Goes through ScanDataManager(), so the flag reaches a session even if none existed until now.
  m_thumbView->setHandlerGenerateThumbnail([guard = QPointer<NSScanFileView>(this)](bool flag) {
    if (guard) guard->ScanDataManager()->setGenerateThumbnail(flag);
  });
  connect(m_thumbView, &NSFileThumbPreView::selectionToggled, this, &NSScanFileView::SelectionToggled);
  m_thumbView->setHandlerPreView([guard = QPointer<NSScanFileView>(this)](const NSFileDataPtr& file) {
    if (guard) guard->PreviewEvent(file);
  });

  m_promptView = new NSViewColor(QRectF(0, 0, 400, kPromptHeight), m_rightView);
  m_promptView->setObjectName(QStringLiteral("PromptView"));
  m_promptView->setBackgroundColor(Qt::white);
  m_promptLineView = new NSViewColor(QRectF(0, 24, 400, 1), m_promptView);
  m_promptLineView->setBackgroundColor(Hex("d0dee9"));
  m_promptDiskInfo = NSTextField::CreateLabel(QRectF(5, 2.5, 200, 18), m_promptView);
  m_promptDiskInfo->setObjectName(QStringLiteral("PromptDiskInfo"));
  m_promptDiskInfo->setFont(SystemFont(12));
  m_promptOtheTitle = NSTextField::CreateLabel(QRectF(200, 2.5, 200, 18), m_promptView);
  m_promptOtheTitle->setFont(SystemFont(12));
  m_promptOtheTitle->setText(gui::Tr(QStringLiteral("PreviewPrompt")));
  m_promptOtheTitle->setLogicalAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
  QPalette blue = m_promptOtheTitle->palette();
  blue.setColor(QPalette::WindowText, Hex("1f92ff"));
  m_promptOtheTitle->setPalette(blue);
  m_switchDepthBt = new NSButtonColor(QRectF(0, 0.5, 80, 20), m_promptView);
  m_switchDepthBt->setObjectName(QStringLiteral("SwitchDepthBt"));
  m_switchDepthBt->setFont(SystemFont(13));
  m_switchDepthBt->setBackgroundColor(Hex("15adfb"));
  m_switchDepthBt->setCornerRadius(3);
  m_switchDepthBt->setAction([this] { SwitchDepthBtEvent(); });
  m_switchDepthBt->hide();

  // The order of adding fixes the pane indexes: 0 is the trees, 1 the files. The stretch factors
  // below use them to give extra window width to the files.
  m_filePreView->addWidget(m_leftView);
  m_filePreView->addWidget(m_rightView);
  m_filePreView->setStretchFactor(0, 0);
  m_filePreView->setStretchFactor(1, 1);
  m_filePreView->setSizes({200, 600});
  // Moving the divider resizes the panes without resizing this page, so resizeEvent does not fire;
  // eventFilter catches those changes instead.
  m_leftView->installEventFilter(this);
  m_rightView->installEventFilter(this);
  m_promptView->installEventFilter(this);

  // Done last because choosing a tree can select a row and so run ShownListChanged, which uses the
  // file list and the grid built above.
  setListMode(0);
  setPreViewMode(1);
  UpdateLanguage();
}

// ---- Session -------------------------------------------------------------------------------

ScanSession* NSScanFileView::ScanDataManager() {
  // Creates the session on first use, so callers of this method need no null test. Code that must
  // not bring a session into being tests m_session directly.
  if (!m_session) AttachSession();
  return m_session.get();
}

void NSScanFileView::AttachSession() {
  // Without a factory the page uses the real scan manager; a factory lets the owner supply another
  // ScanSession.
  m_session = m_sessions ? m_sessions() : std::make_unique<NSScanDataManager>();
  auto relay = std::make_shared<Relay>(this);
  m_relay = relay;
  relay->autosave = m_autosave;
  // Held as a raw pointer by a handler of this same session. A shared pointer there would make the
  // session keep itself alive.
  ScanSession* session = m_session.get();
  m_session->setHandlerScanProgress([relay, session](float percent, float maximum, uint64_t current, uint64_t total) {
    // Runs on the reporting thread, so nothing here may touch a widget; the view is reached in the
    // posted tasks alone.
    if (relay->detached.load()) return;
    // The engine counts from the range's start; the record keeps the range's real end.
    if (relay->recording.load() && relay->autosave->Post(current, session->StartPoint(), session->StartPoint() + total) &&
        !relay->recordTimerPosted.exchange(true)) {
      // Reached when Post asks for a write and no such task is waiting. The timer is created on
      // the GUI thread because a QTimer needs the event loop of the thread it lives in.
      PostToMainThread(
          qApp,
          [relay] {
            // Lowered before the checks, so a request arriving while this task runs can post a new
            // one.
            relay->recordTimerPosted.store(false);
            if (relay->detached.load() || !relay->view) return;
            NSScanFileView* view = relay->view;
            // A running timer is left alone rather than restarted. Steady reports therefore cannot
            // push the write off for ever; it comes one interval after the first request.
            if (view->m_saveScanRecordTimer) return;
            view->m_saveScanRecordTimer = new QTimer(view);
            view->m_saveScanRecordTimer->setSingleShot(true);
            connect(view->m_saveScanRecordTimer, &QTimer::timeout, view, &NSScanFileView::SaveScanRecordTimerEvent);
            view->m_saveScanRecordTimer->start(view->m_saveScanRecordIntervalMs);
          });
    }
    {
      // The numbers are stored before the flag is tested below, so a task that is already waiting
      // picks up the newest pair.
      std::lock_guard lock(relay->mutex);
      relay->percent = percent;
      relay->maximum = maximum;
    }
    // If reports of 10, 11 and 12 arrive before the GUI thread gets round to them, the first one
    // posts, the others stop here, and the page is drawn once with 12.
    if (relay->progressPosted.exchange(true)) return;
    PostToMainThread(
        qApp,
        [relay] {
          // Cleared before the numbers are read. Cleared afterwards, a report landing in between
          // would neither be read nor post a task, and the last progress could stay undrawn.
          relay->progressPosted.store(false);
          if (relay->detached.load() || !relay->view) return;
          float p, m;
          {
            // The lock covers the copy alone; ScanProgress runs after its release, so the scan
            // thread does not wait for drawing.
            std::lock_guard lock(relay->mutex);
            p = relay->percent;
            m = relay->maximum;
          }
          relay->view->ScanProgress(p, m);
        });
  });
  m_session->setHandlerScanFileInfo([relay](const NSFileDataPtr& file) {
    // Files go into the record directly on the reporting thread, without passing through the GUI
    // queue. A null file is ignored.
    if (!relay->detached.load() && relay->recording.load() && file) relay->autosave->AddFile(file);
  });
  m_session->setHandlerScanRefresh([relay] {
    // The detached test comes first, so a cut-off session does not raise the flag.
    if (relay->detached.load() || relay->refreshPosted.exchange(true)) return;
    PostToMainThread(
        qApp,
        [relay] {
          relay->refreshPosted.store(false);
          if (relay->detached.load() || !relay->view) return;
          NSScanFileView* view = relay->view;
          const qint64 now = QDateTime::currentMSecsSinceEpoch();
          // Time left until the next allowed refresh. With the last one at 10000 ms and now at
          // 10120, wait is 10000 + 300 - 10120 = 180, so the refresh runs 180 ms later. At zero or
          // below it runs at once.
          const qint64 wait = view->m_lastRefreshMs + kRefreshIntervalMs - now;
          if (wait > 0) {
            // One delayed refresh covers all requests made while it waits, because RefreshScanData
            // reads the complete lists when it runs.
            if (view->m_refreshScheduled) return;
            view->m_refreshScheduled = true;
            // The view is the timer's context object, so Qt drops the call if the view is
            // destroyed. The detached test inside handles a session dropped while the view lives
            // on.
            QTimer::singleShot(static_cast<int>(wait), view, [view, relay] {
              view->m_refreshScheduled = false;
              if (relay->detached.load()) return;
              view->m_lastRefreshMs = QDateTime::currentMSecsSinceEpoch();
              view->RefreshScanData();
              if (view->m_handlerScanFileNum && view->m_session)
                view->m_handlerScanFileNum(static_cast<uint64_t>(std::max<int64_t>(0, view->m_session->AllFileNum())));
            });
            return;
          }
          view->m_lastRefreshMs = now;
          view->RefreshScanData();
          if (view->m_handlerScanFileNum && view->m_session)
            view->m_handlerScanFileNum(static_cast<uint64_t>(std::max<int64_t>(0, view->m_session->AllFileNum())));
        });
  });
  // Completion is not merged like the other reports; each one carries its own error text. After a
  // drop it does not reach ScanComplete, so whoever drops a running session has to reset the page,
  // as InitData does.
  m_session->setHandlerScanComplete([relay](const QString& error) {
    if (relay->detached.load()) return;
    PostToMainThread(qApp, [relay, error] {
      if (relay->detached.load() || !relay->view) return;
      relay->view->ScanComplete(error);
    });
  });
}

void NSScanFileView::CancelPendingResume() {
  // The thread pool task of InputScanFile holds this mutex while it copies into the record. This
  // call therefore waits for a copy in progress, and raising the number makes one that has not
  // begun give up.
  std::lock_guard lock(m_resumeGate->mutex);
  ++m_resumeGate->generation;
}

void NSScanFileView::DropSession() {
  // Comes before the null test because a resume can be waiting on the thread pool when there is no
  // session to drop.
  CancelPendingResume();
  if (!m_session) return;
  // Cut the reports off first, then stop, then clear; dropping joins the scan thread.
  if (m_relay) m_relay->detached.store(true);
  StopAndDropSession(m_session);
  // Handlers and queued tasks keep their own reference to the old Relay, so its detached flag
  // stays readable after this.
  m_relay.reset();
  m_refreshScheduled = false;
}

// ---- Starting ------------------------------------------------------------------------------

void NSScanFileView::InitData() {
  // Cleared here as well as in ScanComplete, since a stopped scan whose session was dropped has no
  // completion to clear it. Left set, the next scan's end would count as a user stop.
  m_stopRequested = false;
  m_fProgress = 0;
  m_fProgressMax = 0;
  m_scanTimeSeconds = 0;
  m_isSaveScan = false;
  m_savedFileNum = 0;
  ShowProgressView();
  m_progressText->setText(FormatText(m_scanProgressLanguage, {0.0, QStringLiteral("%")}));
  ShowEstimate();
  gui::SetFrame(m_progress, QRectF(gui::Frame(m_progress).x(), 0, 0, 5));
  SetPauseImage(QStringLiteral("PauseScanBt"));
  // A start can follow another without ScanEnd between them. Reusing the timer keeps one tick per
  // second; a second timer would count the time double.
  if (!m_countdownTimer) {
    m_countdownTimer = new QTimer(this);
    m_countdownTimer->setInterval(1000);
    connect(m_countdownTimer, &QTimer::timeout, this, &NSScanFileView::ScanCountdownTimeEvent);
    m_countdownTimer->start();
  }
  ScanSession* session = ScanDataManager();
  // Both counts go to the home window now, so it does not keep showing those of the previous scan
  // until the first refresh.
  if (m_handlerScanFileNum) m_handlerScanFileNum(static_cast<uint64_t>(std::max<int64_t>(0, session->AllFileNum())));
  if (m_handlerSelectFileNum)
    m_handlerSelectFileNum(static_cast<uint64_t>(m_listModel->SelectFileCount()),
                           static_cast<uint64_t>(std::max<int64_t>(0, m_listModel->SelectFileSize())));
}

void NSScanFileView::SetScanDiskInfo(const NSDiskModelPtr& disk) {
  m_scanDiskModel = disk;
  UpdateDiskInfo();
}

void NSScanFileView::BeginScan(Start kind, const NSDiskModelPtr& disk, int64_t mode,
                               const std::vector<std::string>& types) {
  // Shared opening of the four kinds of start. It leaves a session attached, the page reset and
  // recording off; the caller then turns recording on if wanted and starts the engine.
  CancelPendingResume();
  // A scan that still runs is stopped and cut off before the next one starts.
  if (m_session && m_session->isRunning()) DropSession();
  InitData();
  SetScanDiskInfo(disk);
  // Thumbnails of this scan's files are made from this disk.
  NSFileThumbnailsManager::shareInstance()->LoadDiskInfo(disk);
  // A session that is not running is kept and reused with its Relay, which may still have
  // recording on from the scan before. It stays off unless SaveScanRecord or the resume turns it
  // on again.
  m_recordForThisScan = false;
  if (m_relay) m_relay->recording.store(false);
  m_listType->show();
  m_animationView->show();
  m_animationView->raise();
  // A resumed scan gets no start animation, and its caption reads as loading until the first
  // progress report.
  const bool fresh = kind != Start::Resume;
  if (fresh) {
    m_switchDepthBt->hide();
    m_animationView->StartAnimation();
  }
  // Set before UpdatePromptHint, which hides the hint when the mode is 1.
  m_scanMode = mode;
  UpdatePromptHint();
  // A resumed scan counts as saved, since its files came from a record. InputScanFile sets the
  // matching file count, and isBackHome compares the two.
  if (fresh)
    m_scanFileType = Categories(types);
  else
    m_isSaveScan = true;
  m_scanProgressLanguage = gui::Tr(mode == 1 ? QStringLiteral("深度扫描进度：%.02f%@") : QStringLiteral("ScanProgressText"));
  // Has to be set before UpdateCaption, which shows the loading text while it is true. The first
  // ScanProgress clears it.
  m_awaitingProgress = !fresh;
  // The caption takes this scan's wording now, not at its first progress report.
  UpdateCaption();
  // Called with empty parts just to blank the time text; the flag above makes it return before the
  // parts are used.
  if (m_awaitingProgress) UpdateCountdownText({}, {}, {});
  Relayout();
}

void NSScanFileView::DeleteScanFile(const NSDiskModelPtr& disk, const std::vector<std::string>& ScanFileType) {
  // A null disk leaves the page and any running scan untouched, because the test precedes
  // BeginScan. The same holds for the other starts.
  if (!disk) return;
  BeginScan(Start::Delete, disk, 0, ScanFileType);
  const bool started = ScanDataManager()->DeleteScanFile(Str(disk->DAMediaBSDName()), QString::fromStdString(disk->GetRootDir()),
                                                         Str(disk->DAVolumeKind()), Str(disk->DAVolumeType()),
                                                         m_scanFileType);
  // A start that returns false is wound up through ScanComplete, so the timer, strip and animation
  // do not stay on the page.
  if (!started) ScanComplete(QString());
}

void NSScanFileView::FormattedScanDisk(const NSDiskModelPtr& disk, const std::vector<std::string>& ScanFileType) {
  if (!disk) return;
  // Scan mode 2; DeleteScanFile uses 0 and deep scans use 1. The mode decides the caption wording,
  // the prompt hint and whether the deep scan button shows at the end.
  BeginScan(Start::Formatted, disk, 2, ScanFileType);
  const bool started = ScanDataManager()->FormattedScanDisk(
      Str(disk->DAMediaBSDName()), QString::fromStdString(disk->GetRootDir()), Str(disk->DAVolumeKind()),
      Str(disk->DAVolumeType()), m_scanFileType);
  if (!started) ScanComplete(QString());
}

void NSScanFileView::DeepScanDisk(const NSDiskModelPtr& disk, const std::vector<std::string>& ScanFileType,
                                  uint64_t StartPoint, uint64_t EndPoint) {
  if (!disk) return;
  BeginScan(Start::Deep, disk, 1, ScanFileType);
  // Stands between BeginScan, which turns recording off, and DeepScan, which starts the reports.
  // Any later and the first files found could be missing from the record.
  if (Configuration::shareInstance()->isScanSaveRecord()) SaveScanRecord(disk, 1, m_scanFileType);
  const bool started = ScanDataManager()->DeepScan(Str(disk->DAMediaBSDName()), QString::fromStdString(disk->GetRootDir()),
                                                   disk->DAMediaBlockSize().value_or(0), disk->ScanBlockSize(),
                                                   m_scanFileType, StartPoint, EndPoint);
  if (!started) ScanComplete(QString());
}

void NSScanFileView::InputScanFile(const NSDiskModelPtr& disk, const std::vector<std::string>& ScanFileType,
                                   uint64_t ScanPoint, uint64_t StartPoint, uint64_t EndPoint,
                                   std::vector<NSFileDataPtr> AllFileList, std::vector<NSFileTypeNodePtr> TypeList,
                                   std::vector<NSFilePathNodePtr> PathList, std::vector<NSFileTimeNodePtr> TimeList,
                                   int64_t ScanMode) {
  if (!disk) return;
  // Begins a scan that continues from earlier results. Without a record it starts at once; with a
  // short list the record is filled here first; with a long list a pool task fills it and the scan
  // starts afterwards.
  BeginScan(Start::Resume, disk, ScanMode, ScanFileType);
  // The resume keeps the categories of the record, not those of an earlier start.
  const QStringList categories = Categories(ScanFileType);
  // BeginScan leaves m_scanFileType alone for a resume. With an empty list the page keeps its
  // earlier categories, while the engine is still given the empty list through resume.
  if (!categories.isEmpty()) m_scanFileType = categories;
  auto resume = std::make_shared<PendingResume>();
  resume->disk = disk;
  resume->categories = categories;
  resume->scanPoint = ScanPoint;
  resume->startPoint = StartPoint;
  resume->endPoint = EndPoint;
  // Counted before the next line moves the list away, after which its size would no longer be the
  // number of files loaded.
  m_savedFileNum = int64_t(AllFileList.size());
  resume->files = std::move(AllFileList);
  resume->typeList = std::move(TypeList);
  resume->pathList = std::move(PathList);
  resume->timeList = std::move(TimeList);
  // Only deep scans, mode 1, are recorded, and only with the setting on.
  const bool record = ScanMode == 1 && Configuration::shareInstance()->isScanSaveRecord();
  if (!record) {
    StartResumedScan(resume);
    return;
  }
  const auto identity = scan_record::DiskIdentity::Of(*disk);
  // Below this size the copy is made on the GUI thread, which spares the detour through the pool.
  if (resume->files.size() < kRecordCopyOnThisThread) {
    // Starts the record and turns recording on; BeginResume then gives it the loaded files and
    // positions. Both precede the engine's start, so files found later are added after the loaded
    // ones.
    SaveScanRecord(disk, ScanMode, categories);
    // The record goes on from the scan's own files and position.
    m_autosave->BeginResume(identity, ScanMode, categories, m_autosave->Path(), resume->files, ScanPoint, StartPoint,
                            EndPoint);
    StartResumedScan(resume);
    return;
  }
  // The record's own copy of a long list is made on the thread pool; the scan starts once
  // the record holds it, so every file the scan then finds follows in the record. A
  // newer start or a drop meanwhile (a new generation) cancels both.
  const QString path = scan_record::AutosaveFilePath(NSTools::shareInstance()->SaveRecordCachePath(), identity);
  // Read after BeginScan has raised it, so it belongs to this start. If it is 5 here and another
  // start makes it 6, both tests below see the difference and this resume ends without effect.
  const uint64_t generation = m_resumeGate->generation;
  StartOnThreadPool([gate = m_resumeGate, record = m_autosave, resume, generation, identity, ScanMode, categories, path,
                     view = QPointer<NSScanFileView>(this)] {
    {
      // Held over the test and the copy together. Otherwise a newer start could slip in between,
      // and this older list would overwrite the record that the newer scan has begun in the same
      // autosave object.
      std::lock_guard lock(gate->mutex);
      if (gate->generation != generation) return;
      record->BeginResume(identity, ScanMode, categories, path, resume->files, resume->scanPoint,
                          resume->startPoint, resume->endPoint);
    }
    PostToMainThread(qApp, [gate, resume, generation, view] {
      // Tested once more because a stop or a newer start may have come after the copy, while this
      // task was waiting in the GUI queue.
      if (!view || gate->generation != generation) return;
      view->m_recordForThisScan = true;
      // AttachSession also creates m_relay, which the next line uses without a test.
      if (!view->m_session) view->AttachSession();
      view->m_relay->recording.store(true);
      view->StartResumedScan(resume);
    });
  });
}

void NSScanFileView::StartResumedScan(const std::shared_ptr<PendingResume>& resume) {
  const NSDiskModelPtr& disk = resume->disk;
  // Moves the lists out of resume, so it can be started once, and any copy for the record must
  // already be finished.
  const bool started = ScanDataManager()->InputScanFile(
      Str(disk->DAMediaBSDName()), QString::fromStdString(disk->GetRootDir()), disk->DAMediaBlockSize().value_or(0),
      disk->ScanBlockSize(), resume->categories, resume->scanPoint, resume->startPoint, resume->endPoint,
      std::move(resume->files), std::move(resume->typeList), std::move(resume->pathList),
      std::move(resume->timeList));
  if (!started) ScanComplete(QString());
}

// ---- Reports --------------------------------------------------------------------------------

void NSScanFileView::ScanProgress(float percent, float maximum) {
  // Stored before the calls below, which read the members rather than take the numbers as
  // arguments.
  m_fProgress = percent;
  m_fProgressMax = maximum;
  LayoutProgress();
  // The exchange is true for the first report of a resumed scan alone, which replaces the blank
  // time text at once. After that the estimate is redrawn by the one-second timer and by pausing.
  if (std::exchange(m_awaitingProgress, false)) ShowEstimate();
  UpdateCaption();
}

void NSScanFileView::UpdateCaption() {
  if (!m_progressText) return;
  // While a resumed scan has not reported yet, a percentage would wrongly read as a scan starting
  // again from zero.
  if (m_awaitingProgress) return m_progressText->setText(gui::Tr(QStringLiteral("Loading")));
  m_progressText->setText(
      FormatText(m_scanProgressLanguage, {results::CaptionPercent(m_fProgress, m_fProgressMax), QStringLiteral("%")}));
}

void NSScanFileView::ScanComplete(const QString& error) {
  // A scan that ran to its end is complete, whatever position its scanner reported last
  // (the file-system scanners stop reporting when their walk ends before the device does).
  if (error.isEmpty() && !m_stopRequested) {
    // Fills the bar and the caption. After a user stop or an error this is skipped and the last
    // reported position stays.
    ScanProgress(100, 100);
    // A deep scan that ran to its end leaves nothing to continue.
    // (A progress report that comes later does not move it back.)
    if (m_recordForThisScan && m_session) m_autosave->Finish(m_session->StartPoint(), m_session->EndPoint());
  }
  // Lowered after the test above has used it, so it does not carry over to another scan.
  m_stopRequested = false;
  if (!error.isEmpty())
    NSAlert::BeginSheet(window(), QString(), ScanFailureText(error, m_session ? m_session->AllFileNum() : 0),
                        {gui::Tr(QStringLiteral("确定"))}, nullptr);
  // Read directly, without the 300 ms limit, so files found since the last refresh are in the
  // trees before the end is announced.
  RefreshScanData();
  ScanEnd();
  if (m_handlerScanFileNum)
    m_handlerScanFileNum(m_session ? static_cast<uint64_t>(std::max<int64_t>(0, m_session->AllFileNum())) : 0);
}

void NSScanFileView::RefreshScanData() {
  if (!m_session) return;
  // Copies a list of one node type into a vector of the common base pointer that setTreeData
  // takes. The nodes themselves stay shared with the session.
  auto widen = [](const auto& list) { return std::vector<NSTreeListNodePtr>(list.begin(), list.end()); };
  m_pathTree->setTreeData(widen(m_session->PathList()));
  m_timeTree->setTreeData(widen(m_session->TimeList()));
  m_typeTree->setTreeData(widen(m_session->TypeList()));
  // The type tree picks its first row when its first data come; a path or time tree shown
  // then picks its own, so that the list shows the pick of the tree on view.
  NSFileTreeView* shown = m_listMode == 1 ? m_pathTree : m_listMode == 2 ? m_timeTree : m_typeTree;
  if (shown != m_typeTree && !shown->SelectNode()) shown->SelectFirstRow();
  // The animation gives way as soon as any tree has a row. If a scan finds nothing,
  // HiddenProgressView takes it down at the end.
  if (m_animationView->isVisible() &&
      (!m_pathTree->TreeData().empty() || !m_timeTree->TreeData().empty() || !m_typeTree->TreeData().empty())) {
    m_animationView->hide();
    m_animationView->StopAnimation();
  }
}

void NSScanFileView::ScanEnd() {
  // Only the record of the scan that ended is written; a record an earlier deep scan
  // left in the view stays as it was written.
  if (m_recordForThisScan) SaveScanRecordTimerEvent();
  // A stop question still open has nothing left to stop: it goes, answered as cancelled.
  if (m_stopQuestion) m_stopQuestion->done(0);
  // Offers a deep scan after the quicker modes; a deep scan has nothing further to switch to.
  if (m_scanMode != 1) m_switchDepthBt->show();
  // The pointer is set to null as well, since InitData creates and starts a timer only when there
  // is none.
  if (m_countdownTimer) {
    m_countdownTimer->stop();
    m_countdownTimer->deleteLater();
    m_countdownTimer = nullptr;
  }
  // The home window is told before the strip is hidden and the page laid out again.
  if (m_handlerScanEnd) m_handlerScanEnd();
  HiddenProgressView();
}

void NSScanFileView::ShowProgressView() {
  m_progressView->show();
  gui::SetFrame(m_progress, QRectF(gui::Frame(m_progress).x(), 0, 0, 5));
  Relayout();
}

void NSScanFileView::HiddenProgressView() {
  m_progressView->hide();
  // Still visible here when the scan ended or was stopped before any result came in.
  if (m_animationView->isVisible()) {
    m_animationView->hide();
    m_animationView->StopAnimation();
  }
  Relayout();
}

void NSScanFileView::StopScanBtEvent() {
  // Only a running scan is asked about, once; ScanEnd takes an open question away.
  if (!m_session || !m_session->isRunning() || m_stopQuestion) return;
  // The sheet does not block, so the scan may end while it is open. The returned pointer lets
  // ScanEnd close it and keeps a second click from opening another.
  m_stopQuestion = NSAlert::BeginSheet(window(), QString(), gui::Tr(QStringLiteral("GoHomeWhenScanning")),
                      {gui::Tr(QStringLiteral("停止")), gui::Tr(QStringLiteral("取消"))},
                      [guard = QPointer<NSScanFileView>(this)](int code) {
                        if (guard && code == NSAlertFirstButtonReturn) guard->StopScan();
                      });
}

void NSScanFileView::StopScan() {
  // Set before the stop is asked for, so that a completion without an error is not shown as 100
  // percent and the record is not marked finished.
  m_stopRequested = true;
  if (m_session) m_session->setStop(true);
  // The strip goes at once, while the session may still be winding down. The timer, trees and
  // record are dealt with when ScanComplete arrives.
  HiddenProgressView();
}

void NSScanFileView::SetPauseImage(const QString& name) {
  m_pauseImage = name;
  m_pauseScanBt->setIcon(ResultIcon(name));
}

void NSScanFileView::PauseScanBtEvent() {
  ScanSession* session = ScanDataManager();
  // A paused scan stays paused while files are being recovered.
  if (session->isPause() && IsRecoveryWindowOpen()) {
    NSProgressHUD::ShowAlert(gui::Tr(QStringLiteral("文件正在恢复中，不支持处理")));
    return;
  }
  session->setPause(!session->isPause());
  // Reads the state back from the session instead of assuming the call took effect. A paused scan
  // shows the start icon, a running one the pause icon.
  SetPauseImage(session->isPause() ? QStringLiteral("StartScanBt") : QStringLiteral("PauseScanBt"));
  ShowEstimate();
}

void NSScanFileView::ScanCountdownTimeEvent() {
  // Paused seconds are not counted, so the time behind the estimate is scanning time and a long
  // pause does not stretch the forecast.
  if (m_session && m_session->isPause()) return;
  ++m_scanTimeSeconds;
  ShowEstimate();
}

void NSScanFileView::ShowEstimate() {
  // Works from the seconds scanned so far and the last reported progress, which is why InitData
  // has to zero all three values for a new scan.
  const results::Countdown c = results::EstimateRemaining(m_scanTimeSeconds, m_fProgress, m_fProgressMax);
  // "00:00:00" would read as a scan about to end: without an estimate yet, and while
  // paused where it would stand so, the text shows no figure.
  const bool pausedAtZero = c.totalSeconds == 0 && m_session && m_session->isPause() &&
                            results::CaptionPercent(m_fProgress, m_fProgressMax) < 100;
  // Two cases show no figure: no estimate yet, or a paused scan at zero seconds whose caption is
  // below 100. At 100 percent a paused zero may stand, because then it is true.
  if (!c.known || pausedAtZero) {
    if (m_awaitingProgress) return m_scanTimeText->clear();
    return m_scanTimeText->setText(results::CountdownLabel(m_countdownTimerLanguage));
  }
  UpdateCountdownText(c.hoursText, c.minutesText, c.secondsText);
}

void NSScanFileView::UpdateCountdownText(const QString& h, const QString& m, const QString& s) {
  if (m_awaitingProgress) return m_scanTimeText->clear();
  m_scanTimeText->setText(FormatText(m_countdownTimerLanguage, {h, m, s}));
}

// ---- Home window operations ------------------------------------------------------------------

void NSScanFileView::RecoveryFile() {
  RecoveryLaunchInput input;
  input.files = m_listModel->AllSelectFileList();
  input.disk = m_scanDiskModel;
  input.scanMode = m_scanMode;
  // The recovery launch may call these functions after this page has closed, so they hold a weak
  // pointer. Without a view, isScanning answers false and pauseScan does nothing.
  QPointer<NSScanFileView> weak(this);
  // A paused scan counts as not scanning, so the launch sees false once pauseScan has run.
  input.isScanning = [weak] { return weak && weak->m_session && weak->m_session->isRunning() && !weak->m_session->isPause(); };
  input.pauseScan = [weak] {
    // Leaves an already paused scan alone, since setPause and the icon belong together and
    // toggling here could set the scan going again.
    if (!weak || !weak->m_session || weak->m_session->isPause()) return;
    weak->m_session->setPause(true);
    weak->SetPauseImage(QStringLiteral("StartScanBt"));
    weak->ShowEstimate();
  };
  StartRecoveryLaunch(window(), std::move(input));
}

// ---- Scan record ---------------------------------------------------------------------------

void NSScanFileView::SaveScanRecord(const NSDiskModelPtr& disk, int64_t Mode, const QStringList& arrFileType) {
  if (!disk) return;
  const auto identity = scan_record::DiskIdentity::Of(*disk);
  const QString path = scan_record::AutosaveFilePath(NSTools::shareInstance()->SaveRecordCachePath(), identity);
  // Begin replaces the record's content first, and recording is turned on last. In the other
  // order, files from the reporting thread could land in the previous record.
  m_autosave->Begin(identity, Mode, arrFileType, path);
  m_recordForThisScan = true;
  if (!m_session) AttachSession();
  m_relay->recording.store(true);
}

void NSScanFileView::SaveScanRecordPost(uint64_t current, uint64_t nStartScanPoint, uint64_t nEndScanPoint) {
  m_autosave->Post(current, nStartScanPoint, nEndScanPoint);
}

void NSScanFileView::SaveScanRecordFileInfo(const NSFileDataPtr& file) {
  m_autosave->AddFile(file);
}

void NSScanFileView::SaveScanRecordTimerEvent() {
  // Also called by ScanEnd with no timeout involved. Removing the timer both prevents a second
  // write and lets the next progress report set up a new one.
  if (m_saveScanRecordTimer) {
    m_saveScanRecordTimer->stop();
    m_saveScanRecordTimer->deleteLater();
    m_saveScanRecordTimer = nullptr;
  }
  if (!m_autosave->HasRecord()) return;
  // The write takes a copy of the record under its lock; the scan goes on meanwhile.
  StartOnThreadPool([record = m_autosave, owner = NSTools::shareInstance()->ConsoleUser()] {
    const std::string error = record->Write(&owner);
    // An empty string means success. A failed write is logged without disturbing the scan.
    if (!error.empty())
      AppLog(QStringLiteral("【日志】 写入扫描记录异常失败 [%1]. %2").arg(record->Path(), QString::fromStdString(error)));
  });
}

void NSScanFileView::SaveScanRecordAtEnd() {
  if (m_saveScanRecordTimer) {
    m_saveScanRecordTimer->stop();
    m_saveScanRecordTimer->deleteLater();
    m_saveScanRecordTimer = nullptr;
  }
  // A copy of its own, because the event loop below can run other code, and the record must
  // outlast whatever that does to the view.
  const std::shared_ptr<ScanRecordAutosave> record = m_autosave;
  // A second end (a quit signal while the first end writes) only waits for that write.
  if (record->Ended()) {
    record->WriteLast();
    return;
  }
  QPointer<NSProgressHUD> hud;
  // The message appears only if something is still to be written. It is held weakly, as it may be
  // deleted while events are processed.
  if (!record->Saved())
    hud = NSProgressHUD::ShowMessage(gui::Tr(QStringLiteral("SaveScanBt")) + QStringLiteral("..."), window());
  // Written on a thread of its own while the window repaints; the program ends only
  // once the file is whole (a process that ended under the write left its temporary
  // file, and no record).
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::string error;
  // The error string is captured by reference, which holds because this function joins the thread
  // before the string goes out of scope.
  std::thread writer([record, owner = NSTools::shareInstance()->ConsoleUser(), done, &error] {
    error = record->WriteLast(&owner);
    // Raised before the empty task is posted, so the loop that the task wakes already sees true
    // and does not go back to waiting.
    done->store(true);
    PostToMainThread(qApp, [] {});  // wakes the wait below
  });
  // Clicks and keys are held back during the wait, so the user cannot start another operation in
  // the middle of the last write; repaints and posted tasks still run.
  while (!done->load())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
  // After the join the writer has finished with the error string, so the test below reads it
  // without a lock.
  writer.join();
  if (!error.empty())
    AppLog(QStringLiteral("【日志】 写入扫描记录异常失败 [%1]. %2").arg(record->Path(), QString::fromStdString(error)));
  if (hud) hud->Hidden();
}

bool NSScanFileView::isScanRecordKept() const {
  // All four must hold: the current scan is recorded, a session exists, it still runs, and the
  // record has content. A record left by an earlier scan does not count.
  return m_recordForThisScan && m_session && m_session->isRunning() && m_autosave->HasRecord();
}

void NSScanFileView::SaveScanData(std::function<void()> completion) {
  // Offers the desktop first and the home folder if the desktop path is not a directory.
  QString start = NSTools::shareInstance()->DesktopPath();
  if (!QFileInfo(start).isDir()) start = NSTools::shareInstance()->HomePath();
  // The name field offers the disk's name as one file name, never as a path.
  QString name = m_scanDiskModel ? QString::fromStdString(m_scanDiskModel->Name()) : QString();
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  // Together with the line above, "a/b" becomes "a_b" and ".disk" becomes "_disk"; a leading dot
  // would give a hidden file.
  if (name.startsWith(QLatin1Char('.'))) name.replace(0, 1, QLatin1Char('_'));
  QFileDialog* panel = gui::MakeFileDialog(window(), start);
  panel->setObjectName(QStringLiteral("SaveScanPanel"));
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setFileMode(QFileDialog::AnyFile);
  const QString suffix = QLatin1String(scan_record::kFileSuffix);
  panel->setNameFilters({QStringLiteral("*.") + suffix, QStringLiteral("*")});
  gui::SetRequiredSuffix(panel, suffix);
  panel->selectFile(name);
  QPointer<NSScanFileView> weak(this);
  // A cancelled panel, a vanished page or an empty choice ends here, and completion is not called.
  connect(panel, &QFileDialog::finished, panel, [panel, weak, completion](int result) {
    if (result != QDialog::Accepted || !weak) return;
    const QString path = panel->selectedFiles().value(0);
    if (path.isEmpty()) return;
    // Queued, so the panel can finish closing before the record window opens. The path is copied
    // because the panel may be gone by then.
    QMetaObject::invokeMethod(
        weak, [weak, path, completion] {
          if (weak) weak->SaveScanDataTo(path, completion);
        },
        Qt::QueuedConnection);
  });
  panel->open();
}

void NSScanFileView::SaveScanDataTo(const QString& path, std::function<void()> completion) {
  NSIOScanFileRecordWindow* recordWindow = NSIOScanFileRecordWindow::shareInstance();
  QPointer<NSScanFileView> weak(this);
  // Shared with the handler because that is set before the number of files is known; the snapshot
  // below fills it in before the export starts.
  auto exported = std::make_shared<int64_t>(0);
  // The results count as saved when the export completes, not when a path is chosen, so an export
  // that does not complete leaves isBackHome as it was.
  recordWindow->setHandlerComplete([weak, completion, exported] {
    if (weak) {
      weak->m_isSaveScan = true;
      weak->m_savedFileNum = *exported;
    }
    if (completion) completion();
  });
  recordWindow->show();
  recordWindow->raise();
  // One snapshot under the result lock: the position first, then every file it stands for.
  std::vector<NSFileDataPtr> files;
  uint64_t current = 0, startPoint = 0, endPoint = 0;
  // Without a session the export goes ahead with no files and zero positions.
  if (m_session) {
    const ResultLockPtr lock = m_session->ResultLock();
    std::unique_lock<ResultMutex> held;
    // Some sessions may have no result lock; held then stays empty and the values are read without
    // one. The lock ends with this block, before the export begins.
    if (lock) held = std::unique_lock<ResultMutex>(*lock);
    current = m_session->OffsetPoint();
    startPoint = m_session->StartPoint();
    endPoint = m_session->EndPoint();
    files = m_session->AllScanFileList();
  }
  *exported = int64_t(files.size());
  recordWindow->SaveScanFileInfo(std::move(files), m_scanDiskModel, m_scanMode, path, int64_t(current),
                                 int64_t(startPoint), int64_t(endPoint), m_scanFileType);
}

bool NSScanFileView::isBackHome() const {
  const int64_t found = m_session ? m_session->AllFileNum() : 0;
  // Nothing found means nothing to lose. Otherwise the results must be saved and not have grown
  // since: 500 saved and 500 found gives true, 500 saved and 520 found gives false.
  if (found <= 0) return true;
  return m_isSaveScan && found <= m_savedFileNum;
}

void NSScanFileView::ClearData() {
  // The windows of the scan go with it: its preview, and the filter of its list (closed
  // without an answer, whose handler would filter the emptied list).
  ClosePreView();
  // Asks for an existing window, so clearing does not create a filter window just to close it.
  if (NSFilterWindow* dialog = NSFilterWindow::existingInstance()) {
    dialog->setHandler(nullptr);
    dialog->close();
  }
  ClearResults();
  // The disk is dropped here and not in ClearResults, because SwitchToDeepScan clears the results
  // and then scans the same disk again.
  m_scanDiskModel.reset();
}

void NSScanFileView::ClearResults() {
  // The scan stops and is cut off before anything it fills is cleared.
  DropSession();
  // The thumbnail manager and, by default, the model are shared objects, so dropping the session
  // alone would leave this scan's files in them.
  NSFileThumbnailsManager::shareInstance()->ClearData();
  m_listModel->ClearData();
  m_thumbView->ClearData();
  m_pathTree->ClearData();
  m_timeTree->ClearData();
  m_typeTree->ClearData();
  m_fileList->ClearData();
  m_filterBt->setIcon(ResultIcon(QStringLiteral("FilterBt")));
  // The list has dropped its search: the box says so.
  m_searchInput->clear();
  m_searchStr = QString();
  m_closeSearchBt->hide();
}

// ---- Browsing ---------------------------------------------------------------------------------

void NSScanFileView::SwitchListMode(int64_t mode) { setListMode(mode); }

// UpdateLanguage calls this again with the current mode. That is cheap, because ShowTreeNode does
// nothing when the model already shows the selected row.
void NSScanFileView::setListMode(int64_t mode) {
  m_listMode = mode;
  NSButtonColor* chosen = mode == 1 ? m_pathBt : mode == 2 ? m_timeBt : m_typeBt;
  for (NSButtonColor* tab : {m_typeBt, m_pathBt, m_timeBt}) {
    tab->setBackgroundColor(tab == chosen ? QColor(Qt::white) : QColor(Qt::transparent));
    tab->setTextColor(tab == chosen ? Hex("1f92ff") : Grey());
    tab->update();
  }
  NSFileTreeView* tree = mode == 1 ? m_pathTree : mode == 2 ? m_timeTree : m_typeTree;
  // Exactly one tree is visible; the other two keep their data and selection for when the user
  // returns to them.
  for (NSFileTreeView* t : {m_typeTree, m_pathTree, m_timeTree}) t->setVisible(t == tree);
  tree->RefreshData();
  // The files shown are those of the chosen tree's selected row, not of a row of the
  // tree shown before; a tree with none selected selects its first row, so that the
  // list never shows a pick the tree does not.
  if (tree->SelectNode())
    ShowTreeNode(tree->kind(), tree->SelectNode());
  else
    tree->SelectFirstRow();
}

// Besides colouring the two buttons this connects or disconnects the grid's model, so the grid is
// empty of rows while the list is shown.
void NSScanFileView::setPreViewMode(int64_t mode) {
  m_preViewMode = mode;
  const bool grid = mode == 0;
  m_preViewModeBt->setBackgroundColor(grid ? QColor(Qt::white) : QColor(Qt::transparent));
  m_preViewModeBt->setTextColor(grid ? Hex("1f92ff") : Grey());
  m_preViewModeBt->setImage(ResultIcon(grid ? QStringLiteral("SelectPreviewMode") : QStringLiteral("NoSelectPreviewMode")));
  m_listViewModeBt->setBackgroundColor(grid ? QColor(Qt::transparent) : QColor(Qt::white));
  m_listViewModeBt->setTextColor(grid ? Grey() : Hex("1f92ff"));
  m_listViewModeBt->setImage(ResultIcon(grid ? QStringLiteral("NoSelectListMode") : QStringLiteral("SelectListMode")));
  m_preViewModeBt->update();
  m_listViewModeBt->update();
  // Fed only while shown: a hidden grid would still lay out every new row.
  m_thumbView->setSourceModel(grid ? m_fileList->Model() : nullptr);
  m_thumbView->setVisible(grid);
  m_fileList->setVisible(!grid);
}

// Wraps every change to the shown list: put up a message, run the change, then finish here if the
// model is already idle. If it is rebuilding, the handler set in the constructor refreshes the
// panes and removes the message.
void NSScanFileView::BrowsingUpdate(const QString& messageKey, std::function<void()> call) {
  // The message covers the window until the model has installed the new shown list.
  if (!m_hud && window() && window()->isVisible()) m_hud = NSProgressHUD::ShowMessage(gui::Tr(messageKey), window());
  call();
  // Without this branch a change that needs no rebuild could leave the message covering the
  // window.
  if (!m_listModel->isFilter()) {
    // Nothing to rebuild (or done at once): the handler may not come.
    ShownListChanged();
    if (m_hud) {
      m_hud->Hidden();
      m_hud = nullptr;
    }
  }
}

void NSScanFileView::ShownListChanged() {
  // The trees' titles count what the search and buckets keep.
  for (NSFileTreeView* tree : {m_typeTree, m_pathTree, m_timeTree})
    if (tree) tree->Model()->UpdateStates();
  // The list is refreshed before the select-all boxes are worked out, as those describe the rows
  // now shown.
  m_fileList->RefreshData();
  m_fileList->CheckAllSelectState();
  m_thumbView->CheckAllSelectState();
}

void NSScanFileView::TreeRowSelected(TreeKind kind, const NSTreeListNodePtr& node) {
  // The casts are unchecked, so kind has to match the node's real type. That holds because each
  // tree's handlers were bound to its own kind in MakeFilePreView.
  BrowsingUpdate(QStringLiteral("Loading"), [this, kind, node] {
    switch (kind) {
      case TreeKind::Type: m_listModel->SetSelectTypeNode(std::static_pointer_cast<NSFileTypeNode>(node)); break;
      case TreeKind::Path: m_listModel->SetSelectPathNode(std::static_pointer_cast<NSFilePathNode>(node)); break;
      case TreeKind::Time: m_listModel->SetSelectTimeNode(std::static_pointer_cast<NSFileTimeNode>(node)); break;
    }
  });
}

void NSScanFileView::ShowTreeNode(TreeKind kind, const NSTreeListNodePtr& node) {
  if (!node) return;
  // The model remembers one selected node per kind, so the comparison is with the pick for the
  // same tree.
  const NSTreeListNodePtr shown = kind == TreeKind::Type   ? NSTreeListNodePtr(m_listModel->SelectTypeNode())
                                  : kind == TreeKind::Path ? NSTreeListNodePtr(m_listModel->SelectPathNode())
                                                           : NSTreeListNodePtr(m_listModel->SelectTimeNode());
  // Picking the node already shown would put up the message and rebuild the same list for nothing.
  if (node != shown) TreeRowSelected(kind, node);
}

void NSScanFileView::SearchEvent() {
  // The text is copied into a member, so editing the box afterwards does not alter the search in
  // force. An empty text hides the close button.
  m_searchStr = m_searchInput->text();
  m_closeSearchBt->setVisible(!m_searchStr.isEmpty());
  m_searchInput->clearFocus();
  BrowsingUpdate(QStringLiteral("搜索中..."), [this] { m_listModel->SetSearch(m_searchStr); });
}

void NSScanFileView::CloseSearchBtEvent() {
  m_searchInput->clear();
  m_searchStr = QString();
  m_closeSearchBt->hide();
  BrowsingUpdate(QStringLiteral("搜索中..."), [this] { m_listModel->SetSearch(m_searchStr); });
}

void NSScanFileView::FilterBtEvent() {
  NSFilterWindow* dialog = NSFilterWindow::shareInstance();
  // The filter window is shared and may hold old choices, so it is loaded with the model's current
  // codes each time it opens.
  dialog->setEFilterTime(m_listModel->eFilterTime());
  dialog->setEFilterSize(m_listModel->eFilterSize());
  dialog->UpdateLanguage();
  dialog->showWindow();
  dialog->setHandler([guard = QPointer<NSScanFileView>(this)](int64_t size, int64_t time) {
    if (guard) guard->ApplyFilter(size, time);
  });
}

void NSScanFileView::ApplyFilter(int64_t sizeCode, int64_t timeCode) {
  // The icon is marked if either code is not 0, so a filter by size alone or by time alone also
  // shows as active.
  m_filterBt->setIcon(ResultIcon(sizeCode != 0 || timeCode != 0 ? QStringLiteral("FilterSelectBt") : QStringLiteral("FilterBt")));
  BrowsingUpdate(QStringLiteral("过滤中..."), [this, sizeCode, timeCode] { m_listModel->SetFilter(sizeCode, timeCode); });
}

void NSScanFileView::SortByColumn(const QString& identifier) {
  BrowsingUpdate(QStringLiteral("文件数量较多，正在处理中..."), [this, identifier] {
    // The next code depends on the clicked column and on the sort in force, so the same column can
    // give another order when clicked again.
    m_listModel->setESort(results::NextSortCode(identifier, m_listModel->eSort()));
  });
}

void NSScanFileView::SelectionToggled() {
  // A box changed the selection: every pane re-reads its boxes.
  for (NSFileTreeView* tree : {m_typeTree, m_pathTree, m_timeTree}) tree->Model()->UpdateStates();
  m_fileList->CheckAllSelectState();
  m_thumbView->CheckAllSelectState();
  m_thumbView->viewport()->update();
}

void NSScanFileView::SwitchDepthBtEvent() {
  const int code = NSAlert::RunModal(gui::Tr(QStringLiteral("提示")),
                                     gui::Tr(QStringLiteral("您是否要切换到深度扫描，深度扫描能找到更多文件，但需要更多时间扫描。")),
                                     {gui::Tr(QStringLiteral("确定")), gui::Tr(QStringLiteral("取消"))}, window());
  if (code == NSAlertFirstButtonReturn) SwitchToDeepScan();
}

void NSScanFileView::SwitchToDeepScan() {
  // Drops the old session and its files but keeps the disk and the categories, which the lines
  // below need for the new scan.
  ClearResults();
  std::vector<std::string> types;
  // Copied into a separate list because BeginScan assigns m_scanFileType anew from the types it is
  // given.
  for (const QString& t : m_scanFileType) types.push_back(t.toStdString());
  if (m_scanDiskModel) DeepScanDisk(m_scanDiskModel, types, 0, 0);
  if (m_handlerChangesScanType) m_handlerChangesScanType();
}

void NSScanFileView::ApplyTabTitles() {
  const QString titles[3] = {gui::Tr(QStringLiteral("TypeBt")), gui::Tr(QStringLiteral("PathBt")),
                             gui::Tr(QStringLiteral("TimeBt"))};
  double widest = 0;
  for (const QString& t : titles) widest = std::max<double>(widest, QFontMetricsF(SystemFont(12)).horizontalAdvance(t));
  // All tabs take the width of the longest title. If that measures 48.2, W is 49 + 20 = 69 and the
  // bar is 3 * 69 + 12 = 219 wide, the 12 being four gaps of 3.
  const double W = std::ceil(widest) + 20;
  m_typeBt->setTitle(titles[0]);
  m_pathBt->setTitle(titles[1]);
  m_timeBt->setTitle(titles[2]);
  m_listType->resize(static_cast<int>(3 * W + 12), 30);
  for (NSButtonColor* tab : {m_typeBt, m_pathBt, m_timeBt}) tab->resize(static_cast<int>(W), 25);
}

void NSScanFileView::PreviewEvent(const NSFileDataPtr& file) { m_previews->PreviewEvent(file, m_scanDiskModel); }

void NSScanFileView::ClosePreView() { m_previews->ClosePreView(); }

void NSScanFileView::UpdateLanguage() {
  m_previews->UpdateLanguage();
  // The wording is chosen by scan mode exactly as in BeginScan; the two must stay alike or a
  // language change would alter the caption's kind.
  m_scanProgressLanguage =
      gui::Tr(m_scanMode == 1 ? QStringLiteral("深度扫描进度：%.02f%@") : QStringLiteral("ScanProgressText"));
  m_countdownTimerLanguage = gui::Tr(QStringLiteral("ScanTimeText2"));
  // Before the first scan neither condition holds while the page is being built, so no progress
  // caption is written for a scan that does not exist.
  if (m_progressView->isVisible() || m_fProgressMax > 0) UpdateCaption();
  ShowEstimate();
  UpdatePromptHint();
  m_preViewModeBt->setTitle(gui::Tr(QStringLiteral("PreviewMode")));
  m_listViewModeBt->setTitle(gui::Tr(QStringLiteral("ListMode")));
  const QString deep = gui::Tr(QStringLiteral("SwitchDeepScanBt"));
  m_switchDepthBt->setTitle(deep);
  m_switchDepthBt->setTextColor(Qt::white);
  // The button is sized to its new title here, before Relayout, because LayoutRight and
  // FitPromptHint read its width.
  m_switchDepthBt->resize(static_cast<int>(std::ceil(QFontMetricsF(SystemFont(13)).horizontalAdvance(deep))) + 20, 20);
  m_searchInput->setPlaceholderText(gui::Tr(QStringLiteral("此处可以过滤文件名")));
  ApplyTabTitles();
  // Applying the current modes again restores the colours and icons of the buttons and refreshes
  // the visible tree.
  setListMode(m_listMode);
  setPreViewMode(m_preViewMode);
  m_fileList->UpdateLanguage();
  m_thumbView->UpdateLanguage();
  m_typeTree->UpdateLanguage();
  m_timeTree->UpdateLanguage();
  m_pathTree->RefreshData();
  if (NSFilterWindow* dialog = NSFilterWindow::existingInstance()) dialog->UpdateLanguage();
  UpdateDiskInfo();
  // The split view mirrors with the direction (trees right, files left in Arabic).
  m_filePreView->setSizes(m_filePreView->sizes());
  m_filePreView->refresh();
  Relayout();
}

void NSScanFileView::UpdatePromptHint() {
  // The hint suggests a deep scan: the page of a deep scan has nothing more to offer.
  m_promptOtheTitle->setToolTip(gui::Tr(QStringLiteral("PreviewPrompt")));
  // Visibility follows the mode, so this has to run again whenever m_scanMode changes. The tool
  // tip set above is also where FitPromptHint takes the full text from, since the label itself may
  // hold a shortened one.
  m_promptOtheTitle->setVisible(m_scanMode != 1);
  FitPromptHint();
}

void NSScanFileView::FitPromptHint() {
  // The hint stands in the trailing half. One longer than that (Japanese, Russian) also
  // takes what the disk header's text leaves free beside it; what still does not fit is
  // shortened at its end and whole in its tool tip.
  const QString hint = m_promptOtheTitle->toolTip();
  // Worked example: in a view 600 wide with the button hidden, end is 595 and start 300, leaving
  // 295. A header text 180 wide gives headerEnd 195. A hint wanting 350 then starts at 245 and
  // fits, while one wanting 450 starts at 195 and is cut to 400.
  const double PW = m_promptView->width(), PH = kPromptHeight;
  // The hint gives way to the switch button while that shows.
  const double reserve = m_switchDepthBt->isHidden() ? 5 : m_switchDepthBt->width() + 15;
  // A visible button of width 80 reserves 95, which covers its own margin of 5 at the edge and 10
  // between it and the hint.
  const double end = PW - reserve, want = std::ceil(m_promptOtheTitle->fontMetrics().horizontalAdvance(hint)) + 2;
  // Takes the smaller of the label and its text: a short text leaves room the hint may use, and a
  // long one cannot reach beyond its label.
  const double headerEnd = 5 + std::min<double>(m_promptDiskInfo->width(), m_promptDiskInfo->sizeHint().width()) + 10;
  double start = PW / 2;
  // The outer max keeps the hint from starting further forward than it needs; the inner min keeps
  // start from moving past the middle when the header is long.
  if (end - start < want) start = std::max(std::min(start, headerEnd), end - want);
  // The frame comes before the text because the shortening below measures the label's new width. A
  // negative width is raised to 0.
  gui::SetLogicalFrame(m_promptOtheTitle, QRectF(start, (PH - 18) / 2, std::max(0.0, end - start), 18));
  m_promptOtheTitle->setText(
      m_promptOtheTitle->fontMetrics().elidedText(hint, Qt::ElideRight, m_promptOtheTitle->width()));
}

void NSScanFileView::UpdateDiskInfo() {
  // The header goes first, since the hint's space depends on how wide the header text turns out.
  FitDiskHeader();
  FitPromptHint();
}

void NSScanFileView::FitDiskHeader() {
  // With no disk set the label keeps whatever it showed.
  if (!m_scanDiskModel) return;
  const NSDiskModel& disk = *m_scanDiskModel;
  // Each size is one left-to-right run with its unit, whatever text of the other
  // direction stands before it.
  const auto isolated = [](const std::string& size) {
    return gui::LeftToRight(QString::fromStdString(size));
  };
  const QString kind = Str(disk.DAVolumeKind()), freeSize = isolated(disk.GetFreeSize()),
                allSize = isolated(disk.GetAllSize()), physical = gui::Tr(QStringLiteral("物理磁盘"));
  // One left-to-right line in either direction (a name written right to left too):
  // right to left it only stands at the other edge.
  const auto header = [&](const QString& name) {
    // U+200E, the left-to-right mark, gives the line its direction even if the disk's name begins
    // with right-to-left letters.
    return QChar(0x200E) + results::DiskHeaderText(name, kind, freeSize, allSize, physical);
  };
  const QString name = QString::fromStdString(disk.Name());
  const QString whole = header(name);
  // Too long for the label: the name is shortened in the middle, never the kind or a
  // size, and the whole line is the tool tip.
  const QFontMetrics metrics = m_promptDiskInfo->fontMetrics();
  const int room = m_promptDiskInfo->width();
  QString shown = whole;
  if (metrics.horizontalAdvance(whole) > room) {
    // The name gets what the rest of the line leaves. With room for 300 and a header that measures
    // 220 without a name, it is shortened to 80. If nothing of it fits, a single ellipsis stands
    // for it.
    const QString shortened = metrics.elidedText(name, Qt::ElideMiddle, room - metrics.horizontalAdvance(header({})));
    shown = header(shortened.isEmpty() ? QString(QChar(0x2026)) : shortened);
  }
  m_promptDiskInfo->setText(shown);
  // The tool tip is emptied when the whole line fits, so a tip from a narrower layout or another
  // disk does not linger.
  m_promptDiskInfo->setToolTip(shown == whole ? QString() : gui::PlainToolTip(whole));
}

// ---- Layout -----------------------------------------------------------------------------------

void NSScanFileView::resizeEvent(QResizeEvent* event) {
  ScanResultPage::resizeEvent(event);
  Relayout();
}

bool NSScanFileView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    // LayoutRight itself resizes the prompt view and so leads back here, but the second pass sets
    // the same size, which sends no further resize event.
    if (watched == m_leftView) LayoutLeft();
    if (watched == m_rightView || watched == m_promptView) LayoutRight();
  }
  // The event is passed on, not consumed, so the pane still handles its own resize.
  return ScanResultPage::eventFilter(watched, event);
}

void NSScanFileView::Relayout() {
  // A resize can arrive while the page is still being built, so nothing is placed until all four
  // parts exist.
  if (!m_progressView || !m_navView || !m_filePreView || !m_animationView) return;
  const double W = width(), H = height();
  // Asks isHidden rather than isVisible, because the latter is false for every child until the
  // window itself is shown, and the strip would get no space.
  const bool strip = !m_progressView->isHidden();
  const double top = strip ? kStripHeight : 0;
  if (strip) {
    m_progressView->setGeometry(0, 0, static_cast<int>(W), static_cast<int>(kStripHeight));
    LayoutProgress();
  }
  m_animationView->setGeometry(0, static_cast<int>(top), static_cast<int>(W), static_cast<int>(std::max(0.0, H - top)));
  // In a page 600 high with the strip, the nav bar runs from 33 to 73 and the panes take the
  // remaining 527. Without the strip they are 0 to 40 and 560.
  m_navView->setGeometry(0, static_cast<int>(top), static_cast<int>(W), static_cast<int>(kNavHeight));
  LayoutNav();
  const double y = top + kNavHeight;
  m_filePreView->setGeometry(0, static_cast<int>(y), static_cast<int>(W), static_cast<int>(std::max(0.0, H - y)));
  // The trees start 200 wide; afterwards the user's divider position stays.
  if (!m_splitPlaced && W > 400) {
    // Waits for a width above 400, since the page may first be laid out at a small default size.
    // At 1000 wide the panes become 200 and 800.
    m_filePreView->setSizes({200, static_cast<int>(W) - 200});
    m_splitPlaced = true;
  }
  // Called directly because a pane whose size did not change sends no resize event, though its
  // contents may need placing again, as after a change of language.
  LayoutLeft();
  LayoutRight();
}

// Frames below are given left to right; a right-to-left parent mirrors them.
void NSScanFileView::LayoutProgress() {
  const double W = m_progressView->width(), H = kStripHeight;
  // The bar's length comes from the last reported progress, so a resize redraws it correctly
  // without waiting for another report.
  const double barWidth = results::ProgressBarWidth(width(), m_fProgress, m_fProgressMax);
  gui::SetLogicalFrame(m_progress, QRectF(0, 0, barWidth, 5));
  gui::SetFrame(m_progressBackground, QRectF(0, 0, W, 1));
  gui::SetFrame(m_scanTimeText, QRectF((W - 350) / 2, (H - 18) / 2 + 3, 350, 18));
  gui::SetLogicalFrame(m_progressText, QRectF(10, (H - 18) / 2 + 3, 300, 18));
  // Buttons are placed from the trailing edge inwards: at 1000 wide, stop stands at 964 and pause
  // at 928, 10 apart.
  const double stopX = W - 26 - 10;
  gui::SetLogicalFrame(m_stopScanBt, QRectF(stopX, (H - 26) / 2 + 3, 26, 26));
  gui::SetLogicalFrame(m_pauseScanBt, QRectF(stopX - 26 - 10, (H - 26) / 2 + 3, 26, 26));
}

void NSScanFileView::LayoutNav() {
  const double W = m_navView->width(), H = kNavHeight;
  gui::SetFrame(m_navLineView, QRectF(0, 0, W, 1));
  // The mode switch is centred whatever the other widths are. SetFrame is enough here because a
  // centred frame is the same in both directions.
  gui::SetFrame(m_preViewType, QRectF((W - 269) / 2, (H - 30) / 2, 269, 30));
  gui::SetLogicalFrame(m_preViewModeBt, QRectF(3, 2.5, 130, 25));
  gui::SetLogicalFrame(m_listViewModeBt, QRectF(136, 2.5, 130, 25));
  const double filterX = W - 28;
  gui::SetLogicalFrame(m_filterBt, QRectF(filterX, (H - 28) / 2, 28, 28));
  // At 1000 wide the filter button stands at 972 and the search box runs from 662 to 962, leaving
  // 10 between them.
  gui::SetLogicalFrame(m_searchView, QRectF(filterX - 300 - 10, (H - 30) / 2, 300, 30));
  const double magnifierX = 5, closeX = 300 - 20 - 5;
  gui::SetLogicalFrame(m_searchBt, QRectF(magnifierX, 5, 20, 20));
  gui::SetLogicalFrame(m_closeSearchBt, QRectF(closeX, 5, 20, 20));
  // The input starts at 30 and is 275 - 25 - 10 = 240 wide, so it ends at 270 and leaves 5 before
  // the close button.
  gui::SetLogicalFrame(m_searchInput, QRectF(magnifierX + 20 + 5, 3, closeX - (magnifierX + 20) - 10, 24));
  m_searchInput->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  gui::SetLogicalFrame(m_listType, QRectF(0, (H - 30) / 2, m_listType->width(), 30));
  const double tabW = m_typeBt->width();
  NSButtonColor* order[3] = {m_typeBt, m_pathBt, m_timeBt};
  // Uses the one width that ApplyTabTitles gave all tabs. At 69 they stand at 3, 75 and 147, and
  // the last ends at 216, 3 short of the bar's 219.
  for (int i = 0; i < 3; ++i) gui::SetLogicalFrame(order[i], QRectF(3 + i * (tabW + 3), 2.5, tabW, 25));
}

void NSScanFileView::LayoutLeft() {
  // Hidden trees are sized as well, so setListMode can show another one without a layout pass.
  for (NSFileTreeView* tree : {m_typeTree, m_pathTree, m_timeTree})
    tree->setGeometry(0, 0, m_leftView->width(), m_leftView->height());
}

void NSScanFileView::LayoutRight() {
  const bool rtl = gui::IsRightToLeft();
  const double RW = m_rightView->width(), RH = m_rightView->height();
  gui::SetFrame(m_promptView, QRectF(0, 0, RW, kPromptHeight));
  // The list and the grid share one frame, and setPreViewMode decides which of them is visible.
  gui::SetFrame(m_fileList, QRectF(0, kPromptHeight, RW, std::max(0.0, RH - kPromptHeight)));
  gui::SetFrame(m_thumbView, QRectF(0, kPromptHeight, RW, std::max(0.0, RH - kPromptHeight)));
  const double PW = RW, PH = kPromptHeight;
  gui::SetFrame(m_promptLineView, QRectF(0, PH - 1, PW, 1));
  const double switchW = m_switchDepthBt->width();
  gui::SetLogicalFrame(m_switchDepthBt, QRectF(PW - switchW - 5, (PH - 20) / 2 - 1, switchW, 20));
  // The disk header keeps 5 points from the outer edge only: 5 narrower right to left.
  gui::SetFrame(m_promptDiskInfo, rtl ? QRectF(PW / 2, (PH - 18) / 2, PW / 2 - 5, 18) : QRectF(5, (PH - 18) / 2, PW / 2, 18));
  // Runs after the frames are set, because both texts are cut to the widths just given, and the
  // hint also needs the finished header.
  FitDiskHeader();
  FitPromptHint();
}

}  // namespace tovrel
