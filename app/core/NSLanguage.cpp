/*
 * Keeps one language number and derives from it the folder code, the strings folder and the text
 * lookups. Construction picks a number from the edition flag, the stored choice or the system
 * locale, then passes it through setLanguage, which updates the state and writes both defaults
 * keys. Localized goes through m_lproj and Text through the code in the defaults, but both share
 * the tables cached by TableFor. Detection is a chain: SystemPreferredLanguages gathers locales,
 * PreferredFromPosixLocale rewrites them, and NumberForPreferredLanguage maps the first to a
 * number. m_mutex is not recursive, so code holding it must not call the locking getters.
 */
#include "app/core/NSLanguage.h"

#include "app/core/AppLog.h"
#include "app/core/Configuration.h"
#include "app/core/NSTools.h"
#include "platform/plist/PropertyList.h"
#include "platform/system/SystemInfo.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace tovrel {

namespace {

struct LanguageRow {
  const char* code;
  const char* locale;
};
// The index is the language number that is saved under Language_Key, so reordering rows would
// change the meaning of choices already stored.
const LanguageRow kLanguages[24] = {
    {"en", "en_GB"},    {"zh-Hans", "zh_CN"}, {"zh-HK", "zh_HK"}, {"ja", "ja_JP"}, {"ko", "ko_KR"},
    {"de", "de_DE"},    {"ru", "ru_RU"},      {"ar", "ar_EG"},    {"pt-PT", "pt_PT"}, {"es", "es_ES"},
    {"fr", "fr_FR"},    {"id", "id_ID"},      {"zh-Hant", "en_GB"}, {"el", "el_GR"}, {"cs", "cs_CZ"},
    {"da", "da_DK"},    {"hu", "hu_HU"},      {"he", "he_IL"},    {"it", "it_IT"}, {"ro", "ro_RO"},
    {"nl", "nl_NL"},    {"pl", "pl_PL"},      {"sv", "sv_SE"},    {"tr", "tr_TR"}};

// Keys of step 4 of the detection, in the order they are compared.
struct Detection {
  int64_t number;
  std::initializer_list<const char*> keys;
};
// Numbers 1 and 2 have no row because NumberForPreferredLanguage settles them by whole-text
// comparison first; 0 is its result when nothing matches.
const Detection kDetections[] = {
    {12, {"zh-Hant"}},          {3, {"ja", "jpn", "ja-CN"}}, {4, {"ko", "ko-KR", "ko-CN"}},
    {5, {"de", "de-DE"}},       {6, {"ru"}},                 {7, {"ar", "ar-CN"}},
    {8, {"pt", "Portugal", "pt-PT"}}, {9, {"es"}},           {10, {"fr"}},
    {11, {"id"}},               {13, {"el"}},                {14, {"cs"}},
    {15, {"da"}},               {16, {"hu"}},                {17, {"he", "he-CN"}},
    {18, {"it"}},               {19, {"ro"}},                {20, {"nl"}},
    {21, {"pl"}},               {22, {"sv"}},                {23, {"tr"}}};

// Foundation's integer reading of text: blanks, sign, digits; 0 otherwise.
int64_t TextInteger(const QString& text) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
  int64_t value = 0;
  for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
    // Checked before the multiplication, so that value * 10 + 9 still fits; longer digit runs
    // saturate instead of overflowing.
    if (value > (INT64_MAX - 9) / 10) return negative ? INT64_MIN : INT64_MAX;
    value = value * 10 + (t[i].unicode() - u'0');
  }
  return negative ? -value : value;
}

// Returns the first non-empty assignment in file order, whichever of the three keys it uses. Lines
// starting with anything else, such as "export LANG=", are passed over.
QString LocaleValueFromConf(const std::string& path) {
  const auto text = sys::ReadSmallFile(path, 64 * 1024);
  if (!text) return {};
  QString found;
  for (const QString& raw : QString::fromUtf8(text->data(), static_cast<int>(text->size())).split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    for (const char* key : {"LANGUAGE=", "LC_MESSAGES=", "LANG="}) {
      if (!line.startsWith(QLatin1String(key))) continue;
      QString value = line.mid(static_cast<qsizetype>(std::strlen(key)));
      if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))))
        value = value.mid(1, value.size() - 2);
      if (found.isEmpty() && !value.isEmpty()) found = value;
    }
  }
  return found;
}

}  // namespace

