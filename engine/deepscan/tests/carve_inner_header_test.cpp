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
#include <set>

#include "engine/deepscan/CFileSupport.h"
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

// Where a hand-made document writes the object stating an attached file's length.
enum class LengthAt { kAfterStream, kAfterFileSpec, kBeforeStream, kAfterComment, kAfterOtherObjects };

// A one-page document with `files` attached, each file's data stored as it is and its
// length stated by an object of its own, written where `where` says; each file's data
// begins `shift` bytes past a sector start (a comment before its object brings it
// there). `fillers` objects stating lengths of no stream come first. Its cross-
// reference table gives every object's place, so a reader takes it whole.
test::Bytes HandMade(const std::vector<const test::Bytes*>& files, LengthAt where, size_t shift = 0,
                     size_t fillers = 0) {
  std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::map<int, size_t> offsets;
  const auto object = [&](int number, const std::string& body) {
    offsets[number] = out.size();
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  std::string names;
  for (size_t k = 0; k < files.size(); ++k)
    names += "(file" + std::to_string(k) + ".pdf) " + std::to_string(8 + 3 * k) + " 0 R ";
  const std::string content = "BT /F1 24 Tf 72 720 Td (A hand-made document) Tj ET";
  const auto others = [&] {
    object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
              "/Resources << /Font << /F1 5 0 R >> >> >>");
    object(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [" + names + "] >> >> >>");
  const int firstFiller = int(6 + 3 * files.size());
  for (size_t k = 0; k < fillers; ++k) object(firstFiller + int(k), std::to_string(k % 1000));
  if (where != LengthAt::kAfterOtherObjects) others();
  for (size_t k = 0; k < files.size(); ++k) {
    const int stream = int(6 + 3 * k), length = stream + 1, filespec = stream + 2;
    const std::string name = "file" + std::to_string(k) + ".pdf";
    const auto lengthObject = [&] { object(length, std::to_string(files[k]->size())); };
    const auto specObject = [&] {
      object(filespec, "<< /Type /Filespec /F (" + name + ") /UF (" + name + ") /EF << /F " + std::to_string(stream) +
                       " 0 R >> >>");
    };
    if (where == LengthAt::kBeforeStream) lengthObject();
    const std::string head = std::to_string(stream) + " 0 obj\n<< /Type /EmbeddedFile /Length " +
                             std::to_string(length) + " 0 R >>\nstream\n";
    size_t pad = (512 + shift - (out.size() + 2 + head.size()) % 512) % 512;
    out += "%" + std::string(pad, 'x') + "\n";
    offsets[stream] = out.size();
    out += head + std::string(files[k]->begin(), files[k]->end()) + "\nendstream\nendobj\n";
    switch (where) {
      case LengthAt::kAfterStream: lengthObject(), specObject(); break;
      case LengthAt::kAfterFileSpec: specObject(), lengthObject(); break;
      case LengthAt::kBeforeStream: specObject(); break;
      case LengthAt::kAfterComment:
        out += "% the length of the file above\n";
        lengthObject(), specObject();
        break;
      case LengthAt::kAfterOtherObjects:
        if (k == 0) others();
        specObject(), lengthObject();
        break;
    }
  }
  const int count = firstFiller + int(fillers);
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(count) + "\n0000000000 65535 f \n";
  for (int n = 1; n < count; ++n) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets.at(n));
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(count) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return test::Text(out);
}

// A document laid in an image, at the offset it must be listed at.
struct Placed {
  std::string name;
  uint64_t offset;
  const test::Bytes* bytes;
  bool recover = true;  // recovered and compared with its bytes; else its size alone is checked
};

// Scans `image` for PDFs at both scan blocks. A document listed inside an outer one (`spans`)
// ends before the end of the one holding it: that has at least the end of its stream and
// its own end after it. Each placed document at a block's start is listed at its size, and
// recovered as its bytes into `dir` (its files named from `name`) where asked.
void ExpectListedAtTheirOwnEnds(const std::string& image, const std::vector<std::pair<uint64_t, uint64_t>>& spans,
                                const std::vector<Placed>& placed, test::TempDir& dir, const std::string& name) {
  for (const uint64_t block : {512, 4096}) {
    SCOPED_TRACE("scan block " + std::to_string(block));
    const std::vector<test::DeepFound> found =
        test::ProbeScanDeep(image, {"--types", "FILE_TYPE_PDF", "--scan-block", std::to_string(block)});
    for (const test::DeepFound& f : found)
      for (const auto& [start, end] : spans)
        if (f.offset > start && f.offset < end) {
          EXPECT_LT(f.offset + f.size, end) << f.json;
        }
    for (const Placed& e : placed) {
      if (e.offset % block != 0) continue;
      SCOPED_TRACE(e.name);
      test::ExpectListedWhole(image, found, e.offset, *e.bytes,
                              e.recover ? dir.file(name + "-" + std::to_string(block) + "-" +
                                                   std::to_string(e.offset) + ".pdf")
                                        : std::string());
    }
  }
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
             ", page ) show 5 string cvs show showpage } for\n";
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

    // Pillow ends a document with "%%EOF" and no line end, as does a document cut
    // short by a byte: qpdf then writes a comment line before the object stating the
    // length.
    python = new std::string(test::RequireTool("/usr/bin/python3"));
    const auto photo = [&](const std::string& name, int width, int height) {
      const std::string script = "import random, sys\nfrom PIL import Image\nr = random.Random(" +
                                 std::to_string(width) + ")\nw, h = " + std::to_string(width) + ", " +
                                 std::to_string(height) +
                                 "\nImage.frombytes('RGB', (w, h), r.randbytes(w * h * 3)).save(sys.argv[1], "
                                 "quality=95)\n";
      const std::string path = dir->file(name + ".pdf");
      EXPECT_EQ(test::RunArgv({*python, "-c", script, path}), 0) << name << ": Pillow (python3-pil) is needed";
      return test::ReadFile(path);
    };
    pillow = new test::Bytes(photo("pillow", 160, 120));
    EXPECT_GT(pillow->size(), 4096u);
    test::Bytes cut = *second;
    cut.pop_back();
    test::WriteAt(dir->file("cut.pdf"), 0, cut);
    attachedPillow = new test::Bytes(brought(
        "attached Pillow document", [&](size_t pad) { return attach("pillow-attached", {"pillow.pdf"}, pad); },
        firstInner));
    attachedCut = new test::Bytes(brought(
        "attached without a line end", [&](size_t pad) { return attach("cut-attached", {"cut.pdf"}, pad); },
        firstInner));

    // Hand-made documents with the length object elsewhere than right after the stream;
    // one with five attached, the 2nd and 3rd small; one attached inside one attached.
    handMade = new std::map<std::string, test::Bytes>();
    (*handMade)["length after the attachment's Filespec"] = HandMade({second}, LengthAt::kAfterFileSpec);
    (*handMade)["length before the stream"] = HandMade({second}, LengthAt::kBeforeStream);
    (*handMade)["length after a comment"] = HandMade({second}, LengthAt::kAfterComment);
    (*handMade)["length after other objects"] = HandMade({second}, LengthAt::kAfterOtherObjects);
    small = new std::vector<test::Bytes>{photo("small1", 90, 70), photo("small2", 100, 80)};
    (*handMade)["five attached"] =
        HandMade({pillow, &(*small)[0], &(*small)[1], second, pillow}, LengthAt::kAfterStream);
    middle = new test::Bytes(HandMade({pillow}, LengthAt::kAfterFileSpec));
    (*handMade)["nested"] = HandMade({middle}, LengthAt::kBeforeStream);
    // A document cut short, with no end mark of its own, then a whole one.
    const test::Bytes half(pillow->begin(), pillow->begin() + std::ptrdiff_t(pillow->size() / 2));
    attachedCutShort = new test::Bytes(HandMade({&half, pillow}, LengthAt::kAfterStream));

    // Attached documents of ordinary size and page count: a 17 MiB photograph and 4,300
    // pages.
    photographBytes = new test::Bytes(photo("photo", 4600, 3300));
    (*handMade)["length before a long stream"] = HandMade({photographBytes}, LengthAt::kBeforeStream);
    make("long", pages("A long document", 4300));
    attachedPhoto = new test::Bytes(brought(
        "attached photograph", [&](size_t pad) { return attach("photo-attached", {"photo.pdf"}, pad); }, firstInner));
    attachedLong = new test::Bytes(brought(
        "attached long document", [&](size_t pad) { return attach("long-attached", {"long.pdf"}, pad); },
        firstInner));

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
    for (auto* p : {plain, second, attached, shown, updatedInside, updated, attachedByReference, twoAttached, pillow,
                    attachedPillow, attachedCut, middle, attachedPhoto, attachedLong, attachedCutShort, photographBytes})
      delete p;
    delete small;
    delete handMade;
    delete python;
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
    std::vector<std::pair<const char*, const test::Bytes*>> documents = {
        {"attached", attached},
        {"attached by reference", attachedByReference},
        {"two attached by reference", twoAttached},
        {"attached Pillow document", attachedPillow},
        {"attached without a line end", attachedCut},
        {"attached photograph", attachedPhoto},
        {"attached long document", attachedLong},
        {"shown", shown},
        {"update holding a header", updatedInside},
        {"plain", plain},
        {"appended update", updated}};
    for (const auto& [name, bytes] : *handMade) documents.emplace_back(name.c_str(), &bytes);
    return documents;
  }
  static inline test::TempDir* dir = nullptr;
  static inline std::string *gs = nullptr, *qpdf = nullptr, *python = nullptr;
  // The last qpdf command that made each of its documents.
  static inline std::map<std::string, std::vector<std::string>>* remade = nullptr;
  static inline test::Bytes *plain = nullptr, *second = nullptr, *attached = nullptr, *shown = nullptr,
                            *updatedInside = nullptr, *updated = nullptr, *attachedByReference = nullptr,
                            *twoAttached = nullptr, *pillow = nullptr, *attachedPillow = nullptr,
                            *attachedCut = nullptr, *middle = nullptr, *attachedPhoto = nullptr,
                            *attachedLong = nullptr, *attachedCutShort = nullptr,
                            *photographBytes = nullptr;
  static inline std::vector<test::Bytes>* small = nullptr;
  static inline std::map<std::string, test::Bytes>* handMade = nullptr;
};

