#pragma once
// Object layer of the RTF converter. The parsing core (RtfTokenizer, RtfProcess) knows
// its surroundings only through three interfaces: a source of bytes, an observer of
// warnings and a processor that receives the document as a stream of events. The
// reusable parts (stream source, stream logger, attribute stack, font table) and the
// parser object, whose constructor runs a whole conversion, live here as well.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tovrel::format {

class source {
 public:
  virtual ~source() = default;
  // Up to `capacity` bytes into `buffer`; 0 at the end of the input.
  virtual size_t read(uint8_t* buffer, size_t capacity) = 0;
  virtual void open() {}
  virtual void close() {}
};

class observer {
 public:
  virtual ~observer() = default;
  virtual void debug(const std::string& text) = 0;
  virtual void warning(int level, const std::string& text) = 0;
  virtual void error(int level, const std::string& text) = 0;
};

// Picture types of picture_description::type.
enum : int32_t {
  kPictureWmf = 1,
  kPictureMac = 2,
  kPicturePnWmf = 3,
  kPictureUnknown = 5,
  kPictureJpeg = 6,
  kPicturePng = 7,
};

struct picture_description {
  int32_t width = 0;         // \picw
  int32_t height = 0;        // \pich
  int32_t bitsPerPixel = 0;  // \wbmbitspixel
  int32_t type = 0;
  int32_t mappingMode = 0;   // \wmetafileN
  std::string mappingModeName;
};

// Receives the decoded bytes of one picture; owned by the processor that made it.
class image_manager {
 public:
  virtual ~image_manager() = default;
  virtual void write(const uint8_t* bytes, size_t length) = 0;
};

struct style {
  int32_t number = 0;
  int32_t kind = 0;  // 0 paragraph, 1 character, 2 section, 3 table, 4 table row
  std::string name;
  int32_t bold = -1;  // -1 while unset
  int32_t italic = -1;
  int32_t font = -1;
  int32_t fontSize = -1;
  int32_t revisionId = -1;
};

// Attribute numbers sent to attr_push, attr_pop and attr_remove.
enum : int32_t {
  kAttrBold = 1,
  kAttrItalic = 2,
  kAttrUnderline = 3,
  kAttrFontSize = 12,
  kAttrFont = 14,
  kAttrForeground = 15,
  kAttrBackground = 16,
};

class attributes {
 public:
  virtual ~attributes() = default;
  virtual void enable_attr(int32_t attr, int32_t param, bool on) = 0;
  virtual void attr_push(int32_t attr, int32_t param) = 0;
  virtual void attrstack_push() = 0;
  virtual void attrstack_drop() = 0;
  virtual int attr_pop(int32_t attr) = 0;
  virtual void attr_drop_all() = 0;
  virtual void attr_pop_all() = 0;
  virtual void attr_pop_dump() = 0;
  virtual void attr_remove(const int32_t* attrs, size_t count) = 0;
  virtual void attr_push_style(int32_t kind, int32_t number) = 0;
  virtual void register_style(const style& s) = 0;
};

class fonts {
 public:
  virtual ~fonts() = default;
  virtual void register_font(int32_t number, const std::string& name, int32_t charset) = 0;
};

class colors {
 public:
  virtual ~colors() = default;
  virtual void register_color(uint8_t red, uint8_t green, uint8_t blue) = 0;
};

// Special characters of print_char.
enum : int {
  kCharBullet = 0,
  kCharRightQuote = 2,
  kCharLeftQuote = 3,
  kCharRightDoubleQuote = 4,
  kCharNonBreakingSpace = 5,
  kCharEmDash = 6,
  kCharEnDash = 7,
  kCharNonBreakingHyphen = 13,
  kCharOptionalHyphen = 14,
  kCharLeftDoubleQuote = 15,
  kCharLine = 16,
  kCharPage = 17,
  kCharSection = 18,
  kCharCenterBegin = 19,
  kCharRightBegin = 20,
  kCharJustifyBegin = 21,
  kCharCenterEnd = 22,
  kCharRightEnd = 23,
  kCharJustifyEnd = 24,
  kCharTab = 25,
};

