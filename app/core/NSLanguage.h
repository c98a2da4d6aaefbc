#pragma once
// The interface language: 24 numbered languages plus follow-the-system (10001), their
// localization folders <code>.lproj, detection from the console user's locale, the
// user's choice in the user defaults, the "Language" table lookup and the writing
// direction.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <mutex>

#include "app/core/LanguageTable.h"
#include "platform/defaults/UserDefaults.h"

namespace tovrel {

class NSLanguage {
 public:
  static constexpr int64_t kFollowSystem = 10001;

  struct Sources {
    UserDefaults* defaults = nullptr;
    QString configurationPlist;  // edition flag "International"
    QString resourcesDir;        // holds the <code>.lproj folders
    // The user's preferred languages, first first, in the "zh-Hant-TW" form.
    std::function<QStringList()> preferredLanguages;
  };

  explicit NSLanguage(const Sources& sources);
  static NSLanguage* shareInstance();

  int64_t Language() const;
  int International() const;
  void setInternational(int value);
  // Full path of the current language's folder; empty when there is none.
  QString lproj() const;

  void setLanguage(int64_t number);
  int64_t SysLanguage() const;
  int Direction() const;
  int64_t UseLanguage() const;
  // Text for `key` from the current folder's table; the key when there is none.
  QString Localized(const QString& key) const;
  QString lc() const;

  // The lookup every window uses: the table of the code stored under AppLanguage; a
  // missing key, table or folder shows the key itself.
  QString Text(const QString& key) const;

  // Folder code and locale of a number ("en", "en_GB" outside 0..23 / 1..23).
  static QString CodeOf(int64_t number);
  static QString LocaleOf(int64_t number);
  // The language number of a preferred-language text such as "zh-Hant-TW" or "ko-KR".
  static int64_t NumberForPreferredLanguage(const QString& first);
  // "zh_TW.UTF-8" → "zh-Hant-TW", "pt_PT" → "pt-PT", "C" → "" (no preference).
  static QString PreferredFromPosixLocale(const QString& locale);
  // The console user's preferred languages: LANGUAGE, LC_ALL, LC_MESSAGES, LANG, then
  // the user's ~/.config/locale.conf, then /etc/locale.conf and /etc/default/locale.
  static QStringList SystemPreferredLanguages();

 private:
  QString FirstPreferred() const;
  const LanguageTable& TableFor(const QString& code) const;

  Sources m_sources;
  UserDefaults& m_defaults;
  mutable std::mutex m_mutex;
  int64_t m_language = 1;
  int m_international = 0;
  QString m_lproj;
  mutable QHash<QString, LanguageTable> m_tables;
};

// NSLanguage::shareInstance()->Text(key).
QString LanguageText(const QString& key);

}  // namespace tovrel
