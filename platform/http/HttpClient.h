#pragma once
// The program's one HTTP client (Qt Network). Every request runs on the client's own
// thread, so no caller's thread is held by a transfer unless it asks to wait; every
// request has a time-out.
//
//   Send(request, done)   starts the request and returns at once; `done` runs once, on
//                         the client's thread, with the outcome.
//   SendAndWait(request)  waits for the outcome. Off the GUI thread the calling thread
//                         sleeps; on the GUI thread a local event loop runs meanwhile, so
//                         windows keep painting.
//
// A request whose address has no host is not sent: it ends at once with no reply, as an
// unreachable server would. Hosts come from the settings, and an empty host setting
// turns the feature that uses it off.
//
// The client's thread starts with the first request while a QCoreApplication exists and
// is stopped and joined when that application ends: transfers still running end with
// no reply, and the process never exits with the thread still at work. A request made
// with no application (or while it ends) ends at once with no reply, on the caller's
// thread; the next application's first request starts the thread again.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <mutex>
#include <thread>

namespace tovrel::http {

struct Request {
  QUrl url;
  QByteArray method = "GET";                     // GET or POST
  QList<QPair<QByteArray, QByteArray>> headers;  // sent as given
  QByteArray body;                               // POST only
  int timeoutMs = 30000;                         // transfer time-out: no progress for this long ends it
  bool ignoreCache = false;
};

struct Reply {
  // YES when a server answered (whatever its status); the body may then be empty.
  // NO for no host, no connection, a time-out or a refused address.
  bool received = false;
  int status = 0;     // HTTP status when received
  QByteArray data;    // reply body
  QString error;      // transport error text when not received
};

class HttpClient {
 public:
  using Done = std::function<void(const Reply&)>;
  static HttpClient& shared();

  void Send(const Request& request, Done done);
  Reply SendAndWait(const Request& request);

 private:
  HttpClient() = default;
  struct Worker;
  // Starts the thread; under m_mutex.
  void Launch();
  // At the application's end (a post routine).
  static void StopShared();
  void Stop();

  std::mutex m_mutex;
  std::thread m_thread;
  Worker* m_worker = nullptr;  // lives on m_thread; null while no thread runs
  bool m_stopping = false;
};

// `text` with every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~) as %XX (UTF-8).
QString PercentEscape(const QString& text);

}  // namespace tovrel::http
