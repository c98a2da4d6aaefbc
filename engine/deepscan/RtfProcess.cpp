/*
 * Turns the parts read by the tokenizer into events on a processor. process_group is the centre:
 * it handles paragraph, table and picture words itself, calls itself for nested groups and gives
 * other words to LookUpWord, which finds them in the sorted kWords and has RunAction send an event
 * or start a sub-parser. They share one State, which also holds the reader. A sub-parser started
 * by a word pushes the closing brace of that word's group back, so that process_group meets it and
 * ends the group. Table rows are begun only when text arrives.
 */
#include "engine/deepscan/RtfProcess.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "engine/deepscan/RtfTokenizer.h"

namespace tovrel::rtfcore {
namespace {

using format::processor;

// What has to survive from one group to the next. The processor and the log are held by reference,
// so both must outlive the State.
struct State {
  State(format::source& in, processor& p, format::observer& o) : out(p), log(o), reader(in, o) {}

  processor& out;
  format::observer& log;
  Reader reader;
  uint64_t tableDepth = 0;  // raised by \intbl, lowered by \pard
  // True between table_begin and table_end. tableDepth is what the words ask for; process_group
  // brings the two into line when a group starts.
  bool inTable = false;
  bool rowOpen = false, cellOpen = false;
  // Closed is not the opposite of open: when a table begins, both are false. starting_text decides
  // by the open pair, end_table by the closed pair.
  bool rowClosed = false, cellClosed = false;
  // Set by \pict; without it \picw, \pich and \wbmbitspixel change nothing.
  bool pictureMode = false;
  format::picture_description picture;
  // Null until picture data arrives, because image_begin is given the size and type collected from
  // the words before the data.
  format::image_manager* image = nullptr;
  size_t depth = 0;           // groups being processed
  uint32_t unicodeSkip = 1;   // \ucN: replacement characters after each \u
};

// Whether a word must have, or must not have, a parameter. LookUpWord answers a mismatch with a
// warning and does not run the action.
enum class Rule : uint8_t { Any, Required, Forbidden };

// Selects the branch of RunAction. Ignore never gets that far: LookUpWord returns before it checks
// the parameter rule, while Nothing passes the check first.
enum class Action : uint8_t {
  Ignore,        // known, no action
  Nothing,       // an action that does nothing
  Binary,        // \binN: N raw bytes follow
  Special,       // print_char(value)
  Switch,        // on without a parameter or with a non-zero one, off with 0
  PushParameter, // attr_push(value, parameter or 0)
  PushFontSize,  // attr_push(font size, half points / 2)
  PushValue,     // attr_push(font, value): font families
  Underline,
  UnderlineNone,
  PushZero,      // attr_push(value, 0)
  Emboss,        // off with 0, else attr_push(value, parameter or 0)
  Expand,
  NoSuperSub,
  Plain,
  Style,         // attr_push_style(value, parameter)
  Charset,
  Codepage,
  PictureSize,   // value 0 width, 1 height, 2 bits per pixel
  WindowsMetafile,
  PictureType,
  InTable,
  ColorTable,
  FontTable,
  Info,
  StyleSheet,
  Field,
  Generator,
  SkipGroup,
  Unicode,
  UnicodeSkip,
};

// One control word. The meaning of value depends on the action: a special character, an attribute
// number, a font family, a picture type or a selector.
struct Word {
  std::string_view name;
  Rule rule;
  Action action;
  int32_t value;
};

// Puts the rule last so that it can be left out; the argument order therefore differs from the
// field order of Word.
constexpr Word W(std::string_view name, Action action, int32_t value = 0, Rule rule = Rule::Any) {
  return {name, rule, action, value};
}

// Sorted by name for binary search.
constexpr auto kWords = [] {
  // Names have to be unique, since a lookup yields a single entry. \pard, \cell, \row and the
  // alignment words \ql, \qr, \qc and \qj are missing here because process_group handles them
  // before any lookup.
  std::array words{
      W("*", Action::Nothing), W("-", Action::Special, format::kCharOptionalHyphen),
      W("_", Action::Special, format::kCharNonBreakingHyphen), W("~", Action::Special, format::kCharNonBreakingSpace),
      W("ansi", Action::Charset, 1), W("ansicpg", Action::Codepage),
      W("b", Action::Switch, 1), W("bin", Action::Binary),
      W("bullet", Action::Special, format::kCharBullet),
      W("caps", Action::Switch, 17), W("cb", Action::PushParameter, 16, Rule::Required), W("cbpat", Action::Ignore),
      W("cellx", Action::Ignore), W("cf", Action::PushParameter, 15, Rule::Required), W("cfpat", Action::Ignore),
      W("cgrid", Action::Ignore), W("charrsid", Action::Ignore), W("clbgbcross", Action::Ignore),
      W("clbgbdiag", Action::Ignore), W("clbgbkbdiag", Action::Ignore), W("clbgbkcross", Action::Ignore),
      W("clbgbkdcross", Action::Ignore), W("clbgbkfdiag", Action::Ignore), W("clbgbkhor", Action::Ignore),
      W("clbgbkvert", Action::Ignore), W("clbgdcross", Action::Ignore), W("clbgfdiag", Action::Ignore),
      W("clbghoriz", Action::Ignore), W("clbgvert", Action::Ignore), W("clbrdrb", Action::Ignore),
      W("clbrdrl", Action::Ignore), W("clbrdrr", Action::Ignore), W("clbrdrt", Action::Ignore),
      W("clcbpat", Action::Ignore), W("clcfpat", Action::Ignore), W("clmgf", Action::Ignore),
      W("clmrg", Action::Ignore), W("clshdng", Action::Ignore), W("colortbl", Action::ColorTable),
      W("cols", Action::Ignore), W("column", Action::Ignore), W("cs", Action::Style, 2, Rule::Required),
      W("deff", Action::Ignore), W("dn", Action::Switch, 24),
      W("embo", Action::Emboss, 21), W("emdash", Action::Special, format::kCharEmDash),
      W("endash", Action::Special, format::kCharEnDash), W("expand", Action::Expand), W("expnd", Action::Expand),
      W("f", Action::PushParameter, format::kAttrFont, Rule::Required), W("fdecor", Action::PushValue, 5),
      W("field", Action::Field), W("fmodern", Action::PushValue, 3), W("fnil", Action::PushValue, 0),
      W("fonttbl", Action::FontTable), W("footer", Action::Nothing), W("footerf", Action::Nothing),
      W("footerl", Action::Nothing), W("footerr", Action::Nothing), W("froman", Action::PushValue, 1),
      W("fs", Action::PushFontSize, format::kAttrFontSize, Rule::Required), W("fscript", Action::PushValue, 4),
      W("fswiss", Action::PushValue, 2), W("ftech", Action::PushValue, 6),
      W("generator", Action::Generator), W("header", Action::Nothing), W("headerf", Action::Nothing),
      W("headerl", Action::Nothing), W("headerr", Action::Nothing), W("highlight", Action::PushParameter, 16),
      W("hl", Action::Nothing),
      W("i", Action::Switch, 2), W("impr", Action::Emboss, 22), W("info", Action::Info), W("insrsid", Action::Ignore),
      W("intbl", Action::InTable), W("jpegblip", Action::PictureType, format::kPictureJpeg),
      W("ldblquote", Action::Special, format::kCharLeftDoubleQuote), W("line", Action::Special, format::kCharLine),
      W("lquote", Action::Special, format::kCharLeftQuote),
      W("mac", Action::Charset, 2), W("macpict", Action::PictureType, format::kPictureMac),
      W("nosupersub", Action::NoSuperSub),
      W("outl", Action::Switch, 20),
      W("page", Action::Special, format::kCharPage), W("par", Action::Special, format::kCharLine),
      W("pc", Action::Charset, 3), W("pca", Action::Charset, 4), W("pgdsctbl", Action::SkipGroup),
      W("pich", Action::PictureSize, 1, Rule::Required), W("pict", Action::Nothing, 0, Rule::Forbidden),
      W("picw", Action::PictureSize, 0, Rule::Required), W("plain", Action::Plain),
      W("pngblip", Action::PictureType, format::kPicturePng), W("pnmetafile", Action::PictureType, format::kPicturePnWmf),
      W("pntxta", Action::SkipGroup), W("pntxtb", Action::SkipGroup),
      W("rdblquote", Action::Special, format::kCharRightDoubleQuote), W("rquote", Action::Special, format::kCharRightQuote),
      W("rtf", Action::Nothing),
      W("s", Action::Style, 0, Rule::Required), W("scaps", Action::Switch, 18),
      W("sect", Action::Special, format::kCharSection), W("shad", Action::Switch, 19), W("shp", Action::Nothing),
      W("strike", Action::Switch, 25), W("striked", Action::Switch, 26), W("strikedl", Action::Switch, 26),
      W("stylesheet", Action::StyleSheet), W("sub", Action::Switch, 24), W("super", Action::Switch, 23),
      W("tab", Action::Special, format::kCharTab), W("tc", Action::SkipGroup), W("tcn", Action::SkipGroup),
      W("u", Action::Unicode), W("uc", Action::UnicodeSkip, 0, Rule::Required), W("ul", Action::Underline),
      W("uld", Action::PushZero, 4), W("uldash", Action::PushZero, 9), W("uldashd", Action::PushZero, 10),
      W("uldashdd", Action::PushZero, 11), W("uldb", Action::PushZero, 8), W("ulnone", Action::UnderlineNone),
      W("ulth", Action::PushZero, 6), W("ulthd", Action::PushZero, 6), W("ulthdash", Action::PushZero, 6),
      W("ulw", Action::PushZero, 5), W("ulwave", Action::PushZero, 7), W("up", Action::Switch, 23),
      W("v", Action::Ignore),
      W("wbmbitspixel", Action::PictureSize, 2, Rule::Required), W("wmetafile", Action::WindowsMetafile),
      W("xe", Action::SkipGroup),
  };
  // Sorting at compile time lets entries be added anywhere in the list. The order must stay the
  // one FindWord compares by, or the binary search misses words.
  std::sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.name < b.name; });
  return words;
}();

