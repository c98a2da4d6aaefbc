// The clusters two deleted entries both take, counted for a file's figure: the pieces
// of other entries that begin before the range and reach into it, those that begin
// inside it, each cluster once; pieces of entries beginning where the file begins never.
// The figure such counts give, exact for files of any length.
#include <gtest/gtest.h>

#include "engine/disk/DeletedClusters.h"

namespace tovrel {
namespace {

struct Piece {
  uint64_t owner, first, count;
};

struct Query {
  const char* name;
  std::vector<Piece> pieces;
  uint64_t owner, first, count;
  uint64_t taken;
};

class AssumedClustersTable : public ::testing::TestWithParam<Query> {};

TEST_P(AssumedClustersTable, CountsWhatOthersTake) {
  const Query& q = GetParam();
  AssumedClusters assumed;
  for (const Piece& p : q.pieces) assumed.Add(p.owner, p.first, p.count);
  EXPECT_EQ(assumed.TakenByOthers(q.owner, q.first, q.count), q.taken);
}

// Two files grown in turns: P from 10, Q from 12, each taking ten clusters.
const std::vector<Piece> kPair = {{10, 10, 10}, {12, 12, 10}};

INSTANTIATE_TEST_SUITE_P(
    Cases, AssumedClustersTable,
    ::testing::Values(Query{"Nothing", {}, 10, 10, 10, 0},
                      Query{"EmptyRange", kPair, 10, 10, 0, 0},
                      Query{"LaterEntryInsideTheRun", kPair, 10, 10, 10, 8},
                      Query{"EarlierEntryReachingIntoTheRun", kPair, 12, 12, 10, 8},
                      Query{"RangeOfNoEntry", kPair, 99, 0, 100, 12},
                      Query{"SameStartNeverCounts", {{10, 10, 10}, {10, 10, 4}}, 10, 10, 10, 0},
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
