// Files lying one behind another of their kind in a small image, the first often followed
// by other bytes than zeros (the rest of a sector that held an older file, or the next
// file): the probe's deep scan ends each at its own end, lists the next one on its own,
// and each recovers byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "Reproducible.h"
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

size_t Count(const test::Bytes& b, const std::string& text) {
  size_t n = 0;
  for (auto it = b.begin(); (it = std::search(it, b.end(), text.begin(), text.end())) != b.end(); ++it) ++n;
  return n;
}

class CarveFollowing : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    const std::string gs = test::RequireTool("/usr/bin/gs");
    // Uncompressed pages make documents of more than 4 KiB, the least a document listed has.
    auto pdf = [&](const std::string& name, const std::string& words, int pages) {
      const std::string path = dir->file(name);
      EXPECT_EQ(test::RunArgv({gs, "-q", "-sDEVICE=pdfwrite", "-dOmitID", "-dCompressPages=false", "-o", path, "-c",
                               "/Helvetica findfont 14 scalefont setfont 1 1 " + std::to_string(pages) +
                                   " { 72 720 moveto (" + words + ", page ) show 3 string cvs show showpage } for"}),
                0);
      return test::ReadFile(path);
    };
    first = new test::Bytes(pdf("first.pdf", "The first document", 8));
    second = new test::Bytes(pdf("second.pdf", "The second one", 12));
    updated = new test::Bytes(test::Updated(*first));
    test::WriteAt(dir->file("updated.pdf"), 0, *updated);
    // The update is one a reader takes.
    EXPECT_EQ(test::RunArgv({gs, "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", "-dPDFSTOPONERROR",
                             dir->file("updated.pdf")}),
              0);
  }
  static void TearDownTestSuite() {
    delete first;
    delete second;
    delete updated;
    delete dir;
  }
  static inline test::TempDir* dir = nullptr;
  static inline test::Bytes *first = nullptr, *second = nullptr, *updated = nullptr;
};

// What lies at one place of the image: a document whose end may be cut off, then
// random bytes (up to the next 4 KiB block and `gap` more), then a second document
// followed by zeros.
struct Pair {
  const char* name;
  bool update;        // the first document carries an incremental update
  size_t cut;         // bytes cut from the first document's end
  bool zerosAfter;    // the first is followed by zeros instead of random bytes
  uint64_t gap;       // further bytes between the two (whole sectors)
  bool firstListed;   // the first is listed, with its own size
};

TEST_F(CarveFollowing, EachDocumentEndsAtItsOwnEndAndTheNextIsListedOnItsOwn) {
  ASSERT_GE(Count(*updated, "%%EOF"), 2u);
  const Pair pairs[] = {
      {"EndFollowedByOtherBytes", false, 0, false, 20480, true},
      {"NextInTheFollowingBlock", false, 0, false, 0, true},
      {"UpdateBelongsToItsFile", true, 0, false, 20480, true},
      {"UpdateRightBeforeTheNext", true, 0, false, 0, true},
      {"EndFollowedByZeros", false, 0, true, 20480, true},
      // A scan by 4 KiB blocks does not find the second; the first still ends at its own end.
      {"NextOffTheScanBlocks", false, 0, false, 1536, true},
      // Without its end the first has no size; the second keeps its own.
      {"FirstLostItsEnd", false, 200, false, 20480, false},
  };
  constexpr uint64_t kPlace = 256 << 10;
  const std::string image = dir->file("pairs.img");
  test::MakeSparse(image, kPlace * (std::size(pairs) + 1));
  struct Placed {
    std::string name;
    uint64_t offset;
    test::Bytes bytes;
    bool listed;
  };
  std::vector<Placed> placed;
  for (size_t i = 0; i < std::size(pairs); ++i) {
    const Pair& p = pairs[i];
    const uint64_t at = kPlace * i + 4096;
    test::Bytes one = p.update ? *updated : *first;
    one.resize(one.size() - p.cut);
    const uint64_t next = (at + one.size() + 4095) / 4096 * 4096 + p.gap;
    test::WriteAt(image, at, one);
    if (!p.zerosAfter) test::WriteAt(image, at + one.size(), RandomBytes(i, next - at - one.size()));
    test::WriteAt(image, next, *second);
    ASSERT_LT(next + second->size(), kPlace * (i + 1));
    placed.push_back({std::string(p.name) + " first", at, one, p.firstListed});
    placed.push_back({std::string(p.name) + " second", next, *second, true});
  }

  for (const uint64_t block : {512, 4096}) {
    SCOPED_TRACE("scan block " + std::to_string(block));
    const std::vector<test::DeepFound> found =
        test::ProbeScanDeep(image, {"--types", "FILE_TYPE_PDF", "--scan-block", std::to_string(block)});
    size_t listed = 0;
    for (const Placed& p : placed) {
      SCOPED_TRACE(p.name);
      auto it =
          std::find_if(found.begin(), found.end(), [&](const test::DeepFound& f) { return f.offset == p.offset; });
      if (!p.listed || p.offset % block != 0) {
        EXPECT_EQ(it, found.end()) << it->size;
        continue;
      }
      ++listed;
      ASSERT_NE(it, found.end());
      EXPECT_EQ(it->ext, "pdf");
      EXPECT_EQ(it->size, p.bytes.size());
      const std::string out = dir->file(std::to_string(block) + "-" + std::to_string(p.offset) + ".pdf");
      std::string text;
      ASSERT_EQ(test::ProbeRecover(image, it->json, out, &text), 0) << text;
      EXPECT_EQ(test::Md5Hex(test::ReadFile(out)), test::Md5Hex(p.bytes));
    }
    EXPECT_EQ(found.size(), listed);
  }
}

