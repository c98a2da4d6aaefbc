// Real documents, archives, disk images, databases, videos, pictures, programs and
// text files, made by Debian tools (or written here where no tool writes the format),
// placed at known offsets of an image with random data between them: the probe's deep
// scan over every category lists each with its offset, extension and size, each
// recovers byte for byte, and the archives' listings name their real entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "Reproducible.h"
#include "engine/deepscan/CFileSupport.h"
#include "engine/deepscan/tests/builders.h"
#include "engine/deepscan/tests/deepscan_support.h"

namespace tovrel {
namespace {

// Builds one disk image holding a sample of each format and checks a deep scan of it against a
// table of expectations. The suite's setup makes the sample files, fixes their stored times, fills
// the table, gives each entry an offset and writes the image; this order matters, because the
// table and the layout read the finished files' sizes. The test scans once, matches records to
// entries by offset, recovers each entry from its own record and compares bytes. Entries with a
// listing are also read by their format's support class, once from memory and once from the image.
struct Planted {
  // A reported size of 0 means that the file's own size is expected. An entry with `atMost` needs
  // a reported size other than 0, since that value is then the upper limit.
  Planted(std::string f, std::string e, uint64_t r = 0, bool atMost = false, std::string names = "")
      : file(std::move(f)), ext(std::move(e)), reported(r), reportedAtMost(atMost), listing(std::move(names)) {}
  std::string file;
  std::string ext;
  // Stays 0 until the setup lays out the image; the test later uses it as the key for finding the
  // scan's record.
  uint64_t offset = 0;
  // The size the format's rule gives when it is not the file's own: a compressed Flash
  // file counts its uncompressed length; a plain TIFF keeps 5 KiB after its last IFD.
  uint64_t reported;
  bool reportedAtMost;  // `reported` is an upper bound (TIFF)
  std::string listing;  // the names its listing shows, when it has one
};

constexpr uint64_t kCluster = 4096;

// Rounds up to a cluster after adding 16, so at least 16 bytes lie between `end` and the result.
// With end = 4080 the result is 4096; with end = 4081 or 4096 it is 8192.
uint64_t ClusterAfter(uint64_t end) { return (end + 16 + kCluster - 1) / kCluster * kCluster; }

class CarveDocuments : public testing::Test {
 protected:
  // Runs once for the suite. A failed ASSERT returns from here at once, leaving the later steps
  // undone.
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    auto at = [](const std::string& name) { return dir->file(name); };
    const std::string python = test::RequireTool("/usr/bin/python3");
    const std::string convert = test::RequireTool("/usr/bin/convert-im6.q16");
    const std::string ffmpeg = test::RequireTool("/usr/bin/ffmpeg");
    const std::string pandoc = test::RequireTool("/usr/bin/pandoc");

    // Contents for the archives and the disk image: random bytes, which no class claims.
    ASSERT_EQ(::mkdir(at("in").c_str(), 0755), 0);
    // The seed is fixed, and this one generator serves the archive members, the gaps between files
    // and the image's background. Adding, removing or reordering a draw therefore changes
    // everything drawn after it.
    std::mt19937_64 random(28);
    auto randomBytes = [&](size_t n) {
      test::Bytes b(n);
      for (auto& x : b) x = uint8_t(random());
      return b;
    };
    test::WriteAt(at("in/one.bin"), 0, randomBytes(3000));
    test::WriteAt(at("in/two.bin"), 0, randomBytes(5000));
    std::string prose;
    for (int i = 0; i < 12; ++i)
      prose += "Line " + std::to_string(i) + " of a plain text that a person wrote, with a few words.\n";
    test::WriteAt(at("in.md"), 0, test::Text("# Report\n\n" + prose + "\nThe *end* of it.\n"));
    test::WriteAt(at("a.sh"), 0, test::Text("#!/bin/sh\n# Prints a few lines.\n" + [&] {
                    std::string s;
                    for (int i = 0; i < 20; ++i) s += "echo \"step " + std::to_string(i) + " of the job is done\"\n";
                    return s;
                  }() + "exit 0\n"));
    test::WriteAt(at("a.m3u"), 0, test::Text("#EXTM3U\n" + [&] {
                    std::string s;
                    for (int i = 0; i < 12; ++i)
                      s += "#EXTINF:" + std::to_string(180 + i) + ",Artist - Song number " + std::to_string(i) +
                           "\nmusic/song" + std::to_string(i) + ".mp3\n";
                    return s;
                  }()));
    test::WriteAt(at("a.doc"), 0, test::Ole({"WordDocument"}, "Microsoft Word 8.0"));
    test::WriteAt(at("a.exe"), 0, test::Pe(0x0102));
    test::WriteAt(at("a.swf"), 0, test::Swf('F', 10, 3000, 0));
    // The 6000 given here is also the reported size in this file's table entry; the two must
    // change together.
    test::WriteAt(at("c.swf"), 0, test::Swf('C', 10, 6000, 0));
    test::WriteAt(at("a.rar"), 0, test::Rar({"docs\\a.txt", "docs\\b.txt", "readme.txt"}, 400, true));

