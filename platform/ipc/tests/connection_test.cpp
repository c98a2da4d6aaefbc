/*
 * Runs a client Connection against a real echo service in a child process and checks both ends of
 * the contract: what is sent and answered, what ends a connection, and what a started service may
 * hold. Bad input is made through the service's "Raw" message, whose bytes argument comes back
 * over the channel as it stands, so a test can play any faulty service. Such frames carry the
 * request id written in beforehand, which works because ids start at 1 on each new connection and
 * grow by one. Promises and the interruption counter carry results from the connection's reader
 * thread to the test's.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/ipc/Ipc.h"
#include "platform/ipc/tests/echo_client.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/Terminal.h"

namespace tovrel::ipc {
namespace {

using namespace std::chrono_literals;

using test::ConnectEcho;
using test::Interruptions;
using test::kEcho;
using test::Text;

// The same message is asked for twice, first with a blocking call, then with a handler that
// records its text and its thread, to show that the handler does not run on the sender's thread.
TEST(ConnectionTest, CallsAndAsynchronousRepliesOnTheReaderThread) {
  auto c = ConnectEcho();
  ASSERT_TRUE(c);
  auto reply = c->call("Echo", Text("hello"), 10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->decodeText("Text"), "hello");

  // The promise hands over both values at once, so the test thread reads them without a lock.
  std::promise<std::pair<std::string, std::thread::id>> got;
  ASSERT_TRUE(c->send("Echo", Text("async"), [&got](const KeyedArchive& r) {
    got.set_value({r.decodeText("Text").value_or(""), std::this_thread::get_id()});
  }));
  auto future = got.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto [text, thread] = future.get();
  EXPECT_EQ(text, "async");
  EXPECT_NE(thread, std::this_thread::get_id());
}

// Nothing confirms a one-way send, so the later call serves as the barrier: its list must already
// hold "0" to "49", in that order.
TEST(ConnectionTest, OneWayMessagesArriveInOrderBeforeALaterCall) {
  auto c = ConnectEcho();
  ASSERT_TRUE(c);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(c->send("Note", Text(std::to_string(i))));
  auto reply = c->call("Notes", {}, 10s);
  ASSERT_TRUE(reply);
  const auto* list = reply->decodeList("List");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(*(*list)[i].text(), std::to_string(i));
}

// A descriptor crosses with the message declared for it, between plain messages, and
// with no other; the sender keeps its own.
TEST(ConnectionTest, DescriptorsGoWithTheMessagesDeclaredForThem) {
  auto c = ConnectEcho();
  ASSERT_TRUE(c);
  fixtures::TempDir dir;
  const std::string path = dir.path() + "/handed";
  std::ofstream(path) << "what the file holds";
  // Opened close-on-exec, so that the flag can be compared after the sends.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(c->send("NoteFile", {}));       // declared with one: not without it
  EXPECT_FALSE(c->send("Note", Text("x"), fd));  // declared without one
  ASSERT_TRUE(c->send("Note", Text("before")));
  ASSERT_TRUE(c->send("NoteFile", {}, fd));
  ASSERT_TRUE(c->send("Note", Text("after")));
  ASSERT_TRUE(c->send("NoteFile", {}, fd));
  // F_GETFD fails with -1 on a closed descriptor, so this shows both that it is open and that its
  // flag is unchanged.
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);  // still ours
  ::close(fd);
  auto reply = c->call("Notes", {}, 10s);
  ASSERT_TRUE(reply);
  const auto* list = reply->decodeList("List");
  ASSERT_TRUE(list);
  // Four entries, not six: the two refused sends above left nothing behind in the service.
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ(*(*list)[0].text(), "before");
  EXPECT_EQ(*(*list)[1].text(), "what the file holds");
  EXPECT_EQ(*(*list)[2].text(), "after");
  EXPECT_EQ(*(*list)[3].text(), "what the file holds");
  EXPECT_TRUE(c->isValid());
}

TEST(ConnectionTest, LargePayloadCrossesIntact) {
  auto c = ConnectEcho();
  ASSERT_TRUE(c);
  // The odd 7 bytes keep the size off any round block boundary.
  KeyedValue::Bytes big(12 * 1024 * 1024 + 7);
  // i * 31 alone repeats every 256 bytes; the shift adds one for each 8192, so neighbouring blocks
  // differ. Byte 0 is 0 and byte 8192 is 1, which shows up a block lost or swapped with the next.
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 31 + (i >> 13));
  KeyedArchive args;
  args.encodeBytes("Bytes", big);
  auto reply = c->call("Echo", args, 30s);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->decodeBytes("Bytes"));
  EXPECT_TRUE(*reply->decodeBytes("Bytes") == big);
}

// Four threads share one connection, and each reply must find the caller that waits for it.
TEST(ConnectionTest, ConcurrentCallersEachGetTheirOwnReply) {
  auto c = ConnectEcho();
  ASSERT_TRUE(c);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        KeyedArchive a;
        // Unique over all threads: thread 2 sends 2007 in its round 7, so a reply given to the
        // wrong caller cannot match.
        a.encodeInt64("Number", t * 1000 + i);
        auto r = c->call("Echo", a, 10s);
        if (r && r->decodeInt64("Number") == t * 1000 + i) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads of 50 calls each; a lost, late or swapped reply lowers the count.
  EXPECT_EQ(good.load(), 200);
}

// Names that are empty, made of dots or hold a slash must fail just as a missing service does,
// with an error text and without waiting out a time limit.
TEST(ConnectionTest, MissingOrUnsafeServiceIsReportedAtOnce) {
  Connection::Options options;
  options.executableDir = TOVREL_IPC_TEST_SERVICE_DIR;
  for (const char* name : {"com.tovrel.data.Missing", "", ".", "..", "../ipc-services/com.tovrel.test.Echo", "/bin/true"}) {
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Connection::Connect(name, test::EchoProtocol(), options, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  // A folder that is not executable code.
  options.executableDir = "/proc/self";
  std::string error;
  // /proc/self/fd exists but is a folder, so finding the name is not enough to start it.
  EXPECT_FALSE(Connection::Connect("fd", test::EchoProtocol(), options, &error));
}

// A service that another user could have replaced, or that lies in a folder another
// user may change, is never started.
TEST(ConnectionTest, StartsOnlyServicesNoOtherUserCanChange) {
  // Without root the chown calls below would fail, so the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  char pattern[] = "/tmp/tovrel-services-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const std::filesystem::path dir = pattern, service = dir / kEcho;
  // A copy of its own, so that owner and modes can be changed without touching the built service.
  std::filesystem::copy_file(std::filesystem::path(TOVREL_IPC_TEST_SERVICE_DIR) / kEcho, service);
  struct Case {
    const char* name;
    mode_t folderMode, serviceMode;
    uid_t serviceOwner;
    bool starts;
  };
  // Each refused row departs from the first in one respect. The group stays 0 throughout, so write
  // permission for root's own group is refused as well.
  const Case cases[] = {
      {"root's alone", 0755, 0755, 0, true},
      {"service writable by its group", 0755, 0775, 0, false},
      {"service writable by anyone", 0755, 0757, 0, false},
      {"service of another user", 0755, 0755, 65534, false},
      {"folder writable by anyone", 0777, 0755, 0, false},
      {"folder writable by its group", 0775, 0755, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Owner and both modes are set anew for each case, so nothing carries over from the one
    // before.
    ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
    ASSERT_EQ(::chown(service.c_str(), c.serviceOwner, 0), 0);
    ASSERT_EQ(::chmod(service.c_str(), c.serviceMode), 0);
    Connection::Options options;
    options.executableDir = dir;
    std::string error;
    auto connection = Connection::Connect(kEcho, test::EchoProtocol(), options, &error);
    EXPECT_EQ(connection != nullptr, c.starts) << error;
    // A connection alone does not show that the service runs; an answer does.
    if (connection) EXPECT_TRUE(connection->call("Echo", Text("hi"), 10s));
  }
  std::filesystem::remove_all(dir);
}

TEST(ConnectionTest, TheDefaultFolderIsTheProgramsOwn) {
  // The test program lives in build/tests, which holds no service of that name.
  EXPECT_EQ(OwnExecutableDir(), std::filesystem::canonical("/proc/self/exe").parent_path());
  std::string error;
  // Empty options name no folder, so the lookup falls back to the folder of the running program.
  EXPECT_FALSE(Connection::Connect(kEcho, test::EchoProtocol(), {}, &error));
  // The error names the folder searched, which shows that the fallback was really used.
  EXPECT_NE(error.find(OwnExecutableDir().string()), std::string::npos) << error;
}

// The sender checks its own messages too: a wrong type, an unknown name or a reply handler for a
// message without a reply makes send() return false. That is the caller's error, so the connection
// stays usable.
TEST(ConnectionTest, ArgumentsThatBreakTheProtocolAreNotSent) {
  auto c = ConnectEcho();
  ASSERT_TRUE(c);
  KeyedArchive wrong;
  wrong.encodeBool("Text", true);
  EXPECT_FALSE(c->send("Echo", wrong));
  EXPECT_FALSE(c->send("Unknown", {}));
  EXPECT_FALSE(c->send("Note", Text("x"), [](const KeyedArchive&) {}));  // Note has no reply
  EXPECT_TRUE(c->isValid());
  EXPECT_TRUE(c->call("Echo", Text("still here"), 10s));
}

TEST(ConnectionTest, KilledChildInterruptsOnceAndTheNextConnectionWorks) {
  // Declared before the connection and so destroyed after it, since the interruption handler
  // counts here from another thread.
  Interruptions interruptions;
  auto c = ConnectEcho(&interruptions);
  ASSERT_TRUE(c);
  auto pid = c->call("Pid", {}, 10s);
  ASSERT_TRUE(pid);
  // The pid the service reports for itself is the one the connection holds, so the kill below hits
  // the service.
  EXPECT_EQ(*pid->decodeInt64("Pid"), c->pid());

  // A call in flight when the child dies ends at once, without its reply.
  std::atomic<bool> replied{false};
  // One request waits with a handler and a second in a blocking call, so that the child's death
  // meets both kinds.
  ASSERT_TRUE(c->send("Sleep", [] { KeyedArchive a; a.encodeInt64("Milliseconds", 5000); return a; }(),
                      [&replied](const KeyedArchive&) { replied = true; }));
  auto waiting = std::async(std::launch::async, [&] {
    KeyedArchive a;
    a.encodeInt64("Milliseconds", 5000);
    return c->call("Sleep", a, 20s);
  });
  // Gives the other thread time to send its call, so that it is in flight when the child is
  // killed.
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(c->pid(), SIGKILL), 0);
  ASSERT_TRUE(interruptions.waitFor(1));
  EXPECT_FALSE(waiting.get());
  // Less than the 5 s sleep and the 20 s limit, so neither a reply nor a timeout can have ended
  // the call.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_FALSE(c->isValid());
  EXPECT_FALSE(c->send("Note", Text("x")));
  // Leaves time for a wrong second interruption to show itself before the count is read.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(interruptions.value(), 1);
  EXPECT_FALSE(replied);
  c.reset();
  // Destroying a connection already lost must not report the loss again.
  EXPECT_EQ(interruptions.value(), 1);

  auto next = ConnectEcho(&interruptions);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->call("Echo", Text("again"), 10s));
}

// Here the child dies by itself while handling a message, with no signal from the test; the client
// must notice it just the same.
TEST(ConnectionTest, CrashInsideAHandlerInterrupts) {
  Interruptions interruptions;
  auto c = ConnectEcho(&interruptions);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->send("Crash"));
  EXPECT_TRUE(interruptions.waitFor(1));
}

// An end that the client asked for closes the connection but must not reach the interruption
// handler.
TEST(ConnectionTest, ExitIsNotAnInterruption) {
  Interruptions interruptions;
  auto c = ConnectEcho(&interruptions);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->call("Echo", Text("x"), 10s));
  const int pid = c->pid();
  c->exitService();
  // The child ends by itself; wait for it to become a zombie or vanish.
  for (int i = 0; i < 200; ++i) {
    // Stays empty if the process has vanished and its file cannot be opened, which ends the wait
    // below.
    std::string stat;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
      char buffer[256] = {};
      std::fread(buffer, 1, sizeof buffer - 1, f);
      std::fclose(f);
      stat = buffer;
    }
    // In the stat file the state letter follows the name in brackets, as in "123 (name) Z". The
    // loop gives up after 200 rounds of 10 ms, about 2 s.
    if (stat.empty() || stat.find(") Z") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  // Time for an interruption to arrive, should one be reported by mistake.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(c->isValid());
  EXPECT_EQ(interruptions.value(), 0);
}

// The service answers after 500 ms, the caller waits for 50.
TEST(ConnectionTest, CallTimesOutAndALateReplyIsDropped) {
  auto c = ConnectEcho();
  ASSERT_TRUE(c);
  KeyedArchive a;
  a.encodeInt64("Milliseconds", 500);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c->call("Sleep", a, 50ms));
  // Below the 500 ms of the sleep, so the call did not wait for the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
  // The reply to "Sleep" is still to come; this call must get its own and not that one.
  auto reply = c->call("Echo", Text("after"), 10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->decodeText("Text"), "after");
}

// Each case makes the service write one bad frame. The client must drop it without calling the
// reply handler, end the connection and report that.
TEST(ConnectionTest, MalformedOrWronglyTypedRepliesEndTheConnection) {
  auto replyFrame = [](uint64_t id, const std::string& name, KeyedArchive args) {
    Frame f;
    f.kind = FrameKind::Reply;
    f.requestId = id;
    f.name = name;
    f.args = std::move(args);
    return EncodeFrame(f);
  };
  KeyedArchive wrongType;
  wrongType.encodeInt64("Text", 5);
  KeyedArchive undeclared;
  undeclared.encodeObject("Other", "x");
  Frame push;
  push.name = "Echo";
  const std::vector<std::vector<uint8_t>> cases = {
      {0xFF, 0xFF, 0xFF, 0xFF, 1},                // oversized length
      {5, 0, 0, 0, 9, 9, 9, 9, 9},                // unknown kind
      replyFrame(1, "Raw", wrongType),            // the first request has id 1
      replyFrame(1, "Raw", undeclared),
      replyFrame(1, "Echo", {}),                  // answers another message
      EncodeFrame(push),                          // services do not send requests
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Interruptions interruptions;
    // A new connection for each case: the one before has ended, and the frames count on their
    // request having id 1.
    auto c = ConnectEcho(&interruptions);
    ASSERT_TRUE(c);
    KeyedArchive raw;
    raw.encodeBytes("Bytes", cases[i]);
    std::atomic<bool> replied{false};
    ASSERT_TRUE(c->send("Raw", raw, [&replied](const KeyedArchive&) { replied = true; }));
    EXPECT_TRUE(interruptions.waitFor(1)) << i;
    EXPECT_FALSE(replied) << i;
    EXPECT_FALSE(c->isValid()) << i;
  }
  // A well-formed reply of the same kind is delivered.
  auto c = ConnectEcho();
  ASSERT_TRUE(c);
  KeyedArchive raw;
  // The control: the same route with a proper frame works, so the cases above fail by their
  // content and not by being sent through "Raw".
  raw.encodeBytes("Bytes", replyFrame(1, "Raw", Text("fine")));
  auto r = c->call("Raw", raw, 10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->decodeText("Text"), "fine");
}

// A frame's header alone: its length field announces `body` bytes that never come.
std::vector<uint8_t> HeaderOnly(FrameKind kind, uint64_t id, const std::string& name, uint32_t body) {
  // Layout: length in 4 bytes, kind in 1, id in 8, the name's length in 4, then the name. For
  // "Raw" that makes 20 bytes.
  std::vector<uint8_t> out;
  auto put = [&out](uint64_t v, int bytes) {
    // Lowest byte first: 1025 in four bytes becomes 01 04 00 00.
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  put(body, 4);
  put(uint8_t(kind), 1);
  put(id, 8);
  put(name.size(), 4);
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

// What the client does not read ends the connection on its header: the rest never comes,
// so a client that waited for it would wait for ever.
TEST(ConnectionTest, FramesAreJudgedOnTheirHeaderBeforeTheirBody) {
  // The first three headers are wrong in id, name or kind. The last two announce one byte more
  // than allowed, first by the message's own bound, then by the 1024 given with the request.
  const struct {
    const char* name;
    uint32_t requestBound;
    std::vector<uint8_t> header;
  } cases[] = {
      {"ReplyToNoRequest", kMaxFrameSize, HeaderOnly(FrameKind::Reply, 99, "Raw", 1 << 20)},
      {"ReplyNamingAnotherMessage", kMaxFrameSize, HeaderOnly(FrameKind::Reply, 1, "Echo", 1 << 20)},
      {"MessageFromTheService", kMaxFrameSize, HeaderOnly(FrameKind::Message, 0, "Echo", 1 << 20)},
      {"ReplyBeyondTheMessagesBound", kMaxFrameSize, HeaderOnly(FrameKind::Reply, 1, "Raw", test::kRawReplyBound + 1)},
      {"ReplyBeyondTheRequestsBound", 1024, HeaderOnly(FrameKind::Reply, 1, "Raw", 1025)},
  };
  for (const auto& c : cases) {
    Interruptions interruptions;
    auto connection = ConnectEcho(&interruptions);
    ASSERT_TRUE(connection);
    KeyedArchive raw;
    raw.encodeBytes("Bytes", c.header);
    std::atomic<bool> replied{false};
    // request() returns the id it gave, and 0 if nothing was sent.
    ASSERT_NE(connection->request("Raw", raw, [&replied](const KeyedArchive&) { replied = true; }, c.requestBound), 0u)
        << c.name;
    EXPECT_TRUE(interruptions.waitFor(1)) << c.name;
    EXPECT_FALSE(replied) << c.name;
    EXPECT_FALSE(connection->isValid()) << c.name;
  }
  // A reply within the request's bound is taken.
  auto connection = ConnectEcho();
  ASSERT_TRUE(connection);
  Frame reply;
  reply.kind = FrameKind::Reply;
  reply.requestId = 1;
  reply.name = "Raw";
  reply.args = Text("fine");
  KeyedArchive raw;
  raw.encodeBytes("Bytes", EncodeFrame(reply));
  std::promise<std::string> text;
  ASSERT_NE(connection->request("Raw", raw, [&text](const KeyedArchive& r) { text.set_value(*r.decodeText("Text")); },
                                1024),
            0u);
  auto answered = text.get_future();
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answered.get(), "fine");
}

// A bound widened while the request waits holds for its reply. The reader thread is held
// in an earlier reply's handler meanwhile, so the reply is judged only after the widening.
TEST(ConnectionTest, AWidenedBoundHoldsForTheReply) {
  // The run without widening is the control: it shows that the reply really is too long for the
  // first bound.
  for (const bool widen : {false, true}) {
    Interruptions interruptions;
    auto c = ConnectEcho(&interruptions);
    ASSERT_TRUE(c);
    std::promise<void> entered, release;
    // Shared, because a handler that can be copied cannot hold a plain future.
    auto released = release.get_future().share();
    ASSERT_TRUE(c->send("Echo", {}, [&entered, released](const KeyedArchive&) {
      entered.set_value();
      released.wait();
    }));  // request 1
    // Once this is ready the reader thread is inside the handler and can judge no further frame
    // until it is released.
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    Frame reply;
    reply.kind = FrameKind::Reply;
    reply.requestId = 2;
    reply.name = "Raw";
    // The 2048 characters lie between the two bounds: beyond 1024, within 4096.
    reply.args = Text(std::string(2048, 'x'));
    KeyedArchive raw;
    raw.encodeBytes("Bytes", EncodeFrame(reply));
    std::promise<size_t> text;
    const uint64_t id = c->request("Raw", raw, [&text](const KeyedArchive& r) { text.set_value(r.decodeText("Text")->size()); },
                                   1024);
    // The frame was built for id 2 before the request was made, so another id would make it a
    // reply to no request.
    ASSERT_EQ(id, 2u);
    if (widen) c->widenReplyBound(id, 4096);
    // Comes after the widening; released earlier, the reader might judge the reply by the old
    // bound.
    release.set_value();
    if (widen) {
      auto answered = text.get_future();
      ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
      EXPECT_EQ(answered.get(), 2048u);
    } else {
      EXPECT_TRUE(interruptions.waitFor(1));
    }
  }
}

// The reply to a request whose caller gave up is read past once; a second one is a reply
// to no request. The service writes each reply to the given-up request only when told
// to, after the caller has given up.
TEST(ConnectionTest, AGivenUpRequestIsAnsweredOnlyOnce) {
  // Three requests on one connection: the first is given up, the second brings its late reply, and
  // the third brings that reply once more, which ends the connection.
  Interruptions interruptions;
  std::promise<std::string> answered;
  auto c = ConnectEcho(&interruptions);
  ASSERT_TRUE(c);
  auto reply = [](uint64_t id, const std::string& text) {
    Frame f;
    f.kind = FrameKind::Reply;
    f.requestId = id;
    f.name = "Raw";
    if (!text.empty()) f.args = Text(text);
    return EncodeFrame(f);
  };
  auto raw = [](std::vector<uint8_t> bytes) {
    KeyedArchive a;
    a.encodeBytes("Bytes", std::move(bytes));
    return a;
  };
  // Request 1 writes nothing: its caller gives up.
  EXPECT_FALSE(c->call("Raw", raw({}), 10ms));
  // Request 2 writes a late reply to 1, then its own.
  std::vector<uint8_t> lateThenOwn = reply(1, "late");
  const auto own = reply(2, "own");
  // Both frames go out in one write, so the client meets the late reply before the one it waits
  // for.
  lateThenOwn.insert(lateThenOwn.end(), own.begin(), own.end());
  ASSERT_EQ(c->request("Raw", raw(lateThenOwn),
                       [&answered](const KeyedArchive& r) { answered.set_value(r.decodeText("Text").value_or("")); },
                       test::kRawReplyBound),
            2u);
  auto second = answered.get_future();
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready) << "the late reply ended the connection";
  EXPECT_EQ(second.get(), "own");
  EXPECT_TRUE(c->isValid());
  EXPECT_EQ(interruptions.value(), 0);
  // Request 3 writes the late reply to 1 again.
  ASSERT_EQ(c->request("Raw", raw(reply(1, "again")), [](const KeyedArchive&) {}, test::kRawReplyBound), 3u);
  // The first late reply used up the allowance for request 1, so this one counts as a reply to no
  // request.
  EXPECT_TRUE(interruptions.waitFor(1));
  EXPECT_FALSE(c->isValid());
}

// Handlers run on the reader thread of the connection they destroy, so its destructor must cope
// with being called from there.
TEST(ConnectionTest, HandlersMayDestroyTheirConnection) {
  // The clients rebuild their connection from the interruption handler.
  std::unique_ptr<Connection> c;
  // Guards c, which the test thread and the interruption handler both assign.
  std::mutex mutex;
  Connection::Options plain;
  plain.executableDir = TOVREL_IPC_TEST_SERVICE_DIR;
  Connection::Options options = plain;
  std::promise<void> rebuilt;
  // The handler waits for the lock until the block below has stored the connection and sent its
  // message.
  options.interruptionHandler = [&] {
    std::lock_guard lock(mutex);
    c.reset();
    // Connects with the plain options, without this handler: a second run would set the promise
    // twice, which throws.
    c = Connection::Connect(kEcho, test::EchoProtocol(), plain);
    rebuilt.set_value();
  };
  {
    std::lock_guard lock(mutex);
    c = Connection::Connect(kEcho, test::EchoProtocol(), options);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->send("Crash"));
  }
  // Waited for without the lock, as the handler needs it to rebuild.
  ASSERT_EQ(rebuilt.get_future().wait_for(10s), std::future_status::ready);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->call("Echo", Text("new"), 10s));

  // And a reply handler may end its own connection.
  std::promise<void> sent, done;
  std::shared_future<void> sentFuture = sent.get_future().share();
  // sentFuture is captured by value, the rest by reference.
  ASSERT_TRUE(c->send("Echo", Text("x"), [&, sentFuture](const KeyedArchive&) {
    // Holds the handler back until send() has returned and the lock is released; otherwise the
    // reset could destroy the connection while send() still uses it.
    sentFuture.wait();
    c.reset();
    done.set_value();
  }));
  lock.unlock();
  // From here until done is set, c belongs to the handler, which takes no lock; the test thread
  // must not touch it.
  sent.set_value();
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  lock.lock();
  EXPECT_FALSE(c);
}

// A program started from a shell holds the shell's terminal; a service it starts, with
// a launcher in front or without, holds none and leads a session of its own: it can
// neither push input into that terminal nor get its signals.
TEST(ConnectionTest, ServicesHaveNoTerminalAndASessionOfTheirOwn) {
  // The first entry is an empty launcher, so the service is started directly.
  const std::vector<std::string> launchers[] = {{}, {"/usr/bin/env"}};
  for (const auto& launcher : launchers) {
    const int rc = fixtures::InTerminal([&] {
      Connection::Options options;
      options.executableDir = TOVREL_IPC_TEST_SERVICE_DIR;
      options.launcher = launcher;
      auto c = Connection::Connect(kEcho, test::EchoProtocol(), options, nullptr);
      // The service itself answers, past any launcher.
      const auto reply = c ? c->call("Pid", {}, 10s) : std::nullopt;
      // The codes tell the failures apart: 1 for no connection or answer, 2 for a terminal still
      // held, 3 for a session led by another process.
      if (!reply) return 1;
      const pid_t pid = pid_t(*reply->decodeInt64("Pid"));
      const fixtures::ProcessSession session = fixtures::SessionOf(pid);
      if (session.terminal != 0) return 2;
      // A session's id is the pid of its leader, so equality means that the service leads its own.
      return session.session == pid ? 0 : 3;
    });
    EXPECT_EQ(rc, 0) << (launcher.empty() ? "without a launcher" : launcher.front());
  }
}

TEST(ConnectionTest, ChildrenInheritOnlyTheirChannel) {
  // A descriptor opened without close-on-exec, as libraries sometimes do.
  const int leaky = ::open("/dev/null", O_RDONLY);
  // Kept open over both starts, so either child would take it along if descriptors were not closed
  // for it.
  ASSERT_GE(leaky, 0);
  auto first = ConnectEcho();
  // Started while the first connection is open, so the first one's channel must not leak into this
  // child either.
  auto second = ConnectEcho();
  ::close(leaky);
  ASSERT_TRUE(first && second);
  for (auto* c : {first.get(), second.get()}) {
    auto r = c->call("Descriptors", {}, 10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->decodeInt64("Count"), 0);
  }
}

}  // namespace
}  // namespace tovrel::ipc

namespace tovrel::ipc {
namespace {

// Descriptor → what it names, from /proc/<pid>/fd.
std::map<int, std::string> OpenDescriptors(pid_t pid) {
  // Stays empty if the process is gone, since the iterator then reports through ec and yields
  // nothing.
  std::map<int, std::string> open;
  std::error_code ec;
  const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code gone;
    const auto target = std::filesystem::read_symlink(entry.path(), gone);
    // A descriptor may be closed between the listing and the reading of its link; it is then left
    // out.
    if (!gone) open[std::stoi(entry.path().filename().string())] = target.string();
  }
  return open;
}

// A file that cannot be opened reads as empty text, so WaitForText can start before there is
// anything to read.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Standard output and error of this process go to a log file, as in the program, while
// the object lives.
class LoggedStreams {
 public:
  explicit LoggedStreams(const std::string& path) {
    // Text still buffered belongs to the old streams and is written there before they are
    // switched.
    std::fflush(stdout);
    std::fflush(stderr);
    // Keeps the real streams at number 10 or above, clear of the low numbers, and closed on exec
    // so that children do not get them.
    m_out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
    m_err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
    const int log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Plain dup2: the copies are inheritable, so that a child could take the log with it.
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::close(log);
  }
  ~LoggedStreams() {
    // The other way round: what is buffered now belongs in the log, so it is flushed before the
    // streams are restored.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(m_out, STDOUT_FILENO);
    ::dup2(m_err, STDERR_FILENO);
    ::close(m_out);
    ::close(m_err);
  }

 private:
  int m_out = -1, m_err = -1;
};

// Reads the whole file anew every 10 ms, for about 10 s at most. Polling is needed because a
// service's output reaches the log apart from its replies and may come after them.
bool WaitForText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The findings are gathered into variables while the log stands in for the streams and compared
// after the block, when failure messages go to the real output again.
TEST(ServiceDescriptors, NullInputOurPipeForOutputAndTheChannelNeverTheLog) {
  fixtures::TempDir dir;
  const std::string log = dir.file("program.log");
  std::map<int, std::string> open;
  pid_t pid = -1;
  bool printed = false, flooded = false;
  size_t logBytes = 0;
  {
    LoggedStreams streams(log);
    auto c = ConnectEcho();
    if (c) {
      pid = c->pid();
      // An answer shows that the service is up and running, so the list taken next is that of the
      // service at work.
      ASSERT_TRUE(c->call("Pid", {}, 10s));
      open = OpenDescriptors(pid);
      // The escape and the carriage return must each reach the log as "?", so that a service
      // cannot send control sequences to whoever views it: the line becomes "a line?[2J?".
      KeyedArchive line = Text("a line\x1b[2J\r");
      line.encodeInt64("Times", 1);
      printed = c->call("Print", line, 10s) &&
                WaitForText(log, "[com.tovrel.test.Echo " + std::to_string(pid) + "] a line?[2J?\n");
      // A flood is cut short.
      KeyedArchive flood = Text(std::string(1000, 'x'));
      // 2000 times 1000 characters is about 2 MB, far beyond the 256 KiB kept of a service's
      // output.
      flood.encodeInt64("Times", 2000);
      flooded = c->call("Print", flood, 30s) && WaitForText(log, "(further output dropped)");
      c.reset();
      logBytes = size_t(std::filesystem::file_size(log));
    }
  }
  ASSERT_GT(pid, 0);
  // Input, output, error and the channel. Checked before the lookups below, since open[] would add
  // an empty entry for a missing number.
  ASSERT_EQ(open.size(), 4u) << ::testing::PrintToString(open);
  EXPECT_EQ(open[0], "/dev/null");
  for (int fd : {1, 2, kServiceFd}) {
    // The link of a socket reads "socket:" and a number in brackets, so equal links mean the same
    // socket.
    EXPECT_EQ(open[fd].rfind("socket:", 0), 0u) << fd << ": " << open[fd];
    EXPECT_NE(open[fd], log) << fd;
  }
  // Output and error share one socket, and the channel is another, so printed text cannot mix with
  // frames.
  EXPECT_EQ(open[1], open[2]);
  EXPECT_NE(open[1], open[kServiceFd]);
  EXPECT_TRUE(printed) << ReadFile(log).substr(0, 2000);
  EXPECT_TRUE(flooded);
  // 256 KiB of kept output leaves 44 KiB for the prefixes, the notice and whatever else was
  // logged.
  EXPECT_LT(logBytes, 300u * 1024);
}

}  // namespace
}  // namespace tovrel::ipc