// Returns null for an unknown word. lower_bound gives the first name not less than the one sought,
// so equality has to be tested as well: "boo" would land on "bullet".
const Word* FindWord(std::string_view name) {
  auto it = std::lower_bound(kWords.begin(), kWords.end(), name,
                             [](const Word& w, std::string_view n) { return w.name < n; });
  return it != kWords.end() && it->name == name ? &*it : nullptr;
}

constexpr int32_t kUnderlineSet[] = {3, 8, 9, 10, 11, 5, 7, 6, 4};
// Both arrays are indexed by process_group's alignment: 0 left, 1 right, 2 centred, 3 justified.
// Left has no marker, so callers test for 0 before printing.
constexpr int kAlignBegin[] = {0, format::kCharRightBegin, format::kCharCenterBegin, format::kCharJustifyBegin};
constexpr int kAlignEnd[] = {0, format::kCharRightEnd, format::kCharCenterEnd, format::kCharJustifyEnd};

// Modes count from 1, so 1 gives names[0] and 8 gives names[7]; anything else, 0 included, gives
// the default text. The strings are static, so the pointer may be kept in the picture description.
const char* MappingModeName(int32_t mode) {
  static const char* const names[] = {"MM_TEXT",      "MM_LOMETRIC", "MM_HIMETRIC",  "MM_LOENGLISH",
                                      "MM_HIENGLISH", "MM_TWIPS",    "MM_ISOTROPIC", "MM_ANISOTROPIC"};
  return mode >= 1 && mode <= 8 ? names[mode - 1] : "default:MM_TEXT";
}

