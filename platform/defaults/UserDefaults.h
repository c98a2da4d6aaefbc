#pragma once
// User defaults: one INI file (QSettings) per process owner, written through at every
// change. Values read back as the application's defaults read them: flags from any
// stored object with the Foundation Boolean conversion, integers from numbers or text.
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class QSettings;

namespace tovrel {

class UserDefaults {
 public:
  // Defaults kept in the INI file at `path` (created at the first write).
  explicit UserDefaults(const QString& path);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The process's defaults: <config>/Tovrel/com.Tovrel.data.recovery.ini, where
  // <config> is $XDG_CONFIG_HOME or ~/.config of the process owner (root's when the
  // program runs as root). Made on first use.
  static UserDefaults& standard();
  static QString StandardPath();

  QString path() const;

  bool objectExists(const QString& key) const;
  std::optional<QVariant> objectForKey(const QString& key) const;

  // NO when absent; numbers are YES when non-zero, text by its leading character
  // (Y, y, T, t or a digit 1-9 after blanks, a sign and zeros).
  bool boolForKey(const QString& key) const;
  // 0 when absent or not a number.
  int64_t integerForKey(const QString& key) const;
  // Empty when absent; numbers as decimal text.
  QString stringForKey(const QString& key) const;

  void setBool(const QString& key, bool value);
  void setInteger(const QString& key, int64_t value);
  void setString(const QString& key, const QString& value);
  void removeObject(const QString& key);

  // Writes pending changes (every setter already does) and reloads from disk.
  void synchronize();

 private:
  void setValue(const QString& key, const QVariant& value);

  mutable std::mutex m_mutex;
  std::unique_ptr<QSettings> m_settings;
};

// Foundation's Boolean reading of a text value.
bool DefaultsTextBool(const QString& text);

}  // namespace tovrel
