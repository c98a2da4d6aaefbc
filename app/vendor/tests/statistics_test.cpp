/*
 * Runs the statistics clients against an HTTP server inside the test process and compares what
 * they send with what the server received. One fixture covers the encrypted POST reports, whose
 * bodies are decrypted here with the test key; the other covers the signed GET queries and the
 * crash file upload, using fixed facts so that URLs and signatures are predictable. Settings, the
 * shared clients and the crash reporter's folder belong to the whole process, so tests set what
 * they depend on before sending. Requests are compared by index, so the tests wait for one to
 * arrive before sending the next wherever order matters. The last test checks the reply readers
 * alone, from a table.
 */
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>

#include "app/core/MyExtensions.h"
#include "app/shell/AppDelegate.h"
#include "app/vendor/CrashUpload.h"
#include "app/vendor/NSUserAnalysis.h"
#include "app/vendor/ReplyText.h"
#include "app/vendor/UserActionAnalysis.h"
#include "app/vendor/VendorSettings.h"
#include "app/vendor/tests/local_server_support.h"
#include "platform/crash/CrashReporter.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel {
namespace {

using vendor_test::LocalServer;
using vendor_test::QueryValue;

// Exactly 16 bytes, the key length of AES-128. DecryptBody hands over the bare pointer without a
// length, so a shorter key here would be read past its end.
const QByteArray kKey = "Tv-test-key:0123";

// Undoes a report body: Base64 first, then AES-128 in ECB mode, which takes no IV. A body that
// does not decrypt gives an empty array, so the comparison in the calling test fails.
QByteArray DecryptBody(const QByteArray& body) {
  const QByteArray cipher = QByteArray::fromBase64(body);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Decryption may need up to one block more than its input, hence the 16 spare bytes.
  QByteArray out(cipher.size() + 16, '\0');
  int a = 0, b = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const uint8_t*>(kKey.constData()), nullptr);
  // The final call checks and strips the padding, which OpenSSL has on by default. It writes after
  // the first `a` bytes, so it has to come second.
  const bool ok = EVP_DecryptUpdate(ctx, reinterpret_cast<uint8_t*>(out.data()), &a,
                                    reinterpret_cast<const uint8_t*>(cipher.constData()), cipher.size()) == 1 &&
                  EVP_DecryptFinal_ex(ctx, reinterpret_cast<uint8_t*>(out.data()) + a, &b) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // a + b is the length without padding; the rest of the buffer is spare room and is cut off.
  return ok ? out.left(a + b) : QByteArray();
}

// The parser's verdict is not passed on. A member that is missing reads as null, which asInt turns
// into 0 and asString into an empty string.
Json::Value ParseJson(const QByteArray& text) {
  Json::Value root;
  Json::Reader().parse(text.toStdString(), root);
  return root;
}

