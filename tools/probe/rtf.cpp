// rtf FILE: the plain text the RTF converter makes of a file.
#include <fstream>
#include <iostream>

#include "engine/deepscan/RtfReader.h"
#include "tools/probe/Probe.h"

namespace tovrel::probe {

int Rtf(const Args& args) {
  const std::string& path = args.positional.at(1);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return kExitFailure;
  }
  std::string text;
  if (!RtfReader::RtfStream2TextString(text, in)) {
    std::fprintf(stderr, "not an RTF document: %s\n", path.c_str());
    return kExitFailure;
  }
  std::cout << text << std::flush;
  return kExitOk;
}

}  // namespace tovrel::probe
