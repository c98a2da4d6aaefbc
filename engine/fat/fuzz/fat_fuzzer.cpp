// libFuzzer target for the FAT16 and FAT32 parsers: the input is read as a boot
// sector and as directory entries, then mounted whole as a volume image (through an
// in-memory file) for both scans of both types and a read of the first file found.
// Every crash found belongs in engine/fat/tests/data/malformed/ as "fat-<name>".
#include "engine/fat/fuzz/fat_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fat_fuzz::FuzzFat(data, size); }
