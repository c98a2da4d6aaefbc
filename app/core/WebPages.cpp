/*
 * Turns a request for a page into a checked web address and opens addresses for the user. An
 * address comes from a stored user default, from the built-in table when that key is absent, or
 * from the current language's texts; each passes through WebAddress, so an unusable value ends as
 * an empty QUrl. The page methods only choose the key and the edition. Open applies no such check
 * beyond refusing an empty address.
 */
#include "app/core/WebPages.h"

#include <mutex>

#include "app/core/NSLanguage.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/desktop/OpenUrl.h"

namespace tovrel {

namespace {

// The key is held by pointer, so its text is read at lookup, not when the table is built.
struct DefaultPage {
  const QString* key;
  const char* international;
  const char* chinese;
};

// The pages when their settings are absent.
const DefaultPage kDefaults[] = {
    {&web_key::HelpPage, "https://help.tovrel.com/tutorials", "https://help.tovrel.cn/help.html"},
    {&web_key::PrivacyPage, "https://www.tovrel.com/privacy/", "https://www.tovrel.cn/privacy/"},
    {&web_key::TermsPage, "https://www.tovrel.com/terms/", "https://www.tovrel.cn/pdf/tos.html"},
    {&web_key::SipHelpPage, "https://help.tovrel.com/disk-access-on-linux.html",
     "https://help.tovrel.cn/disk-access-on-linux.html"},
    {&web_key::IntelSipHelpPage, "https://help.tovrel.com/disk-access-on-linux.html",
     "https://help.tovrel.cn/course/jcfl/computer/20210412/774.html"},
    {&web_key::AppleSipHelpPage, "https://help.tovrel.com/disk-access-on-linux.html",
     "https://help.tovrel.cn/course/jcfl/computer/20210409/769.html"},
    {&web_key::DiskAccessHelpPage, "https://help.tovrel.com/block-reader.html", "https://help.tovrel.cn/block-reader.html"},
    {&web_key::PhoneRecoveryPage, "https://www.tovrel.com/phone-recovery/", "https://www.tovrel.cn/phone-recovery/"},
};

std::mutex g_mutex;
std::function<bool(const QUrl&)> g_opener;

QUrl WebAddress(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return {};
  const QString scheme = url.scheme().toLower();
  return scheme == u"https" || scheme == u"http" ? url : QUrl();
}

}  // namespace

QUrl WebPages::Setting(const QString& key, bool international) {
  const UserDefaults& defaults = UserDefaults::standard();
  // A stored value ends the lookup even when it is unusable, so storing an empty text switches a
  // page off instead of bringing back its default.
  if (defaults.objectExists(key)) return WebAddress(defaults.stringForKey(key));
  for (const DefaultPage& page : kDefaults)
    if (*page.key == key) return WebAddress(QString::fromLatin1(international ? page.international : page.chinese));
  return {};
}

QUrl WebPages::LanguageSetting(const QString& key) { return WebAddress(LanguageText(key)); }

QUrl WebPages::Help(bool intl) { return intl ? LanguageSetting(QStringLiteral("HelpUrl")) : Setting(web_key::HelpPage, false); }
QUrl WebPages::Service(bool intl) { return intl ? LanguageSetting(QStringLiteral("ServiceURL")) : Help(false); }
// The edition picks the key as well as the table column.
QUrl WebPages::Privacy(bool intl) { return Setting(intl ? web_key::PrivacyPage : web_key::TermsPage, intl); }
QUrl WebPages::IntelSipHelp(bool intl) { return Setting(web_key::IntelSipHelpPage, intl); }
QUrl WebPages::AppleSipHelp(bool intl) { return Setting(web_key::AppleSipHelpPage, intl); }
QUrl WebPages::OtherDiskAccess(bool intl, bool appleCpu) {
  if (intl) return Setting(web_key::SipHelpPage, true);
  return appleCpu ? AppleSipHelp(false) : IntelSipHelp(false);
}
QUrl WebPages::DiskAccessHelp(bool intl) { return Setting(web_key::DiskAccessHelpPage, intl); }
QUrl WebPages::PhoneRecovery(bool intl) { return Setting(web_key::PhoneRecoveryPage, intl); }

bool WebPages::Open(const QUrl& url) {
  if (url.isEmpty()) return false;
  std::function<bool(const QUrl&)> opener;
  {
    // The opener is copied under the lock and called after it is released, so an opener may itself
    // call setOpenerForTesting without deadlock.
    std::lock_guard lock(g_mutex);
    opener = g_opener;
  }
  return opener ? opener(url) : sys::OpenUrl(url);
}

void WebPages::setOpenerForTesting(std::function<bool(const QUrl&)> opener) {
  std::lock_guard lock(g_mutex);
  g_opener = std::move(opener);
}

}  // namespace tovrel
