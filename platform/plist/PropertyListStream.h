#pragma once
// XML property lists read as a stream (libxml2's SAX parser, fed in pieces): for files
// of any size, such as scan records, whose root dictionary holds a few small values and
// one long array. No tree of the whole file is built: the visitor says, key by key of
// the root dictionary, whether a value is passed over, handed over whole, or handed over
// one array item at a time; each value handed over is bounded in size.
//
// Everything that parses is well-formed XML and a well-formed list. What a list never
// needs is refused, as the tree reader refuses it: a document-type declaration with an
// internal subset (so no entity or other declaration), references to entities other
// than the five predefined ones, comments, processing instructions and CDATA sections
// after the prolog, and nesting beyond a fixed small depth.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/PropertyList.h"

namespace tovrel::plist {

enum class StreamStatus {
  Ok,
  NotWellFormed,     // not well-formed XML, or markup a list never needs
  NotAList,          // well-formed XML but not a property list (or its root is no dictionary)
  Truncated,         // ends before the list does
  TooDeep,           // nests deeper than the limit
  ValueTooLarge,     // a value to hand over is larger than the limit
  Unreadable,        // not a regular file, or a read failed
  Stopped,           // the visitor asked to stop
};

// A short English reason for logs.
const char* StatusText(StreamStatus status);

// One value of a dictionary handed over flat: its key, its type, and its text (strings,
// data, dates) or value (integers, reals, booleans).
struct Field {
  std::string key;
  Value::Type type = Value::Type::String;
  std::string text;
  int64_t integer = 0;
  double real = 0.0;
  bool boolean = false;
};

// The values of a dictionary whose values are all scalars, in the order of the text.
// Valid only while the visitor is called; the parser reuses its storage.
class Fields {
 public:
  size_t size() const { return m_size; }
  const Field& operator[](size_t i) const { return m_fields[i]; }
  // The value of `key`, nullptr when absent; of a key given twice, the later value (as
  // a Dictionary keeps it).
  const Field* find(std::string_view key) const;
  // The same as a value tree.
  Value ToValue() const;

  void Clear() { m_size = 0; }
  Field& Append();

 private:
  std::vector<Field> m_fields;
  size_t m_size = 0;
};

class RootVisitor {
 public:
  // Count: the items of an array are passed over, each announced to OnItem with an
  // empty value. Fields: as Items, but an item that is a dictionary of scalars goes to
  // OnFields, with no value tree built.
  enum class Take { Skip, Whole, Items, Count, Fields };
  virtual ~RootVisitor() = default;
  // A key of the root dictionary, before its value is read.
  virtual Take OnKey(const std::string& key) = 0;
  // The value of a key taken Whole. False stops the reading.
  virtual bool OnValue(const std::string& key, Value value) = 0;
  // One item of an array taken Items (or Count), in order. A value taken Items that is
  // not an array is passed over. False stops the reading.
  virtual bool OnItem(const std::string& key, Value item) = 0;
  // One item of an array taken Fields that is a dictionary of scalars. False stops the
  // reading. By default it goes to OnItem as a value tree.
  virtual bool OnFields(const std::string& key, const Fields& fields) { return OnItem(key, fields.ToValue()); }
};

struct StreamLimits {
  int maxDepth = 8;                    // elements, counting <plist>
  size_t maxValueBytes = size_t(1) << 20;  // texts of one value handed over
  // Texts of one array item taken Items, Fields or Count; 0: maxValueBytes. A counted
  // item is measured as if it were kept, so every reading refuses the same items.
  size_t maxItemBytes = 0;
};

// Reads the list in `fd` from its current position to its end. Values of data and date
// elements are kept as their text. `progress` (may be empty) gets the bytes read so far.
StreamStatus StreamRead(int fd, RootVisitor& visitor, const StreamLimits& limits = {},
                        const std::function<void(uint64_t)>& progress = {});
// The same over text in memory.
StreamStatus StreamParse(std::string_view text, RootVisitor& visitor, const StreamLimits& limits = {});

// Opens a regular file for StreamRead (never through a final link); -1 when it is not one.
int OpenRegularFile(const std::string& path);

}  // namespace tovrel::plist
