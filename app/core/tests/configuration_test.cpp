/*
 * Checks what Configuration, NSLanguage and NSKextManager read from and write to the user defaults
 * and property lists. The fixture gives each test a temporary folder and a defaults store of its
 * own, and Sources() points every Configuration at them. Building another Configuration over the
 * same store therefore stands for the next start of the program. Tests change the store, the lists
 * or m_mac between two constructions to see what the later object makes of them.
 */
#include "app/core/Configuration.h"
#include "app/core/MyExtensions.h"
#include "app/core/NSLanguage.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tovrel {
namespace {

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the
// calling test runs on without the file.
void WritePlist(const QString& path, const QString& body) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n%1\n</plist>\n")
                 .arg(body)
                 .toUtf8());
}

class ConfigurationTest : public ::testing::Test {
 protected:
  // The result points into the fixture and its lambda captures this, so m_mac is read when the
  // lambda is called, not when Sources() runs.
  Configuration::Sources Sources() {
    Configuration::Sources s;
    s.defaults = &m_defaults;
    s.configurationPlist = m_dir.path() + "/Configuration.plist";
    s.channelFolder = m_dir.path() + "/cache";
    s.macAddress = [this] { return m_mac; };
    s.bundleVersion = "1.2";
    return s;
  }
  // Declared before m_defaults, whose initializer uses its path; members are built in this order
  // and destroyed in reverse, so the folder outlasts the store.
  QTemporaryDir m_dir;
  UserDefaults m_defaults{m_dir.path() + "/defaults.ini"};
  std::optional<sys::MacAddress> m_mac = sys::MacAddress{0x00, 0x1C, 0x42, 0xAB, 0xCD, 0xEF};
};

TEST_F(ConfigurationTest, FreshAccountHasEveryDefault) {
  Configuration config(Sources());
  EXPECT_TRUE(config.isScanNoDeleteFile());
  EXPECT_TRUE(config.isScanOtherType());
  EXPECT_TRUE(config.isShowThumbnail());
  EXPECT_TRUE(config.isScanSaveRecord());
  EXPECT_TRUE(config.isXPCScan());
  EXPECT_EQ(config.International(), 0);
  EXPECT_EQ(config.Partner(), "0");
  EXPECT_EQ(config.ScanBlockSize(), 512);
  EXPECT_FALSE(config.isDebugLog());
  // The "1.2" of Sources() without its point.
  EXPECT_EQ(config.AppVersion(), "12");
  EXPECT_FALSE(config.isGuide());
  EXPECT_FALSE(config.isStatInstallation());
  EXPECT_FALSE(config.isSoftInstallData_Installation());
  EXPECT_FALSE(config.isStatActive());
  EXPECT_FALSE(config.isSoftInstallData_Active());
  EXPECT_FALSE(config.isAuthorizationKext());
  EXPECT_EQ(m_defaults.integerForKey(defaults_key::Key_Root_nTime), 0);
  // Must come before KextScanSetting(), which writes the key when it finds it absent.
  EXPECT_FALSE(m_defaults.objectExists(defaults_key::KextScan));
  EXPECT_TRUE(config.KextScanSetting());
  EXPECT_TRUE(m_defaults.boolForKey(defaults_key::KextScan));  // written YES when absent
  // Creation writes none of the scan keys.
  for (const QString& key : {defaults_key::isScanNoDeleteFile, defaults_key::isScanOtherType,
                             defaults_key::isShowThumbnail, defaults_key::isScanSaveRecord, defaults_key::isXPCScan})
    EXPECT_FALSE(m_defaults.objectExists(key)) << key.toStdString();
}