    // The archives and the disc keep their members' times.
    ASSERT_TRUE(fixtures::SetFixtureTimes({at("in/one.bin"), at("in/two.bin"), at("in")}));
    // The commands run in this order, and some depend on it. tiffcp reads the a.tif made just
    // before it. gzip leaves its output in the folder that genisoimage packs, so it must come
    // after the ISO, or the disc would hold a third file and its listing would differ.
    const std::vector<std::vector<std::string>> makers = {
        {python, "-c", "import sys, xlwt\nw = xlwt.Workbook()\ns = w.add_sheet('Sheet')\n"
                       "for r in range(40): s.write(r, 0, 'row %d' % r); s.write(r, 1, r * 3)\nw.save(sys.argv[1])",
         at("a.xls")},
        {python, "-c", "import sys, docx\nd = docx.Document()\nd.add_heading('Report', 0)\n"
                       "d.add_paragraph('A paragraph of the report.')\nd.save(sys.argv[1])",
         at("a.docx")},
        {python, "-c", "import sys, datetime, openpyxl\nb = openpyxl.Workbook()\n"
                       "b.properties.created = b.properties.modified = datetime.datetime(2020, 1, 1)\n"
                       "for r in range(1, 30): b.active.cell(row=r, column=1, value=r * r)\nb.save(sys.argv[1])",
         at("a.xlsx")},
        {python, "-c", "import sys\nfrom odf.opendocument import OpenDocumentText\nfrom odf.text import P\n"
                       "t = OpenDocumentText()\nt.text.addElement(P(text='A paragraph of the letter.'))\nt.save(sys.argv[1])",
         at("a.odt")},
        {"/usr/bin/zip", "-q", "-j", at("a.zip"), at("in/one.bin"), at("in/two.bin")},
        {test::RequireTool("/usr/bin/jar"), "cf", at("a.jar"), "-C", at("in"), "one.bin", "-C", at("in"), "two.bin"},
        {pandoc, "-o", at("a.epub"), "--metadata", "title=Report", at("in.md")},
        {pandoc, "-s", "-t", "rtf", "-o", at("a.rtf"), at("in.md")},
        {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1",
         "-pix_fmt", "yuv420p", "-c:v", "mpeg4", at("a.mp4")},
        {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1",
         "-pix_fmt", "yuv420p", "-c:v", "mpeg4", at("a.mov")},
        {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=5:duration=1",
         "-pix_fmt", "yuv420p", "-c:v", "mpeg4", at("a.3gp")},
        {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a",
         "aac", at("a.m4a")},
        {convert, "-seed", "5", "-size", "64x48", "plasma:fractal", at("a.gif")},
        {convert, "-seed", "6", "-size", "64x48", "plasma:fractal", at("a.tif")},
        // libtiff's copy in big-endian byte order.
        {test::RequireTool("/usr/bin/tiffcp"), "-B", at("a.tif"), at("b.tif")},
        {test::RequireTool("/usr/bin/gcab"), "-c", "-n", at("a.cab"), at("in/one.bin"), at("in/two.bin")},
        {test::RequireTool("/usr/bin/7z"), "a", "-bd", "-bso0", at("a.7z"), at("in/one.bin"), at("in/two.bin")},
        {test::RequireTool("/usr/bin/genisoimage"), "-quiet", "-o", at("a.iso"), at("in")},
        {"/usr/bin/gzip", "-k", "-n", at("in/one.bin")},
        {test::RequireTool("/usr/bin/sqlite3"), at("a.db"),
         "create table t(id integer primary key, name text); insert into t(name) values ('one'), ('two');"},
        {test::RequireTool("/usr/bin/gs"), "-q", "-sDEVICE=pdfwrite", "-dOmitID", "-o", at("a.pdf"), "-c",
         "1 1 6 { /Helvetica findfont 14 scalefont setfont 0 1 30 { 20 mul 100 add 72 exch moveto "
         "(The quick brown fox jumps over the lazy dog) show } for showpage pop } for"},
    };
    for (const auto& argv : makers) ASSERT_EQ(test::RunArgv(argv), 0) << argv[0] << " " << argv.back();
    // These six are all ZIP packages, whatever their extension. This has to come before the files
    // are measured and copied into the image, so that the test compares finished bytes.
    for (const char* zip : {"a.xlsx", "a.docx", "a.odt", "a.zip", "a.jar", "a.epub"})
      ASSERT_TRUE(fixtures::FixZipTimes(at(zip))) << zip;
    ASSERT_TRUE(fixtures::FixIsoVolumeDates(at("a.iso")));
    // gzip names its output after its input, so the file is moved out of the members' folder to
    // the name the table uses.
    ASSERT_EQ(std::rename(at("in/one.bin.gz").c_str(), at("a.gz").c_str()), 0);