TEST_F(CarveInnerHeader, TheFixturesHoldAHeaderAtASectorStart) {
  for (const auto& [name, b] : Documents()) {
    if (b == plain || b == updated) continue;
    SCOPED_TRACE(name);
    EXPECT_GT(b->size(), 4096u);  // smaller documents are not listed
    const size_t at = Where(*b, "%PDF-", 1);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(at % 512, 0u);
    EXPECT_GT(at, 0u);
  }
  // Attached without a line end after their end mark, qpdf writes a comment before the
  // object stating the length.
  EXPECT_EQ(std::string(pillow->end() - 5, pillow->end()), "%%EOF");
  for (const auto* b : {attachedPillow, attachedCut}) EXPECT_NE(Where(*b, "%QDF: ignore_newline\n"), std::string::npos);
  // The ordinary files that reached the bounds: over 16 MiB, and over 4,096 stream ends
  // followed by the object stating their length.
  EXPECT_GT(test::ReadFile(dir->file("photo.pdf")).size(), 16u << 20);
  const std::regex statedEnd("endstream\nendobj\n[0-9]+ 0 obj\n[0-9]+\nendobj");
  const test::Bytes longDocument = test::ReadFile(dir->file("long.pdf"));
  const std::string longText(longDocument.begin(), longDocument.end());
  EXPECT_GT(std::distance(std::sregex_iterator(longText.begin(), longText.end(), statedEnd), std::sregex_iterator()),
            4096);
  // The hand-made ones write the length object where they are named for.
  for (const auto& [name, b] : *handMade) {
    if (name == "five attached") continue;
    const size_t stream = Where(b, "/Type /EmbeddedFile /Length ");
    const size_t number = stream + 28;
    const std::string object = std::string(b.begin() + std::ptrdiff_t(number), b.begin() + std::ptrdiff_t(Where(b, " ", number))) + " 0 obj\n";
    const size_t length = Where(b, "\n" + object) + 1, end = Where(b, "endstream", stream);
    if (name == "length before the stream" || name == "length before a long stream" || name == "nested") {
      EXPECT_LT(length, stream) << name;
    } else {
      EXPECT_GT(length, end) << name;
      const std::string between(b.begin() + std::ptrdiff_t(end), b.begin() + std::ptrdiff_t(length));
      EXPECT_NE(between, "endstream\nendobj\n") << name;
    }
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
  struct Placed {
    std::string name;
    uint64_t offset;
    const test::Bytes* bytes;
  };
  std::vector<Placed> placed;
  uint64_t place = 0;
  for (size_t i = 0; i < documents.size(); ++i) {
    const auto& [name, bytes] = documents[i];
    const uint64_t at = place + 4096;
    const uint64_t next = (at + bytes->size() + 4095) / 4096 * 4096;
    test::WriteAt(image, at, *bytes);
    test::WriteAt(image, at + bytes->size(), RandomBytes(i, next - at - bytes->size()));
    test::WriteAt(image, next, *second);
    place = (next + second->size() + kPlace) / kPlace * kPlace;
    placed.push_back({name, at, bytes});
    placed.push_back({std::string(name) + ", the next", next, second});
  }
  test::MakeSparse(image, place + kPlace);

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

// The documents attached inside one whose end is found are listed each to its own end
// mark, none past the end of the one holding it: the last one attached, small ones
// between others, and the one between an outer document and a document it holds.
TEST_F(CarveInnerHeader, AttachedDocumentsEndAtTheirOwnEnd) {
  struct Outer {
    const char* name;
    const test::Bytes* bytes;
    std::vector<const test::Bytes*> attached;  // as they lie in it (smaller than 4 KiB: not listed)
  };
  const std::vector<Outer> outers = {
      {"attached by reference", attachedByReference, {second}},
      {"attached Pillow document", attachedPillow, {pillow}},
      {"five attached", &handMade->at("five attached"), {pillow, &(*small)[0], &(*small)[1], second, pillow}},
      {"nested", &handMade->at("nested"), {middle, pillow}},
      {"one cut short", attachedCutShort, {pillow}},
  };
  const std::string image = dir->file("attached.img");
  std::vector<Placed> expected;
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // of the outer documents
  uint64_t place = 4096;
  for (const Outer& o : outers) {
    test::WriteAt(image, place, *o.bytes);
    spans.emplace_back(place, place + o.bytes->size());
    expected.push_back({o.name, place, o.bytes});
    size_t from = 1;
    for (size_t k = 0; k < o.attached.size(); ++k) {
      const test::Bytes& inner = *o.attached[k];
      const auto it = std::search(o.bytes->begin() + std::ptrdiff_t(from), o.bytes->end(), inner.begin(), inner.end());
      ASSERT_NE(it, o.bytes->end()) << o.name << " " << k;
      const size_t at = size_t(it - o.bytes->begin());
      ASSERT_EQ(at % 512, 0u) << o.name << " " << k;
      if (inner.size() > 4096) expected.push_back({std::string(o.name) + ", attached " + std::to_string(k + 1), place + at, &inner});
      from = at + (o.attached[k] == middle ? 1 : inner.size());
    }
    place = (place + o.bytes->size() + (64 << 10)) / 4096 * 4096;
  }
  test::MakeSparse(image, place + (64 << 10));

  ExpectListedAtTheirOwnEnds(image, spans, expected, *dir, "attached");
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

// `pdf` with an incremental update attaching `file` as "attached.pdf": its data stored as
// it is from `shift` bytes past a sector start, its length stated by the object right
// after its stream, and the catalog written again to name it.
test::Bytes UpdateAttaching(const test::Bytes& pdf, const test::Bytes& file, size_t shift = 0) {
  const std::string text(pdf.begin(), pdf.end());
  const std::string trailer = text.substr(text.rfind("trailer"));
  std::smatch m;
  EXPECT_TRUE(std::regex_search(trailer, m, std::regex(R"(/Size (\d+))")));
  const int size = std::stoi(m[1]);
  EXPECT_TRUE(std::regex_search(trailer, m, std::regex(R"(/Root (\d+) 0 R)")));
  const std::string root = m[1];
  EXPECT_TRUE(std::regex_search(trailer, m, std::regex(R"(startxref\s+(\d+))")));
  const std::string previous = m[1];
  const size_t at = text.rfind("\n" + root + " 0 obj\n");
  const size_t open = text.find("<<", at);
  const std::string catalog = text.substr(open, text.rfind(">>", text.find("endobj", open)) - open);

  std::string out;
  std::map<int, size_t> offsets;
  const int stream = size, length = size + 1, filespec = size + 2;
  const std::string head =
      std::to_string(stream) + " 0 obj\n<< /Type /EmbeddedFile /Length " + std::to_string(length) + " 0 R >>\nstream\n";
  const size_t pad = (512 - (pdf.size() + 2 + head.size()) % 512) % 512 + shift;
  out += "%" + std::string(pad, 'x') + "\n";
  offsets[stream] = pdf.size() + out.size();
  out += head + std::string(file.begin(), file.end()) + "\nendstream\nendobj\n";
  offsets[length] = pdf.size() + out.size();
  out += std::to_string(length) + " 0 obj\n" + std::to_string(file.size()) + "\nendobj\n";
  offsets[filespec] = pdf.size() + out.size();
  out += std::to_string(filespec) + " 0 obj\n<< /Type /Filespec /F (attached.pdf) /UF (attached.pdf) /EF << /F " +
         std::to_string(stream) + " 0 R >> >>\nendobj\n";
  offsets[std::stoi(root)] = pdf.size() + out.size();
  out += root + " 0 obj\n" + catalog + " /Names << /EmbeddedFiles << /Names [(attached.pdf) " + std::to_string(filespec) +
         " 0 R] >> >>\n>>\nendobj\n";
  const size_t xref = pdf.size() + out.size();
  const auto entry = [&](int number) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets.at(number));
    return std::string(line);
  };
  out += "xref\n" + root + " 1\n" + entry(std::stoi(root)) + std::to_string(stream) + " 3\n" + entry(stream) +
         entry(length) + entry(filespec);
  out += "trailer\n<< /Size " + std::to_string(size + 3) + " /Root " + root + " 0 R /Prev " + previous +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return test::Concat(pdf, test::Text(out));
}

// Documents holding others where the end search meets its bounds: ghostscript's document
// of 136,000 pages (each page's length stated by an object of its own, right after its
// stream) with an update attaching a document; 300,000 objects stating lengths before an
// attachment; a tar archive of documents attached (tar pads each member with zeros after
// its file end), its members at sector starts or not; a document with an update attaching
// a tar archive of itself (the file end held there follows a cross-reference offset that
// leads, from the outer's start, to the outer's first cross-reference table); 1,100
// documents attached; a linearised document with one attached. Each is carved whole, and
// each document it holds that the scan finds ends at its own end.
class CarveHoldingDocuments : public testing::Test {
 protected:
  struct Layout {
    std::string name;
    test::Bytes outer;
    std::vector<const test::Bytes*> inner;  // as they lie in it
  };
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    const std::string gs = test::RequireTool("/usr/bin/gs"), qpdf = test::RequireTool("/usr/bin/qpdf"),
                      tar = test::RequireTool("/usr/bin/tar");
    const auto make = [&](const std::string& name, const std::string& program) {
      const std::string ps = dir->file(name + ".ps"), out = dir->file(name + ".pdf");
      std::remove(ps.c_str());
      test::WriteAt(ps, 0, test::Text(program));
      EXPECT_EQ(test::RunArgv({gs, "-q", "-sDEVICE=pdfwrite", "-dSAFER", "-dCompressPages=false",
                               "-dCompressStreams=false", "-dOmitID", "-dOmitXMP", "-dOmitInfoDate", "-o", out, ps}),
                0)
          << name;
      return test::ReadFile(out);
    };
    const auto pages = [](const std::string& words, int n) {
      return "/Helvetica findfont 14 scalefont setfont 1 1 " + std::to_string(n) + " { 72 720 moveto (" + words +
             ", page ) show 5 string cvs show showpage } for\n";
    };
    documents = new std::vector<test::Bytes>();
    for (int k = 0; k < 4; ++k)
      documents->push_back(make("inner" + std::to_string(k), pages("Attached document " + std::to_string(k), 9 + k)));
    layouts = new std::vector<Layout>();
    const test::Bytes* first = &(*documents)[0];

    test::Bytes many = make("many", "1 1 136000 { pop showpage } for\n");
    layouts->push_back({"update attaching a document to 136,000 pages", UpdateAttaching(many, *first), {first}});
    layouts->push_back({"300,000 length objects before an attachment",
                        HandMade({first}, LengthAt::kAfterStream, 0, 300000), {first}});

    // Members at 512-byte steps from the archive's start.
    std::vector<std::string> argv = {tar, "--format=ustar", "--owner=0", "--group=0", "--numeric-owner",
                                     "--mtime=2020-01-01 00:00Z", "-cf", dir->file("documents.tar"), "-C", dir->path()};
    std::vector<const test::Bytes*> members;
    for (size_t k = 1; k < documents->size(); ++k) {
      argv.push_back("inner" + std::to_string(k) + ".pdf");
      members.push_back(&(*documents)[k]);
    }
    EXPECT_EQ(test::RunArgv(argv), 0);
    archive = new test::Bytes(test::ReadFile(dir->file("documents.tar")));
    layouts->push_back({"a tar archive of documents attached", HandMade({archive}, LengthAt::kAfterStream), members});
    layouts->push_back(
        {"a tar archive attached off a sector start", HandMade({archive}, LengthAt::kAfterStream, 100), {}});
    EXPECT_EQ(test::RunArgv({tar, "--format=ustar", "--owner=0", "--group=0", "--numeric-owner",
                             "--mtime=2020-01-01 00:00Z", "-cf", dir->file("itself.tar"), "-C", dir->path(),
                             "inner0.pdf"}),
              0);
    itself = new test::Bytes(test::ReadFile(dir->file("itself.tar")));
    layouts->push_back({"an update attaching a tar archive of the document itself",
                        UpdateAttaching(*first, *itself, 100),
                        {}});

    layouts->push_back({"1,100 documents attached",
                        HandMade(std::vector<const test::Bytes*>(1100, first), LengthAt::kAfterStream),
                        std::vector<const test::Bytes*>(1100, first)});

    // qpdf writes the attachment's data as it is with a length of its own, after the
    // pages: letters shown on the first page bring it to a sector start. gs writes two
    // letters more in two bytes more: the page count sets the place's parity.
    const test::Bytes* second = &(*documents)[1];
    test::Bytes linearized;
    size_t at = std::string::npos;
    for (int count = 6; count < 10 && at % 512 != 0; ++count) {
      std::set<size_t> tried;
      for (size_t pad = 0, tries = 0; tries < 16 && !tried.count(pad); ++tries) {
        tried.insert(pad);
        make("outer", "/Helvetica findfont 14 scalefont setfont 72 740 moveto (" + std::string(pad, 'x') + ") show\n" +
                          pages("A linearised document", count));
        const std::string out = dir->file("linearized.pdf");
        EXPECT_EQ(test::RunArgv({qpdf, "--linearize", "--compress-streams=n", "--object-streams=disable",
                                 "--deterministic-id", "--add-attachment", dir->file("inner1.pdf"),
                                 "--creationdate=D:20200101000000Z", "--moddate=D:20200101000000Z", "--",
                                 dir->file("outer.pdf"), out}),
                  0);
        linearized = test::ReadFile(out);
        at = Where(linearized, "%PDF-", 1);
        if (at == std::string::npos || at % 512 == 0) break;
        const size_t over = at % 512;
        pad = over < 256 && over <= pad ? pad - over : pad + 512 - over;
        if (over % 2) pad = tried.count(pad) ? pad + 1 : pad;
      }
    }
    layouts->push_back({"a linearised document with an attachment", linearized, {second}});

    // Documents holding none, as written: by ghostscript (a cross-reference table), by
    // qpdf with a cross-reference stream, and linearised.
    plain = new std::vector<std::pair<std::string, test::Bytes>>();
    plain->emplace_back("ghostscript's 136,000 pages", std::move(many));
    make("blank", "1 1 4000 { pop showpage } for\n");
    for (const auto& [name, option] : {std::pair<std::string, std::string>{"a cross-reference stream",
                                                                           "--object-streams=generate"},
                                       {"a linearised document", "--linearize"}}) {
      const std::string out = dir->file("blank-rewritten.pdf");
      EXPECT_EQ(
          test::RunArgv({qpdf, option, "--compress-streams=n", "--deterministic-id", dir->file("blank.pdf"), out}), 0)
          << name;
      plain->emplace_back(name, test::ReadFile(out));
    }

    // Each is one qpdf finds no fault in; the update is checked on a short document
    // (qpdf takes most of a minute over 136,000 pages).
    std::vector<std::pair<std::string, test::Bytes>> checked = {
        {"an update attaching a document", UpdateAttaching((*documents)[3], *first)}};
    for (size_t k = 1; k < layouts->size(); ++k) checked.emplace_back((*layouts)[k].name, (*layouts)[k].outer);
    for (const auto& [name, bytes] : checked) {
      const std::string path = dir->file("check.pdf");
      std::remove(path.c_str());
      test::WriteAt(path, 0, bytes);
      std::string text;
      EXPECT_EQ(test::RunArgv({qpdf, "--check", path}, &text), 0) << name << ": " << text;
    }
  }
  static void TearDownTestSuite() {
    delete layouts;
    delete plain;
    delete itself;
    delete archive;
    delete documents;
    delete dir;
  }
  static inline test::TempDir* dir = nullptr;
  static inline std::vector<test::Bytes>* documents = nullptr;
  static inline test::Bytes *archive = nullptr, *itself = nullptr;
  static inline std::vector<Layout>* layouts = nullptr;
  static inline std::vector<std::pair<std::string, test::Bytes>>* plain = nullptr;
};

