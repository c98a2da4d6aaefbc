/*
 * Sends the usage records. A reporting call takes one fresh snapshot of the facts, turns it into a
 * signed address or an upload request, and hands that to the shared HTTP client, whose callback
 * boils the reply down to a yes or no for the handler. The builders are static and work only from
 * what they are given, so a request can be examined without being sent. The one changeable member
 * is the replaceable facts source, which is kept under a file-wide mutex.
 */
#include "app/vendor/NSUserAnalysis.h"

#include <QFile>

#include <mutex>

#include "app/core/AppLog.h"
#include "app/core/Configuration.h"
#include "app/core/MyExtensions.h"
#include "app/core/NSTools.h"
#include "app/vendor/ReplyText.h"
#include "app/vendor/VendorSettings.h"

namespace tovrel {

namespace {

// Guards m_factsSource, so that setFactsSource can replace it on one thread while CurrentFacts
// reads it on another.
std::mutex g_sourceMutex;

QString E(const QString& value) { return http::PercentEscape(value); }

// The path must bring its own trailing question mark, because the query is appended as it stands.
// StrictMode gives an invalid URL for malformed text instead of repairing it, so the values must
// already be escaped. An empty host gives an empty URL.
QUrl Address(const QString& host, const char* path, const QString& query) {
  if (host.isEmpty()) return {};
  return QUrl(QStringLiteral("http://") + host + QString::fromLatin1(path) + query, QUrl::StrictMode);
}

}  // namespace

NSUserAnalysis* NSUserAnalysis::shareInstance() {
  static NSUserAnalysis* instance = new NSUserAnalysis();
  return instance;
}

void NSUserAnalysis::setFactsSource(std::function<Facts()> source) {
  std::lock_guard lock(g_sourceMutex);
  m_factsSource = std::move(source);
}

NSUserAnalysis::Facts NSUserAnalysis::CurrentFacts() const {
  {
    // The source runs with the lock held, so it must not call setFactsSource: the mutex is not
    // recursive. The inner block ends the lock before the program's own facts are gathered.
    std::lock_guard lock(g_sourceMutex);
    if (m_factsSource) return m_factsSource();
  }
  const VendorSettings settings = VendorSettings::Current();
  Configuration* config = Configuration::shareInstance();
  NSTools* tools = NSTools::shareInstance();
  Facts f;
  f.host = settings.signedStatisticsHost;
  f.productId = settings.productId;
  f.t = NSString::TimeStampSeconds();
  f.uid = config->MachineCode();
  f.system = QStringLiteral("Mac-%1").arg(tools->SysVersion());
  f.cpu = tools->CpuModel();
  f.version = AppShortVersion();
  f.partner = config->Partner();
  f.channelAddress = tools->ChannelAddress();
  f.uploadPublicKey = settings.uploadPublicKey;
  return f;
}

// Hashes the raw values, not the escaped ones of the query: product id "12" and time "1700000000"
// give the MD5 of "121700000000". The time must be the one sent as t, so both come from the same
// Facts.
QString NSUserAnalysis::Sign(const QString& productId, const QString& t) { return NSString::md5(productId + t); }

// Spaces go before the escaping, so "Core i7 X" is sent as "Corei7X", without any %20.
QString NSUserAnalysis::CpuValue(const QString& cpu) {
  QString compact = cpu;
  compact.remove(QLatin1Char(' '));
  return E(compact);
}

QUrl NSUserAnalysis::ReportUrl(const Facts& f, const char* path) {
  // All values go in with a single arg call. In a chain of calls, a %20 inside an earlier value
  // would be taken for a place marker.
  const QString query = QStringLiteral("t=%1&product_id=%2&uid=%3&winver=%4&cpu=%5&version=%6&partner_id=%7&downurl=%8&sign=%9")
                            .arg(E(f.t), E(f.productId), E(f.uid), E(f.system), CpuValue(f.cpu), E(f.version),
                                 E(f.partner), E(f.channelAddress), Sign(f.productId, f.t));
  return Address(f.host, path, query);
}

QUrl NSUserAnalysis::SoftInstallUrl(const Facts& f, int type) {
  const QString query = QStringLiteral("adid=0&t=%1&type=%2&partner_id=%3&product_id=%4&os=%5&os_bit=1&uid=%6&version=%7&sign=%8")
                            .arg(E(f.t), QString::number(type), E(f.partner), E(f.productId), E(f.system), E(f.uid),
                                 E(f.version), Sign(f.productId, f.t));
  return Address(f.host, "/api/velkin/softInstallData?", query);
}

http::Request NSUserAnalysis::CrashFileRequest(const Facts& f, const QString& fileName, const QString& filePath) {
  const QString query = QStringLiteral("t=%1&product_id=%2&uid=%3&sign=%4")
                            .arg(E(f.t), E(f.productId), E(f.uid), Sign(f.productId, f.t));
  http::Request request;
  request.url = Address(f.host, "/api/mac/uploadQiniu?", query);
  request.method = "POST";
  // The header and the body must use the same boundary. In the body two dashes precede it at each
  // part, and the closing line adds two more behind it.
  const QByteArray boundary = "unique-consistent-string";
  request.headers.append({"Content-Type", "multipart/form-data; boundary=" + boundary});
  QByteArray body;
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=UPLOADCARE_PUB_KEY\r\n\r\n";
  body += f.uploadPublicKey.toUtf8() + "\r\n";
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=UPLOADCARE_STORE\r\n\r\n";
  body += "1\r\n";
  QFile file(filePath);
  // A file that cannot be opened leaves only its own part out; the two fields and the closing
  // boundary still form a complete body.
  if (file.open(QIODevice::ReadOnly)) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=file; filename=" + fileName.toUtf8() + "\r\n";
    body += "Content-Type: text/html\r\n\r\n";
    body += file.readAll();
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  // Measured once the closing boundary is in place; anything added to the body after this would
  // make the length wrong.
  request.headers.append({"Content-Length", QByteArray::number(body.size())});
  request.body = body;
  return request;
}

void NSUserAnalysis::GetHttpURL(const QUrl& url, http::HttpClient::Done completion) {
  http::Request request;
  request.url = url;
  request.timeoutMs = 10000;
  http::HttpClient::shared().Send(request, std::move(completion));
}

// The path is used up while the URL is built, so the callback need not keep the pointer. A failed
// request gives the handler false, just like a reply that does not report success.
void NSUserAnalysis::SignedReport(const char* path, Completion handler) {
  GetHttpURL(ReportUrl(CurrentFacts(), path), [handler = std::move(handler)](const http::Reply& reply) {
    if (handler) handler(reply.received && JsonCodeIsOne(reply.data));
  });
}

void NSUserAnalysis::AppInstalled(Completion handler) { SignedReport("/api/mac/installationQuantity?", std::move(handler)); }
void NSUserAnalysis::AppActive(Completion handler) { SignedReport("/api/mac/activityLog?", std::move(handler)); }
void NSUserAnalysis::AppCrash(Completion handler) { SignedReport("/api/mac/exitLog?", std::move(handler)); }

void NSUserAnalysis::SoftInstallData(int type, Completion handler) {
  GetHttpURL(SoftInstallUrl(CurrentFacts(), type), [handler = std::move(handler)](const http::Reply& reply) {
    // This reply is judged as plain text, not by a JSON code as in SignedReport.
    if (handler) handler(reply.received && TextIsOne(reply.data));
  });
}

void NSUserAnalysis::AppCrashFile(const QString& fileName, const QString& filePath, Completion handler) {
  http::HttpClient::shared().Send(CrashFileRequest(CurrentFacts(), fileName, filePath),
                                  [handler = std::move(handler)](const http::Reply& reply) {
                                    // Unlike the GET records, this can end without calling the
                                    // handler: when no reply came, or when no code could be read
                                    // from it. Callers must not wait for it.
                                    if (!reply.received) return;
                                    const auto code = UploadReplyCode(reply.data);
                                    if (code && handler) handler(*code);
                                  });
}

}  // namespace tovrel
