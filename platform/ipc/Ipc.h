#pragma once
// Private service connections: the program starts a helper executable per
// connection and talks to it over one end of a socketpair. No socket path exists,
// so only the process that started a service can reach it.
//
// Wire format (both directions): a frame is a 4-byte little-endian body length
// (at most kMaxFrameSize), then the body:
//   u8  kind        1 = message, 2 = reply
//   u64 request id  0 = the sender wants no reply; a reply carries its request's id
//   u32 name length (1..kMaxNameSize), the message name
//   the typed arguments: a serialized KeyedArchive filling the rest of the body.
// A message whose MessageSpec says it carries a descriptor has one open file descriptor
// attached (SCM_RIGHTS) to the first bytes of its frame; only the client sends them.
// A reply carries the name of the message it answers. Every frame is checked
// against the service's declared Protocol; anything malformed ends that connection.
// The client judges a frame on its header before it reads the body: only a reply to a
// request it is waiting for (or to one whose caller gave up waiting, once, read past),
// naming that request's message and within the bound of that request, is read. As the
// body arrives, every value of the reply, those inside others too, is judged on its header
// (key, type, length) before it is read: a value the reply does not declare, of another
// type or beyond its declared bound ends the connection, and so do values whose decoding
// would take more than twice the frame.
//
// Client:
//   ipc::Connection::Options options;
//   options.interruptionHandler = [] { ... };        // reader thread, at most once
//   std::string error;
//   auto connection = ipc::Connection::Connect("com.tovrel.data.Snapcellar", SnapcellarProtocol(), options, &error);
//   if (!connection) { ... error says why, at once ... }
//   connection->send("SaveSnapcellar", args);                       // one-way
//   connection->send("GetSnapcellar", args, [](const KeyedArchive& reply) { ... });  // reply on the reader thread
//   std::optional<KeyedArchive> r = connection->call("GetSnapcellar", args, std::chrono::seconds(5));
//   connection->exitService();                                     // ExitXPC; not an interruption
//   connection.reset();                                            // invalidates; the child is ended apart
//
// Service executable:
//   int main() {
//     ipc::Listener listener(SnapcellarProtocol());
//     listener.on("GetSnapcellar", [](const KeyedArchive& args, const ipc::Listener::Reply& reply) { reply(result); });
//     return listener.run();       // serves kServiceFd until EOF; ExitXPC exits the process with status 0
//   }
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/coding/KeyedArchive.h"

namespace tovrel::ipc {

constexpr uint32_t kMaxFrameSize = 256u * 1024 * 1024;
constexpr uint32_t kMaxNameSize = 256;
// The service's end of the socketpair, fixed in every service process.
constexpr int kServiceFd = 3;
// Ends the service process at once with status 0; part of every protocol, no arguments, no reply.
inline constexpr const char* kExitMessage = "ExitXPC";

// ---- Protocol -------------------------------------------------------------------

struct ArgSpec {
  std::string key;
  KeyedValue::Type type;
  bool required = true;
  // The most bytes a text or bytes value of a reply may hold; 0: as many as its frame. A
  // reply whose value passes it, or that holds a value not declared or of another type,
  // ends the client's connection on the value's header, before the value is read.
  uint32_t maxSize = 0;
};

struct MessageSpec {
  std::string name;
  std::vector<ArgSpec> args;
  // Whether the message may be answered, and what the answer carries.
  bool hasReply = false;
  std::vector<ArgSpec> reply;
  // Whether the message comes with exactly one file descriptor (and no other does).
  bool descriptor = false;
  // The largest frame body (the length field) of an answer the client reads.
  uint32_t replyBound = kMaxFrameSize;
};

// A service's declared messages. A message or reply is accepted only when its
// name is declared, every required key is present, every present key is declared
// and every value has the declared type.
class Protocol {
 public:
  Protocol(std::string name, std::vector<MessageSpec> messages);
  const std::string& name() const { return m_name; }
  const MessageSpec* find(const std::string& message) const;
  bool checkMessage(const std::string& message, const KeyedArchive& args, std::string* why = nullptr) const;
  bool checkReply(const std::string& message, const KeyedArchive& reply, std::string* why = nullptr) const;

