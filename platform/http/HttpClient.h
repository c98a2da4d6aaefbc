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
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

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
  HttpClient();
  struct Worker;
  Worker* m_worker;
};

// `text` with every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~) as %XX (UTF-8).
QString PercentEscape(const QString& text);

}  // namespace tovrel::http
