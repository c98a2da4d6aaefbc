/*
 * Keeps key/value settings in an INI file through QSettings, guarded by one mutex. Each keyed
 * access passes its key through StoredKey, so reads, writes and removals meet on the same entry.
 * The typed readers fetch a copy with objectForKey and convert it after the lock is gone; the
 * typed setters go through setValue, which syncs before returning. The mutex is not recursive, so
 * a method holding it must not call another that locks.
 */
#include "platform/defaults/UserDefaults.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace tovrel {

namespace {
// Keys are plain words; QSettings would treat '/' and '\\' as groups and escapes.
QString StoredKey(const QString& key) {
  // Both separators become '_', so "a/b", "a\b" and "a_b" all name one entry.
  QString out = key;
  out.replace(QLatin1Char('/'), QLatin1Char('_'));
  out.replace(QLatin1Char('\\'), QLatin1Char('_'));
  return out;
}
}  // namespace

bool DefaultsTextBool(const QString& text) {
  int i = 0;
  const int n = text.size();
  while (i < n && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r')) ++i;
  // One sign at most is skipped: "-0012" reaches '1' and is true, while "+-1" stops at '-' and is
  // false.
  if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
  while (i < n && text[i] == u'0') ++i;
  if (i >= n) return false;
  const QChar c = text[i];
  return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

UserDefaults::UserDefaults(const QString& path)
    : m_settings(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::StandardPath() {
  QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
  if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/Tovrel/com.Tovrel.data.recovery.ini");
}

UserDefaults& UserDefaults::standard() {
  // Built once, even with several threads calling; the path is fixed by the environment at the
  // first call.
  static UserDefaults defaults(StandardPath());
  return defaults;
}

QString UserDefaults::path() const {
  std::lock_guard lock(m_mutex);
  return m_settings->fileName();
}

bool UserDefaults::objectExists(const QString& key) const {
  std::lock_guard lock(m_mutex);
  return m_settings->contains(StoredKey(key));
}

std::optional<QVariant> UserDefaults::objectForKey(const QString& key) const {
  std::lock_guard lock(m_mutex);
  const QString stored = StoredKey(key);
  // The check and the read share one lock, so no other thread can remove the key in between.
  if (!m_settings->contains(stored)) return std::nullopt;
  return m_settings->value(stored);
}

bool UserDefaults::boolForKey(const QString& key) const {
  const auto value = objectForKey(key);
  if (!value) return false;
  // Values parsed from the INI file arrive as text, but one set through this object can still
  // carry its own type.
  switch (value->typeId()) {
    case QMetaType::Bool:
      return value->toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value->toLongLong() != 0;
    case QMetaType::Double:
      return value->toDouble() != 0.0;
    case QMetaType::QString:
      return DefaultsTextBool(value->toString());
    default:
      return false;
  }
}

int64_t UserDefaults::integerForKey(const QString& key) const {
  const auto value = objectForKey(key);
  if (!value) return 0;
  if (value->typeId() == QMetaType::Bool) return value->toBool() ? 1 : 0;
  const QString text = value->toString().trimmed();
  bool ok = false;
  const qlonglong number = text.toLongLong(&ok);
  if (ok) return number;
  const double real = text.toDouble(&ok);
  // Fractions are cut toward zero, so "3.5" gives 3. The bounds stay just inside the int64_t
  // range, because casting a double beyond it is undefined; NaN fails both comparisons and gives
  // 0.
  if (ok && real > -9.2e18 && real < 9.2e18) return static_cast<int64_t>(real);
  return 0;
}

QString UserDefaults::stringForKey(const QString& key) const {
  const auto value = objectForKey(key);
  if (!value) return {};
  return value->toString();
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
  std::lock_guard lock(m_mutex);
  m_settings->setValue(StoredKey(key), value);
  m_settings->sync();
}

void UserDefaults::setBool(const QString& key, bool value) { setValue(key, value); }
// Where int64_t is long, it is a different type from qlonglong; naming the type makes the variant
// a LongLong, which boolForKey handles.
void UserDefaults::setInteger(const QString& key, int64_t value) { setValue(key, QVariant::fromValue<qlonglong>(value)); }
void UserDefaults::setString(const QString& key, const QString& value) { setValue(key, value); }

void UserDefaults::removeObject(const QString& key) {
  std::lock_guard lock(m_mutex);
  m_settings->remove(StoredKey(key));
  m_settings->sync();
}

void UserDefaults::synchronize() {
  std::lock_guard lock(m_mutex);
  m_settings->sync();
}

}  // namespace tovrel
