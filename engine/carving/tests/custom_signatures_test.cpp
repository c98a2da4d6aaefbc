// filesig.conf: the grammar, its errors, which files are read, and the signatures'
// reach.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingIndex.h"
#include "engine/carving/CustomSignatures.h"

namespace tovrel {
namespace {

struct Line {
  std::string ext;
  uint32_t offset;
  std::string bytes;
};

struct ParseCase {
  const char* name;
  std::string text;
  std::vector<Line> lines;
  bool failed;
  // The text from the first character the parser could not take. For 0x123 the pair 12 is read as
  // a byte and "3" is left over, so this begins at that "3". It is empty when the text simply ran
  // out.
  std::string failedAt;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of ParseCase.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class SignatureGrammar : public testing::TestWithParam<ParseCase> {};

TEST_P(SignatureGrammar, Parses) {
  const ParseCase& c = GetParam();
  const SignatureParse parse = parse_signature_text(c.text);
  // This has to be an ASSERT, because the loop uses the expected count to index the parsed lines.
  ASSERT_EQ(parse.lines.size(), c.lines.size());
  for (size_t i = 0; i < c.lines.size(); ++i) {
    EXPECT_EQ(parse.lines[i].extension, c.lines[i].ext);
    EXPECT_EQ(parse.lines[i].offset, c.lines[i].offset);
    // Both sides are compared as whole strings with their lengths, so a zero byte inside a value
    // does not end the comparison.
    EXPECT_EQ(std::string(parse.lines[i].value.begin(), parse.lines[i].value.end()), c.lines[i].bytes);
  }
  EXPECT_EQ(parse.failed, c.failed);
  EXPECT_EQ(parse.failedAt, c.failedAt);
}

using std::string_literals::operator""s;

// Lines completed before a failure stay in the result, as UnterminatedStringFailsSilently shows
// with "ok". The offset is kept modulo 2^32, so 4294967297 becomes 1. The s suffix in
// EscapesInAString keeps the bytes behind the embedded zero, which a plain literal would lose.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureGrammar,
    testing::Values(
        ParseCase{"HexRun", "jpg 0 0xffd8FF\n", {{"jpg", 0, "\xff\xd8\xff"}}, false, ""},
        ParseCase{"HexOffsetStringsAndCharacters", "abc 0x1F \"A\\\"B\" 'c' ,'\\n'\r\n",
                  {{"abc", 31, "A\"Bc\n"}}, false, ""},
        ParseCase{"EscapesInAString", "x 7 \"a\\0\\b\\t\\r\\q\"", {{"x", 7, "a\0\b\t\rq"s}}, false, ""},
        ParseCase{"ExtensionAloneTakesTheNextLine", "abc\n12 \"AB\"\n", {{"abc", 12, "AB"}}, false, ""},
        ParseCase{"CommentsAndTheEndOfTheTextEndALine", "# one\n# two\nx 3 'Q'", {{"x", 3, "Q"}}, false, ""},
        ParseCase{"NoOffsetMeansZero", "x \"Z\"\n", {{"x", 0, "Z"}}, false, ""},
        ParseCase{"OffsetWrapsAt32Bits", "x 4294967297 'a'\n", {{"x", 1, "a"}}, false, ""},
        ParseCase{"OffsetWithoutItemsIsNoError", "x 5\ny 0 'a'\n", {{"y", 0, "a"}}, false, ""},
        ParseCase{"EmptyLineTakesTheNextExtensionAsAnItem", "a 0 'x'\n\nb 0 'y'\n", {{"a", 0, "x"}}, true,
                  "b 0 'y'\n"},
        ParseCase{"OddHexDigitFails", "x 0 0x123\ny 0 'a'\n", {}, true, "3\ny 0 'a'\n"},
        ParseCase{"ZeroWithoutX", "x 0 07\n", {}, true, "07\n"},
        ParseCase{"CharacterWithoutClosingQuote", "x 0 'ab'\n", {}, true, "b'\n"},
        ParseCase{"UnterminatedStringFailsSilently", "ok 1 'k'\nx 0 \"abc", {{"ok", 1, "k"}}, true, ""},
        ParseCase{"BackslashAtTheEnd", "x 0 '\\", {}, true, ""},
        ParseCase{"ExtensionRunningToTheEndIsDropped", "x 0 'a'\nlonely", {{"x", 0, "a"}}, false, ""}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

class SignatureFile : public testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("filesig-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The mode is set by chmod because the umask would alter the one given at creation, and a
  // rewritten file keeps its earlier mode. Giving the file to another owner needs root, so these
  // tests have to run as root.
  std::string Write(const std::string& text, mode_t mode = 0644, uid_t owner = 0) {
    const std::string path = (dir / "filesig.conf").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
    EXPECT_EQ(chown(path.c_str(), owner, 0), 0);
    return path;
  }
  std::filesystem::path dir;
};

TEST_F(SignatureFile, OnlyTrustedFilesOfAtMost100MiBAreRead) {
  EXPECT_EQ(read_signature_file(Write("x 0 'a'\n").c_str(), std::nullopt), "x 0 'a'\n");
  EXPECT_FALSE(read_signature_file(Write("x 0 'a'\n", 0666).c_str(), std::nullopt));  // writable by others
  EXPECT_FALSE(read_signature_file(Write("x 0 'a'\n", 0644, 54321).c_str(), std::nullopt));
  EXPECT_TRUE(read_signature_file(Write("x 0 'a'\n", 0644, 54321).c_str(), uid_t(54321)));  // the console user's
  const std::string path = Write("");
  // truncate extends the empty file without writing data, so the limit of 100 * 1024 * 1024 =
  // 104857600 bytes is tested cheaply. That size is still read, and one byte more is refused.
  ASSERT_EQ(truncate(path.c_str(), 104857600), 0);
  EXPECT_EQ(read_signature_file(path.c_str(), std::nullopt)->size(), 104857600u);
  ASSERT_EQ(truncate(path.c_str(), 104857601), 0);
  EXPECT_FALSE(read_signature_file(path.c_str(), std::nullopt));
  EXPECT_FALSE(read_signature_file((dir / "missing.conf").c_str(), std::nullopt));
}

register_fn_t SigOnly(const file_hint* hint) { return hint == &file_hint_sig ? register_sig : nullptr; }

TEST_F(SignatureFile, LinesReachingPastTheReadableSpanAreRefusedAndTheLaterLineWins) {
  // The "far" line would need bytes 8190 to 8192, one more than 8192 bytes can hold. It is dropped
  // without stopping the lines after it, which leaves two placed checks.
  Write("first 0 \"ZZ\"\nfar 8190 \"ABC\"\nlast 1 'Z'\n");
  const auto previous = std::filesystem::current_path();
  // register_sig finds filesig.conf through the working directory, so Build has to run while this
  // one is set. The old directory is restored before any check can end the test early.
  std::filesystem::current_path(dir);
  const file_hint* list[] = {&file_hint_sig, nullptr};
  CarvingIndex index;
  index.Build(list, SigOnly);
  std::filesystem::current_path(previous);
  EXPECT_EQ(index.lastPlaced(), 2u);

  std::vector<uint8_t> block(kCarvingHeaderReadable, 0);
  std::memcpy(block.data(), "ZZ", 2);
  file_recovery_state current{}, candidate{};
  ASSERT_TRUE(index.Match(block.data(), &current, &candidate));
  EXPECT_STREQ(candidate.ext_name, "last");  // both match: the later line names the file
  EXPECT_EQ(candidate.data_check, nullptr);  // no size rule
  // With "ZY" at the start, "first" fails on its second byte and "last" finds 'Y' at offset 1, so
  // neither line matches.
  block[1] = 'Y';
  block[0] = 'Z';
  candidate = {};
  ASSERT_FALSE(index.Match(block.data(), &current, &candidate));
}

}  // namespace
}  // namespace tovrel
