/*
 * Gathers the program's identity and a list of user action records and reports them to the
 * statistics host. The report methods build JSON text and pass it to Send, which has BuildRequest
 * encrypt and encode it, then either waits for the answer or lets it arrive later. DumpFileAction
 * goes around this path and posts a file as a multipart form. The mutex guards the identity
 * fields, the records and the last action type; it is held while values are copied or JSON is
 * built, not during the network call. Set the identity before reporting, as each report reads the
 * fields at that moment.
 */
#include "app/vendor/UserActionAnalysis.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <json/json.h>

#include <cstdio>

#include "app/vendor/BodyCipher.h"
#include "app/vendor/ReplyText.h"
#include "app/vendor/VendorSettings.h"
#include "platform/tasks/LoopTask.h"

namespace tovrel {

namespace {

// Log lines go to standard error, which the log file receives.
void LogLine(const QString& line) {
  std::fprintf(stderr, "%s\n", line.toUtf8().constData());
  std::fflush(stderr);
}

Json::Value Text(const QString& text) { return Json::Value(text.toStdString()); }
// Names the 64-bit signed type outright, so the choice among Json::Value's constructors does not
// depend on how the platform defines int64_t.
Json::Value Signed(int64_t value) { return Json::Value(Json::Int64(value)); }

QByteArray Styled(const Json::Value& root) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter writer;
  const std::string text = writer.write(root);
#pragma GCC diagnostic pop
  return QByteArray::fromStdString(text);
}

// Needs a living application object, which serves as the target of the posted work.
void OnGuiThread(std::function<void()> work) { PostToMainThread(QCoreApplication::instance(), std::move(work)); }

}  // namespace

UserActionAnalysis* UserActionAnalysis::shareInstance() {
  static UserActionAnalysis* instance = new UserActionAnalysis();
  return instance;
}

UserActionAnalysis::~UserActionAnalysis() { ClearLogs(); }

// Each setter takes the lock, so a report being built on another thread does not read a
// half-written string.
void UserActionAnalysis::SetDomainName(const QString& v) { std::lock_guard l(m_mutex); m_strDomainName = v; }
void UserActionAnalysis::SetAppId(int64_t v) { std::lock_guard l(m_mutex); m_uAppId = v; }
void UserActionAnalysis::SetOSBit(int64_t v) { std::lock_guard l(m_mutex); m_uOSBit = v; }
void UserActionAnalysis::SetChannelCode(const QString& v) { std::lock_guard l(m_mutex); m_strChannelCode = v; }
void UserActionAnalysis::SetVersion(const QString& v) { std::lock_guard l(m_mutex); m_strVersion = v; }
void UserActionAnalysis::SetMachineCode(const QString& v) { std::lock_guard l(m_mutex); m_strMachineCode = v; }
void UserActionAnalysis::SetOS(const QString& v) { std::lock_guard l(m_mutex); m_strOS = v; }
void UserActionAnalysis::SetUserName(const QString& v) { std::lock_guard l(m_mutex); m_strUserName = v; }

QByteArray UserActionAnalysis::ProductJson(int type) const {
  // Held for the whole build, so no field changes between the first key and the last.
  std::lock_guard l(m_mutex);
  Json::Value root(Json::objectValue);
  root["AppId"] = Signed(m_uAppId);
  root["OsBit"] = Signed(m_uOSBit);
  root["TypeId"] = Signed(type);
  root["ChannelCode"] = Text(m_strChannelCode);
  root["Version"] = Text(m_strVersion);
  root["MachineCode"] = Text(m_strMachineCode);
  root["Os"] = Text(m_strOS);
  return Styled(root);
}

QByteArray UserActionAnalysis::ErrorJson(const QString& content) const {
  std::lock_guard l(m_mutex);
  Json::Value root(Json::objectValue);
  root["AppId"] = Signed(m_uAppId);
  root["Version"] = Text(m_strVersion);
  root["Os"] = Text(m_strOS);
  root["OsBit"] = Signed(m_uOSBit);
  root["Content"] = Text(content);
  return Styled(root);
}

QByteArray UserActionAnalysis::FeedbackJson(const std::optional<QString>& content,
                                            const std::optional<QString>& contact) const {
  std::lock_guard l(m_mutex);
  Json::Value root(Json::objectValue);
  root["AppId"] = Signed(m_uAppId);
  root["Version"] = Text(m_strVersion);
  // An absent value leaves its key out, while an empty text is sent as an empty string.
  if (content) root["Content"] = Text(*content);
  if (contact) root["Contact"] = Text(*contact);
  return Styled(root);
}