// Bounds the length of a log message, as a control word from the input is part of it. The size
// test matters: resize alone would pad a shorter text with null characters.
std::string Cut(std::string text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

// A character that is not a hexadecimal digit counts as 0, so "4g" decodes to 0x40 and picture
// data never stops the conversion.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Declared early because process_field calls it for a field's result. Recursion can thus also run
// through LookUpWord, RunAction and process_field, and State::depth counts those levels too.
void process_group(State& s, Part* first);

// Closes from the inside out: cell, row, table. Does nothing outside a table, so rtf_process can
// call it unconditionally at the end. Clearing the flags lets a later table start afresh.
void end_table(State& s) {
  if (!s.inTable) return;
  if (!s.cellClosed) {
    s.out.attr_pop_dump();
    s.out.table_cell_end();
  }
  if (!s.rowClosed) s.out.table_row_end();
  s.out.table_end();
  s.inTable = s.rowOpen = s.cellOpen = s.rowClosed = s.cellClosed = false;
}

// Opens the row and cell that the coming text belongs to. With a row open and no cell, as after
// \cell, only a new cell begins; after \row both begin; with both open nothing is sent.
void starting_text(State& s) {
  if (!s.inTable) return;
  if (!s.rowOpen) {
    s.out.table_row_begin();
    s.rowOpen = true;
    s.cellOpen = false;
    s.rowClosed = false;
  } else if (s.cellOpen) {
    return;
  }
  s.out.table_cell_begin();
  s.cellOpen = true;
  s.cellClosed = false;
}

// Appends every text part up to the end of the current group, which is left to read.
void read_to_end(std::string& text, State& s) {
  text.clear();
  // Counts nested groups, whose text is collected too. Pushing the outer closing brace back lets
  // the caller's own loop see it and keep its depth right.
  uint64_t depth = 0;
  while (Part* p = get_next_part(s.reader)) {
    if (p->type == kPartText) {
      text += p->text;
    } else if (p->type == kPartGroupStart) {
      ++depth;
    } else if (p->type == kPartGroupEnd) {
      if (depth == 0) {
        push_back_current_part(s.reader);
        return;
      }
      --depth;
    }
  }
}

// Depth 1 is the group of one font. For {\f2\fcharset204 Arial;} it registers number 2, name
// "Arial" and character set 204 at the closing brace. Words and text in deeper groups are left
// out, so they cannot alter the name.
void process_font_table(State& s) {
  uint64_t depth = 0;
  int32_t number = 0, charset = 0;
  std::string name;
  while (Part* p = get_next_part(s.reader)) {
    switch (p->type) {
      case kPartGroupStart:
        // A new font starts from zero, so a missing \fcharset does not inherit the value of the
        // font before it.
        if (depth == 0) {
          name.clear();
          number = charset = 0;
        }
        ++depth;
        break;
      case kPartWord:
        if (depth != 1) break;
        if (p->text == "f") number = p->parameter;
        else if (p->text == "fcharset") charset = p->parameter;
        break;
      case kPartText:
        if (depth == 1) name += p->text;
        break;
      case kPartGroupEnd:
        if (depth == 0) {
          push_back_current_part(s.reader);
          return;
        }
        if (depth == 1) {
          // The semicolon ends the name and is no part of it; what follows it is cut off as well.
          if (auto semicolon = name.find(';'); semicolon != std::string::npos) name.resize(semicolon);
          s.out.register_font(number, name, charset);
        }
        --depth;
        break;
      default:
        break;
    }
  }
}

// Brings a larger value into a byte by dividing by 256 until it fits: 65280 gives 255, and 1000
// gives 3.
uint8_t ColorComponent(int32_t value) {
  while (value > 255) value /= 256;
  return uint8_t(value);  // a negative value gives its low byte
}

// Collects components until a text part ";" registers the colour. A bare ";" registers 0, 0, 0, so
// an entry without components still takes its place in the numbering. Nested groups are skipped.
void process_color_table(State& s) {
  int32_t red = 0, green = 0, blue = 0;
  while (Part* p = get_next_part(s.reader)) {
    switch (p->type) {
      case kPartWord:
        if (p->text == "red") red = p->parameter;
        else if (p->text == "green") green = p->parameter;
        else if (p->text == "blue") blue = p->parameter;
        break;
      case kPartText:
        if (p->text == ";") {
          s.out.register_color(ColorComponent(red), ColorComponent(green), ColorComponent(blue));
          red = green = blue = 0;
        }
        break;
      case kPartGroupStart:
        if (!skip_block_to_outside(s.reader)) return;
        break;
      case kPartGroupEnd:
        push_back_current_part(s.reader);
        return;
      default:
        break;
    }
  }
}

// Only words directly inside a subgroup of \info count. For {\title Report}, read_to_end collects
// "Report" and pushes the brace back; this loop then reads that brace and lowers the depth. Counts
// come from the parameter, not from text.
void process_info_group(State& s) {
  uint64_t depth = 0;
  std::string text;
  while (Part* p = get_next_part(s.reader)) {
    if (p->type == kPartGroupStart) {
      ++depth;
    } else if (p->type == kPartGroupEnd) {
      if (depth == 0) {
        push_back_current_part(s.reader);
        return;
      }
      --depth;
    } else if (p->type == kPartWord && depth == 1) {
      const std::string& w = p->text;
      const int32_t parameter = p->parameter;
      if (w == "title") {
        read_to_end(text, s);
        s.out.title(text);
      } else if (w == "keywords") {
        read_to_end(text, s);
        s.out.keywords(text);
      } else if (w == "author") {
        read_to_end(text, s);
        s.out.author(text);
      } else if (w == "hlinkbase") {
        read_to_end(text, s);
        s.out.hyperlink_base(text);
      } else if (w == "nofpages") {
        s.out.summary(0, parameter);
      } else if (w == "nofwords") {
        s.out.summary(1, parameter);
      } else if (w == "nofchars") {
        s.out.summary(2, parameter);
      }
    }
  }
}

// Depth 1 is the group of one style, and a fresh style is begun on entering it, so nothing carries
// over from the previous one. Text at that depth is added up to form the name.
void process_style_sheet(State& s) {
  uint64_t depth = 0;
  format::style style;
  while (Part* p = get_next_part(s.reader)) {
    switch (p->type) {
      case kPartGroupStart:
        if (depth == 0) style = format::style{};
        ++depth;
        break;
      case kPartGroupEnd:
        if (depth == 0) {
          push_back_current_part(s.reader);
          return;
        }
        s.out.register_style(style);
        --depth;
        break;
      case kPartText:
        if (depth == 1) style.name += p->text;
        break;
      case kPartWord: {
        // A word in a group nested inside a style does not describe the style, so that group is
        // passed over up to its end.
        if (depth == 2) {
          if (!skip_block_to_end(s.reader)) return;
          break;
        }
        if (depth != 1) break;
        const std::string& w = p->text;
        const bool has = p->hasParameter;
        if (has && (w == "s" || w == "cs" || w == "ds" || w == "ts")) {
          style.number = p->parameter;
          // The kind follows the word: \s 0, \cs 1, \ds 2, \ts 3. \tsrowd sets 4 without touching
          // the number.
          style.kind = w == "s" ? 0 : w == "cs" ? 1 : w == "ds" ? 2 : 3;
        } else if (w == "tsrowd") {
          style.kind = 4;
        } else if (w == "styrsid" && has) {
          style.revisionId = p->parameter;
        } else if (w == "b") {
          style.bold = 1;
        } else if (w == "i") {
          style.italic = 1;
        } else if (w == "f" && has) {
          style.font = p->parameter;
        } else if (w == "fs" && has) {
          style.fontSize = p->parameter;
        }
        break;
      }
      default:
        break;
    }
  }
}

// The field instruction: only a HYPERLINK is told to the processor.
void ReadFieldInstruction(State& s) {
  // The caller has already stepped into this group, so its closing brace is consumed here and not
  // pushed back; process_field then goes on in the field's own group.
  while (Part* p = get_next_part(s.reader)) {
    if (p->type == kPartText && p->text == "HYPERLINK") {
      s.out.hyperlink("FIXME: URL");
    } else if (p->type == kPartGroupStart) {
      if (!skip_block_to_outside(s.reader)) return;
    } else if (p->type == kPartGroupEnd) {
      return;
    }
  }
}

// Looks at the first command of each group nested in the field. The result, \fldrslt, is processed
// as ordinary content, "\*\fldinst" is read for a link, and other groups are skipped. Only the
// field's own closing brace is pushed back.
void process_field(State& s) {
  Reader& r = s.reader;
  while (Part* p = get_next_part(r)) {
    if (p->type == kPartGroupEnd) {
      push_back_current_part(r);
      return;
    }
    if (p->type != kPartGroupStart) continue;
    Part* command = get_next_command(r);
    if (!command) continue;  // the nested group has ended already
    if (command->text == "fldrslt") {
      // The command has already been read, so it is handed over as the group's first part.
      // process_group consumes the closing brace, which leaves the reader back in the field.
      process_group(s, command);
      continue;
    }
    if (command->text == "*") {
      Part* next = get_next_part(r);
      if (!next) return;
      if (next->type == kPartWord && next->text == "fldinst") {
        ReadFieldInstruction(s);
        continue;
      }
      // A closing brace here has already ended the nested group; skipping further would run past
      // the field. An opening brace needs its own skip before the one for the group around it.
      if (next->type == kPartGroupEnd) continue;
      if (next->type == kPartGroupStart && !skip_block_to_outside(r)) return;
    }
    if (!skip_block_to_outside(r)) return;
  }
}

// A result of 0 from print_unicode means the character was not taken, so the replacement stays and
// is processed as ordinary text.
void UnicodeCharacter(State& s, const Part& word) {
  if (s.out.print_unicode(word.hasParameter ? word.parameter : 0) == 0) return;
  // Drop the replacement the writer put after the character: \ucN characters of text
  // or escaped bytes; anything else ends it and is read as usual.
  uint64_t skip = s.unicodeSkip;
  while (skip > 0) {
    Part* p = get_next_part(s.reader);
    if (!p) return;
    if (p->type == kPartHexByte) {
      --skip;
    } else if (p->type == kPartText && p->text.size() <= skip) {
      skip -= p->text.size();
    } else {
      if (p->type == kPartText) p->text.erase(0, size_t(skip));
      push_back_current_part(s.reader);
      return;
    }
  }
}

// Carries out a word whose parameter rule already holds. The sub-parsers called from here read on
// from the shared reader and leave the closing brace to process_group.
void RunAction(State& s, const Word& w, const Part& part) {
  processor& out = s.out;
  const bool has = part.hasParameter;
  const int32_t parameter = part.parameter;
  switch (w.action) {
    case Action::Ignore:
    case Action::Nothing:
      break;
    case Action::Binary:
      // The bytes are skipped unread, as braces or backslashes among them would be taken for RTF.
      // The test for a positive count matters, since a negative one would become huge in the
      // unsigned type.
      if (has && parameter > 0) skip_raw_bytes(s.reader, uint64_t(parameter));
      break;
    case Action::Special:
      out.print_char(w.value);
      break;
    case Action::Switch:
      // \b and \b1 switch on, \b0 switches off.
      if (!has || parameter != 0) out.attr_push(w.value, 0);
      else out.attr_pop(w.value);
      break;
    case Action::PushParameter:
      out.attr_push(w.value, parameter);
      break;
    case Action::PushFontSize:
      // \fs counts half points: \fs24 gives 12, and the odd \fs23 is rounded down to 11.
      out.attr_push(w.value, parameter / 2);
      break;
    case Action::PushValue:
      out.attr_push(format::kAttrFont, w.value);
      break;
    case Action::Underline:
      if (!has || parameter != 0) out.attr_push(format::kAttrUnderline, 0);
      else out.attr_remove(kUnderlineSet, std::size(kUnderlineSet));
      break;
    case Action::UnderlineNone:
      out.attr_remove(kUnderlineSet, std::size(kUnderlineSet));
      break;
    case Action::PushZero:
      out.attr_push(w.value, 0);
      break;
    case Action::Emboss:
      if (has && parameter == 0) out.attr_pop(w.value);
      else out.attr_push(w.value, parameter);
      break;
    case Action::Expand:
      if (!has) break;
      if (parameter != 0) out.attr_push(27, parameter);
      else out.attr_pop(27);
      break;
    case Action::NoSuperSub:
      out.attr_pop(23);
      out.attr_pop(24);
      break;
    case Action::Plain:
      out.attr_pop_all();
      break;
    case Action::Style:
      out.attr_push_style(w.value, parameter);
      break;
    case Action::Charset:
      out.charset(w.value);
      break;
    case Action::Codepage:
      out.codepage(parameter);
      break;
    case Action::PictureSize:
      if (!s.pictureMode) break;
      if (w.value == 0) s.picture.width = parameter;
      else if (w.value == 1) s.picture.height = parameter;
      else s.picture.bitsPerPixel = parameter;
      break;
    case Action::WindowsMetafile:
      s.picture.type = format::kPictureWmf;
      // The type is recorded in any case, but the mapping mode only while a picture is being read.
      if (s.pictureMode) {
        s.picture.mappingMode = parameter;
        s.picture.mappingModeName = MappingModeName(parameter);
      }
      break;
    case Action::PictureType:
      s.picture.type = w.value;
      break;
    case Action::InTable:
      // Only counts. The table itself begins when process_group next starts a group.
      ++s.tableDepth;
      break;
    case Action::ColorTable:
      process_color_table(s);
      break;
    case Action::FontTable:
      process_font_table(s);
      break;
    case Action::Info:
      process_info_group(s);
      break;
    case Action::StyleSheet:
      process_style_sheet(s);
      break;
    case Action::Field:
      process_field(s);
      break;
    case Action::Generator: {
      std::string discarded;
      // Read to the end so that the generator's name does not appear as document text.
      read_to_end(discarded, s);
      break;
    }
    case Action::SkipGroup:
      skip_block_to_end(s.reader);
      break;
    case Action::Unicode:
      UnicodeCharacter(s, part);
      break;
    case Action::UnicodeSkip:
      s.unicodeSkip = parameter > 0 ? uint32_t(parameter) : 0;
      break;
  }
}

// destination says that the group began with \*. It matters only for unknown words; a known word
// runs its action either way.
void LookUpWord(State& s, const Part& part, bool destination) {
  const Word* w = FindWord(part.text);
  if (!w) {
    s.log.warning(5, Cut("Command not found in hash table : " + part.text, 126));
    // The writer marked this group as one a reader may pass over if it does not know the word, so
    // its text must not be printed. Without \* the text after an unknown word is kept.
    if (destination) skip_block_to_end(s.reader);
    return;
  }
  if (w->action == Action::Ignore) return;
  if (w->rule == Rule::Forbidden && part.hasParameter) {
    s.log.warning(4, Cut("Command '" + part.text + "' should be without param.", 127));
  } else if (w->rule == Rule::Required && !part.hasParameter) {
    s.log.warning(3, Cut("Command '" + part.text + "' should be with param.", 127));
  } else {
    RunAction(s, *w, part);
  }
}

// Skips a group too deep to process: `first` is its first part.
void SkipDeepGroup(State& s, Part* first) {
  // A closing brace or the end of input means there is nothing left to skip. If the first part
  // opened a nested group, that one is skipped first, then the rest of the group around it.
  if (!first || first->type == kPartGroupEnd) return;
  if (first->type == kPartGroupStart && !skip_block_to_outside(s.reader)) return;
  skip_block_to_outside(s.reader);
}

void process_group(State& s, Part* first) {
  if (s.depth >= kMaxGroupDepth) {
    SkipDeepGroup(s, first);
    return;
  }
  ++s.depth;
  const uint32_t outerUnicodeSkip = s.unicodeSkip;
  processor& out = s.out;

  // \intbl and \pard merely change tableDepth; the table is begun or ended here, on entering the
  // next group. The check comes before this group's own attribute level is pushed.
  if (s.tableDepth != 0 && !s.inTable) {
    s.inTable = true;
    s.rowOpen = s.cellOpen = s.rowClosed = s.cellClosed = false;
    out.attrstack_push();
    out.table_begin();
  } else if (s.tableDepth == 0 && s.inTable) {
    end_table(s);
  }
  out.attrstack_push();

  int alignment = 0;
  bool printed = false;
  uint64_t commands = 0;
  bool destination = false;
  bool picture = false;
  bool cellSeen = false;

  for (Part* p = first; p; p = get_next_part(s.reader)) {
    if (p->type == kPartGroupEnd) break;
    if (p->type == kPartGroupStart) {
      // The begin marker waits for the first content, be it a nested group or text, so a paragraph
      // without content does not send one.
      if (!printed && alignment != 0) out.print_char(kAlignBegin[alignment]);
      process_group(s, get_next_part(s.reader));
      printed = true;
      continue;
    }
    if (p->type == kPartWord) {
      const std::string& w = p->text;
      if (w == "ql" || w == "qr" || w == "qc" || w == "qj") {
        alignment = w == "ql" ? 0 : w == "qr" ? 1 : w == "qc" ? 2 : 3;
        ++commands;
        continue;
      }
      // Only a \* that comes before other commands marks a destination. A later one goes through
      // the table, where it does nothing.
      if (w == "*" && commands == 0) {
        destination = true;
        commands = 1;
        continue;
      }
      ++commands;
      if (w == "pard") {
        // The end marker needs the old alignment, so alignment is reset only after it is sent.
        // Clearing printed lets the next paragraph send its own begin marker.
        out.attr_pop_all();
        if (alignment != 0) out.print_char(kAlignEnd[alignment]);
        out.attr_push_style(1, 0);
        out.attr_push_style(0, 0);
        // Stops at 0, because \pard is also common outside tables and the unsigned counter would
        // wrap round.
        if (s.tableDepth > 0) --s.tableDepth;
        alignment = 0;
        printed = false;
      } else if (w == "pict") {
        s.pictureMode = true;
        s.picture.width = s.picture.height = 0;
        s.picture.type = format::kPictureUnknown;
        picture = true;
      } else if (w == "cell") {
        // An empty cell has had no text to open it, so it is begun here to keep begin and end
        // paired.
        if (!s.cellOpen) out.table_cell_begin();
        out.attr_pop_dump();
        out.table_cell_end();
        s.cellOpen = false;
        s.cellClosed = true;
        cellSeen = true;
      } else if (w == "row") {
        if (s.inTable) {
          out.table_row_end();
          s.rowOpen = false;
          s.rowClosed = true;
        }
      } else {
        LookUpWord(s, *p, destination);
      }
      continue;
    }
    // Text or an escaped byte.
    starting_text(s);
    // Comes after starting_text, so that the alignment marker falls inside the new cell.
    if (!printed && alignment != 0) out.print_char(kAlignBegin[alignment]);
    printed = true;
    if (!picture) {
      out.print(p->text);
      continue;
    }
    // Begun once, with the first data; later runs of the same picture go on writing to it. A
    // processor may return null, and the data is then passed over.
    if (!s.image) s.image = out.image_begin(s.picture);
    const std::string& hex = p->text;
    // Both sizes must be known and non-zero, so data that comes before \picw or \pich is not
    // written.
    if (!s.image || hex.empty() || hex[0] == ' ' || s.picture.width == 0 || s.picture.height == 0) continue;
    uint8_t piece[512];
    size_t filled = 0;
    // Two digits make a byte: "ffd8" gives 255 and 216. The bytes go out in pieces of 512, that is
    // 1024 digits, and the remainder is written after the loop.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      piece[filled++] = uint8_t(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1]));
      if (filled == sizeof piece) {
        s.image->write(piece, filled);
        filled = 0;
      }
    }
    if (filled) s.image->write(piece, filled);
  }

  if (picture && s.image) {
    out.image_end(s.image);
    s.image = nullptr;
    s.pictureMode = false;
  }
  // \cell has already called attr_pop_dump, so a group that contained one drops its attributes
  // instead of popping them.
  if (cellSeen) out.attr_drop_all();
  else out.attr_pop_all();
  if (printed && alignment != 0) out.print_char(kAlignEnd[alignment]);
  out.attrstack_drop();
  s.unicodeSkip = outerUnicodeSkip;
  --s.depth;
}

}  // namespace

// The first part is normally the document's opening brace, so the document itself is processed one
// level down. Even empty input produces begin and end.
void rtf_process(format::source& in, processor& out, format::observer& log) {
  State s(in, out, log);
  out.begin();
  process_group(s, get_next_part(s.reader));
  // Tables are otherwise closed only when a later group starts, so one that reaches the end of the
  // document is closed here.
  end_table(s);
  out.end();
}

}  // namespace tovrel::rtfcore
