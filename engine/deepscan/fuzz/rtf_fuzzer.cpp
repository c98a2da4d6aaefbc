// Feeds arbitrary bytes to the RTF converter with the plain-text sink.
#include <sstream>
#include <string>

#include "engine/deepscan/RtfReader.h"

namespace {

class SilentObserver : public tovrel::format::observer {
 public:
  void debug(const std::string&) override {}
  void warning(int, const std::string&) override {}
  void error(int, const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrel;
  // Past the entry's "{\r" test, so that every input reaches the parser.
  std::istringstream in(std::string("{\\r") + std::string(reinterpret_cast<const char*>(data), size));
  format::utils::stream_source source(in);
  std::ostringstream text;
  RtfReader::text sink(text);
  SilentObserver log;
  format::parsers::rtf parser(source, sink, log);
  return 0;
}
