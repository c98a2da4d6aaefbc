#include "app/vendor/VendorSettings.h"

#include <mutex>
#include <optional>

#include "app/core/NSLanguage.h"
#include "platform/defaults/UserDefaults.h"

namespace tovrel {

namespace {

std::mutex g_mutex;
std::optional<VendorSettings> g_current;

}  // namespace

VendorSettings VendorSettings::Load(const UserDefaults& d, bool international) {
  VendorSettings s;
  s.statisticsHost = d.stringForKey(vendor_key::StatisticsHost).trimmed();
  s.signedStatisticsHost = d.stringForKey(vendor_key::SignedStatisticsHost).trimmed();
  s.updateHost = d.stringForKey(vendor_key::UpdateHost).trimmed();
  s.webSiteHost = d.stringForKey(vendor_key::WebSiteHost).trimmed();
  if (s.webSiteHost.isEmpty()) s.webSiteHost = international ? QStringLiteral("www.tovrel.com") : QStringLiteral("www.tovrel.cn");
  s.statisticsKey = d.stringForKey(vendor_key::StatisticsKey).toUtf8();
  s.uploadPublicKey = d.stringForKey(vendor_key::UploadPublicKey);
  if (d.objectExists(vendor_key::StatisticsAppId)) s.appId = d.integerForKey(vendor_key::StatisticsAppId);
  s.productId = d.stringForKey(vendor_key::StatisticsProductId);
  if (s.productId.isEmpty()) s.productId = international ? QStringLiteral("2") : QStringLiteral("100");
  s.feedbackHost = d.stringForKey(vendor_key::FeedbackHost).trimmed();
  s.feedbackProofText = d.stringForKey(vendor_key::FeedbackProofText);
  s.companionDownloadAddress = d.stringForKey(vendor_key::CompanionDownloadAddress).trimmed();
  s.companionDownloadSha256 = d.stringForKey(vendor_key::CompanionDownloadSha256).trimmed().toLower();
  return s;
}

VendorSettings VendorSettings::Current() {
  std::lock_guard lock(g_mutex);
  if (!g_current) g_current = Load(UserDefaults::standard(), NSLanguage::shareInstance()->International() != 0);
  return *g_current;
}

void VendorSettings::SetCurrent(const VendorSettings& settings) {
  std::lock_guard lock(g_mutex);
  g_current = settings;
}

}  // namespace tovrel