TEST_F(CarveHoldingDocuments, TheFixturesAreShapedAsNamed) {
  for (const test::Bytes& d : *documents) EXPECT_GT(d.size(), 4096u);
  for (const Layout& l : *layouts) {
    SCOPED_TRACE(l.name);
    size_t from = 1;
    for (const test::Bytes* inner : l.inner) {
      const auto it = std::search(l.outer.begin() + std::ptrdiff_t(from), l.outer.end(), inner->begin(), inner->end());
      ASSERT_NE(it, l.outer.end());
      from = size_t(it - l.outer.begin());
      EXPECT_EQ(from % 512, 0u);
      from += inner->size();
    }
  }
  // Past the room for 2^18 objects and stream ends learnt before the attachment.
  const std::string many(layouts->at(0).outer.begin(), layouts->at(0).outer.end());
  const std::regex lengthObject("[0-9]+ 0 obj\n[0-9]+\nendobj");
  size_t lengthObjects = 0;
  const std::string end = "endstream\nendobj\n";
  for (size_t at = many.find(end); at != std::string::npos; at = many.find(end, at + 1))
    lengthObjects += std::regex_search(many.substr(at + end.size(), 32), lengthObject,
                                       std::regex_constants::match_continuous);
  EXPECT_GT(lengthObjects, 1u << 17);
  // The update states the attachment's length right after its stream.
  const std::regex update("endstream\nendobj\n[0-9]+ 0 obj\n[0-9]+\nendobj\n[0-9]+ 0 obj\n<< /Type /Filespec");
  EXPECT_TRUE(std::regex_search(many.substr(many.size() - (*documents)[0].size() - 4096), update));
  // Each member of the archive ends with its file end and the zeros that pad it.
  for (size_t k = 1; k < documents->size(); ++k) {
    const test::Bytes& member = (*documents)[k];
    const auto it = std::search(archive->begin(), archive->end(), member.begin(), member.end());
    ASSERT_NE(it, archive->end());
    const size_t at = size_t(it - archive->begin());
    const size_t end = at + member.size();
    EXPECT_EQ(std::string(archive->begin() + std::ptrdiff_t(end - 6), archive->begin() + std::ptrdiff_t(end)),
              "%%EOF\n");
    EXPECT_EQ((*archive)[end], 0);
  }
  EXPECT_NE(Where(layouts->back().outer, "/Linearized 1 /L " + std::to_string(layouts->back().outer.size())),
            std::string::npos);
  // The document in the archive of itself lies off a sector start, its file end padded
  // with zeros, and the offset before it leads from the outer's start to a table.
  const auto self = std::find_if(layouts->begin(), layouts->end(),
                                 [](const Layout& l) { return l.name.find("of the document itself") != l.name.npos; });
  ASSERT_NE(self, layouts->end());
  const test::Bytes& first = documents->front();
  const auto it = std::search(self->outer.begin() + 1, self->outer.end(), first.begin(), first.end());
  ASSERT_NE(it, self->outer.end());
  const size_t held = size_t(it - self->outer.begin());
  EXPECT_NE(held % 512, 0u);
  EXPECT_EQ(self->outer[held + first.size()], 0);
  const std::string text(first.begin(), first.end());
  const size_t xref = std::stoul(text.substr(text.rfind("startxref") + 10));
  EXPECT_EQ(std::string(self->outer.begin() + std::ptrdiff_t(xref), self->outer.begin() + std::ptrdiff_t(xref) + 4),
            "xref");
}

// A document holding none is sized whole at its file end without a walk of its items: its
// trailer's offset leads to the cross-reference section right before it, or no mark
// follows it within a linearised document's stated length. A few KiB are looked at.
TEST_F(CarveHoldingDocuments, ADocumentHoldingNoneIsSizedWithoutAWalk) {
  for (const auto& [name, doc] : *plain) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Where(doc, "%PDF-", 1), std::string::npos);
    EXPECT_GT(doc.size(), 256u << 10);
    const std::string image = dir->file("plain.img");
    std::remove(image.c_str());
    test::MakeSparse(image, 4096 + doc.size() + (64 << 10));
    test::WriteAt(image, 4096, doc);
    CDiskMappingPointer reader(image.c_str(), 0, 0, 0, 1 << 20, 512, true);
    ASSERT_EQ(reader.m_nError, 0);
    CFilePDFSupport support;
    support.ScanStarting(reader);
    ASSERT_TRUE(reader.SetDiskPointer(4096));
    SUPERREC_FILEINFO info{};
    info.InfoSize = sizeof info;
    ASSERT_TRUE(support.GetRawFileInfo(reader, &info));
    support.ScanEnded();
    EXPECT_EQ(info.FileSize, int64_t(doc.size()));
    EXPECT_LE(support.BytesWalked(), 16u << 10);
  }
}

