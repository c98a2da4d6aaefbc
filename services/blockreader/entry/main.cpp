// com.tovrel.data.BlockReader: the block-reader helper. Started by the program for one
// connection; its channel is the inherited service descriptor (or standard input).
#include "services/blockreader/BlockReaderService.h"

int main(int argc, char** argv) { return tovrel::RunBlockReader(argc, argv); }
