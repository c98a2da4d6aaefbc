// Documents that hold the bytes of a document header at a sector start of their own (an
// attached document, whose stream states its length or refers to the object that does;
// text shown on a page; a string of an appended update), each
// followed by other bytes up to the next block and then by the next document: the
// probe's deep scan passes the inner header by, ends each document at its own end, and
// each recovers byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <regex>

#include "engine/deepscan/tests/builders.h"
#include "engine/deepscan/tests/deepscan_support.h"

namespace tovrel {
namespace {

test::Bytes RandomBytes(uint64_t seed, size_t n) {
  std::mt19937_64 random(seed);
  test::Bytes b(n);
  for (auto& x : b) x = uint8_t(random());
  return b;
}

// Where `text` lies in `b` from `from` on; npos when nowhere.
size_t Where(const test::Bytes& b, const std::string& text, size_t from = 0) {
  auto it = std::search(b.begin() + std::ptrdiff_t(from), b.end(), text.begin(), text.end());
  return it == b.end() ? std::string::npos : size_t(it - b.begin());
}

class CarveInnerHeader : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    gs = new std::string(test::RequireTool("/usr/bin/gs"));
    qpdf = new std::string(test::RequireTool("/usr/bin/qpdf"));
    // The attached document is read by the program.
    const std::string inner = dir->file("second.pdf");
    const std::vector<std::string> pdfwrite = PdfWrite();
    auto make = [&](const std::string& name, const std::string& program) {
      const std::string ps = dir->file(name + ".ps"), out = dir->file(name + ".pdf");
      std::remove(ps.c_str());  // a program made before may be longer
      test::WriteAt(ps, 0, test::Text(program));
      std::vector<std::string> argv = pdfwrite;
      argv.insert(argv.end(), {"-o", out, ps});
      EXPECT_EQ(test::RunArgv(argv), 0) << name;
      return test::ReadFile(out);
    };
    auto pages = [](const std::string& words, int n) {
      return "/Helvetica findfont 14 scalefont setfont 1 1 " + std::to_string(n) + " { 72 720 moveto (" + words +
             ", page ) show 3 string cvs show showpage } for\n";
    };
    // A document made with `pad` letters more moves the place `where` finds in it: made
    // again with the letters that bring that place to a sector start.
    auto brought = [&](const std::string& name, auto made, auto where) {
      // Long text is shown in chunks of a few more bytes each: the letters are
      // corrected a few times.
      size_t pad = 0;
      for (int tries = 0; tries < 8; ++tries) {
        test::Bytes bytes = made(pad);
        const size_t at = where(bytes);
        if (at == std::string::npos) break;
        const size_t over = at % 512;
        if (over == 0) return bytes;
        if (over < 256 && over <= pad)
          pad -= over;
        else
          pad += 512 - over;
      }
      ADD_FAILURE() << name << " is not brought to a sector start";
      return test::Bytes{};
    };
    // A document whose text, `pad` letters longer, moves the bytes after it: made again
    // with the letters that bring `text` (found from `from` on) to a sector start.
    auto aligned = [&](const std::string& name, const std::string& text, size_t from, auto program) {
      return brought(
          name, [&](size_t pad) { return make(name, program(std::string(pad, 'x'))); },
          [&](const test::Bytes& b) { return Where(b, text, from); });
    };

    plain = new test::Bytes(make("plain", pages("The first document", 8)));
    second = new test::Bytes(make("second", pages("The second one", 12)));

