#include "platform/http/HttpClient.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <pthread.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/system/HandOver.h"

namespace tovrel::http {

namespace {

// A request on its way to the client's thread. Qt's event queue orders the hand-over
// inside a library the thread sanitizer cannot see into, so sanitizer builds mark it here:
// a release once the event is complete, an acquire before it is read.
class JobEvent final : public QEvent {
 public:
  static QEvent::Type Kind() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  JobEvent(const Request& request, HttpClient::Done done) : QEvent(Kind()), request(request), done(std::move(done)) {
    sys::HandOver(static_cast<QEvent*>(this));
  }
  // Harmless for an event that was never marked.
  static void Received(QEvent* event) { sys::TakeOver(event); }
  Request request;
  HttpClient::Done done;
};

}  // namespace

// The client's thread is a std::thread, joined when the application ends, so that
// everything done on it (replies' handlers and the libraries they call) is over before
// the process frees those libraries' state at exit, as a thread sanitizer sees too.
struct HttpClient::Worker : QObject {
  QEventLoop* loop = nullptr;                // the thread's own
  QNetworkAccessManager* manager = nullptr;  // made and used on the thread

  // On the thread, after every request posted before it: ends the transfers still
  // running (each `done` runs, with no reply) and then the loop.
  void Stop() {
    if (manager) {
      for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly)) reply->abort();
      delete manager;
      manager = nullptr;
    }
    loop->quit();
  }

  bool event(QEvent* e) override {
    JobEvent::Received(e);  // before the event is read, its type included
    if (e->type() != JobEvent::Kind()) return QObject::event(e);
    auto* job = static_cast<JobEvent*>(e);
    Start(job->request, std::move(job->done));
    return true;
  }

  void Start(const Request& request, Done done) {
    if (!request.url.isValid() || request.url.host().isEmpty()) {
      Reply none;
      none.error = QStringLiteral("no host");
      if (done) done(none);
      return;
    }
    if (!manager) manager = new QNetworkAccessManager(this);
    QNetworkRequest req(request.url);
    req.setTransferTimeout(request.timeoutMs);
    if (request.ignoreCache)
      req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto& [name, value] : request.headers) req.setRawHeader(name, value);
    // The form type a POST without one is sent with.
    if (request.method == "POST" && !req.hasRawHeader("Content-Type"))
      req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    QNetworkReply* reply = request.method == "POST" ? manager->post(req, request.body) : manager->get(req);
    QObject::connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
      Reply out;
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      out.received = status.isValid();
      out.status = status.toInt();
      out.data = reply->readAll();
      if (!out.received) {
        out.data.clear();
        out.error = reply->errorString();
      }
      reply->deleteLater();
      if (done) done(out);
    });
  }
};

HttpClient& HttpClient::shared() {
  // Never destroyed; its thread runs from a request to the application's end.
  static HttpClient* client = new HttpClient();
  return *client;
}

void HttpClient::Launch() {
  // Shared with the thread, so that it outlives set_value however the threads interleave.
  auto made = std::make_shared<std::promise<Worker*>>();
  m_thread = std::thread([made] {
    ::pthread_setname_np(::pthread_self(), "http");
    QEventLoop loop;
    Worker worker;
    worker.loop = &loop;
    made->set_value(&worker);
    loop.exec();
  });
  m_worker = made->get_future().get();
}

void HttpClient::StopShared() { shared().Stop(); }

void HttpClient::Stop() {
  Worker* worker = nullptr;
  {
    std::lock_guard lock(m_mutex);
    worker = std::exchange(m_worker, nullptr);
    if (!worker) return;
    // Requests made from here on (by a handler that runs now, say) end at once.
    m_stopping = true;
  }
  // A request without a host ends at once on the thread: queued behind every request
  // posted before, so those start first and are then ended.
  QCoreApplication::postEvent(worker, new JobEvent({}, [worker](const Reply&) { worker->Stop(); }));
  m_thread.join();
  std::lock_guard lock(m_mutex);
  m_stopping = false;
}

void HttpClient::Send(const Request& request, Done done) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_worker && !m_stopping && QCoreApplication::instance()) {
      Launch();
      qAddPostRoutine(&HttpClient::StopShared);
    }
    if (m_worker) {
      QCoreApplication::postEvent(m_worker, new JobEvent(request, std::move(done)));
      return;
    }
  }
  Reply none;
  none.error = QStringLiteral("no application");
  if (done) done(none);
}

Reply HttpClient::SendAndWait(const Request& request) {
  bool onClientThread = false;
  {
    std::lock_guard lock(m_mutex);
    onClientThread = m_worker && m_thread.get_id() == std::this_thread::get_id();
  }
  if (onClientThread) {
    Reply refused;
    refused.error = QStringLiteral("a wait on the client's own thread");
    return refused;
  }
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    Reply reply;
  };
  auto shared = std::make_shared<Shared>();
  QCoreApplication* app = QCoreApplication::instance();
  const bool onGui = app && QThread::currentThread() == app->thread();
  QEventLoop loop;
  QPointer<QEventLoop> loopRef(onGui ? &loop : nullptr);
  Send(request, [shared, loopRef](const Reply& reply) {
    {
      // Under the lock: the waiting side drops its loop only after it saw `done`.
      std::lock_guard lock(shared->mutex);
      shared->reply = reply;
      shared->done = true;
      if (loopRef) QMetaObject::invokeMethod(loopRef.data(), "quit", Qt::QueuedConnection);
    }
    shared->ready.notify_all();
  });
  if (onGui) {
    bool finished = false;
    {
      std::lock_guard lock(shared->mutex);
      finished = shared->done;
    }
    if (!finished) loop.exec();
  }
  std::unique_lock lock(shared->mutex);
  shared->ready.wait(lock, [&] { return shared->done; });
  return shared->reply;
}

QString PercentEscape(const QString& text) { return QString::fromLatin1(text.toUtf8().toPercentEncoding()); }

}  // namespace tovrel::http
