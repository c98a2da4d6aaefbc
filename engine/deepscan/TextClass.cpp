// Text files: known headers, script lines and keywords, and an index of coincidence
// that tells text from blocks too uniform or too random to be text.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>

#include "engine/deepscan/CFileSupport.h"
#include "engine/deepscan/FileCursor.h"
#include "engine/carving/TextModules.h"
#include "engine/deepscan/RtfReader.h"

namespace tovrel {
namespace {

struct TextHeader {
  std::string_view bytes;
  const char* ext;
};

using namespace std::string_view_literals;

// The longest row has 48 bytes, and callers may look at the byte after it, which gives the 49
// readable bytes MatchHeader asks for. A longer row raises that number for its callers.
constexpr TextHeader kTextHeaders[] = {
    {"#!/bin/bash"sv, "sh"},
    {"#!/bin/ksh"sv, "sh"},
    {"#!/bin/sh"sv, "sh"},
    {"Opera Hotlist version 2.0"sv, "adr"},
    {"VERSION 1.0 CLASS\r\nBEGIN"sv, "cls"},
    {"REM GENRE "sv, "cue"},
    {"FILE \""sv, "cue"},
    {"TABLE\r\n0,1\r\n"sv, "dif"},
    {"vSg4q7j8GLrtf"sv, "dp"},
    {"1\t\t\t\t\tthis file\t"sv, "emka"},
    {"ENVI\r\ndescription"sv, "hdr"},
    {"MIDlet-1:"sv, "jad"},
    {"{\"title\":\"\",\"id\":1,\"dateAdded\":"sv, "json"},
    {"#LyX 1."sv, "lyx"},
    {"\n\\version \""sv, "ly"},
    {"#EXTM3U"sv, "m3u"},
    {"--- Mnemosyne Data Base --- Format Version 2 ---"sv, "mem"},
    {"// <!-- <mdb:mork:z"sv, "msf"},
    {"-- MySQL dump "sv, "sql"},
    {"-- phpMyAdmin SQL Dump"sv, "sql"},
    {"--\n-- PostgreSQL database cluster dump"sv, "sql"},
    {"--\r\n-- PostgreSQL database cluster dump"sv, "sql"},
    {"# ptGui project file"sv, "pts"},
    {"<!DOCTYPE qgis "sv, "qgs"},
    {"rtsp://"sv, "ram"},
    {"REGEDIT4"sv, "reg"},
    {"<REAPER_PROJECT "sv, "rpp"},
    {"#SeeNez "sv, "SeeNezSST"},
    {"ID;PSCALC3"sv, "slk"},
    {"DEFAULT\n"sv, "snz"},
    {"DEFAULT\r\n"sv, "snz"},
    {"ISO-10303-21;"sv, "stp"},
    {"[InternetShortcut]"sv, "url"},
    {"<BackupMeta Id=\""sv, "vbm"},
    {"<?wpl version=\"1.0\"?>"sv, "wpl"},
    {"BEGIN:VBKM"sv, "url"},
    {"({\"windows\":[{\"tabs\":[{\"entries\":[{\"url\":\""sv, "sessionstore.js"},
    {"Model {"sv, "mdl"},
    {"{\\rtf"sv, "rtf"},
};
static_assert(std::size(kTextHeaders) == 39);

// The header row the bytes begin with (at least 49 bytes readable), or null.
const TextHeader* MatchHeader(const unsigned char* data) {
  // The first byte rules out most rows without a call: this runs at every scan position,
  // and most positions begin with a byte no row begins with.
  static const std::array<bool, 256> kFirst = [] {
    std::array<bool, 256> first{};
    for (const auto& row : kTextHeaders) first[uint8_t(row.bytes[0])] = true;
    return first;
  }();
  if (!kFirst[data[0]]) return nullptr;
  for (const auto& row : kTextHeaders)
    if (uint8_t(row.bytes[0]) == data[0] && std::memcmp(data, row.bytes.data(), row.bytes.size()) == 0) return &row;
  return nullptr;
}

// Folds only the ASCII letters, on both sides, so the prefix may be written in either case; other
// bytes must agree exactly. Input shorter than the prefix does not match.
bool StartsNoCase(ByteReader b, std::string_view prefix) {
  if (!b.has(0, prefix.size())) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    uint8_t c = b.u8or(i), p = uint8_t(prefix[i]);
    if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
    if (p >= 'A' && p <= 'Z') p = uint8_t(p + 32);
    if (c != p) return false;
  }
  return true;
}

// Searches by length, so zero bytes in the data do not end the search as they do for the strstr
// searches on the scratch text.
bool Contains(ByteReader hay, std::string_view needle) {
  return hay.size() >= needle.size() && memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

constexpr uint64_t kClassifyBytes = 2048;
// Sixteen bytes more than are classified, which leaves room for the terminating zero that the
// strstr searches depend on.
constexpr size_t kScratchBytes = 2064;

}  // namespace

// Unlike the member GetComplexFileType, this accepts null and does not look at the byte after the
// header.
bool GetComplexFileType2(const unsigned char* data) { return data && MatchHeader(data) != nullptr; }

// The measures are the carving layer's text measures.
bool is_ini(const char* text) { return text && is_ini_section(text) == 1; }

int UTF2Lat(char* out, const unsigned char* in, int length) {
  if (!out) return 0;
  if (!in || length <= 0) {
    out[0] = 0;
    return 0;
  }
  // The casts select the overload that takes unsigned char* and an unsigned length; with the
  // arguments as they came, this function would call itself.
  return int(UTF2Lat(reinterpret_cast<unsigned char*>(out), in, unsigned(length)));
}

void trim(std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  // For "  ab " the first kept index is 2 and the last is 3, so 3 - 2 + 1 = 2 characters remain.
  // Tabs and line feeds are not trimmed.
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
}

namespace {

// An input stream's buffer over bytes in memory: the converter reads it and rewinds it.
class MemoryBuffer : public std::streambuf {
 public:
  // setg wants non-const pointers, hence the cast. No put area is set up, and the bytes must
  // outlive this buffer because they are not copied.
  MemoryBuffer(const char* data, size_t size) {
    char* begin = const_cast<char*>(data);
    setg(begin, begin, begin + size);
  }

