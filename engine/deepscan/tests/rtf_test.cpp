// RTF converter: tokenizer parts, control-word events, plain text of documents written
// by hand, by pandoc and by a script in code pages, and nesting that must end cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/deepscan/RtfProcess.h"
#include "engine/deepscan/RtfReader.h"
#include "engine/deepscan/RtfTokenizer.h"
#include "engine/deepscan/tests/deepscan_support.h"

namespace tovrel {
namespace {

// Four layers of the RTF code are checked here, from the inside out: input split into parts,
// parser calls on a processor, the converter's text, and the built probe on whole documents. At
// the first two layers the results are flattened into one string, parts by a helper and calls by a
// recording processor, so that a case is just an input beside its expected trace. Messages reach
// the observer below, which keeps them in order with a prefix for their kind. The parser does its
// work in its constructor, so source, processor and observer must exist before it, and their
// results can be read right after.
class CollectingObserver : public format::observer {
 public:
  void debug(const std::string& text) override { lines.push_back("DEBUG " + text); }
  void warning(int level, const std::string& text) override { lines.push_back("W" + std::to_string(level) + " " + text); }
  void error(int level, const std::string& text) override { lines.push_back("E" + std::to_string(level) + " " + text); }
  std::vector<std::string> lines;
};

// "T(text)", "{", "}", "\name" with its parameter, "'hh" for an escaped byte.
std::string Parts(const std::string& input) {
  // Pulls parts until the tokenizer returns null, and writes them with one blank between. A blank
  // in the input stays visible because it is shown inside its own T( ).
  std::istringstream in(input);
  format::utils::stream_source source(in);
  CollectingObserver log;
  rtfcore::Reader reader(source, log);
  std::string out;
  while (rtfcore::Part* p = rtfcore::get_next_part(reader)) {
    if (!out.empty()) out += ' ';
    switch (p->type) {
      case rtfcore::kPartText: out += "T(" + p->text + ")"; break;
      case rtfcore::kPartGroupStart: out += "{"; break;
      case rtfcore::kPartGroupEnd: out += "}"; break;
      case rtfcore::kPartWord:
        out += "\\" + p->text;
        // hasParameter decides, not the value, so a word given an explicit 0 is told apart from
        // one with no number.
        if (p->hasParameter) out += std::to_string(p->parameter);
        break;
      case rtfcore::kPartHexByte: {
        char hex[4];
        // The cast to uint8_t keeps a high byte from being sign-extended where char is signed:
        // 0xe9 must print as "e9", while 0xffffffe9 would be cut to "fff" by the four-byte buffer.
        // An empty text leaves the bare quote that HexNotDigitsIsZero expects.
        std::snprintf(hex, sizeof hex, "%02x", p->text.empty() ? 0 : unsigned(uint8_t(p->text[0])));
        out += std::string("'") + (p->text.empty() ? "" : hex);
        break;
      }
    }
  }
  return out;
}

// The name becomes part of the test's name, so it must be unique in its table and made of letters
// and digits, as GoogleTest demands. The same holds for the other case tables.
struct TokenCase {
  const char* name;
  std::string input;
  std::string parts;
};

// GoogleTest finds this overload through the argument's namespace; without it a failing case would
// be shown as a dump of the struct's bytes.
void PrintTo(const TokenCase& c, std::ostream* out) { *out << c.name; }

class RtfTokenizer : public ::testing::TestWithParam<TokenCase> {};

TEST_P(RtfTokenizer, Parts) { EXPECT_EQ(Parts(GetParam().input), GetParam().parts); }

// Some expectations come from arithmetic or limits. A parameter wraps at 32 bits: 99999999999 - 23
// * 4294967296 = 1215752191. A text run is cut after 256 bytes, so 257 of them give two parts. A
// hex digit missing at the end of input counts as 0, so \'e becomes e0. One blank after a control
// word belongs to the word, which is why "\fs24 x" yields no T( ).
INSTANTIATE_TEST_SUITE_P(
    Cases, RtfTokenizer,
    ::testing::Values(
        TokenCase{"Words", "Hello world", "T(Hello) T( ) T(world)"},
        TokenCase{"BlanksCollapse", "a   b", "T(a) T( ) T(b)"},
        TokenCase{"TabIsBlank", "a\tb", "T(a) T( ) T(b)"},
        TokenCase{"LineEndsVanishInText", "two\r\nwords", "T(twowords)"},
        TokenCase{"BackslashLineFeedIsPar", "a\\\nb", "T(a) \\par T(b)"},
        TokenCase{"Groups", "{\\rtf1}", "{ \\rtf1 }"},
        TokenCase{"WordWithParameter", "\\fs24 x", "\\fs24 T(x)"},
        TokenCase{"NegativeParameter", "\\li-360\\b", "\\li-360 \\b"},
        TokenCase{"ParameterWraps", "\\u99999999999 ", "\\u1215752191"},
        TokenCase{"Star", "\\*\\foo", "\\* \\foo"},
        TokenCase{"EmptyNameWithParameter", "\\1", "\\1"},
        TokenCase{"SemicolonEndsWord", "\\f1;", "\\f1 T(;)"},
        TokenCase{"ParameterEndsAtLetter", "\\u20320?x", "\\u20320 T(?x)"},
        TokenCase{"HexByte", "caf\\'e9", "T(caf) 'e9"},
        TokenCase{"HexUpperCase", "\\'C4\\'E3", "'c4 'e3"},
        TokenCase{"HexNotDigitsIsZero", "\\'zz", "'"},
        TokenCase{"HexCutByEnd", "\\'e", "'e0"},
        TokenCase{"EscapedBraces", "\\{\\}\\\\", "T({) T(}) T(\\)"},
        TokenCase{"SymbolWords", "\\~\\-\\_x", "\\~ \\- \\_ T(x)"},
        TokenCase{"HighByteIsText", "\xff", "T(\xff)"},
        TokenCase{"TextRunOf256", std::string(256, 'a') + "b", "T(" + std::string(256, 'a') + ") T(b)"},
        TokenCase{"BackslashAtEnd", "x\\", "T(x) \\"}),
    [](const auto& info) { return info.param.name; });

// A processor that records the events that carry meaning, one short word each.
class RecordingProcessor : public format::processor {
 public:
  std::string trace;
  // Events are separated by one blank and none leads, so the expected strings must be spaced the
  // same way. Overrides with an empty body leave no trace, and a case can't tell whether they were
  // called.
  void Add(const std::string& event) {
    if (!trace.empty()) trace += ' ';
    trace += event;
  }
  void charset(int32_t v) override { Add("charset(" + std::to_string(v) + ")"); }
  void codepage(int32_t v) override { Add("codepage(" + std::to_string(v) + ")"); }
  void begin() override {}
  void end() override {}
  void title(const std::string& t) override { Add("title(" + t + ")"); }
  void keywords(const std::string& t) override { Add("keywords(" + t + ")"); }
  void author(const std::string& t) override { Add("author(" + t + ")"); }
  void summary(int32_t c, int32_t v) override { Add("summary(" + std::to_string(c) + "," + std::to_string(v) + ")"); }
  void print(const std::string& t) override { Add("print(" + t + ")"); }
  void print_symbol(const std::string&) override {}
  void print_forced_space() override {}
  int print_unicode(int32_t code) override {
    Add("u(" + std::to_string(code) + ")");
    return 1;
  }
  void hyperlink(const std::string& t) override { Add("link(" + t + ")"); }
  void hyperlink_base(const std::string&) override {}
  // The number is a code for a special character, not the character itself: \tab arrives as 25,
  // and \par and \line both as 16.
  void print_char(int c) override { Add("char(" + std::to_string(c) + ")"); }
  void font_smaller_begin() override {}
  void font_smaller_end() override {}
  void table_begin() override { Add("table"); }
  void table_end() override { Add("/table"); }
  void table_cell_begin() override { Add("cell"); }
  void table_cell_end() override { Add("/cell"); }
  void table_row_begin() override { Add("row"); }
  void table_row_end() override { Add("/row"); }
  // Hands out the address of a member, so nothing has to be freed in image_end. Its byte count is
  // not reset here: a second picture in one input would report the sum of both.
  format::image_manager* image_begin(const format::picture_description& p) override {
    Add("image(" + std::to_string(p.type) + "," + std::to_string(p.width) + "x" + std::to_string(p.height) + ")");
    return &image;
  }
  void image_end(format::image_manager*) override { Add("/image(" + std::to_string(image.bytes) + ")"); }
  void enable_attr(int32_t, int32_t, bool) override {}
  void attr_push(int32_t a, int32_t p) override { Add("push(" + std::to_string(a) + "," + std::to_string(p) + ")"); }
  void attrstack_push() override {}
  void attrstack_drop() override {}
  int attr_pop(int32_t a) override {
    Add("pop(" + std::to_string(a) + ")");
    return 1;
  }
  void attr_drop_all() override {}
  void attr_pop_all() override {}
  void attr_pop_dump() override {}
  void attr_remove(const int32_t*, size_t count) override { Add("remove(" + std::to_string(count) + ")"); }
  // Number 0 is kept out of the trace, so an expected string shows a style only where a numbered
  // one is applied, as \s1 gives style(0,1).
  void attr_push_style(int32_t kind, int32_t n) override {
    if (n) Add("style(" + std::to_string(kind) + "," + std::to_string(n) + ")");
  }
  void register_style(const format::style& s) override { Add("defstyle(" + std::to_string(s.number) + "," + s.name + ")"); }
  void register_font(int32_t n, const std::string& name, int32_t cs) override {
    Add("font(" + std::to_string(n) + "," + name + "," + std::to_string(cs) + ")");
  }
  void register_color(uint8_t r, uint8_t g, uint8_t b) override {
    Add("color(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + ")");
  }

