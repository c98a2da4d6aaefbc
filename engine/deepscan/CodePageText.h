#pragma once
// Text in a Windows code page to UTF-8, through the C library's iconv. One decoder
// keeps its converters open for its own life; it is not shared between threads.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tovrel {

// The code page a Windows character set number (as in a font's charset) stands for;
// 0 for the sets that mean "the document's own code page" (ANSI, default, symbol).
uint32_t CodePageOfCharset(int32_t charset);

class CodePageDecoder {
 public:
  CodePageDecoder() = default;
  ~CodePageDecoder();
  CodePageDecoder(const CodePageDecoder&) = delete;
  CodePageDecoder& operator=(const CodePageDecoder&) = delete;

  // Appends the UTF-8 of `bytes`, read in `codePage`, to `out`. A byte sequence that
  // the code page does not define becomes U+FFFD; a code page the C library does not
  // know is read as 1252.
  void Append(uint32_t codePage, std::string_view bytes, std::string& out);

 private:
  void* Converter(uint32_t codePage);
  std::map<uint32_t, void*> m_converters;  // iconv_t by code page; (void*)-1 when it failed
};

}  // namespace tovrel
