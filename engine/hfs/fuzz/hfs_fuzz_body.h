// libFuzzer target for the HFS+ parsers: volume header, B-tree headers, catalog
// lookups, both journal walks and the file reader, over an image in a memory file.
//
// Input byte 0 picks the form: even = the rest is a whole image; odd = the rest is a
// list of patches onto the hfsplus-4k fixture volume, so the fuzzer reaches the
// catalog and the journal at once. A patch is: region (1 byte: volume header,
// catalog, journal info block, journal, anywhere), offset in the region (3 bytes,
// big-endian, taken modulo its size), length (1 byte), then the bytes.
#pragma once
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/coding/ByteReader.h"
#include "engine/hfs/CHFSPlusVolume.h"
#include "engine/hfs/NSRecoverFileHFS.h"
#include "engine/hfs/ScanHFS.h"

#ifndef TOVREL_FIXTURES_DIR
#error "TOVREL_FIXTURES_DIR must name the tests/fixtures folder"
#endif

namespace hfs_fuzz {

using namespace tovrel;

class CollectingDelegate : public NSScanDelegate {
 public:
  void ScanDeleteFileData(NSDeletedFileModelPtr file) override {
    if (ends) __builtin_trap();  // nothing after the end
    if (files.size() < 64) files.push_back(file);
  }
  void ScanDeepFileData(NSDeepScanFileModelPtr) override {}
  void ScanProgress(uint64_t current, uint64_t total, const std::optional<std::string>&) override {
    if (current > total) __builtin_trap();
  }
  void ScanComplete() override { ++ends; }
  void ScanFailure(const std::optional<std::string>&) override { ++ends; }
  std::vector<NSDeletedFileModelPtr> files;
  int ends = 0;
};

inline uint64_t BE(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

struct Base {
  std::vector<uint8_t> image;
  uint64_t region[5][2] = {};  // start, size
  int fd = -1;
  std::string path;
};

inline Base& Fixture() {
  static Base base = [] {
    Base b;
    const std::string gz = std::string(TOVREL_FIXTURES_DIR) + "/images/hfsplus-4k.img.gz";
    gzFile in = gzopen(gz.c_str(), "rb");
    if (!in) __builtin_trap();
    std::vector<char> chunk(1 << 20);
    int n = 0;
    while ((n = gzread(in, chunk.data(), unsigned(chunk.size()))) > 0)
      b.image.insert(b.image.end(), chunk.data(), chunk.data() + n);
    gzclose(in);
    const uint64_t bs = BE(b.image, 1024 + 40, 4);
    const uint64_t jib = BE(b.image, 1024 + 12, 4) * bs;
    b.region[0][0] = 1024, b.region[0][1] = 512;
    b.region[1][0] = BE(b.image, 1024 + 272 + 16, 4) * bs, b.region[1][1] = BE(b.image, 1024 + 272, 8);
    b.region[2][0] = jib, b.region[2][1] = 180;
    b.region[3][0] = BE(b.image, jib + 36, 8), b.region[3][1] = BE(b.image, jib + 44, 8);
    b.region[4][0] = 0, b.region[4][1] = b.image.size();
    b.fd = memfd_create("hfs-fuzz-base", MFD_CLOEXEC);
    if (b.fd < 0 || ::write(b.fd, b.image.data(), b.image.size()) != ssize_t(b.image.size())) __builtin_trap();
    b.path = "/proc/self/fd/" + std::to_string(b.fd);
    return b;
  }();
  return base;
}

inline void Exercise(const std::string& path) {
  ScanHFS scanner;
  CollectingDelegate delegate;
  scanner.setDelegate(&delegate);
  scanner.scan(path, "/", "/");
  if (delegate.ends != 1) __builtin_trap();  // every run ends exactly once
  NSRecoverFileHFS reader;
  // Each read walks the journal again: two files are enough to reach the reader.
  for (size_t i = 0; i < delegate.files.size() && i < 2; ++i) {
    const auto& file = delegate.files[i == 0 ? 0 : delegate.files.size() - 1];
    reader.RecvoeryFile(file, path, "/", 1, "/dev/null/no-such-target", nullptr, nullptr);
    CHFSPlusVolume volume;
    if (volume.OpenVolume(path)) {
      if (auto fork = NSRecoverFileHFS::FindFork(volume, uint32_t(file->FileRecord()), file->FileSize())) {
        for (uint64_t at = 0; at < fork->logicalSize && at < (1u << 20); at += 4096) volume.ForkPosition(*fork, at);
      }
    }
  }
}

// One fuzz input; the target and the malformed-input test both run it.
inline int FuzzHfs(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The pure decoders straight on the input.
  (void)ParseHFSVolumeHeader(ByteReader(data, size));
  (void)ParseHFSBTreeHeader(ByteReader(data, size));
  CHFSPlusVolume::GetName(ByteReader(data, size));
  HFSTimeText(size >= 5 ? uint32_t(data[1]) << 24 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 8 | data[4] : 0);

  if (!(data[0] & 1)) {
    const int fd = memfd_create("hfs-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 1 && ::write(fd, data + 1, size - 1) != ssize_t(size - 1)) {
      ::close(fd);
      return 0;
    }
    Exercise("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    return 0;
  }

  Base& base = Fixture();
  struct Undo {
    uint64_t at;
    size_t length;
  };
  std::vector<Undo> undo;
  size_t pos = 1;
  while (pos + 5 <= size && undo.size() < 16) {
    const unsigned r = data[pos] % 5;
    const uint64_t offset = (uint64_t(data[pos + 1]) << 16 | uint64_t(data[pos + 2]) << 8 | data[pos + 3]);
    size_t length = data[pos + 4];
    pos += 5;
    length = std::min(length, size - pos);
    if (base.region[r][1] == 0) continue;
    uint64_t at = base.region[r][0] + offset % base.region[r][1];
    if (at >= base.image.size()) continue;
    length = std::min<uint64_t>(length, base.image.size() - at);
    if (::pwrite(base.fd, data + pos, length, off_t(at)) != ssize_t(length)) __builtin_trap();
    undo.push_back({at, length});
    pos += length;
  }
  Exercise(base.path);
  for (const Undo& u : undo)
    if (::pwrite(base.fd, base.image.data() + u.at, u.length, off_t(u.at)) != ssize_t(u.length)) __builtin_trap();
  return 0;
}

}  // namespace hfs_fuzz
