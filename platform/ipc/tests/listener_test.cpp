/*
 * Drives Listener::run() over real sockets and checks the status it returns, the reply frames it
 * writes and the descriptors it hands to handlers. The first two tests go through Serve(), which
 * runs the listener on a second thread while the test plays the client and collects the answer
 * bytes. The descriptor test queues its frames with SendPart() first and then runs the listener on
 * the test's own thread. Throughout, status 0 stands for an orderly end of input, 3 for a refused
 * frame and 2 for a channel that cannot be served.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include "platform/ipc/Ipc.h"

namespace tovrel::ipc {
namespace {

using T = KeyedValue::Type;

Protocol TestProtocol() {
  // The flag after the arguments says whether a message has a reply: true for Get, false for Put,
  // which is why a Put carrying request id 3 is expected to be refused below.
  return Protocol("test", {{"Get", {{"Key", T::Text}}, true, {{"Value", T::Text, false}}}, {"Put", {{"Key", T::Text}}, false, {}}});
}

std::vector<uint8_t> MessageFrame(const std::string& name, uint64_t id, KeyedArchive args) {
  Frame f;
  f.name = name;
  f.requestId = id;
  f.args = std::move(args);
  return EncodeFrame(f);
}

KeyedArchive Key(const std::string& key) {
  KeyedArchive a;
  a.encodeObject("Key", key);
  return a;
}

// Runs a listener on one end of a socketpair, feeds it `input`, closes the other
// end's writing side and returns the listener's status and what it answered.
std::pair<int, std::vector<uint8_t>> Serve(const std::vector<uint8_t>& input) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Listener listener(TestProtocol());
  listener.on("Get", [](const KeyedArchive& args, const Listener::Reply& reply) {
    KeyedArchive out;
    // Key can be dereferenced unchecked because a Get without it, or with another type, is refused
    // before any handler runs; two rows of the malformed table rest on this.
    out.encodeObject("Value", "v:" + *args.decodeText("Key"));
    reply(out);
    reply(out);  // a second answer is dropped
  });
  listener.on("Put", [](const KeyedArchive&, const Listener::Reply& reply) { reply({}); });
  // run() keeps reading until its input ends, so it gets a thread of its own; shutting down the
  // client's writing side below is what lets it finish.
  auto status = std::async(std::launch::async, [&] { return listener.run(fds[0]); });
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), ssize_t(input.size()));
  ::shutdown(fds[1], SHUT_WR);
  // Wait before shutting down fds[0]: by then the listener has written its answers, and the
  // shutdown then gives the read loop its end of input.
  const int result = status.get();
  ::shutdown(fds[0], SHUT_WR);
  std::vector<uint8_t> answer;
  uint8_t buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[1], buffer, sizeof buffer)) > 0) answer.insert(answer.end(), buffer, buffer + n);
  ::close(fds[0]);
  ::close(fds[1]);
  return {result, answer};
}

TEST(ListenerTest, AnswersRequestsOnceAndOnlyWhenAsked) {
  std::vector<uint8_t> input = MessageFrame("Get", 7, Key("a"));
  auto oneWay = MessageFrame("Get", 0, Key("b"));  // no reply wanted
  input.insert(input.end(), oneWay.begin(), oneWay.end());
  auto put = MessageFrame("Put", 0, Key("c"));
  input.insert(input.end(), put.begin(), put.end());
  auto [status, answer] = Serve(input);
  EXPECT_EQ(status, 0);
  Frame reply;
  size_t consumed = 0;
  ASSERT_EQ(DecodeFrame(answer, reply, consumed), DecodeStatus::Complete);
  EXPECT_EQ(consumed, answer.size());  // exactly one reply
  EXPECT_EQ(reply.kind, FrameKind::Reply);
  EXPECT_EQ(reply.requestId, 7u);
  EXPECT_EQ(reply.name, "Get");
  EXPECT_EQ(reply.args.decodeText("Value"), "v:a");
}

TEST(ListenerTest, MalformedInputEndsTheConnectionCleanly) {
  KeyedArchive wrongType;
  wrongType.encodeInt64("Key", 1);
  KeyedArchive extra = Key("a");
  extra.encodeObject("More", "x");
  Frame reply;
  reply.kind = FrameKind::Reply;
  reply.requestId = 1;
  reply.name = "Get";
  const std::vector<uint8_t> good = MessageFrame("Get", 1, Key("a"));
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // The truncated row lacks its last byte, so the input ends inside a frame. The three argument
  // rows are well-formed frames that only the declarations in TestProtocol() rule out.
  const Row rows[] = {
      {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"oversized", {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0}},
      {"wrong type", MessageFrame("Get", 1, wrongType)},
      {"missing argument", MessageFrame("Get", 1, {})},
      {"undeclared argument", MessageFrame("Get", 1, extra)},
      {"undeclared message", MessageFrame("Delete", 1, Key("a"))},
      {"reply asked of a one-way message", MessageFrame("Put", 3, Key("a"))},
      {"a reply sent to a service", EncodeFrame(reply)},
      {"garbage", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
  };
  for (const Row& row : rows) {
    // A good request first: it is answered before the bad frame ends the connection.
    std::vector<uint8_t> input = good;
    input.insert(input.end(), row.bytes.begin(), row.bytes.end());
    auto [status, answer] = Serve(input);
    EXPECT_EQ(status, 3) << row.name;
    Frame out;
    size_t consumed;
    EXPECT_EQ(DecodeFrame(answer, out, consumed), DecodeStatus::Complete) << row.name;
  }
}

// Frames with the descriptors sent alongside, each part in its own sendmsg as the
// program's writer sends them.
struct Part {
  std::vector<uint8_t> bytes;
  std::vector<int> descriptors;
};

void SendPart(int socket, const Part& part) {
  iovec io{const_cast<uint8_t*>(part.bytes.data()), part.bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  if (!part.descriptors.empty()) {
    message.msg_control = control;
    // The buffer length counts the padding after the data, cmsg_len does not: for one descriptor
    // on 64-bit Linux that is 24 bytes against 20.
    message.msg_controllen = CMSG_SPACE(sizeof(int) * part.descriptors.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * part.descriptors.size());
    std::memcpy(CMSG_DATA(header), part.descriptors.data(), sizeof(int) * part.descriptors.size());
  }
  ASSERT_EQ(::sendmsg(socket, &message, MSG_NOSIGNAL), ssize_t(part.bytes.size()));
}

// The iterator's own descriptor on the directory is counted too, but equally in each call, so
// comparing two results still works.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A file holding `text`, open for reading.
int FileWith(const std::string& text) {
  char name[] = "/tmp/listener-descriptor-XXXXXX";
  const int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  ::unlink(name);
  // Writing leaves the file offset at the end, and a descriptor passed over a socket shares that
  // offset, so the handler below reads with pread from 0.
  EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  return fd;
}

TEST(ListenerTest, HandsEachDeclaredMessageTheDescriptorSentWithIt) {
  // The trailing true declares that Take comes with a descriptor; Put leaves it out and must
  // arrive without one.
  const Protocol protocol("test", {{"Take", {{"Key", T::Text}}, false, {}, true}, {"Put", {{"Key", T::Text}}, false, {}}});
  const auto take = MessageFrame("Take", 0, Key("t")), put = MessageFrame("Put", 0, Key("p"));
  const int a = FileWith("first"), b = FileWith("second");
  struct Row {
    const char* name;
    std::vector<Part> parts;
    int status;
    std::vector<std::string> read;  // what each Take's descriptor held, in order
  };
  const Row rows[] = {
      {"one", {{take, {a}}}, 0, {"first"}},
      {"after and before plain frames", {{put, {}}, {take, {a}}, {put, {}}, {take, {b}}, {put, {}}}, 0, {"first", "second"}},
      {"declared message without one", {{take, {a}}, {take, {}}}, 3, {"first"}},
      {"undeclared message with one", {{put, {a}}}, 3, {}},
      {"two with one frame", {{take, {a, b}}}, 3, {}},
  };
  for (const Row& row : rows) {
    // Counted before the socketpair exists and compared after both its ends are closed, so a
    // difference can only come from descriptors received and not closed. The handler owns the one
    // it is given and has to close it.
    const size_t before = OpenDescriptors();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::vector<std::string> read;
    Listener listener(protocol);
    listener.on("Take", [&](const KeyedArchive&, int fd, const Listener::Reply&) {
      char buffer[64] = {};
      const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
      // A failed pread returns -1, which as a size_t would be a huge length; clamped to 0 it
      // records an empty string and the comparison fails normally.
      read.emplace_back(buffer, size_t(std::max<ssize_t>(n, 0)));
      EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      ::close(fd);
    });
    // Nobody reads yet, so a row's frames must all fit in the socket's buffer or sendmsg would
    // block the test.
    for (const Part& part : row.parts) SendPart(fds[1], part);
    ::shutdown(fds[1], SHUT_WR);
    EXPECT_EQ(listener.run(fds[0]), row.status) << row.name;
    EXPECT_EQ(read, row.read) << row.name;
    ::close(fds[0]);
    ::close(fds[1]);
    // Nothing received is left open, also what a refused frame brought.
    EXPECT_EQ(OpenDescriptors(), before) << row.name;
  }
  ::close(a);
  ::close(b);
}

TEST(ListenerTest, RefusesAChannelThatIsNotASocket) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  Listener listener(TestProtocol());
  EXPECT_EQ(listener.run(pipeFds[0]), 2);
  EXPECT_EQ(listener.run(-1), 2);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

}  // namespace
}  // namespace tovrel::ipc
