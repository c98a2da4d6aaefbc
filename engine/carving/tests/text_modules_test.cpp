// Text detection: the kinds the txt check tells, its refusals, the measures and the
// data checks.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingIndex.h"
#include "engine/carving/CarvingModules.h"
#include "engine/carving/TextModules.h"

namespace tovrel {
namespace {

// A block as the bridge hands it: the bytes, then zeros up to the readable span.
std::vector<uint8_t> Block(const std::string& text) {
  // Text longer than the readable span is cut; shorter text is followed by zeros, which the cases
  // below rely on as the end of the text.
  std::vector<uint8_t> b(kCarvingHeaderReadable, 0);
  std::memcpy(b.data(), text.data(), std::min(text.size(), b.size()));
  return b;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// Three lines of ordinary English, the first 74 bytes long. Cutting at 98 or 99 bytes therefore
// lands in the second line, and the cut text still holds a complete line.
const std::string kProse =
    "It was a bright cold day in April, and the clocks were striking thirteen.\n"
    "Winston Smith, his chin nuzzled into his breast in an effort to escape the\n"
    "vile wind, slipped quickly through the glass doors of Victory Mansions.\n";

struct KindCase {
  // Also becomes the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::string text;
  const char* ext;  // null: refused
};

// gtest finds this by argument-dependent lookup and prints the case name in place of the whole
// struct.
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

class TxtKinds : public testing::TestWithParam<KindCase> {};

TEST_P(TxtKinds, Tells) {
  const KindCase& c = GetParam();
  const std::vector<uint8_t> block = Block(c.text);
  // A zeroed current state stands for no file being carved, so the answer depends on the text
  // alone.
  file_recovery_state current{}, candidate{};
  const int answer = header_check_txt(block.data(), kCarvingBlockBytes, 0, &current, &candidate);
  if (c.ext == nullptr) {
    EXPECT_EQ(answer, 0);
    return;
  }
  // Stops here on a refusal, since the extension is worth comparing only for an accepted
  // candidate.
  ASSERT_NE(answer, 0);
  EXPECT_STREQ(candidate.ext_name, c.ext);
}

// Several cases come in pairs that differ in one property, to pin a limit from both sides. Prose
// of 98 bytes plus a line end is refused and 99 plus one is taken. Ten lines of two semicolons
// make a csv at just 60 bytes, while a first line with three turns the same kind of text into txt.
// An import line ending in a semicolon tells java, one without tells py.
INSTANTIATE_TEST_SUITE_P(
    Cases, TxtKinds,
    testing::Values(
        KindCase{"NinePrintablesAndALineEndAreTooFew", "abcdefghi\n", nullptr},
        KindCase{"NoLineEndInTheFirst512Bytes", Repeat("word ", 60), nullptr},
        KindCase{"Prose99BytesRefused", kProse.substr(0, 98) + "\n", nullptr},
        KindCase{"Prose100BytesIsTxt", kProse.substr(0, 99) + "\n", "txt"},
        KindCase{"TenLinesOfTwoSemicolonsIsCsv", Repeat("a;b;c\n", 10), "csv"},
        KindCase{"OneLineWithThreeIsNotCsv", "a;b;c;d\n" + Repeat("a;b;c\n", 9) + kProse, "txt"},
        KindCase{"EnvPython", "#!/usr/bin/env python\nprint(1)\n", "py"},
        KindCase{"PerlLine", "#!/usr/bin/perl -w\nprint 1;\n", "pl"},
        KindCase{"BinShGoesTheGenericWay", "#!/bin/sh\n" + kProse, "txt"},
        KindCase{"EchoOffNeedsAByteAfter", "@echo off", nullptr},
        KindCase{"EchoOff", "@ECHO OFF\r\ndir\r\n", "bat"},
        KindCase{"Include", "#include <stdio.h>\nint main(void) { return 0; }\n", "c"},
        KindCase{"Html", "<!DOCTYPE html>\n<html lang=\"en\">\n<head><title>t</title></head>\n", "html"},
        KindCase{"BreaksMakeHtml", kProse + "<br>\n", "html"},
        KindCase{"Php", "<?php\necho 'hello world';\n?>\n", "php"},
        KindCase{"ImportWithSemicolonIsJava", "// x\nimport java.util.List;\nclass A {}\n", "java"},
        KindCase{"ImportWithoutIsPython", "# x\nimport os\nprint(os.name)\n", "py"},
        KindCase{"JsonObject", "{\"name\": \"a\", \"value\": 12345, \"note\": \"plain words here\"}\n" +
                                   Repeat("{\"name\": \"b\", \"value\": 678}\n", 3), "json"},
        KindCase{"LowIndexOfCoincidence", std::string("0123456789abcdefghijklmnopqrstuvwxyz\n") +
                                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%&()*+-./:<=>?@[]^_`{|}~\n" +
                                              "0123456789abcdefghijklmnopqrstuvwxyz\n", nullptr},
        KindCase{"Emlx", "123\nReturn-Path: <a@b.c>\nReceived: from x\n", "emlx"},
        KindCase{"AutorunInf", "[autorun]\nopen=setup.exe\nicon=setup.ico\n", "inf"}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST(TxtCheck, EmlxSizeAndACurrentTextRefusesPlainText) {
  file_recovery_state current{}, candidate{};
  std::vector<uint8_t> block = Block("123\nReturn-Path: <a@b.c>\n");
  ASSERT_NE(header_check_txt(block.data(), kCarvingBlockBytes, 0, &current, &candidate), 0);
  // The first line gives the message length and itself takes 4 bytes with its line end: 4 + 123 =
  // 127.
  EXPECT_EQ(candidate.expected_size, 127u);
  EXPECT_EQ(candidate.data_check, nullptr);
  EXPECT_EQ(candidate.file_check, emlx_file_check);

  // Inside a text file found before, plain text is no new file; an HTML page is refused
  // too unless the current file's name says html.
  file_stats_entry txtEntry{&file_hint_txt};
  // A stats entry pointing at the txt hint is what marks the current file as text.
  current.stats_entry = &txtEntry;
  block = Block(kProse);
  EXPECT_EQ(header_check_txt(block.data(), kCarvingBlockBytes, 0, &current, &candidate), 0);
  // The name lets the HTML page through, but the plain prose checked after it is still refused.
  std::strcpy(current.target_name, "f1.html");
  block = Block("<html>\n" + kProse);
  EXPECT_NE(header_check_txt(block.data(), kCarvingBlockBytes, 0, &current, &candidate), 0);
  EXPECT_EQ(header_check_txt(Block(kProse).data(), kCarvingBlockBytes, 0, &current, &candidate), 0);
  // safe_only refuses generic text.
  current = {};
  EXPECT_EQ(header_check_txt(Block(kProse).data(), kCarvingBlockBytes, 1, &current, &candidate), 0);
}

TEST(TextMeasures, ConversionAndRuns) {
  unsigned char out[64];
  const std::string quote = "it\xE2\x80\x99s OK";
  // The return value counts input bytes read, not characters written: the 9 bytes hold a 3-byte
  // quote, and the output "it's ok" has 7 characters. Letters come out in lower case.
  EXPECT_EQ(UTF2Lat(out, reinterpret_cast<const unsigned char*>(quote.data()), unsigned(quote.size())),
            quote.size());
  EXPECT_STREQ(reinterpret_cast<char*>(out), "it's ok");
  // The literal is split so that "cd" is not read as more hex digits of the escape before it.
  // Conversion stops at the unmapped character, so 2 bytes count as read and "ab" is left,
  // properly terminated.
  const std::string unmapped = "ab\xE2\x82\xAD" "cd";  // not in the table: ends the conversion
  EXPECT_EQ(UTF2Lat(out, reinterpret_cast<const unsigned char*>(unmapped.data()), unsigned(unmapped.size())), 2u);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "ab");
  // The two-byte e-acute becomes the single Latin-1 byte E9, and the no-break space becomes a
  // plain space.
  const std::string latin = "caf\xC3\xA9\xC2\xA0!";
  UTF2Lat(out, reinterpret_cast<const unsigned char*>(latin.data()), unsigned(latin.size()));
  EXPECT_STREQ(reinterpret_cast<char*>(out), "caf\xE9 !");

  int textBytes = 0;
  // Summing the answers counts the accepted bytes, provided is_text_byte gives exactly 1 for each;
  // a change to its table shows up as a different total.
  for (int b = 0; b < 256; ++b) textBytes += is_text_byte(uint8_t(b));
  EXPECT_EQ(textBytes, 162);

  const std::string run = std::string("ab\tc\xC3\xA9") + '\x01' + "zz";
  // Four single bytes, the tab among them, plus the two bytes of the accented letter make 6; the
  // 01 byte ends the run.
  EXPECT_EQ(text_run_length(reinterpret_cast<const unsigned char*>(run.data()), unsigned(run.size())), 6u);
  EXPECT_EQ(is_ini_section("[abc]"), 1);
  EXPECT_EQ(is_ini_section("[ab]"), 0);
  EXPECT_EQ(is_ini_section("[a-b c]"), 0);
}

// The buffer holds two halves of 4096 bytes: the first is data already seen, the second begins at
// current_size. An end found at position p in the buffer therefore becomes 4096 + (p - 4096) in
// the file. Answer 1 means go on, 2 means the end was reached.
TEST(TextDataChecks, EndsAndSteps) {
  constexpr unsigned int kSize = 8192, kHalf = kSize / 2;
  struct Case {
    const char* name;
    int (*check)(const unsigned char*, unsigned int, file_recovery_state*);
    size_t textUpTo;             // text bytes from the buffer's start
    std::string marker;          // written at markerAt
    size_t markerAt;
    int answer;
    uint64_t expected;           // expected_size after, from current_size 4096
  };
  // For the straddling tag, 7 bytes starting 3 before the middle end at 4096 - 3 + 7 = 4100. A tag
  // 50 bytes into the second half ends at 4096 + 57 = 4153. Text stopping after just 5 new bytes
  // leaves expected_size as it was, while 100 new bytes move it to 4196.
  const std::vector<Case> cases = {
      {"TextThroughTheSecondHalf", text_data_check, kSize, "", 0, 1, 4096 + kHalf},
      {"TextStopping5BytesInKeepsExpected", text_data_check, kHalf + 5, "", 0, 2, 1},
      {"TextStopping100BytesIn", text_data_check, kHalf + 100, "", 0, 2, 4096 + 100},
      {"HtmlEndStraddlingTheHalves", html_data_check, kSize, "</HTML>", kHalf - 3, 2, 4096 - 3 + 7},
      {"HtmlEndInTheSecondHalf", html_data_check, kSize, "</html>", kHalf + 50, 2, 4096 + 57},
      {"HexRunEnds", hex_text_data_check, 0, "0A1B", kHalf, 2, 4096 + 4},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer(kSize, 0);
    // The marker is written over this fill, so in the HTML cases the end tag stands amid text,
    // while the hex run is followed by zeros.
    std::memset(buffer.data(), 'a', c.textUpTo);
    std::memcpy(buffer.data() + c.markerAt, c.marker.data(), c.marker.size());
    file_recovery_state s{};
    s.current_size = 4096;
    // A value that no computed end in the table equals, so a check that leaves expected_size
    // untouched can be told from one that sets it.
    s.expected_size = 1;
    EXPECT_EQ(c.check(buffer.data(), kSize, &s), c.answer) << c.name;
    EXPECT_EQ(s.expected_size, c.expected) << c.name;
  }
  // The BOM check hands over to the plain text check once the text goes on.
  std::vector<uint8_t> buffer(kSize, 'x');
  file_recovery_state s{};
  // Set beforehand so that the replacement made by the check itself is visible afterwards.
  s.data_check = xml_bom_data_check;
  EXPECT_EQ(xml_bom_data_check(buffer.data(), kSize, &s), 1);
  EXPECT_EQ(s.data_check, text_data_check);
}

}  // namespace
}  // namespace tovrel

namespace tovrel {
namespace {

// Lookup handed to CarvingIndex::Build, which gets a hint's registering function from the text
// family; null when the family has no such hint.
register_fn_t TextFamily(const file_hint* hint) {
  for (size_t i = 0; i < kCarvingFamilyText.count; ++i)
    if (kCarvingFamilyText.modules[i].hint == hint) return kCarvingFamilyText.modules[i].register_fn;
  return nullptr;
}

TEST(TextRegistration, TxtRegistersOneByteForEachLeadingByte) {
  const file_hint* list[] = {&file_hint_txt, nullptr};
  CarvingIndex index;
  index.Build(list, TextFamily);
  // The total is pinned, then three buckets are sampled: a letter and the UTF-8 lead byte C3 hold
  // one check each, while the control byte 01 has none.
  EXPECT_EQ(index.lastPlaced(), 167u);
  ASSERT_EQ(index.nodes().size(), 1u);
  EXPECT_EQ(index.nodes()[0]->buckets['a'].size(), 1u);
  EXPECT_TRUE(index.nodes()[0]->buckets[0x01].empty());
  EXPECT_EQ(index.nodes()[0]->buckets[0xC3].size(), 1u);
}

// fasttxt is listed nowhere; built into an index of its own it tells texts by their
// opening lines.
TEST(TextRegistration, FastTxtOpeningLines) {
  const file_hint* list[] = {&file_hint_fasttxt, nullptr};
  CarvingIndex index;
  index.Build(list, TextFamily);
  EXPECT_EQ(index.lastPlaced(), 51u + 25u);
  struct Case {
    const char* name;
    std::string text;
    const char* ext;  // null: no match
    bool footerCheck;
  };
  // The UTF-16 text needs its explicit length, because a plain literal would end at the first zero
  // byte: 2 bytes of mark plus 15 characters of 2 bytes make 32. The filler after the two "From"
  // lines gives both a body, so they differ in the opening line, where just the first has an
  // address.
  const std::vector<Case> cases = {
      {"BashScript", "#!/bin/bash\necho hi\n", "sh", false},
      {"PrefixNeedsAByteAfter", "#!/bin/bash", nullptr, false},
      {"PgpPublicKey", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQ\n", "pub", false},
      {"Gpx", "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\">\n", "gpx", true},
      {"PlainXml", "<?xml version=\"1.0\"?>\n<root/>\n", "xml", true},
      {"XmlWithUtf8Mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>\n", "xml", true},
      {"Utf16Xml", std::string("\xFF\xFE<\0?\0x\0m\0l\0 \0v\0e\0r\0s\0i\0o\0n\0=\0\"\0", 32), "xml", false},
      {"MboxFromLine", "From alice@example.org Mon Jan  1 00:00:00 2024\nSubject: x\n" + std::string(64, 'y'), "mbox",
       false},
      {"FromWithoutAddress", "From the desk of a friend, some words follow here " + std::string(64, 'z'), nullptr,
       false},
      {"PerlPackage", "package Foo::Bar;\nuse strict;\n1;\n", "pm", false},
      {"JavaPackage", "package org.example;\npublic class A {}\n", "jav", false},
      {"Rtf", "{\\rtf1\\ansi\\deff0 {\\fonttbl}}\n", "rtf", false},
      {"Svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\"/>\n", "svg", true},
      {"StlNeedsAFacet", "solid cube\n  endsolid\n", nullptr, false},
      {"Stl", "solid cube\n  facet normal 0 0 1\n", "stl", false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block = Block(c.text);
    file_recovery_state current{}, candidate{};
    const bool matched = index.Match(block.data(), &current, &candidate);
    EXPECT_EQ(matched, c.ext != nullptr) << c.name;
    // A refused text has no extension to compare, and a wrong match has already been reported
    // above.
    if (!matched || !c.ext) continue;
    EXPECT_STREQ(candidate.ext_name, c.ext) << c.name;
    // file_check_size does not count as a footer check, so footerCheck is expected only where some
    // other file check was set.
    EXPECT_EQ(candidate.file_check != nullptr && candidate.file_check != file_check_size, c.footerCheck) << c.name;
  }
}

TEST(TextRegistration, CalendarTimeFromItsStart) {
  const file_hint* list[] = {&file_hint_fasttxt, nullptr};
  CarvingIndex index;
  index.Build(list, TextFamily);
  // DTSTART has no zone suffix, so its conversion may depend on the local zone. Fixing it to UTC
  // before the match makes the expected value the same on every machine; tzset makes the C library
  // take up the change.
  setenv("TZ", "UTC", 1);
  tzset();
  std::vector<uint8_t> block = Block("BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:19991231T235958\nEND:VEVENT\n");
  file_recovery_state current{}, candidate{};
  ASSERT_TRUE(index.Match(block.data(), &current, &candidate));
  EXPECT_STREQ(candidate.ext_name, "ics");
  // Two seconds before 2000-01-01 00:00:00 UTC, which is 946684800.
  EXPECT_EQ(candidate.file_time, 946684798);
  // Removes the variable for the tests that follow in this process; the second tzset is needed for
  // the library to notice.
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace tovrel
