// One fuzz input through the RTF converter with the plain-text sink; the fuzz target and
// the malformed-input test both run it.
#pragma once
#include <cstdint>
#include <sstream>
#include <string>

#include "engine/deepscan/RtfReader.h"

namespace rtf_fuzz {

using namespace tovrel;

class SilentObserver : public format::observer {
 public:
  void debug(const std::string&) override {}
  void warning(int, const std::string&) override {}
  void error(int, const std::string&) override {}
};

inline int FuzzRtf(const uint8_t* data, size_t size) {
  // Past the entry's "{\r" test, so that every input reaches the parser.
  std::istringstream in(std::string("{\\r") + std::string(reinterpret_cast<const char*>(data), size));
  format::utils::stream_source source(in);
  std::ostringstream text;
  RtfReader::text sink(text);
  SilentObserver log;
  format::parsers::rtf parser(source, sink, log);
  return 0;
}

}  // namespace rtf_fuzz