 protected:
  // The base class refuses every seek, so rewinding works only through this override. The position
  // just past the last byte is allowed; a target outside the data returns -1 and leaves the read
  // position where it was.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    const off_type size = egptr() - eback();
    const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : size;
    const off_type to = base + off;
    if (to < 0 || to > size) return pos_type(off_type(-1));
    setg(eback(), eback() + to, egptr());
    return pos_type(to);
  }
  // Seeks to an absolute position arrive here rather than in seekoff, so both need an override.
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }
};

}  // namespace

bool GetRTFText(const void* data, int64_t size, char* buffer, uint32_t capacity) {
  if (!data || size <= 0 || !buffer || capacity == 0) return false;
  MemoryBuffer bytes(static_cast<const char*>(data), size_t(size));
  std::istream in(&bytes);
  std::string text;
  if (!RtfReader::RtfStream2TextString(text, in)) return false;
  // Trimmed before the empty test, so a document that yields nothing but spaces counts as a
  // failure and GetPreviewData falls back to the raw bytes.
  trim(text);
  if (text.empty()) return false;
  std::memcpy(buffer, text.data(), std::min<size_t>(text.size(), capacity));
  return true;
}

// A zero right after the header rules the match out, the same test GetRawFileInfo makes. `data`
// must not be null.
bool CFileTextSupport::GetComplexFileType(const unsigned char* data) {
  const TextHeader* row = MatchHeader(data);
  return row && data[row->bytes.size()] != 0;
}

