/*
 * Checks the frame codec, the channel's writer and the protocol's message and reply checks. Most
 * codec tests start from one sample frame: it is encoded, then cut, patched or randomly changed,
 * and the decoder must answer Complete, Incomplete or Malformed, with nothing consumed unless a
 * frame is complete. The writer is tested over a real socket pair, with signals interrupting its
 * sends. The table of corruptions patches fixed byte offsets, so it depends on the exact layout of
 * the sample frame.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <numeric>
#include <ostream>
#include <random>
#include <thread>

#include "platform/ipc/Channel.h"
#include "platform/ipc/Ipc.h"

namespace tovrel::ipc {
namespace {

using T = KeyedValue::Type;

// The corruption table counts on this frame's shape: a name of 13 bytes puts the argument count at
// 17 + 13 = 30, and a first key of five letters, as Image has, puts its type at 30 + 4 + 4 + 5 =
// 43 and its length at 44. Changing the name or the keys moves these offsets.
Frame SampleFrame() {
  Frame f;
  f.kind = FrameKind::Reply;
  f.requestId = 0x0102030405060708ull;
  f.name = "GetSnapcellar";
  f.args.encodeObject("Key", "photo.jpg");
  f.args.encodeBytes("Image", {0x89, 'P', 'N', 'G', 0, 1, 2});
  KeyedArchive nested;
  nested.encodeInt64("N", -5);
  f.args.encodeArchive("Record", nested);
  return f;
}

// Writes the lowest byte first, so 13 becomes 0D 00 00 00. The four bytes from the offset on must
// already exist; the vector does not grow.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

TEST(FrameTest, RoundTripsAndReportsItsSize) {
  const Frame f = SampleFrame();
  std::vector<uint8_t> bytes = EncodeFrame(f);
  ASSERT_FALSE(bytes.empty());
  const size_t size = bytes.size();
  bytes.push_back(0xAB);  // the start of the next frame stays unread
  Frame out;
  size_t consumed = 0;
  ASSERT_EQ(DecodeFrame(bytes, out, consumed), DecodeStatus::Complete);
  EXPECT_EQ(consumed, size);
  EXPECT_EQ(out.kind, f.kind);
  EXPECT_EQ(out.requestId, f.requestId);
  EXPECT_EQ(out.name, f.name);
  EXPECT_EQ(out.args, f.args);
}

// Byte values left apart are sent in their places: the stream carries the very bytes of
// the frame encoded whole, through writes the socket takes in parts.
TEST(FrameTest, BytesLeftApartAreSentInTheirPlaces) {
  Frame f = SampleFrame();
  // Both sizes lie above the 64 KiB limit passed to EncodeFrame below, while the sample's
  // seven-byte Image lies under it; that is why exactly two values are left apart. The different
  // fill patterns make swapped or shifted values show.
  std::vector<uint8_t> large(700 * 1024), other(70 * 1024);
  for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i * 7);
  for (size_t i = 0; i < other.size(); ++i) other[i] = uint8_t(i * 13 + 1);
  f.args.encodeBytes("Frame", large);
  f.args.encodeBytes("Zebra", other);  // last of the values: the tail follows it
  const std::vector<uint8_t> whole = EncodeFrame(f);
  std::vector<KeyedArchive::Apart> apart;
  const std::vector<uint8_t> head = EncodeFrame(f.kind, f.requestId, f.name, f.args, 64 * 1024, apart);
  ASSERT_EQ(apart.size(), 2u);
  // The head holds everything except the two values, without padding or placeholders in their
  // stead.
  EXPECT_EQ(head.size() + large.size() + other.size(), whole.size());
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // A signal that comes while a send waits ends it with what went: a reader that stops
  // after each read, and a signal every two milliseconds, make the writes go in parts.
  struct sigaction knock {}, was{};
  // The handler does nothing but has to exist: an ignored signal would not interrupt a send.
  // Without SA_RESTART in the flags, the kernel does not resume the call by itself.
  knock.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGUSR1, &knock, &was), 0);
  std::vector<uint8_t> arrived;
  std::thread reader([&] {
    uint8_t chunk[64 * 1024];
    // Reads until the writing end is closed, or a read fails, so the thread ends only after the
    // main thread closes ends[0].
    for (ssize_t n; (n = ::read(ends[1], chunk, sizeof chunk)) > 0;) {
      arrived.insert(arrived.end(), chunk, chunk + n);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::atomic<bool> written{false};
  // Taken outside the knocker's lambda, where pthread_self() would name the knocker; the signals
  // must hit the thread that sends.
  const pthread_t writing = ::pthread_self();
  std::thread knocker([&] {
    while (!written) {
      ::pthread_kill(writing, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  detail::FrameWriter writer(ends[0]);
  // The same frame goes out twice, once in pieces and once whole, so the stream must hold two
  // identical copies.
  EXPECT_TRUE(writer.writeEncoded(head, apart));
  EXPECT_TRUE(writer.writeEncoded(whole));
  written = true;
  // The knocker must be done before the old signal action returns: under the default action, a
  // late SIGUSR1 would kill the test process.
  knocker.join();
  ::sigaction(SIGUSR1, &was, nullptr);
  ::close(ends[0]);
  // Joined only after ends[0] is closed, since that close is what ends the reader's loop. After
  // the join, arrived can be read without a lock.
  reader.join();
  ::close(ends[1]);
  ASSERT_EQ(arrived.size(), 2 * whole.size());
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), arrived.begin()));
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), arrived.begin() + std::ptrdiff_t(whole.size())));
}

// The reader's allocator is a conforming one: rebound to another type (as a list rebinds it
// to its nodes) it allocates that type, and its copies compare equal.
TEST(FrameTest, TheReadersAllocatorRebindsToOtherTypes) {
  using Bytes = detail::UnsetBytes<uint8_t>;
  using Ints = std::allocator_traits<Bytes>::rebind_alloc<int>;
  static_assert(std::is_same_v<Ints::value_type, int>);
  static_assert(std::is_same_v<std::allocator_traits<Ints>::rebind_alloc<uint8_t>, Bytes>);
  EXPECT_TRUE(Ints(Bytes()) == Bytes());
  std::list<int, Ints> list;
  for (int i = 1; i <= 1000; ++i) list.push_back(i);
  // The sum of 1 to 1000 is 1000 * 1001 / 2 = 500500.
  EXPECT_EQ(std::accumulate(list.begin(), list.end(), 0), 500500);
  std::vector<uint8_t, Bytes> bytes(3, uint8_t(7));
  EXPECT_EQ(bytes[2], 7);
}

TEST(FrameTest, EveryTruncationWaitsForMore) {
  const std::vector<uint8_t> bytes = EncodeFrame(SampleFrame());
  // Runs from no bytes at all to one byte short of the frame; the full length is left out because
  // it would be complete.
  for (size_t n = 0; n < bytes.size(); ++n) {
    Frame out;
    // Starts at a value no right answer has, so the check for 0 shows that the decoder itself
    // resets it.
    size_t consumed = 99;
    EXPECT_EQ(DecodeFrame(std::span(bytes.data(), n), out, consumed), DecodeStatus::Incomplete) << n;
    EXPECT_EQ(consumed, 0u);
  }
}

TEST(FrameTest, EncoderRefusesFramesBeyondItsBounds) {
  Frame f;
  EXPECT_TRUE(EncodeFrame(f).empty());  // no name
  f.name = std::string(kMaxNameSize + 1, 'x');
  EXPECT_TRUE(EncodeFrame(f).empty());
  // The bound is inclusive: a name of exactly kMaxNameSize bytes still encodes, one byte more
  // gives an empty result.
  f.name = std::string(kMaxNameSize, 'x');
  EXPECT_FALSE(EncodeFrame(f).empty());
}

// One row of the table: a label, which also becomes the test's name, and a change made in place to
// the encoded sample frame. The patch may resize the vector.
struct Corruption {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> patch;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const Corruption& c, std::ostream* out) { *out << c.name; }

// Offsets: 0 length, 4 kind, 5 request id, 13 name length, 17 name.
const Corruption kCorruptions[] = {
    {"zero length", [](auto& b) { PutU32(b, 0, 0); }},
    {"length below the header", [](auto& b) { PutU32(b, 0, 13); }},
    {"length beyond the bound", [](auto& b) { PutU32(b, 0, kMaxFrameSize + 1); }},
    {"length at 4 GiB", [](auto& b) { PutU32(b, 0, 0xFFFFFFFF); }},
    {"unknown kind", [](auto& b) { b[4] = 3; }},
    {"kind zero", [](auto& b) { b[4] = 0; }},
    {"reply without request id", [](auto& b) { std::fill(b.begin() + 5, b.begin() + 13, 0); }},
    {"empty name", [](auto& b) { PutU32(b, 13, 0); }},
    {"name beyond the bound", [](auto& b) { PutU32(b, 13, kMaxNameSize + 1); }},
    {"name beyond the body", [](auto& b) { PutU32(b, 13, uint32_t(b.size())); }},
    {"name swallowing the arguments", [](auto& b) { PutU32(b, 13, uint32_t(b.size() - 17)); }},
    {"argument type unknown", [](auto& b) { b[17 + 13 + 4 + 4 + 5] = 0x7F; }},
    {"argument count too large", [](auto& b) { PutU32(b, 17 + 13, 1000); }},
    {"argument length beyond the body", [](auto& b) { PutU32(b, 17 + 13 + 4 + 4 + 5 + 1, 0x10000); }},
    {"arguments cut short", [](auto& b) {
       // The length field counts the bytes after itself, hence the 4 taken off. It is rewritten to
       // fit the shorter buffer, as the frame would otherwise merely be Incomplete and the
       // arguments would not be looked at.
       b.resize(b.size() - 3);
       PutU32(b, 0, uint32_t(b.size() - 4));
     }},
    {"garbage after the arguments", [](auto& b) {
       // With the old length the extra byte would count as the start of a next frame; the new
       // length pulls it into this one.
       b.push_back(0);
       PutU32(b, 0, uint32_t(b.size() - 4));
     }},
};

class FrameCorruptionTest : public testing::TestWithParam<Corruption> {};

// Malformed is the one accepted answer: Incomplete would leave a reader waiting for bytes that
// cannot mend the frame.
TEST_P(FrameCorruptionTest, FailsCleanly) {
  std::vector<uint8_t> bytes = EncodeFrame(SampleFrame());
  GetParam().patch(bytes);
  Frame out;
  size_t consumed = 0;
  EXPECT_EQ(DecodeFrame(bytes, out, consumed), DecodeStatus::Malformed);
  EXPECT_EQ(consumed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, FrameCorruptionTest, testing::ValuesIn(kCorruptions),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so "length at 4 GiB" becomes "length_at_4_GiB". Labels must still
                           // differ after this replacement.
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(FrameTest, AnnouncedHugeFrameIsRejectedBeforeItsBody) {
  // Only the header has arrived; the bound is judged without waiting for 256 MiB.
  std::vector<uint8_t> bytes(4);
  PutU32(bytes, 0, kMaxFrameSize + 1);
  Frame out;
  size_t consumed;
  EXPECT_EQ(DecodeFrame(bytes, out, consumed), DecodeStatus::Malformed);
  // The largest allowed length is accepted, so the decoder asks for the rest instead of refusing.
  PutU32(bytes, 0, kMaxFrameSize);
  EXPECT_EQ(DecodeFrame(bytes, out, consumed), DecodeStatus::Incomplete);
}

TEST(FrameTest, RandomMutationsNeverMisreadTheBuffer) {
  const std::vector<uint8_t> valid = EncodeFrame(SampleFrame());
  // A fixed seed makes every run try the same mutations, so a failure can be repeated.
  std::mt19937 random(8);
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> bytes = valid;
    const int flips = 1 + int(random() % 4);
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = uint8_t(random());
    // About one round in four is also cut, to anywhere from zero bytes to one short of the full
    // length.
    if (random() % 4 == 0) bytes.resize(random() % bytes.size());
    Frame out;
    size_t consumed = 0;
    const DecodeStatus status = DecodeFrame(bytes, out, consumed);
    // A changed frame may still decode, for instance when only a byte of the image differs. So no
    // particular status is expected, just that its results keep within bounds.
    if (status == DecodeStatus::Complete) {
      EXPECT_LE(consumed, bytes.size());
      EXPECT_FALSE(out.name.empty());
      EXPECT_LE(out.name.size(), kMaxNameSize);
    } else {
      EXPECT_EQ(consumed, 0u);
    }
  }
}

class ProtocolTest : public testing::Test {
 protected:
  // A false after a value's type makes it optional, while Key in Get is required. The flag after
  // the argument list says whether a reply is declared: Get has one, Put does not.
  Protocol protocol{"test",
                    {{"Get", {{"Key", T::Text}, {"Limit", T::Int64, false}}, true, {{"Image", T::Bytes, false}}},
                     {"Put", {{"Key", T::Text, false}}, false, {}}}};
};

TEST_F(ProtocolTest, ChecksNamesKeysAndTypes) {
  struct Row {
    const char* message;
    KeyedArchive args;
    bool ok;
  };
  auto args = [](std::initializer_list<std::pair<const char*, KeyedValue>> values) {
    KeyedArchive a;
    for (const auto& [k, v] : values) a.encode(k, v);
    return a;
  };
  const Row rows[] = {
      {"Get", args({{"Key", "a"}}), true},
      {"Get", args({{"Key", ""}, {"Limit", int64_t(3)}}), true},
      {"Get", args({}), false},                                        // required key missing
      {"Get", args({{"Key", int64_t(1)}}), false},                     // wrong type
      {"Get", args({{"Key", "a"}, {"Limit", uint64_t(3)}}), false},    // declared int64, sent uint64
      {"Get", args({{"Key", "a"}, {"Other", "x"}}), false},            // undeclared key
      {"Put", args({}), true},                                         // optional key absent
      {"Put", args({{"Key", KeyedValue::Bytes{1}}}), false},
      {"Delete", args({}), false},                                     // undeclared message
      {"ExitXPC", args({}), true},                                     // part of every protocol
      {"ExitXPC", args({{"Key", "a"}}), false},
  };
  for (const Row& row : rows) {
    std::string why;
    EXPECT_EQ(protocol.checkMessage(row.message, row.args, &why), row.ok) << row.message << " " << why;
    // A refusal must come with a reason, not just a false result.
    if (!row.ok) {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST_F(ProtocolTest, ChecksReplies) {
  KeyedArchive image;
  image.encodeBytes("Image", {1, 2});
  EXPECT_TRUE(protocol.checkReply("Get", image));
  // Image is optional in the reply, so an empty archive passes too.
  EXPECT_TRUE(protocol.checkReply("Get", {}));
  KeyedArchive wrong;
  wrong.encodeObject("Image", "text");
  EXPECT_FALSE(protocol.checkReply("Get", wrong));
  EXPECT_FALSE(protocol.checkReply("Put", {}));      // no reply declared
  EXPECT_FALSE(protocol.checkReply("ExitXPC", {}));
}

}  // namespace
}  // namespace tovrel::ipc
