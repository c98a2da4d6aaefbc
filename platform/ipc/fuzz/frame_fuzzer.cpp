// libFuzzer target for the IPC frame decoder and the protocol check.
// Every crash found belongs in platform/ipc/tests/data/malformed/ as "frame-<name>".
#include "platform/ipc/fuzz/frame_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return frame_fuzz::FuzzFrames(data, size); }
