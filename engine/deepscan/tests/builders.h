#pragma once
// Byte helpers and files the deep-scan tests write themselves, for formats no
// installed tool writes (compound documents, Flash, RAR, PE programs).
#include <cstdint>
#include <string>
#include <vector>

namespace tovrel::test {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, size_t at, const Bytes& v);
void PutText(Bytes& b, size_t at, const std::string& s);
Bytes Be16(uint16_t v);
Bytes Be32(uint32_t v);
Bytes Be64(uint64_t v);
Bytes Le16(uint16_t v);
Bytes Le32(uint32_t v);
Bytes Le64(uint64_t v);
Bytes Text(const std::string& s);
Bytes Concat(Bytes a, const Bytes& b);

// A version-3 compound file of 11 sectors: sector 0 the FAT, sector 1 the directory
// (root entry, then `names`), sectors 2–9 a summary stream naming `application` when
// one is given.
Bytes Ole(const std::vector<std::string>& names, const std::string& application = "", uint32_t difat = 0);
// A Flash file, plain ("F") or zlib-compressed ("C"), whose frame rectangle has n = 15,
// the given Xmin, Xmax 11000, Ymin 0 and Ymax 8000; `length` is the header's file length.
Bytes Swf(char kind, uint8_t version, uint32_t length, int32_t xMin);
// A RAR 4 archive: archive header, one file header per name with dataSize stored
// bytes, and the end block when asked.
Bytes Rar(const std::vector<std::string>& names, uint32_t dataSize, bool end);
// A PE program of 1536 bytes: one section of 512 raw bytes at 1024.
Bytes Pe(uint16_t characteristics);
// `pdf` with an update appended as an editor saving incrementally does: a changed
// document information dictionary whose title holds `title`, its cross-reference section
// and a trailer that points back to the previous one. The file then holds two "%%EOF".
Bytes Updated(const Bytes& pdf, const std::string& title = "Edited");

}  // namespace tovrel::test
