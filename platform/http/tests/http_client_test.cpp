#include "platform/http/HttpClient.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace tovrel::http {
namespace {

// A core application for the whole program: the client's thread needs one.
class CoreApp : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!QCoreApplication::instance()) m_app = new QCoreApplication(m_argc, m_argv);
  }
  void TearDown() override { delete m_app; }

 private:
  int m_argc = 1;
  char m_name[16] = "http_tests";
  char* m_argv[2] = {m_name, nullptr};
  QCoreApplication* m_app = nullptr;
};
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CoreApp);

QUrl Local(const QTcpServer& server, const char* path) {
  return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(QString::fromLatin1(path)));
}

TEST(HttpClient, NoHostIsNotSentAndEndsAtOnce) {
  std::atomic<bool> done{false};
  Reply got;
  Request request;  // no address
  HttpClient::shared().Send(request, [&](const Reply& r) { got = r; done = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
  EXPECT_FALSE(got.received);
  request.url = QUrl(QStringLiteral("http:///update.htm"));
  EXPECT_FALSE(HttpClient::shared().SendAndWait(request).received);
}

// A server that accepts and never answers: the transfer time-out ends the request.
TEST(HttpClient, SilentServerTimesOut) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  Request request;
  request.url = Local(server, "/slow");
  request.timeoutMs = 200;
  const Reply reply = HttpClient::shared().SendAndWait(request);
  EXPECT_FALSE(reply.received);
  EXPECT_FALSE(reply.error.isEmpty());
}

// Waiting on the GUI thread keeps its event loop running: the server on that same thread
// answers. An error status with a body still counts as a reply.
TEST(HttpClient, WaitOnTheGuiThreadKeepsItsLoopRunning) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  QByteArray seen;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    QTcpSocket* socket = server.nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::readyRead, [&, socket] {
      seen += socket->readAll();
      if (!seen.contains("\r\n\r\nform")) return;
      socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone");
      socket->disconnectFromHost();
    });
  });
  Request request;
  request.url = Local(server, "/a?b=c");
  request.method = "POST";
  request.body = "form";
  const Reply reply = HttpClient::shared().SendAndWait(request);
  EXPECT_TRUE(reply.received);
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.data, "gone");
  EXPECT_TRUE(seen.startsWith("POST /a?b=c HTTP/1.1\r\n"));
  EXPECT_TRUE(seen.contains("Content-Type: application/x-www-form-urlencoded\r\n"));
}

TEST(PercentEscape, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(PercentEscape(QStringLiteral("A-z_0.9~")), QStringLiteral("A-z_0.9~"));
  EXPECT_EQ(PercentEscape(QStringLiteral("a&b=c d/é?#%")), QStringLiteral("a%26b%3Dc%20d%2F%C3%A9%3F%23%25"));
}

}  // namespace
}  // namespace tovrel::http