TEST_F(ConfigurationTest, LanguageDefaultsOfAFreshAccount) {
  // Chinese edition (no Configuration.plist): Simplified Chinese, stored at creation.
  NSLanguage::Sources s;
  s.defaults = &m_defaults;
  s.configurationPlist = m_dir.path() + "/none.plist";
  s.resourcesDir = m_dir.path();
  // A preferred language other than Chinese, so the result below can't come from the system's
  // choice.
  s.preferredLanguages = [] { return QStringList{"fr-CA"}; };
  // Checked before NSLanguage is built, since its construction stores the language.
  EXPECT_FALSE(m_defaults.objectExists(defaults_key::AppLanguage));
  NSLanguage language(s);
  EXPECT_EQ(language.Language(), 1);
  EXPECT_EQ(m_defaults.stringForKey(defaults_key::AppLanguage), "zh-Hans");
  EXPECT_EQ(m_defaults.stringForKey(defaults_key::Language_Key), "1");
}

TEST_F(ConfigurationTest, StoredFlagsWinUntilTheKeyIsRemoved) {
  {
    Configuration config(Sources());
    config.setIsXPCScan(false);
    config.setIsShowThumbnail(false);
    EXPECT_FALSE(config.isXPCScan());
  }
  // Written at once, so a new start (a new defaults reader too) sees them.
  UserDefaults reread(m_defaults.path());
  EXPECT_FALSE(reread.boolForKey(defaults_key::isXPCScan));
  Configuration second(Sources());
  EXPECT_FALSE(second.isXPCScan());
  EXPECT_FALSE(second.isShowThumbnail());
  EXPECT_TRUE(second.isScanOtherType());
  // Removing the key, unlike storing false, brings the default of true back.
  m_defaults.removeObject(defaults_key::isXPCScan);
  Configuration third(Sources());
  EXPECT_TRUE(third.isXPCScan());
  // A non-Boolean value is read with the defaults' own conversion.
  m_defaults.setString(defaults_key::isScanSaveRecord, "no");
  // The text "no" and the number 0 must both read as false; as the default is true, a value that
  // was ignored would show.
  m_defaults.setInteger(defaults_key::isScanOtherType, 0);
  Configuration fourth(Sources());
  EXPECT_FALSE(fourth.isScanSaveRecord());
  EXPECT_FALSE(fourth.isScanOtherType());
}

TEST_F(ConfigurationTest, EditionAndChannelFromTheirPropertyLists) {
  QDir().mkpath(m_dir.path() + "/cache");
  // 257 is 256 + 1, so its low byte is 1.
  WritePlist(m_dir.path() + "/Configuration.plist", "<dict><key>International</key><integer>257</integer></dict>");
  WritePlist(m_dir.path() + "/cache/Partner.plist", "<dict><key>Partner</key><string>1042</string></dict>");
  Configuration config(Sources());
  EXPECT_EQ(config.International(), 1);  // the low byte
  EXPECT_EQ(config.Partner(), "1042");

  // Two ways to have no channel, a list without the Partner key and no list or folder at all, must
  // both give "0".
  WritePlist(m_dir.path() + "/cache/Partner.plist", "<dict><key>Other</key><string>9</string></dict>");
  EXPECT_EQ(Configuration(Sources()).Partner(), "0");
  QFile::remove(m_dir.path() + "/cache/Partner.plist");
  QDir(m_dir.path() + "/cache").removeRecursively();
  EXPECT_EQ(Configuration(Sources()).Partner(), "0");
}

TEST_F(ConfigurationTest, MachineCodeFromThePrimaryAddress) {
  // Each byte is written in decimal without padding: 0x1C becomes 28 and 0x00 a single 0.
  EXPECT_EQ(Configuration::MacAddressText({0x00, 0x1C, 0x42, 0xAB, 0xCD, 0xEF}), "0:28:66:171:205:239");
  Configuration config(Sources());
  EXPECT_EQ(config.macAddress(), "0:28:66:171:205:239");
  // The machine code is the first 16 characters of the MD5 text of the address, taken with its
  // colons.
  EXPECT_EQ(config.MachineCode(), NSString::md5("0:28:66:171:205:239").left(16));
  // From here the lambda reports no address, and a new Configuration falls back to six zeros.
  m_mac.reset();
  Configuration none(Sources());
  EXPECT_EQ(none.macAddress(), "0:0:0:0:0:0");
  EXPECT_EQ(none.MachineCode().size(), 16);
  // Also shows that the earlier object keeps the code of its first address after m_mac is emptied.
  EXPECT_NE(none.MachineCode(), config.MachineCode());
}

