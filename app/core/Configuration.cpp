/*
 * Fills most settings once and then serves them from two places. The constructor takes the version
 * text, hashes the hardware address, and reads the stored flags and two property lists into
 * members, so the getters for these touch no storage. The scan flags live in atomics, and their
 * setters update the atomic and the user defaults together. First-run, daily statistics and
 * kernel-extension settings have no member and go to the user defaults at each call.
 * shareInstance() supplies the program's own sources.
 */
#include "app/core/Configuration.h"

#include "app/core/AppLog.h"
#include "app/core/MyExtensions.h"
#include "app/core/NSTools.h"
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFileInfo>

#include <ctime>

namespace tovrel {

namespace dk = defaults_key;

// `sources.defaults` must not be null, since it is dereferenced here, and it must outlive this
// object, which keeps only a reference. `m_sources` is copied before the body runs because
// macAddress() and LoadConfiguration() read from it.
Configuration::Configuration(const Sources& sources)
    : m_defaults(*sources.defaults), m_sources(sources) {
  // 1-3: defaults, machine code.
  m_machineCode = MachineCodeOf(macAddress());
  // 4: version without points.
  m_appVersion = sources.bundleVersion;
  // "1.0.0" becomes "100".
  m_appVersion.remove(QLatin1Char('.'));
  // 5: stored flags override the YES defaults.
  const struct { std::atomic<bool>* flag; const QString* key; } flags[] = {
      {&m_isScanOtherType, &dk::isScanOtherType},   {&m_isShowThumbnail, &dk::isShowThumbnail},
      {&m_isScanSaveRecord, &dk::isScanSaveRecord}, {&m_isScanNoDeleteFile, &dk::isScanNoDeleteFile},
      {&m_isXPCScan, &dk::isXPCScan}};
  // A key that was never stored leaves its flag at the initial true. Without the existence test,
  // an absent key could not be told from a stored NO.
  for (const auto& f : flags)
    if (m_defaults.objectExists(*f.key)) f.flag->store(m_defaults.boolForKey(*f.key));
  // 6, 7.
  LoadConfiguration();
  AppLog(QStringLiteral("【日志】渠道号[%1]").arg(m_partner));
}

// The function-local static makes creation happen once even when threads race for it. The object
// is never deleted, so the pointer stays valid until the process ends.
Configuration* Configuration::shareInstance() {
  static Configuration* instance = [] {
    Sources sources;
    sources.defaults = &UserDefaults::standard();
    sources.configurationPlist = ResourcesDirectory() + QStringLiteral("/Configuration.plist");
    sources.channelFolder = NSTools::shareInstance()->CachesPath();
    sources.macAddress = [] { return sys::PrimaryMacAddress(); };
    sources.bundleVersion = AppShortVersion();
    return new Configuration(sources);
  }();
  return instance;
}

// The getters read the atomic, while the stored value is what the constructor picks up at the next
// start, so a change has to reach both.
void Configuration::setFlag(std::atomic<bool>& flag, const QString& key, bool value) {
  flag.store(value);
  m_defaults.setBool(key, value);
}

void Configuration::setIsScanNoDeleteFile(bool v) { setFlag(m_isScanNoDeleteFile, dk::isScanNoDeleteFile, v); }
void Configuration::setIsScanOtherType(bool v) { setFlag(m_isScanOtherType, dk::isScanOtherType, v); }
void Configuration::setIsShowThumbnail(bool v) { setFlag(m_isShowThumbnail, dk::isShowThumbnail, v); }
void Configuration::setIsScanSaveRecord(bool v) { setFlag(m_isScanSaveRecord, dk::isScanSaveRecord, v); }
void Configuration::setIsXPCScan(bool v) { setFlag(m_isXPCScan, dk::isXPCScan, v); }

// Bytes are written in decimal without padding, so 0x0A gives "10". MachineCodeOf() hashes exactly
// this text, so another format would change the machine code.
QString Configuration::MacAddressText(const sys::MacAddress& a) {
  return QString::asprintf("%u:%u:%u:%u:%u:%u", a[0], a[1], a[2], a[3], a[4], a[5]);
}

// The digest has 32 hexadecimal digits and the first half is kept. If the digest fails, md5()
// returns an empty text and so does this.
QString Configuration::MachineCodeOf(const QString& macText) {
  const QString digest = NSString::md5(macText);
  return digest.left(16);
}

QString Configuration::macAddress() const {
  // Zero-initialised, so that with no source function, or none found by it, the text is
  // "0:0:0:0:0:0" and the machine code is derived from that.
  sys::MacAddress bytes{};
  if (m_sources.macAddress) {
    if (const auto found = m_sources.macAddress()) {
      bytes = *found;
      AppLog(QStringLiteral("【日志】网卡地址[%1]").arg(MacAddressText(bytes)));
    }
  }
  return MacAddressText(bytes);
}

// A value that cannot be read leaves its member as it was: on the first call, "0" for the partner
// and 0 for the edition.
void Configuration::LoadConfiguration() {
  const QString folder = m_sources.channelFolder;
  AppLog(QStringLiteral("【日志】渠道路径[%1]").arg(folder));
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
    if (const auto partner = plist::ReadStringKey((folder + QStringLiteral("/Partner.plist")).toStdString(), "Partner"))
      m_partner = QString::fromStdString(*partner);
  }
  if (const auto value = plist::ReadIntegerKey(m_sources.configurationPlist.toStdString(), "International"))
    m_international = static_cast<uint8_t>(*value & 0xFF);
}

