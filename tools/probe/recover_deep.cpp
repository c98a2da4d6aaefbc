// recover --deep-record: copies a carved file from the raw device.
#include <cstdio>

#include "tools/probe/Probe.h"

namespace tovrel::probe {

int RecoverDeep(const Args& args, const std::string& source, const std::string& out) {
  std::fprintf(stderr, "carved-file recovery is not available in this build\n");
  return kExitFailure;
}

}  // namespace tovrel::probe
