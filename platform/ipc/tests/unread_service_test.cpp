// The program never waits on a service that stops reading: every send returns at once, and
// the connection ends as lost, as if the service had died. A service that reads, however
// far behind, gets everything in order.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "OwnClock.h"
#include "ProcessGone.h"
#include "platform/ipc/Channel.h"
#include "platform/ipc/Ipc.h"
#include "platform/ipc/tests/echo_client.h"
#include "tests/fixtures/TempDir.h"

namespace tovrel::ipc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::ConnectEcho;
using test::Interruptions;
using test::Text;

// Sends on a thread of its own, so that a send that never returns fails the test rather
// than hanging it: the longest send on that thread's own clock (a send that waits on the
// service shows; one that waits for a processor on a loaded machine does not), and when
// the last returned.
struct Sends {
  std::chrono::milliseconds longest{0};
  Clock::time_point end;
  int refused = 0;
};

// Runs `send` `count` times on another thread; false when they have not all returned
// within `limit` (the service is then killed, which ends a send that waits on it).
bool SendAll(Connection& c, int count, const std::function<bool(Connection&, int)>& send, Sends& out,
             std::chrono::seconds limit = 30s) {
  auto done = std::async(std::launch::async, [&] {
    Sends s;
    for (int i = 0; i < count; ++i)
      s.longest = std::max(s.longest, fixtures::OwnTimeOf([&] {
                             if (!send(c, i)) ++s.refused;
                           }));
    s.end = Clock::now();
    return s;
  });
  if (done.wait_for(limit) != std::future_status::ready) {
    ::kill(c.pid(), SIGKILL);
    done.wait();
    return false;
  }
  out = done.get();
  return true;
}

struct Stop {
  const char* name;
  bool peek;        // the service keeps answering what it finds by peeking
  size_t bytes;     // of each message's text
  int count;        // messages sent
  const char* why;  // the reason logged
};

void PrintTo(const Stop& s, std::ostream* out) { *out << s.name; }

class StoppedReading : public ::testing::TestWithParam<Stop> {};

TEST_P(StoppedReading, SendsNeverWaitAndTheConnectionIsLost) {
  const Stop& s = GetParam();
  Interruptions lost;
  auto c = ConnectEcho(&lost);
  ASSERT_TRUE(c);
  KeyedArchive stop;
  stop.encodeBool("Peek", s.peek);
  ASSERT_TRUE(c->call("StopReading", stop, 30s));
  const pid_t pid = c->pid();
  testing::internal::CaptureStderr();
  // One-way notes and requests, as a window sends commands and questions.
  const std::string text(s.bytes, 'x');
  std::atomic<int> answers{0};
  Sends sends;
  const bool returned = SendAll(*c, s.count, [&](Connection& connection, int i) {
    if (i % 4 != 0) return connection.send("Note", Text(text));
    return connection.send("Echo", Text(text), [&](const KeyedArchive&) { ++answers; });
  }, sends);
  const bool ended = lost.waitFor(1, 60s);
  std::this_thread::sleep_for(200ms);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(returned) << "a send waited on the service";
  EXPECT_LT(sends.longest, 2s) << "a send waited on the service";
  ASSERT_TRUE(ended);
  // Lost within a few seconds of the last send (its bound is 5 s of no progress).
  EXPECT_LT(lost.first - sends.end, 20s);
  EXPECT_EQ(lost.value(), 1);
  EXPECT_FALSE(c->isValid());
  EXPECT_NE(log.find(s.why), std::string::npos) << log;
  EXPECT_FALSE(c->send("Note", Text("after")));
  if (s.peek) {
    EXPECT_GT(answers.load(), 0);  // it looked alive all along
  }
  c.reset();
  EXPECT_TRUE(fixtures::WaitProcessAndGroupGone(pid)) << "the service was not ended and reaped";
}

INSTANTIATE_TEST_SUITE_P(
    Services, StoppedReading,
    ::testing::Values(Stop{"DeafToSmallMessages", false, 16, 3000, "stopped reading: it took no byte for 5 s"},
                      Stop{"PeekingAtSmallMessages", true, 16, 3000, "stopped reading: it took no byte for 5 s"},
                      Stop{"DeafToLargeMessages", false, 1 << 20, 40, "stopped reading: more than 8 MiB wait"}),
    [](const auto& info) { return std::string(info.param.name); });