QByteArray UserActionAnalysis::EncryEncode(const QByteArray& plain) const {
  QByteArray cipher;
  // Non-zero means the cipher failed, and the result is then an empty array. Base64 text is plain
  // ASCII, so toLatin1 loses nothing.
  if (EncryEncodeBuffer(plain, &cipher, VendorSettings::Current().statisticsKey) != 0) return {};
  return Base64Encode(cipher).toLatin1();
}

http::Request UserActionAnalysis::BuildRequest(const Report& report) const {
  QString host;
  {
    std::lock_guard l(m_mutex);
    host = m_strDomainName;
  }
  http::Request request;
  request.method = "POST";
  // An empty host leaves the address without one: the client then sends nothing.
  if (!host.isEmpty())
    request.url = QUrl(QStringLiteral("http://%1/%2").arg(host, QString::fromLatin1(report.endpoint)), QUrl::TolerantMode);
  request.body = EncryEncode(report.json);
  // Counts the encoded body, not the JSON, so it has to follow the encryption.
  request.headers.append({"Content-Length", QByteArray::number(request.body.size())});
  return request;
}

// With `wait` the result tells whether the server accepted the report, and `done` is not called.
// Without it the result is true at once and means only that the request was handed over; the
// outcome then goes to `done` on the GUI thread.
bool UserActionAnalysis::Send(const Report& report, bool wait, std::function<void(bool)> done) {
  {
    std::lock_guard l(m_mutex);
    m_ActionType = report.actionType;
  }
  const QString name = QString::fromLatin1(report.name);
  const QString noReply = QStringLiteral("【日志】[%1]ProductAction - unknownError").arg(name);
  const http::Request request = BuildRequest(report);
  if (wait) {
    const http::Reply reply = http::HttpClient::shared().SendAndWait(request);
    if (!reply.received) {
      LogLine(noReply);
      return false;
    }
    if (!ActionReplyOk(reply.data)) {
      // Both values go into one arg call, which fills the places in a single pass, so a "%1"
      // inside the server's text is left as it is.
      LogLine(QStringLiteral("【日志】[%1]ProductAction - Error:%2").arg(name, QString::fromUtf8(reply.data)));
      return false;
    }
    RequestEvent(report.actionType);
    return true;
  }
  // In the background the product report's failure line has a blank after the bracket.
  const QString failure = report.actionType == 1 || report.actionType == 3
                              ? QStringLiteral("【日志】[%1] ProductAction - Error:%2")
                              : QStringLiteral("【日志】[%1]ProductAction - Error:%2");
  // Everything the handler needs is captured by value, because this function has returned by the
  // time the reply arrives. It does not use `this`.
  http::HttpClient::shared().Send(request, [name, noReply, failure, done = std::move(done)](const http::Reply& reply) {
    OnGuiThread([reply, name, noReply, failure, done] {
      bool ok = false;
      if (!reply.received)
        LogLine(noReply);
      else if (!ActionReplyOk(reply.data))
        LogLine(failure.arg(name, QString::fromUtf8(reply.data)));
      else
        ok = true;
      if (done) done(ok);
    });
  });
  return true;
}

bool UserActionAnalysis::ProductAction(int type, bool wait) {
  // `type` serves twice: as the action type Send keeps and as TypeId in the JSON.
  return Send({"action.ashx", "ProductAction", type, ProductJson(type)}, wait);
}

bool UserActionAnalysis::EventAction(bool wait) {
  Json::Value root(Json::objectValue);
  {
    std::lock_guard l(m_mutex);
    // With no records nothing is sent, and the caller gets false.
    if (m_UALogs.empty()) return false;
    root["AppId"] = Signed(m_uAppId);
    root["OsBit"] = Signed(m_uOSBit);
    root["Version"] = Text(m_strVersion);
    root["Username"] = Text(m_strUserName);
    root["MachineCode"] = Text(m_strMachineCode);
    Json::Value logs(Json::arrayValue);
    for (const auto& log : m_UALogs) {
      if (!log) continue;
      Json::Value item(Json::objectValue);
      item["Code"] = Json::Value(log->Code.toStdString());
      item["Value"] = Json::Value(log->Value.toStdString());
      // AddLog stores the count through a signed 32-bit cast; casting back to unsigned restores
      // large counts, so 3000000000 is sent as given.
      item["Times"] = Json::Value(Json::UInt(log->Times));
      item["Mode"] = Json::Value(Json::UInt(log->Mode));
      logs.append(item);
    }
    root["Logs"] = logs;
  }
  // Emptied before sending: a failed send loses the records.
  ClearLogs();
  return Send({"event.ashx", "EventAction", 5, Styled(root)}, wait);
}

