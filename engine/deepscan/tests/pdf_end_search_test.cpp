// Where the deep scan ends a PDF, on documents made by Debian's tools (ghostscript, qpdf,
// Pillow, tar) and placed in images, each listed at both scan blocks with its size and
// recovered byte for byte:
// - a document of 40,000 pages followed by older data, then documents whose attachments'
//   lengths are stated by objects of their own (before the stream; after it behind
//   qpdf's comment; a tar archive of documents): each is judged as it would be alone,
//   whatever the documents before it cost;
// - the 40,000 pages with an update attaching a document longer than 16 MiB, or one of
//   4,300 pages (more than 4,096 stream ends);
// - updates appended after the first revision's end at once, after one zero, after zeros
//   up to the sector end or over 4 KiB, on cross-reference tables and streams and on
//   linearised documents: the document ends with its last update; bytes after an end that
//   are no update of the document are not taken;
// - a crafted file end inside a stream the walk knows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/deepscan/tests/builders.h"
#include "engine/deepscan/tests/deepscan_support.h"

namespace tovrel {
namespace {

using test::Bytes;

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes RandomBytes(uint64_t seed, size_t n) {
  std::mt19937_64 random(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(random());
  return b;
}

// The facts of a document's last trailer that an update appended to it names again.
struct LastTrailer {
  int size = 0;        // the largest /Size
  std::string root;    // "N G R"
  std::string offset;  // what its last "startxref" states
};

LastTrailer TrailerOf(const Bytes& pdf) {
  const std::string text = Str(pdf);
  LastTrailer t;
  const std::regex size(R"(/Size (\d+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), size); it != std::sregex_iterator(); ++it)
    t.size = std::max(t.size, std::stoi((*it)[1]));
  std::smatch m;
  EXPECT_TRUE(std::regex_search(text, m, std::regex(R"(/Root (\d+ \d+) R)")));
  t.root = m[1].str() + " R";
  const size_t at = text.rfind("startxref");
  EXPECT_NE(at, std::string::npos);
  const std::string last = text.substr(at);
  EXPECT_TRUE(std::regex_search(last, m, std::regex(R"(startxref\s+(\d+))")));
  t.offset = m[1];
  EXPECT_GT(t.size, 0);
  return t;
}

// `pdf`, then `gap`, then an update as an editor appends it: a new information dictionary
// and, when `attached` is given, that file as an attachment whose data begins at a sector
// start (a comment before it brings it there), its length stated by the object right
// after its stream; a cross-reference table for them and a trailer naming the previous
// section in /Prev.
Bytes WithUpdate(const Bytes& pdf, const Bytes& gap, const Bytes* attached = nullptr) {
  const LastTrailer last = TrailerOf(pdf);
  const size_t base = pdf.size() + gap.size();
  std::string out;
  std::vector<size_t> offsets;
  const int first = last.size;
  offsets.push_back(base + out.size());
  out += std::to_string(first) + " 0 obj\n<< /Title (Edited) /Producer (An incremental update) >>\nendobj\n";
  if (attached) {
    const std::string head = std::to_string(first + 1) + " 0 obj\n<< /Type /EmbeddedFile /Length " +
                             std::to_string(first + 2) + " 0 R >>\nstream\n";
    const size_t pad = (1024 - (base + out.size() + 2 + head.size()) % 512) % 512;
    out += "%" + std::string(pad, 'x') + "\n";
    offsets.push_back(base + out.size());
    out += head + Str(*attached) + "\nendstream\nendobj\n";
    offsets.push_back(base + out.size());
    out += std::to_string(first + 2) + " 0 obj\n" + std::to_string(attached->size()) + "\nendobj\n";
  }
  const size_t xref = base + out.size();
  out += "xref\n" + std::to_string(first) + " " + std::to_string(offsets.size()) + "\n";
  for (const size_t o : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", o);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(first + int(offsets.size())) + " /Root " + last.root + " /Info " +
         std::to_string(first) + " 0 R /Prev " + last.offset + " >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return test::Concat(test::Concat(pdf, gap), test::Text(out));
}

// Zeros from the end of `pdf` up to the next sector start.
Bytes ZerosToTheSectorEnd(const Bytes& pdf) { return Bytes((512 - pdf.size() % 512) % 512, 0); }

// A document with one attachment (`file`, its data from a sector start) whose length is
// stated by an object written before the stream, as some writers do.
Bytes LengthBeforeTheStream(const Bytes& file) {
  std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::map<int, size_t> offsets;
  const auto object = [&](int number, const std::string& body) {
    offsets[number] = out.size();
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(file.pdf) 7 0 R] >> >> >>");
  object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  object(5, std::to_string(file.size()));
  const std::string head = "6 0 obj\n<< /Type /EmbeddedFile /Length 5 0 R >>\nstream\n";
  out += "%" + std::string((1024 - (out.size() + 2 + head.size()) % 512) % 512, 'x') + "\n";
  offsets[6] = out.size();
  out += head + Str(file) + "\nendstream\nendobj\n";
  object(7, "<< /Type /Filespec /F (file.pdf) /UF (file.pdf) /EF << /F 6 0 R >> >>");
  offsets[4] = 0;
  const size_t xref = out.size();
  out += "xref\n0 8\n0000000000 65535 f \n";
  for (int n = 1; n < 8; ++n) {
    char entry[32];
    std::snprintf(entry, sizeof entry, n == 4 ? "%010zu 00001 f \n" : "%010zu 00000 n \n", offsets.at(n));
    out += entry;
  }
  out += "trailer\n<< /Size 8 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return test::Text(out);
}

// A document laid in an image at `offset`, to be listed there whole.
struct Expected {
  std::string name;
  uint64_t offset;
  const Bytes* whole;
};

// Scans `image` for PDFs at both scan blocks: each expected document is listed at its
// offset with its size and recovers as its bytes.
void ExpectWhole(const std::string& image, const std::vector<Expected>& expected, test::TempDir& dir) {
  for (const uint64_t block : {512, 4096}) {
    SCOPED_TRACE("scan block " + std::to_string(block));
    const std::vector<test::DeepFound> found =
        test::ProbeScanDeep(image, {"--types", "FILE_TYPE_PDF", "--scan-block", std::to_string(block)});
    for (const Expected& e : expected) {
      SCOPED_TRACE(e.name);
      test::ExpectListedWhole(image, found, e.offset, *e.whole, dir.file("recovered.pdf"));
    }
  }
}

// Documents laid one after another from 4 KiB, each at a 4 KiB block, each followed by
// `after(k)` and zeros up to the next block.
std::vector<Expected> Lay(const std::string& image, const std::vector<std::pair<std::string, const Bytes*>>& docs,
                          const std::function<Bytes(size_t)>& after) {
  std::vector<Expected> laid;
  uint64_t place = 4096;
  for (size_t k = 0; k < docs.size(); ++k) {
    test::WriteAt(image, place, *docs[k].second);
    const Bytes rest = after(k);
    test::WriteAt(image, place + docs[k].second->size(), rest);
    laid.push_back({docs[k].first, place, docs[k].second});
    place = (place + docs[k].second->size() + rest.size() + 8192) / 4096 * 4096;
  }
  test::MakeSparse(image, place + (64 << 10));
  return laid;
}

// The folder of this process's files, made on first use.
test::TempDir& Dir() {
  static test::TempDir* dir = new test::TempDir();
  return *dir;
}

// The documents the tests use, each made on its first use, once per process: by
// ghostscript (pages left uncompressed, no date or identifier, so the same bytes each
// time), Pillow, qpdf and tar.
const Bytes& Doc(const std::string& name) {
  static std::map<std::string, Bytes> made;
  if (const auto it = made.find(name); it != made.end()) return it->second;
  test::TempDir& dir = Dir();
  const std::string gs = test::RequireTool("/usr/bin/gs"), qpdf = test::RequireTool("/usr/bin/qpdf");
  const auto pdf = [&](const std::string& file) {
    const Bytes bytes = test::ReadFile(dir.file(file + ".pdf"));
    EXPECT_GT(bytes.size(), 4096u) << file;
    return bytes;
  };
  const auto write = [&](const std::string& program) {
    const std::string ps = dir.file(name + ".ps"), out = dir.file(name + ".pdf");
    test::WriteAt(ps, 0, test::Text(program));
    EXPECT_EQ(test::RunArgv({gs, "-q", "-sDEVICE=pdfwrite", "-dSAFER", "-dCompressPages=false",
                             "-dCompressStreams=false", "-dOmitID", "-dOmitXMP", "-dOmitInfoDate", "-o", out, ps}),
              0)
        << name;
    return pdf(name);
  };
  const auto pages = [&](const std::string& words, int n) {
    return write("/Helvetica findfont 14 scalefont setfont 1 1 " + std::to_string(n) + " { 72 720 moveto (" + words +
                 ", page ) show 5 string cvs show showpage } for\n");
  };
  const auto photo = [&](int width, int height) {
    const std::string script = "import random, sys\nfrom PIL import Image\nr = random.Random(" +
                               std::to_string(width) + ")\nw, h = " + std::to_string(width) + ", " +
                               std::to_string(height) +
                               "\nImage.frombytes('RGB', (w, h), r.randbytes(w * h * 3)).save(sys.argv[1], "
                               "quality=95)\n";
    EXPECT_EQ(test::RunArgv({test::RequireTool("/usr/bin/python3"), "-c", script, dir.file(name + ".pdf")}), 0)
        << name << ": Pillow (python3-pil) is needed";
    return pdf(name);
  };
  // qpdf's copy of `from` with `options`.
  const auto rewrite = [&](const std::string& from, std::vector<std::string> options) {
    Doc(from);
    std::vector<std::string> argv = {qpdf, "--deterministic-id"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {dir.file(from + ".pdf"), dir.file(name + ".pdf")});
    EXPECT_EQ(test::RunArgv(argv), 0) << name;
    return pdf(name);
  };
  Bytes bytes;
  if (name == "large") {
    bytes = write("1 1 40000 { pop showpage } for\n");
  } else if (name == "long") {
    bytes = pages("A long document", 4300);
  } else if (name == "small") {
    bytes = pages("A small document", 9);
  } else if (name == "other") {
    bytes = pages("Another document", 12);
  } else if (name == "sixty") {
    bytes = pages("A document of sixty pages", 60);
  } else if (name == "pillow") {
    bytes = photo(160, 120);
  } else if (name == "photo") {
    bytes = photo(4600, 3300);
  } else if (name == "qdf-attached") {
    // qpdf writes a comment before the object stating the length of a file that ends
    // without a line end, as Pillow's documents do.
    Doc("pillow");
    bytes = rewrite("small", {"--qdf", "--add-attachment", dir.file("pillow.pdf"), "--creationdate=D:20200101000000Z",
                              "--moddate=D:20200101000000Z", "--"});
  } else if (name == "xref-stream") {
    bytes = rewrite("sixty", {"--object-streams=generate", "--compress-streams=n"});
  } else if (name == "linearized") {
    bytes = rewrite("other", {"--linearize", "--compress-streams=n", "--object-streams=disable"});
  } else if (name == "linearized-object-streams") {
    bytes = rewrite("other", {"--linearize", "--compress-streams=n", "--object-streams=generate"});
  } else if (name == "before-stream") {
    bytes = LengthBeforeTheStream(Doc("small"));
  } else if (name == "tar-attached") {
    Doc("small"), Doc("other"), Doc("pillow");
    EXPECT_EQ(test::RunArgv({test::RequireTool("/usr/bin/tar"), "--format=ustar", "--owner=0", "--group=0",
                             "--numeric-owner", "--mtime=2020-01-01 00:00Z", "-cf", dir.file("documents.tar"), "-C",
                             dir.path(), "small.pdf", "other.pdf", "pillow.pdf"}),
              0);
    const Bytes tar = test::ReadFile(dir.file("documents.tar"));
    bytes = WithUpdate(Doc("small"), {}, &tar);
  } else {
    ADD_FAILURE() << "no document " << name;
  }
  return made.emplace(name, std::move(bytes)).first->second;
}

TEST(PdfEndSearch, TheFixturesAreShapedAsNamed) {
  // The large document passes a page count whose walk spent a length search kept over
  // the whole scan; each page's length is stated by the object right after its stream.
  const std::string large = Str(Doc("large"));
  const std::regex lengthObject("endstream\nendobj\n[0-9]+ 0 obj\n[0-9]+\nendobj");
  EXPECT_GT(std::distance(std::sregex_iterator(large.begin(), large.end(), lengthObject), std::sregex_iterator()),
            39000);
  EXPECT_GT(Doc("photo").size(), 16u << 20);
  const std::string longText = Str(Doc("long"));
  EXPECT_GT(std::distance(std::sregex_iterator(longText.begin(), longText.end(), lengthObject), std::sregex_iterator()),
            4096);
  // qpdf's comment between the attachment's stream and the object stating its length.
  EXPECT_NE(Str(Doc("qdf-attached")).find("endstream\nendobj\n\n%QDF: ignore_newline\n"), std::string::npos);
  // The object stating the attachment's length before its stream.
  const std::string before = Str(Doc("before-stream"));
  EXPECT_LT(before.find("5 0 obj\n"), before.find("/Length 5 0 R"));
  for (const char* name : {"linearized", "linearized-object-streams"}) {
    const std::string text = Str(Doc(name));
    EXPECT_NE(text.find("/Linearized 1 /L " + std::to_string(text.size())), std::string::npos) << name;
  }
  EXPECT_EQ(Str(Doc("xref-stream")).find("\ntrailer"), std::string::npos);
  EXPECT_NE(Str(Doc("xref-stream")).find("/Type /XRef"), std::string::npos);
}

// A document of 40,000 pages followed by older data (its pages' lengths learnt as the
// search walks it, for the next document's header), then documents whose attachment's
// length the search must find, each followed by older data up to the next: each is listed
// whole, as it would be alone.
TEST(PdfEndSearch, DocumentsAfterALargeOneAreJudgedAsAlone) {
  const std::string image = Dir().file("after-large.img");
  const std::vector<std::pair<std::string, const Bytes*>> laid = {
      {"40,000 pages, older data after", &Doc("large")},
      {"length object before the stream", &Doc("before-stream")},
      {"qpdf's attachment behind its comment", &Doc("qdf-attached")},
      {"a tar archive of documents attached", &Doc("tar-attached")},
      {"the next", &Doc("other")},
  };
  const std::vector<Expected> expected =
      Lay(image, laid, [&](size_t k) { return k + 1 < laid.size() ? RandomBytes(k, 3000) : Bytes(); });
  ExpectWhole(image, expected, Dir());
}

// The 40,000 pages with an update attaching a document of more than 16 MiB, or one of more
// than 4,096 stream ends, each attachment's data at a sector start: the object stating its
// length is read after its end however far that lies.
TEST(PdfEndSearch, AnUpdateAttachingALongDocumentEndsTheDocument) {
  const Bytes photo = WithUpdate(Doc("large"), {}, &Doc("photo"));
  const Bytes pages = WithUpdate(Doc("large"), {}, &Doc("long"));
  const std::string image = Dir().file("long-update.img");
  const std::vector<Expected> expected = Lay(image,
                                             {{"an update attaching 17 MB", &photo},
                                              {"an update attaching 4,300 pages", &pages}},
                                             [](size_t) { return Bytes(); });
  ExpectWhole(image, expected, Dir());
}

// A document and what follows its first revision's end.
struct RevisionCase {
  const char* name;
  std::function<Bytes()> whole;  // as listed
  std::function<Bytes()> after;  // older data after it, before zeros
};
void PrintTo(const RevisionCase& c, std::ostream* out) { *out << c.name; }

class PdfRevisions : public testing::TestWithParam<RevisionCase> {};

Bytes CrLf(Bytes pdf) {
  pdf.back() = '\r';
  pdf.push_back('\n');
  return pdf;
}

// The objects of another document from its second object on, up to its file end: what
// an older file leaves after a document's end.
Bytes OlderObjects(const Bytes& other) {
  const std::string text = Str(other);
  const size_t at = text.find("\n2 0 obj") + 1;
  return Bytes(other.begin() + std::ptrdiff_t(at), other.end());
}

const RevisionCase kRevisions[] = {
    {"after_one_zero", [] { return WithUpdate(Doc("small"), {0}); }, nullptr},
    {"after_zeros_to_the_sector_end",
     [] {
       const Bytes& d = Doc("small");
       return WithUpdate(d, ZerosToTheSectorEnd(d));
     },
     nullptr},
    {"after_4_KiB_of_zeros", [] { return WithUpdate(Doc("small"), Bytes(4096, 0)); }, nullptr},
    {"after_CR_LF_and_a_zero", [] { return WithUpdate(CrLf(Doc("small")), {0}); }, nullptr},
    {"two_after_zeros",
     [] {
       const Bytes one = WithUpdate(Doc("small"), {0});
       return WithUpdate(one, ZerosToTheSectorEnd(one));
     },
     nullptr},
    {"after_one_zero_then_older_data", [] { return WithUpdate(Doc("small"), {0}); },
     [] { return RandomBytes(7, 3000); }},
    {"cross_reference_stream_after_one_zero", [] { return WithUpdate(Doc("xref-stream"), {0}); },
     nullptr},
    {"attaching_a_document_after_one_zero",
     [] { return WithUpdate(Doc("small"), {0}, &Doc("other")); }, nullptr},
    {"linearised_at_once", [] { return WithUpdate(Doc("linearized"), {}); }, nullptr},
    {"linearised_after_zeros",
     [] {
       const Bytes& d = Doc("linearized");
       return WithUpdate(d, ZerosToTheSectorEnd(d));
     },
     nullptr},
    {"linearised_with_object_streams_at_once",
     [] { return WithUpdate(Doc("linearized-object-streams"), {}); }, nullptr},
    {"linearised_with_object_streams_after_a_zero",
     [] { return WithUpdate(Doc("linearized-object-streams"), {0}); }, nullptr},
    // Not updates of the document: it ends at its own end.
    {"older_objects_after_one_zero", [] { return Doc("small"); },
     [] { return test::Concat({0}, OlderObjects(Doc("other"))); }},
    {"an_update_of_another_after_one_zero", [] { return Doc("small"); },
     [] {
       const Bytes& other = Doc("other");
       const Bytes updated = WithUpdate(other, {0});
       return test::Concat({0}, Bytes(updated.begin() + std::ptrdiff_t(other.size() + 1), updated.end()));
     }},
    {"linearised_then_older_objects", [] { return Doc("linearized"); },
     [] { return OlderObjects(Doc("other")); }},
};

// Each is listed whole (from its first byte to its last update's end) at both blocks, and
// is one that qpdf finds no fault in.
TEST_P(PdfRevisions, TheDocumentEndsWithItsLastUpdate) {
  const RevisionCase& c = GetParam();
  const Bytes whole = c.whole();
  const Bytes after = c.after ? c.after() : Bytes();
  const std::string image = Dir().file(std::string(c.name) + ".img");
  const std::vector<Expected> expected =
      Lay(image, {{c.name, &whole}, {"the next", &Doc("other")}}, [&](size_t k) { return k == 0 ? after : Bytes(); });
  ExpectWhole(image, expected, Dir());
  const std::string path = Dir().file("check.pdf");
  std::remove(path.c_str());
  test::WriteAt(path, 0, whole);
  std::string text;
  EXPECT_EQ(test::RunArgv({test::RequireTool("/usr/bin/qpdf"), "--check", path}, &text), 0) << text;
}

INSTANTIATE_TEST_SUITE_P(Updates, PdfRevisions, testing::ValuesIn(kRevisions),
                         [](const testing::TestParamInfo<RevisionCase>& info) { return std::string(info.param.name); });

// A document whose first stream holds another document's header (so that its items are
// walked) and whose second, of stated length, holds a cross-reference table, a trailer
// leading to it from the document's start and a file end followed by zeros: the file end
// lies in a stream the walk knows, and the document ends at its own.
TEST(PdfEndSearch, AFileEndInAStreamOfKnownEndIsPassed) {
  std::string out = "%PDF-1.4\n";
  const auto stream = [&](int number, const std::string& data) {
    out += std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream\nendobj\n";
  };
  // The first stream's data, a document's header first, from a sector start.
  const std::string first = "1 0 obj\n<< /Length 700 >>\nstream\n";
  out += "%" + std::string((1024 - (out.size() + 2 + first.size()) % 512) % 512, 'x') + "\n";
  const size_t held = out.size() + first.size();
  stream(1, "%PDF-1.4\n% a document held in the first stream\n" + std::string(652, ' '));
  const std::string second = "2 0 obj\n<< /Length 112 >>\nstream\n";
  const size_t xref = out.size() + second.size();  // the data of the second stream
  char offset[16];
  std::snprintf(offset, sizeof offset, "%010zu", xref);
  const std::string crafted =
      "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 >>\nstartxref\n" + std::string(offset) + "\n%%EOF\n";
  stream(2, crafted + std::string(112 - crafted.size(), '\0'));
  stream(3, std::string(5000, 'z'));
  const size_t table = out.size();
  out += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 4 >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  const Bytes doc = test::Text(out);
  ASSERT_EQ(held % 512, 0u);
  ASSERT_EQ(out.substr(held, 8), "%PDF-1.4");
  ASSERT_EQ(out.substr(xref, 4), "xref");
  const std::string image = Dir().file("crafted.img");
  ExpectWhole(image, Lay(image, {{"crafted", &doc}}, [](size_t) { return Bytes(); }), Dir());
}

}  // namespace
}  // namespace tovrel
