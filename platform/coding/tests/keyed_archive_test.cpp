/*
 * Builds one archive holding each value type and puts it through a round trip, a move out of its
 * bytes, and damage to its serialized form. Sample() is the common source, so an entry added there
 * is also covered by the truncation and mutation loops. Malformed input has to come back as
 * nullopt.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/coding/KeyedArchive.h"

using namespace tovrel;

namespace {
KeyedArchive Sample() {
  KeyedArchive inner;
  inner.encodeObject("name", "照片.jpg");
  KeyedArchive a;
  a.encodeObject("text", "hello");
  a.encodeInt64("i", -5);
  a.encodeNumber("u", UINT64_MAX);
  a.encodeBool("b", true);
  a.encodeDouble("d", 2.5);
  a.encodeBytes("bytes", {0, 1, 2, 255});
  a.encodeArchive("record", inner);
  a.encodeList("list", {KeyedValue("x"), KeyedValue(int64_t(3)), KeyedValue(inner)});
  return a;
}
}  // namespace

TEST(KeyedArchive, RoundTripsEveryType) {
  KeyedArchive a = Sample();
  auto b = KeyedArchive::Deserialize(a.Serialize());
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, a);
  EXPECT_EQ(b->decodeText("text").value_or(""), "hello");
  EXPECT_EQ(b->decodeInt64("u"), INT64_MAX);  // saturates
  EXPECT_EQ(b->decodeUInt64("u"), UINT64_MAX);
  EXPECT_EQ(b->decodeArchive("record")->decodeText("name").value_or(""), "照片.jpg");
  EXPECT_EQ(b->decodeList("list")->size(), 3u);
  EXPECT_FALSE(b->decodeText("i"));      // wrong type
  EXPECT_FALSE(b->decodeInt64("text"));  // wrong type
  EXPECT_FALSE(b->decodeBool("missing"));
}

TEST(KeyedArchive, BytesAreTakenOutWhole) {
  KeyedArchive a = Sample();
  // The buffer's address is kept before the take, since comparing contents alone would pass for a
  // copy too.
  const uint8_t* held = a.decodeBytes("bytes")->data();
  const auto taken = a.takeBytes("bytes");
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, (KeyedValue::Bytes{0, 1, 2, 255}));
  EXPECT_EQ(taken->data(), held);  // moved, not copied
  EXPECT_FALSE(a.contains("bytes"));
  EXPECT_FALSE(a.takeBytes("bytes"));
  EXPECT_FALSE(a.takeBytes("text"));  // another type: left where it is
  EXPECT_EQ(a.decodeText("text").value_or(""), "hello");
}

TEST(KeyedArchive, MalformedBytesFailCleanly) {
  const std::vector<uint8_t> good = Sample().Serialize();
  for (size_t cut = 0; cut < good.size(); ++cut)  // every truncation
    EXPECT_FALSE(KeyedArchive::Deserialize({good.data(), cut})) << cut;
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(KeyedArchive::Deserialize(trailing));
  // A huge entry count and a huge text length.
  EXPECT_FALSE(KeyedArchive::Deserialize(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  // Count 1, key length 1, 'k', type 1 for Text, then the little-endian length 0x7FFFFFFF with no
  // text behind it.
  EXPECT_FALSE(KeyedArchive::Deserialize(std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 'k', 1, 0xFF, 0xFF, 0xFF, 0x7F}));
  // Unknown type byte and a bool that is neither 0 nor 1.
  EXPECT_FALSE(KeyedArchive::Deserialize(std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 'k', 99}));
  EXPECT_FALSE(KeyedArchive::Deserialize(std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 'k', 4, 2}));
  // Nesting deeper than the limit.
  std::vector<uint8_t> deep;
  // Forty archives, each holding the next under 'k' (type 6), against a kMaxDepth of 16. The empty
  // archive appended last closes the chain, so depth is the only thing wrong.
  for (int i = 0; i < 40; ++i) deep.insert(deep.end(), {1, 0, 0, 0, 1, 0, 0, 0, 'k', 6});
  deep.insert(deep.end(), {0, 0, 0, 0});
  EXPECT_FALSE(KeyedArchive::Deserialize(deep));
  // Random mutations never crash.
  std::mt19937 rng(7);
  // The seed is fixed, so a failing mutation recurs on the next run. The result is dropped because
  // a changed byte can still leave a valid archive.
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> m = good;
    m[rng() % m.size()] = uint8_t(rng());
    (void)KeyedArchive::Deserialize(m);
  }
}
