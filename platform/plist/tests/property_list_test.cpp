#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/fixtures/TempDir.h"

namespace tovrel::plist {
namespace {

namespace fs = std::filesystem;

class PropertyListFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_dir.empty()); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = m_dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fixtures::TempDir m_temp{"plist_test"};
  const std::string m_dir = m_temp.path();
};

const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";

TEST_F(PropertyListFiles, ReadsTheConfigurationKeys) {
  const auto path = Write("Configuration.plist", std::string(kHead) +
      "<dict><key>International</key><integer>257</integer>"
      "<key>Partner</key><string>渠道 42</string><key>Negative</key><integer>-3</integer></dict></plist>");
  EXPECT_EQ(ReadIntegerKey(path, "International"), 257);
  EXPECT_EQ(ReadIntegerKey(path, "Negative"), -3);
  EXPECT_EQ(ReadStringKey(path, "Partner"), "渠道 42");
  EXPECT_EQ(ReadStringKey(path, "International"), std::nullopt);  // wrong type
  EXPECT_EQ(ReadStringKey(path, "Missing"), std::nullopt);
}

TEST_F(PropertyListFiles, RoundTripsAValueTree) {
  Dictionary inner{{"ScanCurrentPost", Value::MakeInteger(123456789012LL)},
                   {"Bytes", Value::MakeData({0, 1, 2, 255})},
                   {"On", Value::MakeBoolean(true)},
                   {"Ratio", Value::MakeReal(0.5)}};
  Dictionary rootDict{{"Version", Value::MakeString("300")},
                      {"DiskInfo", Value::MakeDictionary(inner)},
                      {"ScanData", Value::MakeArray({Value::MakeString("a"), Value::MakeString("b")})}};
  const auto path = Write("tree.plist", ToXml(Value::MakeDictionary(rootDict)));
  const auto back = ReadDictionary(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("Version").text, "300");
  const Value& disk = back->at("DiskInfo");
  EXPECT_EQ(disk.find("ScanCurrentPost")->integer, 123456789012LL);
  EXPECT_EQ(disk.find("Bytes")->data, (std::vector<uint8_t>{0, 1, 2, 255}));
  EXPECT_TRUE(disk.find("On")->boolean);
  EXPECT_DOUBLE_EQ(disk.find("Ratio")->real, 0.5);
  ASSERT_EQ(back->at("ScanData").array->size(), 2u);
  EXPECT_EQ((*back->at("ScanData").array)[1].text, "b");
}

TEST_F(PropertyListFiles, RefusesWhatIsNotASmallXmlDictionary) {
  std::string deep = std::string(kHead);
  for (int i = 0; i < 200; ++i) deep += "<array>";
  for (int i = 0; i < 200; ++i) deep += "</array>";
  deep += "</plist>";
  const struct { const char* name; std::string text; } rows[] = {
      {"empty", ""},
      {"not xml", "International = 1"},
      {"binary", std::string("bplist00\xd1\x01\x02", 11)},
      {"truncated", std::string(kHead) + "<dict><key>International</key><integer>1"},
      {"array root", std::string(kHead) + "<array><string>x</string></array></plist>"},
      {"too deep", deep},
      {"too large", std::string(kHead) + "<dict><key>k</key><string>" + std::string(kDefaultMaxBytes, 'x') +
                        "</string></dict></plist>"},
  };
  for (const auto& row : rows) {
    const auto path = Write("bad.plist", row.text);
    EXPECT_FALSE(ReadDictionary(path).has_value()) << row.name;
    EXPECT_EQ(ReadIntegerKey(path, "International"), std::nullopt) << row.name;
  }
  EXPECT_FALSE(ReadDictionary(m_dir + "/missing.plist").has_value());
  EXPECT_FALSE(ReadDictionary(m_dir).has_value());  // a folder
}

// Inputs that once stopped the process (a zero character makes libplist abort) and
// their relatives: each is refused cleanly.
TEST_F(PropertyListFiles, MalformedInputFailsCleanly) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(TOVREL_TEST_DATA_DIR "/malformed")) {
    ++count;
    EXPECT_FALSE(ReadFile(entry.path().string()).has_value()) << entry.path();
  }
  EXPECT_GE(count, 3);
  // A character reference that is not zero still reads.
  const auto path = Write("ok.plist", std::string(kHead) + "<dict><key>k</key><string>a&#65;&#x42;b</string></dict></plist>");
  EXPECT_EQ(ReadStringKey(path, "k"), "aABb");
}

TEST_F(PropertyListFiles, DoesNotFollowALinkInPlaceOfTheFile) {
  const auto target = Write("real.plist", std::string(kHead) + "<dict><key>Partner</key><string>7</string></dict></plist>");
  const std::string link = m_dir + "/Partner.plist";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(ReadStringKey(target, "Partner"), "7");
  EXPECT_EQ(ReadStringKey(link, "Partner"), std::nullopt);
}

}  // namespace
}  // namespace tovrel::plist
