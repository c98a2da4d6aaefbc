/*
 * Reads an XML property list in pieces through libxml2's push parser and hands the values of its
 * root dictionary to a RootVisitor without building a tree of the whole file. StreamRead and
 * StreamParse feed bytes to a Parser, whose SAX handlers keep one Frame per open element.
 * StartElement checks the list's grammar and marks what is to be built, Characters gathers text,
 * and EndElement converts it and passes it to the visitor or into the parent's value. The
 * visitor's answer to a root key, given when the key closes, settles how the value after it is
 * treated. The first failure is kept in m_status, stops the parser and is what Finish returns, so
 * Finish has to be called after the last Feed.
 */
#include "platform/plist/PropertyListStream.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace tovrel::plist {

namespace {

// Serves both as the read buffer size and as the largest piece given to xmlParseChunk, which takes
// its length as an int.
constexpr size_t kChunkBytes = size_t(256) << 10;
// Each element handed over costs at least this much besides its text.
constexpr size_t kElementCost = 16;

// Accepts just the four characters XML counts as white space; an empty text is blank too.
bool IsBlank(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return false;
  return true;
}

enum class Elem { Plist, Dict, Array, Key, String, Integer, Real, True, False, Date, Data, Unknown };

// The first letter picks the candidates, so a name costs at most three comparisons. Names are
// case-sensitive, and an empty one falls to the default.
Elem ElemOf(const char* name) {
  switch (name[0]) {
    case 'a': return std::strcmp(name, "array") == 0 ? Elem::Array : Elem::Unknown;
    case 'd':
      if (std::strcmp(name, "dict") == 0) return Elem::Dict;
      if (std::strcmp(name, "date") == 0) return Elem::Date;
      return std::strcmp(name, "data") == 0 ? Elem::Data : Elem::Unknown;
    case 'f': return std::strcmp(name, "false") == 0 ? Elem::False : Elem::Unknown;
    case 'i': return std::strcmp(name, "integer") == 0 ? Elem::Integer : Elem::Unknown;
    case 'k': return std::strcmp(name, "key") == 0 ? Elem::Key : Elem::Unknown;
    case 'p': return std::strcmp(name, "plist") == 0 ? Elem::Plist : Elem::Unknown;
    case 'r': return std::strcmp(name, "real") == 0 ? Elem::Real : Elem::Unknown;
    case 's': return std::strcmp(name, "string") == 0 ? Elem::String : Elem::Unknown;
    case 't': return std::strcmp(name, "true") == 0 ? Elem::True : Elem::Unknown;
    default: return Elem::Unknown;
  }
}

// One Parser reads one list. libxml2 holds its address as the handlers' context, so it must stay
// in place while m_context lives.
class Parser {
 public:
  Parser(RootVisitor& visitor, const StreamLimits& limits) : m_visitor(visitor), m_limits(limits) {
    static std::once_flag once;
    // libxml2's global state has to be set up once before parsers run on several threads.
    std::call_once(once, [] { xmlInitParser(); });
    // Handlers left null are skipped by libxml2, so no element or text nodes are built for the
    // events handled here.
    std::memset(&m_sax, 0, sizeof m_sax);
    // Without this mark libxml2 ignores the namespace-aware element handlers and the structured
    // error handler set below.
    m_sax.initialized = XML_SAX2_MAGIC;
    m_sax.startElementNs = &Parser::StartElement;
    m_sax.endElementNs = &Parser::EndElement;
    m_sax.characters = &Parser::Characters;
    m_sax.ignorableWhitespace = &Parser::Characters;
    m_sax.cdataBlock = &Parser::CData;
    m_sax.comment = &Parser::Comment;
    m_sax.processingInstruction = &Parser::Instruction;
    m_sax.getEntity = &Parser::GetEntity;
    m_sax.getParameterEntity = &Parser::GetEntity;
    m_sax.reference = &Parser::Reference;
    m_sax.entityDecl = &Parser::EntityDecl;
    m_sax.elementDecl = &Parser::ElementDecl;
    m_sax.attributeDecl = &Parser::AttributeDecl;
    m_sax.notationDecl = &Parser::NotationDecl;
    m_sax.unparsedEntityDecl = &Parser::UnparsedEntityDecl;
    m_sax.serror = &Parser::Error;
    // The clamp limits just this reservation, so a huge maxDepth does not allocate a huge stack up
    // front; StartElement enforces the real limit.
    m_stack.reserve(size_t(std::clamp(m_limits.maxDepth, 1, 64)) + 1);
    StartValue(false);
  }
  ~Parser() {
    // There is no context when nothing was ever fed, as with an empty file in StreamRead.
    if (!m_context) return;
    // An entity declaration makes libxml2 build a document of its own even for a SAX
    // parser; freeing the context leaves it.
    if (m_context->myDoc) xmlFreeDoc(m_context->myDoc);
    xmlFreeParserCtxt(m_context);
  }

