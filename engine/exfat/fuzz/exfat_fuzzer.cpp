// libFuzzer target for the exFAT parsers: boot sector, entry sets, both scans and
// the file reader over an image held in a memory file.
//
// Input byte 0 picks the form: even = the rest is a whole image (boot sector and
// all); odd = the rest fills the FAT and the cluster heap of a valid small volume,
// so the fuzzer reaches the entry sets at once. Byte 1 of the odd form picks the
// cluster size (512 << (b & 3)) and whether files in use are listed too.
// Every crash found belongs in engine/exfat/tests/data/malformed/ as "exfat-<name>".
#include "engine/exfat/fuzz/exfat_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return exfat_fuzz::FuzzExFat(data, size); }
