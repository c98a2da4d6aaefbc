/*
 * Reads typed values out of the keyed map and writes the whole map as one JSON object. The
 * look-ups go through Find and then ask the variant for the wanted type, so an absent key and a
 * value of another type both come back as nullopt. DescriptionJson walks the map in key order, so
 * equal descriptions give equal text; DiskMonitor builds its disk signatures on that.
 */
#include "platform/disks/DiskDescription.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tovrel::disks {

namespace {

const DiskValue* Find(const DiskDescription& d, const std::string& key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}

void AppendEscaped(std::string& out, const std::string& text) {
  out += '"';
  // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative, pass
  // the test for control characters and be escaped instead of copied through.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::optional<std::string> DescriptionText(const DiskDescription& d, const std::string& key) {
  const DiskValue* v = Find(d, key);
  if (!v) return std::nullopt;
  if (auto* s = std::get_if<std::string>(v)) return *s;
  return std::nullopt;
}

std::optional<bool> DescriptionBool(const DiskDescription& d, const std::string& key) {
  const DiskValue* v = Find(d, key);
  if (!v) return std::nullopt;
  if (auto* b = std::get_if<bool>(v)) return *b;
  return std::nullopt;
}

std::optional<int64_t> DescriptionInt(const DiskDescription& d, const std::string& key) {
  const DiskValue* v = Find(d, key);
  if (!v) return std::nullopt;
  if (auto* i = std::get_if<int64_t>(v)) return *i;
  if (auto* u = std::get_if<uint64_t>(v)) {
    // Values from 2^63 up give nullopt instead of wrapping to a negative number.
    if (*u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<uint64_t> DescriptionUInt(const DiskDescription& d, const std::string& key) {
  const DiskValue* v = Find(d, key);
  if (!v) return std::nullopt;
  if (auto* u = std::get_if<uint64_t>(v)) return *u;
  if (auto* i = std::get_if<int64_t>(v)) {
    // A stored -1 gives nullopt, not 18446744073709551615.
    if (*i >= 0) return static_cast<uint64_t>(*i);
  }
  return std::nullopt;
}

std::optional<double> DescriptionDouble(const DiskDescription& d, const std::string& key) {
  const DiskValue* v = Find(d, key);
  if (!v) return std::nullopt;
  if (auto* x = std::get_if<double>(v)) return *x;
  return std::nullopt;
}

std::string DescriptionJson(const DiskDescription& d) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : d) {
    if (!first) out += ',';
    first = false;
    AppendEscaped(out, key);
    out += ':';
    // get_if matches the exact alternative held, so a bool is never printed as a number.
    if (auto* b = std::get_if<bool>(&value)) {
      out += *b ? "true" : "false";
    } else if (auto* i = std::get_if<int64_t>(&value)) {
      out += std::to_string(*i);
    } else if (auto* u = std::get_if<uint64_t>(&value)) {
      out += std::to_string(*u);
    } else if (auto* x = std::get_if<double>(&value)) {
      // JSON has no notation for NaN or infinity.
      if (std::isfinite(*x)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3f", *x);
        out += buf;
      } else {
        out += "null";
      }
    } else {
      AppendEscaped(out, std::get<std::string>(value));
    }
  }
  out += '}';
  return out;
}

}  // namespace tovrel::disks
