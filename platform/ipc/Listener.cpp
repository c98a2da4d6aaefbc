/*
 * Runs the service's end of a channel. After checking that it was handed a socket, the loop reads
 * one frame at a time, judges it against the protocol and passes it to the handler registered
 * under its name. Handlers run on the loop's own thread, so a slow one holds up the frames behind
 * it, but each gets a Reply that it may keep and call later. The handler maps are read without a
 * lock, so register before run().
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/ipc/Channel.h"
#include "platform/ipc/Ipc.h"

namespace tovrel::ipc {
namespace {

// A reply's byte values this large or larger are sent from where they are.
constexpr size_t kSentApart = 64 * 1024;

}  // namespace

Listener::Listener(Protocol protocol) : m_protocol(std::move(protocol)) {}

void Listener::on(const std::string& name, Handler handler) { m_handlers[name] = std::move(handler); }

// A name registered here wins over a plain handler of the same name, which is then not called.
void Listener::on(const std::string& name, DescriptorHandler handler) {
  m_descriptorHandlers[name] = std::move(handler);
}

int Listener::run(int fd) {
  struct stat st;
  // Started by hand, the process has no socket at this number and stops here with 2.
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    std::fprintf(stderr, "%s: must be started by the program, over its service channel\n", m_protocol.name().c_str());
    return 2;
  }
  // Replies may be sent from other threads, also after run() returns.
  auto writer = std::make_shared<detail::FrameWriter>(fd);
  // A copy shared with the replies, which may outlive this Listener.
  auto protocol = std::make_shared<const Protocol>(m_protocol);
  detail::FrameReader reader(fd, true);
  for (;;) {
    Frame frame;
    const auto result = reader.next(frame);
    if (result == detail::FrameReader::Result::End) return 0;
    std::string why = "malformed frame";
    // checkMessage goes first: the find() results below are used without a null check.
    bool accepted = result == detail::FrameReader::Result::Frame && frame.kind == FrameKind::Message &&
                    protocol->checkMessage(frame.name, frame.args, &why);
    if (accepted && frame.requestId != 0 && !protocol->find(frame.name)->hasReply) {
      why = "a reply was asked for " + frame.name;
      accepted = false;
    }
    int descriptor = frame.descriptor;
    // Either mismatch ends the connection: declared but absent, or present but not declared.
    if (accepted && protocol->find(frame.name)->descriptor != (descriptor >= 0)) {
      why = descriptor >= 0 ? frame.name + " came with a descriptor" : frame.name + " came without its descriptor";
      accepted = false;
    }
    if (!accepted) {
      // Until a handler takes the descriptor, closing it is the loop's task.
      if (descriptor >= 0) ::close(descriptor);
      std::fprintf(stderr, "%s: connection ended: %s\n", m_protocol.name().c_str(), why.c_str());
      writer->close();
      return 3;
    }
    if (frame.name == kExitMessage) {
      // The last chance to tidy up: _exit runs no destructors and waits for no thread.
      if (m_onExit) m_onExit();
      ::_exit(0);
    }
    auto it = m_handlers.find(frame.name);
    auto withDescriptor = m_descriptorHandlers.find(frame.name);
    if (withDescriptor == m_descriptorHandlers.end() && descriptor >= 0) ::close(descriptor);
    // An accepted message without a handler is skipped; a caller that asked for a reply gets none.
    if (it == m_handlers.end() && withDescriptor == m_descriptorHandlers.end()) continue;
    const uint64_t id = frame.requestId;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Reply reply = [writer, protocol, id, name = frame.name, answered](const KeyedArchive& args) {
      // Id 0 means that no reply was asked for. The first call uses up the reply, even if its
      // arguments are then refused.
      if (id == 0 || answered->exchange(true)) return;
      std::string why;
      if (!protocol->checkReply(name, args, &why)) {
        std::fprintf(stderr, "%s: reply to %s not sent: %s\n", protocol->name().c_str(), name.c_str(), why.c_str());
        return;
      }
      // Encoded from the caller's arguments, whose large byte values (a picture) are sent
      // from where they are, never copied.
      std::vector<KeyedArchive::Apart> apart;
      const auto encoded = EncodeFrame(FrameKind::Reply, id, name, args, kSentApart, apart);
      writer->writeEncoded(encoded, apart);
    };
    if (withDescriptor != m_descriptorHandlers.end()) {
      // From here the handler owns the descriptor.
      if (descriptor >= 0) withDescriptor->second(frame.args, descriptor, reply);
    } else {
      it->second(frame.args, reply);
    }
  }
}

}  // namespace tovrel::ipc
