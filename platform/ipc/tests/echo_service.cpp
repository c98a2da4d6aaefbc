// Test service: echoes, sleeps, crashes and misbehaves on request.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <cstdlib>
#include <thread>

#include "platform/ipc/tests/echo_protocol.h"
#include "tests/fixtures/UnreadChannel.h"

using namespace tovrel;
using namespace tovrel::ipc;

namespace {

// Set by the Linger handler and read where the process would otherwise end: after run() returns
// and after StopReading is done. A helper forked in that handler has its own copy.
bool g_linger = false;

// Stays until killed, as a service does that ignores the end of its channel.
[[noreturn]] void Linger() {
  // A handled signal makes pause() return, hence the loop.
  for (;;) ::pause();
}

}  // namespace

int main() {
  Listener listener(test::EchoProtocol());
  KeyedValue::List notes;
  listener.on("Echo", [](const KeyedArchive& args, const Listener::Reply& reply) { reply(args); });
  listener.on("Note", [&notes](const KeyedArchive& args, const Listener::Reply&) { notes.push_back(*args.decodeText("Text")); });
  listener.on("NoteFile", [&notes](const KeyedArchive&, int fd, const Listener::Reply&) {
    char buffer[64];
    // Reading at offset 0 gives the file's start wherever the descriptor's position stands. An
    // empty file or a failed read (-1) still adds a note, an empty one, so the caller can count on
    // one note for each file.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    notes.push_back(KeyedValue(std::string(buffer, size_t(n > 0 ? n : 0))));
    ::close(fd);
  });
  listener.on("Notes", [&notes](const KeyedArchive&, const Listener::Reply& reply) {
    KeyedArchive out;
    out.encodeList("List", notes);
    reply(out);
  });
  listener.on("Pid", [](const KeyedArchive&, const Listener::Reply& reply) {
    KeyedArchive out;
    out.encodeInt64("Pid", getpid());
    reply(out);
  });
  listener.on("Sleep", [](const KeyedArchive& args, const Listener::Reply& reply) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*args.decodeInt64("Milliseconds")));
    reply({});
  });
  listener.on("Crash", [](const KeyedArchive&, const Listener::Reply&) { std::abort(); });
  for (const char* raw : {"Raw", "RawBounded"})
    listener.on(raw, [](const KeyedArchive& args, const Listener::Reply&) {
      // The reply callback stays unused, since the bytes sent here take the reply's place on the
      // channel. MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that
      // would end the service.
      const auto* bytes = args.decodeBytes("Bytes");
      (void)!::send(kServiceFd, bytes->data(), bytes->size(), MSG_NOSIGNAL);
    });
  listener.on("Print", [](const KeyedArchive& args, const Listener::Reply& reply) {
    const std::string text = *args.decodeText("Text");
    for (int64_t i = *args.decodeInt64("Times"); i > 0; --i) std::fprintf(stderr, "%s\n", text.c_str());
    // Flushed before the reply, so the text has left stdio by the time the caller has its answer.
    std::fflush(stderr);
    reply({});
  });
  listener.on("Descriptors", [](const KeyedArchive&, const Listener::Reply& reply) {
    int64_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
      while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // The directory stream holds a descriptor of its own, which shows up in the listing and
        // must not count. Numbers up to kServiceFd are left out too.
        if (entry->d_name[0] != '.' && fd > kServiceFd && fd != dirfd(dir))
          ++count;
      }
      closedir(dir);
    }
    KeyedArchive out;
    out.encodeInt64("Count", count);
    reply(out);
  });
  listener.on("StopReading", [](const KeyedArchive& args, const Listener::Reply& reply) {
    // The answer has to go first: once the channel is no longer read as usual, the caller would
    // have nothing to tell it that the state is reached.
    reply({});
    fixtures::StopReading(
        kServiceFd,
        [](const Frame& request) -> std::optional<KeyedArchive> {
          if (request.name != "Echo") return std::nullopt;
          return request.args;
        },
        args.decodeBool("Peek").value_or(false), std::chrono::milliseconds(10));
    if (g_linger) Linger();
    // Ends the process inside the handler, so run() never gets back to the channel and no static
    // destructors run.
    std::_Exit(0);
  });
  listener.on("Linger", [](const KeyedArchive&, const Listener::Reply& reply) {
    g_linger = true;
    // A failed fork is not treated apart: the answer then carries -1 as Helper.
    const pid_t helper = ::fork();
    // The child gives up its copy of the channel. Otherwise the peer would not see the channel end
    // while the helper lives, even with the service gone.
    if (helper == 0) {
      ::close(kServiceFd);
      Linger();
    }
    KeyedArchive out;
    out.encodeInt64("Helper", helper);
    reply(out);
  });
  const int status = listener.run();
  // Reached once run() has returned; after a Linger request the status is never handed back and
  // only a signal ends the process.
  if (g_linger) Linger();
  return status;
}
