// libFuzzer target for the RTF converter.
// Every crash found belongs in engine/deepscan/tests/data/malformed/ as "rtf-<name>".
#include "engine/deepscan/fuzz/rtf_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return rtf_fuzz::FuzzRtf(data, size); }
