// Natural order, size buckets and time buckets of the result list.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/core/ResultListRules.h"

namespace tovrel::resultlist {
namespace {

// Each pair is compared in both argument orders, so a result of 0 or a sign that ignores the order
// fails. Digit runs count by value: for "a99b" and "a100a", 99 < 100 decides before the letters
// after them are reached.
TEST(ResultListNaturalOrder, OrdersPairs) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"img2.jpg", "img10.jpg"},
      {"B.jpg", "a.jpg"},            // by character code, case-sensitive
      {"a9", "a10"},
      {"a99b", "a100a"},
      {"file", "file1"},             // a prefix first
      {"x-1", "x1"},                 // '-' (45) before a digit
      {"x1", "x_1"},                 // a digit before '_' (95)
      {"v1.2.9", "v1.2.10"},
      {"p/DCIM/2", "p/DCIM/10"},
      {"99999999999999999999", "100000000000000000000"},  // beyond 64 bits
      {"/a/b", "/a/c"},
  };
  for (const auto& c : cases) {
    const QString a = QString::fromUtf8(c.before), b = QString::fromUtf8(c.after);
    EXPECT_LT(NaturalCompare(a, b), 0) << c.before << " < " << c.after;
    EXPECT_GT(NaturalCompare(b, a), 0) << c.after << " > " << c.before;
  }
  // Leading zeros do not break a tie, so names that differ only in them compare equal and an
  // unstable sort could swap them.
  EXPECT_EQ(NaturalCompare(u"img007", u"img7"), 0);  // same number
  EXPECT_EQ(NaturalCompare(u"", u""), 0);
  EXPECT_EQ(NaturalCompare(u"照片2", u"照片2"), 0);
  // Plain character order would put 10 first, since '1' precedes '2'; digits after non-ASCII text
  // must still be read as one number.
  EXPECT_LT(NaturalCompare(u"照片2", u"照片10"), 0);
}

TEST(ResultListNaturalOrder, SortsAList) {
  std::vector<QString> names{"img10.jpg", "a.jpg", "img2.jpg", "B.jpg", "img1.jpg", "img02b.jpg"};
  std::stable_sort(names.begin(), names.end(),
                   [](const QString& a, const QString& b) { return NaturalCompare(a, b) < 0; });
  // img2.jpg precedes img02b.jpg because both numbers are 2 and the next characters decide: '.'
  // (46) before 'b' (98).
  const std::vector<QString> expected{"B.jpg", "a.jpg", "img1.jpg", "img2.jpg", "img02b.jpg", "img10.jpg"};
  EXPECT_EQ(names, expected);
}

// Upper bounds are inclusive: 1'000'000 is still in bucket 2 and 1'000'001 starts bucket 3. Bucket
// 9 has no upper bound.
TEST(ResultListSizeBuckets, EveryBoundaryFallsInOneBucket) {
  struct Case {
    uint64_t size;
    int64_t bucket;
  };
  const Case cases[] = {
      {0, 2},
      {1'000'000, 2},
      {1'000'001, 3},
      {99'999'999, 3},
      {100'000'000, 3},
      {100'000'001, 4},
      {500'000'000, 4},
      {500'000'001, 5},
      {1'000'000'000, 5},
      {1'000'000'001, 6},
      {2'000'000'000, 6},
      {2'000'000'001, 7},
      {3'000'000'000, 7},
      {3'000'000'001, 8},
      {5'000'000'000, 8},
      {5'000'000'001, 9},
      {UINT64_MAX, 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SizeBucketOf(c.size), c.bucket) << c.size;
    // A size passes the filter of its own bucket and fails the other seven, so the filters neither
    // overlap nor leave gaps.
    for (int64_t code = 2; code <= 9; ++code)
      EXPECT_EQ(SizePasses(code, c.size), code == c.bucket) << "size " << c.size << " code " << code;
    // Codes outside 2 to 9 filter nothing, negative and extreme values included.
    for (int64_t code : {int64_t{0}, int64_t{1}, int64_t{10}, int64_t{-3}, INT64_MAX, INT64_MIN})
      EXPECT_TRUE(SizePasses(code, c.size)) << "size " << c.size << " code " << code;
  }
}

// Codes 1 to 7 allow growing ages, so a row that turns true stays true through code 7. Code 8 is
// the opposite of code 7: it keeps what is older than 90 days.
TEST(ResultListTimeBuckets, KeepsByAge) {
  const double now = 1'800'000'000.0;  // seconds
  // File times are in milliseconds but now is in seconds: ago(day) is (1'800'000'000 - 86'400) *
  // 1000 = 1'799'913'600'000, exact in a double, which the edge row relies on.
  const auto ago = [&](double seconds) { return (now - seconds) * 1000.0; };
  const double hour = 3600, day = 86'400;
  struct Case {
    double fileTimeMs;
    bool passes[9];  // codes 0..8
  };
  const Case cases[] = {
      //                      0     1      2      3      4      5      6      7      8
      {ago(23 * hour), {true, true, true, true, true, true, true, true, false}},
      {ago(25 * hour), {true, false, true, true, true, true, true, true, false}},
      {ago(day), {true, true, true, true, true, true, true, true, false}},  // the edge is kept
      {ago(3 * day + 1), {true, false, false, true, true, true, true, true, false}},
      {ago(8 * day), {true, false, false, false, true, true, true, true, false}},
      {ago(15 * day), {true, false, false, false, false, true, true, true, false}},
      {ago(31 * day), {true, false, false, false, false, false, true, true, false}},
      {ago(61 * day), {true, false, false, false, false, false, false, true, false}},
      {ago(90 * day), {true, false, false, false, false, false, false, true, false}},
      {ago(91 * day), {true, false, false, false, false, false, false, false, true}},
      {ago(-10 * day), {true, true, true, true, true, true, true, true, false}},  // future
  };
  // The code is also the index into passes, so this bound and the array size must change together.
  for (const auto& c : cases)
    for (int64_t code = 0; code <= 8; ++code)
      EXPECT_EQ(TimePasses(code, c.fileTimeMs, now), c.passes[code])
          << "age " << (now - c.fileTimeMs / 1000) / day << " days, code " << code;
  // An age of 400 days is past the limits of codes 1 to 7, so passing shows these codes are not
  // taken for one of them.
  for (int64_t code : {int64_t{9}, int64_t{-1}, INT64_MAX})
    EXPECT_TRUE(TimePasses(code, ago(400 * day), now));
}

}  // namespace
}  // namespace tovrel::resultlist
