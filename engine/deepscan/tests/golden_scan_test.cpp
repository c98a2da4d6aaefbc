// The deep scan's full record list, compared with a list kept in tests/data: on the
// committed file-system images and on a disk image of real files of every category in
// seeded random data, for several ranges, block sizes and class choices. Any change in
// what is found, where, how large, with which extension or in which order fails here.
//
// To write the list anew (only when a change of results is intended):
//   TOVREL_WRITE_GOLDEN=1 build/tests/engine_deepscan_tests --gtest_filter='GoldenScan.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "Fixtures.h"
#include "LoopDevice.h"
#include "Steps.h"
#include "ProcStatus.h"
#include "Reproducible.h"
#include "engine/deepscan/CFileSupport.h"
#include "engine/deepscan/DeepScanFormatGroups.h"
#include "engine/disk/CDiskMappingPointer.h"
#include "engine/deepscan/NSSuperRecover.h"
#include "engine/deepscan/tests/deepscan_support.h"

namespace tovrel {
namespace {

constexpr uint64_t kWindow = 52428800;  // the reader's window for read blocks of 512
constexpr uint64_t kImageBytes = kWindow + (6 << 20);
const char* const kGoldenFile = TOVREL_TEST_DATA_DIR "/golden_scan.txt";

struct ScanCase {
  const char* name;
  int64_t start, end, offset;
  int32_t scanBlock, readBlock;
  std::optional<std::vector<std::string>> identifiers;  // nullopt: every class
};

// One line per record, in the order reported.
std::vector<std::string> Scan(const std::string& image, const ScanCase& c) {
  test::RecordingDelegate delegate;
  NSSuperRecover engine;
  engine.setDelegate(&delegate);
  engine.setIsSearching(true);
  engine.initFileSupport(c.identifiers);
  engine.SetScanBlockSize(c.scanBlock);
  engine.SetReadBlockSize(c.readBlock);
  engine.DeepScan(image, c.start, c.end, c.offset);
  EXPECT_EQ(delegate.completes, 1) << c.name;
  std::vector<std::string> lines;
  for (const auto& f : delegate.files) {
    std::ostringstream line;
    line << f->Base() << ' ' << f->Offset() << ' ' << f->FileSize() << ' ' << f->Extname() << ' '
         << f->ReadBlockSize() << ' ' << f->ScanBlockSize();
    lines.push_back(line.str());
  }
  return lines;
}

// The classes of the chosen categories, as the scan window chooses them ("OTHER": the
// carving modules).
std::vector<std::string> Identifiers(const std::vector<std::string>& categories) {
  const bool other = std::find(categories.begin(), categories.end(), "OTHER") != categories.end();
  return DeepScanFormatGroups(categories, other);
}

// The list kept in the data file: "= NAME" starts a case, each following line a record.
using Golden = std::map<std::string, std::vector<std::string>>;

Golden ReadGolden() {
  Golden golden;
  std::ifstream in(kGoldenFile);
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.rfind("= ", 0) == 0) {
      name = line.substr(2);
      golden[name];
    } else if (!line.empty() && !name.empty()) {
      golden[name].push_back(line);
    }
  }
  return golden;
}

bool WritingGolden() { return std::getenv("TOVREL_WRITE_GOLDEN") != nullptr; }

Golden& Written() {
  static Golden written;
  return written;
}

void Check(const std::string& key, const std::vector<std::string>& got) {
  if (WritingGolden()) {
    Written()[key] = got;
    Golden all = ReadGolden();
    for (const auto& [k, v] : Written()) all[k] = v;
    std::ofstream out(kGoldenFile, std::ios::trunc);
    for (const auto& [k, v] : all) {
      out << "= " << k << '\n';
      for (const std::string& l : v) out << l << '\n';
    }
    return;
  }
  static const Golden golden = ReadGolden();
  auto it = golden.find(key);
  ASSERT_NE(it, golden.end()) << key << " is not in " << kGoldenFile;
  const std::vector<std::string>& want = it->second;
  EXPECT_EQ(got.size(), want.size()) << key;
  for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    const std::string g = i < got.size() ? got[i] : "(none)";
    const std::string w = i < want.size() ? want[i] : "(none)";
    if (g != w) {
      ADD_FAILURE() << key << ": record " << i << " is [" << g << "], the list has [" << w << "]";
      return;  // the first difference tells; the rest follow from it
    }
  }
}

// Deterministic bytes (xorshift64*), so that the random stretches are the same in every run.
std::vector<uint8_t> SeededBytes(uint64_t seed, size_t n) {
  std::vector<uint8_t> out(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; i += 8) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    const uint64_t v = x * 0x2545F4914F6CDD1Dull;
    for (size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = uint8_t(v >> (8 * k));
  }
  return out;
}

