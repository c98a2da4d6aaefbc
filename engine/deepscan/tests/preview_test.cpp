// Previews of found files: real files made by Debian tools, deleted files of the
// fixture volumes, and carved files read back from an image.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "Fixtures.h"
#include "SampleFiles.h"
#include "engine/deepscan/NSFilePreview.h"
#include "engine/disk/JsonText.h"
#include "engine/disk/CDiskMappingPointer.h"
#include "engine/volumes/VolumeScanners.h"
#include "engine/deepscan/tests/builders.h"
#include "engine/deepscan/tests/deepscan_support.h"
#include "engine/volumes/NSFileRecovery.h"
#include "tests/fixtures/DeletedScan.h"

namespace tovrel {
namespace {

using test::Md5Hex;
using test::ReadFile;
using test::RequireTool;
using test::RunArgv;
using test::TempDir;

// Collects what a preview handler is given. The call count shows that an answer came at all and
// came once, which two empty optionals alone could not tell from no answer.
struct Answer {
  int calls = 0;
  std::optional<NSFilePreview::Bytes> image;
  std::optional<std::string> text;
};

// The handler holds a reference to the Answer, so the Answer must outlive it. A further call
// replaces image and text, while the count goes on adding up.
NSFilePreview::Handler Into(Answer& a) {
  return [&a](std::optional<NSFilePreview::Bytes> image, std::optional<std::string> text) {
    ++a.calls;
    a.image = std::move(image);
    a.text = std::move(text);
  };
}

// The Answer is a local, so the handler has to run before GetPreviewData returns: a later call
// would find the reference dangling, and the count here would still be 0. EXPECT is used because
// gtest's ASSERT macros cannot return from a function with a result.
Answer Dispatch(const NSFilePreview& preview, const std::vector<uint8_t>& bytes, const std::string& ext) {
  Answer a;
  preview.GetPreviewData(bytes, ext, Into(a));
  EXPECT_EQ(a.calls, 1);
  return a;
}

// The temporary stream is closed at the end of the statement, so the whole text is in the file
// before a tool started next reads it.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
// ---- Dispatch over real files -------------------------------------------------------

using fixtures::SampleFile;
using Want = SampleFile::Preview;

// The sample and the extension are given apart, so that a file can be offered under a name that is
// not its own, as a JPEG under ".nef".
struct DispatchCase {
  const char* sample;  // extension of the sample file
  const char* ext;     // as the dispatch gets it
  Want want;
};

// gtest finds this by argument-dependent lookup and prints the case with it when a test fails.
void PrintTo(const DispatchCase& c, std::ostream* out) { *out << c.sample << " as " << c.ext; }

// Makes the sample files once for the whole suite. The cases share them, so a case must read them
// without changing them.
class PreviewOfFile : public ::testing::TestWithParam<DispatchCase> {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that the folder can be let go in TearDownTestSuite, at a known point,
    // rather than during static destruction.
    dir = new TempDir();
    std::string error;
    files = fixtures::MakeSampleFiles(dir->path(), &error);
    ASSERT_FALSE(files.empty()) << error;
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static TempDir* dir;
  static std::vector<SampleFile> files;
};
TempDir* PreviewOfFile::dir = nullptr;
std::vector<SampleFile> PreviewOfFile::files;

TEST_P(PreviewOfFile, AnswersByExtension) {
  const DispatchCase& c = GetParam();
  // Samples are known by extension without a dot, while the dispatch is given one with a dot.
  auto sample = std::find_if(files.begin(), files.end(), [&](const SampleFile& f) { return f.ext == c.sample; });
  ASSERT_NE(sample, files.end());
  const auto bytes = ReadFile(sample->path);
  ASSERT_FALSE(bytes.empty());
  NSFilePreview preview;
  const Answer a = Dispatch(preview, bytes, c.ext);
  // Besides the wanted answer, the cases check that the other kind stays empty, so an answer with
  // both image and text fails.
  switch (c.want) {
    case Want::Image:
      ASSERT_TRUE(a.image);
      EXPECT_FALSE(a.text);
      EXPECT_EQ(*a.image, bytes);  // the raw file is the image data
      break;
    case Want::Text:
      EXPECT_FALSE(a.image);
      ASSERT_TRUE(a.text);
      EXPECT_NE(a.text->find(sample->textHas), std::string::npos) << *a.text;
      break;
    case Want::Nothing:
      EXPECT_FALSE(a.image);
      EXPECT_FALSE(a.text);
      break;
  }
}

// The extension picks the answer, not the content: JPEG bytes come back as an image under ".nef"
// and ".NEF", yet give nothing under ".JPG". ZIP takes mixed case, as ".Zip" shows. A ".sketch"
// gives nothing here, though the reader-based listing further down does list one.
INSTANTIATE_TEST_SUITE_P(
    Files, PreviewOfFile,
    ::testing::Values(DispatchCase{"jpg", ".jpg", Want::Image}, DispatchCase{"jpg", ".nef", Want::Image},
                      DispatchCase{"jpg", ".NEF", Want::Image},
                      DispatchCase{"jpg", ".JPG", Want::Nothing},  // the lists are case-sensitive
                      DispatchCase{"txt", ".txt", Want::Text}, DispatchCase{"txt", ".TXT", Want::Nothing},
                      DispatchCase{"md", ".md", Want::Text}, DispatchCase{"rtf", ".rtf", Want::Text},
                      DispatchCase{"zip", ".zip", Want::Text}, DispatchCase{"zip", ".Zip", Want::Text},
                      DispatchCase{"zip", ".sketch", Want::Nothing}, DispatchCase{"iso", ".iso", Want::Text},
                      DispatchCase{"cab", ".cab", Want::Text}, DispatchCase{"mp3", ".mp3", Want::Nothing},
                      DispatchCase{"mp3", ".mp4", Want::Nothing}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) {
      // Adding 1 skips the dot, so "jpg" with ".NEF" becomes "jpg_as_NEF". Case is kept, which
      // keeps that name apart from "jpg_as_nef"; gtest needs names without duplicates.
      std::string n = std::string(info.param.sample) + "_as_" + (info.param.ext + 1);
      // gtest takes letters, digits and underscores in a test name. The cast is needed because
      // isalnum is undefined for a negative char.
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// ---- Names and texts ------------------------------------------------------------------

TEST(PreviewText, SuffixAndDecoding) {
  EXPECT_EQ(NSFilePreview::Suffix("Photo.JPG"), ".jpg");
  EXPECT_EQ(NSFilePreview::Suffix("archive.tar.gz"), ".gz");
  // Without a dot the whole name comes back in lower case and with no dot added, so it cannot
  // equal an extension such as ".txt".
  EXPECT_EQ(NSFilePreview::Suffix("README"), "readme");
  EXPECT_EQ(NSFilePreview::Suffix(""), "");

  // Passes pointer and length, so that zero bytes inside the string reach the preview too.
  auto text = [](std::string bytes) {
    return NSFilePreview::GetTextPrviewImage({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  };
  EXPECT_EQ(text("0123456789"), "0123456789");
  // The length 5 is stated because a plain literal would end at its zero. The preview text stops
  // at that zero, leaving "ab".
  EXPECT_EQ(text(std::string("ab\0cd", 5)), "ab");
  // Empty input gives no text at all, which differs from an empty text.
  EXPECT_EQ(text(""), std::nullopt);
  // Bytes that are no UTF-8 are one character each.
  EXPECT_EQ(text("caf\xE9"), "caf\xC3\xA9");
  // Valid UTF-8 passes unchanged. Taken one byte at a time, C3 A9 would turn into two characters.
  EXPECT_EQ(text("caf\xC3\xA9"), "caf\xC3\xA9");
  // An RTF text that fills the preview buffer is cut there, maybe inside a character,
  // which is dropped.
  std::string rtf = "{\\rtf1\\ansi a";
  // Each escape turns into two bytes of UTF-8, so the full text would be 1 + 2 * 3000 = 6001
  // bytes, more than the preview holds.
  for (int i = 0; i < 3000; ++i) rtf += "\\'e9";
  rtf += "}";
  auto cut = NSFilePreview::GetRTFPreview({reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()});
  ASSERT_TRUE(cut);
  // One byte for "a" and 2047 characters of two bytes make 4095. A 4096th byte would be the first
  // half of the next character, and so it is dropped.
  EXPECT_EQ(cut->size(), 4095u);
  EXPECT_EQ(cut->substr(0, 3), "a\xC3\xA9");
  EXPECT_EQ(cut->substr(cut->size() - 2), "\xC3\xA9");
  // Starting with a zero byte: all of it as UTF-8, else the bytes in hexadecimal.
  EXPECT_EQ(text(std::string("\0A\0B", 4)), std::string("\0A\0B", 4));
  // FF cannot occur in UTF-8, so the hexadecimal form is used, with a space after four bytes. The
  // letters are written as \x41 and so on because a hex escape swallows any hex digits that follow
  // it.
  EXPECT_EQ(text(std::string("\0\xFF\x41\x42\x43", 5)), "<00ff4142 43>");
}

// ---- Deleted files of the fixture volumes ------------------------------------------------


class PreviewOfDeleted : public ::testing::TestWithParam<test::DeletedVolume> {};

// Previews deleted files through their scan records and compares them, by MD5, with what the
// fixture's manifest says was written.
TEST_P(PreviewOfDeleted, TextAndPictureComeBackAsWritten) {
  const test::DeletedVolume& c = GetParam();
  const std::string image = FixtureImage(c.image);
  const auto files = test::ScanDeletedFiles(image, c.kind, c.type);
  ASSERT_FALSE(files.empty());
  NSFilePreview preview;
  int checked = 0;
  for (const FixtureEntry& e : FixtureManifest(c.image)) {
    // Live and empty entries are passed over, and so are fragmented ones, whose content is not
    // expected back here.
    if (e.state != "deleted" || e.hasNote("fragmented") || e.size == 0) continue;
    // For a name without a slash, rfind gives npos, and adding 1 wraps to 0: the name is then the
    // whole path and the folder below is just "/".
    const std::string name = e.path.substr(e.path.rfind('/') + 1);
    const std::string ext = NSFilePreview::Suffix(name);
    if (ext != ".txt" && ext != ".png" && ext != ".jpg") continue;
    NSDeletedFileModelPtr record;
    // Short FAT names lose their first letter: a file is known by its folder and size.
    const std::string folder = "/" + e.path.substr(0, e.path.rfind('/') + 1);
    // The leading slash of the folder makes "/docs/" match a whole folder name, not the end of
    // "/olddocs/". If several records fit, the last one is taken.
    for (const auto& f : files) {
      std::string path = f->Path();
      // Record paths may use backslashes, while the manifest's use slashes.
      std::replace(path.begin(), path.end(), '\\', '/');
      // The length check comes before the subtraction, which would wrap around for a path shorter
      // than the folder.
      if (f->FileSize() == e.size && path.size() >= folder.size() &&
          path.compare(path.size() - folder.size(), folder.size(), folder) == 0)
        record = f;
    }
    // An entry the scan did not find is skipped here; the minimum count after the loop keeps the
    // test from passing with nothing compared.
    if (!record) continue;
    Answer a;
    preview.GetDeleteFilePreview(record, image, "/", c.kind, c.type, 1, Into(a));
    ASSERT_EQ(a.calls, 1);
    if (ext == ".txt") {
      ASSERT_TRUE(a.text) << e.path;
      EXPECT_EQ(Md5Hex({a.text->begin(), a.text->end()}), e.md5) << e.path;
    } else {
      ASSERT_TRUE(a.image) << e.path;
      EXPECT_EQ(Md5Hex(*a.image), e.md5) << e.path;
    }
    ++checked;
  }
  EXPECT_GE(checked, 3);

  // Kinds without a reader, and no record at all, answer nothing.
  Answer none;
  // Both calls must still reach the handler, hence the count of 2: a caller waiting for an answer
  // gets an empty one.
  preview.GetDeleteFilePreview(files.front(), image, "/", "hfs+", "", 1, Into(none));
  preview.GetDeleteFilePreview(nullptr, image, "/", c.kind, c.type, 1, Into(none));
  EXPECT_EQ(none.calls, 2);
  EXPECT_FALSE(none.image || none.text);
}

INSTANTIATE_TEST_SUITE_P(Volumes, PreviewOfDeleted,
                         ::testing::ValuesIn(test::kDeletedVolumes),
                         [](const auto& info) { return std::string(info.param.image); });

// ---- Carved files ---------------------------------------------------------------------

NSDeepScanFileModelPtr DeepRecord(const std::string& volume, uint64_t start, uint64_t size, const std::string& ext,
                                  uint64_t readBlock, uint64_t scanBlock) {
  // Splits the start into a block-aligned base and the rest, whose sum is the start again: 3000777
  // with blocks of 512 gives base 3000320 and offset 457. The scan block must not be 0, as it is a
  // divisor.
  auto r = std::make_shared<NSDeepScanFileModel>();
  r->setBase(start - start % scanBlock);
  r->setOffset(start % scanBlock);
  r->setFileSize(size);
  r->setExtname(ext);
  r->setVolumeName(volume);
  r->setReadBlockSize(readBlock);
  r->setScanBlockSize(scanBlock);
  return r;
}

TEST(PreviewOfCarved, SixtyMebibytesAtAnUnalignedStartComeBackWhole) {
  TempDir dir;
  const std::string image = dir.file("disk.img");
  constexpr uint64_t kStart = 3 * 1000 * 1000 + 777;  // inside a scan block, not at its start
  constexpr uint64_t kSize = 60ull << 20;             // more than one 50 MiB window
  std::vector<uint8_t> payload(kSize);
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937_64 random(30);
  for (size_t i = 0; i < payload.size(); i += 8) {
    const uint64_t v = random();
    std::memcpy(&payload[i], &v, std::min<size_t>(8, payload.size() - i));
  }
  test::WriteAt(image, kStart, payload);
  // These bytes also set the image's end, 4096 after the file. The request for kSize + 8192 below
  // therefore runs 4096 bytes past it.
  test::WriteAt(image, kStart + kSize, std::vector<uint8_t>(4096, 0xEE));  // bytes after the file are not its own
  NSFilePreview preview;
  // The read block must not change the result, even at 1000000, which is no multiple of the
  // 512-byte scan block.
  for (uint64_t readBlock : {uint64_t(0), uint64_t(512), uint64_t(1000000)}) {
    auto data = preview.GetDeepFileData(DeepRecord(image, kStart, kSize, "bin", readBlock, 512));
    ASSERT_TRUE(data) << readBlock;
    ASSERT_EQ(data->size(), kSize);
    EXPECT_TRUE(*data == payload) << "read block " << readBlock;
  }
  // A file that would run past the device end, or above the preview limit, gives nothing.
  EXPECT_FALSE(preview.GetDeepFileData(DeepRecord(image, kStart, kSize + 8192, "bin", 0, 512)));
  EXPECT_FALSE(preview.GetDeepFileData(DeepRecord(image, 0, NSFilePreview::kMaxPreviewBytes + 1, "bin", 0, 512)));
  EXPECT_FALSE(preview.GetDeepFileData(DeepRecord("/nonexistent/disk.img", 0, 10, "txt", 0, 512)));
}

// The reader-based variants list archives and disc images straight from the device, each
// file at an unaligned offset of an image. No Debian tool writes RAR archives: that one is
// built by the test's RAR 4 builder.
TEST(PreviewThroughReader, ListingsOfFilesOnTheDevice) {
  TempDir dir;
  std::string error;
  auto all = fixtures::MakeSampleFiles(dir.path(), &error);
  ASSERT_FALSE(all.empty()) << error;
  std::vector<fixtures::SampleFile> files;
  for (const auto& f : all)
    if (f.ext == "zip" || f.ext == "iso") files.push_back(f);
  WriteText(dir.file("document.json"), "{}");
  WriteText(dir.file("meta.json"), "{}");
  ASSERT_TRUE(fixtures::SetFixtureTimes({dir.file("document.json"), dir.file("meta.json")}));  // the ZIP keeps them
  // The -j option stores bare names, so the listing holds "document.json" without the temporary
  // folder's path.
  ASSERT_EQ(RunArgv({"/usr/bin/zip", "-q", "-j", dir.file("board.sketch"), dir.file("document.json"),
                     dir.file("meta.json")}),
            0);
  files.push_back({dir.file("board.sketch"), "sketch", Want::Text, "document.json"});
  test::WriteAt(dir.file("pack.rar"), 0, test::Rar({"docs\\a.txt", "readme.txt"}, 400, true));
  files.push_back({dir.file("pack.rar"), "rar", Want::Text, "readme.txt"});
  const std::string image = dir.file("disk.img");
  // Has to come before the loop, which takes the offset and size of each file from this list to
  // build its record.
  ASSERT_TRUE(fixtures::PlaceFiles(image, files));

  using Lister = std::optional<std::string> (*)(CDiskMappingPointer&, uint64_t);
  // The listers share one signature, so the loop can pick one by extension. A file type added to
  // the list needs an entry here, or at() throws.
  const std::map<std::string, Lister> listers = {{"zip", &NSFilePreview::GetZipPreviewDeepData},
                                                 {"iso", &NSFilePreview::GetISOPreviewDeepData},
                                                 {"sketch", &NSFilePreview::GetSketchPreviewData},
                                                 {"rar", &NSFilePreview::GetRarPreviewDeepData}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.ext);
    const auto record = DeepRecord(image, f.offset, f.size, f.ext, 0, 512);
    auto reader = OpenDeepFileReader(*record);
    ASSERT_TRUE(reader);
    const auto text = listers.at(f.ext)(*reader, f.size);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(f.textHas), std::string::npos) << *text;
    // The same file from memory lists the same names.
    if (f.ext == "zip") {
      // Both ways of reading must give equal text, which ties the device listing to the in-memory
      // one.
      EXPECT_EQ(*text, NSFilePreview::GetZipPreviewData(ReadFile(f.path), ".zip").value_or(""));
    }
    if (f.ext == "iso") {
      EXPECT_EQ(*text, NSFilePreview::GetISOPreviewData(ReadFile(f.path)).value_or(""));
    }
    // A length of 0 gives nothing; the CAD class keeps no thumbnail to give.
    auto again = OpenDeepFileReader(*record);
    // Uses a second reader, since the first listing may have moved the other one's position.
    EXPECT_FALSE(listers.at(f.ext)(*again, 0));
    EXPECT_FALSE(NSFilePreview::GetCADPreviewDeepData(*again, f.size));
    EXPECT_FALSE(NSFilePreview::GetCADPreviewDeepData(*again, 0));
  }
  // Another format under a listing's name gives nothing.
  const auto zip = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.ext == "zip"; });
  // The record and the lister both say ISO while the bytes are a ZIP's, so the refusal must come
  // from looking at the content.
  auto reader = OpenDeepFileReader(*DeepRecord(image, zip->offset, zip->size, "iso", 0, 512));
  EXPECT_FALSE(NSFilePreview::GetISOPreviewDeepData(*reader, zip->size));
}

TEST(PreviewOfCarved, WindowSizedFilesAreCopiedExactly) {
  TempDir dir;
  const std::string image = dir.file("disk.img");
  // Asks for the window of read block 0, the same value the readers below are opened with, so that
  // the sizes tried fall just below, on and just above its edge.
  const int64_t window = CDiskMappingPointer::WindowBytesFor(0);
  std::vector<uint8_t> bytes(size_t(window + 4096));
  // i * 7 alone repeats every 256 bytes, which would make all 4 KiB pages alike. Adding i / 4096
  // makes neighbouring pages differ, so data copied from the next page shows.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 4096);
  test::WriteAt(image, 0, bytes);
  for (int64_t n : {window - 1, window, window + 1}) {
    CDiskMappingPointer reader(image.c_str(), 0, 0, 0, 0, 512);
    auto data = NSFilePreview::GetFileData(reader, uint64_t(n));
    ASSERT_TRUE(data) << n;
    // The size is compared too, because std::equal would accept a result that is a shortened
    // beginning of the bytes.
    EXPECT_TRUE(std::equal(data->begin(), data->end(), bytes.begin()) && data->size() == size_t(n)) << n;
  }
}

TEST(PreviewOfCarved, DeepScanFindsPreviewAsTheirFiles) {
  TempDir dir;
  ASSERT_EQ(RunArgv({RequireTool("/usr/bin/convert-im6.q16"), "-size", "400x300", "plasma:fractal", dir.file("a.jpg")}), 0);
  ASSERT_EQ(RunArgv({RequireTool("/usr/bin/convert-im6.q16"), "-size", "200x150", "plasma:fractal", dir.file("b.png")}), 0);
  // Tiny files fall below the carving size limits.
  std::string lines;
  // 7919 and 10007 share no factor, so the 2000 numbers are all different (i = 2 gives 15838 -
  // 10007 = 5831) and the ZIP does not shrink to almost nothing.
  for (int i = 0; i < 2000; ++i) lines += "alpha line " + std::to_string(i * 7919 % 10007) + "\n";
  WriteText(dir.file("alpha.txt"), lines);
  ASSERT_TRUE(fixtures::SetFixtureTimes({dir.file("alpha.txt")}));
  ASSERT_EQ(RunArgv({RequireTool("/usr/bin/zip"), "-q", "-j", dir.file("c.zip"), dir.file("alpha.txt")}), 0);
  const std::string image = dir.file("disk.img");
  const std::vector<std::pair<std::string, uint64_t>> planted = {
      {"a.jpg", 1 << 20}, {"b.png", 3 << 20}, {"c.zip", (5 << 20) + 1024}};
  for (const auto& [name, at] : planted) test::WriteAt(image, at, ReadFile(dir.file(name)));
  // One byte at the last position makes the image 8 MiB long, leaving room after the ZIP.
  test::WriteAt(image, (8 << 20) - 1, {0});

  const auto found = test::ProbeScanDeep(image, {"--categories", "IMAGE,PACKAGE"});
  NSFilePreview preview;
  int checked = 0;
  for (const auto& [name, at] : planted) {
    for (const auto& f : found) {
      if (f.offset != at) continue;
      auto json = ParseJsonObject(f.json);
      ASSERT_TRUE(json);
      // The record is rebuilt from the scan's JSON, so this also checks that offset, size and
      // extension survive the trip.
      auto record = NSDeepScanFileModel::JsonToObj(*json);
      // The preview opens the volume that the record names, so it is pointed at the image here.
      record->setVolumeName(image);
      Answer a;
      preview.GetDeepFilePreview(record, Into(a));
      ASSERT_EQ(a.calls, 1);
      if (name == "c.zip") {
        ASSERT_TRUE(a.text) << name;
        EXPECT_NE(a.text->find("alpha.txt"), std::string::npos);
      } else {
        ASSERT_TRUE(a.image) << name;
        EXPECT_EQ(*a.image, ReadFile(dir.file(name)));
      }
      ++checked;
    }
  }
  // Exactly 3: a planted file that was missed lowers the count, and one reported twice raises it.
  EXPECT_EQ(checked, 3);
}

}  // namespace
}  // namespace tovrel