TEST_F(CarveHoldingDocuments, EachIsWholeAndEachHeldEndsAtItsOwnEnd) {
  const std::string image = dir->file("holding.img");
  std::vector<Placed> expected;
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // of the outer documents
  uint64_t place = 4096;
  for (const Layout& l : *layouts) {
    test::WriteAt(image, place, l.outer);
    spans.emplace_back(place, place + l.outer.size());
    expected.push_back({l.name, place, &l.outer, true});
    size_t from = 1;
    for (size_t k = 0; k < l.inner.size(); ++k) {
      const test::Bytes& inner = *l.inner[k];
      const auto it = std::search(l.outer.begin() + std::ptrdiff_t(from), l.outer.end(), inner.begin(), inner.end());
      ASSERT_NE(it, l.outer.end()) << l.name << " " << k;
      const size_t at = size_t(it - l.outer.begin());
      expected.push_back({l.name + ", held " + std::to_string(k + 1), place + at, &inner,
                          k < 2 || k + 2 >= l.inner.size()});
      from = at + inner.size();
    }
    place = (place + l.outer.size() + (64 << 10)) / 4096 * 4096;
  }
  test::MakeSparse(image, place + (64 << 10));

  ExpectListedAtTheirOwnEnds(image, spans, expected, *dir, "holding");
}

}  // namespace
}  // namespace tovrel
