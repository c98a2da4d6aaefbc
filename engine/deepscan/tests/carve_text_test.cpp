// Text files made by Debian tools, placed at known offsets of an image: the carving
// modules find each through the deep scan with its kind, its exact end and its bytes;
// random data yields no text; a second scan in the same process lists the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "engine/deepscan/NSSuperRecover.h"
#include "engine/deepscan/tests/builders.h"
#include "engine/deepscan/tests/deepscan_support.h"

namespace tovrel {
namespace {

constexpr uint64_t kImageSize = 8 << 20;
constexpr uint64_t kUnalignedStart = 4194304 + 1000;  // 4 MiB + 1000: not a multiple of 512
constexpr uint64_t kScanStart = 4194304 + 512;         // where a scan from kUnalignedStart begins
constexpr uint64_t kNoiseAt = 2 << 20, kNoiseSize = 1 << 20;

struct Planted {
  std::string file;
  std::string ext;
  uint64_t offset;
  std::string endsAfter;  // the module ends the file after this text's first occurrence
};

class CarveText : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    auto at = [](const std::string& name) { return dir->file(name); };
    const std::string python = test::RequireTool("/usr/bin/python3");
    const std::string sqlite = test::RequireTool("/usr/bin/sqlite3");
    const std::string pandoc = test::RequireTool("/usr/bin/pandoc");
    std::string script = "#!/bin/sh\n# Greets each name given, then counts down.\nset -e\n";
    for (int i = 0; i < 30; ++i) script += "echo \"line " + std::to_string(i) + ": hello from the shell\"\n";
    test::WriteAt(at("a.sh"), 0, test::Text(script));
    std::string py = "#!/usr/bin/env python3\n\"\"\"Prints a small table of squares.\"\"\"\n\n\ndef main():\n";
    for (int i = 0; i < 25; ++i) py += "    print('square of', " + std::to_string(i) + ", 'is', " + std::to_string(i * i) + ")\n";
    py += "\n\nmain()\n";
    test::WriteAt(at("a.py"), 0, test::Text(py));
    test::WriteAt(at("b.py"), 0, test::Text(py + "print('and once more')\n"));
    std::string c = "#include <stdio.h>\n#include <stdlib.h>\n\n/* Sums the numbers on the command line. */\n"
                    "int main(int argc, char** argv) {\n  long sum = 0;\n";
    for (int i = 0; i < 20; ++i) c += "  if (argc > " + std::to_string(i + 1) + ") sum += atol(argv[" + std::to_string(i + 1) + "]);\n";
    c += "  printf(\"%ld\\n\", sum);\n  return 0;\n}\n";
    test::WriteAt(at("a.c"), 0, test::Text(c));
    std::string markdown = "# Field notes\n\n";
    for (int i = 0; i < 12; ++i) markdown += "Paragraph " + std::to_string(i) + " tells of rivers, hills and the weather.\n\n";
    test::WriteAt(at("notes.md"), 0, test::Text(markdown));
    const std::vector<std::vector<std::string>> makers = {
        {sqlite, "-separator", ";", ":memory:",
         "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 150) "
         "SELECT x, 'item' || x, x * 7 FROM n;"},
        {pandoc, "-s", "--metadata", "title=Field notes", at("notes.md"), "-o", at("a.html")},
        {python, "-c",
         "import json\nfor i in range(40):\n    print(json.dumps({'id': i, 'name': 'entry %d' % i, 'tags': ['a', 'b']}))"},
    };
    std::string csv, json;
    ASSERT_EQ(test::RunArgv(makers[0], &csv), 0);
    test::WriteAt(at("a.csv"), 0, test::Text(csv));
    ASSERT_EQ(test::RunArgv(makers[1]), 0);
    ASSERT_EQ(test::RunArgv(makers[2], &json), 0);
    test::WriteAt(at("a.json"), 0, test::Text(json));
    // English prose from Debian's base files.
    const test::Bytes prose = test::ReadFile("/usr/share/common-licenses/GPL-3");
    ASSERT_GT(prose.size(), 10000u);

    image = at("disk.img");
    test::MakeSparse(image, kImageSize);
    std::mt19937_64 random(7);
    test::Bytes noise(kNoiseSize);
    for (auto& b : noise) b = uint8_t(random());
    test::WriteAt(image, kNoiseAt, noise);
    test::WriteAt(at("prose.txt"), 0, prose);

