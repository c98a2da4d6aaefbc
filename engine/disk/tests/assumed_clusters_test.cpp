// The clusters two deleted entries both take, counted for a file's figure: the pieces
// of other entries that begin before the range and reach into it, those that begin
// inside it, each cluster once; pieces of the file's own entries never, nor those of
// files written before it that begin where it begins.
// The figure such counts give, exact for files of any length.
#include <gtest/gtest.h>

#include <ostream>

#include "engine/disk/DeletedClusters.h"

namespace tovrel {
namespace {

struct Piece {
  uint64_t owner, first, count;
  uint64_t written = 0;
};

struct Query {
  const char* name;
  std::vector<Piece> pieces;
  uint64_t owner, first, count;
  uint64_t taken;
  uint64_t written = 0;
};

void PrintTo(const Query& c, std::ostream* out) { *out << c.name; }

class AssumedClustersTable : public ::testing::TestWithParam<Query> {};

TEST_P(AssumedClustersTable, CountsWhatOthersTake) {
  const Query& q = GetParam();
  AssumedClusters assumed;
  for (const Piece& p : q.pieces) assumed.Add(p.owner, p.first, p.count, p.written);
  EXPECT_EQ(assumed.TakenByOthers(q.owner, q.first, q.count, q.written), q.taken);
}

// Two files grown in turns: P from 10, Q from 12, each taking ten clusters.
const std::vector<Piece> kPair = {{10, 10, 10}, {12, 12, 10}};
// Two files from cluster 10: entry 1 (four clusters) written at time 100, entry 2
// (eight) at time 50.
const std::vector<Piece> kSameStart = {{1, 10, 4, 100}, {2, 10, 8, 50}};

INSTANTIATE_TEST_SUITE_P(
    Cases, AssumedClustersTable,
    ::testing::Values(Query{"Nothing", {}, 10, 10, 10, 0},
                      Query{"EmptyRange", kPair, 10, 10, 0, 0},
                      Query{"LaterEntryInsideTheRun", kPair, 10, 10, 10, 8},
                      Query{"EarlierEntryReachingIntoTheRun", kPair, 12, 12, 10, 8},
                      Query{"RangeOfNoEntry", kPair, 99, 0, 100, 12},
                      Query{"OwnEntriesNeverCount", {{10, 10, 10}, {10, 10, 4}}, 10, 10, 10, 0},
                      Query{"SameStartOfAnotherFileCounts", kSameStart, 1, 10, 4, 4},
                      Query{"EarlierFileOfTheSameStartLeftOut", kSameStart, 1, 10, 4, 0, 100},
                      Query{"LaterFileOfTheSameStartCounts", kSameStart, 2, 10, 8, 4, 50},
                      Query{"EqualTimesTellNothing", {{1, 10, 4, 50}, {2, 10, 8, 50}}, 2, 10, 8, 4, 50},
                      Query{"UnknownTimeTellsNothing", {{1, 10, 4}, {2, 10, 8, 50}}, 2, 10, 8, 4, 50},
                      Query{"EarlierFileOfAnotherStartCounts", {{1, 8, 6, 10}, {2, 10, 8, 50}}, 2, 10, 8, 4, 50},
                      // The farthest piece before the range is the file's own entry's: the
                      // next farthest of another entry still counts.
                      Query{"OtherEntryBehindTheOwnFarthest", {{1, 1, 49}, {2, 2, 10}, {3, 3, 2}}, 1, 10, 10, 2},
                      Query{"OwnFarthestOfAnother", {{1, 1, 49}, {2, 2, 10}}, 2, 10, 10, 10},
                      // Overlapping pieces count each cluster once; a chain's pieces too.
                      Query{"OverlapsCountOnce", {{20, 20, 5}, {22, 22, 10}, {40, 40, 1}, {30, 30, 1}, {30, 35, 3}},
                            0, 18, 30, 16},
                      Query{"PiecesAfterTheRange", kPair, 5, 0, 10, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct Share {
  const char* name;
  uint64_t own, claimed, count;
  uint32_t figure;
};

void PrintTo(const Share& c, std::ostream* out) { *out << c.name; }

class SharedFigureTable : public ::testing::TestWithParam<Share> {};

TEST_P(SharedFigureTable, CountsAClaimedClusterHalf) {
  const Share& s = GetParam();
  EXPECT_EQ(SharedFigure(s.own, s.claimed, s.count), s.figure);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedFigureTable,
    ::testing::Values(Share{"NothingOwn", 0, 0, 7, 0}, Share{"OneOfThree", 1, 0, 3, 33},
                      Share{"TwoOfThreeOneClaimed", 2, 1, 3, 50}, Share{"HalfOwn", 5, 0, 10, 50},
                      Share{"AllOwnStaysBelowWhole", 10, 0, 10, 98},
                      Share{"ClaimedBeyondOwn", 2, 5, 4, 25},
                      // Every cluster its own and claimed too: half, however long the file.
                      Share{"AllClaimed", 10, 10, 10, 50}, Share{"AllClaimed671088", 671088, 671088, 671088, 50},
                      Share{"AllClaimed671089", 671089, 671089, 671089, 50},
                      Share{"AllClaimed3000003", 3000003, 3000003, 3000003, 50},
                      Share{"AllClaimed2To32", 1ull << 32, 1ull << 32, 1ull << 32, 50},
                      Share{"QuarterClaimedOfHalfOwn", 4000000, 2000000, 8000000, 37},
                      Share{"AllButOneOfAMillion", 999999, 0, 1000000, 98}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrel
