/*
 * Converts between frames and bytes, and checks argument lists against a declared protocol.
 * Encoding leaves room for the length prefix and header, appends the name and serialized
 * arguments, then fills in the front once the body size is known. Decoding rejects a bad frame as
 * soon as the bytes at hand show it, and otherwise waits for the whole body. The two sides are
 * separate: neither encoding nor decoding consults a Protocol, so callers run those checks
 * themselves.
 */
#include <cstdint>
#include <cstring>

#include "platform/coding/ByteReader.h"
#include "platform/ipc/Ipc.h"

namespace tovrel::ipc {
namespace {

// 13 bytes, without the 4-byte length prefix, so the name starts at offset 17 of a frame.
constexpr size_t kHeaderSize = 1 + 8 + 4;  // kind, request id, name length

// Overwrites four existing bytes, lowest first; `out` must already reach `at + 4`.
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

const char* TypeName(KeyedValue::Type type) {
  switch (type) {
    case KeyedValue::Type::Text: return "text";
    case KeyedValue::Type::Int64: return "int64";
    case KeyedValue::Type::UInt64: return "uint64";
    case KeyedValue::Type::Bool: return "bool";
    case KeyedValue::Type::Bytes: return "bytes";
    case KeyedValue::Type::Archive: return "archive";
    case KeyedValue::Type::List: return "list";
    case KeyedValue::Type::Double: return "double";
  }
  return "?";
}

// The first pass finds missing or mistyped arguments, the second finds undeclared ones. The first
// failure ends the check and fills `why`, which may be null. Sizes are not compared with maxSize
// here.
bool CheckArgs(const std::vector<ArgSpec>& specs, const KeyedArchive& args, std::string* why) {
  auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  for (const ArgSpec& want : specs) {
    const KeyedValue* value = args.find(want.key);
    if (!value) {
      if (want.required) return fail("missing argument " + want.key);
      continue;
    }
    if (value->type() != want.type)
      return fail("argument " + want.key + " is " + TypeName(value->type()) + ", not " + TypeName(want.type));
  }
  for (const auto& [key, value] : args.values()) {
    bool declared = false;
    for (const ArgSpec& want : specs) declared = declared || want.key == key;
    if (!declared) return fail("undeclared argument " + key);
  }
  return true;
}

}  // namespace

Protocol::Protocol(std::string name, std::vector<MessageSpec> messages) : m_name(std::move(name)) {
  for (MessageSpec& m : messages) {
    // Copied first, because the move below empties `m`. A repeated name keeps the last spec.
    std::string key = m.name;
    m_messages[key] = std::move(m);
  }
  // Added last, so it replaces any spec the caller gave under this name.
  m_messages[kExitMessage] = MessageSpec{kExitMessage, {}, false, {}};
}

const MessageSpec* Protocol::find(const std::string& message) const {
  auto it = m_messages.find(message);
  return it == m_messages.end() ? nullptr : &it->second;
}

bool Protocol::checkMessage(const std::string& message, const KeyedArchive& args, std::string* why) const {
  const MessageSpec* want = find(message);
  if (!want) {
    if (why) *why = "undeclared message " + message;
    return false;
  }
  return CheckArgs(want->args, args, why);
}

bool Protocol::checkReply(const std::string& message, const KeyedArchive& reply, std::string* why) const {
  const MessageSpec* want = find(message);
  if (!want || !want->hasReply) {
    if (why) *why = "no reply declared for " + message;
    return false;
  }
  return CheckArgs(want->reply, reply, why);
}

std::vector<uint8_t> EncodeFrame(const Frame& frame) {
  return EncodeFrame(frame.kind, frame.requestId, frame.name, frame.args);
}

std::vector<uint8_t> EncodeFrame(FrameKind kind, uint64_t requestId, const std::string& name, const KeyedArchive& args) {
  // No value reaches SIZE_MAX bytes, so everything is written inline and `none` stays empty.
  std::vector<KeyedArchive::Apart> none;
  return EncodeFrame(kind, requestId, name, args, SIZE_MAX, none);
}

std::vector<uint8_t> EncodeFrame(FrameKind kind, uint64_t requestId, const std::string& name, const KeyedArchive& args,
                                 size_t least, std::vector<KeyedArchive::Apart>& apart) {
  if (name.empty() || name.size() > kMaxNameSize) return {};
  std::vector<uint8_t> out;
  out.reserve(4 + kHeaderSize + name.size());
  out.resize(4 + kHeaderSize);
  out.insert(out.end(), name.begin(), name.end());
  // The arguments are written in place, after the header and the name.
  const size_t first = apart.size();
  args.AppendSerialized(out, least, apart);
  size_t body = out.size() - 4;
  for (size_t i = first; i < apart.size(); ++i) body += apart[i].bytes.size();
  if (body > kMaxFrameSize) {
    apart.resize(first);
    return {};
  }
  PutU32(out, 0, uint32_t(body));
  out[4] = uint8_t(kind);
  for (int i = 0; i < 8; ++i) out[5 + i] = uint8_t(requestId >> (8 * i));
  PutU32(out, 13, uint32_t(name.size()));
  return out;
}

DecodeStatus DecodeFrame(std::span<const uint8_t> buffer, Frame& out, size_t& consumed) {
  consumed = 0;
  const ByteReader bytes(buffer);
  if (buffer.size() < 4) return DecodeStatus::Incomplete;
  const uint32_t body = bytes.u32le_or(0);
  // The smallest body is 14 bytes: the header and a one-byte name. This also keeps the
  // subtractions of kHeaderSize below from wrapping.
  if (body < kHeaderSize + 1 || body > kMaxFrameSize) return DecodeStatus::Malformed;
  // Check what the header already shows before waiting for the rest.
  if (buffer.size() >= 5) {
    const uint8_t kind = buffer[4];
    if (kind != uint8_t(FrameKind::Message) && kind != uint8_t(FrameKind::Reply)) return DecodeStatus::Malformed;
  }
  if (buffer.size() >= 4 + kHeaderSize) {
    const uint32_t nameSize = bytes.u32le_or(13);
    // With a body of 20, for example, the name can take at most 7 bytes.
    if (nameSize == 0 || nameSize > kMaxNameSize || nameSize > body - kHeaderSize) return DecodeStatus::Malformed;
  }
  // Past this point the buffer holds at least 18 bytes, so the kind and name length were checked
  // above.
  if (buffer.size() - 4 < body) return DecodeStatus::Incomplete;

  const uint32_t nameSize = bytes.u32le_or(13);
  Frame frame;
  frame.kind = FrameKind(bytes.u8or(4));
  frame.requestId = bytes.u64le_or(5);
  const auto name = bytes.span(4 + kHeaderSize, nameSize);
  frame.name.assign(name.begin(), name.end());
  // A reply always answers a request.
  if (frame.kind == FrameKind::Reply && frame.requestId == 0) return DecodeStatus::Malformed;
  auto args = KeyedArchive::Deserialize(bytes.span(4 + kHeaderSize + nameSize, body - kHeaderSize - nameSize));
  if (!args) return DecodeStatus::Malformed;
  frame.args = std::move(*args);
  // Assigned only on success; until then `out` is untouched and `consumed` stays 0.
  out = std::move(frame);
  consumed = 4 + size_t(body);
  return DecodeStatus::Complete;
}

}  // namespace tovrel::ipc
