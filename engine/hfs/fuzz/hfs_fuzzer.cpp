// libFuzzer target for the HFS+ parsers: volume header, B-tree headers, catalog
// lookups, both journal walks and the file reader, over an image in a memory file.
//
// Input byte 0 picks the form: even = the rest is a whole image; odd = the rest is a
// list of patches onto the hfsplus-4k fixture volume, so the fuzzer reaches the
// catalog and the journal at once. A patch is: region (1 byte: volume header,
// catalog, journal info block, journal, anywhere), offset in the region (3 bytes,
// big-endian, taken modulo its size), length (1 byte), then the bytes.
// Every crash found belongs in engine/hfs/tests/data/malformed/ as "hfs-<name>".
#include "engine/hfs/fuzz/hfs_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return hfs_fuzz::FuzzHfs(data, size); }
