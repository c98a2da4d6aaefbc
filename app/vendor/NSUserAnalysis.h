#pragma once
// The signed-query statistics client. Install, activity, exit-after-crash and installer
// records are GETs to http://<signed statistics host><path>?<query>, each signed with the
// MD5 of the product id followed by the time; a crash-report file is POSTed to the same
// host as multipart form data. Every value in a query is percent-escaped. Requests never
// block the caller; handlers run on the HTTP client's thread, at most once each, and may
// be empty. An empty host sends nothing: GET handlers then get NO.
#include <QByteArray>
#include <QString>

#include <functional>

#include "platform/http/HttpClient.h"

namespace tovrel {

class NSUserAnalysis {
 public:
  using Completion = std::function<void(bool)>;

  // What every request carries, read afresh for each.
  struct Facts {
    QString host;             // host[:port]
    QString productId;
    QString t;                // seconds since 1970, decimal
    QString uid;              // machine code
    QString system;           // "Mac-<system version>"
    QString cpu;              // processor model
    QString version;
    QString partner;
    QString channelAddress;
    QString uploadPublicKey;
  };

  static NSUserAnalysis* shareInstance();
  // The program's facts unless replaced (tests).
  void setFactsSource(std::function<Facts()> source);

  void AppInstalled(Completion handler);
  void AppActive(Completion handler);
  void AppCrash(Completion handler = {});
  // Install (1) or activity (3) record of the installer statistics.
  void SoftInstallData(int type, Completion handler);
  void AppCrashFile(const QString& fileName, const QString& filePath, Completion handler);
  void GetHttpURL(const QUrl& url, http::HttpClient::Done completion);
  // Despite its name the same GET as GetHttpURL.
  void PostHttpFileUrl(const QUrl& url, http::HttpClient::Done completion) { GetHttpURL(url, std::move(completion)); }

  // The pieces, for tests and the callers above.
  static QString Sign(const QString& productId, const QString& t);
  static QString CpuValue(const QString& cpu);
  static QUrl ReportUrl(const Facts& facts, const char* path);
  static QUrl SoftInstallUrl(const Facts& facts, int type);
  static http::Request CrashFileRequest(const Facts& facts, const QString& fileName, const QString& filePath);

 private:
  Facts CurrentFacts() const;
  void SignedReport(const char* path, Completion handler);

  std::function<Facts()> m_factsSource;
};

}  // namespace tovrel