// sources.defaults is dereferenced here and kept as a reference, so it must be non-null and
// outlive this object.
NSLanguage::NSLanguage(const Sources& sources) : m_sources(sources), m_defaults(*sources.defaults) {
  const auto international = plist::ReadIntegerKey(sources.configurationPlist.toStdString(), "International");
  if (!international) {
    m_international = 0;
    m_language = 1;
  } else {
    m_international = static_cast<int>(*international);
    // With a missing or zero flag the stored choice is not even read, and the setLanguage call
    // below replaces it with 1.
    if (m_international == 0) {
      m_language = 1;
    } else {
      const QString stored = m_defaults.stringForKey(defaults_key::Language_Key);
      // Stored text without leading digits reads as 0, which is "en". A detected number is saved
      // by setLanguage like a chosen one, so the next start reads it back instead of detecting
      // again.
      m_language = stored.isEmpty() ? SysLanguage() : TextInteger(stored);
    }
  }
  setLanguage(m_language);
  AppLog(QStringLiteral("【日志】本地系统语言编码:%1").arg(FirstPreferred()));
}

NSLanguage* NSLanguage::shareInstance() {
  static NSLanguage* instance = [] {
    Sources sources;
    sources.defaults = &UserDefaults::standard();
    sources.resourcesDir = ResourcesDirectory();
    sources.configurationPlist = sources.resourcesDir + QStringLiteral("/Configuration.plist");
    sources.preferredLanguages = &NSLanguage::SystemPreferredLanguages;
    return new NSLanguage(sources);
  }();
  return instance;
}

int64_t NSLanguage::Language() const {
  std::lock_guard lock(m_mutex);
  return m_language;
}

int NSLanguage::International() const {
  std::lock_guard lock(m_mutex);
  return m_international;
}

// Changes the value in memory only; the current language is not chosen anew.
void NSLanguage::setInternational(int value) {
  std::lock_guard lock(m_mutex);
  m_international = value;
}

QString NSLanguage::lproj() const {
  std::lock_guard lock(m_mutex);
  return m_lproj;
}

QString NSLanguage::CodeOf(int64_t number) {
  if (number < 0 || number > 23) return QStringLiteral("en");
  return QString::fromLatin1(kLanguages[number].code);
}

QString NSLanguage::LocaleOf(int64_t number) {
  if (number < 1 || number > 23) return QStringLiteral("en_GB");
  return QString::fromLatin1(kLanguages[number].locale);
}

void NSLanguage::setLanguage(int64_t number) {
  // A number outside 0..23, such as kFollowSystem, takes its code from the system locale. This is
  // done before locking, so the preferredLanguages callback never runs under m_mutex.
  const QString code = (number >= 0 && number <= 23) ? CodeOf(number) : CodeOf(SysLanguage());
  const QString folder = m_sources.resourcesDir + QLatin1Char('/') + code + QStringLiteral(".lproj");
  {
    std::lock_guard lock(m_mutex);
    m_language = number;
    // Without a folder the path is left empty, which makes Localized return its keys.
    m_lproj = QFileInfo(folder).isDir() ? folder : QString();
  }
  // AppLanguage gets the resolved code and Language_Key the number as given: 10001 on a "de-DE"
  // system stores "de" and "10001". A later change of the system locale reaches AppLanguage only
  // through another setLanguage call.
  m_defaults.setString(defaults_key::AppLanguage, code);
  m_defaults.setString(defaults_key::Language_Key, QString::number(number));
  m_defaults.synchronize();
}

QString NSLanguage::FirstPreferred() const {
  // Calling an empty std::function would throw. The empty text returned instead is mapped to 0 by
  // NumberForPreferredLanguage.
  if (!m_sources.preferredLanguages) return {};
  const QStringList list = m_sources.preferredLanguages();
  return list.isEmpty() ? QString() : list.first();
}

int64_t NSLanguage::NumberForPreferredLanguage(const QString& t) {
  if (t == u"zh" || t == u"zh-Hans" || t == u"zh-Hans-CN") return 1;
  if (t == u"zh-Hant-TW") return 12;
  if (t == u"zh-Hant-HK" || t == u"zh-Hant-MO") return 2;
  const QStringList parts = t.split(QLatin1Char('-'));
  // Up to two parts leave just the language, so "de-AT" becomes "de" and gives 5. Three or more
  // keep the first two, so "zh-Hant-SG" becomes "zh-Hant" and gives 12.
  const QString key = parts.size() < 3 ? parts.first() : parts[0] + QLatin1Char('-') + parts[1];
  for (const auto& row : kDetections)
    for (const char* candidate : row.keys)
      if (key == QLatin1String(candidate)) return row.number;
  return 0;
}

int64_t NSLanguage::SysLanguage() const { return NumberForPreferredLanguage(FirstPreferred()); }