 private:
  std::string m_name;
  std::map<std::string, MessageSpec> m_messages;
};

// ---- Frames ---------------------------------------------------------------------

enum class FrameKind : uint8_t { Message = 1, Reply = 2 };

struct Frame {
  FrameKind kind = FrameKind::Message;
  uint64_t requestId = 0;
  std::string name;
  KeyedArchive args;
  // Received with the frame (owned by whoever takes the frame), or -1.
  int descriptor = -1;
};

// The whole frame, length prefix included. Empty when the frame would break a bound.
std::vector<uint8_t> EncodeFrame(const Frame& frame);
// The same, of a frame's parts: the arguments are not copied into a Frame first.
std::vector<uint8_t> EncodeFrame(FrameKind kind, uint64_t requestId, const std::string& name, const KeyedArchive& args);
// The same, less the arguments' own byte values of `least` bytes or more, which are left
// in `apart` (KeyedArchive::AppendSerialized) for the writer to send in their places; the
// length prefix counts them.
std::vector<uint8_t> EncodeFrame(FrameKind kind, uint64_t requestId, const std::string& name, const KeyedArchive& args,
                                 size_t least, std::vector<KeyedArchive::Apart>& apart);

enum class DecodeStatus { Complete, Incomplete, Malformed };
// Decodes the first frame of `buffer`. Complete: `out` is set and `consumed` is the
// frame's size. Incomplete: more bytes are needed (the announced length is within bounds).
// Malformed: the stream cannot be trusted any further.
DecodeStatus DecodeFrame(std::span<const uint8_t> buffer, Frame& out, size_t& consumed);

// ---- Client ---------------------------------------------------------------------

class Connection {
 public:
  // The reply is the handler's to take from (its bytes may be moved out).
  using ReplyHandler = std::function<void(KeyedArchive& reply)>;

  struct Options {
    // Folder holding the service executables; empty = the folder of this program's
    // own executable (/proc/self/exe). PATH is never searched.
    std::filesystem::path executableDir;
    // Runs once on the reader thread when the connection is lost: EOF or exit of the
    // child, a write failure, a malformed frame from the service, or a service that stopped
    // reading (see below). Not after invalidate(), exitService() or destruction.
    std::function<void()> interruptionHandler;
    // Optional program run in front of the service (e.g. {"/usr/bin/pkexec"}), and
    // arguments after it. Passed as an argv list; no shell.
    std::vector<std::string> launcher;
    std::vector<std::string> arguments;
  };

  // Starts `serviceName` (a plain file name) from the executable folder with its own
  // socketpair. The service and the folder must be owned by root (by this process's own
  // user when it is not root) and writable by no one else. Returns null at once, with
  // `error` set, when it cannot be started.
  static std::unique_ptr<Connection> Connect(const std::string& serviceName, Protocol protocol,
                                             const Options& options = {}, std::string* error = nullptr);

  // Invalidates (see invalidate()).
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends never wait on the service: what its socket cannot take at once waits in the
  // connection's queue, in order, written by a thread of the connection's own as the service
  // reads. A service that leaves more than a few MiB waiting, or takes no byte for 5 s while
  // bytes wait, has stopped reading: the connection is lost (the reason in the log) and the
  // child is killed when the connection goes.
  // One-way message. False when the connection is closed or `args` break the protocol.
  bool send(const std::string& name, const KeyedArchive& args = {});
  // One-way message carrying a copy of `descriptor` (the caller keeps its own); only
  // for a message declared with one.
  bool send(const std::string& name, const KeyedArchive& args, int descriptor);
  // Message with a reply: `handler` runs once on the reader thread when the reply
  // arrives, and never when the connection ends first. Replies run one at a time.
  bool send(const std::string& name, const KeyedArchive& args, ReplyHandler handler);
  // The same, with a reply of at most `replyBound` bytes of frame body (within the message's
  // own bound): a larger one ends the connection unread. The request's id, 0 when not sent.
  uint64_t request(const std::string& name, const KeyedArchive& args, ReplyHandler handler, uint32_t replyBound);
  // Lets the reply to the pending request `id` be as large as `replyBound` (within the
  // message's bound), for a caller that has since asked the service for more.
  void widenReplyBound(uint64_t id, uint32_t replyBound);
  // Blocking request: the reply, or nullopt on timeout (a reply that comes later is
  // read past, once), on loss of the connection, or when called on the reader thread
  // (it would wait for itself).
  std::optional<KeyedArchive> call(const std::string& name, const KeyedArchive& args,
                                   std::chrono::milliseconds timeout);
  // The same, with a reply of at most `replyBound` bytes of frame body (within the
  // message's own bound): a larger one ends the connection unread.
  std::optional<KeyedArchive> call(const std::string& name, const KeyedArchive& args,
                                   std::chrono::milliseconds timeout, uint32_t replyBound);
  // Sends ExitXPC; the child's end that follows is expected, not an interruption. What
  // still waits to be written then, ExitXPC included, has a short while to go out when
  // the connection is invalidated.
  void exitService();
  // Ends the connection now; handlers no longer run. Safe from any thread, also
  // from a handler on the reader thread. Never waits on the service: a process-wide
  // thread ends it (what waits to be written goes out first, for a short while after
  // exitService(); the child then sees EOF, is killed with its process group when it has
  // not ended after a short grace time, at once when it stopped reading, and is reaped
  // whenever it goes). Services still ending when the program exits are killed then.
  void invalidate();