  // Feeds one piece; false once the outcome is known to be a failure.
  bool Feed(const char* data, size_t length) {
    m_fed += length;
    if (!m_context) {
      // The first bytes tell the encoding.
      const size_t head = std::min<size_t>(length, 4);
      m_context = xmlCreatePushParserCtxt(&m_sax, this, data, int(head), nullptr);
      if (!m_context) return Fail(StreamStatus::Unreadable);
      // Set before the first xmlParseChunk, so that it holds for all parsing: libxml2 may not
      // fetch anything over the network.
      xmlCtxtUseOptions(m_context, XML_PARSE_NONET);
      data += head;
      length -= head;
    }
    // Handlers run inside xmlParseChunk and may fail there, so m_status is looked at before the
    // return code. 600 KiB in one call goes in as 4 bytes, two pieces of 262144 and a last one of
    // 90108.
    while (length > 0 && m_status == StreamStatus::Ok) {
      const size_t piece = std::min<size_t>(length, kChunkBytes);
      const int rc = xmlParseChunk(m_context, data, int(piece), 0);
      if (m_status != StreamStatus::Ok) return false;
      if (rc != 0 || !m_context->wellFormed) return Fail(StreamStatus::NotWellFormed);
      data += piece;
      length -= piece;
    }
    return m_status == StreamStatus::Ok;
  }

  // Tells libxml2 that the input is over and gives the outcome. After an earlier failure it parses
  // nothing more and returns that failure.
  StreamStatus Finish() {
    if (m_status != StreamStatus::Ok) return m_status;
    if (!m_context || m_fed == 0) return StreamStatus::Truncated;
    // Must be set before the last call below, because Fail and Error use it to tell a cut file
    // from a malformed one.
    m_atEnd = true;
    const int rc = xmlParseChunk(m_context, nullptr, 0, 1);
    if (m_status != StreamStatus::Ok) return m_status;
    // An error only at the end of the input, with the list still open, is a cut file.
    if (!m_done) return m_stack.empty() && !m_rootSeen ? StreamStatus::NotWellFormed : StreamStatus::Truncated;
    if (rc != 0 || !m_context->wellFormed) return StreamStatus::NotWellFormed;
    return StreamStatus::Ok;
  }

 private:
  // Decides what an element may contain: a plist one dictionary, a dictionary keys and values in
  // turn, an array any values, a scalar text alone.
  enum class Kind { Plist, Dict, Array, Scalar };
  // Where a finished value goes: OnValue, OnItem, or with None into the parent's value if the
  // parent is being built.
  enum class Deliver { None, ToValue, ToItem };
  // One open element. Scalars never nest, so the text of the one open scalar is kept
  // in m_text; a dictionary's waiting key in `key`.
  struct Frame {
    Kind kind = Kind::Scalar;
    Elem elem = Elem::Unknown;
    // Passed down from parent to child, so marking the top of a value builds everything below it.
    bool keep = false;       // the value is being built
    bool collect = false;    // a scalar whose text is needed
    bool rootDict = false;
    bool itemsArray = false;
    bool countItems = false;  // items array: items are only counted
    bool fieldItems = false;  // items array: dictionaries of scalars are handed over flat
    bool flat = false;        // an item dictionary whose values go to m_fields
    bool flatValue = false;   // a scalar of a flat dictionary
    bool hasChild = false;   // <plist>: its one value was seen
    bool hasKey = false;     // dictionary: a key waits for its value
    bool measure = false;    // part of a counted item: its texts count, nothing is kept
    // Written when a root key closes and read when the value after it opens.
    RootVisitor::Take take = RootVisitor::Take::Skip;  // root dictionary: what to do with the value
    Deliver deliver = Deliver::None;
    // Since an items array carries a copy of its root key, the key to report to the visitor is
    // found in the parent frame both for whole values and for items.
    std::string key;         // dictionary: the waiting key; items array: its root key
    Value value;
  };