// Finds the size first, then looks for a name by header and script line, and last judges the text
// itself. A false result can come after FileSize, Flags or ExtName were already set, so callers
// must go by the result. ExtName is not cleared here: a name present on entry keeps the candidate
// at the end from being stored.
bool CFileTextSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  info->Flags = 0;
  info->IsIntact = false;
  FileCursor file(reader);
  const uint64_t half = uint64_t(std::max<int64_t>(reader.m_ReadBlockBytes / 2, 0));
  if (half < 2) return false;
  ByteReader head = file.At(0, 64);
  if (!head.size()) return false;
  const bool wide = (head.u8or(0) == 0xFF && head.u8or(1) == 0xFE) || (head.u8or(0) == 0xFE && head.u8or(1) == 0xFF);

  // Size: up to the first zero (a zero unit after a byte-order mark), read piece by piece.
  {
    // Rounded down to an even count, so that the last two-byte unit is whole.
    const uint64_t span = wide ? std::min<uint64_t>(file.MaxRead(), half * 2) / 2 * 2 : half;
    ByteReader held = file.Reserve(0, span);
    if (!held.size()) return false;
    constexpr uint64_t kPiece = 65536;
    // The size when no zero turns up: one unit less than the span searched.
    uint64_t size = wide ? (span >= 2 ? span - 2 : 0) : half - 1;
    bool found = false;
    // Loads one piece at a time, so a short text costs one read instead of the whole span. The
    // piece length is even, so a two-byte unit never straddles two pieces.
    for (uint64_t at = 0; at < held.size() && !found; at += kPiece) {
      const uint64_t to = std::min<uint64_t>(held.size(), at + kPiece);
      file.Load(held, at, to);
      if (wide) {
        for (uint64_t u = at; u + 1 < to; u += 2)
          if (held.u16le_or(u, 1) == 0) {
            // Counted from the start of the file, mark included: FF FE 41 00 00 00 gives 4. A zero
            // unit reads the same in both byte orders, so one test serves both marks.
            size = u;
            found = true;
            break;
          }
      } else if (const void* z = std::memchr(held.data() + at, 0, size_t(to - at))) {
        size = uint64_t(static_cast<const uint8_t*>(z) - held.data());
        found = true;
      }
    }
    info->FileSize = int64_t(size);
    info->Flags = kInfoFileSize;
  }
  const uint64_t b = wide ? 2 : 0;

  // A match only supplies a name. The checks below can still refuse the file, and the prefix and
  // script-line tests can replace the name. Text with a byte-order mark matches no row, as none
  // begins with FF or FE.
  if (const TextHeader* row = MatchHeader(head.data())) {
    if (head.u8or(row->bytes.size()) == 0) return false;
    SetExtName(info, row->ext);
  }
  // Set before a name is certain; the candidate chosen at the end fills an empty one, so each
  // successful return has a name.
  info->Flags |= kInfoExtName;

  // The classified bytes (and two more for a sequence at their end).
  ByteReader text = file.At(b, kClassifyBytes + 2);
  if (!text.size()) return false;

  // A mail message that starts with its byte count.
  {
    uint32_t v = 0;
    uint64_t c = 0;
    while (c < 10 && text.u8or(c) >= '0' && text.u8or(c) <= '9') v = v * 10 + uint32_t(text.u8or(c++) - '0');
    if (c > 0 && text.u8or(c) == '\n' &&
        (text.equals(c + 1, "Return-Path: ", 13) || text.equals(c + 1, "Received: from", 14))) {
      // The stated length plus the digits and their line feed: "123\n" gives 123 + 3 + 1 = 127.
      // This replaces the size found by the search for a zero.
      info->FileSize = int64_t(uint64_t(v) + c + 1);
      SetExtName(info, "emlx");
    }
  }
  static constexpr TextHeader kPrefixes[] = {{"@echo off"sv, "bat"},
                                             {"<%@ language=\"vbscript"sv, "asp"},
                                             {"version 4.00\r\nbegin"sv, "vb"},
                                             {"begin:vcard"sv, "vcf"}};
  for (const auto& prefix : kPrefixes) {
    if (!StartsNoCase(text, prefix.bytes)) continue;
    if (text.u8or(prefix.bytes.size()) == 0) return false;
    SetExtName(info, prefix.ext);
  }
  if (text.equals(0, "#!", 2)) {
    ByteReader rest = text.sub(2, 510);
    const void* lf = std::memchr(rest.data(), '\n', rest.size());
    // Only the first line is searched, or all of the up to 510 bytes when it has no line feed. The
    // tests below are independent, so the last one that matches decides the name.
    ByteReader line = rest.sub(0, lf ? uint64_t(static_cast<const uint8_t*>(lf) - rest.data()) : rest.size());
    if (Contains(line, "perl")) SetExtName(info, "pl");
    if (Contains(line, "python")) SetExtName(info, "py");
    if (Contains(line, "ruby")) SetExtName(info, "rb");
  }
  ByteReader classified = text.sub(0, kClassifyBytes);
  // One of these marks is enough to refuse the file, even when a header or prefix has already
  // named it.
  for (std::string_view mark : {"8BIM"sv, "adobe"sv, "exif:"sv, "<rdf:"sv, "<?xpacket"sv, "<dict>"sv,
                                "xmp:CreatorTool>"sv, "[camera info]"sv})
    if (Contains(classified, mark)) return false;

  // A fresh, zeroed scratch text per block: what it holds never depends on earlier blocks.
  char scratch[kScratchBytes] = {};
  const int d = UTF2Lat(scratch, text.data(), int(kClassifyBytes));
  // Also keeps the divisor d - 1 of the index below from being zero.
  if (d < 10) return false;
  // Looks at the unconverted bytes: a text needs a line feed among its first 512 bytes, or its
  // first d when d is smaller.
  if (!std::memchr(text.data(), '\n', size_t(std::min(d, 512)))) return false;
  if (StartsNoCase(text, "rem ")) SetExtName(info, "bat");

  int indented = 0;
  // Counts line feeds followed by at least six spaces, the indentation of fixed-form Fortran;
  // eleven of them are needed for the "f" candidate.
  for (const char* p = scratch; (p = std::strstr(p, "\n      ")) != nullptr; ++p) ++indented;
  const bool f = indented >= 11;

  int s1 = 0, count = 0, lines = 0;
  bool consistent = true, firstLine = true;
  for (int i = 0; i < d; ++i) {
    if (scratch[i] == ';') ++count;
    if (scratch[i] != '\n') continue;
    ++lines;
    // The first line sets the number of semicolons and each later complete line must repeat it:
    // after "a;b;c" with 2, a line with 1 ends the loop. A last line without its line feed is not
    // compared.
    if (firstLine) {
      s1 = count;
      firstLine = false;
    } else if (count != s1) {
      consistent = false;
      break;
    }
    count = 0;
  }

  uint64_t histogram[256] = {};
  for (int i = 0; i < d; ++i) ++histogram[uint8_t(scratch[i])];
  double S = 0;
  for (uint64_t n : histogram) S += double(n) * double(n > 0 ? n - 1 : 0);

  auto has = [&](const char* needle) { return std::strstr(scratch, needle) != nullptr; };
  const char* candidate;
  // The chance that two characters picked from the text are equal. One character repeated
  // throughout gives 1. With 2048 characters spread evenly over 256 values, each occurs 8 times,
  // so S = 256 * 8 * 7 = 14336 and the index is about 0.0034, far below the 0.03 limit.
  const double ind = S / d / (d - 1);
  // The first match wins, so the order matters: a page with both "<?php" and "<html" is "php". The
  // limits 0.03 and 0.9 near the end judge only text that no earlier test claimed, and they can
  // refuse a file that already has a name.
  if (has("[autorun]")) candidate = "inf";
  else if (d > 50 && text.u8or(0) == '[' && is_ini(scratch)) candidate = "ini";
  else if (has("<?php")) candidate = "php";
  else if (consistent && s1 != 0 && lines >= 10) candidate = "csv";
  else if (has("\\begin{")) candidate = "tex";
  else if (has("#include")) candidate = "c";
  else if (d > 20 && (has("<%@") || has("<%="))) candidate = "jsp";
  else if (d > 20 && has("<% ")) candidate = "asp";
  else if (has("<html")) candidate = "html";
  else if (has("private static") || has("public interface") || (d > 99 && has("class"))) candidate = "java";
  else if (f && ind < 0.9 && has("integer")) candidate = "f";
  else if (d > 50 && has("/*")) candidate = "h";
  else if (ind < 0.03 || ind > 0.9) return false;
  else candidate = scratch[0] == '{' && scratch[1] == '"' ? "json" : "txt";

  // A name from a header, prefix or script line outranks the candidate.
  if (info->ExtName[0] == 0) {
    if (std::strcmp(candidate, "txt") == 0 && (has("<br>") || has("<p>"))) candidate = "html";
    SetExtName(info, candidate);
  }
  info->Flags |= kInfoIsIntact;
  info->IsIntact = true;
  return true;
}