    // The plain document with the files named attached by qpdf, their data stored as
    // it is and each length stated by an object of its own; the first description is
    // `pad` letters longer. The descriptions come before the data.
    remade = new std::map<std::string, std::vector<std::string>>();
    auto attach = [&](const std::string& name, const std::vector<std::string>& files, size_t pad) {
      std::vector<std::string> argv = {*qpdf, "--qdf", "--deterministic-id"};
      for (const std::string& file : files) {
        const std::string description = "Attached" + std::string(file == files[0] ? pad : 0, 'x');
        argv.insert(argv.end(), {"--add-attachment", dir->file(file), "--creationdate=D:20200101000000Z",
                                 "--moddate=D:20200101000000Z", "--description=" + description, "--"});
      }
      argv.insert(argv.end(), {dir->file("plain.pdf"), dir->file(name + ".pdf")});
      EXPECT_EQ(test::RunArgv(argv), 0) << name;
      (*remade)[name] = argv;
      return test::ReadFile(dir->file(name + ".pdf"));
    };
    const auto firstInner = [](const test::Bytes& b) { return Where(b, "%PDF-", 1); };
    attachedByReference = new test::Bytes(brought(
        "attached by reference", [&](size_t pad) { return attach("referred", {"second.pdf"}, pad); }, firstInner));
    // Two, the first over 8 KiB: the first's pages are made longer until the second's
    // header lies a whole number of sectors after the first's, then the descriptions
    // bring both to sector starts.
    brought(
        "two attached",
        [&](size_t pad) {
          make("longer", "/Helvetica findfont 14 scalefont setfont 72 740 moveto (" + std::string(pad, 'x') +
                             ") show\n" + pages("A longer attached document", 30));
          return attach("two", {"longer.pdf", "second.pdf"}, 0);
        },
        [&](const test::Bytes& b) {
          const size_t first = firstInner(b), next = Where(b, "%PDF-", first + 1);
          return next == std::string::npos ? next : next - first;
        });
    EXPECT_GT(test::ReadFile(dir->file("longer.pdf")).size(), 8192u);
    twoAttached = new test::Bytes(brought(
        "two attached", [&](size_t pad) { return attach("two", {"longer.pdf", "second.pdf"}, pad); }, firstInner));

    // An attached document, its data stored as it is.
    attached = new test::Bytes(aligned(
        "attached", "%PDF-", 1,
        [&](const std::string& pad) {
          return "/Helvetica findfont 14 scalefont setfont 72 720 moveto (A document with an attachment " + pad +
                 ") show\n[/_objdef {ef} /type /stream /OBJ pdfmark\n[{ef} << /Type /EmbeddedFile >> /PUT pdfmark\n" +
                 "[{ef} (" + inner + ") (r) file /PUT pdfmark\n" +
                 "[/Name (second.pdf) /FS << /Type /Filespec /F (second.pdf) /EF << /F {ef} >> >> /EMBED pdfmark\n" +
                 "showpage\n" + pages("More of the document", 4);
        }));
    // A page that shows a header's bytes (written "\\045" in the program, which the
    // interpreter would take for a document itself).
    shown = new test::Bytes(aligned("shown", "%PDF-1.4", 1, [&](const std::string& pad) {
      return "/Helvetica findfont 10 scalefont setfont 36 720 moveto (A page that shows " + pad +
             ") show 36 700 moveto (\\045PDF-1.4 is how a document begins) show showpage\n" + pages("More pages", 24);
    }));
    // An update whose title holds a header's bytes.
    std::string title = "A title that holds ";
    for (int tries = 0; tries < 3; ++tries) {
      updatedInside = new test::Bytes(test::Updated(*plain, title + "%PDF-1.4 bytes"));
      const size_t at = Where(*updatedInside, "%PDF-1.4", plain->size());
      if (at % 512 == 0) break;
      title += std::string(512 - at % 512, 'x');
      delete updatedInside;
      updatedInside = nullptr;
    }
    ASSERT_NE(updatedInside, nullptr);
    updated = new test::Bytes(test::Updated(*plain, "Edited"));

    // Each is one a reader takes whole.
    for (const auto& [name, bytes] : Documents()) {
      const std::string path = dir->file(std::string(name) + "-check.pdf");
      test::WriteAt(path, 0, *bytes);
      EXPECT_EQ(test::RunArgv({*gs, "-q", "-dSAFER", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", "-dPDFSTOPONERROR", path}),
                0)
          << name;
    }
  }
  static void TearDownTestSuite() {
    for (auto* p : {plain, second, attached, shown, updatedInside, updated, attachedByReference, twoAttached}) delete p;
    delete remade;
    delete qpdf;
    delete gs;
    delete dir;
  }
  // Pages are left uncompressed; no date, identifier or metadata is written, so the
  // bytes are the same whenever they are made.
  static std::vector<std::string> PdfWrite() {
    return {*gs,           "-q",        "-sDEVICE=pdfwrite", "-dSAFER", "-dCompressPages=false", "-dCompressStreams=false",
            "-dOmitID",    "-dOmitXMP", "-dOmitInfoDate",    "--permit-file-read=" + dir->file("second.pdf")};
  }
  static std::vector<std::pair<const char*, const test::Bytes*>> Documents() {
    return {{"attached", attached},
            {"attached by reference", attachedByReference},
            {"two attached by reference", twoAttached},
            {"shown", shown},
            {"update holding a header", updatedInside},
            {"plain", plain},
            {"appended update", updated}};
  }
  static inline test::TempDir* dir = nullptr;
  static inline std::string *gs = nullptr, *qpdf = nullptr;
  // The last qpdf command that made each of its documents.
  static inline std::map<std::string, std::vector<std::string>>* remade = nullptr;
  static inline test::Bytes *plain = nullptr, *second = nullptr, *attached = nullptr, *shown = nullptr,
                            *updatedInside = nullptr, *updated = nullptr, *attachedByReference = nullptr,
                            *twoAttached = nullptr;
};

TEST_F(CarveInnerHeader, TheFixturesHoldAHeaderAtASectorStart) {
  for (const auto* b : {attached, shown, updatedInside, attachedByReference, twoAttached}) {
    EXPECT_GT(b->size(), 4096u);  // smaller documents are not listed
    const size_t at = Where(*b, "%PDF-", 1);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(at % 512, 0u);
    EXPECT_GT(at, 0u);
  }
  // Both attached documents begin at sector starts, their lengths stated by objects of
  // their own.
  const size_t first = Where(*twoAttached, "%PDF-", 1), next = Where(*twoAttached, "%PDF-", first + 1);
  ASSERT_NE(next, std::string::npos);
  EXPECT_EQ(next % 512, 0u);
  EXPECT_GT(next - first, 8192u);
  for (const auto* b : {attachedByReference, twoAttached}) {
    const size_t length = Where(*b, "/Length ", Where(*b, "/Type /EmbeddedFile"));
    ASSERT_NE(length, std::string::npos);
    const std::string line(b->begin() + std::ptrdiff_t(length), b->begin() + std::ptrdiff_t(Where(*b, "\n", length)));
    EXPECT_TRUE(std::regex_match(line, std::regex("/Length [0-9]+ 0 R"))) << line;
  }
  // Made again, a document is the same.
  for (const auto& [name, bytes] : {std::pair{"shown", shown}, std::pair{"attached", attached}}) {
    const std::string again = dir->file(std::string(name) + "-again.pdf");
    std::vector<std::string> argv = PdfWrite();
    argv.insert(argv.end(), {"-o", again, dir->file(std::string(name) + ".ps")});
    ASSERT_EQ(test::RunArgv(argv), 0);
    EXPECT_EQ(test::Md5Hex(test::ReadFile(again)), test::Md5Hex(*bytes)) << name;
  }
  for (const auto& [name, bytes] : {std::pair{"referred", attachedByReference}, std::pair{"two", twoAttached}}) {
    std::vector<std::string> argv = remade->at(name);
    const std::string again = dir->file(std::string(name) + "-again.pdf");
    argv.back() = again;
    ASSERT_EQ(test::RunArgv(argv), 0);
    EXPECT_EQ(test::Md5Hex(test::ReadFile(again)), test::Md5Hex(*bytes)) << name;
  }
}

TEST_F(CarveInnerHeader, EachDocumentEndsAtItsOwnEndPastTheHeaderItHolds) {
  // Each document at a 4 KiB block, followed by other bytes up to the next block and
  // then the next document, followed by zeros.
  constexpr uint64_t kPlace = 256 << 10;
  const std::string image = dir->file("inner.img");
  const auto documents = Documents();
  test::MakeSparse(image, kPlace * (documents.size() + 1));
  struct Placed {
    std::string name;
    uint64_t offset;
    const test::Bytes* bytes;
  };
  std::vector<Placed> placed;
  for (size_t i = 0; i < documents.size(); ++i) {
    const auto& [name, bytes] = documents[i];
    const uint64_t at = kPlace * i + 4096;
    const uint64_t next = (at + bytes->size() + 4095) / 4096 * 4096;
    test::WriteAt(image, at, *bytes);
    test::WriteAt(image, at + bytes->size(), RandomBytes(i, next - at - bytes->size()));
    test::WriteAt(image, next, *second);
    ASSERT_LT(next + second->size(), kPlace * (i + 1));
    placed.push_back({name, at, bytes});
    placed.push_back({std::string(name) + ", the next", next, second});
  }

  for (const uint64_t block : {512, 4096}) {
    SCOPED_TRACE("scan block " + std::to_string(block));
    const std::vector<test::DeepFound> found =
        test::ProbeScanDeep(image, {"--types", "FILE_TYPE_PDF", "--scan-block", std::to_string(block)});
    for (const Placed& p : placed) {
      SCOPED_TRACE(p.name);
      auto it =
          std::find_if(found.begin(), found.end(), [&](const test::DeepFound& f) { return f.offset == p.offset; });
      if (it == found.end()) {
        ADD_FAILURE() << "not listed";
        continue;
      }
      EXPECT_EQ(it->ext, "pdf");
      EXPECT_EQ(it->size, p.bytes->size());
      const std::string out = dir->file(std::to_string(block) + "-" + std::to_string(p.offset) + ".pdf");
      std::string text;
      EXPECT_EQ(test::ProbeRecover(image, it->json, out, &text), 0) << text;
      EXPECT_EQ(test::Md5Hex(test::ReadFile(out)), test::Md5Hex(*p.bytes));
    }
  }
}

// The next document written over a document's rest, from a sector within one of its
// pages on: the cut document, whose page runs into the next, has no end of its own and
// is not listed; the next one is listed whole.
TEST_F(CarveInnerHeader, ADocumentCutInsideAPageByTheNextHasNoSize) {
  const test::Bytes& doc = *plain;
  const size_t cut = [&] {
    const std::string data = "\nstream\n";
    for (size_t at = 512; at < doc.size(); at += 512) {
      const auto last = std::find_end(doc.begin(), doc.begin() + std::ptrdiff_t(at), data.begin(), data.end());
      const size_t start = size_t(last - doc.begin());
      if (last != doc.begin() + std::ptrdiff_t(at) && Where(doc, "endstream", start) > at) return at;
    }
    return size_t(0);
  }();
  ASSERT_GT(cut, 0u) << "no page runs over a sector start";
  const std::string image = dir->file("cut.img");
  test::MakeSparse(image, 256 << 10);
  test::WriteAt(image, 4096, test::Bytes(doc.begin(), doc.begin() + std::ptrdiff_t(cut)));
  test::WriteAt(image, 4096 + cut, *second);
  for (const uint64_t block : {512, 4096}) {
    SCOPED_TRACE("scan block " + std::to_string(block));
    const std::vector<test::DeepFound> found =
        test::ProbeScanDeep(image, {"--types", "FILE_TYPE_PDF", "--scan-block", std::to_string(block)});
    // A scan by 4 KiB blocks finds the next one only where it lies on one.
    if ((4096 + cut) % block != 0) {
      EXPECT_TRUE(found.empty()) << found[0].json;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << found[0].json;
    EXPECT_EQ(found[0].offset, 4096 + cut);
    EXPECT_EQ(found[0].size, second->size());
  }
}

}  // namespace
}  // namespace tovrel
