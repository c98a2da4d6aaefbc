/*
 * Turns XML property lists into Value trees and back, with libplist doing the parsing and writing.
 * Reading runs from ReadFile() through ParseXml(), which checks size, markup depth and zero
 * characters on the raw text before libplist sees it, and then Convert() copies the parsed nodes
 * into Values. The key readers sit on top of ReadDictionary() and read the file anew on each call.
 * Writing goes the other way, from Build() to ToXml(). Failures on the reading side come back as
 * nullopt, without a reason.
 */
#include "platform/plist/PropertyList.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace tovrel::plist {

namespace {

// libplist builds and frees its tree by recursion, so the markup is checked before it
// parses: elements nest at most `maxDepth` deep and never close more than they opened.
// Markup that could hide tags from this count is refused: comments, CDATA sections,
// processing instructions and document-type declarations after the prolog, an internal
// document-type subset anywhere. A quote left open at a '>' (where this count and the
// parser could disagree on where a tag ends) or a '<' inside a tag is refused too.
bool MarkupWithinBounds(std::string_view text, int maxDepth) {
  const auto startsWith = [&](size_t at, std::string_view word) { return text.substr(at, word.size()) == word; };
  // The end of the declaration or tag opened at `at`: its first '>', which must close
  // every quote opened in it. npos when there is no such end.
  const auto markupEnd = [&](size_t at) {
    const size_t end = text.find('>', at + 1);
    if (end == std::string_view::npos) return end;
    const std::string_view inside = text.substr(at + 1, end - at - 1);
    if (inside.find('<') != std::string_view::npos) return std::string_view::npos;
    // An odd count means the '>' lies inside a quoted value: in <a b="x>y"> the text up to the
    // first '>' holds one quote. A lone apostrophe within double quotes is refused as well.
    if (std::count(inside.begin(), inside.end(), '"') % 2 || std::count(inside.begin(), inside.end(), '\'') % 2)
      return std::string_view::npos;
    return end;
  };
  // True until the first element; up to there declarations and comments are skipped whole, so a
  // '<' inside a comment is not counted.
  bool prolog = true;
  int depth = 0;
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    if (prolog && startsWith(at, "<?")) {
      const size_t end = text.find("?>", at + 2);
      if (end == std::string_view::npos) return false;
      at = end + 2;
      continue;
    }
    if (prolog && startsWith(at, "<!--")) {
      const size_t end = text.find("-->", at + 4);
      if (end == std::string_view::npos) return false;
      at = end + 3;
      continue;
    }
    if (prolog && startsWith(at, "<!DOCTYPE")) {
      const size_t end = markupEnd(at);
      if (end == std::string_view::npos || text.substr(at, end - at).find('[') != std::string_view::npos) return false;
      at = end + 1;
      continue;
    }
    if (startsWith(at, "<!") || startsWith(at, "<?")) return false;
    prolog = false;
    const size_t end = markupEnd(at);
    if (end == std::string_view::npos) return false;
    // Example: <plist> raises the depth to 1, <dict/> leaves it there and </plist> brings it back
    // to 0. Names are not matched and the final depth is not checked, since this only bounds the
    // nesting.
    if (text[at + 1] == '/') {
      if (--depth < 0) return false;
    } else if (text[end - 1] != '/') {
      if (++depth > maxDepth) return false;
    }
    at = end + 1;
  }
  return true;
}

// libplist aborts (an assertion) on a string or key holding a zero character, so text
// that could produce one is refused: a zero byte, or a character reference to 0.
bool HoldsZeroCharacter(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return true;
  for (size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
    size_t i = at + 2;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    bool nonZero = false;
    size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
      const char c = text[i];
      const bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
      if (!digit) break;
      if (c != '0') nonZero = true;
    }
    // Both &#0; and &#x00; have digits that are all zero and are refused; &#10; has a 1, and &#;
    // has no digits, so neither counts here.
    if (digits > 0 && !nonZero) return true;
  }
  return false;
}

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