// A disk of real files of every category, made by the real programs with outputs that do
// not change from run to run, in seeded random data: files one after the other, each
// followed by zeros to its 4 KiB cluster's end and a stretch of random data; then the
// same around the first window's end, with one file across it and a tar whose members'
// headers lie inside the tar.
class GoldenScan : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    auto at = [](const std::string& name) { return dir->file(name); };
    const std::string convert = test::RequireTool("/usr/bin/convert-im6.q16");
    const std::string sox = test::RequireTool("/usr/bin/sox");
    const std::string ffmpeg = test::RequireTool("/usr/bin/ffmpeg");
    const std::string py = test::RequireTool("/usr/bin/python3");
    test::WriteAt(at("one.bin"), 0, SeededBytes(1, 40000));
    test::WriteAt(at("two.bin"), 0, SeededBytes(2, 90000));
    std::filesystem::create_directory(at("iso"));
    test::WriteAt(at("iso/one.bin"), 0, SeededBytes(1, 40000));
    // The archives and the disc keep their members' times.
    ASSERT_TRUE(fixtures::SetFixtureTimes({at("one.bin"), at("two.bin"), at("iso/one.bin"), at("iso")}));
    const std::vector<std::string> im = {"+set", "date:create", "+set", "date:modify", "-define",
                                         "png:exclude-chunks=date,time"};
    auto image = [&](const char* seed, const char* size, const std::string& out) {
      std::vector<std::string> argv = {convert, "-seed", seed, "-size", size, "plasma:fractal"};
      argv.insert(argv.end(), im.begin(), im.end());
      argv.push_back(out);
      return argv;
    };
    const std::vector<std::string> exact = {"-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a",
                                            "+bitexact", "-map_metadata", "-1", "-threads", "1"};
    auto av = [&](std::vector<std::string> argv, const std::string& out) {
      argv.insert(argv.begin(), {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi"});
      argv.insert(argv.end(), exact.begin(), exact.end());
      argv.push_back(out);
      return argv;
    };
    const std::vector<std::vector<std::string>> makers = {
        image("1", "320x240", at("a.png")),
        image("2", "400x300", at("a.jpg")),
        image("3", "120x90", at("a.bmp")),
        image("4", "160x120", at("a.gif")),
        image("5", "160x120", at("a.tif")),
        image("6", "64x48", at("a.psd")),
        image("7", "32x32", at("a.ico")),
        image("8", "800x600", at("big.jpg")),
        {sox, "-n", "-r", "22050", "-c", "1", at("a.wav"), "synth", "1", "sine", "300"},
        {sox, "-n", "-r", "8000", "-c", "1", "-t", "amr-nb", at("a.amr"), "synth", "1", "sine", "440"},
        {sox, "-n", "-r", "22050", "-c", "1", at("a.flac"), "synth", "1", "sine", "500"},
        av({"-i", "sine=frequency=450:duration=1", "-c:a", "libmp3lame", "-b:a", "64k"}, at("a.mp3")),
        av({"-i", "testsrc=size=160x120:rate=10:duration=1", "-pix_fmt", "yuv420p", "-c:v", "mpeg4"}, at("a.mp4")),
        av({"-i", "testsrc=size=160x120:rate=10:duration=1", "-pix_fmt", "yuv420p", "-c:v", "mpeg4"}, at("a.mov")),
        av({"-i", "testsrc=size=160x120:rate=10:duration=1", "-pix_fmt", "yuv420p", "-c:v", "mpeg4"}, at("a.avi")),
        {"/usr/bin/gs", "-q", "-sDEVICE=pdfwrite", "-dOmitID", "-o", at("a.pdf"), "-c",
         "/Helvetica findfont 14 scalefont setfont 72 720 moveto (The quick brown fox) show showpage"},
        {py, "-c", "import sys, docx\nd = docx.Document()\nfor k in range(20): d.add_paragraph('Paragraph %d.' % k)\n"
                   "d.core_properties.created = d.core_properties.modified = __import__('datetime').datetime(2020, 1, 1)\n"
                   "d.save(sys.argv[1])",
         at("a.docx")},
        {py, "-c", "import sys, xlwt\nw = xlwt.Workbook(); s = w.add_sheet('S')\n"
                   "for r in range(60): s.write(r, 0, 'row %d' % r)\nw.save(sys.argv[1])",
         at("a.xls")},
        {"/usr/bin/sqlite3", at("a.db"),
         "create table t(x); insert into t values (printf('%.*c', 3000, 'x')); insert into t select x from t;"},
        {"/usr/bin/gzip", "-k", "-n", at("two.bin")},
        {"/usr/bin/zip", "-q", "-X", "-j", at("a.zip"), at("one.bin"), at("two.bin")},
        {"/usr/bin/genisoimage", "-quiet", "-o", at("a.iso"), at("iso")},
        {"/usr/bin/tar", "--format=ustar", "--mtime=@0", "--owner=0", "--group=0", "--numeric-owner", "-C",
         dir->path(), "-cf", at("a.tar"), "a.jpg", "a.png"},
    };
    for (const auto& argv : makers) ASSERT_EQ(test::RunArgv(argv), 0) << argv[0] << " " << argv.back();
    ASSERT_TRUE(fixtures::FixIsoVolumeDates(at("a.iso")));
    for (const char* zip : {"a.zip", "a.docx"}) ASSERT_TRUE(fixtures::FixZipTimes(at(zip))) << zip;
    std::ofstream(at("a.html")) << "<!DOCTYPE html>\n<html><head><title>Report</title></head><body>\n"
                                << std::string(3000, 'w') << "\n</body></html>\n";
    std::ofstream(at("a.rtf")) << "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}}\\f0 " << std::string(2000, 'r')
                               << "\\par}\n";

    path = at("disk.img");
    test::MakeSparse(path, kImageBytes);
    test::WriteAt(path, 0, SeededBytes(3, 8 << 20));
    test::WriteAt(path, kWindow - (3 << 20), SeededBytes(4, 9 << 20));
    const std::vector<std::string> files = {"a.png", "a.jpg", "a.bmp", "a.gif",  "a.tif",  "a.psd",    "a.ico",
                                            "a.wav", "a.amr", "a.flac", "a.mp3", "a.mp4",  "a.mov",    "a.avi",
                                            "a.pdf", "a.docx", "a.xls", "a.db",  "two.bin.gz", "a.zip", "a.iso",
                                            "a.tar", "a.html", "a.rtf", "big.jpg"};
    uint64_t offset = 65536;
    auto plant = [&](const std::string& name, uint64_t where, uint64_t gap) {
      const std::vector<uint8_t> bytes = test::ReadFile(at(name));
      ASSERT_FALSE(bytes.empty()) << name;
      test::WriteAt(path, where, bytes);
      const uint64_t end = where + bytes.size();
      const uint64_t cluster = (end + 4095) / 4096 * 4096;
      test::WriteAt(path, end, std::vector<uint8_t>(cluster - end, 0));
      offset = cluster + gap;
    };
    uint64_t gap = 0;
    for (const std::string& f : files) plant(f, offset, (gap = (gap + 4096) % 20480));
    // Across the first window's end: a JPEG, then a tar holding a JPEG and a PNG.
    plant("big.jpg", kWindow - 8192, 12288);
    plant("a.tar", offset, 0);
    offset += 512 * 3;  // a file on a 512-byte boundary only
    for (const std::string& f : files) plant(f, offset, 512 * 5);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static test::TempDir* dir;
  static std::string path;
};

test::TempDir* GoldenScan::dir = nullptr;
std::string GoldenScan::path;

TEST_F(GoldenScan, RealFilesInRandomDataForEachRangeBlockSizeAndChoice) {
  const int64_t W = int64_t(kWindow);
  const ScanCase cases[] = {
      {"whole", 0, 0, 0, 512, 512, std::nullopt},
      {"scan-4096", 0, 0, 0, 4096, 4096, std::nullopt},
      {"read-3MiB", 0, 0, 0, 512, 3 << 20, std::nullopt},
      {"range", (1 << 20) + 1536, W + (1 << 20), 0, 512, 512, std::nullopt},
      {"range-in-a-file", W - 4096, W + 65536, 0, 512, 512, std::nullopt},
      {"resumed", 0, 0, 2 << 20, 512, 512, std::nullopt},
      {"no-other", 0, 0, 0, 512, 512, Identifiers({"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO"})},
      {"other-only", 0, 0, 0, 512, 512, Identifiers({"OTHER"})},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    Check(std::string("real-files ") + c.name, Scan(path, c));
  }
}

// A range that starts or ends between scan blocks covers the blocks around it: the
// probe's scan from 1,000,000 finds what a scan from the block before (999,936) finds,
// the files on the device's blocks, and so does an end between blocks.
TEST_F(GoldenScan, RangeOffTheBlocksCoversTheBlocksAroundIt) {
  const int64_t end = int64_t(kWindow) + 300000;  // rounded up: kWindow + 300,032
  const auto found = test::ProbeScanDeep(path, {"--start", "1000000", "--end", std::to_string(end)});
  std::vector<std::string> probe;
  for (const auto& f : found) {
    EXPECT_EQ(f.offset % 512, 0u) << f.json;
    probe.push_back(std::to_string(f.offset) + ' ' + std::to_string(f.size) + ' ' + f.ext);
  }
  EXPECT_GE(probe.size(), 10u);
  std::vector<std::string> aligned;
  const ScanCase c{"aligned", 999936, int64_t(kWindow) + 300032, 0, 512, 512, std::nullopt};
  for (const std::string& line : Scan(path, c)) {
    std::istringstream in(line);
    uint64_t base, offset, size;
    std::string ext;
    in >> base >> offset >> size >> ext;
    aligned.push_back(std::to_string(base + offset) + ' ' + std::to_string(size) + ' ' + ext);
  }
  std::sort(aligned.begin(), aligned.end(), [](const std::string& a, const std::string& b) {
    return std::stoull(a) < std::stoull(b);
  });
  EXPECT_EQ(probe, aligned);
  EXPECT_EQ(NSSuperRecover::ScanRange(1000000, end, 512), std::make_pair(int64_t(999936), int64_t(kWindow) + 300032));
  EXPECT_EQ(NSSuperRecover::ScanRange(0, 0, 4096), std::make_pair(int64_t(0), int64_t(0)));
  EXPECT_EQ(NSSuperRecover::ScanRange(8192, 12288, 4096), std::make_pair(int64_t(8192), int64_t(12288)));
  EXPECT_EQ(NSSuperRecover::ScanRange(8193, INT64_MAX, 4096),
            std::make_pair(int64_t(8192), INT64_MAX - INT64_MAX % 4096));
}

// The same on a raw disk: the image behind a read-only loop device.
TEST_F(GoldenScan, RangeOffTheBlocksOnALoopDevice) {
  fixtures::LoopDevice loop(path);
  if (!fixtures::Report(loop.outcome())) return;
  const std::vector<std::string> range = {"--start", "1000000", "--end", std::to_string(kWindow + 300000)};
  const auto onDevice = test::ProbeScanDeep(loop.path(), range);
  const auto onImage = test::ProbeScanDeep(path, range);
  EXPECT_GE(onDevice.size(), 10u);
  ASSERT_EQ(onDevice.size(), onImage.size());
  for (size_t i = 0; i < onDevice.size(); ++i) {
    EXPECT_EQ(onDevice[i].offset, onImage[i].offset);
    EXPECT_EQ(onDevice[i].size, onImage[i].size);
    EXPECT_EQ(onDevice[i].ext, onImage[i].ext);
  }
}

TEST(GoldenScanFixtures, FileSystemImages) {
  const ScanCase cases[] = {
      {"whole", 0, 0, 0, 512, 512, std::nullopt},
      {"scan-4096", 0, 0, 0, 4096, 4096, std::nullopt},
  };
  for (const char* name : {"fat16", "fat32", "exfat", "ntfs", "ntfs-512", "hfsplus-4k", "fat32-formatted",
                           "ntfs-formatted", "exfat-formatted"}) {
    const std::string image = FixtureImage(name);
    for (const ScanCase& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.name);
      Check(std::string(name) + " " + c.name, Scan(image, c));
    }
  }
}

