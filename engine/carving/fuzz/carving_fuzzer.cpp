// libFuzzer target for the carving index, followers, file and data checks and the
// filesig.conf grammar.
// Every crash found belongs in engine/carving/tests/data/malformed/ as "carving-<name>".
#include "engine/carving/fuzz/carving_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return carving_fuzz::FuzzCarving(data, size);
}
