// The flat pointer set against the standard one, through growth, repeats and misses.
#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <vector>

#include "app/core/PointerSet.h"

namespace tovrel {
namespace {

TEST(PointerSet, HoldsWhatTheStandardSetHolds) {
  std::vector<int> cells(200000);
  std::mt19937 rng(3);
  for (const size_t reserved : {size_t(0), size_t(1000), cells.size()}) {
    PointerSet<int> set;
    std::unordered_set<const int*> model;
    set.reserve(reserved);
    EXPECT_FALSE(set.insert(nullptr));
    for (int i = 0; i < 150000; ++i) {
      const int* p = &cells[rng() % cells.size()];
      EXPECT_EQ(set.insert(p), model.insert(p).second);
    }
    EXPECT_EQ(set.size(), model.size());
    for (const int& cell : cells) ASSERT_EQ(set.count(&cell), model.count(&cell));
    EXPECT_EQ(set.count(nullptr), 0u);
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set.count(&cells[0]), 0u);
    EXPECT_TRUE(set.insert(&cells[0]));
  }
}

}  // namespace
}  // namespace tovrel