// A waiting report runs off the GUI thread, as the program sends it, while the server
// answers on the GUI thread.
template <typename F>
auto OffGuiThread(F work) {
  auto future = std::async(std::launch::async, work);
  // A zero wait only asks whether the work has ended. Blocking on the future here would stop the
  // event loop that the server needs to answer, and the report would wait for a reply that cannot
  // come.
  EXPECT_TRUE(QTest::qWaitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
  return future.get();
}

// Gives each test its own server and its own client, not the shared one, with fixed identity
// values. The key lives in process-wide settings, so SetUp puts it back each time; the test that
// sets a short key therefore does not affect the next one.
class EncryptedReports : public ::testing::Test {
 protected:
  void SetUp() override {
    VendorSettings settings;
    settings.statisticsKey = kKey;
    VendorSettings::SetCurrent(settings);
    client.SetDomainName(server.host());
    client.SetAppId(2);
    client.SetVersion(QStringLiteral("1.2.3"));
    // The ampersand and the space must reach the JSON unchanged, since this value travels in a
    // body and not in a query.
    client.SetChannelCode(QStringLiteral("A&B partner"));
    client.SetMachineCode(QStringLiteral("0123456789abcdef"));
    client.SetOS(QStringLiteral("Mac-Debian 12"));
  }
  LocalServer server;
  UserActionAnalysis client;
};

TEST_F(EncryptedReports, EachReportReachesItsEndpointAsEncryptedStyledJson) {
  ASSERT_TRUE(OffGuiThread([&] { return client.ProductAction(1, true); }));
  ASSERT_TRUE(OffGuiThread([&] { return client.ProductAction(3, true); }));
  EXPECT_TRUE(client.ErrorAction(QStringLiteral("Exception Type: SIGSEGV"), false));
  // ErrorAction was called with false and does not wait for its answer. Without this wait the
  // event report could overtake it, and the indexes into the path list below would no longer
  // match.
  ASSERT_TRUE(server.waitFor(3));
  client.AddLog(QStringLiteral("scan"), 2, false, {});
  client.AddLog(QStringLiteral("save"), 1, true, QStringLiteral("jpg"));
  ASSERT_TRUE(OffGuiThread([&] { return client.EventAction(true); }));
  // A delivered event report empties the log. The last check of this test relies on it: a second
  // EventAction has nothing to send and answers false.
  EXPECT_EQ(client.LogCount(), 0u);
  ASSERT_TRUE(OffGuiThread([&] { return client.Feedback(QStringLiteral("it works"), std::nullopt); }));
  ASSERT_TRUE(server.waitFor(5));

  const auto& r = server.requests();
  const char* paths[] = {"/action.ashx", "/action.ashx", "/error.ashx", "/event.ashx", "/suggest.ashx"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(r[i].method, "POST");
    EXPECT_EQ(r[i].target, paths[i]);
    EXPECT_EQ(r[i].headers.value("content-length").toInt(), r[i].body.size());
  }
  // The body is the Base64 of the styled JSON text, encrypted under the key.
  const QByteArray install = DecryptBody(r[0].body);
  // Byte for byte equality works because ProductJson gives the same text when called again; a
  // field that changed between calls would break it.
  EXPECT_EQ(install, client.ProductJson(1));
  // Pins the layout as well as the values: three spaces of indent, a space on both sides of the
  // colon, and members sorted by name.
  EXPECT_TRUE(install.startsWith("{\n   \"AppId\" : 2,\n   \"ChannelCode\" : \"A&B partner\","));
  const Json::Value product = ParseJson(install);
  EXPECT_EQ(product["TypeId"].asInt(), 1);
  EXPECT_EQ(product["OsBit"].asInt(), 0);
  EXPECT_EQ(product["Os"].asString(), "Mac-Debian 12");
  EXPECT_EQ(product["MachineCode"].asString(), "0123456789abcdef");
  EXPECT_EQ(ParseJson(DecryptBody(r[1].body))["TypeId"].asInt(), 3);
  EXPECT_EQ(ParseJson(DecryptBody(r[2].body))["Content"].asString(), "Exception Type: SIGSEGV");
  const Json::Value events = ParseJson(DecryptBody(r[3].body));
  EXPECT_EQ(events["Username"].asString(), "");
  ASSERT_EQ(events["Logs"].size(), 2u);
  // Entries keep the order in which they were added: the one logged with false reads as Mode 1,
  // the one logged with true as Mode 2.
  EXPECT_EQ(events["Logs"][0]["Mode"].asUInt(), 1u);
  EXPECT_EQ(events["Logs"][1]["Mode"].asUInt(), 2u);
  EXPECT_EQ(events["Logs"][1]["Value"].asString(), "jpg");
  const Json::Value feedback = ParseJson(DecryptBody(r[4].body));
  EXPECT_EQ(feedback["Content"].asString(), "it works");
  // The optional decides whether the member exists, not the text in it: nullopt leaves Contact
  // out, while an empty QString, as in the next check, still writes it.
  EXPECT_FALSE(feedback.isMember("Contact"));
  EXPECT_TRUE(ParseJson(client.FeedbackJson(QString(), QString())).isMember("Contact"));

  // An empty event log sends nothing.
  EXPECT_FALSE(client.EventAction(true));
  EXPECT_EQ(server.requests().size(), 5);
}

TEST_F(EncryptedReports, ReplyTextDecidesSuccess) {
  // The outcomes follow the integer at the start of the reply, which must be above zero: " 3 ok"
  // gives 3 and succeeds, "abc" and the empty reply have no number and fail, and so does "-1".
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"12", true}, {" 3 ok", true}, {"0", false},
                                                {"-1", false}, {"abc", false}, {"", false}};
  for (const auto& [reply, ok] : cases) {
    server.setReply(reply);
    EXPECT_EQ(OffGuiThread([&] { return client.ProductAction(1, true); }), ok) << reply;
  }
  // Background sends return YES at once; the answer only reaches the log.
  server.setReply("0");
  EXPECT_TRUE(client.ProductAction(3, false));
  // Seven requests came from the table above, so the background one is the eighth.
  ASSERT_TRUE(server.waitFor(8));
  // Empty until the handler runs, so that an answer of NO can be told from no answer yet.
  std::optional<bool> answered;
  client.FeedbackAsync(QStringLiteral("x"), QString(), [&](bool ok) { answered = ok; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered.has_value(); }, 10000));
  EXPECT_FALSE(*answered);
}

TEST_F(EncryptedReports, NoHostOrShortKeyNeverSendsAReadableBody) {
  client.SetDomainName({});
  // Without a host the call fails and nothing goes out; the request count of 1 further down
  // belongs to the second call alone.
  EXPECT_FALSE(OffGuiThread([&] { return client.ProductAction(1, true); }));
  client.SetDomainName(server.host());
  VendorSettings settings;
  settings.statisticsKey = "short";
  VendorSettings::SetCurrent(settings);
  // Still true, because success is read from the server's reply and not from what was sent. The
  // key of 5 bytes leaves the body empty, so no plain text goes out in its place.
  EXPECT_TRUE(OffGuiThread([&] { return client.ProductAction(1, true); }));
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests()[0].body, QByteArray());
  EXPECT_EQ(server.requests()[0].headers.value("content-length"), "0");
}

// ---- signed queries ----

NSUserAnalysis::Facts TestFacts(const QString& host) {
  NSUserAnalysis::Facts f;
  f.host = host;
  f.productId = QStringLiteral("2");
  // A fixed time keeps the signature constant: it is the MD5 of the product id followed directly
  // by this value.
  f.t = QStringLiteral("1700000000");
  f.uid = QStringLiteral("0123456789abcdef");
  f.system = QStringLiteral("Mac-Debian GNU/Linux 12 (bookworm)");
  f.cpu = QStringLiteral("Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  f.version = QStringLiteral("1.2.3");
  // Holds both characters that separate fields in a query, to show that they are escaped.
  f.partner = QStringLiteral("A&B=C partner");
  f.uploadPublicKey = QStringLiteral("abcdefghijklm");
  return f;
}

// Points the shared client at this test's server through a facts source. The source captures the
// fixture, so TearDown must clear it before the fixture and its server are destroyed.
class SignedQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    NSUserAnalysis::shareInstance()->setFactsSource([this] { return TestFacts(server.host()); });
  }
  void TearDown() override { NSUserAnalysis::shareInstance()->setFactsSource({}); }
  LocalServer server;
};

TEST_F(SignedQueries, EachRequestCarriesItsPathFieldsAndSignature) {
  NSUserAnalysis* client = NSUserAnalysis::shareInstance();
  std::atomic<int> yes{0};
  // Adds 1 for a YES and 0 for a NO. The counter is atomic because handlers run on the client's
  // thread.
  auto count = [&](bool ok) { yes += ok; };
  server.setReply(R"({"code":1})");
  client->AppInstalled(count);
  ASSERT_TRUE(server.waitFor(1));
  client->AppActive(count);
  ASSERT_TRUE(server.waitFor(2));
  client->AppCrash();
  ASSERT_TRUE(server.waitFor(3));
  // The fourth call reads its answer as plain text, where the JSON object used so far would not
  // count as a yes.
  server.setReply("1");
  client->SoftInstallData(3, count);
  ASSERT_TRUE(server.waitFor(4));
  // Three, not four, because AppCrash takes no handler here. The wait also keeps the counter alive
  // until the handlers that refer to it have run; the server having a request does not mean its
  // answer was handled.
  ASSERT_TRUE(QTest::qWaitFor([&] { return yes == 3; }, 10000));

  // Product id "2" and time "1700000000" joined without a separator.
  const QString sign = NSString::md5(QStringLiteral("21700000000"));
  const char* paths[] = {"/api/mac/installationQuantity", "/api/mac/activityLog", "/api/mac/exitLog",
                         "/api/velkin/softInstallData"};
  for (int i = 0; i < 4; ++i) {
    const auto& r = server.requests()[i];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.url().path(), QString::fromLatin1(paths[i]));
    EXPECT_EQ(QueryValue(r, "sign"), sign);
    EXPECT_EQ(QueryValue(r, "t"), "1700000000");
    EXPECT_EQ(QueryValue(r, "product_id"), "2");
    EXPECT_EQ(QueryValue(r, "uid"), "0123456789abcdef");
    EXPECT_EQ(QueryValue(r, "version"), "1.2.3");
    // The partner's "&" and "=" arrive escaped, so the query keeps its fields.
    EXPECT_TRUE(r.target.contains("partner_id=A%26B%3DC%20partner")) << r.target.constData();
    EXPECT_EQ(QueryValue(r, "partner_id"), "A&B=C partner");
  }
  const auto& install = server.requests()[0];
  EXPECT_EQ(QueryValue(install, "winver"), "Mac-Debian GNU/Linux 12 (bookworm)");
  // The processor name loses its spaces before it is escaped, so "Core(TM) i7-8700 CPU @" becomes
  // "Core(TM)i7-8700CPU@". The system name checked above keeps its spaces.
  EXPECT_TRUE(install.target.contains("cpu=Intel%28R%29Core%28TM%29i7-8700CPU%403.20GHz&")) << install.target.constData();
  EXPECT_EQ(QueryValue(install, "downurl"), "");
  const auto& soft = server.requests()[3];
  // Fixes the order of the leading fields too; type is the 3 passed to SoftInstallData.
  EXPECT_TRUE(soft.target.startsWith("/api/velkin/softInstallData?adid=0&t=1700000000&type=3&"));
  EXPECT_EQ(QueryValue(soft, "os"), "Mac-Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(QueryValue(soft, "os_bit"), "1");
  EXPECT_EQ(sign.size(), 32);
}

TEST_F(SignedQueries, CrashFileArrivesAsMultipartWithAndWithoutTheFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("20260101-120000.crash");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("Process: Tovrel\nException Type: SIGSEGV\n");
  // Closing writes the buffered text to disk, so the client reads the whole file.
  file.close();
  std::atomic<int> handled{0};  // the handler runs on the client's thread: 1 NO, 2 YES
  server.setReply(R"({"code":true})");
  NSUserAnalysis::shareInstance()->AppCrashFile(QStringLiteral("20260101-120000.crash"), path,
                                                [&](bool ok) { handled = ok ? 2 : 1; });
  ASSERT_TRUE(server.waitFor(1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return handled != 0; }, 10000));
  EXPECT_EQ(handled, 2);
  // A path that does not exist still produces a request, holding just the two form fields, and an
  // empty handler is accepted.
  NSUserAnalysis::shareInstance()->AppCrashFile(QStringLiteral("gone.crash"), dir.filePath("gone.crash"), {});
  ASSERT_TRUE(server.waitFor(2));

  const auto& r = server.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url().path(), "/api/mac/uploadQiniu");
  EXPECT_EQ(QueryValue(r, "sign"), NSString::md5(QStringLiteral("21700000000")));
  EXPECT_EQ(r.headers.value("content-type"), "multipart/form-data; boundary=unique-consistent-string");
  const QByteArray keys =
      "--unique-consistent-string\r\nContent-Disposition: form-data; name=UPLOADCARE_PUB_KEY\r\n\r\nabcdefghijklm\r\n"
      "--unique-consistent-string\r\nContent-Disposition: form-data; name=UPLOADCARE_STORE\r\n\r\n1\r\n";
  // Compared byte for byte. The file's own last newline stays, and the CRLF after it belongs to
  // the boundary line that follows.
  EXPECT_EQ(r.body, keys +
                        "--unique-consistent-string\r\nContent-Disposition: form-data; name=file; "
                        "filename=20260101-120000.crash\r\nContent-Type: text/html\r\n\r\n"
                        "Process: Tovrel\nException Type: SIGSEGV\n\r\n--unique-consistent-string--\r\n");
  EXPECT_EQ(server.requests()[1].body, keys + "--unique-consistent-string--\r\n");
}

