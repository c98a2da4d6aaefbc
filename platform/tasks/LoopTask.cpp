#include "platform/tasks/LoopTask.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

#include <utility>

#include "platform/system/HandOver.h"

namespace tovrel {

namespace {

QEvent::Type TaskEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

class TaskEvent final : public QEvent {
 public:
  explicit TaskEvent(std::function<void()> task) : QEvent(TaskEventType()), m_task(std::move(task)) {
    sys::HandOver(this);  // everything written so far, the task included
  }
  // A task never run is destroyed with the event, wherever Qt drops it.
  ~TaskEvent() override {
    sys::TakeOver(this);
  }
  void Run() {
    if (m_task) m_task();
  }

 private:
  std::function<void()> m_task;
};

// A pool task whose fields are all written before the mark.
class PoolTask final : public QRunnable {
 public:
  explicit PoolTask(std::function<void()> task) : m_task(std::move(task)) {
    sys::HandOver(this);
  }
  void run() override {
    sys::TakeOver(this);
    m_task();
  }

 private:
  std::function<void()> m_task;
};

}  // namespace

void PostToMainThread(QObject* context, std::function<void()> task) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    task();
    return;
  }
  // Made on first use and kept for the process, like the application's thread.
  static LoopTaskReceiver* const main = [app] {
    auto* receiver = new LoopTaskReceiver();
    receiver->moveToThread(app->thread());
    return receiver;
  }();
  main->Post([guard = QPointer<QObject>(context), task = std::move(task)] {
    if (guard) task();
  });
}

void StartOnThreadPool(std::function<void()> task) { QThreadPool::globalInstance()->start(new PoolTask(std::move(task))); }

void LoopTaskReceiver::Post(std::function<void()> task) {
  QCoreApplication::postEvent(this, new TaskEvent(std::move(task)));
}

bool LoopTaskReceiver::event(QEvent* e) {
  // Before any field is read; Qt frees the event after this, on this thread. On an
  // event that is no task it orders nothing.
  sys::TakeOver(e);
  if (e->type() != TaskEventType()) return QObject::event(e);
  static_cast<TaskEvent*>(e)->Run();
  return true;
}

}  // namespace tovrel
