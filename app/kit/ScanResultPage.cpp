/*
 * Supplies the page that runs a scan: one from a registered factory, or else a built-in page with
 * a progress bar and a file count. Each scan call clears the page, makes a new session, connects
 * its handlers and starts it. Progress reported on the scan thread is left in a shared relay and
 * reaches the widgets through an update posted to the main loop. Completion is handled once per
 * scan and then told to the page's listener. Dropping a session first cuts the relay's link to the
 * page, so late callbacks find nothing to touch.
 */
#include "app/kit/ScanResultPage.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QResizeEvent>

#include <atomic>
#include <mutex>

#include "app/core/AppLog.h"
#include "app/core/NSScanDataManager.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSControls.h"
#include "app/kit/NSProgressHUD.h"
#include "platform/tasks/LoopTask.h"

namespace tovrel {

namespace {

// The static is built on first use, so a factory can be registered even while other globals are
// still being constructed. Until then it holds an empty function.
ScanResultPageFactory& RegisteredFactory() {
  static ScanResultPageFactory factory;
  return factory;
}

QStringList Words(const std::vector<std::string>& words) {
  QStringList list;
  for (const std::string& w : words) list.push_back(QString::fromStdString(w));
  return list;
}

// The stand-in fourth page: runs the scan through a session and shows its progress and
// the number of files found.
class ScanProgressPage final : public ScanResultPage {
 public:
  ScanProgressPage(QWidget* parent, ScanSessionFactory sessions) : ScanResultPage(parent), m_sessions(std::move(sessions)) {
    setObjectName(QStringLiteral("ScanProgressPage"));
    m_title = NSTextField::CreateLabel(QRectF(0, 0, 10, 10), this);
    QFont title = m_title->font();
    title.setPixelSize(20);
    title.setBold(true);
    m_title->setFont(title);
    m_count = NSTextField::CreateLabel(QRectF(0, 0, 10, 10), this);
    m_count->setObjectName(QStringLiteral("ScanFileCount"));
    QFont count = m_count->font();
    count.setPixelSize(16);
    m_count->setFont(count);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ScanProgressBar"));
    // The bar counts tenths of a percent, so 1000 means complete. UpdateTexts tests for exactly
    // that value.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(8);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar{border:none;border-radius:4px;background:#e6edf3;}"
                                        "QProgressBar::chunk{border-radius:4px;background:#1e92ff;}"));
    // Has to come last: it writes to both labels, reads the bar and places all three, replacing
    // the 10 by 10 frames given above.
    UpdateLanguage();
  }

  ~ScanProgressPage() override { DropSession(); }

  void DeleteScanFile(const NSDiskModelPtr& disk, const std::vector<std::string>& types) override {
    // The disk and the converted words are captured by value. Details the disk does not know are
    // passed as empty text.
    Start(disk, kEScanModeDelete, [disk, words = Words(types)](ScanSession& s) {
      return s.DeleteScanFile(QString::fromStdString(disk->DAMediaBSDName().value_or("")),
                              QString::fromStdString(disk->GetRootDir()),
                              QString::fromStdString(disk->DAVolumeKind().value_or("")),
                              QString::fromStdString(disk->DAVolumeType().value_or("")), words);
    });
  }

  void FormattedScanDisk(const NSDiskModelPtr& disk, const std::vector<std::string>& types) override {
    Start(disk, kEScanModeFormatted, [disk, words = Words(types)](ScanSession& s) {
      return s.FormattedScanDisk(QString::fromStdString(disk->DAMediaBSDName().value_or("")),
                                 QString::fromStdString(disk->GetRootDir()),
                                 QString::fromStdString(disk->DAVolumeKind().value_or("")),
                                 QString::fromStdString(disk->DAVolumeType().value_or("")), words);
    });
  }

