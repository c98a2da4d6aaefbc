/*
 * Runs an RTF conversion between a byte source and an event processor, and supplies stock parts
 * for both ends. The parser object opens the source, hands everything to rtf_process and closes
 * it, keeping nothing afterwards. Formatting lives in a stack of levels, where only the top level
 * is changed and nearly every change is announced through enable_attr, which a derived class
 * implements. Styles and fonts are looked up by number, so they must be registered before use.
 */
#include "engine/deepscan/RtfFormat.h"

#include <algorithm>

#include "engine/deepscan/RtfProcess.h"

namespace tovrel::format {

namespace utils {

size_t stream_source::read(uint8_t* buffer, size_t capacity) {
  // A short read at the end of input sets the stream's fail state, yet gcount still gives the
  // bytes delivered; the next call then returns 0.
  m_in.read(reinterpret_cast<char*>(buffer), std::streamsize(capacity));
  return size_t(m_in.gcount());
}

void stream_logger::line(const char* prefix, const std::string& text) {
  m_out << prefix << text << '\n';
  m_out.flush();
}

void stream_logger::debug(const std::string& text) { line("DEBUG   : ", text); }
void stream_logger::warning(int, const std::string& text) { line("WARNING : ", text); }
void stream_logger::error(int, const std::string& text) { line("ERROR   : ", text); }

void attributes_stack::attr_push(int32_t attr, int32_t param) {
  if (m_levels.empty()) m_levels.emplace_back();
  m_levels.back().emplace_back(attr, param);
  enable_attr(attr, param, true);
}

void attributes_stack::attrstack_push() { m_levels.emplace_back(); }

void attributes_stack::PopLevelPairs(Level& level) {
  while (!level.empty()) {
    // Copied and popped before the call, so the pair is already off the level when enable_attr
    // runs.
    const auto [attr, param] = level.back();
    level.pop_back();
    enable_attr(attr, param, false);
  }
}

void attributes_stack::attrstack_drop() {
  if (m_levels.empty()) return;
  PopLevelPairs(m_levels.back());
  m_levels.pop_back();
}

// Returns 0 only when there is no level or the top one is empty; an attribute not found there
// still gives 1. With bold, italic and font 2 pushed in that order, popping bold announces bold
// off, then italic on and font 2 on.
int attributes_stack::attr_pop(int32_t attr) {
  if (m_levels.empty() || m_levels.back().empty()) return 0;
  Level& level = m_levels.back();
  auto it = std::find_if(level.rbegin(), level.rend(), [attr](const auto& pair) { return pair.first == attr; });
  if (it == level.rend()) return 1;
  // Turns the reverse iterator into a forward index: in a level of three, a match on the newest
  // pair gives 3 - 1 = 2.
  const size_t index = size_t(level.rend() - it) - 1;
  const auto removed = level[index];
  level.erase(level.begin() + std::ptrdiff_t(index));
  enable_attr(removed.first, removed.second, false);
  // The pairs that stood above it are put back, each announced again.
  for (size_t i = index; i < level.size(); ++i) enable_attr(level[i].first, level[i].second, true);
  return 1;
}

// Unlike attr_pop_all, forgets the pairs without announcing them off.
void attributes_stack::attr_drop_all() {
  if (!m_levels.empty()) m_levels.back().clear();
}

void attributes_stack::attr_pop_all() {
  if (!m_levels.empty()) PopLevelPairs(m_levels.back());
}

void attributes_stack::attr_pop_dump() { attr_pop_all(); }

// Pops and switches off pairs from the top until one with a listed attribute is met; that pair and
// those below it stay.
void attributes_stack::attr_remove(const int32_t* attrs, size_t count) {
  if (m_levels.empty()) return;
  Level& level = m_levels.back();
  while (!level.empty() && std::find(attrs, attrs + count, level.back().first) != attrs + count) {
    const auto [attr, param] = level.back();
    level.pop_back();
    enable_attr(attr, param, false);
  }
}

void attributes_stack::attr_push_style(int32_t, int32_t number) {
  auto it = m_styles.find(number);
  if (it == m_styles.end()) return;
  const style s = it->second;
  // Above 0 pushes, 0 pops, and the unset -1 leaves the current state alone.
  if (s.bold > 0) attr_push(kAttrBold, 0);
  else if (s.bold == 0) attr_pop(kAttrBold);
  if (s.italic > 0) attr_push(kAttrItalic, 0);
  else if (s.italic == 0) attr_pop(kAttrItalic);
  if (s.font >= 0) attr_push(kAttrFont, s.font);
  if (s.fontSize >= 0) attr_push(kAttrFontSize, s.fontSize);
}

// A later style with the same number replaces the earlier one, whatever its kind.
void attributes_stack::register_style(const style& s) { m_styles[s.number] = s; }

void fonts_stack::register_font(int32_t number, const std::string& name, int32_t charset) {
  m_fonts[number] = {name, charset};
}

std::string fonts_stack::fontname(int32_t number) const {
  auto it = m_fonts.find(number);
  return it == m_fonts.end() ? std::string() : it->second.first;
}

int32_t fonts_stack::fontcharset(int32_t number) const {
  auto it = m_fonts.find(number);
  return it == m_fonts.end() ? -1 : it->second.second;
}

}  // namespace utils

namespace parsers {

rtf::rtf(source& in, processor& out, observer& log) {
  in.open();
  rtfcore::rtf_process(in, out, log);
  in.close();
}

}  // namespace parsers

}  // namespace tovrel::format
