// scan deleted|formatted: runs the volume scanner chosen by the volume kind.
#include <cstdio>

#include "engine/hfs/ScanHFS.h"
#include "engine/volumes/VolumeScanners.h"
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
  // The HFS+ journal scanner is reached only from here: the application offers the
  // deep scan for HFS+ volumes.
  auto scanner = kind == "hfs" ? MakeScanHFS() : MakeVolumeScanner(kind, type);
  if (!scanner) {
    std::fprintf(stderr, "ScanFailure: no scanner for volume kind \"%s\"\n", kind.c_str());
    return kExitFailure;
  }
  JsonLinesDelegate delegate;
  scanner->setDelegate(&delegate);
  scanner->setIsScanNoDelete(args.option("all").has_value());
  if (formatted) scanner->formattedScan(source, root);
  else scanner->scan(source, root, root);
  return delegate.exitCode();
}

}  // namespace tovrel::probe
