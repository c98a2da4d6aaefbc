#include "engine/deepscan/RtfReader.h"

#include <iostream>
#include <sstream>

#include "engine/disk/TextConvert.h"

namespace tovrel::RtfReader {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// UTF-8 of one character; U+FFFD for a surrogate or a value beyond Unicode.
std::string Utf8Of(uint32_t c) {
  return w2a(std::wstring(1, wchar_t(c))).value_or(std::string(kReplacement));
}

bool IsAscii(const std::string& run) {
  for (char c : run)
    if (uint8_t(c) >= 0x80) return false;
  return true;
}

}  // namespace

text::text(std::ostream& out) : m_out(out) {}

void text::charset(int32_t value) {
  switch (value) {
    case 1: m_documentCodePage = 1252; break;   // \ansi
    case 2: m_documentCodePage = 10000; break;  // \mac
    case 3: m_documentCodePage = 437; break;    // \pc
    case 4: m_documentCodePage = 850; break;    // \pca
    default: break;
  }
}

void text::codepage(int32_t value) {
  if (value > 0) m_documentCodePage = uint32_t(value);
}

// The current font decides first; if no font is set, or its character set yields page 0, the
// document's page is used.
uint32_t text::CurrentCodePage() const {
  if (m_fonts.back() >= 0)
    if (uint32_t page = CodePageOfCharset(fontcharset(m_fonts.back()))) return page;
  return m_documentCodePage;
}

void text::attr_push(int32_t attr, int32_t param) {
  if (attr == format::kAttrFont) m_fonts.back() = param;
}

// Copies the top, so a nested group starts with the font of the group around it.
void text::attrstack_push() { m_fonts.push_back(m_fonts.back()); }

void text::attrstack_drop() {
  // The bottom entry stays, since back() is called on the stack without a check.
  if (m_fonts.size() > 1) m_fonts.pop_back();
}

void text::FlushPending() {
  if (m_pending.empty()) return;
  std::string utf8;
  m_decoder.Append(m_pendingCodePage, m_pending, utf8);
  m_out << utf8;
  m_pending.clear();
}

void text::DropHeldSurrogate() {
  if (!m_highSurrogate) return;
  m_out << kReplacement;
  m_highSurrogate = 0;
}

void text::Write(std::string_view bytes) {
  FlushPending();
  DropHeldSurrogate();
  m_out << bytes;
}

void text::print(const std::string& run) {
  if (run.empty()) return;
  DropHeldSurrogate();
  // The shortcut is allowed only with nothing pending: after a held lead byte, an ASCII byte may
  // be the second half of a character.
  if (m_pending.empty() && IsAscii(run)) {
    m_out << run;
    return;
  }
  const uint32_t page = CurrentCodePage();
  // Bytes of two code pages must not be decoded together, so the old ones go out first.
  if (!m_pending.empty() && page != m_pendingCodePage) FlushPending();
  m_pending += run;
  m_pendingCodePage = page;
}

void text::hyperlink(const std::string& run) { Write(run); }

void text::print_forced_space() { Write(" "); }

// Always returns 1, which makes the caller drop the replacement text. A negative code is raised by
// 65536, so -3913 becomes 61623. Zero writes nothing.
int text::print_unicode(int32_t code) {
  FlushPending();
  // Writers give characters above 32767 as negative 16-bit numbers.
  const int64_t value = code < 0 ? int64_t(code) + 65536 : int64_t(code);
  if (value <= 0) {
    DropHeldSurrogate();
    if (value < 0) m_out << kReplacement;
    return 1;
  }
  const uint32_t c = uint32_t(value);
  if (c >= 0xD800 && c <= 0xDBFF) {
    DropHeldSurrogate();
    // Held for the second half. Pending bytes were flushed above, so the order of the output is
    // kept.
    m_highSurrogate = c;
    return 1;
  }
  std::string utf8;
  if (c >= 0xDC00 && c <= 0xDFFF && m_highSurrogate) {
    // Joins the halves: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
    utf8 = Utf8Of(0x10000 + ((m_highSurrogate - 0xD800) << 10) + (c - 0xDC00));
    m_highSurrogate = 0;
  } else {
    DropHeldSurrogate();
    utf8 = Utf8Of(c);
  }
  m_out << utf8;
  return 1;
}

// Markers without a case, such as those for alignment, write nothing.
void text::print_char(int special) {
  switch (special) {
    case format::kCharBullet:
    case format::kCharRightQuote: Write("'"); break;
    case format::kCharLeftQuote:
    case format::kCharRightDoubleQuote:
    case format::kCharLeftDoubleQuote: Write("\""); break;
    case format::kCharNonBreakingSpace: Write(" "); break;
    case format::kCharEmDash: Write("\xE2\x80\x94"); break;  // U+2014
    case format::kCharEnDash: Write("\xE2\x80\x93"); break;  // U+2013
    case format::kCharNonBreakingHyphen:
    case format::kCharOptionalHyphen: Write("-"); break;
    case format::kCharLine:
    case format::kCharPage: Write("\n"); break;
    case format::kCharSection: Write("\n\t"); break;
    case format::kCharTab: Write("\t"); break;
    default: break;
  }
}

void text::end() {
  FlushPending();
  DropHeldSurrogate();
}

bool RtfStream2TextString(std::string& out, std::istream& in) {
  char head[3] = {};
  if (!in.read(head, 3) || head[0] != '{' || head[1] != '\\' || head[2] != 'r') return false;
  // The check consumed three bytes, so the stream is rewound for the parser.
  in.clear();
  in.seekg(0, std::ios::beg);
  if (!in) return false;
  try {
    format::utils::stream_logger logger(std::cerr, true, true, true);
    format::utils::stream_source source(in);
    std::ostringstream result;
    text sink(result);
    // The constructor does the whole conversion, so the result is complete on the next line. If it
    // throws, `out` is left unchanged.
    format::parsers::rtf parser(source, sink, logger);
    out = result.str();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tovrel::RtfReader
