#pragma once
// A small HTTP server on 127.0.0.1 for the vendor clients' tests: it records every request
// and answers each with the next queued reply (or the default one). Lives on the GUI
// thread; wait for requests with the event loop running.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

namespace tovrel::vendor_test {

struct ReceivedRequest {
  QByteArray method;
  QByteArray target;  // path and query as sent
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  QUrl url() const { return QUrl(QString::fromLatin1("http://local" + target)); }
};

class LocalServer : public QObject {
 public:
  LocalServer();
  // "127.0.0.1:<port>", a host setting.
  QString host() const;
  void setReply(const QByteArray& body, int status = 200) { m_body = body; m_status = status; }
  // The reply to requests for `path` (the target without its query), in place of the default one.
  void setReplyFor(const QByteArray& path, const QByteArray& body) { m_bodyFor.insert(path, body); }
  const QList<ReceivedRequest>& requests() const { return m_requests; }
  // Waits (event loop running, up to 10 s) until `count` requests have arrived.
  bool waitFor(int count);

 private:
  QTcpServer m_server;
  QList<ReceivedRequest> m_requests;
  QByteArray m_body = "1";
  QMap<QByteArray, QByteArray> m_bodyFor;
  int m_status = 200;
};

// The query's value of `key`, percent-decoded.
QString QueryValue(const ReceivedRequest& request, const QString& key);

}  // namespace tovrel::vendor_test
