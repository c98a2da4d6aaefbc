// libFuzzer target for NTFS boot sectors, MFT records and whole volume images.
// Build with clang:
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//     -DTOVREL_FUZZ=ON -DTOVREL_BUILD_GUI=OFF -DTOVREL_BUILD_BENCH=OFF \
//     -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
//   cmake --build build-fuzz --target ntfs_fuzzer
// Seed it with the start of a real volume, which holds the boot sector and the MFT:
//   mkdir corpus && tests/fixtures/unpack.sh ntfs /tmp && head -c 131072 /tmp/ntfs.img > corpus/ntfs-head
//   build-fuzz/ntfs_fuzzer -max_len=131072 corpus
// Every crash found belongs in engine/ntfs/tests/data/malformed/ as "ntfs-<name>".
#include "engine/ntfs/fuzz/ntfs_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ntfs_fuzz::FuzzNtfs(data, size);
  return 0;
}
