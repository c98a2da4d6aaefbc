#pragma once
// The web pages the menus, the header bar and the small windows open. Every address is
// a setting: a user-defaults key whose absence means the edition's default page, or a
// text of the "Language" table ("HelpUrl", "ServiceURL"). An empty or unopenable value
// gives an empty address, and the item that would open it is hidden.
//
// Pages open as the console user, from an argument list (sys::OpenUrl), never a shell.
#include <QString>
#include <QUrl>

#include <functional>

namespace tovrel {

namespace web_key {
inline const QString HelpPage = QStringLiteral("HelpPageURL");                  // help (Chinese edition)
inline const QString PrivacyPage = QStringLiteral("PrivacyPageURL");            // privacy (international)
inline const QString TermsPage = QStringLiteral("TermsPageURL");                // terms of service (Chinese)
inline const QString SipHelpPage = QStringLiteral("SipHelpPageURL");            // other ways to disk access
inline const QString IntelSipHelpPage = QStringLiteral("IntelSipHelpPageURL");  // the same, Chinese, Intel
inline const QString AppleSipHelpPage = QStringLiteral("AppleSipHelpPageURL");  // the same, Chinese, Apple
inline const QString DiskAccessHelpPage = QStringLiteral("DiskAccessHelpPageURL");  // the block-reader helper
inline const QString PhoneRecoveryPage = QStringLiteral("PhoneRecoveryPageURL");    // the phone-recovery app
}  // namespace web_key

struct WebPages {
  // The address stored under `key`, or the edition's default page when the key is absent;
  // empty when stored empty or not an http(s) address.
  static QUrl Setting(const QString& key, bool international);
  // The address in the current language's table under `key`; empty when missing.
  static QUrl LanguageSetting(const QString& key);

  static QUrl Help(bool international);     // international: "HelpUrl"
  static QUrl Service(bool international);  // international: "ServiceURL"; else the help page
  static QUrl Privacy(bool international);  // international: privacy; else terms of service
  static QUrl IntelSipHelp(bool international);
  static QUrl AppleSipHelp(bool international);
  // Other ways to disk access: the international page, or the Chinese page per processor.
  static QUrl OtherDiskAccess(bool international, bool appleCpu);
  static QUrl DiskAccessHelp(bool international);
  static QUrl PhoneRecovery(bool international);

  // Opens a page (or a local folder) for the console user; false for an empty or refused
  // address.
  static bool Open(const QUrl& url);
  // Tests: receives every address instead of the browser (null restores the browser).
  static void setOpenerForTesting(std::function<bool(const QUrl&)> opener);
};

}  // namespace tovrel