TEST_F(SignedQueries, AnEmptyHostSendsNothingAndAnswersNo) {
  NSUserAnalysis::shareInstance()->setFactsSource([] { return TestFacts({}); });
  std::atomic<int> answers{0}, yes{0};
  // yes is raised before answers, so once answers reaches 2 both results are already counted.
  auto handler = [&](bool ok) { yes += ok; ++answers; };
  NSUserAnalysis::shareInstance()->AppInstalled(handler);
  NSUserAnalysis::shareInstance()->SoftInstallData(1, handler);
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 2; }, 10000));
  EXPECT_EQ(yes, 0);
  EXPECT_TRUE(server.requests().isEmpty());
}

// The start-up hand-over of an earlier crash: its text as an encrypted error report, its
// file as an upload, and after a confirmed upload the exit notice.
TEST_F(SignedQueries, CrashOfAnEarlierRunReachesBothHosts) {
  VendorSettings settings;
  // This fixture sets no key itself, and the error report is decrypted with this one below.
  settings.statisticsKey = kKey;
  VendorSettings::SetCurrent(settings);
  UserActionAnalysis::shareInstance()->SetDomainName(server.host());
  QTemporaryDir dir;
  crash::CrashReporter& reporter = crash::CrashReporter::shareInstance();
  // Must come before pendingPath is asked for, so that the pending file lies in the temporary
  // folder.
  reporter.setFolder(dir.path());
  QFile pending(reporter.pendingPath());
  ASSERT_TRUE(pending.open(QIODevice::WriteOnly));
  // The record of an earlier run as the reporter left it. Signal 11 is SIGSEGV on Linux, the name
  // expected in the finished report.
  pending.write("TovrelCrash 1\npid 5\nsignal 11\nbacktrace\nframe\n");
  pending.close();
  server.setReply(R"({"code":1})");
  AppDelegate delegate;
  delegate.handleCrashReport();
  ASSERT_TRUE(server.waitFor(3));
  UserActionAnalysis::shareInstance()->SetDomainName({});

  // Looked up by path because the error report and the upload may arrive in either order; only the
  // exit notice has a fixed place, the last.
  QMap<QString, vendor_test::ReceivedRequest> byPath;
  for (const auto& r : server.requests()) byPath.insert(r.url().path(), r);
  ASSERT_TRUE(byPath.contains("/error.ashx"));
  ASSERT_TRUE(byPath.contains("/api/mac/uploadQiniu"));
  ASSERT_TRUE(byPath.contains("/api/mac/exitLog"));
  EXPECT_EQ(server.requests().last().url().path(), "/api/mac/exitLog");
  const QByteArray text = QByteArray::fromStdString(ParseJson(DecryptBody(byPath["/error.ashx"].body))["Content"].asString());
  EXPECT_TRUE(text.contains("SIGSEGV"));
  EXPECT_TRUE(byPath["/api/mac/uploadQiniu"].body.contains(text));
  EXPECT_TRUE(byPath["/api/mac/uploadQiniu"].body.contains(".crash\r\nContent-Type: text/html"));
}

