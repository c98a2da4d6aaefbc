// The flat pointer set and the serial set against the standard one, through growth, repeats and misses.
#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <vector>

#include "app/core/NSFileData.h"
#include "app/core/PointerSet.h"
#include "app/core/SerialSet.h"

namespace tovrel {
namespace {

// Random inserts, erases and lookups go to the set under test and to a std::unordered_set side by
// side, and each return value, the final size and the membership of every candidate must agree.
// Fixed seeds make the sequence repeatable. A separate case hands a pointer set a larger table
// from outside and checks that its contents survive the move.
TEST(PointerSet, HoldsWhatTheStandardSetHolds) {
  std::vector<int> cells(200000);
  std::mt19937 rng(3);
  for (const size_t reserved : {size_t(0), size_t(1000), cells.size()}) {
    PointerSet<int> set;
    std::unordered_set<const int*> model;
    set.reserve(reserved);
    EXPECT_FALSE(set.insert(nullptr));
    for (int i = 0; i < 150000; ++i) {
      // With 150000 draws from 200000 cells, about 105500 distinct ones are expected, so both
      // repeated inserts and cells never inserted get tested.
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

TEST(PointerSet, GrowsIntoATableMadeElsewhere) {
  std::vector<int> cells(1000);
  PointerSet<int> set;
  for (const int& cell : cells) set.insert(&cell);
  // A table of the current length is refused, and so is one three times as long, so being larger
  // is not enough.
  std::vector<const int*> shorter(set.tableLength(), nullptr), odd(3 * set.tableLength(), nullptr);
  EXPECT_FALSE(set.GrowInto(shorter));
  EXPECT_FALSE(set.GrowInto(odd));
  std::vector<const int*> room(4 * set.tableLength(), nullptr);
  // Taken before the call, because GrowInto leaves the old, shorter table in room.
  const size_t length = room.size();
  ASSERT_TRUE(set.GrowInto(room));
  EXPECT_EQ(set.tableLength(), length);
  EXPECT_LT(room.size(), length);  // the old table, to be freed by the caller
  EXPECT_EQ(set.size(), cells.size());
  for (const int& cell : cells) EXPECT_EQ(set.count(&cell), 1u);
  int other = 0;
  EXPECT_EQ(set.count(&other), 0u);
}

// Items over more than one page of serials, inserted and erased at random.
TEST(SerialSet, HoldsWhatTheStandardSetHolds) {
  std::vector<std::shared_ptr<NSFileData>> items(70000);
  for (auto& item : items) item = std::make_shared<NSFileData>();
  ASSERT_LT(items.front()->Serial(), items.back()->Serial());
  std::mt19937 rng(5);
  SerialSet set;
  std::unordered_set<const NSFileData*> model;
  EXPECT_FALSE(set.insert(nullptr));
  EXPECT_FALSE(set.contains(nullptr));
  for (int i = 0; i < 200000; ++i) {
    const NSFileData* p = items[rng() % items.size()].get();
    // About one step in three erases, often an item that is absent, where both sets must report
    // that nothing was removed.
    if (rng() % 3 == 0) EXPECT_EQ(set.erase(p), model.erase(p) == 1);
    else EXPECT_EQ(set.insert(p), model.insert(p).second);
  }
  EXPECT_EQ(set.size(), model.size());
  for (const auto& item : items) ASSERT_EQ(set.contains(item.get()), model.count(item.get()) == 1);
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.contains(items[0].get()));
}

}  // namespace
}  // namespace tovrel