// Documents whose ends lie megabytes before the next header, far off, or nowhere: each is
// still sized as when it is asked about alone, and the scan reads the device's bytes
// about once, not once a document.
TEST(DeepScanReads, DocumentsFarFromTheirEndsAreSizedAsAloneAndReadOnce) {
  test::TempDir dir;
  const std::string pdf = dir.file("a.pdf");
  ASSERT_EQ(test::RunArgv({test::RequireTool("/usr/bin/gs"), "-q", "-sDEVICE=pdfwrite", "-dCompressPages=false", "-dOmitID", "-o",
                           pdf, "-c",
                           "/Helvetica findfont 14 scalefont setfont 1 1 10 { 72 720 moveto (A far end, page ) show "
                           "3 string cvs show showpage } for"}),
            0);
  const std::vector<uint8_t> doc = test::ReadFile(pdf);
  ASSERT_GT(doc.size(), 4096u);  // smaller documents are not reported
  // Documents every 6 MiB of a 192 MiB image (several scan windows), each followed by
  // random data, one by zeros (its own end); an illustration mark at 100 MiB and lone
  // ends at 150 MiB and 180 MiB.
  constexpr uint64_t kBytes = 192 << 20;
  const std::string image = dir.file("docs.img");
  test::MakeSparse(image, kBytes);
  std::vector<uint64_t> docs;
  for (uint64_t at = 4096; at + (1 << 20) < kBytes; at += (6 << 20) + 3584) docs.push_back(at);
  for (uint64_t at : docs) {
    test::WriteAt(image, at, doc);
    test::WriteAt(image, at + doc.size(), SeededBytes(at, 65536));
  }
  test::WriteAt(image, docs[3] + doc.size(), std::vector<uint8_t>(700, 0));
  const std::string mark = "<</Illustrator ";
  test::WriteAt(image, 100 << 20, std::vector<uint8_t>(mark.begin(), mark.end()));
  for (uint64_t end : {(150u << 20) + 100, (180u << 20) + 7})
    test::WriteAt(image, end, {'%', 'E', 'O', 'F', '\n', 0});

  // What the class answers about each document alone, outside a scan.
  std::vector<std::string> alone;
  CFilePDFSupport fresh;
  for (uint64_t at : docs) {
    CDiskMappingPointer reader(image.c_str(), 0, 0, 0, 512, 512);
    ASSERT_TRUE(reader.SetDiskPointer(int64_t(at)));
    SUPERREC_FILEINFO info{};
    info.InfoSize = uint8_t(sizeof info);
    ASSERT_TRUE(fresh.GetRawFileInfo(reader, &info));
    if ((info.Flags & kInfoIsIntact) && info.IsIntact)
      alone.push_back(std::to_string(at) + ' ' + std::to_string(info.FileSize) + ' ' + info.ExtName);
  }
  // Each ends before the next one's header, the one before a lone end at that end; the
  // last has no end.
  EXPECT_EQ(alone.size(), docs.size() - 1);

  const int64_t before = fixtures::BytesRead();
  const std::vector<std::string> lines = Scan(image, {"documents", 0, 0, 0, 512, 512, Identifiers({"DOCUMENT"})});
  const int64_t read = fixtures::BytesRead() - before;
  std::vector<std::string> scanned;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    uint64_t base, offset, size;
    std::string ext;
    in >> base >> offset >> size >> ext;
    if (ext == "pdf" || ext == "ai") scanned.push_back(std::to_string(base + offset) + ' ' + std::to_string(size) + ' ' + ext);
  }
  EXPECT_EQ(scanned, alone);
  EXPECT_NE(std::find_if(alone.begin(), alone.end(), [](const std::string& l) { return l.ends_with(" ai"); }), alone.end());
  EXPECT_LT(read, int64_t(3 * kBytes)) << "the scan read " << read << " bytes of a " << kBytes << "-byte image";
}

