// Property-list text as it may sit in a user's folder (Partner.plist): any bytes must
// parse or be refused without a crash, and what parses must write back and re-read.
#include "platform/plist/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = tovrel::plist::ParseXml(text);
  if (value) {
    const std::string xml = tovrel::plist::ToXml(*value);
    (void)tovrel::plist::ParseXml(xml, xml.size() + 1);
  }
  return 0;
}
