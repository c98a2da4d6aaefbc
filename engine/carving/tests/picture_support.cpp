/*
 * Assembles small JPEG and TIFF files byte by byte and runs one module's header checks and follow
 * over them in memory. Cat joins parts, Segment and Jpeg build marker segments with it, and Tiff
 * lays out an IFD with its out-of-line values. CarveWith pads the finished bytes with random data,
 * tries the signatures in the index that IndexOf keeps for the hint, and hands the first accepted
 * candidate to carving_follow through a MemorySource. Outcome turns the resulting Carved into a
 * gtest assertion.
 */
#include "engine/carving/tests/picture_support.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include "engine/carving/CarvingFollow.h"
#include "engine/carving/CarvingIndex.h"

namespace tovrel::test {

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Growing fills the gap before `at` with zeros; otherwise the length stays and the range is
// overwritten.
void PutAt(Bytes& b, size_t at, const Bytes& v) {
  if (b.size() < at + v.size()) b.resize(at + v.size());
  std::copy(v.begin(), v.end(), b.begin() + ptrdiff_t(at));
}

Bytes U16(uint16_t v, bool big) {
  return big ? Bytes{uint8_t(v >> 8), uint8_t(v)} : Bytes{uint8_t(v), uint8_t(v >> 8)};
}

Bytes U32(uint32_t v, bool big) {
  Bytes b = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  if (big) std::reverse(b.begin(), b.end());
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Segment(uint8_t marker, const Bytes& payload) {
  // The length counts its own two bytes but not the marker, so a 3-byte payload gives 00 05. At 16
  // bits it limits the payload to 65533 bytes.
  return Cat({{0xFF, marker}, U16(uint16_t(payload.size() + 2), true), payload});
}

Bytes Dht() {
  // A table id byte, then 16 counts of codes by length. The counts add up to 12 (1 + 5 + six times
  // 1) and must match the number of symbols appended below.
  Bytes payload = {0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  for (uint8_t s = 0; s < 12; ++s) payload.push_back(s);
  return Segment(0xC4, payload);
}

Bytes Jpeg(uint16_t width, uint16_t height, const Bytes& before, const Bytes& scan) {
  Bytes dqt(65, 1);
  dqt[0] = 0;
  // SOF stores the height before the width, the reverse of the parameter order.
  const Bytes sof = Cat({{8}, U16(height, true), U16(width, true), {1, 1, 0x11, 0}});
  return Cat({{0xFF, 0xD8}, Segment(0xE0, Cat({Str("JFIF"), {0, 1, 1, 0, 0, 1, 0, 1, 0, 0}})), before,
              Segment(0xDB, dqt), Segment(0xC0, sof), Dht(), Segment(0xDA, {1, 1, 0x00, 0, 0x3F, 0}), scan,
              {0xFF, 0xD9}});
}

Bytes Tiff(bool big, const std::vector<TiffEntry>& entries, uint32_t ifdOffset, const Bytes& prefix,
           const Bytes& tail, uint32_t nextIfd) {
  Bytes out = Cat({Str(big ? "MM" : "II"), U16(42, big), U32(ifdOffset, big)});
  PutAt(out, 8, prefix);
  out.resize(std::max<size_t>(out.size(), ifdOffset));
  Bytes extra;
  // First byte after the IFD: entry count, 12 bytes per entry, next-IFD offset. Two entries at
  // offset 8 give 8 + 2 + 24 + 4 = 38. The prefix must not reach past this point, or the value
  // offsets would no longer match.
  const uint32_t extraAt = ifdOffset + 2 + 12 * uint32_t(entries.size()) + 4;
  Bytes ifd = U16(uint16_t(entries.size()), big);
  for (const TiffEntry& e : entries) {
    ifd = Cat({ifd, U16(e.tag, big), U16(e.type, big), U32(e.count, big)});
    if (e.data.size() <= 4) {
      Bytes inline4 = e.data;
      inline4.resize(4);
      ifd = Cat({ifd, inline4});
    } else {
      ifd = Cat({ifd, U32(extraAt + uint32_t(extra.size()), big)});
      extra = Cat({extra, e.data});
      // Padding to an even length keeps the next value on a word boundary relative to extraAt; the
      // entry's count is unaffected.
      if (extra.size() % 2) extra.push_back(0);
    }
  }
  ifd = Cat({ifd, U32(nextIfd, big)});
  PutAt(out, ifdOffset, ifd);
  return Cat({out, extra, tail});
}

TiffEntry Ascii(uint16_t tag, const std::string& text) {
  Bytes data = Str(text);
  data.push_back(0);
  return {tag, 2, uint32_t(data.size()), data};
}

TiffEntry Long(uint16_t tag, uint32_t value, bool big) { return {tag, 4, 1, U32(value, big)}; }

namespace {

class MemorySource : public CarvingSource {
 public:
  explicit MemorySource(const Bytes& bytes) : m_bytes(bytes) {}
  bool Read(uint64_t at, uint8_t* out, size_t n) override {
    // Clearing first makes a read that runs past the end return zeros for the rest instead of
    // failing.
    std::memset(out, 0, n);
    if (at < m_bytes.size()) std::memcpy(out, m_bytes.data() + at, std::min<uint64_t>(n, m_bytes.size() - at));
    return true;
  }
  uint64_t OnDevice() const override { return m_bytes.size(); }

 private:
  const Bytes& m_bytes;
};

// One index per module, kept for the process: states refer to its stats entries.
const CarvingIndex& IndexOf(const file_hint* hint) {
  static std::map<const file_hint*, std::unique_ptr<CarvingIndex>> indexes;
  auto& index = indexes[hint];
  if (!index) {
    index = std::make_unique<CarvingIndex>();
    const file_hint* list[] = {hint, nullptr};
    index->Build(list);
  }
  return *index;
}

}  // namespace

Carved CarveWith(const file_hint* hint, const Bytes& file, const file_recovery_state* current,
                 unsigned int buffer_size) {
  Bytes device = file;
  // The fixed seed gives the same padding on every run, so a size found by the follow is
  // repeatable.
  std::mt19937 random(11);
  for (int i = 0; i < 65536; ++i) device.push_back(uint8_t(random()));
  file_recovery_state none{};
  none.block_size = 512;
  Carved out;
  for (const auto& node : IndexOf(hint).nodes())
    for (const auto& bucket : node->buckets)
      for (const signature_check* check : bucket) {
        // This leaves just the innermost loop; the outer ones go on, but each later bucket stops
        // here at its first check.
        if (out.accepted) break;
        if (std::memcmp(device.data() + check->offset, check->value, check->length) != 0) continue;
        file_recovery_state candidate{};
        candidate.block_size = 4096;
        if (check->header_check(device.data(), buffer_size, 0, current ? current : &none, &candidate) == 0) continue;
        candidate.stats_entry = check->stats;
        out.accepted = true;
        out.ext = candidate.ext_name ? candidate.ext_name : "";
        // Copied before the follow, so the caller sees what the header check set.
        out.state = candidate;
        MemorySource source(device);
        out.size = carving_follow(candidate, source);
      }
  return out;
}

testing::AssertionResult Outcome(const Carved& carved, const char* ext, uint64_t size) {
  if (ext == nullptr)
    return carved.accepted ? testing::AssertionFailure() << "taken as " << carved.ext : testing::AssertionSuccess();
  if (!carved.accepted) return testing::AssertionFailure() << "refused";
  if (carved.ext != ext || carved.size != size)
    return testing::AssertionFailure() << "taken as " << carved.ext << " of " << carved.size << " bytes";
  return testing::AssertionSuccess();
}

FILE* MemoryStream(const Bytes& bytes) {
  return fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "r");
}

}  // namespace tovrel::test
