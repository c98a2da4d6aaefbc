/*
 * Checks how an interface language is detected, chosen, stored and turned into texts. Plain tests
 * feed fixed rows to the detection functions and a hand-made table to the parser. The LanguageTest
 * fixture builds a small resource directory, an edition file and a settings file under a temporary
 * path, and hands them to NSLanguage through Sources, so those tests depend on neither the user's
 * settings nor the system language. There each test writes the edition and any stored choice first
 * and constructs NSLanguage afterwards. The last test reads the real shipped tables instead.
 */
#include "app/core/Configuration.h"
#include "app/core/LanguageTable.h"
#include "app/core/NSLanguage.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tovrel {
namespace {

// Region and script both count for Chinese: zh-Hant-TW gives 12 and zh-Hant-HK gives 2, while
// zh-Hant alone gives 0, the same result as an unknown xx or an empty text. Matching by prefix
// alone would break these rows.
TEST(LanguageDetection, PreferredLanguageTextsToNumbers) {
  const struct { const char* preferred; int64_t number; } rows[] = {
      {"zh-Hant-TW", 12}, {"ko-KR", 4},   {"pt-PT", 8},       {"zh", 1},        {"zh-Hans", 1},
      {"zh-Hans-CN", 1},  {"zh-Hant-HK", 2}, {"zh-Hant-MO", 2}, {"zh-Hant", 0},  {"zh-Hant-SG", 12},
      {"zh-Hans-SG", 0},  {"pt-BR", 8},   {"de-DE", 5},       {"fr-CA", 10},    {"ja", 3},
      {"ar-EG", 7},       {"he-IL", 17},  {"en-US", 0},       {"", 0},          {"tr-TR", 23},
      {"sv-SE", 22},      {"jpn", 3},     {"xx", 0},
  };
  for (const auto& row : rows)
    EXPECT_EQ(NSLanguage::NumberForPreferredLanguage(row.preferred), row.number) << row.preferred;
}

// The encoding after the dot and the modifier after the @ are dropped, and Chinese gains a script
// from its region: zh_HK becomes zh-Hant-HK. C and POSIX name no language and give an empty text,
// which the detection above maps to 0.
TEST(LanguageDetection, PosixLocalesInPreferredForm) {
  const struct { const char* locale; const char* preferred; } rows[] = {
      {"zh_TW.UTF-8", "zh-Hant-TW"}, {"zh_CN.UTF-8", "zh-Hans-CN"}, {"zh_HK", "zh-Hant-HK"},
      {"ko_KR.UTF-8", "ko-KR"},      {"pt_PT.UTF-8@euro", "pt-PT"}, {"de", "de"},
      {"C", ""},                     {"POSIX", ""},                {"C.UTF-8", ""},
      {"sr_RS@latin", "sr-RS"},      {"zh-Hant-TW", "zh-Hant-TW"}, {"", ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(NSLanguage::PreferredFromPosixLocale(row.locale), row.preferred) << row.locale;
  EXPECT_EQ(NSLanguage::NumberForPreferredLanguage(NSLanguage::PreferredFromPosixLocale("zh_TW.UTF-8")), 12);
}

TEST(LanguageTables, ParsesKeysValuesEscapesAndComments) {
  const QByteArray text =
      "/* header */\n"
      "\"高级设置\" = \"Settings\";\n"
      "// line comment\n"
      "\"quote\" = \"say \\\"hi\\\"\\n\\tnext \\\\ \\u00e9\";\n"
      "bare_key = \"bare\";\n"
      "\"broken\" = \"no end\" \n"
      "\"after\" = \"still read\";\n"
      "\"dup\" = \"one\"; \"dup\" = \"two\";\n"
      "\"self\";\n"
      "\"unterminated = \"x";
  // The input breaks off inside its last entry; the entries before it must still come back.
  const LanguageTable table = ParseLanguageStrings(text);
  EXPECT_EQ(table.value(QString::fromUtf8("高级设置")), "Settings");
  EXPECT_EQ(table.value("quote"), QString::fromUtf8("say \"hi\"\n\tnext \\ é"));
  EXPECT_EQ(table.value("bare_key"), "bare");
  EXPECT_FALSE(table.contains("broken"));
  // A later duplicate replaces the earlier value.
  EXPECT_EQ(table.value("dup"), "two");
  // An entry without a value stands for its own key.
  EXPECT_EQ(table.value("self"), "self");
  EXPECT_FALSE(table.contains("after"));  // swallowed by the broken entry up to its ';'
  // UTF-16 with a byte-order mark.
  QByteArray utf16("\xFF\xFE", 2);
  const QString line = QString::fromUtf8("\"键\" = \"值\";");
  // size() counts 16-bit units, hence the doubling: the 10 units of the line make 20 bytes. They
  // are in the machine's byte order, which fits the FF FE mark on a little-endian host.
  utf16.append(reinterpret_cast<const char*>(line.utf16()), line.size() * 2);
  EXPECT_EQ(ParseLanguageStrings(utf16).value(QString::fromUtf8("键")), QString::fromUtf8("值"));
  EXPECT_TRUE(ParseLanguageStrings("").isEmpty());
  // A long run of quotes without a semicolon must neither hang the parser nor yield more than one
  // entry.
  EXPECT_TRUE(ParseLanguageStrings(QByteArray(1000, '"')).size() <= 1);
}

class LanguageTest : public ::testing::Test {
 protected:
  // The English value differs from its key, so a test can tell a loaded table from the fallback
  // that shows the key. zh-Hant.lproj gets no table.
  void SetUp() override {
    QDir().mkpath(m_dir.path() + "/res/en.lproj");
    QDir().mkpath(m_dir.path() + "/res/zh-Hans.lproj");
    QDir().mkpath(m_dir.path() + "/res/zh-Hant.lproj");
    Write("en.lproj/Language.strings", "\"语言\" = \"Language\";\n");
    Write("zh-Hans.lproj/Language.strings", "\"语言\" = \"语言\";\n");
  }
  // The directory must exist already, since opening a file does not create it. Opening truncates,
  // so a second call replaces the content, and the destructor of f flushes it to disk before the
  // caller goes on.
  void Write(const QString& name, const QByteArray& bytes) {
    QFile f(m_dir.path() + "/res/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  void Edition(int international) {
    Write("Configuration.plist", QStringLiteral("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>International"
                                                "</key><integer>%1</integer></dict></plist>")
                                     .arg(international)
                                     .toUtf8());
  }
  // The result points into the fixture, so an NSLanguage built from it must not outlive the test.
  // The lambda reads m_preferred at each call, which lets a test change the system language after
  // construction.
  NSLanguage::Sources Sources() {
    NSLanguage::Sources s;
    s.defaults = &m_defaults;
    s.configurationPlist = m_dir.path() + "/res/Configuration.plist";
    s.resourcesDir = m_dir.path() + "/res";
    s.preferredLanguages = [this] { return m_preferred; };
    return s;
  }
  // Must stay above m_defaults, whose path is built from it: members are initialised in the order
  // of their declaration.
  QTemporaryDir m_dir;
  UserDefaults m_defaults{m_dir.path() + "/defaults.ini"};
  QStringList m_preferred{"ko-KR", "en-US"};
};

TEST_F(LanguageTest, InternationalFirstStartTakesTheSystemLanguage) {
  Edition(1);
  NSLanguage language(Sources());
  EXPECT_EQ(language.International(), 1);
  EXPECT_EQ(language.Language(), 4);
  // The detected language is stored twice, as a code and as a number in text form.
  EXPECT_EQ(m_defaults.stringForKey(defaults_key::AppLanguage), "ko");
  EXPECT_EQ(m_defaults.stringForKey(defaults_key::Language_Key), "4");
  EXPECT_EQ(language.lproj(), "");  // no ko.lproj yet
  EXPECT_EQ(language.Localized(QString::fromUtf8("语言")), QString::fromUtf8("语言"));
  EXPECT_EQ(language.lc(), "ko_KR");
}

TEST_F(LanguageTest, ChineseEditionIgnoresTheStoredChoice) {
  Edition(0);
  // 5 is German in the detection rows; the Chinese edition still answers 1, and so does a missing
  // edition file below.
  m_defaults.setString(defaults_key::Language_Key, "5");
  EXPECT_EQ(NSLanguage(Sources()).Language(), 1);
  QFile::remove(m_dir.path() + "/res/Configuration.plist");
  EXPECT_EQ(NSLanguage(Sources()).Language(), 1);
  EXPECT_EQ(NSLanguage(Sources()).International(), 0);
}

TEST_F(LanguageTest, StoredChoiceAndFollowTheSystem) {
  Edition(1);
  // A stored 0 is a real choice: it wins over ko-KR, which a first start would take.
  m_defaults.setString(defaults_key::Language_Key, "0");
  NSLanguage language(Sources());
  EXPECT_EQ(language.Language(), 0);
  EXPECT_EQ(language.Text(QString::fromUtf8("语言")), "Language");
  EXPECT_EQ(language.Text("missing key"), "missing key");
  EXPECT_EQ(language.lproj(), m_dir.path() + "/res/en.lproj");

  m_preferred = {"zh-Hant-TW"};
  language.setLanguage(NSLanguage::kFollowSystem);
  // The stored number keeps the wish to follow the system, not the language found; the code beside
  // it holds the resolved language.
  EXPECT_EQ(m_defaults.stringForKey(defaults_key::Language_Key), "10001");
  EXPECT_EQ(m_defaults.stringForKey(defaults_key::AppLanguage), "zh-Hant");
  EXPECT_EQ(language.UseLanguage(), 12);
  EXPECT_EQ(language.lc(), "en_GB");
  m_preferred = {"fr-CA"};
  language.setLanguage(NSLanguage::kFollowSystem);
  EXPECT_EQ(m_defaults.stringForKey(defaults_key::AppLanguage), "fr");
  // A table that does not exist shows keys.
  EXPECT_EQ(language.Text(QString::fromUtf8("语言")), QString::fromUtf8("语言"));

  // Text that is no number reads as 0 and does not count as a first start, which would give 10 for
  // fr-CA.
  m_defaults.setString(defaults_key::Language_Key, "abc");
  EXPECT_EQ(NSLanguage(Sources()).Language(), 0);
}

TEST_F(LanguageTest, RightToLeftForArabicAndHebrew) {
  Edition(1);
  NSLanguage language(Sources());
  for (int64_t n = 0; n <= 23; ++n) {
    language.setLanguage(n);
    EXPECT_EQ(language.Direction(), (n == 7 || n == 17) ? 1 : 0) << n;
    EXPECT_EQ(m_defaults.stringForKey(defaults_key::AppLanguage), NSLanguage::CodeOf(n));
  }
  language.setLanguage(NSLanguage::kFollowSystem);
  EXPECT_EQ(language.Direction(), 0);
  // No setLanguage call follows, so Direction has to consult the preferred list anew.
  m_preferred = {"he-IL"};
  EXPECT_EQ(language.Direction(), 1);
  m_preferred = {"ar"};
  EXPECT_EQ(language.Direction(), 1);
  EXPECT_EQ(language.lc(), "en_GB");
  language.setLanguage(12);
  EXPECT_EQ(language.lc(), "en_GB");
  language.setLanguage(0);
  EXPECT_EQ(language.lc(), "en_GB");
}

// The shipped tables: both hold every key the built windows look up, and each value is
// a real text.
TEST(ShippedTables, ChineseAndEnglishCoverTheMenuAndCategories) {
  const QString resources = QStringLiteral(TOVREL_SOURCE_DIR "/resources");
  const char* keys[] = {"高级设置", "语言", "跟随系统", "检查更新", "隐私协议", "意见反馈", "关于我们", "使用帮助",
                        "打开日志", "OutApp", "HelpBt", "Window", "ServiceURL", "图片", "文档", "压缩包",
                        "音频", "视频", "其他", "确定", "取消"};
  for (const char* code : {"en", "zh-Hans"}) {
    const LanguageTable table = LoadLanguageStrings(resources + "/" + code + ".lproj/Language.strings");
    for (const char* key : keys) {
      // value() also gives an empty text for an absent key, so presence is checked first.
      ASSERT_TRUE(table.contains(QString::fromUtf8(key))) << code << " " << key;
      EXPECT_FALSE(table.value(QString::fromUtf8(key)).isEmpty()) << code << " " << key;
    }
  }
  const LanguageTable en = LoadLanguageStrings(resources + "/en.lproj/Language.strings");
  const LanguageTable zh = LoadLanguageStrings(resources + "/zh-Hans.lproj/Language.strings");
  EXPECT_EQ(en.value(QString::fromUtf8("高级设置")), "Settings");
  // The two tables hold the same keys.
  QStringList enKeys = en.keys(), zhKeys = zh.keys();
  enKeys.sort();
  zhKeys.sort();
  EXPECT_EQ(enKeys, zhKeys);
  // Two empty tables would pass the comparison above; this rules them out.
  EXPECT_GT(enKeys.size(), 100);
  for (auto it = en.begin(); it != en.end(); ++it)
    if (it.key() != "ServiceURL") {
      // A Chinese character in an English value means a text left untranslated.
      EXPECT_FALSE(it.value().contains(QRegularExpression("[\\x{4e00}-\\x{9fff}]"))) << it.key().toStdString();
    }
}

}  // namespace
}  // namespace tovrel