  struct Image : format::image_manager {
    size_t bytes = 0;
    // Counts decoded bytes, not hex digits: the eight digits 89504e47 of the Picture case end as
    // /image(4).
    void write(const uint8_t*, size_t n) override { bytes += n; }
  } image;
};

struct EventCase {
  const char* name;
  std::string input;
  std::string events;
  std::string warnings;  // joined by "|"
};

void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

class RtfControlWords : public ::testing::TestWithParam<EventCase> {};

TEST_P(RtfControlWords, Events) {
  std::istringstream in(GetParam().input);
  format::utils::stream_source source(in);
  RecordingProcessor out;
  CollectingObserver log;
  format::parsers::rtf parser(source, out, log);
  std::string warnings;
  // Debug and error lines are joined in too, so an empty expectation means that the parser
  // reported nothing of any kind.
  for (const auto& line : log.lines) warnings += (warnings.empty() ? "" : "|") + line;
  EXPECT_EQ(out.trace, GetParam().events);
  EXPECT_EQ(warnings, GetParam().warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtfControlWords,
    ::testing::Values(
        EventCase{"FontsAndColours", "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fcharset204{\\*\\panose 0}Times;}}"
                  "{\\colortbl;\\red255\\green0\\blue0;\\red300\\green-1\\blue65535;}Hi}",
                  "font(0,Arial,0) font(1,Times,204) color(0,0,0) color(255,0,0) color(1,255,255) print(Hi)", ""},
        EventCase{"CharsetAndCodePage", "{\\rtf1\\ansi\\ansicpg1251\\pca x}", "charset(1) codepage(1251) charset(4) print(x)", ""},
        EventCase{"Switches", "{\\rtf1\\b\\i0\\ul\\ul0\\ulnone\\fs25\\f2\\cf3\\froman x}",
                  "push(1,0) pop(2) push(3,0) remove(9) remove(9) push(12,12) push(14,2) push(15,3) push(14,1) print(x)", ""},
        EventCase{"Specials", "{\\rtf1 a\\tab b\\par c\\line\\page\\sect\\emdash\\endash\\bullet\\lquote\\rquote\\~\\-\\_}",
                  "print(a) char(25) print(b) char(16) print(c) char(16) char(17) char(18) char(6) char(7) char(0) "
                  "char(3) char(2) char(5) char(14) char(13)", ""},
        EventCase{"UnicodeDropsItsReplacement", "{\\rtf1 A\\u20320?B\\u-3913? C}",
                  "print(A) u(20320) print(B) u(-3913) print( ) print(C)", ""},
        EventCase{"UnicodeSkipCount", "{\\rtf1\\uc2 \\u20320\\'c4\\'e3x{\\uc0\\u1055 y}\\u1056 ??z}",
                  "u(20320) print(x) u(1055) print(y) u(1056) print(z)", ""},
        EventCase{"UnicodeReplacementStopsAtWord", "{\\rtf1\\uc3\\u20320 ?\\par x}", "u(20320) char(16) print(x)", ""},
        EventCase{"UnicodeAtEnd", "{\\rtf1 A\\u20320", "print(A) u(20320)", ""},
        EventCase{"StarDestinationSkipped", "{\\rtf1{\\*\\foo hidden {\\b deep}}Body}", "print(Body)",
                  "W5 Command not found in hash table : foo"},
        EventCase{"UnknownWordOutsideDestinationIgnored", "{\\rtf1 \\foo x}", "print(x)",
                  "W5 Command not found in hash table : foo"},
        EventCase{"KnownDestinations", "{\\rtf1{\\*\\generator Writer 1.0;}{\\xe index}{\\info{\\title T}{\\author W}"
                  "{\\nofwords7}}Body}", "title(T) author(W) summary(1,7) print(Body)", ""},
        EventCase{"ParameterRules", "{\\rtf1\\fs\\cf x}", "print(x)",
                  "W3 Command 'fs' should be with param.|W3 Command 'cf' should be with param."},
        EventCase{"BinarySkipsItsBytes", "{\\rtf1 a{\\pict\\bin5 }}\\{x}b}", "print(a) print(b)", ""},
        EventCase{"BinaryLongerThanInput", "{\\rtf1 a\\bin99999999 xyz}", "print(a)", ""},
        EventCase{"Hyperlink", "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}}",
                  "link(FIXME: URL) print(link)", "W5 Command not found in hash table : fldrslt"},
        EventCase{"Alignment", "{\\rtf1\\qc Centered\\par}", "char(19) print(Centered) char(16) char(22)", ""},
        EventCase{"Picture", "{\\rtf1{\\pict\\pngblip\\picw10\\pich10 89504e47}After}",
                  "image(7,10x10) /image(4) print(After)", ""},
        EventCase{"Table", "{\\rtf1\\intbl{a\\cell}{b\\cell}\\row\\pard{c}}",
                  "table row cell print(a) /cell cell print(b) /cell /row /table print(c)", ""},
        EventCase{"StyleSheet", "{\\rtf1{\\stylesheet{\\s1\\b Heading;}}\\s1 x}", "defstyle(1,Heading;) style(0,1) print(x)", ""},
        EventCase{"HeaderIsBody", "{\\rtf1 {\\header Page}Body}", "print(Page) print(Body)", ""}),
    [](const auto& info) { return info.param.name; });

// The default attribute stack announces every change through enable_attr.
class AnnouncingStack : public format::utils::attributes_stack {
 public:
  std::string log;
  // Writes the attribute, + or - for on or off, the parameter unless it is 0, and a blank. The
  // expected log therefore ends in a blank.
  void enable_attr(int32_t attr, int32_t param, bool on) override {
    log += std::to_string(attr) + (on ? "+" : "-") + (param ? std::to_string(param) : "") + " ";
  }
};

TEST(RtfAttributeStack, LevelsPopsAndStyles) {
  AnnouncingStack a;
  EXPECT_EQ(a.attr_pop(1), 0);  // no level yet
  a.attrstack_push();
  a.attr_push(1, 0);
  a.attr_push(2, 0);
  a.attr_push(3, 0);
  // Pairs lie in the order 1, 2, 3. Taking out the lowest logs "1-" and then "2+ 3+" for those
  // left above it, and the return value 1 says that the attribute was found.
  EXPECT_EQ(a.attr_pop(1), 1);  // the pairs above it are announced again
  const int32_t underline[] = {3};
  a.attr_remove(underline, 1);  // stops at the first pair not in the list
  format::style heading;
  heading.number = 4;
  heading.bold = 1;
  heading.font = 7;
  // A style is stored under its number and does nothing until pushed; pushing number 4 then adds
  // its bold as "1+" and its font as "14+7".
  a.register_style(heading);
  a.attr_push_style(0, 4);
  a.attr_push_style(0, 5);  // unknown: nothing
  // Dropping the level switches off what is left on it, from the top down: 14 and 1 from the
  // style, then 2 from the earlier push.
  a.attrstack_drop();
  EXPECT_EQ(a.log, "1+ 2+ 3+ 1- 2+ 3+ 3- 1+ 14+7 14-7 1- 2- ");
}

// Returns a marker for a refused input, so that a refusal can't be mistaken for a document whose
// text is empty. Callers that want the converter's own answer pass ok.
std::string Convert(const std::string& rtf, bool* ok = nullptr) {
  std::istringstream in(rtf);
  std::string text;
  const bool converted = RtfReader::RtfStream2TextString(text, in);
  if (ok) *ok = converted;
  return converted ? text : "<refused>";
}

struct TextCase {
  const char* name;
  std::string input;
  std::string text;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class RtfPlainText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RtfPlainText, Converts) { EXPECT_EQ(Convert(GetParam().input), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RtfPlainText,
    ::testing::Values(
        TextCase{"Paragraphs", "{\\rtf1 Hello\\par World}", "Hello\nWorld"},
        TextCase{"TabAndSection", "{\\rtf1 a\\tab b\\sect c}", "a\tb\n\tc"},
        TextCase{"Quotes", "{\\rtf1 \\lquote q\\rquote}", "\"q'"},
        TextCase{"Dashes", "{\\rtf1 1990\\endash 2000\\emdash x}", "1990\u20132000\u2014x"},
        TextCase{"HexInDefaultCodePage", "{\\rtf1 caf\\'e9}", "caf\u00e9"},
        TextCase{"HexInDocumentCodePage", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", "\u041f\u0440\u0438"},
        TextCase{"HexInFontCharset", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset134 SimSun;}}\\f0 a{\\f1 \\'c4\\'e3}\\'e9}",
                 "a\u4f60\u00e9"},
        TextCase{"DoubleByteSplitAcrossRuns", "{\\rtf1\\ansicpg936 \\'c4\\'e3\\'ba\\'c3}", "\u4f60\u597d"},
        TextCase{"UndefinedByteIsReplaced", "{\\rtf1\\ansicpg936 a\\'ffb}", "a\ufffdb"},
        TextCase{"UnknownCodePageReadAs1252", "{\\rtf1\\ansicpg4 \\'e9}", "\u00e9"},
        TextCase{"UnicodeWithFallback", "{\\rtf1 A\\u20320?B}", "A\u4f60B"},
        TextCase{"NegativeUnicode", "{\\rtf1 \\u-3913?}", "\uf0b7"},
        TextCase{"SurrogatePair", "{\\rtf1 \\u-10179?\\u-8704?!}", "\U0001f600!"},
        TextCase{"LoneSurrogate", "{\\rtf1 \\u-10179?x}", "\ufffdx"},
        TextCase{"HyperlinkField", "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}}", "FIXME: URLlink"},
        TextCase{"TruncatedDocument", "{\\rtf1 Hello\\par Wor", "Hello\nWor"},
        TextCase{"SurplusGroupEndStops", "{\\rtf1 a}}b", "a"},
        TextCase{"BlankBeforeBraceRefused", " {\\rtf1 x}", "<refused>"},
        TextCase{"StarHeaderRefused", "{\\*\\rtf1 x}", "<refused>"},
        TextCase{"ShortInputRefused", "{\\", "<refused>"}),
    [](const auto& info) { return info.param.name; });

// The capture has to start before the conversion and end before the checks, so that the warning is
// caught and stderr is restored by then. The level, 5 in the event tests, is not printed.
TEST(RtfConverter, UnknownWordWarnsOnStandardError) {
  ::testing::internal::CaptureStderr();
  const std::string text = Convert("{\\rtf1 \\foo x}");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, "x");
  EXPECT_EQ(err, "WARNING : Command not found in hash table : foo\n");
}

// 200,000 open groups could exhaust the call stack of a parser that recursed without a limit.
// Skipped groups must still be counted, or the text after them would be lost or the document would
// end too early.
TEST(RtfConverter, DeepNestingEndsCleanly) {
  // Groups beyond the depth limit are skipped; the text around them stays.
  const std::string open(200000, '{'), close(200000, '}');
  EXPECT_EQ(Convert("{\\rtf1 a" + open + "deep" + close + " b}"), "a b");
  bool ok = false;
  // Neither run of braces is closed here, so the input ends inside skipped groups; that still
  // counts as converted.
  EXPECT_EQ(Convert("{\\rtf1 a" + open + "{\\fonttbl" + open, &ok), "a");
  EXPECT_TRUE(ok);
  // The deep groups lie inside a destination this time, and the b after it shows that its closing
  // brace was matched correctly.
  EXPECT_EQ(Convert("{\\rtf1 a{\\fonttbl" + open + "x" + close + "}b}"), "ab");
  // Text as deep as the limit allows is still read.
  const size_t inside = rtfcore::kMaxGroupDepth - 2;
  // The \rtf1 group is a level too, so the text lies kMaxGroupDepth - 1 groups deep. Were the
  // limit 100, that would be 98 inner groups and the outer one.
  EXPECT_EQ(Convert("{\\rtf1 " + std::string(inside, '{') + "ok" + std::string(inside, '}') + "}"), "ok");
}

// Real documents: pandoc from Markdown, and a script writing the code-page forms
// (\ansicpg with \'hh, a font's \fcharset with \'hh, \u with code-page fallback).
class RtfDocuments : public ::testing::Test {
 protected:
  // Returns a value, so it can't use ASSERT; after a failed run the caller still goes on to
  // compare whatever was printed.
  static std::string Probe(const std::string& file) {
    std::string out;
    EXPECT_EQ(test::RunArgv({std::string(TOVREL_BIN_DIR) + "/tovrel-probe", "rtf", file}, &out), 0) << file;
    return out;
  }
  // GoogleTest builds a new fixture for each test, so each gets its own folder and the count of
  // documents below isn't disturbed by the other test's out.rtf.
  test::TempDir dir;
};

TEST_F(RtfDocuments, PandocWritesUnicodeEscapes) {
  const std::string md = dir.file("in.md"), rtf = dir.file("out.rtf");
  // The stream is a temporary: it is closed at the end of this statement, so the text is on disk
  // before pandoc reads it.
  std::ofstream(md) << "# 标题 Заголовок عنوان\n\n"
                       "Hello 你好世界, Привет мир, مرحبا بالعالم.\n\n"
                       "Second *para* with [a link](http://example.org) and `code`.\n";
  // -s asks for a standalone document; without it pandoc writes a fragment lacking the {\rtf1
  // header that the converter insists on.
  ASSERT_EQ(test::RunArgv({test::RequireTool("/usr/bin/pandoc"), "-s", "-t", "rtf", md, "-o", rtf}), 0);
  EXPECT_EQ(Probe(rtf),
            "标题 Заголовок عنوان\n"
            "Hello 你好世界, Привет мир, مرحبا بالعالم.\n"
            "Second para with a link and code.\n");
}

TEST_F(RtfDocuments, CodePageFormsOfChineseCyrillicArabic) {
  ASSERT_EQ(test::RunArgv({test::RequireTool("/usr/bin/python3"),
                           std::string(TOVREL_SOURCE_DIR) + "/engine/deepscan/tests/make_codepage_rtf.py", dir.path()}),
            0);
  size_t documents = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".rtf") continue;
    ++documents;
    // The stem up to its first hyphen names the expected text, so several documents share one:
    // aa-x.rtf and aa-y.rtf would both be compared with aa.txt. A stem without a hyphen is taken
    // whole, as find then returns npos.
    const std::string lang = entry.path().stem().string().substr(0, entry.path().stem().string().find('-'));
    std::ifstream expected(dir.file(lang + ".txt"));
    std::stringstream text;
    text << expected.rdbuf();
    EXPECT_EQ(Probe(path), text.str()) << path;
  }
  // Guards the loop, which would pass without a single comparison if the script wrote no
  // documents. The number has to follow the script when it writes more or fewer.
  EXPECT_EQ(documents, 9u);
}

}  // namespace
}  // namespace tovrel