// The reports kept in the crash folder are sent again: each text as an error report, each
// file as an upload; a confirmed upload brings the exit notice and removes its file, a
// refused one keeps it. Other files and links stay.
TEST_F(SignedQueries, KeptCrashReportsAreSentAndConfirmedOnesRemoved) {
  VendorSettings settings;
  settings.statisticsKey = kKey;
  VendorSettings::SetCurrent(settings);
  UserActionAnalysis::shareInstance()->SetDomainName(server.host());
  QTemporaryDir dir;
  const auto write = [&](const QString& name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  write("20260101-101010.crash", "Process: Tovrel\nException Type: SIGSEGV\nfirst report\n");
  write("20260102-111111.crash", "Process: Tovrel\nException Type: SIGBUS\nsecond report\n");
  write("notes.txt", "keep");
  // Its name fits a crash report but it is a link. Following it would upload the text "keep",
  // which the check on the uploads would notice.
  ASSERT_TRUE(QFile::link(dir.filePath("notes.txt"), dir.filePath("20260103-121212.crash")));
  server.setReply(R"({"code":1})");
  UpCrash(dir.path(), std::chrono::milliseconds(0));
  // Two reports with three requests each: error report, upload and exit notice.
  ASSERT_TRUE(server.waitFor(6));
  // Removal is awaited separately, since the server can have the last request before the client
  // has deleted the files.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(dir.filePath("20260101-101010.crash")) &&
                                           !QFile::exists(dir.filePath("20260102-111111.crash")); },
                              10000));
  QMap<QString, int> count;
  QByteArray uploads;
  for (const auto& r : server.requests()) {
    ++count[r.url().path()];
    if (r.url().path() == "/api/mac/uploadQiniu") uploads += r.body;
  }
  EXPECT_EQ(count["/error.ashx"], 2);
  EXPECT_EQ(count["/api/mac/uploadQiniu"], 2);
  EXPECT_EQ(count["/api/mac/exitLog"], 2);
  EXPECT_TRUE(uploads.contains("first report") && uploads.contains("second report"));
  EXPECT_FALSE(uploads.contains("keep"));
  EXPECT_TRUE(QFile::exists(dir.filePath("notes.txt")));
  EXPECT_TRUE(QFileInfo(dir.filePath("20260103-121212.crash")).isSymLink());

  const int before = int(server.requests().size());
  write("20260104-131313.crash", "Process: Tovrel\nthird report\n");
  server.setReply(R"({"code":0})");
  UpCrash(dir.path(), std::chrono::milliseconds(0));
  // Two more, the error report and the upload; a refused upload brings no third.
  ASSERT_TRUE(server.waitFor(before + 2));
  // Nothing signals that something did not happen, so this leaves time for a wrong exit notice or
  // removal to show.
  QTest::qWait(300);
  EXPECT_TRUE(QFile::exists(dir.filePath("20260104-131313.crash")));
  // Starts after the earlier requests, which do contain exit notices.
  for (qsizetype i = before; i < server.requests().size(); ++i)
    EXPECT_NE(server.requests()[i].url().path(), "/api/mac/exitLog");
  UserActionAnalysis::shareInstance()->SetDomainName({});
}

TEST(ReplyText, EachClientsReadingOfItsAnswers) {
  struct Case {
    const char* reply;
    bool jsonCodeIsOne, textIsOne;
    // Three outcomes: accepted, refused, or no value when the reply is not a JSON object or array,
    // such as "1" or an HTML page.
    std::optional<bool> upload;
  };
  // The same reply can mean different things to each reader. Code 2 is not one, yet an upload
  // takes it as accepted, as it does the text "yes"; 1.7 counts as one, its fraction dropped. As
  // plain text "1abc" and "01" both start with the number 1, while a JSON object starts with none.
  const Case cases[] = {
      {R"({"code":1})", true, false, true},     {R"({"code":"1"})", true, false, true},
      {R"({"code":2})", false, false, true},    {R"({"code":0})", false, false, false},
      {R"({"code":true})", true, false, true},  {R"({"code":"yes"})", false, false, true},
      {R"({"code":1.7})", true, false, true},   {R"({"msg":"x"})", false, false, false},
      {"[1]", false, false, false},             {"1", false, true, std::nullopt},
      {"1abc", false, true, std::nullopt},      {"01", false, true, std::nullopt},
      {"2", false, false, std::nullopt},        {"", false, false, std::nullopt},
      {"<html>error</html>", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonCodeIsOne(c.reply), c.jsonCodeIsOne) << c.reply;
    EXPECT_EQ(TextIsOne(c.reply), c.textIsOne) << c.reply;
    EXPECT_EQ(UploadReplyCode(c.reply), c.upload) << c.reply;
  }
  // Leading space is skipped, the sign is kept and reading stops at the first character that is
  // not a digit.
  EXPECT_EQ(LeadingInteger(QStringLiteral(" -12x")), -12);
  // A number too large for 64 bits stays at the maximum instead of wrapping round.
  EXPECT_EQ(LeadingInteger(QStringLiteral("99999999999999999999999")), std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace tovrel

