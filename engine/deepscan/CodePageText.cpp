/*
 * Turns text in a numbered Windows code page into UTF-8. Append asks Converter for an iconv
 * handle; the first request for a page opens it under the name IconvName builds, and the map keeps
 * it until the destructor closes it. Handles hold conversion state between calls, so Append resets
 * the one it gets before feeding it bytes. CodePageOfCharset stands apart and touches no
 * converter.
 */
#include "engine/deepscan/CodePageText.h"

#include <iconv.h>

#include <cerrno>

namespace tovrel {
namespace {

const iconv_t kFailed = iconv_t(-1);
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The C library's name of a Windows code page number.
std::string IconvName(uint32_t codePage) {
  switch (codePage) {
    case 65001: return "UTF-8";
    case 20127: return "ASCII";
    case 10000: return "MACINTOSH";
    case 10007: return "MAC-CYRILLIC";
    case 10029: return "MAC-CENTRALEUROPE";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20932:
    case 51932: return "EUC-JP";
    case 20936: return "GB2312";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    default: break;
  }
  // The ISO part number is the distance from 28590: 28591 gives ISO-8859-1 and 28605 gives
  // ISO-8859-15.
  if (codePage >= 28591 && codePage <= 28606) return "ISO-8859-" + std::to_string(codePage - 28590);
  return "CP" + std::to_string(codePage);
}

}  // namespace

uint32_t CodePageOfCharset(int32_t charset) {
  switch (charset) {
    case 77: return 10000;   // Mac Roman
    case 128: return 932;    // Shift JIS
    case 129: return 949;    // Hangul
    case 130: return 1361;   // Johab
    case 134: return 936;    // GB2312 / GBK
    case 136: return 950;    // Big5
    case 161: return 1253;   // Greek
    case 162: return 1254;   // Turkish
    case 163: return 1258;   // Vietnamese
    case 177: return 1255;   // Hebrew
    case 178:
    case 179:
    case 180: return 1256;   // Arabic
    case 181: return 1255;   // Hebrew (user)
    case 186: return 1257;   // Baltic
    case 204: return 1251;   // Cyrillic
    case 222: return 874;    // Thai
    case 238: return 1250;   // Eastern European
    case 254: return 437;    // PC 437
    case 255: return 850;    // OEM
    default: return 0;
  }
}

CodePageDecoder::~CodePageDecoder() {
  for (auto& [page, converter] : m_converters)
    if (iconv_t(converter) != kFailed) iconv_close(iconv_t(converter));
}

void* CodePageDecoder::Converter(uint32_t codePage) {
  auto it = m_converters.find(codePage);
  // A failed open is stored as well, so an unknown page costs one iconv_open, not one per call.
  if (it == m_converters.end())
    it = m_converters.emplace(codePage, iconv_open("UTF-8", IconvName(codePage).c_str())).first;
  // The fallback recurses once at most, because a failed 1252 is returned as it is.
  if (iconv_t(it->second) == kFailed && codePage != 1252) return Converter(1252);
  return it->second;
}

void CodePageDecoder::Append(uint32_t codePage, std::string_view bytes, std::string& out) {
  if (bytes.empty()) return;
  const iconv_t converter = iconv_t(Converter(codePage));
  if (converter == kFailed) {
    // No converter at all: keep the ASCII bytes.
    for (char c : bytes) out += (uint8_t(c) < 0x80) ? std::string_view(&c, 1) : kReplacement;
    return;
  }
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char chunk[1024];
  while (inLeft > 0) {
    char* to = chunk;
    size_t toLeft = sizeof chunk;
    const size_t result = iconv(converter, &in, &inLeft, &to, &toLeft);
    out.append(chunk, size_t(to - chunk));
    if (result != size_t(-1)) continue;
    // The chunk is full; iconv has already moved in and inLeft, so the next pass resumes there.
    if (errno == E2BIG) continue;
    out += kReplacement;
    // One bad byte is skipped and the state reset, so decoding picks up again at the following
    // byte.
    if (errno == EILSEQ) {
      ++in;
      --inLeft;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    } else {
      break;  // EINVAL: an incomplete sequence at the end
    }
  }
}

}  // namespace tovrel