// Copies a node and everything below it; the nodes stay owned by the parsed tree. The root has
// depth 0, and a null node, a type not handled here or too deep a level anywhere below makes the
// whole result nullopt, not a partial tree.
std::optional<Value> Convert(plist_t node, int depth) {
  if (!node || depth > kMaxDepth) return std::nullopt;
  Value out;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t v = 0;
      plist_get_bool_val(node, &v);
      return Value::MakeBoolean(v != 0);
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      // Values above the int64_t range wrap to negative ones: 18446744073709551615 becomes -1, and
      // the opposite cast in Build() restores it.
      return Value::MakeInteger(static_cast<int64_t>(v));
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return Value::MakeReal(v);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* v = plist_get_string_ptr(node, &length);
      return Value::MakeString(v ? std::string(v, static_cast<size_t>(length)) : std::string());
    }
    case PLIST_DATA: {
      char* v = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &v, &length);
      std::vector<uint8_t> bytes;
      if (v) bytes.assign(reinterpret_cast<uint8_t*>(v), reinterpret_cast<uint8_t*>(v) + length);
      // libplist hands out an allocated copy of the data, unlike the string pointer above, which
      // belongs to the node.
      std::free(v);
      return Value::MakeData(std::move(bytes));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      out.type = Value::Type::Date;
      // Seconds and microseconds become one number: 10 s and 500000 µs give 10.5, which Build()
      // splits again.
      out.real = sec + usec / 1e6;
      return out;
    }
    case PLIST_ARRAY: {
      Array items;
      const uint32_t count = plist_array_get_size(node);
      items.reserve(count);
      for (uint32_t i = 0; i < count; ++i) {
        auto item = Convert(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      return Value::MakeArray(std::move(items));
    }
    case PLIST_DICT: {
      Dictionary entries;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      if (!it) return Value::MakeDictionary();
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
          std::free(key);
          break;
        }
        auto value = Convert(item, depth + 1);
        if (!value) {
          std::free(key);
          // The iterator and the current key are allocated for the caller, so each way out of the
          // loop has to free them.
          std::free(it);
          return std::nullopt;
        }
        entries[key ? key : ""] = std::move(*value);
        std::free(key);
      }
      std::free(it);
      return Value::MakeDictionary(std::move(entries));
    }
    default:
      return std::nullopt;
  }
}

// Makes a new tree that the caller must free. Children appended to an array or dictionary belong
// to it from then on, so freeing the root frees them all.
plist_t Build(const Value& value) {
  switch (value.type) {
    case Value::Type::Boolean: return plist_new_bool(value.boolean ? 1 : 0);
    case Value::Type::Integer: return plist_new_uint(static_cast<uint64_t>(value.integer));
    case Value::Type::Real: return plist_new_real(value.real);
    case Value::Type::String: return plist_new_string(value.text.c_str());
    case Value::Type::Data:
      return plist_new_data(reinterpret_cast<const char*>(value.data.data()), value.data.size());
    case Value::Type::Date: {
      const auto sec = static_cast<int32_t>(value.real);
      return plist_new_date(sec, static_cast<int32_t>((value.real - sec) * 1e6));
    }
    case Value::Type::Array: {
      plist_t node = plist_new_array();
      if (value.array)
        for (const auto& item : *value.array) plist_array_append_item(node, Build(item));
      return node;
    }
    case Value::Type::Dictionary: {
      plist_t node = plist_new_dict();
      if (value.dictionary)
        for (const auto& [key, item] : *value.dictionary) plist_dict_set_item(node, key.c_str(), Build(item));
      return node;
    }
  }
  return plist_new_string("");
}

}  // namespace

Value Value::MakeString(std::string v) { Value out; out.type = Type::String; out.text = std::move(v); return out; }
Value Value::MakeInteger(int64_t v) { Value out; out.type = Type::Integer; out.integer = v; return out; }
Value Value::MakeBoolean(bool v) { Value out; out.type = Type::Boolean; out.boolean = v; return out; }
Value Value::MakeReal(double v) { Value out; out.type = Type::Real; out.real = v; return out; }
Value Value::MakeData(std::vector<uint8_t> v) { Value out; out.type = Type::Data; out.data = std::move(v); return out; }
Value Value::MakeArray(Array v) {
  // The array is held through a shared pointer, so copies of this Value refer to the same items;
  // dictionaries work alike.
  Value out; out.type = Type::Array; out.array = std::make_shared<Array>(std::move(v)); return out;
}
Value Value::MakeDictionary(Dictionary v) {
  Value out; out.type = Type::Dictionary; out.dictionary = std::make_shared<Dictionary>(std::move(v)); return out;
}