// Hands the caller a buffer from calloc, to be released with free. Only a null `out` gives false:
// after a failed allocation the result is still true and *out is null, so callers must test the
// pointer. A length of 0 on entry is left as it is.
bool CFileTextSupport::GetThumbnailData(CDiskMappingPointer& reader, int64_t size, unsigned char** out,
                                        uint32_t* outLength) {
  constexpr uint32_t kBytes = 4096;
  if (!out) return false;
  if (outLength && *outLength != 0) *outLength = kBytes;
  auto* buffer = static_cast<unsigned char*>(std::calloc(kBytes, 1));
  *out = buffer;
  if (!buffer) return true;
  FileCursor file(reader);
  ByteReader text = file.At(0, kBytes);
  const bool wide = (text.u8or(0) == 0xFF && text.u8or(1) == 0xFE) || (text.u8or(0) == 0xFE && text.u8or(1) == 0xFF);
  const uint64_t n = wide ? strnlen(reinterpret_cast<const char*>(text.data()), std::min<size_t>(text.size(), kBytes - 1))
                          : std::min<uint64_t>(uint64_t(std::max<int64_t>(size, 0)), text.size());
  text.copy(0, buffer, n);
  return true;
}

// Writes into the caller's buffer, whose capacity is *outLength; that number is not updated with
// the bytes written.
bool CFileTextSupport::GetPreviewData(void* data, int64_t size, unsigned char** out, uint32_t* outLength) {
  if (!out || !*out || !outLength || *outLength == 0) return false;
  char* buffer = reinterpret_cast<char*>(*out);
  const uint32_t capacity = *outLength;
  // On entry the buffer carries the file type as a string. Exactly "rtf" asks for conversion to
  // plain text, and if that fails the raw bytes are copied below.
  if (strnlen(buffer, capacity) == 3 && std::memcmp(buffer, "rtf", 3) == 0 &&
      GetRTFText(data, size, buffer, capacity))
    return true;
  // With no data the buffer keeps what it held on entry, and the call still succeeds.
  if (!data || size <= 0) return true;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint64_t n = std::min<uint64_t>(uint64_t(size), capacity);
  const bool wide = size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
  if (wide) n = strnlen(reinterpret_cast<const char*>(bytes), size_t(n));
  std::memcpy(buffer, bytes, size_t(n));
  return true;
}

}  // namespace tovrel
