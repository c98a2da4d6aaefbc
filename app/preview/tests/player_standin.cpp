// A stand-in for the player service, for tests of what the program takes from a player it
// cannot trust. TOVREL_STANDIN_PLAYER picks what it does once started:
//   frame        answers the first Events with an 8000 × 8000 picture
//   text         answers the first Events with a 100 MB text for its error
//   unsolicited  sends thirty 200 MiB answers to questions never asked
//   flood        sends small answers to questions never asked, without end
//   silent       answers nothing
//   end          answers the first Events (Loaded, 111 s), then ends
//   once         answers the first Events (Loaded, 2 s), then nothing
//   unknown      answers the first Events with a media status no player has, then nothing
//   fails        answers the first Events (Loaded, a video of 3 s with sound); once Play has
//                come, the next with an error of the kind TOVREL_STANDIN_REASON gives (a
//                PlayerReason's number), then nothing
//   deaf         answers the first Events (Loaded, 1 h), then reads nothing more
//   peek         answers the first Events (Loaded, 1 h), then reads nothing more but still
//                answers each Events it finds by peeking
//   stalls       the first TOVREL_STANDIN_STALLS stand-ins started (each claims the next
//                number by making the file started.N in the folder TOVREL_STANDIN_STARTS)
//                read the whole file they are handed, as a demuxer does, and answer each
//                Events with Loading for good; a later one reads the file's first bytes
//                through its descriptor and answers Loaded (3 s) when they are the file's
//                start, Invalid (damaged) when not. Each answers a few times a second, with
//                the number of the last command it carried out, Playing or Paused as asked
//                and the position of the last Seek. TOVREL_STANDIN_OPEN_MS: each takes that
//                long over the file before it reads on, as speech decoded in the service.
// TOVREL_STANDIN_VIDEO set: every answer says the media holds a picture too.
// Large answers are written in pieces as they are made; TOVREL_STANDIN_REPORT names a file
// that holds the bytes announced and the bytes written so far ("ANNOUNCED WRITTEN").
// With TOVREL_STANDIN_LINGER set, the stand-in and a helper it starts in its process group
// outlive the end of the channel, as a service does that ignores it.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/Ipc.h"
#include "services/player/PlayerProtocol.h"
#include "tests/fixtures/UnreadChannel.h"

namespace {

using namespace tovrel;
namespace k = player_key;

int g_report = -1;
uint64_t g_announced = 0, g_written = 0;

void Report() {
  if (g_report < 0) return;
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%20llu %20llu\n", static_cast<unsigned long long>(g_announced),
                              static_cast<unsigned long long>(g_written));
  (void)!::pwrite(g_report, line, size_t(n), 0);
}

// Writes all of `data`, or ends the stand-in when the program has closed the channel.
void Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(ipc::kServiceFd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Report();
      std::_Exit(0);
    }
    // The report follows every mebibyte, so that it stands even when the stand-in is killed.
    if ((g_written >> 20) != ((g_written + uint64_t(n)) >> 20)) Report();
    g_written += uint64_t(n);
    data += n;
    size -= size_t(n);
  }
}

KeyedArchive State(uint64_t durationMs) {
  KeyedArchive a;
  a.encodeNumber(k::kSequence, 1);
  a.encodeNumber(k::kStatus, uint64_t(PlayerStatus::Loaded));
  a.encodeNumber(k::kState, uint64_t(PlayerState::Stopped));
  a.encodeNumber(k::kPosition, 0);
  a.encodeNumber(k::kDuration, durationMs);
  a.encodeBool(k::kVideo, std::getenv("TOVREL_STANDIN_VIDEO") != nullptr);
  a.encodeBool(k::kAudio, true);
  a.encodeNumber(k::kError, uint64_t(PlayerError::None));
  a.encodeNumber(k::kReason, uint64_t(PlayerReason::None));
  return a;
}