  static Parser& Of(void* ctx) { return *static_cast<Parser*>(ctx); }

  // Keeps the first failure and ignores later ones, then stops libxml2. It returns false so that
  // callers can return its result directly. TooDeep, ValueTooLarge and Stopped stay as they are
  // even at the end of the input.
  bool Fail(StreamStatus status) {
    // Whatever goes wrong once the input has ended inside the list (the parser may close
    // what is open), the file was cut.
    if (m_atEnd && m_rootSeen && !m_done && (status == StreamStatus::NotAList || status == StreamStatus::NotWellFormed))
      status = StreamStatus::Truncated;
    if (m_status == StreamStatus::Ok) m_status = status;
    if (m_context) xmlStopParser(m_context);
    return false;
  }

  // Reaching the limit exactly is allowed. With a limit of 20, a whole string value "abcd" costs
  // 16 + 4 = 20 and passes; a fifth character fails.
  bool Count(size_t bytes) {
    m_keptBytes += bytes;
    if (m_keptBytes > m_keptLimit) return Fail(StreamStatus::ValueTooLarge);
    return true;
  }
  // A value handed over whole, or an item, starts: its texts are counted from 0.
  void StartValue(bool item) {
    m_keptBytes = 0;
    // An item limit of 0 falls back to maxValueBytes; values taken whole and root keys use
    // maxValueBytes in either case.
    m_keptLimit = item && m_limits.maxItemBytes > 0 ? m_limits.maxItemBytes : m_limits.maxValueBytes;
  }

  // A flat dictionary that meets a nested value is built as a tree from here on.
  void Unflatten(Frame& dict) {
    // The scalars read so far move into the tree, and with keep set the later ones join them
    // there. For an item with a = 1 and then an array b, a is already in m_fields when b opens;
    // the finished dictionary reaches OnItem, not OnFields. The bytes counted so far still stand.
    dict.value = m_fields.ToValue();
    dict.flat = false;
    dict.keep = true;
  }

  // Checks that the element may stand here, opens its frame and decides from the parent whether it
  // is built, measured or passed over. Attributes, such as the version of the plist element, are
  // not looked at.
  static void StartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*, int,
                           const xmlChar**, int, int, const xmlChar**) {
    Parser& p = Of(ctx);
    // A handler can still be called after a failure, so each of the main ones checks the status
    // first.
    if (p.m_status != StreamStatus::Ok) return;
    const Elem elem = ElemOf(reinterpret_cast<const char*>(localname));
    if (prefix) return void(p.Fail(StreamStatus::NotAList));
    // Counts the element about to open, keys and scalars included: with maxDepth 8, a ninth open
    // element fails.
    if (int(p.m_stack.size()) + 1 > p.m_limits.maxDepth) return void(p.Fail(StreamStatus::TooDeep));
    if (p.m_stack.empty()) {
      if (p.m_rootSeen || elem != Elem::Plist) return void(p.Fail(StreamStatus::NotAList));
      p.m_rootSeen = true;
      Frame& f = p.m_stack.emplace_back();
      f.kind = Kind::Plist;
      f.elem = elem;
      return;
    }
    Kind kind;
    switch (elem) {
      case Elem::Dict: kind = Kind::Dict; break;
      case Elem::Array: kind = Kind::Array; break;
      case Elem::Plist:
      case Elem::Unknown: return void(p.Fail(StreamStatus::NotAList));
      default: kind = Kind::Scalar; break;
    }
    // The frame is made in place; after a failure the stack is never looked at again.
    const size_t parentAt = p.m_stack.size() - 1;
    // Adding a frame may move the others, so the parent is remembered by index and both references
    // are taken afterwards.
    p.m_stack.emplace_back();
    Frame& f = p.m_stack.back();
    f.kind = kind;
    f.elem = elem;
    {
      Frame& parent = p.m_stack[parentAt];
      switch (parent.kind) {
        case Kind::Scalar: return void(p.Fail(StreamStatus::NotAList));
        case Kind::Plist:
          // The root value must be a dictionary.
          if (parent.hasChild || f.kind != Kind::Dict) return void(p.Fail(StreamStatus::NotAList));
          parent.hasChild = true;
          f.rootDict = true;
          break;
        case Kind::Dict:
          if (elem == Elem::Key) {
            // Two keys in a row; the first has no value.
            if (parent.hasKey) return void(p.Fail(StreamStatus::NotAList));
            // A key's text is collected in every dictionary, since EndElement copies it to the
            // parent frame.
            f.collect = true;
            // Each root key starts a new count. Otherwise the bytes of earlier values would add up
            // along the file and reach the limit.
            if (parent.rootDict) p.StartValue(false);
            break;
          }
          if (!parent.hasKey) return void(p.Fail(StreamStatus::NotAList));
          // A Skip, or a value that is not an array under Items, Count or Fields, sets none of the
          // marks, so the value is parsed but not delivered.
          if (parent.rootDict) {
            if (parent.take == RootVisitor::Take::Whole) {
              f.keep = true;
              f.deliver = Deliver::ToValue;
              p.StartValue(false);
            } else if (parent.take != RootVisitor::Take::Skip && f.kind == Kind::Array) {
              f.itemsArray = true;
              f.countItems = parent.take == RootVisitor::Take::Count;
              f.fieldItems = parent.take == RootVisitor::Take::Fields;
              f.key = parent.key;
            }
          } else if (parent.flat) {
            if (f.kind == Kind::Scalar) {
              // Goes to m_fields rather than into a tree, so the element cost is counted here and
              // not in the keep branch below.
              f.flatValue = true;
              if (!p.Count(kElementCost)) return;
              f.collect = true;
            } else {
              // The first nested value ends the flat form. The parent must be turned into a tree
              // before this child is finished and stored in it.
              p.Unflatten(parent);
              f.keep = true;
            }
          } else {
            f.keep = parent.keep;
            f.measure = parent.measure;
          }
          break;
        case Kind::Array:
          if (parent.itemsArray) {
            f.deliver = Deliver::ToItem;
            // Each item gets the full limit to itself, however long the array is.
            p.StartValue(true);
            if (parent.fieldItems && f.kind == Kind::Dict) {
              f.flat = true;
              // Drops the fields of the previous item but keeps their storage for this one.
              p.m_fields.Clear();
              if (!p.Count(kElementCost)) return;
            } else {
              // A counted item is charged like a built one. A dictionary holding key "id" and
              // integer 42 costs 16 + 2 + 16 + 2 = 36 under Items, Fields and Count alike.
              f.keep = !parent.countItems;
              f.measure = parent.countItems;
            }
          } else {
            f.keep = parent.keep;
            f.measure = parent.measure;
          }
          break;
      }
    }
    if (f.keep) {
      if (!p.Count(kElementCost)) return;
      if (f.kind == Kind::Dict) f.value = Value::MakeDictionary();
      else if (f.kind == Kind::Array) f.value = Value::MakeArray();
      else f.collect = true;
    } else if (f.measure && !p.Count(kElementCost)) {
      return;
    }
    // Scalars do not nest, so the text of the previous one is finished with by now.
    if (f.kind == Kind::Scalar) p.m_text.clear();
  }

  // libxml2 may split one run of text over several calls, so text is appended and a scalar is
  // complete only at its end tag.
  static void Characters(void* ctx, const xmlChar* ch, int len) {
    Parser& p = Of(ctx);
    if (p.m_status != StreamStatus::Ok || len <= 0) return;
    const char* text = reinterpret_cast<const char*>(ch);
    // Between elements only white space, such as indentation, may stand; it is not counted towards
    // a limit.
    if (p.m_stack.empty() || p.m_stack.back().kind != Kind::Scalar) {
      if (!IsBlank(text, size_t(len))) p.Fail(StreamStatus::NotAList);
      return;
    }
    Frame& f = p.m_stack.back();
    if (!f.collect) {
      if (f.measure) p.Count(size_t(len));
      return;
    }
    if (!p.Count(size_t(len))) return;
    p.m_text.append(text, size_t(len));
  }