// Null means either that this is no dictionary or that the key is absent. The pointer leads into
// the dictionary itself and is good only while that entry exists.
const Value* Value::find(const std::string& key) const {
  if (!isDictionary()) return nullptr;
  const auto it = dictionary->find(key);
  return it == dictionary->end() ? nullptr : &it->second;
}

std::optional<Value> ParseXml(std::string_view text, size_t maxBytes) {
  // The UINT32_MAX test keeps the cast of the length below from cutting it short, whatever
  // maxBytes the caller passes.
  if (text.empty() || text.size() > maxBytes || text.size() > UINT32_MAX) return std::nullopt;
  // Only XML: the binary format is not used by this program.
  const size_t start = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  // Leading white space and the bytes of a UTF-8 byte order mark are skipped; a binary list begins
  // with "bplist" and fails on its 'b'.
  if (start == std::string_view::npos || text[start] != '<') return std::nullopt;
  // Elements: the <plist> root and a leaf value around kMaxDepth containers.
  if (!MarkupWithinBounds(text, kMaxDepth + 2) || HoldsZeroCharacter(text)) return std::nullopt;
  plist_t root = nullptr;
  plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
  // Owns the tree from here on, so it is freed on each return, after Convert() has made its
  // copies.
  PlistHandle handle(root);
  if (!root) return std::nullopt;
  return Convert(root, 0);
}

std::optional<Value> ReadFile(const std::string& path, size_t maxBytes) {
  // O_NONBLOCK keeps the open from hanging on a FIFO before the file type can be checked;
  // O_NOFOLLOW refuses a path whose last component is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Checks the opened descriptor, not the path, so the file examined is the one read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // If the file shrank after fstat, the unread tail still holds zero bytes, for which ParseXml()
  // would refuse the text. Of a file that grew, only the size first seen is read.
  text.resize(done);
  return ParseXml(text, maxBytes);
}

std::optional<Dictionary> ReadDictionary(const std::string& path, size_t maxBytes) {
  auto value = ReadFile(path, maxBytes);
  if (!value || !value->isDictionary()) return std::nullopt;
  return *value->dictionary;
}

std::string ToXml(const Value& value) {
  PlistHandle root(Build(value));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  std::string out = xml ? std::string(xml, length) : std::string();
  // The text was allocated by libplist and goes back through its own function once copied.
  if (xml) plist_to_xml_free(xml);
  return out;
}

std::optional<std::string> ReadStringKey(const std::string& path, const std::string& key) {
  auto dict = ReadDictionary(path);
  if (!dict) return std::nullopt;
  const auto it = dict->find(key);
  if (it == dict->end() || it->second.type != Value::Type::String) return std::nullopt;
  return it->second.text;
}

// Accepts more than integers: a boolean gives 1 or 0, and a real is cut toward zero, so 3.9 gives
// 3. A string of digits is not converted.
std::optional<int64_t> ReadIntegerKey(const std::string& path, const std::string& key) {
  auto dict = ReadDictionary(path);
  if (!dict) return std::nullopt;
  const auto it = dict->find(key);
  if (it == dict->end()) return std::nullopt;
  switch (it->second.type) {
    case Value::Type::Integer: return it->second.integer;
    case Value::Type::Boolean: return it->second.boolean ? 1 : 0;
    case Value::Type::Real:
      // Casting a real outside the int64_t range, about ±9.22e18, is undefined, so the limits stay
      // just inside it. The negated form also catches NaN, for which both comparisons are false.
      if (!(it->second.real > -9.2e18 && it->second.real < 9.2e18)) return std::nullopt;
      return static_cast<int64_t>(it->second.real);
    default: return std::nullopt;
  }
}

}  // namespace tovrel::plist