    planted = {
        {"a.doc", "doc"},   {"a.xls", "xls"},   {"a.docx", "docx"}, {"a.xlsx", "xlsx"},
        {"a.odt", "odt"},   {"a.zip", "zip", 0, false, "one.bin\ntwo.bin\n"},
        {"a.jar", "jar", 0, false, "META-INF\none.bin\ntwo.bin\n"},
        {"a.epub", "epub"}, {"a.mp4", "mp4"},   {"a.mov", "mov"},   {"a.3gp", "3gp"},
        {"a.m4a", "m4a"},   {"a.gif", "gif"},
        {"a.tif", "tif", test::ReadFile(at("a.tif")).size() + 5120, true},
        {"b.tif", "tif", test::ReadFile(at("b.tif")).size() + 5120, true},
        {"a.swf", "swf"},   {"c.swf", "swf", 6000},
        {"a.cab", "cab", 0, false, "one.bin\r\ntwo.bin\r\n"},
        {"a.rar", "rar", 0, false, "docs\nreadme.txt\n"},
        {"a.gz", "tgz"},    {"a.7z", "7z"},
        {"a.iso", "iso", 0, false, "ONE.BIN;1\nTWO.BIN;1\n"},
        {"a.db", "db"},     {"a.pdf", "pdf"},   {"a.exe", "exe"},   {"a.sh", "sh"},
        {"a.m3u", "m3u"},   {"a.rtf", "rtf"},
    };
    // Files one after the other from 1 MiB, each followed by the zeros that fill its
    // last cluster, then one to three clusters of random data.
    uint64_t cursor = 1 << 20;
    // Offsets are settled for all entries before anything is written, because the image's size
    // follows from the last cursor. Each start is a multiple of 4096, as the cursor begins at 1
    // MiB and moves by whole clusters.
    for (Planted& p : planted) {
      p.offset = cursor;
      cursor = ClusterAfter(cursor + test::ReadFile(at(p.file)).size()) + kCluster * (1 + random() % 3);
    }
    image = at("disk.img");
    const uint64_t size = cursor + (1 << 20);
    // Random data covers the whole image first; the files and their zeros then overwrite parts of
    // it. In the reverse order the files would be lost.
    test::WriteAt(image, 0, randomBytes(size));
    for (const Planted& p : planted) {
      const test::Bytes bytes = test::ReadFile(at(p.file));
      test::WriteAt(image, p.offset, bytes);
      const uint64_t end = p.offset + bytes.size();
      // Writes 16 to 4111 zeros, ending where the layout's own call of ClusterAfter ended, so at
      // least one cluster of random data remains before the next file.
      test::WriteAt(image, end, test::Bytes(ClusterAfter(end) - end, 0));
    }
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static test::TempDir* dir;
  static std::string image;
  static std::vector<Planted> planted;
};

test::TempDir* CarveDocuments::dir = nullptr;
std::string CarveDocuments::image;
std::vector<Planted> CarveDocuments::planted;

// The listing a class gives of a found file: from its bytes in memory and through a
// reader standing on it; both must agree.
std::string Listing(const std::string& ext, const std::string& image, const test::DeepFound& f,
                    const test::Bytes& recovered) {
  // `ext` must be one of the five handled here, as any other leaves the pointer null for the lines
  // below. The table gives a listing to these formats alone.
  CFileSupportPtr support;
  if (ext == "zip" || ext == "jar") support = std::make_unique<CFileZipSupport>();
  else if (ext == "cab") support = std::make_unique<CFileCabSupport>();
  else if (ext == "rar") support = std::make_unique<CFileRarSupport>();
  else if (ext == "iso") support = std::make_unique<CFileISOSupport>();
  // ZIP and JAR share a class, so the hint is what tells them apart. An extension under 20
  // characters leaves the copy zero-terminated.
  std::strncpy(support->ExtHint, ext.c_str(), 20);
  // A copy gives the call a writable buffer while `recovered` stays constant.
  test::Bytes bytes = recovered;
  unsigned char* out = nullptr;
  uint32_t length = 1;
  EXPECT_TRUE(support->GetPreviewData(bytes.data(), int64_t(bytes.size()), &out, &length));
  const std::string preview = out ? reinterpret_cast<char*>(out) : "";
  std::free(out);
  CDiskMappingPointer reader(image.c_str(), int64_t(f.offset), 0, 0, 512, 512, true);
  // The first buffer has been freed, so the pointer must be null again before the second call.
  out = nullptr;
  length = 1;
  EXPECT_TRUE(support->GetThumbnailData(reader, int64_t(f.size), &out, &length));
  const std::string thumbnail = out ? reinterpret_cast<char*>(out) : "";
  std::free(out);
  EXPECT_EQ(preview, thumbnail);
  return preview;
}

TEST_F(CarveDocuments, EveryCategoryFindsEachFileWhereItLies) {
  auto found = test::ProbeScanDeep(image, {"--categories", "IMAGE,DOCUMENT,PACKAGE,AUDIO,VIDEO,OTHER"});
  std::map<uint64_t, const test::DeepFound*> byOffset;
  std::string all;
  size_t inside = 0;
  for (const auto& f : found) {
    // Points into `found`, which must stay unchanged while the map is used. Of two records at one
    // offset the later stays, but the count below would then be one too high.
    byOffset[f.offset] = &f;
    all += f.json + "\n";
    // A file's interior may hold what another format accepts (the text of a PDF's
    // content stream is text to the carving modules).
    for (const Planted& p : planted)
      if (f.offset > p.offset && f.offset < p.offset + test::ReadFile(dir->file(p.file)).size()) ++inside;
  }
  // Files do not overlap, so a record is counted as inside at most once. With 28 planted, 30
  // records pass only if two start within files; one starting in the padding or the random data
  // fails the check.
  EXPECT_EQ(found.size() - inside, planted.size()) << all;
  int n = 0;
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.file);
    auto it = byOffset.find(p.offset);
    ASSERT_NE(it, byOffset.end()) << all;
    const test::DeepFound& f = *it->second;
    const test::Bytes original = test::ReadFile(dir->file(p.file));
    EXPECT_EQ(f.ext, p.ext);
    if (p.reportedAtMost) {
      EXPECT_GE(f.size, original.size());
      EXPECT_LE(f.size, p.reported);
    } else {
      EXPECT_EQ(f.size, p.reported ? p.reported : original.size());
    }
    // The running number keeps files of one extension apart: the two TIFFs become recovered13.tif
    // and recovered14.tif.
    const std::string out = dir->file("recovered" + std::to_string(n++) + "." + f.ext);
    std::string text;
    ASSERT_EQ(test::ProbeRecover(image, f.json, out, &text), 0) << text;
    test::Bytes recovered = test::ReadFile(out);
    ASSERT_EQ(recovered.size(), f.size);
    // A file reported longer than it is recovers with its own bytes first.
    test::Bytes head(recovered.begin(), recovered.begin() + long(std::min(recovered.size(), original.size())));
    // Where the expected size is the file's own, the head is the whole file. For a TIFF or the
    // compressed Flash file, bytes past the original's end are left out of the comparison.
    EXPECT_EQ(test::Md5Hex(head), test::Md5Hex(original));
    if (!p.listing.empty()) {
      EXPECT_EQ(Listing(p.ext, image, f, recovered), p.listing);
    }
    if (p.ext == "rtf") {  // the document's text, not its markup
      std::vector<char> text(4096, 0);
      // Here the extension goes into the output buffer itself before the call, not into ExtHint as
      // in Listing.
      std::strcpy(text.data(), "rtf");
      unsigned char* out = reinterpret_cast<unsigned char*>(text.data());
      // One less than the buffer's 4096 bytes, which keeps the last zero as the string's end.
      uint32_t capacity = uint32_t(text.size() - 1);
      EXPECT_TRUE(CFileTextSupport().GetPreviewData(recovered.data(), int64_t(recovered.size()), &out, &capacity));
      // Searching backwards from position 0 can match only at the start, so this checks that the
      // text begins with the heading.
      EXPECT_EQ(std::string(text.data()).rfind("Report\n", 0), 0u) << text.data();
      EXPECT_NE(std::string(text.data()).find("Line 11 of a plain text"), std::string::npos) << text.data();
    }
  }
}

}  // namespace
}  // namespace tovrel