  // Hands a finished value to the visitor or to its parent's value.
  bool Deliver(Frame& f, Frame& parent, Value value) {
    // Values handed to the visitor do not enter a parent's value, so memory does not grow with the
    // number of items.
    if (f.deliver == Deliver::ToValue) {
      if (!m_visitor.OnValue(parent.key, std::move(value))) return Fail(StreamStatus::Stopped);
      return true;
    }
    if (f.deliver == Deliver::ToItem) {
      if (!m_visitor.OnItem(parent.key, std::move(value))) return Fail(StreamStatus::Stopped);
      return true;
    }
    if (!parent.keep) return true;
    // Of a key given twice, the later value replaces the earlier one.
    if (parent.kind == Kind::Dict) (*parent.value.dictionary)[parent.key] = std::move(value);
    else if (parent.kind == Kind::Array) parent.value.array->push_back(std::move(value));
    return true;
  }

  // Checks the text of a scalar and gives its value.
  bool ScalarValue(Elem elem, Value& out) {
    // Works on m_text, so it must run before the next scalar opens. Strings keep their white
    // space; numbers are trimmed at both ends.
    switch (elem) {
      case Elem::String: out = Value::MakeString(m_text); return true;
      case Elem::Integer:
      case Elem::Real: {
        const size_t first = m_text.find_first_not_of(" \t\r\n");
        const size_t last = m_text.find_last_not_of(" \t\r\n");
        const char* begin = first == std::string::npos ? m_text.data() : m_text.data() + first;
        const char* end = first == std::string::npos ? begin : m_text.data() + last + 1;
        // from_chars takes no leading plus sign, so "+5" is parsed from the 5.
        if (begin != end && *begin == '+') ++begin;
        if (elem == Elem::Integer) {
          int64_t v = 0;
          const auto [ptr, ec] = std::from_chars(begin, end, v);
          // The whole text must be a decimal number that fits in 64 signed bits: "12x", "0x10", an
          // empty text and 9223372036854775808 all fail.
          if (ec != std::errc() || ptr != end) return Fail(StreamStatus::NotAList);
          out = Value::MakeInteger(v);
        } else {
          double v = 0;
          const auto [ptr, ec] = std::from_chars(begin, end, v);
          if (ec != std::errc() || ptr != end) return Fail(StreamStatus::NotAList);
          out = Value::MakeReal(v);
        }
        return true;
      }
      case Elem::True:
      case Elem::False:
        // The element name is the value, so nothing but blanks may stand inside.
        if (!IsBlank(m_text.data(), m_text.size())) return Fail(StreamStatus::NotAList);
        out = Value::MakeBoolean(elem == Elem::True);
        return true;
      default:
        // Data and dates stay undecoded in text; the data and real members are not filled.
        out.type = elem == Elem::Data ? Value::Type::Data : Value::Type::Date;
        out.text = m_text;
        return true;
    }
  }

  // A scalar of a flat dictionary, checked as ScalarValue checks it.
  bool FlatValue(Elem elem, const std::string& key) {
    // Numbers and booleans are converted before a Field is appended, so a bad one fails without
    // adding an entry.
    Value::Type type;
    Value checked;
    switch (elem) {
      case Elem::String: type = Value::Type::String; break;
      case Elem::Data: type = Value::Type::Data; break;
      case Elem::Date: type = Value::Type::Date; break;
      default:
        if (!ScalarValue(elem, checked)) return false;
        type = checked.type;
        break;
    }
    // The Field may be a reused one with old contents. A text entry does not reset the numbers, so
    // readers must go by type to pick the member that counts.
    Field& field = m_fields.Append();
    field.key = key;
    field.type = type;
    if (type == Value::Type::String || type == Value::Type::Data || type == Value::Type::Date) {
      field.text = m_text;
    } else {
      field.text.clear();
      field.integer = checked.integer;
      field.real = checked.real;
      field.boolean = checked.boolean;
    }
    return true;
  }