  void DeepScanDisk(const NSDiskModelPtr& disk, const std::vector<std::string>& types, uint64_t start,
                    uint64_t end) override {
    Start(disk, kEScanModeDeep, [disk, words = Words(types), start, end](ScanSession& s) {
      // A disk that reports no block size is scanned as having 512-byte blocks.
      return s.DeepScan(QString::fromStdString(disk->DAMediaBSDName().value_or("")),
                        QString::fromStdString(disk->GetRootDir()), disk->DAMediaBlockSize().value_or(512),
                        disk->ScanBlockSize(), words, start, end);
    });
  }

  void InputScanFile(const NSDiskModelPtr& disk, const std::vector<std::string>& types, uint64_t ScanPoint,
                     uint64_t StartPoint, uint64_t EndPoint, std::vector<NSFileDataPtr> AllFileList,
                     std::vector<NSFileTypeNodePtr> TypeList, std::vector<NSFilePathNodePtr> PathList,
                     std::vector<NSFileTimeNodePtr> TimeList, int64_t ScanMode) override {
    // Start calls the lambda before it returns, so the by-value lists can be captured by reference
    // and moved on without a copy. The lambda runs at most once, which the moves depend on.
    Start(disk, ScanMode, [&, disk, words = Words(types)](ScanSession& s) {
      return s.InputScanFile(QString::fromStdString(disk->DAMediaBSDName().value_or("")),
                             QString::fromStdString(disk->GetRootDir()), disk->DAMediaBlockSize().value_or(512),
                             disk->ScanBlockSize(), words, ScanPoint, StartPoint, EndPoint, std::move(AllFileList),
                             std::move(TypeList), std::move(PathList), std::move(TimeList));
    });
    // Must follow Start, whose ClearData resets the flag. Loaded results thus count as saved, and
    // isBackHome answers true for them even when files were found.
    m_saved = true;
  }

  void StopScanBtEvent() override {
    if (!m_session || !m_session->isRunning()) return;
    NSAlert::BeginSheet(window(), QString(), gui::Tr(QStringLiteral("GoHomeWhenScanning")),
                        {gui::Tr(QStringLiteral("停止")), gui::Tr(QStringLiteral("取消"))},
                        [relay = std::weak_ptr<Relay>(m_relay)](int response) {
                          // The sheet returns at once, so by the time of the answer the page may
                          // be gone or another scan running. Each scan has its own relay, so a
                          // late answer to an old question cannot stop a newer scan.
                          auto r = relay.lock();
                          if (response != NSAlertFirstButtonReturn || !r || !r->page) return;
                          if (r->page->m_session) r->page->m_session->setStop(true);
                        });
  }

  // Recovery and export come with the full results view.
  void RecoveryFile() override { AppLog(QStringLiteral("【日志】恢复: 此版本的结果页不提供恢复")); }
  void SaveScanData(std::function<void()> completion) override {
    (void)completion;  // not saved: like a cancelled save panel
    AppLog(QStringLiteral("【日志】保存扫描记录: 此版本的结果页不提供导出"));
  }

  bool isBackHome() const override { return m_found == 0 || m_saved; }

  void ClearData() override {
    // Goes first, so that no update of the old scan can fill in the values being reset below. The
    // registered handlers are kept for the next scan.
    DropSession();
    m_found = 0;
    m_saved = false;
    m_percent = 0;
    m_bar->setValue(0);
    m_ended = false;
    m_error.clear();
    UpdateTexts();
  }

  void UpdateLanguage() override {
    UpdateTexts();
    Layout();
  }

  void setHandlerScanEnd(std::function<void()> h) override { m_handlerScanEnd = std::move(h); }
  void setHandlerScanFileNum(std::function<void(uint64_t)> h) override { m_handlerScanFileNum = std::move(h); }
  void setHandlerSelectFileNum(std::function<void(uint64_t, uint64_t)> h) override {
    m_handlerSelectFileNum = std::move(h);
  }
  void setHandlerChangesScanType(std::function<void()> h) override { m_handlerChangesScanType = std::move(h); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    ScanResultPage::resizeEvent(event);
    Layout();
  }
  void changeEvent(QEvent* event) override {
    ScanResultPage::changeEvent(event);
    // The frames are placed according to the reading direction, so a switch needs a new layout
    // even though the size stays the same.
    if (event->type() == QEvent::LayoutDirectionChange) Layout();
  }

