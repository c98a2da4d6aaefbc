/*
 * Checks UserDefaults on real INI files in temporary folders: values written by one instance and
 * read by another, zero values for absent keys, conversion of hand-written text, and the standard
 * path. Instances get an explicit path, so the process's own defaults stay untouched.
 */
#include "platform/defaults/UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tovrel {
namespace {

TEST(UserDefaults, WritesThroughAndReadsBackInAFreshInstance) {
  QTemporaryDir dir;
  // The "sub" folder does not exist yet, so the first write has to create it as well.
  const QString path = dir.path() + "/sub/defaults.ini";
  {
    UserDefaults defaults(path);
    EXPECT_FALSE(defaults.objectExists("isXPCScan"));
    defaults.setBool("isXPCScan", false);
    defaults.setString("AppLanguage", "zh-Hans");
    // Too large for 32 bits, so narrowing on the way in or out would show.
    defaults.setInteger("Key_Root_nTime", 1765700000123LL);
    defaults.setString("odd/key\\name", "x");
    // Written at once: the file exists before the instance goes away.
    EXPECT_TRUE(QFile::exists(path));
  }
  UserDefaults again(path);
  // A stored false must stay distinct from an absent key, which boolForKey alone cannot tell.
  EXPECT_TRUE(again.objectExists("isXPCScan"));
  EXPECT_FALSE(again.boolForKey("isXPCScan"));
  EXPECT_EQ(again.stringForKey("AppLanguage"), "zh-Hans");
  EXPECT_EQ(again.integerForKey("Key_Root_nTime"), 1765700000123LL);
  EXPECT_EQ(again.stringForKey("odd/key\\name"), "x");
  again.removeObject("isXPCScan");
  EXPECT_FALSE(UserDefaults(path).objectExists("isXPCScan"));
}

TEST(UserDefaults, AbsentKeysReadAsZeroValues) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.path() + "/d.ini");
  EXPECT_FALSE(defaults.boolForKey("Guide_Key"));
  EXPECT_EQ(defaults.integerForKey("Key_Root_nTime"), 0);
  EXPECT_EQ(defaults.stringForKey("Language_Key"), "");
  EXPECT_FALSE(defaults.objectForKey("Language_Key").has_value());
}

TEST(UserDefaults, FlagsReadFromHandWrittenValuesAsUserDefaultsDo) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/hand.ini";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[General]\na=true\nb=false\nc=YES\nd=no\ne=0\nf=7\ng=  -0012\nh=\ni=word\nj=3.5\n");
  file.close();
  UserDefaults defaults(path);
  // Flag and number follow separate rules: "YES" is true but no number, so 0; "-0012" is true by
  // its '1' and parses to -12.
  const struct { const char* key; bool flag; int64_t number; } rows[] = {
      {"a", true, 0}, {"b", false, 0}, {"c", true, 0}, {"d", false, 0}, {"e", false, 0},
      {"f", true, 7}, {"g", true, -12}, {"h", false, 0}, {"i", false, 0}, {"j", true, 3},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(defaults.boolForKey(row.key), row.flag) << row.key;
    EXPECT_EQ(defaults.integerForKey(row.key), row.number) << row.key;
  }
}

TEST(UserDefaults, StandardPathFollowsXdgConfigHome) {
  QTemporaryDir dir;
  qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
  // EXPECT_EQ carries on after a mismatch, so the variable is still unset below.
  EXPECT_EQ(UserDefaults::StandardPath(), dir.path() + "/Tovrel/com.Tovrel.data.recovery.ini");
  qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tovrel