  // Closes the innermost element: a key is stored in the parent frame, a value is converted and
  // delivered, and the frame is popped.
  static void EndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    Parser& p = Of(ctx);
    if (p.m_status != StreamStatus::Ok || p.m_stack.empty()) return;
    const size_t at = p.m_stack.size() - 1;
    Frame& f = p.m_stack[at];
    if (f.kind == Kind::Plist) {
      if (!f.hasChild) return void(p.Fail(StreamStatus::NotAList));
      // From here on the list is complete, so trouble later in the input no longer counts as
      // truncation.
      p.m_done = true;
      p.m_stack.pop_back();
      return;
    }
    // Exists for every element but plist, because StartElement accepts only plist on an empty
    // stack.
    Frame& parent = p.m_stack[at - 1];
    if (f.elem == Elem::Key) {
      parent.key = p.m_text;
      parent.hasKey = true;
      // Asked for root keys only, and before the value opens, because StartElement needs the
      // answer then.
      if (parent.rootDict) parent.take = p.m_visitor.OnKey(parent.key);
      p.m_stack.pop_back();
      return;
    }
    // The last key of the dictionary has no value.
    if (f.kind == Kind::Dict && f.hasKey) return void(p.Fail(StreamStatus::NotAList));
    if (f.flatValue) {
      if (!p.FlatValue(f.elem, parent.key)) return;
    } else if (f.flat) {
      // The parent here is the items array, so its key is the root key. The fields are valid
      // during this call only, as the next item overwrites them.
      if (!p.m_visitor.OnFields(parent.key, p.m_fields)) return void(p.Fail(StreamStatus::Stopped));
    } else if (f.keep) {
      Value value;
      if (f.kind == Kind::Scalar) {
        if (!p.ScalarValue(f.elem, value)) return;
      } else {
        value = std::move(f.value);
      }
      if (!p.Deliver(f, parent, std::move(value))) return;
    } else if (f.deliver == Deliver::ToItem) {
      // A counted item was measured but not built, so an empty Value announces it.
      if (!p.Deliver(f, parent, Value())) return;
    }
    // The key is used up; the next child must be a key again.
    if (parent.kind == Kind::Dict) parent.hasKey = false;
    // Popped last, since f and parent refer into the stack until here.
    p.m_stack.pop_back();
  }

  // Markup a list never needs. Before the root element, comments and processing
  // instructions are harmless (editors write them there).
  static void CData(void* ctx, const xmlChar*, int) { Of(ctx).Fail(StreamStatus::NotWellFormed); }
  static void Comment(void* ctx, const xmlChar*) {
    if (Of(ctx).m_rootSeen) Of(ctx).Fail(StreamStatus::NotWellFormed);
  }
  static void Instruction(void* ctx, const xmlChar*, const xmlChar*) {
    if (Of(ctx).m_rootSeen) Of(ctx).Fail(StreamStatus::NotWellFormed);
  }
  // libxml2 resolves the five predefined entities itself before asking, so a call here means some
  // other name.
  static xmlEntityPtr GetEntity(void* ctx, const xmlChar*) {
    Of(ctx).Fail(StreamStatus::NotWellFormed);
    return nullptr;
  }
  static void Reference(void* ctx, const xmlChar*) { Of(ctx).Fail(StreamStatus::NotWellFormed); }
  // This and the declaration handlers below fire for an internal subset. A document type with just
  // an external identifier, as Apple's lists carry, passes, because the options set in Feed do not
  // load external subsets.
  static void EntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    Of(ctx).Fail(StreamStatus::NotWellFormed);
  }
  static void ElementDecl(void* ctx, const xmlChar*, int, xmlElementContentPtr) {
    Of(ctx).Fail(StreamStatus::NotWellFormed);
  }
  static void AttributeDecl(void* ctx, const xmlChar*, const xmlChar*, int, int, const xmlChar*, xmlEnumerationPtr tree) {
    xmlFreeEnumeration(tree);  // handed to the handler to keep or free
    Of(ctx).Fail(StreamStatus::NotWellFormed);
  }
  static void NotationDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    Of(ctx).Fail(StreamStatus::NotWellFormed);
  }
  static void UnparsedEntityDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    Of(ctx).Fail(StreamStatus::NotWellFormed);
  }
  // Warnings are let through; errors and fatal errors end the reading.
  static void Error(void* ctx, xmlErrorPtr error) {
    if (!ctx || !error || error->level < XML_ERR_ERROR) return;
    Parser& p = Of(ctx);
    if (p.m_status != StreamStatus::Ok) return;
    // The input ended inside the list: a cut file, not a malformed one.
    if (p.m_atEnd && p.m_rootSeen && !p.m_done) return void(p.Fail(StreamStatus::Truncated));
    p.Fail(StreamStatus::NotWellFormed);
  }

  // Held by reference, so the visitor must outlive the parser.
  RootVisitor& m_visitor;
  StreamLimits m_limits;
  xmlSAXHandler m_sax;
  xmlParserCtxtPtr m_context = nullptr;
  std::vector<Frame> m_stack;
  std::string m_text;  // of the open scalar
  Fields m_fields;     // of the open flat dictionary
  StreamStatus m_status = StreamStatus::Ok;
  // Bytes charged to the current value, item or root key, element costs included; see StartValue.
  size_t m_keptBytes = 0;
  size_t m_keptLimit = 0;  // of the value or item being read
  uint64_t m_fed = 0;
  bool m_rootSeen = false;
  bool m_done = false;
  bool m_atEnd = false;
};

}  // namespace

