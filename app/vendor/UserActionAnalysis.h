#pragma once
// The encrypted-report statistics client. Each report is a JSON object (written by
// Json::StyledWriter), encrypted with EncryEncodeBuffer under the statistics key and sent,
// Base64-encoded, as the body of a POST to http://<host>/<endpoint> on the statistics host:
//
//   ProductAction  "action.ashx"   install (1) or daily activity (3)
//   EventAction    "event.ashx"    the event log (AddLog); NO at once when it is empty
//   ErrorAction    "error.ashx"    a crash report's text
//   Feedback       "suggest.ashx"  free-text feedback and a contact
//
// The server answers a text; an integer value of at least 1 is success. With `wait` YES a
// report waits for that answer and returns it (never call it so on the GUI thread: use
// FeedbackAsync there); with `wait` NO it is sent in the background and the call returns
// YES. Host and key come from VendorSettings: an empty host sends nothing (the report
// fails as an unreachable server would) and a key shorter than 16 bytes sends an empty
// body. The Set* values are written once at start-up, before the first report.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/http/HttpClient.h"

namespace tovrel {

struct CUserActionLog {
  QByteArray Code;
  QByteArray Value;
  int32_t Times = 0;
  int32_t Mode = 1;  // 1 without a value, 2 with one
};

class UserActionAnalysis {
 public:
  static UserActionAnalysis* shareInstance();
  UserActionAnalysis() = default;
  ~UserActionAnalysis();

  void SetDomainName(const QString& host);
  void SetAppId(int64_t appId);
  void SetOSBit(int64_t bits);
  void SetChannelCode(const QString& channel);
  void SetVersion(const QString& version);
  void SetMachineCode(const QString& machineCode);
  void SetOS(const QString& os);
  void SetUserName(const QString& name);

  bool ProductAction(int type, bool wait);
  bool EventAction(bool wait);
  bool ErrorAction(const QString& content, bool wait);
  // Waits; absent texts leave their member out.
  bool Feedback(const std::optional<QString>& content, const std::optional<QString>& contact);
  // The same report without waiting; `done` runs on the GUI thread with the outcome.
  void FeedbackAsync(const std::optional<QString>& content, const std::optional<QString>& contact,
                     std::function<void(bool)> done);
  // Sends the program log "<data folder>/Vuduze-Mac/Tovrel.log" as an error report; NO
  // when it is missing or empty.
  bool UploadLogAction();
  // Uploads a local file to "errorfile.ashx" in the background; always YES.
  bool DumpFileAction(const QString& path);

  void AddLog(const QString& code, uint32_t times, bool hasValue, const QString& value);
  void ClearLogs();
  size_t LogCount() const;

  // Base64 of the encrypted bytes; empty when encryption fails.
  QByteArray EncryEncode(const QByteArray& plain) const;
  // The multipart POST of one local file (15 s, no cached data).
  static http::Request requestWithURl(const QUrl& url, const QString& fileName, const QString& localFilePath,
                                      const QString& boundary);
  // Called after every successful waiting report; nothing to do here.
  void RequestEvent(int actionType) { (void)actionType; }

  // The plain JSON text of each report, as sent before encryption.
  QByteArray ProductJson(int type) const;
  QByteArray ErrorJson(const QString& content) const;
  QByteArray FeedbackJson(const std::optional<QString>& content, const std::optional<QString>& contact) const;

 private:
  struct Report {
    const char* endpoint;
    const char* name;  // in the log lines
    int actionType;
    QByteArray json;
  };
  bool Send(const Report& report, bool wait, std::function<void(bool)> done = {});
  http::Request BuildRequest(const Report& report) const;

  mutable std::mutex m_mutex;
  QString m_strDomainName;
  int64_t m_uAppId = 0;
  int m_ActionType = 0;
  int64_t m_uOSBit = 0;
  QString m_strChannelCode, m_strVersion, m_strMachineCode, m_strOS, m_strUserName;
  std::vector<std::unique_ptr<CUserActionLog>> m_UALogs;
};

}  // namespace tovrel
