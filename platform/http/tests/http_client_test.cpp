#include "platform/http/HttpClient.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>

namespace tovrel::http {
namespace {

int g_argc = 1;
char g_name[16] = "http_tests";
char* g_argv[2] = {g_name, nullptr};

// A core application for the whole program: the client's thread needs one. A test may
// end it and make the next.
class CoreApp : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!QCoreApplication::instance()) new QCoreApplication(g_argc, g_argv);
  }
  void TearDown() override { delete QCoreApplication::instance(); }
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

// The application's end stops the client's thread: a transfer to a server that never
// answers ends with no reply before the application is gone, a request made with no
// application ends at once, and the next application's first request starts the thread
// again.
TEST(HttpClient, TheApplicationsEndEndsItsTransfers) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  Request request;
  request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/silent").arg(ntohs(address.sin_port)));
  request.timeoutMs = 600000;
  std::atomic<int> ended{0};
  Reply got;
  HttpClient::shared().Send(request, [&](const Reply& r) {
    got = r;
    ++ended;
  });
  pollfd connecting{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&connecting, 1, 60000), 1);
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(connection, 0);
  // The request's head has come: the transfer runs.
  std::string head;
  for (char chunk[512]; head.find("\r\n\r\n") == std::string::npos;) {
    const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
    ASSERT_GT(n, 0);
    head.append(chunk, size_t(n));
  }

  delete QCoreApplication::instance();
  EXPECT_EQ(ended.load(), 1);
  EXPECT_FALSE(got.received);
  Reply late;
  late.received = true;
  HttpClient::shared().Send(request, [&](const Reply& r) { late = r; });
  EXPECT_FALSE(late.received) << "a request with no application did not end at once";
  ::close(connection);
  ::close(listener);

  new QCoreApplication(g_argc, g_argv);
  std::atomic<bool> done{false};
  HttpClient::shared().Send(Request{}, [&](const Reply&) { done = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
}

TEST(PercentEscape, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(PercentEscape(QStringLiteral("A-z_0.9~")), QStringLiteral("A-z_0.9~"));
  EXPECT_EQ(PercentEscape(QStringLiteral("a&b=c d/é?#%")), QStringLiteral("a%26b%3Dc%20d%2F%C3%A9%3F%23%25"));
}

}  // namespace
}  // namespace tovrel::http
