// The signature index, the module table and the routines modules share.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/carving/Carving.h"
#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingIndex.h"
#include "engine/carving/CarvingModules.h"

namespace tovrel {
namespace {

// ---- Test modules: each registers what its row says and answers as told ------------

struct TestModule {
  std::vector<std::pair<uint32_t, std::string>> signatures;  // offset, bytes
  bool accepts = true;
};

// Rows are keyed by the hint's address. RegisterTestModule hands out pointers into these strings,
// so a row must stay unchanged while an index built from it is read.
std::map<const file_hint*, TestModule> g_modules;

const file_hint kA = {"a", "", 1, 1, 1}, kB = {"b", "", 1, 1, 1}, kC = {"c", "", 1, 1, 1}, kD = {"d", "", 1, 1, 1};

// Refuses: the order in which checks are reached is read from the index.
int Refuses(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*, file_recovery_state*) {
  return 0;
}

// One function serves all the test modules because it finds its row through stats->file_hint,
// which the index must have set before it calls. Each pair becomes one check that carries the
// module's own stats entry, and ReachedOrder reads the module's name back from there.
void RegisterTestModule(file_stats_entry* stats) {
  for (const auto& [offset, bytes] : g_modules[stats->file_hint].signatures)
    register_header_check(offset, bytes.data(), uint32_t(bytes.size()), Refuses, stats);
}
// A hint without a row answers nullptr, so the operator[] in RegisterTestModule meets an existing
// row and does not add an empty one.
register_fn_t TestLookup(const file_hint* hint) { return g_modules.count(hint) ? RegisterTestModule : nullptr; }

// The modules whose checks a block reaches, in the order matching asks them.
std::vector<std::string> ReachedOrder(const CarvingIndex& index, const std::vector<uint8_t>& block) {
  std::vector<std::string> order;
  for (const auto& node : index.nodes()) {
    // Matching hands the checks only the first kCarvingBlockBytes bytes, so nodes at or past that
    // offset are left out here too.
    if (node->offset >= kCarvingBlockBytes) continue;
    // The node's offset only picks the bucket; the comparison starts at the check's own offset,
    // which may be lower. "ABCDEF" at 0, filed under node 1, is found through its 'B' and then
    // compared from byte 0. A zero-length check has nothing to compare and counts as reached once
    // its bucket is read.
    for (const signature_check* check : node->buckets[block[node->offset]])
      if (check->length == 0 || std::memcmp(block.data() + check->offset, check->value, check->length) == 0)
        order.push_back(check->stats->file_hint->ext_name);
  }
  return order;
}

// The zero fill decides whether a zero-length check is reached: after "zzCD" byte 5 is 0 and
// selects bucket 0, after "ABCDEF" it is 'F'. The head must fit in kCarvingHeaderReadable bytes.
std::vector<uint8_t> Block(const std::string& head) {
  std::vector<uint8_t> b(kCarvingHeaderReadable, 0);
  std::memcpy(b.data(), head.data(), head.size());
  return b;
}

class CarvingIndexTest : public testing::Test {
 protected:
  // The rows are global, so any left behind would still answer TestLookup in the next test.
  void TearDown() override { g_modules.clear(); }
};

TEST_F(CarvingIndexTest, ChecksJoinTheFirstNodeInsideTheirBytesInAscendingOffsets) {
  g_modules[&kA] = {{{0, "ABCDEF"}}};
  g_modules[&kB] = {{{2, "CD"}}};
  g_modules[&kC] = {{{7, "Q"}, {1, "x"}}};
  g_modules[&kD] = {{{5, ""}}};
  const file_hint* list[] = {&kA, &kB, &kC, &kD, nullptr};
  CarvingIndex index;
  file_stats_entry* stats = index.Build(list, TestLookup);
  // Five checks are placed: one each from a, b and d, and two from c.
  EXPECT_EQ(index.lastPlaced(), 5u);
  EXPECT_EQ(index.pending(), 0u);
  EXPECT_EQ(stats[4].file_hint, nullptr);

  struct Placed {
    uint32_t node;
    uint8_t bucket;
    std::string ext;
  };
  // The placement is read back by node, then byte value, then position in the bucket. That is why
  // 'B' (0x42) stands before 'x' (0x78) for node 1 in the expected list.
  std::vector<Placed> placed;
  std::vector<uint32_t> offsets;
  for (const auto& node : index.nodes()) {
    offsets.push_back(node->offset);
    for (int b = 0; b < 256; ++b)
      for (const signature_check* c : node->buckets[b])
        placed.push_back({node->offset, uint8_t(b), c->stats->file_hint->ext_name});
  }
  // "ABCDEF" at 0 comes last (lowest) and joins node 1, the first node inside its
  // bytes, under its byte there; the zero-length check's node stays last.
  EXPECT_EQ(offsets, (std::vector<uint32_t>{1, 2, 7, 5}));
  const std::vector<std::tuple<uint32_t, uint8_t, std::string>> expected = {
      {1, 'B', "a"}, {1, 'x', "c"}, {2, 'C', "b"}, {7, 'Q', "c"}, {5, 0, "d"}};
  ASSERT_EQ(placed.size(), expected.size());
  for (size_t i = 0; i < placed.size(); ++i)
    EXPECT_EQ(std::make_tuple(placed[i].node, placed[i].bucket, placed[i].ext), expected[i]) << i;
  // A zero-length check stands in bucket 0 of its node: reached when that byte is 0.
  EXPECT_EQ(ReachedOrder(index, Block("zzCD")), (std::vector<std::string>{"b", "d"}));
  // Byte 5 is 'F' here, so bucket 0 of node 5 is not read and "d" drops out. "b" is reached as
  // well because "CD" stands at offset 2 of the same text.
  EXPECT_EQ(ReachedOrder(index, Block("ABCDEF")), (std::vector<std::string>{"a", "b"}));
}

// Header checks that accept or refuse by module, recording who was asked.
std::map<const file_hint*, bool> g_accepts;
std::vector<std::string> g_calls;

// The hint is a template argument, so every module gets a function of its own and a call can be
// recorded without reading either state.
template <const file_hint* Hint>
int Recording(const unsigned char*, unsigned int size, unsigned int safeOnly, const file_recovery_state*,
              file_recovery_state* candidate) {
  EXPECT_EQ(size, kCarvingBlockBytes);
  EXPECT_EQ(safeOnly, 0u);
  g_calls.push_back(Hint->ext_name);
  if (!g_accepts[Hint]) return 0;
  // An accepting check resets the candidate before it fills it in. The test still expects the
  // caller's block_size of 4096 afterwards, and a stats_entry, which this function does not set.
  reset_file_recovery(candidate);
  candidate->ext_name = Hint->ext_name;
  return 1;
}

template <const file_hint* Hint>
void RegisterRecording(file_stats_entry* stats) {
  // Static storage keeps the bytes in place after this call returns, for as long as an index
  // refers to them.
  static const char kPk[] = "PK";
  register_header_check(0, kPk, 2, Recording<Hint>, stats);
  static const char kFar[] = "FAR";
  // Every block in the test holds "FAR" at 300, so if matching went past the block, the refusing
  // cases would show extra names in g_calls.
  register_header_check(300, kFar, 3, Recording<Hint>, stats);
}

register_fn_t RecordingLookup(const file_hint* hint) {
  if (hint == &kA) return RegisterRecording<&kA>;
  if (hint == &kB) return RegisterRecording<&kB>;
  return nullptr;
}

TEST(CarvingMatch, LaterRegisteredIsAskedFirstAndAListedTwiceModuleTwice) {
  struct Case {
    const char* name;
    std::vector<const file_hint*> list;
    bool aAccepts, bAccepts;
    std::vector<std::string> calls;
    const char* winner;  // null: no match
  };
  // Matching stops at the first check that accepts, so "a" is not called at all when "b" takes the
  // block. A module listed twice registers its checks twice, and a single "PK" then asks it twice.
  const std::vector<Case> cases = {
      {"BothAcceptLaterWins", {&kA, &kB}, true, true, {"b"}, "b"},
      {"LaterRefusesEarlierAsked", {&kA, &kB}, true, false, {"b", "a"}, "a"},
      {"ListedTwiceAskedTwice", {&kA, &kA}, false, false, {"a", "a"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const file_hint*> list = c.list;
    // The index reads the list up to a null pointer, which the case rows leave out.
    list.push_back(nullptr);
    CarvingIndex index;
    index.Build(list.data(), RecordingLookup);
    g_accepts = {{&kA, c.aAccepts}, {&kB, c.bAccepts}};
    g_calls.clear();
    std::vector<uint8_t> block = Block("PK");
    std::memcpy(block.data() + 300, "FAR", 3);  // beyond 255: never reached
    file_recovery_state current{}, candidate{};
    candidate.block_size = 4096;
    const bool matched = index.Match(block.data(), &current, &candidate);
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(matched, c.winner != nullptr);
    if (c.winner) {
      EXPECT_STREQ(candidate.ext_name, c.winner);
      EXPECT_STREQ(candidate.stats_entry->file_hint->ext_name, c.winner);
      EXPECT_EQ(candidate.block_size, 4096u);
    }
  }
}

TEST(CarvingIndexBuild, AnEmptyListGivesOneEndEntryAndPlacesNothing) {
  const file_hint* list[] = {nullptr};
  CarvingIndex index;
  file_stats_entry* stats = index.Build(list, RecordingLookup);
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats[0].file_hint, nullptr);
  EXPECT_EQ(index.lastPlaced(), 0u);
  EXPECT_TRUE(index.nodes().empty());
}

TEST(CarvingModules, EnableListAndWhichModulesAreStillMissing) {
  size_t n = 0;
  std::vector<std::string> jpg;
  std::set<const file_hint*> unique;
  for (; list_file_enable[n]; ++n) {
    // The set counts a repeated hint once: jpg stands twice in the list but adds one to the 289.
    unique.insert(list_file_enable[n]);
    if (list_file_enable[n] == &file_hint_jpg) jpg.push_back(std::to_string(n));
  }
  EXPECT_EQ(n, kEnableListEntries);
  EXPECT_EQ(jpg.size(), 2u);
  EXPECT_EQ(unique.size(), 289u);
  size_t noRecover = 0, notEnabled = 0;
  for (const file_hint* h : unique) {
    noRecover += h->recover_flag == 0;
    notEnabled += h->enabled_by_default == 0;
  }
  EXPECT_EQ(noRecover, 2u);   // ctg, dsc
  EXPECT_EQ(notEnabled, 8u);  // registered all the same
  // Records with routines that no list registers.
  for (const file_hint* h : {&file_hint_doc, &file_hint_fasttxt, &file_hint_mov, &file_hint_riff, &file_hint_rw2})
    EXPECT_EQ(unique.count(h), 0u) << h->ext_name;
  // Every family row names a record of its own once.
  std::set<const file_hint*> built;
  for (const carving_family* family : carving_families())
    for (size_t i = 0; i < family->count; ++i) {
      EXPECT_NE(family->modules[i].register_fn, nullptr) << family->name;
      // insert answers false when the record is already there, so a record claimed by two
      // families, or twice by one, fails here.
      EXPECT_TRUE(built.insert(family->modules[i].hint).second) << family->modules[i].hint->ext_name;
    }
  // Modules without a family row are printed and recorded but not asserted, so the test passes
  // while some are absent. Only txt and sig are required below.
  std::string missing;
  size_t missingCount = 0;
  for (const file_hint* h : unique)
    if (!built.count(h)) {
      missing += std::string(missing.empty() ? "" : " ") + h->ext_name;
      ++missingCount;
    }
  std::cout << "carving modules not built yet (" << missingCount << " of " << unique.size() << "): " << missing
            << "\n";
  RecordProperty("missing_modules", missing);
  for (const file_hint* h : {&file_hint_txt, &file_hint_sig}) EXPECT_TRUE(built.count(h)) << h->ext_name;

  // The process index is built once: a second load answers the same array.
  file_stats_entry* first = carving_load();
  EXPECT_EQ(carving_load(), first);
  // The stats array runs parallel to list_file_enable, so its end entry stands at the index equal
  // to the number of listed entries.
  EXPECT_EQ(first[kEnableListEntries].file_hint, nullptr);
  EXPECT_EQ(first[0].file_hint, list_file_enable[0]);
}

// ---- Size checks --------------------------------------------------------------------------

TEST(CarvingSizes, DataCheckSizeStepsAndFileChecks) {
  // The follow loop's steps: answers at current_size 0, 4096, 8192.
  file_recovery_state s{};
  s.expected_size = 10000;
  std::vector<int> answers;
  // Each step moves on by half of the 8192-byte buffer, and the answer turns to 2 once
  // expected_size lies within that half. 0 + 4096 and 4096 + 4096 stay below 10000, while 8192 +
  // 4096 = 12288 passes it.
  for (s.current_size = 0; s.current_size <= 8192; s.current_size += 4096)
    answers.push_back(data_check_size(nullptr, 8192, &s));
  EXPECT_EQ(answers, (std::vector<int>{1, 1, 2}));
  s.current_size = 100;
  s.expected_size = 4196;  // at most half a buffer ahead: ends at once
  EXPECT_EQ(data_check_size(nullptr, 8192, &s), 2);

  struct Case {
    const char* name;
    void (*check)(file_recovery_state*);
    uint64_t current, expected, result;
  };
  // A result of 0 rejects the file. All three checks differ in one point: file_check_size cuts a
  // surplus and rejects a shortage, the min form keeps the surplus, and the max form accepts the
  // shortage.
  const std::vector<Case> cases = {
      {"SizeBelow", file_check_size, 99, 100, 0},     {"SizeEqual", file_check_size, 100, 100, 100},
      {"SizeAbove", file_check_size, 150, 100, 100},  {"MinBelow", file_check_size_min, 99, 100, 0},
      {"MinAbove", file_check_size_min, 150, 100, 150}, {"MaxAbove", file_check_size_max, 150, 100, 100},
      {"MaxBelow", file_check_size_max, 99, 100, 99},
  };
  for (const Case& c : cases) {
    file_recovery_state t{};
    t.current_size = c.current;
    t.expected_size = c.expected;
    c.check(&t);
    EXPECT_EQ(t.current_size, c.result) << c.name;
  }
}

// ---- Dates -----------------------------------------------------------------------------------

TEST(CarvingDates, ParsersReadTheirLayouts) {
  const char* oldTz = std::getenv("TZ");
  // The value is copied because setenv may change the storage that getenv points to.
  const std::string saved = oldTz ? oldTz : "";
  // The expected seconds hold for UTC, so the zone is fixed to keep the machine's own from
  // shifting them.
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    int64_t (*parse)(const char*);
    const char* text;
    int64_t seconds;
  };
  // An all-zero date answers 0 instead of a computed time. The last row lies two seconds before
  // the year 2000, at 946684800 - 2.
  const std::vector<Case> cases = {
      {get_time_from_YYMMDDHHMMSS, "790101000000", 3439756800},  // 79 is 2079
      {get_time_from_YYMMDDHHMMSS, "800101000000", 315532800},   // 80 is 1980
      {get_time_from_YYYY_MM_DD_HH_MM_SS, "2020-02-29 12:34:56", 1582979696},
      {get_time_from_YYYY_MM_DD_HH_MM_SS, "0000-00-00 00:00:00", 0},
      {get_time_from_YYYY_MM_DD_HHMMSS, "2020:02:29 123456", 1582979696},
      {get_time_from_YYYY_MM_DD_HHMMSS, "0000:00:00 000000", 0},
      {get_time_from_YYYYMMDD_HHMMSS, "19991231T235958", 946684798},
  };
  for (const Case& c : cases) EXPECT_EQ(c.parse(c.text), c.seconds) << c.text;
  // NTFS time counts units of 100 ns from 1601, and 116444736000000000 of them reach 1970. Another
  // 15 * 10000000 units are 15 seconds.
  EXPECT_EQ(td_ntfs2utc(116444736000000000LL + 15 * 10000000LL), 15);
  EXPECT_EQ(td_ntfs2utc(116444736000000000LL - 15 * 10000000LL + 1), -14);  // truncates toward zero
  // An unset TZ differs from an empty one, so the variable is removed if it was not there before.
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(CarvingRoutines, Crc32CaseInsensitiveCompareAndByteSearch) {
  // get_crc32 leaves the final inversion to its caller, who also supplies the all-ones start
  // value.
  const uint32_t crc = ~get_crc32("123456789", 9, 0xFFFFFFFF);
  EXPECT_EQ(crc, 0xCBF43926u);  // the standard check value
  EXPECT_EQ(strncasecmp("HeLLo", "hello", 5), 0);
  EXPECT_EQ(strncasecmp("abc", "abd", 3), 'c' - 'd');
  // The end of the shorter string counts as 0, which gives 0 - 'x'.
  EXPECT_EQ(strncasecmp("", "x", 1), -'x');
  EXPECT_EQ(strncasecmp("ab", "abc", 2), 0);
  const char hay[] = "abc\0def";
  // The needle begins with a zero byte, so the search has to go by the given lengths and not by
  // string ends.
  EXPECT_EQ(find_bytes(hay, 7, "\0de", 3), reinterpret_cast<const unsigned char*>(hay + 3));
  EXPECT_EQ(find_bytes(hay, 7, "xyz", 3), nullptr);
  EXPECT_EQ(find_bytes(hay, 2, "abc", 3), nullptr);  // longer than the haystack
}

// ---- Footers ----------------------------------------------------------------------------------

TEST(CarvingFooters, RsearchLooksOnlyAtTheStretchBeforeTheOffset) {
  struct Case {
    const char* name;
    std::vector<uint64_t> footers;  // where "END!" stands
    uint64_t offset;
    uint64_t found;
  };
  // The searched stretch starts at the last multiple of 4096 below the offset: 4096 to 8192 for
  // offset 8192, and 4096 to 5000 for offset 5000. A footer at 4998 needs bytes 5000 and 5001,
  // which lie past the offset, so it is not found.
  const std::vector<Case> cases = {
      {"MultipleOf4096ReadsAWholeStretch", {5000}, 8192, 5000},
      {"BeforeTheStretchIsNotSeen", {3000}, 8192, 0},
      {"Offset5000ReadsFrom4096", {4500}, 5000, 4500},
      {"Offset5000DoesNotReachBack", {4000}, 5000, 0},
      {"TheLastOneWins", {4200, 4800}, 5000, 4800},
      {"AFooterPastTheOffsetCountsAsZeros", {4998}, 5000, 0},
  };
  for (const Case& c : cases) {
    std::vector<char> data(10000, 'x');
    for (uint64_t at : c.footers) std::memcpy(data.data() + at, "END!", 4);
    FILE* stream = fmemopen(data.data(), data.size(), "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(file_rsearch(stream, c.offset, "END!", 4), c.found) << c.name;
    file_recovery_state s{};
    s.output_stream = stream;
    s.current_size = c.offset;
    file_search_footer(&s, "END!", 4, 0);
    // The new size ends just behind the footer, 5000 + 4 = 5004 in the first case. Without a
    // footer it becomes 0, which rejects the file.
    EXPECT_EQ(s.current_size, c.found ? c.found + 4 : 0) << c.name;
    fclose(stream);
  }
  EXPECT_EQ(file_rsearch(nullptr, 100, "E", 1), 0u);
}

TEST(CarvingFooters, AllowNewLineTakesOneLineEndAfterTheSize) {
  char data[] = "abc\r\nd";
  FILE* stream = fmemopen(data, 6, "r");
  file_recovery_state s{};
  s.output_stream = stream;
  s.current_size = 3;
  file_allow_nl(&s, 1);  // "\n" only: the "\r" stops it
  EXPECT_EQ(s.current_size, 3u);
  // With 7 the pair "\r\n" is taken as one line end, 3 + 2 = 5, and the 'd' stays outside.
  file_allow_nl(&s, 7);
  EXPECT_EQ(s.current_size, 5u);
  fclose(stream);
}

// ---- Headers inside the current file -----------------------------------------------------------

void AcceptsNothing(file_recovery_state* s) { s->current_size = 0; }
// A file check gives its verdict through current_size: 0 means no valid file, as in
// AcceptsNothing, and any other value is the accepted size.
void AcceptsAll(file_recovery_state* s) { s->current_size = 10; }

TEST(CarvingHeaderIgnored, AdvancedAnswersBothWays) {
  struct Case {
    const char* name;
    file_check_t check;
    bool stream;
    int answer;
  };
  // Answer 1 lets the candidate start a new file; answer 0 treats its header as part of the
  // current file and stores its offset.
  const std::vector<Case> cases = {
      {"NoFileCheck", nullptr, false, 1},
      {"FileCheckNoOutput", AcceptsAll, false, 0},
      {"OutputCompleteWithoutTheHeader", AcceptsAll, true, 1},
      {"OutputIncomplete", AcceptsNothing, true, 0},
  };
  for (const Case& c : cases) {
    char data[16] = "0123456789";
    FILE* stream = c.stream ? fmemopen(data, 10, "r") : nullptr;
    // The position is moved off the start so that the ftell below can tell whether it was
    // restored.
    if (stream) fseek(stream, 4, SEEK_SET);
    file_recovery_state current{}, candidate{};
    current.file_check = c.check;
    current.output_stream = stream;
    candidate.header_offset = 777;
    // The offset is global, so one stored by an earlier case would hide a wrong result in this
    // one.
    ignored_header_offset = 0;
    EXPECT_EQ(header_ignored_adv(&current, &candidate), c.answer) << c.name;
    EXPECT_EQ(ignored_header_offset, c.answer == 0 ? 777u : 0u) << c.name;
    if (stream) {
      EXPECT_EQ(ftell(stream), 4) << c.name;  // the position is kept
      fclose(stream);
    }
  }
  // A stored offset stays when the next candidate has one too; an empty candidate clears it.
  file_recovery_state other{};
  other.header_offset = 5;
  header_ignored(&other);
  // The 777 was left by the last case of the loop, so a case that answers 0 has to stay last.
  EXPECT_EQ(ignored_header_offset, 777u);
  header_ignored(nullptr);
  EXPECT_EQ(ignored_header_offset, 0u);
}

// ---- Renames ---------------------------------------------------------------------------------------

TEST(CarvingRename, ContentNamesTheFileAndUnprintableContentOnlyChangesTheExtension) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("carving-rename-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  struct Case {
    const char* content;
    const char* newExt;
    const char* expected;
  };
  // A run of blanks and the colon each become one underscore, and trailing blanks are dropped. A
  // null newExt keeps the old extension.
  const std::vector<Case> cases = {
      {"My  Title:2", nullptr, "f1_My_Title_2.txt"},
      {"\x01\x02\x03ab\x04\x05", "html", "f1.html"},
      {"Trail  ", nullptr, "f1_Trail.txt"},
  };
  for (const Case& c : cases) {
    const std::string path = (dir / "f1.txt").string();
    FILE* f = fopen(path.c_str(), "w");
    fclose(f);
    // file_rename writes the new path back into this buffer, so it needs room for more than the
    // old name.
    char name[2048];
    std::strcpy(name, path.c_str());
    EXPECT_EQ(file_rename(name, c.content, int(std::strlen(c.content)), 0, c.newExt, 1), 0);
    EXPECT_EQ(std::filesystem::path(name).filename(), c.expected);
    EXPECT_TRUE(std::filesystem::exists(name));
    std::filesystem::remove(name);
  }
  char name[2048] = "/nonexistent-dir/f.txt";
  // The directory does not exist, so the rename fails. The name must then still be the old one,
  // since that is where the caller's file is.
  EXPECT_EQ(file_rename(name, "abc", 3, 0, nullptr, 1), -1);
  EXPECT_STREQ(name, "/nonexistent-dir/f.txt");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovrel
