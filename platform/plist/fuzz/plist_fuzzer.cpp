// Property-list text as it may sit in a user's folder (Partner.plist, a scan record):
// any bytes must parse or be refused without a crash, by the tree reader and by the
// stream reader, and what the tree reader parses must write back and re-read.
#include "platform/plist/PropertyList.h"
#include "platform/plist/PropertyListStream.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Takes every kind of value: keys starting with "S" item by item, with "F" item by item
// with dictionaries flat, with "C" counted, with "K" passed over, the others whole.
class AnyVisitor : public tovrel::plist::RootVisitor {
 public:
  Take OnKey(const std::string& key) override {
    if (key.empty()) return Take::Whole;
    switch (key[0]) {
      case 'S': return Take::Items;
      case 'F': return Take::Fields;
      case 'C': return Take::Count;
      case 'K': return Take::Skip;
      default: return Take::Whole;
    }
  }
  bool OnValue(const std::string&, tovrel::plist::Value) override { return ++m_seen < 100000; }
  bool OnItem(const std::string&, tovrel::plist::Value) override { return ++m_seen < 100000; }
  bool OnFields(const std::string&, const tovrel::plist::Fields& fields) override {
    (void)fields.find("Type");
    (void)fields.ToValue();
    return ++m_seen < 100000;
  }

 private:
  int m_seen = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = tovrel::plist::ParseXml(text);
  if (value) {
    const std::string xml = tovrel::plist::ToXml(*value);
    (void)tovrel::plist::ParseXml(xml, xml.size() + 1);
  }
  AnyVisitor visitor;
  tovrel::plist::StreamLimits limits;
  limits.maxValueBytes = 1 << 16;
  (void)tovrel::plist::StreamParse(text, visitor, limits);
  return 0;
}
