// scan deleted|formatted: runs a volume scanner chosen by the volume kind.
#include <cstdio>

#include "tools/probe/Probe.h"

namespace tovrel::probe {

int ScanVolume(const Args& args, bool formatted) {
  const std::string& source = args.positional[2];
  std::string kind, type;
  if (!ResolveKind(args, source, kind, type)) {
    std::fprintf(stderr, "ScanFailure: %s\n", kScanFailureNoAccess);
    return kExitFailure;
  }
  std::string root = args.option("root").value_or("/");
  if (root.empty() || root.back() != '/') root += '/';
  JsonLinesDelegate delegate;
  (void)formatted;
  // Scanners are wired in per volume kind.
  std::fprintf(stderr, "no scanner for volume kind \"%s\"\n", kind.c_str());
  return kExitFailure;
}

}  // namespace tovrel::probe
