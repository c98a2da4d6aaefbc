#pragma once
// Tasks handed to the thread of a receiver object through its event queue, from any
// thread. Qt's queue orders the posting and the running thread, but inside a library
// the thread sanitizer does not see into; the task's event therefore marks the
// hand-over itself (platform/system/HandOver.h: when it is made, and before it runs),
// so that sanitizer builds check what the task reads instead of flagging every hand-over.
#include <QObject>

#include <functional>

namespace tovrel {

class LoopTaskReceiver final : public QObject {
 public:
  explicit LoopTaskReceiver(QObject* parent = nullptr) : QObject(parent) {}

  // Queues `task` to run on this object's thread. A task still queued when the object
  // is destroyed is dropped. Any thread; needs a QCoreApplication.
  void Post(std::function<void()> task);

 protected:
  bool event(QEvent* e) override;
};

// Queues `task` to run on the main thread unless `context` (an object of the main
// thread, alive at the call) is destroyed first; a marked QMetaObject::invokeMethod with
// a queued connection. Any thread; without a QCoreApplication the task runs at once.
void PostToMainThread(QObject* context, std::function<void()> task);

// Runs `task` on Qt's global thread pool; the start marks the hand-over. Any thread.
void StartOnThreadPool(std::function<void()> task);

}  // namespace tovrel