    // Scanned from 0: 512-aligned offsets; b.py right after a.py (zeros up to the next
    // block), both of the text module.
    const uint64_t afterPy = 65536 + (test::ReadFile(at("a.py")).size() + 511) / 512 * 512;
    aligned = {{"a.sh", "txt", 4096, ""},        {"a.py", "py", 65536, ""},    {"b.py", "py", afterPy, ""},
               {"a.csv", "csv", 131072, ""},    {"a.html", "html", 196608, "</html>"},
               {"a.json", "json", 327680, ""},  {"a.c", "c", 393216, ""},     {"prose.txt", "txt", 458752, ""}};
    // Scanned from kUnalignedStart, rounded down to the scan block: offsets kScanStart + k * 512.
    const uint64_t u = kScanStart + 1024;
    unaligned = {{"a.c", "c", u, ""},
                 {"prose.txt", "txt", u + 65536, ""},
                 {"a.html", "html", u + 131072 + 512, "</html>"},
                 {"a.csv", "csv", u + 262144 + 1536, ""}};
    for (const auto* set : {&aligned, &unaligned})
      for (const Planted& p : *set) {
        const test::Bytes bytes = test::ReadFile(at(p.file));
        // The text check ends a file within a block's first 10 bytes at the block's start.
        ASSERT_GE(bytes.size() % 4096, 10u) << p.file;
        ASSERT_GE(bytes.size(), 512u) << p.file;  // the deep scan's smallest file
        test::WriteAt(image, p.offset, bytes);
      }
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  // The size the module gives: the whole file, or up to its end marker.
  static uint64_t ExpectedSize(const Planted& p) {
    const test::Bytes bytes = test::ReadFile(dir->file(p.file));
    if (p.endsAfter.empty()) return bytes.size();
    const std::string text(bytes.begin(), bytes.end());
    return text.find(p.endsAfter) + p.endsAfter.size();
  }

  static void ExpectFound(const std::vector<test::DeepFound>& found, const std::vector<Planted>& planted) {
    std::string listing;
    for (const auto& f : found) listing += f.json + "\n";
    ASSERT_EQ(found.size(), planted.size()) << listing;
    std::vector<Planted> sorted = planted;
    std::sort(sorted.begin(), sorted.end(), [](const Planted& a, const Planted& b) { return a.offset < b.offset; });
    static int n = 0;  // recovered files are never overwritten: a new name each
    for (size_t i = 0; i < found.size(); ++i) {
      const Planted& p = sorted[i];
      SCOPED_TRACE(p.file);
      EXPECT_EQ(found[i].offset, p.offset);
      EXPECT_EQ(found[i].ext, p.ext);
      const uint64_t size = ExpectedSize(p);
      EXPECT_EQ(found[i].size, size);
      const std::string out = dir->file("recovered" + std::to_string(n++) + "." + found[i].ext);
      std::string text;
      ASSERT_EQ(test::ProbeRecover(image, found[i].json, out, &text), 0) << text;
      test::Bytes original = test::ReadFile(dir->file(p.file));
      original.resize(size);
      EXPECT_EQ(test::Md5Hex(test::ReadFile(out)), test::Md5Hex(original));
    }
  }

  static test::TempDir* dir;
  static std::string image;
  static std::vector<Planted> aligned, unaligned;
};

test::TempDir* CarveText::dir = nullptr;
std::string CarveText::image;
std::vector<Planted> CarveText::aligned, CarveText::unaligned;

TEST_F(CarveText, EachTextFileWithItsKindEndAndBytesAndNothingInRandomData) {
  // The scan from 0 meets the random data too: no file is found there.
  ExpectFound(test::ProbeScanDeep(image, {"--categories", "OTHER", "--end", std::to_string(kUnalignedStart)}),
              aligned);
}

TEST_F(CarveText, UnalignedScanStart) {
  ExpectFound(test::ProbeScanDeep(image, {"--categories", "OTHER", "--start", std::to_string(kUnalignedStart)}),
              unaligned);
}

TEST_F(CarveText, ASecondScanInTheSameProcessListsTheSameFiles) {
  auto scan = [&] {
    test::RecordingDelegate delegate;
    NSSuperRecover engine;
    engine.setDelegate(&delegate);
    engine.initFileSupport(std::vector<std::string>{"FILE_TYPE_COMMON"});
    engine.SetScanBlockSize(512);
    engine.SetReadBlockSize(512);
    engine.DeepScan(image, 0, 0, 0);
    EXPECT_EQ(delegate.completes, 1);
    std::vector<std::tuple<uint64_t, uint64_t, std::string>> listing;
    for (const auto& f : delegate.files) listing.emplace_back(f->Base() + f->Offset(), f->FileSize(), f->Extname());
    return listing;
  };
  const auto first = scan();
  EXPECT_GE(first.size(), aligned.size());
  EXPECT_EQ(scan(), first);
}

}  // namespace
}  // namespace tovrel
