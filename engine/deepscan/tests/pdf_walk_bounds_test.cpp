// Crafted documents on which the walk of a found document's items must stay within its
// bounds: long runs of digits, of letters and of nesting between many headers at
// sector starts, streams holding the headers of many, and documents each opening a
// dictionary before a long run of zero bytes or letters. Each scan ends as one on a
// plain file of the same size does, and the walks read the file's bytes about twice and
// a few sectors' more for each header found. Documents at every sector whose
// streams refer to objects stating their lengths, among many such objects, or among
// 64 MiB of objects of distinct numbers: the search for them reads a small multiple of
// the region's bytes; documents at 200 consecutive sectors, each held in the stream of the
// one before, whose length objects lie after their common end or nowhere, then 16 MiB of
// zeros: the searches for their lengths read the image a few times in all. A stream
// holding a header at every sector and no file end: the searches back for a file end from
// the documents held there look at its bytes about twice in all. A document of small
// streams full of file ends: its bytes are read a few times, however many file ends it
// holds.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include <string>
#include <vector>

#include "engine/deepscan/CFileSupport.h"
#include "engine/deepscan/tests/builders.h"
#include "engine/deepscan/tests/deepscan_support.h"
#include "tests/fixtures/TempDir.h"

namespace tovrel {
namespace {

using test::Bytes;

constexpr size_t kSize = 16 << 20;
constexpr uint64_t kAt = 4096;

void Append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// A document header at every sector start in [from, to).
void HeadersAtSectors(Bytes& b, size_t from, size_t to) {
  for (size_t p = (from / 512 + 1) * 512; p + 9 <= to; p += 512) test::Put(b, p, test::Text("%PDF-1.4\n"));
}

// A string never closed, holding a header at each sector, then a cross-reference section
// followed by a long run of digits: each header's check of the end mark read that run.
Bytes DigitRun() {
  Bytes b;
  Append(b, "%PDF-1.4\n1 0 obj\n(");
  b.resize(kSize / 2, 'x');
  const size_t xref = b.size();
  HeadersAtSectors(b, 0, xref - 16);
  Append(b, "xref\n");
  b.resize(kSize - 200, '7');
  Append(b, "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  return b;
}

// Many small streams whose stated lengths end within a long run of letters: each check
// of a stream's end read that run.
Bytes LetterRun() {
  Bytes b;
  Append(b, "%PDF-1.4\n");
  const size_t run = kSize / 2;
  for (int i = 1; b.size() < run - 200; ++i)
    Append(b, std::to_string(i) + " 0 obj<</Length " + std::to_string(run + 100 - b.size() - 40) +
                  ">>stream\nendstream endobj\n");
  b.resize(run, ' ');
  b.resize(kSize - 1024, 'a');
  b.resize(kSize - 512, ' ');
  Append(b, "%PDF-1.4\n");
  return b;
}

// One dictionary nested deeper and deeper, then a string of nested parentheses, a
// header at each sector: each header's walk followed it to its end.
Bytes Nesting() {
  Bytes b;
  Append(b, "%PDF-1.4\n1 0 obj\n");
  b.resize(b.size() + kSize / 2, '<');
  b.resize(kSize, '(');
  HeadersAtSectors(b, 0, kSize);
  return b;
}

// A header at each sector of the first half, each of a document whose one stream's
// stated length ends at an "endstream" of its own in the second half: the headers in a
// document's stream are passed with the stream, and the search after it goes on from its
// end.
Bytes NestedStreams() {
  Bytes b(kSize, ' ');
  const size_t documents = kSize / 2 / 512;
  const std::string end = "endstream endobj\n";
  for (size_t k = 0; k < documents; ++k) {
    const size_t at = k * 512, endAt = kSize / 2 + 4096 + k * end.size();
    const std::string head = "%PDF-1.4\n1 0 obj<</Length ";
    // The data begins after the header, the length's digits and ">>stream\n"; it ends
    // before the line end ahead of its "endstream".
    size_t digits = 6;
    while (std::to_string(endAt - 1 - (at + head.size() + digits + 9)).size() != digits) ++digits;
    const std::string whole = head + std::to_string(endAt - 1 - (at + head.size() + digits + 9)) + ">>stream\n";
    test::Put(b, at, test::Text(whole));
    test::Put(b, endAt - 1, test::Text("\n" + end));
  }
  return b;
}

// Documents at sector starts, one after another, each opening a dictionary, then a long
// run of `fill`: the walk of each followed the dictionary through those that follow and
// on through the run.
Bytes OpenDictionaries(char fill) {
  Bytes b;
  for (int k = 0; k < 40; ++k) {
    b.resize(size_t(k) * 512, ' ');
    Append(b, "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages ");
  }
  b.resize(b.size() + kSize * 2, uint8_t(fill));
  return b;
}
Bytes ZeroRun() { return OpenDictionaries('\0'); }
Bytes LetterRunAfterDictionaries() { return OpenDictionaries('a'); }

// A document at every sector whose one stream refers to object 2 for its length, the
// rest of each sector stream ends each followed by an object stating a length: `object`
// and `length` of each. Thousands of them lie within each document's reach.
Bytes IndirectLengths(int object, const std::string& length) {
  Bytes b(kSize, ' ');
  const std::string head = "%PDF-1.4\n1 0 obj<</Length 2 0 R>>stream\n";
  const std::string end = "endstream endobj " + std::to_string(object) + " 0 obj " + length + " endobj\n";
  for (size_t at = 0; at < kSize; at += 512) {
    std::string sector = head;
    while (sector.size() + end.size() <= 512) sector += end;
    test::Put(b, at, test::Text(sector));
  }
  return b;
}
// A document at every sector whose one stream refers for its length to the first of the
// objects after it, each of a number of its own (64 MiB of them), stating a length that
// ends the data at no stream end: the search for the length learns each of them.
Bytes DistinctObjects() {
  constexpr size_t kLarge = 64 << 20;
  Bytes b(kLarge, ' ');
  int64_t number = 3;
  for (size_t at = 0; at < kLarge; at += 512) {
    std::string sector = "%PDF-1.4\n1 0 obj<</Length " + std::to_string(number) + " 0 R>>stream\n";
    for (std::string object; sector.size() + (object = std::to_string(number) + " 0 obj 7 endobj\n").size() <= 512;
         ++number)
      sector += object;
    test::Put(b, at, test::Text(sector));
  }
  return b;
}

// A document whose one stream (of stated length, ending at its "endstream") holds a
// header at every sector and no file end, the document's own file end after it: each
// document held there ends within the stream, where it has no file end of its own.
Bytes HeadersInAStream() {
  Bytes b;
  const std::string head = "%PDF-1.4\n1 0 obj<</Length " + std::to_string(kSize) + ">>stream\n";
  Append(b, head);
  b.resize(head.size() + kSize, ' ');
  HeadersAtSectors(b, head.size(), b.size());
  Append(b, "\nendstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n");
  return b;
}

// Documents at `nested` consecutive sectors from the start, each held in the stream of the
// one before and referring for its length to object 2, and their streams' common end; then
// a stream referring for its length to object 4, stated nowhere, and zeros up to `size`.
// Object 2 is stated nowhere either, or (`stated`) once for each document after the end,
// the next document's header in the last sector: each document's walk then passes the
// common end and asks about object 4 too.
Bytes NestedThenZeros(size_t nested, size_t size, bool stated) {
  Bytes b(size, '\0');
  const std::string head = "%PDF-1.4\n1 0 obj<</Length 2 0 R>>stream\n";
  for (size_t k = 0; k < nested; ++k) {
    Bytes sector = test::Text(head);
    sector.resize(512, ' ');
    test::Put(b, k * 512, sector);
  }
  // Each document's data ends before the line end ahead of the common "endstream".
  const size_t end = nested * 512;
  std::string after = "\nendstream endobj\n";
  if (stated) {
    for (size_t k = 0; k < nested; ++k) after += "2 0 obj " + std::to_string(end - k * 512 - head.size()) + " endobj\n";
    test::Put(b, size - 512, test::Text("%PDF-1.4\n"));
  }
  after += "3 0 obj<</Length 4 0 R>>stream\n";
  test::Put(b, end, test::Text(after));
  return b;
}
// Each of 200 documents asks about a length over the 16 MiB of zeros: the search is the
// documents' to share, not each one's to repeat.
Bytes NestedThenZeros() { return NestedThenZeros(200, 16 << 20, false); }
Bytes NestedStatedThenZeros() { return NestedThenZeros(200, 16 << 20, true); }

Bytes LengthsThatMiss() { return IndirectLengths(2, "7"); }
Bytes LengthsFarOff() { return IndirectLengths(2, "100000000"); }
Bytes OtherObjects() { return IndirectLengths(3, "7"); }

// A document whose length object, before its stream, states a length that ends the
// data a byte before the device's end (the image ends 8 KiB after the file), a header
// within the stream: the search for a stream end there went on for ever.
Bytes LengthToTheDeviceEnd() {
  Bytes b(64 << 10, ' ');
  const std::string head = "%PDF-1.4\n2 0 obj ";
  const std::string rest = " endobj\n1 0 obj<</Length 2 0 R>>stream\n";
  size_t digits = 5;
  const auto data = [&] { return head.size() + digits + rest.size(); };
  while (std::to_string(b.size() + 8192 - 1 - data()).size() != digits) ++digits;
  test::Put(b, 0, test::Text(head + std::to_string(b.size() + 8192 - 1 - data()) + rest));
  test::Put(b, 4096, test::Text("%PDF-1.4\n"));
  return b;
}

struct WalkCase {
  const char* name;
  Bytes (*make)();
  std::vector<uint64_t> offsets;  // of the documents found: the last header before the digits begins one
};
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class PdfWalkBounds : public testing::TestWithParam<WalkCase> {};

// An image of `dir` holding `file` at kAt, and a little after it.
std::string Placed(const fixtures::TempDir& dir, const Bytes& file) {
  const std::string image = dir.path() + "/walk.img";
  test::MakeSparse(image, kAt + file.size() + 8192);
  test::WriteAt(image, kAt, file);
  return image;
}

// What a deep scan's PDF support walks when asked about the sectors of `file` (placed
// in an image at kAt) that `asked` picks, one after the other, as the scan asks.
struct SectorWalk {
  uint64_t asked = 0, bytesWalked = 0, bytesSearchedBack = 0, bytesRead = 0;
  std::vector<uint64_t> sized;  // the sectors given a size
  bool opened = false;
};

SectorWalk WalkSectors(const Bytes& file, const std::function<bool(size_t)>& asked) {
  SectorWalk walk;
  fixtures::TempDir dir;
  const std::string image = Placed(dir, file);
  CDiskMappingPointer reader(image.c_str(), 0, 0, 0, 1 << 20, 512, true);
  if (reader.m_nError != 0) return walk;
  walk.opened = true;
  CFilePDFSupport support;
  support.ScanStarting(reader);
  for (size_t p = 0; p + 5 <= file.size(); p += 512) {
    if (!asked(p)) continue;
    ++walk.asked;
    if (!reader.SetDiskPointer(int64_t(kAt + p))) {
      walk.opened = false;
      break;
    }
    SUPERREC_FILEINFO info{};
    info.InfoSize = sizeof info;
    support.GetRawFileInfo(reader, &info);
    if (info.Flags & kInfoFileSize) walk.sized.push_back(p);
  }
  support.ScanEnded();
  walk.bytesWalked = support.BytesWalked();
  walk.bytesSearchedBack = support.BytesSearchedBack();
  walk.bytesRead = support.BytesRead();
  return walk;
}

// The scan's deep search asks about each header at a sector start in turn: the walks
// look at the file's bytes about once, and at no more than a few sectors' past each
// header.
TEST_P(PdfWalkBounds, WalksAFewSectorsAHeader) {
  const Bytes file = GetParam().make();
  const SectorWalk walk = WalkSectors(file, [&](size_t p) {
    return std::string(file.begin() + std::ptrdiff_t(p), file.begin() + std::ptrdiff_t(p) + 5) == "%PDF-";
  });
  ASSERT_TRUE(walk.opened);
  ASSERT_GT(walk.asked, 0u);
  // A walk may look at a byte again (a word's end, a stream's stated end).
  EXPECT_LE(walk.bytesWalked, 2 * file.size() + walk.asked * (16 << 10)) << walk.asked << " headers";
  // The search back from a header, or from the end of the stream holding one, for the
  // last file end before it looks at the bytes about once.
  EXPECT_LE(walk.bytesSearchedBack, 2 * file.size()) << walk.asked << " headers";
}

// The search for a length stated by another object reads the bytes of the region a few
// times in all, however many documents ask and however they nest: the objects are
// examined once while kept, and again past the room within an allowance of as many; each
// kind of mark the documents look for is searched for once over the bytes.
class PdfLengthSearchBounds : public testing::TestWithParam<WalkCase> {};

TEST_P(PdfLengthSearchBounds, WalksASmallMultipleOfTheRegion) {
  const Bytes file = GetParam().make();
  const SectorWalk walk = WalkSectors(file, [](size_t) { return true; });
  ASSERT_TRUE(walk.opened);
  EXPECT_TRUE(walk.sized.empty()) << "sector " << walk.sized.front() << " given a size";
  EXPECT_EQ(walk.asked, file.size() / 512);
  EXPECT_LE(walk.bytesWalked, 4 * file.size());
  EXPECT_LE(walk.bytesRead, 10 * file.size());
}

INSTANTIATE_TEST_SUITE_P(Crafted, PdfLengthSearchBounds,
                         testing::Values(WalkCase{"lengths_that_miss", LengthsThatMiss, {}},
                                         WalkCase{"lengths_far_off", LengthsFarOff, {}},
                                         WalkCase{"other_objects", OtherObjects, {}},
                                         WalkCase{"distinct_objects", DistinctObjects, {}},
                                         WalkCase{"nested_then_zeros", NestedThenZeros, {}},
                                         WalkCase{"nested_stated_then_zeros", NestedStatedThenZeros, {}}),
                         [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// A document of small streams, each holding "startxref 9 %%EOF" and zeros, the offset
// leading to a cross-reference table with a 12 KiB trailer: its bytes are read a few
// times, not a few KiB for each file end, and it has no end of its own.
TEST(PdfFileEndMarks, EachByteIsReadAFewTimes) {
  std::string out = "%PDF-1.4\nxref\n0 1\n0000000000 65535 f \ntrailer\n<< /Filler (" + std::string(12 << 10, 'f') +
                    ") >>\n";
  const std::string data = "startxref 9 %%EOF\n" + std::string(30, '\0');
  for (int n = 1; out.size() < (4 << 20); ++n)
    out += std::to_string(n) + " 0 obj\n<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream\nendobj\n";
  const Bytes file = test::Text(out);
  const SectorWalk walk = WalkSectors(file, [](size_t p) { return p == 0; });
  ASSERT_TRUE(walk.opened);
  EXPECT_TRUE(walk.sized.empty());
  EXPECT_LE(walk.bytesWalked, 4 * file.size());
}

TEST_P(PdfWalkBounds, ScanEnds) {
  const WalkCase& c = GetParam();
  fixtures::TempDir dir;
  const Bytes file = c.make();
  const std::string image = Placed(dir, file);
  std::vector<uint64_t> offsets;
  for (const auto& found : test::ProbeScanDeep(image, {}))
    if (found.ext == "pdf") offsets.push_back(found.offset);
  EXPECT_EQ(offsets, c.offsets);
}

INSTANTIATE_TEST_SUITE_P(Crafted, PdfWalkBounds,
                         testing::Values(WalkCase{"digit_run", DigitRun, {kAt, kAt + kSize / 2 - 512}},
                                         WalkCase{"letter_run", LetterRun, {}},
                                         WalkCase{"nesting", Nesting, {}},
                                         WalkCase{"nested_streams", NestedStreams, {}},
                                         WalkCase{"zero_run", ZeroRun, {}},
                                         WalkCase{"letter_run_after_dictionaries", LetterRunAfterDictionaries, {}},
                                         WalkCase{"indirect_lengths", LengthsThatMiss, {}},
                                         WalkCase{"length_to_the_device_end", LengthToTheDeviceEnd, {}},
                                         WalkCase{"headers_in_a_stream", HeadersInAStream, {kAt}}),
                         [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrel
