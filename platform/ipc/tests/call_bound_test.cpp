// A blocking call with a bound of its own reads no reply beyond it: the connection ends on
// the reply's header, at once, rather than when the caller's time runs out.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/ipc/Ipc.h"
#include "platform/ipc/tests/echo_protocol.h"

namespace tovrel::ipc {
namespace {

using namespace std::chrono_literals;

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
    std::mutex mutex;
    std::condition_variable cv;
    bool lost = false;
    Connection::Options options;
    options.executableDir = TOVREL_IPC_TEST_SERVICE_DIR;
    options.interruptionHandler = [&] {
      std::lock_guard lock(mutex);
      lost = true;
      cv.notify_all();
    };
    std::string error;
    auto c = Connection::Connect("com.tovrel.test.Echo", test::EchoProtocol(), options, &error);
    ASSERT_TRUE(c) << error;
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
      std::unique_lock lock(mutex);
      EXPECT_TRUE(cv.wait_for(lock, 60s, [&] { return lost; }));
      EXPECT_FALSE(c->isValid());
    }
  }
}

}  // namespace
}  // namespace tovrel::ipc
