// Real documents, videos and sound files made by Debian tools (a MIDI file written
// here), placed at known offsets of an image with random data between them. The
// carving modules alone (FILE_TYPE_COMMON) and every category list each file the
// modules follow to its end at its offset, with its extension and size, and each
// recovers byte for byte; the files no module or class can end are listed as such.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "Reproducible.h"
#include "engine/deepscan/tests/builders.h"
#include "engine/deepscan/tests/deepscan_support.h"

namespace tovrel {
namespace {

// What one scan reports at a planted file's offset.
struct Expect {
  std::string ext;       // "": nothing; "?": not judged (another format's class or module)
  int64_t sizeDelta = 0;  // the reported size minus the file's own
};

struct Planted {
  std::string file;
  Expect modules;  // --types FILE_TYPE_COMMON
  Expect every;    // every category
  uint64_t offset = 0;
  uint64_t size = 0;
};

constexpr uint64_t kCluster = 4096;

class CarveMedia : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    auto at = [](const std::string& name) { return dir->file(name); };
    const std::string ffmpeg = test::RequireTool("/usr/bin/ffmpeg");
    const std::string gs = test::RequireTool("/usr/bin/gs");
    const std::string python = test::RequireTool("/usr/bin/python3");
    const std::string sox = test::RequireTool("/usr/bin/sox");
    const std::vector<std::string> ff = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y"};
    // Without the version, random stream serials and segment ids, or the time of the run.
    const std::vector<std::string> exact = {"-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact"};
    auto video = [&](std::vector<std::string> args, const std::string& size = "64x48", const std::string& rate = "5",
                     const std::string& seconds = "1") {
      std::vector<std::string> argv = ff;
      for (const std::string& a : {std::string("-f"), std::string("lavfi"), std::string("-i"),
                                   "testsrc=size=" + size + ":rate=" + rate + ":duration=" + seconds})
        argv.push_back(a);
      argv.insert(argv.end(), args.begin(), args.end() - 1);
      argv.insert(argv.end(), exact.begin(), exact.end());
      argv.push_back(args.back());
      return argv;
    };
    auto sound = [&](std::vector<std::string> args, const std::string& seconds = "0.5") {
      std::vector<std::string> argv = ff;
      for (const std::string& a : {std::string("-f"), std::string("lavfi"), std::string("-i"),
                                   "sine=frequency=440:duration=" + seconds})
        argv.push_back(a);
      argv.insert(argv.end(), args.begin(), args.end() - 1);
      argv.insert(argv.end(), exact.begin(), exact.end());
      argv.push_back(args.back());
      return argv;
    };
    std::string prose;
    for (int i = 0; i < 12; ++i) prose += "Line " + std::to_string(i) + " of a report that a person wrote.\n";
    test::WriteAt(at("in.md"), 0, test::Text("# Report\n\n" + prose));
    test::WriteAt(at("a.mid"), 0, Midi());
    const std::string drawing = "newpath 72 72 moveto 200 200 lineto stroke showpage";
    const std::vector<std::vector<std::string>> makers = {
        {"/bin/sh", "-c", "/usr/bin/groff -Tps < " + at("in.md") + " > " + at("a.ps")},
        {gs, "-q", "-sDEVICE=eps2write", "-o", at("a.eps"), "-c", drawing},
        {gs, "-q", "-sDEVICE=pdfwrite", "-dOmitID", "-dFastWebView=true", "-o", at("lin.pdf"), "-c",
         "/Helvetica findfont 14 scalefont setfont 72 700 moveto (One) show showpage 72 700 moveto (Two) show "
         "showpage"},
        video({at("a.mkv")}),
        video({"-c:v", "libvpx", at("a.webm")}),
        video({"-f", "flv", at("a.flv")}),
        video({"-c:v", "mpeg2video", "-f", "vob", at("a.vob")}),
        video({"-c:v", "mpeg2video", "-f", "mpeg", at("a.mpg")}),
        video({"-c:v", "mpeg2video", at("a.ts")}),
        video({"-c:v", "mpeg2video", "-f", "mpegts", "-mpegts_m2ts_mode", "1", at("full.m2ts")}),
        video({"-c:v", "wmv2", at("a.wmv")}),
        sound({"-c:a", "wmav2", at("a.wma")}),
        video({"-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-f", "dv", at("pal.dv")}, "720x576", "25", "0.08"),
        video({"-pix_fmt", "yuv411p", "-c:v", "dvvideo", "-f", "dv", at("ntsc.dv")}, "720x480", "30000/1001",
              "0.07"),
        video({"-c:v", "mpeg2video", "-r", "25", "-f", "mxf", at("a.mxf")}),
        video({"-c:v", "mpeg4", at("a.mp4")}),
        video({"-c:v", "mpeg4", at("a.mov")}),
        video({"-c:v", "mpeg4", at("a.3gp")}, "176x144"),
        sound({at("a.wav")}),
        sound({at("a.aiff")}),
        sound({at("a.au")}),
        sound({at("a.caf")}),
        sound({"-c:a", "libvorbis", at("a.ogg")}),
        sound({"-ac", "1", "-ar", "22050", at("long.wav")}, "3"),
        {test::RequireTool("/usr/bin/flac"), "-s", "-f", "-o", at("a.flac"), at("a.wav")},
        {test::RequireTool("/usr/bin/opusenc"), "--quiet", "--serial", "1", at("a.wav"), at("a.opus")},
        {test::RequireTool("/usr/bin/wavpack"), "-q", "-y", at("long.wav"), "-o", at("a.wv")},
        {sox, at("a.wav"), "-r", "8000", "-c", "1", at("a.gsm")},
        {sox, "-n", "-r", "8000", "-c", "1", "-t", "amr-nb", at("a.amr"), "synth", "1", "sine", "440"},
        {python, "-c", "import sys, xlwt\nw = xlwt.Workbook()\ns = w.add_sheet('Sheet')\n"
                       "for r in range(40): s.write(r, 0, 'row %d' % r)\nw.save(sys.argv[1])",
         at("a.xls")},
        {python, "-c", "import sys, docx\nd = docx.Document()\nd.add_paragraph('A paragraph.')\nd.save(sys.argv[1])",
         at("a.docx")},
        {python, "-c", "import sys, datetime, openpyxl\nb = openpyxl.Workbook()\n"
                       "b.properties.created = b.properties.modified = datetime.datetime(2020, 1, 1)\n"
                       "for r in range(1, 30): b.active.cell(row=r, column=1, value=r * r)\nb.save(sys.argv[1])",
         at("a.xlsx")},
        {python, "-c", "import sys\nfrom odf.opendocument import OpenDocumentText\nfrom odf.text import P\n"
                       "t = OpenDocumentText()\nt.text.addElement(P(text='A letter.'))\nt.save(sys.argv[1])",
         at("a.odt")},
        {test::RequireTool("/usr/bin/pandoc"), "-s", "-t", "rtf", "-o", at("a.rtf"), at("in.md")},
    };
    for (const auto& argv : makers) ASSERT_EQ(test::RunArgv(argv), 0) << argv[0] << " " << argv.back();
    for (const char* zip : {"a.docx", "a.xlsx", "a.odt"}) ASSERT_TRUE(fixtures::FixZipTimes(at(zip))) << zip;
    // ffmpeg's 192-byte-packet stream begins with a service table; a stream cut at
    // its second packet begins, as recorders write it, with the program tables.
    const test::Bytes full = test::ReadFile(at("full.m2ts"));
    test::WriteAt(at("a.m2ts"), 0, test::Bytes(full.begin() + 192, full.end()));