class processor : public virtual attributes, public virtual fonts, public virtual colors {
 public:
  virtual void charset(int32_t) {}
  virtual void codepage(int32_t) {}
  virtual void begin() = 0;
  virtual void end() = 0;
  virtual void title(const std::string& text) = 0;
  virtual void keywords(const std::string& text) = 0;
  virtual void author(const std::string& text) = 0;
  virtual void summary(int32_t category, int32_t value) = 0;
  virtual int translate_char(int) { return 0; }
  virtual void print(const std::string& text) = 0;
  virtual void print_symbol(const std::string& text) = 0;
  virtual void print_forced_space() = 0;
  // Non-zero makes the core drop the replacement text that follows the character.
  virtual int print_unicode(int32_t code) = 0;
  virtual void hyperlink(const std::string& text) = 0;
  virtual void hyperlink_base(const std::string& text) = 0;
  virtual void print_char(int special) = 0;
  virtual void font_smaller_begin() = 0;
  virtual void font_smaller_end() = 0;
  virtual void table_begin() = 0;
  virtual void table_end() = 0;
  virtual void table_cell_begin() = 0;
  virtual void table_cell_end() = 0;
  virtual void table_row_begin() = 0;
  virtual void table_row_end() = 0;
  // None (nullptr) when the picture's data is not wanted.
  virtual image_manager* image_begin(const picture_description& picture) = 0;
  virtual void image_end(image_manager* manager) = 0;
};

namespace utils {

class stream_source : public source {
 public:
  explicit stream_source(std::istream& in) : m_in(in) {}
  size_t read(uint8_t* buffer, size_t capacity) override;

 private:
  std::istream& m_in;
};

// Writes each message as one line: "DEBUG   : ", "WARNING : " or "ERROR   : " and the text.
class stream_logger : public observer {
 public:
  stream_logger(std::ostream& out, bool debug, bool warnings, bool errors)
      : m_out(out), m_debug(debug), m_warnings(warnings), m_errors(errors) {}
  void debug(const std::string& text) override;
  void warning(int level, const std::string& text) override;
  void error(int level, const std::string& text) override;

 private:
  void line(const char* prefix, const std::string& text);
  std::ostream& m_out;
  // Kept, not consulted: every message is written.
  [[maybe_unused]] bool m_debug, m_warnings, m_errors;
};

// Levels of (attribute, parameter) pairs, one level per group.
class attributes_stack : public virtual attributes {
 public:
  void attr_push(int32_t attr, int32_t param) override;
  void attrstack_push() override;
  void attrstack_drop() override;
  int attr_pop(int32_t attr) override;
  void attr_drop_all() override;
  void attr_pop_all() override;
  void attr_pop_dump() override;
  void attr_remove(const int32_t* attrs, size_t count) override;
  void attr_push_style(int32_t kind, int32_t number) override;
  void register_style(const style& s) override;

 private:
  using Level = std::vector<std::pair<int32_t, int32_t>>;
  void PopLevelPairs(Level& level);
  std::vector<Level> m_levels;
  std::map<int32_t, style> m_styles;
};

class fonts_stack : public virtual fonts {
 public:
  void register_font(int32_t number, const std::string& name, int32_t charset) override;
  // Empty for a number never registered.
  std::string fontname(int32_t number) const;
  // The character set given with the font; -1 for a number never registered.
  int32_t fontcharset(int32_t number) const;

 private:
  std::map<int32_t, std::pair<std::string, int32_t>> m_fonts;
};

}  // namespace utils

namespace parsers {

// Constructing it runs the whole conversion of the source into the processor.
class rtf {
 public:
  rtf(source& in, processor& out, observer& log);
};

}  // namespace parsers

}  // namespace tovrel::format