// Sends an answer to `id` whose value `key` (of `type`) holds `size` bytes: `head` first,
// then zeros. The value is made as it is written, never whole.
void SendLarge(uint64_t id, KeyedArchive answer, const char* key, KeyedValue::Type type, uint64_t size,
               std::vector<uint8_t> head = {}) {
  // The answer with a marker in place of the value, then the marker's length field made the value's.
  const std::vector<uint8_t> marker = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0xF0, 0x0F};
  if (type == KeyedValue::Type::Text)
    answer.encodeObject(key, std::string(marker.begin(), marker.end()));
  else
    answer.encodeBytes(key, marker);
  ipc::Frame frame;
  frame.kind = ipc::FrameKind::Reply;
  frame.requestId = id;
  frame.name = "Events";
  frame.args = std::move(answer);
  std::vector<uint8_t> bytes = ipc::EncodeFrame(frame);
  const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()) - bytes.begin();
  const uint64_t body = bytes.size() - 4 - marker.size() + size;
  for (int i = 0; i < 4; ++i) {
    bytes[size_t(i)] = uint8_t(body >> (8 * i));
    bytes[size_t(at) - 4 + size_t(i)] = uint8_t(size >> (8 * i));
  }
  g_announced += 4 + body;
  Report();
  Write(bytes.data(), size_t(at));
  Write(head.data(), head.size());
  std::vector<uint8_t> zeros(1 << 16, 0);
  for (uint64_t left = size - head.size(); left > 0;) {
    const size_t piece = size_t(std::min<uint64_t>(left, zeros.size()));
    Write(zeros.data(), piece);
    left -= piece;
  }
  Write(bytes.data() + at + marker.size(), bytes.size() - size_t(at) - marker.size());
}

void Send(uint64_t id, const KeyedArchive& answer) {
  ipc::Frame frame;
  frame.kind = ipc::FrameKind::Reply;
  frame.requestId = id;
  frame.name = "Events";
  frame.args = answer;
  const std::vector<uint8_t> bytes = ipc::EncodeFrame(frame);
  g_announced += bytes.size();
  Write(bytes.data(), bytes.size());
}

// The next message from the program; false at its end.
bool NextMessage(std::vector<uint8_t>& buffer, ipc::Frame& frame) {
  for (;;) {
    size_t consumed = 0;
    const auto status = ipc::DecodeFrame(buffer, frame, consumed);
    if (status == ipc::DecodeStatus::Malformed) return false;
    if (status == ipc::DecodeStatus::Complete) {
      buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(consumed));
      return true;
    }
    uint8_t chunk[4096];
    const ssize_t n = ::read(ipc::kServiceFd, chunk, sizeof chunk);  // a descriptor sent along is closed
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.insert(buffer.end(), chunk, chunk + n);
  }
}

// The id of the next Events from the program; 0 at its end.
uint64_t NextQuestion(std::vector<uint8_t>& buffer) {
  for (ipc::Frame frame; NextMessage(buffer, frame);)
    if (frame.name == "Events") return frame.requestId;
  return 0;
}

// The number of this stand-in among those started for a test: the first file started.N
// it makes in `folder`.
int StartedNumber(const std::string& folder) {
  for (int n = 0; n < 1000; ++n) {
    const int fd = ::open((folder + "/started." + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return n;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Whether what `fd` reads at its offset is the file's start.
bool ReadsFromTheStart(int fd) {
  char head[64], start[64];
  const ssize_t n = ::read(fd, head, sizeof head);
  return n > 0 && ::pread(fd, start, size_t(n), 0) == n && std::memcmp(head, start, size_t(n)) == 0;
}

int Stalls() {
  const char* starts = std::getenv("TOVREL_STANDIN_STARTS");
  const char* stalls = std::getenv("TOVREL_STANDIN_STALLS");
  const int number = starts ? StartedNumber(starts) : -1;
  const bool stalled = number < 0 || number < (stalls ? std::atoi(stalls) : 1);
  std::mutex mutex;
  KeyedArchive state = State(3000);
  state.encodeNumber(k::kSequence, 0);
  state.encodeNumber(k::kStatus, uint64_t(PlayerStatus::Loading));
  state.encodeNumber(k::kDuration, 0);
  std::optional<ipc::Listener::Reply> waiting;
  auto set = [&](const char* key, uint64_t value) {
    std::lock_guard lock(mutex);
    state.encodeNumber(key, value);
  };
  auto carried = [&](const KeyedArchive& args) {
    std::lock_guard lock(mutex);
    const uint64_t n = args.decodeUInt64(k::kSequence).value_or(0);
    state.encodeNumber(k::kSequence, std::max(n, state.decodeUInt64(k::kSequence).value_or(0)));
  };
  ipc::Listener listener(PlayerProtocol());
  const char* openMs = std::getenv("TOVREL_STANDIN_OPEN_MS");
  listener.on("Open", [&](const KeyedArchive& args, int fd, const ipc::Listener::Reply&) {
    if (openMs) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(openMs)));
    if (stalled) {
      char chunk[65536];
      while (::read(fd, chunk, sizeof chunk) > 0) {
      }
    } else if (ReadsFromTheStart(fd)) {
      set(k::kStatus, uint64_t(PlayerStatus::Loaded));
      set(k::kDuration, 3000);
    } else {
      set(k::kStatus, uint64_t(PlayerStatus::Invalid));
      set(k::kError, uint64_t(PlayerError::Resource));
      set(k::kReason, uint64_t(PlayerReason::Damaged));
    }
    ::close(fd);
    carried(args);
  });
  const auto command = [&](const char* name, std::function<void(const KeyedArchive&)> apply) {
    listener.on(name, [&, apply](const KeyedArchive& args, const ipc::Listener::Reply&) {
      if (apply) apply(args);
      carried(args);
    });
  };
  command("Play", [&](const KeyedArchive&) { set(k::kState, uint64_t(PlayerState::Playing)); });
  command("Pause", [&](const KeyedArchive&) { set(k::kState, uint64_t(PlayerState::Paused)); });
  command("Stop", [&](const KeyedArchive&) {
    set(k::kState, uint64_t(PlayerState::Stopped));
    set(k::kPosition, 0);
  });
  command("Seek", [&](const KeyedArchive& args) { set(k::kPosition, args.decodeUInt64(k::kPosition).value_or(0)); });
  command("Volume", nullptr);
  command("Size", nullptr);
  listener.on("Events", [&](const KeyedArchive&, const ipc::Listener::Reply& reply) {
    std::lock_guard lock(mutex);
    waiting = reply;
  });
  std::atomic<bool> done{false};
  std::thread answerer([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::lock_guard lock(mutex);
      if (waiting) (*waiting)(state);
      waiting.reset();
    }
  });
  const int status = listener.run();
  done = true;
  answerer.join();
  return status;
}

}  // namespace

