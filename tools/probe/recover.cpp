// recover: writes one found file through the engine's recovery dispatcher.
#include <cstdio>

#include "tools/probe/Probe.h"

namespace tovrel::probe {

int Recover(const Args& args) {
  if (!args.option("out") || (!args.option("record") && !args.option("deep-record"))) return kExitUsage;
  std::fprintf(stderr, "recovery is not available in this build\n");
  return kExitFailure;
}

}  // namespace tovrel::probe
