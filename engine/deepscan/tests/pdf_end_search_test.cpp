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
// - updates attaching the 4,300 pages whose lengths are stated after further streams (three
//   small ones, one of 70,000 bytes, another attachment's), or a length stated again by a
//   later update; updates whose cross-reference sections are long (160 subsections, a
//   stream's dictionary of 1,000) or of 19-byte entries: the document ends with them;
// - an older version written over a newer one, the newer one's update going on from the
//   next sector: the older one ends at its own end;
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

#include <zlib.h>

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
  int size = 0;        // /Size
  std::string root;    // "N G R"
  std::string offset;  // what its last "startxref" states
};

// Read from the section that the last "startxref" leads to (in a linearised document, the
// first page's, which states the whole document's /Size), not from a document attached.
LastTrailer TrailerOf(const Bytes& pdf) {
  const std::string text = Str(pdf);
  LastTrailer t;
  std::smatch m;
  const size_t at = text.rfind("startxref");
  EXPECT_NE(at, std::string::npos);
  const std::string last = text.substr(at);
  EXPECT_TRUE(std::regex_search(last, m, std::regex(R"(startxref\s+(\d+))")));
  t.offset = m[1];
  const std::string section = text.substr(std::min(text.size(), size_t(std::stoull(t.offset))));
  EXPECT_TRUE(std::regex_search(section, m, std::regex(R"(/Size (\d+))")));
  t.size = std::stoi(m[1]);
  EXPECT_TRUE(std::regex_search(section, m, std::regex(R"(/Root (\d+ \d+) R)")));
  t.root = m[1].str() + " R";
  EXPECT_GT(t.size, 0);
  return t;
}

// An update appended to `pdf` after `gap`, as an editor writes one: objects, each where
// its cross-reference entry will say, then that section, closing the update with a
// trailer that names the previous section in /Prev.
class Update {
 public:
  Update(const Bytes& pdf, const Bytes& gap) : m_pdf(pdf), m_gap(gap), m_last(TrailerOf(pdf)), m_next(m_last.size) {}

  // The first number no object of the document has.
  int Next() const { return m_next; }
  // Where the next byte written lies, from the document's start.
  size_t Here() const { return m_pdf.size() + m_gap.size() + m_out.size(); }

