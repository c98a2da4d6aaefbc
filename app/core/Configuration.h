#pragma once
// The application's settings: the five scan flags kept in the user defaults, the
// edition (Configuration.plist), the distribution channel (Partner.plist in the caches
// folder), the machine code, the version text and the first-run and statistics flags.
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "engine/disk/NSKextManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/system/SystemInfo.h"

namespace tovrel {

// Every user-defaults key of the program.
namespace defaults_key {
inline const QString isScanNoDeleteFile = QStringLiteral("isScanNoDeleteFile");
inline const QString isScanOtherType = QStringLiteral("isScanOtherType");
inline const QString isShowThumbnail = QStringLiteral("isShowThumbnail");
inline const QString isScanSaveRecord = QStringLiteral("isScanSaveRecord");
inline const QString isXPCScan = QStringLiteral("isXPCScan");
inline const QString KextScan = QStringLiteral("KextScan");
inline const QString AuthorizationKext = QStringLiteral("AuthorizationKext");
inline const QString AppLanguage = QStringLiteral("AppLanguage");
inline const QString Language_Key = QStringLiteral("Language_Key");
inline const QString Guide_Key = QStringLiteral("Guide_Key");
inline const QString StatInstallation_Key = QStringLiteral("StatInstallation_Key");
inline const QString SoftInstallData_Installation_Key = QStringLiteral("SoftInstallData_Installation_Key");
inline const QString StatActive_Key = QStringLiteral("StatActive_Key");
inline const QString SoftInstallData_Active_Key = QStringLiteral("SoftInstallData_Active_Key");
inline const QString Key_Root_nTime = QStringLiteral("Key_Root_nTime");
}  // namespace defaults_key

class Configuration {
 public:
  // Where creation reads from; shareInstance uses the program's own.
  struct Sources {
    UserDefaults* defaults = nullptr;
    QString configurationPlist;  // the resource Configuration.plist
    QString channelFolder;       // the caches folder holding Partner.plist
    std::function<std::optional<sys::MacAddress>()> macAddress;
    QString bundleVersion;       // short version text, e.g. "1.0.0"
  };

  explicit Configuration(const Sources& sources);
  static Configuration* shareInstance();

  uint8_t International() const { return m_international; }
  QString Partner() const { return m_partner; }
  QString MachineCode() const { return m_machineCode; }
  QString AppVersion() const { return m_appVersion; }
  int64_t ScanBlockSize() const { return m_scanBlockSize; }
  bool isDebugLog() const { return m_isDebugLog; }

  bool isScanNoDeleteFile() const { return m_isScanNoDeleteFile; }
  bool isScanOtherType() const { return m_isScanOtherType; }
  bool isShowThumbnail() const { return m_isShowThumbnail; }
  bool isScanSaveRecord() const { return m_isScanSaveRecord; }
  bool isXPCScan() const { return m_isXPCScan; }
  void setIsScanNoDeleteFile(bool value);
  void setIsScanOtherType(bool value);
  void setIsShowThumbnail(bool value);
  void setIsScanSaveRecord(bool value);
  void setIsXPCScan(bool value);

  // The primary interface's address as six decimal numbers joined by ":"
  // (00-1C-42-AB-CD-EF → "0:28:66:171:205:239"); "0:0:0:0:0:0" without one.
  QString macAddress() const;
  void LoadConfiguration();

  bool isGuide() const;
  void SaveGuide();
  bool isStatInstallation() const;
  void SaveStatInstallation();
  bool isSoftInstallData_Installation() const;
  void SaveSoftInstallData_Installation();
  // YES when the stored day ("yyyy/MM/dd") is today.
  bool isStatActive() const;
  void SaveStatActive();
  bool isSoftInstallData_Active() const;
  void SaveSoftInstallData_Active();

  // Kernel-extension settings, for the block-reader manager: `KextScan` reads YES and
  // is written YES when absent; `AuthorizationKext` reads NO when absent.
  bool KextScanSetting();
  void setKextScanSetting(bool value);
  bool isAuthorizationKext() const;
  void SaveAuthorizationKext();
  // These user defaults as the block-reader manager keeps its two keys in them; the
  // program installs it (SetKextUserDefaults) before the manager is first used.
  std::shared_ptr<KextUserDefaults> KextDefaults();

  // "yyyy/MM/dd" of today in local time.
  static QString TodayText();
  // The machine-code text of six address bytes, and the code itself (first 16 hex
  // digits of its MD5).
  static QString MacAddressText(const sys::MacAddress& address);
  static QString MachineCodeOf(const QString& macText);

 private:
  void setFlag(std::atomic<bool>& flag, const QString& key, bool value);

  UserDefaults& m_defaults;
  Sources m_sources;
  uint8_t m_international = 0;
  QString m_partner = QStringLiteral("0");
  QString m_machineCode;
  QString m_appVersion;
  int64_t m_scanBlockSize = 512;
  bool m_isDebugLog = false;
  std::atomic<bool> m_isScanNoDeleteFile{true};
  std::atomic<bool> m_isScanOtherType{true};
  std::atomic<bool> m_isShowThumbnail{true};
  std::atomic<bool> m_isScanSaveRecord{true};
  std::atomic<bool> m_isXPCScan{true};
};

}  // namespace tovrel
