// libFuzzer target for the deep-scan format classes and the engine.
// Every crash found belongs in engine/deepscan/tests/data/malformed/ as "deepscan-<name>".
#include "engine/deepscan/fuzz/deepscan_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return deepscan_fuzz::FuzzDeepScan(data, size);
}