  bool isValid() const;
  int pid() const;
  // Why the connection was lost on its own (the interruption handler's cause): the service
  // ended or closed its channel, stopped reading what was sent, or sent a frame that was
  // refused. None while it was not lost so.
  enum class Loss { None, Ended, StoppedReading, Refused };
  Loss loss() const;
  const std::string& serviceName() const { return m_serviceName; }

  struct State;

 private:
  Connection() = default;
  // The request id (any non-zero value for a one-way message), or 0 when not sent.
  uint64_t sendFrame(const std::string& name, const KeyedArchive& args, ReplyHandler handler,
                     std::function<void()> onLost, int descriptor = -1, uint32_t replyBound = kMaxFrameSize);

  std::string m_serviceName;
  std::shared_ptr<State> m_state;
  std::mutex m_readerMutex;
  std::thread m_reader;
};

// Whether the other end of the socket `fd` was made by this process's parent: a
// socketpair keeps the credentials of the process that created it.
bool PeerIsParent(int fd);

// The folder of the running program's executable (from /proc/self/exe).
std::filesystem::path OwnExecutableDir();

// Sends `size` bytes of `data` on the socket `fd` with `descriptor` attached to them
// (SCM_RIGHTS) as sendmsg does with `flags`; its result.
ssize_t SendWithDescriptor(int fd, const void* data, size_t size, int descriptor, int flags);

// ---- Service side ---------------------------------------------------------------

class Listener {
 public:
  // Answers the current message; a no-op when the client asked for no reply, or
  // after the first call. May be called from any thread.
  using Reply = std::function<void(const KeyedArchive& reply)>;
  using Handler = std::function<void(const KeyedArchive& args, const Reply& reply)>;
  // For a message declared with a descriptor: the handler owns `descriptor` (close-on-exec).
  using DescriptorHandler = std::function<void(const KeyedArchive& args, int descriptor, const Reply& reply)>;

  explicit Listener(Protocol protocol);
  void on(const std::string& name, Handler handler);
  void on(const std::string& name, DescriptorHandler handler);
  // Runs on ExitXPC, on the serving thread, just before the process ends; it must not
  // block (work still running is ended with the process).
  void onExit(std::function<void()> last) { m_onExit = std::move(last); }

  // Serves `fd` (the inherited channel): messages are handled one at a time, in
  // order, on the calling thread. Returns 0 at EOF, 2 when `fd` is not a socket,
  // 3 on a malformed frame (the connection ends, nothing else): also a message declared
  // with a descriptor that came without one, or descriptors beyond those declared. ExitXPC ends the
  // process with status 0 without returning.
  int run(int fd = kServiceFd);

 private:
  Protocol m_protocol;
  std::map<std::string, Handler> m_handlers;
  std::map<std::string, DescriptorHandler> m_descriptorHandlers;
  std::function<void()> m_onExit;
};

}  // namespace tovrel::ipc