    const Expect none{""}, other{"?"};
    planted = {
        // The module ends a PostScript file at "%%EOF", before groff's last line end.
        {"a.ps", {"ps", -1}, {"ps", -1}},
        // An EPS header carries no way to its end; the text inside is text.
        {"a.eps", none, none},
        {"lin.pdf", {"pdf"}, {"pdf"}},
        {"a.mkv", {"mkv"}, {"mkv"}},
        {"a.webm", {"webm"}, {"webm"}},
        {"a.flv", {"flv"}, {"flv"}},
        {"a.vob", {"mpg"}, {"mpg"}},
        {"a.mpg", {"mpg"}, {"mpg"}},
        {"a.m2ts", {"ts"}, {"ts"}},
        // 188-byte packets are known by a mark at byte 395, past the bytes a header
        // check is asked about; ASF headers of real files are longer than those bytes.
        {"a.ts", none, none},
        {"a.wmv", none, none},
        {"a.wma", none, none},
        {"pal.dv", {"dv"}, {"dv"}},
        {"ntsc.dv", none, none},  // its DIF header bytes 5-7 read 79, not 78
        {"a.mxf", {"mxf"}, {"mxf"}},
        // QuickTime, RIFF, Ogg and Office files belong to the format classes.
        {"a.mp4", other, {"mp4"}},
        {"a.mov", other, {"mov"}},
        {"a.3gp", other, {"3gp"}},
        {"a.wav", other, {"wav"}},
        {"a.aiff", {"aif"}, {"aif"}},
        {"a.au", {"au"}, {"au"}},
        {"a.caf", {"caf"}, {"caf"}},
        {"a.flac", none, none},  // the FLAC module names a header but finds no end
        {"a.ogg", other, {"ogg"}},
        {"a.opus", other, {"ogg"}},
        {"a.wv", {"wv"}, {"wv"}},
        {"a.gsm", {"gsm"}, {"gsm"}},
        {"a.mid", {"mid"}, {"mid"}},
        {"a.amr", {"amr"}, {"amr"}},
        {"a.xls", other, {"xls"}},
        {"a.docx", other, {"docx"}},
        {"a.xlsx", other, {"xlsx"}},
        {"a.odt", other, {"odt"}},
        {"a.rtf", other, {"rtf"}},
    };
    std::mt19937_64 random(26);
    uint64_t cursor = 1 << 20;
    for (Planted& p : planted) {
      p.offset = cursor;
      p.size = test::ReadFile(at(p.file)).size();
      const uint64_t end = (cursor + p.size + 16 + kCluster - 1) / kCluster * kCluster;
      cursor = end + kCluster * (1 + random() % 3);
    }
    image = at("disk.img");
    test::Bytes noise(cursor + (1 << 16));
    for (auto& b : noise) b = uint8_t(random());
    test::WriteAt(image, 0, noise);
    for (const Planted& p : planted) {
      test::WriteAt(image, p.offset, test::ReadFile(at(p.file)));
      const uint64_t end = p.offset + p.size;
      // The rest of its last cluster is zero, as a file system leaves it.
      test::WriteAt(image, end, test::Bytes((end + kCluster - 1) / kCluster * kCluster - end, 0));
    }
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  // A format-1 MIDI file: a tempo track and a track of 80 notes.
  static test::Bytes Midi() {
    auto be = [](uint32_t v, int n) {
      test::Bytes b;
      for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
      return b;
    };
    auto track = [&](const test::Bytes& events) {
      test::Bytes t = {'M', 'T', 'r', 'k'};
      const test::Bytes n = be(uint32_t(events.size()), 4);
      t.insert(t.end(), n.begin(), n.end());
      t.insert(t.end(), events.begin(), events.end());
      return t;
    };
    test::Bytes notes;
    for (int i = 0; i < 80; ++i)
      for (uint8_t b : {0, 0x90, 40 + i % 40, 64, 0x30, 0x80, 40 + i % 40, 0}) notes.push_back(b);
    for (uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) notes.push_back(b);
    test::Bytes midi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96};
    for (const test::Bytes& t : {track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00}),
                                 track(notes)})
      midi.insert(midi.end(), t.begin(), t.end());
    return midi;
  }

  // Each planted file as one scan reports it; found files recover byte for byte.
  static void Check(const std::vector<std::string>& options, Expect Planted::*expect) {
    const auto found = test::ProbeScanDeep(image, options);
    std::map<uint64_t, const test::DeepFound*> byOffset;
    std::string all;
    for (const auto& f : found) {
      byOffset[f.offset] = &f;
      all += f.json + "\n";
    }
    static int n = 0;  // recovered files are never overwritten
    for (const Planted& p : planted) {
      const Expect& e = p.*expect;
      SCOPED_TRACE(p.file);
      auto it = byOffset.find(p.offset);
      if (e.ext == "?") continue;
      if (e.ext.empty()) {
        EXPECT_EQ(it, byOffset.end()) << it->second->json;
        continue;
      }
      ASSERT_NE(it, byOffset.end()) << all;
      const test::DeepFound& f = *it->second;
      EXPECT_EQ(f.ext, e.ext);
      ASSERT_EQ(f.size, uint64_t(int64_t(p.size) + e.sizeDelta));
      const std::string out = dir->file("recovered" + std::to_string(n++) + "." + f.ext);
      std::string text;
      ASSERT_EQ(test::ProbeRecover(image, f.json, out, &text), 0) << text;
      const test::Bytes original = test::ReadFile(dir->file(p.file));
      EXPECT_EQ(test::Md5Hex(test::ReadFile(out)),
                test::Md5Hex(test::Bytes(original.begin(), original.begin() + long(f.size))));
    }
  }

  static test::TempDir* dir;
  static std::string image;
  static std::vector<Planted> planted;
};

test::TempDir* CarveMedia::dir = nullptr;
std::string CarveMedia::image;
std::vector<Planted> CarveMedia::planted;

TEST_F(CarveMedia, CarvingModulesAloneEndEachFileTheyKnow) { Check({"--types", "FILE_TYPE_COMMON"}, &Planted::modules); }

TEST_F(CarveMedia, EveryCategoryFindsEachFileWhereItLies) {
  Check({"--categories", "IMAGE,DOCUMENT,PACKAGE,AUDIO,VIDEO,OTHER"}, &Planted::every);
}

}  // namespace
}  // namespace tovrel
