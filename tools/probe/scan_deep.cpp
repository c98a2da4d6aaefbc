// scan deep: carves files out of a byte range.
#include <cstdio>

#include "tools/probe/Probe.h"

namespace tovrel::probe {

int ScanDeep(const Args& args) {
  std::fprintf(stderr, "deep scan is not available in this build\n");
  return kExitFailure;
}

}  // namespace tovrel::probe