int Serve();

// Stays until killed.
[[noreturn]] void Linger() {
  for (;;) ::pause();
}

int main() {
  if (!std::getenv("TOVREL_STANDIN_LINGER")) return Serve();
  if (::fork() == 0) {
    ::close(ipc::kServiceFd);
    Linger();
  }
  Serve();
  Linger();
}

int Serve() {
  const char* mode = std::getenv("TOVREL_STANDIN_PLAYER");
  const std::string what = mode ? mode : "";
  if (const char* report = std::getenv("TOVREL_STANDIN_REPORT"))
    g_report = ::open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Report();
  if (what == "stalls") return Stalls();
  std::vector<uint8_t> buffer;
  if (what == "deaf" || what == "peek") {
    fixtures::AnswerOnceThenStopReading(
        ipc::kServiceFd,
        [](const ipc::Frame& request) -> std::optional<KeyedArchive> {
          if (request.name != "Events") return std::nullopt;
          return State(3600 * 1000);
        },
        what == "peek", std::chrono::milliseconds(10));
    return 0;
  }
  if (what == "unsolicited") {
    for (uint64_t i = 0; i < 30; ++i)
      SendLarge(1000 + i, State(3000), k::kFrame, KeyedValue::Type::Bytes, 200ull << 20);
  } else if (what == "flood") {
    for (uint64_t i = 0;; ++i) Send(1000 + i, State(3000));
  } else if (const uint64_t id = NextQuestion(buffer)) {
    if (what == "frame") {
      std::vector<uint8_t> head(8);
      for (int i = 0; i < 4; ++i) head[size_t(i)] = head[size_t(4 + i)] = uint8_t(8000u >> (8 * i));
      SendLarge(id, State(3000), k::kFrame, KeyedValue::Type::Bytes, 8 + 4ull * 8000 * 8000, head);
    } else if (what == "text") {
      SendLarge(id, State(3000), k::kError, KeyedValue::Type::Text, 100'000'000);
    } else if (what == "fails") {
      KeyedArchive state = State(3000);
      state.encodeBool(k::kVideo, true);
      Send(id, state);
      bool played = false;
      uint64_t asked = 0, sequence = 1;
      for (ipc::Frame frame; !(played && asked) && NextMessage(buffer, frame);) {
        if (frame.name == "Events") asked = frame.requestId;
        if (frame.name == "Play") played = true;
        sequence = std::max(sequence, frame.args.decodeUInt64(k::kSequence).value_or(0));
      }
      if (played && asked) {
        const char* reason = std::getenv("TOVREL_STANDIN_REASON");
        state.encodeNumber(k::kSequence, sequence);
        state.encodeNumber(k::kStatus, uint64_t(PlayerStatus::Invalid));
        state.encodeNumber(k::kError, uint64_t(PlayerError::Resource));
        state.encodeNumber(k::kReason, reason ? std::strtoull(reason, nullptr, 10) : 0);
        Send(asked, state);
      }
    } else if (what == "unknown") {
      KeyedArchive state = State(3000);
      state.encodeNumber(k::kStatus, kLastPlayerStatus + 1);
      Send(id, state);
    } else if (what == "end" || what == "once") {
      Send(id, State(what == "end" ? 111000 : 2000));
      if (what == "end") return 0;
    }
  }
  while (NextQuestion(buffer) != 0) {
  }
  Report();
  return 0;
}
