/*
 * Builds small files byte by byte in memory, with enough structure for a parser to recognise and
 * measure them. Most fields go through Put, which writes at a fixed offset and grows the buffer
 * with zeros, so a field left unset reads as zero. Nothing is kept between calls. The last builder
 * differs: it appends to a document it is given and takes the numbers it needs from that
 * document's trailer.
 */
#include "engine/deepscan/tests/builders.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

namespace tovrel::test {

void Put(Bytes& b, size_t at, const Bytes& v) {
  // Grows but does not shrink: 2 bytes written at 3 into a 3-byte block make it 5 long. Bytes
  // already there are overwritten.
  if (b.size() < at + v.size()) b.resize(at + v.size());
  std::copy(v.begin(), v.end(), b.begin() + long(at));
}

void PutText(Bytes& b, size_t at, const std::string& s) { Put(b, at, Bytes(s.begin(), s.end())); }

Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes Be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Le64(uint64_t v) {
  Bytes b = Le32(uint32_t(v));
  auto hi = Le32(uint32_t(v >> 32));
  b.insert(b.end(), hi.begin(), hi.end());
  return b;
}

Bytes Be64(uint64_t v) {
  Bytes b = Be32(uint32_t(v >> 32));
  auto lo = Be32(uint32_t(v));
  b.insert(b.end(), lo.begin(), lo.end());
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Ole(const std::vector<std::string>& names, const std::string& application, uint32_t difat) {
  // The 512-byte header precedes sector 0, so sector n starts at (n + 1) * 512: the FAT at 512,
  // the directory at 1024, the summary at 1536.
  Bytes b(11 * 512, 0);
  Put(b, 0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
  Put(b, 24, Le16(0x3E));
  Put(b, 26, Le16(3));
  Put(b, 28, Le16(0xFFFE));
  Put(b, 30, Le16(9));
  Put(b, 32, Le16(6));
  Put(b, 44, Le32(1));           // one FAT sector
  Put(b, 48, Le32(1));           // directory at sector 1
  Put(b, 56, Le32(4096));        // mini-stream cutoff
  Put(b, 60, Le32(0xFFFFFFFE));  // no mini FAT
  Put(b, 68, Le32(0xFFFFFFFE));
  Put(b, 72, Le32(difat));
  Put(b, 76, Le32(0));
  for (int i = 1; i < 109; ++i) Put(b, 76 + 4 * size_t(i), Le32(0xFFFFFFFF));
  const size_t fat = 512;
  for (int i = 0; i < 128; ++i) Put(b, fat + 4 * size_t(i), Le32(0xFFFFFFFF));
  Put(b, fat, Le32(0xFFFFFFFD));
  Put(b, fat + 4, Le32(0xFFFFFFFE));
  // Chains sectors 2 to 9: entry 2 holds 3, entry 8 holds 9, and entry 9 (at byte 36) ends the
  // chain. These eight sectors are the summary's 4096 bytes; a stream as long as the cutoff lies
  // in full sectors, not in the mini stream.
  for (uint32_t i = 2; i < 9; ++i) Put(b, fat + 4 * i, Le32(i + 1));
  Put(b, fat + 36, Le32(0xFFFFFFFE));
  auto entry = [&](size_t index, const std::string& name, uint8_t type, uint32_t start, uint32_t size) {
    // The directory sector holds four 128-byte entries, so at most three names fit after the root,
    // or two with a summary; a fifth entry would fall on sector 2.
    const size_t at = 1024 + 128 * index;
    for (size_t i = 0; i < name.size(); ++i) Put(b, at + 2 * i, Le16(uint8_t(name[i])));
    Put(b, at + 64, Le16(uint16_t(2 * (name.size() + 1))));
    b[at + 66] = type;
    Put(b, at + 116, Le32(start));
    Put(b, at + 120, Le32(size));
  };
  entry(0, "Root Entry", 5, 0xFFFFFFFE, 0);
  size_t index = 1;
  for (const auto& name : names) entry(index++, name, 2, 0xFFFFFFFE, 0);
  if (!application.empty()) {
    // The \x escape ends at S, which is no hexadecimal digit; a following letter from A to F would
    // be swallowed into it.
    entry(index, "\x05SummaryInformation", 2, 2, 4096);
    const size_t s = 3 * 512;
    Put(b, s, Le16(0xFFFE));
    Put(b, s + 44, Le32(48));
    Put(b, s + 48 + 4, Le32(1));    // one property
    Put(b, s + 48 + 8, Le32(18));   // application name
    Put(b, s + 48 + 12, Le32(16));  // at section + 16
    Put(b, s + 48 + 16, Le32(30));
    Put(b, s + 48 + 20, Le32(uint32_t(application.size() + 1)));
    PutText(b, s + 48 + 24, application);
  }
  return b;
}

// A frame rectangle of n-place numbers after the five places that hold n.
static Bytes SwfRect(int n, int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax) {
  // With n = 15 this makes 5 + 4 * 15 = 65 places, stored in 9 bytes with the last 7 bits zero.
  // Only the low n bits of a value are kept, so a negative one comes out in two's complement.
  std::vector<int> bits;
  for (int i = 4; i >= 0; --i) bits.push_back((n >> i) & 1);
  for (int32_t v : {xMin, xMax, yMin, yMax})
    for (int i = n - 1; i >= 0; --i) bits.push_back((uint32_t(v) >> i) & 1);
  Bytes out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) out[i / 8] |= uint8_t(bits[i] << (7 - i % 8));
  return out;
}

Bytes Swf(char kind, uint8_t version, uint32_t length, int32_t xMin) {
  Bytes body = Concat(SwfRect(15, xMin, 11000, 0, 8000), {0x00, 0x18, 0x01, 0x00});
  // A compressed file's length is that of its uncompressed form.
  body.resize(kind == 'C' && length > 8 ? length - 8 : 200, 0x00);
  Bytes b = {uint8_t(kind), 'W', 'S', version};
  b = Concat(b, Le32(length));
  if (kind == 'C') {
    uLongf n = compressBound(uLong(body.size()));
    Bytes z(n);
    compress(z.data(), &n, body.data(), uLong(body.size()));
    z.resize(n);
    return Concat(b, z);
  }
  b = Concat(b, body);
  b.resize(length, 0x00);
  return b;
}

static Bytes RarBlock(uint8_t type, uint16_t flags, const std::string& name, uint32_t dataSize) {
  Bytes h = {0x00, 0x00, type};
  Put(h, 3, Le16(flags));
  // Counts the 32 fixed bytes and the name but not the data: "a.txt" with 100 data bytes has a
  // header size of 37 and a block of 137 bytes.
  const uint16_t headerSize = uint16_t(32 + name.size());
  Put(h, 5, Le16(headerSize));
  Put(h, 7, Le32(dataSize));
  h.resize(26, 0);
  Put(h, 26, Le16(uint16_t(name.size())));
  h.resize(32, 0);
  h = Concat(h, Text(name));
  h.resize(h.size() + dataSize, 0x66);
  return h;
}

Bytes Rar(const std::vector<std::string>& names, uint32_t dataSize, bool end) {
  Bytes b = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  Bytes archive = {0, 0, 0x73, 0, 0, 13, 0};
  archive.resize(13, 0);
  b = Concat(b, archive);
  for (const auto& n : names) b = Concat(b, RarBlock(0x74, 0x8000, n, dataSize));
  if (end) b = Concat(b, {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00});
  return b;
}

Bytes Pe(uint16_t characteristics) {
  Bytes b = {'M', 'Z'};
  b.resize(64, 0);
  Put(b, 60, Le32(128));
  b.resize(128, 0);
  b = Concat(b, Text("PE"));
  b.resize(128 + 24, 0);
  Put(b, 128 + 6, Le16(1));     // one section
  Put(b, 128 + 20, Le16(224));  // optional header
  Put(b, 128 + 22, Le16(characteristics));
  const size_t section = 128 + 24 + 224;
  b.resize(section + 40, 0);
  PutText(b, section, ".text");
  Put(b, section + 16, Le32(512));
  Put(b, section + 20, Le32(1024));
  // Fills from the end of the section table at 416, so the gap before the section at 1024 holds
  // 0x90 too.
  b.resize(1536, 0x90);
  return b;
}

Bytes Updated(const Bytes& pdf, const std::string& title) {
  const std::string text(pdf.begin(), pdf.end());
  std::smatch m;
  // Takes the last trailer, so a file already updated can be updated again. Without any "trailer"
  // substr throws out_of_range.
  const std::string trailer = text.substr(text.rfind("trailer"));
  EXPECT_TRUE(std::regex_search(trailer, m, std::regex(R"(/Size (\d+))")));
  // Object numbers run from 0 to /Size - 1, so /Size is the first free one: with /Size 10 the new
  // object is 10 and the new trailer says 11.
  const uint64_t size = std::stoull(m[1]);
  EXPECT_TRUE(std::regex_search(trailer, m, std::regex(R"(/Root \d+ \d+ R)")));
  const std::string root = m[0];
  EXPECT_TRUE(std::regex_search(trailer, m, std::regex(R"(startxref\s+(\d+))")));
  const std::string previous = m[1];
  const std::string object =
      std::to_string(size) + " 0 obj\n<< /Title (" + title + ") /Producer (An incremental update) >>\nendobj\n";
  char entry[32];
  // A cross-reference entry must be 20 bytes long, hence the space before the newline. The new
  // object begins where the old file ends, at pdf.size().
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size());
  const std::string update = object + "xref\n" + std::to_string(size) + " 1\n" + entry + "trailer\n<< /Size " +
                             std::to_string(size + 1) + " " + root + " /Info " + std::to_string(size) + " 0 R /Prev " +
                             previous + " >>\nstartxref\n" + std::to_string(pdf.size() + object.size()) + "\n%%EOF\n";
  return Concat(pdf, Text(update));
}

}  // namespace tovrel::test
