#pragma once
// RTF to plain text: the text sink and the entry the preview calls. The text is UTF-8:
// bytes given in hexadecimal (and any 8-bit text) are read in the code page of the
// current font's character set, else of the document (\ansicpg, \ansi, \mac, \pc,
// \pca; 1252 when nothing says); \u characters are written and their replacement text
// dropped.
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "engine/deepscan/CodePageText.h"
#include "engine/deepscan/RtfFormat.h"

namespace tovrel::RtfReader {

// A processor that writes only text: runs, line ends and tabs for paragraph, line, page
// and section breaks, and the special characters.
class text : public format::processor, public format::utils::fonts_stack {
 public:
  explicit text(std::ostream& out);

  void charset(int32_t value) override;
  void codepage(int32_t value) override;
  void begin() override {}
  void end() override;
  void title(const std::string&) override {}
  void keywords(const std::string&) override {}
  void author(const std::string&) override {}
  void summary(int32_t, int32_t) override {}
  void print(const std::string& run) override;
  void print_symbol(const std::string&) override {}
  void print_forced_space() override;
  int print_unicode(int32_t code) override;
  void hyperlink(const std::string& run) override;
  void hyperlink_base(const std::string&) override {}
  void print_char(int special) override;
  void font_smaller_begin() override {}
  void font_smaller_end() override {}
  void table_begin() override {}
  void table_end() override {}
  void table_cell_begin() override {}
  void table_cell_end() override {}
  void table_row_begin() override {}
  void table_row_end() override {}
  format::image_manager* image_begin(const format::picture_description&) override { return nullptr; }
  void image_end(format::image_manager*) override {}

  // Of the attributes only the font is followed, group by group: its character set
  // chooses the code page.
  void enable_attr(int32_t, int32_t, bool) override {}
  void attr_push(int32_t attr, int32_t param) override;
  void attrstack_push() override;
  void attrstack_drop() override;
  int attr_pop(int32_t) override { return 1; }
  void attr_drop_all() override {}
  void attr_pop_all() override {}
  void attr_pop_dump() override {}
  void attr_remove(const int32_t*, size_t) override {}
  void attr_push_style(int32_t, int32_t) override {}
  void register_style(const format::style&) override {}
  void register_color(uint8_t, uint8_t, uint8_t) override {}

 private:
  uint32_t CurrentCodePage() const;
  void FlushPending();
  void DropHeldSurrogate();
  void Write(std::string_view bytes);

  std::ostream& m_out;
  CodePageDecoder m_decoder;
  uint32_t m_documentCodePage = 1252;
  std::vector<int32_t> m_fonts{-1};  // font number of each attribute level; -1 none
  // Code-page bytes not yet converted: a double-byte character may arrive in two runs.
  std::string m_pending;
  uint32_t m_pendingCodePage = 0;
  uint32_t m_highSurrogate = 0;  // first half of a \u pair, waiting for the second
};

// Plain text of the RTF document in `in`; false when it does not begin with "{\r" or
// the conversion fails. Warnings go to standard error.
bool RtfStream2TextString(std::string& out, std::istream& in);

}  // namespace tovrel::RtfReader