 private:
  // What the scan thread may reach: the page (main thread only) and the latest progress.
  struct Relay {
    ScanProgressPage* page = nullptr;
    // Atomic because the scan thread writes it while the main thread reads it.
    std::atomic<float> percent{0};
    // True from the moment an update is posted until it begins to run.
    std::atomic<bool> pending{false};
  };

  template <class StartCall>
  void Start(const NSDiskModelPtr& disk, int64_t mode, StartCall start) {
    // The former scan is gone before anything new is set up. Without a disk or a session the page
    // simply stays cleared, and none of its handlers is called.
    ClearData();
    m_mode = mode;
    if (!disk) return;
    // Without a session factory from the caller, the scan runs through NSScanDataManager.
    ScanSessionFactory sessions = m_sessions ? m_sessions : [] { return std::make_unique<NSScanDataManager>(); };
    m_session = sessions();
    if (!m_session) return;
    m_relay = std::make_shared<Relay>();
    m_relay->page = this;
    // The handlers hold the relay weakly, leaving the page as its only lasting owner. Once the
    // page lets go, lock() gives null and the callbacks do nothing.
    std::weak_ptr<Relay> weak = m_relay;
    // Progress and refresh come from the scan thread: coalesce them into one main-loop update.
    const auto post = [weak] {
      auto relay = weak.lock();
      // exchange returns the former value, so only the first report of a burst posts. Fifty
      // reports before the main loop gets its turn cause one Refresh, which reads the latest
      // percentage.
      if (!relay || relay->pending.exchange(true)) return;
      PostToMainThread(qApp, [weak] {
        auto r = weak.lock();
        if (!r) return;
        // Cleared before Refresh reads anything: a report that arrives meanwhile posts another
        // update. Clearing it afterwards could lose that report.
        r->pending = false;
        if (r->page) r->page->Refresh();
      });
    };
    m_session->setHandlerScanProgress([weak, post](float percent, float, uint64_t, uint64_t) {
      // Stored before posting, so the update that follows sees this value or a newer one.
      if (auto relay = weak.lock()) relay->percent = percent;
      post();
    });
    m_session->setHandlerScanRefresh(post);
    m_session->setHandlerScanComplete([weak](const QString& error) {
      auto relay = weak.lock();
      // Unlike progress, this calls into the page directly, without posting, so the session has to
      // report completion on the main thread.
      if (relay && relay->page) relay->page->Completed(error);
    });
    UpdateTexts();
    // Listeners are set back to zero before the scan starts, so these zeros cannot overwrite a
    // count from the new scan.
    if (m_handlerScanFileNum) m_handlerScanFileNum(0);
    if (m_handlerSelectFileNum) m_handlerSelectFileNum(0, 0);
    if (!start(*m_session)) {
      // Refused or not sent: nothing will complete it, so end here.
      Completed(QString());
    }
  }

  void DropSession() {
    // The link is cut before the session is stopped, so whatever the session still calls while
    // stopping no longer reaches the page.
    if (m_relay) m_relay->page = nullptr;
    m_relay.reset();
    StopAndDropSession(m_session);
  }

  void Refresh() {
    // An update may run when no scan is left; then there is nothing to read.
    if (!m_session || !m_relay) return;
    m_percent = m_relay->percent.load();
    // Turns percent into tenths: 42.5 becomes 425. The clamp keeps a report outside 0 to 100
    // within the bar.
    m_bar->setValue(static_cast<int>(std::clamp(m_percent, 0.0f, 100.0f) * 10));
    // A negative count becomes 0 here; converted straight to unsigned it would turn into a huge
    // number.
    const auto found = static_cast<uint64_t>(std::max<int64_t>(0, m_session->AllFileNum()));
    m_found = found;
    UpdateTexts();
    if (m_handlerScanFileNum) m_handlerScanFileNum(found);
  }

