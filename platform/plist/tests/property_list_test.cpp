/*
 * Checks the property-list tree reader and writer, both on text in memory and on files in a
 * temporary folder. The fixture's Write stores a text and returns its path, which the tests then
 * pass to the functions that read a key, a dictionary or a whole file. A refusal shows as an empty
 * optional, so the tables mostly compare has_value with what is expected. The tests on malformed
 * and hiding markup rest on nesting being judged before a tree is built.
 */
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/fixtures/TempDir.h"

namespace tovrel::plist {
namespace {

namespace fs = std::filesystem;

class PropertyListFiles : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. With an empty m_dir, Write would build
  // paths such as "/tree.plist" in the root folder.
  void SetUp() override { ASSERT_FALSE(m_dir.empty()); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = m_dir + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned. An existing file of that name is replaced,
    // which lets the loops reuse one name.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fixtures::TempDir m_temp{"plist_test"};
  // Initialised from m_temp, so it must stay declared after it: members are set up in the order of
  // their declaration.
  const std::string m_dir = m_temp.path();
};

// A plain pointer here, so a text that starts with it has to wrap it in std::string before adding
// a literal. The plist element is left open for the caller to close.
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
  // The key exists but holds an integer; it is not converted to the text "257".
  EXPECT_EQ(ReadStringKey(path, "International"), std::nullopt);  // wrong type
  EXPECT_EQ(ReadStringKey(path, "Missing"), std::nullopt);
}

TEST_F(PropertyListFiles, RoundTripsAValueTree) {
  // Each value tests a limit of its kind: the integer does not fit in 32 bits, the bytes include 0
  // and 255, and 0.5 has an exact binary form, so the comparison does not depend on rounding.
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
  // Must be fatal, because the next line indexes the second element.
  ASSERT_EQ(back->at("ScanData").array->size(), 2u);
  EXPECT_EQ((*back->at("ScanData").array)[1].text, "b");
}

TEST_F(PropertyListFiles, RefusesWhatIsNotASmallXmlDictionary) {
  std::string deep = std::string(kHead);
  for (int i = 0; i < 200; ++i) deep += "<array>";
  for (int i = 0; i < 200; ++i) deep += "</array>";
  deep += "</plist>";
  // The truncated row holds the key International and the digit 1 before it breaks off, so it
  // shows that no part of a broken list is used. In the last row the string alone is
  // kDefaultMaxBytes long, so the markup around it puts the text over the limit.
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

// The text of a kept input; large ones are kept gzip-compressed (".gz").
std::string InputText(const fs::path& path) {
  if (path.extension() != ".gz") {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string text;
  gzFile file = gzopen(path.c_str(), "rb");
  // An input that cannot be opened comes back as empty text, which the test below rejects by name.
  if (!file) return text;
  char buffer[1 << 16];
  for (int n; (n = gzread(file, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  gzclose(file);
  return text;
}

// Inputs that once stopped the process (a zero character makes libplist abort, a deep
// tree overflows its stack) and their relatives: each is refused cleanly, also when the
// size limit is that of a scan record, so that the markup checks are what refuse them.
TEST_F(PropertyListFiles, MalformedInputFailsCleanly) {
  // 64 << 20 is 67108864 bytes.
  constexpr size_t kRecordLimit = size_t(64) << 20;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(TOVREL_TEST_DATA_DIR "/malformed")) {
    ++count;
    const std::string text = InputText(entry.path());
    // Empty text is refused by the reader as well, so without this check an unreadable input would
    // pass as a good refusal.
    ASSERT_FALSE(text.empty()) << entry.path();
    EXPECT_FALSE(ParseXml(text, kRecordLimit).has_value()) << entry.path();
    // The same bytes go through the file reader too, with the same limit, so both ways in are held
    // to the same result.
    EXPECT_FALSE(ReadFile(Write("input.plist", text), kRecordLimit).has_value()) << entry.path();
  }
  EXPECT_GE(count, 8);
  // A character reference that is not zero still reads.
  const auto path = Write("ok.plist", std::string(kHead) + "<dict><key>k</key><string>a&#65;&#x42;b</string></dict></plist>");
  EXPECT_EQ(ReadStringKey(path, "k"), "aABb");
}

// Nesting is counted on the raw text, so nothing may hide a tag from the count: markup
// that could is refused after the prolog, and the count never goes below zero. What
// real lists hold, in the prolog and in values, still reads.
TEST_F(PropertyListFiles, MarkupThatCouldHideNestingIsRefused) {
  // The body becomes the value of the key k. A prolog passed in place of the default must end with
  // an open plist tag, because the closing one is always added.
  const auto list = [](const std::string& body, const std::string& prolog = kHead) {
    return prolog + "<dict><key>k</key>" + body + "</dict></plist>";
  };
  // Below the root dictionary, as many arrays as the limit leaves.
  std::string deep;
  // Counting starts at 1 because the root dictionary already uses one level, which leaves
  // kMaxDepth - 1 arrays. The row that wraps one more array around this must fail.
  for (int i = 1; i < kMaxDepth; ++i) deep += "<array>";
  deep += "<string>x</string>";
  for (int i = 1; i < kMaxDepth; ++i) deep += "</array>";
  // Rows that read stand beside close relatives that do not: escaped markup in a value is plain
  // text, while the same characters in a comment or CDATA are refused. In
  // CommentHidingClosingTags, a count that took the two commented tags as real would be too low
  // for the two arrays that follow.
  const struct {
    const char* name;
    std::string text;
    bool reads;
  } rows[] = {
      {"PlainList", list("<string>v</string>"), true},
      {"DeepAtTheLimit", list(deep), true},
      {"OneLevelTooDeep", list("<array>" + deep + "</array>"), false},
      {"EscapedMarkupInAValue", list("<string>&lt;!-- &lt;/array&gt; --&gt;</string>"), true},
      {"QuotedAttribute", "<?xml version='1.0'?>\n<plist version=\"1.0\"><dict/></plist>", true},
      {"CommentInTheProlog", list("<string>v</string>", "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<plist>"), true},
      {"CommentInTheBody", list("<!-- note --><string>v</string>"), false},
      {"CommentHidingClosingTags", list("<!-- </array></array> --><array><array><string>v</string></array></array>"), false},
      {"CDataInAValue", list("<string><![CDATA[</array>]]></string>"), false},
      {"InstructionInTheBody", list("<?keep </array>?><string>v</string>"), false},
      {"DocTypeInTheBody", list("<!DOCTYPE plist><string>v</string>"), false},
      {"DocTypeSubset", list("<string>v</string>", "<!DOCTYPE plist [<!ENTITY e \"</array>\">]>\n<plist>"), false},
      {"QuoteOpenAtTheTagEnd", list("<array a=\"></array>\"><string>v</string></array>"), false},
      {"QuoteOpenInTheDocType", list("<string>v</string>", "<!DOCTYPE plist \"><array>\">\n<plist>"), false},
      {"CloseBeforeOpen", std::string(kHead) + "</array><dict><key>k</key><string>v</string></dict></plist>", false},
      {"CloseAfterTheRoot", list("<string>v</string>") + "</array>", false},
      {"UnclosedComment", list("<string>v</string>", "<!-- <plist>"), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ParseXml(row.text).has_value(), row.reads);
  }
}

TEST_F(PropertyListFiles, DoesNotFollowALinkInPlaceOfTheFile) {
  const auto target = Write("real.plist", std::string(kHead) + "<dict><key>Partner</key><string>7</string></dict></plist>");
  const std::string link = m_dir + "/Partner.plist";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // Reading the target directly succeeds, so the empty answer through the link is due to the link
  // and not to the content.
  EXPECT_EQ(ReadStringKey(target, "Partner"), "7");
  EXPECT_EQ(ReadStringKey(link, "Partner"), std::nullopt);
}

}  // namespace
}  // namespace tovrel::plist
