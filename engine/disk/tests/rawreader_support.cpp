/*
 * Generates test data in which each byte follows from its offset, so what a reader returns can be
 * checked at any position without a second copy. The image is built on first use and kept on disk
 * for later processes; the loop device over it is made only when a test asks for its path or
 * outcome. Failures show up as empty paths, and the outcome explains a missing loop device.
 */
#include "engine/disk/tests/rawreader_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "LoopDevice.h"

namespace tovrel::rawreader_test {

namespace {
// The SplitMix64 mixing step. Each stage can be undone, so different indexes give different words
// and data from a wrong word-aligned offset does not match.
uint64_t PatternWord(uint64_t index) {
  uint64_t z = index + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
}  // namespace

uint8_t PatternByte(uint64_t o) { return uint8_t(PatternWord(o / 8) >> (8 * (o % 8))); }

int64_t FirstPatternMismatch(const uint8_t* data, uint64_t length, uint64_t offset) {
  uint64_t i = 0;
  // Single bytes up to the next word boundary: from offset 12345677, which is 5 past one, that is
  // 3 bytes. A length of 0 passes all three loops and gives -1.
  for (; i < length && (offset + i) % 8; ++i)
    if (data[i] != PatternByte(offset + i)) return int64_t(i);
  for (; i + 8 <= length; i += 8) {  // one word at a time
    const uint64_t w = PatternWord((offset + i) / 8);
    for (unsigned k = 0; k < 8; ++k)
      if (data[i + k] != uint8_t(w >> (8 * k))) return int64_t(i + k);
  }
  for (; i < length; ++i)
    if (data[i] != PatternByte(offset + i)) return int64_t(i);
  return -1;
}

bool WritePatternFile(const std::string& path, uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<uint8_t> chunk(1 << 20);
  bool ok = true;
  for (uint64_t at = 0; ok && at < size; at += chunk.size()) {
    const uint64_t n = std::min<uint64_t>(chunk.size(), size - at);
    for (uint64_t i = 0; i < n; i += 8) {  // chunks start on word boundaries
      const uint64_t w = PatternWord((at + i) / 8);
      // The second condition cuts the last word short when size is not a multiple of 8.
      for (uint64_t k = 0; k < 8 && i + k < n; ++k) chunk[i + k] = uint8_t(w >> (8 * k));
    }
    ok = ::pwrite(fd, chunk.data(), n, off_t(at)) == ssize_t(n);
  }
  // close comes first so that the descriptor is released after a failed write too.
  return ::close(fd) == 0 && ok;
}

namespace {
// One image for every test process of a build tree: written once under a temporary
// name and renamed into place, so concurrent tests never see a partial image.
struct Shared {
  std::string image;
  std::unique_ptr<fixtures::LoopDevice> loop;
  Shared() {
    image = std::string(TOVREL_BIN_DIR) + "/../rawreader-pattern-v1.img";
    struct stat st {};
    // Only the size is compared, so a changed pattern needs a new file name, or an image already
    // on disk would be reused.
    if (::stat(image.c_str(), &st) == 0 && uint64_t(st.st_size) == kSharedImageBytes) return;
    const std::string temp = image + ".tmp" + std::to_string(::getpid());
    if (!WritePatternFile(temp, kSharedImageBytes) || ::rename(temp.c_str(), image.c_str()) != 0) {
      ::unlink(temp.c_str());
      image.clear();
    }
  }
};
Shared& TheShared() {
  static Shared shared;
  return shared;
}
}  // namespace

const std::string& SharedImagePath() { return TheShared().image; }

const std::string& SharedLoopPath() {
  Shared& s = TheShared();
  if (!s.loop && !s.image.empty()) s.loop = std::make_unique<fixtures::LoopDevice>(s.image);
  static const std::string none;
  return s.loop ? s.loop->path() : none;
}

fixtures::Outcome SharedLoopOutcome() {
  // Called for its effect: it makes the device if no test has asked for it yet.
  SharedLoopPath();
  const Shared& s = TheShared();
  return s.loop ? s.loop->outcome() : fixtures::Outcome{{}, "no image for the loop device"};
}

}  // namespace tovrel::rawreader_test
