/*
 * Reads HTTP requests from local sockets, records each one once it is whole and answers it with a
 * preset body before closing the connection. The work is done in socket signals, so requests
 * arrive only while an event loop runs, as it does in waitFor(). Tests then read the recorded list
 * or pick query values from it with QueryValue().
 */
#include "app/vendor/tests/local_server_support.h"

#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

namespace tovrel::vendor_test {

LocalServer::LocalServer() {
  m_server.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
      // A request may come in several reads, so each connection has its own buffer; both lambdas
      // use it and the disconnect handler frees it.
      auto* buffer = new QByteArray;
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
        delete buffer;
        socket->deleteLater();
      });
      QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        ReceivedRequest request;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
          const qsizetype colon = lines[i].indexOf(':');
          if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // The 4 skips the blank line: with headers ending at 60 and a length of 5, nothing is
        // recorded before 69 bytes are in.
        if (buffer->size() < end + 4 + length) return;
        request.body = buffer->mid(end + 4, length);
        buffer->clear();
        m_requests.append(request);
        // The query is cut off first, so /time?1234 finds the reply set for /time.
        const QByteArray body = m_bodyFor.value(request.target.split('?').value(0), m_body);
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Type: text/plain\r\n";
        answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        socket->write(answer);
        socket->disconnectFromHost();
      });
    }
  });
}

QString LocalServer::host() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }

bool LocalServer::waitFor(int count) {
  return QTest::qWaitFor([&] { return m_requests.size() >= count; }, 10000);
}

QString QueryValue(const ReceivedRequest& request, const QString& key) {
  return QUrlQuery(request.url().query(QUrl::FullyEncoded)).queryItemValue(key, QUrl::FullyDecoded);
}

}  // namespace tovrel::vendor_test