// Searches from the back so that the later of two equal keys wins. Entries beyond m_size are
// leftovers of earlier dictionaries and are not looked at.
const Field* Fields::find(std::string_view key) const {
  for (size_t i = m_size; i-- > 0;)
    if (m_fields[i].key == key) return &m_fields[i];
  return nullptr;
}

// Later entries overwrite earlier ones with the same key, which agrees with find.
Value Fields::ToValue() const {
  Value dict = Value::MakeDictionary();
  for (size_t i = 0; i < m_size; ++i) {
    const Field& field = m_fields[i];
    Value value;
    switch (field.type) {
      case Value::Type::Integer: value = Value::MakeInteger(field.integer); break;
      case Value::Type::Real: value = Value::MakeReal(field.real); break;
      case Value::Type::Boolean: value = Value::MakeBoolean(field.boolean); break;
      default:
        value.type = field.type;
        value.text = field.text;
        break;
    }
    (*dict.dictionary)[field.key] = std::move(value);
  }
  return dict;
}

// Grows the vector only when every stored Field is in use. After an item with five fields, Clear
// keeps all five, and an item with three then reuses the first three. The reference holds until
// the next Append, which may move the storage.
Field& Fields::Append() {
  if (m_size == m_fields.size()) m_fields.emplace_back();
  return m_fields[m_size++];
}

// The texts are literals, so the caller frees nothing. The last return covers a number outside the
// enumeration.
const char* StatusText(StreamStatus status) {
  switch (status) {
    case StreamStatus::Ok: return "ok";
    case StreamStatus::NotWellFormed: return "not well-formed";
    case StreamStatus::NotAList: return "not a property list";
    case StreamStatus::Truncated: return "truncated";
    case StreamStatus::TooDeep: return "nested too deep";
    case StreamStatus::ValueTooLarge: return "a value is too large";
    case StreamStatus::Unreadable: return "unreadable";
    case StreamStatus::Stopped: return "stopped";
  }
  return "?";
}

// Leaves the descriptor open for the caller to close.
StreamStatus StreamRead(int fd, RootVisitor& visitor, const StreamLimits& limits,
                        const std::function<void(uint64_t)>& progress) {
  Parser parser(visitor, limits);
  std::vector<char> buffer(kChunkBytes);
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data came, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return StreamStatus::Unreadable;
    if (n == 0) break;
    total += uint64_t(n);
    // Finish only returns the stored failure here; the rest of the file is not read.
    if (!parser.Feed(buffer.data(), size_t(n))) return parser.Finish();
    if (progress) progress(total);
  }
  return parser.Finish();
}

// The result of Feed can be ignored because Finish returns the same stored status.
StreamStatus StreamParse(std::string_view text, RootVisitor& visitor, const StreamLimits& limits) {
  Parser parser(visitor, limits);
  parser.Feed(text.data(), text.size());
  return parser.Finish();
}

int OpenRegularFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. O_NOFOLLOW
  // refuses a link as the last component only; links in the directories before it are followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  // Checks the opened descriptor and not the path, so the answer is about the very file that will
  // be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // Regular files never block; reads may wait as usual from here on.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The caller owns the descriptor and has to close it.
  return fd;
}

}  // namespace tovrel::plist
