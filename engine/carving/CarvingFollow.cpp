/*
 * Grows a found file half a buffer at a time while its data check asks for more, then lets the
 * file check seek through the covered bytes to settle the size. The stream is a heap cookie behind
 * fopencookie that only borrows the source, so the source must outlive the stream.
 */
#include "engine/carving/CarvingFollow.h"

#include <algorithm>
#include <cstring>

namespace tovrel {

namespace {

struct StreamCookie {
  CarvingSource* source;
  uint64_t length;
  uint64_t position;
};

ssize_t StreamRead(void* cookie, char* out, size_t n) {
  auto* c = static_cast<StreamCookie*>(cookie);
  if (c->position >= c->length) return 0;
  n = size_t(std::min<uint64_t>(n, c->length - c->position));
  if (!c->source->Read(c->position, reinterpret_cast<uint8_t*>(out), n)) return -1;
  c->position += n;
  return ssize_t(n);
}

int StreamSeek(void* cookie, off64_t* offset, int whence) {
  auto* c = static_cast<StreamCookie*>(cookie);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(c->position) : int64_t(c->length);
  int64_t target;
  // A target past the end is accepted, as in an ordinary file, and the next read then returns 0. A
  // negative or overflowing one fails and leaves the position alone.
  if (__builtin_add_overflow(base, int64_t(*offset), &target) || target < 0) return -1;
  c->position = uint64_t(target);
  *offset = target;
  return 0;
}

int StreamClose(void* cookie) {
  delete static_cast<StreamCookie*>(cookie);
  return 0;
}

}  // namespace

FILE* carving_open_stream(CarvingSource& source, uint64_t length) {
  auto* cookie = new StreamCookie{&source, length, 0};
  cookie_io_functions_t io = {StreamRead, nullptr, StreamSeek, StreamClose};
  FILE* stream = fopencookie(cookie, "r", io);
  // Without a stream no StreamClose will run, so the cookie is freed here.
  if (stream == nullptr) delete cookie;
  return stream;
}

uint64_t carving_follow(file_recovery_state& state, CarvingSource& source) {
  constexpr unsigned int half = kCarvingFollowStep;
  unsigned char buffer[2 * half] = {};
  const uint64_t onDevice = source.OnDevice();
  if (!source.Read(0, buffer + half, half)) return 0;
  bool ended = false;  // a data check gave its final answer
  while (state.data_check != nullptr) {
    if (state.data_check(buffer, sizeof buffer, &state) != DC_CONTINUE) {
      ended = true;
      break;
    }
    state.current_size += half;
    // Past the device every further byte is zero: nothing more to learn there.
    if (state.current_size > kCarvingFollowLimit || state.current_size > onDevice) break;
    // The upper half becomes the lower one and the next step is read in behind it: with
    // current_size at 4096 the buffer holds file bytes 0 to 8191.
    std::memcpy(buffer, buffer + half, half);
    if (!source.Read(state.current_size, buffer + half, half)) return 0;
  }
  if (state.file_check != nullptr) {
    // The bytes covered: up to the end of the last buffer a data check ended in.
    uint64_t covered = state.current_size + (ended ? half : 0);
    covered = std::min(covered, kCarvingFollowLimit);
    FILE* stream = carving_open_stream(source, covered);
    if (stream == nullptr) return 0;
    state.output_stream = stream;
    // Starts as the covered size; the file check may replace it, with 0 for a rejected file.
    state.current_size = covered;
    state.file_check(&state);
    state.output_stream = nullptr;
    fclose(stream);
    return state.current_size;
  }
  if (ended && state.expected_size != 0) return state.expected_size;
  return state.current_size;
}

}  // namespace tovrel
