// Which deleted folder a free folder cluster goes to, on layouts the real tools leave:
// folders filled in turns, a folder begun and filled while another waited, a folder
// filled inside its parent, and an entry set that runs across a cluster's edge.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/disk/LostFolderChains.h"

namespace tovrel {
namespace {

// A volume whose free clusters are exactly those described; the rest are in use. A
// cluster's head "continues" a tail when their bytes are equal.
class FakeVolume final : public LostFolderSource {
 public:
  std::map<uint64_t, LostFolderCluster> clusters;
  int reads = 0;

  uint64_t NextFree(uint64_t cluster, uint64_t end) override {
    const auto it = clusters.lower_bound(cluster);
    return it == clusters.end() ? end : std::min(it->first, end);
  }
  bool MayRead() override { return true; }
  LostFolderCluster Read(uint64_t cluster) override {
    ++reads;
    return clusters.at(cluster);
  }
  int Follows(const LostFolderCluster& last, const LostFolderCluster& next) override {
    if (last.tail.empty()) return next.head.empty() ? 0 : -1;
    return next.head == last.tail ? 1 : -1;
  }
  bool Stopped() override { return false; }

  void Add(uint64_t cluster, LostFolderCluster::Kind kind, uint64_t written, bool ended = false,
           std::vector<uint8_t> tail = {}, std::vector<uint8_t> head = {}) {
    clusters[cluster] = {kind, ended, written, std::move(tail), std::move(head)};
  }
};

constexpr auto kStart = LostFolderCluster::Start;
constexpr auto kMore = LostFolderCluster::Continuation;

// The clusters of the folder that begins at `start`, as its walk asks for them.
std::vector<uint64_t> Walk(LostFolderChains& chains, FakeVolume& volume, uint64_t start) {
  chains.Register(start, true, volume);
  std::vector<uint64_t> list{start};
  while (!volume.clusters.at(list.back()).ended) {
    const uint64_t next = chains.Next(start, list.back(), 1000, volume);
    if (next == 0) break;
    list.push_back(next);
  }
  chains.Close(start);
  return list;
}

using List = std::vector<uint64_t>;

TEST(LostFolderChains, FoldersFilledInTurnsKeepTheirOrder) {
  FakeVolume v;
  // Three folders made one after another, then one file into each in turn: each grew
  // by a cluster in the same turn, in the same order.
  v.Add(10, kStart, 20);
  v.Add(11, kStart, 21);
  v.Add(12, kStart, 22);
  v.Add(30, kMore, 40);
  v.Add(32, kMore, 41);
  v.Add(34, kMore, 42);
  v.Add(50, kMore, 60, true);
  v.Add(52, kMore, 61, true);
  v.Add(54, kMore, 62, true);
  LostFolderChains chains;
  // The parent names all three before any is walked; the last made is walked first.
  for (uint64_t start : {10, 11, 12}) chains.Register(start, true, v);
  EXPECT_EQ(Walk(chains, v, 12), (List{12, 34, 54}));
  EXPECT_EQ(Walk(chains, v, 10), (List{10, 30, 50}));
  EXPECT_EQ(Walk(chains, v, 11), (List{11, 32, 52}));
  EXPECT_EQ(v.reads, 9) << "each cluster read once";
}

TEST(LostFolderChains, FolderBegunWhileAnotherWaitedComesFirst) {
  FakeVolume v;
  // The first folder was full at 20; a second was made at 25 and filled; then the
  // first grew again at 50.
  v.Add(10, kStart, 20);
  v.Add(25, kStart, 28);
  v.Add(30, kMore, 35);
  v.Add(40, kMore, 45, true);
  v.Add(50, kMore, 55, true);
  LostFolderChains chains;
  EXPECT_EQ(Walk(chains, v, 10), (List{10, 50}));
  EXPECT_EQ(Walk(chains, v, 25), (List{25, 30, 40}));
}

TEST(LostFolderChains, SubFolderMadeLastInItsParentsClusterIsFilledFirst) {
  FakeVolume v;
  v.Add(10, kStart, 20);  // its last entry made the sub-folder at 20
  v.Add(20, kStart, 25);
  v.Add(30, kMore, 33, true);
  v.Add(40, kMore, 44, true);
  LostFolderChains chains;
  chains.Register(10, true, v);
  EXPECT_EQ(Walk(chains, v, 20), (List{20, 30}));  // walked while its parent is read
  EXPECT_EQ(Walk(chains, v, 10), (List{10, 40}));
}

TEST(LostFolderChains, EntrySetAcrossTheEdgeDecides) {
  FakeVolume v;
  v.Add(10, kStart, 20, false, {0xA1});
  v.Add(11, kStart, 21, false, {0xB1});
  v.Add(30, kMore, 40, true, {}, {0xB1});  // goes on with the second folder's set
  v.Add(32, kMore, 41, true, {}, {0xA1});
  LostFolderChains chains;
  for (uint64_t start : {10, 11}) chains.Register(start, true, v);
  EXPECT_EQ(Walk(chains, v, 10), (List{10, 32}));
  EXPECT_EQ(Walk(chains, v, 11), (List{11, 30}));
}

TEST(LostFolderChains, AClusterNoOtherFolderWantsGoesToTheOnlyOneAsking) {
  FakeVolume v;
  v.Add(10, kStart, 90);  // names a cluster beyond its next one
  v.Add(30, kMore, 40, true);
  LostFolderChains chains;
  EXPECT_EQ(Walk(chains, v, 10), (List{10, 30}));
  // Nothing further, and a closed folder takes nothing.
  EXPECT_EQ(chains.Next(10, 30, 1000, v), 0u);
}

}  // namespace
}  // namespace tovrel