// A note as long as a command (what decodes the list of them costs no more than its frame).
std::string Padded(int i) { return std::to_string(i) + std::string(100, '.'); }

// A service that falls behind but reads gets every message, in order, descriptors with
// theirs, and every answer.
TEST(ReadingLate, AServiceFloodedWithMessagesLosesNothing) {
  Interruptions lost;
  auto c = ConnectEcho(&lost);
  ASSERT_TRUE(c);
  fixtures::TempDir dir;
  const std::string path = dir.path() + "/handed";
  std::ofstream(path) << "a file";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Busy for a while: what follows waits in the socket and behind it.
  KeyedArchive sleep;
  sleep.encodeInt64("Milliseconds", 1000);
  std::promise<void> slept;
  ASSERT_TRUE(c->send("Sleep", sleep, [&](const KeyedArchive&) { slept.set_value(); }));
  constexpr int kCount = 10000;
  std::vector<int> order;
  std::mutex orderMutex;
  Sends sends;
  ASSERT_TRUE(SendAll(*c, kCount, [&](Connection& connection, int i) {
    if (i % 5000 == 4999) return connection.send("NoteFile", {}, fd);
    if (i % 100 == 99) {
      KeyedArchive number;
      number.encodeInt64("Number", i);
      return connection.send("Echo", number, [&](const KeyedArchive& r) {
        std::lock_guard lock(orderMutex);
        order.push_back(int(r.decodeInt64("Number").value_or(-1)));
      });
    }
    return connection.send("Note", Text(Padded(i)));
  }, sends));
  ::close(fd);
  EXPECT_EQ(sends.refused, 0);
  ASSERT_EQ(slept.get_future().wait_for(60s), std::future_status::ready);
  auto reply = c->call("Notes", {}, 60s);
  ASSERT_TRUE(reply);
  const auto* list = reply->decodeList("List");
  ASSERT_TRUE(list);
  std::vector<std::string> expected;
  std::vector<int> answered;
  for (int i = 0; i < kCount; ++i)
    if (i % 5000 == 4999)
      expected.push_back("a file");
    else if (i % 100 == 99)
      answered.push_back(i);
    else
      expected.push_back(Padded(i));
  ASSERT_EQ(list->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(*(*list)[i].text(), expected[i]) << i;
  std::lock_guard lock(orderMutex);
  EXPECT_EQ(order, answered);
  EXPECT_EQ(lost.value(), 0);
}

// What waits for a service that reads nothing is bounded by what this process holds for
// it, the queue's own room for each frame included: a flood of the smallest frames stops
// at the bound as large ones do, not at several times it.
TEST(WaitingBound, CountsWhatTheProcessHoldsForEachFrame) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator holds its own amounts";
#endif
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::string why;
  std::mutex whyMutex;
  size_t before = 0, most = 0;
  int written = 0;
  {
    detail::QueuedFrameWriter writer(fds[0], [&](const std::string& reason) {
      std::lock_guard lock(whyMutex);
      why = reason;
    });
    before = ::mallinfo2().uordblks;
    // A one-way note with an empty text: about 40 bytes on the wire.
    while (writer.write(EncodeFrame(FrameKind::Message, 0, "Note", Text("")))) {
      if (++written % 256 == 0) most = std::max(most, ::mallinfo2().uordblks);
      ASSERT_LT(written, 10'000'000) << "the writer never stopped";
    }
  }
  ::close(fds[0]);
  ::close(fds[1]);
  {
    std::lock_guard lock(whyMutex);
    EXPECT_NE(why.find("more than 8 MiB wait"), std::string::npos) << why;
  }
  const size_t held = most > before ? most - before : 0;
  std::printf("%d frames taken; at most %zu bytes held for them\n", written, held);
  EXPECT_LE(held, detail::QueuedFrameWriter::kMaxWaiting + (1u << 20));
  EXPECT_GT(held, detail::QueuedFrameWriter::kMaxWaiting / 2);
}

}  // namespace
}  // namespace tovrel::ipc