// Returns 1 for the right-to-left languages, 7 (ar) and 17 (he), and 0 otherwise. Any out-of-range
// number is resolved through the system locale, whereas UseLanguage resolves only kFollowSystem.
int NSLanguage::Direction() const {
  int64_t number = Language();
  if (number < 0 || number > 23) number = SysLanguage();
  return (number == 7 || number == 17) ? 1 : 0;
}

int64_t NSLanguage::UseLanguage() const {
  const int64_t number = Language();
  return number == kFollowSystem ? SysLanguage() : number;
}

QString NSLanguage::lc() const { return LocaleOf(Language()); }

const LanguageTable& NSLanguage::TableFor(const QString& code) const {
  // Caller holds m_mutex.
  auto it = m_tables.find(code);
  // Each code is loaded once and kept, so later edits to its file are not seen. The returned
  // reference points into the hash, which another insert may rearrange; callers copy the text out
  // while still holding the lock.
  if (it == m_tables.end()) {
    const QString path = m_sources.resourcesDir + QLatin1Char('/') + code + QStringLiteral(".lproj/Language.strings");
    it = m_tables.insert(code, LoadLanguageStrings(path));
  }
  return it.value();
}

QString NSLanguage::Localized(const QString& key) const {
  std::lock_guard lock(m_mutex);
  if (m_lproj.isEmpty()) return key;
  // Only the last suffix is cut, turning ".../zh-Hans.lproj" back into "zh-Hans", the same cache
  // key that Text uses.
  const QString code = QFileInfo(m_lproj).completeBaseName();
  return TableFor(code).value(key, key);
}

QString NSLanguage::Text(const QString& key) const {
  const QString code = m_defaults.stringForKey(defaults_key::AppLanguage);
  // A code is a plain folder name; anything else has no table.
  if (code.isEmpty() || code.contains(QLatin1Char('/')) || code.startsWith(QLatin1Char('.'))) return key;
  std::lock_guard lock(m_mutex);
  return TableFor(code).value(key, key);
}

QString NSLanguage::PreferredFromPosixLocale(const QString& locale) {
  QString name = locale.trimmed();
  // Cuts the encoding and the modifier: "de_DE.UTF-8@euro" becomes "de_DE", and "C.UTF-8" becomes
  // "C", which the next check rejects.
  name = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
  if (name.isEmpty() || name == u"C" || name == u"POSIX") return {};
  if (name.contains(QLatin1Char('-'))) return name;  // already in the preferred form
  const QString language = name.section(QLatin1Char('_'), 0, 0);
  const QString region = name.section(QLatin1Char('_'), 1, 1);
  if (language.isEmpty()) return {};
  QString out = language;
  if (language == u"zh" && !region.isEmpty()) {
    // The script is inserted because NumberForPreferredLanguage compares the full Chinese forms:
    // "zh_HK" becomes "zh-Hant-HK" and gives 2. A bare "zh" gets no script and gives 1.
    const bool traditional = region == u"TW" || region == u"HK" || region == u"MO";
    out += traditional ? QStringLiteral("-Hant") : QStringLiteral("-Hans");
  }
  if (!region.isEmpty()) out += QLatin1Char('-') + region;
  return out;
}

// Candidates are gathered in order of priority, and detection uses just the first survivor, so
// moving a source changes the detected language.
QStringList NSLanguage::SystemPreferredLanguages() {
  QStringList candidates;
  const QString languageList = QString::fromLocal8Bit(qgetenv("LANGUAGE"));
  for (const QString& entry : languageList.split(QLatin1Char(':'), Qt::SkipEmptyParts)) candidates << entry;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const QString value = QString::fromLocal8Bit(qgetenv(name));
    if (!value.isEmpty()) candidates << value;
  }
  const QString home = NSTools::shareInstance()->HomePath();
  for (const std::string& path : {(home + QStringLiteral("/.config/locale.conf")).toStdString(),
                                  std::string("/etc/locale.conf"), std::string("/etc/default/locale")}) {
    const QString value = LocaleValueFromConf(path);
    // A file's value may come from a LANGUAGE= line, which can hold several entries, as in
    // "de:en".
    for (const QString& entry : value.split(QLatin1Char(':'), Qt::SkipEmptyParts)) candidates << entry;
  }
  QStringList out;
  for (const QString& c : candidates) {
    const QString preferred = PreferredFromPosixLocale(c);
    // "C" and "POSIX" convert to empty text and are skipped, so LANG=C lets the configuration
    // files decide. Duplicates keep their earliest place.
    if (!preferred.isEmpty() && !out.contains(preferred)) out << preferred;
  }
  return out;
}

QString LanguageText(const QString& key) { return NSLanguage::shareInstance()->Text(key); }

}  // namespace tovrel
