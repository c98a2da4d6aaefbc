#pragma once
// Shared helpers of the home-window tests: a scan session that records what it is asked
// and finishes on the main loop, and helpers to answer the window's questions.
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "app/core/ScanSession.h"

namespace tovrel::home_test {

// What the sessions of one test were asked, and how they behave.
struct SessionLog {
  std::vector<std::string> calls;  // "delete sdz1 root=sdz1/ kind=msdos type=MS-DOS (FAT32) IMAGE,..."
  int made = 0;
  int alive = 0;
  int64_t files = 3;        // files a scan "finds"
  bool finishAtOnce = true;  // else the scan runs until stopped
  QString error;             // completion text of a finished scan
};

class FakeSession final : public ScanSession {
 public:
  explicit FakeSession(std::shared_ptr<SessionLog> log) : m_log(std::move(log)) {
    ++m_log->made;
    ++m_log->alive;
  }
  ~FakeSession() override { --m_log->alive; }

  void setHandlerScanProgress(ScanProgressHandler h) override { m_h.setProgress(std::move(h)); }
  void setHandlerScanFileInfo(ScanFileInfoHandler h) override { m_h.setFileInfo(std::move(h)); }
  void setHandlerScanRefresh(ScanRefreshHandler h) override { m_h.setRefresh(std::move(h)); }
  void setHandlerScanComplete(ScanCompleteHandler h) override { m_h.setComplete(std::move(h)); }

  bool DeleteScanFile(const QString& name, const QString& root, const QString& kind, const QString& type,
                      const QStringList& words) override {
    return Begin("delete " + Text(name) + " root=" + Text(root) + " kind=" + Text(kind) + " type=" + Text(type) + " " +
                 Text(words.join(',')));
  }
  bool FormattedScanDisk(const QString& name, const QString& root, const QString& kind, const QString& type,
                         const QStringList& words) override {
    return Begin("formatted " + Text(name) + " root=" + Text(root) + " kind=" + Text(kind) + " type=" + Text(type) +
                 " " + Text(words.join(',')));
  }
  bool DeepScan(const QString& name, const QString& root, int64_t readBlock, int64_t scanBlock,
                const QStringList& words, uint64_t start, uint64_t end) override {
    return Begin("deep " + Text(name) + " root=" + Text(root) + " read=" + std::to_string(readBlock) +
                 " scan=" + std::to_string(scanBlock) + " range=" + std::to_string(start) + ".." +
                 std::to_string(end) + " " + Text(words.join(',')));
  }
  bool InputScanFile(const QString& name, const QString&, int64_t, int64_t, const QStringList&, uint64_t, uint64_t,
                     uint64_t, std::vector<NSFileDataPtr>, std::vector<NSFileTypeNodePtr>,
                     std::vector<NSFilePathNodePtr>, std::vector<NSFileTimeNodePtr>) override {
    return Begin("input " + Text(name));
  }

  void setStop(bool flag) override {
    if (!flag) return;
    m_stop = true;
    if (m_running) QTimer::singleShot(0, &m_context, [this] { Finish(QString()); });
  }
  void setPause(bool) override {}
  void setGenerateThumbnail(bool) override {}
  void ClearData() override { m_log->calls.push_back("clear"); }

  bool isRunning() const override { return m_running; }
  bool isStop() const override { return m_stop; }
  bool isPause() const override { return false; }
  bool isComplete() const override { return !m_running; }
  QString ScanErrInfo() const override { return {}; }
  uint64_t StartPoint() const override { return 0; }
  uint64_t EndPoint() const override { return 0; }
  uint64_t OffsetPoint() const override { return 0; }
  int64_t EScanMode() const override { return 0; }
  int64_t AllFileNum() const override { return m_found; }
  std::vector<NSFileDataPtr> AllScanFileList() const override { return {}; }
  std::vector<NSFileTypeNodePtr> TypeList() const override { return {}; }
  std::vector<NSFileTimeNodePtr> TimeList() const override { return {}; }
  std::vector<NSFilePathNodePtr> PathList() const override { return {}; }
  ResultLockPtr ResultLock() const override { return nullptr; }

 private:
  static std::string Text(const QString& s) { return s.toStdString(); }

  bool Begin(std::string call) {
    m_log->calls.push_back(std::move(call));
    if (m_running) return false;
    m_running = true;
    m_stop = false;
    // Reports come from another thread in the program; the page must cope with them
    // arriving before the start has returned.
    if (auto progress = m_h.progress()) progress(50, 100, 1, 2);
    m_found = m_log->files;
    if (auto refresh = m_h.refresh()) refresh();
    if (m_log->finishAtOnce) QTimer::singleShot(0, &m_context, [this] { Finish(m_log->error); });
    return true;
  }

  void Finish(const QString& error) {
    if (!m_running) return;
    m_running = false;
    if (auto complete = m_h.complete()) complete(error);
  }

  std::shared_ptr<SessionLog> m_log;
  ScanHandlerSet m_h;
  QObject m_context;
  bool m_running = false;
  bool m_stop = false;
  int64_t m_found = 0;
};

inline ScanSessionFactory FakeSessions(const std::shared_ptr<SessionLog>& log) {
  return [log] { return std::make_unique<FakeSession>(log); };
}

// The question or notice the window shows now (a sheet or a modal box), or null.
inline QMessageBox* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  return nullptr;
}

inline int OpenBoxCount() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) ++n;
  return n;
}

// Presses the button of the box that answers 1000 + index.
inline bool Answer(QMessageBox* box, int index) {
  if (!box) return false;
  for (QAbstractButton* b : box->buttons())
    if (b->property("tovrelResponse").toInt() == 1000 + index) {
      b->click();
      return true;
    }
  return false;
}

// Answers the next modal question (one that runs its own loop) once it shows, and keeps
// its texts.
struct ModalAnswer {
  QString message, informative;
  QStringList buttons;
  bool answered = false;
};
inline std::shared_ptr<ModalAnswer> AnswerNextModal(int index) {
  auto result = std::make_shared<ModalAnswer>();
  auto* timer = new QTimer();
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, result, index] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    result->message = box->text();
    result->informative = box->informativeText();
    for (QAbstractButton* b : box->buttons()) result->buttons.push_back(b->text());
    result->answered = Answer(box, index);
    timer->stop();
    timer->deleteLater();
  });
  timer->start();
  return result;
}

}  // namespace tovrel::home_test