  void Completed(const QString& error) {
    // Lets a scan end only once, even if the session reports completion and its start call also
    // returns false. ClearData lifts this for the next scan.
    if (m_ended) return;
    m_ended = true;
    m_error = error;
    if (m_session) m_found = static_cast<uint64_t>(std::max<int64_t>(0, m_session->AllFileNum()));
    // A scan that failed or was stopped keeps the bar where it was. This comes before UpdateTexts,
    // which shows 100 only if the bar is already full.
    if (error.isEmpty() && m_session && !m_session->isStop()) m_bar->setValue(1000);
    UpdateTexts();
    // The alert does not block, so both handlers below run while it is still open.
    if (!error.isEmpty()) NSAlert::BeginSheet(window(), QString(), error, {}, nullptr);
    if (m_handlerScanFileNum) m_handlerScanFileNum(m_found);
    if (m_handlerScanEnd) m_handlerScanEnd();
  }

  void UpdateTexts() {
    QString count = gui::Tr(QStringLiteral("已扫描到文件: %llu"));
    // The placeholders are replaced as plain text, not through a format call, so a translation
    // that lacks one does no harm.
    count.replace(QStringLiteral("%llu"), QString::number(m_found));
    m_count->setText(count);
    QString progress = gui::Tr(QStringLiteral("ScanProgressText"));
    // The last progress report may fall short of the end, say at 99.70, so a scan that finished
    // with a full bar shows 100.00 instead.
    progress.replace(QStringLiteral("%.02f"), QString::number(m_ended && m_error.isEmpty() && m_bar->value() == 1000
                                                                  ? 100.0
                                                                  : static_cast<double>(m_percent),
                                                              'f', 2));
    progress.replace(QStringLiteral("%@"), QStringLiteral("%"));
    m_title->setText(progress);
    m_count->setToolTip(gui::PlainToolTip(m_error));
  }

  void Layout() {
    const double W = width(), H = height();
    const auto place = [](QWidget* w, const QRectF& f) { gui::SetLogicalFrame(w, f); };
    // One block in the middle: title, bar, count.
    const double top = H / 2 + 40;
    // In a page 400 high, top is 240: the title spans 212 to 240, the bar 192 to 200 and the count
    // 152 to 176. Pages narrower than 80 get a width of 0, never a negative one.
    place(m_title, QRectF(40, top - 28, std::max(0.0, W - 80), 28));
    place(m_bar, QRectF(40, top - 48, std::max(0.0, W - 80), 8));
    place(m_count, QRectF(40, top - 88, std::max(0.0, W - 80), 24));
  }

  ScanSessionFactory m_sessions;
  std::unique_ptr<ScanSession> m_session;
  std::shared_ptr<Relay> m_relay;
  int64_t m_mode = 0;
  uint64_t m_found = 0;
  float m_percent = 0;
  bool m_saved = false;
  bool m_ended = false;
  QString m_error;
  NSLabel* m_title = nullptr;
  NSLabel* m_count = nullptr;
  QProgressBar* m_bar = nullptr;
  std::function<void()> m_handlerScanEnd;
  std::function<void(uint64_t)> m_handlerScanFileNum;
  std::function<void(uint64_t, uint64_t)> m_handlerSelectFileNum;
  std::function<void()> m_handlerChangesScanType;
};

}  // namespace

// Replaces any earlier factory and affects only pages made afterwards. An empty function brings
// the built-in page back.
void SetScanResultPageFactory(ScanResultPageFactory factory) { RegisteredFactory() = std::move(factory); }

ScanResultPage* MakeScanResultPage(QWidget* parent, ScanSessionFactory sessions) {
  if (const ScanResultPageFactory& factory = RegisteredFactory()) {
    // A factory may decline by returning null. The sessions argument is not moved here because the
    // built-in page below still needs it.
    if (ScanResultPage* page = factory(parent, sessions)) return page;
  }
  return new ScanProgressPage(parent, std::move(sessions));
}

}  // namespace tovrel