bool Configuration::isGuide() const { return m_defaults.boolForKey(dk::Guide_Key); }
void Configuration::SaveGuide() { m_defaults.setBool(dk::Guide_Key, true); }
bool Configuration::isStatInstallation() const { return m_defaults.boolForKey(dk::StatInstallation_Key); }
void Configuration::SaveStatInstallation() { m_defaults.setBool(dk::StatInstallation_Key, true); }
bool Configuration::isSoftInstallData_Installation() const {
  return m_defaults.boolForKey(dk::SoftInstallData_Installation_Key);
}
void Configuration::SaveSoftInstallData_Installation() { m_defaults.setBool(dk::SoftInstallData_Installation_Key, true); }

QString Configuration::TodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The text takes ten characters and a terminator, well within the buffer.
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y/%m/%d", &local);
  return QString::fromLatin1(buffer);
}

// The stored day is compared as text, so the flag lapses by itself when the local date changes and
// needs no reset. Both sides must come from TodayText(), or the formats would differ.
bool Configuration::isStatActive() const {
  return m_defaults.objectExists(dk::StatActive_Key) && m_defaults.stringForKey(dk::StatActive_Key) == TodayText();
}
void Configuration::SaveStatActive() { m_defaults.setString(dk::StatActive_Key, TodayText()); }
bool Configuration::isSoftInstallData_Active() const {
  return m_defaults.objectExists(dk::SoftInstallData_Active_Key) &&
         m_defaults.stringForKey(dk::SoftInstallData_Active_Key) == TodayText();
}
void Configuration::SaveSoftInstallData_Active() { m_defaults.setString(dk::SoftInstallData_Active_Key, TodayText()); }

// Not const, because the first read stores the default; from then on the key exists and the stored
// value decides.
bool Configuration::KextScanSetting() {
  if (!m_defaults.objectExists(dk::KextScan)) {
    m_defaults.setBool(dk::KextScan, true);
    return true;
  }
  return m_defaults.boolForKey(dk::KextScan);
}
void Configuration::setKextScanSetting(bool value) { m_defaults.setBool(dk::KextScan, value); }
bool Configuration::isAuthorizationKext() const { return m_defaults.boolForKey(dk::AuthorizationKext); }
void Configuration::SaveAuthorizationKext() { m_defaults.setBool(dk::AuthorizationKext, true); }

namespace {
// Lets the block-reader manager, which uses std::string keys, work on the same user defaults. It
// owns nothing, so the defaults must outlive each pointer KextDefaults() hands out.
class DefaultsForKext final : public KextUserDefaults {
 public:
  explicit DefaultsForKext(UserDefaults& defaults) : m_defaults(defaults) {}
  std::optional<bool> boolForKey(const std::string& key) override {
    const QString k = QString::fromStdString(key);
    // An absent key is reported as no value rather than false, which leaves the choice of a
    // default to the caller.
    if (!m_defaults.objectExists(k)) return std::nullopt;
    return m_defaults.boolForKey(k);
  }
  void setBool(const std::string& key, bool value) override { m_defaults.setBool(QString::fromStdString(key), value); }

 private:
  UserDefaults& m_defaults;
};
}  // namespace

std::shared_ptr<KextUserDefaults> Configuration::KextDefaults() { return std::make_shared<DefaultsForKext>(m_defaults); }

}  // namespace tovrel
