// A blocking call with a bound of its own reads no reply beyond it: the connection ends on
// the reply's header, at once, rather than when the caller's time runs out.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ipc/Ipc.h"
#include "platform/ipc/tests/echo_protocol.h"

namespace tovrel::ipc {
namespace {

using namespace std::chrono_literals;

// A connection to the echo service that tells when it is lost.
struct EchoWatched {
  EchoWatched() {
    Connection::Options options;
    options.executableDir = TOVREL_IPC_TEST_SERVICE_DIR;
    options.interruptionHandler = [this] {
      std::lock_guard lock(mutex);
      lost = true;
      cv.notify_all();
    };
    connection = Connection::Connect("com.tovrel.test.Echo", test::EchoProtocol(), options, &error);
  }
  // The time limit only ends a hung test.
  bool WaitLost() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 60s, [&] { return lost; });
  }

  std::mutex mutex;
  std::condition_variable cv;
  bool lost = false;
  std::string error;
  std::unique_ptr<Connection> connection;  // last: ends before what its handler uses
};

std::vector<uint8_t> ReplyFrame(const std::string& text) {
  Frame reply;
  reply.kind = FrameKind::Reply;
  reply.requestId = 1;
  reply.name = "Raw";
  reply.args.encodeObject("Text", text);
  return EncodeFrame(reply);
}

TEST(ConnectionCallBound, ReplyBeyondTheCallsBoundEndsTheConnectionUnread) {
  for (const size_t text : {size_t(100), size_t(8192)}) {  // within the message's own bound both
    SCOPED_TRACE(text);
    EchoWatched watched;
    ASSERT_TRUE(watched.connection) << watched.error;
    auto& c = watched.connection;
    KeyedArchive raw;
    raw.encodeBytes("Bytes", ReplyFrame(std::string(text, 'x')));
    // The time limit only ends a hung test: a refused reply ends the call at once.
    const auto reply = c->call("Raw", raw, 120s, 4096);
    if (text < 4096) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->decodeText("Text")->size(), text);
      EXPECT_TRUE(c->isValid());
    } else {
      EXPECT_FALSE(reply);
      EXPECT_TRUE(watched.WaitLost());
      EXPECT_FALSE(c->isValid());
    }
  }
}


// A reply's value beyond its own bound ends the connection on the value's header: what is
// sent of it is all the value the service writes (the rest never comes), so a client that
// read on would wait for ever. Values within their bounds, before and after it, are taken.
TEST(ConnectionCallBound, ReplyValueBeyondItsBoundEndsTheConnectionOnItsHeader) {
  struct Case {
    const char* name;
    size_t text;      // bytes of the reply's text
    int64_t number;   // a value before it
    size_t bytes;     // a value after it, of no bound of its own
    bool sentWhole;
    bool taken;
  };
  for (const Case& c : {Case{"WithinItsBound", test::kRawTextBound, 7, 40000, true, true},
                        Case{"BeyondItsBoundAndSentWhole", test::kRawTextBound + 1, 7, 0, true, false},
                        Case{"BeyondItsBoundTheRestNeverSent", 60000, 7, 0, false, false},
                        Case{"AfterABulkValue", 60000, 7, 2000, false, false}}) {
    SCOPED_TRACE(c.name);
    EchoWatched watched;
    ASSERT_TRUE(watched.connection) << watched.error;
    auto& connection = watched.connection;
    Frame reply;
    reply.kind = FrameKind::Reply;
    reply.requestId = 1;
    reply.name = "RawBounded";
    reply.args.encodeInt64("Number", c.number);
    reply.args.encodeObject("Text", std::string(c.text, 't'));
    if (c.bytes) reply.args.encodeBytes("Bytes", KeyedValue::Bytes(c.bytes, 0xB7));
    std::vector<uint8_t> frame = EncodeFrame(reply);
    ASSERT_FALSE(frame.empty());
    // Keys are written in order: Bytes, Number, Text; all but the text's first bytes.
    if (!c.sentWhole) frame.resize(frame.size() - c.text + 16);
    KeyedArchive raw;
    raw.encodeBytes("Bytes", frame);
    const auto answer = connection->call("RawBounded", raw, 120s);
    if (c.taken) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->decodeText("Text")->size(), c.text);
      EXPECT_TRUE(connection->isValid());
    } else {
      EXPECT_FALSE(answer);
      EXPECT_TRUE(watched.WaitLost());
      EXPECT_FALSE(connection->isValid());
    }
  }
}

// Every value of a reply is judged on its header, those after and inside a list too: one the
// reply does not declare, of another type, or that no decoder would take ends the
// connection there. Most replies below are cut inside their last value, so a client that
// read on would wait for the rest for ever. Values whose decoding would take many times
// their frame, a declared list of many small values, end it too, even sent whole.
TEST(ConnectionCallBound, EveryValueIsJudgedOnItsHeader) {
  using T = KeyedValue::Type;
  constexpr size_t kLong = 60000;
  struct Case {
    const char* name;
    std::function<void(KeyedArchive&)> fill;
    bool cut;  // the last value's last bytes are never sent
    bool taken;
    uint8_t badItemType = 0;  // given to a list's second item
  };
  auto longBytes = [](KeyedArchive& a) { a.encodeBytes("Bytes", KeyedValue::Bytes(kLong, 0xB7)); };
  const Case cases[] = {
      {"AnUndeclaredValue", [&](KeyedArchive& a) {
         a.encodeInt64("Aaa", 1);
         longBytes(a);
       }, true, false},
      {"AValueOfAnotherType", [](KeyedArchive& a) { a.encodeObject("Number", std::string(kLong, 'n')); }, true, false},
      {"AnEmptyArchiveAheadOfALongValue", [&](KeyedArchive& a) {
         a.encodeArchive("A", {});
         longBytes(a);
       }, true,
       false},
      {"ATextBeyondItsBoundAfterAList",
       [](KeyedArchive& a) {
         a.encodeList("List", {});
         a.encodeObject("Text", std::string(kLong, 't'));
       }, true,
       false},
      {"AnUnknownTypeInsideAList",
       [](KeyedArchive& a) {
         a.encodeList("List", {KeyedValue(true), KeyedValue(true), KeyedValue(std::string(kLong, 'i'))});
       },
       true, false, 99},
      {"ManySmallValuesInADeclaredList",
       [](KeyedArchive& a) { a.encodeList("List", KeyedValue::List(kLong / 2, KeyedValue(false))); }, false, false},
      {"AFewValuesInADeclaredList",
       [](KeyedArchive& a) {
         a.encodeList("List", {KeyedValue(std::string(kLong / 2, 'l')), KeyedValue(int64_t(3))});
         a.encodeObject("Text", "within");
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoWatched watched;
    ASSERT_TRUE(watched.connection) << watched.error;
    Frame reply;
    reply.kind = FrameKind::Reply;
    reply.requestId = 1;
    reply.name = "RawBounded";
    c.fill(reply.args);
    std::vector<uint8_t> frame = EncodeFrame(reply);
    ASSERT_FALSE(frame.empty());
    ASSERT_LE(frame.size(), test::kRawReplyBound);
    if (c.badItemType) {
      // The list's items, each a type and its value: true, true, then the text.
      const std::vector<uint8_t> items = {uint8_t(T::List), 3, 0, 0, 0, uint8_t(T::Bool), 1, uint8_t(T::Bool), 1};
      const auto at = std::search(frame.begin(), frame.end(), items.begin(), items.end());
      ASSERT_NE(at, frame.end());
      at[7] = c.badItemType;
    }
    if (c.cut) frame.resize(frame.size() - kLong / 2);
    KeyedArchive raw;
    raw.encodeBytes("Bytes", frame);
    // The time limit only ends a hung test: a refused reply ends the call at once.
    const auto answer = watched.connection->call("RawBounded", raw, 30s);
    if (c.taken) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(*answer, reply.args);
      EXPECT_TRUE(watched.connection->isValid());
    } else {
      EXPECT_FALSE(answer);
      EXPECT_TRUE(watched.WaitLost());
      EXPECT_FALSE(watched.connection->isValid());
    }
  }
}

}  // namespace
}  // namespace tovrel::ipc
