#pragma once
// Hosts, keys and identifiers of the maker's web services, read from the user defaults.
// An empty host turns off everything that talks to it (nothing is sent); a statistics
// key shorter than 16 bytes leaves the encrypted reports with an empty body.
//
// Current() is loaded once, on first use, and the program loads it on the main thread
// before any thread that reports starts; later reads only copy it. Tests replace it with
// SetCurrent.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tovrel {

class UserDefaults;

namespace vendor_key {
inline const QString StatisticsHost = QStringLiteral("StatisticsHost");              // encrypted reports
inline const QString SignedStatisticsHost = QStringLiteral("SignedStatisticsHost");  // signed queries, crash files
inline const QString UpdateHost = QStringLiteral("UpdateHost");
inline const QString WebSiteHost = QStringLiteral("WebSiteHost");
inline const QString StatisticsKey = QStringLiteral("StatisticsKey");
inline const QString UploadPublicKey = QStringLiteral("UploadPublicKey");
inline const QString StatisticsAppId = QStringLiteral("StatisticsAppId");
inline const QString StatisticsProductId = QStringLiteral("StatisticsProductId");
inline const QString FeedbackHost = QStringLiteral("FeedbackHost");
inline const QString FeedbackProofText = QStringLiteral("FeedbackProofText");
inline const QString CompanionDownloadAddress = QStringLiteral("CompanionDownloadAddress");
inline const QString CompanionDownloadSha256 = QStringLiteral("CompanionDownloadSha256");
}  // namespace vendor_key

struct VendorSettings {
  QString statisticsHost;        // host[:port], no scheme
  QString signedStatisticsHost;  // host[:port], no scheme
  QString updateHost;            // host[:port], no scheme
  QString webSiteHost;           // the maker's site, opened from the About window
  QByteArray statisticsKey;      // the encrypted reports' key (its first 16 bytes)
  QString uploadPublicKey;       // the crash-file upload service's public key
  int64_t appId = 2;             // product number of the encrypted reports
  QString productId;             // product id of the signed queries
  QString feedbackHost;          // the photo feedback form's host[:port]; empty hides the form
  QString feedbackProofText;     // the text the feedback host expects in the form's token
  QString companionDownloadAddress;  // https address of the companion app's disk image
  QString companionDownloadSha256;   // its SHA-256 (hex); nothing is opened without a match

  // The values under the vendor keys; absent ones take the edition's defaults (site host,
  // product id "2" international / "100" otherwise, app id 2) or stay empty.
  static VendorSettings Load(const UserDefaults& defaults, bool international);
  static VendorSettings Current();
  static void SetCurrent(const VendorSettings& settings);
};

}  // namespace tovrel
