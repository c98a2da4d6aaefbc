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

class RootVisitor {
 public:
  // Count: the items of an array are passed over, each announced to OnItem with an
  // empty value.
  enum class Take { Skip, Whole, Items, Count };
  virtual ~RootVisitor() = default;
  // A key of the root dictionary, before its value is read.
  virtual Take OnKey(const std::string& key) = 0;
  // The value of a key taken Whole. False stops the reading.
  virtual bool OnValue(const std::string& key, Value value) = 0;
  // One item of an array taken Items (or Count), in order. A value taken Items that is
  // not an array is passed over. False stops the reading.
  virtual bool OnItem(const std::string& key, Value item) = 0;
};

struct StreamLimits {
  int maxDepth = 8;                    // elements, counting <plist>
  size_t maxValueBytes = size_t(1) << 20;  // texts of one value handed over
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