bool UserActionAnalysis::ErrorAction(const QString& content, bool wait) {
  return Send({"error.ashx", "ErrorAction", 6, ErrorJson(content)}, wait);
}

bool UserActionAnalysis::Feedback(const std::optional<QString>& content, const std::optional<QString>& contact) {
  // Blocks the calling thread until the reply is in; FeedbackAsync sends the same report without
  // blocking.
  return Send({"suggest.ashx", "Feedback", 8, FeedbackJson(content, contact)}, true);
}

void UserActionAnalysis::FeedbackAsync(const std::optional<QString>& content, const std::optional<QString>& contact,
                                       std::function<void(bool)> done) {
  Send({"suggest.ashx", "Feedback", 8, FeedbackJson(content, contact)}, false, std::move(done));
}

// True means that the log was read, was not empty and was handed over for sending, not that the
// server took it. A missing folder, an unreadable file or an empty one gives false.
bool UserActionAnalysis::UploadLogAction() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (folder.isEmpty()) return false;
  QFile file(folder + QStringLiteral("/Vuduze-Mac/Tovrel.log"));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = file.readAll();
  if (text.isEmpty()) return false;
  ErrorAction(QString::fromUtf8(text), false);
  return true;
}

bool UserActionAnalysis::DumpFileAction(const QString& path) {
  QString host, version, os;
  int64_t appId = 0;
  {
    // Copies the fields in one go, so the address is built from values read together and without
    // holding the lock.
    std::lock_guard l(m_mutex);
    host = m_strDomainName;
    version = m_strVersion;
    os = m_strOS;
    appId = m_uAppId;
  }
  QUrl url;
  // Version and system name are escaped because a "&" in them would split the query. All values go
  // into one arg call, since in chained calls an escape such as "%2F" could be taken for a place
  // marker.
  if (!host.isEmpty())
    url = QUrl(QStringLiteral("http://%1/errorfile.ashx?aid=%2&v=%3&os=%4&b=64")
                   .arg(host, QString::number(appId), http::PercentEscape(version), http::PercentEscape(os)));
  // The empty handler drops the server's answer, so the true returned below says nothing about the
  // upload's outcome.
  http::HttpClient::shared().Send(
      requestWithURl(url, QStringLiteral("12312asdasd.tmp"), path, QStringLiteral("-MAWKG-WT6D297U2RLK963uK1I9734W76S2H448-")),
      {});
  return true;
}

http::Request UserActionAnalysis::requestWithURl(const QUrl& url, const QString& fileName, const QString& localFilePath,
                                                 const QString& boundary) {
  http::Request request;
  request.url = url;
  request.method = "POST";
  request.timeoutMs = 15000;
  request.ignoreCache = true;
  const QByteArray b = boundary.toUtf8();
  // In the body each boundary line starts with two extra dashes, and the closing one also ends
  // with two; the Content-Type header carries the boundary bare.
  QByteArray body = "\r\n--" + b + "\r\n";
  body += "Content-Disposition: form-data; name=\"File\"; filename=\"" + fileName.toUtf8() + "\"\r\n";
  body += "Content-Type:text/plain \r\n";
  body += "Content-Transfer-Encoding: binary\r\n\r\n";
  QFile file(localFilePath);
  // The whole file is held in memory as part of the body. A file that cannot be opened leaves its
  // part empty.
  if (file.open(QIODevice::ReadOnly)) body += file.readAll();
  body += "\r\n--" + b + "--\r\n";
  request.body = body;
  request.headers.append({"Content-Type", "multipart/form-data; boundary=" + b});
  return request;
}

void UserActionAnalysis::AddLog(const QString& code, uint32_t times, bool hasValue, const QString& value) {
  auto log = std::make_unique<CUserActionLog>();
  log->Code = code.toUtf8();
  log->Value = value.toUtf8();
  log->Times = static_cast<int32_t>(times);
  // Mode 2 marks a record with a value and 1 one without; the value text is stored in both cases.
  log->Mode = hasValue ? 2 : 1;
  // Taken only now, so that the lock covers the append and not the building of the record.
  std::lock_guard l(m_mutex);
  m_UALogs.push_back(std::move(log));
}

void UserActionAnalysis::ClearLogs() {
  std::lock_guard l(m_mutex);
  m_UALogs.clear();
}

size_t UserActionAnalysis::LogCount() const {
  // The count is true only for the moment of the call, as other threads may add or clear records
  // right after.
  std::lock_guard l(m_mutex);
  return m_UALogs.size();
}

}  // namespace tovrel