// Files found close together are examined while their bytes are still read ahead: the
// scan reads the device about once.
TEST(DeepScanReads, FilesAreExaminedFromTheBytesReadAhead) {
  test::TempDir dir;
  const std::string convert = test::RequireTool("/usr/bin/convert-im6.q16");
  ASSERT_EQ(test::RunArgv({convert, "-seed", "1", "-size", "160x120", "plasma:fractal", dir.file("a.jpg")}), 0);
  ASSERT_EQ(test::RunArgv({convert, "-seed", "2", "-size", "120x90", "plasma:fractal", dir.file("a.png")}), 0);
  ASSERT_EQ(test::RunArgv({test::RequireTool("/usr/bin/sox"), "-n", "-r", "8000", "-c", "1", dir.file("a.wav"),
                           "synth", "1", "sine", "300"}),
            0);
  const std::vector<std::vector<uint8_t>> files = {test::ReadFile(dir.file("a.jpg")), test::ReadFile(dir.file("a.png")),
                                                   test::ReadFile(dir.file("a.wav"))};
  constexpr uint64_t kBytes = 128 << 20;
  const std::string image = dir.file("files.img");
  test::MakeSparse(image, kBytes);
  size_t planted = 0;
  for (uint64_t at = 0; at + (64 << 10) <= kBytes; at += 64 << 10, ++planted) {
    const std::vector<uint8_t>& file = files[planted % files.size()];
    ASSERT_LT(file.size(), 60000u);
    test::WriteAt(image, at, file);
    test::WriteAt(image, at + file.size(), SeededBytes(at, (64 << 10) - file.size()));
  }

  const int64_t before = fixtures::BytesRead();
  const std::vector<std::string> lines = Scan(image, {"files", 0, 0, 0, 512, 512, std::nullopt});
  const int64_t read = fixtures::BytesRead() - before;
  EXPECT_GE(lines.size(), planted);
  EXPECT_LT(read, int64_t(kBytes + kBytes / 4)) << "the scan read " << read << " bytes of a " << kBytes << "-byte image";
}

}  // namespace
}  // namespace tovrel
