// scan deep: carves files out of a byte range.
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/deepscan/DeepScanFormatGroups.h"
#include "engine/deepscan/NSSuperRecover.h"
#include "tools/probe/Probe.h"

namespace tovrel::probe {
namespace {

// Empty words are dropped, so "a,,b," gives a and b; spaces around a word are kept.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string word;
  while (std::getline(in, word, ','))
    if (!word.empty()) out.push_back(word);
  return out;
}

}  // namespace

int ScanDeep(const Args& args) {
  const std::string& source = args.positional[2];
  uint64_t start = 0, end = 0, readBlock = 512, scanBlock = 512;
  struct NumberOption {
    const char* name;
    uint64_t* value;
    uint64_t max;
  };
  // Each maximum matches the signed type the value is cast to below, so no accepted number turns
  // negative there. An option not given keeps its default.
  for (const NumberOption& o : {NumberOption{"start", &start, uint64_t(INT64_MAX)},
                                NumberOption{"end", &end, uint64_t(INT64_MAX)},
                                NumberOption{"read-block", &readBlock, uint64_t(INT32_MAX)},
                                NumberOption{"scan-block", &scanBlock, uint64_t(INT32_MAX)}}) {
    auto text = args.option(o.name);
    if (text && (!ParseU64(*text, *o.value) || *o.value > o.max)) {
      std::fprintf(stderr, "--%s takes a number\n", o.name);
      return kExitUsage;
    }
  }
  // --types names the identifiers; --categories maps categories as the application does
  // (with the carving modules). Neither: every class.
  std::optional<std::vector<std::string>> identifiers;
  // No list at all differs from an empty one: the optional stays unset only when neither option is
  // given.
  if (auto categories = args.option("categories")) identifiers = DeepScanFormatGroups(SplitCommas(*categories), true);
  if (auto types = args.option("types")) {
    // With both options, the identifiers of --types are added after those from --categories, and
    // duplicates are kept.
    if (!identifiers) identifiers.emplace();
    for (auto& id : SplitCommas(*types)) identifiers->push_back(id);
  }

  // Declared before the engine, which is given its address, so that it is destroyed after it.
  JsonLinesDelegate delegate;
  NSSuperRecover engine;
  engine.setDelegate(&delegate);
  engine.setIsSearching(true);
  engine.initFileSupport(identifiers);
  engine.SetScanBlockSize(int32_t(scanBlock));
  engine.SetReadBlockSize(int32_t(readBlock));
  // The exit code is read from the delegate right after this call, so it reflects what the scan
  // has reported by the time it returns.
  engine.DeepScan(source, int64_t(start), int64_t(end), 0);
  return delegate.exitCode();
}

}  // namespace tovrel::probe