  void Object(int number, const std::string& body) {
    Begin(number);
    m_out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  // A new information dictionary, which the trailer names.
  void Info(const std::string& body = "<< /Title (Edited) /Producer (An incremental update) >>") {
    m_info = m_next;
    Object(m_info, body);
  }
  // The document's catalog again (the last body of its root object), `entries` added.
  void Catalog(const std::string& entries) {
    const std::string text = Str(m_pdf), number = m_last.root.substr(0, m_last.root.rfind(' '));
    const size_t at = text.rfind("\n" + number + " obj");
    ASSERT_NE(at, std::string::npos) << "no catalog " << number;
    const size_t from = at + number.size() + 5, to = text.find("endobj", from);
    const size_t close = text.rfind(">>", to);
    ASSERT_GT(close, from);
    Object(std::stoi(number), text.substr(from, close - from) + " " + entries + " >>");
  }
  // A stream of `entries` (besides its length's, which `length` gives: "N" or "N 0 R")
  // holding `data`, from a sector start when `atSector` (a comment before it brings it
  // there).
  void Stream(int number, const std::string& entries, const std::string& length, const Bytes& data,
              bool atSector) {
    const std::string head = std::to_string(number) + " 0 obj\n<< " + entries + (entries.empty() ? "" : " ") +
                             "/Length " + length + " >>\nstream\n";
    if (atSector) CommentTo((Here() + 2 + head.size() + 511) / 512 * 512 - head.size());
    Begin(number);
    m_out += head + Str(data) + "\nendstream\nendobj\n";
  }
  // `file` attached: its data from a sector start, its length stated by object `length`,
  // which the caller writes.
  void Attach(int number, const Bytes& file, int length) {
    Stream(number, "/Type /EmbeddedFile", std::to_string(length) + " 0 R", file, true);
  }
  // A comment bringing the next byte to `offset` (at least 2 bytes on).
  void CommentTo(size_t offset) {
    EXPECT_GE(offset, Here() + 2);
    m_out += "%" + std::string(offset - Here() - 2, 'x') + "\n";
  }

  // The document with the update, closed by a cross-reference table of a subsection for
  // each run of consecutive numbers, each entry ending in `entryEnd` (" \n" or "\r\n" of
  // 20-byte entries, "\n" of 19-byte ones).
  Bytes WithTable(const std::string& entryEnd = " \n") const {
    std::string out = m_out;
    const size_t xref = Here();
    out += "xref\n";
    for (const auto& [first, offsets] : Subsections(m_offsets)) {
      out += std::to_string(first) + " " + std::to_string(offsets.size()) + "\n";
      for (const size_t o : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n", o);
        out += entry + entryEnd;
      }
    }
    out += "trailer\n<< /Size " + std::to_string(m_next) + Named() + " >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return Whole(out);
  }

  // The document with the update, closed by a cross-reference stream (a new object, among
  // its own entries) of entries of widths [1 4 2], whose data is stored plain or, when
  // `compressed`, as writers store it: each row differenced from the one above (PNG's
  // "up" predictor) and deflated.
  Bytes WithXrefStream(bool compressed) const {
    std::map<int, size_t> offsets = m_offsets;
    const int self = m_next;
    offsets[self] = Here();
    std::string index, rows;
    for (const auto& [first, run] : Subsections(offsets)) {
      index += (index.empty() ? "" : " ") + std::to_string(first) + " " + std::to_string(run.size());
      for (const size_t o : run) {
        rows += char(1);
        for (int shift = 24; shift >= 0; shift -= 8) rows += char(uint8_t(o >> shift));
        rows += std::string(2, '\0');
      }
    }
    std::string data = rows, filter;
    if (compressed) {
      std::string predicted;
      for (size_t row = 0; row < rows.size(); row += 7) {
        predicted += char(2);
        for (size_t k = row; k < row + 7; ++k) predicted += char(uint8_t(rows[k] - (row ? rows[k - 7] : 0)));
      }
      uLongf size = compressBound(uLong(predicted.size()));
      Bytes deflated(size);
      EXPECT_EQ(compress2(deflated.data(), &size, reinterpret_cast<const Bytef*>(predicted.data()),
                          uLong(predicted.size()), 9),
                Z_OK);
      data.assign(deflated.begin(), deflated.begin() + std::ptrdiff_t(size));
      filter = " /Filter /FlateDecode /DecodeParms << /Columns 7 /Predictor 12 >>";
    }
    const std::string out = m_out + std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " +
                            std::to_string(self + 1) + " /W [1 4 2] /Index [" + index + "]" + Named() + filter +
                            " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                            "\nendstream\nendobj\nstartxref\n" + std::to_string(offsets[self]) + "\n%%EOF\n";
    return Whole(out);
  }

 private:
  void Begin(int number) {
    m_offsets[number] = Here();
    m_next = std::max(m_next, number + 1);
  }
  // The runs of consecutive numbers, by their first, with the offsets of each.
  static std::map<int, std::vector<size_t>> Subsections(const std::map<int, size_t>& offsets) {
    std::map<int, std::vector<size_t>> runs;
    int first = -1, last = -2;
    for (const auto& [number, offset] : offsets) {
      if (number != last + 1) first = number;
      runs[first].push_back(offset);
      last = number;
    }
    return runs;
  }
  // The trailer's entries besides /Size.
  std::string Named() const {
    return " /Root " + m_last.root + (m_info ? " /Info " + std::to_string(m_info) + " 0 R" : "") + " /Prev " +
           m_last.offset;
  }
  Bytes Whole(const std::string& update) const { return test::Concat(test::Concat(m_pdf, m_gap), test::Text(update)); }

  const Bytes& m_pdf;
  const Bytes m_gap;
  const LastTrailer m_last;
  int m_next;
  int m_info = 0;
  std::string m_out;
  std::map<int, size_t> m_offsets;  // of the objects written, by number
};

// `pdf`, then `gap`, then an update: a new information dictionary and, when `attached`
// is given, that file as an attachment whose data begins at a sector start, its length
// stated by the object right after its stream; a cross-reference table for them.
Bytes WithUpdate(const Bytes& pdf, const Bytes& gap, const Bytes* attached = nullptr) {
  Update update(pdf, gap);
  update.Info();
  if (attached) {
    const int stream = update.Next();
    update.Attach(stream, *attached, stream + 1);
    update.Object(stream + 1, std::to_string(attached->size()));
  }
  return update.WithTable();
}

// Zeros from the end of `pdf` up to the next sector start.
Bytes ZerosToTheSectorEnd(const Bytes& pdf) { return Bytes((512 - pdf.size() % 512) % 512, 0); }

// A document with one attachment (`file`, its data from a sector start) whose length
// (`stated`) is stated by an object written before the stream, as some writers do, or
// (`after`) right after it.
Bytes OneAttachment(const Bytes& file, size_t stated, bool after) {
  std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::map<int, size_t> offsets;
  const auto object = [&](int number, const std::string& body) {
    offsets[number] = out.size();
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(file.pdf) 7 0 R] >> >> >>");
  object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  if (!after) object(5, std::to_string(stated));
  const std::string head = "6 0 obj\n<< /Type /EmbeddedFile /Length 5 0 R >>\nstream\n";
  out += "%" + std::string((1024 - (out.size() + 2 + head.size()) % 512) % 512, 'x') + "\n";
  offsets[6] = out.size();
  out += head + Str(file) + "\nendstream\nendobj\n";
  if (after) object(5, std::to_string(stated));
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
Bytes LengthBeforeTheStream(const Bytes& file) { return OneAttachment(file, file.size(), false); }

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
  } else if (name == "thirty") {
    bytes = pages("A document of thirty pages", 30);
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

// qpdf finds no fault in `pdf`.
void ExpectValid(const Bytes& pdf) {
  const std::string path = Dir().file("check.pdf");
  std::remove(path.c_str());
  test::WriteAt(path, 0, pdf);
  std::string text;
  EXPECT_EQ(test::RunArgv({test::RequireTool("/usr/bin/qpdf"), "--check", path}, &text), 0) << text;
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
  ExpectValid(whole);
}

std::string RevisionName(const testing::TestParamInfo<RevisionCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Updates, PdfRevisions, testing::ValuesIn(kRevisions), RevisionName);

// `files` attached by `update`, which names them in the catalog, each one's data from a
// sector start: the numbers of the objects to state their lengths, left to the caller.
std::vector<int> AttachNamed(Update& update, const std::vector<const Bytes*>& files) {
  const int first = update.Next();
  const auto name = [](size_t k) { return "(attached" + std::to_string(k) + ".pdf)"; };
  std::string names;
  for (size_t k = 0; k < files.size(); ++k) names += name(k) + " " + std::to_string(first + 3 * int(k)) + " 0 R ";
  update.Catalog("/Names << /EmbeddedFiles << /Names [" + names + "] >> >>");
  std::vector<int> lengths;
  for (size_t k = 0; k < files.size(); ++k) {
    const int fileEntry = first + 3 * int(k);
    update.Object(fileEntry, "<< /Type /Filespec /F " + name(k) + " /UF " + name(k) + " /EF << /F " +
                                 std::to_string(fileEntry + 1) + " 0 R >> >>");
    update.Attach(fileEntry + 1, *files[k], fileEntry + 2);
    lengths.push_back(fileEntry + 2);
  }
  return lengths;
}

// The 30 pages with an update attaching `files`, then streams of the sizes `between`, then
// the objects stating the attachments' lengths.
Bytes LengthsAfter(const std::vector<const Bytes*>& files, const std::vector<size_t>& between) {
  Update update(Doc("thirty"), {});
  const std::vector<int> lengths = AttachNamed(update, files);
  for (size_t k = 0; k < between.size(); ++k)
    update.Stream(update.Next(), "", std::to_string(between[k]), RandomBytes(k, between[k]), false);
  for (size_t k = 0; k < files.size(); ++k) update.Object(lengths[k], std::to_string(files[k]->size()));
  return update.WithTable();
}

// A document attaching another whose length, stated right after the stream, is 7 bytes
// short, and an update stating it again, right, as an editor correcting it does.
Bytes LengthStatedAgain() {
  const Bytes& other = Doc("other");
  const Bytes wrong = OneAttachment(other, other.size() - 7, true);
  Update again(wrong, {});
  again.Object(5, std::to_string(other.size()));  // the length object
  return again.WithTable();
}

// Attachments whose lengths are stated after further streams, the 4,300 pages holding more
// stream ends than any pairing of a length with the few ends just before it reaches; or a
// length stated again by a later update.
const RevisionCase kLengthsStatedAfter[] = {
    {"after_three_small_streams", [] { return LengthsAfter({&Doc("long")}, {300, 300, 300}); }, nullptr},
    {"after_a_stream_of_70000_bytes", [] { return LengthsAfter({&Doc("long")}, {70000}); }, nullptr},
    {"two_after_both_streams", [] { return LengthsAfter({&Doc("long"), &Doc("other")}, {}); }, nullptr},
    {"stated_again_by_an_update", LengthStatedAgain, nullptr},
};

INSTANTIATE_TEST_SUITE_P(LengthsStatedAfter, PdfRevisions, testing::ValuesIn(kLengthsStatedAfter), RevisionName);

// An update to `pdf` after `gap` of `count` new objects numbered `stride` apart, as an
// incremental save touching scattered objects writes, its information dictionary listing
// them (so that a reader resolves each through its entry).
Update Scattered(const Bytes& pdf, const Bytes& gap, int count, int stride) {
  Update update(pdf, gap);
  const int first = update.Next() + stride;
  std::string notes;
  for (int k = 0; k < count; ++k) notes += std::to_string(first + k * stride) + " 0 R ";
  update.Info("<< /Title (Edited) /Notes [" + notes + "] >>");
  for (int k = 0; k < count; ++k) update.Object(first + k * stride, "<< /Note " + std::to_string(k) + " >>");
  return update;
}

// Updates whose cross-reference sections are long (a subsection for each object of a
// table; a stream's dictionary of about 9 KB) or of 19-byte entries, which readers take.
const RevisionCase kSections[] = {
    {"table_of_160_scattered_objects_after_a_linearised_document",
     [] { return Scattered(Doc("linearized"), {}, 160, 2).WithTable(); }, nullptr},
    {"table_of_160_scattered_objects_after_zeros",
     [] {
       const Bytes& d = Doc("small");
       return Scattered(d, ZerosToTheSectorEnd(d), 160, 2).WithTable();
     },
     nullptr},
    {"stream_of_1000_scattered_objects_after_a_linearised_document",
     [] { return Scattered(Doc("linearized"), {}, 1000, 1009).WithXrefStream(false); }, nullptr},
    {"compressed_stream_of_1000_scattered_objects_after_a_linearised_document",
     [] { return Scattered(Doc("linearized"), {}, 1000, 1009).WithXrefStream(true); }, nullptr},
    {"compressed_stream_of_1000_scattered_objects_after_zeros",
     [] {
       const Bytes& d = Doc("xref-stream");
       return Scattered(d, ZerosToTheSectorEnd(d), 1000, 1009).WithXrefStream(true);
     },
     nullptr},
    {"entries_of_19_bytes_after_a_linearised_document",
     [] { return Scattered(Doc("linearized"), {}, 8, 1).WithTable("\n"); }, nullptr},
    {"entries_of_19_bytes_after_zeros",
     [] {
       const Bytes& d = Doc("small");
       return Scattered(d, ZerosToTheSectorEnd(d), 8, 1).WithTable("\n");
     },
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(CrossReferenceSections, PdfRevisions, testing::ValuesIn(kSections), RevisionName);

// An older version of a document written over a newer one at its place: the document alone,
// zeros to its last sector's end, then the rest of the newer version (the document and an
// update) from the next sector on, where an object of the update, not its first, begins.
// The update's offsets count from the same start and its /Prev names the document's
// section; only its own entries tell it is not the document's, for the objects they point
// at before that sector were overwritten.
struct OlderVersionCase {
  const char* name;
  const char* document;  // the older version
};
void PrintTo(const OlderVersionCase& c, std::ostream* out) { *out << c.name; }

class PdfOlderVersions : public testing::TestWithParam<OlderVersionCase> {};

TEST_P(PdfOlderVersions, EndsAtItsOwnEnd) {
  const Bytes& older = Doc(GetParam().document);
  const size_t sector = (older.size() + 511) / 512 * 512;
  Update update(older, {});
  const int note = update.Next() + 1;
  update.Info("<< /Title (Newer) /Notes [" + std::to_string(note) + " 0 R] >>");
  ASSERT_LE(update.Here() + 2, sector) << "too little of the last sector left for the update's first object";
  update.CommentTo(sector);
  update.Object(note, "<< /Note (from a sector start) >>");
  const Bytes newer = update.WithTable();
  ASSERT_EQ(Str(newer).substr(sector, 6 + std::to_string(note).size()), std::to_string(note) + " 0 obj");
  ExpectValid(newer);
  const Bytes after =
      test::Concat(Bytes(sector - older.size(), 0), Bytes(newer.begin() + std::ptrdiff_t(sector), newer.end()));
  const std::string image = Dir().file(std::string(GetParam().name) + "-written-over.img");
  const std::vector<Expected> expected = Lay(image, {{"the older version", &older}, {"the next", &Doc("other")}},
                                             [&](size_t k) { return k == 0 ? after : Bytes(); });
  ExpectWhole(image, expected, Dir());
}

INSTANTIATE_TEST_SUITE_P(WrittenOverANewer, PdfOlderVersions,
                         testing::Values(OlderVersionCase{"plain", "small"},
                                         OlderVersionCase{"linearised", "linearized"}),
                         [](const testing::TestParamInfo<OlderVersionCase>& info) {
                           return std::string(info.param.name);
                         });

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