TEST_F(ConfigurationTest, VersionWithoutPoints) {
  for (const auto& [version, expected] : std::initializer_list<std::pair<const char*, const char*>>{
           {"7.0.1", "701"}, {"1.2", "12"}, {"15", "15"}, {"", ""}}) {
    // A fresh copy for each pair, so only the version differs; an empty version stays empty.
    auto s = Sources();
    s.bundleVersion = version;
    EXPECT_EQ(Configuration(s).AppVersion(), expected) << version;
  }
}

TEST_F(ConfigurationTest, ActivityFlagsHoldForTheDayStored) {
  Configuration config(Sources());
  config.SaveStatActive();
  config.SaveSoftInstallData_Active();
  EXPECT_TRUE(config.isStatActive());
  EXPECT_TRUE(config.isSoftInstallData_Active());
  // What is stored is the day itself, not a Boolean, so the flag lapses without anyone resetting
  // it.
  EXPECT_EQ(m_defaults.stringForKey(defaults_key::StatActive_Key), Configuration::TodayText());
  EXPECT_TRUE(QRegularExpression("^\\d{4}/\\d{2}/\\d{2}$").match(Configuration::TodayText()).hasMatch());
  // Yesterday's day: a new day asks again.
  m_defaults.setString(defaults_key::StatActive_Key, "2000/01/01");
  // The stored day no longer equals today's text, and the same object notices: the flag is
  // compared at each call, not kept from creation.
  EXPECT_FALSE(config.isStatActive());
  // These four flags are not tied to a day; once saved, they must still be true for a
  // Configuration built later.
  config.SaveGuide();
  config.SaveStatInstallation();
  config.SaveSoftInstallData_Installation();
  config.SaveAuthorizationKext();
  Configuration again(Sources());
  EXPECT_TRUE(again.isGuide());
  EXPECT_TRUE(again.isStatInstallation());
  EXPECT_TRUE(again.isSoftInstallData_Installation());
  EXPECT_TRUE(again.isAuthorizationKext());
}

}  // namespace
}  // namespace tovrel

namespace tovrel {
namespace {

// The block-reader manager keeps KextScan and AuthorizationKext in these defaults: the
// first start writes KextScan, the settings switch is kept, a granted helper is known
// at the next start.
TEST_F(ConfigurationTest, BlockReaderSettingsAreKeptInTheUserDefaults) {
  Configuration config(Sources());
  {
    // The inner scope ends this manager before the next one is made, as a restart would, so only
    // the defaults carry its state over.
    NSKextManager first(nullptr, config.KextDefaults());
    EXPECT_TRUE(m_defaults.objectExists(defaults_key::KextScan));
    EXPECT_TRUE(m_defaults.boolForKey(defaults_key::KextScan));
    EXPECT_TRUE(first.isKextScan());
    // Nothing has been granted yet; the flag turns true for the next manager only through
    // SaveAuthorizationKext() below, which writes to the same store.
    EXPECT_FALSE(first.isAuthorizationKext());
    first.setIsKextScan(false);
    EXPECT_FALSE(m_defaults.boolForKey(defaults_key::KextScan));
  }
  config.SaveAuthorizationKext();
  // The temporary Configuration is gone after this statement, so what KextDefaults() returns has
  // to work without it.
  NSKextManager next(nullptr, Configuration(Sources()).KextDefaults());
  EXPECT_FALSE(next.isKextScan());
  EXPECT_TRUE(next.isAuthorizationKext());
  EXPECT_FALSE(next.LoadKext());  // switched off: nothing is tried
}

}  // namespace
}  // namespace tovrel