// Two real files of one kind made by Debian tools, the first followed by random bytes up to
// the next 4 KiB block and 8 KiB more, the second by zeros.
struct Kind {
  const char* name;
  std::string ext;
  std::function<std::vector<std::string>(const std::string& out, int n)> make;
  int64_t sizeDelta = 0;  // the listed size minus the file's own
};

TEST_F(CarveFollowing, FilesWhoseEndIsAMarkEndAtTheirOwn) {
  const std::string convert = test::RequireTool("/usr/bin/convert-im6.q16");
  const std::string sox = test::RequireTool("/usr/bin/sox");
  const std::string ffmpeg = test::RequireTool("/usr/bin/ffmpeg");
  const std::string zip = test::RequireTool("/usr/bin/zip");
  test::RequireTool("/usr/bin/groff");
  for (int n : {1, 2}) test::WriteAt(dir->file("member" + std::to_string(n)), 0, RandomBytes(uint64_t(n), 3000 * n));
  ASSERT_TRUE(fixtures::SetFixtureTimes({dir->file("member1"), dir->file("member2")}));  // the ZIPs keep them
  const Kind kinds[] = {
      {"jpg", "jpg",
       [&](const std::string& out, int n) {
         return std::vector<std::string>{convert, "-seed", std::to_string(n), "-size", n == 1 ? "160x120" : "120x90",
                                         "plasma:fractal", out};
       }},
      {"zip", "zip",
       [&](const std::string& out, int n) {
         return std::vector<std::string>{zip, "-q", "-j", out, dir->file("member" + std::to_string(n))};
       }},
      {"ogg", "ogg",
       [&](const std::string& out, int n) {
         return std::vector<std::string>{sox, "-n", "-r", "8000", "-c", "1", out, "synth", "1", "sine",
                                         std::to_string(300 * n)};
       }},
      {"mpg", "mpg",
       [&](const std::string& out, int n) {
         const std::string size = n == 1 ? "64x48" : "48x32";
         return std::vector<std::string>{ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=size=" + size + ":rate=5:duration=1", "-c:v", "mpeg2video",
                                         "-f", "mpeg", out};
       }},
      // The PostScript module ends a document with its "%%EOF", before the line feed.
      {"ps", "ps",
       [&](const std::string& out, int n) {
         return std::vector<std::string>{"/bin/sh", "-c",
                                         "printf 'Report %s\\n\\nA line a person wrote.\\n' " + std::to_string(n) +
                                             " | /usr/bin/groff -Tps > " + out};
       },
       -1},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::vector<test::Bytes> files;
    for (int n : {1, 2}) {
      const std::string out = dir->file(std::string(kind.name) + std::to_string(n) + "." + kind.ext);
      ASSERT_EQ(test::RunArgv(kind.make(out, n)), 0);
      files.push_back(test::ReadFile(out));
      ASSERT_GT(files.back().size(), 1000u);
    }
    const std::string image = dir->file(std::string(kind.name) + ".img");
    const uint64_t at = 4096;
    const uint64_t next = (at + files[0].size() + 4095) / 4096 * 4096 + 8192;
    test::MakeSparse(image, next + files[1].size() + 65536);
    test::WriteAt(image, at, files[0]);
    test::WriteAt(image, at + files[0].size(), RandomBytes(7, next - at - files[0].size()));
    test::WriteAt(image, next, files[1]);

    const std::vector<test::DeepFound> found = test::ProbeScanDeep(image, {});
    for (size_t i = 0; i < 2; ++i) {
      const uint64_t offset = i == 0 ? at : next;
      auto it = std::find_if(found.begin(), found.end(), [&](const test::DeepFound& f) { return f.offset == offset; });
      ASSERT_NE(it, found.end()) << "file " << i + 1;
      EXPECT_EQ(it->ext, kind.ext);
      const test::Bytes own(files[i].begin(), files[i].end() + kind.sizeDelta);
      EXPECT_EQ(int64_t(it->size), int64_t(own.size())) << "file " << i + 1;
      const std::string out = dir->file(std::string(kind.name) + "-out" + std::to_string(i));
      std::string text;
      ASSERT_EQ(test::ProbeRecover(image, it->json, out, &text), 0) << text;
      EXPECT_EQ(test::Md5Hex(test::ReadFile(out)), test::Md5Hex(own)) << "file " << i + 1;
    }
  }
}

}  // namespace
}  // namespace tovrel
